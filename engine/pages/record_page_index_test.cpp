// The record page index against a map of page -> record count, and its
// edge cases and error codes.
#include "engine/pages/record_page_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/btree.h"
#include "engine/pages/btree_checker.h"
#include "testing/expect_raised.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;
using testing::TQVTMapPageManager;

constexpr int32_t kSession = 0;

// 128-byte pages: 11 listed pages per leaf, so a few dozen pages span
// several leaves and levels.
class RecordPageIndexTest : public ::testing::Test {
 public:
  // A limit of 5 records lets pages fill up after a few adds, so full and free pages both occur
  // often in the tests.
  void SetUp() override {
    FManager = std::make_unique<TQVTMapPageManager>(128);
    FIndex = std::make_unique<TQVTBTreeRecordPageIndex>(FManager.get());
    FIndex->SetMaxRecordsOnPage(5);
    FIndex->CreateIndex(kSession);
  }
  // Runs after each test, including those that provoke errors, so a pin left behind on an error
  // path fails here.
  void TearDown() override { EXPECT_EQ(FManager->PinnedPageCount(), 0); }

  // The listed pages of the leaf at one end of the leaf level, in key order.
  std::vector<std::pair<int32_t, int32_t>> EdgeLeaf(bool First) {
    std::vector<std::pair<int32_t, int32_t>> entries;
    // Reads the leaves through a separate tree on the same root, so the expected answer doesn't
    // depend on the index's own search.
    TQVTBTree tree(*FManager, FIndex->KeyRef(), FIndex->RootPageNo());
    tree.ForEachLeaf(kSession, First, [&](TQVTBTreePage& leaf) {
      for (int i = 0; i < leaf.EntryCount(); ++i)
        entries.push_back({DecodeInt32(leaf.GetPKey(i)), DecodeFixed16(leaf.GetPReference(i))});
      return false;
    });
    return entries;
  }

  // Everything the index answers, compared with the model.
  void Verify(const std::map<int32_t, int32_t>& model) {
    // The tree structure is checked first, since the walks below mean little on a damaged tree.
    const TQVTBTreeCheckReport report =
        CheckBTree(*FManager, FIndex->KeyRef(), kSession, FIndex->RootPageNo());
    ASSERT_TRUE(report.Ok()) << report.Problem;
    ASSERT_EQ(report.EntryCount, static_cast<int64_t>(model.size()));

    std::vector<int32_t> forward, backward, expected;
    int32_t page;
    // The same variable is both the current and the next page; when the walk ends, the call
    // returns false and the loop stops.
    for (bool more = FIndex->GetFirstRecordPage(kSession, page); more;
         more = FIndex->GetNextRecordPage(kSession, page, page))
      forward.push_back(page);
    for (bool more = FIndex->GetLastRecordPage(kSession, page); more;
         more = FIndex->GetPriorRecordPage(kSession, page, page))
      backward.insert(backward.begin(), page);
    for (const auto& [p, n] : model) expected.push_back(p);
    ASSERT_EQ(forward, expected);
    ASSERT_EQ(backward, expected);

    // Record numbers: every page's first and last record.
    int64_t total = 0;
    // Here total is the number of records on the pages before p. With 3 records each on pages 2
    // and 4, page 4 is checked at numbers 3 and 5. The model drops pages at 0 records, so n - 1 is
    // never negative.
    for (const auto& [p, n] : model) {
      for (int32_t onPage : {0, n - 1}) {
        int32_t gotPage, gotOnPage;
        FIndex->GetRecordByRecNo(kSession, total + onPage, gotPage, gotOnPage);
        ASSERT_EQ(gotPage, p);
        ASSERT_EQ(gotOnPage, onPage);
        int64_t recNo;
        FIndex->GetRecNoByRecord(kSession, p, onPage, recNo);
        ASSERT_EQ(recNo, total + onPage);
      }
      total += n;
    }
    ASSERT_NO_THROW(FIndex->Validate(kSession, total));
    ExpectRaisedMessage(
        [&] { FIndex->Validate(kSession, total + 1); }, 20292,
        "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=" +
            std::to_string(total) + ", MostUpdated.RecordCount=" + std::to_string(total + 1));
    // The first number past the end equals the record count, because numbering starts at 0. For an
    // empty index that makes 0 already invalid.
    ExpectRaisedMessage(
        [&] {
          int32_t p, n;
          FIndex->GetRecordByRecNo(kSession, total, p, n);
        },
        20113, "Cannot set RecNo greater than RecordCount");

    // A page with room: the last leaf from its end, else the first leaf from its start.
    std::optional<int32_t> expectedRoom;
    const auto last = EdgeLeaf(false);
    // The reverse walk makes the highest page number with room in the last leaf win.
    for (auto it = last.rbegin(); it != last.rend() && !expectedRoom; ++it)
      if (it->second < FIndex->MaxRecordsOnPage()) expectedRoom = it->first;
    if (!expectedRoom) {
      for (const auto& [p, n] : EdgeLeaf(true))
        if (!expectedRoom && n < FIndex->MaxRecordsOnPage()) expectedRoom = p;
    }
    int32_t room = -1;
    ASSERT_EQ(FIndex->FindPageForNewRecord(kSession, room), expectedRoom.has_value());
    // Both overloads must agree on whether there is a page and on which one; Used must be its
    // count before anything is added.
    TQVTPageRoom found;
    ASSERT_EQ(FIndex->FindPageForNewRecord(kSession, found), expectedRoom.has_value());
    if (expectedRoom) {
      ASSERT_EQ(room, *expectedRoom);
      ASSERT_EQ(found.PageNo, *expectedRoom);
      ASSERT_EQ(found.Used, model.at(*expectedRoom));
    }
  }

