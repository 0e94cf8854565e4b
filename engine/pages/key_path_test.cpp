/*
 * Tests key paths on their own, without a tree: the bookkeeping of levels, the comparison, the
 * approximate place and the numbering of positions. Paths are built by hand from page, entry and
 * count values. Tables of cases fix exact results and error texts, and a seeded random test checks
 * that numbering is reversible and agrees with Compare.
 */
#include "engine/pages/key_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "engine/core/exception.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using ::qvt::testing::Raised;

// Builds a path from (page, entry, entry count) triples, root first.
void Build(TQVTKeyPath& path, const std::vector<TQVTKeyPathItem>& items) {
  // Clear puts ItemNo back to 0, so one path object can be rebuilt many times and its first item
  // lands on the root level again.
  path.Clear();
  for (const auto& it : items) path.AddItem(it.PageNo, it.EntryNo, it.EntryCount);
}

TEST(KeyPathTest, DescentAndAscentBookkeeping) {
  TQVTKeyPath path;
  EXPECT_EQ(path.Count, 0);
  EXPECT_EQ(path.ItemNo, 0);
  EXPECT_EQ(path.PositionType, kppUnknown);
  path.AddItem(7, 1, 3);
  path.AddItem(12, 0, 40);
  path.AddItem(30, 5, 41);
  EXPECT_EQ(path.Count, 3);
  EXPECT_EQ(path.ItemNo, 3);
  EXPECT_EQ(path.Items[1], (TQVTKeyPathItem{12, 0, 40}));
  EXPECT_TRUE(path.PageExists(12));
  EXPECT_FALSE(path.PageExists(13));
  // After three items ItemNo is 3, one past the leaf, so a single step up reaches the leaf and a
  // second one its parent.
  path.DecLevel();
  EXPECT_EQ(path.CurrentPageNo(), 30);
  path.DecLevel();
  EXPECT_EQ(path.CurrentPageNo(), 12);
  path.SetCurrentPageNo(99);
  EXPECT_EQ(path.Items[1].PageNo, 99);
  // Brings ItemNo back to 3 before the delete, which lowers ItemNo and Count together; both then
  // end at 2.
  path.IncLevel();
  path.IncLevel();
  path.DeleteLastItem();
  EXPECT_EQ(path.Count, 2);
  EXPECT_EQ(path.ItemNo, 2);
  EXPECT_FALSE(path.PageExists(30));  // only levels in use count

  path.PositionType = kppAfterKey;
  path.IndexState = 17;
  TQVTKeyPath copy;
  // The target starts deeper than the source, so Assign has to lower its depth from 3 to 2 and not
  // just overwrite items.
  copy.AddItem(1, 1, 1);
  copy.AddItem(2, 2, 2);
  copy.AddItem(3, 3, 3);
  copy.Assign(path);
  EXPECT_EQ(copy.Count, 2);
  EXPECT_EQ(copy.ItemNo, 2);
  EXPECT_EQ(copy.PositionType, kppAfterKey);
  EXPECT_EQ(copy.IndexState, 17);
  EXPECT_EQ(copy.Items[0], path.Items[0]);
  EXPECT_EQ(copy.Items[1], path.Items[1]);
  EXPECT_EQ(copy.Compare(path), 0);
  copy.Clear();
  EXPECT_EQ(copy.Count, 0);
  EXPECT_EQ(copy.ItemNo, 0);
}

TEST(KeyPathTest, DepthIsLimitedTo32Levels) {
  TQVTKeyPath path;
  for (int32_t i = 0; i < 32; ++i) path.AddItem(i, i, 100);
  auto e = Raised([&] { path.AddItem(99, 0, 1); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->NativeError(), 10612);
  EXPECT_STREQ(e->what(), "Index key path is deeper than 32 levels - Native error: 10612");
  // The refused item must leave no trace: counters, last item and page lookup are as before.
  EXPECT_EQ(path.Count, 32);
  EXPECT_EQ(path.ItemNo, 32);
  EXPECT_EQ(path.Items[31], (TQVTKeyPathItem{31, 31, 100}));
  EXPECT_FALSE(path.PageExists(99));
  // An ascent past the root, or reading beyond the items, is refused too.
  auto beyond = Raised([&] { path.CurrentPageNo(); });
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->NativeError(), 10613);
  EXPECT_STREQ(beyond->what(),
               "Invalid index key path level = 32, number of levels = 32 - Native error: 10613");
  TQVTKeyPath empty;
  // Moving above the root is not refused by DecLevel itself; the error comes when the level -1 is
  // used.
  empty.DecLevel();
  auto negative = Raised([&] { empty.SetCurrentPageNo(1); });
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->NativeError(), 10613);
  auto add = Raised([&] { empty.AddItem(1, 1, 1); });
  ASSERT_TRUE(add);
  EXPECT_EQ(add->NativeError(), 10613);
  // The negative level is detected before Count is raised.
  EXPECT_EQ(empty.Count, 0);
  TQVTKeyPath none;
  auto del = Raised([&] { none.DeleteLastItem(); });
  ASSERT_TRUE(del);
  EXPECT_EQ(del->NativeError(), 10613);
  EXPECT_EQ(none.Count, 0);
}

