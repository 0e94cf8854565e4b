#include "engine/file/disk_page_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/file/disk_test_support.h"
#include "engine/file/journal.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/file.h"
#include "platform/os/file_faults.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectMapMatches;
using testing::ExpectQVTError;
using testing::ReadFileBytes;
using testing::TQVTRawDatabase;
using testing::WriteFileBytes;

constexpr int32_t kSession = 0;

TQVTPassword NoPassword() { return TQVTPassword{}; }

TQVTPassword Secret(const char* text = "secret") {
  TQVTPassword password;
  password.Password = text;
  password.CryptoAlgorithm = craRijndael_128;
  return password;
}

struct TOpenResult {
  bool ReadOnly = false;
  bool RepairNeeded = false;
  bool MultiUser = false;
};

TOpenResult Open(TQVTDiskPageManager& Manager, const std::string& Path, bool MultiUser = true,
                 bool ReadOnly = false, const TQVTPassword& Password = TQVTPassword{}) {
  TOpenResult r;
  r.ReadOnly = ReadOnly;
  r.MultiUser = MultiUser;
  Manager.OpenDatabase(Path, Password, r.ReadOnly, r.RepairNeeded, false, r.MultiUser);
  return r;
}

// A new record page whose data area is Fill, committed; returns its number.
int32_t AddFilledPage(TQVTDiskPageManager& Manager, uint8_t Fill, bool Commit = true) {
  TQVTPageRef page = TQVTPageRef::Add(Manager, kSession, ptTableRecord);
  std::memset(page->PageData(), Fill, page->PageDataSize());
  const int32_t pageNo = page->PageNo();
  page.Reset();
  if (Commit) Manager.ApplyChanges(kSession);
  return pageNo;
}

// Changes the data area of a stored page to Fill (uncommitted).
void ChangePage(TQVTDiskPageManager& Manager, int32_t PageNo, uint8_t Fill) {
  TQVTPageRef page = TQVTPageRef::Get(Manager, kSession, PageNo, ptTableRecord, true);
  std::memset(page->PageData(), Fill, page->PageDataSize());
  page->SetIsDirty(true);
}

// First data byte of the page as the cache gives it to Session.
int CachedFill(TQVTDiskPageManager& Manager, int32_t Session, int32_t PageNo, bool Synchronize,
               bool* Reloaded = nullptr) {
  TQVTPageRef page = TQVTPageRef::Get(Manager, Session, PageNo, ptTableRecord, Synchronize);
  if (Reloaded) *Reloaded = page->Reloaded();
  return page->PageData()[0];
}

class DiskPageManagerTest : public ::testing::Test {
 protected:
  // A new file, closed again, so that tests open it as they need.
  void MakeFile(uint16_t PageSize = 4096, uint16_t Extent = 8,
                const TQVTPassword& Password = TQVTPassword{}) {
    TQVTDiskPageManager creator;
    creator.CreateAndOpenDatabase(FPath, Password, PageSize, Extent);
  }

  testing::TQVTDiskSettingsGuard FSettings;
  testing::TempDir FDir;
  std::string FPath = FDir.File("pages.qvt");
};

// --- creating and opening --------------------------------------------------------------

TEST_F(DiskPageManagerTest, NewFileHeaderArea) {
  TQVTDiskPageManager pm;
  pm.CreateAndOpenDatabase(FPath, NoPassword(), 4096, 8);
  // The header area of a new unencrypted file with 4096-byte pages and 8
  // pages per extent, byte by byte from the file format.
  std::vector<uint8_t> expected(380, 0);
  std::memcpy(expected.data(), "QU0RVANTDATABASE", 16);
  const uint8_t fields[] = {0x4C, 0x00,                                      // HeaderSize 76
                            0x71, 0x3D, 0x0A, 0xD7, 0xA3, 0x70, 0x1E, 0x40,  // Version 7.61
                            0x00, 0x10,                                      // PageSize
                            0x08, 0x00,                                      // extent
                            0x00, 0x00, 0x00, 0x00,                          // TotalPageCount
                            0xFF, 0xFF, 0xFF, 0xFF,                          // LastUsedPageNo
                            0x00, 0x00, 0x00, 0x00,                          // State
                            0x02, 0x00};  // WriteChangesState, Encrypted
  std::memcpy(expected.data() + 16, fields, sizeof fields);
  expected[76] = 0x18;  // CryptoHeaderSize 280
  expected[77] = 0x01;
  expected[356] = 0x14;  // LockedByteSize 20
  EXPECT_EQ(ReadFileBytes(FPath), expected);
  EXPECT_EQ(pm.OffsetToFirstPage(), 380);
  EXPECT_EQ(pm.PageSize(), 4096);
  EXPECT_EQ(pm.PageDataSize(), 4056);
  EXPECT_FALSE(pm.Encrypted());
  EXPECT_TRUE(pm.DatabaseFile()->HeldRanges().empty());
}

TEST_F(DiskPageManagerTest, UnusableGeometryIsRefusedBeforeTheFileIsReplaced) {
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  WriteFileBytes(FPath, precious);
  TQVTDiskPageManager pm;
  ExpectQVTError([&] { pm.CreateAndOpenDatabase(FPath, NoPassword(), 40, 8); }, 20310,
                 "Invalid page size: 40. Page size must be 41 to 65535 bytes");
  ExpectQVTError([&] { pm.CreateAndOpenDatabase(FPath, NoPassword(), 4096, 0); }, 20311,
                 "Invalid extent size: 0 pages. With page size 4096 an extent must have 1 to "
                 "65535 pages");
  EXPECT_EQ(ReadFileBytes(FPath), precious);
  EXPECT_FALSE(pm.IsOpened());
}

TEST_F(DiskPageManagerTest, AnOpenManagerRefusesASecondFile) {
  TQVTDiskPageManager pm;
  pm.CreateAndOpenDatabase(FPath, NoPassword(), 4096, 8);
  const std::string name = pm.DatabaseFile()->FileName();
  const std::string other = FDir.File("other.qvt");
  ExpectQVTError([&] { pm.CreateAndOpenDatabase(other, NoPassword(), 4096, 8); }, 10461,
                 "Error - database file " + name + " is in use.");
  ExpectQVTError([&] { Open(pm, other); }, 10462, "Error - database file " + name + " is in use.");
  EXPECT_FALSE(testing::TempDir::Exists(other));
}

TEST_F(DiskPageManagerTest, DamagedHeaderAreasAreRefusedAndLeaveNothingOpen) {
  MakeFile(48, 8);
  {
    TQVTDiskPageManager pm;
    Open(pm, FPath);
    AddFilledPage(pm, 0x11);
  }
  const std::vector<uint8_t> good = ReadFileBytes(FPath);
  struct Case {
    size_t at;
    std::vector<uint8_t> bytes;
    int32_t code;
    std::string message;
  } cases[] = {
      {0,
       {'X'},
       10470,
       "Invalid file format. Found signature: 'XU0RVANTDATABASE', expected: 'QU0RVANTDATABASE'"},
      {30,
       {100, 0, 0, 0},
       20312,
       "Invalid database format. TotalPageCount = 100 does not fit the file size = " +
           std::to_string(good.size())},
      {34, {9, 0, 0, 0}, 20313, "Invalid database format. LastUsedPageNo = 9, TotalPageCount = 6"},
      {26, {20, 0}, 20310, "Invalid page size: 20. Page size must be 41 to 65535 bytes"},
      {76, {200, 0}, 20237, "Invalid database format"},  // CryptoHeaderSize
      {356, {10, 0}, 20237, "Invalid database format"},  // LockedByteSize
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.at);
    WriteFileBytes(FPath, bytes);
    TQVTDiskPageManager pm;
    ExpectQVTError([&] { Open(pm, FPath); }, c.code, c.message);
    EXPECT_FALSE(pm.IsOpened());
    // No lock of the failed open survives: another handle takes the header lock.
    TQVTDiskPageManager other;
    bytes = good;
    WriteFileBytes(FPath, bytes);
    Open(other, FPath);
    EXPECT_TRUE(other.LockDBHeader());
  }
}

