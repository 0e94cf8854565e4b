/*
 * Drives the dataset over a real engine cursor and a database file in a temporary directory, and
 * checks what fields, positions, record counts and errors show to a caller. The fixture writes ten
 * known rows through a bare engine cursor, so the starting data does not depend on the dataset
 * being tested. The fixture's tests then take closed datasets from Table, set them up and open
 * them. Components belong to one form, and a runtime object has to exist before them. Two tests
 * stand outside the fixture: one checks error texts, the other ends its own runtime while
 * components are still open.
 */
#include "components/dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/blob_stream.h"
#include "components/components_errors.h"
#include "components/database.h"
#include "components/engine_error.h"
#include "components/runtime.h"
#include "components/session.h"
#include "engine/core/exception.h"
#include "engine/meta/constraint_defs.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/table_data.h"
#include "platform/data/data_error.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/variant_convert.h"
#include "testing/cursor_dataset.h"
#include "testing/database_error_of.h"
#include "testing/expect_raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;
using testing::TQVTCursorDataSet;

using testing::DatabaseErrorOf;

// Day number of 2024-01-<Day>.
int32_t Day(int32_t D) { return 738885 + D; }

// The index wraps, so ID 11 gives "alice" again; ID must be at least 1, since 0 would index before
// the array. The mixed letter case matters: ignoring case, the names sort in ID order, while a
// byte-wise sort would put "Bob" and "Dave" before "alice".
std::string NameOf(int32_t ID) {
  static const char* const kNames[] = {"alice", "Bob",  "carol", "Dave", "erin",
                                       "Frank", "gina", "Hank",  "ivy",  "Jack"};
  return kNames[(ID - 1) % 10];
}

// customer: ID integer NOT NULL, NAME string(20), BORN date, AT date-time,
// AMOUNT currency, SMALL shortint, BIG extended, WIDE wide string(10),
// STAMP time stamp, NOTE memo (null); indexes ByName (NAME) and ById (ID, unique). Row i has
// ID i; its BORN is null for even i.
class DataSetTest : public ::testing::Test {
 protected:
  // Equal to the number of names in NameOf, so no two rows share a name and the order by ByName
  // has no ties.
  static constexpr int kRows = 10;

  // The order is fixed: the name and file are set before the file is created, and the database
  // must be open before MakeTable can put a cursor on its engine handle.
  void SetUp() override {
    FDatabase = FForm->Create<TQVTDatabase>();
    FDatabase->SetDatabaseName("Db");
    FDatabase->SetDatabaseFileName(FDir.File("db.qvt"));
    FDatabase->CreateDatabase();
    FDatabase->Open();
    MakeTable();
  }

  // Returns void because the ASSERT inside needs it. If a row fails to insert, the fatal failure
  // ends this method, and the framework then skips the test body.
  void MakeTable() {
    TQVTFieldDefs fields;
    // The order of the add calls fixes the field numbers, counted from 0: NAME is 1, BORN 2, AT 3
    // and NOTE 9. Tests that read values by number depend on it, so a new field belongs at the
    // end.
    auto add = [&](const char* Name, TQVTAdvancedFieldType Type, int32_t Size) {
      TQVTFieldDef* f = fields.AddCreated();
      f->SetName(Name);
      f->SetFieldDefDataType(Type, Size);
    };
    add("ID", aftInteger, 0);
    add("NAME", aftString, 20);
    add("BORN", aftDate, 0);
    add("AT", aftDateTime, 0);
    add("AMOUNT", aftCurrency, 0);
    add("SMALL", aftShortint, 0);
    add("BIG", aftExtended, 0);
    add("WIDE", aftWideString, 10);
    add("STAMP", aftTimeStamp, 0);
    add("NOTE", aftMemo, 0);
    // Runs after the last field is added, so that the offsets are worked out for the complete
    // record.
    fields.RecalcFieldOffsets();
    TQVTIndexDefs indexes;
    TQVTIndexDef* byName = indexes.AddCreated();
    byName->SetName("ByName");
    byName->SetColumnCount(1);
    byName->Column(0).SetFieldName("NAME");
    // Makes the index order alice, Bob, carol, Dave, the same as the ID order. Searches and ranges
    // on NAME also ignore case because of it.
    byName->Column(0).SetCaseInsensitive(true);
    byName->Column(0).SetMaxIndexedSize(21);
    TQVTIndexDef* byId = indexes.AddCreated();
    byId->SetName("ById");
    byId->SetUnique(true);
    byId->SetColumnCount(1);
    byId->Column(0).SetFieldName("ID");
    TQVTConstraintDefs constraints;
    constraints.AddNotNull()->SetColumnName("ID");
    // Enters the unique index among the constraints too. A second row with the same ID is refused
    // as a constraint outcome, -8, which the edit test expects.
    ConvertIndexDefToConstraint(*byId, constraints);
    TQVTCursor c(FDatabase->Handle());
    c.SetTableName("customer");
    c.CreateTable(fields, indexes, constraints);
    c.OpenTable();
    for (int32_t id = 1; id <= kRows; ++id) {
      // The same buffer serves all rows, so it is reset first. Otherwise row 2, which sets no
      // BORN, would keep the date of row 1, and NOTE relies on the reset to be null.
      c.InternalInitRecord(c.CurrentRecordBuffer(), true);
      // Builds a fresh variant for each value, so no type or null state carries over from the
      // previous field.
      auto set = [&](const char* Name, auto&& Fill) {
        TQVTVariant v;
        Fill(v);
        c.SetFieldValue(Name, v);
      };
      set("ID", [&](TQVTVariant& v) { v.SetAsInteger(id); });
      set("NAME", [&](TQVTVariant& v) { v.SetAsAnsiString(NameOf(id)); });
      // Rows 1, 3, 5, 7 and 9 get a date. The date-times below are the row's day plus as many
      // seconds as its ID: row 3 holds 2024-01-03 00:00:03.
      if (id % 2 == 1) set("BORN", [&](TQVTVariant& v) { v.SetAsQVTDate(Day(id)); });
      set("AT", [&](TQVTVariant& v) { v.SetAsQVTDateTime(TQVTDateTime{Day(id), id * 1000}); });
      set("STAMP", [&](TQVTVariant& v) { v.SetAsQVTDateTime(TQVTDateTime{Day(id), id * 1000}); });
      set("AMOUNT", [&](TQVTVariant& v) { v.SetAsCurrency(id * 1.25); });
      set("SMALL", [&](TQVTVariant& v) { v.SetAsShortint(static_cast<int8_t>(-id)); });
      set("BIG", [&](TQVTVariant& v) { v.SetAsExtended(id / 4.0); });
      set("WIDE", [&](TQVTVariant& v) {
        // Keeps a single digit, so row 10 holds "w0" and not "w10".
        v.SetAsWideString(u"w" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10)));
      });
      ASSERT_TRUE(c.TableData()->EditRecord(&c, TQVTEditKind::Insert));
    }
  }

  // Returns a closed dataset, so a test can still change its database, table, filter or read-only
  // setting before Open. The form owns it; a second call replaces FTable but leaves the earlier
  // dataset alive, which lets a test hold two at once. With an empty Index the rows come in the
  // order they were inserted.
  TQVTCursorDataSet& Table(const std::string& Index = "") {
    FTable = FForm->Create<TQVTCursorDataSet>();
    FTable->SetDatabaseName("Db");
    FTable->TableName = "customer";
    FTable->IndexName = Index;
    return *FTable;
  }

  // Moves the dataset and does not restore the position: a forward walk ends at Eof, a backward
  // walk at Bof. Callers that need a certain record afterwards must go there themselves.
  std::vector<int32_t> Walk(TDataSet& DataSet, bool Forward = true) {
    std::vector<int32_t> ids;
    if (Forward) {
      for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
        ids.push_back(DataSet.FieldByName("ID").AsInteger());
    } else {
      for (DataSet.Last(); !DataSet.Bof(); DataSet.Prior())
        ids.push_back(DataSet.FieldByName("ID").AsInteger());
    }
    return ids;
  }

  // Members are destroyed in reverse order, so the form and its components go first, then the
  // directory with the database file, and the runtime last. Moving FForm above the other two would
  // break this.
  TQVTComponentsRuntime FRuntime;
  testing::TempDir FDir;
  TComponentPtr<TComponent> FForm = MakeComponent<TComponent>();
  // Not owned here, like FTable below: the form frees both.
  TQVTDatabase* FDatabase = nullptr;
  TQVTCursorDataSet* FTable = nullptr;
};

