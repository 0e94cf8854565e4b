#include "engine/disk/lock_type.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "engine/disk/table_locks_test_support.h"

namespace qvt {
namespace {

using testing::TQVTLocksDatabase;
using testing::TQVTLocksHandle;
using testing::TQVTTableLockWaits;

constexpr TQVTLockType kAll[] = {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX};
constexpr bool Y = true, N = false;
// Row: held by one session; column: requested by another.
constexpr bool kExpected[kLockTypeCount][kLockTypeCount] = {
    //         IS S  SIRW XIRW RW U  X
    /* IS   */ {Y, Y, Y, Y, Y, Y, N},
    /* S    */ {Y, Y, Y, Y, N, Y, N},
    /* SIRW */ {Y, Y, Y, N, Y, Y, N},
    /* XIRW */ {Y, Y, N, N, N, Y, N},
    /* RW   */ {Y, N, Y, N, N, Y, N},
    /* U    */ {Y, Y, Y, Y, Y, Y, N},
    /* X    */ {N, N, N, N, N, N, N},
};

// "A is at least as strong as B", as the lock types are described; every
// other ordered pair of distinct types is not.
std::set<std::pair<TQVTLockType, TQVTLockType>> ListedStrength() {
  std::set<std::pair<TQVTLockType, TQVTLockType>> pairs;
  for (TQVTLockType t : kAll) {
    pairs.insert({t, t});
    pairs.insert({ltX, t});
  }
  for (TQVTLockType t : {ltIS, ltS, ltSIRW, ltU}) {
    pairs.insert({ltXIRW, t});
    pairs.insert({ltRW, t});
  }
  for (TQVTLockType t : {ltIS, ltU}) {
    pairs.insert({ltS, t});
    pairs.insert({ltSIRW, t});
  }
  pairs.insert({ltIS, ltU});
  pairs.insert({ltU, ltIS});
  return pairs;
}

TEST(LockTypeTest, MatrixIsSymmetricAndItsRowsGiveTheStrengthOrder) {
  const auto listed = ListedStrength();
  for (TQVTLockType a : kAll) {
    for (TQVTLockType b : kAll) {
      SCOPED_TRACE(std::string(LockTypeName(a)) + " / " + LockTypeName(b));
      EXPECT_EQ(kExpected[a][b], kExpected[b][a]);
      EXPECT_EQ(IsLockCompatible(a, b), kExpected[a][b]);
      // A's row is contained in B's row exactly for the listed pairs.
      bool contained = true;
      for (TQVTLockType t : kAll) contained = contained && (!kExpected[a][t] || kExpected[b][t]);
      EXPECT_EQ(contained, listed.count({a, b}) == 1);
      EXPECT_EQ(IsLockAtLeastAsStrong(a, b), contained);
    }
  }
  EXPECT_FALSE(IsLockCompatible(static_cast<TQVTLockType>(7), ltIS));
  EXPECT_STREQ(LockTypeName(ltXIRW), "ltXIRW");
  EXPECT_STREQ(LockTypeName(static_cast<TQVTLockType>(9)), "lt?");
}

// Every request of session 0 (first handle) beside every lock of session 1
// (second handle) on one table, through the locks file: granted exactly where
// the matrix says yes; ltXIRW beside ltSIRW also with AllowXIRWAfterSIRW.
TEST(LockTypeTest, RequestsAgainstHoldersFollowTheMatrixThroughTheFile) {
  TQVTTableLockWaits waits;
  TQVTLocksDatabase database;
  TQVTLocksHandle a(database), b(database);
  const TQVTPageItemID held(7, 1), requested(8, 2);
  auto take = [](TQVTLocksHandle& h, int32_t s, TQVTLockType t, TQVTPageItemID r, bool allow) {
    return t == ltU ? h.LockRecord(s, r) : h.Lock(s, t, 0, allow);
  };
  auto give = [](TQVTLocksHandle& h, int32_t s, TQVTLockType t) {
    return t == ltU ? h.Manager->UnlockRecord(s, h.Table(0), TQVTPageItemID()) : h.Unlock(s, t);
  };
  for (TQVTLockType h : kAll) {
    for (TQVTLockType r : kAll) {
      for (bool allow : {false, true}) {
        SCOPED_TRACE(std::string("held ") + LockTypeName(h) + ", requested " + LockTypeName(r) +
                     (allow ? " with AllowXIRWAfterSIRW" : ""));
        ASSERT_TRUE(take(b, 1, h, held, false));
        const bool expected = kExpected[h][r] || (allow && h == ltSIRW && r == ltXIRW);
        const bool granted = take(a, 0, r, requested, allow);
        EXPECT_EQ(granted, expected);
        if (granted) {
          EXPECT_TRUE(give(a, 0, r));
        }
        EXPECT_TRUE(give(b, 1, h));
      }
    }
  }
  a.Manager->Free();
  b.Manager->Free();
}

}  // namespace
}  // namespace qvt
