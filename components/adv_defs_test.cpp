/*
 * Checks the definition lists and their conversions on definitions built in memory, without a
 * dataset or a table. The index tests send user definitions to the engine form and back, then on
 * to the platform form. The column tests do the same with constraints, setting by hand the
 * ObjectIDs that tie a constraint to its column. Each failure case checks both the error code and
 * the message text.
 */
#include "components/adv_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/components_errors.h"
#include "engine/core/exception.h"
#include "engine/table/constraint_manager.h"
#include "platform/os/settings.h"
#include "testing/expect_raised.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;

// The columns an index may name in these tests. "Zip" is not among them, and the missing-field
// case relies on that.
TFieldDefs PlatformFields() {
  TFieldDefs defs;
  defs.Add("ID", ftInteger);
  defs.Add("Code", ftString, 10);
  defs.Add("Name", ftString, 30);
  defs.Add("City", ftString, 30);
  return defs;
}

// Runs FillEngineIndexDef over a table of inputs, then over its three error cases.
TEST(AdvIndexDefsTest, EngineIndexColumnsFollowTheListsAndTheOptions) {
  const TFieldDefs fields = PlatformFields();
  struct Case {
    const char* Fields;
    const char* DescFields;
    const char* CaseInsFields;
    const char* Sizes;
    TIndexOptions Options;
    // One expected value per index column; the length of Desc also gives the expected column
    // count.
    std::vector<bool> Desc, CaseIns;
    std::vector<int32_t> MaxSizes;
  };
  // The rows cover an option applied to all columns, a list overriding the option, a list in other
  // case with blanks in Fields, an empty size entry, and a size list shorter than Fields.
  const Case cases[] = {
      {"Name,City", "", "", "", ixDescending, {true, true}, {false, false}, {20, 20}},
      {"Name;City", "City", "", "", ixDescending, {false, true}, {false, false}, {20, 20}},
      {"Name; City", "", "name", "", ixCaseInsensitive, {false, false}, {true, false}, {20, 20}},
      {"ID;Name;City",
       "",
       "",
       "10;;30",
       0,
       {false, false, false},
       {false, false, false},
       {10, 20, 30}},
      {"ID;Name;City", "", "", "10", 0, {false, false, false}, {false, false, false}, {10, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + " / " + c.Sizes);
    TQVTIndexDef def;
    FillEngineIndexDef(def, "ix", c.Fields, fields, c.Sizes, c.CaseInsFields, c.DescFields, false,
                       c.Options);
    // Has to stop the test on failure, because the loop below indexes the expected vectors by
    // column number.
    ASSERT_EQ(def.ColumnCount(), static_cast<int32_t>(c.Desc.size()));
    for (int32_t i = 0; i < def.ColumnCount(); ++i) {
      EXPECT_EQ(def.Column(i).Descending(), c.Desc[i]) << i;
      EXPECT_EQ(def.Column(i).CaseInsensitive(), c.CaseIns[i]) << i;
      EXPECT_EQ(def.Column(i).MaxIndexedSize(), c.MaxSizes[i]) << i;
    }
  }
  // One definition serves all three error cases, since none of them looks at its content
  // afterwards.
  TQVTIndexDef def;
  ExpectRaisedMessage([&] { FillEngineIndexDef(def, "", "ID", fields, "", "", "", false, 0); },
                      kErrInvalidIndexName, "Invalid index name ''");
  ExpectRaisedMessage([&] { FillEngineIndexDef(def, "ix", "", fields, "", "", "", false, 0); },
                      kErrIndexWithoutFields, "Cannot find index field ''");
  // "ID" is accepted first, so the message shows that the field at fault is named and not the
  // whole list.
  ExpectRaisedMessage(
      [&] { FillEngineIndexDef(def, "ix", "ID;Zip", fields, "", "", "", false, 0); },
      kErrIndexFieldMissing, "Cannot find index field 'Zip'");
}

// Follows five indexes through the engine form, the constraints, the user-level form and the
// platform form, then tests filtering and deletion on the result.
TEST(AdvIndexDefsTest, KeysBecomeConstraintsAndComeBackAsUserDefinitions) {
  TQVTAdvIndexDefs adv;
  adv.Add("Pk", "ID;Code", ixPrimary);
  // Descending is given both as option and as list. Only the list comes back from the engine form.
  adv.Add("ByName", "Name", ixUnique | ixDescending, false, "Name", "Name", "12");
  adv.Add("Plain", "City", 0);
  // This entry has the word in its name but no flag, and the next has the flag but not the word,
  // so each tests one half of the filter in Assign.
  adv.Add("mytemporaryindex", "City", 0);
  adv.Add("Session", "City", 0, true);
  TQVTIndexDefs engine;
  ConvertAdvIndexDefsToEngine(adv, PlatformFields(), engine);
  ASSERT_EQ(engine.Count(), 5);
  EXPECT_TRUE(engine.Items(0)->Primary());
  EXPECT_TRUE(engine.Items(1)->Unique());

  // Only "ID" is defined, although the indexes use other columns too: the key constraints take
  // their column names from the index, not from this list.
  TQVTAdvFieldDefs fields;
  fields.Add("ID", aftInteger);
  TQVTFieldDefs engineFields;
  TQVTConstraintDefs constraints;
  ConvertAdvFieldDefsToEngine(fields, engineFields, engine, constraints);
  // "ID" is not required and has no bounds, so both constraints come from the primary and the
  // unique index; the other three indexes add none.
  ASSERT_EQ(constraints.Count(), 2);
  EXPECT_EQ(constraints.Items(0)->ConstraintType(), ctPK);
  EXPECT_EQ(constraints.Items(0)->Name(), "C_PK$ID$Code");
  EXPECT_EQ(static_cast<TQVTConstraintDefUnique*>(constraints.Items(0))->IndexName(), "Pk");
  EXPECT_EQ(constraints.Items(1)->Name(), "C_Unique$Name");

  TQVTAdvIndexDefs back;
  ConvertEngineIndexDefsToAdv(engine, back);
  ASSERT_EQ(back.Count(), 5);
  EXPECT_EQ(back[0].Fields, "ID;Code");
  EXPECT_EQ(back[0].Options, static_cast<TIndexOptions>(ixPrimary));
  // No sizes were given for "Pk", so each of its two columns reports the default.
  EXPECT_EQ(back[0].MaxIndexedSizes, "20;20");
  EXPECT_EQ(back[1].DescFields, "Name");
  EXPECT_EQ(back[1].CaseInsFields, "Name");
  EXPECT_EQ(back[1].MaxIndexedSizes, "12");
  EXPECT_TRUE(back[4].Temporary);

  // The platform form gains the options the lists imply.
  TIndexDefs platform;
  ConvertAdvIndexDefsToIndexDefs(back, platform);
  // Fields, DescFields and CaseInsFields of "ByName" are all "Name", so both options are added.
  EXPECT_EQ(platform[1].Options & (ixDescending | ixCaseInsensitive),
            static_cast<TIndexOptions>(ixDescending | ixCaseInsensitive));
  // "Plain" covers "City" while its lists are empty, so nothing matches and no option appears.
  EXPECT_EQ(platform[2].Options, 0u);

  TQVTAdvIndexDefs kept;
  kept.Assign(back, true);
  // Five entries less the two temporary ones leave Pk, ByName and Plain, which puts Plain at
  // position 2.
  ASSERT_EQ(kept.Count(), 3);
  EXPECT_EQ(kept[2].Name, "Plain");
  EXPECT_NE(kept.Find("byname"), nullptr);
  // Found in spite of the different case. The same name deleted again below must raise.
  kept.DeleteIndexDef("BYNAME");
  EXPECT_EQ(kept.Find("ByName"), nullptr);
  ExpectRaisedMessage([&] { kept.DeleteIndexDef("ByName"); }, kErrAdvIndexNotFound,
                      "Index 'ByName' not found");
}

// Takes four columns to the engine form and back, then to the platform form, and ends with
// constraints whose column does not exist.
TEST(AdvFieldDefsTest, ColumnsTravelBetweenTheLevels) {
  TQVTAdvFieldDefs adv;
  EXPECT_EQ(adv.AddFieldDef().BLOBBlockSize, Settings().DefaultBLOBBlockSize);
  adv.Clear();
  adv.Add("ID", aftAutoInc, 0, true);
  // The reference stays usable after later Add calls because the list holds its entries on the
  // heap.
  TQVTAdvFieldDef& amount = adv.Add("Amount", aftCurrency);
  amount.MinValue().SetAsCurrency(0);
  amount.MaxValue().SetAsCurrency(1000);
  amount.DefaultValue().SetAsCurrency(5);
  TQVTAdvFieldDef& note = adv.Add("Note", aftMemo, 0, false, acaZLIB, 6);
  // Forces the fallback, so the engine column must report 102400.
  note.BLOBBlockSize = 0;
  adv.Add("Name", aftString, 40, true);
  TQVTFieldDefs engine;
  TQVTConstraintDefs constraints;
  ConvertAdvFieldDefsToEngine(adv, engine, TQVTIndexDefs(), constraints);
  ASSERT_EQ(engine.Count(), 4);
  EXPECT_EQ(engine.Items(2)->BLOBBlockSize(), 102400);
  EXPECT_EQ(engine.Items(2)->BLOBCompressionAlgorithm(), acaZLIB);
  EXPECT_EQ(engine.Items(1)->DefaultValue().AsCurrency(), 5);
  // ID gives NOT NULL, Amount a check and Name NOT NULL, in column order; Note gives nothing.
  ASSERT_EQ(constraints.Count(), 3);
  EXPECT_EQ(constraints.Items(0)->ConstraintType(), ctNotNull);
  EXPECT_EQ(constraints.Items(1)->ConstraintType(), ctCheck);
  EXPECT_EQ(constraints.Items(2)->ConstraintType(), ctNotNull);
  // The index list is empty, so with column constraints skipped nothing is left to add.
  TQVTConstraintDefs none;
  ConvertAdvFieldDefsToEngine(adv, engine, TQVTIndexDefs(), none, true);
  EXPECT_EQ(none.Count(), 0);

  // Back, with the constraints tied to the columns by ObjectID.
  for (int32_t i = 0; i < engine.Count(); ++i) {
    // IDs 100 to 103 stand for ID, Amount, Note and Name. The field reference equals the position
    // because the same list is passed below as both visible and full list.
    engine.Items(i)->SetObjectID(100 + i);
    engine.Items(i)->SetFieldNoReference(i);
  }
  static_cast<TQVTColumnConstraintDef*>(constraints.Items(0))->SetColumnObjectID(100);
  static_cast<TQVTColumnConstraintDef*>(constraints.Items(1))->SetColumnObjectID(101);
  // Name is the fourth column, hence 103; 102 belongs to Note, which has no constraint.
  static_cast<TQVTColumnConstraintDef*>(constraints.Items(2))->SetColumnObjectID(103);
  TQVTAdvFieldDefs back;
  ConvertEngineFieldDefsToAdv(engine, engine, constraints, back);
  ASSERT_EQ(back.Count(), 4);
  EXPECT_TRUE(back[0].Required);
  EXPECT_FALSE(back[1].Required);
  EXPECT_EQ(back[1].MaxValue().AsCurrency(), 1000);
  EXPECT_EQ(back[1].ObjectID, 101);
  EXPECT_EQ(back[2].BLOBCompressionMode, 6);
  EXPECT_EQ(back[3].Size, 40);
  // The platform form: required except auto-increment columns.
  TFieldDefs platform;
  ConvertEngineFieldDefsToFieldDefs(engine, constraints, platform);
  EXPECT_EQ(platform[0].DataType, ftAutoInc);
  EXPECT_FALSE(platform[0].Required);
  EXPECT_TRUE(platform[3].Required);
  EXPECT_EQ(platform[3].Size, 40);
  EXPECT_EQ(platform[2].DataType, ftMemo);

  // No column has ObjectID 7, so the lookup fails at the first constraint.
  static_cast<TQVTColumnConstraintDef*>(constraints.Items(0))->SetColumnObjectID(7);
  ExpectRaisedMessage([&] { ConvertEngineFieldDefsToAdv(engine, engine, constraints, back); },
                      kErrNotNullColumnMissing, "Field #7 not found");
  // Restored so that the NOT NULL constraint passes and the check on column 8 is the one that
  // raises.
  static_cast<TQVTColumnConstraintDef*>(constraints.Items(0))->SetColumnObjectID(100);
  static_cast<TQVTColumnConstraintDef*>(constraints.Items(1))->SetColumnObjectID(8);
  ExpectRaisedMessage([&] { ConvertEngineFieldDefsToAdv(engine, engine, constraints, back); },
                      kErrCheckColumnMissing, "Field #8 not found");

  ExpectRaisedMessage([&] { back.DeleteFieldDef("nothing"); }, kErrAdvFieldNotFound,
                      "Field 'nothing' not found");
  // The failed conversion above had already filled all four columns before it reached the
  // constraints, so removing Note leaves three.
  back.DeleteFieldDef("NOTE");
  EXPECT_EQ(back.Count(), 3);
  EXPECT_NE(back.Find("name"), nullptr);
}

// Checks the type mapping one by one, then through the list converters.
TEST(AdvFieldDefsTest, PlatformTypesMapToTheFirstDeclaredType) {
  // Several platform types meet in one engine type here: ftFloat and ftBCD in aftDouble,
  // ftTypedBinary and ftOraClob in aftBlob.
  const std::pair<TFieldType, TQVTAdvancedFieldType> cases[] = {
      {ftSmallint, aftSmallint}, {ftWord, aftWord},           {ftFloat, aftDouble},
      {ftBCD, aftDouble},        {ftWideString, aftWideChar}, {ftFixedChar, aftChar},
      {ftLargeint, aftLargeint}, {ftAutoInc, aftAutoInc},     {ftTypedBinary, aftBlob},
      {ftOraClob, aftBlob}};
  TFieldDefs platform;
  for (const auto& [type, expected] : cases) {
    EXPECT_EQ(PlatformToEngineFieldType(type), expected) << static_cast<int>(type);
    // The name is built before the field is added, so the fields are F0 to F9 in the order of the
    // cases, and the positions used below follow from that.
    platform.Add("F" + std::to_string(platform.Count()), type, 5);
  }
  TQVTAdvFieldDefs adv;
  ConvertFieldDefsToAdvFieldDefs(platform, adv);
  ASSERT_EQ(adv.Count(), platform.Count());
  // Position 4 is the ftWideString case, which also returns to ftWideString below.
  EXPECT_EQ(adv[4].DataType, aftWideChar);
  EXPECT_EQ(adv[4].Size, 5);
  TFieldDefs again;
  ConvertAdvFieldDefsToFieldDefs(adv, again);
  EXPECT_EQ(again[4].DataType, ftWideString);
  TQVTFieldDefs engine;
  ConvertFieldDefsToEngine(platform, engine);
  EXPECT_EQ(engine.Items(2)->AdvancedFieldType(), aftDouble);
  ExpectRaisedMessage([] { PlatformToEngineFieldType(ftADT); }, 30289, "Unknown DataType: '26'");
  // One input covers a comma as separator, blanks around names, an empty entry that is kept and a
  // closing separator that adds none.
  EXPECT_EQ(SplitFieldNamesKeepEmpty(" A , B;;C;"), (std::vector<std::string>{"A", "B", "", "C"}));
}

}  // namespace
}  // namespace qvt
