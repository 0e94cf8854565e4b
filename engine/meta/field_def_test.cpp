/*
 * Checks column definitions and their lists from the caller's side: types turned into sizes, sizes
 * into offsets, look-ups, list edits, copying, default texts and starting values. Lists are built
 * through AddFields, which sets names, types and sizes but no offsets, so a test that needs
 * offsets calls RecalcFieldOffsets itself. Refused calls run inside Raised, which hands back the
 * code and message, so the test can go on and look at what the call left behind.
 */
#include "engine/meta/field_def.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/meta/meta_test_support.h"

namespace qvt {
namespace {

using meta_testing::BytesOf;
using meta_testing::Raised;
using meta_testing::StreamOf;
using meta_testing::TFakeDefaultParser;
using meta_testing::TParserGuard;

struct TColumn {
  TQVTAdvancedFieldType Type;
  int32_t Size;
};

// Names follow the position, F0, F1 and so on, which lets the list tests read the order back from
// the names.
void AddFields(TQVTFieldDefs& defs, const std::vector<TColumn>& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    TQVTFieldDef* def = defs.AddCreated();
    def->SetName("F" + std::to_string(i));
    def->SetFieldDefDataType(columns[i].Type, columns[i].Size);
  }
}

TEST(FieldDefTest, SetFieldDefDataTypeTakesTheStorageTypeAndSizes) {
  struct Case {
    TQVTAdvancedFieldType type;
    int32_t size;
    TQVTBaseFieldType base;
    int32_t memory, disk;
  };
  // Character and byte types take one unit more than their size: 20 gives 21 bytes, or 42 for the
  // wide string at two bytes a character. BLOB types are the rows where memory and disk differ, 10
  // against 6.
  const Case cases[] = {
      {aftString, 20, bftVarchar, 21, 21},
      {aftWideString, 20, bftWideVarchar, 42, 42},
      {aftChar, 1, bftChar, 2, 2},
      {aftGuid, 38, bftChar, 39, 39},
      {aftShortint, 0, bftSignedInt8, 1, 1},
      {aftAutoIncCardinal, 0, bftUnsignedInt32, 4, 4},
      {aftLargeint, 0, bftSignedInt64, 8, 8},
      {aftExtended, 0, bftExtended, 10, 10},
      {aftBoolean, 0, bftLogical, 2, 2},
      {aftTimeStamp, 0, bftDateTime, 8, 8},
      {aftBytes, 16, bftBytes, 17, 17},
      {aftBlob, 0, bftBlob, 10, 6},
      {aftMemo, 0, bftClob, 10, 6},
      {aftWideMemo, 0, bftWideClob, 10, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(AdvancedFieldTypeName(c.type)));
    TQVTFieldDef def;
    def.SetFieldDefDataType(c.type, c.size);
    EXPECT_EQ(def.AdvancedFieldType(), c.type);
    EXPECT_EQ(def.BaseFieldType(), c.base);
    EXPECT_EQ(def.FieldSize(), c.size);
    EXPECT_EQ(def.MemoryDataSize(), c.memory);
    EXPECT_EQ(def.DiskDataSize(), c.disk);
  }

  // Starting from a storage type picks its first declared type: bftDateTime gives aftDateTime,
  // although aftTimeStamp in the table above is stored as bftDateTime too.
  TQVTFieldDef def;
  def.SetFieldDefDataType(bftDateTime, 0);
  EXPECT_EQ(def.AdvancedFieldType(), aftDateTime);
  def.SetFieldDefDataType(bftVarchar, 7);
  EXPECT_EQ(def.AdvancedFieldType(), aftString);
  EXPECT_EQ(def.MemoryDataSize(), 8);

  // The definition still holds the bftVarchar set above, which is what the last check of this test
  // relies on.
  auto raised = Raised([&] { def.SetFieldDefDataType(aftUnknown, 0); });
  EXPECT_EQ(raised.Code, 30007);
  EXPECT_EQ(raised.Message, "Unsupported data type 'Unknown'");
  EXPECT_EQ(Raised([&] { def.SetFieldDefDataType(bftBFile, 0); }).Code, 30008);
  EXPECT_EQ(Raised([&] { def.SetFieldDefDataType(bftUnknown, 0); }).Code, 30008);
  EXPECT_EQ(def.BaseFieldType(), bftVarchar);  // a refused type changes nothing
}

TEST(FieldDefsTest, RecalcFieldOffsetsLaysFieldsOutBehindTheNullFlags) {
  struct Case {
    const char* what;
    std::vector<TColumn> columns;
    std::vector<int32_t> memory_offsets, disk_offsets;
    int32_t memory_size, disk_size;
  };
  const TColumn i32{aftInteger, 0}, i64{aftLargeint, 0};
  // Offsets start at ceil(Count / 8). With nine fields that is 2, and the size is 2 + 4 + 8 + 7 *
  // 4 = 42. In the BLOB row the memory size is 1 + 21 + 10 + 4 + 10 + 42 = 88; on disk each of the
  // two BLOBs takes 4 bytes less, which gives 80.
  const Case cases[] = {
      {"no fields", {}, {}, {}, 0, 0},
      {"two fields", {i32, i64}, {1, 5}, {1, 5}, 13, 13},
      {"8 fields: one flag byte",
       {i32, i32, i32, i32, i32, i32, i32, i32},
       {1, 5, 9, 13, 17, 21, 25, 29},
       {1, 5, 9, 13, 17, 21, 25, 29},
       33,
       33},
      {"9 fields: two flag bytes",
       {i32, i64, i32, i32, i32, i32, i32, i32, i32},
       {2, 6, 14, 18, 22, 26, 30, 34, 38},
       {2, 6, 14, 18, 22, 26, 30, 34, 38},
       42,
       42},
      {"BLOBs: 10 bytes in memory, 6 stored",
       {{aftString, 20}, {aftBlob, 0}, i32, {aftMemo, 0}, {aftWideString, 20}},
       {1, 22, 32, 36, 46},
       {1, 22, 28, 32, 38},
       88,
       80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQVTFieldDefs defs;
    AddFields(defs, c.columns);
    defs.RecalcFieldOffsets();
    std::vector<int32_t> memory, disk;
    for (int32_t i = 0; i < defs.Count(); ++i) {
      memory.push_back(defs[i]->MemoryOffset());
      disk.push_back(defs[i]->DiskOffset());
    }
    EXPECT_EQ(memory, c.memory_offsets);
    EXPECT_EQ(disk, c.disk_offsets);
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), c.memory_size);
    EXPECT_EQ(defs.GetDiskRecordBufferSize(), c.disk_size);
  }
}

