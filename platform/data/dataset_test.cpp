// Contract tests of the dataset framework over the vector-backed dataset.
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/ui_services.h"
#include "testing/vector_dataset.h"

namespace qvt {
namespace {

using testing::TVectorDataSet;

// Wraps an integer as a varInteger variant, so rows and key lists below can be written as plain
// literals next to S().
TPlatformVariant I(int64_t v) { return TPlatformVariant::OfInteger(varInteger, v); }
TPlatformVariant S(const std::string& v) { return TPlatformVariant::OfString(v); }

// A people table: ID, Name, City; rows 1..n.
class DataSetTest : public ::testing::Test {
 protected:
  // Defines and fills the table but leaves it closed, so each test can still add fields, sources
  // or handlers before Open. The last argument makes ID a required column: a record posted without
  // it is refused, which several tests rely on.
  void SetUp() override {
    ds = owner.Create<TVectorDataSet>();
    ds->FieldDefs().Add("ID", ftInteger, 0, true);
    ds->FieldDefs().Add("Name", ftString, 20);
    ds->FieldDefs().Add("City", ftString, 20);
    const char* names[] = {"Anna", "Bert", "Carla", "Dieter", "Eva"};
    const char* cities[] = {"Berlin", "Bonn", "Berlin", "Köln", "Bonn"};
    for (int i = 0; i < 5; ++i) ds->AddRow({I(i + 1), S(names[i]), S(cities[i])});
  }
  // Reads the table through navigation, so a filter or a master range shapes the result. It moves
  // the cursor and ends at Eof on the last row; a test that cares about its position must
  // reposition afterwards.
  std::vector<int> Ids() {
    std::vector<int> out;
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("ID").AsInteger());
    return out;
  }
  int Id() { return ds->FieldByName("ID").AsInteger(); }

  // Owns ds and the other components the tests create. A link declared in a test body is destroyed
  // before this member, because locals end before the fixture does.
  TComponent owner;
  TVectorDataSet* ds = nullptr;
};

// A link that runs a handler when its dataset scrolls.
class TLeavingLink : public TDataLink {
 public:
  // May be left empty, in which case a scroll does nothing. The handler runs in the middle of the
  // dataset's notification round, which is what lets a test detach a source at that moment.
  std::function<void()> OnScroll;

 protected:
  void DataSetScrolled(int) override {
    if (OnScroll) OnScroll();
  }
};

// A link that asks for a ring of several buffers and records what it hears.
class TRecordingLink : public TDataLink {
 public:
  // Notices in the order they arrived, as text that the tests compare whole. Clear it before the
  // step under test, or earlier notices will count too.
  std::vector<std::string> Events;

 protected:
  void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { Events.push_back(Editing() ? "editing" : "not editing"); }
  void DataSetChanged() override { Events.push_back("changed"); }
  void DataSetScrolled(int d) override { Events.push_back("scrolled " + std::to_string(d)); }
  // A null field stands for a notice that names no single field and is recorded as "record -";
  // otherwise the field's name is recorded, as in "record Name".
  void RecordChanged(TField* f) override {
    Events.push_back("record " + (f ? f->FieldName() : std::string("-")));
  }
};

TEST_F(DataSetTest, NavigationVisitsEveryRowBothWays) {
  ds->Open();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(ds->Eof());
  std::vector<int> back;
  // Bof is not yet true when Prior arrives on the first row, only when a further Prior finds
  // nothing before it. That is why row 1 is still collected.
  for (ds->Last(); !ds->Bof(); ds->Prior()) back.push_back(Id());
  EXPECT_EQ(back, (std::vector<int>{5, 4, 3, 2, 1}));
  ds->First();
  // MoveBy returns the distance really moved. From row 1 only four rows follow, so a request for
  // 10 gives 4 and sets Eof; from row 5, -2 is met in full and lands on 3.
  EXPECT_EQ(ds->MoveBy(10), 4);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds->MoveBy(-2), -2);
  EXPECT_EQ(Id(), 3);
  ds->Close();
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_THROW(ds->First(), EDatabaseError);
}

