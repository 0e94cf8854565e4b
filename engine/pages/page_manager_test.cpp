/*
 * Checks the page cache through small scenarios run against a map-backed storage that logs reads,
 * writes, adds and removes and can be armed to fail. A typical test builds a manager with Make,
 * seeds stored pages, lets numbered sessions pin, change, add or remove pages, and compares the
 * logs and the manager's lists with exact values. A change moves from the shared list to its
 * session's dirty list when the pin is released, then to storage on ApplyChanges or away on
 * CancelChanges. A pinned dirty page makes both calls refuse, so the helpers release their pins
 * before returning. The later tests cover the spill file and a randomised model of three sessions.
 */
#include "engine/pages/page_manager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"
#include "testing/expect_raised.h"
#include "testing/map_page_manager.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaised;
using testing::TQVTMapPageManager;
using Pages = std::vector<int32_t>;

// Copies the first ItemCount entries into a vector, so that an expectation can compare the list
// with a Pages literal, order included.
Pages Numbers(const TQVTIntegerArray& array) {
  Pages numbers;
  for (int32_t i = 0; i < array.ItemCount; ++i) numbers.push_back(array[i]);
  return numbers;
}

// Map storage that lets the manager keep changed pages in its spill file.
class TQVTSpillingMapPageManager : public TQVTMapPageManager {
 public:
  using TQVTMapPageManager::TQVTMapPageManager;
  // Answers from a plain field, so a test can forbid spilling on a manager that already exists. It
  // has to do so before it makes the changes that would otherwise spill.
  bool CanSpillChangedPages() override { return SpillAllowed; }
  bool SpillAllowed = true;
};

// A manager over map storage with a given cache capacity. Every test ends
// with no pin left and every page buffer given back to the memory manager.
class PageManagerTest : public ::testing::Test {
 protected:
  // Taken before the test builds a manager, so the figure contains none of its page buffers.
  void SetUp() override { memoryBefore_ = MemoryManager().TotalMemAllocated(); }
  // The order matters: pins can only be counted while the manager lives, and the memory total is
  // only comparable once the manager has been destroyed and has given its buffers back.
  void TearDown() override {
    if (manager_) {
      EXPECT_EQ(manager_->PinnedPageCount(), 0) << "a test left pages pinned";
      manager_.reset();
    }
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), memoryBefore_) << "page buffers leaked";
  }
  // Builds the manager under test with 64-byte pages; with the 40-byte header that leaves 24 data
  // bytes. The capacity is passed through the global setting, where 0 asks for a value derived
  // from free memory. A second call destroys the previous manager, so references and page pointers
  // from an earlier Make must not be used afterwards.
  TQVTMapPageManager& Make(int64_t capacity, uint16_t headerSize = kPageHeaderSize,
                           bool spill = false) {
    const int64_t saved = Settings().PageCacheCapacity;
    Settings().PageCacheCapacity = capacity;
    // The old manager goes first, so two managers never exist side by side in one test.
    manager_.reset();
    if (spill)
      manager_ = std::make_unique<TQVTSpillingMapPageManager>(64, headerSize);
    else
      manager_ = std::make_unique<TQVTMapPageManager>(64, headerSize);
    // The capacity is taken during construction, so the setting can be put back at once and does
    // not reach later tests.
    Settings().PageCacheCapacity = saved;
    return *manager_;
  }
  // Pins, checks the first data byte, releases.
  int ReadFill(int32_t session, int32_t pageNo) {
    // The reference holds the pin until the function returns, after the byte has been read. One
    // byte is enough to identify an image, because the tests fill the whole data area with a
    // single value. Synchronisation is allowed here, which matters in the multi-user test.
    TQVTPageRef page =
        TQVTPageRef::Get(*manager_, session, pageNo, TQVTPageManager::kAnyPageType, true);
    return page->PageData()[0];
  }
  // Pins, fills the data area, marks dirty, releases.
  void Change(int32_t session, int32_t pageNo, uint8_t fill) {
    // Any page type is accepted, so the helper also works on pages of other types. The dirty flag
    // must be set while the pin is held: it is the release at the end of the scope that moves the
    // page to the session's dirty list.
    TQVTPageRef page =
        TQVTPageRef::Get(*manager_, session, pageNo, TQVTPageManager::kAnyPageType, true);
    std::memset(page->PageData(), fill, page->PageDataSize());
    page->SetIsDirty(true);
  }
  // Needs no SetIsDirty call, because a newly added page is already dirty when it is handed out.
  // Returns the number the storage chose, which may be one that was given back earlier.
  int32_t Add(int32_t session, uint8_t fill) {
    TQVTPageRef page = TQVTPageRef::Add(*manager_, session, ptTableRecord);
    std::memset(page->PageData(), fill, page->PageDataSize());
    return page->PageNo();
  }
  Pages SharedNumbers() const { return manager_->SharedPages().PageNumbers(); }
  // Gives an empty list both for a session without changes and for one the manager has no record
  // of, so a test that cares about the difference has to ask FindSession itself.
  Pages DirtyNumbers(int32_t session) const {
    Pages numbers;
    if (const TQVTSessionPageInfo* info = manager_->FindSession(session))
      for (int32_t i = 0; i < info->DirtyPages.Count(); ++i)
        numbers.push_back(info->DirtyPages.Keys(i));
    return numbers;
  }

  // Owned by the fixture rather than the test body, so references in the body release their pins
  // before TearDown inspects the manager.
  std::unique_ptr<TQVTMapPageManager> manager_;
  int64_t memoryBefore_ = 0;
};

TEST_F(PageManagerTest, CapacityFollowsSettingsOrFreeMemory) {
  EXPECT_EQ(Make(7).CacheCapacity(), 7);
  // One cache page is counted per 65536 bytes of free memory, with a ceiling of 1000 pages.
  const int64_t fromMemory = std::min<int64_t>(MemoryManager().GetFreeMemorySize() / 65536, 1000);
  EXPECT_EQ(Make(0).CacheCapacity(), fromMemory);
  const int64_t savedLimit = Settings().MaxMemorySize;
  // 5 * 65536 + 100 is 327780, and the integer division by 65536 drops the odd 100 bytes, leaving
  // 5.
  Settings().MaxMemorySize = 5 * 65536 + 100;  // little free memory: five pages
  EXPECT_EQ(Make(0).CacheCapacity(), 5);
  Settings().MaxMemorySize = savedLimit;
}

// Follows one page through two pins. The second GetPage must return the same object and raise its
// use count without a storage read, and the Reloaded flag must last until the final pin goes, so
// that every holder has the chance to see it.
TEST_F(PageManagerTest, GetPageReadsOnceAndPinsPerCall) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(4, ptTableRecord, 0x41);
  TQVTPage* first = m.GetPage(0, 4, ptTableRecord, true);
  EXPECT_EQ(first->UseCount(), 1);
  EXPECT_TRUE(first->Reloaded()) << "a storage read sets Reloaded";
  EXPECT_EQ(first->ParentList(), &m.SharedPages());
  EXPECT_EQ(first->SessionID(), 0);
  TQVTPage* second = m.GetPage(0, 4, ptTableRecord, true);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->UseCount(), 2);
  // Reads logs the page number of each storage read, so a single entry proves that the second pin
  // came from the cache.
  EXPECT_EQ(m.Reads, Pages{4});
  m.PutPage(second);
  EXPECT_TRUE(first->Reloaded()) << "still pinned: the flag stays";
  m.PutPage(first);
  EXPECT_EQ(first->UseCount(), 0);
  EXPECT_FALSE(first->Reloaded());
  EXPECT_EQ(ReadFill(0, 4), 0x41);
  EXPECT_EQ(m.Reads, Pages{4}) << "served from the cache";
}

