// The function nodes: LIKE, the numeric functions and ROUND, the string
// functions, the date formats and MIME decoding. The functions themselves
// are plain functions over texts and numbers (like_matcher.h,
// math_functions.h, sql_round.h, string_functions.h, date_format.h); the
// nodes decide what nulls and argument types give before calling them.
#include <algorithm>

#include "engine/core/exception.h"
#include "engine/sql/date_format.h"
#include "engine/sql/expr_node.h"
#include "engine/sql/like_matcher.h"
#include "engine/sql/math_functions.h"
#include "engine/sql/reserved_words.h"
#include "engine/sql/sql_errors.h"
#include "engine/sql/sql_round.h"
#include "engine/sql/string_functions.h"
#include "engine/types/operation_type.h"

namespace qvt {

namespace {

// The third result beside 1 for true and 0 for false, the same -1 that the predicates'
// declarations use for null.
constexpr int kUnknown = -1;

// Value as text: itself when it is text, else cast to 8-bit text (a clob
// to its text type).
void AsText(const TQVTVariant& Value, TQVTVariant& Text) {
  // The cast below works on Text, so the child's own Value keeps its type. A null returns before
  // any cast, which is why callers test the result with IsNull before reading characters from it.
  Text.Assign(Value, true);
  if (Value.IsNull() || Value.IsStringDataType()) return;
  Text.Cast(Value.DataType() == bftWideClob ? bftWideVarchar : bftVarchar);
}

// One generator per thread, seeded when that thread first calls this. All RAND nodes evaluated on
// the thread draw from the same sequence, and no lock is needed.
TQVTRandom& RandomGenerator() {
  thread_local TQVTRandom generator = TQVTRandom::FromEntropy();
  return generator;
}

}  // namespace

// --- LIKE --------------------------------------------------------------------------

int TQVTExprNodeBoolean::EvaluateLike() {
  TQVTVariant& value = Child(0)->GetDataValue();
  TQVTVariant& pattern = Child(1)->GetDataValue();
  // A null pattern is unknown under both rule sets; only a null value depends on FSQLLogic. Both
  // tests come before the type check, so a null pattern gives unknown even when the value is a
  // number, instead of raising.
  if (pattern.IsNull()) return kUnknown;
  // In SQL a null value is unknown; the dataset rules match it as empty
  // text of the pattern's type.
  if (value.IsNull() && FSQLLogic) return kUnknown;
  // A null value gets here only under the dataset rules. It borrows the pattern's type, so the
  // type check and the choice of encoding below depend on the pattern alone.
  const TQVTBaseFieldType valueType = value.IsNull() ? pattern.DataType() : value.DataType();
  const TQVTBaseFieldType t = GetOperationDataType(valueType, pattern.DataType(), false);
  if (!IsTextSourceDataType(t)) QVTRaise(kErrLikeNotString, kMsgNotStringArgument, "LIKE");
  const std::optional<char32_t> escape =
      EscapeStr.empty() ? std::nullopt : LikeEscapeChar(std::string_view(EscapeStr));
  // The combined type picks one encoding for both operands, so value and pattern are always
  // matched in the same form, even when only one of them was wide.
  if (IsWideStringDataType(t) || t == bftWideClob) {
    const std::u16string v = value.IsNull() ? std::u16string() : value.AsWideString();
    return LikeMatchUtf16(v, pattern.AsWideString(), escape, FCaseInsensitive) ? 1 : 0;
  }
  const std::string v = value.IsNull() ? std::string() : value.AsAnsiString();
  return LikeMatchUtf8(v, pattern.AsAnsiString(), escape, FCaseInsensitive) ? 1 : 0;
}

// --- numbers -----------------------------------------------------------------------------

void TQVTExprNodeArithmetic::EvaluateMath() {
  TQVTVariant& v = Child(0)->GetDataValue();
  // The second argument is read only for POWER, and only once the first is known not to be null.
  // The null result still carries the node's declared type.
  if (v.IsNull() || (Operator == doPOWER && Child(1)->GetDataValue().IsNull())) {
    Value.Clear(AdvancedToBaseFieldType(GetDataType()));
    return;
  }
  switch (Operator) {
    case doABS:
      // ABS and SQR change their operand in place, so they work on this node's Value and not on
      // the child's. No result type is forced here, unlike in the cases below.
      Value.Assign(v, true);
      SqlAbs(Value);
      return;
    case doSQR:
      Value.Assign(v, true);
      SqlSqr(Value);
      return;
    case doCEIL:
    case doFLOOR:
    case doSIGN: {
      const double d = v.AsDouble();
      const int32_t r = Operator == doCEIL    ? SqlCeil(d)
                        : Operator == doFLOOR ? SqlFloor(d)
                                              : SqlSign(d);
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(r);
      return;
    }
    case doRAND: {
      // Clamping comes before the narrowing cast, which would otherwise keep just the low 32 bits:
      // 5000000000 becomes 2147483647 here, where a bare cast would give 705032704.
      const int64_t n = std::clamp<int64_t>(v.AsInt64(), INT32_MIN, INT32_MAX);
      const int32_t r = RandomGenerator().Next(static_cast<int32_t>(n));
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(r);
      return;
    }
    default:
      break;
  }
  const double d = v.AsDouble();
  double r;
  // The remaining functions share one path, double in and double out. An operator known to neither
  // switch raises here, but only for a non-null argument, since nulls have already returned.
  switch (Operator) {
    case doACOS:
      r = SqlAcos(d);
      break;
    case doASIN:
      r = SqlAsin(d);
      break;
    case doATAN:
      r = SqlAtan(d);
      break;
    case doCOS:
      r = SqlCos(d);
      break;
    case doSIN:
      r = SqlSin(d);
      break;
    case doEXP:
      r = SqlExp(d);
      break;
    case doLOG:
      r = SqlLog(d);
      break;
    case doSQRT:
      r = SqlSqrt(d);
      break;
    case doPOWER:
      r = SqlPower(d, Child(1)->GetDataValue().AsDouble());
      break;
    default:
      QVTRaise(kErrArithmeticOperator, kMsgUnknownOperator, OperatorName(Operator));
  }
  Value.Clear(bftDouble);
  Value.SetAsDouble(r);
}

void TQVTExprNodeArithmetic::EvaluateRound() {
  TQVTVariant& v = Child(0)->GetDataValue();
  // The number of arguments decides the result type: a 32-bit integer for one, a double for two or
  // three. Value is cleared to that type before the null test, so a null result is typed as well.
  if (ChildCount() == 1) {
    Value.Clear(bftSignedInt32);
    if (!v.IsNull()) Value.SetAsInteger(RoundToInteger(v.AsDouble()));
    return;
  }
  TQVTVariant& digits = Child(1)->GetDataValue();
  Value.Clear(bftDouble);
  if (v.IsNull() || digits.IsNull()) return;
  TQVTRoundingMode mode = rmHalfEven;
  if (ChildCount() > 2) {
    TQVTVariant& word = Child(2)->GetDataValue();
    // The mode arrives as the ordinal of a reserved word, and a null one counts as omitted. The
    // offset from rwHALFEVEN is added to rmHalfEven, so rwHALFEVEN + 2 selects rmHalfEven + 2;
    // both enumerations must therefore list the modes in the same order.
    const int64_t ordinal = word.IsNull() ? int64_t{rwHALFEVEN} : word.AsInt64();
    // A word other than the nine mode names rounds half-even.
    if (ordinal >= rwHALFEVEN && ordinal <= rwRNDUP)
      mode = static_cast<TQVTRoundingMode>(rmHalfEven + (ordinal - rwHALFEVEN));
  }
  const int64_t d = std::clamp<int64_t>(digits.AsInt64(), INT32_MIN, INT32_MAX);
  Value.SetAsDouble(RoundDecimal(v.AsDouble(), static_cast<int32_t>(d), mode));
}

// --- strings -------------------------------------------------------------------------------

TQVTExprNodeStringFunction::TQVTExprNodeStringFunction(TQVTDataOperator Op) : TQVTExprNode(Op) {}

TQVTVariant& TQVTExprNodeStringFunction::GetDataValue() {
  if (Operator == doCONCAT) {
    // Only the first operand is turned into text, so that Add starts from a text value; the others
    // are passed to it as they are. The result is built aside and moved into Value at the end.
    TQVTVariant acc;
    AsText(Child(0)->GetDataValue(), acc);
    for (size_t i = 1; i < ChildCount(); ++i) acc.Add(Child(i)->GetDataValue());
    Value = std::move(acc);
    return Value;
  }
  TQVTVariant s;
  AsText(Child(0)->GetDataValue(), s);
  // The first argument alone decides between the 16-bit and 8-bit branches below. Numbers and
  // dates have become 8-bit text by now, and a wide clob has become wide text.
  const bool wide = s.IsWideStringDataType();
  switch (Operator) {
    case doLENGTH:
      Value.Clear(bftSignedInt32);
      // The length of a null is 0, not null, unlike POS below.
      Value.SetAsInteger(s.IsNull() ? 0
                                    : (wide ? SqlLength(std::u16string_view(s.AsWideString()))
                                            : SqlLength(std::string_view(s.AsAnsiString()))));
      return Value;
    case doPOS: {
      TQVTVariant text;
      AsText(Child(1)->GetDataValue(), text);
      // The two texts are converted separately and may differ in width, so SqlPos takes the
      // variants themselves. If either is null, the result stays the null integer set here.
      Value.Clear(bftSignedInt32);
      if (!s.IsNull() && !text.IsNull()) Value.SetAsInteger(SqlPos(s, text));
      return Value;
    }
    default:
      break;
  }
  // From here on Value is a null of the subject's width, and each early return below hands back
  // that null.
  Value.Clear(wide ? bftWideVarchar : bftVarchar);
  if (s.IsNull()) return Value;
  switch (Operator) {
    case doUPPER:
    case doLOWER:
      if (wide) {
        const std::u16string w = s.AsWideString();
        Value.SetAsWideString(Operator == doUPPER ? SqlUpper(std::u16string_view(w))
                                                  : SqlLower(std::u16string_view(w)));
      } else {
        const std::string a = s.AsAnsiString();
        Value.SetAsAnsiString(Operator == doUPPER ? SqlUpper(std::string_view(a))
                                                  : SqlLower(std::string_view(a)));
      }
      return Value;
    case doTRIM:
    case doLTRIM:
    case doRTRIM: {
      const TQVTTrimSide side =
          Operator == doTRIM ? tsBoth : (Operator == doLTRIM ? tsLeading : tsTrailing);
      if (wide) {
        const std::u16string w = s.AsWideString();
        Value.SetAsWideString(SqlTrim(std::u16string_view(w), side));
      } else {
        const std::string a = s.AsAnsiString();
        Value.SetAsAnsiString(SqlTrim(std::string_view(a), side));
      }
      return Value;
    }
    case doSUBSTRING: {
      TQVTVariant& start = Child(1)->GetDataValue();
      if (start.IsNull()) return Value;
      // An unset length stands for the two-argument form. A null third argument is different: it
      // makes the whole result null.
      std::optional<int64_t> length;
      if (ChildCount() > 2) {
        TQVTVariant& l = Child(2)->GetDataValue();
        if (l.IsNull()) return Value;
        length = l.AsInt64();
      }
      if (wide) {
        const std::u16string w = s.AsWideString();
        Value.SetAsWideString(SqlSubstring(std::u16string_view(w), start.AsInt64(), length));
      } else {
        const std::string a = s.AsAnsiString();
        Value.SetAsAnsiString(SqlSubstring(std::string_view(a), start.AsInt64(), length));
      }
      return Value;
    }
    default:
      QVTRaise(kErrStringFunctionOperator, kMsgUnknownOperator, OperatorName(Operator));
  }
}

TQVTAdvancedFieldType TQVTExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doCONCAT:
      return TQVTExprNode::GetDataType();
    case doLENGTH:
    case doPOS:
      return aftInteger;
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM:
    case doSUBSTRING: {
      // Mirrors what GetDataValue produces: memos become plain strings of the same width, and an
      // argument that is not text, such as an integer, is reported as aftString because it is cast
      // to 8-bit text.
      const TQVTAdvancedFieldType t = Child(0)->GetDataType();
      if (t == aftMemo || t == aftFormattedMemo) return aftString;
      if (t == aftWideMemo) return aftWideString;
      return IsStringFieldType(t) ? t : aftString;
    }
    default:
      QVTRaise(kErrStringFunctionOperator, kMsgUnknownOperator, OperatorName(Operator));
  }
}

