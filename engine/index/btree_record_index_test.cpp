// Tests of the B-tree record index through its index manager, over a table
// kept in memory and pages in a map-backed page manager.
#include "engine/index/btree_record_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/exception.h"
#include "engine/index/index_errors.h"
#include "engine/index/index_manager.h"
#include "engine/pages/btree_checker.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "engine/types/value_compare.h"
#include "platform/os/settings.h"
#include "testing/index_fakes.h"
#include "testing/map_page_manager.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using testing::RaisedBy;
using testing::TQVTFakeCursor;
using testing::TQVTFakeTable;
using testing::TQVTMapPageManager;

// The one session number that the calls in these tests pass. Page changes made under it are
// applied with ApplyChanges before a test compares the set of allocated pages.
constexpr int32_t kSession = 0;

// A row of the test table: Id (integer), Name (text of 50, cut at 20 in
// keys), Grp (small integer). Unset values are null.
struct TRow {
  std::optional<int32_t> Id;
  std::optional<std::string> Name;
  std::optional<int32_t> Grp;
};

// Fixture that drives a real index manager over a fake table. Rows go in through the table with a
// cursor, and that also maintains the indexes already defined: most tests create the index over an
// empty table and then find the rows they add later. Results are checked against a model, the rows
// sorted or filtered by plain C++ code.
class RecordIndexTest : public ::testing::Test {
 protected:
  RecordIndexTest()
      : FPages(512),
        FTable(&FPages, {{"Id", aftInteger, 0}, {"Name", aftString, 50}, {"Grp", aftSmallint, 0}}),
        FCursor(FTable, kSession) {}

  TQVTBaseIndexManager& Indexes() { return FTable.Indexes(); }

  // The numbers 0, 1 and 2 are positions in the field list given to the table in the constructor.
  // An unset value is simply not written, so the field stays as NewRecord made it, which the
  // readers below see as null.
  std::vector<uint8_t> Record(const TRow& r) {
    std::vector<uint8_t> rec = FTable.NewRecord();
    if (r.Id) FTable.SetInteger(rec, 0, *r.Id);
    if (r.Name) FTable.SetText(rec, 1, *r.Name);
    if (r.Grp) FTable.SetInteger(rec, 2, *r.Grp);
    return rec;
  }
  TQVTPageItemID Add(const TRow& r) { return FTable.Insert(FCursor, Record(r)); }

  // A definition over Fields ("-" in front: descending), MaxIndexedSize 20.
  int32_t AddIndex(const std::vector<std::string>& Fields, bool Unique = false, bool Fill = true) {
    TQVTIndexDef def;
    // The name comes from the number of definitions present, so the first index is IDX0 and the
    // second IDX1. This gives distinct names only as long as no earlier index was dropped in
    // between.
    def.SetName("IDX" + std::to_string(Indexes().IndexDefs().Count()));
    def.SetUnique(Unique);
    def.SetColumnCount(static_cast<int32_t>(Fields.size()));
    for (size_t i = 0; i < Fields.size(); ++i) {
      TQVTIndexColumn& c = def.Column(static_cast<int32_t>(i));
      // Only the first character is tested for the sign: "-Name" becomes the field Name with a
      // descending column, and "Name" stays ascending. The cut of 20 is set on each column, but it
      // matters here only for text longer than that.
      const bool desc = Fields[i][0] == '-';
      c.SetFieldName(desc ? Fields[i].substr(1) : Fields[i]);
      c.SetDescending(desc);
      c.SetMaxIndexedSize(20);
    }
    return Indexes().CreateIndex(Fill ? &FCursor : nullptr, def);
  }
  // The cast is unchecked and relies on the indexes in these tests being B-trees. The reference
  // belongs to the manager and lasts only while the index stays open. EmptyIndex closes it, for
  // example, so after such a call the index must be fetched again.
  TQVTBTreeRecordIndex& Index(int32_t ID) {
    return static_cast<TQVTBTreeRecordIndex&>(*Indexes().OpenIndex(ID));
  }

  // Every record in index order, walked by the index manager from one end.
  std::vector<TQVTPageItemID> Walk(int32_t ID, bool Forward,
                                   TQVTIndexPositionCache* Cache = nullptr) {
    // One navigation record serves the whole walk. The flags start it at one end, and each call
    // leaves the found identifier and row in nav, from which the next call steps on. Setting the
    // flags again inside the loop would restart the walk at the same end.
    std::vector<TQVTPageItemID> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
    TQVTNavigationInfo nav;
    nav.IndexID = ID;
    nav.RecordBuffer = buffer.data();
    nav.FirstPosition = Forward;
    nav.LastPosition = !Forward;
    // The bound ends the walk even if damaged links lead in a circle. It is far above the few
    // hundred rows used here, so a sound index reaches the break below first.
    for (size_t guard = 0; guard < 100000; ++guard) {
      nav.GetRecordMode = Forward ? grmNext : grmPrior;
      Indexes().GetRecordBuffer(kSession, nav, Cache, FTable.Records().TableState());
      if (nav.GetRecordResult != grrOK) {
        // Running off an end must leave the position at that end: a forward walk finishes with
        // grrEOF, LastPosition set and FirstPosition cleared, and a backward walk with the mirror
        // image.
        EXPECT_EQ(nav.GetRecordResult, Forward ? grrEOF : grrBOF);
        EXPECT_EQ(nav.LastPosition, Forward);
        EXPECT_EQ(nav.FirstPosition, !Forward);
        break;
      }
      // The index must deliver the complete row and not just its key fields, so the buffer is
      // compared byte for byte. The lookup with at() also throws if the index names a record the
      // table does not have.
      EXPECT_EQ(std::memcmp(buffer.data(), FTable.Records().Records.at(nav.RecordID).data(),
                            buffer.size()),
                0);
      out.push_back(nav.RecordID);
    }
    // A backward walk is turned round, so callers compare both directions with the same expected
    // list.
    if (!Forward) std::reverse(out.begin(), out.end());
    return out;
  }

  // The records sorted by Less (ties by record identifier).
  std::vector<TQVTPageItemID> Sorted(
      const std::function<bool(const std::vector<uint8_t>&, const std::vector<uint8_t>&)>& Less) {
    std::vector<TQVTPageItemID> ids;
    // Identifiers are collected in the order of the record map, and stable_sort keeps that order
    // among rows that compare equal. The tie rule comes from these two together; a plain sort
    // would leave the order of duplicates open.
    for (const auto& [id, rec] : FTable.Records().Records) ids.push_back(id);
    std::stable_sort(ids.begin(), ids.end(), [&](TQVTPageItemID a, TQVTPageItemID b) {
      return Less(FTable.Records().Records.at(a), FTable.Records().Records.at(b));
    });
    return ids;
  }
  // An empty optional compares lower than one with a value, so using the result with < puts nulls
  // first, as an ascending index column does.
  std::optional<int64_t> IdOf(const std::vector<uint8_t>& rec) {
    if (IsFieldNull(rec.data(), 0)) return std::nullopt;
    return ReadRecordInteger(rec.data() + FTable.Fields().Items(0)->MemoryOffset(), 4, true);
  }
  std::optional<std::string> NameOf(const std::vector<uint8_t>& rec) {
    if (IsFieldNull(rec.data(), 1)) return std::nullopt;
    // The text is read up to its first zero byte, so the stored value has to be terminated inside
    // the field.
    return std::string(
        reinterpret_cast<const char*>(rec.data() + FTable.Fields().Items(1)->MemoryOffset()));
  }

  // Runs the structural checker over the whole tree, from the root page named in the open index's
  // own definition and with the index's own key for comparing entries. Opening the index first is
  // needed because the key belongs to it.
  TQVTBTreeCheckReport Check(int32_t ID) {
    TQVTBTreeRecordIndex& index = Index(ID);
    return CheckBTree(FPages, *index.KeyRef(), kSession, index.IndexDef().RootPageNo());
  }