TEST_F(DataSetTest, RingOfSeveralBuffersKeepsWindowsConsistent) {
  // A ring of 3 buffers: the active record and the link's window follow each
  // move, and reading through the window shows consecutive rows.
  TDataSource* src = owner.Create<TDataSource>();
  src->SetDataSet(ds);
  TRecordingLink link;
  // The link asks for its buffers before it is attached and before the dataset opens, so the ring
  // has three buffers from the first read.
  link.SetBufferCount(3);
  link.SetDataSource(src);
  ds->Open();
  EXPECT_EQ(ds->BufferCount(), 3);
  EXPECT_EQ(link.RecordCount(), 3);
  // Four steps lead from row 1 to row 5. The ring first holds 1, 2, 3 and has to slide twice,
  // ending with 3, 4, 5.
  for (int step = 0; step < 4; ++step) ds->Next();
  EXPECT_EQ(Id(), 5);
  // SetActiveRecord makes field reads go to another buffer of the ring without navigating. The
  // index is therefore saved before the loop and put back after it, so that Id() means the current
  // record again.
  const int active = link.ActiveRecord();
  std::vector<int> window;
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    window.push_back(Id());
  }
  link.SetActiveRecord(active);
  EXPECT_EQ(window, (std::vector<int>{3, 4, 5}));
  ds->Last();
  EXPECT_EQ(Id(), 5);
  for (int step = 0; step < 4; ++step) ds->Prior();
  EXPECT_EQ(Id(), 1);
  // GotoBookmark centres: the ring holds the neighbours on both sides.
  ds->First();
  ds->MoveBy(2);
  const TBookmark third = ds->GetBookmark();
  ds->Last();
  ds->GotoBookmark(third);
  EXPECT_EQ(Id(), 3);
  // One step back and two forward from row 3 must give 2, 3, 4. A ring whose buffers and cursor
  // had drifted apart after the jump would skip or repeat a row here.
  ds->Prior();
  EXPECT_EQ(Id(), 2);
  ds->Next();
  ds->Next();
  EXPECT_EQ(Id(), 4);
  // Without the link nobody asks for more than one buffer, so the ring shrinks to one. The shrink
  // must keep the active record, here row 4, and not whichever buffer comes first.
  link.SetDataSource(nullptr);
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(Id(), 4);
}

TEST_F(DataSetTest, BookmarksAndRecordNumbers) {
  ds->Open();
  ds->MoveBy(3);
  const TBookmark fourth = ds->GetBookmark();
  ASSERT_EQ(fourth.size(), 4u);
  ds->First();
  const TBookmark first = ds->GetBookmark();
  ds->GotoBookmark(fourth);
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->CompareBookmarks(first, fourth), -1);
  EXPECT_EQ(ds->CompareBookmarks(fourth, first), 1);
  // Two empty bookmarks are equal, and an empty one sorts after any real one: comparing first with
  // {} gives -1, the reverse gives 1.
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds->CompareBookmarks(first, {}), -1);
  EXPECT_EQ(ds->CompareBookmarks({}, first), 1);
  EXPECT_TRUE(ds->BookmarkValid(fourth));
  ds->Delete();
  EXPECT_EQ(Id(), 5);  // the next record becomes current
  // A bookmark names a record, not a position. Row 5 now stands where row 4 was, yet the bookmark
  // of row 4 is invalid and does not lead to row 5.
  EXPECT_FALSE(ds->BookmarkValid(fourth));
  EXPECT_THROW(ds->GotoBookmark(fourth), EDatabaseError);
  // Record numbers count the remaining rows 1, 2, 3, 5, so number 2 is ID 2, and 99 is clamped to
  // number 4, which is ID 5.
  ds->SetRecNoValue(2);
  EXPECT_EQ(Id(), 2);
  ds->SetRecNoValue(99);  // beyond the end: the last record
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds->RecordCount(), 4);
  // A record being inserted has no place in the table until it is posted: its number is -1 and its
  // bookmark is empty.
  ds->Insert();
  EXPECT_EQ(ds->RecNo(), -1);
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Cancel();
}

