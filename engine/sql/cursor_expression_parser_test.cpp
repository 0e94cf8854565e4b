#include "engine/sql/cursor_expression_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/session.h"
#include "engine/sql/expr_node.h"
#include "testing/session_test_engine.h"

namespace qvt {
namespace {

class CursorExpressionParserTest : public testing::TQVTSessionEngineFixture {
 protected:
  void SetUp() override {
    TQVTSessionEngineFixture::SetUp();
    InstallCursorExpressionParser();
    FSession.SetDatabaseName("MEMORY");
    FSession.SetConnected(true);
    TQVTFieldDefs fields;
    TQVTFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* name = fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 10);
    fields.RecalcFieldOffsets();
    FCursor = std::make_unique<TQVTCursor>(&FSession);
    FCursor->SetTableName("t");
    FCursor->CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    FCursor->OpenTable();
    for (auto [i, n] : std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {3, "c"}}) {
      FCursor->InternalInitRecord(FCursor->CurrentRecordBuffer(), true);
      TQVTVariant v, w;
      v.SetAsInteger(i);
      w.SetAsAnsiString(n);
      FCursor->SetFieldValue(0, v);
      FCursor->SetFieldValue(1, w);
      ASSERT_TRUE(FCursor->TableData()->EditRecord(FCursor.get(), TQVTEditKind::Insert));
    }
  }
  void TearDown() override {
    FCursor.reset();
    FSession.SetConnected(false);
    SetCursorExpressionParser(nullptr);
    TQVTSessionEngineFixture::TearDown();
  }
  int32_t ID() {
    TQVTVariant v;
    FCursor->GetFieldValue(0, v);
    return v.AsInteger();
  }
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) ids.push_back(ID());
    return ids;
  }
  TQVTLocalSession FSession;
  std::unique_ptr<TQVTCursor> FCursor;
};

TEST_F(CursorExpressionParserTest, FiltersLocateAndMatchesParseOverTheCursorsFields) {
  FCursor->ActivateFilters("(ID > 1) and (NAME <> 'c')", false, false);
  EXPECT_EQ(Walk(), std::vector<int32_t>{2});
  EXPECT_EQ(FCursor->GetRecordCount(), 1);
  FCursor->DeactivateFilters();
  FCursor->ActivateFilters("name = 'B'", true, false);  // case-insensitive values
  EXPECT_EQ(Walk(), std::vector<int32_t>{2});
  FCursor->DeactivateFilters();

  TQVTVariant c;
  c.SetAsAnsiString("c");
  FCursor->InternalFirst();
  ASSERT_TRUE(FCursor->Locate("NAME", {&c}, false, false));
  EXPECT_EQ(ID(), 3);
  TQVTVariant none;
  none.SetAsAnsiString("zz");
  EXPECT_FALSE(FCursor->Locate("NAME", {&none}, false, false));
  EXPECT_EQ(ID(), 3);  // a miss keeps the position

  TQVTVariant two;
  two.SetAsInteger(2);
  ASSERT_TRUE(FCursor->IsAnyRecordMatchCondition("ID", doLT, two));
  EXPECT_EQ(ID(), 1);
  TQVTVariant three;
  three.SetAsInteger(3);
  EXPECT_FALSE(FCursor->IsAnyRecordMatchCondition("ID", doGT, three));
  // A text the parser refuses raises its error and leaves no filter.
  EXPECT_THROW(FCursor->ActivateFilters("ID >", false, false), EQVTException);
  EXPECT_FALSE(FCursor->IsFilterApplied());
}

}  // namespace
}  // namespace qvt
