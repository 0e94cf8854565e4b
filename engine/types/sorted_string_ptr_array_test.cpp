/*
 * Checks the pointer list in two ways: one long sequence of edits whose order is compared after
 * the changes, and one table of calls with bad indexes that must raise the same error. The steps
 * of the first test build on each other, so changing one shifts the indexes expected later.
 */
#include "engine/types/sorted_string_ptr_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/exception.h"

namespace qvt {
namespace {

std::vector<int> Values(const TQVTSortedStringPtrArray& list) {
  std::vector<int> out;
  for (void* p : list) out.push_back(*static_cast<int*>(p));
  return out;
}

TEST(SortedStringPtrArrayTest, KeepsInsertionOrder) {
  int v[6] = {0, 1, 2, 3, 4, 5};
  TQVTSortedStringPtrArray list;
  EXPECT_EQ(list.Add(&v[3]), 0);
  EXPECT_EQ(list.Add(&v[1]), 1);
  EXPECT_EQ(list.Add(&v[4]), 2);
  list.Insert(0, &v[5]);
  // Four items are held here, so index 4 equals Count and this insert appends.
  list.Insert(4, &v[0]);
  EXPECT_EQ(Values(list), (std::vector<int>{5, 3, 1, 4, 0}));
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(*list.Item<int>(2), 1);
  EXPECT_EQ(list.First(), &v[5]);
  EXPECT_EQ(list.Last(), &v[0]);
  EXPECT_EQ(list.IndexOf(&v[4]), 3);
  // v[2] is not in the list until Put stores it further down, so it serves as the missing item
  // here and for Remove.
  EXPECT_EQ(list.IndexOf(&v[2]), -1);
  EXPECT_EQ(list.Remove(&v[3]), 1);
  EXPECT_EQ(list.Remove(&v[2]), -1);
  list.Delete(0);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 4, 0}));
  list.Exchange(0, 2);
  EXPECT_EQ(Values(list), (std::vector<int>{0, 4, 1}));
  list.Move(0, 2);
  EXPECT_EQ(Values(list), (std::vector<int>{4, 1, 0}));
  list.Put(1, &v[2]);
  EXPECT_EQ(Values(list), (std::vector<int>{4, 2, 0}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(SortedStringPtrArrayTest, IndexesOutsideTheListRaise) {
  int x = 1;
  TQVTSortedStringPtrArray list;
  list.Add(&x);
  // With one item held, Insert needs index 2 to fail, because 1 would append; Exchange and Move
  // get a valid first index so that the second one is tested.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"Items", [&] { list.Items(1); }},          {"Put", [&] { list.Put(-1, &x); }},
      {"Insert", [&] { list.Insert(2, &x); }},    {"Delete", [&] { list.Delete(1); }},
      {"Exchange", [&] { list.Exchange(0, 1); }}, {"Move", [&] { list.Move(0, 1); }},
  };
  for (const auto& [name, act] : cases) {
    SCOPED_TRACE(name);
    try {
      act();
      FAIL();
    } catch (const EQVTException& e) {
      // The index differs from case to case, so only the text around it is compared.
      EXPECT_EQ(e.NativeError(), 10615);
      EXPECT_EQ(e.Message().rfind("Invalid item no = ", 0), 0u);
      EXPECT_NE(e.Message().find(", number of items = 1"), std::string::npos);
    }
  }
  EXPECT_EQ(list.Count(), 1);
  TQVTSortedStringPtrArray empty;
  // First goes through Items(0), which has no valid index in an empty list.
  EXPECT_THROW(empty.First(), EQVTException);
}

}  // namespace
}  // namespace qvt