TEST_F(DataSetTest, EditCycleStatesAndEventOrder) {
  std::vector<std::string> events;
  // Builds a handler that appends its own event name. The name is captured by value, since the
  // parameter is gone once log returns, while events is captured by reference so that all handlers
  // share one list.
  auto log = [&](const char* name) {
    return [&events, name](TDataSet&) { events.push_back(name); };
  };
  ds->BeforeEdit = log("BeforeEdit");
  ds->AfterEdit = log("AfterEdit");
  ds->BeforePost = log("BeforePost");
  ds->AfterPost = log("AfterPost");
  ds->BeforeCancel = log("BeforeCancel");
  ds->AfterCancel = log("AfterCancel");
  ds->BeforeInsert = log("BeforeInsert");
  ds->AfterInsert = log("AfterInsert");
  ds->OnNewRecord = log("OnNewRecord");
  ds->BeforeDelete = log("BeforeDelete");
  ds->AfterDelete = log("AfterDelete");
  ds->BeforeScroll = log("BeforeScroll");
  ds->AfterScroll = log("AfterScroll");
  ds->Open();
  ds->Next();
  // Drops what Open and Next raised, so the comparison below sees the edit cycle alone.
  events.clear();

  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  // Entering edit state does not count as a change; only writing a field sets Modified. Navigation
  // later depends on this to choose between posting and dropping.
  EXPECT_FALSE(ds->Modified());
  ds->FieldByName("Name").SetAsString("Berta");
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Berta");
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(events,
            (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));

  events.clear();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Nobody");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Berta");
  EXPECT_EQ(events,
            (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));

  // Insert before the current record; a required field must be given.
  events.clear();
  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord",
                                              "AfterInsert", "AfterScroll"}));
  ds->FieldByName("Name").SetAsString("New");
  // ID is required and still null, so Post raises. The dataset stays in dsInsert with the typed
  // Name intact, and the same record can be completed and posted again.
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("ID").SetAsInteger(10);
  ds->Post();
  EXPECT_EQ(Id(), 10);
  // The current record was 2 when Insert was called, so the new row 10 lands between 1 and 2.
  EXPECT_EQ(Ids(), (std::vector<int>{1, 10, 2, 3, 4, 5}));

  // Cancelling an insert comes back to the record it was inserted before.
  ds->First();
  ds->Next();
  ds->Next();
  ds->Insert();
  ds->Cancel();
  EXPECT_EQ(Id(), 2);

  ds->Append();
  ds->FieldByName("ID").SetAsInteger(11);
  ds->Post();
  EXPECT_EQ(Id(), 11);
  ds->Last();
  EXPECT_EQ(Id(), 11);
  // Cancelling an append goes back to the last record, 11, since there is no record after the new
  // one to return to.
  ds->Append();
  ds->Cancel();
  EXPECT_EQ(Id(), 11);

  events.clear();
  // The cursor has to leave the deleted row, so the scroll events are raised inside the delete
  // pair: BeforeScroll before AfterDelete, and AfterScroll at the very end.
  ds->Delete();
  EXPECT_EQ(Id(), 5);  // deleting the last record shows the new last one
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete",
                                              "AfterScroll"}));
  // Browsing posts a modified record and drops an unmodified one.
  ds->Edit();
  ds->FieldByName("City").SetAsString("Ulm");
  ds->First();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(ds->Locate("City", {S("Ulm")}, 0));
  EXPECT_EQ(Id(), 5);
  // So does Next, inside its scroll events; at the end it moves no more.
  ds->First();
  ds->Edit();
  ds->FieldByName("City").SetAsString("Bonn");
  // Cleared after the field is written, so only what Next itself raises is left. The list shows
  // the post completed, AfterPost included, before BeforeScroll; the move then goes from row 1 to
  // row 10.
  events.clear();
  ds->Next();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Id(), 10);
  EXPECT_EQ(events, (std::vector<std::string>{"BeforePost", "AfterPost", "BeforeScroll",
                                              "AfterScroll"}));
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("City").AsString(), "Bonn");
  ds->Last();
  // Next on the last record finds no row to move to, so neither scroll event may fire although Eof
  // is set.
  events.clear();
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(Id(), 5);
  EXPECT_TRUE(events.empty());
}

TEST_F(DataSetTest, EmptyDatasetEditBecomesInsert) {
  TVectorDataSet* empty = owner.Create<TVectorDataSet>();
  empty->FieldDefs().Add("ID", ftInteger);
  empty->Open();
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_TRUE(empty->Eof() && empty->Bof());
  EXPECT_THROW(empty->Delete(), EDatabaseError);
  // There is no record to edit, so Edit starts a new one. Cancel then drops it and the dataset is
  // empty again.
  empty->Edit();
  EXPECT_EQ(empty->State(), dsInsert);
  empty->Cancel();
  EXPECT_TRUE(empty->IsEmpty());
  // Adds and posts a record in one call, taking the values in field order.
  empty->AppendRecord({I(7)});
  EXPECT_FALSE(empty->IsEmpty());
  EXPECT_EQ(empty->FieldByName("ID").AsInteger(), 7);
}

TEST_F(DataSetTest, ErrorEventsRetryOrAbort) {
  ds->Open();
  ds->Insert();
  int calls = 0;
  // daRetry runs the post again, so the handler first removes the cause by filling in the required
  // ID. The second attempt succeeds, and the handler has been called just once.
  ds->OnPostError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
    ++calls;
    d.FieldByName("ID").SetAsInteger(42);
    action = daRetry;
  };
  ds->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Id(), 42);
  ds->Insert();
  // daAbort turns the failure into EAbort. The record is not lost: the dataset is still in
  // dsInsert, which is why Cancel follows before the read-only checks.
  ds->OnPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = daAbort; };
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  ds->SetReadOnly(true);
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_THROW(ds->Insert(), EDatabaseError);
}

