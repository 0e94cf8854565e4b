/*
 * Converts one stored value into the storage form of another type and returns it in a new buffer.
 * ConvertValue checks the pair with IsConversionSupported, then the pointer and size of fixed-size
 * sources, then hands over to a From function chosen by the class of the source. That function
 * picks the target and ends in a small builder that encodes the bytes. A pair without a conversion
 * raises through Unsupported, a value that does not fit or parse through Failed. The support table
 * and the From functions have to agree when a pair is added.
 */
#include "engine/types/value_convert.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/types/datetime.h"
#include "engine/types/engine_locale.h"
#include "engine/types/extended.h"
#include "engine/types/numeric_value.h"
#include "engine/types/text_value.h"
#include "engine/types/value_errors.h"
#include "platform/text/case_mapping.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

// Unsupported and Failed share the message text and differ in the code, so a caller can tell an
// impossible pair from a bad value.
[[noreturn]] void Unsupported(TQVTBaseFieldType s, TQVTBaseFieldType r) {
  QVTRaise(kErrConversionUnsupported, kMsgCannotCast, BaseFieldTypeName(s), BaseFieldTypeName(r));
}
[[noreturn]] void Failed(TQVTBaseFieldType s, TQVTBaseFieldType r) {
  QVTRaise(kErrConversionFailed, kMsgCannotCast, BaseFieldTypeName(s), BaseFieldTypeName(r));
}

bool IsFloatOrCurrency(TQVTBaseFieldType t) { return IsFloatDataType(t) || t == bftCurrency; }

// Value in integer type r; a value beyond r's range (a negative one for an
// unsigned r) has no value there: 30051, never its low bytes.
TQVTValueBuffer IntegerValue(TQVTBaseFieldType s, TQVTBaseFieldType r, int64_t Value) {
  if (!FitsIntegerType(r, Value)) Failed(s, r);
  TQVTValueBuffer b(FixedValueSize(r));
  WriteIntegerValue(r, Value, b.Data());
  return b;
}

// Value as a 32-bit day number or millisecond count of date/time type r.
TQVTValueBuffer Int32Value(TQVTBaseFieldType s, TQVTBaseFieldType r, int64_t Value) {
  if (Value < INT32_MIN || Value > INT32_MAX) Failed(s, r);
  TQVTValueBuffer b(4);
  EncodeInt32(b.Data(), static_cast<int32_t>(Value));
  return b;
}

TQVTValueBuffer Int32Value(int32_t Value) {
  TQVTValueBuffer b(4);
  EncodeInt32(b.Data(), Value);
  return b;
}

TQVTValueBuffer DateTimeValue(TQVTDateTime Value) {
  TQVTValueBuffer b(8);
  Value.EncodeTo(b.Data());
  return b;
}

TQVTValueBuffer LogicalValue(bool Value) {
  TQVTValueBuffer b(2);
  EncodeInt16(b.Data(), Value ? -1 : 0);
  return b;
}

// Value in float type or currency r; a finite double beyond the single range
// has no single value.
TQVTValueBuffer FloatValue(TQVTBaseFieldType s, TQVTBaseFieldType r, double Value) {
  TQVTValueBuffer b(FixedValueSize(r));
  switch (r) {
    case bftSingle:
      // 1e39 is above FLT_MAX and raises, while infinities and NaN pass and are stored as such.
      // The check has to precede the cast, which is undefined for a finite value out of range.
      if (std::isfinite(Value) && std::fabs(Value) > FLT_MAX) Failed(s, r);
      EncodeFixed32(b.Data(), std::bit_cast<uint32_t>(static_cast<float>(Value)));
      break;
    case bftExtended:
      EncodeExtended(b.Data(), Value);
      break;
    default:
      EncodeDouble(b.Data(), Value);
      break;
  }
  return b;
}

TQVTValueBuffer TextValue(TQVTBaseFieldType r, std::string_view Utf8) {
  if (IsWideStringDataType(r)) return MakeWideText(Utf8ToUtf16(Utf8));
  return MakeAnsiText(Utf8);
}