// Session numbers below zero are refused except -2. The check has to come before any storage call
// or session record, hence the empty logs and the missing record for -1 afterwards.
TEST_F(PageManagerTest, InvalidSessionIsRefusedBeforeAnythingHappens) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 1);
  for (int32_t bad : {-1, -3}) {
    const char* text = "Invalid Session ID - Native error: 20186";
    ExpectRaised([&] { m.GetPage(bad, 0, ptTableRecord, true); }, 20186, text);
    ExpectRaised([&] { m.AddPage(bad, ptTableRecord); }, 20186, text);
    ExpectRaised([&] { m.RemovePage(bad, 0); }, 20186, text);
  }
  EXPECT_TRUE(m.Reads.empty());
  EXPECT_TRUE(m.Adds.empty());
  EXPECT_EQ(m.FindSession(-1), nullptr);
  // The engine's own session works like any other.
  EXPECT_EQ(ReadFill(-2, 0), 1);
  EXPECT_NE(m.FindSession(-2), nullptr);
}

// Tries a stored record page against different requested types. The type is compared only if the
// page has a header, a specific type is asked for and CRC errors are not ignored; if one of these
// conditions is missing, the page is accepted as it is.
TEST_F(PageManagerTest, StoredPageTypeMustMatchUnlessAnyTypeIgnoredOrHeaderless) {
  struct Case {
    uint16_t headerSize;
    bool ignoreCRCErrors;
    uint16_t requested;
    bool accepted;
  };
  const Case cases[] = {
      {40, false, ptTableRecord, true}, {40, false, ptTableIndex, false}, {40, false, 255, true},
      {40, true, ptTableIndex, true},   {0, false, ptTableIndex, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "header " << c.headerSize << " ignore "
                                      << c.ignoreCRCErrors << " type " << c.requested);
    // Each case gets a new manager, because the header size is fixed at construction and a page
    // cached by one case would spare the next its read.
    TQVTMapPageManager& m = Make(10, c.headerSize);
    m.SetIgnoreCRCErrors(c.ignoreCRCErrors);
    m.SeedPage(2, ptTableRecord, 0x21);
    if (c.accepted) {
      TQVTPage* page = m.GetPage(1, 2, c.requested, true);
      EXPECT_EQ(page->PageData()[0], 0x21);
      m.PutPage(page);
    } else {
      // The message can be a constant because the single rejected case asks for the index type,
      // 12, while the seeded page carries the record type, 10.
      ExpectRaised([&] { m.GetPage(1, 2, c.requested, true); }, 20153,
                   "Invalid page type. Possible data corruption. Expecting type 12, but found "
                   "10 - Native error: 20153");
      EXPECT_EQ(m.SharedPages().Count(), 0) << "a wrong-typed image is not cached";
      EXPECT_EQ(m.PinnedPageCount(), 0);
      EXPECT_EQ(ReadFill(1, 2), 0x21) << "the next request reads the page again";
      // Two entries: the rejected read and the successful one. Had the wrong-typed image stayed
      // cached, the second would be absent.
      EXPECT_EQ(m.Reads, (Pages{2, 2}));
    }
  }
}

// A read can fail by returning failure or by raising. The manager turns the first into its own
// error 20299 and lets the storage's own error 39003 pass through, but the clean-up must be the
// same: no cached page and no pin.
TEST_F(PageManagerTest, FailedReadLeavesNoPageAndNoPin) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(7, ptTableRecord, 0x77);
  for (bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "storage raises" : "storage reports failure");
    m.ReadFailureRaises = raises;
    // Arm takes the number of calls that still succeed before one fails, so 0 makes the very next
    // read fail.
    m.FailRead.Arm(0);
    if (raises) {
      ExpectRaised([&] { m.GetPage(0, 7, ptTableRecord, true); }, 39003,
                   "test storage: read raised - Native error: 39003");
    } else {
      ExpectRaised([&] { m.GetPage(0, 7, ptTableRecord, true); }, 20299,
                   "Error reading database file page. Page No: 7, type 10 - Native error: "
                   "20299");
    }
    EXPECT_EQ(m.SharedPages().Count(), 0);
    EXPECT_EQ(m.PinnedPageCount(), 0);
  }
  // A page the storage does not hold fails the same way.
  ExpectRaised([&] { m.GetPage(0, 8, 255, true); }, 20299,
               "Error reading database file page. Page No: 8, type 255 - Native error: 20299");
  EXPECT_EQ(ReadFill(0, 7), 0x77);
  // Failed attempts are logged too: page 7 twice in the loop, then the unknown page 8, then the
  // read of page 7 that succeeds.
  EXPECT_EQ(m.Reads, (Pages{7, 7, 8, 7}));
}

// A pinned page in the shared list belongs to the session holding it. A second session gets an
// error instead of waiting, and the failed request must leave the holder's use count and session
// number as they were.
TEST_F(PageManagerTest, PageIsExclusiveToTheSessionThatPinnedIt) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(1, ptTableRecord, 0x10);
  TQVTPageRef held = TQVTPageRef::Get(m, 1, 1, ptTableRecord, true);
  ExpectRaised([&] { m.GetPage(2, 1, ptTableRecord, true); }, 20090,
               "Page is used by other session - Native error: 20090");
  EXPECT_EQ(held->UseCount(), 1);
  EXPECT_EQ(held->SessionID(), 1);
  // Once the last pin is gone the page has no owner, and the same request from session 2 succeeds.
  held.Reset();
  EXPECT_EQ(ReadFill(2, 1), 0x10);
}

// Shows the isolation between sessions. Session 1's changed copy leaves the shared list, so
// session 2 finds nothing there and reads the stored image 0x30. Two images of page 3 then exist
// until the commit puts 0x31 in storage and in the shared list.
TEST_F(PageManagerTest, ChangedImageIsSeenByItsSessionOnlyUntilCommit) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(3, ptTableRecord, 0x30);
  Change(1, 3, 0x31);
  EXPECT_EQ(DirtyNumbers(1), Pages{3}) << "a released dirty page moves to its session's list";
  EXPECT_EQ(SharedNumbers(), Pages{});
  EXPECT_EQ(ReadFill(1, 3), 0x31);
  EXPECT_EQ(m.Reads, Pages{3}) << "the session's own copy is not read again";
  EXPECT_EQ(ReadFill(2, 3), 0x30) << "another session gets the stored image";
  EXPECT_EQ(m.StoredFill(3), 0x30);

  m.ApplyChanges(1);
  EXPECT_EQ(m.Writes, Pages{3});
  EXPECT_EQ(m.StoredFill(3), 0x31);
  EXPECT_EQ(DirtyNumbers(1), Pages{});
  EXPECT_EQ(SharedNumbers(), Pages{3}) << "the written page replaces the stale cached image";
  EXPECT_EQ(ReadFill(2, 3), 0x31);
  // One read was for session 1 before its change and one for session 2 before the commit. Reading
  // 0x31 afterwards adds no third, because the written page stayed in the cache.
  EXPECT_EQ(m.Reads, (Pages{3, 3}));
}

