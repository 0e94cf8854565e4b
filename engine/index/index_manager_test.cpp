// Tests of the index manager: definitions, temporary indexes of sessions,
// maintenance with change counting, and reopening from stored metadata.
#include "engine/index/index_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/index/btree_record_index.h"
#include "engine/index/index_errors.h"
#include "platform/os/guid.h"
#include "testing/index_fakes.h"
#include "testing/map_page_manager.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using testing::RaisedBy;
using testing::TQVTFakeCursor;
using testing::TQVTFakeTable;
using testing::TQVTMapPageManager;

// Fixture of one in-memory table whose permanent and temporary indexes live in separate page
// managers, so a test can tell from the page managers where an index put its pages. FCursor works
// in session 0 and FOther in session 1.
class IndexManagerTest : public ::testing::Test {
 protected:
  IndexManagerTest()
      : FPages(512),
        FTempPages(512),
        FTable(&FPages, {{"Id", aftInteger, 0}, {"Name", aftString, 30}, {"Memo", aftMemo, 0}},
               &FTempPages),
        FCursor(FTable, 0),
        FOther(FTable, 1) {}

  // Asked of the table on each call instead of being kept, so that after NewIndexManager the
  // helpers reach the new manager.
  TQVTBaseIndexManager& Indexes() { return FTable.Indexes(); }
  // Inserts through the table in session 0, so existing indexes are maintained along with the
  // record. Memo stays as NewRecord left it. The returned identifier is what the tests compare
  // index orders with.
  TQVTPageItemID Add(int32_t Id, const std::string& Name) {
    std::vector<uint8_t> r = FTable.NewRecord();
    FTable.SetInteger(r, 0, Id);
    FTable.SetText(r, 1, Name);
    return FTable.Insert(FCursor, r);
  }
  // Builds a definition without an ObjectID; CreateIndex assigns one and writes it, with the root
  // page number, back into the caller's object. The column count is set first because Column(i)
  // addresses existing columns.
  std::unique_ptr<TQVTIndexDef> Def(const std::string& Name,
                                    const std::vector<std::string>& Fields) {
    auto def = std::make_unique<TQVTIndexDef>();
    def->SetName(Name);
    def->SetColumnCount(static_cast<int32_t>(Fields.size()));
    for (size_t i = 0; i < Fields.size(); ++i) {
      def->Column(static_cast<int32_t>(i)).SetFieldName(Fields[i]);
      def->Column(static_cast<int32_t>(i)).SetMaxIndexedSize(20);
    }
    return def;
  }
  // The records of index ID in index order.
  std::vector<TQVTPageItemID> Walk(int32_t ID, int32_t Session = 0) {
    std::vector<TQVTPageItemID> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
    TQVTNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.IndexID = ID;
    nav.RecordBuffer = buffer.data();
    // With FirstPosition set, the first step needs no current record, which nav does not have yet.
    // Each later step starts from the RecordID and flags the previous answer left in nav, so
    // nothing is reset in the loop.
    nav.FirstPosition = true;
    for (;;) {
      Indexes().GetRecordBuffer(Session, nav, nullptr, FTable.Records().TableState());
      // An error ends the walk just like the end of the index, so a failed read shows up as a list
      // that is too short.
      if (nav.GetRecordResult != grrOK) break;
      out.push_back(nav.RecordID);
    }
    return out;
  }

  // The declaration order matters: members are built from top to bottom and destroyed in reverse,
  // so the page managers outlive the table that points to them, and the table outlives its
  // cursors.
  TQVTMapPageManager FPages;
  TQVTMapPageManager FTempPages;
  TQVTFakeTable FTable;
  TQVTFakeCursor FCursor;
  TQVTFakeCursor FOther;
};

