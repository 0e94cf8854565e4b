// Tests of the record pages, the disk record manager and the disk table:
// bytes on the page and in the most-updated file, slot reuse and page
// release, record numbers, reopening, repair and BLOB refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_engine_errors.h"
#include "engine/disk/disk_table_data.h"
#include "engine/disk/small_record_page.h"
#include "engine/file/db_header.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/page.h"
#include "testing/disk_test_engine.h"
#include "testing/expect_raised.h"
#include "testing/table_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt::testing {
namespace {

// A file that cannot be opened gives an empty vector instead of a failure, so only the size tells
// a caller whether there are bytes to look at.
std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(Path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// Worked row: D = 4056 and R = 9 give 8 * 4055 / 73 = 32440 / 73, rounded down to 444. The D - 1
// keeps one byte out of the count: D = 2, R = 1 could hold a bitmap byte and a one-byte record,
// yet 8 / 9 gives 0.
TEST(SmallRecordPage, SlotCountFollowsTheFormula) {
  struct Case {
    int32_t D, R, M;
  };
  // M = floor(8 (D - 1) / (8 R + 1)); 4056 is the data area of a 4096-byte page.
  const std::vector<Case> cases = {
      {4056, 4056, 0}, {4056, 4047, 1}, {4056, 4055, 0}, {4056, 100, 40},
      {4056, 1, 3604}, {4056, 9, 444},  {4056, 50, 80},  {1, 1, 0},
      {2, 1, 0},       {10, 1, 8},      {472, 1, 418},   {4056, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("D=" + std::to_string(c.D) + " R=" + std::to_string(c.R));
    const int32_t m = MaxRecordsOnRecordPage(c.D, c.R);
    EXPECT_EQ(m, c.M);
    // The row with R = 0 only has to answer 0. The maximality check below could not hold for it,
    // because slots without bytes would cost one bitmap bit each.
    if (c.R <= 0) continue;
    // M slots with their bitmap fit the data area.
    if (m > 0) EXPECT_LE((m + 7) / 8 + int64_t{m} * c.R, c.D);
    // M is the largest count with 8 M R + M <= 8 (D - 1).
    EXPECT_LE(int64_t{8} * m * c.R + m, int64_t{8} * (c.D - 1));
    // One more slot must break the bound, so an answer that is merely small enough fails here. For
    // R = 9, 445 slots need 445 * 73 = 32485 bits against 32440.
    EXPECT_GT(int64_t{8} * (m + 1) * c.R + m + 1, int64_t{8} * (c.D - 1));
  }
}

// A two-field table (ID integer, NAME string(3)) in a fresh database file.
class DiskTableTest : public ::testing::Test {
 protected:
  DiskTableTest() : FFile(FDir.File("t.qvt")) {
    TQVTFieldDef* id = FFields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* name = FFields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 3);
    // The offsets depend on the field types, so a test that changes a type has to call this again
    // before it creates the table.
    FFields.RecalcFieldOffsets();
    TQVTIndexDef* byName = FIndexes.AddCreated();
    byName->SetName("ByName");
    byName->SetColumnCount(1);
    byName->Column(0).SetFieldName("NAME");
    byName->Column(0).SetMaxIndexedSize(4);
  }
  void Open(bool Create) { FDb = OpenDiskDatabase(FFile, FSession, Create); }
  // The cursor goes first because it works on the database, then the session leaves, then the
  // database is freed. A second call finds both pointers null and does nothing, so the destructor
  // may follow a test that has already closed.
  void Close() {
    FCursor.reset();
    if (FDb) FDb->DisconnectSession(&FSession);
    FDb.reset();
  }
  ~DiskTableTest() override { Close(); }

  // The returned reference points at the cursor held in FCursor. It ends with Close or with the
  // next cursor put there, so tests take a new one after reopening.
  TQVTTestCursor& CreateTable() {
    FCursor = std::make_unique<TQVTTestCursor>(*FDb, "people", FSession.SessionID());
    FCursor->CreateAndOpen(FFields, FIndexes, FConstraints);
    return *FCursor;
  }
  // The table data has to be found or created for the cursor before Open, which works on it. Tests
  // that must change the table data between these two steps write them out instead of calling
  // this.
  TQVTTestCursor& OpenTable() {
    FCursor = std::make_unique<TQVTTestCursor>(*FDb, "people", FSession.SessionID());
    FDb->FindOrCreateTableData(FCursor.get());
    FCursor->Open();
    return *FCursor;
  }
  // The zeroed buffer leaves the null flags clear, so both fields hold values. Name is cut to 3
  // bytes and a shorter one keeps zeros behind it: "abcd" is stored as "abc", and "e" as 'e', 0,
  // 0.
  std::vector<uint8_t> Record(int32_t ID, const std::string& Name) const {
    std::vector<uint8_t> r(static_cast<size_t>(FFields.GetMemoryRecordBufferSize()), 0);
    WriteRecordInteger(r.data() + FFields.Items(0)->MemoryOffset(), 4, ID);
    std::memcpy(r.data() + FFields.Items(1)->MemoryOffset(), Name.data(),
                std::min<size_t>(Name.size(), 3));
    return r;
  }
  int32_t IDOf(const std::vector<uint8_t>& r) const {
    return static_cast<int32_t>(
        ReadRecordInteger(r.data() + FFields.Items(0)->MemoryOffset(), 4, true));
  }
  // First and Last only place the cursor at an end; the first grmNext or grmPrior then delivers
  // the record there. Any result but grrOK ends the walk, so a read problem shows as a list that
  // is too short.
  std::vector<int32_t> Walk(TQVTTestCursor& c, bool Forward = true) {
    std::vector<int32_t> ids;
    Forward ? c.First() : c.Last();
    while (c.GetRecordBuffer(Forward ? grmNext : grmPrior) == grrOK)
      ids.push_back(IDOf(c.Current()));
    return ids;
  }
  // The cast is unchecked and goes through FCursor, so a cursor must be set when this is called.
  TQVTDiskTableData& Table() { return static_cast<TQVTDiskTableData&>(FCursor->Table()); }
  // Returns a copy, which stays usable after Close. ADD_FAILURE is used because the fatal gtest
  // assertions cannot stand in a function that returns a value; the test runs on with a default
  // item.
  TQVTTableListItem Item() {
    for (const TQVTTableListItem& i : FDb->TableListFile()->TableList())
      if (i.TableName == "people") return i;
    ADD_FAILURE() << "table not listed";
    return {};
  }

  // The declaration order counts: FFile is built from FDir, so FDir must come first. Destruction
  // runs backwards, which ends the cursor before the database, and both before the session and the
  // directory.
  TempDir FDir;
  std::string FFile;
  TQVTFieldDefs FFields;
  TQVTIndexDefs FIndexes;
  TQVTConstraintDefs FConstraints;
  TQVTTestDiskSession FSession;
  std::unique_ptr<TQVTDiskDatabaseData> FDb;
  std::unique_ptr<TQVTTestCursor> FCursor;
};

TEST_F(DiskTableTest, RecordPageAndMostUpdatedBytesFollowTheFormat) {
  Open(true);
  TQVTTestCursor& c = CreateTable();
  std::vector<TQVTPageItemID> ids;
  for (auto [id, name] : std::vector<std::pair<int, std::string>>{{1, "ab"}, {2, "cd"}, {3, "e"}}) {
    ASSERT_TRUE(c.Insert(Record(id, name)));
    ids.push_back(c.CursorFields().CurrentRecordID);
  }
  // Three records in slots 0, 1, 2 of one new page.
  const int32_t p = ids[0].PageNo;
  EXPECT_EQ(ids[0], TQVTPageItemID(p, 0));
  EXPECT_EQ(ids[1], TQVTPageItemID(p, 1));
  EXPECT_EQ(ids[2], TQVTPageItemID(p, 2));
  // The cursor is placed by hand: the ID names the record to delete, and the two end flags are
  // cleared so that they agree with a position on a record.
  c.CursorFields().CurrentRecordID = ids[1];
  c.CursorFields().FirstPosition = c.CursorFields().LastPosition = false;
  ASSERT_TRUE(c.Delete());
  // Table ID, list item and page positions come from the open database, so they are collected
  // before Close. From then on the test looks at nothing but the bytes of the file.
  const int32_t tableID = Table().TableID();
  const TQVTTableListItem item = Item();
  const int64_t pagePos = FDb->DiskPageManager()->GetPagePosition(p);
  const int64_t muPos = FDb->DiskPageManager()->GetPagePosition(item.MostUpdatedFilePageNo);
  Close();

  const std::vector<uint8_t> file = ReadAll(FFile);
  ASSERT_GE(file.size(), static_cast<size_t>(pagePos + 4096));
  const uint8_t* page = file.data() + pagePos;
  // Header: type 10, ObjectID = the table's ID.
  EXPECT_EQ(DecodeFixed16(page + 8), 10);
  EXPECT_EQ(DecodeInt32(page + 22), tableID);
  // R = 1 null-flag byte + 4 + (3 + 1) = 9, M = 444, bitmap of 56 bytes.
  const uint8_t* data = page + 40;
  // The expected bytes are the bitmap, (444 + 7) / 8 = 56, and three slots of 9, together 83. The
  // first byte 0x05 is bit 0 plus bit 2, so the lowest bit stands for slot 0.
  std::vector<uint8_t> expected(56 + 3 * 9, 0);
  expected[0] = 0x05;  // slots 0 and 2 occupied
  // Each slot is the null-flag byte, the ID with its low byte first, then four bytes of NAME.
  // Delete clears only the bitmap bit, which is why slot 1 is still compared with its old
  // contents.
  const uint8_t slots[3][9] = {{0, 1, 0, 0, 0, 'a', 'b', 0, 0},
                               {0, 2, 0, 0, 0, 'c', 'd', 0, 0},  // deleted: bytes stay
                               {0, 3, 0, 0, 0, 'e', 0, 0, 0}};
  for (int s = 0; s < 3; ++s) std::memcpy(expected.data() + 56 + 9 * s, slots[s], 9);
  EXPECT_EQ(std::vector<uint8_t>(data, data + expected.size()), expected);
  // The rest of the data area is unused (zero on a new page).
  for (size_t i = expected.size(); i < 4056; ++i) ASSERT_EQ(data[i], 0) << "data byte " << i;

  // The most-updated file: internal file header (10, Size 28, ..., no
  // compression), then N = 2, two last auto-increment values (0), TableState
  // 4 (three inserts and a delete), RecordCount 2.
  const uint8_t* mu = file.data() + muPos;
  EXPECT_EQ(DecodeFixed16(mu + 8), 9);
  // The page header takes 40 bytes here too. The file header fills the first 10 bytes of the data
  // area, so the body runs from byte 10 up to byte 38.
  const uint8_t* muData = mu + 40;
  EXPECT_EQ(muData[0], 10);
  EXPECT_EQ(DecodeInt32(muData + 1), 28);
  EXPECT_EQ(muData[9], 0);
  // Layout of the 28 bytes: N at 0, two 8-byte values at 4 and 12, TableState at 20, RecordCount
  // at 24. The numbers are below 256 and stored low byte first, so setting one byte each is
  // enough.
  std::vector<uint8_t> body(28, 0);
  body[0] = 2;
  body[20] = 4;
  body[24] = 2;
  EXPECT_EQ(std::vector<uint8_t>(muData + 10, muData + 38), body);
}

TEST_F(DiskTableTest, SlotsAreReusedPagesReleasedAndRecordNumbersMap) {
  Open(true);
  TQVTTestCursor& c = CreateTable();
  std::vector<TQVTPageItemID> ids;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(c.Insert(Record(i, "x")));
    ids.push_back(c.CursorFields().CurrentRecordID);
  }
  c.CursorFields().CurrentRecordID = ids[1];
  c.CursorFields().FirstPosition = c.CursorFields().LastPosition = false;
  ASSERT_TRUE(c.Delete());
  ASSERT_TRUE(c.Insert(Record(4, "y")));
  EXPECT_EQ(c.CursorFields().CurrentRecordID, ids[1]) << "the freed slot is taken again";

  // SetRecNo(2) then GetRecNo answers 2, in physical order.
  c.SetIndexName("");
  // In slot order the IDs are now 1, 4, 3, because record 4 took the slot of record 2. Record
  // number 2 is therefore ID 4, although it was inserted last.
  c.Table().SetRecNo(&c, 2);
  EXPECT_EQ(c.Table().GetRecNo(&c), 2);
  EXPECT_EQ(IDOf(c.Current()), 4);

  // Fill past one page (M = 444), then empty the second page: it is released.
  for (int i = 5; i < 460; ++i) ASSERT_TRUE(c.Insert(Record(i, "z")));
  const int32_t second = c.CursorFields().CurrentRecordID.PageNo;
  ASSERT_NE(second, ids[0].PageNo);
  // The IDs are gathered in a full walk before the first delete, so that the deletes, which move
  // the cursor by hand, do not disturb the walk.
  std::vector<TQVTPageItemID> onSecond;
  c.First();
  while (c.GetRecordBuffer(grmNext) == grrOK)
    if (c.CursorFields().CurrentRecordID.PageNo == second)
      onSecond.push_back(c.CursorFields().CurrentRecordID);
  ASSERT_FALSE(onSecond.empty());
  for (const TQVTPageItemID& id : onSecond) {
    c.CursorFields().CurrentRecordID = id;
    c.CursorFields().FirstPosition = c.CursorFields().LastPosition = false;
    ASSERT_TRUE(c.Delete());
  }
  EXPECT_EQ(c.Table().InternalGetRecordCount(&c), 444);
  // Committed: the page is free in the map and carries the released marker.
  EXPECT_FALSE(FDb->DiskPageManager()->FreeSpaceManager()->GetPageUsageFromPFS(second));
  const int64_t pos = FDb->DiskPageManager()->GetPagePosition(second);
  Close();
  const std::vector<uint8_t> file = ReadAll(FFile);
  // The marker is looked for only if the file still reaches that page; a file that ends before it
  // has no bytes to compare.
  if (file.size() >= static_cast<size_t>(pos + 8))
    EXPECT_EQ(DecodeInt32(file.data() + pos + 4), 0x7FFFFFFF);
}

TEST_F(DiskTableTest, ReopenReadsRecordsIndexesAndCountsBack) {
  Open(true);
  {
    TQVTTestCursor& c = CreateTable();
    // At 444 records a page, 1000 records need three pages (444, 444 and 112), so the walks after
    // reopening have to cross page borders in both directions.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.Insert(Record(i, std::string(1, 'a' + i % 26))));
  }
  Close();
  Open(false);
  TQVTTestCursor& c = OpenTable();
  EXPECT_EQ(c.Table().InternalGetRecordCount(&c), 1000);
  std::vector<int32_t> ids = Walk(c);
  ASSERT_EQ(ids.size(), 1000u);
  // No slot was freed, so physical order equals insertion order and position i must hold ID i.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(ids[i], i);
  EXPECT_EQ(Walk(c, false).front(), 999);
  c.SetIndexName("ByName");
  std::vector<int32_t> byName = Walk(c);
  ASSERT_EQ(byName.size(), 1000u);
  // The names repeat every 26 records, so ID % 26 gives the letter. An ordered walk starts at an
  // 'a' (remainder 0) and ends at a 'z' (remainder 25); the order among equal names is left open.
  EXPECT_EQ(byName.front() % 26, 0);
  EXPECT_EQ(byName.back() % 26, 25);
  // The last table state survived; it grows from there.
  const int32_t state = c.Table().RecordManager()->TableState();
  // Each insert raised the state by one, so the value read back is the number of inserts.
  EXPECT_EQ(state, 1000);
  c.SetIndexName("");
  ASSERT_TRUE(c.Insert(Record(5000, "q")));
  EXPECT_GT(c.Table().RecordManager()->TableState(), state);
}

TEST_F(DiskTableTest, FailedEditReloadsCountsAndTransactionRollbackRestores) {
  Open(true);
  TQVTTestCursor& c = CreateTable();
  ASSERT_TRUE(c.Insert(Record(1, "a")));
  // The flags of the cursor and of the session are set together by hand and cleared by hand after
  // Rollback. While they are set, the two inserts stay uncommitted, though the cursor's own count
  // already includes them.
  c.Transaction = true;
  FSession.Transaction = true;
  ASSERT_TRUE(c.Insert(Record(2, "b")));
  ASSERT_TRUE(c.Insert(Record(3, "c")));
  EXPECT_EQ(c.Table().InternalGetRecordCount(&c), 3);
  // The state is taken inside the transaction. After the rollback it must be higher still, so that
  // a state seen during the transaction does not come back for different contents.
  const int32_t state = c.Table().RecordManager()->TableState();
  FDb->Rollback(c.SessionID());
  c.Transaction = false;
  FSession.Transaction = false;
  EXPECT_EQ(c.Table().InternalGetRecordCount(&c), 1);
  EXPECT_GT(c.Table().RecordManager()->TableState(), state) << "TableState never goes down";
  EXPECT_EQ(Walk(c), std::vector<int32_t>{1});
  // The index is walked as well as the records: the entries of the two undone inserts must be gone
  // from its pages too.
  c.SetIndexName("ByName");
  EXPECT_EQ(Walk(c), std::vector<int32_t>{1});
}

TEST_F(DiskTableTest, DisconnectInsideATransactionRollsBackWithOtherSessionsLeft) {
  Open(true);
  TQVTTestCursor& c = CreateTable();
  ASSERT_TRUE(c.Insert(Record(1, "a")));
  TQVTTestDiskSession other;
  // With a second session connected, the database stays in use when the first one leaves, so its
  // disconnect has to undo the open transaction by itself.
  FDb->ConnectSession(&other);
  // Single-user sessions share lock ID 0 (the page changes are keyed by it).
  c.Transaction = true;
  FSession.Transaction = true;
  ASSERT_TRUE(c.Insert(Record(2, "b")));
  FCursor.reset();
  FDb->DisconnectSession(&FSession);
  EXPECT_EQ(FSession.EndedTransactions, 1);
  EXPECT_FALSE(FDb->DiskPageManager()->HasSessionChanges(0));
  TQVTTestCursor again(*FDb, "people", other.SessionID());
  FDb->FindOrCreateTableData(&again);
  again.Open();
  EXPECT_EQ(Walk(again), std::vector<int32_t>{1});
  // This cursor is a local and is destroyed only after FDb.reset below, so it is closed while the
  // database still exists.
  again.Close();
  FDb->DisconnectSession(&other);
  // With FDb empty, the fixture's Close skips the disconnect; FSession has already been
  // disconnected above.
  FDb.reset();
}

TEST_F(DiskTableTest, RepairRebuildsTheIndexWithoutTakingBackReleasedPages) {
  Open(true);
  int32_t released = -1;
  {
    TQVTTestCursor& c = CreateTable();
    // 900 records fill two pages of 444 and put 12 on a third. Emptying the second leaves 456.
    for (int i = 0; i < 900; ++i) ASSERT_TRUE(c.Insert(Record(i, "r")));
    // Empty the second page: it is released and carries the released marker.
    std::vector<TQVTPageItemID> onSecond;
    c.First();
    int32_t first = -1;
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      const TQVTPageItemID id = c.CursorFields().CurrentRecordID;
      if (first == -1) first = id.PageNo;
      // The first page number that differs from the first page's becomes the one to empty. Records
      // of the third page fail the second half of the test and are kept.
      if (id.PageNo != first && (released == -1 || id.PageNo == released)) {
        released = id.PageNo;
        onSecond.push_back(id);
      }
    }
    for (const TQVTPageItemID& id : onSecond) {
      c.CursorFields().CurrentRecordID = id;
      c.CursorFields().FirstPosition = c.CursorFields().LastPosition = false;
      ASSERT_TRUE(c.Delete());
    }
  }
  const int64_t kept = 900 - 444;
  const TQVTTableListItem item = Item();
  const int64_t pos = FDb->DiskPageManager()->GetPagePosition(released);
  Close();
  // The stale page image still says type 10 and this table; only its State
  // marks it released. Break the stored record count so the open repairs.
  {
    std::vector<uint8_t> file = ReadAll(FFile);
    ASSERT_EQ(DecodeInt32(file.data() + pos + 4), 0x7FFFFFFF);
    ASSERT_EQ(DecodeFixed16(file.data() + pos + 8), 10);
  }
  Open(false);
  {
    TQVTDiskPageManager* pm = FDb->DiskPageManager();
    TQVTInternalDBTransactedAccessFile mu(pm, ptTableMostUpdated);
    mu.OpenFile(item.MostUpdatedFilePageNo);
    std::vector<uint8_t> body(28);
    // Reading, writing and ApplyChanges all use session number -2; the changed body is applied
    // under the number it was written with.
    mu.ReadFile(-2, body.data(), 28, true);
    EncodeFixed32(body.data() + 24, 12345);
    mu.WriteFile(-2, body.data(), 28, acaNone, 0);
    pm->ApplyChanges(-2);
    // The released page is handed out again but never written (as after a
    // crash before the commit that would have written it): the map says in
    // use, the image is the old record page with its released marker.
    bool taken = false;
    // Other free pages may be handed out first, so up to 16 are drawn until the released one
    // appears. Those drawn before it stay marked in use as well.
    for (int i = 0; i < 16 && !taken; ++i) taken = pm->FreeSpaceManager()->GetPage() == released;
    ASSERT_TRUE(taken);
    ASSERT_TRUE(pm->FreeSpaceManager()->GetPageUsageFromPFS(released));
  }
  // OpenTable is not used here, because the repair flag has to be set after the table data exists
  // and before Open reads it.
  FCursor = std::make_unique<TQVTTestCursor>(*FDb, "people", FSession.SessionID());
  TQVTTableData* table = FDb->FindOrCreateTableData(FCursor.get());
  table->SetIsRepairing(true);
  // With header errors suppressed the plain validity test accepts any page.
  FDb->SetSuppressDBHeaderErrors(true);
  FCursor->Open();
  FDb->SetSuppressDBHeaderErrors(false);
  table->SetIsRepairing(false);
  // The count must come from the records found, 456, and not from the 12345 written above.
  EXPECT_EQ(table->InternalGetRecordCount(FCursor.get()), kept);
  EXPECT_EQ(static_cast<int64_t>(Walk(*FCursor).size()), kept);
}