  // The order of these three matters: the table takes the address of the page manager and the
  // cursor refers to the table. Members are built from top to bottom and destroyed in reverse, so
  // none outlives what it uses.
  TQVTMapPageManager FPages;
  TQVTFakeTable FTable;
  TQVTFakeCursor FCursor;
};

// The Ids arrive out of order and partly repeated. With (i * 37) % 101, rows 0, 1, 2 and 3 get 0,
// 37, 74 and 10, and row i + 101 gets the same Id as row i, so 99 of the 101 values occur twice in
// 200 rows.
TEST_F(RecordIndexTest, CreatingAnIndexOverRecordsFillsItAndRecordsTheRoot) {
  for (int i = 0; i < 200; ++i) Add({(i * 37) % 101, "n" + std::to_string(i), i % 3});
  TQVTIndexDef def;
  def.SetName("ById");
  def.SetColumnCount(1);
  def.Column(0).SetFieldName("Id");
  def.Column(0).SetMaxIndexedSize(20);
  const int32_t id = Indexes().CreateIndex(&FCursor, def);
  // CreateIndex writes the new identifier and the root page number back into the caller's
  // definition, and the manager's listed definition has to show the same two values.
  EXPECT_EQ(def.ObjectID(), id);
  ASSERT_GE(def.RootPageNo(), 0);
  const TQVTIndexDef* listed = Indexes().IndexDefs().Items(0);
  EXPECT_EQ(listed->ObjectID(), id);
  EXPECT_EQ(listed->RootPageNo(), def.RootPageNo());
  EXPECT_EQ(Indexes().OpenIndexCount(), 0);  // opened again on use

  const TQVTBTreeCheckReport report = Check(id);
  ASSERT_TRUE(report.Ok()) << report.Problem;
  EXPECT_EQ(report.EntryCount, 200);
  // A depth of two proves that the 200 entries did not fit on one page of 512 bytes, so the walks
  // below also cross from leaf to leaf.
  EXPECT_GE(report.Depth, 2);
  auto expected = Sorted([&](auto& a, auto& b) { return IdOf(a) < IdOf(b); });
  EXPECT_EQ(Walk(id, true), expected);
  EXPECT_EQ(Walk(id, false), expected);
}

TEST_F(RecordIndexTest, NavigationAtTheEndsFollowsTheConventions) {
  const int32_t id = AddIndex({"Id"});
  std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
  // Each step gets a new navigation record, so no flag is carried over from the step before. Only
  // the row buffer is shared, and the loop below fills it where the starting record matters.
  auto step = [&](TQVTGetRecordMode mode, bool first, bool last, TQVTPageItemID from = {}) {
    TQVTNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.IndexID = id;
    nav.RecordID = from;
    nav.RecordBuffer = buffer.data();
    nav.FirstPosition = first;
    nav.LastPosition = last;
    Indexes().GetRecordBuffer(kSession, nav, nullptr, FTable.Records().TableState());
    return nav;
  };
  // An empty index: nothing lies beyond either end.
  EXPECT_EQ(step(grmNext, true, false).GetRecordResult, grrEOF);
  EXPECT_EQ(step(grmPrior, false, true).GetRecordResult, grrBOF);

  const TQVTPageItemID a = Add({1}), b = Add({2}), c = Add({3});
  struct TCase {
    const char* Name;
    TQVTGetRecordMode Mode;
    bool First, Last;
    TQVTPageItemID From;
    TQVTGetRecordResult Result;
    TQVTPageItemID Found;
    bool FirstAfter, LastAfter;
  };
  // The last two columns state the rule for the flags: a step that finds a record clears both, and
  // a step that runs off sets only the flag of that end. With rows a, b, c, going next from c
  // gives grrEOF and LastPosition, and going prior from a gives grrBOF and FirstPosition.
  const TCase cases[] = {
      {"next from the start", grmNext, true, false, {}, grrOK, a, false, false},
      {"prior from the end", grmPrior, false, true, {}, grrOK, c, false, false},
      {"next from the end", grmNext, false, true, {}, grrEOF, {}, false, true},
      {"prior from the start", grmPrior, true, false, {}, grrBOF, {}, true, false},
      {"next in the middle", grmNext, false, false, a, grrOK, b, false, false},
      {"prior in the middle", grmPrior, false, false, c, grrOK, b, false, false},
      {"next off the end", grmNext, false, false, c, grrEOF, {}, false, true},
      {"prior off the start", grmPrior, false, false, a, grrBOF, {}, true, false},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // A step from the middle takes its key from the row buffer and its tie-breaker from RecordID,
    // so both must describe the same record. From an end the old contents of the buffer do not
    // matter.
    if (!t.First && !t.Last)
      std::memcpy(buffer.data(), FTable.Records().Records.at(t.From).data(), buffer.size());
    const TQVTNavigationInfo nav = step(t.Mode, t.First, t.Last, t.From);
    EXPECT_EQ(nav.GetRecordResult, t.Result);
    if (t.Result == grrOK) EXPECT_EQ(nav.RecordID, t.Found);
    EXPECT_EQ(nav.FirstPosition, t.FirstAfter);
    EXPECT_EQ(nav.LastPosition, t.LastAfter);
  }
  TQVTNavigationInfo current;
  current.GetRecordMode = grmCurrent;
  current.IndexID = id;
  current.RecordBuffer = buffer.data();
  // This call goes to the index itself and not through the manager, because it is the index that
  // must refuse a mode that is not a step.
  EXPECT_EQ(RaisedBy([&] { Index(id).GetRecordBuffer(kSession, current, nullptr, 0); }).Text,
            "Invalid 'get record' mode for index: grmCurrent - Native error: 20053");
}

// Groups take three values or null and names five values or null, so 300 rows share at most 4 * 6
// = 24 different keys. The long runs of equal keys make the record identifier decide much of the
// order. Row 28 is null in both fields.
TEST_F(RecordIndexTest, DuplicatesAreWalkedInRecordOrderWithAndWithoutTheCache) {
  const int32_t id = AddIndex({"Grp", "-Name"});
  for (int i = 0; i < 300; ++i)
    Add({i, i % 7 == 0 ? std::nullopt : std::optional<std::string>("v" + std::to_string(i % 5)),
         i % 4 == 0 ? std::nullopt : std::optional<int32_t>(i % 3)});
  auto expected = Sorted([&](auto& a, auto& b) {
    auto ga = IsFieldNull(a.data(), 2)
                  ? std::nullopt
                  : std::optional<int64_t>(ReadRecordInteger(
                        a.data() + FTable.Fields().Items(2)->MemoryOffset(), 2, true));
    auto gb = IsFieldNull(b.data(), 2)
                  ? std::nullopt
                  : std::optional<int64_t>(ReadRecordInteger(
                        b.data() + FTable.Fields().Items(2)->MemoryOffset(), 2, true));
    if (ga != gb) return ga < gb;
    return NameOf(b) < NameOf(a);  // descending, nulls last
  });
  TQVTIndexPositionCache cache;
  EXPECT_EQ(Walk(id, true), expected);
  // The first cached walk fills the cache, and the backward walk then starts with whatever the
  // forward walk left in it. A position kept from the other end must not change the result.
  EXPECT_EQ(Walk(id, true, &cache), expected);
  EXPECT_EQ(cache.IndexID, id);
  EXPECT_EQ(Walk(id, false, &cache), expected);
}