TEST_F(IndexManagerTest, CreateIndexGivesAnObjectIDAndAFailureLeavesNoDefinition) {
  // The larger key goes in first, so the expected order a, b can only come from the index and not
  // from the order of insertion.
  const TQVTPageItemID b = Add(2, "b"), a = Add(1, "a");
  auto def = Def("ByName", {"Name"});
  const int32_t id = Indexes().CreateIndex(&FCursor, *def);
  EXPECT_GT(id, 0);
  EXPECT_EQ(def->ObjectID(), id);
  ASSERT_EQ(Indexes().IndexDefs().Count(), 1);
  EXPECT_EQ(Indexes().IndexDefs().Items(0)->RootPageNo(), def->RootPageNo());
  EXPECT_EQ(Walk(id), (std::vector<TQVTPageItemID>{a, b}));
  EXPECT_TRUE(FTempPages.Allocated.empty());

  struct TCase {
    const char* Name;
    std::vector<std::string> Fields;
    int32_t Code;
  };
  // The first case fails on its second column, after a valid first one. In both cases the copy
  // already appended to the definitions has to disappear again, leaving ByName alone in the list.
  const TCase cases[] = {{"a BLOB column", {"Id", "Memo"}, 20295},
                         {"an unknown column", {"Nope"}, 20043}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bad = Def("Bad", c.Fields);
    EXPECT_EQ(RaisedBy([&] { Indexes().CreateIndex(&FCursor, *bad); }).Code, c.Code);
    EXPECT_EQ(Indexes().IndexDefs().Count(), 1);
    EXPECT_EQ(Indexes().IndexDefs().Items(0)->Name(), "ByName");
  }
  EXPECT_EQ(RaisedBy([&] { Indexes().OpenIndex(12345); }).Text,
            "Index not found - Native error: 20018");
}

TEST_F(IndexManagerTest, TemporaryIndexesBelongToTheSessionThatMadeThem) {
  Add(2, "b");
  Add(1, "a");
  bool created = false;
  // The field is called "Name" in the table; asking for "name" here and "NAME" below shows that
  // the lookup ignores case.
  const int32_t first =
      Indexes().FindOrCreateIndex(&FCursor, {"name"}, {"DESC"}, {"NO_CASE"}, created);
  EXPECT_TRUE(created);
  const TQVTIndexDef* def =
      static_cast<TQVTIndexDef*>(Indexes().IndexDefs().GetDefByObjectId(first));
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->Temporary());
  EXPECT_EQ(def->SessionID(), 0);
  // A new index is filled from the current records, so it starts with the record manager's count
  // and the next synchronisation leaves it alone.
  EXPECT_EQ(def->TableState(), FTable.Records().TableState());
  EXPECT_EQ(def->Name().rfind("TEMPORARY_INDEX_", 0), 0u);
  // The prefix "TEMPORARY_INDEX_" is 16 characters long, so the rest of the name from position 16
  // must parse as a GUID.
  EXPECT_TRUE(GuidFromString(def->Name().substr(16)).has_value()) << def->Name();
  EXPECT_TRUE(def->Column(0).Descending());
  EXPECT_TRUE(def->Column(0).CaseInsensitive());
  EXPECT_EQ(def->Column(0).MaxIndexedSize(), 20);
  // Its pages are in the temporary page manager.
  FTempPages.ApplyChanges(0);
  FPages.ApplyChanges(0);
  EXPECT_TRUE(FTempPages.Allocated.count(def->RootPageNo()));
  EXPECT_TRUE(FPages.Allocated.empty());

  EXPECT_EQ(Indexes().FindOrCreateIndex(&FCursor, {"NAME"}, {"DESC"}, {"NO_CASE"}, created), first);
  EXPECT_FALSE(created);
  // The same request from session 1 must not be served by the index of session 0; it gets an index
  // of its own.
  const int32_t other =
      Indexes().FindOrCreateIndex(&FOther, {"Name"}, {"DESC"}, {"NO_CASE"}, created);
  EXPECT_TRUE(created);
  EXPECT_NE(other, first);
  EXPECT_EQ(Indexes().IndexDefs().Count(), 2);
  EXPECT_NE(Indexes().IndexDefs().Items(0)->Name(), Indexes().IndexDefs().Items(1)->Name());

  // Temporary definitions are never stored.
  auto permanent = Def("ById", {"Id"});
  // The permanent definition comes third in the list, behind both temporary ones, so saving has to
  // skip entries and not merely stop early.
  Indexes().CreateIndex(&FCursor, *permanent);
  TQVTMemoryStream stream;
  Indexes().SaveMetadata(&stream);
  stream.SetPosition(0);
  TQVTIndexDefs loaded;
  loaded.LoadFromStream(&stream);
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.Items(0)->Name(), "ById");
}

