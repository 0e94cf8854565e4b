/*
 * Tests copying a constraint list and the index checks of unique columns, all in memory without a
 * stream. The copy test fills a list with the four supported kinds, assigns it to a second list
 * and compares kinds, names, IDs and bounds. It then assigns a list holding an unsupported kind to
 * see the error. Errors are caught through Raised, which gives their code and message.
 */
#include "engine/meta/constraint_defs.h"

#include <gtest/gtest.h>

#include "engine/meta/meta_test_support.h"

namespace qvt {
namespace {

using meta_testing::Raised;

// A kind of constraint the engine does not build.
class TForeignKeyDef : public TQVTConstraintDef {
 public:
  TForeignKeyDef() : TQVTConstraintDef(ctFK) {}
};

TEST(ConstraintDefsTest, AssignMakesEachDefinitionOfItsKind) {
  TQVTConstraintDefs source;
  TQVTConstraintDefCheck* ck = source.AddCheck();
  ck->SetName("CK");
  ck->SetNames("Price", "Goods", "Main");
  ck->SetTableSchemaName("dbo");
  ck->SetColumnObjectID(4);
  ck->MinValue().SetAsDouble(0.5);
  ck->MaxValue().SetAsDouble(99.5);
  source.AddNotNull()->SetNames("Name", "Goods", "");
  TQVTConstraintDefPrimary* pk = source.AddPK();
  pk->AddColumn("ID", 1);
  pk->AddColumn("Part", 2);
  pk->SetIndexObjectID(8);
  source.AddUnique()->AddColumn("Code", 3);
  source.AddNotNull();  // an unnamed one: names need not differ
  source.AddNotNull();

  TQVTConstraintDefs target;
  target.Assign(source);
  ASSERT_EQ(target.Count(), 6);
  const TQVTConstraintType kinds[] = {ctCheck, ctNotNull, ctPK, ctUnique, ctNotNull, ctNotNull};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(target[i]->ConstraintType(), kinds[i]);
    EXPECT_STREQ(target[i]->ClassName(), source[i]->ClassName());
    // Different pointers show that Assign made new objects instead of sharing the source's.
    EXPECT_NE(target[i], source[i]);
  }
  const auto* ck2 = static_cast<const TQVTConstraintDefCheck*>(target[0]);
  EXPECT_EQ(ck2->ColumnName(), "Price");
  EXPECT_EQ(ck2->TableName(), "Goods");
  EXPECT_EQ(ck2->SchemaName(), "Main");  // SetNames fills the definition's schema name
  EXPECT_EQ(ck2->TableSchemaName(), "dbo");
  EXPECT_EQ(ck2->ColumnObjectID(), 4);
  EXPECT_EQ(ck2->MaxValue().AsDouble(), 99.5);
  ck->MinValue().SetAsDouble(7);
  EXPECT_EQ(ck2->MinValue().AsDouble(), 0.5);  // copied, not linked
  const auto* pk2 = static_cast<const TQVTConstraintDefPrimary*>(target[2]);
  EXPECT_EQ(pk2->Columns(), pk->Columns());
  EXPECT_EQ(pk2->IndexObjectID(), 8);

  TQVTConstraintDefs unsupported;
  unsupported.AddNotNull();
  unsupported.InternalAdd(std::make_unique<TForeignKeyDef>());
  // The not-null item is copied first, then ctFK finds no class and Assign raises. The target was
  // cleared before that, so ck2 and pk2 must not be used from here on.
  auto raised = Raised([&] { target.Assign(unsupported); });
  EXPECT_EQ(raised.Code, 30035);
  EXPECT_EQ(raised.Message, "Not implemented yet");
}

// New items come from AddCheck, AddPK and the like, which name the kind; the general
// InternalAddCreated has no kind to go by and raises.
TEST(ConstraintDefsTest, TheListHasNoClassOfItsOwnToCreate) {
  TQVTConstraintDefs defs;
  auto raised = Raised([&] { defs.InternalAddCreated(); });
  EXPECT_EQ(raised.Code, 30339);
  EXPECT_EQ(raised.Message,
            "The method 'InternalAddCreated' not overrided in class 'TQVTConstraintDefs'");
}

TEST(ConstraintDefsTest, UniqueColumnsAreCheckedByPosition) {
  TQVTConstraintDefUnique def;
  def.AddColumn("A", 1);
  def.SetColumn(0, "B", 2);
  def.SetColumnObjectID(0, 5);
  EXPECT_EQ(def.Columns(), (std::vector<TQVTConstraintColumn>{{"B", 5}}));
  // With one column, index 1 equals the count and is the first one outside.
  EXPECT_EQ(Raised([&] { def.SetColumn(1, "C", 3); }).Code, 10435);
  EXPECT_EQ(Raised([&] { def.SetColumnObjectID(-1, 3); }).Code, 10435);
  // Growing from 1 to 3 keeps B and appends two default columns, so index 2 has ID -1.
  def.SetColumnCount(3);
  EXPECT_EQ(def.Columns()[2].ColumnObjectID, -1);
}

}  // namespace
}  // namespace qvt
