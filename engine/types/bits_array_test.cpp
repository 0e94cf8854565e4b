/*
 * Checks the bit array in two ways: against a slow model that holds one bool per bit, and against
 * fixed values for counts, stored bytes, error codes and message texts. The model test compares
 * each lookup over many sizes and densities, while the other tests pin down edges such as padding,
 * resizing, empty arrays and damaged input. The stream tests share two helpers, StreamOf to fill
 * and rewind a memory stream and Bytes to read one back as a string. Failure tests also check that
 * the array keeps its contents.
 */
#include "engine/types/bits_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/memory_stream.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using ::qvt::testing::Raised;

// The reference the array is checked against: one bool per bit.
struct Model {
  std::vector<bool> bits;
  // Counts bit by bit, with none of the shortcuts of the array. A clear bit n gets the rank of the
  // set bit below it, or -1 when there is none. The caller keeps n within the vector.
  int32_t Rank(int32_t n) const {  // set bits in 0..n, minus 1
    int32_t c = 0;
    for (int32_t i = 0; i <= n; ++i) c += bits[i];
    return c - 1;
  }
  // r goes down only at a set bit, because the right side of && is not evaluated for a clear one.
  // The bit that finds r at 0 is the answer.
  std::optional<int32_t> Select(int32_t r) const {
    for (int32_t i = 0; i < static_cast<int32_t>(bits.size()); ++i)
      if (bits[i] && r-- == 0) return i;
    return std::nullopt;
  }
  // step is 1 or -1. A start outside the vector ends the loop at once and gives no result, just as
  // Find returns false there.
  std::optional<int32_t> Next(int64_t from, int step) const {
    for (int64_t i = from; i >= 0 && i < static_cast<int64_t>(bits.size()); i += step)
      if (bits[i]) return static_cast<int32_t>(i);
    return std::nullopt;
  }
};

TEST(BitsArrayTest, AgreesWithANaiveModelOverRandomPatterns) {
  // A fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937 rng(2024);
  // The sizes lie on both sides of the byte and 64-bit word boundaries: 7, 8, 9 and 63, 64, 65.
  // The size 130 leaves a tail of two bits after two words, and 1000 leaves room for runs of zero
  // words at low density.
  for (int32_t size : {1, 7, 8, 9, 63, 64, 65, 130, 1000}) {
    // Density 0.0 and 1.0 reach the shortcuts for no set bit and for all bits set; the values
    // between them reach the real searches.
    for (double density : {0.0, 0.02, 0.5, 0.97, 1.0}) {
      SCOPED_TRACE(std::to_string(size) + " bits, density " + std::to_string(density));
      TQVTBitsArray a;
      a.SetSize(size);
      Model m;
      m.bits.assign(static_cast<size_t>(size), false);
      std::bernoulli_distribution coin(density);
      for (int32_t i = 0; i < size; ++i) {
        bool v = coin(rng);
        m.bits[i] = v;
        a.SetBit(i, v);
      }
      int32_t count = 0;
      for (bool b : m.bits) count += b;
      ASSERT_EQ(a.NonZeroBitCount(), count);
      for (int32_t i = 0; i < size; ++i) {
        ASSERT_EQ(a.GetBit(i), m.bits[i]) << i;
        ASSERT_EQ(a.GetBitPositionByBitNo(i), m.Rank(i)) << i;
      }
      for (int32_t r = 0; r < count; ++r) ASSERT_EQ(a.GetBitNoByBitPosition(r), *m.Select(r)) << r;
      int32_t found = -7;
      for (bool forward : {true, false}) {
        auto expected = m.Next(forward ? 0 : size - 1, forward ? 1 : -1);
        // With Restart set, CurBitNo must be ignored, so a number far outside the array is passed.
        ASSERT_EQ(a.Find(true, forward, found, 12345), expected.has_value());
        if (expected) {
          ASSERT_EQ(found, *expected);
        }
        // The range runs one past each end: forward from -1 starts at bit 0, backward from size
        // starts at the last bit, and the opposite directions must find nothing.
        for (int32_t cur = -1; cur <= size; ++cur) {
          expected = m.Next(static_cast<int64_t>(cur) + (forward ? 1 : -1), forward ? 1 : -1);
          ASSERT_EQ(a.Find(false, forward, found, cur), expected.has_value()) << cur;
          if (expected) {
            ASSERT_EQ(found, *expected) << cur;
          }
        }
      }
      for (bool value : {true, false}) {
        // Stays without a value when no bit matches, as for a clear bit at density 1.0; FindBit
        // must then return false.
        std::optional<int32_t> lowest;
        for (int32_t i = 0; i < size && !lowest; ++i)
          if (m.bits[i] == value) lowest = i;
        ASSERT_EQ(a.FindBit(value, found), lowest.has_value()) << value;
        if (lowest) {
          ASSERT_EQ(found, *lowest);
        }
      }
    }
  }
}