TEST_F(IndexManagerTest, SynchronizationRebuildsOnlyOutdatedIndexesOfTheSession) {
  const TQVTPageItemID one = Add(1, "a");
  bool created = false;
  const int32_t mine = Indexes().FindOrCreateIndex(&FCursor, {"Id"}, {"ASC"}, {"CASE"}, created);
  const int32_t theirs = Indexes().FindOrCreateIndex(&FOther, {"Id"}, {"ASC"}, {"CASE"}, created);
  // Each statement applies its session's page changes, as the table object does.
  auto applyAll = [&] {
    for (int32_t session : {0, 1}) {
      FPages.ApplyChanges(session);
      FTempPages.ApplyChanges(session);
    }
  };
  applyAll();
  // Starts as true so that the false expected below proves that the call sets it even when nothing
  // is rebuilt.
  bool changed = true;
  Indexes().SynchronizeTemporaryIndexes(&FCursor, changed);
  EXPECT_FALSE(changed);

  // Maintenance keeps the definitions in step with the record manager.
  const TQVTPageItemID two = Add(2, "b");
  applyAll();
  // The insert came from session 0, yet the definition of session 1 must have advanced too,
  // because maintenance runs over every definition.
  for (int i = 0; i < Indexes().IndexDefs().Count(); ++i)
    EXPECT_EQ(Indexes().IndexDefs().Items(i)->TableState(), FTable.Records().TableState());
  Indexes().SynchronizeTemporaryIndexes(&FCursor, changed);
  EXPECT_FALSE(changed);

  // A change made past the index manager (another process, say).
  std::vector<uint8_t> r = FTable.NewRecord();
  FTable.SetInteger(r, 0, 0);
  TQVTPageItemID zero;
  // Adding straight to the record manager advances its TableState but no definition's, so both
  // temporary indexes are now outdated. Key 0 sorts before the existing 1 and 2, so the new record
  // must come first after a rebuild.
  FTable.Records().AddRecord(0, r.data(), zero);
  const int32_t theirsRoot =
      static_cast<TQVTIndexDef*>(Indexes().IndexDefs().GetDefByObjectId(theirs))->RootPageNo();
  Indexes().SynchronizeTemporaryIndexes(&FCursor, changed);
  EXPECT_TRUE(changed);
  applyAll();
  EXPECT_EQ(Walk(mine), (std::vector<TQVTPageItemID>{zero, one, two}));
  const TQVTIndexDef* mineDef =
      static_cast<TQVTIndexDef*>(Indexes().IndexDefs().GetDefByObjectId(mine));
  EXPECT_EQ(mineDef->TableState(), FTable.Records().TableState());
  // The definition in the list and the copy in the open index must name the same root after a
  // rebuild; otherwise a later reopening from the definition would start at an outdated page.
  EXPECT_EQ(mineDef->RootPageNo(), Indexes().OpenIndex(mine)->IndexDef().RootPageNo());
  // The other session's index waits for its own session.
  const TQVTIndexDef* theirsDef =
      static_cast<TQVTIndexDef*>(Indexes().IndexDefs().GetDefByObjectId(theirs));
  EXPECT_NE(theirsDef->TableState(), FTable.Records().TableState());
  EXPECT_EQ(theirsDef->RootPageNo(), theirsRoot);
  Indexes().SynchronizeTemporaryIndexes(&FOther, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Walk(theirs, 1), (std::vector<TQVTPageItemID>{zero, one, two}));
}

