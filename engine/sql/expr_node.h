// Expression nodes: the operators and functions of expression trees.
//
// A tree (owned by TQVTExpression, expression.h) is made of TQVTExprNode
// objects; each computes one operator or function over its children and
// keeps its result in its own Value, which callers read through
// GetDataValue and copy if they keep it. All value arithmetic, comparison
// and casting are those of TQVTVariant.
//
// Null semantics. Every node that compares (comparison, IN, BETWEEN, LIKE,
// simple CASE, quantified comparison) follows one of two rule sets, fixed by
// the parser through FSQLLogic:
//   SQL (FSQLLogic): three-valued logic. A comparison with a null operand
//     is unknown (null); IN is unknown when nothing matches and a list value
//     is null; BETWEEN is the AND of its two comparisons; LIKE with a null
//     operand is unknown; a simple CASE never matches a null.
//   dataset filters and Locate (not FSQLLogic): the value comparison's own
//     rules. With F3ValueLogic a null operand makes the comparison false;
//     without it nulls are equal to nulls and lower than any value. IN and
//     BETWEEN with a null tested value are null, LIKE matches a null value
//     as empty text.
// AND, OR and NOT are three-valued in both.
//
// Guarantees: evaluation never frees or reshapes the tree; a sub-query node
// gives the outer cursor back its record buffer on every path; aggregates
// accumulate integers in 64 bits and raise 30122 instead of wrapping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr_source.h"
#include "engine/types/search_condition.h"
#include "engine/types/variant.h"

namespace qvt {

class TQVTExpression;
class TQVTIndexDef;
class TQVTScanSearchCondition;
class TQVTLexer;

enum TQVTDataOperator : uint8_t {
  doUNDEFINED,
  doEQ,
  doNE,
  doGT,
  doLT,
  doGE,
  doLE,
  doNOT,
  doAND,
  doOR,
  doIN,
  doNOTIN,
  doEXISTS,
  doBETWEEN,
  doNOTBETWEEN,
  doLIKE,
  doNOTLIKE,
  doISNULL,
  doISNOTNULL,
  doADD,
  doSUB,
  doMUL,
  doDIV,
  doABS,
  doACOS,
  doASIN,
  doATAN,
  doCEIL,
  doCOS,
  doEXP,
  doFLOOR,
  doLOG,
  doRAND,
  doSIGN,
  doSIN,
  doSQR,
  doSQRT,
  doPOWER,
  doROUND,
  doCONCAT,
  doUPPER,
  doLOWER,
  doTRIM,
  doLTRIM,
  doRTRIM,
  doLENGTH,
  doPOS,
  doSUBSTRING,
  doSUM,
  doAVG,
  doMIN,
  doMAX,
  doCOUNT,
  doCOUNTALL,
  doSYSDATE,
  doCURRENT_DATE,
  doCURRENT_TIME,
  doTODATE,
  doTOSTRING,
  doEXTRACT,
  doLASTAUTOINC,
  doROWNUM,
  doCAST,
  doMIMETOBIN,
  doTRUE,
  doFALSE,
};

enum TQVTQuantifier : uint8_t { qUNDEFINED, qALL, qANY };

enum TQVTDateTimeExtractField : uint8_t {
  dtefYear,
  dtefMonth,
  dtefDay,
  dtefHour,
  dtefMinute,
  dtefSecond,
};

// The name of an operator in messages: comparison operators by symbol,
// "NOT", "AND", "OR", "LIKE", "+", "||", "UPPER", "SUM", "COUNT(*)" ...;
// "unknown" for the others.
std::string_view OperatorName(TQVTDataOperator Op);
// The operator's identifier without "do" ("ADD", "LIKE"), for tree dumps.
std::string_view OperatorIdent(TQVTDataOperator Op);

// A select-list item, as far as field references look at it.
struct TQVTSelectItemRef {
  std::string TableName;
  std::string FieldName;
  std::string Alias;
  bool IsExpression = false;
};

enum class TQVTNodeKind : uint8_t {
  Const,
  Field,
  Comparison,
  Boolean,
  Arithmetic,
  Aggregated,
  Cast,
  Case,
  Blob,
  StringFunction,
  System,
  DateFunction,
  Subquery,
};

class TQVTExprNode {
 public:
  explicit TQVTExprNode(bool CaseInsensitive = false, bool PartialKey = false);
  // Children are appended in the order given; null ones are skipped.
  TQVTExprNode(TQVTDataOperator Op, std::unique_ptr<TQVTExprNode> C1 = nullptr,
               std::unique_ptr<TQVTExprNode> C2 = nullptr,
               std::unique_ptr<TQVTExprNode> C3 = nullptr);
  virtual ~TQVTExprNode();
  TQVTExprNode(const TQVTExprNode&) = delete;
  TQVTExprNode& operator=(const TQVTExprNode&) = delete;

