/*
 * Checks that a new cache is empty and that Invalidate brings changed fields back to that state.
 */
#include "engine/pages/index_position_cache.h"

#include <gtest/gtest.h>

namespace qvt {
namespace {

TEST(IndexPositionCacheTest, StartsEmptyAndInvalidatesBackToThatState) {
  TQVTIndexPositionCache cache;
  ASSERT_NE(cache.Position, nullptr);
  EXPECT_EQ(cache.Position->Count, 0);
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.TableState, -1);
  EXPECT_EQ(cache.RecordID, TQVTPageItemID());

  // Each value set here differs from its initial one, so a field that Invalidate missed would
  // show. AddItem also moves ItemNo to 1.
  cache.Position->AddItem(4, 2, 9);
  cache.Position->PositionType = kppOnKey;
  cache.IndexID = 12;
  cache.RecordID = TQVTPageItemID(77, 3);
  cache.TableState = 5;
  cache.Invalidate();
  EXPECT_EQ(cache.Position->Count, 0);
  EXPECT_EQ(cache.Position->ItemNo, 0);
  EXPECT_EQ(cache.Position->PositionType, kppUnknown);
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.TableState, -1);
  EXPECT_EQ(cache.RecordID, TQVTPageItemID());
}

}  // namespace
}  // namespace qvt
