/*
 * Drives the page list through its public calls and compares it with expected key orders, error
 * numbers and array sizes, and for a large list with a plain vector of the pages held. The fixture
 * makes the pages and keeps them alive, since the list holds bare pointers, and each test builds
 * its own lists. The small cases cover order, equal numbers, errors and the walk by last use. The
 * larger ones cross the array growth steps and the element count above which Find goes through its
 * hash table.
 */
#include "engine/pages/sorted_page_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/exception.h"
#include "engine/pages/page.h"

namespace qvt {
namespace {

// Page objects that only carry a number; the list never looks further.
class SortedPageListTest : public ::testing::Test {
 protected:
  // The fixture owns the pages, because the list frees none of them. Holding them by unique_ptr
  // keeps a returned address valid when pages_ reallocates.
  TQVTPage* Page(int32_t pageNo) {
    pages_.push_back(std::make_unique<TQVTPage>(nullptr));
    pages_.back()->SetPageNo(pageNo);
    return pages_.back().get();
  }
  // Compares each key with its page's own number, so a shift that moved just one of the two
  // parallel arrays fails here even when the keys alone look sorted.
  static std::vector<int32_t> KeysOf(const TQVTSortedPageList& list) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Keys(i), list.Items(i)->PageNo()) << "keys and pages out of step at " << i;
      keys.push_back(list.Keys(i));
    }
    return keys;
  }
  std::vector<std::unique_ptr<TQVTPage>> pages_;
};

TEST_F(SortedPageListTest, InsertKeepsAscendingOrderAndFindLocatesEveryPage) {
  struct Case {
    std::vector<int32_t> inserted;
    std::vector<int32_t> sorted;
  };
  // The last row holds both ends of the int32_t range: comparing keys by subtraction would
  // overflow there and give a wrong order.
  const Case cases[] = {
      {{5}, {5}},
      {{5, 3}, {3, 5}},
      {{3, 5}, {3, 5}},
      {{9, 1, 5, 7, 3}, {1, 3, 5, 7, 9}},
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
      {{4, 3, 2, 1, 0, -1}, {-1, 0, 1, 2, 3, 4}},
      {{100000, 7, 2147483647, -2147483647 - 1}, {-2147483647 - 1, 7, 100000, 2147483647}},
  };
  for (const Case& c : cases) {
    TQVTSortedPageList list;
    std::vector<TQVTPage*> inserted;
    for (int32_t no : c.inserted) {
      inserted.push_back(Page(no));
      list.Insert(inserted.back());
    }
    EXPECT_EQ(KeysOf(list), c.sorted);
    for (TQVTPage* page : inserted) EXPECT_EQ(list.Find(page->PageNo()), page);
    // Neither number is in any row. 6 falls into a gap, such as between 5 and 7 in the fourth row,
    // and -5 lies below the lowest key except in the last row, where it falls between the minimum
    // and 7.
    EXPECT_EQ(list.Find(6), nullptr);
    EXPECT_EQ(list.Find(-5), nullptr);
  }
}

TEST_F(SortedPageListTest, SecondElementGoesAfterAnEqualOrSmallerNumberElseBefore) {
  struct Case {
    int32_t first, second;
    int32_t indexOfSecond;
  };
  for (const Case& c : {Case{5, 5, 1}, Case{5, 6, 1}, Case{5, 4, 0}}) {
    TQVTSortedPageList list;
    list.Insert(Page(c.first));
    TQVTPage* second = Page(c.second);
    list.Insert(second);
    // Compares the page pointer, not the key: with 5 inserted twice the keys are the same at both
    // positions, and the pointer alone tells which page went to index 1.
    EXPECT_EQ(list.Items(c.indexOfSecond), second) << c.first << " then " << c.second;
  }
}

