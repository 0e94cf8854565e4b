#include "engine/file/journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/checksum.h"
#include "engine/core/coding.h"
#include "engine/file/database_file.h"
#include "engine/file/disk_test_support.h"
#include "platform/os/file_faults.h"
#include "testing/child_process.h"
#include "testing/expect_raised.h"
#include "testing/raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr int64_t kSize = 8192;
constexpr int64_t kLockByte = TQVTJournal::kOffsetToJournalByte;

std::vector<uint8_t> Pattern(int64_t Size, uint8_t Seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Size));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(Seed + i * 7);
  return bytes;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = FDir.File("data.qvt");
    FJournalPath = TQVTJournal::FileNameFor(FPath);
    WriteFileBytes(FPath, Pattern(kSize, 1));
    FOriginal = ReadFileBytes(FPath);
  }

  std::unique_ptr<TQVTDatabaseFile> OpenFile(TQVTAccessMode Access = amReadWrite) {
    auto file = std::make_unique<TQVTDatabaseFile>();
    file->OpenFile(FPath, Access, smShareDenyNone);
    return file;
  }

  // One unit that overwrites [100, 300), cuts the file to 6000 bytes, grows
  // it to 9000 and writes at 8500, then the process dies before the commit
  // point: every change after Changes is lost, as the crash point says.
  void CrashInUnit() {
    auto file = OpenFile();
    {
      TQVTJournal journal(file.get(), 0, 512);
      journal.Begin(true);
      const std::vector<uint8_t> changed(200, 0xEE);
      journal.BeforeWrite(100, 200);
      file->WriteBuffer(changed.data(), 200, 100, 1);
      journal.BeforeResize(6000);
      file->SetSize(6000);
      journal.BeforeResize(9000);
      file->SetSize(9000);
      journal.BeforeWrite(8500, 200);
      file->WriteBuffer(changed.data(), 200, 8500, 1);
      TQVTFileFaults crash;
      crash.CrashAfterWrites(0);
      // What the dying unit would still do is not done.
      journal.Abort();
    }
    file->CloseFile();
    ASSERT_NE(ReadFileBytes(FPath), FOriginal);
  }

  TempDir FDir;
  std::string FPath;
  std::string FJournalPath;
  std::vector<uint8_t> FOriginal;
};

TEST_F(JournalTest, ARecoveryPutsBackTheBytesAndTheSizeOfAnInterruptedUnit) {
  CrashInUnit();
  ASSERT_TRUE(TempDir::Exists(FJournalPath));
  auto file = OpenFile();
  TQVTJournal journal(file.get(), 0, 512);
  const std::vector<TQVTRestoredRange> restored = journal.Recover();
  // The overwritten range, the bytes the cut removed, and the first bytes
  // (journaled by every unit that changes the size).
  ASSERT_FALSE(restored.empty());
  int64_t bytes = 0;
  for (const TQVTRestoredRange& range : restored) bytes += range.Length;
  EXPECT_EQ(bytes, 76 + 200 + (kSize - 6000));  // the first 76 bytes too
  file->CloseFile();
  EXPECT_EQ(ReadFileBytes(FPath), FOriginal);
  EXPECT_FALSE(TempDir::Exists(FJournalPath));
  // A second recovery finds nothing to do.
  auto again = OpenFile();
  TQVTJournal second(again.get(), 0, 512);
  EXPECT_TRUE(second.Recover().empty());
}

TEST_F(JournalTest, ACommittedUnitLeavesNothingToRollBackAndItsFileGoes) {
  auto file = OpenFile();
  const std::vector<uint8_t> changed(300, 0x5A);
  {
    TQVTJournal journal(file.get(), 0, 512);
    for (int unit = 0; unit < 2; ++unit) {
      journal.Begin(true);
      journal.BeforeWrite(1000, 300);
      file->WriteBuffer(changed.data(), 300, 1000, 1);
      journal.BeforeWrite(1100, 300);  // overlaps: journaled once
      file->WriteBuffer(changed.data(), 300, 1100, 1);
      journal.Commit();
      EXPECT_FALSE(journal.Active());
    }
    EXPECT_EQ(journal.JournaledUnits(), 2);
    // The journal file stays for the next unit, invalid.
    EXPECT_TRUE(TempDir::Exists(FJournalPath));
    TQVTJournal other(file.get(), 0, 512);
    EXPECT_TRUE(other.Recover().empty());
    // The lock byte is free again.
    EXPECT_FALSE(file->IsByteLocked(kLockByte));
    journal.Close(/*RemoveFile=*/true);
  }
  EXPECT_FALSE(TempDir::Exists(FJournalPath));
  file->CloseFile();
  std::vector<uint8_t> expected = FOriginal;
  std::fill(expected.begin() + 1000, expected.begin() + 1400, 0x5A);
  EXPECT_EQ(ReadFileBytes(FPath), expected);
}