  // Declared before the index, so it is destroyed after it; the index works on a raw pointer to
  // this manager.
  std::unique_ptr<TQVTMapPageManager> FManager;
  std::unique_ptr<TQVTBTreeRecordPageIndex> FIndex;
};

// Applies 24 rounds of 60 random steps to the index and to a plain map, comparing the two after
// each round. With 150 possible page numbers, steps often hit pages that are already listed, and
// the fixed seed makes a failure repeatable.
TEST_F(RecordPageIndexTest, RandomAddsAndDeletesMatchTheModel) {
  std::mt19937 random(777);
  std::map<int32_t, int32_t> model;
  const int32_t max = FIndex->MaxRecordsOnPage();
  for (int round = 0; round < 24; ++round) {
    for (int n = 0; n < 60; ++n) {
      const int32_t page = std::uniform_int_distribution<int32_t>(1, 150)(random);
      auto it = model.find(page);
      // About 60 of 100 steps add and the rest delete, so the index tends to grow while still
      // losing pages.
      if (std::uniform_int_distribution<int>(0, 99)(random) < 60) {
        if (it == model.end()) {
          const int32_t count = std::uniform_int_distribution<int32_t>(1, max)(random);
          FIndex->AddRecord(kSession, page, count);
          model[page] = count;
        } else if (it->second < max) {
          FIndex->AddRecord(kSession, page, 1);
          ++it->second;
        } else {
          // The model isn't touched here, so the next Verify also shows that the refused add
          // changed nothing.
          ExpectRaisedMessage([&] { FIndex->AddRecord(kSession, page, 1); }, 20106,
                              "Cannot add data item to page. Page is full");
        }
      } else if (it == model.end()) {
        ExpectRaisedMessage([&] { FIndex->DeleteRecord(kSession, page, -1); }, 20111,
                            "Invalid page number");
      } else {
        // Half of the deletes use -1 for one record fewer; the others state a new count from 0 to
        // max, which may even be higher than the present one.
        const bool oneLess = std::uniform_int_distribution<int>(0, 1)(random) == 0;
        const int32_t now =
            oneLess ? it->second - 1 : std::uniform_int_distribution<int32_t>(0, max)(random);
        FIndex->DeleteRecord(kSession, page, oneLess ? -1 : now);
        // Covers both ways to reach 0: taking the last record away and stating 0 outright.
        if (now == 0)
          model.erase(it);
        else
          it->second = now;
      }
    }
    ASSERT_NO_FATAL_FAILURE(Verify(model));
    // True in rounds 6, 13 and 20, so the index is reopened three times, each time with a tree
    // that earlier rounds have built up.
    if (round % 7 == 6) {
      // Reopen over the stored pages only.
      FManager->ApplyChanges(kSession);
      // The new manager gets the stored images and the allocation state but nothing cached, so
      // whatever the index needs must have reached the images. The number state goes along so that
      // pages allocated later continue from the same point.
      auto fresh = std::make_unique<TQVTMapPageManager>(128);
      fresh->Images = FManager->Images;
      fresh->Allocated = FManager->Allocated;
      fresh->FreeNumbers = FManager->FreeNumbers;
      fresh->NextNumber = FManager->NextNumber;
      const int32_t root = FIndex->RootPageNo();
      // The old index is destroyed here, while its manager still exists; FManager is replaced
      // afterwards. Moving the unique_ptr doesn't move the manager, so the pointer given to the
      // new index stays valid.
      FIndex = std::make_unique<TQVTBTreeRecordPageIndex>(fresh.get());
      FIndex->SetMaxRecordsOnPage(max);
      FIndex->OpenIndex(root);
      FManager = std::move(fresh);
      ASSERT_NO_FATAL_FAILURE(Verify(model));
    }
  }
}