// Follows one dataset from open to close: the hold on the database, the field and index
// definitions, both directions of travel, and each row's values in converted and native form.
TEST_F(DataSetTest, OpensOverTheCursorAndReadsEveryFieldInPlace) {
  TQVTCursorDataSet& t = Table();
  t.Open();
  EXPECT_EQ(FDatabase->DataSetCount(), 1);
  EXPECT_EQ(FDatabase->RefCount(), 1);
  EXPECT_EQ(t.Database(), FDatabase);
  EXPECT_EQ(t.BookmarkSize(), 7);
  struct Def {
    const char* Name;
    TFieldType Type;
    int32_t Size;
    bool Required;
  };
  // Two engine types open as a platform type of another name: the shortint SMALL as ftSmallint and
  // the extended BIG as ftFloat. ID alone is required, which comes from its not-null constraint.
  const Def defs[] = {{"ID", ftInteger, 0, true},       {"NAME", ftString, 20, false},
                      {"BORN", ftDate, 0, false},       {"AT", ftDateTime, 0, false},
                      {"AMOUNT", ftCurrency, 0, false}, {"SMALL", ftSmallint, 0, false},
                      {"BIG", ftFloat, 0, false},       {"WIDE", ftWideString, 10, false},
                      {"STAMP", ftTimeStamp, 0, false}, {"NOTE", ftMemo, 0, false}};
  ASSERT_EQ(t.FieldDefs().Count(), 10);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(defs[i].Name);
    EXPECT_EQ(t.FieldDefs()[i].Name, defs[i].Name);
    EXPECT_EQ(t.FieldDefs()[i].DataType, defs[i].Type);
    EXPECT_EQ(t.FieldDefs()[i].Size, defs[i].Size);
    EXPECT_EQ(t.FieldDefs()[i].Required, defs[i].Required);
  }
  EXPECT_TRUE(t.AdvFieldDefs()[0].Required);
  ASSERT_EQ(t.AdvIndexDefs().Count(), 2);
  // The index was defined with a case-insensitive column, so its field has to show up in this list
  // as well.
  EXPECT_EQ(t.AdvIndexDefs()[0].CaseInsFields, "NAME");
  EXPECT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_EQ(t.RecordCount(), kRows);

  std::vector<int32_t> forward, backward;
  for (int32_t id = 1; id <= kRows; ++id) forward.push_back(id);
  backward.assign(forward.rbegin(), forward.rend());
  EXPECT_EQ(Walk(t), forward);
  EXPECT_EQ(Walk(t, false), backward);

  t.First();
  // The step after row 10 runs off the end, which is what the Eof check below the loop relies on.
  for (int32_t id = 1; id <= kRows; ++id, t.Next()) {
    SCOPED_TRACE(id);
    EXPECT_EQ(t.FieldByName("NAME").AsStringView(), NameOf(id));
    EXPECT_EQ(t.FieldByName("BORN").IsNull(), id % 2 == 0);
    // The engine counts days from year 1, TDateTime from 1899-12-30, and 693594 is the difference.
    // For row 1: 738886 - 693594 = 45292, which is 2024-01-01.
    if (id % 2 == 1) EXPECT_EQ(t.FieldByName("BORN").AsDateTime(), Day(id) - 693594.0);
    // The time is a fraction of a day: row 6 adds 6000 / 86400000. Such fractions are not exact in
    // a double, so the comparison allows 1e-9 day, about 0.09 ms, still below the one-millisecond
    // step of the stored value.
    const double at = Day(id) - 693594.0 + id * 1000.0 / 86400000.0;
    EXPECT_NEAR(t.FieldByName("AT").AsDateTime(), at, 1e-9);
    EXPECT_NEAR(t.FieldByName("STAMP").AsDateTime(), at, 1e-9);
    EXPECT_EQ(t.FieldByName("AMOUNT").AsCurrency(), id * 1.25);
    EXPECT_EQ(t.FieldByName("SMALL").AsInteger(), -id);
    EXPECT_EQ(t.FieldByName("BIG").AsFloat(), id / 4.0);
    EXPECT_EQ(t.FieldByName("WIDE").AsString(), "w" + std::to_string(id % 10));
    // The native forms of dates and times.
    int32_t date = 0;
    double msecs = 0;
    TSQLTimeStamp stamp;
    // GetData returns false for a null field, so the day number is compared for odd rows alone.
    EXPECT_EQ(t.FieldByName("BORN").GetData(&date), id % 2 == 1);
    if (id % 2 == 1) EXPECT_EQ(date, Day(id));
    ASSERT_TRUE(t.FieldByName("AT").GetData(&msecs));
    // The factor is a double because the product, about 6.4e13, overflows a 32-bit integer. A
    // double holds whole numbers of this size exactly, so plain equality is right here.
    EXPECT_EQ(msecs, Day(id) * 86400000.0 + id * 1000);
    ASSERT_TRUE(t.FieldByName("STAMP").GetData(&stamp));
    EXPECT_EQ(stamp.Year, 2024);
    EXPECT_EQ(stamp.Month, 1);
    EXPECT_EQ(stamp.Day, id);
    EXPECT_EQ(stamp.Second, id);
  }
  EXPECT_TRUE(t.Eof());
  t.Close();
  EXPECT_EQ(FDatabase->DataSetCount(), 0);
  EXPECT_TRUE(FDatabase->Connected());  // KeepConnection
}