TEST_F(DiskPageManagerTest, HeaderLockHeldAtOpen) {
  MakeFile();
  TQVTDiskPageManager holder;
  Open(holder, FPath);
  ASSERT_TRUE(holder.LockDBHeader());
  TQVTDiskPageManager pm;
  ExpectQVTError([&] { Open(pm, FPath); }, 20230, "Database is locked");
  EXPECT_FALSE(pm.IsOpened());
  ASSERT_TRUE(holder.UnlockDBHeader());
  EXPECT_FALSE(Open(pm, FPath).RepairNeeded);
}

// --- the commit ---------------------------------------------------------------------------

TEST_F(DiskPageManagerTest, ACommitAdvancesStateByOneAndEndsConsistent) {
  MakeFile();
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  const int32_t pageNo = AddFilledPage(pm, 0xA5);
  TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
  EXPECT_EQ(db.State(), 1);
  EXPECT_EQ(db.WriteChangesState(), 2);
  EXPECT_EQ(db.PageType(pageNo), ptTableRecord);
  EXPECT_EQ(db.PageData(pageNo)[0], 0xA5);
  EXPECT_EQ(db.PageData(pageNo)[4055], 0xA5);
  const int32_t pageState = db.PageState(pageNo);
  ChangePage(pm, pageNo, 0x5A);
  pm.ApplyChanges(kSession);
  db = TQVTRawDatabase::Load(FPath);
  EXPECT_EQ(db.State(), 2);
  EXPECT_EQ(db.WriteChangesState(), 2);
  EXPECT_EQ(db.PageData(pageNo)[0], 0x5A);
  EXPECT_EQ(db.PageState(pageNo), NextPageState(pageState));
}

TEST_F(DiskPageManagerTest, ACommitWithoutChangesTouchesNothing) {
  MakeFile();
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  const int32_t pageNo = AddFilledPage(pm, 0x33);
  const std::vector<uint8_t> before = ReadFileBytes(FPath);
  TQVTFileFaults count(pm.DatabaseFile()->FileName());
  pm.ApplyChanges(kSession);                         // everything committed already
  pm.ApplyChanges(7);                                // a session that never used the manager
  EXPECT_EQ(CachedFill(pm, 3, pageNo, true), 0x33);  // a session that only reads
  pm.ApplyChanges(3);
  EXPECT_EQ(count.Calls(TQVTFileOp::foWrite), 0);
  EXPECT_EQ(count.Calls(TQVTFileOp::foLock), 0);
  EXPECT_EQ(ReadFileBytes(FPath), before);
}

TEST_F(DiskPageManagerTest, ARefusedCommitDoesNotMarkTheFile) {
  MakeFile();
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  const int32_t pageNo = AddFilledPage(pm, 0x01);
  ChangePage(pm, pageNo, 0x02);
  TQVTPageRef pinned = TQVTPageRef::Get(pm, kSession, pageNo, ptTableRecord, false);
  const std::vector<uint8_t> before = ReadFileBytes(FPath);
  ExpectQVTError([&] { pm.ApplyChanges(kSession); }, 20086, "Cannot write used page");
  EXPECT_EQ(ReadFileBytes(FPath), before);
  pinned.Reset();
  pm.ApplyChanges(kSession);
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).PageData(pageNo)[0], 0x02);
}

TEST_F(DiskPageManagerTest, HeaderLockHeldAtCommit) {
  MakeFile();
  TQVTDiskPageManager pm, holder;
  Open(pm, FPath);
  Open(holder, FPath);
  const int32_t pageNo = AddFilledPage(pm, 0x01);
  ChangePage(pm, pageNo, 0x02);
  ASSERT_TRUE(holder.LockDBHeader());
  const std::vector<uint8_t> before = ReadFileBytes(FPath);
  ExpectQVTError([&] { pm.ApplyChanges(kSession); }, 20213, "Database is locked");
  EXPECT_EQ(ReadFileBytes(FPath), before);
  ASSERT_TRUE(holder.UnlockDBHeader());
  pm.ApplyChanges(kSession);  // the changes were kept
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).PageData(pageNo)[0], 0x02);
}

// Three changed pages; the commit writes the header, the pages, the header.
class CommitFaultTest : public DiskPageManagerTest {
 protected:
  void Prepare() {
    MakeFile(48, 8);
    FManager = std::make_unique<TQVTDiskPageManager>();
    Open(*FManager, FPath);
    for (uint8_t fill : {1, 2, 3}) FPages.push_back(AddFilledPage(*FManager, fill));
    for (int32_t pageNo : FPages) ChangePage(*FManager, pageNo, 0xEE);
  }
  std::string FileName() const { return FManager->DatabaseFile()->FileName(); }
  bool ReopenNeedsRepair() {
    FManager.reset();
    TQVTDiskPageManager pm;
    return Open(pm, FPath).RepairNeeded;
  }

  std::unique_ptr<TQVTDiskPageManager> FManager;
  std::vector<int32_t> FPages;
};

TEST_F(CommitFaultTest, WritesAndFlushesOfACommitInOrder) {
  Prepare();
  TQVTFileFaults count(FileName());
  TQVTFileFaults journal(TQVTJournal::FileNameFor(FileName()));
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(count.Calls(TQVTFileOp::foWrite), 5);  // header, 3 pages, header
  EXPECT_EQ(count.Calls(TQVTFileOp::foFlush), 1);  // before the journal goes
  // Records, seal, invalidation; flushed after the seal (records and slot
  // at once) and after the invalidation.
  EXPECT_EQ(journal.Calls(TQVTFileOp::foWrite), 3);
  EXPECT_EQ(journal.Calls(TQVTFileOp::foFlush), 2);
  EXPECT_FALSE(ReopenNeedsRepair());
}

