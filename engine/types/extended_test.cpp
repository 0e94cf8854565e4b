#include "engine/types/extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace qvt {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(double v) {
  uint8_t b[kExtendedSize];
  EncodeExtended(b, v);
  return Bytes(b, b + kExtendedSize);
}

// Golden encodings written from the format: significand (8 bytes, integer bit
// explicit), then sign and exponent biased by 16383.
TEST(ExtendedTest, GoldenEncodings) {
  const std::vector<std::pair<double, Bytes>> cases = {
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
      {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80}},
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.5, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {0.5, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F}},
      // The double nearest 0.1: significand 0x1999999999999A shifted by 11.
      {0.1, {0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      {INFINITY, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      {-INFINITY, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
      // The smallest subnormal double, 2^-1074: exponent 16383 - 1074.
      {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
      {std::numeric_limits<double>::max(),
       {0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x43}},
  };
  for (const auto& [v, bytes] : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Encode(v), bytes);
    double back = DecodeExtended(bytes.data());
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v));
  }
  EXPECT_TRUE(std::isnan(DecodeExtended(Encode(NAN).data())));
}

TEST(ExtendedTest, DecodingRoundsToNearestDouble) {
  struct Row {
    uint64_t Significand;
    uint16_t Head;
    double Expected;
  };
  const double big = std::numeric_limits<double>::max();
  const std::vector<Row> rows = {
      // 0.1 as an extended rounds to the double 0.1.
      {0xCCCCCCCCCCCCCCCDull, 0x3FFB, 0.1},
      // 1 + 2^-53 is a tie between 1 and its successor: ties go to even (1).
      {0x8000000000000400ull, 0x3FFF, 1.0},
      // 1 + 3 * 2^-53 ties to the even successor 1 + 2^-51.
      {0x8000000000000C00ull, 0x3FFF, 1.0 + std::ldexp(1.0, -51)},
      // Just above half: rounds up.
      {0x8000000000000401ull, 0x3FFF, 1.0 + std::ldexp(1.0, -52)},
      // All ones rounds up to the next power of two.
      {0xFFFFFFFFFFFFFFFFull, 0x3FFF, 2.0},
      // Beyond the double range: infinity; the largest double still fits.
      {0x8000000000000000ull, 0x4400, INFINITY},
      {0xFFFFFFFFFFFFF800ull, 0x43FE, big},
      {0xFFFFFFFFFFFFFC00ull, 0x43FE, INFINITY},
      // Below: a subnormal, then zero (half the smallest subnormal ties to 0).
      {0x8000000000000000ull, 0x3BCD, std::ldexp(1.0, -1074)},
      {0x8000000000000000ull, 0x3BCC, 0.0},
      {0x8000000000000001ull, 0x3BCC, std::ldexp(1.0, -1074)},
      {0x8000000000000000ull, 0x0001, 0.0},
      // An extended denormal is far below the double range.
      {0x0000000000000001ull, 0x0000, 0.0},
      {0x8000000000000000ull, 0xBFFF, -1.0},
  };
  for (const Row& r : rows) {
    uint8_t b[10];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(r.Significand >> (8 * i));
    b[8] = static_cast<uint8_t>(r.Head);
    b[9] = static_cast<uint8_t>(r.Head >> 8);
    EXPECT_EQ(DecodeExtended(b), r.Expected) << std::hex << r.Significand << " " << r.Head;
  }
  // Encodings without the integer bit are not numbers.
  const uint8_t unnormal[10] = {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F};
  EXPECT_TRUE(std::isnan(DecodeExtended(unnormal)));
  const uint8_t pseudoInf[10] = {0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0x7F};
  EXPECT_TRUE(std::isnan(DecodeExtended(pseudoInf)));
}

#if defined(__x86_64__) || defined(__i386__)
// On x86 the compiler's long double is this format: an independent reference.
TEST(ExtendedTest, AgreesWithTheArithmeticUnit) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = rng();
    double v = std::bit_cast<double>(bits);
    if (std::isnan(v)) continue;
    long double reference = v;
    uint8_t mine[16] = {}, theirs[16] = {};
    EncodeExtended(mine, v);
    std::memcpy(theirs, &reference, 10);
    ASSERT_EQ(0, std::memcmp(mine, theirs, 10)) << v;
    // A random extended decodes as the arithmetic unit rounds it.
    uint64_t significand = rng() | (uint64_t{1} << 63);
    uint16_t head = static_cast<uint16_t>(rng() % 0x7FFF) | (rng() & 1 ? 0x8000 : 0);
    if (i % 4 == 0) head = static_cast<uint16_t>(0x3C00 + rng() % 0x800);  // near the edges
    uint8_t raw[16] = {};
    for (int k = 0; k < 8; ++k) raw[k] = static_cast<uint8_t>(significand >> (8 * k));
    raw[8] = static_cast<uint8_t>(head);
    raw[9] = static_cast<uint8_t>(head >> 8);
    long double x;
    std::memcpy(&x, raw, sizeof x);
    double expected = static_cast<double>(x);
    double got = DecodeExtended(raw);
    ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected))
        << std::hex << significand << " " << head;
  }
}
#endif

}  // namespace
}  // namespace qvt
