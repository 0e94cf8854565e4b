/*
 * Evaluates SQL expression trees: a node computes its result from its children into its own Value
 * and returns a reference, which the node's next evaluation overwrites. Trees are bound first:
 * AssignAO or AssignCursor passes the row sources down, and AssignCursorBuffer then points fields
 * at another record. Aggregates need Init, then Accumulate for each row, then GetDataValue.
 * Conditions are worked out as -1, 0 or 1 and stored as a logical value, null for unknown.
 * Sub-queries keep a lexer position and parse their text again from there. GetDataType and
 * GetDataSize predict results, so they must change together with GetDataValue.
 */
#include "engine/sql/expr_node.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/exception.h"
#include "engine/meta/record_layout.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_errors.h"
#include "engine/types/datetime.h"
#include "engine/types/engine_locale.h"
#include "engine/types/operation_type.h"
#include "engine/types/value_errors.h"
#include "platform/text/case_mapping.h"
#include "platform/text/name_compare.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

// -1 unknown, 0 false, 1 true.
constexpr int kUnknown = -1;

// The Clear gives the value its logical type and leaves it null, so an unknown result needs no
// further step.
void SetTri(TQVTVariant& Value, int Result) {
  Value.Clear(bftLogical);
  if (Result != kUnknown) Value.SetAsBoolean(Result == 1);
}

// Swaps 0 and 1 and keeps unknown, so NOT IN, NOT LIKE and NOT BETWEEN can be built from their
// positive forms.
int Not3(int V) { return V == kUnknown ? kUnknown : 1 - V; }

// False is tested before unknown: false AND unknown is false, because no value of the unknown side
// could make it true.
int And3(int A, int B) {
  if (A == 0 || B == 0) return 0;
  if (A == kUnknown || B == kUnknown) return kUnknown;
  return 1;
}

[[noreturn]] void RaiseUnknownOperator(int32_t Code, TQVTDataOperator Op) {
  QVTRaise(Code, kMsgUnknownOperator, OperatorName(Op));
}

[[noreturn]] void RaiseCannotDetermineType(int32_t Code) {
  QVTRaise(Code, kMsgCannotDetermineType);
}

[[noreturn]] void RaiseOverflow(TQVTDataOperator Op) {
  QVTRaise(kErrNumericOverflow, kMsgNumericOverflow, OperatorName(Op));
}

// Raises instead of passing aftUnknown on, so callers that fold several types need not test each
// step.
TQVTAdvancedFieldType Combine(TQVTAdvancedFieldType A, TQVTAdvancedFieldType B) {
  const TQVTAdvancedFieldType t = GetOperationAdvancedType(A, B, false);
  if (t == aftUnknown) RaiseCannotDetermineType(kErrExprType);
  return t;
}

bool IsDateTimeAdvanced(TQVTAdvancedFieldType t) {
  return IsDateTimeDataType(AdvancedToBaseFieldType(t));
}

bool IsNumericAdvanced(TQVTAdvancedFieldType t) {
  return IsNumericDataType(AdvancedToBaseFieldType(t));
}

// The comparison of two values under the node's rules.
int CompareTri(TQVTDataOperator Op, const TQVTVariant& L, const TQVTVariant& R, bool SQLLogic,
               bool ThreeValueLogic, bool CaseInsensitive, bool PartialKey) {
  // Under SQL logic a null on either side ends the comparison as unknown before Compare is called.
  // This is the one way to get kUnknown here; without SQL logic the answer is 0 or 1, and
  // ThreeValueLogic merely steers Compare and the <> case.
  TQVTCompareResult c;
  if (SQLLogic) {
    if (L.IsNull() || R.IsNull()) return kUnknown;
    c = L.Compare(R, true, CaseInsensitive, PartialKey);
  } else {
    c = L.Compare(R, ThreeValueLogic, CaseInsensitive, PartialKey);
  }
  switch (Op) {
    case doEQ:
      return c == cmprEqual;
    case doNE:
      // Compare can give results other than lower, equal and greater. Under three-valued or SQL
      // logic those do not satisfy <>; under two-valued logic anything that is not equal does.
      return (ThreeValueLogic || SQLLogic) ? (c == cmprLower || c == cmprGreater) : c != cmprEqual;
    case doGT:
      return c == cmprGreater;
    case doLT:
      return c == cmprLower;
    case doGE:
      return c == cmprEqual || c == cmprGreater;
    case doLE:
      return c == cmprEqual || c == cmprLower;
    default:
      RaiseUnknownOperator(kErrComparisonOperator, Op);
  }
}

// Subtraction has no node with two operands: a - b is an addition whose second child is a doSUB
// node with the single child b. EvaluateAdd and GetDataType use this test to see the operand under
// the minus.
bool IsNegation(const TQVTExprNode* N) {
  return N->Kind() == TQVTNodeKind::Arithmetic && N->Operator == doSUB && N->ChildCount() == 1;
}

// A date, time or date-time as the platform's date-time double.
double DaysOf(const TQVTVariant& V) {
  switch (V.DataType()) {
    case bftDate:
      return V.AsTDate();
    case bftTime:
      return V.AsTTime();
    default:
      return V.AsTDateTime();
  }
}

// Acc (a date, time or date-time) moved by Days days.
void MoveByDays(TQVTVariant& Acc, double Days) {
  // An infinite or NaN count must stop here: NaN makes the range comparisons below false and would
  // slip through them.
  if (!std::isfinite(Days)) RaiseOverflow(doADD);
  switch (Acc.DataType()) {
    case bftDate: {
      // A date moves by whole days, the fraction being cut toward zero: +1.9 adds 1 and -1.9
      // subtracts 1. The range is tested on the double, because converting an out-of-range double
      // to int32_t is undefined.
      const double day = static_cast<double>(Acc.AsQVTDate()) + std::trunc(Days);
      if (day < INT32_MIN + 1.0 || day > INT32_MAX) RaiseOverflow(doADD);
      Acc.SetAsQVTDate(static_cast<int32_t>(day));
      return;
    }
    case bftTime:
      // A time wraps around midnight, so whole days are dropped. Adding 1.0 keeps the sum positive
      // when time is taken away: 06:00 moved by -0.5 is 0.25 - 0.5 + 1.0 = 0.75, which is 18:00.
      Acc.SetAsTTime(Acc.AsTTime() + (Days - std::trunc(Days)) + 1.0);
      return;
    default: {
      const double v = Acc.AsTDateTime() + Days;
      // The limit is tested before the store; 1e8 days are about 270,000 years on either side of
      // the zero date.
      if (std::fabs(v) > 1e8) RaiseOverflow(doADD);
      Acc.SetAsTDateTime(v);
      return;
    }
  }
}

// Today's local date and time of day.
TQVTDateTime CurrentLocalDateTime() {
  // One reading of the clock supplies both halves. Two readings around midnight could join the old
  // date with the new time.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  TQVTDateTime dt;
  dt.Date = static_cast<int32_t>(
      CivilToDayNumber(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday));
  // localtime_r may report second 60 for a leap second. Holding it at 59 keeps the result below a
  // full day: at most 86399000 + 999 = 86399999 milliseconds.
  dt.Time = static_cast<int32_t>(
      ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 +
      ts.tv_nsec / 1000000);
  return dt;
}

}  // namespace

// --- names -------------------------------------------------------------------------

std::string_view OperatorName(TQVTDataOperator Op) {
  switch (Op) {
    case doEQ:
      return "=";
    case doNE:
      return "<>";
    case doGT:
      return ">";
    case doLT:
      return "<";
    case doGE:
      return ">=";
    case doLE:
      return "<=";
    case doNOT:
      return "NOT";
    case doAND:
      return "AND";
    case doOR:
      return "OR";
    case doLIKE:
      return "LIKE";
    case doNOTLIKE:
      return "NOT LIKE";
    case doISNULL:
      return "IS NULL";
    case doISNOTNULL:
      return "IS NOT NULL";
    case doADD:
      return "+";
    case doSUB:
      return "-";
    case doMUL:
      return "*";
    case doDIV:
      return "/";
    case doCONCAT:
      return "||";
    case doUPPER:
      return "UPPER";
    case doLOWER:
      return "LOWER";
    case doTRIM:
      return "TRIM";
    case doLTRIM:
      return "LTRIM";
    case doRTRIM:
      return "RTRIM";
    case doSUBSTRING:
      return "SUBSTRING";
    case doTOSTRING:
      return "TOSTRING";
    case doSUM:
      return "SUM";
    case doAVG:
      return "AVG";
    case doMIN:
      return "MIN";
    case doMAX:
      return "MAX";
    case doCOUNT:
      return "COUNT";
    case doCOUNTALL:
      return "COUNT(*)";
    default:
      return "unknown";
  }
}

