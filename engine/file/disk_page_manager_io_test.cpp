// File errors, closed-file errors and open modes of the disk page manager.
//
// Every read and write of the header area, the pages and the last object
// identifier raises its own native code when the file layer fails, with the
// file layer's message naming the position and size of the transfer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/file/disk_test_support.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/file_faults.h"
#include "testing/raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectQVTError;
using testing::ReadFileBytes;
using testing::TQVTRawDatabase;
using testing::WriteFileBytes;

constexpr int32_t kSession = 0;
// The transfer cases depend on this size: a region at offset 40 of 8 bytes and one at offset 44 of
// 4 bytes both end exactly at byte 48, the last the page has.
constexpr uint16_t kPageSize = 48;

// Opens without exclusive access and drops both in/out flags, so a caller that needs to know
// whether the file wants repair has to call OpenDatabase itself.
void Open(TQVTDiskPageManager& Manager, const std::string& Path, bool MultiUser = true) {
  bool readOnly = false, repairNeeded = false;
  Manager.OpenDatabase(Path, TQVTPassword{}, readOnly, repairNeeded, false, MultiUser);
}

int32_t AddFilledPage(TQVTDiskPageManager& Manager, uint8_t Fill) {
  TQVTPageRef page = TQVTPageRef::Add(Manager, kSession, ptTableRecord);
  std::memset(page->PageData(), Fill, page->PageDataSize());
  // The number is read while the page is still referenced, because Reset leaves the reference
  // empty. The reference is given up before the commit, so the page is not pinned by this helper
  // while ApplyChanges runs.
  const int32_t pageNo = page->PageNo();
  page.Reset();
  Manager.ApplyChanges(kSession);
  return pageNo;
}

// Leaves the change uncommitted in the session. The caller decides its fate: ApplyChanges to
// attempt the commit, CancelChanges or CloseDatabase to drop it.
void ChangePage(TQVTDiskPageManager& Manager, int32_t PageNo, uint8_t Fill) {
  TQVTPageRef page = TQVTPageRef::Get(Manager, kSession, PageNo, ptTableRecord, false);
  std::memset(page->PageData(), Fill, page->PageDataSize());
  // The memset goes straight into the page buffer, so the page has to be marked by hand for the
  // commit to pick it up.
  page->SetIsDirty(true);
}

// Expects Action to raise Code with the file layer's message for a failed
// transfer of Count bytes at Position of File.
void ExpectTransferError(const std::function<void()>& Action, int32_t Code, bool Write,
                         const std::string& File, int64_t Position, int64_t Count) {
  const std::optional<EQVTException> e = testing::Raised(Action);
  // Stops this helper before the empty optional is dereferenced. An ASSERT returns only from the
  // function it stands in, so the calling test carries on with its next check.
  ASSERT_TRUE(e.has_value()) << "expected error " << Code;
  EXPECT_EQ(e->NativeError(), Code) << e->what();
  const std::string start =
      std::string(Write ? "Cannot Write to file: '" : "Cannot Read from file: '") + File +
      "' Position = " + std::to_string(Position) + ", Count = " + std::to_string(Count) + ", ";
  // Searching backwards from index 0 can match only at the very start, which makes this a prefix
  // test. Whatever follows the last ", " is left open, since that part of the message is not fixed
  // here.
  EXPECT_EQ(e->Message().rfind(start, 0), 0u) << e->Message();
}

// Members are destroyed in reverse order of declaration, so FManager goes before FDir and
// FSettings. FDir also has to precede FPath, whose initializer calls it.
class DiskPageManagerIOTest : public ::testing::Test {
 protected:
  // A file with one committed record page, open in FManager (multi-user).
  void SetUp() override {
    {
      // The creating manager is gone before FManager opens the file, so the tests run on a manager
      // that went through OpenDatabase rather than through creation.
      TQVTDiskPageManager creator;
      creator.CreateAndOpenDatabase(FPath, TQVTPassword{}, kPageSize, 8);
    }
    Open(FManager, FPath);
    FPageNo = AddFilledPage(FManager, 0x11);
    // The file layer's own spelling of the name is kept, since it is both what the faults are
    // attached to and what the error messages quote.
    FName = FManager.DatabaseFile()->FileName();
  }
  // File offset of a page: the header area takes the first 380 bytes and pages follow back to
  // back, so page 0 starts at 380 and page 1 at 428. Widening before the multiplication keeps
  // large page numbers from overflowing 32 bits.
  int64_t PageAt(int32_t PageNo) const { return 380 + int64_t{PageNo} * kPageSize; }

  testing::TQVTDiskSettingsGuard FSettings;
  testing::TempDir FDir;
  std::string FPath = FDir.File("io.qvt");
  TQVTDiskPageManager FManager;
  int32_t FPageNo = -1;
  std::string FName;
};