// Once page 5 is gone, walking from 3 leads straight to 9, and 5 is no longer accepted as a
// starting point in either direction. Reaching an end of the list is a plain false, not an error.
TEST_F(RecordPageIndexTest, APageWithoutRecordsLeavesTheIndex) {
  for (int32_t p : {3, 5, 9}) FIndex->AddRecord(kSession, p, 2);
  FIndex->DeleteRecord(kSession, 5, 0);
  int32_t page;
  ASSERT_TRUE(FIndex->FindPageForNewRecord(kSession, page));
  EXPECT_NE(page, 5);
  ASSERT_TRUE(FIndex->GetNextRecordPage(kSession, 3, page));
  EXPECT_EQ(page, 9);
  ExpectRaisedMessage([&] { FIndex->GetNextRecordPage(kSession, 5, page); }, 20104,
                      "Invalid page number");
  ExpectRaisedMessage([&] { FIndex->GetPriorRecordPage(kSession, 5, page); }, 20105,
                      "Invalid page number");
  EXPECT_FALSE(FIndex->GetNextRecordPage(kSession, 9, page));
  EXPECT_FALSE(FIndex->GetPriorRecordPage(kSession, 3, page));
  // Adding nothing lists nothing.
  FIndex->AddRecord(kSession, 12, 0);
  // Page 12 would be the last page had it been listed, so finding 9 shows that adding 0 records
  // left no entry.
  ASSERT_TRUE(FIndex->GetLastRecordPage(kSession, page));
  EXPECT_EQ(page, 9);
}

// The pages are added out of order but numbered by page: page 2 holds records 0 to 2, page 4 holds
// 3 to 5 and page 8 holds 6 to 9.
TEST_F(RecordPageIndexTest, RecordNumbersAtTheStartAndTheCount) {
  FIndex->AddRecord(kSession, 4, 3);
  FIndex->AddRecord(kSession, 2, 3);
  FIndex->AddRecord(kSession, 8, 4);
  int32_t page, onPage;
  FIndex->GetRecordByRecNo(kSession, 0, page, onPage);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(onPage, 0);
  int64_t recNo = -1;
  FIndex->GetRecNoByRecord(kSession, 2, 0, recNo);
  EXPECT_EQ(recNo, 0);
  // Number 6 sits right on a page boundary: it must be the first record of page 8, not one past
  // the end of page 4.
  FIndex->GetRecordByRecNo(kSession, 6, page, onPage);
  EXPECT_EQ(page, 8);
  EXPECT_EQ(onPage, 0);
  ExpectRaisedMessage([&] { FIndex->GetRecordByRecNo(kSession, -1, page, onPage); }, 20113,
                      "Cannot set RecNo greater than RecordCount");
  // Page 3 would fall between two listed pages, so the search must demand an exact match and not
  // settle for a neighbour.
  ExpectRaisedMessage([&] { FIndex->GetRecNoByRecord(kSession, 3, 0, recNo); }, 20114,
                      "Invalid page number");
  ExpectRaisedMessage(
      [&] { FIndex->Validate(kSession, 11); }, 20292,
      "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=10, "
      "MostUpdated.RecordCount=11");
}