// The table is indexed by the operator's ordinal, so its order must match the enumeration up to
// doFALSE. An operator inserted in one place and not in the other shifts the names after it.
// Ordinals beyond doFALSE get the name of the first entry.
std::string_view OperatorIdent(TQVTDataOperator Op) {
  static constexpr std::string_view kIdents[] = {
      "UNDEFINED",    "EQ",     "NE",       "GT",      "LT",          "GE",        "LE",
      "NOT",          "AND",    "OR",       "IN",      "NOTIN",       "EXISTS",    "BETWEEN",
      "NOTBETWEEN",   "LIKE",   "NOTLIKE",  "ISNULL",  "ISNOTNULL",   "ADD",       "SUB",
      "MUL",          "DIV",    "ABS",      "ACOS",    "ASIN",        "ATAN",      "CEIL",
      "COS",          "EXP",    "FLOOR",    "LOG",     "RAND",        "SIGN",      "SIN",
      "SQR",          "SQRT",   "POWER",    "ROUND",   "CONCAT",      "UPPER",     "LOWER",
      "TRIM",         "LTRIM",  "RTRIM",    "LENGTH",  "POS",         "SUBSTRING", "SUM",
      "AVG",          "MIN",    "MAX",      "COUNT",   "COUNTALL",    "SYSDATE",   "CURRENT_DATE",
      "CURRENT_TIME", "TODATE", "TOSTRING", "EXTRACT", "LASTAUTOINC", "ROWNUM",    "CAST",
      "MIMETOBIN",    "TRUE",   "FALSE"};
  return Op <= doFALSE ? kIdents[Op] : std::string_view("UNDEFINED");
}

// Splits at semicolons, trims blanks and control characters, drops empty items and converts the
// rest to upper case: " a ; ;b;" gives A and B. Callers can therefore compare with an upper-case
// name by plain equality.
std::vector<std::string> SplitNameList(std::string_view Names) {
  std::vector<std::string> out;
  size_t start = 0;
  // The test is <= so that the text after a final semicolon is still visited; it is empty and
  // dropped. Then start becomes size + 1 and the loop ends, which also covers an empty list.
  while (start <= Names.size()) {
    size_t end = Names.find(';', start);
    if (end == std::string_view::npos) end = Names.size();
    std::string_view item = Names.substr(start, end - start);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (!item.empty()) out.push_back(UpperCaseUtf8(item));
    start = end + 1;
  }
  return out;
}

// --- base node -------------------------------------------------------------------

TQVTExprNode::TQVTExprNode(bool CaseInsensitive, bool PartialKey)
    : FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

// Absent operands are passed as null and leave no gap in Children, so ChildCount gives the number
// of real operands.
TQVTExprNode::TQVTExprNode(TQVTDataOperator Op, std::unique_ptr<TQVTExprNode> C1,
                           std::unique_ptr<TQVTExprNode> C2, std::unique_ptr<TQVTExprNode> C3)
    : Operator(Op) {
  AddChild(std::move(C1));
  AddChild(std::move(C2));
  AddChild(std::move(C3));
}

TQVTExprNode::~TQVTExprNode() = default;

// Takes ownership and returns a plain pointer that stays valid when Children grows, because the
// vector moves the owning pointers and not the nodes. A null child is ignored and gives null back.
// The height is taken from the child as it is now, so a subtree should be complete before it is
// attached: later growth below does not reach this node.
TQVTExprNode* TQVTExprNode::AddChild(std::unique_ptr<TQVTExprNode> Child) {
  if (!Child) return nullptr;
  FHeight = std::max(FHeight, Child->FHeight + 1);
  Children.push_back(std::move(Child));
  return Children.back().get();
}

void TQVTExprNode::Prepare() {
  for (auto& c : Children) c->Prepare();
}

// One aggregate anywhere below is enough, as in 1 + SUM(x), where the addition itself is no
// aggregate.
bool TQVTExprNode::IsAggregated() const {
  for (const auto& c : Children)
    if (c->IsAggregated()) return true;
  return false;
}

void TQVTExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TQVTExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TQVTExprNode::AssignAO(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO,
                            TQVTExprCursor* ParentCursor) {
  for (auto& c : Children) c->AssignAO(AO, ParentQueryAO, ParentCursor);
}

void TQVTExprNode::AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                                TQVTExprCursor* ParentCursor) {
  for (auto& c : Children) c->AssignCursor(Cursor, ParentQueryAO, ParentCursor);
}

void TQVTExprNode::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
  for (auto& c : Children) c->AssignCursorBuffer(Buffer, ApplyToParentQueryFields);
}

// Folds the children's types from left to right with Combine. A node without children has nothing
// to derive a type from and raises.
TQVTAdvancedFieldType TQVTExprNode::GetDataType() {
  if (Children.empty()) RaiseCannotDetermineType(kErrExprType);
  TQVTAdvancedFieldType t = Children[0]->GetDataType();
  for (size_t i = 1; i < Children.size(); ++i) t = Combine(t, Children[i]->GetDataType());
  if (t == aftUnknown) RaiseCannotDetermineType(kErrExprType);
  return t;
}

// Strings joined by + or || can be as long as their parts together. The sum is kept in 64 bits and
// capped at INT32_MAX, so many large operands cannot wrap to a negative size.
int32_t TQVTExprNode::GetDataSize() {
  if (!IsStringFieldType(GetDataType())) return 0;
  if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
  int64_t sum = 0;
  for (auto& c : Children) sum += c->GetDataSize();
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

bool TQVTExprNode::CanBeAssigned(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO,
                                 TQVTExprCursor* ParentCursor, bool ForHavingClause) {
  for (auto& c : Children)
    if (!c->CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause)) return false;
  return true;
}

void TQVTExprNode::ReplacePseudonyms(const std::vector<TQVTSelectItemRef>& SelectList) {
  for (auto& c : Children) c->ReplacePseudonyms(SelectList);
}

bool TQVTExprNode::CanBeUsedInGroupBy(std::string_view GroupByFields) {
  for (auto& c : Children)
    if (!c->CanBeUsedInGroupBy(GroupByFields)) return false;
  return true;
}

// False means that no node below reports a field reference; one child that does is enough for
// true.
bool TQVTExprNode::ReferencesFields() const {
  for (const auto& c : Children)
    if (c->ReferencesFields()) return true;
  return false;
}

// --- constants ------------------------------------------------------------------------

TQVTAdvancedFieldType TQVTExprNodeConst::GetDataType() {
  const TQVTAdvancedFieldType t = BaseToAdvancedFieldType(Value.DataType());
  if (t == aftUnknown) RaiseCannotDetermineType(kErrExprType);
  return t;
}

// Counts bytes, not characters: a wide string takes two for each UTF-16 unit, so a wide 'abc'
// gives 6 and a narrow one 3.
int32_t TQVTExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsStringDataType()) return 0;
  return Value.IsWideStringDataType() ? Value.StrLen() * 2 : Value.StrLen();
}

// True when LIKE asks for nothing but a prefix: the first % is also the last character, something
// stands before it, and there is no _. 'abc%' passes; '%', 'a%b%' and 'a_c%' do not.
bool TQVTExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string s = Value.AsWideString();
  if (s.size() < 2) return false;
  return s.find(u'%') == s.size() - 1 && s.find(u'_') == std::u16string::npos;
}

// Removes the last character, whatever it is, so it belongs after a successful
// IsLikePatternEqualToPartialComparePattern and must run once: 'abc%' becomes 'abc', and a second
// call would leave 'ab'.
void TQVTExprNodeConst::TruncateForPartialCompare() {
  if (Value.IsNull() || !Value.IsStringDataType()) return;
  if (Value.IsWideStringDataType()) {
    std::u16string s = Value.AsWideString();
    if (!s.empty()) s.pop_back();
    Value.SetAsWideString(s);
  } else {
    std::string s = Value.AsAnsiString();
    if (!s.empty()) {
      // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character, so
      // that no broken sequence is left at the end.
      size_t n = s.size() - 1;
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
      s.resize(n);
    }
    Value.SetAsAnsiString(s);
  }
}

// Tests whether the conversion changes nothing. Text without letters, such as '123', therefore
// counts as upper case and as lower case; a null or a value that is no string counts as neither.
bool TQVTExprNodeConst::IsUpperCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::string s = Value.AsAnsiString();
  return UpperCaseUtf8(s) == s;
}

bool TQVTExprNodeConst::IsLowerCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::string s = Value.AsAnsiString();
  return LowerCaseUtf8(s) == s;
}

// --- fields ----------------------------------------------------------------------------

TQVTExprNodeField::TQVTExprNodeField(std::string TableName, std::string FieldName)
    : FTableName(std::move(TableName)), FFieldName(std::move(FieldName)) {}

// Copies the column's layout, so reading a row needs no lookup by name. LAO is cleared to leave
// the cursor as the one source. The record buffer is the cursor's current one at this moment;
// AssignCursorBuffer replaces it later.
void TQVTExprNodeField::BindCursorField(TQVTExprCursor* Cursor, const TQVTExprFieldInfo& Info) {
  LCursor = Cursor;
  LAO = nullptr;
  FFieldNo = Info.FieldNo;
  FFieldOffsetInBuffer = Info.Offset;
  FFieldDataSize = Info.DataSize;
  FFieldType = Info.AdvancedFieldType;
  FBaseFieldType = Info.BaseFieldType;
  FFieldSize = Info.FieldSize;
  FFieldPrecision = Info.Precision;
  LRecordBuffer = Cursor->CurrentRecordBuffer();
}