TEST_F(RecordIndexTest, ACachedPositionIsTrustedOnlyWhileItsEntryNamesTheRecord) {
  const int32_t id = AddIndex({"Id"});
  std::vector<TQVTPageItemID> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(Add({i}));
  std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
  TQVTIndexPositionCache cache;
  TQVTNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.IndexID = id;
  nav.RecordBuffer = buffer.data();
  nav.FirstPosition = true;
  // The table state is read once and passed to each step, since no row changes from here on.
  // Whether the cache is used then depends on its contents and its stamp, not on a newer table
  // state.
  const int32_t state = FTable.Records().TableState();
  Indexes().GetRecordBuffer(kSession, nav, &cache, state);
  ASSERT_EQ(nav.RecordID, ids[0]);
  ASSERT_EQ(cache.RecordID, ids[0]);

  // The cache claims record 0 but its path names entry 5: the step must not
  // start from there.
  cache.Position->Items[cache.Position->Count - 1].EntryNo = 5;
  // The current record is still ids[0], so the right answer is ids[1]. A step taken blindly from
  // entry 5 of the first leaf would skip the records between. The index has to compare the record
  // named by the cached entry with the cached record, and search by key when they differ.
  Indexes().GetRecordBuffer(kSession, nav, &cache, state);
  EXPECT_EQ(nav.RecordID, ids[1]);

  // A tree built anew (same index, same table state) carries a new stamp, so
  // the old cache is not trusted and the next read stamps it anew.
  Indexes().GetRecordBuffer(kSession, nav, &cache, state);
  ASSERT_EQ(nav.RecordID, ids[2]);
  const int32_t oldStamp = cache.Position->IndexState;
  TQVTBTreeRecordIndex& index = Index(id);
  index.RebuildTemporaryIndex(&FCursor);
  // The rebuild puts a new root page number into the open index's own definition. It is copied to
  // the definition in the manager's list, so that both name the same tree.
  Indexes().IndexDefs().Items(0)->SetRootPageNo(index.IndexDef().RootPageNo());
  Indexes().GetRecordBuffer(kSession, nav, &cache, state);
  // With the cached path out of use, the step finds its place from the key and identifier of
  // ids[2] and goes on to ids[3], so a rebuild neither repeats nor skips a row.
  EXPECT_EQ(nav.RecordID, ids[3]);
  EXPECT_NE(cache.Position->IndexState, oldStamp);
  EXPECT_EQ(Walk(id, true), ids);
}