TEST_F(DataSetTest, RecordNumbersAndBookmarks) {
  TQVTCursorDataSet& t = Table("ByName");
  t.Open();
  // In name order (case-insensitive): alice Bob carol Dave erin Frank ...
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  t.SetRecNoValue(5);
  EXPECT_EQ(t.RecNo(), 5);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "erin");
  // A number past the end is not an error: the dataset stops on the last record, here 10.
  t.SetRecNoValue(100);
  EXPECT_EQ(t.RecNo(), kRows);

  t.SetRecNoValue(3);
  const TBookmark carol = t.GetBookmark();
  ASSERT_EQ(carol.size(), 7u);
  t.SetRecNoValue(8);
  const TBookmark hank = t.GetBookmark();
  // The result follows the records' places in the order, carol at 3 before Hank at 8. An empty
  // bookmark sorts after a real one, and two empty ones are equal.
  EXPECT_EQ(t.CompareBookmarks(carol, hank), -1);
  EXPECT_EQ(t.CompareBookmarks(hank, carol), 1);
  EXPECT_EQ(t.CompareBookmarks(carol, carol), 0);
  EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(t.CompareBookmarks(carol, {}), -1);
  EXPECT_EQ(t.CompareBookmarks({}, carol), 1);
  EXPECT_TRUE(t.BookmarkValid(carol));
  TBookmark gone = carol;
  gone[0] = 0x7F;  // a record page that does not exist
  EXPECT_FALSE(t.BookmarkValid(gone));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Hank");  // the position stayed
  t.GotoBookmark(carol);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(t.RecNo(), 3);
  // Checks that the cursor really moved with the bookmark: the next record is read from row 3 and
  // not from row 8, where the dataset stood before.
  t.Next();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);
}

// Filter text, options and handler are changed both before opening and while open; each walk
// afterwards must already see the new setting without a reopen.
TEST_F(DataSetTest, FiltersRunInTheCursor) {
  TQVTCursorDataSet& t = Table();
  t.SetFilter("ID > 3");
  t.Filtered();
  t.SetFiltered(true);
  t.Open();
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(t.RecordCount(), 7);
  // The record callback narrows the filter text further; a handler that
  // raises rejects the record.
  t.SetOnFilterRecord([](TDataSet& D, bool& Accept) {
    // Fields read inside the handler show the candidate record being tested, not the record the
    // dataset stands on.
    const int32_t id = D.FieldByName("ID").AsInteger();
    if (id == 9) throw std::runtime_error("no nines");
    Accept = id % 2 == 1;
  });
  // The text filter leaves 4 to 10, the handler keeps the odd ones 5, 7 and 9, and the exception
  // then drops 9.
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{5, 7}));
  t.SetOnFilterRecord(nullptr);
  t.SetFilter("NAME = 'bob'");
  // The stored name is "Bob", so the lower-case text matches nothing until the case option is set.
  EXPECT_TRUE(Walk(t).empty());
  t.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{2}));
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), kRows);
  EXPECT_EQ(Walk(t).size(), static_cast<size_t>(kRows));
  // FindFirst/FindNext apply the filter for the search only.
  t.SetFilter("ID >= 8");
  t.SetFilterOptions(0);
  // Filtered is off at this point. The searches stop at 8 and 9, yet the plain Next and the record
  // count below still work on all ten rows.
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 8);
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 9);
  t.Next();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 10);
  EXPECT_EQ(t.RecordCount(), kRows);
  // A filter that does not parse leaves the old settings.
  t.SetFilter("ID >");
  // Setting the text "ID >" raised nothing because the filter was off; the error appears when it
  // is switched on, and Filtered must then still read false.
  EXPECT_THROW(t.SetFiltered(true), EQVTException);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), kRows);
}

TEST_F(DataSetTest, LocateAndLookupGoThroughTheCursor) {
  TQVTCursorDataSet& t = Table();
  ExpectRaisedMessage([&] { t.Locate("NAME", {TPlatformVariant::OfString("x")}, 0); },
                      kErrLocateClosed, kMsgLocateClosed);
  t.Open();
  const TKeyValues key = {TPlatformVariant::OfString("CAR")};
  // "CAR" fails three ways in turn: it is not a whole name, then it differs in case even as a
  // prefix, and it matches "carol" once both options are given. The failed searches leave the
  // dataset on row 1.
  EXPECT_FALSE(t.Locate("NAME", key, 0));
  EXPECT_FALSE(t.Locate("NAME", key, loPartialKey));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  ASSERT_TRUE(t.Locate("NAME", key, loPartialKey | loCaseInsensitive));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  t.Next();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);
  // Field names are separated by semicolons, and the values follow in the same order; both must
  // match the same record.
  ASSERT_TRUE(t.Locate(
      "ID;NAME", {TPlatformVariant::OfInteger(varInteger, 6), TPlatformVariant::OfString("Frank")},
      0));
  EXPECT_EQ(t.RecNo(), 6);
  // Lookup reads the record found and leaves the position.
  TKeyValues results;
  // The return value is that of the first result field, NAME, while the results list receives
  // both, so results[1] is the AMOUNT 9 * 1.25 = 11.25.
  const TPlatformVariant v =
      t.Lookup("ID", {TPlatformVariant::OfInteger(varInteger, 9)}, "NAME;AMOUNT", &results);
  EXPECT_EQ(v.Text, "ivy");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].Float, 9 * 1.25);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 6);
  t.Next();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 7);
  // A key that is not found gives a null value and no exception.
  EXPECT_TRUE(VarIsNull(t.Lookup("ID", {TPlatformVariant::OfInteger(varInteger, 99)}, "NAME")));
}