// Trunc(Value) as a 64-bit integer; nothing when out of range.
std::optional<int64_t> Trunc64(double Value) {
  if (!std::isfinite(Value)) return std::nullopt;
  double t = std::trunc(Value);
  // -2^63 is itself an int64_t and is accepted; 2^63 is one too many. INT64_MAX has no exact
  // double, so it cannot serve as the bound.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<int32_t> Trunc32(double Value) {
  auto t = Trunc64(Value);
  if (!t || *t < INT32_MIN || *t > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*t);
}

// --- dates from text ----------------------------------------------------------

// Parts of exactly the given digit counts, one " ", "-" or ":" between them,
// the whole text used.
template <size_t N>
bool MatchLayout(std::string_view Text, const int (&Widths)[N], int (&Parts)[N]) {
  size_t pos = 0;
  for (size_t k = 0; k < N; ++k) {
    if (k > 0) {
      // Each gap is judged by itself, so "2024-02-29" and "2024 02:29" both fit the widths 4, 2,
      // 2.
      if (pos >= Text.size() || (Text[pos] != ' ' && Text[pos] != '-' && Text[pos] != ':'))
        return false;
      ++pos;
    }
    int v = 0;
    for (int d = 0; d < Widths[k]; ++d, ++pos) {
      if (pos >= Text.size() || Text[pos] < '0' || Text[pos] > '9') return false;
      v = v * 10 + (Text[pos] - '0');
    }
    // Parts are stored as they are read, so after a false return the array may be partly filled
    // and must not be used.
    Parts[k] = v;
  }
  return pos == Text.size();
}

std::optional<TQVTDateTime> FixedLayoutDateTime(std::string_view Text) {
  static constexpr int kFull[6] = {4, 2, 2, 2, 2, 2};
  static constexpr int kDate[3] = {4, 2, 2};
  int full[6];
  int date[3];
  if (MatchLayout(Text, kFull, full)) {
    // The layout checks digits and separators only; the values are tested here. "2024-02-29
    // 12:00:00" gives day 738945 and ((12 * 60 + 0) * 60 + 0) * 1000 = 43200000.
    if (full[0] >= 1 && IsValidCivilDate(full[0], full[1], full[2]) && full[3] < 24 &&
        full[4] < 60 && full[5] < 60)
      return TQVTDateTime{static_cast<int32_t>(CivilToDayNumber(full[0], full[1], full[2])),
                          ((full[3] * 60 + full[4]) * 60 + full[5]) * 1000};
    return std::nullopt;
  }
  if (MatchLayout(Text, kDate, date) && date[0] >= 1 && IsValidCivilDate(date[0], date[1], date[2]))
    return TQVTDateTime{static_cast<int32_t>(CivilToDayNumber(date[0], date[1], date[2])), 0};
  return std::nullopt;
}

std::optional<int32_t> FixedLayoutTime(std::string_view Text) {
  static constexpr int kTime[3] = {2, 2, 2};
  int t[3];
  if (MatchLayout(Text, kTime, t) && t[0] < 24 && t[1] < 60 && t[2] < 60)
    return ((t[0] * 60 + t[1]) * 60 + t[2]) * 1000;
  return std::nullopt;
}

TQVTValueBuffer DateFromText(TQVTBaseFieldType s, TQVTBaseFieldType r, std::string_view text) {
  // Only 8-bit char and varchar text tries the fixed layouts first, and falls back to the general
  // parsers if they give nothing; wide text and clobs go straight to those parsers.
  const bool fixedFirst = s == bftChar || s == bftVarchar;
  if (r == bftTime) {
    std::optional<int32_t> t;
    if (fixedFirst) t = FixedLayoutTime(text);
    if (!t) t = ParseTime(text);
    if (!t) Failed(s, r);
    return Int32Value(*t);
  }
  std::optional<TQVTDateTime> dt;
  if (fixedFirst) dt = FixedLayoutDateTime(text);
  if (r == bftDate) {
    std::optional<int32_t> d;
    if (dt) d = dt->Date;
    if (!d) d = ParseDate(text);
    if (!d) Failed(s, r);
    return Int32Value(*d);
  }
  if (!dt) dt = ParseDateTime(text);
  if (!dt) Failed(s, r);
  return DateTimeValue(*dt);
}

// --- by source class --------------------------------------------------------