// The record buffer must become null here, since GetDataValue looks at it first and would
// otherwise read an old record instead of asking the AO.
void TQVTExprNodeField::BindAOField(TQVTExprAO* AO, int32_t FieldNo) {
  LAO = AO;
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  FFieldNo = FieldNo;
  FFieldType = AO->FieldType(FieldNo);
  FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
  FFieldSize = AO->FieldSize(FieldNo);
}

// Tries the current name first and then the name the field had before ReplacePseudonyms, because
// the cursor may know the column by its alias. The table name plays no part in this search.
bool TQVTExprNodeField::FindFieldInCursor(TQVTExprCursor* Cursor) {
  if (!Cursor) return false;
  TQVTExprFieldInfo info;
  if (Cursor->FindField(FFieldName, info) ||
      (!FFieldNameInAO.empty() && Cursor->FindField(FFieldNameInAO, info))) {
    BindCursorField(Cursor, info);
    return true;
  }
  return false;
}

// A field marked as belonging to the outer query is looked up in the parent cursor and then in the
// parent AO, never in its own cursor. Other fields try their own cursor first, so an inner column
// hides an outer one of the same name. Nothing found raises with the field name.
void TQVTExprNodeField::AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                                     TQVTExprCursor* ParentCursor) {
  if (!Cursor) QVTRaise(kErrNoCursor, kMsgExprValueIsNull);
  if (FGetFromParent) {
    if (FindFieldInCursor(ParentCursor)) return;
    if (ParentQueryAO) {
      int32_t no = -1;
      if (ParentQueryAO->FieldExists(FTableName, FFieldName, FScanOnlyVisibleFieldsInAO, no) > 0) {
        BindAOField(ParentQueryAO, no);
        return;
      }
    }
  } else if (FindFieldInCursor(Cursor) || FindFieldInCursor(ParentCursor)) {
    return;
  }
  QVTRaise(kErrFieldNotFound, kMsgFieldNotFound, FFieldName);
}

// Exactly 1 is required from FieldExists, which is stricter than the outer lookups in AssignAO and
// AssignCursor, where a result above 0 will do.
bool TQVTExprNodeField::TryAssignAO(TQVTExprAO* AO) {
  if (!AO) return false;
  int32_t no = -1;
  if (AO->FieldExists(FTableName, FFieldName, FScanOnlyVisibleFieldsInAO, no) != 1) return false;
  BindAOField(AO, no);
  return true;
}

// The field's own AO comes first unless CanBeAssigned marked the field as an outer one. Next comes
// the parent AO, and the parent cursor is tried for marked fields alone. The error names the field
// with its table when it has one.
void TQVTExprNodeField::AssignAO(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO,
                                 TQVTExprCursor* ParentCursor) {
  if (!FGetFromParent && TryAssignAO(AO)) return;
  if (ParentQueryAO) {
    int32_t no = -1;
    if (ParentQueryAO->FieldExists(FTableName, FFieldName, FScanOnlyVisibleFieldsInAO, no) > 0) {
      BindAOField(ParentQueryAO, no);
      return;
    }
  }
  if (FGetFromParent && FindFieldInCursor(ParentCursor)) return;
  const std::string full = FTableName.empty() ? FFieldName : FTableName + "." + FFieldName;
  QVTRaise(kErrAOFieldNotFound, kMsgFieldNotFound, full);
}

// The caller announces whose record the buffer is. A field takes it when that matches its own
// origin, so moving the inner cursor leaves outer fields on their record and the reverse.
void TQVTExprNodeField::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
  if (ApplyToParentQueryFields == FGetFromParent) LRecordBuffer = Buffer;
}

// The record buffer has priority over the AO. Within a record the null flag is tested before the
// bytes, and a null keeps the column's base type, so later operations still know what kind of null
// it is.
TQVTVariant& TQVTExprNodeField::GetDataValue() {
  if (LRecordBuffer) {
    if (IsFieldNull(LRecordBuffer, FFieldNo)) {
      Value.Clear(FBaseFieldType);
    } else if (FBaseFieldType == bftClob || FBaseFieldType == bftWideClob) {
      // Long text is fetched through the cursor, so a record buffer without a cursor is not enough
      // for these two types.
      if (!LCursor) QVTRaise(kErrNoDataSource, kMsgNoDataSource);
      LCursor->ReadClobField(
          TQVTExprFieldInfo{FFieldNo, FFieldOffsetInBuffer, FFieldDataSize, FFieldType,
                            FBaseFieldType, FFieldSize, FFieldPrecision},
          LRecordBuffer, Value);
    } else {
      Value.Clear(FBaseFieldType);
      Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldDataSize, FBaseFieldType, true);
    }
    return Value;
  }
  if (LAO) {
    LAO->GetFieldValue(FFieldNo, Value);
    return Value;
  }
  QVTRaise(kErrNoDataSource, kMsgNoDataSource);
}

TQVTAdvancedFieldType TQVTExprNodeField::GetDataType() {
  if (FFieldType == aftUnknown) RaiseCannotDetermineType(kErrFieldExprType);
  return FFieldType;
}

// More than a question: success records where the field was found. FGetFromParent and
// FScanOnlyVisibleFieldsInAO steer AssignAO and AssignCursor afterwards, so this has to run before
// binding for an outer field to be bound as one. The order is own AO, parent AO, parent cursor; a
// failure leaves the visible-fields setting as it was.
bool TQVTExprNodeField::CanBeAssigned(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO,
                                      TQVTExprCursor* ParentCursor, bool ForHavingClause) {
  int32_t no = -1;
  bool ok = false;
  if (AO && AO->FieldExists(FTableName, FFieldName, ForHavingClause, no) == 1) {
    ok = true;
  } else if (ParentQueryAO && ParentQueryAO->FieldExists(FTableName, FFieldName, false, no) == 1) {
    FGetFromParent = true;
    ok = true;
  } else if (ParentCursor) {
    TQVTExprFieldInfo info;
    if (ParentCursor->FindField(FFieldName, info)) {
      FGetFromParent = true;
      ok = true;
    }
  }
  if (ok) FScanOnlyVisibleFieldsInAO = ForHavingClause;
  return ok;
}

// Turns an alias into the column behind it: after SELECT Price AS P, a field P becomes Price, and
// P is kept in FFieldNameInAO for FindFieldInCursor. A table name on the field must match the
// item's as well. The first fitting item wins.
void TQVTExprNodeField::ReplacePseudonyms(const std::vector<TQVTSelectItemRef>& SelectList) {
  for (const TQVTSelectItemRef& item : SelectList) {
    if (!SameName(item.Alias, FFieldName)) continue;
    if (!FTableName.empty() && !SameName(item.TableName, FTableName)) continue;
    // An alias of a computed item has no column behind it, so the field keeps its name.
    if (item.IsExpression) continue;
    FFieldNameInAO = FFieldName;
    FFieldName = item.FieldName;
    FTableName = item.TableName;
    return;
  }
}

bool TQVTExprNodeField::CanBeUsedInGroupBy(std::string_view GroupByFields) {
  const std::string name = UpperCaseUtf8(FFieldName);
  for (const std::string& item : SplitNameList(GroupByFields))
    if (item == name) return true;
  return false;
}

void TQVTExprNodeField::FillItem(TQVTSelectItemRef& Item) const {
  Item.TableName = FTableName;
  Item.FieldName = FFieldName;
}

// --- comparison ---------------------------------------------------------------------------

TQVTExprNodeComparison::TQVTExprNodeComparison(TQVTDataOperator Op,
                                               std::unique_ptr<TQVTExprNode> Left,
                                               std::unique_ptr<TQVTExprNode> Right,
                                               bool ThreeValueLogic, TQVTQuantifier Quantifier)
    : TQVTExprNode(Op, std::move(Left), std::move(Right)),
      F3ValueLogic(ThreeValueLogic),
      FQuantifier(Quantifier) {}

// The left value stays valid while the right side is evaluated, because each child keeps its
// result in its own Value. ALL or ANY matters when the right side is a sub-query; with another
// kind of node the plain comparison is made.
TQVTVariant& TQVTExprNodeComparison::GetDataValue() {
  if (Operator < doEQ || Operator > doLE) RaiseUnknownOperator(kErrComparisonOperator, Operator);
  TQVTVariant& left = Child(0)->GetDataValue();
  if (FQuantifier != qUNDEFINED && Child(1)->Kind() == TQVTNodeKind::Subquery) {
    auto* sub = static_cast<TQVTExprNodeSubquery*>(Child(1));
    SetTri(Value, sub->QuantifiedCompare(Operator, FQuantifier, left, FSQLLogic, FCaseInsensitive));
    return Value;
  }
  TQVTVariant& right = Child(1)->GetDataValue();
  SetTri(Value,
         CompareTri(Operator, left, right, FSQLLogic, F3ValueLogic, FCaseInsensitive, FPartialKey));
  return Value;
}

