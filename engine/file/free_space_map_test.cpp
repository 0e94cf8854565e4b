#include "engine/file/free_space_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/file/disk_test_support.h"
#include "platform/os/file_faults.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectMapMatches;
using testing::ExpectQVTError;
using testing::TQVTRawDatabase;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// --- geometry ---------------------------------------------------------------------

TEST(FreeSpaceGeometry, MapPagePositions) {
  // Worked out by hand from the positions of PFS pages (k * P) and EAM pages
  // (m * EP, or m * EP + 1 where a PFS page stands).
  struct Case {
    int32_t pageSize, extent, below;
    std::vector<int64_t> mapPages;
  } cases[] = {
      // D = 8: P = 64, E = 32, EP = 256; every EAM page follows a PFS page.
      {48, 8, 520, {0, 1, 64, 128, 192, 256, 257, 320, 384, 448, 512, 513}},
      // X = 3: EP = 96, so EAM pages also stand alone.
      {48, 3, 400, {0, 1, 64, 96, 128, 192, 193, 256, 288, 320, 384, 385}},
      // D = 1: P = 8, EP = 4: EP below P.
      {41, 1, 24, {0, 1, 4, 8, 9, 12, 16, 17, 20}},
  };
  for (const Case& c : cases) {
    const TQVTFreeSpaceGeometry g = TQVTFreeSpaceGeometry::For(c.pageSize, c.extent);
    std::vector<int64_t> found;
    for (int64_t n = 0; n < c.below; ++n)
      if (g.IsSystemPage(n)) found.push_back(n);
    EXPECT_EQ(found, c.mapPages) << "page size " << c.pageSize << ", extent " << c.extent;
    for (int64_t n : c.mapPages) EXPECT_NE(g.IsPFSPage(n), g.IsEAMPage(n)) << n;
  }
  // 4096-byte pages, 8 per extent: P = 32448, E = 16224, EP = 129792 = 4 P.
  const TQVTFreeSpaceGeometry g = TQVTFreeSpaceGeometry::For(4096, 8);
  EXPECT_EQ(g.PFSPagesAddressed, 32448);
  EXPECT_EQ(g.EAMExtentsAddressed, 16224);
  EXPECT_EQ(g.EAMPagesAddressed, 129792);
  EXPECT_TRUE(g.IsPFSPage(129792));
  EXPECT_TRUE(g.IsEAMPage(129793));
  EXPECT_FALSE(g.IsSystemPage(129794));
  EXPECT_EQ(g.EAMPageNo(1), 129793);
}

TEST(FreeSpaceGeometry, MapPageCounts) {
  const TQVTFreeSpaceGeometry g = TQVTFreeSpaceGeometry::For(48, 3);  // P 64, EP 96
  struct Case {
    int64_t total, pfs, eam;
  } cases[] = {{0, 0, 0},  {1, 1, 0},  {2, 1, 1},   {64, 1, 1},  {65, 2, 1},
               {96, 2, 1}, {97, 2, 2}, {193, 4, 2}, {194, 4, 3}, {1000, 16, 11}};
  for (const Case& c : cases) {
    EXPECT_EQ(g.PFSPageCount(c.total), c.pfs) << c.total;
    EXPECT_EQ(g.EAMPageCount(c.total), c.eam) << c.total;
  }
}

TEST(FreeSpaceGeometry, GrowthPlan) {
  struct Case {
    int32_t pageSize, extent, total, lastUsed, step;
    int32_t pageNo, count;
  } cases[] = {
      {48, 8, 0, -1, 6, 2, 6},         // a new file
      {48, 8, 6, -1, 8, 2, 8},         // the map is empty again
      {48, 8, 60, 59, 8, 60, 8},       // plain growth
      {48, 8, 64, 63, 8, 65, 8},       // the next page is a PFS page
      {48, 8, 57, 56, 8, 57, 9},       // the new last page would be PFS page 64
      {48, 8, 256, 255, 25, 258, 25},  // PFS page 256 and EAM page 257 are skipped
      {48, 8, 250, 249, 25, 250, 25},
      {41, 1, 8, 7, 1, 10, 3},     // the page lies beyond one step: the step grows
      {48, 3, 90, 89, 9, 90, 9},   // new last page 98 is ordinary
      {48, 3, 88, 87, 9, 88, 10},  // new last page would be EAM page 96
  };
  for (const Case& c : cases) {
    const TQVTFreeSpaceGeometry g = TQVTFreeSpaceGeometry::For(c.pageSize, c.extent);
    const auto growth = g.PlanGrowth(c.total, c.lastUsed, c.step);
    EXPECT_EQ(growth.PageNo, c.pageNo) << c.pageSize << "/" << c.extent << " total " << c.total;
    EXPECT_EQ(growth.PageCount, c.count) << c.pageSize << "/" << c.extent << " total " << c.total;
  }
}

