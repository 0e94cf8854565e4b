#include "engine/file/table_pages_cache.h"

#include <gtest/gtest.h>

#include "engine/file/disk_test_support.h"

namespace qvt {
namespace {

TEST(TablePagesCache, TheWorkTableStateIsKnownOnlyUnderALockAfterLoading) {
  TQVTDiskTablePagesCacheManager cache;
  int32_t state = 99;
  EXPECT_FALSE(cache.GetWorkTableState(0, state));  // no work table
  cache.BeginWorkWithTable(0, 5);
  EXPECT_FALSE(cache.GetWorkTableState(0, state));  // no lock, nothing loaded
  EXPECT_EQ(state, -1);
  cache.TableIsSLocked(0, 5);
  EXPECT_FALSE(cache.GetWorkTableState(0, state));  // locked, not loaded
  cache.SetIsMostUpdatedLoaded(0, 5, 17);
  EXPECT_TRUE(cache.GetIsMostUpdatedLoaded(0, 5));
  cache.SetIsMostUpdatedLoaded(0, 5, 18);  // the first loaded state stays
  EXPECT_TRUE(cache.GetWorkTableState(0, state));
  EXPECT_EQ(state, 17);
  // A second lock of the other kind keeps the state; releasing both forgets it.
  cache.TableIsRWLocked(0, 5);
  cache.TableIsSUnlocked(0, 5);
  EXPECT_TRUE(cache.GetWorkTableState(0, state));
  cache.TableIsRWUnlocked(0, 5);
  EXPECT_FALSE(cache.GetWorkTableState(0, state));
  EXPECT_EQ(state, -1);
  EXPECT_FALSE(cache.GetIsMostUpdatedLoaded(0, 5));
  cache.TableIsSUnlocked(0, 5);  // an unlock without a lock changes nothing
  EXPECT_EQ(cache.FindSessionInfo(0)->FindTableInfo(5)->TableSLockCount, 0);
  // A new first lock starts from an unknown state.
  cache.SetIsMostUpdatedLoaded(0, 5, 30);
  cache.TableIsSLocked(0, 5);
  EXPECT_FALSE(cache.GetWorkTableState(0, state));
}

TEST(TablePagesCache, TheLastTableStartedIsTheWorkTable) {
  TQVTDiskTablePagesCacheManager cache;
  for (int32_t table : {1, 2}) {
    cache.TableIsSLocked(3, table);
    cache.SetIsMostUpdatedLoaded(3, table, table * 10);
  }
  int32_t state = 0;
  cache.BeginWorkWithTable(3, 1);
  cache.BeginWorkWithTable(3, 2);
  ASSERT_TRUE(cache.GetWorkTableState(3, state));
  EXPECT_EQ(state, 20);
  cache.BeginWorkWithTable(3, 1);  // nested work on table 1
  ASSERT_TRUE(cache.GetWorkTableState(3, state));
  EXPECT_EQ(state, 10);
  cache.EndWorkWithTable(3, 1);
  ASSERT_TRUE(cache.GetWorkTableState(3, state));
  EXPECT_EQ(state, 20);
  cache.EndWorkWithTable(3, 2);
  ASSERT_TRUE(cache.GetWorkTableState(3, state));
  EXPECT_EQ(state, 10);
  cache.EndWorkWithTable(3, 1);
  cache.EndWorkWithTable(3, 1);  // ending work never started does nothing
  EXPECT_FALSE(cache.GetWorkTableState(3, state));
  // Sessions are apart: the engine's session -2 is entry 0, others follow.
  EXPECT_FALSE(cache.GetWorkTableState(-2, state));
  EXPECT_EQ(cache.FindSessionInfo(-2)->FTableInfo.size(), 0u);
  EXPECT_EQ(cache.FindSessionInfo(3)->FTableInfo.size(), 2u);
  EXPECT_EQ(cache.FindSessionInfo(4), nullptr);
}

TEST(TablePagesCache, InvalidSessions) {
  TQVTDiskTablePagesCacheManager cache;
  int32_t state = 0;
  for (int32_t session : {-1, -3, -2147483647 - 1}) {
    testing::ExpectQVTError([&] { cache.BeginWorkWithTable(session, 1); }, 20186,
                            "Invalid Session ID");
    testing::ExpectQVTError([&] { cache.GetWorkTableState(session, state); }, 20186,
                            "Invalid Session ID");
    EXPECT_EQ(cache.FindSessionInfo(session), nullptr);
  }
}

}  // namespace
}  // namespace qvt
