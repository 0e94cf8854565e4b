// Fixtures of the expression tests: a cursor over one record buffer, and
// helpers that parse and evaluate texts.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/meta/record_layout.h"
#include "engine/sql/expression.h"
#include "engine/types/text_value.h"
#include "platform/text/name_compare.h"

namespace qvt::testing {

// A cursor of a few fields over one in-memory record, laid out as
// record_layout.h describes.
class TFakeCursor : public TQVTExprCursor {
 public:
  struct TField {
    std::string Name;
    TQVTAdvancedFieldType Type;
    int32_t Size;
  };
  explicit TFakeCursor(std::vector<TField> Fields) : FFields(std::move(Fields)) {
    int32_t offset = NullFlagsSize(static_cast<int32_t>(FFields.size()));
    for (size_t i = 0; i < FFields.size(); ++i) {
      TQVTExprFieldInfo info;
      info.FieldNo = static_cast<int32_t>(i);
      info.Offset = offset;
      info.AdvancedFieldType = FFields[i].Type;
      info.BaseFieldType = AdvancedToBaseFieldType(FFields[i].Type);
      info.FieldSize = FFields[i].Size;
      info.DataSize = GetValueSize(info.BaseFieldType, FFields[i].Size);
      offset += info.DataSize;
      FInfos.push_back(info);
    }
    FBuffer.assign(static_cast<size_t>(offset), 0);
    for (size_t i = 0; i < FFields.size(); ++i) SetNull(static_cast<int32_t>(i));
    FCurrent = FBuffer.data();
  }

  bool FindField(std::string_view FieldName, TQVTExprFieldInfo& Info) const override {
    for (size_t i = 0; i < FFields.size(); ++i)
      if (SameName(FFields[i].Name, FieldName)) {
        Info = FInfos[i];
        return true;
      }
    return false;
  }
  uint8_t* CurrentRecordBuffer() const override { return FCurrent; }
  void SetCurrentRecordBuffer(uint8_t* Buffer) override { FCurrent = Buffer; }
  void ReadClobField(const TQVTExprFieldInfo&, const uint8_t*, TQVTVariant& Value) override {
    Value.Clear(bftClob);
  }

  // Writes Value (converted to the field's storage type) into the record.
  void Set(int32_t FieldNo, const TQVTVariant& Value) {
    const TQVTExprFieldInfo& f = FInfos[static_cast<size_t>(FieldNo)];
    if (Value.IsNull()) {
      SetNull(FieldNo);
      return;
    }
    TQVTVariant v;
    v.Assign(Value, true);
    v.Cast(f.BaseFieldType);
    std::memset(FBuffer.data() + f.Offset, 0, static_cast<size_t>(f.DataSize));
    v.CopyDataToFieldArea(FBuffer.data() + f.Offset, f.DataSize);
    SetFieldNull(FBuffer.data(), FieldNo, false);
  }
  void SetNull(int32_t FieldNo) { SetFieldNull(FBuffer.data(), FieldNo, true); }
  void SetInt(int32_t FieldNo, int64_t V) {
    TQVTVariant v(bftSignedInt64);
    v.SetAsInt64(V);
    Set(FieldNo, v);
  }
  void SetText(int32_t FieldNo, std::string_view V) {
    TQVTVariant v(bftVarchar);
    v.SetAsAnsiString(V);
    Set(FieldNo, v);
  }
  uint8_t* Buffer() { return FBuffer.data(); }

 private:
  std::vector<TField> FFields;
  std::vector<TQVTExprFieldInfo> FInfos;
  std::vector<uint8_t> FBuffer;
  uint8_t* FCurrent = nullptr;
};

// "T", "F" or "N" (null) for a boolean value; the value's text otherwise.
inline std::string Show(const TQVTVariant* V) {
  if (!V) return "<none>";
  if (V->IsNull()) return "N";
  if (V->DataType() == bftLogical) return V->AsBoolean() ? "T" : "F";
  return V->AsAnsiString();
}

// A parsed expression with the lexer it was parsed from (sub-queries keep
// reading it).
struct TParsed {
  std::unique_ptr<TQVTLexer> Lexer;
  std::unique_ptr<TQVTExpression> Expr;
  TQVTExpression* operator->() const { return Expr.get(); }
};

// Parses Text as a SQL search condition, bound to Cursor when given.
inline TParsed ParseCondition(std::string_view Text, TQVTExprCursor* Cursor = nullptr,
                              const TQVTSQLParams* Params = nullptr,
                              TQVTExprQueryContext* Context = nullptr) {
  TParsed p;
  p.Lexer = std::make_unique<TQVTLexer>(Text, Params, false);
  p.Lexer->GetNextCommand();
  p.Expr = std::make_unique<TQVTExpression>();
  p.Expr->ParseForBooleanExpression(Context, p.Lexer.get());
  if (Cursor) p.Expr->AssignCursor(Cursor, nullptr, nullptr);
  return p;
}

// A value expression and its lexer (which sub-queries keep reading).
struct TParsedValue {
  std::unique_ptr<TQVTLexer> Lexer;
  std::unique_ptr<TQVTExpression> Expr;
  // The token position after the expression; -1 at the end.
  int32_t Rest = -1;
};

inline TParsedValue ParseValue(std::string_view Text, const TQVTSQLParams* Params = nullptr,
                               TQVTExprQueryContext* Context = nullptr) {
  TParsedValue p;
  p.Lexer = std::make_unique<TQVTLexer>(Text, Params, false);
  p.Lexer->GetNextCommand();
  p.Expr = std::make_unique<TQVTExpression>();
  p.Expr->ParseForValueExpression(Context, p.Lexer.get());
  TToken t;
  if (p.Lexer->GetCurrentToken(t)) p.Rest = p.Lexer->GetCurrentTokenNo();
  return p;
}

// The value of a constant SQL expression as text ("N" for null).
inline std::string EvalValue(std::string_view Text) {
  TParsedValue p = ParseValue(Text);
  return Show(p.Expr->GetValue(true));
}

}  // namespace qvt::testing