TEST_F(JournalTest, AnAbortedUnitIsRolledBackAtOnce) {
  auto file = OpenFile();
  TQVTJournal journal(file.get(), 0, 512);
  journal.Begin(false);
  const std::vector<uint8_t> changed(64, 0x11);
  journal.BeforeWrite(4000, 64);
  file->WriteBuffer(changed.data(), 64, 4000, 1);
  journal.BeforeResize(100);
  file->SetSize(100);
  const std::vector<TQVTRestoredRange> restored = journal.Abort();
  EXPECT_FALSE(restored.empty());
  EXPECT_FALSE(journal.Active());
  file->CloseFile();
  EXPECT_EQ(ReadFileBytes(FPath), FOriginal);
}

TEST_F(JournalTest, AnAbortThatCannotRollBackLeavesTheJournalHotUntilTheNextUnit) {
  auto file = OpenFile();
  TQVTJournal journal(file.get(), 0, 512);
  journal.Begin(true);
  const std::vector<uint8_t> changed(64, 0x22);
  journal.BeforeWrite(4000, 64);
  file->WriteBuffer(changed.data(), 64, 4000, 1);
  {
    TQVTFileFaults faults(FPath);
    faults.Fail(TQVTFileOp::foWrite, 1, EIO, -1);
    EXPECT_TRUE(journal.Abort().empty());
  }
  EXPECT_FALSE(file->IsByteLocked(kLockByte));
  // The next unit of the same journal rolls the old one back first, instead
  // of writing over its records.
  journal.Begin(true);
  journal.Commit();
  file->CloseFile();
  EXPECT_EQ(ReadFileBytes(FPath), FOriginal);
}

TEST_F(JournalTest, AUnitThatWroteNothingLeavesNoJournal) {
  auto file = OpenFile();
  TQVTJournal journal(file.get(), 0, 512);
  journal.Begin(true);
  journal.Commit();
  EXPECT_EQ(journal.JournaledUnits(), 0);
  EXPECT_FALSE(TempDir::Exists(FJournalPath));
}

// What recovery does with each kind of leftover journal. Damage is made on
// the journal of CrashInUnit.
TEST_F(JournalTest, LeftoverJournalsAreRolledBackOnlyWhenThatIsProvablyRight) {
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int32_t Code;     // 0: no error
    bool RolledBack;  // the database gets its old bytes
    bool JournalStays;
  };
  const int64_t record = TQVTJournal::kRecordsOffset;
  const TCase cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, 0, true, false},
      // Never sealed: no slot is valid, so nothing was written in place.
      {"no valid slot", [](std::vector<uint8_t>& j) { std::fill(j.begin(), j.begin() + 1024, 0); },
       0, false, true},
      // A torn later seal: the earlier slot still names the first records,
      // and the records after them that check out are restored too.
      {"newest slot torn",
       [](std::vector<uint8_t>& j) {
         TQVTJournalHeader a, b;
         const bool hasA = TQVTJournalHeader::DecodeFrom(j.data(), &a);
         const bool hasB = TQVTJournalHeader::DecodeFrom(j.data() + 512, &b);
         ASSERT_TRUE(hasA && hasB);
         j[(a.Sequence > b.Sequence ? 0 : 512) + 70] ^= 0xFF;
       },
       0, true, false},
      // A sealed record that does not check out: damage, nothing changes.
      {"sealed record damaged", [&](std::vector<uint8_t>& j) { j[record + 20] ^= 0x01; },
       kQVTErrJournalDamaged, false, true},
      {"sealed records cut off", [&](std::vector<uint8_t>& j) { j.resize(record + 10); },
       kQVTErrJournalDamaged, false, true},
      // A record claiming bytes beyond the old size of the file.
      {"record out of range",
       [&](std::vector<uint8_t>& j) { EncodeInt64(j.data() + record, kSize * 2); },
       kQVTErrJournalDamaged, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(FPath, FOriginal);
    CrashInUnit();
    const std::vector<uint8_t> crashed = ReadFileBytes(FPath);
    std::vector<uint8_t> journalBytes = ReadFileBytes(FJournalPath);
    c.Damage(journalBytes);
    WriteFileBytes(FJournalPath, journalBytes);
    auto file = OpenFile();
    {
      TQVTJournal journal(file.get(), 0, 512);
      if (c.Code != 0) {
        const std::optional<EQVTException> e = testing::Raised([&] { journal.Recover(); });
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->NativeError(), c.Code) << e->what();
      } else {
        journal.Recover();
      }
    }
    file->CloseFile();
    EXPECT_EQ(ReadFileBytes(FPath), c.RolledBack ? FOriginal : crashed);
    EXPECT_EQ(TempDir::Exists(FJournalPath), c.JournalStays);
    ::unlink(FJournalPath.c_str());
  }
}

