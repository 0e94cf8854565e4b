// Table object behaviour that needs the test engine's own hooks.
#include "engine/table/table_data.h"

#include <gtest/gtest.h>

#include "testing/expect_raised.h"
#include "testing/table_contract_suite.h"
#include "testing/table_test_engine.h"

namespace qvt::testing {
namespace {

// Runs the table object against a test engine whose record manager can be told to refuse edits.
// The fixture fills one table before each test; the tests then edit it through the cursor and look
// in two places for leftovers: the page manager's pending changes of session 0, and a walk of the
// name index, which shows lost or stray keys. The remaining tests call engine slots and definition
// checks directly, and the BLOB test opens a table of its own in the same database.
class TableDataTest : public ::testing::Test {
 protected:
  // Insertion order differs from name order on purpose: the names a, b, c, d belong to IDs 4, 2,
  // 3, 1, so an untouched index walks as 4, 2, 3, 1.
  TableDataTest() : FCursor(FDatabase, "customer") {
    FCursor.CreateAndOpen(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
    for (auto [id, name] :
         std::vector<std::pair<int, std::string>>{{1, "d"}, {2, "b"}, {3, "c"}, {4, "a"}})
      EXPECT_TRUE(FCursor.Insert(CustomerRecord(FSchema.Fields, id, name)));
  }
  TQVTTestTableData& Table() { return static_cast<TQVTTestTableData&>(FCursor.Table()); }
  // Leaves ByName selected and the cursor past the last record, so a test that edits afterwards
  // must position the cursor again.
  std::vector<int32_t> WalkByName() {
    FCursor.SetIndexName("ByName");
    std::vector<int32_t> ids;
    FCursor.First();
    while (FCursor.GetRecordBuffer(grmNext) == grrOK)
      ids.push_back(CustomerID(FSchema.Fields, FCursor.Current()));
    return ids;
  }

  TQVTCustomerSchema FSchema;
  // Declared before the cursor, which is built on it and must be destroyed first.
  TQVTTestDatabaseData FDatabase;
  TQVTTestCursor FCursor;
};

TEST_F(TableDataTest, RollbackCancelsThePagesBeforeTheTablesRollBack) {
  FCursor.Transaction = true;
  ASSERT_TRUE(FCursor.Insert(CustomerRecord(FSchema.Fields, 5, "e")));
  EXPECT_TRUE(FDatabase.Pages().HasSessionChanges(0));
  FDatabase.Rollback(0);
  EXPECT_EQ(Table().RollbackCalls, 1);
  // The engine's table rollback notes whether pages were still pending when it was called. They
  // must be gone by then, because the base Rollback rebuilds temporary indexes from what the pages
  // hold.
  EXPECT_FALSE(Table().PagesPendingAtRollback);
  FCursor.Transaction = false;
  EXPECT_EQ(WalkByName(), (std::vector<int32_t>{4, 2, 3, 1}));
  EXPECT_EQ(Table().GetRecordCount(&FCursor), 4);
}

TEST_F(TableDataTest, ARefusedEditLeavesNoIndexChangeBehind) {
  // The update removes the old key before the record manager refuses.
  FCursor.SetIndexName("");
  FCursor.First();
  ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  Table().Records().RefuseUpdate = true;
  EXPECT_FALSE(FCursor.Update(CustomerRecord(FSchema.Fields, 1, "zz")));
  EXPECT_FALSE(FDatabase.Pages().HasSessionChanges(0));
  EXPECT_EQ(WalkByName(), (std::vector<int32_t>{4, 2, 3, 1}));
  // A refused insert and delete change nothing either.
  Table().Records().RefuseAdd = true;
  Table().Records().RefuseDelete = true;
  // A leaked key "0" would sort before "a" and put 9 at the head of the walk below.
  EXPECT_FALSE(FCursor.Insert(CustomerRecord(FSchema.Fields, 9, "0")));
  // ByName is still selected, so this stands on record 4; if its key were not restored, the walk
  // would start at 2.
  FCursor.First();
  ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_FALSE(FCursor.Delete());
  EXPECT_FALSE(FDatabase.Pages().HasSessionChanges(0));
  EXPECT_EQ(WalkByName(), (std::vector<int32_t>{4, 2, 3, 1}));
}

TEST_F(TableDataTest, ARefusedEditInATransactionPutsTheKeysBack) {
  FCursor.Transaction = true;
  ASSERT_TRUE(FCursor.Insert(CustomerRecord(FSchema.Fields, 5, "e")));
  FCursor.SetIndexName("");
  FCursor.First();
  ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  Table().Records().RefuseUpdate = true;
  Table().Records().RefuseDelete = true;
  EXPECT_FALSE(FCursor.Update(CustomerRecord(FSchema.Fields, 1, "zz")));
  // Reads the stored record again, so that the delete does not work from the values of the refused
  // update.
  ASSERT_EQ(FCursor.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_FALSE(FCursor.Delete());
  // The transaction's own insert is still pending, and every key is there.
  EXPECT_TRUE(FDatabase.Pages().HasSessionChanges(0));
  // A leftover "zz" key would move record 1 behind record 5, giving 4, 2, 3, 5, 1.
  EXPECT_EQ(WalkByName(), (std::vector<int32_t>{4, 2, 3, 1, 5}));
  Table().Records().RefuseUpdate = Table().Records().RefuseDelete = false;
  FDatabase.Commit(0, false);
  EXPECT_EQ(WalkByName(), (std::vector<int32_t>{4, 2, 3, 1, 5}));
}

TEST_F(TableDataTest, AFailingEditCancelsWhatItChanged) {
  FCursor.SetIndexName("");
  FCursor.First();
  ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  // The bitmap of a filtered view shows records by a callback that fails for
  // the new values: the record is stored, then the edit fails.
  FCursor.SetFilter([](const uint8_t*, void*) -> bool { QVTRaise(39100, "filter failed"); });
  FCursor.Bitmap().SetActive(true);
  // Marks the bitmap as current for the table, so the edit has a live bitmap to update and calls
  // the filter.
  FCursor.Bitmap().SetTableState(Table().RecordManager()->TableState());
  EXPECT_EQ(RaisedBy([&] { FCursor.Update(CustomerRecord(FSchema.Fields, 1, "zz")); }).Code, 39100);
  FCursor.SetFilter(nullptr);
  EXPECT_FALSE(FDatabase.Pages().HasSessionChanges(0));
  EXPECT_FALSE(Table().Records().HasPending(0));
  EXPECT_EQ(WalkByName(), (std::vector<int32_t>{4, 2, 3, 1}));
}

TEST_F(TableDataTest, EngineSlotsForBlobsAndRecordNumbers) {
  FCursor.SetIndexName("");
  Table().InternalSetRecNo(&FCursor, 3);
  EXPECT_EQ(Table().InternalGetRecNo(&FCursor), 3);
  // The third record is on page 2, as this engine's pages count from 0 and record numbers from 1.
  EXPECT_EQ(FCursor.CursorFields().CurrentRecordID, TQVTPageItemID(2, 0));
  EXPECT_EQ(Table().BitNoToRecordID(Table().RecordIDToBitNo(TQVTPageItemID(7, 0))),
            TQVTPageItemID(7, 0));
  EXPECT_EQ(Table().GetRecordBitmapSize(0), 4);
  EXPECT_EQ(Table().LastAutoincValue(0, nullptr), 0);
}

TEST_F(TableDataTest, IndexDefinitionsAreCheckedAgainstTheFields) {
  TQVTIndexDef bad;
  bad.SetName("ByID");
  bad.SetColumnCount(1);
  bad.Column(0).SetFieldName("ID");
  bad.Column(0).SetMaxIndexedSize(2);  // would cut an integer
  EXPECT_EQ(RaisedBy([&] { Table().AddIndex(bad, &FCursor); }).Code, 20163);
  EXPECT_EQ(Table().IndexManager()->IndexDefs().Count(), 1);
  // Cutting a name key to 3 is allowed; code 0 means nothing was raised.
  Table().IndexManager()->IndexDefs().Items(0)->Column(0).SetMaxIndexedSize(3);
  EXPECT_EQ(RaisedBy([&] { Table().CheckIndexDefs(); }).Code, 0);
  TQVTIndexDefs defs;
  defs.Assign(FSchema.Indexes);
  defs.Items(0)->Column(0).SetFieldName("ID");
  defs.Items(0)->Column(0).SetMaxIndexedSize(1);
  EXPECT_EQ(RaisedBy([&] { Table().CreateIndexManager(defs); }).Code, 20163);
}

TEST_F(TableDataTest, BlobSlotsKeepTheValueOfTheRecord) {
  TQVTFieldDefs fields;
  TQVTFieldDef* memo = fields.AddCreated();
  memo->SetName("M");
  memo->SetFieldDefDataType(aftBlob, 0);
  fields.RecalcFieldOffsets();
  TQVTTestCursor c(FDatabase, "blobs");
  c.CreateAndOpen(fields, TQVTIndexDefs(), TQVTConstraintDefs());
  TQVTMemoryStream value;
  value.Write("hello", 5);
  c.Table().WriteBLOBFieldToRecordBuffer(&c, 0, &value);
  ASSERT_TRUE(c.Insert(c.Current()));
  std::unique_ptr<TQVTStream> read = c.Table().InternalCreateBlobStream(&c, false, 0, bomRead);
  // Zero-filled, so the five bytes read end in a null for the string comparison.
  char bytes[8] = {};
  EXPECT_EQ(read->Read(bytes, 8), 5);
  EXPECT_STREQ(bytes, "hello");
  TQVTBLOBDescriptor descriptor;
  uint8_t* data = nullptr;
  c.Table().GetDirectBlobData(&c, 0, c.CursorFields().CurrentRecordBuffer, descriptor, data);
  EXPECT_EQ(descriptor.UncompressedSize, 5);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, "hello", 5), 0);
  c.Table().FreeDirectBlobData(&c, 0, c.CursorFields().CurrentRecordBuffer, descriptor, data);
  EXPECT_EQ(data, nullptr);
  c.First();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  // Deletes the only record, so no neighbour exists for the cursor to move to.
  ASSERT_TRUE(c.Delete());
}

}  // namespace
}  // namespace qvt::testing