// Recognizes a field compared with a constant in either order and returns both nodes; on failure
// both are null. The operator is not turned around, so for 5 < F the caller has to check which
// side the field was on. A quantified comparison does not qualify.
bool TQVTExprNodeComparison::GetFieldAndConstNodes(TQVTExprNodeField*& Field,
                                                   TQVTExprNode*& Const) const {
  Field = nullptr;
  Const = nullptr;
  if (ChildCount() != 2 || FQuantifier != qUNDEFINED) return false;
  // Accepts a field of the query itself, bare or directly under UPPER or LOWER. An outer field is
  // refused here because it counts as a constant below.
  auto isField = [](TQVTExprNode* n) -> TQVTExprNodeField* {
    if (n->Kind() == TQVTNodeKind::Field) {
      auto* f = static_cast<TQVTExprNodeField*>(n);
      return f->GetFromParent() ? nullptr : f;
    }
    if (n->Kind() == TQVTNodeKind::StringFunction &&
        (n->Operator == doUPPER || n->Operator == doLOWER) && n->ChildCount() == 1 &&
        n->Child(0)->Kind() == TQVTNodeKind::Field) {
      auto* f = static_cast<TQVTExprNodeField*>(n->Child(0));
      return f->GetFromParent() ? nullptr : f;
    }
    return nullptr;
  };
  // An outer field keeps one value while the inner query's rows are scanned, so for this
  // comparison it is as good as a literal.
  auto isConst = [](TQVTExprNode* n) {
    return n->Kind() == TQVTNodeKind::Const ||
           (n->Kind() == TQVTNodeKind::Field &&
            static_cast<TQVTExprNodeField*>(n)->GetFromParent());
  };
  if (TQVTExprNodeField* f = isField(Child(0)); f && isConst(Child(1))) {
    Field = f;
    Const = Child(1);
    return true;
  }
  if (TQVTExprNodeField* f = isField(Child(1)); f && isConst(Child(0))) {
    Field = f;
    Const = Child(0);
    return true;
  }
  return false;
}

TQVTExprNodeField* TQVTExprNodeComparison::GetFieldNode() const {
  TQVTExprNodeField* f;
  TQVTExprNode* c;
  return GetFieldAndConstNodes(f, c) ? f : nullptr;
}

// --- boolean -------------------------------------------------------------------------------

TQVTExprNodeBoolean::TQVTExprNodeBoolean(TQVTDataOperator Op) : TQVTExprNode(Op) {}

// Under SQL logic a list without a match but with a null is unknown: 3 IN (1, NULL) gives -1,
// while 3 IN (NULL, 3) gives 1. Without SQL logic the nulls in the list are skipped and the first
// case gives 0. Strings in a list are compared without regard to case.
int TQVTExprNodeBoolean::EvaluateIn() {
  TQVTVariant& v = Child(0)->GetDataValue();
  if (v.IsNull()) return kUnknown;
  if (ChildCount() == 2 && Child(1)->Kind() == TQVTNodeKind::Subquery) {
    auto* sub = static_cast<TQVTExprNodeSubquery*>(Child(1));
    // IN is the same as = ANY, and QuantifiedCompare already treats null rows as unknown. The
    // other path asks IsValueIn, which can reuse its last answer.
    if (FSQLLogic) return sub->QuantifiedCompare(doEQ, qANY, v, true, true);
    return sub->IsValueIn(v) ? 1 : 0;
  }
  bool sawNull = false;
  for (size_t i = 1; i < ChildCount(); ++i) {
    TQVTVariant& item = Child(i)->GetDataValue();
    if (item.IsNull()) {
      sawNull = true;
      continue;
    }
    if (v.Compare(item, true, true, false) == cmprEqual) return 1;
  }
  return (FSQLLogic && sawNull) ? kUnknown : 0;
}

// Both bounds are inclusive. Under SQL logic the two halves are joined by And3, so one failed half
// decides even when the other bound is null: 5 BETWEEN 7 AND NULL is 0, but 5 BETWEEN 1 AND NULL
// is unknown.
int TQVTExprNodeBoolean::EvaluateBetween() {
  TQVTVariant& v = Child(0)->GetDataValue();
  TQVTVariant& low = Child(1)->GetDataValue();
  TQVTVariant& high = Child(2)->GetDataValue();
  if (FSQLLogic) {
    const int ge = CompareTri(doGE, v, low, true, true, true, false);
    const int le = CompareTri(doLE, v, high, true, true, true, false);
    return And3(ge, le);
  }
  // Without SQL logic a single null among the three makes the result unknown at once, even when
  // the other bound would already exclude the value.
  if (v.IsNull() || low.IsNull() || high.IsNull()) return kUnknown;
  return CompareTri(doGE, v, low, false, true, true, false) &&
         CompareTri(doLE, v, high, false, true, true, false);
}

// Works out -1, 0 or 1 and stores it with SetTri at the end. The negated operators pass the
// positive result through Not3, which leaves unknown unknown: 3 NOT IN (1, NULL) is not true under
// SQL logic. IS NULL, IS NOT NULL and EXISTS give 0 or 1, never unknown.
TQVTVariant& TQVTExprNodeBoolean::GetDataValue() {
  int result = kUnknown;
  switch (Operator) {
    case doNOT: {
      TQVTVariant& v = Child(0)->GetDataValue();
      result = v.IsNull() ? kUnknown : (v.AsBoolean() ? 0 : 1);
      break;
    }
    case doAND:
      // A false operand settles AND and ends the loop, so later children are not evaluated. A null
      // merely downgrades the result, since a false may still follow: NULL AND FALSE is 0, NULL
      // AND TRUE is unknown.
      result = 1;
      for (auto& c : Children) {
        TQVTVariant& v = c->GetDataValue();
        if (v.IsNull()) {
          result = kUnknown;
        } else if (!v.AsBoolean()) {
          result = 0;
          break;
        }
      }
      break;
    case doOR:
      // The mirror image of AND: a true operand settles it, and a null is remembered in case no
      // true follows.
      result = 0;
      for (auto& c : Children) {
        TQVTVariant& v = c->GetDataValue();
        if (v.IsNull()) {
          result = kUnknown;
        } else if (v.AsBoolean()) {
          result = 1;
          break;
        }
      }
      break;
    case doIN:
      result = EvaluateIn();
      break;
    case doNOTIN:
      result = Not3(EvaluateIn());
      break;
    case doBETWEEN:
      result = EvaluateBetween();
      break;
    case doNOTBETWEEN:
      result = Not3(EvaluateBetween());
      break;
    case doLIKE:
      result = EvaluateLike();
      break;
    case doNOTLIKE:
      result = Not3(EvaluateLike());
      break;
    case doISNULL:
      result = Child(0)->GetDataValue().IsNull() ? 1 : 0;
      break;
    case doISNOTNULL:
      result = Child(0)->GetDataValue().IsNull() ? 0 : 1;
      break;
    case doEXISTS:
      if (Child(0)->Kind() != TQVTNodeKind::Subquery)
        RaiseUnknownOperator(kErrBooleanOperator, Operator);
      result = static_cast<TQVTExprNodeSubquery*>(Child(0))->Exists() ? 1 : 0;
      break;
    default:
      RaiseUnknownOperator(kErrBooleanOperator, Operator);
  }
  SetTri(Value, result);
  return Value;
}

// --- arithmetic -------------------------------------------------------------------------------

TQVTExprNodeArithmetic::TQVTExprNodeArithmetic(TQVTDataOperator Op) : TQVTExprNode(Op) {}

// Adds the children from left to right into acc and chooses the rule anew for each operand by the
// type acc has by then. In d1 - d2 + 1 the first step turns two dates into a double, so the 1 is
// added as a plain number; in d1 + 1 - d2 the date moves first and the difference comes last.
void TQVTExprNodeArithmetic::EvaluateAdd() {
  TQVTVariant acc;
  acc.Assign(Child(0)->GetDataValue(), true);
  for (size_t i = 1; i < ChildCount(); ++i) {
    TQVTExprNode* c = Child(i);
    const bool negated = IsNegation(c);
    if (negated && !acc.IsNull() && IsTextSourceDataType(acc.DataType())) {
      // Text minus a date reads the text as that date.
      TQVTVariant& operand = c->Child(0)->GetDataValue();
      if (operand.IsDateTimeDataType()) acc.Cast(operand.DataType());
    }
    if (!acc.IsNull() && acc.IsDateTimeDataType()) {
      // Dates move by days; the difference of two dates is in days.
      TQVTVariant& operand = negated ? c->Child(0)->GetDataValue() : c->GetDataValue();
      if (operand.IsNull()) {
        // A null operand makes the sum null but keeps its date type. The loop goes on, and the
        // null then takes the plain Add path below.
        acc.Clear(acc.DataType());
        continue;
      }
      if (operand.IsDateTimeDataType() && negated) {
        // Both sides are taken as days, so 18:00 minus 06:00 is 0.75 - 0.25 = 0.5. The Clear
        // changes acc from a date type to double before the result is stored.
        const double days = DaysOf(acc) - DaysOf(operand);
        acc.Clear(bftDouble);
        acc.SetAsDouble(days);
        continue;
      }
      if (operand.IsNumericDataType()) {
        // The number was read from under the minus, so its sign is put back here: d - 2 arrives as
        // 2 and moves the date by -2 days.
        const double n = operand.AsDouble();
        MoveByDays(acc, negated ? -n : n);
        continue;
      }
    }
    // The plain case. A negated child is evaluated as a whole here, so its own doSUB has already
    // changed the sign and Add is right for both.
    acc.Add(c->GetDataValue());
  }
  Value = std::move(acc);
}

