/*
 * Decides the order of two stored values and reports nulls as results of their own. CompareValues
 * settles nulls first, then sends pairs it can compare directly to a comparer for numbers, bytes
 * or one shared type. The remaining pairs, two equal clob types among them, go by their operation
 * type, each side converted where its type differs, and end in CompareSameType. CompareValuesOrder
 * folds the outcome into -1, 0 or 1. Text service failures come out as engine exceptions through
 * RaiseTextFailure.
 */
#include "engine/types/value_compare.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/types/datetime.h"
#include "engine/types/numeric_value.h"
#include "engine/types/operation_type.h"
#include "engine/types/text_value.h"
#include "engine/types/value_convert.h"
#include "engine/types/value_errors.h"
#include "platform/text/collation.h"
#include "platform/text/text_error.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

template <typename T>
TQVTCompareResult Order(T a, T b) {
  return a < b ? cmprLower : (b < a ? cmprGreater : cmprEqual);
}

TQVTCompareResult FromSign(int sign) {
  return sign < 0 ? cmprLower : (sign > 0 ? cmprGreater : cmprEqual);
}

// Floats by value; NaN after every number and equal to NaN, so that the
// order stays total.
TQVTCompareResult CompareDoubles(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? cmprEqual : (na ? cmprGreater : cmprLower);
  return Order(a, b);
}

// An integer against a double, exactly.
TQVTCompareResult CompareIntegerWithDouble(int64_t i, double d) {
  if (std::isnan(d)) return cmprLower;
  // 2^63 is the first double above the int64_t range, so i is lower than a d of that size or more.
  // These two bounds also keep the cast of the truncated value below defined.
  if (d >= 9223372036854775808.0) return cmprLower;
  if (d < -9223372036854775808.0) return cmprGreater;
  const double whole = std::trunc(d);
  const auto t = static_cast<int64_t>(whole);
  // The whole parts decide unless they are equal, then the fraction does. For 0 against 0.5 both
  // wholes are 0 and the fraction 0.5 gives cmprLower; for -1 against -0.5 the wholes are -1 and
  // 0, again cmprLower.
  if (i != t) return Order(i, t);
  const double frac = d - whole;
  return frac > 0 ? cmprLower : (frac < 0 ? cmprGreater : cmprEqual);
}

TQVTCompareResult Invert(TQVTCompareResult r) {
  return r == cmprLower ? cmprGreater : (r == cmprGreater ? cmprLower : r);
}

// Two numbers of any numeric types, by their mathematical values.
TQVTCompareResult CompareNumbers(const uint8_t* l, TQVTBaseFieldType lt, const uint8_t* r,
                                 TQVTBaseFieldType rt) {
  const bool li = IsIntegerDataType(lt), ri = IsIntegerDataType(rt);
  // Integer pairs stay integers, since a double would merge neighbours beyond 2^53.
  if (li && ri) return Order(ReadIntegerValue(lt, l), ReadIntegerValue(rt, r));
  if (!li && !ri) return CompareDoubles(ReadFloatValue(lt, l), ReadFloatValue(rt, r));
  if (li) return CompareIntegerWithDouble(ReadIntegerValue(lt, l), ReadFloatValue(rt, r));
  // The helper takes the integer first, so the sides are swapped and the answer turned back.
  return Invert(CompareIntegerWithDouble(ReadIntegerValue(rt, r), ReadFloatValue(lt, l)));
}

[[noreturn]] void RaiseTextFailure(bool wide, const ETextServiceError& e) {
  if (wide) QVTRaise(kErrUnknownWideCompareResult, kMsgUnknownWideCompareResult);
  QVTRaise(kErrUnknownCompareResult, kMsgUnknownCompareResult, e.Code());
}

TQVTCompareResult CompareAnsiText(const uint8_t* l, int32_t ls, const uint8_t* r, int32_t rs,
                                  bool ci, int32_t length) {
  std::string_view a = AnsiTextView(l, ls), b = AnsiTextView(r, rs);
  // A length of 0 cuts both texts to nothing and makes them equal; a negative one means no limit.
  if (length >= 0) {
    a = a.substr(0, Utf8PrefixLength(a, static_cast<size_t>(length)));
    b = b.substr(0, Utf8PrefixLength(b, static_cast<size_t>(length)));
  }
  try {
    return FromSign(EngineCollator().CompareUtf8(a, b, ci));
  } catch (const ETextServiceError& e) {
    RaiseTextFailure(false, e);
  }
}