TEST_F(JournalTest, AJournalIsNeitherRolledBackReadOnlyNorForAnotherFile) {
  CrashInUnit();
  const std::vector<uint8_t> crashed = ReadFileBytes(FPath);
  {
    auto reader = OpenFile(amReadOnly);
    TQVTJournal journal(reader.get(), 0, 512);
    ExpectRaisedMessage([&] { journal.Recover(); }, kQVTErrJournalReadOnly,
                        "Database file '" + FPath + "' holds an interrupted commit: its journal '" +
                            FJournalPath +
                            "' must be rolled back by a read-write open before the file can be "
                            "read");
  }
  // The same name, another file (replaced meanwhile): the journal is not its.
  const std::string moved = FDir.File("moved.qvt");
  ASSERT_EQ(::rename(FPath.c_str(), moved.c_str()), 0);
  WriteFileBytes(FPath, crashed);
  {
    auto file = OpenFile();
    TQVTJournal journal(file.get(), 0, 512);
    ExpectRaisedMessage([&] { journal.Recover(); }, kQVTErrJournalForeign,
                        "Journal '" + FJournalPath +
                            "' holds an interrupted commit of another file than '" + FPath +
                            "'; move it away to open the database");
  }
  EXPECT_EQ(ReadFileBytes(FPath), crashed);
  EXPECT_TRUE(TempDir::Exists(FJournalPath));
  ASSERT_EQ(::rename(moved.c_str(), FPath.c_str()), 0);
  // The page size the journal was written with must match, when known.
  auto file = OpenFile();
  TQVTJournal wrongPages(file.get(), 0, 1024);
  EXPECT_EQ(testing::Raised([&] { wrongPages.Recover(); })->NativeError(), kQVTErrJournalForeign);
}

TEST_F(JournalTest, AJournalWhoseOwnerIsAliveIsLeftAlone) {
  CrashInUnit();
  const std::vector<uint8_t> crashed = ReadFileBytes(FPath);
  auto file = OpenFile();
  testing::ChildProcess owner([&] {
    // Kept open until the child exits.
    auto* own = new TQVTDatabaseFile();
    own->OpenFile(FPath, amReadWrite, smShareDenyNone);
    return own->LockByte(kLockByte, 1) ? 0 : 1;
  });
  ASSERT_EQ(owner.Ready(), 0);
  TQVTJournal journal(file.get(), 0, 512);
  EXPECT_TRUE(journal.Recover().empty());
  EXPECT_EQ(owner.Finish(), 0);
  file->CloseFile();
  EXPECT_EQ(ReadFileBytes(FPath), crashed);
  // Once the owner is gone, the journal is hot.
  auto after = OpenFile();
  TQVTJournal later(after.get(), 0, 512);
  EXPECT_FALSE(later.Recover().empty());
}