// doSUB uses one child and means a change of sign; a difference is handled by EvaluateAdd. The
// functions from ABS to POWER share EvaluateMath, while ROUND has its own routine.
TQVTVariant& TQVTExprNodeArithmetic::GetDataValue() {
  switch (Operator) {
    case doADD:
      EvaluateAdd();
      break;
    case doSUB:
      Value.Assign(Child(0)->GetDataValue(), true);
      Value.InvertValue();
      break;
    case doMUL:
    case doDIV: {
      // Works from left to right, so 8 / 4 / 2 is (8 / 4) / 2 = 1. The intermediate values stay in
      // a local, and Value changes after the last step succeeds.
      TQVTVariant acc;
      acc.Assign(Child(0)->GetDataValue(), true);
      for (size_t i = 1; i < ChildCount(); ++i) {
        if (Operator == doMUL)
          acc.Mul(Child(i)->GetDataValue());
        else
          acc.Division(Child(i)->GetDataValue());
      }
      Value = std::move(acc);
      break;
    }
    case doROUND:
      EvaluateRound();
      break;
    case doABS:
    case doACOS:
    case doASIN:
    case doATAN:
    case doCEIL:
    case doCOS:
    case doEXP:
    case doFLOOR:
    case doLOG:
    case doRAND:
    case doSIGN:
    case doSIN:
    case doSQR:
    case doSQRT:
    case doPOWER:
      EvaluateMath();
      break;
    default:
      RaiseUnknownOperator(kErrArithmeticOperator, Operator);
  }
  return Value;
}

// Predicts the type that GetDataValue will produce without reading a row, so a new rule there
// needs its counterpart here.
TQVTAdvancedFieldType TQVTExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case doADD: {
      TQVTAdvancedFieldType t = Child(0)->GetDataType();
      for (size_t i = 1; i < ChildCount(); ++i) {
        TQVTExprNode* c = Child(i);
        const bool negated = IsNegation(c);
        // Follows the date rules of EvaluateAdd: a date minus a date is a double, and a date moved
        // by a number keeps its type. Other pairs go to Combine.
        if (IsDateTimeAdvanced(t)) {
          const TQVTAdvancedFieldType ct = negated ? c->Child(0)->GetDataType() : c->GetDataType();
          if (negated && IsDateTimeAdvanced(ct)) {
            t = aftDouble;
            continue;
          }
          if (IsNumericAdvanced(ct)) continue;
        }
        t = Combine(t, c->GetDataType());
      }
      return t;
    }
    case doSUB: {
      const TQVTAdvancedFieldType t = Child(0)->GetDataType();
      switch (AdvancedToBaseFieldType(t)) {
        case bftUnsignedInt8:
          return aftShortint;
        case bftUnsignedInt16:
          return aftSmallint;
        case bftUnsignedInt32:
          return aftInteger;
        default:
          return t;
      }
    }
    case doABS:
    case doSQR:
      return Child(0)->GetDataType();
    case doCEIL:
    case doFLOOR:
    case doSIGN:
    case doRAND:
      return aftInteger;
    case doROUND:
      // ROUND(x) is an integer; with a second argument for the digits the result stays a double.
      return ChildCount() == 1 ? aftInteger : aftDouble;
    case doACOS:
    case doASIN:
    case doATAN:
    case doCOS:
    case doSIN:
    case doEXP:
    case doSQRT:
    case doLOG:
    case doPOWER:
      return aftDouble;
    default:
      return TQVTExprNode::GetDataType();
  }
}

// --- aggregates ---------------------------------------------------------------------------------

TQVTExprNodeAggregated::TQVTExprNodeAggregated(TQVTDataOperator Op,
                                               std::unique_ptr<TQVTExprNode> Argument,
                                               bool Distinct)
    : TQVTExprNode(Op, std::move(Argument)), distinct(Distinct) {}

// Starts a new group and must run before its first Accumulate, or the sums and counts of the last
// group carry over. Value has to be null so that MIN and MAX adopt the first value they see.
void TQVTExprNodeAggregated::Init() {
  count = 0;
  Value.Clear(bftUnknown);
  AvgSum.Clear(bftDouble);
  FIntSum = 0;
  FIntSumUsed = false;
}

// Takes one row into the group. COUNT(*) counts before the child is looked at, since it has none;
// the other operators need exactly one argument, and they skip its nulls.
void TQVTExprNodeAggregated::Accumulate() {
  if (Operator == doCOUNTALL) {
    ++count;
    return;
  }
  if (ChildCount() != 1) RaiseUnknownOperator(kErrAggregateOperator, Operator);
  TQVTVariant& v = Child(0)->GetDataValue();
  switch (Operator) {
    case doSUM:
      if (v.IsNull()) return;
      if (!v.IsNumericDataType()) QVTRaise(kErrSumNotNumeric, kMsgNotNumericArgumentIn, "SUM");
      // Integers are summed in 64 bits, which is exact where a double would round beyond 2^53. An
      // overflow raises instead of wrapping. FIntSumUsed tells GetDataValue that the result is in
      // FIntSum and not in Value.
      if (IsIntegerDataType(v.DataType())) {
        if (__builtin_add_overflow(FIntSum, v.AsInt64(), &FIntSum)) RaiseOverflow(doSUM);
        FIntSumUsed = true;
      } else if (Value.IsNull()) {
        Value.Assign(v, true);
      } else {
        Value.Add(v);
      }
      return;
    case doAVG: {
      if (v.IsNull()) return;
      if (!v.IsNumericDataType()) QVTRaise(kErrAvgNotNumeric, kMsgNotNumericArgumentIn, "AVG");
      // AvgSum is null until the first value arrives and then counts as 0. The count goes up for
      // values that are not null, so 1, 2 and NULL average to 3 / 2 = 1.5.
      const double sum = AvgSum.IsNull() ? 0.0 : AvgSum.AsDouble();
      AvgSum.Clear(bftDouble);
      AvgSum.SetAsDouble(sum + v.AsDouble());
      ++count;
      return;
    }
    case doMIN:
    case doMAX: {
      if (v.IsNull()) return;
      if (Value.IsNull()) {
        Value.Assign(v, true);
        return;
      }
      // Strings are compared without regard to case. On a tie the value seen first stays, so MIN
      // over 'a' and 'A' gives whichever came first.
      const TQVTCompareResult c = v.Compare(Value, true, true, false);
      if ((Operator == doMIN && c == cmprLower) || (Operator == doMAX && c == cmprGreater))
        Value.Assign(v, true);
      return;
    }
    case doCOUNT:
      if (!v.IsNull()) ++count;
      return;
    default:
      RaiseUnknownOperator(kErrAggregateOperator, Operator);
  }
}

// Can be called after any number of rows. Over no values AVG, SUM, MIN and MAX are null, because
// Value was cleared and not filled, while COUNT gives 0.
TQVTVariant& TQVTExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doAVG:
      Value.Clear(bftDouble);
      if (count > 0) Value.SetAsDouble(AvgSum.AsDouble() / static_cast<double>(count));
      return Value;
    case doCOUNT:
    case doCOUNTALL:
      // The counter is wider than the result type, so the limit is tested before the narrowing
      // cast.
      if (count > INT32_MAX) RaiseOverflow(Operator);
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(static_cast<int32_t>(count));
      return Value;
    case doSUM:
      if (FIntSumUsed) {
        Value.Clear(bftSignedInt64);
        Value.SetAsInt64(FIntSum);
      }
      return Value;
    case doMIN:
    case doMAX:
      return Value;
    default:
      RaiseUnknownOperator(kErrAggregateOperator, Operator);
  }
}

// SUM keeps the floating types and currency and otherwise announces a 64-bit integer, which
// matches the FIntSum that GetDataValue hands out.
TQVTAdvancedFieldType TQVTExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doSUM: {
      const TQVTAdvancedFieldType t = Child(0)->GetDataType();
      if (t == aftSingle || t == aftDouble || t == aftExtended) return t;
      if (t == aftCurrency) return aftCurrency;
      return aftLargeint;
    }
    case doAVG:
      return aftDouble;
    case doMIN:
    case doMAX:
      return Child(0)->GetDataType();
    case doCOUNT:
    case doCOUNTALL:
      return aftInteger;
    default:
      RaiseUnknownOperator(kErrAggregateOperator, Operator);
  }
}

int32_t TQVTExprNodeAggregated::GetDataSize() {
  return (Operator == doMIN || Operator == doMAX) ? Child(0)->GetDataSize() : 0;
}

// An aggregate fits nowhere but an AO that groups. Its argument is checked with ForHavingClause
// false even inside HAVING, because SUM(x) may read a column that the grouped result does not
// show.
bool TQVTExprNodeAggregated::CanBeAssigned(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO,
                                           TQVTExprCursor* ParentCursor, bool ForHavingClause) {
  if (!AO || !AO->IsGrouping()) return false;
  return TQVTExprNode::CanBeAssigned(AO, ParentQueryAO, ParentCursor, false);
}