TQVTCompareResult CompareWideText(const uint8_t* l, int32_t ls, const uint8_t* r, int32_t rs,
                                  bool ci, int32_t length) {
  std::u16string a = ReadWideText(l, ls), b = ReadWideText(r, rs);
  if (length >= 0) {
    // ReadWideText returned copies, so the cut does not touch the caller's bytes.
    a.resize(Utf16PrefixLength(a, static_cast<size_t>(length)));
    b.resize(Utf16PrefixLength(b, static_cast<size_t>(length)));
  }
  try {
    return FromSign(EngineCollator().CompareUtf16(a, b, ci));
  } catch (const ETextServiceError& e) {
    RaiseTextFailure(true, e);
  }
}

// Binary data is ordered by its bytes over its whole size, as unsigned
// bytes, a shorter value before a longer one that begins with it: a zero
// byte is data, not a terminator, and a collation would make different bytes
// equal. Length (when not -1) limits both sides to their first bytes.
TQVTCompareResult CompareBytes(TQVTBaseFieldType t, const uint8_t* l, int32_t ls, const uint8_t* r,
                               int32_t rs, int32_t length) {
  // Zero bytes are data here, so no terminator can supply an unknown size, and -1 would turn into
  // a huge size_t below. The message reports the left size if that one is negative, else the
  // right.
  if (ls < 0 || rs < 0)
    QVTRaise(kErrInvalidValueSize, kMsgInvalidValueSize, ls < 0 ? ls : rs, BaseFieldTypeName(t));
  if (length >= 0) {
    if (ls > length) ls = length;
    if (rs > length) rs = length;
  }
  const std::string_view a(reinterpret_cast<const char*>(l), static_cast<size_t>(ls));
  const std::string_view b(reinterpret_cast<const char*>(r), static_cast<size_t>(rs));
  return FromSign(a.compare(b));
}

// Two values of the same type t.
TQVTCompareResult CompareSameType(TQVTBaseFieldType t, const uint8_t* l, int32_t ls,
                                  const uint8_t* r, int32_t rs, bool ci, int32_t length) {
  switch (t) {
    case bftChar:
    case bftVarchar:
      return CompareAnsiText(l, ls, r, rs, ci, length);
    case bftWideChar:
    case bftWideVarchar:
      return CompareWideText(l, ls, r, rs, ci, length);
    case bftBytes:
    case bftVarBytes:
      return CompareBytes(t, l, ls, r, rs, length);
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return Order(ReadIntegerValue(t, l), ReadIntegerValue(t, r));
    case bftDate:
    case bftTime:
      return Order(DecodeInt32(l), DecodeInt32(r));
    case bftDateTime: {
      // The milliseconds at offset 4 count only within one day: day 738945 at 86399999 still comes
      // before day 738946 at 0.
      TQVTCompareResult day = Order(DecodeInt32(l), DecodeInt32(r));
      return day != cmprEqual ? day : Order(DecodeInt32(l + 4), DecodeInt32(r + 4));
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return CompareDoubles(ReadFloatValue(t, l), ReadFloatValue(t, r));
    case bftLogical:
      // Comparing with 0 first makes stored 1 and -1 the same true value.
      return Order(DecodeInt16(l) != 0, DecodeInt16(r) != 0);
    default:
      QVTRaise(kErrUnknownCompareType, kMsgUnknownDataType, BaseFieldTypeName(t));
  }
}

bool IsByteStringType(TQVTBaseFieldType t) { return t == bftBytes || t == bftVarBytes; }

inline void CheckSize(TQVTBaseFieldType t, int32_t size) {
  // An unknown size (-1) passes and so does one larger than needed; a known size too short for the
  // type is refused before a reader goes past its end.
  if (size >= 0 && size < FixedValueSize(t))
    QVTRaise(kErrInvalidValueSize, kMsgInvalidValueSize, size, BaseFieldTypeName(t));
}

}  // namespace