// Changes are made in the order 8, 2, 5 and must reach storage as 2, 5, 8. The clean page 4 and
// session 2's page 6 must not be written along with them.
TEST_F(PageManagerTest, CommitWritesExactlyTheDirtyPagesInAscendingOrder) {
  TQVTMapPageManager& m = Make(10);
  for (int32_t no = 0; no < 10; ++no) m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
  EXPECT_EQ(ReadFill(1, 4), 4);  // read, not changed: never written
  for (int32_t no : {8, 2, 5}) Change(1, no, 0xA0);
  Change(2, 6, 0xB0);  // another session's change stays pending
  m.ApplyChanges(1);
  EXPECT_EQ(m.Writes, (Pages{2, 5, 8}));
  for (int32_t no : {2, 5, 8}) EXPECT_EQ(m.StoredFill(no), 0xA0);
  EXPECT_EQ(m.StoredFill(6), 6);
  EXPECT_EQ(DirtyNumbers(2), Pages{6});
  m.ApplyChanges(1);  // nothing left to do
  EXPECT_EQ(m.Writes, (Pages{2, 5, 8}));
  // A commit for an unknown session has to pass quietly, since a caller may commit without having
  // touched a page.
  m.ApplyChanges(5);  // a session that never used the manager
  m.CancelChanges(2);
}

// Combines removal of a clean page, a changed page and a repeated removal with one added page.
// Removal wins over an earlier change: page 2 is released and its 0x22 image is never written.
TEST_F(PageManagerTest, CommitReleasesRemovedPagesOnceAndForgetsTheirImages) {
  TQVTMapPageManager& m = Make(10);
  for (int32_t no = 0; no < 4; ++no) m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
  EXPECT_EQ(ReadFill(1, 1), 1);  // cached clean
  Change(1, 2, 0x22);            // changed, then released
  m.RemovePage(1, 2);
  m.RemovePage(1, 1);
  m.RemovePage(1, 2);  // twice: released once
  const int32_t added = Add(1, 0x99);
  // Pages 0 to 3 are taken, and the removals are only pending, so their numbers are not yet free
  // and the new page gets 4.
  EXPECT_EQ(added, 4);
  m.ApplyChanges(1);
  // Releases follow the order of the RemovePage calls, not page order as writes do, so 2 comes
  // before 1.
  EXPECT_EQ(m.Removes, (Pages{2, 1}));
  EXPECT_EQ(m.Writes, Pages{4});
  EXPECT_FALSE(m.IsAllocated(1));
  EXPECT_FALSE(m.IsAllocated(2));
  EXPECT_EQ(SharedNumbers(), Pages{4});
  EXPECT_EQ(m.FindSession(1)->AddedPageNumbers.ItemCount, 0);
  EXPECT_EQ(m.FindSession(1)->RemovedPageNumbers.ItemCount, 0);
  ExpectRaised([&] { m.GetPage(1, 1, 255, true); }, 20299,
               "Error reading database file page. Page No: 1, type 255 - Native error: 20299");
}

// Walks through the three states that stop a commit, each with its own error: a clean page still
// pinned, a dirty page still pinned, and a page in the dirty list whose dirty flag has been
// cleared. The same session then commits successfully, which proves that the refusals lost none of
// its work.
TEST_F(PageManagerTest, CommitIsRefusedUntouchedWhileTheSessionPinsPages) {
  TQVTMapPageManager& m = Make(10);
  for (int32_t no = 0; no < 3; ++no) m.SeedPage(no, ptTableRecord, 0);
  Change(1, 0, 0x0A);
  m.RemovePage(1, 1);
  {
    TQVTPageRef pinned = TQVTPageRef::Get(m, 1, 2, ptTableRecord, true);
    ExpectRaised([&] { m.ApplyChanges(1); }, 20152,
                 "Some session pages not released - Native error: 20152");
  }
  {
    TQVTPageRef pinned = TQVTPageRef::Get(m, 1, 0, ptTableRecord, true);  // its dirty copy
    ExpectRaised([&] { m.ApplyChanges(1); }, 20086, "Cannot write used page - Native error: 20086");
  }
  {
    TQVTPageRef dirtyCopy = TQVTPageRef::Get(m, 1, 0, ptTableRecord, true);
    // Clearing the flag does not take the page off the session's dirty list. List and flag now
    // disagree, which the commit reports as an invalid page.
    dirtyCopy->SetIsDirty(false);
  }
  ExpectRaised([&] { m.ApplyChanges(1); }, 20085, "Invalid page - Native error: 20085");
  EXPECT_TRUE(m.Writes.empty());
  EXPECT_TRUE(m.Removes.empty()) << "a refused commit releases nothing";
  EXPECT_EQ(Numbers(m.FindSession(1)->RemovedPageNumbers), Pages{1});
  {
    TQVTPageRef dirtyCopy = TQVTPageRef::Get(m, 1, 0, ptTableRecord, true);
    // Setting the flag again makes list and flag agree, so the next commit goes through.
    dirtyCopy->SetIsDirty(true);
  }
  m.ApplyChanges(1);
  EXPECT_EQ(m.Removes, Pages{1});
  EXPECT_EQ(m.Writes, Pages{0});
}

// Covers the four pairings of change and release on the same page by two sessions.
TEST_F(PageManagerTest, ACommitOfAPageAnotherSessionHoldsPendingIsRefusedUntouched) {
  // Session 1 holds page 4 changed or released; session 2 changes or releases
  // it too (from the stored image): whichever commits while the other still
  // holds it would overwrite or free the other's work.
  struct Case {
    bool FirstReleases, SecondReleases;
  };
  for (const Case c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.FirstReleases << c.SecondReleases);
    TQVTMapPageManager& m = Make(10);
    for (int32_t no = 0; no < 6; ++no) m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
    auto touch = [&](int32_t session, bool release, uint8_t fill) {
      if (release)
        m.RemovePage(session, 4);
      else
        Change(session, 4, fill);
    };
    touch(1, c.FirstReleases, 0x41);
    // Page 5 is pending in session 2 alone. It proves later that cancelling session 2 discards its
    // unrelated work as well: the stored byte is still 5 after session 1's commit.
    Change(2, 5, 0x52);
    touch(2, c.SecondReleases, 0x42);
    // The counter is compared rather than expected to have a fixed value. It must stand still on
    // refused and empty calls and grow when pending work is really dropped or committed.
    const uint64_t changes = m.ChangeCount();
    // Both sessions are refused, whichever asks first. A commit is possible only after one of them
    // has given up its claim to page 4.
    for (int32_t session : {2, 1})
      ExpectRaised([&] { m.ApplyChanges(session); }, 20520,
                   "Cannot apply changes: page 4 is also changed by another session that has not "
                   "committed yet - Native error: 20520");
    EXPECT_TRUE(m.Writes.empty());
    EXPECT_TRUE(m.Removes.empty());
    EXPECT_EQ(m.ChangeCount(), changes) << "a refused commit changes nothing";
    // Once the second session gave its work up, the first one commits.
    m.CancelChanges(2);
    EXPECT_GT(m.ChangeCount(), changes);
    m.ApplyChanges(1);
    EXPECT_EQ(m.Removes, c.FirstReleases ? Pages{4} : Pages{});
    EXPECT_EQ(m.Writes, c.FirstReleases ? Pages{} : Pages{4});
    EXPECT_EQ(m.StoredFill(5), 5);
    if (!c.FirstReleases) {
      EXPECT_EQ(m.StoredFill(4), 0x41);
    }
    const uint64_t committed = m.ChangeCount();
    m.ApplyChanges(1);
    m.CancelChanges(2);
    EXPECT_EQ(m.ChangeCount(), committed) << "nothing to commit or roll back changes nothing";
  }
}