// A commit that fails anywhere leaves the file as it was; a failure before
// the first page was written keeps the transaction for a retry, a later one
// rolls the whole transaction back. Never is a part of it committed.
TEST_F(CommitFaultTest, AFailedCommitIsRolledBackWhole) {
  struct Case {
    bool Journal;  // the fault is in the journal file (else the database)
    TQVTFileOp Op;
    int64_t At;
    bool Kept;  // the transaction is still there for a retry
  } cases[] = {{true, TQVTFileOp::foWrite, 1, true},   {true, TQVTFileOp::foFlush, 1, true},
               {true, TQVTFileOp::foWrite, 2, true},   {false, TQVTFileOp::foWrite, 1, true},
               {false, TQVTFileOp::foWrite, 2, false}, {false, TQVTFileOp::foWrite, 4, false},
               {false, TQVTFileOp::foWrite, 5, false}, {false, TQVTFileOp::foFlush, 1, false},
               {true, TQVTFileOp::foWrite, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Journal << " " << static_cast<int>(c.Op) << " " << c.At);
    FPages.clear();
    Prepare();
    const std::vector<uint8_t> before = ReadFileBytes(FPath);
    {
      TQVTFileFaults faults(c.Journal ? TQVTJournal::FileNameFor(FileName()) : FileName());
      faults.Fail(c.Op, c.At, EIO, 2);  // the retry after a reopen fails too
      EXPECT_THROW(FManager->ApplyChanges(kSession), EQVTException);
    }
    EXPECT_EQ(ReadFileBytes(FPath), before);
    // The header lock and the journal lock byte were released.
    EXPECT_EQ(FManager->LockDBHeaderCount(), 0);
    EXPECT_FALSE(FManager->DatabaseFile()->IsByteLocked(TQVTJournal::kOffsetToJournalByte));
    FManager->ApplyChanges(kSession);
    const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
    for (int32_t pageNo : FPages)
      EXPECT_EQ(db.PageData(pageNo)[0] == 0xEE, c.Kept) << "page " << pageNo;
    EXPECT_FALSE(ReopenNeedsRepair());
  }
}

// A file marked as needing repair by a commit written without a journal
// keeps the mark through later commits.
TEST_F(CommitFaultTest, AMarkThatACommitDidNotSetStays) {
  Prepare();
  FManager.reset();
  std::vector<uint8_t> bytes = ReadFileBytes(FPath);
  bytes[42] = 1;
  WriteFileBytes(FPath, bytes);
  FManager = std::make_unique<TQVTDiskPageManager>();
  EXPECT_TRUE(Open(*FManager, FPath).RepairNeeded);
  ChangePage(*FManager, FPages[0], 0x44);
  FManager->ApplyChanges(kSession);
  const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
  EXPECT_EQ(db.WriteChangesState(), 1);
  EXPECT_EQ(db.PageData(FPages[0])[0], 0x44);
  EXPECT_TRUE(ReopenNeedsRepair());
}

TEST_F(CommitFaultTest, ACrashAtAnyWriteIsRolledBackAtTheNextOpen) {
  Prepare();
  int64_t writes = 0;
  {
    TQVTFileFaults count;
    FManager->ApplyChanges(kSession);
    writes = count.Calls(TQVTFileOp::foWrite);
  }
  // Both files stop changing after `crashAt` writes of the commit, as if the
  // process died there.
  for (int64_t crashAt = 0; crashAt <= writes; ++crashAt) {
    SCOPED_TRACE(crashAt);
    FManager.reset();
    FPages.clear();
    Prepare();
    {
      TQVTFileFaults faults;
      faults.CrashAfterWrites(crashAt);
      FManager->ApplyChanges(kSession);
      FManager.reset();  // the process is gone
    }
    // The next open rolls back what the commit wrote before its end.
    EXPECT_FALSE(ReopenNeedsRepair());
    const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
    for (int32_t pageNo : FPages)
      EXPECT_EQ(db.PageData(pageNo)[0] == 0xEE, crashAt == writes) << "page " << pageNo;
  }
}

TEST_F(DiskPageManagerTest, ReleasedPagesAreMarkedAndFreedAtCommit) {
  MakeFile(48, 8);
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  std::set<int32_t> allocated;
  for (int i = 0; i < 4; ++i) allocated.insert(AddFilledPage(pm, static_cast<uint8_t>(i)));
  pm.RemovePage(kSession, 3);
  ExpectMapMatches(FPath, allocated);  // nothing happens before the commit
  pm.ApplyChanges(kSession);
  allocated.erase(3);
  const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
  EXPECT_EQ(db.PageState(3), 0x7FFFFFFF);
  ExpectMapMatches(FPath, allocated);
  // Rolled-back allocations go back to free space.
  const int32_t added = AddFilledPage(pm, 9, /*Commit=*/false);
  pm.CancelChanges(kSession);
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).PageState(added), 0x7FFFFFFF);
  ExpectMapMatches(FPath, allocated);
}

// --- a file open for this handle alone ------------------------------------------------

// The PFS bits of the ordinary pages of the file at Path.
std::set<int32_t> MarkedPages(const std::string& Path) {
  const TQVTRawDatabase db = TQVTRawDatabase::Load(Path);
  std::set<int32_t> marked;
  for (int32_t n = 0; n < db.TotalPageCount(); ++n)
    if (!db.IsMapPage(n) && db.PFSBit(n)) marked.insert(n);
  return marked;
}

// Adds Count pages filled with Fill for the session, uncommitted.
std::set<int32_t> AddPages(TQVTDiskPageManager& Manager, int Count, uint8_t Fill) {
  std::set<int32_t> pages;
  for (int i = 0; i < Count; ++i) pages.insert(AddFilledPage(Manager, Fill, /*Commit=*/false));
  return pages;
}

// On a file two handles share, a page allocated for a transaction is only
// reserved: free in the map until the commit marks it, never handed to the
// other handle, never cut off by the other's shrink, and given back by a
// rollback or a close without a write.
TEST_F(DiskPageManagerTest, ASharedFileReservesTheTransactionsPagesUntilItsCommit) {
  MakeFile(48, 8);
  TQVTDiskPageManager a, b;
  Open(a, FPath);
  Open(b, FPath);
  ASSERT_TRUE(a.ReservesPages());
  const int32_t first = AddFilledPage(a, 1, /*Commit=*/false);
  const int32_t second = AddFilledPage(b, 2, /*Commit=*/false);
  EXPECT_NE(first, second);
  ExpectMapMatches(FPath, {});
  a.ApplyChanges(kSession);
  ExpectMapMatches(FPath, {first});
  EXPECT_FALSE(a.IsReservedHere(first));
  b.CancelChanges(kSession);
  ExpectMapMatches(FPath, {first});
  // A page given back is free again (the spares are allocated first).
  b.DropSpareReservations();
  EXPECT_FALSE(b.HasReservations());
  EXPECT_EQ(AddFilledPage(b, 3, /*Commit=*/false), second);
  b.CancelChanges(kSession);

  // b reserves enough pages to grow the file; a's release would cut the
  // tail they lie in, but they stay.
  const std::set<int32_t> many = AddPages(b, 150, 4);
  const int32_t highest = *many.rbegin();
  a.RemovePage(kSession, first);
  a.ApplyChanges(kSession);
  EXPECT_GT(TQVTRawDatabase::Load(FPath).TotalPageCount(), highest);
  ExpectMapMatches(FPath, {});
  b.ApplyChanges(kSession);
  ExpectMapMatches(FPath, many);
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).PageData(highest)[0], 4);

  // A handle that goes away takes its reservations (spares included) with
  // it.
  const std::set<int32_t> lost = AddPages(b, 3, 5);
  b.CloseDatabase();
  ExpectMapMatches(FPath, many);
  a.DropSpareReservations();
  for (int32_t pageNo : lost) EXPECT_FALSE(a.AnyPageReserved(pageNo, 1)) << pageNo;
  const std::set<int32_t> taken = AddPages(a, 3, 6);
  a.ApplyChanges(kSession);
  std::set<int32_t> all = many;
  all.insert(taken.begin(), taken.end());
  ExpectMapMatches(FPath, all);
}

