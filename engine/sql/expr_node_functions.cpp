// The function nodes: LIKE, ROUND, the string functions, the date formats
// and MIME decoding.
#include "engine/core/exception.h"
#include "engine/sql/expr_node.h"
#include "engine/sql/sql_errors.h"
#include "engine/types/operation_type.h"

namespace qvt {

namespace {

[[noreturn]] void RaisePending(TQVTDataOperator Op) {
  QVTRaise(kErrServiceMissing, kMsgServiceMissing, OperatorIdent(Op));
}

}  // namespace

int TQVTExprNodeBoolean::EvaluateLike() { RaisePending(Operator); }

void TQVTExprNodeArithmetic::EvaluateRound() { RaisePending(Operator); }

TQVTExprNodeStringFunction::TQVTExprNodeStringFunction(TQVTDataOperator Op) : TQVTExprNode(Op) {}

TQVTVariant& TQVTExprNodeStringFunction::GetDataValue() {
  if (Operator != doCONCAT) RaisePending(Operator);
  TQVTVariant acc;
  acc.Assign(Child(0)->GetDataValue(), true);
  if (!acc.IsNull() && !acc.IsStringDataType()) acc.Cast(bftVarchar);
  for (size_t i = 1; i < ChildCount(); ++i) acc.Add(Child(i)->GetDataValue());
  Value = std::move(acc);
  return Value;
}

TQVTAdvancedFieldType TQVTExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doCONCAT:
      return TQVTExprNode::GetDataType();
    case doLENGTH:
    case doPOS:
      return aftInteger;
    default: {
      const TQVTAdvancedFieldType t = Child(0)->GetDataType();
      if (t == aftMemo || t == aftFormattedMemo) return aftString;
      if (t == aftWideMemo) return aftWideString;
      if (IsStringFieldType(t)) return t;
      return aftString;
    }
  }
}

int32_t TQVTExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doCONCAT: {
      int64_t sum = 0;
      for (auto& c : Children) sum += c->GetDataSize();
      return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    }
    case doLENGTH:
    case doPOS:
      return 0;
    default:
      return Child(0)->GetDataSize();
  }
}

void TQVTExprNodeDateFunction::EvaluateFormat() { RaisePending(Operator); }
TQVTAdvancedFieldType TQVTExprNodeDateFunction::FormatResultType() { RaisePending(Operator); }
int32_t TQVTExprNodeDateFunction::FormatResultSize() { RaisePending(Operator); }

TQVTExprNodeBlob::TQVTExprNodeBlob(std::unique_ptr<TQVTExprNode> Argument)
    : TQVTExprNode(doMIMETOBIN, std::move(Argument)) {}

TQVTVariant& TQVTExprNodeBlob::GetDataValue() { RaisePending(Operator); }

}  // namespace qvt