TEST_F(DataSetTest, CalculatedAndLookupFields) {
  // Cities: a second dataset to look the country of each city up in.
  TVectorDataSet* cities = owner.Create<TVectorDataSet>();
  cities->FieldDefs().Add("City", ftString, 20);
  cities->FieldDefs().Add("Land", ftWideString, 20);
  cities->AddRow({S("Berlin"), S("Berlin")});
  cities->AddRow({S("Bonn"), S("NRW")});
  cities->AddRow({S("Köln"), S("NRW")});
  cities->Open();
  // Parks the lookup dataset on its last row, Köln. People in Berlin and Bonn are looked up later,
  // so a lookup that moved this cursor would show.
  cities->Last();

  ds->AddField("ID", ftInteger);
  ds->AddField("Name", ftString, 20);
  ds->AddField("City", ftString, 20);
  ds->AddField("Label", ftWideString, 30, fkCalculated);
  TField& land = ds->AddField("Land", ftWideString, 20, fkLookup);
  // The person's City is searched for in the City column of the second dataset, and the Land of
  // the row found becomes the field's value: Bert, in Bonn, reads "NRW".
  land.LookupDataSet = cities;
  land.KeyFields = "City";
  land.LookupKeyFields = "City";
  land.LookupResultField = "Land";
  int calcs = 0;
  // Runs in state dsCalcFields, the state in which a calculated field accepts a value. It may run
  // more than once per row, so calcs is checked only for a minimum of 5.
  ds->OnCalcFields = [&](TDataSet& d) {
    ++calcs;
    EXPECT_EQ(d.State(), dsCalcFields);
    d.FieldByName("Label").SetAsString(d.FieldByName("Name").AsString() + " (" +
                                       d.FieldByName("City").AsString() + ")");
  };
  ds->Open();
  std::vector<std::string> labels, lands;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    labels.push_back(ds->FieldByName("Label").AsString());
    lands.push_back(ds->FieldByName("Land").AsString());
  }
  EXPECT_EQ(labels.front(), "Anna (Berlin)");
  EXPECT_EQ(labels.back(), "Eva (Bonn)");
  EXPECT_EQ(lands, (std::vector<std::string>{"Berlin", "NRW", "Berlin", "NRW", "NRW"}));
  EXPECT_GE(calcs, 5);
  // The lookup did not move the lookup dataset.
  EXPECT_EQ(cities->FieldByName("City").AsString(), "Köln");
  // A calculated field follows changes of the fields it is made of.
  ds->First();
  // Both derived fields follow City as soon as it is written, before any Post, and Cancel brings
  // back the label made from the stored value.
  ds->Edit();
  ds->FieldByName("City").SetAsString("Bonn");
  EXPECT_EQ(ds->FieldByName("Label").AsString(), "Anna (Bonn)");
  EXPECT_EQ(ds->FieldByName("Land").AsString(), "NRW");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Label").AsString(), "Anna (Berlin)");
  // Calculated fields cannot be written outside the calculation.
  EXPECT_THROW(ds->FieldByName("Label").SetAsString("x"), EDatabaseError);
}