// A commit is not atomic towards storage: it releases pages first and then writes, and takes each
// finished page off its pending list. A retry therefore continues where the failure happened. Here
// the first attempt releases 0, the second releases 1 and writes 3, and the third writes 4 and 5.
TEST_F(PageManagerTest, StorageFailureStopsACommitAtThatPageAndARetryFinishesIt) {
  TQVTMapPageManager& m = Make(10);
  for (int32_t no = 0; no < 6; ++no) m.SeedPage(no, ptTableRecord, 0);
  for (int32_t no : {0, 1}) m.RemovePage(1, no);
  for (int32_t no : {3, 4, 5}) Change(1, no, 0x5C);

  // One release succeeds and the next one fails, so page 0 is gone from storage while page 1
  // remains listed for release.
  m.FailRemove.Arm(1);  // the second release fails
  ExpectRaised([&] { m.ApplyChanges(1); }, 39002,
               "test storage: release failed - Native error: 39002");
  EXPECT_EQ(m.Removes, Pages{0});
  EXPECT_EQ(Numbers(m.FindSession(1)->RemovedPageNumbers), Pages{1});
  EXPECT_TRUE(m.Writes.empty());

  // Page 3 is written and page 4 fails. Unlike reads, a failed write is not logged, so Writes
  // holds 3 alone.
  m.FailWrite.Arm(1);  // the second write fails
  ExpectRaised([&] { m.ApplyChanges(1); }, 39004,
               "test storage: write failed - Native error: 39004");
  EXPECT_EQ(m.Removes, (Pages{0, 1}));
  EXPECT_EQ(m.Writes, Pages{3});
  EXPECT_EQ(DirtyNumbers(1), (Pages{4, 5})) << "the unwritten pages stay pending";
  EXPECT_EQ(SharedNumbers(), Pages{3});

  m.ApplyChanges(1);  // a release twice would throw in the test storage
  EXPECT_EQ(m.Writes, (Pages{3, 4, 5}));
  EXPECT_EQ(DirtyNumbers(1), Pages{});
}

// A rollback touches storage only to give back the numbers of pages the session added. Changed
// copies are dropped and requested releases forgotten, while the other session's pending pages
// stay as they are.
TEST_F(PageManagerTest, RollbackDropsOneSessionsChangesAndReturnsItsNewPages) {
  TQVTMapPageManager& m = Make(10);
  for (int32_t no = 0; no < 3; ++no) m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
  Change(1, 0, 0xE0);
  m.RemovePage(1, 1);
  const int32_t a = Add(1, 0xE1);
  const int32_t b = Add(1, 0xE2);
  Change(2, 2, 0xF2);
  const int32_t c = Add(2, 0xF3);
  EXPECT_EQ((Pages{a, b, c}), (Pages{3, 4, 5}));

  m.CancelChanges(1);
  EXPECT_EQ(m.Removes, (Pages{3, 4})) << "new page numbers go back in allocation order";
  EXPECT_TRUE(m.IsAllocated(1)) << "a release is forgotten, not performed";
  EXPECT_TRUE(m.Writes.empty());
  EXPECT_EQ(DirtyNumbers(1), Pages{});
  EXPECT_EQ(DirtyNumbers(2), (Pages{2, 5}));
  EXPECT_EQ(ReadFill(1, 0), 0) << "the stored image is read again";
  EXPECT_EQ(ReadFill(2, 2), 0xF2);

  m.ApplyChanges(2);
  EXPECT_EQ(m.Writes, (Pages{2, 5}));
  EXPECT_EQ(m.StoredFill(5), 0xF3);
  // Numbers 3 and 4 were returned by the rollback, and the storage hands out 3 first.
  EXPECT_EQ(Add(1, 0), 3) << "a returned number is handed out again";
  m.CancelChanges(1);
}

// A rollback checks the session's dirty pages before it drops one, just as a commit does: a pinned
// page gives 20088 and a page with a cleared dirty flag 20087. After both refusals pages 0 and 1
// are still listed and nothing has been returned to storage.
TEST_F(PageManagerTest, RollbackIsRefusedUntouchedForPinnedOrCleanPages) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 0);
  Change(1, 0, 1);
  {
    TQVTPageRef added = TQVTPageRef::Add(m, 1, ptTableRecord);
    ExpectRaised([&] { m.CancelChanges(1); }, 20088,
                 "Cannot remove used page - Native error: 20088");
  }
  {
    TQVTPageRef copy = TQVTPageRef::Get(m, 1, 0, ptTableRecord, true);
    copy->SetIsDirty(false);
  }
  ExpectRaised([&] { m.CancelChanges(1); }, 20087, "Invalid index page - Native error: 20087");
  EXPECT_EQ(DirtyNumbers(1), (Pages{0, 1}));
  EXPECT_TRUE(m.Removes.empty());
  {
    TQVTPageRef copy = TQVTPageRef::Get(m, 1, 0, ptTableRecord, true);
    copy->SetIsDirty(true);
  }
  m.CancelChanges(1);
  // Only page 1 was added by the session, so only its number goes back; page 0 was changed and
  // remains allocated.
  EXPECT_EQ(m.Removes, Pages{1});
}

// A new page arrives pinned once, dirty and owned by its session, with type, state and an empty
// next-page link already in the header. The state lies from 0 up to, but not including,
// 0x3FFFFFFF.
TEST_F(PageManagerTest, AddPageStampsTypeAndRandomStateAndPinsItDirty) {
  TQVTMapPageManager& m = Make(10);
  std::set<int32_t> states;
  for (int i = 0; i < 20; ++i) {
    TQVTPage* page = m.AddPage(-2, ptTableBlob);
    EXPECT_EQ(page->PageNo(), i);
    EXPECT_EQ(page->UseCount(), 1);
    EXPECT_TRUE(page->IsDirty());
    EXPECT_FALSE(page->Reloaded());
    EXPECT_EQ(page->SessionID(), -2);
    EXPECT_EQ(GetPageType(page->PageBuffer()), ptTableBlob);
    const int32_t state = GetPageState(page->PageBuffer());
    EXPECT_GE(state, 0);
    EXPECT_LT(state, 0x3FFFFFFF);
    states.insert(state);
    EXPECT_EQ(GetNextPageNo(page->PageBuffer()), -1) << "the rest is a new-page header";
    m.PutPage(page);
  }
  // A single draw could repeat by chance, so the test asks only that the twenty states are not all
  // equal.
  EXPECT_GT(states.size(), 1u) << "initial states are drawn at random";
  EXPECT_EQ(m.FindSession(-2)->AddedPageNumbers.ItemCount, 20);
  m.CancelChanges(-2);

  // This replaces the manager that m refers to, so m must not be used from here on.
  TQVTMapPageManager& headerless = Make(10, 0);
  TQVTPageRef page = TQVTPageRef::Add(headerless, 0, ptTableBlob);
  const std::vector<uint8_t> image(page->PageBuffer(), page->PageBuffer() + 64);
  EXPECT_EQ(image, std::vector<uint8_t>(64, 0)) << "no header is written into headerless pages";
  // The pin has to go before the rollback, which would otherwise refuse with 20088.
  page.Reset();
  headerless.CancelChanges(0);
}

// The storage can fail to allocate by giving no usable number or by raising. In both cases the
// session must list neither a dirty page nor an added number, or a later rollback would return a
// page that was never allocated.
TEST_F(PageManagerTest, AddPageWithoutAPageNumberRaises20064AndKeepsNothing) {
  TQVTMapPageManager& m = Make(10);
  m.GiveNoPageNumber = true;
  ExpectRaised([&] { m.AddPage(0, ptTableRecord); }, 20064,
               "Invalid page number - Native error: 20064");
  m.GiveNoPageNumber = false;
  m.FailAdd.Arm(0);
  ExpectRaised([&] { m.AddPage(0, ptTableRecord); }, 39001,
               "test storage: allocation failed - Native error: 39001");
  EXPECT_EQ(DirtyNumbers(0), Pages{});
  EXPECT_EQ(m.FindSession(0)->AddedPageNumbers.ItemCount, 0);
}

