// Default values given as expressions.
//
// A field's default may be a text that is really an expression (the current
// date, a computation): such a default is evaluated each time it is applied
// to a new record. Whether a default text is an expression is decided by the
// expression parser, which lives in a layer above the table model; it is
// installed here as a process-wide hook. Until one is installed no text is an
// expression, and every default is used as it is stored.
//
// A default text is kept as an expression only when all of these hold:
//   1. the parser accepts it as a default-value expression;
//   2. the expression reads no field of the record;
//   3. its value, read as text, differs from the default text itself (so the
//      text 0 stays a constant).
// Default texts come from table metadata, that is from database files: a
// parser installed here must refuse anything whose evaluation reaches beyond
// computing a value (sub-queries, tables, other database files).
#pragma once

#include <memory>
#include <string_view>

namespace qvt {

class TQVTVariant;

// A parsed default-value expression.
class TQVTDefaultValueExpression {
 public:
  virtual ~TQVTDefaultValueExpression() = default;
  // True when the expression reads a field of the record.
  virtual bool ReferencesFields() const = 0;
  // The expression's current value.
  virtual void Evaluate(TQVTVariant& Result) = 0;
};

class TQVTDefaultValueExpressionParser {
 public:
  virtual ~TQVTDefaultValueExpressionParser() = default;
  // The expression Text parses to, or nullptr when it is not a default-value
  // expression. Never raises for text that does not parse.
  virtual std::unique_ptr<TQVTDefaultValueExpression> Parse(std::string_view Text) = 0;
};

// The installed parser (the parser-less one until another is installed).
TQVTDefaultValueExpressionParser& DefaultValueExpressionParser();
// Installs Parser (not owned; it must outlive its use); nullptr restores the
// parser-less one. Install it before tables are opened.
void SetDefaultValueExpressionParser(TQVTDefaultValueExpressionParser* Parser);

// The expression to keep for the default value Default by the three rules
// above, or nullptr (Default is null, not text, or fails a rule; an
// evaluation that raises also keeps no expression).
std::unique_ptr<TQVTDefaultValueExpression> MakeDefaultValueExpression(const TQVTVariant& Default);

}  // namespace qvt