int32_t TQVTExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doCONCAT: {
      // Summed in 64 bits and then capped: two operands of 1500000000 give 3000000000, which is
      // returned as 2147483647 instead of wrapping to a negative size.
      int64_t sum = 0;
      for (auto& c : Children) sum += c->GetDataSize();
      return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    }
    case doLENGTH:
    case doPOS:
      return 0;
    default:
      // Memo arguments have no size of their own; the text is cut where a
      // result column holds it.
      return Child(0)->GetDataSize();
  }
}

// --- dates ------------------------------------------------------------------------------------

TQVTExprNodeDateFunction::TQVTExprNodeDateFunction(TQVTDataOperator Op) : TQVTExprNode(Op) {}

// Defined here because the header only forward-declares TDateFormater, and destroying the
// unique_ptr needs the complete type.
TQVTExprNodeDateFunction::~TQVTExprNodeDateFunction() = default;

// The formatter is built once from FFormat and kept, so FFormat must be set before the first call;
// later changes to it have no effect. The type and size queries also come through here, possibly
// before any value is computed.
const TDateFormater& TQVTExprNodeDateFunction::Formater() {
  if (!DateFormater) DateFormater = std::make_unique<TDateFormater>(FFormat);
  return *DateFormater;
}

void TQVTExprNodeDateFunction::EvaluateExtract() {
  TQVTVariant& v = Child(0)->GetDataValue();
  // A null argument leaves this typed null. Otherwise ExtractDateTimeField is cast straight to
  // TQVTExtractPart, so the two enumerations must keep the same order.
  Value.Clear(bftUnsignedInt16);
  if (!v.IsNull())
    Value.SetAsWord(ExtractDateTimePart(v, static_cast<TQVTExtractPart>(ExtractDateTimeField)));
}