TEST(FieldDefsTest, ARecordBeyondTheInt32RangeIsRefused) {
  TQVTFieldDefs defs;
  // Each field fits the 32-bit range by itself with 1500000001 bytes; only the sum of 3000000003
  // with the flag byte passes it.
  AddFields(defs, {{aftString, 1500000000}, {aftString, 1500000000}});
  auto raised = Raised([&] { defs.RecalcFieldOffsets(); });
  EXPECT_EQ(raised.Code, 10437);
  EXPECT_EQ(raised.Message, "Record size exceeds 2147483647 bytes");
  // The buffer size is summed anew from the data sizes, so it raises by itself and not because the
  // layout call failed before.
  EXPECT_EQ(Raised([&] { defs.GetMemoryRecordBufferSize(); }).Code, 10437);
}

TEST(FieldDefsTest, LookUpsByNameIgnoreCaseAndByObjectID) {
  TQVTFieldDefs defs;
  AddFields(defs, {{aftInteger, 0}, {aftString, 5}, {aftInteger, 0}});
  defs[0]->SetName("Id");
  defs[1]->SetName("Straße");
  // SetName does not look for duplicates, so a list can come to hold two names that differ only in
  // case.
  defs[2]->SetName("id");  // a second "id": look-ups find the first
  for (int32_t i = 0; i < 3; ++i) defs[i]->SetObjectID(100 + i);
  EXPECT_EQ(defs.GetDefNumberByName("ID"), 0);
  // Ignoring case does not turn ß into SS, so this spelling finds nothing, while STRAßE differs
  // from the stored name only in the case of the other letters.
  EXPECT_EQ(defs.GetDefNumberByName("STRASSE"), -1);
  EXPECT_EQ(defs.GetDefNumberByName("STRAßE"), 1);
  EXPECT_EQ(defs.GetFieldDefByName("straße"), defs[1]);
  EXPECT_EQ(defs.GetDefByName("nope"), nullptr);
  EXPECT_EQ(defs.GetDefNumberByObjectId(102), 2);
  EXPECT_EQ(defs.GetDefByObjectId(101), defs[1]);
  // The loop above gave out the ids 100 to 102, so no entry carries -1, the id of a new
  // definition.
  EXPECT_EQ(defs.GetDefByObjectId(-1), nullptr);
}

