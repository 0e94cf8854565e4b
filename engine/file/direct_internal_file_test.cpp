/*
 * Checks internal files whose bytes are read and written directly in the database file, against
 * both the raw bytes on disk and a second handle. The fixture creates and commits one 300-byte
 * file and keeps its start page number, through which the tests open it again. Chain positions are
 * turned into disk offsets, so tests can inspect, lock or damage an exact byte. Damage is written
 * only while the database is closed, then met on reopening. The last test builds its own encrypted
 * database to show which pages stay plain.
 */
#include "engine/file/direct_internal_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/file/internal_file_test_support.h"
#include "engine/file/system_files.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectEngineCode;
using testing::ExpectEngineError;
using testing::Pattern;
using testing::PutRawInt32;
using testing::RawI32;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TQVTShortWaits;
using testing::WriteFileBytes;

using Bytes = std::vector<uint8_t>;

// 128-byte pages (data size 88): a direct-access file of 300 bytes has four
// pages; file byte n lies at page offset 40 + (n + 10) mod 88.
class DirectFileTest : public ::testing::Test {
 protected:
  static constexpr int32_t kPageSize = 128;

  void SetUp() override {
    CreateDatabaseFile(path_, TQVTPassword{}, kPageSize, 4, 20);
    Open();
    TQVTInternalDBDirectAccessFile file(pm_.get(), ptTableLocks);
    file.CreateFile(300);
    start_ = file.StartPageNo();
    EXPECT_FALSE(pm_->FreeSpaceManager() == nullptr);
    // The new pages belong to the system session until this commit marks them as allocated in the
    // free space map. Tests that close and reopen the database depend on that, and so do those
    // expecting the session's page lists to start empty.
    pm_->ApplyChanges(kSystemSessionID);
  }

  void Open() {
    pm_ = std::make_unique<TQVTDiskPageManager>();
    // OpenDatabase takes these three by reference and may change them, so they must be variables;
    // the exclusive flag between them goes by value.
    bool readOnly = false, repair = false, multiUser = true;
    pm_->OpenDatabase(path_, TQVTPassword{}, readOnly, repair, false, multiUser);
  }
  void Close() {
    // The file holds a raw pointer to the manager, so it goes first.
    file_.reset();
    pm_.reset();
  }
  // The reference stays valid until the next OpenDirect or Close, either of which destroys the
  // object behind it.
  TQVTInternalDBDirectAccessFile& OpenDirect() {
    file_ = std::make_unique<TQVTInternalDBDirectAccessFile>(pm_.get(), ptTableLocks);
    file_->OpenFile(start_);
    return *file_;
  }
  // Pages start at byte 380 of the database file, after its header area. With 128-byte pages, page
  // 2 begins at 380 + 2 * 128 = 636.
  size_t PageAt(int32_t PageNo) const { return 380 + static_cast<size_t>(PageNo) * kPageSize; }

  TQVTShortWaits waits_;
  // Declaration order matters: path_ is built from dir_, and destruction runs backwards, so file_
  // goes before pm_ and the database is closed before its directory object goes.
  TempDir dir_;
  std::string path_ = dir_.File("direct.qvt");
  std::unique_ptr<TQVTDiskPageManager> pm_;
  std::unique_ptr<TQVTInternalDBDirectAccessFile> file_;
  int32_t start_ = -1;
};