// The cases share one manager and run in order, so each must leave it with no lock, no pending
// change and a working file for the next.
TEST_F(DiskPageManagerIOTest, EachTransferFailsWithItsOwnCode) {
  uint8_t buffer[16] = {};
  struct Case {
    const char* what;
    TQVTFileOp op;
    int64_t at;  // the failing call (this one and every later one fails)
    std::function<void()> action;
    int32_t code;
    int64_t position, count;
    int marker;  // WriteChangesState in the file afterwards (-1: not looked at); a commit
                 // whose marker could not be written wrote nothing
  } cases[] = {
      {"header read", TQVTFileOp::foRead, 1, [&] { FManager.GetCurrentPageCount(); }, 10464, 0, 76,
       -1},
      {"header write of a commit", TQVTFileOp::foWrite, 1,
       [&] {
         // Only writes fail here, so the change itself succeeds in memory. The commit's first
         // write is the 76-byte header carrying the marker; it fails, and the file still shows
         // marker 2.
         ChangePage(FManager, FPageNo, 0x22);
         FManager.ApplyChanges(kSession);
       },
       10462, 0, 76, 2},
      {"page write of a commit", TQVTFileOp::foWrite, 2,
       [&] {
         // Failing from the second write on lets the header through, so the marker already reads 1
         // in the file when the page write fails. The page bytes on disk are still the old 0x11.
         ChangePage(FManager, FPageNo, 0x33);
         FManager.ApplyChanges(kSession);
       },
       10469, PageAt(FPageNo), kPageSize, 1},
      {"page region read", TQVTFileOp::foRead, 1,
       [&] { FManager.ReadPageRegion(buffer, FPageNo, 40, 8); }, 10474, PageAt(FPageNo) + 40, 8,
       -1},
      {"page region write", TQVTFileOp::foWrite, 1,
       [&] { FManager.WritePageRegion(buffer, FPageNo, 44, 4); }, 10475, PageAt(FPageNo) + 44, 4,
       -1},
      {"page state write", TQVTFileOp::foWrite, 1,
       [&] { FManager.InternalWritePageState(FPageNo, 5); }, 20198, PageAt(FPageNo) + 4, 4, -1},
      {"object identifier read", TQVTFileOp::foRead, 1, [&] { FManager.GetNextObjectID(); }, 30400,
       376, 4, -1},
      {"object identifier write", TQVTFileOp::foWrite, 1, [&] { FManager.GetNextObjectID(); },
       30404, 376, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The faults live only in this block. The checks below read the file and take the manager's
      // state after the file layer works again.
      TQVTFileFaults faults(FName);
      faults.Fail(c.op, c.at, EIO, -1);
      ExpectTransferError(c.action, c.code, c.op == TQVTFileOp::foWrite, FName, c.position,
                          c.count);
    }
    if (c.marker >= 0) {
      const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
      EXPECT_EQ(db.WriteChangesState(), c.marker);
      EXPECT_EQ(db.PageData(FPageNo)[0], 0x11) << "the changed page did not reach the file";
    }
    EXPECT_EQ(FManager.LockDBHeaderCount(), 0) << "the header lock was released";
    // Spare page reservations are held on purpose; nothing else may be.
    FManager.DropSpareReservations();
    EXPECT_TRUE(FManager.DatabaseFile()->HeldRanges().empty()) << "no lock byte left held";
    // Discards the page change a failed commit left in the session, so that a later case does not
    // start with it still pending.
    FManager.CancelChanges(kSession);
  }
}

// Unlike the other reads, this one does not raise: a failed transfer comes back as
// kReleasedPageState. The unfaulted call first shows that the same read returns the stored state.
TEST_F(DiskPageManagerIOTest, AFailedPageStateReadIsAnUnknownState) {
  const int32_t stored = TQVTRawDatabase::Load(FPath).PageState(FPageNo);
  EXPECT_EQ(FManager.InternalReadPageState(FPageNo), stored);
  TQVTFileFaults faults(FName);
  faults.Fail(TQVTFileOp::foRead, 1, EIO, -1);
  EXPECT_EQ(FManager.InternalReadPageState(FPageNo), kReleasedPageState);
}

