/*
 * Holds the process-wide parser hook and decides, by evaluating a default text once, whether it is
 * kept as an expression.
 */
#include "engine/meta/default_value_expression.h"

#include <atomic>
#include <string>

#include "engine/core/exception.h"
#include "engine/types/variant.h"

namespace qvt {

namespace {

// No text is an expression.
class TParserlessDefaultValueParser final : public TQVTDefaultValueExpressionParser {
 public:
  std::unique_ptr<TQVTDefaultValueExpression> Parse(std::string_view) override { return nullptr; }
};

TParserlessDefaultValueParser gParserless;
std::atomic<TQVTDefaultValueExpressionParser*> gParser{&gParserless};

}  // namespace

TQVTDefaultValueExpressionParser& DefaultValueExpressionParser() { return *gParser.load(); }

void SetDefaultValueExpressionParser(TQVTDefaultValueExpressionParser* Parser) {
  // gParser therefore never holds null, and DefaultValueExpressionParser can dereference it
  // without a check.
  gParser.store(Parser ? Parser : &gParserless);
}

std::unique_ptr<TQVTDefaultValueExpression> MakeDefaultValueExpression(const TQVTVariant& Default) {
  if (Default.IsNull() || !IsStringDataType(Default.DataType())) return nullptr;
  std::string text = Default.AsAnsiString();
  auto expr = DefaultValueExpressionParser().Parse(text);
  if (!expr || expr->ReferencesFields()) return nullptr;
  try {
    TQVTVariant value;
    expr->Evaluate(value);
    // With a parser that computes sums, 1+1 gives 2 and is kept, while 0 gives 0 and stays a
    // constant.
    if (value.AsAnsiString() == text) return nullptr;
  } catch (const EQVTException&) {
    return nullptr;
  }
  return expr;
}

}  // namespace qvt