// Steps along a leaf come from what the walk saw of it; a change of the
// table between two steps (a new table state) is seen by the next one.
TEST_F(RecordIndexTest, CachedStepsSeeChangesMadeBetweenThem) {
  const int32_t id = AddIndex({"Id"});
  for (int i = 0; i < 40; ++i) Add({i * 2});
  std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
  TQVTIndexPositionCache cache;
  TQVTNavigationInfo nav;
  nav.IndexID = id;
  nav.RecordBuffer = buffer.data();
  nav.FirstPosition = true;
  std::vector<int64_t> seen;
  for (int step = 0; step < 100; ++step) {
    nav.GetRecordMode = grmNext;
    // The table state is read again before each step. This is how the index learns that rows
    // changed since the cache was filled; a value read once before the loop would hide the insert
    // and the delete made below.
    Indexes().GetRecordBuffer(kSession, nav, &cache, FTable.Records().TableState());
    if (nav.GetRecordResult != grrOK) break;
    seen.push_back(*IdOf(buffer));
    // After 10, a record between it and the next; after 30, the next goes.
    if (seen.back() == 10) Add({11});
    if (seen.back() == 30) {
      // The victim is only looked up inside the loop and deleted after it, because deleting
      // changes the map being walked. Id 32 occurs once, so the scan finds a single match.
      TQVTPageItemID victim;
      for (const auto& [rid, rec] : FTable.Records().Records)
        if (IdOf(rec) == 32) victim = rid;
      FTable.Delete(FCursor, victim);
    }
  }
  std::vector<int64_t> expected;
  for (int i = 0; i < 40; ++i) {
    if (i * 2 == 32) continue;
    expected.push_back(i * 2);
    if (i * 2 == 10) expected.push_back(11);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(RecordIndexTest, AVanishedCurrentRecordContinuesFromItsKeyAndRecordID) {
  const int32_t id = AddIndex({"Grp"});
  std::vector<TQVTPageItemID> ids;
  // Three rows share each group, so ids[4] has a neighbour with the same key on either side,
  // ids[3] and ids[5]. A search by key alone could not tell where between them the walk had stood.
  for (int i = 0; i < 9; ++i) ids.push_back(Add({i, std::nullopt, i / 3}));  // 0 0 0 1 1 1 2 2 2
  // The row is copied before the delete, since it is gone from the table afterwards and the index
  // needs its key to find the place again.
  std::vector<uint8_t> buffer = FTable.Records().Records.at(ids[4]);
  FTable.Delete(FCursor, ids[4]);
  for (TQVTGetRecordMode mode : {grmNext, grmPrior}) {
    TQVTNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.IndexID = id;
    nav.RecordID = ids[4];
    // Each direction works on its own copy, because a successful step overwrites the buffer with
    // the record it found and the second direction would then start from the wrong key.
    std::vector<uint8_t> work = buffer;
    nav.RecordBuffer = work.data();
    Indexes().GetRecordBuffer(kSession, nav, nullptr, FTable.Records().TableState());
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    // The records of the same key on either side are not skipped.
    EXPECT_EQ(nav.RecordID, mode == grmNext ? ids[5] : ids[3]);
  }
  FTable.Delete(FCursor, ids[8]);
  TQVTNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.IndexID = id;
  nav.RecordID = ids[8];
  // Only the indexed field is filled in, which is enough to search this index. The group 2 and the
  // identifier of the deleted ids[8] lie behind the last remaining entry, ids[7], so the step must
  // report the end.
  std::vector<uint8_t> work = FTable.NewRecord();
  FTable.SetInteger(work, 2, 2);
  nav.RecordBuffer = work.data();
  Indexes().GetRecordBuffer(kSession, nav, nullptr, 0);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
}

TEST_F(RecordIndexTest, EmptyIndexKeepsTheRootAsAnEmptyLeaf) {
  const int32_t id = AddIndex({"Id"});
  for (int i = 0; i < 300; ++i) Add({i});
  const int32_t root = Index(id).IndexDef().RootPageNo();
  ASSERT_GE(Check(id).Depth, 2);
  Indexes().EmptyIndex(kSession, id);
  EXPECT_EQ(Indexes().FindOpenIndex(id), nullptr);
  // The changes are applied before Allocated is read, so the set reflects the released pages. Rows
  // are held in memory and not in this page manager, hence one remaining root page is the whole
  // set.
  FPages.ApplyChanges(kSession);
  EXPECT_EQ(FPages.Allocated, std::set<int32_t>{root});
  auto page = Index(id).Tree().PinRoot(kSession);
  EXPECT_EQ(page->PageNo(), root);
  EXPECT_TRUE(page->IsLeaf());
  EXPECT_TRUE(page->IsRoot());
  EXPECT_EQ(page->EntryCount(), 0);
  // PinRoot handed the page out pinned, so it is given back before the index is dropped and its
  // root page released.
  TQVTBTreePage::PutIndexPage(page);
  Indexes().DropIndex(kSession, id);
  FPages.ApplyChanges(kSession);
  EXPECT_TRUE(FPages.Allocated.empty());
  EXPECT_EQ(Indexes().IndexDefs().Count(), 0);
}

// The prefix has exactly 20 characters, the length kept in keys, so longer names that begin with
// it have the same stored key. The stored bytes alone cannot decide whether two of them are
// duplicates; the index has to read the full values from the records.
TEST_F(RecordIndexTest, UniqueIndexesTellCutKeysApartByTheirRecords) {
  const std::string p20 = "abcdefghijklmnopqrst";
  const int32_t id = AddIndex({"Name"}, true);
  const TQVTPageItemID first = Add({1, p20 + "one"});
  TQVTBTreeRecordIndex& index = Index(id);
  struct TCase {
    const char* Name;
    std::optional<std::string> Value;
    bool CanInsert;
  };
  const TCase cases[] = {
      {"an exact duplicate", p20 + "one", false},
      {"same 20 bytes, different after", p20 + "two", true},
      {"exactly the 20 stored bytes", p20, true},
      {"a short value", "abc", true},
      {"null", std::nullopt, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // CanInsertRecord only asks and adds nothing, so the cases are all judged against the one row
    // present. The null case passes for that reason; after a null row is really added below, the
    // same question is answered with false.
    EXPECT_EQ(index.CanInsertRecord(kSession, Record({9, c.Value}).data()), c.CanInsert);
  }
  Add({2, std::nullopt});
  // Nulls count as equal values.
  EXPECT_FALSE(index.CanInsertRecord(kSession, Record({3, std::nullopt}).data()));
  // An update that keeps the key; one that takes another record's key.
  const std::vector<uint8_t> old = FTable.Records().Records.at(first);
  // The entry of the row being updated does not count against it: Id and Grp change while Name
  // stays the same. The next check fails because the null key belongs to the other row, and the
  // one after passes because "three" differs from the old name only behind the cut.
  EXPECT_TRUE(index.CanUpdateRecord(kSession, old.data(), Record({5, p20 + "one", 7}).data()));
  EXPECT_FALSE(index.CanUpdateRecord(kSession, old.data(), Record({5, std::nullopt}).data()));
  EXPECT_TRUE(index.CanUpdateRecord(kSession, old.data(), Record({5, p20 + "three"}).data()));

  // A non-unique index lets everything in.
  const int32_t plain = AddIndex({"Name"});
  EXPECT_TRUE(Index(plain).CanInsertRecord(kSession, Record({9, p20 + "one"}).data()));
}

TEST_F(RecordIndexTest, AUniqueIndexOverRepeatedKeysIsRefusedAndLeavesNothing) {
  Add({1, "x"});
  Add({2, "y"});
  Add({3, "x"});
  // Pending changes are applied before the snapshot as well as after the failure, so the two page
  // sets are taken in the same state and differ only by what the refused index left behind.
  FPages.ApplyChanges(kSession);
  const std::set<int32_t> before = FPages.Allocated;
  TQVTIndexDef def;
  def.SetName("UniqueName");
  def.SetUnique(true);
  def.SetColumnCount(1);
  def.Column(0).SetFieldName("Name");
  def.Column(0).SetMaxIndexedSize(20);
  // Rows 1 and 3 both carry "x", so the duplicate shows up only while the index is being filled,
  // after pages may already have been taken. The failure must undo both the definition and the
  // pages.
  EXPECT_EQ(RaisedBy([&] { Indexes().CreateIndex(&FCursor, def); }).Text,
            "Cannot create unique index 'UniqueName'. Duplicate key found - Native error: 20360");
  EXPECT_EQ(Indexes().IndexDefs().Count(), 0);
  FPages.ApplyChanges(kSession);
  EXPECT_EQ(FPages.Allocated, before);
}

TEST_F(RecordIndexTest, UpdatesMoveTheEntryOnlyWhenTheKeyChanges) {
  const int32_t id = AddIndex({"Name"});
  const TQVTPageItemID a = Add({1, "b"}), b = Add({2, "c"});
  // The name goes from "b" to "d", which moves the entry of a behind that of b with "c". The
  // second update changes only the Id, which is not in the key, so the order must stay.
  FTable.Update(FCursor, a, Record({1, "d"}));
  EXPECT_EQ(Walk(id, true), (std::vector<TQVTPageItemID>{b, a}));
  FTable.Update(FCursor, a, Record({42, "d"}));  // key unchanged
  EXPECT_EQ(Walk(id, true), (std::vector<TQVTPageItemID>{b, a}));
  EXPECT_TRUE(Check(id).Ok());

  // Maintenance of an entry that is not there.
  TQVTFakeCursor stray(FTable, kSession);
  const std::vector<uint8_t> missing = Record({7, "zz"});
  // This cursor is placed by hand on a record that was not inserted: the key comes from the copied
  // row and the identifier is made up. Index maintenance then looks for an entry that does not
  // exist.
  std::memcpy(stray.CurrentRecordBuffer(), missing.data(), missing.size());
  stray.SetCurrentRecordID(TQVTPageItemID(999, 0));
  EXPECT_EQ(RaisedBy([&] { Index(id).DeleteRecord(&stray); }).Text,
            "Index error: cannot delete entry. Entry not found - Native error: 20027");
  // An update reads the old key from the current buffer and the new one from the edit buffer. They
  // must differ here, "zz" and "yy", because an unchanged key needs no move and the missing entry
  // would go unnoticed.
  std::memcpy(stray.MutableEditRecordBuffer(), Record({7, "yy"}).data(), missing.size());
  EXPECT_EQ(RaisedBy([&] { Index(id).UpdateRecord(&stray, true); }).Code, 20250);
}

TEST_F(RecordIndexTest, RecordNumbersFollowIndexOrder) {
  const int32_t id = AddIndex({"-Id"});
  TQVTBTreeRecordIndex& index = Index(id);
  EXPECT_EQ(RaisedBy([&] { index.GetRecordIDByRecNo(kSession, 1); }).Text,
            "Cannot retrieve record from empty index - Native error: 20074");
  std::vector<TQVTPageItemID> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(Add({i}));
  // Record numbers count from 1 in index order, and the index is descending. Number n is therefore
  // the row with Id 150 - n: 1 gives Id 149, 77 gives Id 73 and 150 gives Id 0. The reverse lookup
  // must return the same n.
  for (int n : {1, 2, 77, 150}) {
    const TQVTPageItemID rid = index.GetRecordIDByRecNo(kSession, n);
    EXPECT_EQ(rid, ids[150 - n]);
    EXPECT_EQ(index.GetRecNoByRecordID(kSession, rid, FTable.Records().Records.at(rid).data()), n);
  }
  EXPECT_EQ(RaisedBy([&] { index.GetRecordIDByRecNo(kSession, 151); }).Text,
            "Cannot set RecNo greater than RecordCount - Native error: 20075");
  EXPECT_EQ(RaisedBy([&] { index.GetRecordIDByRecNo(kSession, 0); }).Code, kErrInvalidRecNo);
  // The key with Id 3 does exist, but under another record identifier. The lookup has to match
  // both, so the result is -1 and not the number of the row that has this key.
  EXPECT_EQ(index.GetRecNoByRecordID(kSession, TQVTPageItemID(500, 0), Record({3}).data()), -1);
}

// A record bitmap over index positions, as a set of bitmap numbers.
class TPositionBitmap : public TQVTIndexPositionBitmap {
 public:
  // MaxEntries has to be the index's own GetMaxEntriesPerPage. A position is turned into a bitmap
  // number with it, and decoding the number with another value would lead to another position.
  explicit TPositionBitmap(int32_t MaxEntries) : FMax(MaxEntries) {}
  bool IsRecordVisible(int32_t, const TQVTKeyPath& p) override {
    return Bits.count(p.GetBitmapRecNoByIndexPosition(FMax)) != 0;
  }
  void HideRecord(int32_t, const TQVTKeyPath& p) override {
    Bits.erase(p.GetBitmapRecNoByIndexPosition(FMax));
  }
  // A number in the set means that the record at this position is visible. Hiding erases it, and
  // erasing a number that is not there does nothing.
  std::set<int64_t> Bits;

 private:
  int32_t FMax;
};

TEST_F(RecordIndexTest, DistinctKeepsTheFirstVisibleRecordOfEachRun) {
  const std::string p20 = "abcdefghijklmnopqrst";
  const int32_t id = AddIndex({"Name", "Id"});
  // Names repeat; two differ only after the cut.
  const std::vector<std::string> names = {"b", p20 + "x", "a", "b", p20 + "y", "a", p20 + "x"};
  std::vector<TQVTPageItemID> ids;
  for (size_t i = 0; i < names.size(); ++i) ids.push_back(Add({static_cast<int32_t>(i), names[i]}));
  TQVTBTreeRecordIndex& index = Index(id);
  TPositionBitmap bitmap(index.GetMaxEntriesPerPage());
  // Every position visible except that of record 2 ("a", id 2).
  TQVTKeyPath p;
  std::map<int64_t, TQVTPageItemID> bitOf;
  for (bool more = index.Tree().FirstPosition(kSession, p); more;
       more = index.Tree().NextPosition(kSession, p, 20069, 20070)) {
    TQVTPageItemID rid;
    index.GetRecordIDByIndexPosition(kSession, p, rid);
    const int64_t bit = p.GetBitmapRecNoByIndexPosition(index.GetMaxEntriesPerPage());
    bitOf[bit] = rid;
    // The position of record 2 is left out, so that row counts as filtered away before the
    // distinct pass begins. The map bitOf keeps the record of every position, to turn the
    // remaining bits back into rows later.
    if (!(rid == ids[2])) bitmap.Bits.insert(bit);
  }
  EXPECT_EQ(RaisedBy([&] { index.ApplyDistinctToRecordBitmap(kSession, nullptr, 1); }).Text,
            "Pointer is nil - Native error: 20076");
  // The 1 limits the comparison to the first column, Name. Comparing Id as well would make each
  // row a run of its own and nothing would be hidden.
  index.ApplyDistinctToRecordBitmap(kSession, &bitmap, 1);
  // Rows 1 and 6 have the same full name and row 4 differs only after the cut. Row 6 must go and
  // row 4 must stay, so runs are formed by the full values and not by the 20 stored bytes. Row 3
  // goes as the second "b".
  std::set<TQVTPageItemID> kept;
  for (int64_t bit : bitmap.Bits) kept.insert(bitOf.at(bit));
  // a: 5 (2 hidden before), x-cut: 1, y-cut: 4, b: 0.
  EXPECT_EQ(kept, (std::set<TQVTPageItemID>{ids[5], ids[1], ids[4], ids[0]}));
  // The distinct pass compares fewer fields for a while. The key must be back at both fields
  // afterwards, or later searches and inserts would ignore the Id.
  EXPECT_EQ(index.KeyRef()->CompareFieldCount(), 2);

  // Bitmap numbers turn back into the same records.
  for (const auto& [bit, rid] : bitOf) {
    TQVTKeyPath q;
    q.FillItemsByBitmapRecNo(bit, index.GetMaxEntriesPerPage());
    TQVTPageItemID found;
    index.GetRecordIDByIndexPosition(kSession, q, found);
    EXPECT_EQ(found, rid);
  }
  TQVTKeyPath tooDeep;
  // Five steps are more than this tree over seven rows has levels, so the path cannot lead to an
  // entry and must be refused with an error.
  for (int i = 0; i < 5; ++i) tooDeep.AddItem(-1, 0, 0);
  EXPECT_EQ(RaisedBy([&] {
              TQVTPageItemID r;
              index.GetRecordIDByIndexPosition(kSession, tooDeep, r);
            }).Code,
            20068);
}

// --- range walks ------------------------------------------------------------------------

class RecordIndexFindTest : public RecordIndexTest {
 protected:
  void SetUp() override {
    FIndex = AddIndex({"Grp", "Name"});
    // Groups 0..5 (some null), names from a small set, duplicates on both.
    const std::vector<std::string> names = {"apple", "apricot", "banana", "blueberry", "cherry"};
    // The name index (i * 7) % 5 and the group i % 6 have no common period below 30, so each
    // pairing of the six groups and five names comes up 8 times in 240 rows. Every eleventh row,
    // 22 in total, then gets a null group instead.
    for (int i = 0; i < 240; ++i) {
      std::optional<int32_t> grp = i % 11 == 0 ? std::nullopt : std::optional<int32_t>(i % 6);
      FIds.push_back(Add({i, names[(i * 7) % names.size()], grp}));
    }
    // The expected ranges are filtered from this walk, so the brute-force model checks which rows
    // a search returns while the order is taken from the index itself.
    FOrder = Walk(FIndex, true);
    ASSERT_EQ(FOrder.size(), 240u);
  }

  // The key (Grp, Name) of a record, nulls first, for the brute-force model.
  using TKey = std::tuple<std::optional<int64_t>, std::optional<std::string>>;
  TKey KeyOf(const std::vector<uint8_t>& r) {
    std::optional<int64_t> g;
    if (!IsFieldNull(r.data(), 2))
      g = ReadRecordInteger(r.data() + FTable.Fields().Items(2)->MemoryOffset(), 2, true);
    return {g, NameOf(r)};
  }
  // c(record key, condition key) over Count fields, with a prefix match for
  // the name when Partial.
  int CompareToCondition(const TKey& k, const TKey& c, int Count, bool Partial) {
    // Comparing the optionals directly puts a null group below all numbers and makes two nulls
    // equal, so a condition without a group selects the null group. Plain byte order is enough for
    // the names, which are lower-case ASCII.
    if (std::get<0>(k) != std::get<0>(c)) return std::get<0>(k) < std::get<0>(c) ? -1 : 1;
    if (Count < 2) return 0;
    std::optional<std::string> a = std::get<1>(k), b = std::get<1>(c);
    // For a partial match the record's name is cut to the length of the condition's: "apricot"
    // against "ap" becomes "ap" and counts as equal, while "banana" becomes "ba" and is greater. A
    // null name is not cut and stays lower.
    if (Partial && a && b) a = a->substr(0, b->size());
    if (a == b) return 0;
    return a < b ? -1 : 1;
  }
  bool Satisfies(int c, TQVTSearchCondition op) {
    switch (op) {
      case scEqual:
        return c == 0;
      case scLower:
        return c < 0;
      case scGreater:
        return c > 0;
      case scLowerEqual:
        return c <= 0;
      case scGreaterEqual:
        return c >= 0;
      default:
        return true;
    }
  }

  // Count is the number of leading key fields that take part, in the order Grp, Name. With a Count
  // of 1 the name is ignored. An unset Grp does not mean "no condition" but a comparison with
  // null.
  struct TCondition {
    TQVTSearchCondition Op;
    int32_t Count;
    std::optional<int32_t> Grp;
    std::optional<std::string> Name;
    bool Partial = false;
  };
  std::unique_ptr<TQVTScanSearchCondition> Make(const TCondition& c) {
    auto cond = std::make_unique<TQVTScanSearchCondition>();
    // Values are rearranged here: a condition lists Grp before Name as the index does, while the
    // record is laid out as Id, Name, Grp. The row is then copied into a buffer that the condition
    // itself allocates, so the local record may go away.
    const std::vector<uint8_t> rec = Record({std::nullopt, c.Name, c.Grp});
    std::memcpy(cond->AllocKeyRecordBuffer(static_cast<int32_t>(rec.size())), rec.data(),
                rec.size());
    cond->Condition = c.Op;
    cond->KeyFieldCount = c.Count;
    cond->IndexID = FIndex;
    cond->PartialCompare = c.Partial;
    return cond;
  }

  int32_t FIndex = -1;
  std::vector<TQVTPageItemID> FIds;
  std::vector<TQVTPageItemID> FOrder;
};

TEST_F(RecordIndexFindTest, WalksMatchABruteForceRangeInBothDirections) {
  TQVTBTreeRecordIndex& index = Index(FIndex);
  const std::vector<std::pair<TCondition, std::optional<TCondition>>> ranges = {
      {{scEqual, 1, 3}, std::nullopt},
      {{scEqual, 2, 3, "banana"}, std::nullopt},
      {{scGreaterEqual, 1, 2}, TCondition{scLowerEqual, 1, 4}},
      {{scGreater, 1, 2}, TCondition{scLower, 1, 5}},
      {{scGreaterEqual, 2, 1, "b"}, TCondition{scLower, 2, 4, "b"}},
      {{scLower, 1, 2}, std::nullopt},
      {{scGreater, 2, 5, "apricot"}, std::nullopt},
      {{scEqual, 1, std::nullopt}, std::nullopt},   // the null group
      {{scEqual, 2, 1, "ap", true}, std::nullopt},  // LIKE 'ap%' within group 1
      {{scGreaterEqual, 2, 2, "b", true}, TCondition{scLowerEqual, 2, 2, "b", true}},
      {{scEqual, 1, 99}, std::nullopt},  // empty
  };
  for (size_t r = 0; r < ranges.size(); ++r) {
    const TCondition& s = ranges[r].first;
    const std::optional<TCondition>& e = ranges[r].second;
    auto start = Make(s);
    auto end = e ? Make(*e) : nullptr;
    // Brute force: the records satisfying both conditions, in index order.
    std::vector<TQVTPageItemID> expected;
    for (TQVTPageItemID rid : FOrder) {
      const TKey k = KeyOf(FTable.Records().Records.at(rid));
      if (!Satisfies(CompareToCondition(k, {s.Grp, s.Name}, s.Count, s.Partial), s.Op)) continue;
      if (e && !Satisfies(CompareToCondition(k, {e->Grp, e->Name}, e->Count, e->Partial), e->Op))
        continue;
      expected.push_back(rid);
    }
    for (bool forward : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "range " << r << (forward ? " forward" : " backward"));
      // Each direction needs search info of its own, since it remembers a walk that has begun and
      // a restart on used info is refused.
      auto info = index.CreateSearchInfo();
      std::vector<TQVTPageItemID> got;
      TQVTPageItemID rid;
      bool restart = true;
      // The walk starts at the condition of its first end: backward from the
      // upper bound.
      const TQVTScanSearchCondition* from = forward || !end ? start.get() : end.get();
      // With two bounds a backward walk swaps them: for groups 2 to 4 it starts at 4 and stops
      // below 2. With one condition that condition is passed first in both directions and the
      // other end stays open.
      const TQVTScanSearchCondition* to = forward || !end ? end.get() : start.get();
      while (index.FindRecord(kSession, restart, forward, from, to, nullptr, rid, info.get())) {
        got.push_back(rid);
        restart = false;
        // The walk may not return more rows than the table has. This turns a search that goes
        // round in circles into a failed test instead of an endless loop.
        ASSERT_LE(got.size(), FOrder.size());
      }
      if (!forward) std::reverse(got.begin(), got.end());
      EXPECT_EQ(got, expected);
      // A search sets the shared key to compare fewer fields or shorter text while it runs. Even
      // after the walk has ended, the key must compare both fields at full length again, since
      // inserts and other searches use the same key.
      EXPECT_EQ(index.KeyRef()->CompareFieldCount(), 2);
      EXPECT_EQ(index.KeyRef()->CompareLengths(), (std::vector<int32_t>{-1, -1}));
      index.FreeSearchInfo(info);
      EXPECT_EQ(info, nullptr);
    }
    // The estimate stays within the table.
    const int64_t estimate =
        index.GetApproxRangeRecordCount(kSession, 240, start.get(), end ? end.get() : start.get());
    // The count is only an estimate, so it is held to limits: not below zero and not above the 240
    // rows passed in. For a range without rows, such as group 99, it must be exactly zero.
    EXPECT_GE(estimate, 0);
    EXPECT_LE(estimate, 240);
    if (expected.empty()) EXPECT_EQ(estimate, 0);
  }
}

TEST_F(RecordIndexFindTest, ContinuingFromTheCurrentRecord) {
  TQVTBTreeRecordIndex& index = Index(FIndex);
  auto start = Make({scEqual, 1, 3});
  std::vector<TQVTPageItemID> range;
  for (TQVTPageItemID rid : FOrder) {
    const TKey k = KeyOf(FTable.Records().Records.at(rid));
    if (std::get<0>(k) == 3) range.push_back(rid);
  }
  ASSERT_GE(range.size(), 5u);
  // Makes a first call with new search info but without a restart. The given record then serves as
  // the current position, and the search must go on behind it while still respecting the start
  // condition.
  auto firstCall = [&](TQVTPageItemID from) {
    auto info = index.CreateSearchInfo();
    TQVTPageItemID rid = from;
    const std::vector<uint8_t> rec = FTable.Records().Records.at(from);
    const bool found =
        index.FindRecord(kSession, false, true, start.get(), nullptr, rec.data(), rid, info.get());
    return found ? std::optional<TQVTPageItemID>(rid) : std::nullopt;
  };
  // From a record before the range: the range's first record.
  const auto before = std::find(FOrder.begin(), FOrder.end(), range.front()) - 1;
  // The neighbours on both sides exist because group 3 lies in the middle: null and the groups 0
  // to 2 come before it, 4 and 5 after it. Stepping one entry back here, or one forward below,
  // thus stays inside FOrder.
  EXPECT_EQ(firstCall(*before), range.front());
  // From a record inside the range: the next one after it.
  EXPECT_EQ(firstCall(range[2]), range[3]);
  // From the last record of the range: nothing more.
  EXPECT_EQ(firstCall(range.back()), std::nullopt);
  // From a record after the range: nothing.
  const auto after = std::find(FOrder.begin(), FOrder.end(), range.back()) + 1;
  EXPECT_EQ(firstCall(*after), std::nullopt);
  // From a record that left the index: the next one after its place.
  const std::vector<uint8_t> gone = FTable.Records().Records.at(range[2]);
  FTable.Delete(FCursor, range[2]);
  {
    auto info = index.CreateSearchInfo();
    TQVTPageItemID rid = range[2];
    // The deleted row is no longer in the tree, so its saved contents and its identifier together
    // mark the place where the search resumes.
    ASSERT_TRUE(index.FindRecord(kSession, false, true, start.get(), nullptr, gone.data(), rid,
                                 info.get()));
    EXPECT_EQ(rid, range[3]);
  }

  // Misuse.
  auto info = index.CreateSearchInfo();
  TQVTPageItemID rid;
  EXPECT_EQ(RaisedBy([&] {
              index.FindRecord(kSession, true, true, start.get(), nullptr, nullptr, rid, nullptr);
            }).Text,
            "Pointer is nil - Native error: 20077");
  // This first call marks the search info as started. Asking for a restart with the same info is
  // then a contradiction, which the next call must report instead of beginning again without
  // notice.
  ASSERT_TRUE(
      index.FindRecord(kSession, true, true, start.get(), nullptr, nullptr, rid, info.get()));
  EXPECT_EQ(RaisedBy([&] {
              index.FindRecord(kSession, true, true, start.get(), nullptr, nullptr, rid,
                               info.get());
            }).Text,
            "Index error: invalid params - Native error: 20078");
}

TEST_F(RecordIndexFindTest, AWalkSurvivesChangesOfTheTreeBetweenCalls) {
  TQVTBTreeRecordIndex& index = Index(FIndex);
  auto start = Make({scGreaterEqual, 1, 1});
  auto end = Make({scLowerEqual, 1, 2});
  auto info = index.CreateSearchInfo();
  TQVTPageItemID rid;
  ASSERT_TRUE(
      index.FindRecord(kSession, true, true, start.get(), end.get(), nullptr, rid, info.get()));
  std::vector<TQVTPageItemID> got{rid};
  // Many inserts outside the range split pages under the walk.
  for (int i = 0; i < 200; ++i) Add({1000 + i, "zzz", 5});
  // The current row is passed along with each further call. After page splits the place remembered
  // in the search info may be out of date, and the key and identifier of this row allow the walk
  // to find its entry again.
  std::vector<uint8_t> rec = FTable.Records().Records.at(rid);
  while (index.FindRecord(kSession, false, true, start.get(), end.get(), rec.data(), rid,
                          info.get())) {
    got.push_back(rid);
    rec = FTable.Records().Records.at(rid);
  }
  // FOrder was recorded before the inserts and still serves as the model, because the new rows are
  // all in group 5 and the range covers groups 1 and 2 only. Null groups lie outside it too.
  std::vector<TQVTPageItemID> expected;
  for (TQVTPageItemID r : FOrder) {
    const auto g = std::get<0>(KeyOf(FTable.Records().Records.at(r)));
    if (g && *g >= 1 && *g <= 2) expected.push_back(r);
  }
  EXPECT_EQ(got, expected);
}

// A range search over an index whose text keys are cut short returns exactly
// the rows a scan of the full values returns, in the full values' order:
// texts that share their stored bytes, or differ there only in accents, case
// or an unfinished contraction, are told apart by their records.
TEST_F(RecordIndexTest, RangesOverCutTextMatchAScanOfTheFullValues) {
  // Joining short pieces produces many texts with the same beginning, and the same text can arise
  // in two ways: "c" followed by "h" gives what the piece "ch" gives. Such texts meet exactly at
  // the point where the key is cut.
  const std::vector<std::string> pieces = {"a",  "A",  "b",        "c",         "h",
                                           "ch", "aa", "\xC3\xA1", "a\xCC\x81", "\xC3\xA5",
                                           "e",  "E",  "\xC3\x9F", "ss",        " "};
  // The fixed seed gives the same texts in each run, so a failing query can be repeated. The
  // remainder is used instead of a standard distribution, whose results may differ between
  // libraries.
  std::mt19937 rng(7);
  auto randomText = [&]() {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
    return t;
  };
  // The locale is a setting outside the fixture, so its old value is kept and put back at the end;
  // later tests in the same process would otherwise sort by the last locale used here.
  const std::string savedLocale = Settings().CollationLocale;
  for (const char* locale : {"root", "da"}) {
    // The locale is set before the rows are added and the index is built, because the order of the
    // tree depends on it. Changing it under an existing tree would make searches look in the wrong
    // places.
    Settings().CollationLocale = locale;
    SCOPED_TRACE(locale);
    FTable.Records().Empty(kSession);
    for (int i = 0; i < 300; ++i) Add({i, randomText(), i % 3});
    TQVTIndexDef def;
    def.SetName(std::string("CUT_") + locale);
    def.SetColumnCount(1);
    def.Column(0).SetFieldName("Name");
    def.Column(0).SetMaxIndexedSize(3);
    const int32_t id = Indexes().CreateIndex(&FCursor, def);
    TQVTBTreeRecordIndex& index = Index(id);
    // More than three pages means that the tree has several leaves, so ranges and equal stored
    // keys can stretch over page borders.
    ASSERT_GT(Check(id).PageNumbers.size(), 3u);

    // This is the measure for the whole test: it compares the full field values from the records,
    // not the cut keys, with the engine's own value comparison.
    auto compareNames = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      const int32_t offset = FTable.Fields().Items(1)->MemoryOffset();
      return CompareValuesOrder(a.data() + offset, b.data() + offset, bftVarchar,
                                kQVTLocaleUserDefault, false, -1, false, false, bftVarchar);
    };
    const std::vector<TQVTPageItemID> order =
        Sorted([&](const auto& a, const auto& b) { return compareNames(a, b) < 0; });
    // Equal names may stand in any order of their own; compare the names.
    auto names = [&](const std::vector<TQVTPageItemID>& ids) {
      std::vector<std::string> out;
      for (TQVTPageItemID rid : ids) out.push_back(*NameOf(FTable.Records().Records.at(rid)));
      return out;
    };
    const std::vector<TQVTPageItemID> walked = Walk(id, true);
    ASSERT_EQ(names(walked), names(order));
    // Comparing names alone would not notice a row returned twice in place of another row with the
    // same name. Distinct identifiers rule that out.
    EXPECT_EQ(std::set<TQVTPageItemID>(walked.begin(), walked.end()).size(), walked.size());

    for (int q = 0; q < 60; ++q) {
      // The operator changes with q % 5 and the kind of key with q % 2, so the 60 queries try each
      // of the five operators six times with a name from the table and six times with a new text.
      const TQVTSearchCondition op = std::vector<TQVTSearchCondition>{
          scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}[q % 5];
      // Half the keys are names of the table, half new texts.
      const std::vector<uint8_t> key =
          q % 2 ? FTable.Records().Records.at(order[rng() % order.size()])
                : Record({0, randomText(), 0});
      TQVTScanSearchCondition cond;
      std::memcpy(cond.AllocKeyRecordBuffer(static_cast<int32_t>(key.size())), key.data(),
                  key.size());
      cond.Condition = op;
      cond.KeyFieldCount = 1;
      cond.IndexID = id;
      std::set<TQVTPageItemID> expected;
      for (TQVTPageItemID rid : order) {
        const int c = compareNames(FTable.Records().Records.at(rid), key);
        const bool match = op == scEqual        ? c == 0
                           : op == scLower      ? c < 0
                           : op == scGreater    ? c > 0
                           : op == scLowerEqual ? c <= 0
                                                : c >= 0;
        if (match) expected.insert(rid);
      }
      for (bool forward : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "query " << q << " op " << int(op) << " '"
                                          << *NameOf(key) << "'" << (forward ? "" : " backward"));
        auto info = index.CreateSearchInfo();
        std::vector<TQVTPageItemID> got;
        TQVTPageItemID rid;
        bool restart = true;
        while (index.FindRecord(kSession, restart, forward, &cond, nullptr, nullptr, rid,
                                info.get())) {
          got.push_back(rid);
          restart = false;
          ASSERT_LE(got.size(), order.size());
        }
        // The walk returns exactly the matching rows, in index order.
        EXPECT_EQ(std::set<TQVTPageItemID>(got.begin(), got.end()), expected);
        EXPECT_EQ(got.size(), expected.size());
        if (!forward) std::reverse(got.begin(), got.end());
        for (size_t i = 1; i < got.size(); ++i)
          EXPECT_LE(compareNames(FTable.Records().Records.at(got[i - 1]),
                                 FTable.Records().Records.at(got[i])),
                    0);
      }
    }
    // The index is dropped before the next round. Otherwise emptying and refilling the table under
    // the other locale would also have to maintain a tree sorted by the old one.
    Indexes().DropIndex(kSession, id);
  }
  Settings().CollationLocale = savedLocale;
}

