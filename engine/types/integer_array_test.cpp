/*
 * Checks the growth and shrink policy of TQVTIntegerArray through its public fields, then its
 * element operations and errors. The expected allocations follow from the step and cap given to
 * the constructor, so a change to the doubling in SetSize shows up as different numbers. Contents
 * are compared as well, since a reallocation must carry the elements over.
 */
#include "engine/types/integer_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/exception.h"

namespace qvt {
namespace {

// An empty array has a null Items, and two equal null pointers give an empty vector.
std::vector<int32_t> Elements(const TQVTIntegerArray& a) {
  return std::vector<int32_t>(a.Items.get(), a.Items.get() + a.ItemCount);
}

TEST(IntegerArrayTest, GrowthStepDoublesUpToTheMaximum) {
  TQVTIntegerArray a(0, 10, 100);
  EXPECT_EQ(a.AllocItemCount, 0);
  EXPECT_EQ(a.Items, nullptr);
  // The allocation after each change: 20, then 40 more, 80 more, then 100 at a time.
  const std::vector<int32_t> expected = {20, 60, 140, 240, 340, 440};
  std::vector<int32_t> seen;
  for (int32_t i = 0; i < 400; ++i) {
    a.Append(i * 3);
    // Records an allocation only when it differs from the last one, so 400 appends leave one entry
    // per growth.
    if (seen.empty() || seen.back() != a.AllocItemCount) seen.push_back(a.AllocItemCount);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(a.AllocBy, 100);
  for (int32_t i = 0; i < 400; ++i) ASSERT_EQ(a[i], i * 3);
  // A jump past the next step allocates exactly the size asked.
  TQVTIntegerArray b(0, 10, 100);
  // AllocBy becomes 20, and 0 + 20 is less than 55, so exactly 55 are allocated.
  b.SetSize(55);
  EXPECT_EQ(b.AllocItemCount, 55);
  EXPECT_EQ(b.AllocBy, 20);
  // AllocBy becomes 40, and 55 + 40 gives 95.
  b.SetSize(56);
  EXPECT_EQ(b.AllocItemCount, 95);
}

TEST(IntegerArrayTest, ShrinkReleasesOnlyPastTheDoublingThreshold) {
  TQVTIntegerArray a(0, 10, 100);
  for (int32_t i = 0; i < 130; ++i) a.Append(i);
  ASSERT_EQ(a.AllocItemCount, 140);
  struct Step {
    int32_t size;
    int32_t alloc;
    int32_t deAllocBy;
  };
  // Unused 15 > 10: cut to 125, threshold 20. Unused 15 <= 20: kept.
  // Unused 25 > 20: cut to 100, threshold 40. Unused 30 <= 40: kept.
  for (Step s : {Step{125, 125, 20}, Step{110, 125, 20}, Step{100, 100, 40}, Step{70, 100, 40},
                 Step{10, 10, 80}}) {
    SCOPED_TRACE(s.size);
    // The last step leaves 90 unused, more than 40, so the block is cut to 10 and the threshold
    // becomes 80.
    a.SetSize(s.size);
    EXPECT_EQ(a.ItemCount, s.size);
    EXPECT_EQ(a.AllocItemCount, s.alloc);
    EXPECT_EQ(a.deAllocBy, s.deAllocBy);
    for (int32_t i = 0; i < s.size; ++i) ASSERT_EQ(a[i], i);
  }
  a.SetSize(0);
  EXPECT_EQ(a.Items, nullptr);
  EXPECT_EQ(a.AllocItemCount, 0);
  EXPECT_EQ(a.ItemCount, 0);
}

TEST(IntegerArrayTest, GainedElementsStartAtZero) {
  TQVTIntegerArray a(5, 10, 100);
  EXPECT_EQ(Elements(a), std::vector<int32_t>(5, 0));
  for (int32_t i = 0; i < 5; ++i) a[i] = 7;
  a.SetSize(2);  // storage kept, old values still in it
  // Elements 2 to 4 are gained again and must read 0, not the 7 they held before the shrink.
  a.SetSize(5);
  EXPECT_EQ(Elements(a), (std::vector<int32_t>{7, 7, 0, 0, 0}));
}

TEST(IntegerArrayTest, AlternatingAppendAndDeleteKeepsTheStorage) {
  TQVTIntegerArray a(0, 10, 100);
  for (int32_t i = 0; i < 15; ++i) a.Append(i);
  const int32_t* storage = a.Items.get();
  // The 15 elements sit in a block of 20. Going from 16 back to 15 leaves 5 unused, within the
  // threshold of 10, so neither call reallocates.
  for (int32_t round = 0; round < 1000; ++round) {
    a.Append(round);
    a.Delete(a.ItemCount - 1);
  }
  EXPECT_EQ(a.Items.get(), storage);
  EXPECT_EQ(a.ItemCount, 15);
}

TEST(IntegerArrayTest, ListOperations) {
  TQVTIntegerArray a;
  for (int32_t v : {5, 8, 13, 8, 21}) a.Append(v);
  EXPECT_EQ(a.IndexOf(8), 1);
  EXPECT_EQ(a.IndexOf(21), 4);
  EXPECT_EQ(a.IndexOf(4), -1);
  EXPECT_TRUE(a.IsValueExists(13));
  EXPECT_FALSE(a.IsValueExists(0));
  a.Delete(1);
  EXPECT_EQ(Elements(a), (std::vector<int32_t>{5, 13, 8, 21}));
  a.Delete(0);
  a.Delete(2);
  EXPECT_EQ(Elements(a), (std::vector<int32_t>{13, 8}));
  TQVTIntegerArray b(3, 4, 8);
  b.Assign(a);
  EXPECT_EQ(Elements(b), (std::vector<int32_t>{13, 8}));
  TQVTIntegerArray empty;
  b.Assign(empty);
  EXPECT_EQ(b.ItemCount, 0);
  b.Assign(b);
  EXPECT_EQ(b.ItemCount, 0);
}

TEST(IntegerArrayTest, Errors) {
  TQVTIntegerArray a;
  a.Append(1);
  a.Append(2);
  // One below the range, the first index past the two elements, and one far beyond.
  for (int32_t bad : {-1, 2, 100}) {
    try {
      a.Delete(bad);
      FAIL() << bad;
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), 10615);
      EXPECT_EQ(std::string(e.what()), "Invalid item no = " + std::to_string(bad) +
                                           ", number of items = 2 - Native error: 10615");
    }
  }
  try {
    a.SetSize(-4);
    FAIL();
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 10616);
    EXPECT_STREQ(e.what(), "Invalid size = -4 - Native error: 10616");
  }
  // Delete and SetSize check their argument before changing anything, so the failed calls leave
  // both elements in place.
  EXPECT_EQ(Elements(a), (std::vector<int32_t>{1, 2}));
}

}  // namespace
}  // namespace qvt