  virtual TQVTNodeKind Kind() const = 0;
  TQVTExprNode* AddChild(std::unique_ptr<TQVTExprNode> Child);
  TQVTExprNode* Child(size_t Index) const { return Children[Index].get(); }
  size_t ChildCount() const { return Children.size(); }
  // Levels of nodes below this one as far as AddChild built them (0 for a
  // leaf); the parser bounds it, since evaluation and destruction recurse.
  int32_t Height() const { return FHeight; }

  // 0. Run after parsing and after every binding: all children.
  virtual void Prepare();
  // 1. The node's value, owned by the node.
  virtual TQVTVariant& GetDataValue() = 0;
  // 2, 3. Values of a row sub-query.
  virtual void ResetSubqueryFieldValues() {}
  virtual const TQVTVariant* GetSubqueryFieldValue(int32_t FieldNo) { return nullptr; }
  // 4 to 8. Aggregates.
  virtual bool IsAggregated() const;
  virtual bool IsAggregatedCountAll() const { return false; }
  virtual void Init();
  virtual void Accumulate();
  virtual void SetCountAll(int64_t RecordCount) {}
  // 9 to 11. Binding of field references.
  virtual void AssignAO(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO, TQVTExprCursor* ParentCursor);
  virtual void AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                            TQVTExprCursor* ParentCursor);
  virtual void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields);
  // 12 to 14. The result type: by default the children's types combined
  // left to right (none, or an unknown result, raises 30283).
  virtual TQVTAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision() { return 0; }
  // 15.
  virtual bool CanBeAssigned(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO,
                             TQVTExprCursor* ParentCursor, bool ForHavingClause);
  // 16 to 19. The index planner's slots; the base node takes part in no
  // index scan.
  virtual bool CanUseIndex(int32_t IndexColumnNo, TQVTSearchCondition ConditionSearchOperator,
                           const TQVTIndexDef* IndexDef, int32_t SessionID) {
    return false;
  }
  virtual void AddAsIndexScanCondition(std::vector<TQVTScanSearchCondition*>& ScanConditions,
                                       const TQVTIndexDef* IndexDef, TQVTExpression* Expression) {}
  virtual void ExtendIndexScanCondition(TQVTScanSearchCondition* ScanCondition,
                                        const TQVTIndexDef* IndexDef, TQVTExpression* Expression) {}
  virtual bool IsJoinCondition(TQVTExprAO* AO1, TQVTExprAO* AO2) { return false; }
  // 20, 21.
  virtual void ReplacePseudonyms(const std::vector<TQVTSelectItemRef>& SelectList);
  virtual bool CanBeUsedInGroupBy(std::string_view GroupByFields);

  // Whether the tree reads a field (of a record or of an outer query), or
  // runs a sub-query.
  virtual bool ReferencesFields() const;

  std::vector<std::unique_ptr<TQVTExprNode>> Children;
  TQVTDataOperator Operator = doUNDEFINED;
  TQVTVariant Value{bftUnknown};
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  // SQL's three-valued comparisons, or the dataset rules (see above).
  bool FSQLLogic = false;

 private:
  int32_t FHeight = 0;
};

// --- constants and fields ----------------------------------------------------------

class TQVTExprNodeConst final : public TQVTExprNode {
 public:
  TQVTExprNodeConst() = default;
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Const; }
  TQVTVariant& GetDataValue() override { return Value; }
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool CanBeAssigned(TQVTExprAO*, TQVTExprAO*, TQVTExprCursor*, bool) override { return true; }
  // At least 2 characters, its only "%" last, and no "_".
  bool IsLikePatternEqualToPartialComparePattern() const;
  // Drops the last character of the text.
  void TruncateForPartialCompare();
  bool IsUpperCase() const;
  bool IsLowerCase() const;
};