TEST_F(DataSetTest, OnFilterRecordAndFilterText) {
  ds->Open();
  // Called with the candidate record readable through the fields, in state dsFilter. The handler
  // has no effect until Filtered is set.
  ds->SetOnFilterRecord([](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), dsFilter);
    accept = d.FieldByName("City").AsString() == "Bonn";
  });
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));  // not filtered yet
  ds->SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 5}));
  EXPECT_EQ(ds->RecordCount(), 2);
  // Prior must pass over the rejected rows 4 and 3, so it goes from 5 straight to 2.
  ds->Last();
  ds->Prior();
  EXPECT_EQ(Id(), 2);

  // A handler that raises rejects the record and reports through the UI
  // services.
  std::ostringstream log;
  THeadlessUiServices ui(&log);
  // The services are a global pointer, and ui and log are locals of this test. The previous
  // pointer is kept and restored below, or later tests would use a dead object.
  IUiServices* old = SetUiServices(&ui);
  ds->SetOnFilterRecord([](TDataSet& d, bool& accept) {
    if (d.FieldByName("ID").AsInteger() == 3) throw EDatabaseError("bad row");
    accept = true;
  });
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_NE(log.str().find("bad row"), std::string::npos);
  SetUiServices(old);

  // Filter text needs a compiler; the expression layer installs one. This one
  // understands "Field=Value".
  ds->SetOnFilterRecord(nullptr);
  // Filtering is still on, so the text has to be compiled at once, and with no compiler installed
  // that raises.
  EXPECT_THROW(ds->SetFilter("City=Berlin"), EDatabaseError);
  class TEquals : public IRecordFilter {
   public:
    TEquals(std::string f, std::string v, bool ci) : field(f), value(v), ci(ci) {}
    bool Accept(TDataSet& d) override {
      return VarMatchesKey(d.FieldByName(field).AsVariant(), S(value), ci, false);
    }
    std::string field, value;
    bool ci;
  };
  TFilterTextCompiler previous =
      SetFilterTextCompiler([](TDataSet&, const std::string& text, TFilterOptions options) {
        // Splits at the first equals sign: "City=berlin" gives field City and value "berlin". Case
        // sensitivity is fixed when the filter object is made, so a change of options can only
        // work through a new compilation.
        const size_t eq = text.find('=');
        return std::make_unique<TEquals>(text.substr(0, eq), text.substr(eq + 1),
                                         (options & foCaseInsensitive) != 0);
      });
  // The comparison is case-sensitive at first, so "berlin" matches neither Berlin row. With
  // foCaseInsensitive set further down, the same text accepts rows 1 and 3.
  ds->SetFilter("City=berlin");
  EXPECT_TRUE(Ids().empty());
  // Nothing passes: the fields read no record, not the one shown before.
  EXPECT_TRUE(ds->FieldByName("ID").IsNull());
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "");
  ds->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
  // Text and handler together: both must accept.
  ds->SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() > 1; });
  EXPECT_EQ(Ids(), (std::vector<int>{3}));
  ds->SetFiltered(false);
  EXPECT_EQ(Ids().size(), 5u);
  // FindFirst/FindNext apply the filter for the search only.
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(Id(), 3);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_EQ(Id(), 3);
  // Text and handler now accept rows 2 and 5. FindLast and FindPrior visit them from the end,
  // while Filtered stays false and RecordCount still reports all five.
  ds->SetFilter("City=Bonn");
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(Id(), 5);
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(Id(), 2);
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(ds->RecordCount(), 5);
  SetFilterTextCompiler(previous);
}

TEST_F(DataSetTest, LocateAndLookup) {
  ds->Open();
  struct Case {
    const char* fields;
    TKeyValues keys;
    TLocateOptions options;
    int id;  // 0: not found
  };
  // The list pairs hits with near misses: case and partial text count only with their options,
  // several fields must match together ("Bonn" with "Eva" passes over Bert), and the string "2"
  // matches the integer ID 2.
  const Case cases[] = {
      {"Name", {S("Carla")}, 0, 3},
      {"Name", {S("carla")}, 0, 0},
      {"Name", {S("carla")}, loCaseInsensitive, 3},
      {"Name", {S("Car")}, 0, 0},
      {"Name", {S("Car")}, loPartialKey, 3},
      {"Name", {S("dIE")}, loCaseInsensitive | loPartialKey, 4},
      {"City", {S("KÖLN")}, loCaseInsensitive, 4},
      {"City;Name", {S("Bonn"), S("Eva")}, 0, 5},
      {"City;Name", {S("Bonn"), S("Anna")}, 0, 0},
      {"ID", {S("2")}, 0, 2},
      {"ID", {I(5)}, 0, 5},
  };
  for (const Case& c : cases) {
    // Each case starts on row 2, so a miss is recognised by the cursor still being there. For the
    // case that finds ID 2 only the result of Locate tells hit from miss.
    ds->First();
    ds->Next();
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(ds->Locate(c.fields, c.keys, c.options), c.id != 0);
    EXPECT_EQ(Id(), c.id != 0 ? c.id : 2);  // a miss does not move
  }
  // The number of key values must equal the number of fields; one value for two fields raises, as
  // does an unknown field name.
  EXPECT_THROW(ds->Locate("Name;City", {S("x")}, 0), EDatabaseError);
  EXPECT_THROW(ds->Locate("Nope", {S("x")}, 0), EDatabaseError);

  ds->First();
  TKeyValues results;
  // Returns the first result field and fills results with all of them in the order named, here
  // "Köln" and 4. A miss returns a null variant.
  EXPECT_EQ(VarToString(ds->Lookup("Name", {S("Dieter")}, "City;ID", &results)), "Köln");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(VarToInt64(results[1]), 4);
  EXPECT_TRUE(VarIsNull(ds->Lookup("Name", {S("Zoe")}, "City")));
  EXPECT_EQ(Id(), 1);  // Lookup does not move
  ds->Next();
  EXPECT_EQ(Id(), 2);
}