TEST_F(SortedPageListTest, DeleteRefusesAnEmptyListAndUnknownNumbers) {
  TQVTSortedPageList list;
  try {
    list.Delete(3);
    FAIL() << "Delete on an empty list must raise";
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 20165);
    // The exception appends the native error number to the message, so the expected text is the
    // list's own message plus that ending.
    EXPECT_STREQ(e.what(), "TSortedPageList.Delete - no elements in array! - Native error: 20165");
  }
  list.Insert(Page(1));
  list.Insert(Page(4));
  try {
    list.Delete(7);
    FAIL() << "Delete of a number not held must raise";
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 20166);
    EXPECT_STREQ(e.what(),
                 "TSortedPageList.Delete - element not found, key = 7, itemCount = 2 - Native "
                 "error: 20166");
  }
  // A refused delete must leave the list as it was, so both elements still count.
  EXPECT_EQ(list.Count(), 2);
  list.Delete(1);
  EXPECT_EQ(KeysOf(list), (std::vector<int32_t>{4}));
}

TEST_F(SortedPageListTest, UpdateLruOfAPageNotHeldRaises20167) {
  TQVTSortedPageList list;
  list.Insert(Page(1));
  try {
    list.UpdateLRU(Page(2));
    FAIL();
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 20167);
    EXPECT_STREQ(e.what(), "Page not found - Native error: 20167");
  }
}

TEST_F(SortedPageListTest, LruWalkFollowsLastUseAndSurvivesDeletions) {
  TQVTSortedPageList list;
  EXPECT_EQ(list.FirstByLRU(), nullptr);
  TQVTPage* p10 = Page(10);
  TQVTPage* p20 = Page(20);
  TQVTPage* p30 = Page(30);
  TQVTPage* p40 = Page(40);
  for (TQVTPage* p : {p30, p10, p40, p20}) list.Insert(p);  // use order 30 10 40 20
  list.UpdateLRU(p30);                                      // now 10 40 20 30
  // Numbering the uses, the four inserts are 1 to 4 and the two updates 5 and 6. The last uses are
  // then 2 for page 10, 4 for 20, 5 for 30 and 6 for 40.
  list.UpdateLRU(p40);                                      // now 10 20 30 40

  std::vector<int32_t> walk;
  for (TQVTPage* p = list.FirstByLRU(); p != nullptr; p = list.NextByLRU()) {
    walk.push_back(p->PageNo());
    // Deleting during the walk shifts positions; the walk goes by counters.
    if (p->PageNo() == 10 || p->PageNo() == 20) list.Delete(p->PageNo());
  }
  EXPECT_EQ(walk, (std::vector<int32_t>{10, 20, 30, 40}));
  EXPECT_EQ(KeysOf(list), (std::vector<int32_t>{30, 40}));
}

TEST_F(SortedPageListTest, ArraysGrowByDoublingStepsAndShrinkOnlyPastTheThreshold) {
  struct Step {
    int32_t newSize;
    int32_t allocated;
    int32_t growthStep;
    int32_t shrinkThreshold;
  };
  // One list goes through the rows in order, so each row starts from the allocation and step the
  // row before it left. The step doubles before it is added: from 2000 allocated, size 5000 turns
  // the step 2000 into 4000 and gives 6000.
  const Step steps[] = {
      {1, 2000, 2000, 1000},        // first growth: step doubles to 2000
      {2000, 2000, 2000, 1000},     // fits
      {5000, 6000, 4000, 1000},     // 2000 + 4000 exceeds 5000
      {20000, 20000, 8000, 1000},   // 6000 + 8000 does not: exactly the size
      {20001, 30000, 10000, 1000},  // step capped at 10000
      {29500, 30000, 10000, 1000},  // fits
      {29000, 30000, 10000, 1000},  // 1000 unused do not exceed the threshold: arrays stay
      {100, 100, 10000, 2000},      // past the threshold: cut to the size, threshold doubles
      {50, 100, 10000, 2000},       // 50 unused do not exceed 2000
      {0, 0, 10000, 2000},          // size 0 releases everything
  };
  TQVTSortedPageList list;
  for (const Step& s : steps) {
    list.SetSize(s.newSize);
    EXPECT_EQ(list.Count(), s.newSize);
    EXPECT_EQ(list.AllocatedCount(), s.allocated) << "size " << s.newSize;
    EXPECT_EQ(list.GrowthStep(), s.growthStep) << "size " << s.newSize;
    EXPECT_EQ(list.ShrinkThreshold(), s.shrinkThreshold) << "size " << s.newSize;
  }
}