// The capacity is 3. After reading 0, 1, 2 and again 0, the least recent page is 1, so reading
// page 3 pushes it out. A page's place in the order is set when its last pin is released.
TEST_F(PageManagerTest, EvictionFreesTheLeastRecentlyUsedUnpinnedPage) {
  TQVTMapPageManager& m = Make(3);
  for (int32_t no = 0; no < 8; ++no) m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
  for (int32_t no : {0, 1, 2}) ReadFill(0, no);
  EXPECT_EQ(SharedNumbers(), (Pages{0, 1, 2}));
  ReadFill(0, 0);  // 0 is now the most recently used
  ReadFill(0, 3);
  EXPECT_EQ(SharedNumbers(), (Pages{0, 2, 3})) << "1 was used least recently";

  {
    TQVTPageRef pinned = TQVTPageRef::Get(m, 0, 2, ptTableRecord, true);  // LRU, but pinned
    ReadFill(0, 0);                                                       // order: 3 2 0
    ReadFill(0, 4);
    EXPECT_EQ(SharedNumbers(), (Pages{0, 2, 4})) << "the pinned page is skipped";
  }
  // Pins beyond the capacity keep the cache over it until pages are released.
  std::vector<TQVTPageRef> refs;
  for (int32_t no : {5, 6, 7}) refs.push_back(TQVTPageRef::Get(m, 0, no, ptTableRecord, true));
  // Three cached pages plus three new pinned ones make 6, twice the capacity. Pinned pages cannot
  // be dropped, so the excess is tolerated for now.
  EXPECT_EQ(m.SharedPages().Count(), 6);
  refs.clear();
  // The first release already finds enough unpinned pages to free: 0, 4 and 2 go, and the cache is
  // back at 3.
  EXPECT_EQ(m.SharedPages().Count(), 3);
  EXPECT_EQ(SharedNumbers(), (Pages{5, 6, 7}));
}

// Random pins and releases of one session over a small cache, checked after
// every step against the rule written out plainly: pages enter at their
// first pin; when a release leaves the cache over its capacity, unpinned
// pages go, least recently released first, until it fits or none is left.
TEST_F(PageManagerTest, EvictionFollowsAReferenceLRUModel) {
  constexpr int32_t kCapacity = 5;
  TQVTMapPageManager& m = Make(kCapacity);
  for (int32_t no = 0; no < 16; ++no) m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
  // A fixed seed makes a failing step repeatable.
  std::mt19937 rng(4242);
  std::map<int32_t, std::vector<TQVTPage*>> pins;  // cached page -> its pins
  std::vector<int32_t> released;                   // unpinned cached pages, LRU first
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const int32_t no = std::uniform_int_distribution<int32_t>(0, 15)(rng);
    auto it = pins.find(no);
    // A pinned page is released in about 70 of 100 draws. Otherwise it may be pinned again up to a
    // limit of two, so the run meets nested pins as well as single ones.
    const bool release = it != pins.end() && !it->second.empty() &&
                         std::uniform_int_distribution<int>(0, 99)(rng) < 70;
    if (release) {
      m.PutPage(it->second.back());
      it->second.pop_back();
      if (it->second.empty()) {
        // The page joins the queue before the eviction loop runs, so it can be its own victim.
        // With five other pages pinned and this one the sixth, it is the only unpinned page and is
        // dropped straight away.
        released.push_back(no);
        while (static_cast<int32_t>(pins.size()) > kCapacity && !released.empty()) {
          pins.erase(released.front());
          released.erase(released.begin());
        }
      }
    } else if (it == pins.end() || it->second.size() < 2) {
      const size_t readsBefore = m.Reads.size();
      TQVTPage* page = m.GetPage(0, no, ptTableRecord, false);
      ASSERT_EQ(page->PageData()[0], no);
      // The iterator still describes the model before this pin, so it tells whether the page was
      // cached: an uncached page must cost exactly one read and a cached one none.
      ASSERT_EQ(m.Reads.size(), readsBefore + (it == pins.end() ? 1 : 0))
          << "a cached page is not read again";
      // A pinned page cannot be evicted, so it leaves the queue and joins again at the end after
      // its last release.
      released.erase(std::remove(released.begin(), released.end(), no), released.end());
      pins[no].push_back(page);
    }
    // The model's map is sorted by page number, which gives the same ascending order as the shared
    // list.
    Pages expected;
    for (const auto& [n, held] : pins) expected.push_back(n);
    ASSERT_EQ(SharedNumbers(), expected);
    ASSERT_EQ(m.SharedPages().EvictionOrder(), released);
  }
  // The walk ends with pages still pinned; they are released here because TearDown expects no
  // pins.
  for (auto& [n, held] : pins)
    for (TQVTPage* page : held) m.PutPage(page);
}

// With 65535 bytes free the division by 65536 gives a capacity of 0. A page is then usable while
// pinned but dropped at release, so each request costs a read.
TEST_F(PageManagerTest, CacheOfCapacityZeroKeepsNothingAndCommitKeepsWhatFits) {
  const int64_t savedLimit = Settings().MaxMemorySize;
  Settings().MaxMemorySize = 65535;  // under one cache page of free memory
  TQVTMapPageManager& m = Make(0);
  // Restored before the first ASSERT, which would leave the test on failure and pass the tiny
  // limit on to later tests.
  Settings().MaxMemorySize = savedLimit;
  ASSERT_EQ(m.CacheCapacity(), 0);
  m.SeedPage(0, ptTableRecord, 9);
  EXPECT_EQ(ReadFill(0, 0), 9);
  EXPECT_EQ(ReadFill(0, 0), 9);
  EXPECT_EQ(m.Reads, (Pages{0, 0}));
  EXPECT_EQ(m.SharedPages().Count(), 0);

  // Destroys the zero-capacity manager, so m is no longer valid below.
  TQVTMapPageManager& one = Make(1);
  for (int i = 0; i < 3; ++i) Add(0, static_cast<uint8_t>(i));
  one.ApplyChanges(0);
  EXPECT_EQ(one.Writes, (Pages{0, 1, 2}));
  // Page 0 is written first and fills the single place. Pages 1 and 2 are written as well but not
  // kept.
  EXPECT_EQ(SharedNumbers(), Pages{0}) << "written pages are cached while there is room";
}

// Removing a number must not free a buffer that another session still points to. The commit takes
// the page out of the shared list and keeps it as a detached page until its holder calls PutPage,
// which then frees it, even if the holder marked it dirty.
TEST_F(PageManagerTest, PinnedPageSurvivesAnotherSessionsReleaseOfItsNumber) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 0x0F);
  TQVTPage* held = m.GetPage(2, 0, ptTableRecord, true);
  m.RemovePage(1, 0);
  m.ApplyChanges(1);
  EXPECT_EQ(m.Removes, Pages{0});
  EXPECT_EQ(m.SharedPages().Count(), 0);
  EXPECT_EQ(m.DetachedPageCount(), 1);
  EXPECT_EQ(held->PageData()[0], 0x0F) << "the holder's image is still alive";
  held->PageData()[0] = 0x1F;  // a change to a released page goes nowhere
  held->SetIsDirty(true);
  // The number is handed out again to a new page of another session.
  EXPECT_EQ(Add(3, 0x33), 0);
  m.PutPage(held);
  EXPECT_EQ(m.DetachedPageCount(), 0);
  EXPECT_EQ(DirtyNumbers(2), Pages{});
  m.ApplyChanges(3);
  m.ApplyChanges(2);
  // The single write is session 3's new page. Session 2's 0x1F was made on a detached page, so its
  // own commit has nothing to write.
  EXPECT_EQ(m.Writes, Pages{0});
  EXPECT_EQ(m.StoredFill(0), 0x33);
}