// An allocation on a shared file reserves the next free pages too; the
// allocations after it take them without the header lock, the map never
// marks the ones not handed out, and no other handle gets them while they
// are held.
TEST_F(DiskPageManagerTest, SpareReservationsServeTheNextAllocationsWithoutTheHeaderLock) {
  MakeFile(48, 8);
  TQVTDiskPageManager a, b;
  Open(a, FPath);
  Open(b, FPath);
  std::set<int32_t> handedOut{AddFilledPage(a, 1, /*Commit=*/false)};
  // As many as are free without a growth, up to kReservedAtOnce in all.
  const int32_t spares = a.SpareReservationCount();
  ASSERT_GT(spares, 0);
  ASSERT_LT(spares, TQVTDiskPageManager::kReservedAtOnce);
  ASSERT_TRUE(b.LockDBHeader());
  for (int32_t k = 0; k < spares; ++k) handedOut.insert(AddFilledPage(a, 2, /*Commit=*/false));
  EXPECT_EQ(handedOut.size(), static_cast<size_t>(spares + 1));
  EXPECT_EQ(a.SpareReservationCount(), 0);
  ASSERT_TRUE(b.UnlockDBHeader());
  // The next allocation takes the header lock again and reserves anew.
  handedOut.insert(AddFilledPage(a, 3, /*Commit=*/false));
  EXPECT_EQ(handedOut.size(), static_cast<size_t>(spares + 2));
  EXPECT_GT(a.SpareReservationCount(), 0);
  a.ApplyChanges(kSession);
  ExpectMapMatches(FPath, handedOut);
  // The spares stay a's: free in the map, never handed to b.
  const std::set<int32_t> others = AddPages(b, 20, 4);
  for (int32_t pageNo : others) EXPECT_FALSE(a.IsReservedHere(pageNo)) << pageNo;
  b.CancelChanges(kSession);
  b.DropSpareReservations();
  // A handle that becomes the sole writer gives them back.
  a.SetSingleUserWriter(true);
  EXPECT_FALSE(a.HasReservations());
  a.SetSingleUserWriter(false);
  const std::set<int32_t> rest = AddPages(b, 1, 5);
  EXPECT_EQ(handedOut.count(*rest.begin()), 0u);
  EXPECT_LT(*rest.begin(), *others.begin());
  b.CancelChanges(kSession);
}

TEST_F(DiskPageManagerTest, SoleWriterWritesTheMapOnceAtTheCommit) {
  // 48-byte pages: 150 pages span several PFS and EAM pages.
  auto pm = std::make_unique<TQVTDiskPageManager>();
  pm->CreateAndOpenDatabase(FPath, NoPassword(), 48, 8);
  ASSERT_TRUE(pm->IsSoleWriter());
  const std::set<int32_t> first = AddPages(*pm, 5, 0x11);
  std::set<int32_t> committed = first;
  pm->ApplyChanges(kSession);
  {
    TQVTFileFaults count(pm->DatabaseFile()->FileName());
    TQVTFileFaults journal(TQVTJournal::FileNameFor(pm->DatabaseFile()->FileName()));
    const std::set<int32_t> added = AddPages(*pm, 150, 0x22);
    EXPECT_EQ(count.Calls(TQVTFileOp::foWrite), 0) << "nothing is written before the commit";
    EXPECT_EQ(journal.Calls(TQVTFileOp::foWrite), 0);
    EXPECT_EQ(pm->PageCount(), pm->DBHeader()->TotalPageCount);
    pm->ApplyChanges(kSession);
    // The pages, the map pages that changed, the header three times.
    EXPECT_LE(count.Calls(TQVTFileOp::foWrite), 150 + 12 + 3);
    // One seal for the map, the header and the pages: the new pages need no
    // pre-image. Records and slot flushed once, the invalidation once.
    EXPECT_EQ(journal.Calls(TQVTFileOp::foWrite), 3);
    EXPECT_EQ(journal.Calls(TQVTFileOp::foFlush), 2);
    committed.insert(added.begin(), added.end());
  }
  ExpectMapMatches(FPath, committed);
  // A rollback leaves the stored map as it was, once its changes are written.
  AddPages(*pm, 40, 0x33);
  pm->CancelChanges(kSession);
  pm.reset();
  ExpectMapMatches(FPath, committed);

  TQVTDiskPageManager reopened;
  const TOpenResult opened = Open(reopened, FPath, /*MultiUser=*/false);
  EXPECT_FALSE(opened.RepairNeeded);
  for (int32_t pageNo : committed)
    ASSERT_EQ(CachedFill(reopened, kSession, pageNo, false), first.count(pageNo) ? 0x11 : 0x22)
        << pageNo;
  const int32_t next = AddFilledPage(reopened, 0x44);
  EXPECT_FALSE(committed.count(next));
  committed.insert(next);
  ExpectMapMatches(FPath, committed);
}

// A crash at any write of a commit whose allocations waited in memory never
// leaves a page in use marked free: what the file held before the commit is
// marked, and a reopened file hands none of it out again.
TEST_F(DiskPageManagerTest, SoleWriterCrashAtAnyWriteOfACommitKeepsPagesInUseMarked) {
  std::set<int32_t> before, added;
  int32_t stateBefore = 0;
  auto prepare = [&] {
    auto pm = std::make_unique<TQVTDiskPageManager>();
    pm->CreateAndOpenDatabase(FPath, NoPassword(), 48, 8);
    before = AddPages(*pm, 5, 0x11);
    pm->ApplyChanges(kSession);
    stateBefore = TQVTRawDatabase::Load(FPath).State();
    added = AddPages(*pm, 100, 0x22);
    return pm;
  };
  int64_t writes = 0;
  {
    auto pm = prepare();
    TQVTFileFaults count(pm->DatabaseFile()->FileName());
    pm->ApplyChanges(kSession);
    writes = count.Calls(TQVTFileOp::foWrite);
  }
  for (int64_t crashAt = 0; crashAt <= writes; ++crashAt) {
    SCOPED_TRACE(crashAt);
    {
      auto pm = prepare();
      TQVTFileFaults faults(pm->DatabaseFile()->FileName());
      faults.CrashAfterWrites(crashAt);
      pm->ApplyChanges(kSession);
      pm.reset();  // the process is gone
    }
    const std::set<int32_t> marked = MarkedPages(FPath);
    for (int32_t pageNo : before) ASSERT_TRUE(marked.count(pageNo)) << pageNo;
    // A commit the header records as done has its pages marked.
    const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
    if (db.WriteChangesState() == 2 && db.State() != stateBefore)
      for (int32_t pageNo : added) ASSERT_TRUE(marked.count(pageNo)) << pageNo;
    TQVTDiskPageManager reopened;
    const TOpenResult opened = Open(reopened, FPath, /*MultiUser=*/false);
    if (crashAt == writes) {
      EXPECT_FALSE(opened.RepairNeeded);
      EXPECT_EQ(marked.size(), 105u);
    }
    if (opened.RepairNeeded) continue;
    for (int i = 0; i < 20; ++i) {
      const int32_t pageNo = AddFilledPage(reopened, 0x55);
      ASSERT_FALSE(before.count(pageNo)) << "page " << pageNo << " handed out twice";
    }
  }
}