// --- an index without a tree ------------------------------------------------------------

TEST_F(RecordIndexTest, OperationsWithoutATreeNameTheirCode) {
  TQVTIndexDef def;
  def.SetName("NoTree");
  def.SetObjectID(77);
  def.SetColumnCount(1);
  def.Column(0).SetFieldName("Id");
  def.Column(0).SetMaxIndexedSize(20);
  // The definition is put straight into the list, bypassing CreateIndex, so no root page is ever
  // assigned. The list takes over the object, which is why a copy is built on the heap instead of
  // passing the local one.
  Indexes().IndexDefs().InternalAdd([&] {
    auto d = std::make_unique<TQVTIndexDef>();
    d->Assign(def);
    return d;
  }());
  TQVTBTreeRecordIndex& index = Index(77);
  const std::vector<uint8_t> rec = Record({1});
  std::vector<uint8_t> buffer = rec;
  TQVTNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.RecordBuffer = buffer.data();
  TQVTKeyPath path;
  auto cond = std::make_unique<TQVTScanSearchCondition>();
  std::memcpy(cond->AllocKeyRecordBuffer(static_cast<int32_t>(rec.size())), rec.data(), rec.size());
  cond->Condition = scEqual;
  cond->KeyFieldCount = 1;
  // The message is the same for each operation and only the number tells which one failed. A check
  // moved into a shared helper with one code would lose that, and this table would show it.
  const std::pair<int32_t, std::function<void()>> cases[] = {
      {20119, [&] { index.DropIndex(kSession); }},
      {20120, [&] { index.EmptyIndex(kSession); }},
      {20123, [&] { index.GetRecordBuffer(kSession, nav, nullptr, 0); }},
      {20124, [&] { index.GetIndexPosition(kSession, {}, rec.data(), &path); }},
      {20125, [&] { index.GetApproxRangeRecordCount(kSession, 10, cond.get(), cond.get()); }},
      {20126, [&] { index.CanInsertRecord(kSession, rec.data()); }},
      {20127, [&] { index.InsertRecord(&FCursor); }},
      {20293, [&] { index.GetClosestRecordBuffer(kSession, nav, nullptr, 0); }},
  };
  for (const auto& [code, action] : cases) {
    SCOPED_TRACE(code);
    const testing::TQVTRaisedError e = RaisedBy(action);
    EXPECT_EQ(e.Code, code);
    EXPECT_EQ(e.Text, "Invalid page number - Native error: " + std::to_string(code));
  }
  // The two arguments have a code each, so the error also tells which pointer was null. These
  // checks come before any use of the tree, which this index does not have.
  EXPECT_EQ(RaisedBy([&] { index.CompareRecordPositionsInIndex(nullptr, &path); }).Text,
            "Nil pointer occured - Native error: 10384");
  EXPECT_EQ(RaisedBy([&] { index.CompareRecordPositionsInIndex(&path, nullptr); }).Code, 10385);
  EXPECT_EQ(index.CompareConditions(cond.get(), nullptr), 0);
}