class TQVTExprNodeField final : public TQVTExprNode {
 public:
  TQVTExprNodeField(std::string TableName, std::string FieldName);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Field; }
  TQVTVariant& GetDataValue() override;
  void AssignAO(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO, TQVTExprCursor* ParentCursor) override;
  void AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                    TQVTExprCursor* ParentCursor) override;
  void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) override;
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return FFieldSize; }
  int32_t GetPrecision() override { return FFieldPrecision; }
  bool CanBeAssigned(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO, TQVTExprCursor* ParentCursor,
                     bool ForHavingClause) override;
  void ReplacePseudonyms(const std::vector<TQVTSelectItemRef>& SelectList) override;
  bool CanBeUsedInGroupBy(std::string_view GroupByFields) override;
  bool ReferencesFields() const override { return true; }
  // Binds to AO when exactly one of its fields matches; false otherwise.
  bool TryAssignAO(TQVTExprAO* AO);
  bool FindFieldInCursor(TQVTExprCursor* Cursor);
  void FillItem(TQVTSelectItemRef& Item) const;

  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }
  int32_t FieldNo() const { return FFieldNo; }
  int32_t FieldSize() const { return FFieldSize; }
  TQVTBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  bool GetFromParent() const { return FGetFromParent; }
  bool IsBound() const { return LCursor || LAO || LRecordBuffer; }

 private:
  void BindCursorField(TQVTExprCursor* Cursor, const TQVTExprFieldInfo& Info);
  void BindAOField(TQVTExprAO* AO, int32_t FieldNo);

  TQVTExprCursor* LCursor = nullptr;  // borrowed
  TQVTExprAO* LAO = nullptr;          // borrowed
  uint8_t* LRecordBuffer = nullptr;   // borrowed
  std::string FTableName;
  std::string FFieldName;
  std::string FFieldNameInAO;
  int32_t FFieldNo = -1;
  int32_t FFieldOffsetInBuffer = 0;
  int32_t FFieldDataSize = 0;
  TQVTAdvancedFieldType FFieldType = aftUnknown;
  TQVTBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
  int32_t FFieldPrecision = 0;
  bool FGetFromParent = false;
  bool FScanOnlyVisibleFieldsInAO = false;
};

// --- conditions ----------------------------------------------------------------------

class TQVTExprNodeSubquery;

class TQVTExprNodeComparison final : public TQVTExprNode {
 public:
  TQVTExprNodeComparison(TQVTDataOperator Op, std::unique_ptr<TQVTExprNode> Left,
                         std::unique_ptr<TQVTExprNode> Right, bool ThreeValueLogic = true,
                         TQVTQuantifier Quantifier = qUNDEFINED);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Comparison; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return 0; }
  // The field and the constant operand (the constant may be an outer-query
  // column); false when the comparison is not of that shape.
  bool GetFieldAndConstNodes(TQVTExprNodeField*& Field, TQVTExprNode*& Const) const;
  TQVTExprNodeField* GetFieldNode() const;

  bool F3ValueLogic = true;
  TQVTQuantifier FQuantifier = qUNDEFINED;
};

class TQVTExprNodeBoolean final : public TQVTExprNode {
 public:
  explicit TQVTExprNodeBoolean(TQVTDataOperator Op);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Boolean; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return 0; }

  std::string EscapeStr;

 private:
  // True, false, or null (-1) results of the predicates.
  int EvaluateIn();
  int EvaluateBetween();
  int EvaluateLike();
  TQVTVariant TempVal{bftUnknown};
};

// --- values --------------------------------------------------------------------------

class TQVTExprNodeArithmetic final : public TQVTExprNode {
 public:
  explicit TQVTExprNodeArithmetic(TQVTDataOperator Op);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Arithmetic; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override;

 private:
  void EvaluateAdd();
  void EvaluateMath();
  void EvaluateRound();
};

