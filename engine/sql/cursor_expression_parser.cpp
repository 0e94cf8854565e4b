/*
 * Turns filter texts, Locate keys and single-field match conditions into search expressions
 * evaluated against raw record buffers. A parse call builds an expression over the cursor's field
 * definitions and gives it a reader that fetches CLOB values through the cursor's table. A record
 * then goes in through AssignCursorBuffer, and GetResult says whether it matches. One parser
 * object serves the whole process once it is installed.
 */
#include "engine/sql/cursor_expression_parser.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr_node.h"
#include "engine/sql/expression.h"
#include "engine/sql/sql_errors.h"
#include "engine/sql/table_filter_expression.h"

namespace qvt {

namespace {

// A reader of CLOB fields through Cursor's table: the table's BLOB stream
// over the record in the buffer, read whole.
TQVTClobReader ClobReaderOf(TQVTCursor& Cursor) {
  // Holds the cursor by reference, so the cursor must outlive the expression that keeps this
  // reader.
  return [&Cursor](int32_t FieldNo, const uint8_t* RecordBuffer, TQVTVariant& Value) {
    TQVTTableData* table = Cursor.TableData();
    if (table == nullptr) QVTRaise(kErrServiceMissing, kMsgServiceMissing, "Reading a CLOB field");
    // The table's stream reads the cursor's current record buffer: point it
    // at the record being evaluated for the call.
    TQVTCursorFields& fields = Cursor.CursorFields();
    uint8_t* const saved = fields.CurrentRecordBuffer;
    fields.CurrentRecordBuffer = const_cast<uint8_t*>(RecordBuffer);
    std::unique_ptr<TQVTStream> stream;
    // Creating the stream may throw. The cursor gets its own buffer back on both paths; otherwise
    // its later field reads would see the evaluated record.
    try {
      stream = table->InternalCreateBlobStream(&Cursor, false, FieldNo, bomRead);
    } catch (...) {
      fields.CurrentRecordBuffer = saved;
      throw;
    }
    fields.CurrentRecordBuffer = saved;
    std::string bytes;
    // With no stream the bytes stay empty and the value becomes an empty string.
    if (stream) {
      stream->Seek(0, soBeginning);
      char chunk[8192];
      for (;;) {
        const int32_t n = stream->Read(chunk, sizeof chunk);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
      }
    }
    if (Cursor.FieldDefs().Items(FieldNo)->BaseFieldType() == bftWideClob) {
      // Two bytes make one UTF-16 unit, so 10 bytes give 5 units; an odd last byte is dropped.
      std::u16string wide(bytes.size() / 2, u'\0');
      std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
      Value.SetAsWideString(wide);
    } else {
      Value.SetAsAnsiString(bytes);
    }
  };
}

// A Locate or match condition over a cursor's field definitions.
class TQVTCursorSearchExpression final : public TQVTSearchExpression {
 public:
  TQVTCursorSearchExpression(const TQVTFieldDefs& FieldDefs, TQVTClobReader ClobReader)
      : FCursor(FieldDefs, std::move(ClobReader)) {}
  void AssignCursorBuffer(const uint8_t* Buffer) override {
    // Field references only read the buffer.
    uint8_t* buffer = const_cast<uint8_t*>(Buffer);
    // Both the field cursor and the expression need the new record before GetResult is called for
    // it.
    FCursor.SetCurrentRecordBuffer(buffer);
    FExpression.AssignCursorBuffer(buffer, false);
  }
  bool GetResult() override { return FExpression.GetResult(); }
  bool IsEmpty() const override { return FExpression.IsEmpty(); }
  // Adds no conditions, so this expression offers no index range to a scan.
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
  // FExpression is parsed against FCursor's address. Declared first, FCursor is destroyed last.
  TQVTFieldDefsCursor FCursor;
  TQVTExpression FExpression;
};

// Has static storage, so the pointer registered below stays valid while the process runs.
TQVTSQLCursorExpressionParser gParser;

}  // namespace

std::unique_ptr<TQVTSearchExpression> TQVTSQLCursorExpressionParser::ParseForFilter(
    TQVTCursor& Cursor, std::string_view FilterText, bool CaseInsensitive, bool PartialKey) {
  return std::make_unique<TQVTTableFilterExpression>(
      Cursor.FieldDefs(), FilterText, CaseInsensitive, PartialKey, ClobReaderOf(Cursor));
}

std::unique_ptr<TQVTSearchExpression> TQVTSQLCursorExpressionParser::ParseForLocate(
    TQVTCursor& Cursor, std::string_view KeyFields,
    const std::vector<const TQVTVariant*>& KeyValues, bool CaseInsensitive, bool PartialKey) {
  // A null entry leaves a default variant in its slot, which keeps the values aligned with the
  // names in KeyFields. The span handed to the parser covers this local vector and is valid only
  // until the function returns.
  std::vector<TQVTVariant> values(KeyValues.size());
  for (size_t i = 0; i < KeyValues.size(); ++i)
    if (KeyValues[i] != nullptr) values[i].Assign(*KeyValues[i], true);
  auto e = std::make_unique<TQVTCursorSearchExpression>(Cursor.FieldDefs(), ClobReaderOf(Cursor));
  // The expression object is on the heap, so the cursor address passed here still holds after the
  // pointer is returned.
  e->Expression().ParseForLocate(&e->Cursor(), KeyFields, std::span<const TQVTVariant>(values),
                                 CaseInsensitive, PartialKey);
  return e;
}

std::unique_ptr<TQVTSearchExpression>
TQVTSQLCursorExpressionParser::ParseForIsAnyRecordMatchCondition(TQVTCursor& Cursor,
                                                                 std::string_view FieldName,
                                                                 uint8_t Operator,
                                                                 const TQVTVariant& Value) {
  auto e = std::make_unique<TQVTCursorSearchExpression>(Cursor.FieldDefs(), ClobReaderOf(Cursor));
  // Operator must hold the number of a TQVTDataOperator, such as doLT.
  e->Expression().ParseForIsAnyRecordMatchCondition(&e->Cursor(), FieldName,
                                                    static_cast<TQVTDataOperator>(Operator), Value);
  return e;
}

void InstallCursorExpressionParser() { SetCursorExpressionParser(&gParser); }

}  // namespace qvt
