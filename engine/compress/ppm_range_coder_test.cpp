#include "engine/compress/ppm_range_coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qvt {
namespace {

// One coded symbol: [Low, High) of Total, or of 2^Shift when Shift > 0.
struct TSymbol {
  uint32_t Low;
  uint32_t High;
  uint32_t Total;
  int Shift;
};

std::vector<uint8_t> EncodeAll(const std::vector<TSymbol>& Symbols) {
  std::vector<uint8_t> out;
  TQVTPPMRangeEncoder coder(out);
  for (const TSymbol& s : Symbols) {
    if (s.Shift > 0)
      coder.EncodeShift(s.Low, s.High, s.Shift);
    else
      coder.Encode(s.Low, s.High, s.Total);
    coder.Normalize();
  }
  coder.Flush();
  EXPECT_FALSE(coder.Failed());
  return out;
}

struct TGoldenCase {
  const char* Name;
  std::vector<TSymbol> Symbols;
  std::vector<uint8_t> Bytes;
};

// Expected bytes worked out by hand from the coder's definition: low = 0,
// range = 0xFFFFFFFF; range /= total (or >>= shift); low += range * low
// count; range *= width; a byte of low leaves whenever the top byte is
// settled or the range is below 2^15 (then cut to -low mod 2^15); 4 bytes of
// low at the end.
TEST(PPMRangeCoderTest, ProducesTheDefinedBytes) {
  const std::vector<TGoldenCase> cases = {
      {"nothing coded", {}, {0x00, 0x00, 0x00, 0x00}},
      {"lower half", {{0, 1, 2, 0}}, {0x00, 0x00, 0x00, 0x00}},
      // range 0x7FFFFFFF, low 0x7FFFFFFF: no byte settled before the flush.
      {"upper half", {{1, 2, 2, 0}}, {0x7F, 0xFF, 0xFF, 0xFF}},
      // 0xFFFFFFFF >> 14 = 0x3FFFF; then 0x7FFFE000 >> 14 = 0x1FFFF, low
      // 0x1FFFF * 8192 = 0x3FFFE000.
      {"shift coded", {{0, 8192, 0, 14}, {8192, 16384, 0, 14}}, {0x3F, 0xFF, 0xE0, 0x00}},
      // The root of a fresh model codes 'A' as [65, 66) of 257, then the end
      // marker as [260, 261) of 261.
      {"one byte and the end",
       {{65, 66, 257, 0}, {260, 261, 261, 0}},
       {0x41, 0xBD, 0x47, 0x37, 0x00}},
      // Narrow symbols that drive the range below 2^15 across a byte
      // boundary of low (the carry-less cut).
      {"range cut",
       {{2, 3, 0, 14},
        {0, 1, 0, 14},
        {44, 45, 100, 0},
        {0, 1, 3, 0},
        {923, 924, 0, 14},
        {75, 76, 257, 0}},
       {0x00, 0x07, 0xFF, 0xFE, 0xE1, 0x40, 0x99, 0x23, 0x88, 0x3C, 0x00}},
  };
  for (const TGoldenCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(EncodeAll(c.Symbols), c.Bytes);
  }
}

// The decoder finds each symbol again from the counts and reads exactly the
// bytes the encoder wrote.
TEST(PPMRangeCoderTest, DecoderFollowsTheEncoder) {
  std::vector<TSymbol> symbols;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < 5000; ++i) {
    if (next() % 3 == 0) {
      const uint32_t low = next() % 16383;
      symbols.push_back({low, low + 1 + next() % (16384 - low), 0, 14});
    } else {
      const uint32_t total = 2 + next() % 30000;
      const uint32_t low = next() % (total - 1);
      symbols.push_back({low, low + 1 + next() % (total - low), total, 0});
    }
  }
  const std::vector<uint8_t> bytes = EncodeAll(symbols);
  TQVTPPMRangeDecoder decoder(bytes.data(), bytes.size());
  // Two more decoders in step answer CountShiftBelow at the bounds of each
  // count against a power of two: below High, not below Low.
  TQVTPPMRangeDecoder belowHigh(bytes.data(), bytes.size());
  TQVTPPMRangeDecoder belowLow(bytes.data(), bytes.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    const TSymbol& s = symbols[i];
    const uint32_t count = s.Shift > 0 ? decoder.GetCountShift(s.Shift) : decoder.GetCount(s.Total);
    ASSERT_GE(count, s.Low) << "symbol " << i;
    ASSERT_LT(count, s.High) << "symbol " << i;
    if (s.Shift > 0) {
      ASSERT_TRUE(belowHigh.CountShiftBelow(count + 1, s.Shift)) << "symbol " << i;
      ASSERT_FALSE(belowLow.CountShiftBelow(count, s.Shift)) << "symbol " << i;
    } else {
      belowHigh.GetCount(s.Total);
      belowLow.GetCount(s.Total);
    }
    for (TQVTPPMRangeDecoder* d : {&decoder, &belowHigh, &belowLow}) {
      d->Remove(s.Low, s.High);
      d->Normalize();
    }
  }
  EXPECT_FALSE(decoder.Failed());
  EXPECT_FALSE(decoder.Overrun());
  EXPECT_EQ(decoder.Consumed(), bytes.size());
}