TEST_F(DiskPageManagerIOTest, CreatingFailsAtEachRecordOfTheHeaderArea) {
  const std::string path = FDir.File("new.qvt");
  struct Case {
    int64_t write;
    int32_t code;
    // The four records lie end to end: 0 + 76 = 76, 76 + 280 = 356, 356 + 20 = 376, 376 + 4 = 380,
    // which is where page 0 begins.
    int64_t position, count;
  } cases[] = {{1, 10462, 0, 76}, {2, 30438, 76, 280}, {3, 30444, 356, 20}, {4, 30406, 376, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TQVTDiskPageManager pm;
    {
      TQVTFileFaults faults(path);
      // Write n fails and so do those after it, so the records before n reach the file and the
      // error must name record n. Each case creates the file anew at the same path with a fresh
      // manager.
      faults.Fail(TQVTFileOp::foWrite, c.write, EIO, -1);
      ExpectTransferError([&] { pm.CreateAndOpenDatabase(path, TQVTPassword{}, kPageSize, 8); },
                          c.code, true, path, c.position, c.count);
    }
    EXPECT_FALSE(pm.IsOpened());
    EXPECT_EQ(pm.FreeSpaceManager(), nullptr);
  }
}

TEST_F(DiskPageManagerIOTest, OpeningFailsAtEachRecordOfTheHeaderArea) {
  // An open reads the header, then the encryption control block, then the
  // lock bytes record (its first two bytes).
  int64_t reads = 0;
  {
    // No fault is set, so this object only counts the reads of a successful open.
    TQVTFileFaults count(FName);
    TQVTDiskPageManager pm;
    Open(pm, FPath);
    reads = count.Calls(TQVTFileOp::foRead);
  }
  ASSERT_GE(reads, 3);
  struct Case {
    int64_t read;
    int32_t code;
    // Counted back from the end, because the number of reads before these two is not fixed here.
    // With 3 reads in total, the control block would be read 2 and the lock bytes read 3.
    int64_t position, count;
  } cases[] = {{reads - 1, 30439, 76, 280}, {reads, 30442, 356, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TQVTDiskPageManager pm;
    {
      TQVTFileFaults faults(FName);
      faults.Fail(TQVTFileOp::foRead, c.read, EIO, -1);
      ExpectTransferError([&] { Open(pm, FPath); }, c.code, false, FName, c.position, c.count);
    }
    EXPECT_FALSE(pm.IsOpened());
    // FManager is still open on the same file, so it can take the header lock only if the failed
    // manager let go of it. The unlock restores the balance for the next case.
    EXPECT_TRUE(FManager.LockDBHeader()) << "the failed open left no header lock";
    EXPECT_TRUE(FManager.UnlockDBHeader());
  }
}

TEST_F(DiskPageManagerIOTest, AClosedManagerRefusesFileWork) {
  const std::string message = "Error - database file is not opened.";
  TQVTDiskPageManager never;
  ExpectQVTError([&] { never.AddPage(kSession, ptTableRecord); }, 10459, message);
  ExpectQVTError([&] { never.TruncateDatabase(); }, 10459, message);
  ExpectQVTError([&] { never.GetNextObjectID(); }, 30399, message);
  // The refused AddPage must not have left a page behind as a pending change of the session.
  EXPECT_FALSE(never.HasSessionChanges(kSession));
  // After a close the in-memory header still counts the file's pages; cutting
  // them is refused rather than written anywhere.
  FManager.CloseDatabase();
  // Guards the next check: with no pages counted there would be nothing to cut, and the refusal
  // would prove little.
  ASSERT_GT(FManager.DBHeader()->TotalPageCount, 0);
  ExpectQVTError([&] { FManager.TruncateFile(1); }, 10460, message);
  ExpectQVTError([&] { FManager.AddPage(kSession, ptTableRecord); }, 10459, message);
}

TEST_F(DiskPageManagerIOTest, AccessAndShareModesOfAnOpen) {
  FManager.CloseDatabase();
  struct Case {
    bool readOnly, exclusive, multiUser;
    TQVTAccessMode access;
    TQVTShareMode share;
    bool managerMultiUser;
    // Exclusive access switches multi-user off even when it was asked for. Read-only in turn
    // outweighs exclusive in the share mode: the last row still opens with smShareDenyNone and
    // lets others in, although Exclusive() reports true.
    bool othersMayOpen;
  } cases[] = {
      {false, false, true, amReadWrite, smShareDenyNone, true, true},
      {false, false, false, amReadWrite, smShareDenyNone, false, true},
      {false, true, true, amReadWrite, smExclusive, false, false},
      {true, false, true, amReadOnly, smShareDenyNone, true, true},
      {true, true, false, amReadOnly, smShareDenyNone, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "read-only " << c.readOnly << " exclusive " << c.exclusive
                                      << " multi-user " << c.multiUser);
    TQVTDiskPageManager pm;
    // repairNeeded starts as true so that the later check proves the open sets it to false, rather
    // than leaving it untouched.
    bool readOnly = c.readOnly, repairNeeded = true, multiUser = c.multiUser;
    pm.OpenDatabase(FPath, TQVTPassword{}, readOnly, repairNeeded, c.exclusive, multiUser);
    EXPECT_EQ(readOnly, c.readOnly);
    EXPECT_FALSE(repairNeeded);
    EXPECT_EQ(pm.DatabaseFile()->AccessMode(), c.access);
    EXPECT_EQ(pm.DatabaseFile()->ShareMode(), c.share);
    EXPECT_EQ(pm.MultiUser(), c.managerMultiUser);
    EXPECT_EQ(pm.Exclusive(), c.exclusive);
    EXPECT_EQ(pm.ReadOnly(), c.readOnly);
    TQVTDiskPageManager other;
    // The second open asks for read-write, multi-user access while pm still holds the file, so the
    // outcome depends on the share mode pm took.
    const std::optional<EQVTException> refused = testing::Raised([&] { Open(other, FPath); });
    EXPECT_EQ(refused.has_value(), !c.othersMayOpen);
    if (refused) {
      EXPECT_EQ(refused->NativeError(), 30364) << refused->what();
    }
    if (c.readOnly) {
      // Identifiers of a file opened read-only are not stored.
      const int32_t stored = TQVTRawDatabase::Load(FPath).LastObjectID();
      EXPECT_GT(pm.GetNextObjectID(), stored);
      EXPECT_EQ(TQVTRawDatabase::Load(FPath).LastObjectID(), stored);
    }
  }
}

TEST_F(DiskPageManagerIOTest, AnOldVersionNeedsRepair) {
  // Closed first so that the bytes are not rewritten underneath an open manager.
  FManager.CloseDatabase();
  std::vector<uint8_t> bytes = ReadFileBytes(FPath);
  const uint8_t version[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40};  // 2.5
  // Patches 8 bytes at offset 18, ending at 26, inside the 76-byte header; the rest of the file is
  // written back unchanged.
  std::memcpy(bytes.data() + 18, version, sizeof version);
  WriteFileBytes(FPath, bytes);
  TQVTDiskPageManager pm;
  bool readOnly = false, repairNeeded = false, multiUser = false;
  pm.OpenDatabase(FPath, TQVTPassword{}, readOnly, repairNeeded, false, multiUser);
  EXPECT_TRUE(repairNeeded);
  // Reporting the need for repair leaves the marker in the file at 2.
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).WriteChangesState(), 2);
}

