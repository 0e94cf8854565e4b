/*
 * Reads a variant as a typed value, and formats and parses the text forms. Each reader tests the
 * type code in steps, null first, and the numeric readers fall back to Value.Integer at the end.
 * Text that a reader cannot parse ends in NotA, which raises. VarMatchesKey builds on these
 * readers: it picks one common form for two values that may differ in type and compares them in
 * that form.
 */
#include "platform/data/variant_convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/data/data_error.h"
#include "platform/text/case_mapping.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

bool IsDate(const TPlatformVariant& v) { return v.VarType == varDate; }
// Dates count as floats because their value is held in Float too; code that treats dates apart
// must test for them first.
bool IsFloatType(const TPlatformVariant& v) {
  return v.VarType == varSingle || v.VarType == varDouble || v.VarType == varCurrency ||
         v.VarType == varDate;
}

std::string TextOf(const TPlatformVariant& v) {
  return v.VarType == varOleStr ? Utf16ToUtf8(v.WideText) : v.Text;
}

// Strips blanks only. A tab or line end stays in the text and makes the number parsers refuse it.
std::string Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

[[noreturn]] void NotA(const std::string& text, const char* what) {
  DatabaseErrorFmt("'%s' is not a valid %s value", {text, what});
}

// The whole text must be used up, so "12a" and "" fail. A leading minus is accepted, which leaves
// range checks to the caller.
bool ParseInt(std::string_view t, int& out) {
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty();
}

}  // namespace

// Fractions are cut toward zero: a float 2.9 gives 2 and -2.9 gives -2. Text gets no such cut, so
// "2.9" raises.
int64_t VarToInt64(const TPlatformVariant& Value) {
  if (VarIsNull(Value)) return 0;
  if (Value.VarType == varBoolean) return Value.Boolean ? 1 : 0;
  if (IsFloatType(Value)) {
    const double t = std::trunc(Value.Float);
    // The upper bound is exclusive because 2^63 is a double but one more than int64_t can hold.
    // The negated test also catches NaN, for which both comparisons are false; casting either
    // would be undefined.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
      NotA(FloatToText(Value.Float), "integer");
    return static_cast<int64_t>(t);
  }
  if (VarIsText(Value)) {
    const std::string s = Trimmed(TextOf(Value));
    int64_t out = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) NotA(s, "integer");
    return out;
  }
  return Value.Integer;
}

double VarToFloat(const TPlatformVariant& Value) {
  if (VarIsNull(Value)) return 0;
  if (Value.VarType == varBoolean) return Value.Boolean ? 1 : 0;
  if (IsFloatType(Value)) return Value.Float;
  if (VarIsText(Value)) {
    const std::string s = Trimmed(TextOf(Value));
    double out = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) NotA(s, "floating point");
    return out;
  }
  return static_cast<double>(Value.Integer);
}

// Numbers are true when not zero. Text must be one of six words after trimming and upper-casing,
// so "yes", "2" and empty text raise.
bool VarToBool(const TPlatformVariant& Value) {
  if (VarIsNull(Value)) return false;
  if (Value.VarType == varBoolean) return Value.Boolean;
  if (IsFloatType(Value)) return Value.Float != 0;
  if (VarIsText(Value)) {
    const std::string s = UpperCaseUtf8(Trimmed(TextOf(Value)));
    if (s == "TRUE" || s == "T" || s == "1") return true;
    if (s == "FALSE" || s == "F" || s == "0") return false;
    NotA(TextOf(Value), "boolean");
  }
  return Value.Integer != 0;
}

TDateTime VarToDateTime(const TPlatformVariant& Value) {
  if (VarIsNull(Value)) return 0;
  if (VarIsText(Value)) {
    const std::string s = Trimmed(TextOf(Value));
    TDateTime out = 0;
    if (!TryTextToDateTime(s, out)) NotA(s, "date and time");
    return out;
  }
  // A number is taken as the date-time value itself, without range checks.
  return VarToFloat(Value);
}

std::string VarToString(const TPlatformVariant& Value) {
  if (VarIsNull(Value)) return std::string();
  if (VarIsText(Value) || Value.VarType == varBytes) return TextOf(Value);
  if (Value.VarType == varBoolean) return Value.Boolean ? "True" : "False";
  // Must come before the general float case, which would print a date as a bare number.
  if (IsDate(Value)) {
    const double f = Value.Float;
    // A value with no fraction has no time of day, so midnight prints as the date alone.
    if (f == std::trunc(f)) return DateToText(f);
    return DateTimeToText(f);
  }
  // Currency: the plain amount with at most 4 decimals.
  if (Value.VarType == varCurrency) return FloatToText(std::round(Value.Float * 10000) / 10000);
  if (IsFloatType(Value)) return FloatToText(Value.Float);
  return std::to_string(Value.Integer);
}