TEST_F(DataSetTest, KeySearchAndRangesUseTheCurrentIndex) {
  TQVTCursorDataSet& t = Table("ByName");
  t.Open();
  EXPECT_EQ(t.IndexFieldCount(), 1);
  EXPECT_TRUE(t.FindField("NAME") != nullptr);
  // Clearing the buffer matters when it is used again: otherwise values of the previous search
  // could stay in the new key.
  t.EditKeyBuffer(kiLookup, true);
  EXPECT_EQ(t.State(), dsSetKey);
  // Only index fields take a key value.
  ExpectRaisedMessage([&] { t.FieldByName("ID").SetAsInteger(3); }, kErrNotIndexField,
                      "Field ID is not in the current index");
  t.FieldByName("NAME").SetAsString("gina");
  // A search also ends key entry, so the dataset is back in browse state whether or not it then
  // reads a field of the record found.
  ASSERT_TRUE(t.GotoKeyBuffer(kiLookup, 1, scEqual));
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 7);
  t.EditKeyBuffer(kiLookup, true);
  t.FieldByName("NAME").SetAsString("zzz");
  // A failed search leaves the dataset where it was, still on gina.
  EXPECT_FALSE(t.GotoKeyBuffer(kiLookup, 1, scEqual));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 7);
  t.EditKeyBuffer(kiLookup, true);
  t.FieldByName("NAME").SetAsString("Ea");
  // No name equals "Ea". Ignoring case it falls between Dave and erin, and the search takes the
  // first record at or after it.
  t.GotoNearestKeyBuffer(kiLookup, 1);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "erin");

  // Names from carol to Hank.
  t.EditKeyBuffer(kiRangeStart, true);
  t.FieldByName("NAME").SetAsString("carol");
  // Goes straight from one key buffer to the other while key entry is still on; the start key
  // entered above is kept.
  t.EditKeyBuffer(kiRangeEnd, true);
  t.FieldByName("NAME").SetAsString("hank");
  // Both ends belong to the range, and "hank" finds "Hank" because the index ignores case: rows 3
  // to 8, six in all.
  t.ApplyCursorRange(1, 1, false, false);
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(t.RecordCount(), 6);
  // Uses the same two keys again with both ends excluded, which removes rows 3 and 8.
  t.ApplyCursorRange(1, 1, true, true);
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{4, 5, 6, 7}));
  t.ResetCursorRange();
  EXPECT_EQ(t.RecordCount(), kRows);
}

TEST_F(DataSetTest, CalculatedFieldsLiveInTheRecordBuffers) {
  TQVTCursorDataSet& t = Table();
  // Fields added before Open replace the automatic set, so the dataset shows these two and LABEL
  // instead of all ten columns.
  for (const char* name : {"ID", "NAME"})
    t.AddField(name, name[0] == 'I' ? ftInteger : ftString, name[0] == 'I' ? 0 : 20);
  t.AddField("LABEL", ftWideString, 12, fkCalculated);
  // Runs for the record being calculated and may set LABEL although the dataset is not in edit
  // state. For row 4 it gives "#4 Dave", within the size of 12.
  t.OnCalcFields = [](TDataSet& D) {
    D.FieldByName("LABEL").SetAsString("#" + std::to_string(D.FieldByName("ID").AsInteger()) + " " +
                                       D.FieldByName("NAME").AsString());
  };
  t.Open();
  EXPECT_EQ(t.FieldCount(), 3);
  // The second pass goes back over records whose buffers have meanwhile held other labels, so a
  // value left over from another row would show.
  for (int pass = 0; pass < 2; ++pass) {
    t.First();
    for (int32_t id = 1; id <= kRows; ++id, t.Next())
      EXPECT_EQ(t.FieldByName("LABEL").AsString(), "#" + std::to_string(id) + " " + NameOf(id));
  }
  // Jumps to a record without passing the ones before it; the label must be calculated on this
  // path too.
  t.SetRecNoValue(4);
  EXPECT_EQ(t.FieldByName("LABEL").AsWideString(), u"#4 Dave");
}

// Covers opens that fail at different stages. After each, the dataset must be inactive, and a
// database already taken must be let go.
TEST_F(DataSetTest, OpenGuardsAndTheDatabaseHold) {
  TQVTCursorDataSet& t = Table();
  t.SetDatabaseName("");
  EXPECT_EQ(DatabaseErrorOf([&] { t.Open(); }), kMsgDatabaseNameBlank);
  EXPECT_FALSE(t.Active());
  t.SetInMemory(true);
  EXPECT_EQ(t.DatabaseName(), "MEMORY");
  EXPECT_TRUE(t.InMemory());
  // No such table in the memory database: the open fails and lets go.
  EXPECT_THROW(t.Open(), EQVTException);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Database(), nullptr);
  // Names are matched without regard to case, so "db" finds "Db". Setting another name also ends
  // the in-memory setting.
  t.SetDatabaseName("db");
  EXPECT_FALSE(t.InMemory());
  t.Open();
  // The trailing space is part of the expected text.
  EXPECT_EQ(t.CurrentVersion(), "7.61 ");
  EXPECT_TRUE(t.CanModify());
  // Closing the database closes its datasets first.
  FDatabase->Close();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(FDatabase->DataSetCount(), 0);

  // A dataset whose subclass makes no cursor.
  TQVTDataSet* bare = FForm->Create<TQVTDataSet>();
  bare->SetDatabaseName("Db");
  // The base CreateHandle returns nil. The database is already held when that is noticed, so the
  // two checks below make sure the hold and its reference are given back.
  ExpectRaisedMessage([&] { bare->Open(); }, kErrCreateHandle, kMsgCreateHandle);
  EXPECT_EQ(bare->Database(), nullptr);
  EXPECT_EQ(FDatabase->RefCount(), 0);
}