TEST(BitsArrayTest, SetAllBitsAndTheCount) {
  TQVTBitsArray a;
  a.SetSize(21);
  a.SetAllBits();
  EXPECT_EQ(a.NonZeroBitCount(), 21);
  EXPECT_EQ(a.GetBitPositionByBitNo(20), 20);
  EXPECT_EQ(a.GetBitNoByBitPosition(13), 13);
  // One clear bit turns off the identity shortcut, so the lookups below have to count.
  a.SetBit(4, false);
  EXPECT_EQ(a.NonZeroBitCount(), 20);
  a.SetBit(4, false);  // no change, no count change
  a.SetBit(5, true);
  EXPECT_EQ(a.NonZeroBitCount(), 20);
  EXPECT_EQ(a.GetBitPositionByBitNo(4), 3);  // a clear bit ranks as the set bit below it
  // Bits 0 to 3 hold ranks 0 to 3 and bit 4 is clear, so rank 4 falls on bit 5.
  EXPECT_EQ(a.GetBitNoByBitPosition(4), 5);
  // Padding past the last bit stays clear.
  EXPECT_EQ(a.Bits()[2], 0x1F);
  // An array without bytes: there is nothing to fill and the count stays 0.
  TQVTBitsArray none;
  none.SetAllBits();
  EXPECT_EQ(none.NonZeroBitCount(), 0);
}

TEST(BitsArrayTest, ShrinkAndGrowClearTheBitsAdded) {
  for (bool allSet : {false, true}) {
    SCOPED_TRACE(allSet);
    TQVTBitsArray a;
    a.SetSize(16);
    if (allSet)
      a.SetAllBits();
    else
      for (int32_t i : {1, 9, 11, 14, 15}) a.SetBit(i, true);
    a.SetSize(10);
    EXPECT_EQ(a.BitCount(), 10);
    EXPECT_EQ(a.NonZeroBitCount(), allSet ? 10 : 2);
    // Sizes 10 and 16 both take two bytes, so no new memory is involved here. Bits 10 to 15 read
    // as clear only if the shrink cleared them.
    a.SetSize(16);
    EXPECT_EQ(a.NonZeroBitCount(), allSet ? 10 : 2);
    for (int32_t i = 10; i < 16; ++i) EXPECT_FALSE(a.GetBit(i)) << i;
    // Grows from 2 to 13 bytes, so the added bytes themselves must come back as zero.
    a.SetSize(100);  // new bytes
    for (int32_t i = 16; i < 100; ++i) ASSERT_FALSE(a.GetBit(i)) << i;
    EXPECT_EQ(a.NonZeroBitCount(), allSet ? 10 : 2);
    a.SetSize(0);
    EXPECT_EQ(a.Bits(), nullptr);
    EXPECT_EQ(a.BitCount(), 0);
    EXPECT_EQ(a.NonZeroBitCount(), 0);
  }
}

TEST(BitsArrayTest, FindWithoutSetBits) {
  TQVTBitsArray a;
  int32_t found = -1;
  EXPECT_FALSE(a.Find(true, true, found, 0));
  EXPECT_FALSE(a.Find(true, false, found, 0));
  // An empty array has no clear bit either: both counts are 0, which equals the state of all bits
  // set.
  EXPECT_FALSE(a.FindBit(false, found));
  a.SetSize(40);
  EXPECT_FALSE(a.Find(true, true, found, 0));
  EXPECT_FALSE(a.Find(true, false, found, 0));
  EXPECT_FALSE(a.FindBit(true, found));
  EXPECT_TRUE(a.FindBit(false, found));
  EXPECT_EQ(found, 0);
  a.SetAllBits();
  EXPECT_FALSE(a.FindBit(false, found));
  EXPECT_EQ(a.GetBitPositionByBitNo(0), 0);
  // The 41st bit opens a sixth byte. The search passes five bytes of 0xFF and finds bit 0 of the
  // next one, 5 * 8 + 0 = 40.
  a.SetSize(41);
  EXPECT_TRUE(a.FindBit(false, found));
  EXPECT_EQ(found, 40);
}