// A manager closed and opened on another file serves that file's pages, not
// the images it cached of the first one, and keeps no changes meant for it.
TEST_F(DiskPageManagerIOTest, ReopeningOnAnotherFileForgetsTheCache) {
  const std::string otherPath = FDir.File("other.qvt");
  int32_t otherPage = -1;
  {
    TQVTDiskPageManager creator;
    creator.CreateAndOpenDatabase(otherPath, TQVTPassword{}, kPageSize, 8);
    otherPage = AddFilledPage(creator, 0x77);
  }
  // The test means something only if both files use the same page number; otherwise a stale image
  // of the first file could not be mistaken for a page of the second.
  ASSERT_EQ(otherPage, FPageNo);
  {
    TQVTPageRef page = TQVTPageRef::Get(FManager, kSession, FPageNo, ptTableRecord, false);
    EXPECT_EQ(page->PageData()[0], 0x11);  // cached now
  }
  ChangePage(FManager, FPageNo, 0x99);  // left uncommitted
  FManager.CloseDatabase();
  EXPECT_FALSE(FManager.HasSessionChanges(kSession));
  EXPECT_EQ(FManager.SharedPages().Count(), 0);
  Open(FManager, otherPath, /*MultiUser=*/false);
  {
    TQVTPageRef page = TQVTPageRef::Get(FManager, kSession, FPageNo, ptTableRecord, false);
    EXPECT_EQ(page->PageData()[0], 0x77);
  }
  // Nothing should be pending. Had the 0x99 change survived the close, this commit would write it
  // into the other file, where the next check would find it instead of 0x77.
  FManager.ApplyChanges(kSession);
  EXPECT_EQ(TQVTRawDatabase::Load(otherPath).PageData(otherPage)[0], 0x77);
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).PageData(FPageNo)[0], 0x11);
}

// A pin held across a close stays usable until it is released, and the
// close reports it.
TEST_F(DiskPageManagerIOTest, APinHeldAcrossACloseIsReportedAndStaysValid) {
  // The counter is not owned by FManager and may already hold pins reported by others, so only the
  // increase of one is checked.
  const int64_t before = PageCacheDiagnostics().PinnedPagesAtClose.load();
  TQVTPageRef page = TQVTPageRef::Get(FManager, kSession, FPageNo, ptTableRecord, false);
  FManager.CloseDatabase();
  EXPECT_EQ(PageCacheDiagnostics().PinnedPagesAtClose.load(), before + 1);
  EXPECT_EQ(page->PageData()[0], 0x11);
  // Releasing the last reference must also let the manager drop the page it kept alive past the
  // close, which brings both counts back to zero.
  page.Reset();
  EXPECT_EQ(FManager.PinnedPageCount(), 0);
  EXPECT_EQ(FManager.DetachedPageCount(), 0);
}

}  // namespace
}  // namespace qvt