TEST_F(DirectFileTest, BytesGoStraightToTheirPlaceInTheFile) {
  TQVTInternalDBDirectAccessFile& file = OpenDirect();
  EXPECT_EQ(file.FileSize(), 300);
  ASSERT_EQ(file.FilePages().ItemCount, 4);
  EXPECT_EQ(file.FilePages()[0], start_);
  const Bytes data = Pattern(120, 3);
  file.WriteBuffer(data.data(), 120, 70);  // bytes 70 to 189: pages 0, 1 and 2 of the chain

  // Written without the cache and without a commit: the file holds it now.
  const Bytes raw = ReadFileBytes(path_);
  // The samples sit on both sides of each page boundary. Byte 77 gives 87, the last data byte of
  // page 0; 78 gives 88, the first of page 1; 165 and 166 do the same for pages 1 and 2.
  for (int32_t n : {70, 77, 78, 165, 166, 189}) {
    const int32_t page = file.FilePages()[(n + 10) / 88];
    EXPECT_EQ(raw.at(PageAt(page) + 40 + (n + 10) % 88), data[n - 70]) << "byte " << n;
  }
  // The first page's file header: length 10, Size 300, DecompressedSize and algorithm 0.
  const Bytes header(raw.begin() + PageAt(start_) + 40, raw.begin() + PageAt(start_) + 50);
  EXPECT_EQ(header, Bytes({10, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  // Each page of the chain carries the page type at offset 8, not just the first.
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(testing::RawU16(raw, PageAt(file.FilePages()[k]) + 8), ptTableLocks);

  Bytes back(120);
  file.ReadBuffer(back.data(), 120, 70);
  EXPECT_EQ(back, data);
  Bytes tail(10);
  // Bytes 290 to 299 end exactly at the file size. An empty read at position 300 is still
  // accepted, while 301 is refused even with count 0.
  file.ReadBuffer(tail.data(), 10, 290);
  file.ReadBuffer(tail.data(), 0, 300);
}

TEST_F(DirectFileTest, RangesAreChecked) {
  TQVTInternalDBDirectAccessFile& file = OpenDirect();
  Bytes buffer(400);
  // 290 + 11 = 301 passes the end by one byte. A direct write never extends the file; it is
  // refused instead.
  ExpectEngineError([&] { file.WriteBuffer(buffer.data(), 11, 290); }, 20158,
                    "Cannot write after end of file. FileSize=300. Position=290, Count=11 - Native "
                    "error: 20158");
  ExpectEngineError([&] { file.ReadBuffer(buffer.data(), 0, 301); }, 20159,
                    "Seek position bigger then file size. FileSize=300. Position=301 - Native "
                    "error: 20159");
  ExpectEngineError([&] { file.ReadBuffer(buffer.data(), 11, 290); }, 20326,
                    "Cannot read after end of file. FileSize=300. Position=290, Count=11 - Native "
                    "error: 20326");
  ExpectEngineCode([&] { file.ReadBuffer(buffer.data(), -1, 0); }, 20323);
  ExpectEngineCode([&] { file.WriteBuffer(buffer.data(), 1, -1); }, 20323);
  // Valid byte positions are 0 to 299, so the file size itself cannot be locked.
  ExpectEngineCode([&] { file.LockByte(300); }, 20323);
  ExpectEngineCode([&] { file.IsRegionLocked(290, 11); }, 20323);
  // An empty region holds no byte that could be locked.
  EXPECT_FALSE(file.IsRegionLocked(290, 0));
  ExpectEngineError([&] { file.CreateFile(10); }, 20157,
                    "Cannot create Internal file. File already exists. StartPageNo=" +
                        std::to_string(start_) + " - Native error: 20157");
  // A new file's size: not negative, not above the process limit.
  Settings().MaxInternalFileSize = 1000;
  // A second object is needed, because the open one would refuse with 20157 before its size
  // argument mattered.
  TQVTInternalDBDirectAccessFile fresh(pm_.get(), ptTableLocks);
  ExpectEngineError([&] { fresh.CreateFile(-1); }, 20323,
                    "Invalid internal file range. Position=0, Count=-1 - Native error: 20323");
  ExpectEngineError([&] { fresh.CreateFile(1001); }, 20324,
                    "Internal file too large. Size=1001. Limit=1000 - Native error: 20324");
  EXPECT_FALSE(fresh.IsOpen());
  // No entry for the session and an entry without added pages both mean that the refused sizes
  // allocated nothing.
  const TQVTSessionPageInfo* system = pm_->FindSession(kSystemSessionID);
  EXPECT_TRUE(system == nullptr || system->AddedPageNumbers.ItemCount == 0);
}

TEST_F(DirectFileTest, ClosedFileNamesTheOperation) {
  TQVTInternalDBDirectAccessFile file(pm_.get(), ptTableLocks);
  uint8_t b[1];
  const auto text = [](const char* op) {
    return std::string("Cannot perform this operation (") + op +
           ") on closed internal file - Native error: 20156";
  };
  // The arguments would be valid in an open file, so the closed state is the only reason to
  // refuse. Reads and writes report names with a Direct prefix, unlike the methods called.
  ExpectEngineError([&] { file.ReadBuffer(b, 1, 0); }, 20156, text("DirectReadBuffer"));
  ExpectEngineError([&] { file.WriteBuffer(b, 1, 0); }, 20156, text("DirectWriteBuffer"));
  ExpectEngineError([&] { file.LockFile(); }, 20156, text("LockFile"));
  ExpectEngineError([&] { file.UnlockFile(); }, 20156, text("UnlockFile"));
  ExpectEngineError([&] { file.LockByte(0); }, 20156, text("LockByte"));
  ExpectEngineError([&] { file.UnlockByte(0); }, 20156, text("UnlockByte"));
  ExpectEngineError([&] { file.IsByteLocked(0); }, 20156, text("IsByteLocked"));
  ExpectEngineError([&] { file.IsRegionLocked(0, 1); }, 20156, text("IsRegionLocked"));
}

TEST_F(DirectFileTest, LocksAcrossPagesAreSeenByOtherHandles) {
  TQVTInternalDBDirectAccessFile& file = OpenDirect();
  // A second manager has its own handle on the database file, so its locks compete with those of
  // pm_ as another connection's would.
  TQVTDiskPageManager other;
  bool readOnly = false, repair = false, multiUser = true;
  other.OpenDatabase(path_, TQVTPassword{}, readOnly, repair, false, multiUser);
  TQVTInternalDBDirectAccessFile view(&other, ptTableLocks);
  view.OpenFile(start_);

  ASSERT_TRUE(file.LockByte(78));  // first byte of the chain's second page
  // Byte 78 lies at (78 + 10) mod 88 = 0 in the data area, hence at offset 40 of the page, just
  // after its header.
  EXPECT_TRUE(other.IsPageByteLocked(file.FilePages()[1], 40));
  EXPECT_TRUE(view.IsByteLocked(78));
  EXPECT_FALSE(view.LockByte(78));
  EXPECT_TRUE(view.IsRegionLocked(0, 100));  // spans pages 0 and 1
  // The two free regions stop right beside the locked byte: 0 to 77, and 79 to 299.
  EXPECT_FALSE(view.IsRegionLocked(0, 78));
  EXPECT_FALSE(view.IsRegionLocked(79, 221));
  // The holder sees its own byte, and asking does not release it.
  EXPECT_TRUE(file.IsByteLocked(78));
  EXPECT_TRUE(file.IsRegionLocked(70, 20));
  EXPECT_FALSE(view.LockByte(78));
  EXPECT_TRUE(file.UnlockByte(78));
  // The lock is already gone, so a second release reports false.
  EXPECT_FALSE(file.UnlockByte(78));
  EXPECT_TRUE(view.LockByte(78));

  // The other handle still holds byte 78, yet the file lock succeeds: it uses byte 0 of the first
  // page, inside the page header, where no data byte's lock can fall.
  ASSERT_TRUE(file.LockFile());
  EXPECT_FALSE(view.LockFile());
  EXPECT_TRUE(other.IsPageByteLocked(start_, 0));
  EXPECT_TRUE(file.UnlockFile());
}

TEST_F(DirectFileTest, WrongPageTypeIsRefused) {
  // The table list is a transacted file of type 6.
  const int32_t tableList = OpenSystemFiles(pm_.get()).TableListFile->StartPageNo();
  TQVTInternalDBDirectAccessFile file(pm_.get(), ptTableLocks);
  ExpectEngineError([&] { file.OpenFile(tableList); }, 20155,
                    "Invalid PageType found: 6 but expecting: 7 - Native error: 20155");
}

TEST_F(DirectFileTest, DamagedChainsAndSizes) {
  std::vector<int32_t> pages;
  {
    TQVTInternalDBDirectAccessFile& file = OpenDirect();
    // The page numbers are copied because Close destroys the object that owns the list.
    for (int32_t k = 0; k < file.FilePages().ItemCount; ++k) pages.push_back(file.FilePages()[k]);
  }
  Close();
  const Bytes original = ReadFileBytes(path_);
  // Each case edits the raw image at a page offset: 8 is the page type, 10 the link to the next
  // page, 40 the file header's length byte and 41 its Size. A chain cut after two pages still
  // opens, with its size lowered from 300 to the 166 bytes those pages hold.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    int32_t code;      // 0: opens
    int32_t fileSize;  // when it opens
  } cases[] = {
      {"cycle", [&](Bytes& b) { PutRawInt32(b, PageAt(pages[1]) + 10, pages[0]); }, 20321, 0},
      {"link beyond the database", [&](Bytes& b) { PutRawInt32(b, PageAt(pages[1]) + 10, 5000); },
       20321, 0},
      {"chain ends after two pages", [&](Bytes& b) { PutRawInt32(b, PageAt(pages[1]) + 10, -1); },
       0, 2 * 88 - 10},
      {"size beyond the database",
       [&](Bytes& b) { PutRawInt32(b, PageAt(pages[0]) + 41, 1 << 20); }, 20320, 0},
      {"negative size", [&](Bytes& b) { PutRawInt32(b, PageAt(pages[0]) + 41, -3); }, 20320, 0},
      {"header length", [&](Bytes& b) { b[PageAt(pages[0]) + 40] = 11; }, 20320, 0},
      {"page of another type", [&](Bytes& b) { b[PageAt(pages[2]) + 8] = ptTableMetaData; }, 20155,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the intact image keeps one case's damage out of the next.
    Bytes damaged = original;
    c.damage(damaged);
    WriteFileBytes(path_, damaged);
    Open();
    TQVTInternalDBDirectAccessFile file(pm_.get(), ptTableLocks);
    if (c.code == 0) {
      file.OpenFile(start_);
      EXPECT_EQ(file.FileSize(), c.fileSize);
      Bytes buffer(c.fileSize);
      // Reading the whole reported size shows that every byte of it is backed by a page.
      file.ReadBuffer(buffer.data(), c.fileSize, 0);
    } else {
      ExpectEngineCode([&] { file.OpenFile(start_); }, c.code);
    }
    Close();
  }
  // A cycle stops DeleteFile before anything is released.
  Bytes damaged = original;
  // The last page now leads back to the second, so the loop shows only after all four pages were
  // visited. Releasing pages during the walk would already have listed them as removed.
  PutRawInt32(damaged, PageAt(pages[3]) + 10, pages[1]);
  WriteFileBytes(path_, damaged);
  Open();
  TQVTInternalDBDirectAccessFile file(pm_.get(), ptTableLocks);
  ExpectEngineCode([&] { file.DeleteFile(start_); }, 20321);
  const TQVTSessionPageInfo* system = pm_->FindSession(kSystemSessionID);
  EXPECT_TRUE(system == nullptr || system->RemovedPageNumbers.ItemCount == 0);
}

TEST_F(DirectFileTest, DeleteReleasesEveryPage) {
  std::vector<int32_t> pages;
  TQVTInternalDBDirectAccessFile& file = OpenDirect();
  for (int32_t k = 0; k < file.FilePages().ItemCount; ++k) pages.push_back(file.FilePages()[k]);
  file.DeleteFile();
  EXPECT_FALSE(file.IsOpen());
  // Deleting only lists the pages as removed in the session; the free space map changes at this
  // commit.
  pm_->ApplyChanges(kSystemSessionID);
  for (int32_t page : pages)
    EXPECT_FALSE(pm_->FreeSpaceManager()->GetPageUsageFromPFS(page)) << page;
}

TEST(DirectFileEncryption, DirectPagesStayPlainInAnEncryptedDatabase) {
  TQVTShortWaits waits;
  TempDir dir;
  const std::string path = dir.File("secret.qvt");
  TQVTPassword password;
  password.Password = "open sesame";
  password.CryptoAlgorithm = craRijndael_128;
  CreateDatabaseFile(path, password);
  const Bytes raw = ReadFileBytes(path);
  // Pages 3 and 4 hold the starts of the active sessions list and the table list, here with
  // 4096-byte pages.
  const size_t sessions = 380 + 3 * 4096, tables = 380 + 4 * 4096;
  // A plain page carries no checksum; an encrypted one carries the checksum of
  // its plain data area, and its data area differs from the plain form.
  EXPECT_EQ(RawI32(raw, sessions + 14), 0) << "active sessions list encrypted";
  // The plain header stores Size as F4 01, which is 0x01F4 = 500, the same number MaxSessionCount
  // returns below.
  EXPECT_EQ(Bytes(raw.begin() + sessions + 40, raw.begin() + sessions + 50),
            Bytes({10, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  // An empty table list would start with 10 and nine zeros if it were stored plain.
  EXPECT_NE(Bytes(raw.begin() + tables + 40, raw.begin() + tables + 50),
            Bytes({10, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
      << "table list not encrypted";

  TQVTDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = true;
  pm.OpenDatabase(path, password, readOnly, repair, false, multiUser);
  // Reading both lists through one manager shows that the plain pages are not decrypted by mistake
  // and the encrypted ones are.
  TQVTSystemFiles files = OpenSystemFiles(&pm);
  EXPECT_EQ(files.ActiveSessionsFile->MaxSessionCount(), 500);
  EXPECT_EQ(files.ActiveSessionsFile->MultiUserConnect(), 0);
  EXPECT_TRUE(files.TableListFile->TableList().empty());
}

}  // namespace
}  // namespace qvt