// A commit that fails on a file opened for this handle alone is rolled
// back together with the map changes that waited in memory and that it
// wrote first: its own session's allocations go back with its transaction,
// another session's keep waiting, are written by that session's commit and
// are never handed out twice. The failing write is a map page, the header
// or a page of the commit.
TEST_F(DiskPageManagerTest, SoleWriterFailedCommitKeepsOtherSessionsAllocationsWaiting) {
  constexpr int32_t kOtherSession = 1;
  for (int64_t failAt : {1, 2, 4, 9, 25}) {
    SCOPED_TRACE(failAt);
    auto pm = std::make_unique<TQVTDiskPageManager>();
    pm->CreateAndOpenDatabase(FPath, NoPassword(), 48, 8);
    std::set<int32_t> committed = AddPages(*pm, 5, 0x11);
    pm->ApplyChanges(kSession);
    std::set<int32_t> other;
    for (int i = 0; i < 30; ++i) {
      TQVTPageRef page = TQVTPageRef::Add(*pm, kOtherSession, ptTableRecord);
      std::memset(page->PageData(), 0x77, page->PageDataSize());
      other.insert(page->PageNo());
    }
    AddPages(*pm, 30, 0x22);
    {
      TQVTFileFaults faults(pm->DatabaseFile()->FileName());
      faults.Fail(TQVTFileOp::foWrite, failAt, ENOSPC, 2);  // the write and its retry
      EXPECT_THROW(pm->ApplyChanges(kSession), EQVTException);
    }
    // The file as before the commit; the rollback of the transaction may
    // have cut the file and so written the other session's allocations.
    std::set<int32_t> withOther = committed;
    withOther.insert(other.begin(), other.end());
    EXPECT_TRUE(testing::MapMismatch(FPath, committed).empty() ||
                testing::MapMismatch(FPath, withOther).empty());
    // A commit that failed before its first page keeps the transaction for
    // a retry; this caller gives it up.
    pm->CancelChanges(kSession);
    const std::set<int32_t> next = AddPages(*pm, 30, 0x33);
    for (int32_t pageNo : next) ASSERT_FALSE(other.count(pageNo)) << "handed out twice";
    pm->ApplyChanges(kOtherSession);
    pm->ApplyChanges(kSession);
    committed.insert(other.begin(), other.end());
    committed.insert(next.begin(), next.end());
    pm.reset();
    ExpectMapMatches(FPath, committed);
    TQVTDiskPageManager reopened;
    EXPECT_FALSE(Open(reopened, FPath, /*MultiUser=*/false).RepairNeeded);
    for (int32_t pageNo : other) ASSERT_EQ(CachedFill(reopened, kSession, pageNo, false), 0x77);
    for (int32_t pageNo : next) ASSERT_EQ(CachedFill(reopened, kSession, pageNo, false), 0x33);
  }
}

TEST_F(DiskPageManagerTest, ChangedPagesBeyondTheCacheWaitOutsideMemoryUnlessEncrypted) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    Settings().PageCacheCapacity = 8;
    std::vector<int32_t> pages;
    {
      TQVTDiskPageManager pm;
      pm.CreateAndOpenDatabase(FPath, encrypted ? Secret() : NoPassword(), 4096, 8);
      for (int i = 0; i < 50; ++i)
        pages.push_back(AddFilledPage(pm, static_cast<uint8_t>(i), /*Commit=*/false));
      // The spill file is not encrypted: pages of an encrypted file stay.
      EXPECT_EQ(pm.SpilledPageCount(), encrypted ? 0 : 50 - 4 * 8);
      pm.ApplyChanges(kSession);
      EXPECT_EQ(pm.SpilledPageCount(), 0);
    }
    TQVTDiskPageManager reopened;
    Open(reopened, FPath, /*MultiUser=*/false, /*ReadOnly=*/false,
         encrypted ? Secret() : NoPassword());
    for (int i = 0; i < 50; ++i) ASSERT_EQ(CachedFill(reopened, kSession, pages[i], false), i);
  }
}

// A commit of changed pages that wait in the spill file, cut short at any
// write: the journal holds the database's bytes of each page, never the
// spilled image, so that the next open gives back exactly the old pages.
TEST_F(DiskPageManagerTest, ACrashAtAnyWriteOfACommitOfSpilledPagesIsRolledBack) {
  Settings().PageCacheCapacity = 8;
  constexpr int kPages = 40;
  std::vector<int32_t> pages;
  const auto prepare = [&] {
    auto pm = std::make_unique<TQVTDiskPageManager>();
    pm->CreateAndOpenDatabase(FPath, NoPassword(), 512, 8);
    pages.clear();
    for (int i = 0; i < kPages; ++i)
      pages.push_back(AddFilledPage(*pm, static_cast<uint8_t>(i + 1), /*Commit=*/false));
    pm->ApplyChanges(kSession);
    for (int32_t pageNo : pages) ChangePage(*pm, pageNo, 0xEE);
    EXPECT_EQ(pm->SpilledPageCount(), kPages - 4 * 8);
    return pm;
  };
  int64_t writes = 0;
  {
    auto pm = prepare();
    TQVTFileFaults count;
    pm->ApplyChanges(kSession);
    writes = count.Calls(TQVTFileOp::foWrite);
  }
  for (int64_t crashAt = 0; crashAt <= writes; ++crashAt) {
    SCOPED_TRACE(crashAt);
    {
      auto pm = prepare();
      TQVTFileFaults faults;
      faults.CrashAfterWrites(crashAt);
      pm->ApplyChanges(kSession);
    }  // the process is gone
    TQVTDiskPageManager reopened;
    EXPECT_FALSE(Open(reopened, FPath, /*MultiUser=*/false).RepairNeeded);
    for (int i = 0; i < kPages; ++i)
      ASSERT_EQ(CachedFill(reopened, kSession, pages[i], false), crashAt == writes ? 0xEE : i + 1)
          << pages[i];
  }
}

// --- page access ------------------------------------------------------------------------

TEST_F(DiskPageManagerTest, MapPagesAreNotPages) {
  MakeFile(48, 8);
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  AddFilledPage(pm, 1);
  for (int32_t pageNo : {0, 1}) {
    const std::string message = "Cannot delete PFS or EAM page. PageNo=" + std::to_string(pageNo);
    ExpectQVTError([&] { pm.GetPage(kSession, pageNo, 255, false); }, 30434, message);
    ExpectQVTError([&] { pm.RemovePage(kSession, pageNo); }, 30434, message);
  }
  EXPECT_FALSE(pm.HasSessionChanges(kSession));
}

TEST_F(DiskPageManagerTest, PagesBeyondTheFileReadAsZeros) {
  // A small cache: the pages read below get the buffers of evicted pages,
  // which held other images.
  Settings().PageCacheCapacity = 2;
  MakeFile(48, 8);
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  std::vector<int32_t> filled;
  for (int i = 0; i < 6; ++i) filled.push_back(AddFilledPage(pm, 0x77));
  for (int32_t pageNo : filled) ASSERT_EQ(CachedFill(pm, kSession, pageNo, false), 0x77);
  for (int32_t pageNo : filled) ASSERT_EQ(CachedFill(pm, kSession, pageNo, false), 0x77);
  ExpectQVTError([&] { pm.GetPage(kSession, 40, ptTableRecord, false); }, 20153,
                 "Invalid page type. Possible data corruption. Expecting type 10, but found 0");
  TQVTPageRef page = TQVTPageRef::Get(pm, kSession, 41, TQVTPageManager::kAnyPageType, false);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(page->PageBuffer()[i], 0) << i;
}

