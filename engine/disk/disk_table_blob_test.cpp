// BLOB fields of disk tables through the table object: round trips under
// every compression, reopened by another process; updates that grow, shrink
// and null a value; the pages freed by delete, empty and delete table; the
// file check after each; damaged BLOB pages; the image hand-over between
// tables. QVT_BLOB_HUGE_TEST=1 adds 64 MiB values to the round trip (slow
// under the sanitizers).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/memory_manager.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_table_data.h"
#include "engine/disk/table_trees_check.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"
#include "testing/disk_test_engine.h"
#include "testing/expect_raised.h"
#include "testing/table_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt::testing {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t kData = 1;  // the BLOB field

// Bytes that compress somewhat: text-like runs with a pseudo-random mix.
Bytes Value(size_t Size, uint32_t Seed) {
  // The same Size and Seed give the same bytes, so a test, or the child process, rebuilds the
  // expected value instead of keeping it. With equal seeds a shorter value is a prefix of a longer
  // one, because x advances once per byte whatever the size.
  Bytes b(Size);
  uint32_t x = Seed * 2654435761u + 1;
  for (size_t i = 0; i < Size; ++i) {
    x = x * 1103515245u + 12345u;
    // Of each 16 bytes the first ten repeat one letter and the last six are the top byte of x.
    // With Seed 1, bytes 0 to 9 are 'b', 10 to 15 are mixed, and 16 to 25 are 'c'.
    b[i] = (i % 16 < 10) ? static_cast<uint8_t>('a' + (i / 16 + Seed) % 26)
                         : static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// The two-field layout used by these tests: ID at position 0 and the BLOB at kData. Algorithm,
// mode and block size are properties of the field, so two tables built with different arguments
// hold the same value as different images.
struct Schema {
  TQVTFieldDefs Fields;
  Schema(TQVTCompressionAlgorithm Algorithm, uint8_t Mode, int32_t BlockSize) {
    TQVTFieldDefs& fields = Fields;
    TQVTFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* data = fields.AddCreated();
    data->SetName("DATA");
    data->SetFieldDefDataType(aftBlob, 0);
    data->SetBLOBCompressionAlgorithm(Algorithm);
    data->SetBLOBCompressionMode(Mode);
    data->SetBLOBBlockSize(BlockSize);
    fields.RecalcFieldOffsets();
  }
};

// The cast is unchecked; it holds because the fixture opens a disk database, whose tables are disk
// tables.
TQVTDiskTableData& Disk(TQVTTestCursor& C) { return static_cast<TQVTDiskTableData&>(C.Table()); }
uint8_t* Buffer(TQVTTestCursor& C) { return C.CursorFields().CurrentRecordBuffer; }

// Puts Data into the cursor's current record buffer as an unposted value. Nothing reaches the BLOB
// pages until EditRecord runs. The ASSERT leaves only this helper when it fails, so the caller
// carries on after a failed write.
void WriteBlob(TQVTTestCursor& C, const Bytes& Data) {
  std::unique_ptr<TQVTStream> s = C.Table().InternalCreateBlobStream(&C, false, kData, bomWrite);
  // WriteBLOBFieldToRecordBuffer ignores a stream that was not modified. Setting the size counts
  // as a modification, so an empty value really replaces the old one and the field becomes null.
  if (Data.empty())
    s->SetSize(0);
  else
    ASSERT_EQ(s->Write(Data.data(), static_cast<int32_t>(Data.size())),
              static_cast<int32_t>(Data.size()));
  C.Table().WriteBLOBFieldToRecordBuffer(&C, kData, s.get());
}

// Reads through the current record buffer, so it returns an unposted value if the buffer has one
// and the stored value otherwise. A null field gives an empty vector.
Bytes ReadBlob(TQVTTestCursor& C) {
  std::unique_ptr<TQVTStream> s = C.Table().InternalCreateBlobStream(&C, false, kData, bomRead);
  Bytes out(static_cast<size_t>(s->GetSize()));
  if (!out.empty()) EXPECT_EQ(s->Read(out.data(), static_cast<int32_t>(out.size())), out.size());
  return out;
}

// The stored location as the buffer carries it. It names the record's value after a Seek or a
// successful edit; a value that is written but not posted does not change it.
TQVTPageItemID Location(TQVTTestCursor& C) {
  return TQVTPageItemID::DecodeFrom(Buffer(C) + C.FieldDefs().Items(kData)->MemoryOffset());
}

// A new record (ID, Data): every field null, then ID and the value.
bool InsertDoc(TQVTTestCursor& C, int32_t ID, const Bytes& Data) {
  uint8_t* b = Buffer(C);
  // Clears the BLOB field's location and cache handle along with the data, so nothing of the
  // record that stood in the buffer before is taken over by the insert.
  std::memset(b, 0, static_cast<size_t>(C.FieldDefs().GetMemoryRecordBufferSize()));
  SetFieldNull(b, 0, false);
  SetFieldNull(b, kData, true);
  WriteRecordInteger(b + C.FieldDefs().Items(0)->MemoryOffset(), 4, ID);
  // Empty data skips the stream altogether: the field stays null as set above, and the insert
  // stores no value for it.
  if (!Data.empty()) WriteBlob(C, Data);
  return C.Table().EditRecord(&C, TQVTEditKind::Insert);
}

// Stands on the record with ID; false when there is none.
bool Seek(TQVTTestCursor& C, int32_t ID) {
  // Scans from the first record, so the cursor's earlier position does not matter. Each step
  // overwrites the current buffer, and on success the found record is left there for the edit or
  // read that follows.
  C.First();
  while (C.GetRecordBuffer(grmNext) == grrOK)
    if (ReadRecordInteger(Buffer(C) + C.FieldDefs().Items(0)->MemoryOffset(), 4, true) == ID)
      return true;
  return false;
}

bool UpdateDoc(TQVTTestCursor& C, const Bytes& Data) {
  // The copy is taken before WriteBlob, so the edit buffer holds the record as it was read,
  // without the handle of the new value. The caller must have positioned the cursor with Seek
  // first.
  std::memcpy(C.CursorFields().EditRecordBuffer, Buffer(C),
              static_cast<size_t>(C.CursorFields().RecordBufferSize));
  WriteBlob(C, Data);
  return C.Table().EditRecord(&C, TQVTEditKind::Update);
}

// Runs Body in a forked process and returns its exit code. Body's own results are 0 and up, 2
// stands for an exception, and 100 for a child that did not exit normally, for example one killed
// by a signal.
template <typename TBody>
int InChild(TBody&& Body) {
  // Output still buffered at the fork would be held by both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = Body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      rc = 2;
    }
    // _exit skips the stdio flush, the destructors and the exit handlers. The child therefore
    // never tears down the fixture or the test runner it inherited, but it has to flush its
    // message itself.
    std::fflush(stderr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Gives each test a fresh database file in its own temporary directory, one session, and the
// cursors the test opens. The tests drive the table object directly and use the file check and the
// count of used pages to see what happened on disk.
class DiskTableBlob : public ::testing::Test {
 protected:
  DiskTableBlob() : FSaved(Settings()), FFile(FDir.File("b.qvt")) {
    Settings().SleepScalePercent = 0;
    FDb = OpenDiskDatabase(FFile, FSession, true);
  }
  ~DiskTableBlob() override {
    // Cursors refer to the database's tables, so they go first, then the table data, then the
    // session. FDb is already null in a test that closed the database itself to let another
    // process open it.
    FCursors.clear();
    if (FDb) {
      FDb->FreeAllTableData();
      FDb->DisconnectSession(&FSession);
    }
    FDb.reset();
    // Settings() is shared by the whole process, so the value copied at construction is put back
    // for the tests that follow.
    Settings() = FSaved;
  }

  TQVTTestCursor& Create(const std::string& Name, const Schema& Table) {
    // The vector holds pointers, so the reference returned stays valid when later calls add
    // cursors and the vector grows.
    FCursors.push_back(std::make_unique<TQVTTestCursor>(*FDb, Name, FSession.SessionID()));
    FCursors.back()->CreateAndOpen(Table.Fields, TQVTIndexDefs(), TQVTConstraintDefs());
    return *FCursors.back();
  }
  // A further cursor on a table that exists already. Cursors on one table share its table data,
  // and with it the BLOB manager and its cache.
  TQVTTestCursor& Open(const std::string& Name) {
    FCursors.push_back(std::make_unique<TQVTTestCursor>(*FDb, Name, FSession.SessionID()));
    FDb->FindOrCreateTableData(FCursors.back().get());
    FCursors.back()->Open();
    return *FCursors.back();
  }
  TQVTDiskPageManager& Pages() { return *FDb->DiskPageManager(); }

  // The problems the file check (as qvt check runs it) finds in the open file.
  std::string Check() {
    // An empty result means that the check found nothing. Tests compare with the empty string, so
    // a failure prints the problems themselves.
    const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&Pages(), false);
    std::string problems;
    for (const std::string& p : report.Problems) problems += p + "\n";
    return problems;
  }
  // Pages marked in use.
  int32_t UsedPages() { return CheckDatabaseAndTables(&Pages(), false).UsedPages; }

  // Members are initialized in this order: the settings are saved before the constructor changes
  // them, and FDir exists before FFile takes a path from it. The session is declared before the
  // database and the cursors, so it outlives both.
  TQVTSettings FSaved;
  TempDir FDir;
  std::string FFile;
  TQVTTestDiskSession FSession;
  std::unique_ptr<TQVTDiskDatabaseData> FDb;
  std::vector<std::unique_ptr<TQVTTestCursor>> FCursors;
};

// --- round trips ---------------------------------------------------------------------------------

TEST_F(DiskTableBlob, EveryCompressionRoundTripsThroughAnotherProcess) {
  struct Case {
    TQVTCompressionAlgorithm Algorithm;
    uint8_t Mode;
  };
  const std::vector<Case> cases = {{acaNone, 0}, {acaZLIB, 6}, {acaBZIP, 9}, {acaPPM, 4}};
  // 0 gives a null field and 1 the smallest value. 4031 and 4032 lie on the two sides of the
  // shared-page limit when nothing is compressed, and 1 MiB fills 16 blocks of 65536 bytes.
  std::vector<size_t> sizes = {0, 1, 4031, 4032, size_t{1} << 20};
  const char* huge = std::getenv("QVT_BLOB_HUGE_TEST");
  if (huge != nullptr && std::string(huge) == "1") sizes.push_back(size_t{64} << 20);
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Algorithm));
    TQVTTestCursor& c = Create("t" + std::to_string(static_cast<int>(k.Algorithm)),
                               Schema(k.Algorithm, k.Mode, 65536));
    for (size_t i = 0; i < sizes.size(); ++i) {
      // The index serves as record ID, as seed and as the key into sizes, so the loops below and
      // the child can work out which bytes belong to which record.
      ASSERT_TRUE(InsertDoc(c, static_cast<int32_t>(i), Value(sizes[i], static_cast<uint32_t>(i))));
      EXPECT_EQ(Check(), "");
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_TRUE(Seek(c, static_cast<int32_t>(i)));
      EXPECT_EQ(IsFieldNull(Buffer(c), kData), sizes[i] == 0);
      EXPECT_EQ(ReadBlob(c), Value(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
      if (k.Algorithm == acaNone && (sizes[i] == 4031 || sizes[i] == 4032)) {
        // Uncompressed, the image is the value: 4031 + 24 < 4056 is the last
        // size a shared page takes.
        EXPECT_EQ(Location(c).PageItemNo == kLargeBlobItemNo, sizes[i] == 4032);
      }
      // Page -1 with item 0xFFFF is what the table writes into the buffer for a field without a
      // stored value.
      if (sizes[i] == 0) EXPECT_EQ(Location(c), TQVTPageItemID(-1, 0xFFFF));
    }
  }
  // The database is closed completely before the fork. The child then has to find every value in
  // the file, with no page or cache entry inherited from this process, and the fixture's
  // destructor finds FDb null.
  FCursors.clear();
  FDb->FreeAllTableData();
  FDb->DisconnectSession(&FSession);
  FDb.reset();

  // The lambda returns 3 when a record is missing or differs. Together with the codes of InChild,
  // the number printed on failure tells a wrong value from an exception or a crash.
  const int rc = InChild([&] {
    TQVTTestDiskSession session;
    auto db = OpenDiskDatabase(FFile, session, false);
    int bad = 0;
    for (const Case& k : cases) {
      TQVTTestCursor c(*db, "t" + std::to_string(static_cast<int>(k.Algorithm)),
                       session.SessionID());
      db->FindOrCreateTableData(&c);
      c.Open();
      for (size_t i = 0; i < sizes.size(); ++i)
        if (!Seek(c, static_cast<int32_t>(i)) ||
            ReadBlob(c) != Value(sizes[i], static_cast<uint32_t>(i)))
          ++bad;
      // Closed before FreeAllTableData, because the cursor refers to the table data freed there.
      c.Close();
    }
    db->FreeAllTableData();
    db->DisconnectSession(&session);
    return bad == 0 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(DiskTableBlob, UpdatesGrowShrinkAndNullAValueAndFreeTheOldPages) {
  TQVTTestCursor& c = Create("docs", Schema(acaNone, 0, 65536));
  ASSERT_TRUE(InsertDoc(c, 1, Value(100, 1)));
  ASSERT_TRUE(InsertDoc(c, 2, Value(300, 2)));  // shares the page of record 1's value
  // The count already includes the page that both small values share. The steps below are measured
  // against it, so a page of the previous value that was not freed shows up at once.
  const int32_t base = UsedPages();
  struct Step {
    size_t Size;
    int32_t ExtraPages;  // BLOB pages beyond those of the start
  };
  // 10000 bytes take three pages, 40000 ten (the list after the image); the
  // small values stay on the shared page.
  const std::vector<Step> steps = {{10000, 3}, {40000, 10}, {50, 0}, {0, 0}, {4032, 2}, {7, 0}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].Size);
    ASSERT_TRUE(Seek(c, 1));
    // The step's index goes into the seed, so a value left over from an earlier step cannot pass
    // for the new one.
    ASSERT_TRUE(UpdateDoc(c, Value(steps[i].Size, 10 + static_cast<uint32_t>(i))));
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(UsedPages(), base + steps[i].ExtraPages);
    ASSERT_TRUE(Seek(c, 1));
    EXPECT_EQ(ReadBlob(c), Value(steps[i].Size, 10 + static_cast<uint32_t>(i)));
    EXPECT_EQ(IsFieldNull(Buffer(c), kData), steps[i].Size == 0);
    // The neighbour on the shared page must survive each time an entry beside it is added or
    // removed.
    ASSERT_TRUE(Seek(c, 2));
    EXPECT_EQ(ReadBlob(c), Value(300, 2));
  }
  // An update that leaves the field alone keeps its value, whatever location
  // an older copy of the buffer carries.
  ASSERT_TRUE(Seek(c, 2));
  // A copy of the buffer with the location that the next update makes obsolete.
  std::vector<uint8_t> old(Buffer(c), Buffer(c) + c.CursorFields().RecordBufferSize);
  ASSERT_TRUE(UpdateDoc(c, Value(20000, 5)));
  ASSERT_TRUE(Seek(c, 2));
  const TQVTPageItemID now = Location(c);
  // Puts the obsolete location back into the buffer. The edit has to take the location from the
  // stored record; if it trusted the buffer, the record would name pages that were already freed.
  std::memcpy(Buffer(c), old.data(), old.size());
  ASSERT_TRUE(c.Table().EditRecord(&c, TQVTEditKind::Update));
  EXPECT_EQ(Location(c), now);
  ASSERT_TRUE(Seek(c, 2));
  EXPECT_EQ(ReadBlob(c), Value(20000, 5));
  EXPECT_EQ(Check(), "");
}

TEST_F(DiskTableBlob, RewritingOneValueAThousandTimesKeepsTheFileBounded) {
  TQVTTestCursor& c = Create("docs", Schema(acaZLIB, 1, 65536));
  ASSERT_TRUE(InsertDoc(c, 1, Value(30000, 0)));
  ASSERT_TRUE(InsertDoc(c, 2, Value(900, 0)));
  int32_t most = 0;
  for (int i = 1; i <= 1000; ++i) {
    // Odd turns rewrite record 2 and even turns record 1: i = 1 gives record 2 901 bytes, and i =
    // 2 gives record 1 29998 bytes. The sizes keep changing, so freed space seldom fits the next
    // value exactly.
    ASSERT_TRUE(Seek(c, 1 + i % 2));
    ASSERT_TRUE(UpdateDoc(c, Value(i % 2 ? 900 + i % 300 : 30000 - i, static_cast<uint32_t>(i))));
    // Records the highest page count reached in any turn, so growth during the loop is noticed
    // even if the file were shorter at the end.
    most = std::max(most, Pages().PageCount());
  }
  EXPECT_LE(most, Pages().PageCount() + 16);
  // Each of the 1000 turns stores a new value before the old one goes. Without reuse of freed
  // pages the count would pass this bound long before the end.
  EXPECT_LT(Pages().PageCount(), 64) << "the freed pages are taken again";
  EXPECT_EQ(Check(), "");
  ASSERT_TRUE(Seek(c, 1));
  // Turn 1000 is even, so it was the last to write record 1, with 30000 - 1000 = 29000 bytes and
  // seed 1000.
  EXPECT_EQ(ReadBlob(c), Value(30000 - 1000, 1000));
}

TEST_F(DiskTableBlob, DeleteEmptyAndDropFreeEveryBlobPage) {
  // Two marks are taken: the count before the table exists, which deleting the table must restore,
  // and the count just after its creation, which emptying must restore.
  const int32_t empty = UsedPages();
  TQVTTestCursor& c = Create("docs", Schema(acaBZIP, 5, 65536));
  const int32_t created = UsedPages();
  // Odd IDs get 60000 bytes and even ones 700, so the two deletes below remove one value of each
  // size.
  for (int32_t i = 0; i < 6; ++i) ASSERT_TRUE(InsertDoc(c, i, Value(i % 2 ? 60000 : 700, i)));
  ASSERT_TRUE(Seek(c, 1));
  ASSERT_TRUE(c.Delete());
  ASSERT_TRUE(Seek(c, 2));
  ASSERT_TRUE(c.Delete());
  EXPECT_EQ(Check(), "");
  ASSERT_TRUE(Seek(c, 3));
  EXPECT_EQ(ReadBlob(c), Value(60000, 3));

  c.Table().EmptyTable(&c);
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(UsedPages(), created) << "no BLOB page is left after empty";
  // An emptied table must still accept and return values, not merely have its pages freed.
  ASSERT_TRUE(InsertDoc(c, 9, Value(50000, 9)));
  ASSERT_TRUE(Seek(c, 9));
  EXPECT_EQ(ReadBlob(c), Value(50000, 9));

  // The table is fetched while the cursor is open, because DeleteTable is called after the cursor
  // has closed.
  TQVTTableData* table = &c.Table();
  c.Close();
  table->DeleteTable(&c, false);
  FDb->FreeAllTableData();
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(UsedPages(), empty);
}

TEST_F(DiskTableBlob, ARecordNeverSharesAStoredValue) {
  TQVTTestCursor& c = Create("docs", Schema(acaZLIB, 6, 65536));
  ASSERT_TRUE(InsertDoc(c, 1, Value(9000, 1)));
  ASSERT_TRUE(Seek(c, 1));
  // A copy of the record, as read, inserted again: it gets its own value.
  WriteRecordInteger(Buffer(c) + c.FieldDefs().Items(0)->MemoryOffset(), 4, 2);
  // The buffer still carries the location of record 1's value; only the ID was changed. Had the
  // insert kept this location, both records would name one value.
  const TQVTPageItemID first = Location(c);
  ASSERT_TRUE(c.Table().EditRecord(&c, TQVTEditKind::Insert));
  EXPECT_NE(Location(c), first);
  ASSERT_TRUE(Seek(c, 1));
  // Deleting record 1 frees its value. Record 2 stays readable only because the insert stored a
  // copy.
  ASSERT_TRUE(c.Delete());
  ASSERT_TRUE(Seek(c, 2));
  EXPECT_EQ(ReadBlob(c), Value(9000, 1));
  EXPECT_EQ(Check(), "");
}

TEST_F(DiskTableBlob, ARolledBackUpdateKeepsTheOldValueAndFreesTheNewOne) {
  TQVTTestCursor& c = Create("docs", Schema(acaNone, 0, 65536));
  ASSERT_TRUE(InsertDoc(c, 1, Value(10000, 1)));
  const int32_t before = UsedPages();
  // The test sets the transaction flags on cursor and session by hand, and clears both by hand
  // after the rollback.
  c.Transaction = true;
  FSession.Transaction = true;
  ASSERT_TRUE(Seek(c, 1));
  ASSERT_TRUE(UpdateDoc(c, Value(30000, 2)));
  ASSERT_TRUE(InsertDoc(c, 2, Value(5000, 3)));
  FDb->Rollback(c.SessionID());
  c.Transaction = false;
  FSession.Transaction = false;
  // An equal count shows both halves: the pages of the 30000 and 5000 byte values are gone, and
  // those of the original 10000 bytes were not given up.
  EXPECT_EQ(UsedPages(), before);
  ASSERT_TRUE(Seek(c, 1));
  EXPECT_EQ(ReadBlob(c), Value(10000, 1));
  EXPECT_FALSE(Seek(c, 2));
  EXPECT_EQ(Check(), "");
}

// A value written into a buffer and never posted is released when the
// cursor closes; the stored value stays.
TEST_F(DiskTableBlob, UnpostedValuesGoWithTheCursor) {
  TQVTTestCursor& c = Create("docs", Schema(acaZLIB, 6, 65536));
  ASSERT_TRUE(InsertDoc(c, 1, Value(3000, 1)));
  ASSERT_TRUE(Seek(c, 1));
  // No EditRecord follows, so this value exists only as a cache entry named by the handle in c's
  // buffer.
  WriteBlob(c, Value(4000, 2));
  EXPECT_EQ(ReadBlob(c), Value(4000, 2)) << "the buffer reads its own new value";
  EXPECT_EQ(Disk(c).BlobManager()->BlobCacheCount(), 1);
  TQVTTestCursor& other = Open("docs");
  ASSERT_TRUE(Seek(other, 1));
  // The other cursor's buffer has no handle to the new entry, so its read goes to the stored value
  // although both cursors share one cache.
  EXPECT_EQ(ReadBlob(other), Value(3000, 1));
  c.Close();
  // The entry was made for cursor c, and closing c must release it. The count is read through the
  // other cursor, which keeps the same table open.
  EXPECT_EQ(Disk(other).BlobManager()->BlobCacheCount(), 0);
  ASSERT_TRUE(Seek(other, 1));
  EXPECT_EQ(ReadBlob(other), Value(3000, 1));
}

// --- damaged pages ---------------------------------------------------------------------------

TEST_F(DiskTableBlob, DamagedBlobPagesRaiseTheFormatErrorAndFreeNothing) {
  TQVTTestCursor& a = Create("a", Schema(acaNone, 0, 65536));
  TQVTTestCursor& b = Create("b", Schema(acaNone, 0, 65536));
  ASSERT_TRUE(InsertDoc(a, 1, Value(10000, 1)));  // large: three data pages
  ASSERT_TRUE(InsertDoc(a, 2, Value(200, 2)));    // small: a shared page
  ASSERT_TRUE(InsertDoc(b, 1, Value(10000, 3)));
  ASSERT_TRUE(Seek(a, 1));
  const TQVTPageItemID large = Location(a);
  ASSERT_TRUE(Seek(a, 2));
  const TQVTPageItemID small = Location(a);
  ASSERT_TRUE(Seek(b, 1));
  // A page that is in use and valid, but belongs to table b. One of the cases makes a value of
  // table a claim it.
  const int32_t otherPage = Location(b).PageNo;
  // The offsets in the cases depend on which kind of storage each value got, so that is settled
  // before any byte is changed.
  ASSERT_EQ(large.PageItemNo, kLargeBlobItemNo);
  ASSERT_NE(small.PageItemNo, kLargeBlobItemNo);

  struct Case {
    const char* Name;
    int32_t Record;  // of table a
    int32_t PageNo;
    int32_t Offset;
    int32_t Width;  // 2 or 4
    int32_t Value;
    std::string Why;
  };
  // Offsets count from the start of the page's data area and follow the layout of BLOB pages, so a
  // change of that layout has to be carried over here. The last case also relies on the large
  // value lying on three consecutive pages, with its page list on the third.
  const std::vector<Case> cases = {
      {"entry count beyond the page", 2, small.PageNo, 0, 2, 0xFFFF,
       "an entry begins beyond the data area"},
      {"entry size beyond the page", 2, small.PageNo, 2 + 6, 4, 5000,
       "an entry reaches beyond the data area"},
      {"stored size beyond the pages", 1, large.PageNo, 6, 4, 50000,
       "its stored size 50000 does not fill 3 data pages"},
      {"page list names another table's page", 1, large.PageNo + 2, 1920 + 4, 4, otherPage,
       "the value names page " + std::to_string(otherPage) +
           " as a data page, which belongs to the table of ObjectID " +
           std::to_string(Disk(b).TableID())},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Bytes saved;
    {
      // The whole data area is saved for the repair at the end of the turn. The inner scope gives
      // up the page reference before the changes are applied.
      TQVTPageRef p = TQVTPageRef::Get(Pages(), 0, k.PageNo, ptTableBlob, true);
      saved.assign(p->PageData(), p->PageData() + p->PageDataSize());
      if (k.Width == 2)
        EncodeFixed16(p->PageData() + k.Offset, static_cast<uint16_t>(k.Value));
      else
        EncodeInt32(p->PageData() + k.Offset, k.Value);
      p->SetIsDirty(true);
    }
    Pages().ApplyChanges(0);
    // Counted after the damage, so the comparison below shows only what the failed operations did.
    const int32_t used = UsedPages();
    // The message names the page where the value starts, even when the changed bytes are on a
    // later page, as with the page list on large.PageNo + 2.
    const std::string message = "Invalid BLOB page " +
                                std::to_string(k.Record == 1 ? large.PageNo : small.PageNo) + ": " +
                                k.Why;
    ASSERT_TRUE(Seek(a, k.Record));
    ExpectRaisedMessage([&] { ReadBlob(a); }, 20390, message);
    // An update has to free the old value, so it meets the damage as well. It must raise the same
    // error and leave the record and the page count as they were.
    ExpectRaisedMessage([&] { UpdateDoc(a, Value(10, 9)); }, 20390, message);
    // Reads the record afresh, since the failed update leaves its unposted value in the buffer.
    ASSERT_TRUE(Seek(a, k.Record));
    ExpectRaisedMessage([&] { a.Delete(); }, 20390, message);
    EXPECT_EQ(UsedPages(), used) << "nothing was freed";
    EXPECT_TRUE(Seek(a, k.Record)) << "the record stays";
    EXPECT_NE(Check(), "") << "the check sees the damage";
    // Table b must be untouched, including the page that the last case made table a claim.
    ASSERT_TRUE(Seek(b, 1));
    EXPECT_EQ(ReadBlob(b), Value(10000, 3));
    {
      // Repairs the page, so that each case starts from a file the check accepts.
      TQVTPageRef p = TQVTPageRef::Get(Pages(), 0, k.PageNo, ptTableBlob, true);
      std::memcpy(p->PageData(), saved.data(), saved.size());
      p->SetIsDirty(true);
    }
    Pages().ApplyChanges(0);
    EXPECT_EQ(Check(), "");
  }
}

// --- handing images over -------------------------------------------------------------------

TEST_F(DiskTableBlob, DirectImagesPassRawOnlyBetweenEqualSettings) {
  TQVTTestCursor& from = Create("from", Schema(acaZLIB, 6, 4096));
  const Bytes value = Value(20000, 4);
  ASSERT_TRUE(InsertDoc(from, 1, value));
  ASSERT_TRUE(Seek(from, 1));
  TQVTBLOBDescriptor d;
  uint8_t* image = nullptr;
  from.Table().GetDirectBlobData(&from, kData, Buffer(from), d, image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(d.BlockSize, 4096);
  EXPECT_EQ(d.CompressionAlgorithm, acaZLIB);
  // 20000 bytes in blocks of 4096 make four full blocks and a fifth of 3616 bytes.
  EXPECT_EQ(d.NumBlocks, 5);
  EXPECT_EQ(d.UncompressedSize, 20000);
  // The descriptor does not give the length of the compressed image; it comes from the memory
  // manager that allocated the block.
  const Bytes raw(image, image + MemoryManager().GetMemoryBufferSize(image));

  struct Case {
    const char* Name;
    TQVTCompressionAlgorithm Algorithm;
    uint8_t Mode;
    int32_t BlockSize;
    bool Raw;
  };
  // Raw is expected only where algorithm, mode and block size all match the source. A difference
  // in any one of them forces the image to be made anew.
  const std::vector<Case> cases = {
      {"same", acaZLIB, 6, 4096, true},          {"block size", acaZLIB, 6, 8192, false},
      {"mode", acaZLIB, 1, 4096, false},         {"algorithm", acaBZIP, 6, 4096, false},
      {"uncompressed", acaNone, 0, 4096, false},
  };
  int32_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TQVTTestCursor& to =
        Create("to" + std::to_string(n++), Schema(k.Algorithm, k.Mode, k.BlockSize));
    uint8_t* b = Buffer(to);
    std::memset(b, 0, static_cast<size_t>(to.FieldDefs().GetMemoryRecordBufferSize()));
    WriteRecordInteger(b + to.FieldDefs().Items(0)->MemoryOffset(), 4, 1);
    // The descriptor is passed by non-const reference, so each target gets a copy and d keeps
    // describing the source image.
    TQVTBLOBDescriptor given = d;
    to.Table().SetDirectBlobData(&to, kData, b, given, image);
    ASSERT_TRUE(to.Table().EditRecord(&to, TQVTEditKind::Insert));
    ASSERT_TRUE(Seek(to, 1));
    // The content must be the same whichever way the image travelled; the comparison with raw
    // below tells the two ways apart.
    EXPECT_EQ(ReadBlob(to), value);
    TQVTBLOBDescriptor back;
    uint8_t* stored = nullptr;
    to.Table().GetDirectBlobData(&to, kData, Buffer(to), back, stored);
    const Bytes got(stored, stored + MemoryManager().GetMemoryBufferSize(stored));
    EXPECT_EQ(got == raw, k.Raw);
    EXPECT_EQ(back.BlockSize, k.BlockSize);
    to.Table().FreeDirectBlobData(&to, kData, Buffer(to), back, stored);
    EXPECT_EQ(stored, nullptr);
  }
  // The one image served all targets and still belongs to the caller, because SetDirectBlobData
  // copies it.
  from.Table().FreeDirectBlobData(&from, kData, Buffer(from), d, image);
  EXPECT_EQ(Check(), "");
}

}  // namespace
}  // namespace qvt::testing