TEST_F(DataSetTest, ProjectionShowsTheChosenFieldsUnderTheirAliases) {
  TQVTCursorDataSet& t = Table();
  t.Open();
  t.SetRecNoValue(2);
  // An empty alias keeps the field's own name. The alias N is used twice, so the second one
  // becomes N_1, and NAME can be read under both.
  t.ApplyProjection({"NAME", "ID", "NAME"}, {"N", "", "N"});
  ASSERT_TRUE(t.Active());
  ASSERT_EQ(t.FieldCount(), 3);
  EXPECT_EQ(t.Fields()[0].FieldName(), "N");
  EXPECT_EQ(t.Fields()[1].FieldName(), "ID");
  EXPECT_EQ(t.Fields()[2].FieldName(), "N_1");
  t.First();
  EXPECT_EQ(t.FieldByName("N_1").AsString(), "alice");
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(t.FindField("AMOUNT"), nullptr);
  EXPECT_THROW(t.ApplyProjection({"NOPE"}, {""}), EQVTException);
  // A failed projection reopens over all fields.
  EXPECT_TRUE(t.Active());
  // Ten fields, not three: the failed call does not bring back the earlier projection either.
  EXPECT_EQ(t.FieldCount(), 10);
}

// Takes one record through edit, post and cancel, then a new one through insert, and last a
// delete, checking after each step what was really stored.
TEST_F(DataSetTest, EditInsertAndDeleteGoThroughTheEditCycle) {
  TQVTCursorDataSet& t = Table();
  t.Open();
  t.SetRecNoValue(2);
  t.Edit();
  EXPECT_EQ(t.State(), dsEdit);
  t.FieldByName("NAME").SetAsString("Robert");
  t.FieldByName("BORN").SetAsDateTime(EncodeDateTime(1999, 12, 31));
  t.FieldByName("AT").SetAsDateTime(EncodeDateTime(2000, 2, 29, 13, 14, 15, 16));
  t.FieldByName("STAMP").SetAsDateTime(EncodeDateTime(1900, 1, 1, 0, 0, 1));
  t.FieldByName("AMOUNT").SetAsCurrency(-0.5);
  t.FieldByName("SMALL").SetAsInteger(-128);
  t.FieldByName("BIG").SetAsFloat(1e300);
  t.FieldByName("WIDE").SetAsString("");  // an empty text is stored as null
  // A value the column cannot hold is refused and changes nothing.
  EXPECT_THROW(t.FieldByName("SMALL").SetAsInteger(300), std::exception);
  EXPECT_EQ(t.FieldByName("SMALL").AsInteger(), -128);
  t.Post();
  EXPECT_EQ(t.State(), dsBrowse);
  // Read back through a fresh open.
  t.Close();
  t.Open();
  t.SetRecNoValue(2);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Robert");
  EXPECT_EQ(t.FieldByName("BORN").AsString(), "1999-12-31");
  EXPECT_EQ(t.FieldByName("AT").AsString(), "2000-02-29 13:14:15");
  TTimeStamp at = DateTimeToTimeStamp(t.FieldByName("AT").AsDateTime());
  // The text form above leaves out milliseconds, so the 16 ms are checked separately.
  EXPECT_EQ(at.Time % 1000, 16);
  EXPECT_EQ(t.FieldByName("STAMP").AsString(), "1900-01-01 00:00:01");
  EXPECT_EQ(t.FieldByName("AMOUNT").AsCurrency(), -0.5);
  EXPECT_EQ(t.FieldByName("SMALL").AsInteger(), -128);
  EXPECT_EQ(t.FieldByName("BIG").AsFloat(), 1e300);
  EXPECT_TRUE(t.FieldByName("WIDE").IsNull());

  // Cancel drops the changes.
  t.Edit();
  t.FieldByName("NAME").SetAsString("nobody");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Robert");

  // Insert: the required field is checked first.
  t.Append();
  // A record that is being inserted has no number yet.
  EXPECT_EQ(t.RecNo(), -1);
  t.FieldByName("NAME").SetAsString("kim");
  // The failed Post keeps the dataset in insert state with NAME as entered, so setting ID and
  // posting again is enough; no second Append is needed.
  EXPECT_THROW(t.Post(), EDatabaseError);
  t.FieldByName("ID").SetAsInteger(11);
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 11);
  EXPECT_EQ(t.RecordCount(), kRows + 1);
  // A unique index refuses a second 11: the constraint outcome -8.
  t.Insert();
  t.FieldByName("ID").SetAsInteger(11);
  // Written as try and catch because both the code and the text of the exception are checked. If
  // Post returns, the failure is recorded explicitly.
  try {
    t.Post();
    ADD_FAILURE() << "a duplicate key was posted";
  } catch (const EQVTEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
    EXPECT_EQ(e.Message(), "Quorvant Engine Error # -8 " + e.ErrorMessage());
  }
  // The refused record is still being inserted; it has to be dropped before the dataset can move
  // or delete.
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), kRows + 1);

  // Delete moves on to the next record.
  t.SetRecNoValue(3);
  t.Delete();
  EXPECT_EQ(t.RecordCount(), kRows);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);
  EXPECT_FALSE(t.Locate("ID", {TPlatformVariant::OfInteger(varInteger, 3)}, 0));
}