TEST_F(IndexManagerTest, DeleteOfAnUnreadableRecordLeavesTheIndexesAlone) {
  auto def = Def("ById", {"Id"});
  const int32_t id = Indexes().CreateIndex(&FCursor, *def);
  const TQVTPageItemID a = Add(1, "a");
  // Taken after the insert, which itself advanced the count, so that only the deletes below can
  // change it.
  const int32_t state = Indexes().IndexDefs().Items(0)->TableState();
  FTable.Records().FailReads = true;
  FCursor.SetCurrentRecordID(a);
  Indexes().DeleteRecord(&FCursor);
  // Walk reads records too, so reads must work again before the index is checked.
  FTable.Records().FailReads = false;
  EXPECT_EQ(Indexes().IndexDefs().Items(0)->TableState(), state);
  EXPECT_EQ(Walk(id), (std::vector<TQVTPageItemID>{a}));
  // A delete reads the stored record first, whatever the cursor's buffer holds.
  std::memset(FCursor.CurrentRecordBuffer(), 0x55, static_cast<size_t>(FTable.RecordSize()));
  Indexes().DeleteRecord(&FCursor);
  EXPECT_EQ(Indexes().IndexDefs().Items(0)->TableState(), state + 1);
  // Only the index entry was removed; the record itself is still in the record manager, so an
  // empty walk shows that the index was maintained.
  EXPECT_TRUE(Walk(id).empty());
}

// A walk with a position cache reads each record it reaches once: the
// record it steps from is read again only where the index cannot vouch for
// it (the first step onto each leaf, or after a change), and a change
// between two steps makes the walk read it again and go on correctly.
TEST_F(IndexManagerTest, ACachedWalkReadsEachRecordOnce) {
  auto def = Def("ById", {"Id"});
  const int32_t id = Indexes().CreateIndex(&FCursor, *def);
  constexpr int32_t kCount = 400;
  std::vector<TQVTPageItemID> ids;
  for (int32_t i = 0; i < kCount; ++i) ids.push_back(Add(i, "n"));
  // StopAt does not end the walk: once that many records have been seen, the next one is deleted
  // and the walk goes on. With -1 nothing is deleted, since the size compared is at least 1.
  auto walk = [&](int32_t StopAt, std::vector<TQVTPageItemID>& Out) {
    std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
    TQVTIndexPositionCache cache;
    TQVTNavigationInfo nav;
    nav.IndexID = id;
    nav.RecordBuffer = buffer.data();
    nav.FirstPosition = true;
    for (;;) {
      nav.GetRecordMode = grmNext;
      Indexes().GetRecordBuffer(0, nav, &cache, FTable.Records().TableState());
      if (nav.GetRecordResult != grrOK) break;
      Out.push_back(nav.RecordID);
      // With StopAt 100, Out holds ids[0] to ids[99], so ids[100] is the record the next step
      // would have reached. The walk must pass from ids[99] to ids[101].
      if (static_cast<int32_t>(Out.size()) == StopAt) FTable.Delete(FCursor, ids[StopAt]);
    }
  };
  std::vector<TQVTPageItemID> seen;
  // Counted from here so that the reads made while filling the table are left out.
  const int64_t before = FTable.Records().CurrentReads;
  walk(-1, seen);
  EXPECT_EQ(seen, ids);
  const int64_t reads = FTable.Records().CurrentReads - before;
  EXPECT_GE(reads, kCount);
  // Once per leaf besides (a leaf holds a dozen entries and more here).
  EXPECT_LE(reads, kCount + kCount / 8) << "the record stepped from is read again";

  // A delete between two steps: the walk goes on after the deleted record.
  seen.clear();
  walk(100, seen);
  std::vector<TQVTPageItemID> expected = ids;
  expected.erase(expected.begin() + 100);
  EXPECT_EQ(seen, expected);
}

TEST_F(IndexManagerTest, RenameFieldRenamesEveryColumnThatNamesIt) {
  auto a = Def("A", {"Name", "Id"});
  auto b = Def("B", {"NAME"});
  Indexes().CreateIndex(&FCursor, *a);
  Indexes().CreateIndex(&FCursor, *b);
  bool created;
  const int32_t temp = Indexes().FindOrCreateIndex(&FCursor, {"name"}, {"ASC"}, {"CASE"}, created);
  // Opened before the rename, so that the object already holds its own copy of the definition,
  // which RenameField has to change as well.
  TQVTIndex* open = Indexes().OpenIndex(temp);
  // The table renames its field definition, then the indexes follow.
  TQVTFieldDefs& fields = const_cast<TQVTFieldDefs&>(FTable.Fields());
  fields.Items(1)->SetName("Title");
  Indexes().RenameField("nAmE", "Title");
  EXPECT_EQ(Indexes().IndexDefs().Items(0)->Column(0).FieldName(), "Title");
  EXPECT_EQ(Indexes().IndexDefs().Items(0)->Column(1).FieldName(), "Id");
  EXPECT_EQ(Indexes().IndexDefs().Items(1)->Column(0).FieldName(), "Title");
  EXPECT_EQ(open->IndexDef().Column(0).FieldName(), "Title");
  // The open temporary index can still be rebuilt from its own copy.
  Add(5, "x");
  // A copy still naming the old field would fail here, because the table no longer has a field of
  // that name.
  EXPECT_NO_THROW(open->RebuildTemporaryIndex(&FCursor));
}

