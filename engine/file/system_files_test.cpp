#include "engine/file/system_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/file/internal_file_test_support.h"
#include "platform/os/file_faults.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectEngineCode;
using testing::ExpectEngineError;
using testing::RawI32;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TQVTShortWaits;

using Bytes = std::vector<uint8_t>;

// The 40-byte header of a page the engine initialised, without its State
// (bytes 4 to 7, which start from a random value): "QVTP", type, no next
// page, checksum and type bytes 0, ObjectID -1, RecordID (-1, 0), reserved 0.
Bytes FreshPageHeaderWithoutState(uint8_t Type) {
  Bytes h = {'Q',  'V',  'T',  'P',                // signature
             0,    0,    0,    0,                  // State (left out)
             Type, 0,                              // PageType
             0xFF, 0xFF, 0xFF, 0xFF,               // NextPageNo -1
             0,    0,    0,    0,                  // CRC32
             0,    0,    0,    0,                  // CRCType, HashType, Cipherype, MACType
             0xFF, 0xFF, 0xFF, 0xFF,               // ObjectID -1
             0xFF, 0xFF, 0xFF, 0xFF,               // RecordID.PageNo -1
             0,    0,                              // RecordID.PageItemNo 0
             0,    0,    0,    0,    0, 0, 0, 0};  // reserved
  return h;
}

// A new database file made with the default settings, checked at every place
// the format fixes, against values written down from the format description.
TEST(SystemFiles, NewDatabaseWithDefaultsByteForByte) {
  TQVTShortWaits waits;
  TempDir dir;
  const std::string path = dir.File("new.qvt");
  CreateDatabaseFile(path, TQVTPassword{});
  const Bytes file = ReadFileBytes(path);
  ASSERT_EQ(file.size(), 380u + 6 * 4096);

  // Header area.
  struct Field {
    size_t offset;
    Bytes bytes;
  } header[] = {
      {0, {'Q', 'U', '0', 'R', 'V', 'A', 'N', 'T', 'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E'}},
      {16, {76, 0}},                                           // HeaderSize
      {18, {0x71, 0x3D, 0x0A, 0xD7, 0xA3, 0x70, 0x1E, 0x40}},  // Version 7.61
      {26, {0x00, 0x10}},                                      // PageSize 4096
      {28, {8, 0}},                                            // PageCountInExtent
      {30, {6, 0, 0, 0}},                                      // TotalPageCount
      {34, {4, 0, 0, 0}},                                      // LastUsedPageNo
      {38, {1, 0, 0, 0}},                                      // State: one commit
      {42, {2}},                                               // WriteChangesState
      {43, {0}},                                               // not encrypted
      {44, Bytes(32, 0)},                                      // reserved
      {76, {0x18, 0x01}},                                      // CryptoHeaderSize 280
      {78, Bytes(278, 0)},                                     // no encryption
      {356, {20, 0}},                                          // LockedByteSize
      {358, Bytes(18, 0)},                                     // lock bytes
      {376, {0, 0, 0, 0}},                                     // last object identifier
  };
  for (const Field& f : header)
    EXPECT_EQ(Bytes(file.begin() + f.offset, file.begin() + f.offset + f.bytes.size()), f.bytes)
        << "header area at " << f.offset;

  // Pages 0 to 4: type and contents of the data area (the rest of each data
  // area is zero).
  struct Page {
    uint8_t type;
    Bytes data;
  } pages[] = {
      {3, {0x1F}},                                 // PFS: pages 0 to 4 in use, page 5 free
      {2, {0x01}},                                 // EAM: extent 0 has a free page
      {4, {10, 10, 0, 0, 0, 10, 0, 0, 0, 0,        // file header: Size 10, DecompressedSize 10
           2,  3,  0, 0, 0,                        // active sessions list at page 3
           1,  4,  0, 0, 0}},                      // table list at page 4
      {5, {10, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 0}},  // 500 lock bytes, not compressed
      {6, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},        // no tables
  };
  for (size_t n = 0; n < std::size(pages); ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    const size_t at = 380 + n * 4096;
    Bytes head(file.begin() + at, file.begin() + at + 40);
    std::fill(head.begin() + 4, head.begin() + 8, 0);
    EXPECT_EQ(head, FreshPageHeaderWithoutState(pages[n].type));
    EXPECT_NE(RawI32(file, at + 4), 0x7FFFFFFF);
    Bytes data(file.begin() + at + 40, file.begin() + at + 4096);
    Bytes expected(4056, 0);
    std::copy(pages[n].data.begin(), pages[n].data.end(), expected.begin());
    EXPECT_EQ(data, expected);
  }
}

TEST(SystemFiles, OpenedAgainTheFileDecides) {
  TQVTShortWaits waits;
  TempDir dir;
  const std::string path = dir.File("small.qvt");
  // 128-byte pages (data size 88): 100 lock bytes need two pages.
  CreateDatabaseFile(path, TQVTPassword{}, 128, 4, 100);

  TQVTDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = true;
  pm.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
  EXPECT_FALSE(repair);
  EXPECT_EQ(pm.PageSize(), 128);
  EXPECT_EQ(pm.DBHeader()->PageCountInExtent, 4);
  TQVTSystemFiles files = OpenSystemFiles(&pm);
  EXPECT_EQ(files.ActiveSessionsFile->MaxSessionCount(), 100);
  EXPECT_EQ(files.ActiveSessionsFile->StartPageNo(), 3);
  EXPECT_EQ(files.ActiveSessionsFile->Handle().FilePages().ItemCount, 2);
  EXPECT_EQ(files.TableListFile->StartPageNo(), 5);
  EXPECT_TRUE(files.TableListFile->TableList().empty());

  // A table added through the open files is there after reopening.
  files.TableListFile->AddTable(7, "customer", 10, 11, 12);
  files.TableListFile->Save();
  pm.ApplyChanges(kSystemSessionID);
  files = TQVTSystemFiles{};
  pm.CloseDatabase();

  TQVTDiskPageManager again;
  again.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
  TQVTSystemFiles reopened = OpenSystemFiles(&again);
  EXPECT_TRUE(reopened.TableListFile->TableExists("CUSTOMER"));
}