// Session 2 pins the stored image while session 1 holds a changed copy. The commit needs the place
// in the shared list for its new image, so the old one is detached. Its holder keeps reading 0x01,
// and only a new request sees 0x02.
TEST_F(PageManagerTest, PinnedStaleCopyIsReplacedByAnotherSessionsCommit) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 0x01);
  Change(1, 0, 0x02);
  TQVTPage* stale = m.GetPage(2, 0, ptTableRecord, true);
  m.ApplyChanges(1);
  EXPECT_EQ(m.DetachedPageCount(), 1);
  EXPECT_EQ(stale->PageData()[0], 0x01);
  m.PutPage(stale);
  EXPECT_EQ(m.DetachedPageCount(), 0);
  EXPECT_EQ(SharedNumbers(), Pages{0});
  EXPECT_EQ(ReadFill(2, 0), 0x02);
}

// Plays a second process by editing the stored image behind the manager's back. The cached image
// is checked against storage only if the caller allows it and no table state callback declares it
// current.
TEST_F(PageManagerTest, SynchronizeRunsOnlyWhenAllowedAndNotVouchedFor) {
  TQVTMapPageManager& m = Make(10);
  m.SetMultiUser(true);
  m.SeedPage(0, ptTableRecord, 0x01);
  EXPECT_EQ(ReadFill(0, 0), 0x01);
  auto otherProcessWrites = [&](uint8_t fill) {
    std::vector<uint8_t>& image = m.Images[0];
    std::memset(image.data() + 40, fill, 24);
    // The page state moves on together with the data, as a real write would do, so the stored
    // image can be told apart from the cached one.
    SetPageState(image.data(), NextPageState(GetPageState(image.data())));
  };

  otherProcessWrites(0x02);
  {
    TQVTPageRef page = TQVTPageRef::Get(m, 0, 0, ptTableRecord, /*SynchronizeAllowed=*/false);
    EXPECT_EQ(page->PageData()[0], 0x01);
  }
  m.TableStateValid = [](int32_t, TQVTPage*) { return true; };
  EXPECT_EQ(ReadFill(0, 0), 0x01) << "the table state vouches for the cached image";
  m.TableStateValid = nullptr;
  // The callback may have been used by the earlier reads, so only the difference caused by the
  // next request is checked.
  const int savesBefore = m.SaveTableStateCalls;
  {
    TQVTPageRef page = TQVTPageRef::Get(m, 0, 0, ptTableRecord, true);
    EXPECT_EQ(page->PageData()[0], 0x02);
    EXPECT_TRUE(page->Reloaded());
    EXPECT_EQ(m.SaveTableStateCalls, savesBefore + 1);

    // A changed pinned image is not overwritten by a later synchronisation.
    page->PageData()[0] = 0x7E;
    page->SetIsDirty(true);
    otherProcessWrites(0x03);
    // A second pin taken by the same session. Synchronisation is allowed, yet the dirty image must
    // win, or the unsaved 0x7E would be lost.
    TQVTPageRef again = TQVTPageRef::Get(m, 0, 0, ptTableRecord, true);
    EXPECT_EQ(again->PageData()[0], 0x7E);
  }
  // Leaving the scope moved the changed page to session 0's dirty list. It has to be dropped so
  // that the next read gets the stored 0x03.
  m.CancelChanges(0);

  // A failed re-read of an unpinned image drops it from the cache.
  EXPECT_EQ(ReadFill(0, 0), 0x03);
  otherProcessWrites(0x04);
  m.FailRead.Arm(0);
  ExpectRaised([&] { m.GetPage(0, 0, ptTableRecord, true); }, 20299,
               "Error reading database file page. Page No: 0, type 10 - Native error: 20299");
  // The old image is known to be outdated at this point, so keeping it after the failed read would
  // serve 0x03 to the next reader.
  EXPECT_EQ(m.SharedPages().Count(), 0);
  EXPECT_EQ(ReadFill(0, 0), 0x04);
}

// The sessions share one cached page, but each keeps its own record of the table state it last
// synchronised with: 41 for session -2 and 42 for session 3. A request without synchronisation
// must not create a record.
TEST_F(PageManagerTest, TableStatesAreRecordedPerSession) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 0);
  m.SavedTableState = 41;
  ReadFill(-2, 0);
  m.SavedTableState = 42;
  ReadFill(3, 0);
  TQVTPageRef page = TQVTPageRef::Get(m, 1, 0, ptTableRecord, /*SynchronizeAllowed=*/false);
  int32_t state = 0;
  EXPECT_TRUE(page->GetTableState(-2, state));
  EXPECT_EQ(state, 41);
  EXPECT_TRUE(page->GetTableState(3, state));
  EXPECT_EQ(state, 42);
  EXPECT_FALSE(page->GetTableState(1, state)) << "no synchronisation, no record";
  EXPECT_FALSE(page->GetTableState(0, state));
}

// Destroy refuses while a session has changes, since freeing them would lose work. Pins do not
// stop it: they are counted, reported and cleared together with the pages.
TEST_F(PageManagerTest, DestroyRefusesUncommittedPagesAndReportsPinnedOnes) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 0);
  m.SeedPage(1, ptTableRecord, 0);
  Change(1, 0, 5);
  ExpectRaised([&] { m.Destroy(); }, 20097, "Cannot free non-commited pages - Native error: 20097");
  EXPECT_EQ(DirtyNumbers(1), Pages{0}) << "a refused Destroy frees nothing";
  m.CancelChanges(1);

  // The diagnostic counter is shared beyond this manager, so the test measures its increase, not
  // its value.
  const int64_t reportedBefore = PageCacheDiagnostics().PinnedPagesAtClose.load();
  m.GetPage(2, 0, ptTableRecord, true);
  m.GetPage(2, 1, ptTableRecord, true);
  m.GetPage(2, 1, ptTableRecord, true);  // twice: still one page
  // There are three pins on two pages, and the count is of pages, hence 2. Destroy also leaves no
  // pin behind, so the missing PutPage calls do not trip TearDown.
  m.Destroy();
  EXPECT_EQ(m.PinnedPagesAtClose(), 2);
  EXPECT_EQ(PageCacheDiagnostics().PinnedPagesAtClose.load(), reportedBefore + 2);
  EXPECT_EQ(m.PinnedPageCount(), 0);
  EXPECT_EQ(m.SharedPages().Count(), 0);
  m.Destroy();  // once is enough
}

// A surplus PutPage must not push the use count below zero. It adds one to a diagnostic counter
// instead, and a null page is accepted without being counted. The page pointer stays valid after
// its release because a capacity of 10 keeps it cached.
TEST_F(PageManagerTest, UnbalancedPutPageIsCountedAndIgnored) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 0);
  TQVTPage* page = m.GetPage(0, 0, ptTableRecord, true);
  m.PutPage(page);
  const int64_t before = PageCacheDiagnostics().UnbalancedPutPages.load();
  m.PutPage(page);
  m.PutPage(nullptr);
  EXPECT_EQ(page->UseCount(), 0);
  EXPECT_EQ(PageCacheDiagnostics().UnbalancedPutPages.load(), before + 1);
}

