/*
 * Checks the memory stream against the shared memory manager: how capacity grows, where the
 * position ends up, and who frees the block. The tests look at the block through Buffer and
 * AllocatedBufferSize as well as through Read, so they depend on the exact growth rule. Most of
 * them write a known pattern first and then walk a table of positions or sizes.
 */
#include "engine/core/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"

namespace qvt {
namespace {

// Steps of 7 give 256 different bytes before the pattern repeats, so a shifted or misplaced copy
// shows up. Seed 3 starts 3, 10, 17.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

std::vector<uint8_t> Contents(TQVTMemoryStream& s) {
  return std::vector<uint8_t>(s.Buffer(), s.Buffer() + s.GetSize());
}

TEST(MemoryStreamTest, GrowthDoublesTheNeededSize) {
  struct Case {
    int64_t initialCapacity;
    std::vector<int32_t> writes;
    int64_t size, capacity;
  };
  const Case cases[] = {
      {0, {10, 11}, 21, 42},         // first block exact, then 2 x 21
      {0, {10}, 10, 10},             // a first block is exactly the size
      {0, {10, 11, 21}, 42, 42},     // fits the capacity: no change
      {0, {10, 11, 21, 1}, 43, 86},  // one byte over: 2 x 43
      {100, {50, 50}, 100, 100},     // a preallocated capacity is used first
      {100, {50, 60}, 110, 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    TQVTMemoryStream s(nullptr, c.initialCapacity);
    EXPECT_EQ(s.AllocatedBufferSize(), c.initialCapacity);
    std::vector<uint8_t> expected;
    uint8_t seed = 1;
    for (int32_t n : c.writes) {
      // Each write gets its own seed, so chunks stored in the wrong order or over one another do
      // not match.
      auto data = Pattern(static_cast<size_t>(n), seed++);
      ASSERT_EQ(s.Write(data.data(), n), n);
      expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(s.GetSize(), c.size);
    EXPECT_EQ(s.AllocatedBufferSize(), c.capacity);
    EXPECT_EQ(s.GetPosition(), c.size);
    // The manager's own record of the block must agree with the capacity the stream reports.
    EXPECT_EQ(MemoryManager().GetMemoryBufferSize(s.Buffer()), c.capacity);
    EXPECT_EQ(Contents(s), expected);
  }
}

TEST(MemoryStreamTest, SetSizeFreesKeepsOrGrowsAndLowersThePosition) {
  TQVTMemoryStream s;
  auto data = Pattern(30, 3);
  s.Write(data.data(), 30);
  EXPECT_EQ(s.AllocatedBufferSize(), 30);
  s.SetSize(20);  // shrinking keeps the block
  EXPECT_EQ(s.GetSize(), 20);
  EXPECT_EQ(s.AllocatedBufferSize(), 30);
  EXPECT_EQ(s.GetPosition(), 20);
  EXPECT_EQ(Contents(s), std::vector<uint8_t>(data.begin(), data.begin() + 20));
  s.SetPosition(5);
  s.SetSize(25);  // within the capacity
  EXPECT_EQ(s.AllocatedBufferSize(), 30);
  EXPECT_EQ(s.GetPosition(), 5);
  s.SetSize(31);
  EXPECT_EQ(s.AllocatedBufferSize(), 62);
  // All 25 bytes are still the original ones, although the size was 20 in between: shrinking kept
  // the block, and growing back to 25 within the capacity cleared nothing.
  EXPECT_EQ(0, std::memcmp(s.Buffer(), data.data(), 25));
  s.SetSize(0);
  EXPECT_EQ(s.Buffer(), nullptr);
  EXPECT_EQ(s.AllocatedBufferSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  s.SetSize(8);  // a new block of exactly the size
  EXPECT_EQ(s.AllocatedBufferSize(), 8);

  try {
    s.SetSize(-1);
    FAIL() << "a negative size was accepted";
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 10610);
    EXPECT_STREQ(e.what(), "Invalid stream size = -1 - Native error: 10610");
  }
  // The negative size is refused before any field changes, so the 8-byte stream is intact.
  EXPECT_EQ(s.GetSize(), 8);
}

TEST(MemoryStreamTest, ReadStopsAtTheEnd) {
  TQVTMemoryStream s;
  auto data = Pattern(10, 9);
  s.Write(data.data(), 10);
  uint8_t out[16] = {};
  struct Case {
    int64_t position;
    int32_t count;
    int32_t got;
  };
  for (Case c : {Case{0, 4, 4}, Case{8, 4, 2}, Case{10, 4, 0}, Case{15, 4, 0}, Case{0, 0, 0},
                 Case{0, -3, 0}, Case{0, 16, 10}}) {
    SCOPED_TRACE(c.position * 100 + c.count);
    // Position 15 is accepted although the stream has 10 bytes; the read there returns 0 and does
    // not move. From position 8 only 10 - 8 = 2 of the 4 bytes asked for arrive.
    s.SetPosition(c.position);
    EXPECT_EQ(s.Read(out, c.count), c.got);
    EXPECT_EQ(s.GetPosition(), c.position + c.got);
    if (c.got > 0) {
      EXPECT_EQ(0, std::memcmp(out, data.data() + c.position, c.got));
    }
  }
}

TEST(MemoryStreamTest, SeekNeverGoesNegative) {
  TQVTMemoryStream s;
  auto data = Pattern(10, 1);
  s.Write(data.data(), 10);
  struct Case {
    int64_t from;
    int64_t offset;
    int origin;
    int64_t expected;
  };
  // Each row starts at 4, not 0, so a refused seek can be told from one that was clamped to the
  // beginning. For example, -11 from the end leads to 10 - 11 = -1 and the answer is 4.
  const Case cases[] = {
      {4, 3, soBeginning, 3},
      {4, 3, soCurrent, 7},
      {4, -2, soEnd, 8},
      {4, 5, soEnd, 15},
      {4, -4, soCurrent, 0},
      {4, 0, soEnd, 10},
      // Refused: the position stays and is returned.
      {4, -1, soBeginning, 4},
      {4, -5, soCurrent, 4},
      {4, -11, soEnd, 4},
      {4, 2, 7 /* unknown origin */, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset * 10 + c.origin);
    s.SetPosition(c.from);
    EXPECT_EQ(s.Seek(c.offset, static_cast<TSeekOrigin>(c.origin)), c.expected);
    EXPECT_EQ(s.GetPosition(), c.expected);
  }
  // A refused seek cannot lead a read or a write outside the block.
  s.SetPosition(0);
  s.Seek(-100, soCurrent);
  uint8_t b = 0xEE;
  EXPECT_EQ(s.Write(&b, 1), 1);
  EXPECT_EQ(s.Buffer()[0], 0xEE);
}

TEST(MemoryStreamTest, WritePastTheEndGrowsAndZeroesTheGap) {
  TQVTMemoryStream s;
  s.Write("abc", 3);
  // The position becomes 3 + 5 = 8 while the size stays 3. The next write ends at 10, and the five
  // bytes between must read as zero.
  s.Seek(5, soEnd);
  s.Write("xy", 2);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Buffer()), 10),
            std::string("abc\0\0\0\0\0xy", 10));
  // Overwriting inside the stream does not change its size.
  s.SetPosition(1);
  s.Write("Q", 1);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.Buffer()[1], 'Q');
  EXPECT_EQ(s.Write("z", 0), 0);
}

TEST(MemoryStreamTest, AdoptsAndFreesAMemoryManagerBlock) {
  const int64_t before = MemoryManager().TotalMemAllocated();
  {
    void* block = MemoryManager().GetMem(5);
    std::memcpy(block, "hello", 5);
    // From here the stream owns the block, so the test must not free it; the total returns to its
    // old value when s goes out of scope.
    TQVTMemoryStream s(block);
    EXPECT_EQ(s.GetSize(), 5);
    EXPECT_EQ(s.AllocatedBufferSize(), 5);
    EXPECT_EQ(s.GetPosition(), 0);
    char out[5];
    EXPECT_EQ(s.Read(out, 5), 5);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), before + 5);
  }
  EXPECT_EQ(MemoryManager().TotalMemAllocated(), before);
  {
    TQVTMemoryStream s(nullptr, 64);
    // Preallocated capacity counts in the manager's total at once but not in the stream's size.
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), before + 64);
  }
  EXPECT_EQ(MemoryManager().TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qvt
