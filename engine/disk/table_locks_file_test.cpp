/*
 * Tests the locks file on a real database, mostly through two handles, a and b, so that a lock set
 * through one is observed through the other. The first tests compare locked bytes and stored
 * identifiers with the documented layout, and check which sessions a test counts as others. The
 * rest cover refused sessions and session counts, closed files, a failed identifier write, and
 * creating and deleting a file. Files made inside a test must be applied for kSystemSessionID
 * before they can be opened.
 */
#include "engine/disk/table_locks_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/disk/table_lock_errors.h"
#include "engine/disk/table_locks_test_support.h"
#include "engine/file/active_sessions_file.h"
#include "engine/file/direct_internal_file.h"
#include "engine/pages/page_header.h"
#include "platform/os/file_faults.h"
#include "testing/expect_raised.h"

namespace qvt {
namespace {

using testing::ExpectRaised;
using testing::TQVTLocksDatabase;
using testing::TQVTLocksHandle;
using testing::TQVTRawDatabase;
using testing::TQVTTableLockWaits;

class TableLocksFileTest : public ::testing::Test {
 protected:
  // Declared before database_, so it is built first and destroyed last.
  TQVTTableLockWaits waits_;
  TQVTLocksDatabase database_;
};

// Byte n of a locks file lies in page FilePages[(n + 10) div 88] at offset
// 40 + (n + 10) mod 88 (128-byte pages). Worked out here from the format.
struct TQVTPageByte {
  int32_t Page;
  uint16_t Offset;
};

TEST_F(TableLocksFileTest, LockBytesAndRecordIDsLieWhereTheByteMapPutsThem) {
  TQVTLocksHandle a(database_), b(database_);
  TQVTInternalDBDirectAccessFile raw(&b.PageManager, ptTableLocks);
  raw.OpenFile(database_.TablePage(0));
  ASSERT_EQ(raw.FileSize(), 240);  // 20 sessions x 12 bytes
  // 240 content bytes plus the 10 before them make 250, which needs three pages of 88.
  ASSERT_EQ(raw.FilePages().ItemCount, 3);
  auto at = [&](int n) {
    // Byte 3 gives 13, so the first page at offset 53; byte 99 gives 109, so the second page at
    // offset 40 + 21 = 61.
    return TQVTPageByte{raw.FilePages()[(n + 10) / 88], static_cast<uint16_t>(40 + (n + 10) % 88)};
  };
  // Asks through b, so a true answer means that b sees a lock taken through a.
  auto lockedByA = [&](int n) { return b.PageManager.IsPageByteLocked(at(n).Page, at(n).Offset); };

  TQVTTableLocksFile& file = a.Table(0);
  EXPECT_EQ(file.MaxSessionCount(), 20);
  ASSERT_TRUE(file.LockTable(3, ltIS));                                 // byte 3
  ASSERT_TRUE(file.LockTable(3, ltS));                                  // byte 23
  ASSERT_TRUE(file.LockTable(19, ltRW));                                // byte 99, second page
  ASSERT_TRUE(file.LockTable(0, ltXIRW));                               // byte 60
  ASSERT_TRUE(file.LockRecord(5, TQVTPageItemID(0x01020304, 0x0A0B)));  // byte 105
  ASSERT_FALSE(file.LockTable(3, ltX));
  // Runs over all six lock regions, 6 x 20 bytes, so a lock that lands on a wrong or additional
  // byte fails too, as would a byte set by the refused ltX.
  for (int n = 0; n < 120; ++n) {
    const bool expected = n == 3 || n == 23 || n == 99 || n == 60 || n == 105;
    EXPECT_EQ(lockedByA(n), expected) << "byte " << n;
  }
  // The record of session 5 at 6 x 20 + 6 x 5 = 150: page 1, offset 112.
  const TQVTRawDatabase bytes = TQVTRawDatabase::Load(database_.Path());
  const size_t id = bytes.PageAt(at(150).Page) + at(150).Offset;
  ASSERT_EQ(at(150).Page, raw.FilePages()[1]);
  // Both numbers are stored low byte first: 0x01020304 as 04 03 02 01, then 0x0A0B as 0B 0A.
  const uint8_t expected[] = {0x04, 0x03, 0x02, 0x01, 0x0B, 0x0A};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(bytes.Bytes.at(id + k), expected[k]) << k;

  // ltX is the file lock: byte 0 of the start page.
  EXPECT_FALSE(b.PageManager.IsPageByteLocked(database_.TablePage(0), 0));
  ASSERT_TRUE(file.LockFile());
  EXPECT_TRUE(b.PageManager.IsPageByteLocked(database_.TablePage(0), 0));
  // The file lock excludes the other handle, unlike the lock bytes, where each session has its
  // own.
  EXPECT_FALSE(b.Table(0).LockFile());
  EXPECT_TRUE(file.UnlockFile());

  EXPECT_TRUE(file.UnlockTable(3, ltS));
  // The byte is no longer held, so a second unlock answers false instead of raising.
  EXPECT_FALSE(file.UnlockTable(3, ltS));
  // An empty identifier works as well, because the session alone selects the byte.
  EXPECT_TRUE(file.UnlockRecord(5, TQVTPageItemID()));
  EXPECT_FALSE(lockedByA(23));
  EXPECT_FALSE(lockedByA(105));

  // Positions stay exact beyond 32 bits.
  EXPECT_EQ(TQVTTableLocksFile::LockBytePosition(65535, ltU, 65534), 5 * 65535 + 65534);
  // The static functions do not check the count, so a value far above the limit can be used: 4 x
  // 2^30 + 3 = 4294967299 no longer fits 32 bits.
  EXPECT_EQ(TQVTTableLocksFile::LockBytePosition(1 << 30, ltRW, 3), (int64_t{4} << 30) + 3);
  // The last session's slot starts at 6M + 6(M - 1) = 12M - 6, six bytes before the end of the
  // file.
  EXPECT_EQ(TQVTTableLocksFile::RecordIDPosition(1 << 30, (1 << 30) - 1),
            int64_t{12} * (1 << 30) - 6);
}

// The tests of other sessions' bytes never see the asking session's own
// byte, and see every other session's, through the same handle or another.
TEST_F(TableLocksFileTest, OtherSessionTestsLeaveOutOnlyTheOwnByte) {
  TQVTLocksHandle a(database_), b(database_);
  TQVTTableLocksFile& fa = a.Table(0);
  TQVTTableLocksFile& fb = b.Table(0);
  ASSERT_TRUE(fa.LockTable(4, ltSIRW));
  ASSERT_TRUE(fb.LockTable(19, ltSIRW));
  // Sessions 4 and 19 each see the other's lock, one across handles and one through the same
  // handle. Sessions 25 and -1 have no byte of their own, so every locked byte counts as
  // another's.
  struct Case {
    TQVTTableLocksFile* File;
    int32_t Session;
    TQVTLockType Type;
    bool Locked;
  } cases[] = {
      {&fa, 4, ltSIRW, true},  {&fa, 19, ltSIRW, true}, {&fa, 5, ltSIRW, true},
      {&fa, 0, ltSIRW, true},  {&fb, 4, ltSIRW, true},  {&fa, 4, ltS, false},
      {&fa, 4, ltXIRW, false}, {&fa, 4, ltX, false},    {&fa, 25, ltSIRW, true},
      {&fa, -1, ltSIRW, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.File->IsTableLockedByAnyOtherSession(c.Session, c.Type), c.Locked)
        << c.Session << " " << LockTypeName(c.Type);
  ASSERT_TRUE(fb.UnlockTable(19, ltSIRW));
  // Only session 4's byte is left: session 4 itself sees nothing, while session 19 still sees it
  // through b.
  EXPECT_FALSE(fa.IsTableLockedByAnyOtherSession(4, ltSIRW));
  EXPECT_TRUE(fb.IsTableLockedByAnyOtherSession(19, ltSIRW));

  // Session 4 holds ltSIRW: ltXIRW is allowed to others only on request,
  // ltRW and ltS are allowed, ltX is not.
  EXPECT_FALSE(fb.IsTableLockAllowed(7, ltXIRW, false));
  EXPECT_TRUE(fb.IsTableLockAllowed(7, ltXIRW, true));
  EXPECT_TRUE(fb.IsTableLockAllowed(7, ltRW, false));
  // The flag lifts the conflict for ltXIRW only, so ltX stays refused.
  EXPECT_FALSE(fb.IsTableLockAllowed(7, ltX, true));
  // The asker's own ltSIRW is left out, so it does not stand in the way of its ltX.
  EXPECT_TRUE(fa.IsTableLockAllowed(4, ltX, false));

  const TQVTPageItemID r1(10, 1), r2(10, 2);
  ASSERT_TRUE(fa.LockRecord(0, r1));
  ASSERT_TRUE(fb.LockRecord(19, r2));
  ASSERT_TRUE(fb.LockRecord(11, TQVTPageItemID(11, 1)));
  // Three record bytes are locked, so each case gets as far as comparing identifiers. Items 10:3
  // and 11:2 share a page number with a locked record and still answer false, so both parts must
  // match.
  struct RecordCase {
    TQVTTableLocksFile* File;
    int32_t Session;
    TQVTPageItemID Record;
    bool Locked;
  } records[] = {
      {&fa, 0, r1, false},
      {&fb, 1, r1, true},
      {&fb, 19, r1, true},
      {&fa, 19, r2, false},
      {&fa, 0, r2, true},
      {&fa, 7, TQVTPageItemID(10, 3), false},
      {&fb, 3, TQVTPageItemID(11, 1), true},
      {&fb, 3, TQVTPageItemID(11, 2), false},
  };
  for (const RecordCase& c : records)
    EXPECT_EQ(c.File->IsRecordLockedByAnyOtherSession(c.Session, c.Record), c.Locked)
        << c.Session << " " << c.Record.PageNo << ":" << c.Record.PageItemNo;
  // The identifier stays after the unlock; only the byte counts.
  ASSERT_TRUE(fa.UnlockRecord(0, r1));
  // Sessions 19 and 11 still hold record bytes, so the search does run; session 0's slot is
  // skipped because its byte is free.
  EXPECT_FALSE(fb.IsRecordLockedByAnyOtherSession(1, r1));
}

TEST_F(TableLocksFileTest, SessionsOutsideTheFileAreRefused) {
  TQVTLocksHandle a(database_);
  TQVTTableLocksFile& small = a.Small;
  ASSERT_EQ(small.MaxSessionCount(), 10);
  const std::string text = std::string(kQVTMsgTableLockSession) + " - Native error: 20200";
  // Unchecked, this would lock byte 10, which belongs to session 0's ltS.
  ExpectRaised([&] { small.LockTable(10, ltIS); }, 20200, text);
  ExpectRaised([&] { small.LockTable(-1, ltS); }, 20200, text);
  ExpectRaised([&] { small.LockRecord(10, TQVTPageItemID(1, 1)); }, 20200, text);
  EXPECT_FALSE(small.UnlockTable(10, ltIS));
  EXPECT_FALSE(small.UnlockRecord(12, TQVTPageItemID(1, 1)));
  // Session 9 is the last one with bytes; its bytes are nobody else's.
  ASSERT_TRUE(small.LockTable(9, ltRW));
  // Session 9's ltRW is byte 4 x 10 + 9 = 49, the last of its region; the ltU region asked about
  // next starts at byte 50.
  EXPECT_TRUE(small.IsTableLockedByAnyOtherSession(10, ltRW));
  EXPECT_FALSE(small.IsTableLockedByAnyOtherSession(9, ltU));
  EXPECT_TRUE(small.UnlockTable(9, ltRW));
  // Through the manager (whose sessions go to 19) as well.
  ExpectRaised([&] { a.Manager->LockTable(10, ltS, small, 1, 0, false, false); }, 20200, text);
  // Session 15 is valid for the manager but not for this file of 10 sessions, so the file's own
  // limit decides.
  ExpectRaised([&] { a.Manager->LockRecord(15, small, TQVTPageItemID(1, 1), 1, 0); }, 20200, text);
  ExpectRaised([&] { a.Manager->LockTable(20, ltS, a.Table(0), 1, 0, false, false); }, 20200, text);
  // Through the manager an unlock for an invalid session raises, whereas the file's UnlockTable
  // answers false.
  ExpectRaised([&] { a.Manager->UnlockTable(-1, ltS, a.Table(0), true, false); }, 20200, text);
  a.Manager->Free();
}

TEST_F(TableLocksFileTest, SessionCountsOutsideTheRangeAreRefused) {
  TQVTLocksHandle a(database_);
  TQVTTableLocksFile file(&a.PageManager);
  const auto invalid = [](int64_t count) {
    return "Invalid maximum number of connections: " + std::to_string(count) +
           ". It must be 1 to 65535 - Native error: 20327";
  };
  ExpectRaised([&] { file.CreateFile(0); }, 20327, invalid(0));
  ExpectRaised([&] { file.CreateFile(65536); }, 20327, invalid(65536));
  ExpectRaised([] { TQVTDatabaseTableLockManager(0, nullptr); }, 20327, invalid(0));

  // Files whose size gives no session, or more than 65535 of them.
  auto directFile = [&](int32_t size) {
    // CreateFile accepts only valid counts, so files of other sizes are made directly as internal
    // files.
    TQVTInternalDBDirectAccessFile raw(&a.PageManager, ptTableLocks);
    raw.CreateFile(size);
    a.PageManager.ApplyChanges(kSystemSessionID);
    return raw.StartPageNo();
  };
  // 11 div 12 is 0, one below the smallest valid count.
  const int32_t tiny = directFile(11);
  ExpectRaised([&] { file.OpenFile(tiny); }, 20327, invalid(0));
  EXPECT_FALSE(file.IsOpen());
  const int32_t huge = directFile(12 * 65536);
  ExpectRaised([&] { file.OpenFile(huge); }, 20327, invalid(65536));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.MaxSessionCount(), 0);
  // A size that is not a multiple of 12 leaves the rest unused.
  file.OpenFile(directFile(12 * 65535 + 11));
  // 786431 div 12 is 65535, with 11 bytes left over.
  EXPECT_EQ(file.MaxSessionCount(), 65535);
  // The last session's identifier takes bytes 786414 to 786419, the end of the used part, so the
  // largest positions are really written and read.
  EXPECT_TRUE(file.LockRecord(65534, TQVTPageItemID(3, 3)));
  EXPECT_TRUE(file.IsRecordLockedByAnyOtherSession(0, TQVTPageItemID(3, 3)));
  EXPECT_TRUE(file.UnlockRecord(65534, TQVTPageItemID(3, 3)));
}

TEST_F(TableLocksFileTest, ClosedFileOperationsRaiseTheirOwnCodes) {
  TQVTLocksHandle a(database_);
  TQVTTableLocksFile file(&a.PageManager);
  const TQVTPageItemID r(1, 1);
  // The two table tests share 10490; each other operation listed has a code of its own.
  struct Case {
    int32_t Code;
    std::function<void()> Action;
  } cases[] = {
      {10483, [&] { file.StartPageNo(); }},
      {10489, [&] { file.LockTable(0, ltS); }},
      {10490, [&] { file.IsTableLockedByAnyOtherSession(0, ltS); }},
      {10490, [&] { file.IsTableLockAllowed(0, ltX, false); }},
      {10491, [&] { file.LockRecord(0, r); }},
      {10492, [&] { file.UnlockRecord(0, r); }},
      {10493, [&] { file.IsRecordLockedByAnyOtherSession(0, r); }},
      {10494, [&] { file.UnlockTable(0, ltS); }},
  };
  for (const Case& c : cases)
    ExpectRaised(c.Action, c.Code, "Nil pointer occured - Native error: " + std::to_string(c.Code));
  // LockFile has no check of its own here and passes straight to the internal file, hence the
  // different code and text.
  ExpectRaised([&] { file.LockFile(); }, 20156,
               "Cannot perform this operation (LockFile) on closed internal file - Native error: "
               "20156");
  // A manager call on a closed locks file stops before touching anything.
  ExpectRaised([&] { a.Manager->LockTable(0, ltS, file, 1, 0, false, false); }, 10483,
               "Nil pointer occured - Native error: 10483");
}

TEST_F(TableLocksFileTest, RecordLockWhoseIdentifierCannotBeWrittenIsGivenBack) {
  TQVTLocksHandle a(database_), b(database_);
  {
    // The inner block ends the fault before the checks below, which need working writes.
    TQVTFileFaults faults(database_.Path());
    faults.Fail(TQVTFileOp::foWrite, 1, EIO, -1);
    EXPECT_THROW(a.Table(0).LockRecord(2, TQVTPageItemID(5, 5)), EQVTException);
  }
  // Session 0 asks through b; a byte still locked for session 2 would make this true.
  EXPECT_FALSE(b.Table(0).IsTableLockedByAnyOtherSession(0, ltU));
  EXPECT_TRUE(a.Table(0).LockRecord(2, TQVTPageItemID(5, 5)));
}

TEST_F(TableLocksFileTest, CreatedFilesOpenAndAreDeleted) {
  TQVTLocksHandle a(database_);
  TQVTTableLocksFile file(&a.PageManager);
  const int32_t start = file.CreateFile(7);
  EXPECT_FALSE(file.IsOpen());
  // The new file belongs to the changes of the system session until they are applied, so OpenFile
  // comes after this.
  a.PageManager.ApplyChanges(kSystemSessionID);
  file.OpenFile(start);
  EXPECT_EQ(file.StartPageNo(), start);
  EXPECT_EQ(file.MaxSessionCount(), 7);
  file.DeleteFile();
  // Applying the deletion is what makes the page available to the next CreateFile.
  a.PageManager.ApplyChanges(kSystemSessionID);
  EXPECT_FALSE(file.IsOpen());
  // Its page is free again: the next file starts there.
  EXPECT_EQ(file.CreateFile(7), start);
  // Drops the second file, which was created only to learn its start page.
  a.PageManager.CancelChanges(kSystemSessionID);
}

}  // namespace
}  // namespace qvt