TEST_F(DataSetTest, DataLinksHearStateAndData) {
  TDataSource* src = owner.Create<TDataSource>();
  TRecordingLink link;
  link.SetDataSource(src);
  src->SetDataSet(ds);
  std::vector<TDataSetState> states;
  src->OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
  ds->Open();
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("X");
  ds->Post();
  // Attaching came before Open, so "active" is first. Edit brings "editing" and a record notice
  // without a field, the write names its field, and Post ends with a full "changed".
  EXPECT_EQ(link.Events,
            (std::vector<std::string>{"active", "changed", "scrolled 1", "editing", "record -",
                                      "record Name", "not editing", "changed"}));
  // Next leaves the state at dsBrowse, so three states are reported for five calls.
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse}));

  // Disabled controls hear one change at the end instead of each scroll.
  link.Events.clear();
  ds->DisableControls();
  ds->Next();
  ds->Next();
  EXPECT_TRUE(link.Events.empty());
  ds->EnableControls();
  EXPECT_EQ(link.Events, (std::vector<std::string>{"changed"}));

  // A source that leaves while the dataset tells of a scroll (its link's
  // handler detaching it) keeps the sources after it from missing it.
  TDataSource* leaving = owner.Create<TDataSource>();
  TDataSource* after = owner.Create<TDataSource>();
  TLeavingLink leaver;
  TRecordingLink afterLink;
  leaver.SetDataSource(leaving);
  afterLink.SetDataSource(after);
  leaving->SetDataSet(ds);
  after->SetDataSet(ds);
  int heard = 0;
  // The source removes itself from the dataset's list while that list is being notified. Of three
  // sources two remain at once, and the one attached after it must still hear this scroll.
  leaver.OnScroll = [&] {
    ++heard;
    leaving->SetDataSet(nullptr);
    EXPECT_EQ(ds->DataSourceCount(), 2);
  };
  ds->First();
  afterLink.Events.clear();
  ds->Next();
  ds->Next();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(afterLink.Events, (std::vector<std::string>{"scrolled 1", "scrolled 1"}));
  EXPECT_EQ(ds->DataSourceCount(), 2);
  after->SetDataSet(nullptr);

  // Circular links are refused.
  TVectorDataSet* detail = owner.Create<TVectorDataSet>();
  detail->FieldDefs().Add("ID", ftInteger);
  TDataSource* detailSource = owner.Create<TDataSource>();
  detailSource->SetDataSet(detail);
  // detail now follows ds through src. Making ds follow detail as well would close a loop, so that
  // assignment has to raise.
  detail->SetMasterSource(src);
  ds->SetMasterSource(nullptr);
  EXPECT_THROW(ds->SetMasterSource(detailSource), EDatabaseError);

  // Freeing the dataset clears the source, which tells its links.
  link.Events.clear();
  ds->Free();
  EXPECT_EQ(src->DataSet(), nullptr);
  EXPECT_EQ(link.Events, (std::vector<std::string>{"inactive"}));
  // The object is gone, so the fixture's pointer is cleared along with it.
  ds = nullptr;
}

TEST_F(DataSetTest, MasterDetailFollowsTheMaster) {
  // Master: cities; detail: the people of the master's city.
  TVectorDataSet* master = owner.Create<TVectorDataSet>();
  master->FieldDefs().Add("City", ftString, 20);
  master->AddRow({S("Berlin")});
  master->AddRow({S("Bonn")});
  master->AddRow({S("Ulm")});
  TDataSource* src = owner.Create<TDataSource>();
  src->SetDataSet(master);
  ds->SetMasterSource(src);
  ds->SetMasterFields("City");
  ds->DetailFields = "City";
  master->Open();
  ds->Open();
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
  // Ids() walks the detail only, so the master keeps its place and each step of the master selects
  // the next city.
  master->Next();
  EXPECT_EQ(Ids(), (std::vector<int>{2, 5}));
  EXPECT_EQ(ds->RecordCount(), 2);
  master->Next();
  EXPECT_TRUE(ds->IsEmpty());
  // A new detail record takes the master's values.
  ds->Insert();
  EXPECT_EQ(ds->FieldByName("City").AsString(), "Ulm");
  ds->FieldByName("ID").SetAsInteger(9);
  ds->Post();
  EXPECT_EQ(Ids(), (std::vector<int>{9}));
  // Editing the master's key field re-ranges the detail.
  master->First();
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
  // The detail follows the value in the master's edit buffer, not only the posted one: Köln
  // selects row 4 right away, and Cancel brings Berlin's rows 1 and 3 back.
  master->Edit();
  master->FieldByName("City").SetAsString("Köln");
  EXPECT_EQ(Ids(), (std::vector<int>{4}));
  master->Cancel();
  EXPECT_EQ(Ids(), (std::vector<int>{1, 3}));
  // A closed master lifts the range.
  master->Close();
  // Six rows: the five from SetUp and the record with ID 9 posted above.
  EXPECT_EQ(Ids().size(), 6u);
}