// Two datasets edit the same record. Nothing is lost silently: the one that posts last gets an
// error and decides what to do.
TEST_F(DataSetTest, ARecordChangedSinceTheEditBeganIsNotOverwritten) {
  TQVTCursorDataSet& first = Table();
  first.Open();
  TQVTCursorDataSet& second = Table();
  second.Open();
  first.SetRecNoValue(4);
  second.SetRecNoValue(4);
  first.Edit();
  first.FieldByName("NAME").SetAsString("first");
  // Succeeds although the first dataset is editing the same record, so starting an edit does not
  // keep others out. The conflict comes to light when the first one posts.
  second.Edit();
  second.FieldByName("NAME").SetAsString("second");
  second.Post();
  try {
    // The record no longer matches the copy taken when this edit began, so the post is refused
    // with -4.
    first.Post();
    ADD_FAILURE() << "the other change was overwritten";
  } catch (const EQVTEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -4);
    EXPECT_STREQ(e.what(),
                 "Quorvant Engine Error # -4 Error updating record - record was modified by "
                 "other process");
  }
  // The edit stays open after the refusal, with the user's values still at hand, until Cancel
  // drops them.
  EXPECT_EQ(first.State(), dsEdit);
  first.Cancel();
  first.Refresh();
  EXPECT_EQ(first.FieldByName("NAME").AsString(), "second");

  // A read-only dataset refuses every change.
  TQVTCursorDataSet& ro = Table();
  ro.SetReadOnly(true);
  ro.Open();
  EXPECT_FALSE(ro.CanModify());
  EXPECT_THROW(ro.Edit(), EDatabaseError);
  ExpectRaisedMessage([&] { ro.Delete(); }, kErrDeleteReadOnly, kMsgDatasetReadOnly);
}

TEST(EngineErrorTest, TextsOfTheOutcomeCodes) {
  const std::pair<int32_t, const char*> cases[] = {
      {-1, "Error adding record"},
      {-2, "Error updating record"},
      {-3, "Error deleting record"},
      {-4, "Error updating record - record was modified by other process"},
      {-5, "Error deleting record - record was modified by other process"},
      {-6, "Error updating record - record was deleted by other process"},
      {-7, "Error deleting record - record was deleted by other process"},
      {-8, "given text"},
      {-9, "Cannot update record in temporary mode"},
      {-10, "Cannot delete record in temporary mode"},
      {-11, "Cannot cancel operation in temporary mode"},
      {-12, "Record is locked"},
      {-13, "Table is locked"},
      {-14, ""},
      {1, ""}};
  // The text passed in appears for -8 alone; the other codes have fixed texts and ignore it. Codes
  // outside the list, here -14 and 1, give an empty text, so the full message then ends in the
  // space after the number.
  for (const auto& [code, text] : cases) {
    const EQVTEngineError e(code, "given text");
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.ErrorMessage(), text);
    EXPECT_EQ(std::string(e.what()),
              "Quorvant Engine Error # " + std::to_string(code) + " " + text);
  }
}

// Covers BLOB values through the field and through streams. A written value reaches the record
// when its stream is released or the record is posted, and the table with Post.
TEST_F(DataSetTest, BLOBFieldsGoThroughStreams) {
  TQVTCursorDataSet& t = Table();
  t.Open();
  TField& note = t.FieldByName("NOTE");
  EXPECT_TRUE(note.IsNull());
  ExpectRaisedMessage([&] { t.CreateBlobStream(note, bmWrite); }, kErrBlobStreamNotEditing,
                      kMsgNotEditMode);
  t.Edit();
  std::string big(100000, 'x');
  // Marks each seventh byte with a changing letter: 'a' at 0, 'h' at 7, 'o' at 14. In a run of
  // equal bytes, a shifted or swapped piece of the value would go unnoticed.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  note.SetAsString(big);
  EXPECT_EQ(note.AsString(), big);
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), big);
  {
    std::unique_ptr<TBlobStream> s = t.CreateBlobStream(t.FieldByName("NOTE"), bmRead);
    EXPECT_EQ(s->Size(), static_cast<int64_t>(big.size()));
    // One byte more than is read, so the zero at the end closes the text. The four bytes from
    // offset 7 are "hxxx".
    char part[5] = {};
    s->Seek(7, 0);
    EXPECT_EQ(s->Read(part, 4), 4);
    EXPECT_EQ(std::string(part), big.substr(7, 4));
    EXPECT_THROW(s->Write("z", 1), EQVTException);
  }
  // A write stream starts empty; released without a write it changes nothing.
  t.Edit();
  {
    std::unique_ptr<TBlobStream> s = t.CreateBlobStream(t.FieldByName("NOTE"), bmWrite);
    EXPECT_EQ(s->Size(), 0);
  }
  EXPECT_FALSE(t.Modified());
  {
    std::unique_ptr<TBlobStream> s = t.CreateBlobStream(t.FieldByName("NOTE"), bmWrite);
    EXPECT_EQ(s->Write("short", 5), 5);
  }
  // The stream was released at the end of the block above, and that is when the field change is
  // recorded. The same release without a write left Modified false.
  EXPECT_TRUE(t.Modified());
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "short");
  t.Cancel();
  // Cancel undoes a stream's write as well, since the value had not been posted.
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), big);
  // A stream still held when the record is posted is detached from it.
  t.Edit();
  std::unique_ptr<TBlobStream> held = t.CreateBlobStream(t.FieldByName("NOTE"), bmWrite);
  held->Write("kept", 4);
  t.Post();
  // After the post the stream no longer has a record to write to. It reports 0 bytes and raises
  // nothing, and what was written before the post is stored.
  EXPECT_EQ(held->Write("more", 4), 0);
  held.reset();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "kept");

  TQVTCursorDataSet& ro = Table();
  ro.SetReadOnly(true);
  ro.Open();
  // This dataset is not in edit state either, but the read-only error comes first. Creating the
  // stream object directly gives the same message under another code.
  ExpectRaisedMessage([&] { ro.CreateBlobStream(ro.FieldByName("NOTE"), bmReadWrite); },
                      kErrBlobStreamReadOnly, kMsgDatasetReadOnly);
  ExpectRaisedMessage([&] { TQVTBLOBStream s(ro.FieldByName("NOTE"), bmWrite); },
                      kErrBlobReadOnlyDataset, kMsgDatasetReadOnly);
}