TQVTValueBuffer FromText(TQVTBaseFieldType s, const uint8_t* p, int32_t size, TQVTBaseFieldType r) {
  if (IsStringDataType(r)) {
    if (IsWideStringDataType(r)) return MakeWideText(TextValueAsUtf16(s, p, size));
    return MakeAnsiText(TextValueAsUtf8(s, p, size));
  }
  // Wide text is measured in 16-bit units, hence the doubling: 3 units give 6 bytes. A clob is
  // taken at its given size, with no search for a terminator.
  if (r == bftBlob) {
    // The text's bytes as they are, without a terminator.
    int32_t n = s == bftClob || s == bftWideClob ? size
                : IsWideStringDataType(s)        ? WideTextLength(p, size) * 2
                                                 : AnsiTextLength(p, size);
    return TQVTValueBuffer(p, n);
  }
  // 8-bit text is read where it is; the other kinds as UTF-8 first.
  std::string converted;
  // text may point into converted, so converted has to stay declared outside the branch.
  std::string_view text;
  if (s == bftChar || s == bftVarchar) {
    text = AnsiTextView(p, size);
  } else {
    converted = TextValueAsUtf8(s, p, size);
    text = converted;
  }
  // The narrower integer types parse as 32-bit numbers and meet their own range in IntegerValue:
  // "300" parses but raises for an 8-bit target.
  if (IsIntegerDataType(r)) {
    std::optional<int64_t> v;
    if (r == bftSignedInt64) {
      v = ParseInt64(text);
    } else if (r == bftUnsignedInt32) {
      // The whole unsigned 32-bit range parses.
      v = ParseInt64(text);
      if (v && (*v < 0 || *v > UINT32_MAX)) v.reset();
    } else if (auto v32 = ParseInt32(text)) {
      v = *v32;
    }
    if (!v) Failed(s, r);
    return IntegerValue(s, r, *v);
  }
  if (IsFloatDataType(r)) {
    auto v = ParseFloat(text);
    if (!v) Failed(s, r);
    return FloatValue(s, r, *v);
  }
  if (r == bftCurrency) {
    auto v = ParseCurrency(text);
    if (!v) Failed(s, r);
    return FloatValue(s, r, *v);
  }
  if (r == bftLogical) {
    std::string upper = UpperCaseUtf8(text);
    // Text that is neither of these, such as "yes" or an empty one, gives false and raises
    // nothing.
    return LogicalValue(upper == "1" || upper == "TRUE");
  }
  if (IsDateTimeDataType(r)) return DateFromText(s, r, text);
  Unsupported(s, r);
}

TQVTValueBuffer FromInteger(TQVTBaseFieldType s, int64_t v, TQVTBaseFieldType r) {
  if (IsStringDataType(r)) return TextValue(r, FormatInteger(v));
  if (IsIntegerDataType(r)) return IntegerValue(s, r, v);
  if (IsFloatOrCurrency(r)) return FloatValue(s, r, static_cast<double>(v));
  if (r == bftDate || r == bftTime) return Int32Value(s, r, v);
  if (r == bftDateTime) {
    if (v < INT32_MIN || v > INT32_MAX) Failed(s, r);
    return DateTimeValue({static_cast<int32_t>(v), 0});
  }
  if (r == bftLogical) return LogicalValue(v != 0);
  Unsupported(s, r);
}