class TQVTExprNodeAggregated final : public TQVTExprNode {
 public:
  TQVTExprNodeAggregated(TQVTDataOperator Op, std::unique_ptr<TQVTExprNode> Argument,
                         bool Distinct);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Aggregated; }
  TQVTVariant& GetDataValue() override;
  bool IsAggregated() const override { return true; }
  bool IsAggregatedCountAll() const override { return Operator == doCOUNTALL; }
  void Init() override;
  void Accumulate() override;
  void SetCountAll(int64_t RecordCount) override { count = RecordCount; }
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // Only a grouping operator evaluates aggregates: the argument's fields
  // must be its own.
  bool CanBeAssigned(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO, TQVTExprCursor* ParentCursor,
                     bool ForHavingClause) override;
  bool CanBeUsedInGroupBy(std::string_view) override { return true; }

  int64_t count = 0;
  bool distinct = false;

 private:
  // SUM of integers, kept exactly.
  int64_t FIntSum = 0;
  bool FIntSumUsed = false;
  TQVTVariant AvgSum{bftUnknown};
};

class TQVTExprNodeCast final : public TQVTExprNode {
 public:
  // SizeNode (may be null) becomes the second child.
  TQVTExprNodeCast(std::unique_ptr<TQVTExprNode> Argument, TQVTAdvancedFieldType CastType,
                   std::unique_ptr<TQVTExprNode> SizeNode);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Cast; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override { return FCastType; }
  int32_t GetDataSize() override;

  TQVTAdvancedFieldType FCastType;
  TQVTExprNode* LCastSizeNode = nullptr;  // a child
};

class TQVTExprNodeCase final : public TQVTExprNode {
 public:
  static std::unique_ptr<TQVTExprNodeCase> CreateSimpleCase(std::unique_ptr<TQVTExprNode> Input);
  static std::unique_ptr<TQVTExprNodeCase> CreateSearchedCase();
  static std::unique_ptr<TQVTExprNodeCase> CreateCoalesce(
      std::vector<std::unique_ptr<TQVTExprNode>> Nodes);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Case; }
  void AddWhenExpression(std::unique_ptr<TQVTExprNode> Node);
  void AddResultExpression(std::unique_ptr<TQVTExprNode> Node);
  void SetElseResultExpression(std::unique_ptr<TQVTExprNode> Node);
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  bool IsCoalesce() const { return FIsCoalesceExpression; }
  bool IsSimple() const { return FInputExpression != nullptr; }
  const std::vector<TQVTExprNode*>& WhenExpressions() const { return FWhenExpressions; }
  const std::vector<TQVTExprNode*>& ResultExpressions() const { return FResultExpressions; }
  TQVTExprNode* ElseResultExpression() const { return FElseResultExpression; }
  TQVTExprNode* InputExpression() const { return FInputExpression; }

 private:
  TQVTExprNodeCase() = default;
  // The results (and ELSE), or every argument of COALESCE.
  std::vector<TQVTExprNode*> ResultNodes() const;
  // Not owning: the nodes are also children.
  std::vector<TQVTExprNode*> FWhenExpressions;
  std::vector<TQVTExprNode*> FResultExpressions;
  TQVTExprNode* FElseResultExpression = nullptr;
  TQVTExprNode* FInputExpression = nullptr;
  std::vector<TQVTExprNode*> FCoalesceNodes;
  bool FIsCoalesceExpression = false;
};

// Decodes its MIME Base64 text argument into a BLOB value.
class TQVTExprNodeBlob final : public TQVTExprNode {
 public:
  explicit TQVTExprNodeBlob(std::unique_ptr<TQVTExprNode> Argument);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Blob; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override { return aftString; }
  int32_t GetDataSize() override { return 0; }
};

class TQVTExprNodeStringFunction final : public TQVTExprNode {
 public:
  explicit TQVTExprNodeStringFunction(TQVTDataOperator Op);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::StringFunction; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
};