// --- cast
// -----------------------------------------------------------------------------------------

TQVTExprNodeCast::TQVTExprNodeCast(std::unique_ptr<TQVTExprNode> Argument,
                                   TQVTAdvancedFieldType CastType,
                                   std::unique_ptr<TQVTExprNode> SizeNode)
    : TQVTExprNode(doCAST, std::move(Argument)), FCastType(CastType) {
  // Stays null when the cast gives no size. Otherwise the size is the second child, so it is bound
  // and prepared together with the argument.
  LCastSizeNode = AddChild(std::move(SizeNode));
}

namespace {

constexpr int32_t kDefaultCastSize = 4096;

// The size is an expression and is evaluated on each call. A missing or null size gives the
// default, a negative one becomes 0, and a huge one is capped to fit 32 bits.
int32_t CastSizeOf(TQVTExprNode* SizeNode) {
  if (!SizeNode) return kDefaultCastSize;
  TQVTVariant& v = SizeNode->GetDataValue();
  if (v.IsNull()) return kDefaultCastSize;
  return static_cast<int32_t>(std::clamp<int64_t>(v.AsInt64(), 0, INT32_MAX));
}

}  // namespace

// Converts a copy of the argument and then shortens strings that exceed the size. The limit counts
// UTF-16 units for wide strings and bytes for the others. The cut length comes from a prefix
// helper, since cutting exactly at the limit could split a character of several units.
TQVTVariant& TQVTExprNodeCast::GetDataValue() {
  const TQVTBaseFieldType target = AdvancedToBaseFieldType(FCastType);
  Value.Assign(Child(0)->GetDataValue(), true);
  Value.Cast(target);
  if (!Value.IsNull() && IsStringDataType(target)) {
    const size_t size = static_cast<size_t>(CastSizeOf(LCastSizeNode));
    if (Value.IsWideStringDataType()) {
      const std::u16string s = Value.AsWideString();
      if (s.size() > size) Value.SetAsWideString(s.substr(0, Utf16PrefixLength(s, size)));
    } else {
      const std::string s = Value.AsAnsiString();
      if (s.size() > size) Value.SetAsAnsiString(s.substr(0, Utf8PrefixLength(s, size)));
    }
  }
  return Value;
}

// An explicit size wins. Without one, a cast to a string takes the longest text its source type
// can have: 4 for "-128", 6 for "-32768", 11 for "-2147483648", 20 for "-9223372036854775808", 5
// for "FALSE". Strings and binary sources pass on their own size, and a target that is no string
// has size 0.
int32_t TQVTExprNodeCast::GetDataSize() {
  if (LCastSizeNode) return CastSizeOf(LCastSizeNode);
  if (!IsStringDataType(AdvancedToBaseFieldType(FCastType))) return 0;
  const TQVTAdvancedFieldType source = Child(0)->GetDataType();
  switch (source) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes:
    case aftBlob:
    case aftGraphic:
      return Child(0)->GetDataSize();
    case aftShortint:
    case aftAutoIncShortint:
      return 4;
    case aftSmallint:
    case aftAutoIncSmallint:
      return 6;
    case aftInteger:
    case aftAutoIncInteger:
    case aftAutoInc:
      return 11;
    case aftLargeint:
    case aftAutoIncLargeint:
      return 20;
    case aftByte:
    case aftAutoIncByte:
      return 3;
    case aftWord:
    case aftAutoIncWord:
      return 5;
    case aftCardinal:
    case aftAutoIncCardinal:
      return 10;
    case aftSingle:
    case aftDouble:
    case aftExtended:
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp:
      return 26;
    case aftBoolean:
      return 5;
    case aftCurrency:
      return 21;
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo:
      return 4096;
    case aftGuid:
      return 38;
    default:
      QVTRaise(kErrCastUnsupportedType, kMsgUnsupportedDataType, AdvancedFieldTypeName(source));
  }
}

// --- case
// -------------------------------------------------------------------------------------------

std::unique_ptr<TQVTExprNodeCase> TQVTExprNodeCase::CreateSimpleCase(
    std::unique_ptr<TQVTExprNode> Input) {
  // The factories build the three forms of this node. The input expression is what separates a
  // simple CASE from a searched one: GetDataValue compares against it when it is present and tests
  // conditions when it is not.
  std::unique_ptr<TQVTExprNodeCase> n(new TQVTExprNodeCase());
  n->FInputExpression = n->AddChild(std::move(Input));
  return n;
}

std::unique_ptr<TQVTExprNodeCase> TQVTExprNodeCase::CreateSearchedCase() {
  return std::unique_ptr<TQVTExprNodeCase>(new TQVTExprNodeCase());
}

std::unique_ptr<TQVTExprNodeCase> TQVTExprNodeCase::CreateCoalesce(
    std::vector<std::unique_ptr<TQVTExprNode>> Nodes) {
  std::unique_ptr<TQVTExprNodeCase> n(new TQVTExprNodeCase());
  n->FIsCoalesceExpression = true;
  // Children owns the nodes; this list holds plain pointers to them in argument order, which is
  // the order in which they are tried.
  for (auto& node : Nodes) n->FCoalesceNodes.push_back(n->AddChild(std::move(node)));
  return n;
}

// WHEN and THEN are paired by position, so each call needs one AddResultExpression to go with it.
// The node must not be null, because AddChild would then return null into the list.
void TQVTExprNodeCase::AddWhenExpression(std::unique_ptr<TQVTExprNode> Node) {
  FWhenExpressions.push_back(AddChild(std::move(Node)));
}

void TQVTExprNodeCase::AddResultExpression(std::unique_ptr<TQVTExprNode> Node) {
  FResultExpressions.push_back(AddChild(std::move(Node)));
}

void TQVTExprNodeCase::SetElseResultExpression(std::unique_ptr<TQVTExprNode> Node) {
  FElseResultExpression = AddChild(std::move(Node));
}

std::vector<TQVTExprNode*> TQVTExprNodeCase::ResultNodes() const {
  if (FIsCoalesceExpression) return FCoalesceNodes;
  std::vector<TQVTExprNode*> r = FResultExpressions;
  if (FElseResultExpression) r.push_back(FElseResultExpression);
  return r;
}

// Evaluates no more than it needs: conditions in order until one holds, then that result alone.
// This lets a condition guard a result that would raise for other rows. COALESCE likewise stops at
// its first value that is not null. With no match and no ELSE the result is null.
TQVTVariant& TQVTExprNodeCase::GetDataValue() {
  if (FIsCoalesceExpression) {
    for (TQVTExprNode* n : FCoalesceNodes) {
      TQVTVariant& v = n->GetDataValue();
      if (!v.IsNull()) {
        Value.Assign(v, true);
        return Value;
      }
    }
    Value.Clear(bftUnknown);
    return Value;
  }
  const size_t count = std::min(FWhenExpressions.size(), FResultExpressions.size());
  // The input is evaluated once for all WHENs. Evaluating it for each of them would, for example,
  // advance a ROWNUM input several times in one row.
  TQVTVariant* input = FInputExpression ? &FInputExpression->GetDataValue() : nullptr;
  for (size_t i = 0; i < count; ++i) {
    TQVTVariant& w = FWhenExpressions[i]->GetDataValue();
    // A simple CASE matches on equality without regard to case, and under SQL logic a null never
    // matches, because unknown is not 1. A searched CASE treats a null condition like a false one.
    bool match;
    if (input)
      match = CompareTri(doEQ, *input, w, FSQLLogic, false, true, false) == 1;
    else
      match = !w.IsNull() && w.AsBoolean();
    if (match) {
      Value.Assign(FResultExpressions[i]->GetDataValue(), true);
      return Value;
    }
  }
  if (FElseResultExpression)
    Value.Assign(FElseResultExpression->GetDataValue(), true);
  else
    Value.Clear(bftUnknown);
  return Value;
}

namespace {

// A NULL literal has no type of its own; it takes the others'.
bool IsUntypedNull(TQVTExprNode* N) {
  return N->Kind() == TQVTNodeKind::Const && N->Value.DataType() == bftUnknown;
}

}  // namespace

// Combines the types of the possible results and leaves NULL literals out, so THEN 1 ELSE NULL is
// an integer. When all results are NULL literals there is no type to report and the call raises.
TQVTAdvancedFieldType TQVTExprNodeCase::GetDataType() {
  TQVTAdvancedFieldType t = aftUnknown;
  for (TQVTExprNode* n : ResultNodes()) {
    if (IsUntypedNull(n)) continue;
    t = t == aftUnknown ? n->GetDataType() : Combine(t, n->GetDataType());
  }
  if (t == aftUnknown) RaiseCannotDetermineType(kErrExprType);
  return t;
}

// One result is chosen per row, so the size is the largest among them and not their sum.
int32_t TQVTExprNodeCase::GetDataSize() {
  if (!IsStringFieldType(GetDataType())) return 0;
  int32_t size = 0;
  for (TQVTExprNode* n : ResultNodes())
    if (!IsUntypedNull(n)) size = std::max(size, n->GetDataSize());
  return size;
}

// --- system
// -------------------------------------------------------------------------------------------