TEST(KeyPathTest, CompareDecidesAtTheFirstDifferentEntry) {
  struct Case {
    const char* name;
    std::vector<TQVTKeyPathItem> a, b;
    int32_t expected;  // -1, 0, 1, or an error code
  };
  const Case cases[] = {
      {"equal", {{5, 1, 3}, {8, 4, 9}}, {{5, 1, 3}, {8, 4, 9}}, 0},
      {"leaf lower", {{5, 1, 3}, {8, 2, 9}}, {{5, 1, 3}, {8, 4, 9}}, -1},
      {"leaf higher", {{5, 1, 3}, {8, 7, 9}}, {{5, 1, 3}, {8, 4, 9}}, 1},
      // Diverging at the root answers by the root entries; the deeper pages
      // then differ and are not looked at.
      {"root lower", {{5, 0, 3}, {8, 7, 9}}, {{5, 2, 3}, {11, 0, 9}}, -1},
      {"root higher", {{5, 2, 3}, {11, 0, 9}}, {{5, 0, 3}, {8, 7, 9}}, 1},
      // Entry counts are not part of the comparison.
      {"counts differ", {{5, 1, 3}, {8, 4, 9}}, {{5, 1, 4}, {8, 4, 10}}, 0},
      {"empty paths", {}, {}, 0},
      {"different depth", {{5, 1, 3}}, {{5, 1, 3}, {8, 4, 9}}, 20051},
      {"different root page", {{5, 1, 3}}, {{6, 1, 3}}, 20052},
      {"different page before parting", {{5, 1, 3}, {8, 4, 9}}, {{5, 1, 3}, {9, 5, 9}}, 20052},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQVTKeyPath a, b;
    Build(a, c.a);
    Build(b, c.b);
    // One field holds both kinds of outcome. Error codes are far from -1 to 1, so the range tells
    // which is meant.
    if (c.expected >= -1 && c.expected <= 1) {
      EXPECT_EQ(a.Compare(b), c.expected);
      // Swapping the two paths must flip the sign, which covers each ordered case in both
      // directions.
      EXPECT_EQ(b.Compare(a), -c.expected);
    } else {
      auto e = Raised([&] { a.Compare(b); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->NativeError(), c.expected);
      EXPECT_EQ(e->Message(), "Invalid index key path");
    }
  }
}

TEST(KeyPathTest, ApproximatePositionFollowsTheTreeOrder) {
  TQVTKeyPath path;
  Build(path, {{1, 1, 4}, {2, 2, 10}});
  // The root entry has one full page of 10 before it and the leaf adds 2, which makes 12 of 4 x
  // 10.
  EXPECT_DOUBLE_EQ(path.GetApproxRecNoInPercents(), 12.0 / 40.0);
  Build(path, {});
  EXPECT_DOUBLE_EQ(path.GetApproxRecNoInPercents(), 0);
  Build(path, {{1, 0, 0}});  // an empty root leaf
  EXPECT_DOUBLE_EQ(path.GetApproxRecNoInPercents(), 0);
  // Walking every position of a full three-level tree gives rising values
  // from 0 to below 1.
  double last = -1;
  // The loops visit all 3 x 4 x 5 = 60 positions in tree order. The value is (20r + 5n + l) / 60,
  // so the last one is 59/60 and stays below 1.
  for (int r = 0; r < 3; ++r)
    for (int n = 0; n < 4; ++n)
      for (int l = 0; l < 5; ++l) {
        Build(path, {{1, r, 3}, {2, n, 4}, {3, l, 5}});
        double p = path.GetApproxRecNoInPercents();
        EXPECT_GT(p, last);
        EXPECT_LT(p, 1.0);
        last = p;
      }
  Build(path, {{1, 0, 3}, {2, 0, 4}, {3, 0, 5}});
  EXPECT_DOUBLE_EQ(path.GetApproxRecNoInPercents(), 0);
}

TEST(KeyPathTest, BitmapNumbersAreMixedRadixDigits) {
  struct Case {
    std::vector<int32_t> entries;  // root first
    int32_t m;
    int64_t number;
  };
  // Each digit is the entry plus one, which keeps paths of different depth apart: a lone entry 0
  // is 1, two levels of entry 0 are 11 in base 10, and the empty path is 0.
  const Case cases[] = {
      {{2, 0, 5}, 9, 316},  // digits 3, 1, 6 in base 10
      {{0}, 9, 1},
      {{8}, 9, 9},
      {{0, 0}, 9, 11},
      {{}, 9, 0},
      {{0, 0}, 1, 3},  // base 2: the only digit is 1
      {{499, 499, 499}, 500, 500LL * 501 * 501 + 500LL * 501 + 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    TQVTKeyPath path;
    // The page number is the same at each level because it plays no part in the numbering; the way
    // back yields -1 for it.
    for (int32_t e : c.entries) path.AddItem(100, e, c.m);
    EXPECT_EQ(path.GetBitmapRecNoByIndexPosition(c.m), c.number);
    TQVTKeyPath back;
    back.FillItemsByBitmapRecNo(c.number, c.m);
    ASSERT_EQ(back.Count, static_cast<int32_t>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(back.Items[i].EntryNo, c.entries[i]);
      EXPECT_EQ(back.Items[i].PageNo, -1);
      EXPECT_EQ(back.Items[i].EntryCount, 0);
    }
  }
}

TEST(KeyPathTest, BitmapNumbersRoundTripAndKeepTheOrder) {
  // A fixed seed repeats the same paths on each run.
  std::mt19937 rng(12345);
  for (int32_t m : {1, 2, 7, 100, 1000, 40000}) {
    SCOPED_TRACE(m);
    // The deepest tree whose numbers still fit in 63 bits for this base.
    int32_t depth = 0;
    // The largest number at a given depth is (m + 1) to that power, minus one. For m = 40000 four
    // levels stay below the limit and a fifth would not; for m = 1 the 32 level cap ends the loop
    // first.
    for (long double w = 1; w * (m + 1) < 9.0e18L && depth < 32; w *= (m + 1)) ++depth;
    for (int round = 0; round < 200; ++round) {
      const int32_t levels = 1 + static_cast<int32_t>(rng() % depth);
      TQVTKeyPath a, b;
      for (int32_t i = 0; i < levels; ++i) {
        // With m = 1 the remainder is 0 each time, so both paths are equal and that round tests
        // the equal result.
        a.AddItem(-1, static_cast<int32_t>(rng() % m), 0);
        b.AddItem(-1, static_cast<int32_t>(rng() % m), 0);
      }
      const int64_t na = a.GetBitmapRecNoByIndexPosition(m);
      const int64_t nb = b.GetBitmapRecNoByIndexPosition(m);
      // Paths of one depth are numbered in the order Compare gives them.
      EXPECT_EQ(na < nb ? -1 : (na > nb ? 1 : 0), a.Compare(b));
      // Going back and forth again must give the same number, and the depth has to be recovered
      // from the number alone.
      TQVTKeyPath back;
      back.FillItemsByBitmapRecNo(na, m);
      ASSERT_EQ(back.Count, levels);
      for (int32_t i = 0; i < levels; ++i) ASSERT_EQ(back.Items[i].EntryNo, a.Items[i].EntryNo);
      EXPECT_EQ(back.GetBitmapRecNoByIndexPosition(m), na);
    }
  }
}

TEST(KeyPathTest, BitmapNumberErrors) {
  TQVTKeyPath path;
  path.AddItem(1, 2, 3);
  path.AddItem(1, 2, 3);
  path.AddItem(1, 2, 3);
  struct Case {
    const char* name;
    std::function<void()> act;
    int32_t code;
    const char* text;
  };
  // Each case breaks a different limit. The base 2147483648 already puts the root's weight at 2 to
  // the 62nd, and three times that exceeds 63 bits. In base 2 the number 2 to the 40th has 41
  // digits, more than 32 levels can hold.
  const Case cases[] = {
      {"zero entries per page", [&] { path.GetBitmapRecNoByIndexPosition(0); }, 10614,
       "Invalid number of entries per page = 0 - Native error: 10614"},
      {"fill with zero entries per page", [&] { path.FillItemsByBitmapRecNo(5, 0); }, 10614,
       "Invalid number of entries per page = 0 - Native error: 10614"},
      {"beyond 64 bits", [&] { path.GetBitmapRecNoByIndexPosition(2147483647); }, 10617,
       "Index position number out of range. Levels = 3, Entries per page = 2147483647 - Native "
       "error: 10617"},
      {"entry beyond the page", [&] { path.GetBitmapRecNoByIndexPosition(2); }, 10619,
       "Invalid index key path entry = 2, entries per page = 2 - Native error: 10619"},
      {"negative number", [&] { path.FillItemsByBitmapRecNo(-1, 10); }, 10618,
       "Invalid index position number = -1 - Native error: 10618"},
      {"more than 32 digits", [&] { path.FillItemsByBitmapRecNo(int64_t{1} << 40, 1); }, 10612,
       "Index key path is deeper than 32 levels - Native error: 10612"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Raised(c.act);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_STREQ(e->what(), c.text);
    // All cases share this path, so one that altered it would also upset the cases after it.
    EXPECT_EQ(path.Count, 3);  // the path is left as it was
    EXPECT_EQ(path.Items[2].EntryNo, 2);
  }
  TQVTKeyPath zero;
  zero.AddItem(1, 1, 1);
  // Zero has no digits, so it stands for the empty path and the existing level is dropped.
  zero.FillItemsByBitmapRecNo(0, 10);
  EXPECT_EQ(zero.Count, 0);
}

}  // namespace
}  // namespace qvt
