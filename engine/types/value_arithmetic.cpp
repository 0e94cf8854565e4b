/*
 * Computes a binary operation or a negation on stored values and returns the result in a new
 * buffer. ComputeArithmetic picks a path by type: text is joined, integers, dates and times are
 * computed in 128 bits, and floats and currency in double. The exact or wide result is then
 * checked against the target type before it is narrowed and encoded, so an overflow raises an
 * error instead of wrapping. Operands are only read, which lets a caller keep its old value when
 * an error is raised.
 */
#include "engine/types/value_arithmetic.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/types/datetime.h"
#include "engine/types/extended.h"
#include "engine/types/numeric_value.h"
#include "engine/types/text_value.h"
#include "engine/types/value_errors.h"

namespace qvt {

namespace {

using Int128 = __int128;

[[noreturn]] void Overflow(TQVTArithmeticOperation op) {
  QVTRaise(kErrNumericOverflow, kMsgNumericOverflow, ArithmeticOperatorText(op));
}

[[noreturn]] void DivisionError(const char* what) {
  QVTRaise(kErrDivision, kMsgDivisionError, what);
}

constexpr const char* kIntegerDivideByZero = "Division by zero";
constexpr const char* kFloatDivideByZero = "Floating point division by zero";
constexpr const char* kInvalidFloatOperation = "Invalid floating point operation";

// What a division by zero is called: for integers always a division by
// zero; for floats 0 / 0 (and NaN / 0) is an invalid operation.
const char* DivisionByZeroText(Int128) { return kIntegerDivideByZero; }
const char* DivisionByZeroText(double a) {
  return a == 0 || std::isnan(a) ? kInvalidFloatOperation : kFloatDivideByZero;
}

// The operation on two numbers of the computing type T (Int128 for
// integers, so that no exact result overflows, or double); a division by
// zero raises 30128.
template <typename T>
T Apply(TQVTArithmeticOperation op, T a, T b) {
  switch (op) {
    case aoAdd:
      return a + b;
    case aoSub:
      return a - b;
    case aoMul:
      return a * b;
    default:
      // The type of a selects the overload and with it the message. Negative zero also compares
      // equal to 0, so it is caught here too.
      if (b == 0) DivisionError(DivisionByZeroText(a));
      return a / b;
  }
}

// Fixes the computing type to Int128. Calling Apply directly with two int32_t values would compute
// in 32 bits and could overflow before any range check.
Int128 IntegerOp(TQVTArithmeticOperation op, Int128 a, Int128 b) { return Apply(op, a, b); }

TQVTValueBuffer Concatenate(TQVTBaseFieldType t, const uint8_t* l, int32_t ls, const uint8_t* r,
                            int32_t rs) {
  if (IsWideStringDataType(t)) return MakeWideText(ReadWideText(l, ls) + ReadWideText(r, rs));
  // Each view ends before its terminator, so the joined text has no zero in the middle, and
  // MakeAnsiText adds a single one at the end.
  std::string text(AnsiTextView(l, ls));
  text += AnsiTextView(r, rs);
  return MakeAnsiText(text);
}

TQVTValueBuffer Int32Result(TQVTArithmeticOperation op, Int128 v) {
  if (v < INT32_MIN || v > INT32_MAX) Overflow(op);
  TQVTValueBuffer b(4);
  EncodeInt32(b.Data(), static_cast<int32_t>(v));
  return b;
}

TQVTValueBuffer FloatResult(TQVTArithmeticOperation op, TQVTBaseFieldType t, double a, double b) {
  const double v = Apply(op, a, b);
  // Overflow is reported only when both operands were finite: 1e308 * 10 raises, but infinity + 1
  // stays infinity.
  const bool finiteOperands = std::isfinite(a) && std::isfinite(b);
  TQVTValueBuffer out(FixedValueSize(t));
  if (t == bftSingle) {
    // This check comes before the cast because converting a finite double outside the range of
    // float is undefined. The sum of two singles of 3e38 is about 6e38, which a double holds but a
    // float does not.
    if (finiteOperands && std::isfinite(v) && std::fabs(v) > FLT_MAX) Overflow(op);
    float f = static_cast<float>(v);
    if (finiteOperands && std::isinf(f)) Overflow(op);
    EncodeFixed32(out.Data(), std::bit_cast<uint32_t>(f));
    return out;
  }
  if (finiteOperands && std::isinf(v)) Overflow(op);
  if (t == bftExtended)
    EncodeExtended(out.Data(), v);
  else
    EncodeDouble(out.Data(), v);
  return out;
}

// Applies the operator to the days and to the milliseconds on their own, then brings the
// milliseconds back into 0 to one day less one and moves the excess into the days.
TQVTValueBuffer DateTimeResult(TQVTArithmeticOperation op, const uint8_t* l, const uint8_t* r) {
  const TQVTDateTime a = TQVTDateTime::DecodeFrom(l), b = TQVTDateTime::DecodeFrom(r);
  // Must be noted before the empty dates are replaced by 0, since afterwards an empty date looks
  // the same as day 0.
  const bool bothEmpty = a.Date == kQVTEmptyDate && b.Date == kQVTEmptyDate;
  const Int128 da = a.Date == kQVTEmptyDate ? 0 : a.Date;
  const Int128 db = b.Date == kQVTEmptyDate ? 0 : b.Date;
  Int128 day = IntegerOp(op, da, db);
  Int128 ms = IntegerOp(op, a.Time, b.Time);
  Int128 carry = ms / kMSecsPerDay;
  // Division truncates toward zero, so a negative rest needs one more day borrowed. For day 738945
  // at 1000 ms minus 2000 ms, ms is -1000 and carry goes from 0 to -1, giving day 738944 at
  // 86399000 ms.
  if (ms % kMSecsPerDay < 0) --carry;
  ms -= carry * kMSecsPerDay;
  day += carry;
  TQVTDateTime result;
  result.Time = static_cast<int32_t>(ms);
  // Two values without a date stay without one as long as their milliseconds carry no day; with a
  // carry the result gets a real day number.
  if (bothEmpty && day == 0) {
    result.Date = kQVTEmptyDate;
  } else {
    if (day <= INT32_MIN || day > INT32_MAX) Overflow(op);  // INT32_MIN is the empty date
    result.Date = static_cast<int32_t>(day);
  }
  TQVTValueBuffer out(8);
  result.EncodeTo(out.Data());
  return out;
}

}  // namespace

const char* ArithmeticOperatorText(TQVTArithmeticOperation Operation) {
  switch (Operation) {
    case aoAdd:
      return "+";
    case aoSub:
      return "-";
    case aoMul:
      return "*";
    default:
      return "/";
  }
}

bool IsArithmeticType(TQVTArithmeticOperation Operation, TQVTBaseFieldType Type) {
  if (IsStringDataType(Type)) return Operation == aoAdd;
  return IsNumericDataType(Type) || IsDateTimeDataType(Type) || Type == bftLogical;
}

void RaiseNotNumericArgument(TQVTArithmeticOperation Operation) {
  // Relies on the four error codes following each other in the order of the enum: aoMul is 2, so
  // 30124 becomes 30126.
  QVTRaise(kErrNotNumericAdd + Operation, kMsgNotNumericArgument,
           ArithmeticOperatorText(Operation));
}

TQVTValueBuffer ComputeArithmetic(TQVTArithmeticOperation Operation, TQVTBaseFieldType Type,
                                  const uint8_t* Left, int32_t LeftSize, const uint8_t* Right,
                                  int32_t RightSize) {
  // Rejecting unsuitable types first is what allows the last branch to assume bftLogical. The
  // sizes matter only for text; the other types are read at their fixed width.
  if (!IsArithmeticType(Operation, Type)) RaiseNotNumericArgument(Operation);
  if (IsStringDataType(Type)) return Concatenate(Type, Left, LeftSize, Right, RightSize);
  if (IsIntegerDataType(Type))
    return ComputeIntegerArithmetic(Operation, Type, ReadIntegerValue(Type, Left),
                                    ReadIntegerValue(Type, Right));
  if (IsFloatDataType(Type) || Type == bftCurrency)
    return FloatResult(Operation, Type, ReadFloatValue(Type, Left), ReadFloatValue(Type, Right));
  // A time is not wrapped at midnight: 82800000 + 7200000 ms gives 90000000, and only the 32-bit
  // range is checked.
  if (Type == bftDate || Type == bftTime)
    return Int32Result(Operation, IntegerOp(Operation, DecodeInt32(Left), DecodeInt32(Right)));
  if (Type == bftDateTime) return DateTimeResult(Operation, Left, Right);
  // bftLogical: OR for every operation.
  TQVTValueBuffer out(2);
  // Any nonzero operand counts as true, and true is written as -1.
  EncodeInt16(out.Data(), DecodeInt16(Left) != 0 || DecodeInt16(Right) != 0 ? -1 : 0);
  return out;
}

TQVTValueBuffer ComputeIntegerArithmetic(TQVTArithmeticOperation Operation, TQVTBaseFieldType Type,
                                         int64_t Left, int64_t Right) {
  const Int128 v = IntegerOp(Operation, Left, Right);
  // Has to run on the 128-bit value: INT64_MIN / -1 is 2^63, which the cast to int64_t below could
  // not represent.
  if (!FitsIntegerType(Type, v)) Overflow(Operation);
  TQVTValueBuffer out(FixedValueSize(Type));
  WriteIntegerValue(Type, static_cast<int64_t>(v), out.Data());
  return out;
}

TQVTValueBuffer NegateValue(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size,
                            TQVTBaseFieldType& ResultType) {
  ResultType = Type;
  if (IsIntegerDataType(Type)) {
    if (IsUnsignedIntegerDataType(Type))
      ResultType = static_cast<TQVTBaseFieldType>(Type - bftUnsignedInt8 + bftSignedInt8);
    // Widened before the sign changes, because -INT64_MIN does not fit in 64 bits. The range check
    // then uses the signed type: 32768 from 16 bits becomes -32768 and fits, while 200 from 8 bits
    // becomes -200 and raises.
    const Int128 v = -static_cast<Int128>(ReadIntegerValue(Type, Data));
    if (!FitsIntegerType(ResultType, v)) Overflow(aoSub);
    TQVTValueBuffer out(FixedValueSize(ResultType));
    WriteIntegerValue(ResultType, static_cast<int64_t>(v), out.Data());
    return out;
  }
  if (IsFloatDataType(Type) || Type == bftCurrency) {
    // Works on a copy of the bytes without decoding them, so no rounding or overflow can occur;
    // zero becomes negative zero.
    TQVTValueBuffer out(Data, FixedValueSize(Type));
    // The sign is the top bit of the last byte in all three float forms.
    out.Data()[out.Size() - 1] ^= 0x80;
    return out;
  }
  // INT32_MIN, which marks the empty date, has no 32-bit negative and raises an overflow.
  if (Type == bftDate) return Int32Result(aoSub, -static_cast<Int128>(DecodeInt32(Data)));
  if (Type == bftLogical) {
    TQVTValueBuffer out(2);
    EncodeInt16(out.Data(), DecodeInt16(Data) != 0 ? 0 : -1);
    return out;
  }
  // Times and date-times end up here as well, although ComputeArithmetic accepts them. ResultType
  // has already been set to Type by then.
  QVTRaise(kErrInvertNotNumeric, kMsgInvertNotNumeric, BaseFieldTypeName(Type));
}

}  // namespace qvt