TEST_F(DiskPageManagerTest, PageRegions) {
  MakeFile();
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  const int32_t pageNo = AddFilledPage(pm, 0x10);
  uint8_t buffer[100] = {};
  ExpectQVTError([&] { pm.ReadPageRegion(buffer, pageNo, 4000, 100); }, 10476,
                 "Error - invalid page offset = 4100, page size = 4096");
  ExpectQVTError([&] { pm.WritePageRegion(buffer, pageNo, 4000, 100); }, 10477,
                 "Error - invalid page offset = 4100, page size = 4096");
  const uint8_t data[] = {1, 2, 3, 4, 5};
  pm.WritePageRegion(data, pageNo, 4091, 5);  // the last bytes of the page
  pm.ReadPageRegion(buffer, pageNo, 4090, 6);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{0x10, 1, 2, 3, 4, 5}));
  const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
  EXPECT_EQ(db.Bytes[db.PageAt(pageNo) + 4095], 5);
  EXPECT_EQ(db.Bytes.size(), db.PageAt(pageNo + 1) + 4096u * 3);  // the file did not grow
}

TEST_F(DiskPageManagerTest, PageStates) {
  MakeFile(48, 8);
  TQVTDiskPageManager single, shared;
  Open(single, FPath, /*MultiUser=*/false);
  const int32_t pageNo = AddFilledPage(single, 1);
  const int32_t stored = TQVTRawDatabase::Load(FPath).PageState(pageNo);
  EXPECT_EQ(single.InternalReadPageState(pageNo), 0x7FFFFFFF);  // single-user: not asked
  single.CloseDatabase();
  Open(shared, FPath, /*MultiUser=*/true);
  EXPECT_EQ(shared.InternalReadPageState(pageNo), stored);
  EXPECT_EQ(shared.InternalReadPageState(500), 0x7FFFFFFF);  // beyond the file
  shared.InternalWritePageState(pageNo, 12345);
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).PageState(pageNo), 12345);
  EXPECT_EQ(shared.InternalReadPageState(pageNo), 12345);
}

// --- several handles -----------------------------------------------------------------------

TEST_F(DiskPageManagerTest, AnotherHandleSeesACommitThroughThePageState) {
  MakeFile(48, 8);
  TQVTDiskPageManager writer, reader;
  Open(writer, FPath);
  Open(reader, FPath);
  const int32_t pageNo = AddFilledPage(writer, 0x01);
  bool reloaded = false;
  EXPECT_EQ(CachedFill(reader, kSession, pageNo, true, &reloaded), 0x01);
  EXPECT_TRUE(reloaded);
  ChangePage(writer, pageNo, 0x02);
  writer.ApplyChanges(kSession);
  // Without synchronisation the reader keeps its cached image ...
  EXPECT_EQ(CachedFill(reader, kSession, pageNo, false, &reloaded), 0x01);
  EXPECT_FALSE(reloaded);
  // ... with it the changed State makes it read the page again.
  EXPECT_EQ(CachedFill(reader, kSession, pageNo, true, &reloaded), 0x02);
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(CachedFill(reader, kSession, pageNo, true, &reloaded), 0x02);
  EXPECT_FALSE(reloaded);  // unchanged since: no second read
  // The current page count follows the other handle's growth; the count
  // known lately is never more than the file's.
  for (int i = 0; i < 10; ++i) AddFilledPage(writer, 0x03);
  EXPECT_LE(reader.GetPageCount(), TQVTRawDatabase::Load(FPath).TotalPageCount());
  EXPECT_EQ(reader.GetCurrentPageCount(), TQVTRawDatabase::Load(FPath).TotalPageCount());
  EXPECT_EQ(reader.GetPageCount(), TQVTRawDatabase::Load(FPath).TotalPageCount());
}

TEST_F(DiskPageManagerTest, ATableLockedByTheSessionKeepsItsCachedPages) {
  MakeFile(48, 8);
  TQVTDiskPageManager writer, reader;
  Open(writer, FPath);
  Open(reader, FPath);
  const int32_t pageNo = AddFilledPage(writer, 0x01);
  TQVTDiskTablePagesCacheManager& tables = *reader.TablePagesCacheManager();
  constexpr int32_t kTable = 42;
  tables.TableIsSLocked(kSession, kTable);
  tables.SetIsMostUpdatedLoaded(kSession, kTable, 7);
  tables.BeginWorkWithTable(kSession, kTable);
  EXPECT_EQ(CachedFill(reader, kSession, pageNo, true), 0x01);  // read under table state 7
  int32_t state = 0;
  ASSERT_TRUE(reader.FindSession(kSession) != nullptr);
  {
    TQVTPageRef page = TQVTPageRef::Get(reader, kSession, pageNo, ptTableRecord, false);
    ASSERT_TRUE(page->GetTableState(kSession, state));
    EXPECT_EQ(state, 7);
  }
  ChangePage(writer, pageNo, 0x02);
  writer.ApplyChanges(kSession);
  // While the table state is known, the cached page is trusted as it is.
  TQVTFileFaults count(reader.DatabaseFile()->FileName());
  EXPECT_EQ(CachedFill(reader, kSession, pageNo, true), 0x01);
  EXPECT_EQ(count.Calls(TQVTFileOp::foRead), 0);
  tables.EndWorkWithTable(kSession, kTable);
  tables.TableIsSUnlocked(kSession, kTable);
  EXPECT_EQ(CachedFill(reader, kSession, pageNo, true), 0x02);
}

TEST_F(DiskPageManagerTest, TheHeaderLockNests) {
  MakeFile();
  TQVTDiskPageManager pm, other;
  Open(pm, FPath);
  Open(other, FPath);
  ASSERT_TRUE(pm.LockDBHeader());
  ASSERT_TRUE(pm.LockDBHeader());
  EXPECT_EQ(pm.LockDBHeaderCount(), 2);
  EXPECT_TRUE(pm.UnlockDBHeader());
  EXPECT_FALSE(other.LockDBHeader());  // still held
  EXPECT_TRUE(other.DatabaseFile()->IsByteLocked(360));
  EXPECT_TRUE(pm.UnlockDBHeader());
  EXPECT_EQ(pm.LockDBHeaderCount(), 0);
  EXPECT_FALSE(pm.UnlockDBHeader());  // nothing left to unlock
  EXPECT_TRUE(other.LockDBHeader());
  EXPECT_TRUE(other.UnlockDBHeader());
}

TEST_F(DiskPageManagerTest, TryLockWithRetries) {
  struct Case {
    int32_t tries;
    int32_t succeedAt;  // call that succeeds; 0 = none
    bool result;
    int32_t calls;
  } cases[] = {{3, 0, false, 3},
               {3, 2, true, 2},
               {1, 0, false, 1},
               {0, 0, false, 1},
               {4500, 4500, true, 4500}};
  for (const Case& c : cases) {
    int32_t calls = 0;
    const bool result = TQVTDiskPageManager::TryLockWithRetries(
        [&] { return ++calls == c.succeedAt; }, TQVTRetry{c.tries, 20});
    EXPECT_EQ(result, c.result) << c.tries;
    EXPECT_EQ(calls, c.calls) << c.tries;
  }
}