TEST(FreeSpaceGeometry, GrowthBeyondSignedPageNumbersIsRefused) {
  const TQVTFreeSpaceGeometry g = TQVTFreeSpaceGeometry::For(4096, 8);
  const int32_t total = kInt32Max - 4;
  ExpectQVTError([&] { g.PlanGrowth(total, total - 2, 8); }, 30433,
                 "Cannot add pages: the database file would exceed 2147483647 pages "
                 "(TotalPageCount=2147483643)");
  // Growth that ends exactly at the largest page count is allowed.
  const auto last = g.PlanGrowth(kInt32Max - 8, kInt32Max - 9, 8);
  EXPECT_EQ(last.PageNo, kInt32Max - 8);
  EXPECT_EQ(int64_t{kInt32Max - 8} + last.PageCount, int64_t{kInt32Max});
}

TEST(FreeSpaceGeometry, ShrinkPlanAndStep) {
  struct Case {
    int32_t extent, total, lastUsed, step, cut;
  } cases[] = {
      {8, 6, -1, 8, 0},     // a tail shorter than one step stays
      {8, 14, 2, 8, 8},     // one step
      {8, 66, 2, 8, 56},    // whole steps only
      {8, 73, 60, 8, 7},    // 8 would leave PFS page 64 last
      {8, 265, 255, 8, 6},  // 8 would leave PFS 256, 7 would leave EAM 257 last
      {8, 10, -1, 8, 7},    // an empty map: page 1 (EAM) would be last, page 2 stays
      {3, 100, 94, 3, 2},   // 3 would leave EAM page 96 last: 99 and 98 go
  };
  for (const Case& c : cases) {
    const TQVTFreeSpaceGeometry g = TQVTFreeSpaceGeometry::For(48, c.extent);
    EXPECT_EQ(g.PlanShrink(c.total, c.lastUsed, c.step), c.cut) << "total " << c.total;
  }
  const TQVTFreeSpaceGeometry g = TQVTFreeSpaceGeometry::For(48, 8);
  EXPECT_EQ(g.PagesStep(0), 6);
  EXPECT_EQ(g.PagesStep(6), 8);
  EXPECT_EQ(g.PagesStep(100), 10);
  EXPECT_EQ(g.PagesStep(1234), 123);
  EXPECT_EQ(TQVTFreeSpaceGeometry::For(48, 3).PagesStep(6), 3);
}

// --- the map in a file --------------------------------------------------------------

class FreeSpaceMapTest : public ::testing::Test {
 protected:
  // A new file, open for this handle alone (the map keeps its changes for a
  // flush), or with FShared reopened for sharing (each operation writes).
  void Create(uint16_t PageSize, uint16_t Extent) {
    FManager = std::make_unique<TQVTDiskPageManager>();
    FManager->CreateAndOpenDatabase(FPath, TQVTPassword{}, PageSize, Extent);
    if (!FShared) return;
    FManager->CloseDatabase();
    bool readOnly = false, repair = false, multiUser = true;
    FManager->OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    ASSERT_FALSE(FManager->IsSoleWriter());
  }
  TQVTDatabaseFreeSpaceManager& Map() { return *FManager->FreeSpaceManager(); }
  // The file's bytes once the map changes waiting in memory are written.
  std::vector<uint8_t> Stored() {
    if (FManager && FManager->FreeSpaceManager()) Map().FlushPendingChanges();
    return testing::ReadFileBytes(FPath);
  }
  TQVTRawDatabase Raw() { return TQVTRawDatabase{Stored()}; }
  void ExpectStoredMap(const std::set<int32_t>& Allocated) {
    Stored();
    ExpectMapMatches(FPath, Allocated);
  }
  int32_t Allocate() {
    const int32_t pageNo = Map().GetPage();
    EXPECT_TRUE(FAllocated.insert(pageNo).second) << "page " << pageNo << " handed out twice";
    return pageNo;
  }
  void Free(int32_t PageNo) {
    Map().FreePage(PageNo);
    FAllocated.erase(PageNo);
  }