void TQVTExprNodeDateFunction::EvaluateFormat() {
  TQVTVariant& v = Child(0)->GetDataValue();
  if (Operator == doTODATE) {
    // The type of TODATE depends on its format, so even a null result has to ask the formatter for
    // it.
    if (v.IsNull()) {
      Value.Clear(AdvancedToBaseFieldType(Formater().GetDataType()));
      return;
    }
    Formater().ToDateValue(v.AsAnsiString(), Value);
    return;
  }
  Value.Clear(bftVarchar);
  if (!v.IsNull()) Value.SetAsAnsiString(Formater().ToStringValue(v));
}

TQVTAdvancedFieldType TQVTExprNodeDateFunction::FormatResultType() {
  return Operator == doTODATE ? Formater().GetDataType() : aftString;
}

int32_t TQVTExprNodeDateFunction::FormatResultSize() { return Formater().GetStringMaxSize(); }

// --- MIME ---------------------------------------------------------------------------------------

TQVTExprNodeBlob::TQVTExprNodeBlob(std::unique_ptr<TQVTExprNode> Argument)
    : TQVTExprNode(doMIMETOBIN, std::move(Argument)) {}

TQVTVariant& TQVTExprNodeBlob::GetDataValue() {
  TQVTVariant& text = Child(0)->GetDataValue();
  Value.Clear(bftBlob);
  if (text.IsNull()) return Value;
  // Text that decodes to no bytes skips SetData and leaves Value as Clear left it, the same result
  // as for a null argument.
  const std::string bytes = DecodeMimeBase64(text.AsAnsiString());
  if (!bytes.empty())
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
  return Value;
}

}  // namespace qvt