// Follows the pin through an exception, a move, an assignment and Detach. A moved-from or detached
// reference is empty and releases nothing, so each pin is given back exactly once.
TEST_F(PageManagerTest, PageRefReleasesOnEveryPath) {
  TQVTMapPageManager& m = Make(10);
  m.SeedPage(0, ptTableRecord, 0);
  try {
    TQVTPageRef page = TQVTPageRef::Get(m, 0, 0, ptTableRecord, true);
    EXPECT_EQ(page->UseCount(), 1);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(m.PinnedPageCount(), 0);

  TQVTPageRef a = TQVTPageRef::Get(m, 0, 0, ptTableRecord, true);
  TQVTPageRef b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(b->UseCount(), 1);
  TQVTPageRef c = TQVTPageRef::Get(m, 0, 0, ptTableRecord, true);
  EXPECT_EQ(c->UseCount(), 2);
  c = std::move(b);  // c's own pin is released first
  EXPECT_EQ(c->UseCount(), 1);
  // Detach hands the pin over to the caller, who must now call PutPage itself.
  TQVTPage* raw = c.Detach();
  EXPECT_FALSE(c);
  EXPECT_EQ(raw->UseCount(), 1);
  m.PutPage(raw);
}

// Changes 40 stored pages and adds 20 under a capacity of 4. Up to four times the capacity, 16
// changed pages, stay in memory and the other 44 go to the spill file. Reads, repeated changes, a
// removal, the commit and a rollback must all behave as if the pages had never left memory.
TEST_F(PageManagerTest, ChangedPagesBeyondTheCapacityWaitInAnUnlinkedFileUntilTheCommit) {
  testing::TempDir tempDir(/*UseAsTempDirectory=*/true);
  TQVTMapPageManager& m = Make(4, kPageHeaderSize, /*spill=*/true);
  for (int32_t no = 0; no < 40; ++no) m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
  const int64_t memoryBefore = MemoryManager().TotalMemAllocated();
  for (int32_t no = 0; no < 40; ++no) Change(1, no, static_cast<uint8_t>(0x80 + no));
  std::vector<int32_t> added;
  for (int i = 0; i < 20; ++i) added.push_back(Add(1, static_cast<uint8_t>(0xC0 + i)));
  ASSERT_EQ(m.ChangedPagesInMemoryLimit(), 16);
  EXPECT_EQ(m.SpilledPageCount(), 44) << "all but four times the capacity wait in the file";
  // Sixteen buffers of 64 bytes, so at most 1024 bytes more than before the changes.
  EXPECT_LE(MemoryManager().TotalMemAllocated() - memoryBefore, 16 * 64);
  EXPECT_TRUE(tempDir.Files().empty()) << "the spill file has no name";
  EXPECT_TRUE(m.Writes.empty());
  // The session sees its own images, another session the stored ones.
  for (int32_t no = 0; no < 40; ++no) {
    ASSERT_EQ(ReadFill(1, no), 0x80 + no) << no;
    ASSERT_EQ(ReadFill(2, no), no) << no;
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ReadFill(1, added[i]), 0xC0 + i);
  // A page read back and changed again is stored again with its new image.
  Change(1, 0, 0x7F);
  // Nineteen other changed pages are more than the 16 that fit, so page 0 has to be stored a
  // second time. If its old slot content were used at commit, 0x80 would be written instead of
  // 0x7F.
  for (int32_t no = 1; no < 20; ++no) ReadFill(1, no);  // page 0 leaves memory again
  m.RemovePage(1, 5);
  m.ApplyChanges(1);
  Pages expected;
  for (int32_t no = 0; no < 60; ++no)
    if (no != 5) expected.push_back(no);
  EXPECT_EQ(m.Writes, expected) << "ascending, every changed page once";
  EXPECT_EQ(m.StoredFill(0), 0x7F);
  for (int32_t no = 1; no < 40; ++no)
    if (no != 5) EXPECT_EQ(m.StoredFill(no), 0x80 + no) << no;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m.StoredFill(added[i]), 0xC0 + i);
  EXPECT_EQ(m.SpilledPageCount(), 0);
  EXPECT_EQ(m.SpillFileSlots(), 0) << "the spill file is cut back after the commit";

  // A rollback frees them without a write.
  for (int32_t no = 10; no < 40; ++no) Change(1, no, 0x11);
  EXPECT_GT(m.SpilledPageCount(), 0);
  m.ClearLog();
  m.CancelChanges(1);
  EXPECT_TRUE(m.Writes.empty());
  EXPECT_EQ(m.SpilledPageCount(), 0);
  EXPECT_EQ(m.SpillFileSlots(), 0);
  EXPECT_EQ(ReadFill(1, 13), 0x80 + 13);
}

// The descriptor of this process's open spill file (unlinked, so found
// through /proc), or -1.
int OpenSpillFileHandle() {
  // Lists this process's descriptors; each entry is a link to the file it has open. The descriptor
  // returned still belongs to the manager, so callers may use it but must not close it.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not terminate its result, so one byte is held back for the zero set below.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Entries that are not links, such as the two directory entries, make readlink fail and are
    // passed over.
    if (n <= 0) continue;
    target[n] = 0;
    if (std::strstr(target, "QVTSPILL") != nullptr) found = std::atoi(entry->d_name);
  }
  ::closedir(dir);
  return found;
}