namespace qvt::testing {
namespace {

// Records changed behind the BLOB manager's back: the check follows every
// reference and names what two records share, what no record names and a
// BLOB page of another table.
TEST_F(DiskTableBlob, CheckReportsDoublyUsedOrphanedAndForeignBlobPages) {
  TQVTTestCursor& c = Create("docs", Schema(acaNone, 0, 65536));
  TQVTTestCursor& other = Create("other", Schema(acaNone, 0, 65536));
  ASSERT_TRUE(InsertDoc(c, 1, Value(100, 1)));
  ASSERT_TRUE(InsertDoc(c, 2, Value(200, 2)));
  ASSERT_TRUE(InsertDoc(c, 3, Value(10000, 3)));
  ASSERT_TRUE(InsertDoc(c, 4, Value(10000, 4)));
  ASSERT_TRUE(InsertDoc(other, 1, Value(300, 5)));
  ASSERT_EQ(Check(), "");
  const size_t at = static_cast<size_t>(c.FieldDefs().Items(kData)->MemoryOffset());
  // EXPECT is used because ASSERT cannot return from a lambda that yields a value.
  auto locationOf = [&](int32_t ID) {
    EXPECT_TRUE(Seek(c, ID));
    return Location(c);
  };
  // Writes the record of ID with Location as its BLOB reference, through the
  // record manager alone.
  auto point = [&](int32_t ID, TQVTPageItemID To) {
    ASSERT_TRUE(Seek(c, ID));
    std::vector<uint8_t> record(Buffer(c), Buffer(c) + c.FieldDefs().GetMemoryRecordBufferSize());
    To.EncodeTo(record.data() + at);
    SetFieldNull(record.data(), kData, To.PageNo <= 0);
    // Going to the record manager bypasses PrepareBlobFields, so no value is stored or removed and
    // the records and BLOB pages stop agreeing.
    ASSERT_TRUE(Disk(c).DiskRecordManager()->UpdateRecord(0, record.data(),
                                                          c.CursorFields().CurrentRecordID));
    Pages().ApplyChanges(0);
  };
  const TQVTPageItemID small1 = locationOf(1), small2 = locationOf(2), large3 = locationOf(3),
                       large4 = locationOf(4);
  ASSERT_TRUE(Seek(other, 1));
  const TQVTPageItemID foreign = Location(other);

  // One change causes two problems: record 1's entry now has two users, and record 2's own entry
  // has none.
  point(2, small1);
  std::string problems = Check();
  EXPECT_NE(problems.find("its value is entry " + std::to_string(small1.PageItemNo) +
                          " of BLOB page " + std::to_string(small1.PageNo) + ", which record"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("names too (a doubly used value)"), std::string::npos) << problems;
  EXPECT_NE(problems.find("BLOB page " + std::to_string(small2.PageNo) + " holds entry " +
                          std::to_string(small2.PageItemNo) + ", which no record names"),
            std::string::npos)
      << problems;

  point(2, small2);
  // The same for large values: the pages of record 3 are reached twice and those of record 4 not
  // at all.
  point(4, large3);
  problems = Check();
  EXPECT_NE(problems.find("is also reached by the large BLOB values of table 'docs'"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("nothing reaches them"), std::string::npos) << problems;

  point(4, large4);
  // The records name their own values again. The check must be quiet here, or the problem found
  // below could be a leftover of the earlier ones.
  ASSERT_EQ(Check(), "");
  {
    TQVTPageRef p = TQVTPageRef::Get(Pages(), 0, foreign.PageNo, ptTableBlob, true);
    TQVTDiskPageHeader h = p->PageHeader();
    // Only the owner in the page header changes, not the entries. The page still hangs in the
    // index of 'other', so the problem is reported under that table.
    h.ObjectID = Disk(c).TableID();
    p->SetPageHeader(h);
    p->SetIsDirty(true);
  }
  Pages().ApplyChanges(0);
  problems = Check();
  EXPECT_NE(
      problems.find("table 'other': BLOB page index: BLOB page " + std::to_string(foreign.PageNo) +
                    " carries ObjectID " + std::to_string(Disk(c).TableID()) + ", another table's"),
      std::string::npos)
      << problems;
}

}  // namespace
}  // namespace qvt::testing
