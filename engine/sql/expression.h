// TQVTExpression: the expression parser and the owner of one expression tree.
//
// Every SQL condition and value expression, every dataset filter, Locate
// search and record-match test, and every default value goes through this
// parser. It is a recursive-descent parser over the tokens of a TQVTLexer
// that tries alternatives in a fixed order and rewinds to the saved token
// position when an alternative does not match; the order decides how
// ambiguous text is read ('a' + 'b' is a concatenation, a + b an addition).
//
// Guarantees:
//   - Parsing ends for every input: nesting deeper than kMaxParseDepth, a
//     tree higher than kMaxTreeHeight, or more than kMaxParseSteps attempted
//     alternatives raises 30508 at the token reached. A failed parse frees
//     every partial tree.
//   - Parser errors carry the offending token's text, line and column.
//   - Conditions parsed for SQL statements (ParseForBooleanExpression,
//     ParseForValueExpression, ParseForRowSubqueryExpression, default
//     values) use SQL's three-valued comparisons; filters, Locate and the
//     match test use the dataset rules (expr_node.h).
//   - A filter with text left after its condition raises 30507 instead of
//     filtering on the leading part alone.
// Thread safety: an expression belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr_node.h"
#include "engine/sql/lexer.h"

namespace qvt {

inline constexpr int kMaxParseDepth = 96;
// Chains of binary nodes (a * b * c ..., a OR b OR c ...) are bounded by the
// height of the tree they build.
inline constexpr int32_t kMaxTreeHeight = 512;
inline constexpr int64_t kMaxParseSteps = 200000;

class TQVTExpression {
 public:
  TQVTExpression();
  // Takes ownership of a ready tree.
  explicit TQVTExpression(std::unique_ptr<TQVTExprNode> RootNode);
  ~TQVTExpression();
  TQVTExpression(const TQVTExpression&) = delete;
  TQVTExpression& operator=(const TQVTExpression&) = delete;

  // --- parsing (each parse first frees the existing tree) -------------------------
  // REQUIRES for the parses from a lexer: the lexer outlives the expression
  // (sub-query nodes read their text again from it).
  // A search condition at the lexer's current token; the tokens after it are
  // left to the caller. No token: 30118; no condition: 30066.
  void ParseForBooleanExpression(TQVTExprQueryContext* Dataset, TQVTLexer* Lexer);
  // A value expression at the lexer's current token, or no root when there
  // is none (the caller reports). No token: 30136.
  void ParseForValueExpression(TQVTExprQueryContext* Dataset, TQVTLexer* Lexer);
  // A sub-query of any shape (UPDATE ... SET (a, b) = (SELECT ...)). No
  // token: 30497.
  void ParseForRowSubqueryExpression(TQVTExprQueryContext* Dataset, TQVTLexer* Lexer);
  // A dataset filter bound to Cursor. Blank: 30119; text after the
  // condition: 30507.
  void ParseForFilter(TQVTExprCursor* Cursor, std::string_view Filter, bool CaseInsensitive,
                      bool PartialKey);
  // Equalities of the named fields (";"-separated) with key values: one
  // value for the first name, or one value per name (else 30112).
  void ParseForLocate(TQVTExprCursor* Cursor, std::string_view FieldNames,
                      const TQVTVariant& KeyValue, bool CaseInsensitive, bool PartialKey);
  void ParseForLocate(TQVTExprCursor* Cursor, std::string_view FieldNames,
                      std::span<const TQVTVariant> KeyValues, bool CaseInsensitive,
                      bool PartialKey);
  void ParseForIsAnyRecordMatchCondition(TQVTExprCursor* Cursor, std::string_view FieldName,
                                         TQVTDataOperator Operator, const TQVTVariant& Value);
  // True only when DefaultValue is exactly one value expression; never
  // raises.
  bool ParseForDefaultValueExpression(std::string_view DefaultValue);

  // --- evaluation and binding ---------------------------------------------------------
  // The root's value (null when there is no root); a null value reads as the
  // boolean false unless TrueFalseNullLogic. Valid until the next call.
  const TQVTVariant* GetValue(bool TrueFalseNullLogic);
  // GetValue(false) as a boolean; no root raises 30110.
  bool GetResult();
  void AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                    TQVTExprCursor* ParentCursor);
  void AssignAO(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO, TQVTExprCursor* ParentCursor);
  void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields);
  TQVTAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision();
  bool IsAggregated() const;
  bool IsAggregatedCountAll() const;
  void Init();
  void Accumulate();
  void SetCountAll(int64_t RecordCount);
  void ResetSubqueryFieldValues();
  const TQVTVariant* GetSubqueryFieldValue(int32_t FieldNo);
  // No root, or a root boolean node without children.
  bool IsEmpty() const;
  bool IsField() const;
  bool IsFieldsExpression() const;
  // REQUIRES a field root, else 30198.
  void GetFieldInfo(std::string& TableName, std::string& FieldName) const;
  bool CanBeUsedInGroupBy(std::string_view GroupByFields);
  bool ReferencesFields() const;

  // --- tree surgery ------------------------------------------------------------------------
  // Node becomes the root, or is appended to the root's children.
  void AddNode(std::unique_ptr<TQVTExprNode> Node);
  // The root becomes an AND of the old root and Expr's root, flattened; Expr
  // is left empty.
  void AddAndMoveNodesFromExpression(TQVTExpression& Expr);
  // In an AND root, every child AND is replaced by its children, appended
  // at the end.
  void MoveAndNodesToRoot();
  void ReplacePseudonyms(const std::vector<TQVTSelectItemRef>& SelectList);
  // Takes the tree out.
  std::unique_ptr<TQVTExprNode> ReleaseRoot() { return std::move(FRootExprNode); }

  TQVTExprNode* Root() const { return FRootExprNode.get(); }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  void SetPartialKey(bool Value) { FPartialKey = Value; }

 private:
  class TParser;
  void Reset();
  void BindAndPrepareCursor();
  // ParseForBooleanExpression under the current null rules.
  void ParseBooleanAt(TQVTExprQueryContext* Dataset, TQVTLexer* Lexer);
  // The lexer a filter or default value was tokenized into.
  std::unique_ptr<TQVTLexer> FOwnLexer;

  TQVTLexer* LLex = nullptr;
  TToken Token;
  TQVTExprCursor* LCursor = nullptr;
  TQVTExprQueryContext* LDataset = nullptr;
  std::unique_ptr<TQVTExprNode> FRootExprNode;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  // SQL's three-valued comparisons (statements) or the dataset rules.
  bool FSQLLogic = true;
  std::string FDatabaseName;
  std::string FSessionName;
  TQVTVariant FResult{bftLogical};
};

// The SQL type-name table is engine/types' SQLFieldTypes(): FindSQLFieldType
// looks names up, AdvancedFieldTypeName gives a type's first name.

// Installs the expression parser as the metadata's default-value hook
// (default_value_expression.h): a text default is an expression only when
// it parses as exactly one value expression that reads no field and runs no
// sub-query, contains a function, a system value or another keyword, and
// yields a value whose text differs from the default text.
void InstallSQLDefaultValueParser();

}  // namespace qvt