TQVTExprNodeSystem::TQVTExprNodeSystem() : TQVTExprNode(doROWNUM) {}

TQVTExprNodeSystem::TQVTExprNodeSystem(std::string TableName, std::string ColumnName, bool InMemory,
                                       std::unique_ptr<TQVTLastAutoincSource> Source)
    : TQVTExprNode(doLASTAUTOINC),
      FTableName(std::move(TableName)),
      FColumnName(std::move(ColumnName)),
      FInMemory(InMemory),
      FTable(std::move(Source)) {}

// ROWNUM counts evaluations of this node, not rows: it starts at the stored counter plus one and
// goes up on each call, so a caller that needs the number twice for a row must keep the value. The
// limit is tested before the increment to avoid signed overflow.
TQVTVariant& TQVTExprNodeSystem::GetDataValue() {
  switch (Operator) {
    case doROWNUM:
      if (FRowNumValue == INT32_MAX) RaiseOverflow(Operator);
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(++FRowNumValue);
      return Value;
    case doLASTAUTOINC:
      if (!FTable) QVTRaise(kErrServiceMissing, kMsgServiceMissing, "LASTAUTOINC");
      Value.Clear(bftSignedInt64);
      Value.SetAsInt64(FTable->LastAutoinc());
      return Value;
    default:
      QVTRaise(kErrSystemOperator, kMsgUnknownOperator, OperatorName(Operator));
  }
}

TQVTAdvancedFieldType TQVTExprNodeSystem::GetDataType() {
  if (Operator == doROWNUM) return aftInteger;
  // The type is that of the table's column, so it cannot be told without a source.
  if (Operator == doLASTAUTOINC && FTable) return FTable->ColumnType();
  QVTRaise(kErrSystemOperator, kMsgUnknownOperator, OperatorName(Operator));
}

// --- date functions (the clock and EXTRACT)
// -------------------------------------------------------------

TQVTVariant& TQVTExprNodeDateFunction::GetDataValue() {
  // The clock is read anew on each call, so rows of a long query, or two clock functions in one
  // row, can differ. Each function takes its own part of the local date and time.
  switch (Operator) {
    case doSYSDATE:
      Value.Clear(bftDateTime);
      Value.SetAsQVTDateTime(CurrentLocalDateTime());
      return Value;
    case doCURRENT_DATE:
      Value.Clear(bftDate);
      Value.SetAsQVTDate(CurrentLocalDateTime().Date);
      return Value;
    case doCURRENT_TIME:
      Value.Clear(bftTime);
      Value.SetAsQVTTime(CurrentLocalDateTime().Time);
      return Value;
    case doEXTRACT:
      EvaluateExtract();
      return Value;
    case doTODATE:
    case doTOSTRING:
      EvaluateFormat();
      return Value;
    default:
      RaiseUnknownOperator(kErrDateFunctionOperator, Operator);
  }
}

TQVTAdvancedFieldType TQVTExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE:
      return aftDateTime;
    case doCURRENT_DATE:
      return aftDate;
    case doCURRENT_TIME:
      return aftTime;
    case doEXTRACT:
      return aftWord;
    case doTODATE:
    case doTOSTRING:
      return FormatResultType();
    default:
      QVTRaise(kErrDateFunctionType, kMsgUnknownOperator, OperatorName(Operator));
  }
}

int32_t TQVTExprNodeDateFunction::GetDataSize() {
  return Operator == doTOSTRING ? FormatResultSize() : 0;
}

// --- sub-queries
// -----------------------------------------------------------------------------------------

TQVTExprNodeSubquery::TQVTExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow,
                                           TQVTExprQueryContext* Dataset, TQVTLexer* Lexer)
    : FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow),
      LDataset(Dataset),
      LLexer(Lexer) {
  // Remembers where the sub-query starts and parses it once to learn whether it can be bound
  // without the outer query. This first command is then dropped. Unlike Run, the constructor does
  // not put the lexer back afterwards, so the enclosing parser goes on from wherever ParseSubquery
  // left it.
  FCommandNo = Lexer->CurrentCommandNo();
  FTokenNo = Lexer->GetCurrentTokenNo();
  std::unique_ptr<TQVTSubqueryCommand> command = ParseAgain();
  FCorrelated = !command->CanBeAssignedWithoutOuterQuery();
}

// Moves the shared lexer to the remembered start and parses a fresh command. The command number is
// set before the token number. The lexer stays where parsing ends; callers that need the old
// position must restore it themselves.
std::unique_ptr<TQVTSubqueryCommand> TQVTExprNodeSubquery::ParseAgain() {
  TQVTSubqueryRunner* runner = LDataset ? LDataset->SubqueryRunner() : nullptr;
  if (!runner) QVTRaise(kErrServiceMissing, kMsgServiceMissing, "A sub-query");
  LLexer->SetCurrentCommandNo(FCommandNo);
  LLexer->SetCurrentTokenNo(FTokenNo);
  return runner->ParseSubquery(*LLexer, LDataset);
}

// Gives the executed command. A sub-query that does not depend on the outer row runs once and its
// result is kept; a correlated one is parsed and executed again on each call. The reference is
// valid until the next Run of a correlated sub-query.
TQVTSubqueryCommand& TQVTExprNodeSubquery::Run() {
  if (FSubquery && !FCorrelated) return *FSubquery;
  // Dropped before the new run, so an error below leaves no result of an earlier row behind.
  FSubquery.reset();
  // The lexer is shared with the statement being parsed or run: keep its
  // position.
  const int32_t savedCommand = LLexer->CurrentCommandNo();
  const int32_t savedToken = LLexer->GetCurrentTokenNo();
  // A destructor does the restoring, so the position also comes back when parsing, execution or
  // the row checks raise.
  struct TLexerGuard {
    TQVTLexer* L;
    int32_t Command, Token;
    ~TLexerGuard() {
      L->SetCurrentCommandNo(Command);
      L->SetCurrentTokenNo(Token);
    }
  } lexerGuard{LLexer, savedCommand, savedToken};
  std::unique_ptr<TQVTSubqueryCommand> command = ParseAgain();
  {
    // The outer cursor shows the node's record while the query runs.
    struct TBufferGuard {
      TQVTExprCursor* Cursor;
      uint8_t* Saved;
      ~TBufferGuard() {
        if (Cursor) Cursor->SetCurrentRecordBuffer(Saved);
      }
    } bufferGuard{LCursor, LCursor ? LCursor->CurrentRecordBuffer() : nullptr};
    // Inner references to outer columns read the cursor's current record, which has to be the row
    // this node is evaluated for. The guard puts the former buffer back as soon as Execute ends,
    // even by an exception.
    if (LCursor && LCursorRecordBuffer) LCursor->SetCurrentRecordBuffer(LCursorRecordBuffer);
    command->Execute(LAO, LCursor);
  }
  if (FMustHaveOneField && command->FieldCount() != 1)
    QVTRaise(kErrSubqueryFieldCount, kMsgSubqueryFieldCount, command->FieldCount());
  // A scalar sub-query with no row or with several raises here and is not stored, so the next call
  // runs it again.
  if (FMustHaveOneRow) {
    if (command->RecordCount() == 0) QVTRaise(kErrSubqueryNoRows, kMsgSubqueryNoRows);
    if (command->RecordCount() > 1) QVTRaise(kErrSubqueryManyRows, kMsgSubqueryManyRows);
  }
  FSubquery = std::move(command);
  return *FSubquery;
}

// Takes the first field of the first row. An empty result is null, unless the node requires one
// row, in which case Run has already raised.
TQVTVariant& TQVTExprNodeSubquery::GetDataValue() {
  TQVTSubqueryCommand& q = Run();
  if (q.RecordCount() == 0 || q.FieldCount() == 0)
    Value.Clear(bftUnknown);
  else
    q.GetFieldValue(0, 0, Value);
  return Value;
}

// Runs the query once and copies its whole first row, so that several columns can be read through
// GetSubqueryFieldValue without running a correlated query for each. Over no rows the list still
// has one entry per field, left as constructed.
void TQVTExprNodeSubquery::ResetSubqueryFieldValues() {
  TQVTSubqueryCommand& q = Run();
  FFieldValues.clear();
  FFieldValues.resize(static_cast<size_t>(std::max(q.FieldCount(), 0)));
  if (q.RecordCount() == 0) return;
  for (int32_t i = 0; i < q.FieldCount(); ++i)
    q.GetFieldValue(0, i, FFieldValues[static_cast<size_t>(i)]);
}

// Gives null for a number outside the row that was read, also when ResetSubqueryFieldValues has
// not run yet. The pointer is valid until that method runs again.
const TQVTVariant* TQVTExprNodeSubquery::GetSubqueryFieldValue(int32_t FieldNo) {
  if (FieldNo < 0 || static_cast<size_t>(FieldNo) >= FFieldValues.size()) return nullptr;
  return &FFieldValues[static_cast<size_t>(FieldNo)];
}

void TQVTExprNodeSubquery::AssignAO(TQVTExprAO* AO, TQVTExprAO*, TQVTExprCursor* ParentCursor) {
  // Seen from inside the sub-query, the AO of the enclosing query is the parent. It is stored here
  // and handed to Execute as such, together with the cursor.
  LAO = AO;
  LCursor = ParentCursor;
}

