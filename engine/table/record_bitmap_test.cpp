/*
 * Checks the rank, select and search calls of the record bitmap, along with its growth and its
 * range limit. The fixture builds a database and an open cursor, and each test puts a bitmap of
 * its own over that cursor's table. Record IDs stand for bits in the physical tests, while key
 * paths filled from a bitmap number do so in the index test. The last test spreads the record bits
 * far apart, so that small IDs reach the end of the 31-bit range.
 */
#include "engine/table/record_bitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/expect_raised.h"
#include "testing/table_contract_suite.h"
#include "testing/table_test_engine.h"

namespace qvt::testing {
namespace {

class RecordBitmapTest : public ::testing::Test {
 protected:
  // FCursor is built from FDatabase, so FDatabase must stay declared before it: members are
  // constructed in declaration order and destroyed in reverse.
  RecordBitmapTest() : FCursor(FDatabase, "customer") {
    FCursor.CreateAndOpen(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
  }
  TQVTTestTableData& Table() { return static_cast<TQVTTestTableData&>(FCursor.Table()); }
  // With the item number held at 0, ID(n) falls on bit n until the last test changes BitStride.
  static TQVTPageItemID ID(int32_t n) { return TQVTPageItemID(n, 0); }
  int32_t IndexID() { return Table().IndexManager()->IndexDefs().Items(0)->ObjectID(); }
  int32_t M() { return Table().IndexManager()->OpenIndex(IndexID())->GetMaxEntriesPerPage(); }

  TQVTCustomerSchema FSchema;
  TQVTTestDatabaseData FDatabase;
  TQVTTestCursor FCursor;
};

TEST_F(RecordBitmapTest, ANewBitmapIsInactiveAndOutdated) {
  TQVTRecordBitmap b(&Table());
  EXPECT_FALSE(b.Active());
  EXPECT_FALSE(b.IndexBased());
  EXPECT_EQ(b.TableState(), -1);
  EXPECT_TRUE(b.Outdated());
  EXPECT_EQ(b.Size(), 0);
  b.SetTableState(Table().RecordManager()->TableState());
  EXPECT_FALSE(b.Outdated());
  ExpectRaised([] { TQVTRecordBitmap none(nullptr); }, 10425,
               "Nil pointer occured - Native error: 10425");
}

TEST_F(RecordBitmapTest, RanksSelectsAndSearchesOverPhysicalBits) {
  TQVTRecordBitmap b(&Table());
  b.SetSize(12);
  for (int32_t bit : {2, 5, 6, 11}) b.ShowRecord(ID(bit));
  EXPECT_EQ(b.GetRecordCount(), 4);
  struct Case {
    int32_t Bit;
    int64_t RecNo;
  };
  // Set bits answer their rank + 1, clear ones that of the nearest set bit
  // below (0 when there is none), bits beyond the size -1.
  for (Case c : std::vector<Case>{{0, 0}, {2, 1}, {3, 1}, {5, 2}, {6, 3}, {11, 4}, {12, -1}})
    EXPECT_EQ(b.GetRecNoByRecordID(ID(c.Bit)), c.RecNo) << c.Bit;
  for (Case c : std::vector<Case>{{2, 1}, {5, 2}, {6, 3}, {11, 4}})
    EXPECT_EQ(b.GetRecordIDByRecNo(c.RecNo), ID(c.Bit));
  // Only four bits are set, so record number 5 has no record and raises.
  EXPECT_EQ(RaisedBy([&] { b.GetRecordIDByRecNo(5); }).Code, 10428);
  TQVTPageItemID found;
  ASSERT_TRUE(b.FindRecord(true, true, ID(0), found));
  EXPECT_EQ(found, ID(2));
  ASSERT_TRUE(b.FindRecord(true, false, ID(0), found));
  EXPECT_EQ(found, ID(11));
  ASSERT_TRUE(b.FindRecord(false, true, ID(2), found));
  EXPECT_EQ(found, ID(5));
  ASSERT_TRUE(b.FindRecord(false, false, ID(5), found));
  EXPECT_EQ(found, ID(2));
  EXPECT_FALSE(b.FindRecord(false, true, ID(11), found));
  EXPECT_FALSE(b.FindRecord(false, false, ID(2), found));
  // From beyond the size backwards: the highest set bit.
  ASSERT_TRUE(b.FindRecord(false, false, ID(40), found));
  EXPECT_EQ(found, ID(11));
  EXPECT_TRUE(b.IsRecordVisible(ID(6)));
  b.HideRecord(ID(6));
  EXPECT_FALSE(b.IsRecordVisible(ID(6)));
  // Bit 300 lies beyond the size of 12. The answer is false and the bitmap does not grow, as the
  // size of 21 below confirms.
  EXPECT_FALSE(b.IsRecordVisible(ID(300)));
  // Showing beyond the size grows the bitmap and sets that bit only.
  b.ShowRecord(ID(20));
  EXPECT_EQ(b.Size(), 21);
  // Bits 2, 5, 11 and 20 remain, because 6 was hidden above.
  EXPECT_EQ(b.GetRecordCount(), 4);
  for (int32_t bit = 12; bit < 20; ++bit) EXPECT_FALSE(b.IsRecordVisible(ID(bit)));
  // With every bit set, record number n is bit n - 1.
  b.SetAllBits();
  for (int32_t n = 1; n <= 21; ++n) EXPECT_EQ(b.GetRecordIDByRecNo(n), ID(n - 1));
  b.Clear();
  EXPECT_FALSE(b.Active());
  EXPECT_EQ(b.Size(), 0);
}

TEST_F(RecordBitmapTest, IndexPositionBitsAndTheirRecordIDRule) {
  TQVTRecordBitmap b(&Table());
  b.SetIndexBased(true);
  b.SetActive(true);
  const int32_t id = IndexID();
  TQVTKeyPath first, second;
  first.FillItemsByBitmapRecNo(1, M());
  second.FillItemsByBitmapRecNo(3, M());
  // Showing bit 3 first grows the bitmap to 4 bits, the bit number plus one. Bit 1 then fits
  // without growth and moves bit 3 from rank 1 to rank 2.
  b.ShowRecord(id, second);
  EXPECT_EQ(b.Size(), 4);
  b.ShowRecord(id, first);
  EXPECT_EQ(b.GetRecordCount(), 2);
  EXPECT_EQ(b.GetRecNoByIndexPos(id, second), 2);
  TQVTKeyPath position;
  b.GetIndexPosByRecNo(id, 2, position);
  EXPECT_EQ(position.Compare(second), 0);
  TQVTKeyPath found;
  ASSERT_TRUE(b.FindRecord(false, true, &first, found, id));
  EXPECT_EQ(found.Compare(second), 0);
  ASSERT_TRUE(b.FindRecord(true, false, nullptr, found, id));
  EXPECT_EQ(found.Compare(second), 0);
  b.HideRecord(id, second);
  EXPECT_FALSE(b.IsRecordVisible(id, second));
  // A record shown or hidden by its ID clears an index-based bitmap.
  b.ShowRecord(ID(0));
  EXPECT_FALSE(b.Active());
  EXPECT_EQ(b.Size(), 0);
}

TEST_F(RecordBitmapTest, BitNumbersBeyondTheRangeAreRefused) {
  TQVTRecordBitmap b(&Table());
  // ID(n) now falls on bit n * 2^20: 2047 gives 2146435072, and 2048 gives 2^31, the first value
  // out of range.
  Table().BitStride = int64_t{1} << 20;
  // Bit 2^31 - 2^20 is still in range (beyond the size, so not visible).
  EXPECT_FALSE(b.IsRecordVisible(ID(2047)));
  EXPECT_EQ(b.GetRecNoByRecordID(ID(2047)), -1);
  ExpectRaised([&] { b.ShowRecord(ID(2048)); }, 10660,
               "Record bit number 2147483648 is beyond the range of a record bitmap - Native "
               "error: 10660");
  // 4096 * 2^20 is 2^32, whose low 32 bits are zero. Narrowed before the range check, it would
  // pass for bit 0.
  EXPECT_EQ(RaisedBy([&] { b.IsRecordVisible(ID(4096)); }).Code, 10660);
  EXPECT_EQ(RaisedBy([&] { b.SetSize(int64_t{1} << 31); }).Code, 10660);
  // The refused calls must leave the size alone.
  EXPECT_EQ(b.Size(), 0);
}

}  // namespace
}  // namespace qvt::testing