// A commit must prove that it can read its spilled images before it releases or writes a page,
// because storage changes cannot be taken back. Both cases damage the file between the changes and
// the commit.
TEST_F(PageManagerTest, ADamagedSpillFileRefusesTheCommitBeforeAnythingIsWritten) {
  // The images of pages 0 to 5 lie in slots 0 to 5, read together.
  struct Case {
    const char* what;
    int32_t named;  // the page the error names
    std::function<void(int)> damage;
  } cases[] = {
      // The pages before the damaged one must not be written either.
      {"changed bytes", 5,
       [](int handle) {
         const uint8_t garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         // Slot 5 covers bytes 320 to 383, and the eight bytes written at 370 fall inside it. The
         // file keeps its length, so only a check of the content can notice the damage.
         ASSERT_EQ(::pwrite(handle, garbage, sizeof garbage, 5 * 64 + 50), 8);
       }},
      // The run cannot be read whole: the first page that cannot be read is named.
      {"cut short", 3, [](int handle) { ASSERT_EQ(::ftruncate(handle, 3 * 64 + 10), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tempDir(/*UseAsTempDirectory=*/true);
    TQVTMapPageManager& m = Make(1, kPageHeaderSize, /*spill=*/true);
    for (int32_t no = 0; no < 10; ++no) m.SeedPage(no, ptTableRecord, 0);
    for (int32_t no = 0; no < 10; ++no) Change(1, no, 0x66);
    // A capacity of 1 allows four changed pages in memory, so six of the ten are in the file.
    ASSERT_EQ(m.SpilledPageCount(), 6);
    const int handle = OpenSpillFileHandle();
    ASSERT_GE(handle, 0);
    c.damage(handle);
    ExpectRaised([&] { m.ApplyChanges(1); }, 20391,
                 "Cannot read back changed page " + std::to_string(c.named) +
                     " from its temporary file. The transaction cannot be committed - Native "
                     "error: 20391");
    EXPECT_TRUE(m.Writes.empty());
    EXPECT_TRUE(m.Removes.empty());
    // A rollback needs no spilled image, so it still works with the damaged file, and the stored
    // zeros are read again.
    m.CancelChanges(1);
    for (int32_t no = 0; no < 10; ++no) EXPECT_EQ(ReadFill(1, no), 0);
  }
}

// Spilling only saves memory and must never cost data. If it is forbidden or its file cannot be
// created, changed pages stay in memory beyond the limit, here ten with a capacity of 2, and
// commit normally.
TEST_F(PageManagerTest, ChangedPagesStayInMemoryWhenTheyMayNotOrCannotBeSpilled) {
  struct Case {
    const char* what;
    bool allowed;
    std::string tempDirectory;
  } cases[] = {{"not allowed", false, ""}, {"no temporary directory", true, "/nonexistent/qvt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = Settings().TempDirectory;
    if (!c.tempDirectory.empty()) Settings().TempDirectory = c.tempDirectory;
    TQVTMapPageManager& m = Make(2, kPageHeaderSize, /*spill=*/true);
    // The cast is valid because Make builds this class whenever spill is true.
    static_cast<TQVTSpillingMapPageManager&>(m).SpillAllowed = c.allowed;
    for (int32_t no = 0; no < 10; ++no) m.SeedPage(no, ptTableRecord, 0);
    for (int32_t no = 0; no < 10; ++no) Change(1, no, static_cast<uint8_t>(0x40 + no));
    // Put back before the assertions, since a failed ASSERT leaves the test early and would keep
    // the unusable directory for later tests.
    Settings().TempDirectory = saved;
    EXPECT_EQ(m.SpilledPageCount(), 0);
    for (int32_t no = 0; no < 10; ++no) ASSERT_EQ(ReadFill(1, no), 0x40 + no);
    m.ApplyChanges(1);
    for (int32_t no = 0; no < 10; ++no) EXPECT_EQ(m.StoredFill(no), 0x40 + no);
  }
}

// Random work of three sessions checked against a model of what each
// session must see. Sessions touch disjoint pages (as table locks ensure);
// any session may read a committed page nobody has pending changes for. It
// runs with changed pages kept in memory and with those beyond the capacity
// moved to the spill file.
class PageManagerModelTest : public PageManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PageManagerModelTest, RandomWorkOfThreeSessionsMatchesTheModel) {
  // With the spill file, a capacity of 1 keeps four changed pages per session.
  const int32_t capacity = GetParam() ? 1 : 4;
  TQVTMapPageManager& m = Make(capacity, kPageHeaderSize, /*spill=*/GetParam());
  std::mt19937 rng(20240611);
  std::map<int32_t, uint8_t> committed;
  struct Pending {
    std::map<int32_t, uint8_t> changed;  // changed and added pages
    Pages added;
    std::set<int32_t> removed;
  };
  std::map<int32_t, Pending> pending;
  // Ownership stands in for table locks: a page with pending work is offered to its owner alone,
  // so error 20520 for shared changes cannot arise in this test.
  std::map<int32_t, int32_t> owner;  // page -> session with pending work on it
  for (int32_t no = 0; no < 12; ++no) {
    m.SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
    committed[no] = static_cast<uint8_t>(no);
  }
  const int32_t sessions[] = {-2, 0, 1};
  auto releaseOwnership = [&](int32_t s) {
    for (auto it = owner.begin(); it != owner.end();)
      it = it->second == s ? owner.erase(it) : std::next(it);
    pending.erase(s);
  };
  // Commits one session and checks the storage log against the model. The sorted map yields writes
  // in the expected ascending order. Removed pages are compared as a set, because releases come in
  // request order.
  auto commit = [&](int32_t s) {
    Pending& p = pending[s];
    m.ClearLog();
    m.ApplyChanges(s);
    Pages expectedWrites;
    for (const auto& [no, fill] : p.changed)
      if (!p.removed.count(no)) expectedWrites.push_back(no);
    ASSERT_EQ(m.Writes, expectedWrites);
    ASSERT_EQ(std::set<int32_t>(m.Removes.begin(), m.Removes.end()), p.removed);
    // Changes are applied before removals, so a page that was changed and then removed ends up
    // absent from the model.
    for (const auto& [no, fill] : p.changed) committed[no] = fill;
    for (int32_t no : p.removed) committed.erase(no);
    // Erases the pending entry that p refers to, so it has to be the last step.
    releaseOwnership(s);
  };
  auto pick = [&](const std::vector<int32_t>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };

  int32_t maxSpilled = 0;
  for (int step = 0; step < 3000; ++step) {
    const int32_t s = pick({-2, 0, 1});
    Pending& p = pending[s];
    std::vector<int32_t> usable;  // pages this session may touch
    for (const auto& [no, fill] : committed)
      if ((!owner.count(no) || owner[no] == s) && !p.removed.count(no)) usable.push_back(no);
    // Adds the session's own new pages, which are not in the committed map yet.
    for (const auto& [no, fill] : p.changed)
      if (!committed.count(no) && !p.removed.count(no)) usable.push_back(no);
    const int op = std::uniform_int_distribution<int>(0, 99)(rng);
    SCOPED_TRACE(::testing::Message() << "step " << step << " session " << s << " op " << op);
    // If the session has no usable page, reads and changes fall through to the add branch and
    // removals to the commit branch, so a step always does something.
    if (op < 35 && !usable.empty()) {  // read
      const int32_t no = pick(usable);
      const uint8_t expected = p.changed.count(no) ? p.changed[no] : committed[no];
      ASSERT_EQ(ReadFill(s, no), expected) << "page " << no;
    } else if (op < 65 && !usable.empty()) {  // change
      const int32_t no = pick(usable);
      const auto fill = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
      Change(s, no, fill);
      p.changed[no] = fill;
      owner[no] = s;
    } else if (op < 75) {  // add
      const auto fill = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
      const int32_t no = Add(s, fill);
      // A number may be reused after a release or rollback, but never while a committed page still
      // has it.
      ASSERT_FALSE(committed.count(no)) << "a live page number was handed out again";
      p.changed[no] = fill;
      p.added.push_back(no);
      owner[no] = s;
    } else if (op < 82 && !usable.empty()) {  // remove
      const int32_t no = pick(usable);
      m.RemovePage(s, no);
      p.removed.insert(no);
      owner[no] = s;
    } else if (op < 93) {  // commit
      commit(s);
      // An ASSERT inside the lambda ends only the lambda, so the test has to stop itself here.
      if (::testing::Test::HasFatalFailure()) return;
    } else {  // rollback
      m.ClearLog();
      m.CancelChanges(s);
      // A page that was added and then removed is still in the added list, so a rollback returns
      // it once like the others, in allocation order.
      ASSERT_EQ(m.Removes, p.added);
      ASSERT_TRUE(m.Writes.empty());
      releaseOwnership(s);
    }
    ASSERT_EQ(m.PinnedPageCount(), 0);
    ASSERT_LE(m.SharedPages().Count(), capacity);
    maxSpilled = std::max(maxSpilled, m.SpilledPageCount());
  }
  // Guards against a run in which the spill file was hardly used and the comparison would prove
  // little.
  if (GetParam()) EXPECT_GT(maxSpilled, 10) << "the spill file was used";
  for (int32_t s : sessions) {
    commit(s);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  for (const auto& [no, fill] : committed) EXPECT_EQ(m.StoredFill(no), fill) << "page " << no;
  // After the final commits the storage must hold exactly the model's live pages, with no number
  // leaked or freed too early.
  EXPECT_EQ(m.Allocated, [&] {
    std::set<int32_t> live;
    for (const auto& [no, fill] : committed) live.insert(no);
    return live;
  }());
  m.Destroy();
  EXPECT_EQ(m.PinnedPagesAtClose(), 0);
}

// Runs the model twice: false keeps changed pages in memory with a capacity of 4, true spills them
// with a capacity of 1.
INSTANTIATE_TEST_SUITE_P(Spill, PageManagerModelTest, ::testing::Bool());

}  // namespace
}  // namespace qvt