TEST(BitsArrayTest, OutOfRangeBitsRaise) {
  TQVTBitsArray a;
  a.SetSize(12);
  a.SetBit(3, true);
  struct Case {
    const char* name;
    std::function<void()> act;
    int32_t code;
    const char* text;
  };
  // The cases act on the same array, captured by reference. The select cases report 1 as the
  // number of bits, not 12, because a rank is limited by the count of set bits.
  const Case cases[] = {
      {"get", [&] { a.GetBit(12); }, 10394,
       "Invalid bit no = 12, number of bits = 12 - Native error: 10394"},
      {"get negative", [&] { a.GetBit(-1); }, 10394,
       "Invalid bit no = -1, number of bits = 12 - Native error: 10394"},
      {"set", [&] { a.SetBit(12, true); }, 10395,
       "Invalid bit no = 12, number of bits = 12 - Native error: 10395"},
      {"select", [&] { a.GetBitNoByBitPosition(1); }, 10428,
       "Invalid bit no = 1, number of bits = 1 - Native error: 10428"},
      {"select negative", [&] { a.GetBitNoByBitPosition(-1); }, 10428,
       "Invalid bit no = -1, number of bits = 1 - Native error: 10428"},
      {"rank", [&] { a.GetBitPositionByBitNo(12); }, 10429,
       "Invalid bit no = 12, number of bits = 12 - Native error: 10429"},
      {"size", [&] { a.SetSize(-2); }, 10616, "Invalid size = -2 - Native error: 10616"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Raised(c.act);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_STREQ(e->what(), c.text);
  }
  // None of the refused calls may have changed the size or the count.
  EXPECT_EQ(a.BitCount(), 12);
  EXPECT_EQ(a.NonZeroBitCount(), 1);
}

// The length is passed explicitly, since the stored form contains zero bytes that would end a C
// string.
std::string Bytes(TQVTMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Buffer()), static_cast<size_t>(s.GetSize()));
}

// Replaces the contents of s and rewinds it, so that a load starts at the first byte. The result
// points to s itself, which must outlive its use.
TQVTMemoryStream* StreamOf(TQVTMemoryStream& s, const std::string& bytes) {
  s.SetSize(0);
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  return &s;
}