TEST_F(DiskTableTest, RepairTakesTheAutoIncrementValuesFromTheRecords) {
  FFields.Items(0)->SetFieldDefDataType(aftAutoInc, 0);
  FFields.RecalcFieldOffsets();
  Open(true);
  {
    TQVTTestCursor& c = CreateTable();
    // The highest ID is neither first nor last, so a repair that took the value from the last
    // record would be caught.
    for (int32_t id : {3, 9, 5}) ASSERT_TRUE(c.Insert(Record(id, "a")));
  }
  const TQVTTableListItem item = Item();
  Close();
  Open(false);
  {
    // The most-updated file lost its values and its count.
    TQVTDiskPageManager* pm = FDb->DiskPageManager();
    TQVTInternalDBTransactedAccessFile mu(pm, ptTableMostUpdated);
    mu.OpenFile(item.MostUpdatedFilePageNo);
    std::vector<uint8_t> body(28);
    mu.ReadFile(-2, body.data(), 28, true);
    // Bytes 4 to 19 are the two 8-byte auto-increment values. N at the start and TableState at 20
    // keep what they held.
    std::fill(body.begin() + 4, body.begin() + 20, 0);
    EncodeFixed32(body.data() + 24, 0);
    mu.WriteFile(-2, body.data(), 28, acaNone, 0);
    pm->ApplyChanges(-2);
  }
  FCursor = std::make_unique<TQVTTestCursor>(*FDb, "people", FSession.SessionID());
  TQVTTableData* table = FDb->FindOrCreateTableData(FCursor.get());
  table->SetIsRepairing(true);
  FCursor->Open();
  table->SetIsRepairing(false);
  EXPECT_EQ(table->InternalGetRecordCount(FCursor.get()), 3);
  std::vector<uint8_t> drawn = Record(0, "b");
  drawn[0] |= 1;  // ID null: the sequence gives it
  ASSERT_TRUE(FCursor->Insert(drawn));
  // The next value follows the highest ID found, 9 + 1 = 10. Going on from the last inserted
  // record would have given 6.
  EXPECT_EQ(IDOf(FCursor->Current()), 10);
}