void TQVTExprNodeSubquery::AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                                        TQVTExprCursor*) {
  // The enclosing cursor becomes the sub-query's parent cursor. Its current record is noted too,
  // so that Run can show that record even if the cursor has moved to another buffer by then.
  LCursor = Cursor;
  LAO = ParentQueryAO;
  LCursorRecordBuffer = Cursor ? Cursor->CurrentRecordBuffer() : nullptr;
}

void TQVTExprNodeSubquery::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
  // LCursorRecordBuffer belongs to the query directly around the sub-query; a buffer meant for
  // fields of a query further out is ignored.
  if (!ApplyToParentQueryFields) LCursorRecordBuffer = Buffer;
}

TQVTAdvancedFieldType TQVTExprNodeSubquery::GetDataType() {
  // The type comes from a fresh parse and not from a run, so asking for it executes nothing, but
  // each call costs a parse.
  return ParseAgainKeepingLexer()->FirstFieldType();
}

int32_t TQVTExprNodeSubquery::GetDataSize() { return ParseAgainKeepingLexer()->FirstFieldSize(); }

// Used while the outer statement may still be in the middle of parsing, so the lexer must end
// where it was, whether ParseAgain succeeds or raises.
std::unique_ptr<TQVTSubqueryCommand> TQVTExprNodeSubquery::ParseAgainKeepingLexer() {
  const int32_t savedCommand = LLexer->CurrentCommandNo();
  const int32_t savedToken = LLexer->GetCurrentTokenNo();
  std::unique_ptr<TQVTSubqueryCommand> command;
  try {
    command = ParseAgain();
  } catch (...) {
    LLexer->SetCurrentCommandNo(savedCommand);
    LLexer->SetCurrentTokenNo(savedToken);
    throw;
  }
  LLexer->SetCurrentCommandNo(savedCommand);
  LLexer->SetCurrentTokenNo(savedToken);
  return command;
}

bool TQVTExprNodeSubquery::CanBeAssigned(TQVTExprAO*, TQVTExprAO*, TQVTExprCursor*, bool) {
  // A correlated sub-query needs the outer row and is never reported as assignable to a single AO.
  return !FCorrelated;
}

bool TQVTExprNodeSubquery::Exists() { return Run().RecordCount() > 0; }

// Keeps the last value and its answer, which saves a search when neighbouring rows repeat a value.
// The answer is reused when the query is not correlated, neither value is null, and the values
// agree in type and, with case respected, in content.
bool TQVTExprNodeSubquery::IsValueIn(const TQVTVariant& Value) {
  if (!FCorrelated && FPriorResultInitalized && !Value.IsNull() && !FPriorValueToCheck.IsNull() &&
      Value.Compare(FPriorValueToCheck, true, false, false) == cmprEqual &&
      Value.DataType() == FPriorValueToCheck.DataType())
    return FPriorResult;
  const bool result = Run().LocateFirstField(Value);
  FPriorValueToCheck.Assign(Value, true);
  FPriorResult = result;
  FPriorResultInitalized = true;
  return result;
}

// Compares Value with the first field of each row. ANY ends at the first row that holds and ALL at
// the first that fails. 3 = ANY over 1 and NULL is unknown, over NULL and 3 it is 1; 5 > ALL over
// 1 and NULL is unknown, over NULL and 7 it is 0.
int TQVTExprNodeSubquery::QuantifiedCompare(TQVTDataOperator Operator, TQVTQuantifier Quantifier,
                                            const TQVTVariant& Value, bool SQLLogic,
                                            bool CaseInsensitive) {
  TQVTSubqueryCommand& q = Run();
  const int64_t rows = q.RecordCount();
  // Over no rows, ALL holds and ANY does not.
  if (rows == 0) return Quantifier == qALL ? 1 : 0;
  // A null row does not decide at once, since a later row can still settle the question. It
  // matters when the loop ends without a decision, and it arises under SQL logic alone.
  bool sawUnknown = false;
  TQVTVariant row;
  for (int64_t i = 0; i < rows; ++i) {
    q.GetFieldValue(i, 0, row);
    const int r = CompareTri(Operator, Value, row, SQLLogic, false, CaseInsensitive, false);
    if (r == kUnknown) {
      sawUnknown = true;
      continue;
    }
    if (Quantifier == qANY && r == 1) return 1;
    if (Quantifier == qALL && r == 0) return 0;
  }
  if (sawUnknown) return kUnknown;
  return Quantifier == qALL ? 1 : 0;
}

// --- tree dump
// ------------------------------------------------------------------------------------------

namespace {

// Writes the value with its type, as 'abc' in quotes or TRUE, followed by a colon and the type's
// name. A NULL literal has no type and is written bare, while a typed null shows its type. Quotes
// inside the text are not doubled.
std::string DescribeConst(const TQVTVariant& V) {
  if (V.IsNull()) {
    return V.DataType() == bftUnknown ? "NULL"
                                      : "NULL:" + std::string(BaseFieldTypeName(V.DataType()));
  }
  std::string text;
  try {
    switch (V.DataType()) {
      case bftVarchar:
      case bftChar:
      case bftWideVarchar:
      case bftWideChar:
        text = "'" + V.AsAnsiString() + "'";
        break;
      case bftLogical:
        text = V.AsBoolean() ? "TRUE" : "FALSE";
        break;
      default:
        text = V.AsAnsiString();
        break;
    }
  } catch (const EQVTException&) {
    // A value without a text form (a date beyond the calendar).
    text = "?";
  }
  return text + ":" + std::string(BaseFieldTypeName(V.DataType()));
}

// Writes a node in prefix form with its children in parentheses after it: a - b appears as (ADD a
// (SUB b)). Constants and fields have no parentheses, and a sub-query is not opened. Options that
// change the result are added to the operator's name, so trees that differ in them give different
// texts.
void Describe(const TQVTExprNode* N, std::string& Out) {
  switch (N->Kind()) {
    case TQVTNodeKind::Const:
      Out += DescribeConst(N->Value);
      return;
    case TQVTNodeKind::Field: {
      auto* f = static_cast<const TQVTExprNodeField*>(N);
      Out += f->TableName().empty() ? f->FieldName() : f->TableName() + "." + f->FieldName();
      return;
    }
    case TQVTNodeKind::Subquery:
      Out += "(SUBQUERY)";
      return;
    case TQVTNodeKind::Case: {
      auto* c = static_cast<const TQVTExprNodeCase*>(N);
      Out += c->IsCoalesce() ? "(COALESCE" : (c->IsSimple() ? "(CASE" : "(CASE-WHEN");
      // Children are written in the order they were attached, so WHEN and THEN alternate if the
      // caller added them in pairs.
      for (const auto& child : N->Children) {
        Out += ' ';
        Describe(child.get(), Out);
      }
      Out += ')';
      return;
    }
    default:
      break;
  }
  Out += '(';
  Out += OperatorIdent(N->Operator);
  if (N->Kind() == TQVTNodeKind::Comparison) {
    // Two-valued logic is marked and three-valued logic is not, so a comparison without a mark has
    // F3ValueLogic set.
    auto* c = static_cast<const TQVTExprNodeComparison*>(N);
    if (c->FQuantifier == qALL) Out += "-ALL";
    if (c->FQuantifier == qANY) Out += "-ANY";
    if (c->FPartialKey) Out += "-PREFIX";
    if (!c->F3ValueLogic) Out += "-2VL";
  }
  if (N->Kind() == TQVTNodeKind::Cast)
    Out += ":" +
           std::string(AdvancedFieldTypeName(static_cast<const TQVTExprNodeCast*>(N)->FCastType));
  if (N->Kind() == TQVTNodeKind::Boolean &&
      !static_cast<const TQVTExprNodeBoolean*>(N)->EscapeStr.empty())
    Out += "-ESC" + static_cast<const TQVTExprNodeBoolean*>(N)->EscapeStr;
  if (N->Kind() == TQVTNodeKind::Aggregated &&
      static_cast<const TQVTExprNodeAggregated*>(N)->distinct)
    Out += "-DISTINCT";
  if (N->Kind() == TQVTNodeKind::DateFunction) {
    auto* d = static_cast<const TQVTExprNodeDateFunction*>(N);
    if (N->Operator == doEXTRACT) Out += ":" + std::to_string(d->ExtractDateTimeField);
    if (!d->FFormat.empty()) Out += ":'" + d->FFormat + "'";
  }
  if (N->Kind() == TQVTNodeKind::System && N->Operator == doLASTAUTOINC) {
    auto* s = static_cast<const TQVTExprNodeSystem*>(N);
    Out += ":" + s->FTableName + (s->FInMemory ? "[MEMORY]" : "") + "." + s->FColumnName;
  }
  for (const auto& child : N->Children) {
    Out += ' ';
    Describe(child.get(), Out);
  }
  Out += ')';
}

}  // namespace

// A null tree gives an empty text, so callers can dump an absent clause without a test.
std::string DescribeTree(const TQVTExprNode* Node) {
  if (!Node) return "";
  std::string out;
  Describe(Node, out);
  return out;
}

}  // namespace qvt
