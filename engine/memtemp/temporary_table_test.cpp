// The temporary database and table objects: creation, navigation, refused
// edits, spilled records and index pages, disabled temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/memtemp/temporary_database_data.h"
#include "engine/memtemp/temporary_table_data.h"
#include "engine/memtemp/temporary_test_support.h"
#include "testing/expect_raised.h"
#include "testing/table_contract_suite.h"
#include "testing/table_test_engine.h"

namespace qvt {
namespace {

using testing::CustomerID;
using testing::CustomerRecord;
using testing::ExpectRaisedMessage;
using testing::TQVTCustomerSchema;
using testing::TQVTTestCursor;

// Gives each test its own temporary database and a customer table built through Open. Walk reads
// the table back as a list of ids, which the tests compare with Range (insertion order) or
// ByNameOrder (order of the name index).
class TemporaryTable : public testing::TemporaryMemoryTest {
 protected:
  TemporaryTable() : FDatabase(CreateTemporaryDatabaseData()) {}
  // The cursor was made on *FDatabase, so it has to go before the database does.
  ~TemporaryTable() override {
    FCursor.reset();
    FDatabase.reset();
  }

  // Creates "customer" with records 1..Records named "n<id>" with the id
  // written backwards, so that the index order differs from the physical one.
  TQVTTestCursor& Open(int Records) {
    FCursor = std::make_unique<TQVTTestCursor>(*FDatabase, "customer");
    FCursor->CreateAndOpen(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, which a function with a
    // result does not allow.
    for (int i = 1; i <= Records; ++i) EXPECT_TRUE(FCursor->Insert(Record(i))) << i;
    return *FCursor;
  }
  // Reversing the digits gives 12 the name "n21" and 10 the name "n01". Two ids never share a
  // name.
  std::vector<uint8_t> Record(int32_t ID) const {
    std::string digits = std::to_string(ID);
    std::reverse(digits.begin(), digits.end());
    return CustomerRecord(FSchema.Fields, ID, "n" + digits);
  }
  // The cast is unchecked; it holds because FDatabase comes from CreateTemporaryDatabaseData.
  TQVTTemporaryTableData& Table() { return static_cast<TQVTTemporaryTableData&>(FCursor->Table()); }
  // First and Last stand outside the records, so the first grmNext or grmPrior already answers a
  // record. The loop ends at whatever is not grrOK, so a failed read shows up as a list that is
  // too short.
  std::vector<int32_t> Walk(TQVTTestCursor& C, const char* Index, bool Forward = true) {
    C.SetIndexName(Index);
    std::vector<int32_t> ids;
    Forward ? C.First() : C.Last();
    while (C.GetRecordBuffer(Forward ? grmNext : grmPrior) == grrOK)
      ids.push_back(CustomerID(FSchema.Fields, C.Current()));
    C.SetIndexName("");
    return ids;
  }
  // The order of the index: by name.
  std::vector<int32_t> ByNameOrder(int Records) const {
    // Works out the expected order without the engine. For 12 records it begins 10, 1, 11, 2, 12,
    // 3 ("n01", "n1", "n11", "n2", "n21", "n3"). Up to nine records it is the same as the
    // insertion order.
    std::vector<std::pair<std::string, int32_t>> names;
    for (int i = 1; i <= Records; ++i) {
      std::string digits = std::to_string(i);
      std::reverse(digits.begin(), digits.end());
      names.emplace_back("n" + digits, i);
    }
    std::sort(names.begin(), names.end());
    std::vector<int32_t> ids;
    for (auto& n : names) ids.push_back(n.second);
    return ids;
  }
  static std::vector<int32_t> Range(int Records) {
    std::vector<int32_t> ids;
    for (int i = 1; i <= Records; ++i) ids.push_back(i);
    return ids;
  }

  TQVTCustomerSchema FSchema;
  std::unique_ptr<TQVTDatabaseData> FDatabase;
  // Declared after FDatabase, so that it is also destroyed before it.
  std::unique_ptr<TQVTTestCursor> FCursor;
};

TEST_F(TemporaryTable, TheDatabaseIsTempWithItsOwnObjectIDs) {
  EXPECT_EQ(FDatabase->DatabaseName(), "TEMP");
  // The database has no page manager of its own; index pages belong to each table's.
  EXPECT_EQ(FDatabase->PageManager(), nullptr);
  const int32_t first = FDatabase->GetNewObjectId();
  EXPECT_EQ(FDatabase->GetNewObjectId(), first + 1);
  Open(0);
  EXPECT_EQ(Table().RecordsPerPage(), 10);
  EXPECT_EQ(Table().AllocRecordsBy(), 1000);
  EXPECT_EQ(Table().TemporaryRecordManager()->RecordsPerPage(), 10);
}

TEST_F(TemporaryTable, NavigationOverZeroOneAndManyRecords) {
  for (const int records : {0, 1, 7}) {
    SCOPED_TRACE(records);
    // The old cursor must be gone before the assignment below destroys the database it was made
    // on.
    FCursor.reset();
    FDatabase = CreateTemporaryDatabaseData();
    TQVTTestCursor& c = Open(records);
    EXPECT_EQ(c.Table().GetRecordCount(&c), records);
    EXPECT_EQ(Walk(c, ""), Range(records));
    std::vector<int32_t> back = Range(records);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(Walk(c, "", false), back);
    EXPECT_EQ(Walk(c, "ByName"), ByNameOrder(records));
    // With no record read since First, a step back meets the beginning at once; Last and grmNext
    // mirror this. Both hold for the empty table too.
    c.First();
    EXPECT_EQ(c.GetRecordBuffer(grmPrior), grrBOF);
    c.Last();
    EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
    // Record numbers follow the order of insertion.
    for (int n = 1; n <= records; ++n) {
      // SetRecNo only positions the cursor, by the identifier n - 1; the grmCurrent read then
      // fetches the record.
      c.Table().SetRecNo(&c, n);
      ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
      EXPECT_EQ(CustomerID(FSchema.Fields, c.Current()), n);
      EXPECT_EQ(c.Table().GetRecNo(&c), n);
    }
  }
}

TEST_F(TemporaryTable, UpdateAndDeleteGiveFalseAndChangeNothing) {
  TQVTTestCursor& c = Open(5);
  // Taken after the inserts, so that a change counted by the refused edits would show.
  const int32_t state = Table().RecordManager()->TableState();
  c.First();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  // The second step makes record 2 the current one, the target of both edits.
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  // Neither the id 99 nor the name "zz" occurs in the table, so a trace of the edit would stand
  // out in the walks below.
  EXPECT_FALSE(c.Update(CustomerRecord(FSchema.Fields, 99, "zz")));
  EXPECT_FALSE(c.Delete());
  EXPECT_EQ(Table().RecordManager()->TableState(), state);
  EXPECT_FALSE(testing::HasPendingPages(c));
  EXPECT_EQ(c.Table().GetRecordCount(&c), 5);
  EXPECT_EQ(Walk(c, ""), Range(5));
  // The index was left as it was too: no key of 99, every key of 2.
  EXPECT_EQ(Walk(c, "ByName"), ByNameOrder(5));
}

TEST_F(TemporaryTable, CreateRefusesNoFields) {
  FCursor = std::make_unique<TQVTTestCursor>(*FDatabase, "t");
  TQVTFieldDefs none;
  ExpectRaisedMessage([&] { FCursor->CreateAndOpen(none, TQVTIndexDefs(), TQVTConstraintDefs()); },
                      10132, "Error creating table - no fields were specified");
}

TEST_F(TemporaryTable, RecordsAndIndexPagesSpillAndReadBack) {
  // Two index pages and a handful of records fit in memory.
  SetMemory(2 * 4096 * 10, 1 << 26);
  const int kRecords = 3000;
  TQVTTestCursor& c = Open(kRecords);
  const TQVTTemporaryRecordManager* records = Table().TemporaryRecordManager();
  EXPECT_LT(records->CachedRecordCount(), kRecords);
  EXPECT_NE(records->SpillFile(), nullptr);
  TQVTTemporaryPageManager* pages = Table().TemporaryPageManager();
  // Free memory was set to 81920 bytes, which leaves room for two index pages.
  EXPECT_EQ(pages->MaxMemoryPageCount(), 2);
  EXPECT_GT(pages->PageCount(), 2);
  EXPECT_NE(pages->SpillFile(), nullptr);
  // One file for the records and one for the index pages, counted from the start of the test.
  EXPECT_EQ(NewSpillFiles(), 2);
  EXPECT_EQ(c.Table().GetRecordCount(&c), kRecords);
  // With part of the records out of the cache, a full walk has to read from the spill file as
  // well.
  EXPECT_EQ(Walk(c, ""), Range(kRecords));
  EXPECT_EQ(Walk(c, "ByName"), ByNameOrder(kRecords));
  // Emptying frees the record spill file; the table takes records again.
  c.Table().EmptyTable(&c);
  EXPECT_EQ(Table().TemporaryRecordManager()->SpillFile(), nullptr);
  EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(c.Insert(Record(i)));
  EXPECT_EQ(Walk(c, "ByName"), ByNameOrder(50));
}

TEST_F(TemporaryTable, DisabledTempFilesCreateNoFile) {
  SetMemory(2 * 4096 * 10, 1 << 26);
  // Must come before Open, because a table takes its spill options when it is created.
  static_cast<TQVTTemporaryDatabaseData&>(*FDatabase).SetSpillOptions(true, false);
  const int kRecords = 3000;
  TQVTTestCursor& c = Open(kRecords);
  EXPECT_TRUE(Table().DisableTempFiles());
  EXPECT_EQ(Table().TemporaryRecordManager()->CachedRecordCount(), kRecords);
  // The index outgrows the two pages that spilled in the test above, yet no file appears.
  EXPECT_GT(Table().TemporaryPageManager()->PageCount(), 2);
  EXPECT_EQ(NewSpillFiles(), 0);
  EXPECT_EQ(Walk(c, "ByName"), ByNameOrder(kRecords));
}

TEST_F(TemporaryTable, ACursorThatKeepsToMemoryMakesATableThatDoes) {
  SetMemory(2 * 4096 * 10, 1 << 26);
  FCursor = std::make_unique<TQVTTestCursor>(*FDatabase, "customer");
  // Set between making the cursor and CreateAndOpen, so that the new table takes it over; the
  // database's own options stay as they were.
  FCursor->CursorFields().DisableTempFiles = true;
  FCursor->CreateAndOpen(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
  for (int i = 1; i <= 3000; ++i) ASSERT_TRUE(FCursor->Insert(Record(i))) << i;
  EXPECT_TRUE(Table().DisableTempFiles());
  EXPECT_EQ(Table().TemporaryRecordManager()->CachedRecordCount(), 3000);
  EXPECT_EQ(NewSpillFiles(), 0);
}

TEST_F(TemporaryTable, EncryptedSpillOptionReachesTheFiles) {
  SetMemory(2 * 4096 * 10, 1 << 26);
  static_cast<TQVTTemporaryDatabaseData&>(*FDatabase).SetSpillOptions(false, true);
  TQVTTestCursor& c = Open(2000);
  // ASSERT, since the next line dereferences the file.
  ASSERT_NE(Table().TemporaryRecordManager()->SpillFile(), nullptr);
  EXPECT_TRUE(Table().TemporaryRecordManager()->SpillFile()->Encrypted());
  ASSERT_NE(Table().TemporaryPageManager()->SpillFile(), nullptr);
  EXPECT_TRUE(Table().TemporaryPageManager()->SpillFile()->Encrypted());
  EXPECT_EQ(Walk(c, "ByName"), ByNameOrder(2000));
}

TEST_F(TemporaryTable, BitmapNumbersAreRecordNumbers) {
  Open(3);
  EXPECT_EQ(Table().GetRecordBitmapSize(0), 3);
  // The last two numbers lie on either side of 2^32, where a record number no longer fits 32 bits.
  for (const int64_t bit : {int64_t{2}, (int64_t{1} << 32) - 1, (int64_t{1} << 32) + 3}) {
    EXPECT_EQ(Table().RecordIDToBitNo(Table().BitNoToRecordID(bit)), bit);
    EXPECT_NE(Table().BitNoToRecordID(bit), TQVTPageItemID());
  }
  // The low 32 bits of the number are 3 and the part above them is 1; the first half of the
  // identifier is one higher than the low bits, hence 4.
  EXPECT_EQ(Table().BitNoToRecordID((int64_t{1} << 32) + 3), TQVTPageItemID(4, 1));
}

}  // namespace
}  // namespace qvt