TQVTValueBuffer FromFloat(TQVTBaseFieldType s, double v, TQVTBaseFieldType r) {
  if (IsStringDataType(r)) {
    std::string text;
    if (s == bftCurrency) {
      auto c = FormatCurrency(v);
      if (!c) Failed(s, r);
      text = *c;
    } else {
      // A single gets its own formatter because its widened value shows extra digits: 0.1 held as
      // a single reads 0.100000001490116 at 15 digits.
      text = s == bftSingle ? FormatSingle(static_cast<float>(v)) : FormatFloat(v, 15);
    }
    return TextValue(r, text);
  }
  if (IsIntegerDataType(r)) {
    // The fraction is cut toward zero, 2.9 to 2 and -2.9 to -2, before the target's range is
    // checked.
    auto t = Trunc64(v);
    if (!t) Failed(s, r);
    return IntegerValue(s, r, *t);
  }
  if (IsFloatOrCurrency(r)) return FloatValue(s, r, v);
  if (s == bftCurrency) Unsupported(s, r);  // currency gives no date, time or logical
  if (r == bftDate) {
    auto d = Trunc32(v);
    if (!d) Failed(s, r);
    return Int32Value(*d);
  }
  if (r == bftTime) {
    auto t = Trunc64(v);
    if (!t) Failed(s, r);
    // The number is taken as milliseconds and wrapped into one day: 86400005 gives 5. The
    // remainder is smaller than a day, so the cast to 32 bits loses nothing; it keeps the sign of
    // v.
    return Int32Value(static_cast<int32_t>(*t % kMSecsPerDay));
  }
  if (r == bftDateTime) {
    // For 738945.5 the day is 738945 and the fraction 0.5 gives 43200000 ms. A negative value has
    // a negative fraction too: -1.25 becomes day -1 and -21600000 ms.
    auto d = Trunc32(v);
    if (!d) Failed(s, r);
    // The fraction in milliseconds, rounded so that a value read back from a
    // date-time gives the same date-time.
    double ms = std::nearbyint((v - std::trunc(v)) * kMSecsPerDay);
    int64_t day = *d;
    // Rounding can reach a whole day: 1.999999999999 gives 86400000 ms and becomes day 2 at 0 ms.
    // day is 64 bits wide so that this step cannot overflow before the range check.
    if (ms >= kMSecsPerDay) ms -= kMSecsPerDay, ++day;
    if (ms <= -kMSecsPerDay) ms += kMSecsPerDay, --day;
    if (day < INT32_MIN || day > INT32_MAX) Failed(s, r);
    return DateTimeValue({static_cast<int32_t>(day), static_cast<int32_t>(ms)});
  }
  if (r == bftLogical) return LogicalValue(v != 0);
  Unsupported(s, r);
}

TQVTValueBuffer FromDate(int32_t d, TQVTBaseFieldType r) {
  const TQVTBaseFieldType s = bftDate;
  if (IsStringDataType(r)) {
    if (d == kQVTEmptyDate) return TextValue(r, "");
    auto text = FormatDate(d);
    if (!text) Failed(s, r);
    return TextValue(r, *text);
  }
  if (IsIntegerDataType(r)) return IntegerValue(s, r, d);
  // Currency is left out here, as in IsConversionSupported, so a date to currency ends in
  // Unsupported.
  if (IsFloatDataType(r)) return FloatValue(s, r, d);
  if (r == bftTime) return Int32Value(d % kMSecsPerDay);
  if (r == bftDateTime) return DateTimeValue({d, 0});
  if (r == bftLogical) return LogicalValue(d != kQVTEmptyDate);
  Unsupported(s, r);
}

TQVTValueBuffer FromTime(int32_t t, TQVTBaseFieldType r) {
  const TQVTBaseFieldType s = bftTime;
  if (IsStringDataType(r)) return TextValue(r, FormatTime(t));
  if (IsIntegerDataType(r)) return IntegerValue(s, r, t);
  if (IsFloatOrCurrency(r)) return FloatValue(s, r, t);
  if (r == bftDate) return Int32Value(t);
  // The empty date marks a time without a day; FromDateTime prints such a value as the time alone.
  if (r == bftDateTime) return DateTimeValue({kQVTEmptyDate, t});
  if (r == bftLogical) return LogicalValue(t != 0);
  Unsupported(s, r);
}

TQVTValueBuffer FromDateTime(TQVTDateTime dt, TQVTBaseFieldType r) {
  const TQVTBaseFieldType s = bftDateTime;
  if (IsStringDataType(r)) {
    if (dt.IsEmpty()) return TextValue(r, "");
    if (dt.Date == kQVTEmptyDate) return TextValue(r, FormatTime(dt.Time));
    auto text = FormatDateTime(dt);
    if (!text) Failed(s, r);
    return TextValue(r, *text);
  }
  if (IsIntegerDataType(r)) return IntegerValue(s, r, dt.Date);
  if (IsFloatOrCurrency(r)) {
    // The empty date counts as day 0, so noon without a day gives 0.5. Day 738945 at 43200000 ms
    // gives 738945.5, which FromFloat turns back into the same pair.
    double day = dt.Date == kQVTEmptyDate ? 0.0 : dt.Date;
    return FloatValue(s, r, day + static_cast<double>(dt.Time) / kMSecsPerDay);
  }
  if (r == bftDate) return Int32Value(dt.Date);
  if (r == bftTime) return Int32Value(dt.Time);
  if (r == bftLogical) return LogicalValue(!dt.IsEmpty());
  Unsupported(s, r);
}

