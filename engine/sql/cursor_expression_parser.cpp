#include "engine/sql/cursor_expression_parser.h"

#include <vector>

#include "engine/sql/expr_node.h"
#include "engine/sql/expression.h"
#include "engine/sql/table_filter_expression.h"

namespace qvt {

namespace {

// A Locate or match condition over a cursor's field definitions.
class TQVTCursorSearchExpression final : public TQVTSearchExpression {
 public:
  explicit TQVTCursorSearchExpression(const TQVTFieldDefs& FieldDefs) : FCursor(FieldDefs) {}
  void AssignCursorBuffer(const uint8_t* Buffer) override {
    // Field references only read the buffer.
    uint8_t* buffer = const_cast<uint8_t*>(Buffer);
    FCursor.SetCurrentRecordBuffer(buffer);
    FExpression.AssignCursorBuffer(buffer, false);
  }
  bool GetResult() override { return FExpression.GetResult(); }
  bool IsEmpty() const override { return FExpression.IsEmpty(); }
  void CreateIndexScanConditions(TQVTScanSearchConditionArray&, const TQVTIndexDefs&,
                                 int32_t) override {}
  bool ExtendMultiFieldIndexCondition(TQVTTableScanCondition&, const TQVTIndexDef&) override {
    return false;
  }
  bool RemoveExtractedNode(TQVTExpressionNode*) override { return false; }
  void AddNode(TQVTExpressionNode*) override {}

  TQVTFieldDefsCursor& Cursor() { return FCursor; }
  TQVTExpression& Expression() { return FExpression; }

 private:
  TQVTFieldDefsCursor FCursor;
  TQVTExpression FExpression;
};

TQVTSQLCursorExpressionParser gParser;

}  // namespace

std::unique_ptr<TQVTSearchExpression> TQVTSQLCursorExpressionParser::ParseForFilter(
    TQVTCursor& Cursor, std::string_view FilterText, bool CaseInsensitive, bool PartialKey) {
  return std::make_unique<TQVTTableFilterExpression>(Cursor.FieldDefs(), FilterText,
                                                     CaseInsensitive, PartialKey);
}

std::unique_ptr<TQVTSearchExpression> TQVTSQLCursorExpressionParser::ParseForLocate(
    TQVTCursor& Cursor, std::string_view KeyFields,
    const std::vector<const TQVTVariant*>& KeyValues, bool CaseInsensitive, bool PartialKey) {
  std::vector<TQVTVariant> values(KeyValues.size());
  for (size_t i = 0; i < KeyValues.size(); ++i)
    if (KeyValues[i] != nullptr) values[i].Assign(*KeyValues[i], true);
  auto e = std::make_unique<TQVTCursorSearchExpression>(Cursor.FieldDefs());
  e->Expression().ParseForLocate(&e->Cursor(), KeyFields, std::span<const TQVTVariant>(values),
                                 CaseInsensitive, PartialKey);
  return e;
}

std::unique_ptr<TQVTSearchExpression>
TQVTSQLCursorExpressionParser::ParseForIsAnyRecordMatchCondition(TQVTCursor& Cursor,
                                                                 std::string_view FieldName,
                                                                 uint8_t Operator,
                                                                 const TQVTVariant& Value) {
  auto e = std::make_unique<TQVTCursorSearchExpression>(Cursor.FieldDefs());
  e->Expression().ParseForIsAnyRecordMatchCondition(&e->Cursor(), FieldName,
                                                    static_cast<TQVTDataOperator>(Operator), Value);
  return e;
}

void InstallCursorExpressionParser() { SetCursorExpressionParser(&gParser); }

}  // namespace qvt