// --- damaged pages ----------------------------------------------------------------------

class RecordIndexDamageTest : public RecordIndexTest {
 protected:
  void SetUp() override {
    FIndex = AddIndex({"Id"});
    for (int i = 0; i < 400; ++i) Add({i, "r" + std::to_string(i)});
    FPages.ApplyChanges(kSession);
    // Collects the leaf page numbers in the order they are visited, so the tests can pick a leaf
    // by its place. Returning true keeps the visit going to the last leaf.
    Index(FIndex).Tree().ForEachLeaf(kSession, true, [&](TQVTBTreePage& leaf) {
      FLeaves.push_back(leaf.PageNo());
      return true;
    });
    ASSERT_GE(FLeaves.size(), 4u);
  }
  // Changes a page directly through a page view, bypassing the tree and its upkeep. The pin is
  // declared before the view and so is released after it, and the page is marked dirty so that the
  // change counts.
  void Damage(int32_t PageNo, const std::function<void(TQVTBTreePage&)>& Change) {
    TQVTPageRef pin = TQVTPageRef::Get(FPages, kSession, PageNo, ptTableIndex, true);
    TQVTBTreePage view(&FPages, Index(FIndex).KeyRef());
    view.SetPage(pin.get());
    view.SetIsDirty(true);
    Change(view);
  }
  // Every kind of use must fail with an engine error, release its pins and
  // come back.
  void ExpectEveryUseFails() {
    TQVTBTreeRecordIndex& index = Index(FIndex);
    std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
    const std::function<void()> uses[] = {
        [&] { Add({5000}); },
        [&] { Walk(FIndex, true); },
        [&] { Walk(FIndex, false); },
        [&] { index.GetRecordIDByRecNo(kSession, 390); },
        [&] { index.CanInsertRecord(kSession, Record({399}).data()); },
        [&] {
          auto start = std::make_unique<TQVTScanSearchCondition>();
          const std::vector<uint8_t> rec = Record({350});
          std::memcpy(start->AllocKeyRecordBuffer(static_cast<int32_t>(rec.size())), rec.data(),
                      rec.size());
          start->Condition = scGreaterEqual;
          start->KeyFieldCount = 1;
          auto info = index.CreateSearchInfo();
          TQVTPageItemID rid;
          // The restart argument comes from the search info itself: it is true until the first
          // call has started the walk and false afterwards. The empty body is intended, as only
          // the way the loop ends matters.
          while (index.FindRecord(kSession, !static_cast<TQVTBTreeSearchInfo*>(info.get())->Started,
                                  true, start.get(), nullptr, nullptr, rid, info.get())) {
          }
        },
    };
    int failures = 0;
    for (size_t i = 0; i < std::size(uses); ++i) {
      SCOPED_TRACE(i);
      // Only engine exceptions count as an orderly failure. Anything else leaves the loop and
      // fails the test, and a walk that never ends would hang it.
      try {
        uses[i]();
      } catch (const EQVTException&) {
        ++failures;
      }
      // Checked after each use, whether it raised or not: an operation that fails halfway down the
      // tree must still give back the pages it had pinned on the way.
      EXPECT_EQ(FPages.PinnedPageCount(), 0);
    }
    // Three of the six uses have to raise. Not every use must, since one whose path does not touch
    // the damaged page can still finish. The structure check at the end has to notice the damage
    // in any case.
    EXPECT_GE(failures, 3);
    EXPECT_FALSE(Check(FIndex).Ok());
  }
  int32_t FIndex = -1;
  std::vector<int32_t> FLeaves;
};