TEST_F(IndexManagerTest, DropEmptyAndReopenFromStoredMetadata) {
  // Each Id from 0 to 9 occurs ten times, so the index on Id holds duplicate keys whose order must
  // also survive the reopening.
  for (int i = 0; i < 100; ++i) Add(i % 10, "n" + std::to_string(i));
  auto byId = Def("ById", {"Id"});
  auto byName = Def("ByName", {"Name"});
  const int32_t id1 = Indexes().CreateIndex(&FCursor, *byId);
  const int32_t id2 = Indexes().CreateIndex(&FCursor, *byName);
  const std::vector<TQVTPageItemID> order1 = Walk(id1), order2 = Walk(id2);
  ASSERT_EQ(order1.size(), 100u);
  EXPECT_EQ(Indexes().OpenIndexCount(), 2);

  // Commit, store the definitions and open everything again over the stored
  // page images.
  FPages.ApplyChanges(0);
  TQVTMemoryStream stream;
  Indexes().SaveMetadata(&stream);
  TQVTMapPageManager reopened(512);
  // The allocation state is copied along with the images, so the new page manager knows which
  // pages are in use and can release them when the indexes are dropped.
  reopened.Images = FPages.Images;
  reopened.Allocated = FPages.Allocated;
  reopened.FreeNumbers = FPages.FreeNumbers;
  reopened.NextNumber = FPages.NextNumber;
  FTable.NewIndexManager(&reopened, &FTempPages);
  stream.SetPosition(0);
  Indexes().LoadMetadata(&stream);
  EXPECT_EQ(Indexes().OpenIndexCount(), 0);
  // Loading opens nothing; this walk opens the index from its stored ObjectID and root page
  // number. The table kept its records, so the old identifiers still compare equal.
  EXPECT_EQ(Walk(id1), order1);
  EXPECT_EQ(Walk(id2), order2);

  Indexes().EmptyAllIndexes(0);
  EXPECT_EQ(Indexes().OpenIndexCount(), 0);
  // The definitions survive emptying, so the walk can reopen the index and find no entries,
  // although the table still has its 100 records.
  EXPECT_TRUE(Walk(id1).empty());
  Indexes().DropAllIndexes(0);
  EXPECT_EQ(Indexes().IndexDefs().Count(), 0);
  reopened.ApplyChanges(0);
  // Dropping must release every page, the roots included; a page left allocated would belong to no
  // index.
  EXPECT_TRUE(reopened.Allocated.empty());
}

TEST_F(IndexManagerTest, CreateIndexesByIndexDefsKeepsTheObjectIDs) {
  Add(3, "c");
  Add(1, "a");
  TQVTIndexDefs defs;
  defs.InternalAdd(Def("ById", {"Id"}));
  defs.InternalAdd(Def("ByName", {"Name"}));
  // Set by hand, as if the definitions came from an existing table; building the trees must not
  // replace them with new identifiers.
  defs.Items(0)->SetObjectID(501);
  defs.Items(1)->SetObjectID(502);
  Indexes().CreateIndexDefs(defs);
  Indexes().CreateIndexesByIndexDefs(&FCursor);
  EXPECT_EQ(Indexes().IndexDefs().Items(0)->ObjectID(), 501);
  EXPECT_GE(Indexes().IndexDefs().Items(0)->RootPageNo(), 0);
  EXPECT_GE(Indexes().IndexDefs().Items(1)->RootPageNo(), 0);
  // Both records are found because the cursor was passed, which fills each tree from the table
  // while building it.
  EXPECT_EQ(Walk(501).size(), 2u);
  EXPECT_EQ(Walk(502).size(), 2u);
}

}  // namespace
}  // namespace qvt