  testing::TQVTDiskSettingsGuard FSettings;
  testing::TempDir FDir;
  std::string FPath = FDir.File("map.qvt");
  std::unique_ptr<TQVTDiskPageManager> FManager;
  std::set<int32_t> FAllocated;
  bool FShared = false;
};

TEST_F(FreeSpaceMapTest, FirstAndSecondAllocationOnANewFile) {
  for (uint16_t pageSize : {uint16_t{4096}, uint16_t{48}}) {
    SCOPED_TRACE(pageSize);
    FAllocated.clear();
    Create(pageSize, 8);
    EXPECT_EQ(Raw().TotalPageCount(), 0);
    EXPECT_EQ(Allocate(), 2);
    TQVTRawDatabase db = Raw();
    EXPECT_EQ(db.TotalPageCount(), 6);
    EXPECT_EQ(db.LastUsedPageNo(), 2);
    EXPECT_EQ(db.Bytes.size(), 380u + 6u * pageSize);
    // PFS page 0 as the format describes a new page of type 3 (State aside).
    const std::vector<uint8_t> pfsHeader(db.Bytes.begin() + 380, db.Bytes.begin() + 420);
    std::vector<uint8_t> expected = {'Q',  'V',  'T',  'P',  0,    0,    0,    0,    3,    0,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    for (int i = 4; i < 8; ++i) expected[i] = pfsHeader[i];
    EXPECT_EQ(pfsHeader, expected);
    EXPECT_EQ(db.PageData(0)[0], 0x07);  // pages 0, 1 and 2 in use
    for (int i = 1; i < db.DataSize(); ++i) ASSERT_EQ(db.PageData(0)[i], 0) << i;
    EXPECT_EQ(db.PageType(1), 2);
    EXPECT_EQ(db.PageData(1)[0], 0x01);  // extent 0 has a free page
    for (int i = 1; i < db.DataSize(); ++i) ASSERT_EQ(db.PageData(1)[i], 0) << i;

    EXPECT_EQ(Allocate(), 3);
    db = Raw();
    EXPECT_EQ(db.PageData(0)[0], 0x0F);
    EXPECT_EQ(db.TotalPageCount(), 6);
    EXPECT_EQ(db.LastUsedPageNo(), 3);
    ExpectStoredMap(FAllocated);
    FManager.reset();
  }
}

TEST_F(FreeSpaceMapTest, FreeingTheOnlyPageEmptiesTheMap) {
  for (uint16_t pageSize : {uint16_t{4096}, uint16_t{48}}) {
    SCOPED_TRACE(pageSize);
    FAllocated.clear();
    Create(pageSize, 8);
    ASSERT_EQ(Allocate(), 2);
    Free(2);
    TQVTRawDatabase db = Raw();
    EXPECT_EQ(db.LastUsedPageNo(), -1);
    EXPECT_EQ(db.TotalPageCount(), 6);  // the step is 8 now: 6 unused pages stay
    EXPECT_EQ(db.PageData(0)[0], 0x03);
    EXPECT_EQ(Map().DelPagesStep(), 8);
    // The next allocation finds the map empty, grows the file by 8 pages and
    // writes the map pages afresh.
    EXPECT_EQ(Allocate(), 2);
    db = Raw();
    EXPECT_EQ(db.TotalPageCount(), 14);
    EXPECT_EQ(db.Bytes.size(), 380u + 14u * pageSize);
    EXPECT_EQ(db.PageData(0)[0], 0x07);
    EXPECT_EQ(db.PageData(1)[0], 0x01);
    ExpectStoredMap(FAllocated);
    FManager.reset();
  }
}

TEST_F(FreeSpaceMapTest, AllocationSkipsMapPages) {
  Create(48, 8);  // PFS pages every 64 pages, EAM pages at 1 and 257
  std::vector<int32_t> handedOut;
  for (int i = 0; i < 300; ++i) {
    handedOut.push_back(Allocate());
    ASSERT_FALSE(Raw().IsMapPage(handedOut.back())) << handedOut.back();
  }
  EXPECT_EQ(handedOut[61], 63);
  EXPECT_EQ(handedOut[62], 65);  // PFS page 64 is never handed out
  ExpectStoredMap(FAllocated);

  // A file whose pages 2..255 are all in use: the next page number, 256, is
  // PFS page 4 and 257 is EAM page 1; growth skips both.
  for (int32_t pageNo : std::vector<int32_t>(FAllocated.upper_bound(255), FAllocated.end()))
    Free(pageNo);
  FManager->TruncateDatabase();
  TQVTRawDatabase db = Raw();
  ASSERT_EQ(db.TotalPageCount(), 256);
  ASSERT_EQ(db.LastUsedPageNo(), 255);
  ExpectStoredMap(FAllocated);
  EXPECT_EQ(Allocate(), 258);
  db = Raw();
  EXPECT_EQ(db.TotalPageCount(), 256 + 25);  // step: TotalPageCount div 10
  EXPECT_EQ(db.PageType(256), 3);
  EXPECT_EQ(db.PageType(257), 2);
  EXPECT_EQ(db.PageData(256)[0], 0x07);  // itself, EAM page 257 and page 258
  ExpectStoredMap(FAllocated);
}

TEST_F(FreeSpaceMapTest, GrowthAndShrinkKeepTheMapWhole) {
  for (uint16_t extent : {uint16_t{8}, uint16_t{3}}) {
    SCOPED_TRACE(extent);
    FAllocated.clear();
    Create(48, extent);
    for (int i = 0; i < 300; ++i) Allocate();
    const int32_t grown = Raw().TotalPageCount();
    ExpectStoredMap(FAllocated);
    // Free from the top: the unused tail goes in whole steps, map pages with it.
    std::vector<int32_t> pages(FAllocated.rbegin(), FAllocated.rend());
    for (int32_t pageNo : pages) {
      Free(pageNo);
      const TQVTRawDatabase db = Raw();
      ASSERT_EQ(db.Bytes.size(), db.ExpectedFileSize()) << "after freeing " << pageNo;
      ASSERT_LT(db.TotalPageCount() - db.LastUsedPageNo() - 1,
                std::max(db.TotalPageCount() / 10, int32_t{extent}) + 3)
          << "the tail was not cut after freeing " << pageNo;
      ExpectStoredMap(FAllocated);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_LT(Raw().TotalPageCount(), grown / 4);
    // Growing again brings the map pages back where they belong.
    for (int i = 0; i < 300; ++i) Allocate();
    const TQVTRawDatabase db = Raw();
    EXPECT_EQ(db.PageType(256), 3);
    EXPECT_EQ(db.PageType(extent == 8 ? 257 : 288), 2);
    ExpectStoredMap(FAllocated);
    FManager.reset();
  }
}

// Random allocations and releases against a model of the allocated pages, at
// geometries where every kind of map page boundary is a few pages away.
// Both with the changes kept for a flush and written by each operation.
class FreeSpaceMapModelTest : public FreeSpaceMapTest,
                              public ::testing::WithParamInterface<std::tuple<int, int, bool>> {};

TEST_P(FreeSpaceMapModelTest, RandomWorkKeepsTheMapExact) {
  const auto [pageSize, extent, shared] = GetParam();
  FShared = shared;
  Create(static_cast<uint16_t>(pageSize), static_cast<uint16_t>(extent));
  std::mt19937 random(static_cast<uint32_t>(pageSize * 131 + extent));
  auto freeOne = [&] {
    auto it = FAllocated.begin();
    std::advance(it, random() % FAllocated.size());
    Free(*it);
  };
  auto allocateOne = [&] {
    const int32_t pageNo = Allocate();
    const TQVTRawDatabase db = Raw();
    ASSERT_FALSE(db.IsMapPage(pageNo)) << pageNo;
    ASSERT_LT(pageNo, db.TotalPageCount());
  };
  // Mixed work, then everything released (the file shrinks), then growth again.
  for (int step = 0; step < 1300; ++step) {
    if (step < 700)
      FAllocated.empty() || random() % 100 < 65 ? allocateOne() : freeOne();
    else if (!FAllocated.empty() && step < 1100)
      freeOne();
    else
      allocateOne();
    ExpectStoredMap(FAllocated);
    if (::testing::Test::HasFatalFailure()) FAIL() << "at step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(SmallPages, FreeSpaceMapModelTest,
                         ::testing::Values(std::tuple{48, 8, false}, std::tuple{48, 3, false},
                                           std::tuple{41, 1, false}, std::tuple{44, 5, false},
                                           std::tuple{48, 8, true}, std::tuple{48, 3, true},
                                           std::tuple{41, 1, true}, std::tuple{44, 5, true}));

TEST_F(FreeSpaceMapTest, DoubleFreeIsRefusedAndChangesNothing) {
  Create(48, 8);
  for (int i = 0; i < 5; ++i) Allocate();  // 2..6
  Free(4);
  const std::vector<uint8_t> before = Stored();
  ExpectQVTError([&] { Map().FreePage(4); }, 30427, "Page: 4 already free");
  ExpectQVTError([&] { Map().FreePage(7); }, 30427, "Page: 7 already free");
  EXPECT_EQ(Stored(), before);
  ExpectStoredMap(FAllocated);
}

TEST_F(FreeSpaceMapTest, MapPagesCannotBeReleased) {
  Create(48, 8);
  for (int i = 0; i < 300; ++i) Allocate();
  const std::vector<uint8_t> before = Stored();
  for (int32_t pageNo : {0, 1, 64, 256, 257}) {
    ExpectQVTError([&] { Map().CheckPageNoForSystemPages(pageNo); }, 30434,
                   "Cannot delete PFS or EAM page. PageNo=" + std::to_string(pageNo));
    ExpectQVTError([&] { Map().FreePage(pageNo); }, 30434,
                   "Cannot delete PFS or EAM page. PageNo=" + std::to_string(pageNo));
  }
  for (int32_t pageNo : {2, 63, 65, 255, 258}) Map().CheckPageNoForSystemPages(pageNo);
  const int32_t total = Raw().TotalPageCount();
  ExpectQVTError([&] { Map().FreePage(total); }, 30430,
                 "Page: " + std::to_string(total) +
                     " cannot be addressed. TotalPageCount=" + std::to_string(total));
  ExpectQVTError([&] { Map().FreePage(-5); }, 30430,
                 "Page: -5 cannot be addressed. TotalPageCount=" + std::to_string(total));
  EXPECT_EQ(Stored(), before);
}

TEST_F(FreeSpaceMapTest, PageUsageFromPFS) {
  Create(48, 8);
  for (int i = 0; i < 70; ++i) Allocate();  // 2..63, 65..72
  Free(10);
  EXPECT_TRUE(Map().GetPageUsageFromPFS(0));
  EXPECT_TRUE(Map().GetPageUsageFromPFS(2));
  EXPECT_FALSE(Map().GetPageUsageFromPFS(10));
  EXPECT_TRUE(Map().GetPageUsageFromPFS(64));
  EXPECT_TRUE(Map().GetPageUsageFromPFS(72));
  EXPECT_FALSE(Map().GetPageUsageFromPFS(75));
  // PFS page 128 lies beyond LastUsedPageNo: nothing is read for it.
  EXPECT_FALSE(Map().GetPageUsageFromPFS(130));
}

TEST_F(FreeSpaceMapTest, DamagedMapPagesAreReportedWithTheirSite) {
  enum TSite { sGetPage, sFreePage3, sUsageOf10 };
  const std::string eam = "Wrong page type. Found 'TableRecord Page', but expecting: 'EAM Page'";
  const std::string pfs = "Wrong page type. Found 'TableRecord Page', but expecting: 'PFS Page'";
  struct Case {
    int allocations;  // pages 2 ... (PFS page 64 from 62 allocations on)
    int64_t damagedPage;
    TSite site;
    int32_t code;
    std::string message;
  } cases[] = {
      {3, 1, sGetPage, 30423, eam},      // the free-page search reads EAM page 1
      {3, 0, sGetPage, 30423, pfs},      // ... and then PFS page 0
      {3, 0, sFreePage3, 30424, pfs},    // clearing the bit of page 3
      {3, 1, sFreePage3, 30428, eam},    // updating the entry of extent 0
      {70, 64, sFreePage3, 30432, pfs},  // finding the last used page from PFS page 64 down
      {3, 0, sUsageOf10, 30430, pfs},    // asking for one page's bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    FAllocated.clear();
    Create(48, 8);
    for (int i = 0; i < c.allocations; ++i) Allocate();
    FManager.reset();
    std::vector<uint8_t> bytes = Stored();
    bytes[380 + c.damagedPage * 48 + 8] = 10;  // type: TableRecord Page
    testing::WriteFileBytes(FPath, bytes);
    FManager = std::make_unique<TQVTDiskPageManager>();
    bool readOnly = false, repair = false, multiUser = false;
    FManager->OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    ExpectQVTError(
        [&] {
          if (c.site == sGetPage) Map().GetPage();
          if (c.site == sFreePage3) Map().FreePage(3);
          if (c.site == sUsageOf10) Map().GetPageUsageFromPFS(10);
        },
        c.code, c.message);
    // The header lock was released: the file is not left locked.
    EXPECT_EQ(FManager->LockDBHeaderCount(), 0);
    FManager.reset();
  }
}

TEST_F(FreeSpaceMapTest, HeaderLockHeldElsewhere) {
  Create(48, 8);
  Allocate();
  FManager->CloseDatabase();
  bool readOnly = false, repair = false, multiUser = true;
  FManager->OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
  TQVTDiskPageManager other;
  bool otherReadOnly = false, otherRepair = false, otherMultiUser = true;
  other.OpenDatabase(FPath, TQVTPassword{}, otherReadOnly, otherRepair, false, otherMultiUser);
  ASSERT_TRUE(other.LockDBHeader());
  const std::vector<uint8_t> before = Stored();
  ExpectQVTError([&] { Map().GetPage(); }, 20231, "Database is locked");
  ExpectQVTError([&] { Map().FreePage(2); }, 20232, "Database is locked");
  EXPECT_EQ(Stored(), before);
  ASSERT_TRUE(other.UnlockDBHeader());
  EXPECT_EQ(Map().GetPage(), 3);
}

TEST_F(FreeSpaceMapTest, FailedWritesDuringGrowthLeaveAUsableMap) {
  FShared = true;  // the growth's own writes are what fails
  // Pages 2..61 fill a file of 62 pages; allocating page 62 grows it to 70
  // pages and brings PFS page 64.
  auto prepare = [&] {
    FAllocated.clear();
    Create(48, 8);
    for (int i = 0; i < 60; ++i) Allocate();
    const TQVTRawDatabase db = Raw();
    ASSERT_EQ(db.TotalPageCount(), 62);
    ASSERT_EQ(db.LastUsedPageNo(), 61);
  };
  int64_t writes = 0;
  {
    prepare();
    TQVTFileFaults count(FPath);
    EXPECT_EQ(Allocate(), 62);
    writes = count.Calls(TQVTFileOp::foWrite);
    const TQVTRawDatabase db = Raw();
    EXPECT_EQ(db.TotalPageCount(), 70);
    EXPECT_EQ(db.PageType(64), 3);
    ASSERT_GE(writes, 4);
    FManager.reset();
  }
  // Fail each write of that growth in turn (and, last, the size change).
  for (int64_t failAt = 1; failAt <= writes + 1; ++failAt) {
    SCOPED_TRACE(failAt);
    prepare();
    {
      TQVTFileFaults faults(FPath);
      if (failAt <= writes)
        faults.Fail(TQVTFileOp::foWrite, failAt, EIO, 2);  // the retry after a reopen fails too
      else
        faults.Fail(TQVTFileOp::foSetSize, 1, ENOSPC, 2);
      EXPECT_THROW(Map().GetPage(), EQVTException);
    }
    // The file opens, and allocation goes on from a whole map.
    FManager.reset();
    FManager = std::make_unique<TQVTDiskPageManager>();
    bool readOnly = false, repair = false, multiUser = false;
    FManager->OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    for (int i = 0; i < 20; ++i) Allocate();
    // A failed allocation may leave its page marked (a leaked page), never a
    // map page unmarked, a page handed out twice or a page the map does not
    // describe.
    const TQVTRawDatabase db = Raw();
    std::set<int32_t> marked;
    for (int32_t n = 0; n < db.TotalPageCount(); ++n)
      if (!db.IsMapPage(n) && db.PFSBit(n)) marked.insert(n);
    for (int32_t n : FAllocated) EXPECT_TRUE(marked.count(n)) << n;
    EXPECT_LE(marked.size(), FAllocated.size() + 1);
    ExpectStoredMap(marked);
    FManager.reset();
  }
}

TEST_F(FreeSpaceMapTest, ExtendBeyondSignedPageNumbersIsRefused) {
  Create(48, 8);
  Allocate();
  const std::vector<uint8_t> before = Stored();
  ExpectQVTError([&] { FManager->ExtendFile(kInt32Max); }, 30433,
                 "Cannot add pages: the database file would exceed 2147483647 pages "
                 "(TotalPageCount=6)");
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(FManager->DBHeader()->TotalPageCount, 6);
}

}  // namespace
}  // namespace qvt