TEST_F(RecordIndexDamageTest, EntryCountTooLarge) {
  // A page of 512 bytes cannot hold 60000 entries, so code that believes the count would read far
  // beyond the page.
  Damage(FLeaves.back(), [](TQVTBTreePage& p) { p.SetEntryCount(60000); });
  ExpectEveryUseFails();
}

TEST_F(RecordIndexDamageTest, LinkCycleOnTheLeafLevel) {
  // The third leaf now leads back to the first, so a walk to the right goes 0, 1, 2, 0 and so on
  // without reaching an end. The last leaf gets a link to the second, which closes a circle from
  // that side as well.
  Damage(FLeaves[2], [&](TQVTBTreePage& p) { p.SetRightPageNo(FLeaves[0]); });
  Damage(FLeaves.back(), [&](TQVTBTreePage& p) { p.SetRightPageNo(FLeaves[1]); });
  ExpectEveryUseFails();
}

TEST_F(RecordIndexDamageTest, ChildLinkBackToTheRoot) {
  const int32_t root = Index(FIndex).IndexDef().RootPageNo();
  Damage(root, [&](TQVTBTreePage& p) {
    // Each child reference in the root is overwritten with the root's own number, so whichever
    // entry a search picks, going down comes back to the same page and no leaf is reached.
    for (int i = 0; i < p.EntryCount(); ++i) EncodeInt32(p.GetPReference(i), root);
  });
  ExpectEveryUseFails();
}