TQVTCompareResult CompareValues(const void* Left, const void* Right, TQVTBaseFieldType LeftType,
                                int32_t Locale, bool CaseInsensitive, int32_t Length,
                                bool RightIsNull, bool LeftIsNull, TQVTBaseFieldType RightType,
                                int32_t LeftSize, int32_t RightSize) {
  // Nulls are settled before types, pointers and sizes are looked at, so a null blob against text
  // gives cmprLeftNull and not an incompatibility error.
  if (LeftIsNull && RightIsNull) return cmprBothNull;
  if (LeftIsNull) return cmprLeftNull;
  if (RightIsNull) return cmprRightNull;
  if (!Left || !Right) QVTRaise(kErrCompareMissingValue, kMsgValueIsNull);
  CheckSize(LeftType, LeftSize);
  CheckSize(RightType, RightSize);
  const auto* l = static_cast<const uint8_t*>(Left);
  const auto* r = static_cast<const uint8_t*>(Right);

  // The most frequent case first: two 8-bit texts over their whole length.
  if (LeftType == RightType && (LeftType == bftVarchar || LeftType == bftChar) && Length < 0) {
    // Gives the same result as CompareAnsiText without a limit; a change to either has to be made
    // in both.
    try {
      return FromSign(EngineCollator().CompareUtf8(AnsiTextView(l, LeftSize),
                                                   AnsiTextView(r, RightSize), CaseInsensitive));
    } catch (const ETextServiceError& e) {
      RaiseTextFailure(false, e);
    }
  }
  // Equal clob types skip this return and go on to GetOperationDataType, because CompareSameType
  // has no case for them.
  if (LeftType == RightType) {
    if (LeftType != bftClob && LeftType != bftWideClob)
      return CompareSameType(LeftType, l, LeftSize, r, RightSize, CaseInsensitive, Length);
  } else if (IsNumericDataType(LeftType) && IsNumericDataType(RightType)) {
    return CompareNumbers(l, LeftType, r, RightType);
  } else if (IsByteStringType(LeftType) && IsByteStringType(RightType)) {
    return CompareBytes(LeftType, l, LeftSize, r, RightSize, Length);
  }

  const TQVTBaseFieldType t = GetOperationDataType(LeftType, RightType, true);
  if (t == bftUnknown)
    QVTRaise(kErrIncompatibleCompare, kMsgIncompatibleCompare, BaseFieldTypeName(LeftType),
             BaseFieldTypeName(RightType));
  // l and r may end up pointing into these buffers, for small values even inside the objects
  // themselves, so both must live until the comparison returns.
  TQVTValueBuffer leftConverted, rightConverted;
  if (LeftType != t) {
    leftConverted = ConvertValue(l, LeftSize, LeftType, t);
    l = leftConverted.Data();
    LeftSize = leftConverted.Size();
  }
  if (RightType != t) {
    // For the text "10" against the integer 9, the integer becomes the text "9" here and "10"
    // comes first.
    rightConverted = ConvertValue(r, RightSize, RightType, t);
    r = rightConverted.Data();
    RightSize = rightConverted.Size();
  }
  // A conversion result of size 0 has a null Data(), which the readers must not receive.
  if (!l || !r) QVTRaise(kErrCompareMissingValue, kMsgValueIsNull);
  return CompareSameType(t, l, LeftSize, r, RightSize, CaseInsensitive, Length);
}

int CompareValuesOrder(const void* Left, const void* Right, TQVTBaseFieldType LeftType,
                       int32_t Locale, bool CaseInsensitive, int32_t Length, bool RightIsNull,
                       bool LeftIsNull, TQVTBaseFieldType RightType, int32_t LeftSize,
                       int32_t RightSize) {
  switch (CompareValues(Left, Right, LeftType, Locale, CaseInsensitive, Length, RightIsNull,
                        LeftIsNull, RightType, LeftSize, RightSize)) {
    case cmprLower:
    case cmprLeftNull:
      return -1;
    case cmprGreater:
    case cmprRightNull:
      return 1;
    // Equal values and two nulls both end here, so keys that are null on both sides count as
    // equal.
    default:
      return 0;
  }
}

}  // namespace qvt