std::u16string VarToWideString(const TPlatformVariant& Value) {
  if (Value.VarType == varOleStr) return Value.WideText;
  return Utf8ToUtf16(VarToString(Value));
}

std::string FloatToText(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  char buf[40];
  // Tries rising precision and keeps the first text that reads back as the same double: 1234.5
  // needs five digits. If none of the 15 does, the 15-digit text stands, so 0.1 + 0.2 prints as
  // 0.3.
  for (int p = 1; p <= 15; ++p) {
    std::snprintf(buf, sizeof buf, "%.*G", p, Value);
    if (std::strtod(buf, nullptr) == Value) break;
  }
  // "1E+20" -> "1E20", "1E-05" -> "1E-5".
  std::string s = buf;
  const size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

std::string DateToText(TDateTime Value) {
  const TTimeStamp ts = DateTimeToTimeStamp(Value);
  int64_t y;
  int m, d;
  DaysToCivil(ts.Date, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  return buf;
}

std::string TimeToText(TDateTime Value) {
  const int32_t ms = DateTimeToTimeStamp(Value).Time;
  char buf[16];
  // Milliseconds are cut, not rounded: 45296789 gives 12:34:56.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
  return buf;
}

std::string DateTimeToText(TDateTime Value) { return DateToText(Value) + " " + TimeToText(Value); }

// A blank splits date from time; without one, a colon marks a time and anything else is read as a
// date. Value is written only on success.
bool TryTextToDateTime(std::string_view Text, TDateTime& Value) {
  std::string_view datePart, timePart;
  const size_t blank = Text.find(' ');
  if (blank != std::string_view::npos) {
    datePart = Text.substr(0, blank);
    timePart = Text.substr(blank + 1);
  } else if (Text.find(':') != std::string_view::npos) {
    timePart = Text;
  } else {
    datePart = Text;
  }
  // Stands when there is no date part, so a bare time is placed on this day.
  int64_t days = kDateDelta;
  if (!datePart.empty()) {
    if (datePart.size() < 10 || datePart[4] != '-' || datePart[7] != '-') return false;
    int y, m, d;
    if (!ParseInt(datePart.substr(0, 4), y) || !ParseInt(datePart.substr(5, 2), m) ||
        !ParseInt(datePart.substr(8), d) || !IsValidCivil(y, m, d))
      return false;
    days = CivilToDays(y, m, d);
  }
  int32_t ms = 0;
  if (!timePart.empty()) {
    if (timePart.size() < 8 || timePart[2] != ':' || timePart[5] != ':') return false;
    int h, mi, s, f = 0;
    if (!ParseInt(timePart.substr(0, 2), h) || !ParseInt(timePart.substr(3, 2), mi) ||
        !ParseInt(timePart.substr(6, 2), s))
      return false;
    // The fraction must be a dot and exactly three digits (8 + 1 + 3 = 12 characters), so f is
    // already in milliseconds and needs no scaling.
    if (timePart.size() > 8) {
      if (timePart[8] != '.' || !ParseInt(timePart.substr(9), f) || timePart.size() != 12)
        return false;
    }
    // The tests below zero are needed because ParseInt accepts a two-character "-1".
    if (h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0 || f < 0) return false;
    // "12:34:56.789" gives ((12 * 60 + 34) * 60 + 56) * 1000 + 789 = 45296789.
    ms = ((h * 60 + mi) * 60 + s) * 1000 + f;
  }
  Value = TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(days), ms});
  return true;
}

bool VarMatchesKey(const TPlatformVariant& Value, const TPlatformVariant& Key, bool CaseInsensitive,
                   bool PartialKey) {
  if (VarIsNull(Key)) return VarIsNull(Value);
  if (VarIsNull(Value)) return false;
  // One text side is enough to compare as text, so the key "1" equals the integer 1 and, with
  // PartialKey, also matches the integer 10.
  if (VarIsText(Key) || VarIsText(Value)) {
    std::string v = VarToString(Value);
    std::string k = VarToString(Key);
    if (CaseInsensitive) {
      v = UpperCaseUtf8(v);
      k = UpperCaseUtf8(k);
    }
    // A value shorter than the key compares unequal here, while an empty key matches whatever
    // non-null value it meets.
    if (PartialKey) return v.compare(0, k.size(), k) == 0;
    return v == k;
  }
  // Comes before the number cases so that True matches a nonzero number such as 5, not just 1.
  if (Value.VarType == varBoolean || Key.VarType == varBoolean)
    return VarToBool(Value) == VarToBool(Key);
  if (IsFloatType(Value) || IsFloatType(Key)) return VarToFloat(Value) == VarToFloat(Key);
  return Value.Integer == Key.Integer;
}

}  // namespace qvt