TEST_F(JournalTest, TheJournalIsSealedAndFlushedBeforeTheFirstWriteInPlace) {
  auto file = OpenFile();
  TQVTJournal journal(file.get(), 0, 512);
  TQVTFileFaults journalCalls(FJournalPath);
  TQVTFileFaults databaseCalls(FPath);
  journal.Begin(true);
  journal.Protect(0, 512);
  journal.Protect(2048, 512);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 0);
  journal.BeforeWrite(0, 100);
  // Records, slot, one flush: once for everything protected so far.
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foWrite), 2);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 1);
  journal.BeforeWrite(2048, 512);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 1);
  // A range not protected before costs a new seal, in the other slot.
  journal.BeforeWrite(4096, 10);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 2);
  EXPECT_EQ(databaseCalls.Calls(TQVTFileOp::foWrite), 0);
  const std::vector<uint8_t> slots = ReadFileBytes(FJournalPath);
  TQVTJournalHeader a, b;
  ASSERT_TRUE(TQVTJournalHeader::DecodeFrom(slots.data(), &a));
  ASSERT_TRUE(TQVTJournalHeader::DecodeFrom(slots.data() + 512, &b));
  EXPECT_EQ(a.RecordCount, 2u);
  EXPECT_EQ(b.RecordCount, 3u);
  EXPECT_EQ(a.OriginalSize, kSize);
  EXPECT_TRUE(file->IsByteLocked(kLockByte));
  EXPECT_EQ(a.Version, TQVTJournalHeader::kVersion);
  EXPECT_EQ(b.RecordsEnd, static_cast<uint64_t>(slots.size()));
  journal.Commit();
  // The database is flushed before the journal is invalidated and flushed.
  EXPECT_EQ(databaseCalls.Calls(TQVTFileOp::foFlush), 1);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 3);
}

TEST_F(JournalTest, ACommitCanLeaveTheFlushOfTheInvalidationForLater) {
  auto file = OpenFile();
  TQVTJournal journal(file.get(), 0, 512);
  TQVTFileFaults journalCalls(FJournalPath);
  TQVTFileFaults databaseCalls(FPath);
  const std::vector<uint8_t> changed(64, 0x33);
  journal.Begin(true);
  journal.BeforeWrite(4000, 64);
  file->WriteBuffer(changed.data(), 64, 4000, 1);
  journal.Commit(/*DeferFlush=*/true);
  // The database is on the disk, the journal invalid in the system's cache.
  EXPECT_EQ(databaseCalls.Calls(TQVTFileOp::foFlush), 1);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 1);
  EXPECT_FALSE(file->IsByteLocked(kLockByte));
  TQVTJournal other(file.get(), 0, 512);
  EXPECT_TRUE(other.Recover().empty());
  journal.FlushInvalidation();
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 2);
  journal.FlushInvalidation();  // owed once
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 2);
  // A flush still owed is done by the next unit before anything else.
  journal.Begin(true);
  journal.BeforeWrite(4000, 64);
  file->WriteBuffer(changed.data(), 64, 4000, 1);
  journal.Commit(true);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 3);
  journal.Begin(true);
  EXPECT_EQ(journalCalls.Calls(TQVTFileOp::foFlush), 4);
  journal.Commit();
}

