/*
 * Exercises index definitions and their list: searching for an index that serves a request,
 * filling columns from name lists, copying, storing and reloading, and limiting the bytes a short
 * key keeps of a value. The search tests share a fixture that builds the same five indexes before
 * each test, and the numbers they expect are ObjectIDs, not list positions. Refusals are caught
 * through Raised, whose Code and Message are compared with the expected error; a Code of 0 stands
 * for no exception.
 */
#include "engine/meta/index_def.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/meta/field_def.h"
#include "engine/meta/meta_test_support.h"

namespace qvt {
namespace {

using meta_testing::BytesOf;
using meta_testing::Raised;
using meta_testing::StreamOf;
using Names = std::vector<std::string>;

// A table with a text field Name, a text field Title and an integer field Code,
// and its indexes in this order:
//   13 IX_CodeCI    Code (flagged case-insensitive)
//   10 IX_CodeName  Code, Name
//   11 IX_NameDesc  Name descending, case-insensitive
//   12 TMP          Title, temporary index of session 5
//   14 IX_Title     Title
class FindIndexTest : public ::testing::Test {
 protected:
  // The order of the AddIndex calls matters, because FindIndex answers the first match: 13 stands
  // before 10, so a request for Code alone gives 13, and the temporary 12 stands before 14, so
  // session 5 gets 12 while session 6 passes on to 14.
  void SetUp() override {
    AddField("Name", aftString, 30);
    AddField("Title", aftString, 30);
    AddField("Code", aftInteger, 0);
    AddIndex(13, {"Code"}, {""}, {"NO_CASE"});
    AddIndex(10, {"Code", "Name"}, {"", ""}, {"", ""});
    AddIndex(11, {"Name"}, {"DESC"}, {"NO_CASE"});
    AddIndex(12, {"Title"}, {""}, {""})->SetTemporary(true);
    // Position 3 is the fourth index added, the temporary 12; another AddIndex call placed before
    // it would hand the session to the wrong index.
    indexes_[3]->SetSessionID(5);
    AddIndex(14, {"Title"}, {""}, {""});
  }
  void AddField(const char* name, TQVTAdvancedFieldType type, int32_t size) {
    TQVTFieldDef* def = fields_.AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(type, size);
  }
  // The ObjectID is set by hand because a new definition starts with -1, which is also FindIndex's
  // answer for no match. The three lists need equal lengths, or AssignByNames raises. The list
  // keeps ownership of the returned definition.
  TQVTIndexDef* AddIndex(int32_t id, const Names& names, const Names& sort, const Names& cases) {
    TQVTIndexDef* def = indexes_.AddCreated();
    def->SetName("I" + std::to_string(id));
    def->SetObjectID(id);
    def->AssignByNames(names, sort, cases);
    return def;
  }
  TQVTFieldDefs fields_;
  TQVTIndexDefs indexes_;
};

TEST_F(FindIndexTest, AnswersTheFirstIndexThatServesTheRequest) {
  struct Case {
    const char* what;
    Names names, sort, cases;
    int32_t session;
    int32_t expected;
  };
  // An empty entry in sort or cases requires nothing of its column. With Code and Name both "ASC",
  // index 13 drops out for having one column and 10 serves with two ascending ones. "CASE" on Code
  // still gives 13, since the field is a number and the column's flag is then not looked at. With
  // no names there is nothing to refuse, so the first index, 13, is the answer.
  const Case cases[] = {
      {"one name matches the first column of a longer index", {"Code"}, {""}, {""}, 0, 13},
      {"names compare ignoring case", {"cODE", "name"}, {"", ""}, {"", ""}, 0, 10},
      {"an index with fewer columns never matches",
       {"Code", "Name"},
       {"ASC", "ASC"},
       {"", ""},
       0,
       10},
      {"DESC needs a descending column", {"Name"}, {"DESC"}, {""}, 0, 11},
      {"ASC refuses a descending column", {"Name"}, {"ASC"}, {""}, 0, -1},
      {"DESC refuses an ascending column", {"Code", "Name"}, {"", "DESC"}, {"", ""}, 0, -1},
      {"CASE on a text field refuses a case-insensitive column", {"Name"}, {""}, {"CASE"}, 0, -1},
      {"CASE on a number accepts a case-insensitive column", {"Code"}, {""}, {"CASE"}, 0, 13},
      {"NO_CASE needs a case-insensitive column", {"Name"}, {""}, {"NO_CASE"}, 0, 11},
      {"NO_CASE refuses a case-sensitive column whatever the type",
       {"Code", "Name"},
       {"", ""},
       {"NO_CASE", ""},
       0,
       -1},
      {"a session finds its own temporary index", {"Title"}, {""}, {""}, 5, 12},
      {"another session's temporary index is skipped", {"Title"}, {""}, {""}, 6, 14},
      {"NO_CASE finds no case-sensitive Title index", {"Title"}, {""}, {"NO_CASE"}, 6, -1},
      {"an unknown field", {"Other"}, {""}, {""}, 0, -1},
      {"no names: the first index", {}, {}, {}, 0, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(indexes_.FindIndex(&c.names, &c.sort, &c.cases, c.session, fields_), c.expected);
    // IsIndexExists runs the same search and only compares its answer with -1, so both calls have
    // to agree for each row.
    EXPECT_EQ(indexes_.IsIndexExists(&c.names, &c.sort, &c.cases, c.session, fields_),
              c.expected != -1);
  }
}

TEST_F(FindIndexTest, RefusesMissingAndUnequalLists) {
  // Only the lengths of these lists matter here. Each call below breaks a single rule, so the code
  // raised tells which check answered; in the message L1 is the number of field names and L2 the
  // length of the list that differs.
  const Names two = {"Code", "Name"}, one = {""};
  auto raised = Raised([&] { indexes_.FindIndex(nullptr, &one, &one, 0, fields_); });
  EXPECT_EQ(raised.Code, 10389);
  EXPECT_EQ(raised.Message, "Nil pointer occured");
  EXPECT_EQ(Raised([&] { indexes_.FindIndex(&one, nullptr, &one, 0, fields_); }).Code, 10390);
  EXPECT_EQ(Raised([&] { indexes_.FindIndex(&one, &one, nullptr, 0, fields_); }).Code, 10391);
  raised = Raised([&] { indexes_.FindIndex(&two, &one, &two, 0, fields_); });
  EXPECT_EQ(raised.Code, 10276);
  EXPECT_EQ(raised.Message, "Error - different list lengths. L1 = 2, L2 = 1");
  raised = Raised([&] { indexes_.FindIndex(&two, &two, &one, 0, fields_); });
  EXPECT_EQ(raised.Code, 10277);
}

TEST(IndexDefTest, AssignByNamesTakesExactEntriesAndReplacesTheColumns) {
  TQVTIndexDef def;
  // Starting with four columns makes the count of 3 below prove that the old columns are replaced,
  // not added to.
  def.SetColumnCount(4);
  // "desc" and "no_case" differ from the recognised entries only in letter case, so column B must
  // stay ascending and case-sensitive.
  def.AssignByNames({"A", "B", "C"}, {"DESC", "desc", "ASC"}, {"NO_CASE", "no_case", "CASE"});
  ASSERT_EQ(def.ColumnCount(), 3);
  EXPECT_EQ(def.Column(0).FieldName(), "A");
  EXPECT_TRUE(def.Column(0).Descending());
  EXPECT_TRUE(def.Column(0).CaseInsensitive());
  EXPECT_FALSE(def.Column(1).Descending());
  EXPECT_FALSE(def.Column(1).CaseInsensitive());
  EXPECT_FALSE(def.Column(2).Descending());
  EXPECT_FALSE(def.Column(2).CaseInsensitive());
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(def.Column(i).MaxIndexedSize(), 20);

  // Both refused calls pass fewer than three names, so the count of 3 checked after them shows
  // that a refusal leaves the earlier columns in place.
  auto raised = Raised([&] { def.AssignByNames({"A", "B"}, {""}, {"", ""}); });
  EXPECT_EQ(raised.Code, 10278);
  EXPECT_EQ(raised.Message, "Error - different list lengths. L1 = 2, L2 = 1");
  raised = Raised([&] { def.AssignByNames({"A"}, {""}, {"", "", ""}); });
  EXPECT_EQ(raised.Code, 10279);
  EXPECT_EQ(raised.Message, "Error - different list lengths. L1 = 1, L2 = 3");
  EXPECT_EQ(def.ColumnCount(), 3);
  EXPECT_EQ(Raised([&] { def.Column(3); }).Code, 10435);
}

TEST(IndexDefTest, AssignCopiesColumnsAndTheTemporaryState) {
  TQVTIndexDefs source;
  TQVTIndexDef* def = source.AddCreated();
  def->SetName("T");
  def->SetObjectID(3);
  def->SetUnique(true);
  def->SetRootPageNo(99);
  def->AssignByNames({"A", "B"}, {"DESC", ""}, {"", "NO_CASE"});
  def->SetTemporary(true);
  def->SetSessionID(4);
  def->SetTableState(17);
  def->SetNeedRebuild(true);
  TQVTIndexDefs target;
  // The list creates a new definition for each source entry and calls its virtual Assign, so the
  // index's own fields come along, even those the stored form leaves out, such as the session and
  // the rebuild flag.
  target.Assign(source);
  ASSERT_EQ(target.Count(), 1);
  const TQVTIndexDef* copy = target.GetItem(0);
  EXPECT_EQ(copy->IndexColumns(), def->IndexColumns());
  EXPECT_TRUE(copy->Unique());
  EXPECT_EQ(copy->RootPageNo(), 99);
  EXPECT_TRUE(copy->Temporary());
  EXPECT_EQ(copy->SessionID(), 4);
  EXPECT_EQ(copy->TableState(), 17);
  EXPECT_TRUE(copy->NeedRebuild());

  auto other = std::make_unique<TQVTIndexDef>();
  other->SetName("U");
  // SetItem frees the definition it replaces, so the pointer held in copy must not be used from
  // here on.
  target.SetItem(0, std::move(other));
  EXPECT_EQ(target.GetIndexDefByName("u"), target.GetItem(0));
  EXPECT_EQ(target.GetIndexDefByName("T"), nullptr);
}

// Only stored definitions are ever read: whatever the object held before,
// a loaded definition is not temporary and has exactly the stored columns.
TEST(IndexDefTest, LoadingMakesTheDefinitionNonTemporary) {
  TQVTIndexDef def;
  def.SetName("IX");
  // The two columns have opposite settings in both flags, so swapped or lost flag bytes would show
  // when the loaded columns are compared.
  def.AssignByNames({"A", "B"}, {"DESC", ""}, {"", "NO_CASE"});
  TQVTMemoryStream out;
  def.SaveToStream(&out);
  auto in = StreamOf(BytesOf(out));
  TQVTIndexDef loaded;
  loaded.SetTemporary(true);
  loaded.SetSessionID(4);
  // Three columns against the two in the stream: loading has to drop the surplus one.
  loaded.SetColumnCount(3);
  loaded.LoadFromStream(in.get());
  EXPECT_FALSE(loaded.Temporary());
  EXPECT_EQ(loaded.Name(), "IX");
  EXPECT_EQ(loaded.IndexColumns(), def.IndexColumns());
}

TEST(IndexDefTest, MaxIndexedSizeMayCutOnlyWholeTextAndBytes) {
  struct Case {
    TQVTAdvancedFieldType type;
    int32_t size;
    int32_t max_indexed;
    bool accepted;
  };
  // A wide text unit takes 2 bytes: 20 keeps 10 whole units, while 21 and 101 would end inside a
  // unit and are refused. Numbers cannot be cut at all, so an integer accepts 4 and 20 but not 3.
  // 0 passes for text and numbers alike.
  const Case cases[] = {
      {aftString, 50, 20, true},      {aftString, 50, 1, true},     {aftString, 50, 0, true},
      {aftString, 50, 51, true},      {aftString, 10, 100, true},   {aftWideString, 50, 20, true},
      {aftWideString, 50, 21, false}, {aftWideString, 50, 0, true}, {aftWideString, 50, 101, false},
      {aftWideString, 50, 102, true}, {aftBytes, 10, 5, true},      {aftInteger, 0, 20, true},
      {aftInteger, 0, 4, true},       {aftInteger, 0, 3, false},    {aftInteger, 0, 0, true},
      {aftLargeint, 0, 4, false},     {aftDouble, 0, 7, false},     {aftDateTime, 0, 4, false},
      {aftBlob, 0, 6, false},         {aftBlob, 0, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(AdvancedFieldTypeName(c.type)) + " " + std::to_string(c.size) + " / " +
                 std::to_string(c.max_indexed));
    TQVTFieldDef field;
    field.SetName("N");
    field.SetFieldDefDataType(c.type, c.size);
    TQVTIndexColumn column;
    column.SetFieldName("N");
    column.SetMaxIndexedSize(c.max_indexed);
    auto raised = Raised([&] { CheckMaxIndexedSize(column, field); });
    EXPECT_EQ(raised.Code, c.accepted ? 0 : 20163);
    if (!c.accepted) {
      EXPECT_EQ(raised.Message,
                "Invalid maximum indexed size " + std::to_string(c.max_indexed) + " for field 'N'");
    }
  }

  TQVTFieldDefs fields;
  TQVTFieldDef* code = fields.AddCreated();
  code->SetName("Code");
  code->SetFieldDefDataType(aftLargeint, 0);
  TQVTIndexDef index;
  // No field is called Missing, so the check passes over that column instead of raising; only Code
  // is judged.
  index.AssignByNames({"Missing", "Code"}, {"", ""}, {"", ""});
  index.CheckMaxIndexedSizes(fields);  // 20 keeps a whole 8-byte number
  // The setter accepts 2 because it refuses only negative sizes; that 2 would cut an 8-byte number
  // shows only when the column is checked against its field.
  index.Column(1).SetMaxIndexedSize(2);
  EXPECT_EQ(Raised([&] { index.CheckMaxIndexedSizes(fields); }).Code, 20163);
  EXPECT_EQ(Raised([&] { index.Column(1).SetMaxIndexedSize(-1); }).Code, 20163);
  // The refused -1 must leave the earlier size untouched.
  EXPECT_EQ(index.Column(1).MaxIndexedSize(), 2);
}

}  // namespace
}  // namespace qvt