TEST_F(DataSetTest, RefusedSettingsLeaveTheDatasetAsItWas) {
  // A persistent field the columns lack: the open fails and leaves it closed.
  TVectorDataSet* broken = owner.Create<TVectorDataSet>();
  broken->FieldDefs().Add("ID", ftInteger);
  broken->AddField("Missing", ftInteger);
  EXPECT_THROW(broken->Open(), EDatabaseError);
  EXPECT_EQ(broken->State(), dsInactive);
  broken->RemoveField("Missing");
  broken->Open();
  EXPECT_TRUE(broken->Active());

  // A dataset whose first read fails does not stay open.
  struct TFailing : TVectorDataSet {
    // A switch rather than a fixed failure, so the same object can first fail its open and then
    // show that a later open works normally.
    bool Fail = true;
    TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool DoCheck) override {
      if (Fail) DatabaseError("Cannot read the record");
      return TVectorDataSet::GetRecord(Buffer, Mode, DoCheck);
    }
  };
  TFailing* failing = owner.Create<TFailing>();
  failing->FieldDefs().Add("ID", ftInteger);
  failing->AddRow({I(1)});
  EXPECT_THROW(failing->Open(), EDatabaseError);
  EXPECT_EQ(failing->State(), dsInactive);
  failing->Fail = false;
  failing->Open();
  EXPECT_EQ(failing->FieldByName("ID").AsInteger(), 1);

  // A filter text that does not compile keeps the filter in force.
  ds->Open();
  ds->SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() < 3; });
  ds->SetFiltered(true);
  TFilterTextCompiler previous =
      SetFilterTextCompiler([](TDataSet& d, const std::string& text, TFilterOptions) {
        if (text == "bad") DatabaseError("Syntax error in filter", &d);
        return std::unique_ptr<IRecordFilter>();
      });
  // Filtering is on, so the text is compiled before it is stored. The failure leaves the text
  // empty and the handler still selecting rows 1 and 2.
  EXPECT_THROW(ds->SetFilter("bad"), EDatabaseError);
  EXPECT_EQ(ds->Filter(), "");
  EXPECT_TRUE(ds->Filtered());
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
  ds->SetFiltered(false);
  ds->SetFilter("bad");  // stored only while unfiltered
  // Switching the filter on compiles the stored text. As that fails, Filtered stays false and all
  // five rows remain visible.
  EXPECT_THROW(ds->SetFiltered(true), EDatabaseError);
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(Ids().size(), 5u);
  SetFilterTextCompiler(previous);

  // Default fields are made again at each open, after the columns changed.
  broken->Close();
  // This dataset has no rows, so a new column is accepted while it is closed. The one with five
  // stored rows below is refused.
  broken->FieldDefs().Add("Extra", ftInteger);
  broken->Open();
  EXPECT_NE(broken->FindField("Extra"), nullptr);
  // The vector dataset refuses new columns over stored rows.
  ds->Close();
  ds->FieldDefs().Add("Extra", ftInteger);
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsInactive);
}

TEST_F(DataSetTest, InsertIntoAFullRing) {
  TDataSource* src = owner.Create<TDataSource>();
  src->SetDataSet(ds);
  TRecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(src);
  ds->Open();
  ds->MoveBy(2);  // the ring holds 1, 2, 3; 3 is active
  // The new record takes a buffer from a ring that is already full, so one row drops out of it and
  // the count stays at 3.
  ds->Insert();
  ds->FieldByName("ID").SetAsInteger(30);
  EXPECT_EQ(link.RecordCount(), 3);
  ds->Post();
  EXPECT_EQ(Id(), 30);
  // Steps over the posted row in both directions: 2, 30, 3. This shows that the buffers agree with
  // the table after the insert.
  ds->Prior();
  EXPECT_EQ(Id(), 2);
  ds->Next();
  ds->Next();
  EXPECT_EQ(Id(), 3);
  ds->Insert();
  ds->Cancel();
  EXPECT_EQ(Id(), 3);
  ds->Prior();
  EXPECT_EQ(Id(), 30);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 30, 3, 4, 5}));
}