// Version 2 seals with one flush, so the slot may reach the disk without the
// records it names. Such a seal finished nothing: the slot before it holds,
// and when there is none, the journal is discarded, provided the database
// still holds what the records that check out journaled.
TEST_F(JournalTest, ASealWhoseRecordsDidNotReachTheDiskIsTakenForUnfinished) {
  const std::vector<uint8_t> changed(100, 0x44);
  {
    // Sealed, the process dies before writing in place; of the seal's
    // flush only the slot made it (the records are zeros on the disk).
    auto file = OpenFile();
    TQVTJournal journal(file.get(), 0, 512);
    journal.Begin(true);
    journal.Protect(1000, 100);
    journal.BeforeWrite(2000, 100);
    TQVTFileFaults crash;
    crash.CrashAfterWrites(0);
    journal.Abort();
  }
  std::vector<uint8_t> j = ReadFileBytes(FJournalPath);
  ASSERT_GT(j.size(), 1024u);
  std::fill(j.begin() + 1024, j.end(), 0);
  WriteFileBytes(FJournalPath, j);
  {
    auto file = OpenFile();
    TQVTJournal journal(file.get(), 0, 512);
    EXPECT_TRUE(journal.Recover().empty());
    file->CloseFile();
  }
  EXPECT_EQ(ReadFileBytes(FPath), FOriginal);
  ::unlink(FJournalPath.c_str());

  // A first seal finished and its range was written; a second one did not
  // finish (its records are torn): the first slot rolls back what it names.
  {
    auto file = OpenFile();
    TQVTJournal journal(file.get(), 0, 512);
    journal.Begin(true);
    journal.BeforeWrite(1000, 100);
    file->WriteBuffer(changed.data(), 100, 1000, 1);
    journal.BeforeWrite(3000, 100);
    TQVTFileFaults crash;
    crash.CrashAfterWrites(0);
    journal.Abort();
  }
  j = ReadFileBytes(FJournalPath);
  TQVTJournalHeader a, b;
  ASSERT_TRUE(TQVTJournalHeader::DecodeFrom(j.data(), &a));
  ASSERT_TRUE(TQVTJournalHeader::DecodeFrom(j.data() + 512, &b));
  const TQVTJournalHeader& older = a.Sequence < b.Sequence ? a : b;
  // Tear the newer seal's records: its bytes after the older seal's end.
  for (size_t i = older.RecordsEnd; i < j.size(); ++i) j[i] ^= 0x5A;
  WriteFileBytes(FJournalPath, j);
  {
    auto file = OpenFile();
    TQVTJournal journal(file.get(), 0, 512);
    EXPECT_EQ(journal.Recover().size(), 1u);
    file->CloseFile();
  }
  EXPECT_EQ(ReadFileBytes(FPath), FOriginal);
  EXPECT_FALSE(TempDir::Exists(FJournalPath));
}

// A journal of the older layout (version 1: 76-byte slots without the
// records' checksum, sealed with two flushes) is still rolled back; a layout
// this engine does not know is refused, never dropped.
TEST_F(JournalTest, AnOlderJournalLayoutIsRolledBackAndAnUnknownOneRefused) {
  CrashInUnit();
  const std::vector<uint8_t> crashed = ReadFileBytes(FPath);
  const std::vector<uint8_t> v2 = ReadFileBytes(FJournalPath);
  std::vector<uint8_t> v1 = v2;
  for (const int64_t at : TQVTJournal::kSlotOffset) {
    TQVTJournalHeader slot;
    if (!TQVTJournalHeader::DecodeFrom(v2.data() + at, &slot)) continue;
    uint8_t* out = v1.data() + at;
    std::fill(out, out + TQVTJournalHeader::kEncodedLength, 0);
    slot.EncodeTo(out);
    EncodeFixed32(out + 8, 1);
    std::fill(out + 72, out + 80, 0);
    EncodeFixed32(out + 72, QVTCrc32(out, 72));
    TQVTJournalHeader decoded;
    ASSERT_TRUE(TQVTJournalHeader::DecodeFrom(out, &decoded));
    EXPECT_EQ(decoded.Version, 1u);
  }
  WriteFileBytes(FJournalPath, v1);
  {
    auto file = OpenFile();
    TQVTJournal journal(file.get(), 0, 512);
    EXPECT_FALSE(journal.Recover().empty());
    file->CloseFile();
  }
  EXPECT_EQ(ReadFileBytes(FPath), FOriginal);

  WriteFileBytes(FPath, crashed);
  std::vector<uint8_t> future = v2;
  for (const int64_t at : TQVTJournal::kSlotOffset) EncodeFixed32(future.data() + at + 8, 9);
  WriteFileBytes(FJournalPath, future);
  {
    auto file = OpenFile();
    TQVTJournal journal(file.get(), 0, 512);
    ExpectRaisedMessage([&] { journal.Recover(); }, kQVTErrJournalVersion,
                        "Journal '" + FJournalPath +
                            "' of an interrupted commit has the unknown layout version 9; the "
                            "database file '" + FPath + "' was not changed");
    journal.Close(/*RemoveFile=*/true);
    file->CloseFile();
  }
  EXPECT_EQ(ReadFileBytes(FPath), crashed);
  EXPECT_EQ(ReadFileBytes(FJournalPath), future);
}

}  // namespace
}  // namespace qvt