// --- a database behind an executable stub ---------------------------------------------------

TEST_F(DiskPageManagerTest, ADatabaseBehindAStub) {
  MakeFile(48, 8);
  int32_t pageNo = -1;
  {
    TQVTDiskPageManager pm;
    Open(pm, FPath);
    pageNo = AddFilledPage(pm, 0x61);
  }
  constexpr size_t kStub = 5000;
  std::vector<uint8_t> bytes(kStub);
  std::mt19937 random(5);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>('a' + random() % 26);  // no signature
  const std::vector<uint8_t> database = ReadFileBytes(FPath);
  bytes.insert(bytes.end(), database.begin(), database.end());
  const std::string stubbed = FDir.File("program.exe");
  WriteFileBytes(stubbed, bytes);

  TQVTDiskPageManager pm, other;
  EXPECT_FALSE(Open(pm, stubbed).RepairNeeded);
  EXPECT_EQ(pm.OffsetToDBHeader(), 5000);
  EXPECT_EQ(pm.OffsetToFirstPage(), 5380);
  EXPECT_EQ(pm.GetPagePosition(pageNo), 5380 + 48 * pageNo);
  EXPECT_TRUE(pm.DatabaseFile()->HeldRanges().empty());  // the open released its lock
  EXPECT_EQ(CachedFill(pm, kSession, pageNo, false), 0x61);
  ChangePage(pm, pageNo, 0x62);
  pm.ApplyChanges(kSession);
  const TQVTRawDatabase db = TQVTRawDatabase::Load(stubbed, kStub);
  EXPECT_EQ(db.PageData(pageNo)[0], 0x62);
  EXPECT_EQ(db.State(), 2);
  for (size_t i = 0; i < kStub; ++i) ASSERT_EQ(db.Bytes[i], bytes[i]) << i;

  // Lock bytes at base + 359, 360 and 376; nothing at the stub's own bytes.
  Open(other, stubbed);
  struct Case {
    bool (TQVTDiskPageManager::*lock)();
    bool (TQVTDiskPageManager::*unlock)();
    int64_t offset;
  } cases[] = {
      {&TQVTDiskPageManager::LockTables, &TQVTDiskPageManager::UnlockTables, 5359},
      {&TQVTDiskPageManager::LockDBHeader, &TQVTDiskPageManager::UnlockDBHeader, 5360},
      {&TQVTDiskPageManager::LockLastObjectID, &TQVTDiskPageManager::UnlockLastObjectID, 5376},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_TRUE((pm.*c.lock)());
    EXPECT_TRUE(other.DatabaseFile()->IsByteLocked(c.offset));
    EXPECT_FALSE(other.DatabaseFile()->IsByteLocked(c.offset - 5000));
    EXPECT_FALSE((other.*c.lock)());
    ASSERT_TRUE((pm.*c.unlock)());
    EXPECT_FALSE(other.DatabaseFile()->IsByteLocked(c.offset));
  }
  ASSERT_TRUE(pm.LockPageByte(pageNo, 7));
  EXPECT_TRUE(other.IsPageByteLocked(pageNo, 7));
  EXPECT_TRUE(other.DatabaseFile()->IsByteLocked(5380 + 48 * pageNo + 7));
  EXPECT_TRUE(other.IsPageRegionLocked(pageNo, 0, 10));
  EXPECT_FALSE(other.IsPageRegionLocked(pageNo, 8, 10));
  EXPECT_TRUE(pm.UnlockPageByte(pageNo, 7));
  EXPECT_TRUE(pm.DatabaseFile()->HeldRanges().empty());
}

// --- read-only files and object identifiers -------------------------------------------------

TEST_F(DiskPageManagerTest, ObjectIdentifiers) {
  TQVTDiskPageManager pm;
  pm.CreateAndOpenDatabase(FPath, NoPassword(), 4096, 8);
  EXPECT_EQ(pm.GetNextObjectID(), 1);
  EXPECT_EQ(pm.GetNextObjectID(), 2);
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).LastObjectID(), 2);
  pm.CloseDatabase();
  ExpectQVTError([&] { pm.GetNextObjectID(); }, 30399, "Error - database file is not opened.");
  Open(pm, FPath);
  EXPECT_EQ(pm.GetNextObjectID(), 3);
  TQVTDiskPageManager other;
  Open(other, FPath);
  ASSERT_TRUE(other.LockLastObjectID());
  ExpectQVTError([&] { pm.GetNextObjectID(); }, 30401,
                 "Cannot get NextObjectID. File area is Locked.");
  ASSERT_TRUE(other.UnlockLastObjectID());
  EXPECT_EQ(other.GetNextObjectID(), 4);
  // A counter at the end of its range is not wrapped into negative numbers.
  const uint8_t largest[] = {0xFF, 0xFF, 0xFF, 0x7F};
  pm.DatabaseFile()->WriteBuffer(largest, 4, 376, 0);
  ExpectQVTError([&] { pm.GetNextObjectID(); }, 30435,
                 "Cannot get NextObjectID. The last object identifier 2147483647 is the largest "
                 "possible");
}

TEST_F(DiskPageManagerTest, AFileWithoutWritePermissionOpensReadOnlyAndSingleUser) {
  MakeFile();
  {
    TQVTDiskPageManager pm;
    Open(pm, FPath);
    AddFilledPage(pm, 0x21);
    EXPECT_EQ(pm.GetNextObjectID(), 1);
  }
  ASSERT_EQ(::chmod(FPath.c_str(), 0444), 0);
  const std::vector<uint8_t> before = ReadFileBytes(FPath);
  TQVTDiskPageManager a, b;
  const TOpenResult opened = Open(a, FPath, /*MultiUser=*/true);
  EXPECT_TRUE(opened.ReadOnly);
  EXPECT_FALSE(opened.MultiUser);
  EXPECT_FALSE(a.MultiUser());
  EXPECT_EQ(a.DatabaseFile()->AccessMode(), amReadOnly);
  EXPECT_EQ(a.DatabaseFile()->ShareMode(), smShareDenyNone);
  EXPECT_EQ(CachedFill(a, kSession, 2, false), 0x21);
  Open(b, FPath, true);
  // Identifiers of read-only files are above the stored counter, never stored,
  // and never repeat in this process, whichever handle gives them.
  std::set<int32_t> ids;
  for (int i = 0; i < 50; ++i) {
    for (TQVTDiskPageManager* pm : {&a, &b}) {
      const int32_t id = pm->GetNextObjectID();
      EXPECT_GT(id, 1);
      EXPECT_TRUE(ids.insert(id).second) << id;
    }
  }
  EXPECT_EQ(ReadFileBytes(FPath), before);
  ::chmod(FPath.c_str(), 0644);
}

