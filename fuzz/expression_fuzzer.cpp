// SQL texts from outside: statements, dataset filters and stored default
// values. Every input must end in a tree, a value or an engine error: never
// a crash, a hang, unbounded recursion or an unbounded allocation. The text
// is tokenized, parsed as a condition, as a value expression, as a filter
// over a small record and as a default value, and every tree built is
// evaluated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/meta/record_layout.h"
#include "engine/sql/expression.h"
#include "fuzz/fuzz_support.h"
#include "platform/text/name_compare.h"

using namespace qvt;

namespace {

// Two fields, an integer and a text, of one record.
class TFuzzCursor : public TQVTExprCursor {
 public:
  TFuzzCursor() {
    FBuffer[0] = 0x02;  // the text is null, the integer 42
    FBuffer[1] = 42;
  }
  bool FindField(std::string_view Name, TQVTExprFieldInfo& Info) const override {
    if (SameName(Name, "a")) {
      Info = {0, 1, 4, aftInteger, bftSignedInt32, 0, 0};
      return true;
    }
    if (SameName(Name, "s")) {
      Info = {1, 5, 11, aftString, bftVarchar, 10, 0};
      return true;
    }
    return false;
  }
  uint8_t* CurrentRecordBuffer() const override { return const_cast<uint8_t*>(FBuffer); }
  void SetCurrentRecordBuffer(uint8_t*) override {}
  void ReadClobField(const TQVTExprFieldInfo&, const uint8_t*, TQVTVariant& Value) override {
    Value.Clear(bftClob);
  }

 private:
  uint8_t FBuffer[16] = {};
};

void Evaluate(TQVTExpression& E) {
  fuzz::Try([&] { (void)E.GetValue(true); });
  fuzz::Try([&] { (void)E.GetDataType(); });
  fuzz::Try([&] { (void)E.GetDataSize(); });
  (void)DescribeTree(E.Root());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  fuzz::Try([&] {
    TQVTLexer lexer(text, nullptr, false);
    (void)lexer.Test(false, true);
    while (lexer.GetNextCommand()) {
      TQVTExpression condition;
      const int32_t start = lexer.GetCurrentTokenNo();
      fuzz::Try([&] { condition.ParseForBooleanExpression(nullptr, &lexer); });
      Evaluate(condition);
      lexer.SetCurrentTokenNo(start);
      TQVTExpression value;
      fuzz::Try([&] { value.ParseForValueExpression(nullptr, &lexer); });
      Evaluate(value);
    }
  });
  TFuzzCursor cursor;
  TQVTExpression filter;
  fuzz::Try([&] { filter.ParseForFilter(&cursor, text, Size & 1, Size & 2); });
  fuzz::Try([&] { (void)filter.GetResult(); });
  TQVTExpression defaultValue;
  if (defaultValue.ParseForDefaultValueExpression(text)) Evaluate(defaultValue);
  return 0;
}