class TQVTExprNodeSystem final : public TQVTExprNode {
 public:
  // ROWNUM.
  TQVTExprNodeSystem();
  // LASTAUTOINC: Source (opened by the query context) gives the values.
  TQVTExprNodeSystem(std::string TableName, std::string ColumnName, bool InMemory,
                     std::unique_ptr<TQVTLastAutoincSource> Source);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::System; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }
  // LASTAUTOINC reads a table.
  bool ReferencesFields() const override { return Operator == doLASTAUTOINC; }

  std::string FTableName;
  std::string FColumnName;
  bool FInMemory = false;

 private:
  std::unique_ptr<TQVTLastAutoincSource> FTable;
  int32_t FRowNumValue = 0;
};

class TDateFormater;

class TQVTExprNodeDateFunction final : public TQVTExprNode {
 public:
  explicit TQVTExprNodeDateFunction(TQVTDataOperator Op);
  ~TQVTExprNodeDateFunction() override;
  TQVTNodeKind Kind() const override { return TQVTNodeKind::DateFunction; }
  TQVTVariant& GetDataValue() override;
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // The format of TODATE and TOSTRING.
  std::string FFormat;

 private:
  // TODATE and TOSTRING through the date formats; EXTRACT.
  const TDateFormater& Formater();
  void EvaluateFormat();
  void EvaluateExtract();
  TQVTAdvancedFieldType FormatResultType();
  int32_t FormatResultSize();
  // Made from FFormat when first used.
  std::unique_ptr<TDateFormater> DateFormater;

 public:
  TQVTDateTimeExtractField ExtractDateTimeField = dtefYear;
};

class TQVTExprNodeSubquery final : public TQVTExprNode {
 public:
  // Parses the sub-query at the lexer's position (to check it and move the
  // lexer past it), remembers where it starts, and frees it again.
  TQVTExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, TQVTExprQueryContext* Dataset,
                       TQVTLexer* Lexer);
  TQVTNodeKind Kind() const override { return TQVTNodeKind::Subquery; }
  TQVTVariant& GetDataValue() override;
  void ResetSubqueryFieldValues() override;
  const TQVTVariant* GetSubqueryFieldValue(int32_t FieldNo) override;
  void AssignAO(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO, TQVTExprCursor* ParentCursor) override;
  void AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                    TQVTExprCursor* ParentCursor) override;
  void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) override;
  TQVTAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool CanBeAssigned(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO, TQVTExprCursor* ParentCursor,
                     bool ForHavingClause) override;
  bool ReferencesFields() const override { return true; }

  bool Exists();
  bool IsValueIn(const TQVTVariant& Value);
  // Value <Operator> ALL / ANY of the rows' first field: true, false, or
  // null (-1) under SQL logic.
  int QuantifiedCompare(TQVTDataOperator Operator, TQVTQuantifier Quantifier,
                        const TQVTVariant& Value, bool SQLLogic, bool CaseInsensitive);
  bool IsCorrelated() const { return FCorrelated; }

 private:
  // Runs the query (again when correlated) with the node's buffer in the
  // outer cursor, restored on every path.
  TQVTSubqueryCommand& Run();
  std::unique_ptr<TQVTSubqueryCommand> ParseAgain();
  // ParseAgain, with the lexer's position kept.
  std::unique_ptr<TQVTSubqueryCommand> ParseAgainKeepingLexer();

  bool FMustHaveOneField;
  bool FMustHaveOneRow;
  std::vector<TQVTVariant> FFieldValues;
  TQVTExprQueryContext* LDataset;
  TQVTLexer* LLexer;
  TQVTExprAO* LAO = nullptr;
  TQVTExprCursor* LCursor = nullptr;
  uint8_t* LCursorRecordBuffer = nullptr;
  std::unique_ptr<TQVTSubqueryCommand> FSubquery;
  int32_t FCommandNo = 0;
  int32_t FTokenNo = 0;
  TQVTVariant FPriorValueToCheck{bftUnknown};
  bool FPriorResult = false;
  bool FPriorResultInitalized = false;
  bool FCorrelated = false;
};

// A compact dump of a tree for tests and diagnostics:
// "(AND (GT Price 10) (LT Qty 5))", constants as text with a type suffix.
std::string DescribeTree(const TQVTExprNode* Node);

// Name lists (Locate field names, GROUP BY lists): split at ";", each item
// trimmed and upper-cased; empty items dropped.
std::vector<std::string> SplitNameList(std::string_view Names);

}  // namespace qvt
