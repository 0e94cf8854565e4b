/*
 * Evaluates a textual filter against records held in memory. Parsing happens once, in the
 * constructor, where the cursor turns field names into offsets and types. After that a caller
 * alternates AssignCursorBuffer and GetResult, and the result belongs to the buffer assigned last.
 */
#include "engine/sql/table_filter_expression.h"

#include "engine/core/exception.h"
#include "engine/sql/sql_errors.h"
#include "platform/text/name_compare.h"

namespace qvt {

bool TQVTFieldDefsCursor::FindField(std::string_view FieldName, TQVTExprFieldInfo& Info) const {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQVTFieldDef* f = FFieldDefs.Items(i);
    if (!SameName(f->Name(), FieldName)) continue;
    // The index in the definition list serves as the field number. When no name matches, Info
    // stays as the caller passed it, so only the return value tells.
    Info.FieldNo = i;
    Info.Offset = f->MemoryOffset();
    Info.DataSize = f->MemoryDataSize();
    Info.AdvancedFieldType = f->AdvancedFieldType();
    Info.BaseFieldType = f->BaseFieldType();
    Info.FieldSize = f->FieldSize();
    Info.Precision = 0;
    return true;
  }
  return false;
}

void TQVTFieldDefsCursor::ReadClobField(const TQVTExprFieldInfo& Field, const uint8_t* RecordBuffer,
                                        TQVTVariant& Value) {
  if (!FClobReader) QVTRaise(kErrServiceMissing, kMsgServiceMissing, "Reading a CLOB field");
  FClobReader(Field.FieldNo, RecordBuffer, Value);
}

TQVTTableFilterExpression::TQVTTableFilterExpression(const TQVTFieldDefs& FieldDefs,
                                                     std::string_view Filter, bool CaseInsensitive,
                                                     bool PartialKey, TQVTClobReader ClobReader)
    : FCursor(FieldDefs, std::move(ClobReader)) {
  // FCursor is declared before FExpression, so it is complete when the parse receives its address
  // and is destroyed after the expression.
  FExpression.ParseForFilter(&FCursor, Filter, CaseInsensitive, PartialKey);
}

void TQVTTableFilterExpression::AssignCursorBuffer(const uint8_t* Buffer) {
  // Field references only read the buffer.
  uint8_t* buffer = const_cast<uint8_t*>(Buffer);
  FCursor.SetCurrentRecordBuffer(buffer);
  FExpression.AssignCursorBuffer(buffer, false);
}

}  // namespace qvt
