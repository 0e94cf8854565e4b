/*
 * Checks the list alone, with plain page numbers standing for tables and no locks file: first
 * counting, flags and removal, then the comparison of lock strengths within a table.
 */
#include "engine/disk/table_lock_list.h"

#include <gtest/gtest.h>

#include "testing/expect_raised.h"

namespace qvt {
namespace {

using testing::ExpectRaised;

TEST(TableLockListTest, CountsFlagsAndRemoval) {
  TQVTTableLockList list;
  list.AddLock(ltS, 7, true, false);
  list.AddLock(ltIS, 9, false, true);
  list.AddLock(ltS, 7, false, true);  // a repeat: count 2, flags unchanged
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(0).Count, 2);
  EXPECT_TRUE(list.Item(0).HasPhysicalLock);
  EXPECT_FALSE(list.Item(0).IsXIRWAfterSIRWAllowed);
  EXPECT_TRUE(list.LockExists(ltS, 7));
  EXPECT_TRUE(list.LockExists(ltS, 7, false));
  EXPECT_FALSE(list.LockExists(ltS, 7, true));
  EXPECT_FALSE(list.LockExists(ltS, 9));

  // Starts as true so that the false after the first removal shows RemoveLock wrote it.
  bool physical = true;
  list.RemoveLock(ltS, 7, physical, false);
  EXPECT_FALSE(physical);  // count 1 left
  EXPECT_EQ(list.Item(0).Count, 1);
  list.RemoveLock(ltS, 7, physical, false);
  EXPECT_TRUE(physical);
  EXPECT_FALSE(list.LockExists(ltS, 7));

  list.AddLock(ltRW, 9, true, true);
  list.AddLock(ltRW, 9, true, true);
  list.RemoveLock(ltRW, 9, physical, true);  // IgnoreCount: gone at once
  EXPECT_TRUE(physical);
  EXPECT_FALSE(list.LockExists(ltRW, 9));
  ExpectRaised([&] { list.RemoveLock(ltRW, 9, physical, false); }, 20202,
               "Cannot remove table lock. Lock not found - Native error: 20202");

  // ltIS on table 9 is still listed, so Free raises and keeps it; once it is removed, the same
  // call passes.
  ExpectRaised([&] { list.Free(); }, 20201, "Some table locks still exist - Native error: 20201");
  list.RemoveLock(ltIS, 9, physical, false);
  EXPECT_FALSE(physical);
  EXPECT_TRUE(list.IsEmpty());
  list.Free();
}

TEST(TableLockListTest, StrongerAndWeakerLocksAreJudgedPerTable) {
  TQVTTableLockList list;
  // Added in this order, the entries are items 0 to 3, the numbers the calls below use.
  list.AddLock(ltRW, 1, true, true);
  list.AddLock(ltS, 1, false, true);  // covered by ltRW
  list.AddLock(ltU, 2, true, true, TQVTPageItemID(4, 2));
  list.AddLock(ltIS, 2, false, true);  // covered by ltU
  // A lock does not count as stronger than itself, so ltRW on table 1 gives false. On table 2, ltU
  // and ltIS are each covered by the other, since each ranks at least as strong as the other;
  // table 3 has no entries.
  struct Case {
    TQVTLockType Type;
    int32_t Page;
    bool Stronger;
  } cases[] = {
      {ltS, 1, true},  {ltSIRW, 1, true}, {ltIS, 1, true}, {ltRW, 1, false}, {ltXIRW, 1, false},
      {ltX, 1, false}, {ltIS, 2, true},   {ltU, 2, true},  {ltS, 2, false},  {ltS, 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.StrongerLockExists(c.Type, c.Page), c.Stronger)
        << LockTypeName(c.Type) << " on " << c.Page;
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(1, ltRW));   // ltS, virtual
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(1, ltIS));  // ltIS is not as strong as ltS
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(0, ltX));   // physical
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(3, ltU));
  list.SetPhysicalLock(1);
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(1, ltRW));
  EXPECT_EQ(list.Item(2).RecordID, TQVTPageItemID(4, 2));
  // Four entries end at item 3, so 4 is the first number out of range.
  EXPECT_THROW(list.SetPhysicalLock(4), std::out_of_range);
}

}  // namespace
}  // namespace qvt
