/*
 * Exercises table constraints from definition to check. The fixture tests build a small table
 * through Create, whose callback supplies the constraint definitions, and then ask the constraint
 * manager of the cursor's table to judge record buffers made by Row. Row and Manager both go
 * through the cursor, so Create has to run before either. A test that needs a second table drops
 * the cursor first and then the table objects of the shared database. The last test needs no table
 * and turns index definitions straight into constraint definitions.
 */
#include "engine/table/constraint_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/meta/record_layout.h"
#include "testing/expect_raised.h"
#include "testing/table_test_engine.h"

namespace qvt::testing {
namespace {

// Table "t": A integer, B integer, S string(10); primary index "PKAB" on
// (A, B), unique index "US" on S. Records (11, 1, "x") and (12, null, null).
class ConstraintTest : public ::testing::Test {
 protected:
  using Value = std::optional<std::variant<int, std::string>>;

  // Fill runs before the table exists, so it can only describe constraints; a wrong index or field
  // name in them shows up as an error raised out of CreateAndOpen.
  void Create(const std::function<void(TQVTConstraintDefs&)>& Fill) {
    TQVTFieldDefs fields;
    for (auto [name, type, size] : std::vector<std::tuple<const char*, TQVTAdvancedFieldType, int>>{
             {"A", aftInteger, 0}, {"B", aftInteger, 0}, {"S", aftString, 10}}) {
      TQVTFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    }
    fields.RecalcFieldOffsets();
    TQVTIndexDefs indexes;
    TQVTIndexDef* pk = indexes.AddCreated();
    pk->SetName("PKAB");
    pk->SetPrimary(true);
    pk->SetColumnCount(2);
    pk->Column(0).SetFieldName("A");
    pk->Column(0).SetMaxIndexedSize(4);
    pk->Column(1).SetFieldName("B");
    pk->Column(1).SetMaxIndexedSize(4);
    TQVTIndexDef* us = indexes.AddCreated();
    us->SetName("US");
    us->SetUnique(true);
    us->SetColumnCount(1);
    us->Column(0).SetFieldName("S");
    us->Column(0).SetMaxIndexedSize(11);
    TQVTConstraintDefs constraints;
    Fill(constraints);
    FCursor = std::make_unique<TQVTTestCursor>(FDatabase, "t");
    FCursor->CreateAndOpen(fields, indexes, constraints);
    // Both records must go in whatever Fill added: in CasesOfTheFourKinds the second one has a
    // null S although S is declared not null there.
    ASSERT_TRUE(FCursor->Insert(Row(11, 1, std::string("x"))));
    ASSERT_TRUE(FCursor->Insert(Row(12, std::nullopt, std::nullopt)));
  }
  // Builds a record in the cursor's memory layout. The buffer starts zeroed, so a null field keeps
  // zero bytes and a short string is padded: "x" writes one byte and leaves the rest of S at 0.
  // String lengths are not checked, so a value must fit the field's memory size.
  std::vector<uint8_t> Row(Value A, Value B, Value S) const {
    const TQVTFieldDefs& defs = FCursor->FieldDefs();
    std::vector<uint8_t> r(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    const Value values[] = {A, B, S};
    // The bound matches the three fields Create defines; a new field needs a new Row parameter
    // too.
    for (int32_t i = 0; i < 3; ++i) {
      const TQVTFieldDef& f = *defs.Items(i);
      SetFieldNull(r.data(), i, !values[i].has_value());
      if (!values[i]) continue;
      if (const int* n = std::get_if<int>(&*values[i]))
        WriteRecordInteger(r.data() + f.MemoryOffset(), f.MemoryDataSize(), *n);
      else
        std::memcpy(r.data() + f.MemoryOffset(), std::get<std::string>(*values[i]).data(),
                    std::get<std::string>(*values[i]).size());
    }
    return r;
  }
  // Looked up on each call, so after a second Create it answers the new table's manager.
  TQVTBaseConstraintManager& Manager() { return *FCursor->Table().ConstraintManager(); }

  static void AddNotNull(TQVTConstraintDefs& d, const char* Name, const char* Column) {
    TQVTConstraintDefNotNull* c = d.AddNotNull();
    c->SetName(Name);
    c->SetColumnName(Column);
  }
  // A bound left as nullopt is never set on the definition, which makes a one-sided check; the
  // column is fixed to A.
  static void AddCheck(TQVTConstraintDefs& d, const char* Name, std::optional<int> Min,
                       std::optional<int> Max) {
    TQVTConstraintDefCheck* c = d.AddCheck();
    c->SetName(Name);
    c->SetColumnName("A");
    if (Min) c->MinValue().SetAsInteger(*Min);
    if (Max) c->MaxValue().SetAsInteger(*Max);
  }
  // Primary only picks the kind of definition; both kinds share one type and are filled alike.
  // Names are not looked up here, which lets the linking test pass ones that do not exist.
  static void AddKey(TQVTConstraintDefs& d, bool Primary, const char* Name, const char* Index,
                     std::vector<const char*> Columns) {
    TQVTConstraintDefUnique* c = Primary ? d.AddPK() : d.AddUnique();
    c->SetName(Name);
    c->SetIndexName(Index);
    for (const char* col : Columns) c->AddColumn(col, -1);
  }

  // Declared before FCursor, so that the cursor is destroyed first and never outlives its
  // database.
  TQVTTestDatabaseData FDatabase;
  std::unique_ptr<TQVTTestCursor> FCursor;
};

// The constraints are tried in the order they are added here, and that order decides which error a
// record with several violations reports.
TEST_F(ConstraintTest, CasesOfTheFourKinds) {
  Create([](TQVTConstraintDefs& d) {
    AddNotNull(d, "nn_s", "S");
    AddCheck(d, "chk_a", 10, 100);
    AddKey(d, true, "pk", "PKAB", {"A", "B"});
    AddKey(d, false, "uq", "US", {"S"});
  });
  // A positive Code expects an error with Message, to which the loop adds the native error suffix.
  // Raise and Unique go to CheckConstraints as they are.
  struct Case {
    const char* What;
    std::vector<uint8_t> Record;
    bool Raise;
    bool Unique;
    int32_t Code;  // 0: passes; -1: answers false
    std::string Message;
  };
  // The bounds are inclusive: 100 passes, 101 raises 30030 and 9 raises 30029. A primary key is
  // refused only when all its columns are null, so (null, 5) passes and (null, null) does not.
  // With Unique false neither duplicates nor null keys are looked for. A record of 101 with a null
  // S breaks two constraints and reports nn_s, which was added before chk_a.
  const std::vector<Case> cases = {
      {"all hold", Row(50, 7, "y"), true, true, 0, ""},
      {"null S", Row(50, 7, std::nullopt), true, true, 30026,
       "Constraint 'nn_s' violated. Value in field 'S' cannot be null"},
      {"null S without raising", Row(50, 7, std::nullopt), false, true, -1, ""},
      {"above the maximum", Row(101, 7, "y"), true, true, 30030,
       "Constraint 'chk_a' violated. Value in field 'A' cannot be greater than '100'"},
      {"at the maximum", Row(100, 7, "y"), true, true, 0, ""},
      {"below the minimum", Row(9, 7, "y"), true, true, 30029,
       "Constraint 'chk_a' violated. Value in field 'A' cannot be lower than '10'"},
      {"null passes the check", Row(std::nullopt, 7, "y"), true, true, 0, ""},
      {"the first violation wins", Row(101, 7, std::nullopt), true, true, 30026,
       "Constraint 'nn_s' violated. Value in field 'S' cannot be null"},
      {"key all null", Row(std::nullopt, std::nullopt, "y"), true, true, 30330,
       "Constraint 'pk' violated. Value in field 'A,B' cannot be null"},
      {"key partly null", Row(std::nullopt, 5, "y"), true, true, 0, ""},
      {"duplicate key", Row(11, 1, "y"), true, true, 30319,
       "Primary Key constraint 'pk' violated. Duplicate found."},
      {"duplicate key unchecked", Row(11, 1, "y"), true, false, 0, ""},
      {"duplicate key without raising", Row(11, 1, "y"), false, true, -1, ""},
      {"duplicate unique", Row(60, 7, "x"), true, true, 30320,
       "Constraint unique 'uq' violated. Duplicate found."},
      {"key all null unchecked", Row(std::nullopt, std::nullopt, "y"), true, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    bool answer = false;
    const TQVTRaisedError e = RaisedBy([&] {
      // Checked as an insert: no old record and a default record ID. If the call raises, answer
      // keeps its false, so it is compared only in the branch where no error is expected.
      answer = Manager().CheckConstraints(0, c.Record.data(), nullptr, true, TQVTPageItemID(),
                                          c.Raise, c.Unique);
    });
    if (c.Code > 0) {
      EXPECT_EQ(e.Code, c.Code);
      EXPECT_EQ(e.Text, c.Message + " - Native error: " + std::to_string(c.Code));
    } else {
      EXPECT_EQ(e.Code, 0) << e.Text;
      EXPECT_EQ(answer, c.Code == 0);
    }
  }
  // Two null unique keys are duplicates; an unchanged key on update is not.
  FCursor.reset();
  // Removes the old table object, so that Create can set up "t" again with only the unique
  // constraint.
  FDatabase.FreeAllTableData();
  Create([](TQVTConstraintDefs& d) { AddKey(d, false, "uq", "US", {"S"}); });
  // S is null here and in the record (12, null, null) that Create inserted. The values 9 and 9 do
  // not matter, since uq covers S alone.
  EXPECT_FALSE(Manager().CheckConstraints(0, Row(9, 9, std::nullopt).data(), nullptr, true,
                                          TQVTPageItemID(), false, true));
  const std::vector<uint8_t> same = Row(11, 1, "x");
  // The key "x" is already in the table through the first record. Passing the same buffer as new
  // and old record shows that the key did not change, so it must not count as its own duplicate.
  EXPECT_TRUE(Manager().CheckConstraints(0, same.data(), same.data(), false, TQVTPageItemID(0, 0),
                                         false, true));
}

// The text is the same for primary and unique keys, so only the code tells the kinds apart: a
// missing index gives 30325 or 30326. Each case has one wrong name; where the index is wrong, the
// column A exists, and the other way round.
TEST_F(ConstraintTest, LinkingRefusesMissingIndexesAndFieldsByKind) {
  struct Case {
    std::function<void(TQVTConstraintDefs&)> Fill;
    int32_t Code;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {[](auto& d) { AddKey(d, true, "pk", "NOPE", {"A"}); }, 30325, "Index 'NOPE' not found"},
      {[](auto& d) { AddKey(d, false, "uq", "NOPE", {"A"}); }, 30326, "Index 'NOPE' not found"},
      {[](auto& d) { AddKey(d, true, "pk", "PKAB", {"Z"}); }, 30331, "Field 'Z' not found"},
      {[](auto& d) { AddKey(d, false, "uq", "US", {"Z"}); }, 30332, "Field 'Z' not found"},
      {[](auto& d) { AddNotNull(d, "nn", "Z"); }, 30027, "Field 'Z' not found"},
  };
  for (const Case& c : cases) {
    // Create assigns FCursor before CreateAndOpen raises, so the half-made cursor of the previous
    // case has to go first.
    FCursor.reset();
    FDatabase.FreeAllTableData();
    ExpectRaised([&] { Create(c.Fill); }, c.Code,
                 c.Text + " - Native error: " + std::to_string(c.Code));
  }
}

TEST_F(ConstraintTest, AutoNamesAreCutBeforeTheyAreMadeUnique) {
  // As a table name this leaves no room for the whole column name: 200 and 250 characters together
  // pass the limit of 255.
  const std::string longName(200, 'c');
  Create([&](TQVTConstraintDefs& d) {
    AddNotNull(d, "", "S");
    AddNotNull(d, "", "S");
    AddCheck(d, "", std::nullopt, 5);
  });
  const TQVTConstraintDefs& defs = Manager().ConstraintDefs();
  EXPECT_EQ(defs[0]->Name(), "$C_NotNull$t$S");
  EXPECT_NE(defs[1]->Name(), defs[0]->Name());
  // A search with rfind from position 0 is a prefix test: the second name is the first one plus a
  // suffix.
  EXPECT_EQ(defs[1]->Name().rfind("$C_NotNull$t$S", 0), 0u);
  EXPECT_GT(defs[1]->Name().size(), defs[0]->Name().size());
  EXPECT_EQ(defs[2]->Name(), "$C_Check$t$A");

  // Long names: the suffix always survives, so names never collide.
  FCursor.reset();
  FDatabase.FreeAllTableData();
  TQVTFieldDefs fields;
  TQVTFieldDef* f = fields.AddCreated();
  f->SetName(std::string(250, 'f'));
  f->SetFieldDefDataType(aftInteger, 0);
  fields.RecalcFieldOffsets();
  TQVTConstraintDefs constraints;
  // Five equal definitions start from the same automatic name, so only the suffix can tell them
  // apart after the cut.
  for (int i = 0; i < 5; ++i) constraints.AddNotNull()->SetColumnName(std::string(250, 'f'));
  TQVTTestCursor cursor(FDatabase, longName);
  cursor.CreateAndOpen(fields, TQVTIndexDefs(), constraints);
  const TQVTConstraintDefs& made = cursor.Table().ConstraintManager()->ConstraintDefs();
  for (int i = 0; i < made.Count(); ++i) {
    EXPECT_LE(made[i]->Name().size(), 255u);
    // Compares each name with those before it, ten pairs for five names.
    for (int j = 0; j < i; ++j) EXPECT_NE(made[i]->Name(), made[j]->Name());
  }
}

// The table is made without constraints, since only its CreateConstraintManager is under test.
TEST_F(ConstraintTest, ForeignKeysAndUnknownKindsAreNotImplemented) {
  Create([](TQVTConstraintDefs&) {});
  // A foreign key cannot even be made as a definition: CreateConstraintManager
  // refuses the type before it copies anything.
  struct TQVTForeignKey : public TQVTConstraintDef {
    TQVTForeignKey() : TQVTConstraintDef(ctFK) {}
  };
  TQVTConstraintDefs defs;
  defs.InternalAdd(std::make_unique<TQVTForeignKey>());
  ExpectRaised([&] { FCursor->Table().CreateConstraintManager(defs); }, 30058,
               "Not implemented yet - Native error: 30058");
}

TEST(ConvertIndexDefToConstraint, MakesTheConstraintOfPrimaryAndUniqueIndexesOnly) {
  TQVTConstraintDefs defs;
  TQVTIndexDef index;
  index.SetName("ix");
  index.SetColumnCount(2);
  index.Column(0).SetFieldName("a");
  index.Column(1).SetFieldName("b");
  // An index that is neither unique nor primary gives no constraint and leaves defs as it was.
  EXPECT_EQ(ConvertIndexDefToConstraint(index, defs), nullptr);
  index.SetUnique(true);
  TQVTConstraintDefUnique* unique = ConvertIndexDefToConstraint(index, defs);
  ASSERT_NE(unique, nullptr);
  EXPECT_EQ(unique->ConstraintType(), ctUnique);
  EXPECT_EQ(unique->Name(), "C_Unique$a$b");
  EXPECT_EQ(unique->IndexName(), "ix");
  ASSERT_EQ(unique->ColumnCount(), 2);
  EXPECT_EQ(unique->Columns()[1].ColumnName, "b");
  // The index is still marked unique here, so this also shows that primary takes precedence.
  index.SetPrimary(true);
  EXPECT_EQ(ConvertIndexDefToConstraint(index, defs)->Name(), "C_PK$a$b");
  // Uncut, the name would have 262 characters: 5 for "C_PK$", 255 for the column and 2 for "$b".
  index.Column(0).SetFieldName(std::string(255, 'x'));
  EXPECT_EQ(ConvertIndexDefToConstraint(index, defs)->Name().size(), 255u);
  // Four calls were made, but the first one added nothing.
  EXPECT_EQ(defs.Count(), 3);
}

}  // namespace
}  // namespace qvt::testing