TEST_F(DataSetTest, ValuesByFieldNumberAndCopiesBetweenDataSets) {
  TQVTCursorDataSet& t = Table();
  t.Open();
  t.SetRecNoValue(3);
  TQVTVariant v;
  // Numbers count from 0, so 1 is NAME and not ID.
  t.GetFieldValue(v, 1);
  EXPECT_EQ(v.AsAnsiString(), "carol");
  t.GetFieldValue(v, 9);
  EXPECT_TRUE(v.IsNull());
  t.Edit();
  TQVTVariant memo;
  memo.SetAsAnsiString("memo text");
  t.SetFieldValue(memo, 9);
  t.Post();
  // With direct access the number counts in all of the cursor's fields. There is no projection
  // here, so 9 is NOTE either way.
  t.GetFieldValue(v, 9, true);
  ASSERT_FALSE(v.IsNull());
  // The length is given explicitly, so the check does not rely on a zero after the value.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.pData()), 9), "memo text");

  TQVTCursorDataSet& u = Table();
  u.Open();
  u.SetRecNoValue(5);
  // The copies write into the current record of u, so u must be editing before the first one.
  u.Edit();
  t.CopyFieldValue(1, false, 1, u);
  t.CopyFieldValue(9, false, 9, u);
  t.CopyFieldValue(2, false, 2, u);  // a null date
  u.Post();
  EXPECT_EQ(u.FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(u.FieldByName("NAME").AsString(), "carol");
  EXPECT_EQ(u.FieldByName("NOTE").AsString(), "memo text");
  EXPECT_FALSE(u.FieldByName("BORN").IsNull());  // row 3 has a date
  // Row 5 has a date of its own, 2024-01-05. Equality with row 3 therefore shows that the copy
  // took place, not merely that a date is present.
  EXPECT_EQ(u.FieldByName("BORN").AsDateTime(), t.FieldByName("BORN").AsDateTime());
}

TEST_F(DataSetTest, ATemporaryDatabaseGoesWithItsLastDataSet) {
  {
    TQVTDatabase& memory = DefaultSession().OpenDatabase("MEMORY");
    TQVTCursor c(memory.Handle());
    c.SetTableName("notes");
    TQVTFieldDefs fields;
    TQVTFieldDef* f = fields.AddCreated();
    f->SetName("N");
    f->SetFieldDefDataType(aftInteger, 0);
    fields.RecalcFieldOffsets();
    c.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    DefaultSession().CloseDatabase(&memory);
  }
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    // Lets go of connections kept by the previous pass before the setting changes, so that both
    // passes start alike.
    DefaultSession().DropConnections();
    DefaultSession().SetKeepConnections(keep);
    TQVTCursorDataSet& a = Table();
    a.SetDatabaseName("memory");
    a.TableName = "notes";
    TQVTCursorDataSet& b = Table();
    b.SetInMemory(true);
    b.TableName = "notes";
    a.Open();
    b.Open();
    // One dataset names the database in lower case, the other uses the in-memory property; both
    // must reach the same object, which then counts two references.
    ASSERT_EQ(a.Database(), b.Database());
    TQVTDatabase* db = a.Database();
    EXPECT_TRUE(db->Temporary());
    EXPECT_EQ(db->RefCount(), 2);
    a.Close();
    EXPECT_EQ(DefaultSession().FindDatabase("MEMORY"), db);
    if (keep) {
      b.Close();
      EXPECT_EQ(DefaultSession().FindDatabase("MEMORY"), db);
      EXPECT_TRUE(db->Connected());
    } else {
      // Closing the database itself closes the dataset without freeing the
      // component under the close; the last release frees it.
      db->Close();
      EXPECT_FALSE(b.Active());
      EXPECT_EQ(DefaultSession().FindDatabase("MEMORY"), db);
      // The table is still found after its database was closed, so its data does not depend on the
      // connection. This open and close then supply the last release.
      b.Open();
      b.Close();
      EXPECT_EQ(DefaultSession().FindDatabase("MEMORY"), nullptr);
    }
  }
}

TEST_F(DataSetTest, DatesAndTimesKeepTheirValueBothWays) {
  TQVTCursorDataSet& t = Table();
  t.Open();
  struct Case {
    int Year, Month, Day, Hour, Minute, Second, MSec;
  };
  // Edge values: the day TDateTime counts from, the day before it with a time, which gives a
  // negative value, the first millisecond after the start of year 1, a leap day, and the last
  // moments of a day.
  const Case cases[] = {{1899, 12, 30, 0, 0, 0, 0},      {1899, 12, 29, 6, 0, 0, 0},
                        {1, 1, 1, 0, 0, 0, 1},           {1600, 2, 29, 12, 30, 0, 500},
                        {2024, 12, 31, 23, 59, 59, 999}, {9999, 12, 31, 23, 59, 59, 998}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Year << "-" << c.Month << "-" << c.Day << " " << c.Hour
                                      << ":" << c.Minute << ":" << c.Second << "." << c.MSec);
    const TDateTime value =
        EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.MSec);
    t.Edit();
    t.FieldByName("BORN").SetAsDateTime(value);
    t.FieldByName("AT").SetAsDateTime(value);
    t.FieldByName("STAMP").SetAsDateTime(value);
    t.Post();
    // Reads the record again, so the comparisons below see the stored values and not the ones just
    // set.
    t.Refresh();
    // Compares whole days and whole milliseconds, which avoids the rounding of a date-time held as
    // a double.
    const TTimeStamp expected = DateTimeToTimeStamp(value);
    EXPECT_EQ(DateTimeToTimeStamp(t.FieldByName("BORN").AsDateTime()).Date, expected.Date);
    // A date field drops the time of the value it is given.
    EXPECT_EQ(DateTimeToTimeStamp(t.FieldByName("BORN").AsDateTime()).Time, 0);
    for (const char* name : {"AT", "STAMP"}) {
      const TTimeStamp got = DateTimeToTimeStamp(t.FieldByName(name).AsDateTime());
      EXPECT_EQ(got.Date, expected.Date) << name;
      EXPECT_EQ(got.Time, expected.Time) << name;
    }
    // The engine holds the day number and the milliseconds.
    TQVTVariant v;
    t.GetFieldValue(v, 3);
    EXPECT_EQ(v.AsQVTDateTime().Date, CivilToDays(c.Year, c.Month, c.Day));
    // For 06:00 this is 6 * 60 * 60 * 1000 = 21600000. The largest case, 23:59:59.999, gives
    // 86399999 and fits a 32-bit integer.
    EXPECT_EQ(v.AsQVTDateTime().Time, ((c.Hour * 60 + c.Minute) * 60 + c.Second) * 1000 + c.MSec);
  }
}