TEST_F(SortedPageListTest, ManyInsertsAndDeletesKeepOrderAcrossGrowthAndShrink) {
  TQVTSortedPageList list;
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 3000; ++i) {
    // The largest product, 2999 * 7919 = 23749081, fits an int32_t. The one number from 0 to 3000
    // left out is 1084, which i = 3000 would give.
    const int32_t no = (i * 7919) % 3001;  // 3000 distinct numbers (3001 is prime)
    list.Insert(Page(no));
    expected.push_back(no);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(KeysOf(list), expected);
  for (int32_t no : expected)
    if (no % 3 != 0) list.Delete(no);
  // Of the numbers 0 to 3000, 1001 are multiples of 3, and the missing 1084 is not one of them, so
  // 1001 elements stay.
  std::erase_if(expected, [](int32_t no) { return no % 3 != 0; });
  EXPECT_EQ(KeysOf(list), expected);
  EXPECT_LT(list.AllocatedCount(), 3000) << "the arrays shrink once many elements are unused";
  list.DeleteFirst(2);
  expected.erase(expected.begin(), expected.begin() + 2);
  EXPECT_EQ(KeysOf(list), expected);
}

// A large list answers Find from its hash table: every change keeps it in
// step with the arrays, a number held twice sends Find back to the arrays,
// and every answer matches a plain model of the list.
TEST_F(SortedPageListTest, FindOfALargeListAgreesWithItsElementsThroughEveryChange) {
  TQVTSortedPageList list;
  std::vector<TQVTPage*> model;  // the pages held, in no order
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    // The range reaches past both ends of the numbers used (0 to 1008), so lookups that must miss
    // are tested as well as hits.
    for (int32_t no = -1; no <= 1100; ++no) {
      const auto held = std::find_if(model.begin(), model.end(),
                                     [no](const TQVTPage* p) { return p->PageNo() == no; });
      TQVTPage* found = list.Find(no);
      if (held == model.end()) {
        ASSERT_EQ(found, nullptr) << no;
      } else {
        ASSERT_NE(found, nullptr) << no;
        ASSERT_EQ(found->PageNo(), no);
      }
    }
  };
  auto insert = [&](int32_t no) {
    TQVTPage* page = Page(no);
    list.Insert(page);
    model.push_back(page);
  };
  auto remove = [&](int32_t no) {
    list.Delete(no);
    // The model drops the first page with this number. With a number held twice that may be a
    // different page from the one the list dropped, which is why check compares numbers and not
    // pointers.
    model.erase(std::find_if(model.begin(), model.end(),
                             [no](const TQVTPage* p) { return p->PageNo() == no; }));
  };
  // 1009 is prime, so the 1000 products give distinct remainders; nine numbers from 0 to 1008 stay
  // out.
  for (int32_t i = 0; i < 1000; ++i) insert((i * 7919) % 1009);
  check("inserted");
  // Delete raises for a number not held, and nine are missing, so Find is asked first. The hash
  // table is in use by now, so these deletes must keep it up.
  for (int32_t no = 0; no < 1009; no += 3)
    if (list.Find(no) != nullptr) remove(no);
  check("deleted");
  for (int32_t no = 0; no < 1009; no += 6)
    if (list.Find(no) == nullptr) insert(no);
  check("inserted again");
  // DeleteFirst lets the hash table go, so the next check has to rebuild it from the shortened
  // arrays.
  list.DeleteFirst(50);
  // DeleteFirst takes the lowest page numbers, so the unordered model is sorted before its first
  // 50 are dropped.
  std::sort(model.begin(), model.end(),
            [](const TQVTPage* a, const TQVTPage* b) { return a->PageNo() < b->PageNo(); });
  model.erase(model.begin(), model.begin() + 50);
  check("first ones dropped");
  // A number held twice: either page may answer, never none.
  insert(model.back()->PageNo());
  EXPECT_NE(list.Find(model.back()->PageNo()), nullptr);
  remove(model.back()->PageNo());
  check("duplicate gone");
  list.Clear();
  model.clear();
  check("cleared");
  // 100 elements, numbers 1000 down to 901, are enough for Find to build its hash table anew after
  // the clear; an entry left from before it would answer for a number no longer held.
  for (int32_t no = 1000; no > 900; --no) insert(no);
  check("filled after the clear");
}

}  // namespace
}  // namespace qvt