TEST(BitsArrayTest, StoredFormGoldenBytes) {
  struct Case {
    const char* name;
    std::function<void(TQVTBitsArray&)> fill;
    std::string bytes;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the literals. Bits 0 and 3 make 1 + 8 = 0x09, and bit
  // 9 is bit 1 of the second byte, 0x02. The size 300 is 0x012C, stored low byte first, and takes
  // (300 + 7) / 8 = 38 bytes.
  const Case cases[] = {
      {"empty", [](TQVTBitsArray&) {}, "\x00\x00\x00\x00\x00\x00\x00\x00"s},
      {"bits 0, 3 and 9 of 10",
       [](TQVTBitsArray& a) {
         a.SetSize(10);
         a.SetBit(0, true);
         a.SetBit(3, true);
         a.SetBit(9, true);
       },
       "\x0A\x00\x00\x00\x03\x00\x00\x00\x09\x02"s},
      {"all of 10, padding clear",
       [](TQVTBitsArray& a) {
         a.SetSize(10);
         a.SetAllBits();
       },
       "\x0A\x00\x00\x00\x0A\x00\x00\x00\xFF\x03"s},
      {"300 clear bits", [](TQVTBitsArray& a) { a.SetSize(300); },
       "\x2C\x01\x00\x00\x00\x00\x00\x00"s + std::string(38, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQVTBitsArray a;
    c.fill(a);
    TQVTMemoryStream out;
    a.SaveToStream(&out);
    EXPECT_EQ(Bytes(out), c.bytes);
    // Loading the golden bytes gives the same bits back.
    TQVTBitsArray b;
    TQVTMemoryStream in;
    b.LoadFromStream(StreamOf(in, c.bytes));
    // The load must consume exactly the stored form, so that data stored after it can be read
    // next.
    EXPECT_EQ(in.GetPosition(), static_cast<int64_t>(c.bytes.size()));
    ASSERT_EQ(b.BitCount(), a.BitCount());
    EXPECT_EQ(b.NonZeroBitCount(), a.NonZeroBitCount());
    for (int32_t i = 0; i < a.BitCount(); ++i) ASSERT_EQ(b.GetBit(i), a.GetBit(i)) << i;
  }
}

TEST(BitsArrayTest, DamagedStoredFormsAreRefusedAndLoseNothing) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    int32_t code;
    std::string text;
  };
  // The bytes 0x09 0x02 hold three set bits, so any other stored count is refused. The huge bit
  // count is 2147483647, whose (n + 7) / 8 = 268435456 bytes are compared with the single byte
  // left.
  const Case cases[] = {
      {"count too high", "\x0A\x00\x00\x00\x04\x00\x00\x00\x09\x02"s, 10426,
       "Invalid number of set bits = 4, counted = 3 - Native error: 10426"},
      {"count says all set", "\x0A\x00\x00\x00\x0A\x00\x00\x00\x09\x02"s, 10426,
       "Invalid number of set bits = 10, counted = 3 - Native error: 10426"},
      {"negative count", "\x0A\x00\x00\x00\xFF\xFF\xFF\xFF\x09\x02"s, 10426,
       "Invalid number of set bits = -1, counted = 3 - Native error: 10426"},
      {"set bits without bits", "\x00\x00\x00\x00\x01\x00\x00\x00"s, 10426,
       "Invalid number of set bits = 1, counted = 0 - Native error: 10426"},
      {"negative bit count", "\xF6\xFF\xFF\xFF\x00\x00\x00\x00"s, 10401,
       "Invalid number of bits = -10 - Native error: 10401"},
      {"no bit count", "\x0A\x00"s, 10401,
       "Cannot read from stream. Position = 0, Stream size = 2, Block size = 4, Bytes Read = 2 - "
       "Native error: 10401"},
      {"no set-bit count", "\x0A\x00\x00\x00\x03"s, 10426,
       "Cannot read from stream. Position = 4, Stream size = 5, Block size = 4, Bytes Read = 1 - "
       "Native error: 10426"},
      {"bytes cut short", "\x0A\x00\x00\x00\x03\x00\x00\x00\x09"s, 10402,
       "Cannot read from stream. Position = 8, Stream size = 9, Block size = 2, Bytes Read = 1 - "
       "Native error: 10402"},
      {"huge bit count", "\xFF\xFF\xFF\x7F\x00\x00\x00\x00\x00"s, 10402,
       "Cannot read from stream. Position = 8, Stream size = 9, Block size = 268435456, Bytes "
       "Read = 1 - Native error: 10402"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Contents that differ from the input in size and count, so that a partly applied load would
    // show.
    TQVTBitsArray a;
    a.SetSize(5);
    a.SetBit(2, true);
    TQVTMemoryStream in;
    StreamOf(in, c.bytes);
    // Taken after the array and the stream hold their memory, so an equal total after the raise
    // means the failed load kept no block.
    const int64_t withStream = MemoryManager().TotalMemAllocated();
    auto e = Raised([&] { a.LoadFromStream(&in); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_EQ(std::string(e->what()), c.text);
    EXPECT_EQ(a.BitCount(), 5);
    EXPECT_EQ(a.NonZeroBitCount(), 1);
    EXPECT_TRUE(a.GetBit(2));
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), withStream);
  }
}

TEST(BitsArrayTest, SetPaddingBitsInAStoredFormAreCleared) {
  using namespace std::string_literals;
  TQVTBitsArray a;
  TQVTMemoryStream in;
  // With 10 bits only the low two bits of the last byte count: 0xFE & 0x03 = 0x02. Together with
  // the two bits of 0x09 that makes the stored 3; counted unmasked, the total would be 9.
  a.LoadFromStream(StreamOf(in, "\x0A\x00\x00\x00\x03\x00\x00\x00\x09\xFE"s));
  EXPECT_EQ(a.NonZeroBitCount(), 3);
  TQVTMemoryStream out;
  a.SaveToStream(&out);
  EXPECT_EQ(Bytes(out), "\x0A\x00\x00\x00\x03\x00\x00\x00\x09\x02"s);
}

// A stream that accepts its first `accepted` writes only.
class RefusingStream : public TQVTMemoryStream {
 public:
  explicit RefusingStream(int accepted) : accepted_(accepted) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    // A refused write returns 0 and leaves the stream alone, so the position and size in the
    // message are those after the last accepted write.
    if (accepted_-- <= 0) return 0;
    return TQVTMemoryStream::Write(Buffer, Count);
  }

 private:
  int accepted_;
};

TEST(BitsArrayTest, ShortWritesRaiseTheCodeOfTheirItem) {
  TQVTBitsArray a;
  // Nine bits take two bytes, so saving makes three writes of 4, 4 and 2 bytes. Accepting 0, 1 or
  // 2 of them makes the first, second or third fail.
  a.SetSize(9);
  a.SetBit(8, true);
  struct Case {
    int accepted;
    int32_t code;
    const char* text;
  };
  for (Case c : {Case{0, 10398,
                      "Cannot write to stream. Position = 0, Stream size = 0, Block size = 4, "
                      "Bytes Write = 0 - Native error: 10398"},
                 Case{1, 10427,
                      "Cannot write to stream. Position = 4, Stream size = 4, Block size = 4, "
                      "Bytes Write = 0 - Native error: 10427"},
                 Case{2, 10400,
                      "Cannot write to stream. Position = 8, Stream size = 8, Block size = 2, "
                      "Bytes Write = 0 - Native error: 10400"}}) {
    SCOPED_TRACE(c.code);
    RefusingStream out(c.accepted);
    auto e = Raised([&] { a.SaveToStream(&out); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_STREQ(e->what(), c.text);
  }
}

}  // namespace
}  // namespace qvt