TEST(RuntimeTest, ShutdownClosesWhatTheApplicationLeftOpen) {
  testing::TempDir dir;
  // Held by pointer so that the runtime can be ended while the form and its components still
  // exist.
  auto runtime = std::make_unique<TQVTComponentsRuntime>();
  TComponentPtr<TComponent> form = MakeComponent<TComponent>();
  TQVTSession* session = form->Create<TQVTSession>();
  session->SetSessionName("Mine");
  TQVTDatabase* db = form->Create<TQVTDatabase>();
  db->SetSessionName("Mine");
  db->SetDatabaseName("Db");
  db->SetDatabaseFileName(dir.File("left.qvt"));
  db->CreateDatabase();
  db->Open();
  {
    TQVTCursor c(db->Handle());
    c.SetTableName("t");
    TQVTFieldDefs fields;
    TQVTFieldDef* f = fields.AddCreated();
    f->SetName("N");
    f->SetFieldDefDataType(aftInteger, 0);
    fields.RecalcFieldOffsets();
    c.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
  }
  TQVTCursorDataSet* table = form->Create<TQVTCursorDataSet>();
  table->SetSessionName("Mine");
  table->SetDatabaseName("Db");
  table->TableName = "t";
  table->Open();
  // This reference is never given back, so the count of 0 after the shutdown also covers a
  // database that was left held.
  DefaultSession().OpenDatabase("MEMORY");
  EXPECT_EQ(DatabaseDataRegistry().Count(), 3);  // MEMORY, TEMP and the file
  // The end of the runtime closes the dataset and the database, then frees
  // the database objects; the form goes afterwards.
  runtime.reset();
  EXPECT_FALSE(table->Active());
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(DatabaseDataRegistry().Count(), 0);
  EXPECT_EQ(SessionsOrNil(), nullptr);
  // The components are destroyed without a runtime here, so their destructors must cope with there
  // being no sessions.
  form.reset();
  // A new runtime starts from scratch.
  TQVTComponentsRuntime again;
  EXPECT_EQ(Sessions().Count(), 1);
}

TEST_F(DataSetTest, BytesFieldsHoldTheirSize) {
  {
    TQVTCursor c(FDatabase->Handle());
    c.SetTableName("raw");
    TQVTFieldDefs fields;
    TQVTFieldDef* f = fields.AddCreated();
    f->SetName("B");
    f->SetFieldDefDataType(aftBytes, 4);
    fields.RecalcFieldOffsets();
    c.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    c.OpenTable();
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    TQVTVariant v;
    // The value contains a zero byte, so its length is passed as 4. The expected strings below do
    // the same; built from the literal alone, the first would end after one byte.
    v.SetData("\x01\x00\x02\x03", 4, bftBytes, true);
    c.SetFieldValue(0, v);
    ASSERT_TRUE(c.TableData()->EditRecord(&c, TQVTEditKind::Insert));
  }
  TQVTCursorDataSet& t = Table();
  // Table presets "customer"; the name is changed before Open, when the cursor is made.
  t.TableName = "raw";
  t.Open();
  EXPECT_EQ(t.FieldByName("B").DataType(), ftBytes);
  EXPECT_EQ(t.FieldByName("B").AsBytes(), std::string("\x01\x00\x02\x03", 4));
  t.Edit();
  t.FieldByName("B").SetAsBytes(std::string("\xFF\x00\x00\x07", 4));
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("B").AsBytes(), std::string("\xFF\x00\x00\x07", 4));
}

// The rows a grid of Rows lines shows, read as it reads them: each line made
// the active record in turn.
std::vector<int32_t> GridRows(TDataLink& Grid, TDataSet& DataSet) {
  std::vector<int32_t> ids;
  const int active = Grid.ActiveRecord();
  // Counts the lines that are filled, which can be fewer than the buffer count when the dataset is
  // short.
  for (int i = 0; i < Grid.RecordCount(); ++i) {
    Grid.SetActiveRecord(i);
    ids.push_back(DataSet.FieldByName("ID").AsInteger());
  }
  // Fields read the active record, so without this the dataset would go on showing the last line
  // instead of its current record.
  Grid.SetActiveRecord(active);
  return ids;
}

// Traces a window of four rows: it stays still while the current record moves inside it and
// scrolls by one row when the record passes an edge.
TEST_F(DataSetTest, AGridOfSeveralRowsBrowsesAndEditsThroughADataSource) {
  TQVTCursorDataSet& t = Table("ByName");
  TDataSource* source = FForm->Create<TDataSource>();
  source->SetDataSet(&t);
  TDataLink grid;
  grid.SetBufferCount(4);
  grid.SetDataSource(source);
  t.Open();
  EXPECT_TRUE(grid.Active());
  EXPECT_EQ(GridRows(grid, t), (std::vector<int32_t>{1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) t.Next();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 6);
  // Five steps from row 1 lead to row 6. The window moved just enough to show it on the last line.
  EXPECT_EQ(GridRows(grid, t), (std::vector<int32_t>{3, 4, 5, 6}));
  t.Prior();
  t.Prior();
  t.Prior();
  t.Prior();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
  // The first three steps back, to 5, 4 and 3, stay inside the window; the fourth moves it up by
  // one row.
  EXPECT_EQ(GridRows(grid, t), (std::vector<int32_t>{2, 3, 4, 5}));
  // An edit in the middle of the window keeps the rows around it.
  t.Next();
  ASSERT_TRUE(grid.Edit());
  // "Carla" sorts between Bob and Dave as "carol" did, so the record keeps its place in the index.
  t.FieldByName("NAME").SetAsString("Carla");
  t.Post();
  EXPECT_EQ(GridRows(grid, t).size(), 4u);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Carla");
  t.Last();
  EXPECT_EQ(GridRows(grid, t), (std::vector<int32_t>{7, 8, 9, 10}));
  t.Append();
  t.FieldByName("ID").SetAsInteger(20);
  t.FieldByName("NAME").SetAsString("zed");
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 20);
  // "zed" sorts after "Jack", so the new row is the last one and pushes row 7 out of the window.
  EXPECT_EQ(GridRows(grid, t), (std::vector<int32_t>{8, 9, 10, 20}));
  t.First();
  t.Delete();
  EXPECT_EQ(GridRows(grid, t), (std::vector<int32_t>{2, 3, 4, 5}));
  // Closing the database closes the dataset, and the grid sees it.
  FDatabase->Close();
  EXPECT_FALSE(grid.Active());
  // The grid is a local object while the data source lives on in the form, so it is detached
  // before it goes out of scope.
  grid.SetDataSource(nullptr);
}

}  // namespace
}  // namespace qvt