TEST(FieldDefsTest, ListOperationsKeepOrderAndRefuseBadPositions) {
  TQVTFieldDefs defs;
  AddFields(defs, {{aftInteger, 0}, {aftInteger, 0}, {aftInteger, 0}});
  auto names = [&] {
    std::string s;
    for (int32_t i = 0; i < defs.Count(); ++i) s += defs[i]->Name() + " ";
    return s;
  };
  // The second argument is the position the entry has afterwards: F0 goes from 0 to 2 and the
  // others close up. The next call takes it from 2 back to 1.
  defs.Move(0, 2);
  EXPECT_EQ(names(), "F1 F2 F0 ");
  defs.Move(2, 1);
  EXPECT_EQ(names(), "F1 F0 F2 ");
  auto extra = std::make_unique<TQVTFieldDef>();
  extra->SetName("X");
  // A position equal to the count is accepted and appends; position 5 in a list of three is
  // refused further down.
  defs.Insert(3, std::move(extra));
  EXPECT_EQ(names(), "F1 F0 F2 X ");
  defs.Delete(0);
  EXPECT_EQ(names(), "F0 F2 X ");

  auto raised = Raised([&] { defs.Delete(3); });
  EXPECT_EQ(raised.Code, 10435);
  EXPECT_EQ(raised.Message, "List index out of bounds (3)");
  EXPECT_EQ(Raised([&] { defs.Move(-1, 0); }).Code, 10435);
  EXPECT_EQ(Raised([&] { defs.Insert(5, std::make_unique<TQVTFieldDef>()); }).Code, 10435);
  EXPECT_EQ(Raised([&] { defs.Items(3); }).Code, 10435);
  // None of the refused calls changed the list.
  EXPECT_EQ(names(), "F0 F2 X ");
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);

  // The base list does not know which class its entries have, so it cannot create one itself.
  TQVTMetaObjectDefs base;
  raised = Raised([&] { base.InternalAddCreated(); });
  EXPECT_EQ(raised.Code, 30339);
  EXPECT_EQ(raised.Message,
            "The method 'InternalAddCreated' not overrided in class 'TQVTMetaObjectDefs'");
  // The four bytes are a count of one, low byte first, so loading has to create an entry and ends
  // in the same error.
  auto in = StreamOf({1, 0, 0, 0});
  EXPECT_EQ(Raised([&] { base.LoadFromStream(in.get()); }).Code, 30339);
}

TEST(FieldDefsTest, AssignCopiesEveryDefinitionAndRefusesDuplicateNames) {
  TQVTFieldDefs source;
  AddFields(source, {{aftString, 10}, {aftAutoIncWord, 0}});
  source[0]->SetName("Name");
  source[0]->SetObjectID(7);
  source[0]->SetSchemaName("S");
  // Set to a value other than the default 0, so that the check on the target can tell a copied
  // reference from one left alone.
  source[0]->SetFieldNoReference(3);
  source[0]->DefaultValue().SetAsAnsiString("x");
  source[1]->SetAutoincIncrement(5);
  source[1]->SetAutoincCycled(true);
  source.RecalcFieldOffsets();

  TQVTFieldDefs target;
  AddFields(target, {{aftInteger, 0}});
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target[0]->Name(), "Name");
  EXPECT_EQ(target[0]->ObjectID(), 7);
  EXPECT_EQ(target[0]->SchemaName(), "S");
  EXPECT_EQ(target[0]->FieldNoReference(), 0);  // kept by the cursor, never copied
  EXPECT_EQ(target[0]->MemoryDataSize(), 11);
  EXPECT_EQ(target[1]->MemoryOffset(), source[1]->MemoryOffset());
  EXPECT_EQ(target[1]->AutoincIncrement(), 5);
  EXPECT_TRUE(target[1]->AutoincCycled());
  source[0]->DefaultValue().SetAsAnsiString("changed");
  EXPECT_EQ(target[0]->DefaultValue().AsAnsiString(), "x");  // a copy, not a link

  // NAME equals Name when case is ignored. Assign drops the old entries and adds the copies one by
  // one, so the refusal of the second leaves just the first in the target: a failed Assign does
  // not bring the old list back.
  source[1]->SetName("NAME");
  auto raised = Raised([&] { target.Assign(source); });
  EXPECT_EQ(raised.Code, 10424);
  EXPECT_EQ(raised.Message, "Duplicate field name NAME");
  EXPECT_EQ(target.Count(), 1);
}