TEST(FieldDefsTest, DefinitionsAndIndexesByFields) {
  TFieldDefs defs;
  defs.Add("ID", ftInteger);
  defs.Add("Name", ftString, 10);
  // Field names are unique without regard to case, and FieldNo counts from 1 in the order of
  // adding, so Name is 2.
  EXPECT_THROW(defs.Add("name", ftString), EDatabaseError);
  EXPECT_EQ(defs.Find("NAME")->FieldNo, 2);
  EXPECT_EQ(defs.Find("nope"), nullptr);
  TIndexDefs indexes;
  indexes.Add("ByNameCity", "Name;City", ixCaseInsensitive);
  indexes.Add("ByName", "Name", 0);
  indexes.Add("PK", "ID", ixPrimary | ixUnique);
  EXPECT_EQ(indexes.GetIndexForFields("name")->Name, "ByName");  // exact first
  // The second argument asks for a case-insensitive index. "ByName" is not one, so the longer
  // index that begins with Name is chosen.
  EXPECT_EQ(indexes.GetIndexForFields("Name", true)->Name, "ByNameCity");
  EXPECT_EQ(indexes.GetIndexForFields(" name , city ")->Name, "ByNameCity");
  // The fields must lead the index in its own order, so City alone finds nothing although an index
  // contains it. Get returns null for that; Find raises.
  EXPECT_EQ(indexes.GetIndexForFields("City"), nullptr);
  EXPECT_EQ(indexes.FindIndexForFields("ID").Name, "PK");
  EXPECT_THROW(indexes.FindIndexForFields("City;Name"), EDatabaseError);
  EXPECT_EQ(SplitFieldNames(" A ;B,,C;"), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(ComponentTest, LoadingEndsWithLoadedOnEachComponent) {
  struct TLoader : TComponent {
    int Calls = 0;
    // The loading flag is still set when the override starts, and the override must pass the call
    // on to the base class.
    void Loaded() override {
      ++Calls;
      EXPECT_TRUE(Loading());
      TComponent::Loaded();
    }
  };
  auto root = MakeComponent<TLoader>();
  TLoader* child = root->Create<TLoader>();
  root->BeginLoading();
  EXPECT_TRUE(child->Loading());
  root->EndLoading();
  EXPECT_FALSE(root->Loading());
  EXPECT_FALSE(child->Loading());
  EXPECT_EQ(root->Calls + child->Calls, 2);
}

TEST(ComponentTest, OwnerTreeNamesAndFreeNotification) {
  struct TWatcher : TComponent {
    std::vector<std::string> Seen;
    // Records the sign of the operation and the name held at that moment, then passes the notice
    // on, so the component's own bookkeeping still runs.
    void Notification(TComponent* c, TOperation op) override {
      Seen.push_back((op == opInsert ? "+" : "-") + c->Name());
      TComponent::Notification(c, op);
    }
  };
  auto root = MakeComponent<TWatcher>();
  TWatcher* a = root->Create<TWatcher>();
  a->SetName("A");
  TComponent* b = root->Create<TComponent>();
  b->SetName("B");
  EXPECT_EQ(root->FindComponent("b"), b);
  EXPECT_THROW(b->SetName("a"), EDatabaseError);  // unique, case-insensitive
  EXPECT_THROW(b->SetName("1x"), EDatabaseError);
  EXPECT_EQ(a->Seen, (std::vector<std::string>{"+"}));  // B had no name when inserted

  // A free-notification link across owners, and the sibling notice.
  auto other = MakeComponent<TWatcher>();
  other->SetName("Other");
  // other does not belong to root's tree and would otherwise not hear of B. This request is the
  // reason it receives "-B".
  other->FreeNotification(b);
  b->Free();
  EXPECT_EQ(root->ComponentCount(), 1);
  EXPECT_EQ(other->Seen, (std::vector<std::string>{"-B"}));
  EXPECT_EQ(a->Seen.back(), "-B");
  // The other goes first: A no longer points at it.
  a->FreeNotification(other.get());
  other.reset();
  EXPECT_EQ(a->Seen.back(), "-Other");
  EXPECT_THROW(root->Free(), EDatabaseError);  // unowned: freed by its holder
  root.reset();                                // frees A
}

TEST(UiServicesTest, HeadlessAnswersNoAndLogs) {
  std::ostringstream log;
  THeadlessUiServices ui(&log);
  IUiServices* old = SetUiServices(&ui);
  // Filled beforehand to show that a declined prompt leaves the caller's string untouched.
  std::string password = "kept";
  EXPECT_FALSE(UiServices().Confirm("Repair?"));
  EXPECT_FALSE(UiServices().AskPassword("Password for x", password));
  EXPECT_EQ(password, "kept");
  auto wait = UiServices().CreateWaitWindow();
  wait->Show("Copying");
  wait->SetPosition(50);
  EXPECT_FALSE(wait->Terminated());
  wait->Close();
  UiServices().ShowWarning("careful");
  EXPECT_NE(log.str().find("Repair?"), std::string::npos);
  EXPECT_NE(log.str().find("careful"), std::string::npos);
  // Setting the services returns the ones replaced, so the restore also proves that ui was
  // installed until now.
  EXPECT_EQ(SetUiServices(old), &ui);
  EXPECT_NE(&UiServices(), &ui);
}

}  // namespace
}  // namespace qvt