TEST(PPMRangeCoderTest, DecoderReportsReadsPastTheEnd) {
  // The stream of "one byte and the end" above: the first symbol settles no
  // byte, the second needs the fifth byte of the stream.
  const std::vector<uint8_t> bytes = {0x41, 0xBD, 0x47, 0x37, 0x00};
  for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{5}}) {
    SCOPED_TRACE(size);
    TQVTPPMRangeDecoder decoder(bytes.data(), size);
    EXPECT_EQ(decoder.Overrun(), size < 4);
    const uint32_t first = decoder.GetCount(257);
    decoder.Remove(65, 66);
    decoder.Normalize();
    const uint32_t second = decoder.GetCount(261);
    decoder.Remove(260, 261);
    decoder.Normalize();
    if (size == 5) {
      EXPECT_EQ(first, 65u);
      EXPECT_EQ(second, 260u);
    }
    EXPECT_EQ(decoder.Overrun(), size < 5);
    EXPECT_EQ(decoder.Consumed(), size);
    EXPECT_FALSE(decoder.Failed());
  }
}

// A total that the range cannot resolve, or an empty interval, marks the
// coder failed; the coder keeps a usable range instead of dividing by zero or
// looping.
TEST(PPMRangeCoderTest, ImpossibleSymbolsMarkTheCoderFailed) {
  {
    std::vector<uint8_t> out;
    TQVTPPMRangeEncoder coder(out);
    coder.Encode(0, 1, 1u << 20);  // range 4095
    EXPECT_FALSE(coder.Failed());
    coder.Encode(0, 1, 1u << 20);  // range 0
    EXPECT_TRUE(coder.Failed());
    coder.Normalize();
    coder.Flush();
  }
  {
    std::vector<uint8_t> out;
    TQVTPPMRangeEncoder coder(out);
    coder.Encode(5, 5, 10);
    EXPECT_TRUE(coder.Failed());
  }
  {
    const std::vector<uint8_t> bytes(16, 0xAB);
    TQVTPPMRangeDecoder decoder(bytes.data(), bytes.size());
    decoder.GetCount(1u << 20);
    decoder.Remove(0, 1);
    EXPECT_FALSE(decoder.Failed());
    decoder.GetCount(1u << 20);
    EXPECT_TRUE(decoder.Failed());
    decoder.Remove(0, 1);
    decoder.Normalize();
  }
  {
    const std::vector<uint8_t> bytes(16, 0xAB);
    TQVTPPMRangeDecoder decoder(bytes.data(), bytes.size());
    decoder.GetCount(10);
    decoder.Remove(7, 7);
    EXPECT_TRUE(decoder.Failed());
  }
}

}  // namespace
}  // namespace qvt