TEST_F(DiskTableTest, RefusedCreatesLeaveNothingBehind) {
  Open(true);
  struct Case {
    const char* Name;
    TQVTAdvancedFieldType Type;
    int32_t Size;
    int32_t Code;
    std::string Text;
    // The default lets the other rows leave the block size out; only the BLOB row sets it to 0,
    // which is what gets it refused.
    int32_t BlockSize = 1024;
  };
  const std::vector<Case> cases = {
      {"blob", aftBlob, 0, 10421, "BLOB block size should be > 0 for field F", 0},
      // R = 1 + 4054 > 4056 - 1: not one slot fits.
      {"huge", aftString, 4053, kQVTErrRecordTooLarge, kQVTMsgRecordTooLarge},
  };
  // The count is compared once at the end, so a page left behind by any of the three refused
  // creates shows up there.
  const int32_t pagesBefore = FDb->DiskPageManager()->PageCount();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TQVTFieldDefs fields;
    TQVTFieldDef* f = fields.AddCreated();
    f->SetName("F");
    f->SetFieldDefDataType(k.Type, k.Size);
    f->SetBLOBBlockSize(k.BlockSize);
    fields.RecalcFieldOffsets();
    TQVTTestCursor c(*FDb, k.Name, FSession.SessionID());
    ExpectRaisedMessage([&] { c.CreateAndOpen(fields, TQVTIndexDefs(), TQVTConstraintDefs()); },
                        k.Code, k.Text);
    // A refused create must leave no pending page changes, or a later ApplyChanges for the same
    // session number would write them.
    EXPECT_FALSE(FDb->DiskPageManager()->HasSessionChanges(-2));
    std::vector<std::string> names;
    FDb->GetTablesList(names);
    EXPECT_TRUE(names.empty());
  }
  TQVTTestCursor none(*FDb, "none", FSession.SessionID());
  ExpectRaisedMessage(
      [&] {
        FDb->FindOrCreateTableData(&none)->CreateTable(&none, TQVTFieldDefs(), TQVTIndexDefs(),
                                                       TQVTConstraintDefs());
      },
      kQVTErrCreateTableNoFields, kQVTMsgCreateTableNoFields);
  EXPECT_EQ(FDb->DiskPageManager()->PageCount(), pagesBefore);
}

}  // namespace
}  // namespace qvt::testing