TQVTValueBuffer FromLogical(int16_t b, TQVTBaseFieldType r) {
  const TQVTBaseFieldType s = bftLogical;
  if (IsStringDataType(r)) return TextValue(r, b ? "True" : "False");
  // A stored true of -1 becomes 1, not -1, so it also fits unsigned types.
  if (IsIntegerDataType(r)) return IntegerValue(s, r, b ? 1 : 0);
  if (IsFloatDataType(r)) return FloatValue(s, r, b ? 1.0 : 0.0);
  if (r == bftLogical) return LogicalValue(b != 0);
  Unsupported(s, r);
}

}  // namespace

bool IsConversionSupported(TQVTBaseFieldType s, TQVTBaseFieldType r) {
  if (!IsValidBaseFieldType(s) || !IsValidBaseFieldType(r)) return false;
  // Equal types are accepted before the list of refused targets, so a clob can be copied as a clob
  // though no other type converts to it.
  if (s == r) return true;
  const bool textTarget = IsStringDataType(r);
  const bool numberTarget = IsIntegerDataType(r) || IsFloatDataType(r);
  if (r == bftUnknown || r == bftBFile || r == bftClob || r == bftWideClob || r == bftBytes ||
      r == bftVarBytes)
    return false;
  if (IsTextSourceDataType(s)) return true;
  if (r == bftBlob) return false;
  if (IsIntegerDataType(s) || IsFloatDataType(s)) return true;
  if (s == bftDate) return r != bftCurrency;
  if (s == bftTime || s == bftDateTime) return true;
  if (s == bftLogical) return textTarget || numberTarget || r == bftLogical;
  if (s == bftCurrency) return textTarget || numberTarget || r == bftCurrency;
  return false;
}

TQVTValueBuffer ConvertValue(const void* Source, int32_t SourceSize, TQVTBaseFieldType SourceType,
                             TQVTBaseFieldType ResultType) {
  const TQVTBaseFieldType s = SourceType, r = ResultType;
  const auto* p = static_cast<const uint8_t*>(Source);
  if (!IsConversionSupported(s, r)) Unsupported(s, r);

  const int32_t fixed = FixedValueSize(s);
  if (fixed != 0) {
    if (!p) QVTRaise(kErrValueIsNull, kMsgValueIsNull);
    // SourceSize -1 means unknown and passes; a known size short of the fixed width raises before
    // a reader runs past it.
    if (SourceSize >= 0 && SourceSize < fixed)
      QVTRaise(kErrInvalidValueSize, kMsgInvalidValueSize, SourceSize, BaseFieldTypeName(s));
  }
  if (s == r) {
    // Text is rebuilt up to its terminator, so leftover bytes behind it in the area are not
    // carried over.
    if (IsStringDataType(s)) {
      if (IsWideStringDataType(s)) return MakeWideText(ReadWideText(p, SourceSize));
      return MakeAnsiText(AnsiTextView(p, SourceSize));
    }
    // For types without a fixed size, a null pointer or an unknown size of -1 gives an empty
    // buffer, since TQVTValueBuffer treats sizes up to 0 as nothing.
    int32_t n = fixed != 0 ? fixed : SourceSize;
    return TQVTValueBuffer(p, p ? n : 0);
  }
  if (IsTextSourceDataType(s)) return FromText(s, p, SourceSize, r);
  if (IsIntegerDataType(s)) return FromInteger(s, ReadIntegerValue(s, p), r);
  if (IsFloatOrCurrency(s)) return FromFloat(s, ReadFloatValue(s, p), r);
  if (s == bftDate) return FromDate(DecodeInt32(p), r);
  if (s == bftTime) return FromTime(DecodeInt32(p), r);
  if (s == bftDateTime) return FromDateTime(TQVTDateTime::DecodeFrom(p), r);
  if (s == bftLogical) return FromLogical(DecodeInt16(p), r);
  Unsupported(s, r);
}

}  // namespace qvt
