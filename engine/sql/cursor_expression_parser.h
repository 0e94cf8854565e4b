// The expression parser as the cursors use it for filter texts, Locate and
// IsAnyRecordMatchCondition.
//
// InstallCursorExpressionParser makes it the parser of the process
// (SetCursorExpressionParser, engine/session/cursor.h); the program that
// links the SQL layer calls it once at start. The expressions bind to the
// cursor's field definitions and read the record buffers the table objects
// hand them.
#pragma once

#include "engine/session/cursor.h"

namespace qvt {

class TQVTSQLCursorExpressionParser final : public TQVTCursorExpressionParser {
 public:
  std::unique_ptr<TQVTSearchExpression> ParseForFilter(TQVTCursor& Cursor,
                                                       std::string_view FilterText,
                                                       bool CaseInsensitive,
                                                       bool PartialKey) override;
  std::unique_ptr<TQVTSearchExpression> ParseForLocate(
      TQVTCursor& Cursor, std::string_view KeyFields,
      const std::vector<const TQVTVariant*>& KeyValues, bool CaseInsensitive,
      bool PartialKey) override;
  std::unique_ptr<TQVTSearchExpression> ParseForIsAnyRecordMatchCondition(
      TQVTCursor& Cursor, std::string_view FieldName, uint8_t Operator,
      const TQVTVariant& Value) override;
};

// Installs one TQVTSQLCursorExpressionParser for the process.
void InstallCursorExpressionParser();

}  // namespace qvt
