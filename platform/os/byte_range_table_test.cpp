/*
 * Checks the range table at its borders: where ranges touch, where they share one byte, and where
 * an end would pass the largest int64_t. Most checks run from case tables against the two ranges
 * of MakeTable, and the name of a case is printed when it fails.
 */
#include "platform/os/byte_range_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qvt {
namespace {

// Held: [10, 20) and [30, 31).
TQVTByteRangeTable MakeTable() {
  TQVTByteRangeTable table;
  EXPECT_TRUE(table.Add(10, 10));
  EXPECT_TRUE(table.Add(30, 1));
  return table;
}

// One query against MakeTable's ranges and whether it should meet a held one.
struct OverlapCase {
  const char* Name;
  int64_t Offset;
  int64_t Length;
  bool Overlaps;
};

TEST(ByteRangeTable, OverlapFindsEveryRangeThatSharesAByte) {
  const OverlapCase cases[] = {
      {"ends where the first starts", 0, 10, false},
      {"ends one byte inside", 0, 11, true},
      {"same range", 10, 10, true},
      {"inside", 12, 3, true},
      {"last byte", 19, 1, true},
      {"starts where the first ends", 20, 10, false},
      {"covers both", 0, 100, true},
      {"one-byte range itself", 30, 1, true},
      {"just after the one-byte range", 31, 5, false},
      {"just before the one-byte range", 29, 1, false},
      {"far away", 1000, 1, false},
  };
  TQVTByteRangeTable table = MakeTable();
  // Each case adds to its own copy. In a shared table the added [20, 30) would make the later [29,
  // 30) case overlap.
  for (const auto& c : cases) {
    EXPECT_EQ(table.Overlaps(c.Offset, c.Length), c.Overlaps) << c.Name;
    // A range that overlaps cannot be added; one that does not, can.
    TQVTByteRangeTable copy = table;
    EXPECT_EQ(copy.Add(c.Offset, c.Length), !c.Overlaps) << c.Name;
  }
}

TEST(ByteRangeTable, RemoveNeedsTheExactRange) {
  struct Case {
    const char* Name;
    int64_t Offset;
    int64_t Length;
    bool Removed;
  } cases[] = {
      {"exact", 10, 10, true},
      {"same start, shorter", 10, 5, false},
      {"same start, longer", 10, 11, false},
      {"inside", 11, 2, false},
      {"never held", 50, 1, false},
  };
  for (const auto& c : cases) {
    // A fresh table per case, because the first case removes the range that the later ones test
    // against.
    TQVTByteRangeTable table = MakeTable();
    EXPECT_EQ(table.Remove(c.Offset, c.Length), c.Removed) << c.Name;
    EXPECT_EQ(table.Count(), c.Removed ? 1u : 2u) << c.Name;
    // A refused removal must leave the held range whole, not shortened.
    EXPECT_EQ(table.Contains(10, 10), !c.Removed) << c.Name;
  }
}

TEST(ByteRangeTable, RejectsInvalidRanges) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  TQVTByteRangeTable table;
  EXPECT_FALSE(table.Add(0, 0));
  EXPECT_FALSE(table.Add(-1, 5));
  EXPECT_FALSE(table.Add(5, -1));
  // The end would be kMax + 2 and overflow.
  EXPECT_FALSE(table.Add(kMax, 2));
  // The end is exactly kMax, the largest one allowed: kMax - 1 <= kMax - 1 holds.
  EXPECT_TRUE(table.Add(kMax - 1, 1));
  EXPECT_TRUE(table.Empty() == false);
  EXPECT_EQ(table.Ranges(), (std::vector<TQVTByteRange>{{kMax - 1, 1}}));
}

TEST(ByteRangeTable, RangesAreListedInOrder) {
  TQVTByteRangeTable table;
  ASSERT_TRUE(table.Add(300, 2));
  ASSERT_TRUE(table.Add(5, 1));
  ASSERT_TRUE(table.Add(6, 1));  // adjacent ranges stay separate entries
  // Added as 300, 5, 6 but listed by offset.
  EXPECT_EQ(table.Ranges(), (std::vector<TQVTByteRange>{{5, 1}, {6, 1}, {300, 2}}));
  EXPECT_FALSE(table.Remove(5, 2));  // not one range, two
}

}  // namespace
}  // namespace qvt