// An add must fit as a whole; nothing is added in part. After the refused 3, page 8 still has 3
// records, which is why adding 2 then brings it to exactly 5.
TEST_F(RecordPageIndexTest, AFullPageRefusesMore) {
  FIndex->AddRecord(kSession, 7, 5);
  ExpectRaisedMessage([&] { FIndex->AddRecord(kSession, 7, 1); }, 20106,
                      "Cannot add data item to page. Page is full");
  FIndex->AddRecord(kSession, 8, 3);
  // Two more fit, three do not.
  ExpectRaisedMessage([&] { FIndex->AddRecord(kSession, 8, 3); }, 20106,
                      "Cannot add data item to page. Page is full");
  FIndex->AddRecord(kSession, 8, 2);
  int32_t page;
  // Pages 7 and 8 are both full now, so the caller would have to allocate a new page.
  EXPECT_FALSE(FIndex->FindPageForNewRecord(kSession, page));
  // The used count is stored in two bytes, which end at 65535. An amount of 70000 gets its own
  // error instead of the page-full one, although it is far over the limit of 5 as well.
  ExpectRaisedMessage([&] { FIndex->AddRecord(kSession, 9, 70000); }, 20349,
                      "Invalid data item amount 70000");
}

TEST_F(RecordPageIndexTest, OnlyTheFirstAndTheLastLeafAreOffered) {
  // 44 full pages over four leaves; then one page of a middle leaf gets room.
  for (int32_t p = 1; p <= 44; ++p) FIndex->AddRecord(kSession, p, 5);
  // Page 20 now has a free slot but lies in a middle leaf, which the search doesn't visit, so the
  // answer stays false.
  FIndex->DeleteRecord(kSession, 20, 4);
  int32_t page;
  EXPECT_FALSE(FIndex->FindPageForNewRecord(kSession, page));
  // Page 2 is in the first leaf, which is looked at once the last leaf has turned out to be full.
  FIndex->DeleteRecord(kSession, 2, 4);
  ASSERT_TRUE(FIndex->FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 2);
  // Pages 43 and 42 both get room and the last leaf is searched from its end: 44 is full, so 43 is
  // found before 42, and page 2 is no longer reached.
  FIndex->DeleteRecord(kSession, 43, 1);
  FIndex->DeleteRecord(kSession, 42, 1);
  ASSERT_TRUE(FIndex->FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 43);
}

TEST_F(RecordPageIndexTest, CountingInTheFoundPageChangesThatPageOnly) {
  // Four leaves of full pages; room on one page of the first leaf and on
  // two of the last, filled one record at a time through the found entry.
  std::map<int32_t, int32_t> model;
  for (int32_t p = 1; p <= 44; ++p) {
    // Page 2 has three free slots, pages 40 and 43 have one each and the others have none, which
    // makes five records to place.
    const int32_t count = p == 2 ? 2 : p == 40 || p == 43 ? 4 : 5;
    FIndex->AddRecord(kSession, p, count);
    model[p] = count;
  }
  std::vector<int32_t> filled;
  TQVTPageRoom room;
  // The search is repeated for each record because a room is valid only until the index changes,
  // and the add in the loop changes it.
  while (FIndex->FindPageForNewRecord(kSession, room)) {
    ASSERT_EQ(room.Used, model.at(room.PageNo));
    FIndex->AddRecordToFoundPage(kSession, room, 1);
    ++model[room.PageNo];
    filled.push_back(room.PageNo);
    ASSERT_NO_FATAL_FAILURE(Verify(model));
    // Stops the loop if an add failed to raise the count, since the search would then offer the
    // same page forever.
    ASSERT_LE(filled.size(), 5u);
  }
  // The last leaf comes first, from its end, giving 43 and then 40. Then page 2 in the first leaf
  // is offered until its count has gone from 2 to 5.
  EXPECT_EQ(filled, (std::vector<int32_t>{43, 40, 2, 2, 2}));
  // The same checks as AddRecord: more than the page takes.
  FIndex->DeleteRecord(kSession, 44, 3);
  // Page 44 now has 3 records, so 3 more are refused and 2 fit exactly. The same room serves for
  // the final add because the refused ones left the index unchanged.
  ASSERT_TRUE(FIndex->FindPageForNewRecord(kSession, room));
  ASSERT_EQ(room.PageNo, 44);
  ExpectRaisedMessage([&] { FIndex->AddRecordToFoundPage(kSession, room, 3); }, 20106,
                      "Cannot add data item to page. Page is full");
  ExpectRaisedMessage([&] { FIndex->AddRecordToFoundPage(kSession, room, 70000); }, 20349,
                      "Invalid data item amount 70000");
  FIndex->AddRecordToFoundPage(kSession, room, 2);
  model[44] = 5;
  ASSERT_NO_FATAL_FAILURE(Verify(model));
}