TEST_F(RecordIndexDamageTest, DepthBeyondTheLimit) {
  // The root leads through a chain of 40 one-entry nodes to the old root.
  const int32_t root = Index(FIndex).IndexDef().RootPageNo();
  TQVTBTreeRecordIndex& index = Index(FIndex);
  std::vector<int32_t> chain;
  for (int i = 0; i < 40; ++i) {
    // A new page is handed out pinned. Only its number is kept and the page is given back at once,
    // because the pin count is expected to be zero after each use.
    auto p = TQVTBTreePage::AddIndexPage(FPages, *index.KeyRef(), kSession);
    chain.push_back(p->PageNo());
    TQVTBTreePage::PutIndexPage(p);
  }
  // Copy the root to the end of the chain, then point the root at the chain.
  std::vector<uint8_t> rootImage;
  {
    TQVTPageRef pin = TQVTPageRef::Get(FPages, kSession, root, ptTableIndex, true);
    // The image is taken before the root is rewritten below. It ends up in the last page of the
    // chain, so the old tree still hangs there, 40 levels below the root.
    rootImage.assign(pin->PageData(), pin->PageData() + FPages.PageDataSize());
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    Damage(chain[i], [&](TQVTBTreePage& p) {
      if (i + 1 == chain.size()) {
        std::memcpy(p.PageData(), rootImage.data(), rootImage.size());
        p.SetIsRoot(false);
        return;
      }
      // InitAsRoot serves to bring the page into a valid empty state, and the two flags then turn
      // it into an inner page below the root. Its only entry has no key and just points to the
      // next page of the chain.
      p.InitAsRoot();
      p.SetIsRoot(false);
      p.SetIsLeaf(false);
      uint8_t child[4];
      EncodeInt32(child, chain[i + 1]);
      p.InsertEntryAt(nullptr, child, 0);
    });
  }
  Damage(root, [&](TQVTBTreePage& p) {
    p.SetEntryCount(0);
    uint8_t child[4];
    EncodeInt32(child, chain[0]);
    p.InsertEntryAt(nullptr, child, 0);
    EncodeInt32(child, chain[1]);
    // The second entry needs a real key, with the Id written from byte 1 on. At 100000 it is above
    // every Id used, the largest being 5000, so searches by Id take the first entry and go down
    // the full length of the chain.
    std::vector<uint8_t> key(static_cast<size_t>(p.KeyPrefixSize()), 0);
    key[0] = 0;
    EncodeInt32(key.data() + 1, 100000);
    p.InsertEntryAt(key.data(), child, 1);
  });
  ExpectEveryUseFails();
}

}  // namespace
}  // namespace qvt