TEST(FieldDefTest, DefaultTextsBecomeExpressionsOnlyByTheThreeRules) {
  // The guard gets the parser's address, so the parser is declared first and is destroyed last.
  TFakeDefaultParser parser;
  TParserGuard guard(&parser);
  struct Case {
    const char* what;
    std::string text;  // empty: an integer default
    bool kept;
  };
  const Case cases[] = {
      {"a constant keeps no expression", "0", false},
      {"a function of the moment is kept", "NOW", true},
      {"an expression reading a field is not kept", "FIELD", false},
      {"text that does not parse is not kept", "hello", false},
      {"an evaluation that fails keeps none", "BOOM", false},
      {"a default that is not text is never parsed", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One parser serves all cases, so its counter starts again for each.
    parser.Parses = 0;
    TQVTFieldDef def;
    def.SetFieldDefDataType(aftString, 20);
    TQVTVariant value;
    if (c.text.empty())
      value.SetAsInteger(5);
    else
      value.SetAsAnsiString(c.text);
    def.SetDefaultValue(value);
    EXPECT_EQ(def.DefaultValueExpr() != nullptr, c.kept);
    // Has to come before the load and the assignment below, which test the default again with the
    // same parser.
    EXPECT_EQ(parser.Parses, c.text.empty() ? 0 : 1);

    // Loading and assigning test the default again.
    TQVTMemoryStream out;
    // The stream holds the default value but no expression, so a kept expression in the loaded
    // definition was built on loading.
    def.SaveToStream(&out);
    auto in = StreamOf(BytesOf(out));
    TQVTFieldDef loaded;
    loaded.LoadFromStream(in.get());
    EXPECT_EQ(loaded.DefaultValueExpr() != nullptr, c.kept);
    TQVTFieldDef assigned;
    assigned.Assign(def);
    EXPECT_EQ(assigned.DefaultValueExpr() != nullptr, c.kept);
  }
}

// The text is the one that the fake parser turns into a kept expression. With no parser set, the
// definition still takes it and holds it as plain text.
TEST(FieldDefTest, WithoutAParserNoTextIsAnExpression) {
  TQVTFieldDef def;
  def.SetFieldDefDataType(aftString, 20);
  TQVTVariant value;
  value.SetAsAnsiString("NOW");
  def.SetDefaultValue(value);
  EXPECT_EQ(def.DefaultValueExpr(), nullptr);
  EXPECT_EQ(def.DefaultValue().AsAnsiString(), "NOW");
}

TEST(FieldDefTest, NewDefinitionsStartFromTheDocumentedDefaults) {
  TQVTFieldDef def;
  EXPECT_EQ(def.Name(), "");
  EXPECT_EQ(def.ObjectID(), -1);
  EXPECT_EQ(def.SchemaID(), -1);
  EXPECT_EQ(def.BaseFieldType(), bftUnknown);
  EXPECT_EQ(def.AdvancedFieldType(), aftUnknown);
  EXPECT_TRUE(def.DefaultValue().IsNull());
  EXPECT_EQ(def.DefaultValue().DataType(), bftUnknown);
  EXPECT_EQ(def.BLOBCompressionAlgorithm(), acaNone);
  // This number comes from Settings(), unlike the other starting values of the field definition,
  // which are initializers in its class.
  EXPECT_EQ(def.BLOBBlockSize(), 102400);
  EXPECT_EQ(def.AutoincIncrement(), 1);
  EXPECT_EQ(def.AutoincMaxValue(), INT64_MAX);
  EXPECT_FALSE(def.AutoincCycled());
}

}  // namespace
}  // namespace qvt
