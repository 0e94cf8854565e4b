// The memory database and table objects: creation, record numbers,
// deletion, the non-transactional edits and their atomicity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/memory_table_data.h"
#include "testing/expect_raised.h"
#include "testing/table_contract_suite.h"
#include "testing/table_test_engine.h"

namespace qvt {
namespace {

using testing::CustomerID;
using testing::CustomerRecord;
using testing::ExpectRaised;
using testing::TQVTCustomerSchema;
using testing::TQVTTestCursor;

// Starts with ID 17, a value other than 0, so the test can see that ConnectSession wrote 0 rather
// than left the field alone.
class TQVTFakeSession : public TQVTDatabaseSession {
 public:
  int32_t SessionID() const override { return FID; }
  void SetSessionID(int32_t Value) override { FID = Value; }

 private:
  int32_t FID = 17;
};

class MemoryTable : public ::testing::Test {
 protected:
  MemoryTable() : FDatabase(CreateMemoryDatabaseData()) {}

  // Fills a new "customer" table with records 1 to Records, named "n1", "n2" and so on. In a fresh
  // table record i lands in slot i - 1, which the tests below rely on when they name slots. A
  // second call replaces FCursor, so a reference from an earlier call dangles.
  TQVTTestCursor& Open(int Records) {
    FCursor = std::make_unique<TQVTTestCursor>(*FDatabase, "customer");
    FCursor->CreateAndOpen(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
    for (int i = 1; i <= Records; ++i)
      EXPECT_TRUE(FCursor->Insert(CustomerRecord(FSchema.Fields, i, "n" + std::to_string(i))));
    return *FCursor;
  }
  // The reference comes from FCursor, so Open must have run first. The cast holds because the
  // fixture's database creates memory tables.
  TQVTMemoryTableData& Table() { return static_cast<TQVTMemoryTableData&>(FCursor->Table()); }
  // Reads the whole table in the order of Index; an empty name gives slot order. First leaves the
  // cursor before the first record, so the first grmNext read answers it. Afterwards the cursor
  // stands at the end with Index still selected, and a caller that needs a current record must
  // position it again.
  std::vector<int32_t> Walk(TQVTTestCursor& C, const char* Index) {
    C.SetIndexName(Index);
    std::vector<int32_t> ids;
    C.First();
    while (C.GetRecordBuffer(grmNext) == grrOK)
      ids.push_back(CustomerID(FSchema.Fields, C.Current()));
    return ids;
  }
  // The index and the records hold the same set of records.
  void ExpectIndexMatchesRecords(TQVTTestCursor& C) {
    std::vector<int32_t> physical = Walk(C, "");
    std::vector<int32_t> byName = Walk(C, "ByName");
    // The two walks differ in order, so both are sorted before the comparison. A key left behind,
    // a missing key or a doubled one still makes the vectors differ.
    std::sort(physical.begin(), physical.end());
    std::sort(byName.begin(), byName.end());
    EXPECT_EQ(byName, physical);
    C.SetIndexName("");
  }

  TQVTCustomerSchema FSchema;
  // Declared before FCursor so that it is destroyed after it: the cursor is built on a reference
  // to this database.
  std::unique_ptr<TQVTDatabaseData> FDatabase;
  std::unique_ptr<TQVTTestCursor> FCursor;
};

TEST_F(MemoryTable, TheDatabaseIsMemoryWithSessionZeroAndItsOwnObjectIDs) {
  EXPECT_EQ(FDatabase->DatabaseName(), "MEMORY");
  EXPECT_EQ(FDatabase->PageManager(), nullptr);
  TQVTFakeSession session;
  FDatabase->ConnectSession(&session);
  EXPECT_EQ(session.SessionID(), 0);
  EXPECT_EQ(FDatabase->SessionList().size(), 1u);
  FDatabase->DisconnectSession(&session);
  const int32_t first = FDatabase->GetNewObjectId();
  EXPECT_EQ(FDatabase->GetNewObjectId(), first + 1);
  Open(0);
  EXPECT_EQ(Table().AllocRecordsBy(), 1000);
  EXPECT_EQ(Table().PageManager(), &Table().MemoryPageManager());
  // The table took object IDs from the database: its definitions have them.
  EXPECT_GT(Table().FieldManager()->FieldDefs().Items(1)->ObjectID(), first + 1);
}

TEST_F(MemoryTable, CreateTableRefusesNoFieldsAndForeignKeys) {
  TQVTTestCursor c(*FDatabase, "empty");
  TQVTTableData* t = FDatabase->FindOrCreateTableData(&c);
  ExpectRaised([&] { t->CreateTable(&c, TQVTFieldDefs(), TQVTIndexDefs(), TQVTConstraintDefs()); },
               10025, "Error creating table - no fields were specified - Native error: 10025");
  // The smallest constraint that reports type ctFK; the refusal is expected from the type alone.
  struct TQVTForeignKey : public TQVTConstraintDef {
    TQVTForeignKey() : TQVTConstraintDef(ctFK) {}
  };
  TQVTConstraintDefs fk;
  fk.InternalAdd(std::make_unique<TQVTForeignKey>());
  ExpectRaised([&] { t->CreateTable(&c, FSchema.Fields, TQVTIndexDefs(), fk); }, 30040,
               "Not implemented yet - Native error: 30040");
}

TEST_F(MemoryTable, RecordNumbersFollowTheDeleteFlags) {
  TQVTTestCursor& c = Open(3);
  TQVTTableData& t = Table();
  // Delete the middle record (slot 1).
  t.InternalSetRecNo(&c, 2);
  // With no deletions yet, record number 2 is slot 1, as numbers count from 1 and slots from 0.
  ASSERT_EQ(c.CursorFields().CurrentRecordID, TQVTPageItemID(1, 0));
  // The position was set directly and not by a read, so FirstPosition is cleared before grmCurrent
  // fetches the record that Delete needs.
  c.CursorFields().FirstPosition = false;
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  ASSERT_TRUE(c.Delete());
  // Slot 1 is now flagged as deleted and is skipped in the count: slot 0 is number 1 and slot 2
  // becomes number 2.
  t.InternalSetRecNo(&c, 2);
  EXPECT_EQ(c.CursorFields().CurrentRecordID, TQVTPageItemID(2, 0));
  EXPECT_EQ(t.InternalGetRecNo(&c), 2);
  // Numbers outside 1 to the count leave the cursor where it is.
  for (int64_t recNo : {int64_t{0}, int64_t{-4}, int64_t{3}, int64_t{1} << 40}) {
    // Two records remain, so 3 is the first number past the end. 2^40 does not fit in 32 bits and
    // checks that large numbers are refused as well.
    t.InternalSetRecNo(&c, recNo);
    EXPECT_EQ(c.CursorFields().CurrentRecordID, TQVTPageItemID(2, 0));
  }
  // The first allocation covers slots 0 to 999, so slot 1000 lies just outside it and has no
  // record number.
  c.CursorFields().CurrentRecordID = TQVTPageItemID(1000, 0);
  EXPECT_EQ(t.InternalGetRecNo(&c), -1);
  EXPECT_EQ(t.InternalGetRecordCount(&c), 2);
  // The bitmap numbers slots, so it holds bits up to the last slot.
  EXPECT_EQ(t.GetRecordBitmapSize(0), 3);
  EXPECT_EQ(t.RecordIDToBitNo(TQVTPageItemID(2, 0)), 2);
  EXPECT_EQ(t.BitNoToRecordID(2), TQVTPageItemID(2, 0));
}

TEST_F(MemoryTable, ChangesSurviveARollbackAndLeaveNoPendingPages) {
  TQVTTestCursor& c = Open(2);
  c.Transaction = true;
  ASSERT_TRUE(c.Insert(CustomerRecord(FSchema.Fields, 3, "c")));
  // Index pages are stored at once, in a transaction too.
  EXPECT_FALSE(testing::HasPendingPages(c));
  // Reads record 1 from slot 0, which makes it the current record for the delete.
  c.First();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  ASSERT_TRUE(c.Delete());
  FDatabase->Rollback(c.SessionID());
  c.Transaction = false;
  // Both changes outlive the rollback: record 3 is still there and record 1 is still gone.
  EXPECT_EQ(Walk(c, ""), (std::vector<int32_t>{2, 3}));
  ExpectIndexMatchesRecords(c);
  EXPECT_EQ(Table().GetRecordCount(&c), 2);
}

TEST_F(MemoryTable, DeleteTableFreesTheTableObjectAndItsMemory) {
  // Taken before the table exists, so the equality at the end shows that records, index pages and
  // the table object's other managed memory were all given back.
  const int64_t before = MemoryManager().TotalMemAllocated();
  TQVTTestCursor& c = Open(50);
  EXPECT_GT(MemoryManager().TotalMemAllocated(), before);
  c.Close();
  TQVTTestCursor other(*FDatabase, "customer");
  other.Open();
  // The cursor that deletes has the table open itself; that is allowed.
  FDatabase->FindTableData(&other)->DeleteTable(&other, false);
  // DeleteTable has freed the table object, so the cursor must drop its pointer before anything,
  // its destructor included, uses it again.
  other.ForgetTable();
  EXPECT_EQ(FDatabase->TableDataCount(), 0);
  EXPECT_FALSE(FDatabase->TableExists("customer"));
  EXPECT_EQ(MemoryManager().TotalMemAllocated(), before);
}

TEST_F(MemoryTable, DestroyDeletesEveryTable) {
  Open(5);
  FCursor->Close();
  TQVTTestCursor second(*FDatabase, "orders");
  second.CreateAndOpen(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
  // Both cursors are closed before Destroy, so neither still uses a table when it is deleted.
  second.Close();
  auto& memory = static_cast<TQVTMemoryDatabaseData&>(*FDatabase);
  memory.Destroy();
  EXPECT_EQ(FDatabase->TableDataCount(), 0);
}

TEST_F(MemoryTable, AnUpdateOfARecordDeletedByAnotherCursorIsRefusedAndChangesNothing) {
  TQVTTestCursor& a = Open(3);
  TQVTTestCursor b(*FDatabase, "customer");
  b.Open();
  // Both cursors load record 1 from slot 0 before either changes it, so after b's delete a still
  // holds a copy of a record that no longer exists.
  for (TQVTTestCursor* c : {&a, &b}) {
    c->First();
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
  }
  ASSERT_TRUE(b.Delete());
  // Read after b's delete, so a difference below could come only from a's refused update.
  const int32_t state = Table().RecordManager()->TableState();
  // The name changes from "n1" to "zz", so an update that went ahead would also have to move the
  // ByName key, and the walks below would show it.
  EXPECT_FALSE(a.Update(CustomerRecord(FSchema.Fields, 1, "zz")));
  EXPECT_EQ(Table().RecordManager()->TableState(), state);
  EXPECT_FALSE(testing::HasPendingPages(a));
  EXPECT_EQ(Walk(a, ""), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Walk(a, "ByName"), (std::vector<int32_t>{2, 3}));
  // A delete of it again is refused too.
  a.CursorFields().CurrentRecordID = TQVTPageItemID(0, 0);
  // The walks left the cursor at the end; the position is put back on the deleted slot 0 by hand
  // so that Delete aims at it.
  a.CursorFields().FirstPosition = false;
  EXPECT_FALSE(a.Delete());
  ExpectIndexMatchesRecords(a);
}

TEST_F(MemoryTable, AnInsertThatFailsPartWayLeavesNeitherRecordNorKeys) {
  // One record first, so that the slot array (1000 slots) exists.
  TQVTTestCursor& c = Open(1);
  TQVTMemoryManager& mm = MemoryManager();
  // The limit belongs to the memory manager that all tests share, so it is saved here and put back
  // after each attempt.
  const int64_t limit = mm.MaxMemorySize();
  int failures = 0;
  int inserted = 0;
  // Each insert may need a page for a split or a page copy: with room for
  // less than a page, some inserts fail inside the index.
  for (int i = 2; i < 900 && failures < 3; ++i) {
    // Multiplying by 7919 scatters the names so that keys go to different places in the index
    // instead of always at its end: i = 2 gives "name115838", i = 13 gives "name102947". Since
    // 7919 shares no factor with 100000, no name repeats in this loop.
    const std::string name = "name" + std::to_string(100000 + (i * 7919) % 100000);
    const std::vector<uint8_t> record = CustomerRecord(FSchema.Fields, i, name);
    // Set again on each pass from the current total, so memory taken by earlier inserts does not
    // use up the margin.
    mm.SetMaxMemorySize(mm.TotalMemAllocated() + 4000);
    const int64_t count = Table().GetRecordCount(&c);
    bool done = false;
    // The exception is caught here so that the limit is restored before the checks, whose index
    // walks may need memory themselves.
    const auto e = testing::Raised([&] { done = c.Insert(record); });
    mm.SetMaxMemorySize(limit);
    if (e.has_value()) {
      ++failures;
      EXPECT_EQ(e->NativeError(), 30004) << e->what();
      EXPECT_EQ(Table().GetRecordCount(&c), count);
      EXPECT_FALSE(testing::HasPendingPages(c));
      ExpectIndexMatchesRecords(c);
    } else {
      EXPECT_TRUE(done);
      ++inserted;
    }
  }
  mm.SetMaxMemorySize(limit);
  EXPECT_GT(failures, 0);
  EXPECT_GT(inserted, 0);
  // The table goes on working.
  ASSERT_TRUE(c.Insert(CustomerRecord(FSchema.Fields, 99999, "last")));
  ExpectIndexMatchesRecords(c);
  // The 2 stands for the record made by Open(1) and the "last" one; failed inserts add nothing.
  EXPECT_EQ(Table().GetRecordCount(&c), inserted + 2);
}

}  // namespace
}  // namespace qvt