// The entry is put in through the tree itself, because AddRecord with 0 records lists nothing.
// Taking one record from 0 must raise an error and not store a negative count, while an explicit 0
// doesn't depend on the stored count and removes the entry.
TEST_F(RecordPageIndexTest, ListedPageWithNothingUsedIsDamage) {
  // A stored entry with a used amount of 0 (never written by the index).
  TQVTBTree tree(*FManager, FIndex->KeyRef(), FIndex->RootPageNo());
  uint8_t key[4], used[2];
  EncodeInt32(key, 6);
  EncodeFixed16(used, 0);
  tree.Insert(kSession, key, used);
  ExpectRaisedMessage([&] { FIndex->DeleteRecord(kSession, 6, -1); }, 20112,
                      "Index error: page is empty");
  FIndex->DeleteRecord(kSession, 6, 0);  // an explicit new count still works
  int32_t page;
  EXPECT_FALSE(FIndex->GetFirstRecordPage(kSession, page));
}

// An index that was neither created nor opened has no root. The error code tells which step missed
// it: 20115 for starting at the first leaf, 20116 for the last, 20117 for looking up a page and
// 20118 for adding.
TEST_F(RecordPageIndexTest, WithoutRootEveryOperationRaises) {
  TQVTBTreeRecordPageIndex none(FManager.get());
  none.SetMaxRecordsOnPage(5);
  int32_t page, onPage;
  int64_t recNo;
  const std::string invalidPage = "Index error: invalid page number";
  ExpectRaisedMessage([&] { none.GetFirstRecordPage(kSession, page); }, 20115, invalidPage);
  ExpectRaisedMessage([&] { none.GetLastRecordPage(kSession, page); }, 20116, invalidPage);
  // Shares its code with GetLastRecordPage because the search for room begins at the last leaf.
  ExpectRaisedMessage([&] { none.FindPageForNewRecord(kSession, page); }, 20116, invalidPage);
  ExpectRaisedMessage([&] { none.GetNextRecordPage(kSession, 1, page); }, 20117, invalidPage);
  ExpectRaisedMessage([&] { none.GetRecNoByRecord(kSession, 1, 0, recNo); }, 20117, invalidPage);
  ExpectRaisedMessage([&] { none.AddRecord(kSession, 1, 1); }, 20118, invalidPage);
  // The missing root is reported before the record number is looked at; otherwise 0 would raise
  // 20113 as on an empty index.
  ExpectRaisedMessage([&] { none.GetRecordByRecNo(kSession, 0, page, onPage); }, 20115,
                      invalidPage);
  ExpectRaisedMessage([&] { none.DeleteRecord(kSession, 1, -1); }, 20110, "Invalid page number");
  ExpectRaisedMessage([&] { none.DropIndex(kSession); }, 20119, "Invalid page number");
  ExpectRaisedMessage([&] { none.EmptyIndex(kSession); }, 20120, "Invalid page number");
  // The stored count of 0 would match an empty index, but a missing root still counts as an error.
  ExpectRaisedMessage([&] { none.Validate(kSession, 0); }, 20115, invalidPage);
}

// Sixty pages need several leaves, so emptying has more than the root to release. The root keeps
// its number, so a root number saved elsewhere still opens the index, whereas DropIndex gives up
// the root too and sets the number to -1.
TEST_F(RecordPageIndexTest, EmptyKeepsTheRootAndDropReleasesEverything) {
  for (int32_t p = 1; p <= 60; ++p) FIndex->AddRecord(kSession, p, 1);
  const int32_t root = FIndex->RootPageNo();
  FIndex->EmptyIndex(kSession);
  EXPECT_EQ(FIndex->RootPageNo(), root);
  int32_t page;
  EXPECT_FALSE(FIndex->GetFirstRecordPage(kSession, page));
  FManager->ApplyChanges(kSession);
  // After the changes are applied, the root is the one page still allocated, so none of the former
  // leaves has leaked.
  EXPECT_EQ(FManager->Allocated, std::set<int32_t>{root});
  // Shows that the emptied index takes new entries, and gives DropIndex a tree with content to
  // release.
  FIndex->AddRecord(kSession, 3, 1);
  FIndex->DropIndex(kSession);
  EXPECT_EQ(FIndex->RootPageNo(), -1);
  FManager->ApplyChanges(kSession);
  EXPECT_TRUE(FManager->Allocated.empty());
}

}  // namespace
}  // namespace qvt