TEST_F(DiskPageManagerTest, TheReadOnlyProbeWritesNothing) {
  MakeFile();
  const std::vector<uint8_t> before = ReadFileBytes(FPath);
  {
    TQVTFileFaults count;
    TQVTDiskPageManager pm;
    EXPECT_FALSE(Open(pm, FPath).ReadOnly);
    EXPECT_EQ(count.Calls(TQVTFileOp::foWrite), 0);
  }
  {
    // A system that refuses the file for writing: opened read-only, and the
    // multi-user choice stays the caller's.
    TQVTFileFaults refuse;
    refuse.Fail(TQVTFileOp::foOpen, 1, EACCES);
    TQVTDiskPageManager pm;
    const TOpenResult opened = Open(pm, FPath, /*MultiUser=*/true);
    EXPECT_TRUE(opened.ReadOnly);
    EXPECT_TRUE(opened.MultiUser);
    EXPECT_EQ(pm.DatabaseFile()->AccessMode(), amReadOnly);
  }
  EXPECT_EQ(ReadFileBytes(FPath), before);
}

// --- file size ---------------------------------------------------------------------------

TEST_F(DiskPageManagerTest, TruncateDatabaseCutsTheUnusedTail) {
  MakeFile(48, 3);
  TQVTDiskPageManager pm;
  Open(pm, FPath);
  std::set<int32_t> allocated;
  for (int i = 0; i < 120; ++i) allocated.insert(AddFilledPage(pm, 1, /*Commit=*/false));
  pm.ApplyChanges(kSession);
  // Release pages from the top until the highest used page is 95: EAM page 96
  // lies in the cut and is described by PFS page 64, which stays.
  while (*allocated.rbegin() > 95) {
    pm.RemovePage(kSession, *allocated.rbegin());
    allocated.erase(std::prev(allocated.end()));
  }
  pm.ApplyChanges(kSession);
  ExpectMapMatches(FPath, allocated);
  pm.TruncateDatabase();
  TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
  EXPECT_EQ(db.TotalPageCount(), 96);
  EXPECT_EQ(db.Bytes.size(), db.ExpectedFileSize());
  ExpectMapMatches(FPath, allocated);
  pm.TruncateDatabase();  // nothing more to cut
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).TotalPageCount(), 96);
  for (int i = 0; i < 10; ++i) allocated.insert(AddFilledPage(pm, 2));
  ExpectMapMatches(FPath, allocated);
  db = TQVTRawDatabase::Load(FPath);
  EXPECT_EQ(db.PageType(96), 2);
  EXPECT_EQ(pm.GetPageCount(), db.TotalPageCount());
  TQVTDiskPageManager holder;
  Open(holder, FPath);
  ASSERT_TRUE(holder.LockDBHeader());
  ExpectQVTError([&] { pm.TruncateDatabase(); }, 20236, "Database is locked");
  ExpectQVTError([&] { pm.GetCurrentPageCount(); }, 20236, "Database is locked");
}

// --- encrypted files through the page encryption hook ------------------------------------------

TEST_F(DiskPageManagerTest, EncryptedPagesAreEncryptedOnlyInTheFile) {
  TQVTDiskPageManager pm;
  pm.CreateAndOpenDatabase(FPath, Secret(), 4096, 8);
  EXPECT_TRUE(pm.Encrypted());
  ASSERT_NE(pm.PageCrypto(), nullptr);
  const int32_t pageNo = AddFilledPage(pm, 0x00, /*Commit=*/false);
  {
    TQVTPageRef page = TQVTPageRef::Get(pm, kSession, pageNo, ptTableRecord, false);
    for (int i = 0; i < page->PageDataSize(); ++i) page->PageData()[i] = static_cast<uint8_t>(i);
  }
  pm.ApplyChanges(kSession);
  TQVTPageRef page = TQVTPageRef::Get(pm, kSession, pageNo, ptTableRecord, false);
  const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
  const uint8_t* stored = db.Bytes.data() + db.PageAt(pageNo);
  // The cached copy stays plain.
  for (int i = 0; i < page->PageDataSize(); ++i)
    ASSERT_EQ(page->PageData()[i], static_cast<uint8_t>(i)) << i;
  // On disk only the data area, CRC32 (14..17) and Cipherype (20) differ.
  for (int i = 0; i < 40; ++i) {
    if ((i >= 14 && i < 18) || i == 20) continue;
    EXPECT_EQ(stored[i], page->PageBuffer()[i]) << i;
  }
  EXPECT_NE(std::memcmp(stored + 40, page->PageData(), 4056), 0);
  // Map pages are stored plain.
  EXPECT_EQ(db.PageData(0)[0], 0x07);
  page.Reset();
  pm.CloseDatabase();

  TQVTDiskPageManager wrong;
  ExpectQVTError([&] { Open(wrong, FPath, true, false, Secret("guess")); }, 30445,
                 "Cannot open database - incorrect password");
  TQVTDiskPageManager right;
  Open(right, FPath, true, false, Secret());
  EXPECT_EQ(CachedFill(right, kSession, pageNo, false), 0);
  {
    TQVTPageRef again = TQVTPageRef::Get(right, kSession, pageNo, ptTableRecord, false);
    EXPECT_EQ(again->PageData()[4055], static_cast<uint8_t>(4055));
  }
  right.CloseDatabase();

  // A damaged data area fails its check, unless checks are switched off.
  std::vector<uint8_t> bytes = ReadFileBytes(FPath);
  bytes[db.PageAt(pageNo) + 100] ^= 0x01;
  WriteFileBytes(FPath, bytes);
  TQVTDiskPageManager damaged;
  Open(damaged, FPath, true, false, Secret());
  ExpectQVTError([&] { damaged.GetPage(kSession, pageNo, ptTableRecord, false); }, 30446,
                 "Decrypt page error. Check CRC failed. PageNo: " + std::to_string(pageNo));
  damaged.SetIgnoreCRCErrors(true);
  EXPECT_NO_THROW(CachedFill(damaged, kSession, pageNo, false));
}

TEST_F(DiskPageManagerTest, AFailedEncryptedWriteLeavesTheCachedPagePlain) {
  TQVTDiskPageManager pm;
  pm.CreateAndOpenDatabase(FPath, Secret(), 48, 8);
  const int32_t pageNo = AddFilledPage(pm, 0x3C);
  ChangePage(pm, pageNo, 0x4D);
  {
    TQVTFileFaults faults(pm.DatabaseFile()->FileName());
    faults.Fail(TQVTFileOp::foWrite, 2, EIO, 2);  // the page write
    EXPECT_THROW(pm.ApplyChanges(kSession), EQVTException);
  }
  // The failed commit was rolled back with its transaction; what the cache
  // gives is the stored page, plain, never a page left encrypted.
  EXPECT_EQ(CachedFill(pm, kSession, pageNo, false), 0x3C);
  ChangePage(pm, pageNo, 0x4D);
  pm.ApplyChanges(kSession);
  pm.CloseDatabase();
  TQVTDiskPageManager reader;
  const TOpenResult opened = Open(reader, FPath, true, false, Secret());
  // The failed commit was rolled back from its journal: nothing to repair.
  EXPECT_FALSE(opened.RepairNeeded);
  TQVTPageRef page = TQVTPageRef::Get(reader, kSession, pageNo, ptTableRecord, false);
  for (int i = 0; i < page->PageDataSize(); ++i) ASSERT_EQ(page->PageData()[i], 0x4D) << i;
}

}  // namespace
}  // namespace qvt