// The lock of a transacted file is byte 0 of its start page, refused to
// other handles of the file.
TEST(SystemFiles, TransactedFileLockIsTheStartPageByte) {
  TQVTShortWaits waits;
  TempDir dir;
  const std::string path = dir.File("lock.qvt");
  CreateDatabaseFile(path, TQVTPassword{});
  TQVTDiskPageManager a, b;
  bool readOnly = false, repair = false, multiUser = true;
  a.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
  b.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
  TQVTInternalDBTransactedAccessFile mine(&a, ptTableList), theirs(&b, ptTableList);
  mine.OpenFile(4);
  theirs.OpenFile(4);
  ASSERT_TRUE(mine.LockFile());
  EXPECT_TRUE(b.IsPageByteLocked(4, 0));
  EXPECT_FALSE(theirs.LockFile());
  EXPECT_FALSE(theirs.UnlockFile());
  EXPECT_TRUE(mine.UnlockFile());
  EXPECT_TRUE(theirs.LockFile());
  EXPECT_TRUE(theirs.UnlockFile());
  // Over a page manager that places no locks there is no file lock.
  testing::TQVTCountingPageManager memory(128);
  TQVTInternalDBTransactedAccessFile plain(&memory, ptTableList);
  plain.OpenFile(0);
  EXPECT_FALSE(plain.LockFile());
  TQVTInternalDBTransactedAccessFile closed(&a, ptTableList);
  ExpectEngineError([&] { closed.LockFile(); }, 30389,
                    "Cannot perform this operation (LockFile) on closed internal file - Native "
                    "error: 30389");
}

TEST(SystemFiles, CreationArgumentsAreCheckedBeforeAnyFileIsMade) {
  TQVTShortWaits waits;
  TempDir dir;
  const std::string path = dir.File("bad.qvt");
  struct Case {
    uint16_t pageSize;
    uint16_t extent;
    int32_t connections;
    int32_t code;
  } cases[] = {{49, 8, 500, 20322},
               {40, 8, 500, 20310},
               {4096, 0, 500, 20311},
               {4096, 8, 0, 20327},
               {4096, 8, 65536, 20327}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ExpectEngineCode(
        [&] { CreateDatabaseFile(path, TQVTPassword{}, c.pageSize, c.extent, c.connections); },
        c.code);
    EXPECT_FALSE(TempDir::Exists(path));
  }
  ExpectEngineError([&] { CreateDatabaseFile(path, TQVTPassword{}, 4096, 8, 0); }, 20327,
                    "Invalid maximum number of connections: 0. It must be 1 to 65535 - Native "
                    "error: 20327");
  // An encryption algorithm the engine does not know.
  TQVTPassword password;
  password.Password = "secret";
  password.CryptoAlgorithm = static_cast<TQVTCryptoAlgorithm>(200);
  ExpectEngineError([&] { CreateDatabaseFile(path, password); }, 10479,
                    "Unknown encryption algorithm: 200 - Native error: 10479");
  EXPECT_FALSE(TempDir::Exists(path));
}

// A creation that fails at any write, size change or flush raises and leaves
// no file behind; one refused because another handle has the file open
// leaves that file as it was.
TEST(SystemFiles, AFailedCreationLeavesNoFile) {
  TQVTShortWaits waits;
  TempDir dir;
  const std::string path = dir.File("failing.qvt");
  const TQVTFileOp ops[] = {TQVTFileOp::foWrite, TQVTFileOp::foSetSize, TQVTFileOp::foFlush};
  for (TQVTFileOp op : ops) {
    int64_t calls = 0;
    {
      TQVTFileFaults count(path);
      CreateDatabaseFile(path, TQVTPassword{});
      calls = count.Calls(op);
    }
    ASSERT_GT(calls, 0);
    for (int64_t at = 1; at <= calls; ++at) {
      SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(op) << " call " << at);
      {
        TQVTFileFaults faults(path);
        faults.Fail(op, at, ENOSPC, -1);
        EXPECT_THROW(CreateDatabaseFile(path, TQVTPassword{}), EQVTException);
      }
      EXPECT_FALSE(TempDir::Exists(path));
    }
  }

  CreateDatabaseFile(path, TQVTPassword{});
  const Bytes before = ReadFileBytes(path);
  TQVTDiskPageManager holder;
  bool readOnly = false, repair = false, multiUser = true;
  holder.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
  ExpectEngineCode([&] { CreateDatabaseFile(path, TQVTPassword{}, 1024); }, 30361);
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(SystemFiles, ADirectoryWithoutItsFilesIsReported) {
  TQVTShortWaits waits;
  TempDir dir;
  const std::string path = dir.File("nodir.qvt");
  CreateDatabaseFile(path, TQVTPassword{});
  {
    // Drop the table list item: Size 5 in the directory's file header.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(380 + 2 * 4096 + 40 + 1);
    const char size[4] = {5, 0, 0, 0};
    f.write(size, 4);
    f.write(size, 4);
  }
  TQVTDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
  ExpectEngineError([&] { OpenSystemFiles(&pm); }, 20328,
                    "Invalid system directory. It names no table list file. Probably database is "
                    "corrupted and needs repair. - Native error: 20328");
}

}  // namespace
}  // namespace qvt
