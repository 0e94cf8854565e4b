/*
 * Turns numbers, currency amounts, dates and times into one fixed text form and back, without
 * consulting the process locale. Floats are first written in scientific form by the standard
 * library, then split into digits and exponent and laid out again in the engine's own style.
 * Parsers trim blanks, must consume the whole remaining text and return nothing on bad input
 * instead of throwing. Date-time functions are built from the separate date and time ones, which
 * exchange day numbers and milliseconds.
 */
#include "engine/types/engine_locale.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qvt {

namespace {

// Only space and tab count as blanks, so a line break around a number makes it malformed.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the caller's characters, so it lives no longer than they do.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Digits of Value's magnitude and its decimal exponent: Value = d.ddd x 10^exp.
struct TDecimal {
  // The digits carry no point: 1234.5 is "12345" with exponent 3.
  std::string Digits;
  int Exponent = 0;
};

TDecimal ParseScientific(std::string_view text) {
  // text is "d[.ddd]e[+-]xx" as std::to_chars writes it, without a sign.
  TDecimal d;
  // The text must contain an 'e', since the position is used below without a check. "1.50e+02"
  // gives the digits 150 and exponent 2, and the trailing zero is then dropped.
  size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (IsDigit(c)) d.Digits.push_back(c);
  // std::from_chars reads a minus but refuses a plus, so a plus is stepped over first.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                  d.Exponent);
  while (d.Digits.size() > 1 && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

std::string LayOut(bool negative, const TDecimal& d) {
  std::string out = negative ? "-" : "";
  const std::string& g = d.Digits;
  // Exponents from -5 to 14 use the plain form, so 0.00001 and 123456789012345 are written out
  // while 1E-6 and 1E15 are not.
  if (d.Exponent >= 15 || d.Exponent < -5) {
    out += g[0];
    if (g.size() > 1) {
      out += '.';
      out.append(g, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(d.Exponent);
  } else if (d.Exponent >= 0) {
    // An exponent of n means n + 1 digits before the point: "15" with exponent 2 is padded to 150,
    // and "12345" with exponent 3 splits into 1234.5.
    size_t whole = static_cast<size_t>(d.Exponent) + 1;
    if (g.size() <= whole) {
      out += g;
      out.append(whole - g.size(), '0');
    } else {
      out.append(g, 0, whole);
      out += '.';
      out.append(g, whole, std::string::npos);
    }
  } else {
    out += "0.";
    // The first significant digit stands at decimal place -Exponent, so "15" with exponent -3
    // needs two zeros and becomes 0.0015.
    out.append(static_cast<size_t>(-d.Exponent - 1), '0');
    out += g;
  }
  return out;
}

std::string FloatSpecial(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// Reads 1 to maxDigits digits at s[pos]; advances pos.
bool ReadNumber(std::string_view s, size_t& pos, int maxDigits, int& value) {
  int n = 0;
  value = 0;
  while (pos < s.size() && IsDigit(s[pos]) && n < maxDigits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  // A digit left over after maxDigits fails the read, so an overlong part is refused rather than
  // split. On failure pos may already have moved.
  return n > 0 && !(pos < s.size() && IsDigit(s[pos]));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

template <typename T>
std::optional<T> ParseSignedInteger(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-1" would pass, because from_chars accepts the minus that remains once
    // the plus is removed.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || (text.front() == '-' && text.size() == 1)) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An out-of-range value shows in ec; trailing characters, as in "1.0" or "4 2", show in end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The digits of an exact decimal as a count of ten-thousandths, rounded half
// to even; nothing when malformed or beyond 64 bits.
std::optional<int64_t> ParseScaled4(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // One side of the point may be empty, as in "5." or ".5", but not both.
  if (whole.empty() && frac.empty()) return std::nullopt;
  for (char c : whole)
    if (!IsDigit(c)) return std::nullopt;
  for (char c : frac)
    if (!IsDigit(c)) return std::nullopt;
  // Magnitude in ten-thousandths, kept unsigned to reach INT64_MIN.
  unsigned __int128 scaled = 0;
  for (char c : whole) {
    scaled = scaled * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit stops a long text from wrapping the 128-bit value, and leaves
    // ample room for the four decimals appended next.
    if (scaled > (static_cast<unsigned __int128>(1) << 64)) return std::nullopt;
  }
  // Missing decimals count as zeros: "12.5" goes from 12 to 125000.
  for (int i = 0; i < 4; ++i)
    scaled = scaled * 10 + (i < static_cast<int>(frac.size()) ? frac[i] - '0' : 0);
  if (frac.size() > 4) {
    int first = frac[4] - '0';
    bool restNonZero = false;
    for (size_t i = 5; i < frac.size(); ++i) restNonZero |= frac[i] != '0';
    // An exact tie moves only an odd count: "0.00015" has count 1 and becomes 2, while "0.00005"
    // stays at 0.
    if (first > 5 || (first == 5 && (restNonZero || (scaled & 1)))) ++scaled;
  }
  const unsigned __int128 limit =
      negative ? static_cast<unsigned __int128>(INT64_MAX) + 1 : INT64_MAX;
  if (scaled > limit) return std::nullopt;
  // The magnitude 2^63 does not fit a signed 64-bit integer, so the lowest value is returned
  // directly instead of being negated.
  if (negative) return scaled == limit ? INT64_MIN : -static_cast<int64_t>(scaled);
  return static_cast<int64_t>(scaled);
}

// Requires 0 to 99; a larger value would give a character that is not a digit.
std::string TwoDigits(int v) {
  char b[3] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0};
  return b;
}

}  // namespace

const TQVTFormatSettings& EngineFormatSettings() {
  // Built on the first call, which the language makes safe across threads, and valid until the
  // program ends.
  static const TQVTFormatSettings settings;
  return settings;
}

std::string FormatInteger(int64_t Value) { return std::to_string(Value); }
std::string FormatUnsigned(uint64_t Value) { return std::to_string(Value); }

std::optional<int32_t> ParseInt32(std::string_view Text) {
  return ParseSignedInteger<int32_t>(Text);
}
std::optional<int64_t> ParseInt64(std::string_view Text) {
  return ParseSignedInteger<int64_t>(Text);
}

std::string FormatFloat(double Value, int Precision) {
  if (!std::isfinite(Value)) return FloatSpecial(Value);
  // Negative zero compares equal to zero too, so it loses its sign here.
  if (Value == 0) return "0";
  if (Precision < 1) Precision = 1;
  // Seventeen significant digits are enough to tell any two doubles apart.
  if (Precision > 17) Precision = 17;
  char buf[64];
  // The precision argument counts digits after the point, hence one less. With 15 digits, 0.1 +
  // 0.2 is written as 3.00000000000000e-01 and ends as "0.3". The sign is taken off because
  // ParseScientific expects none.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific,
                         Precision - 1);
  return LayOut(Value < 0, ParseScientific(std::string_view(buf, r.ptr - buf)));
}

std::string FormatSingle(float Value) {
  if (!std::isfinite(Value)) return FloatSpecial(Value);
  if (Value == 0) return "0";
  char buf[64];
  // The value must stay a float: the shortest text is chosen for its type, so 0.1f gives "0.1",
  // where the same value as a double would need many more digits.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific);
  return LayOut(Value < 0, ParseScientific(std::string_view(buf, r.ptr - buf)));
}

std::optional<double> ParseFloat(std::string_view Text) {
  Text = Trim(Text);
  // Check the syntax here: the standard parse also takes "inf", "nan" and
  // hexadecimal forms.
  size_t i = 0;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) ++i;
  // from_chars refuses a leading plus, so the number is read without its sign, which is applied at
  // the end.
  const size_t numberStart = i;
  size_t digits = 0;
  while (i < Text.size() && IsDigit(Text[i])) ++i, ++digits;
  if (i < Text.size() && Text[i] == '.') {
    ++i;
    while (i < Text.size() && IsDigit(Text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so ".5" and "5." pass and "." does
  // not.
  if (digits == 0) return std::nullopt;
  if (i < Text.size() && (Text[i] == 'e' || Text[i] == 'E')) {
    ++i;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < Text.size() && IsDigit(Text[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != Text.size()) return std::nullopt;
  double value = 0;
  std::string_view number = Text.substr(numberStart);
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // This can precede the range check because from_chars sets the end past the whole number even
  // when the value is out of range.
  if (end != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero; too large has no value.
    bool tiny = false;
    // Both ends of the range report the same error and leave value unset, so the exponent's sign
    // decides: "1e-400" gives 0 and "1e400" gives nothing.
    size_t e = number.find_first_of("eE");
    if (e != std::string_view::npos) tiny = number.substr(e + 1).starts_with('-');
    if (!tiny) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return Text[0] == '-' ? -value : value;
}

std::optional<std::string> FormatCurrency(double Value) {
  // The amount range of 64-bit ten-thousandths.
  if (!std::isfinite(Value) || std::fabs(Value) > 922337203685477.5807) return std::nullopt;
  // The exact binary value rounded half to even at 4 decimals.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, 4);
  std::string out(buf, r.ptr);
  while (out.back() == '0') out.pop_back();
  // Four decimals are written at first, so stripping zeros stops at the point at the latest:
  // "100.0000" becomes "100." and then "100".
  if (out.back() == '.') out.pop_back();
  // A small negative amount such as -0.00001 rounds to "-0.0000", which the stripping leaves as
  // "-0".
  if (out == "-0") out = "0";
  return out;
}

std::optional<double> ParseCurrency(std::string_view Text) {
  auto scaled = ParseScaled4(Text);
  if (!scaled) return std::nullopt;
  // The count is exact, but beyond 2^53 ten-thousandths, about 900 billion, the double may have to
  // round it.
  return static_cast<double>(*scaled) / 10000.0;
}

std::optional<std::string> FormatDate(int32_t DayNumber) {
  TQVTCivilDate c = DayNumberToCivil(DayNumber);
  // The limit also keeps the text at ten characters, within the buffer.
  if (c.Year < 1 || c.Year > 9999) return std::nullopt;
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", static_cast<int>(c.Year), c.Month, c.Day);
  return std::string(b);
}

std::string FormatTime(int32_t MSecs) {
  int64_t ms = MSecs % kMSecsPerDay;
  // The remainder takes the sign of MSecs, so -1000 is lifted to 86399000 and shows as 23:59:59.
  if (ms < 0) ms += kMSecsPerDay;
  int64_t s = ms / 1000;
  return TwoDigits(static_cast<int>(s / 3600)) + ":" + TwoDigits(static_cast<int>(s / 60 % 60)) +
         ":" + TwoDigits(static_cast<int>(s % 60));
}

std::optional<std::string> FormatDateTime(TQVTDateTime Value) {
  auto date = FormatDate(Value.Date);
  if (!date) return std::nullopt;
  // A time outside one day wraps without moving the date.
  return *date + " " + FormatTime(Value.Time);
}

std::optional<int32_t> ParseDate(std::string_view Text) {
  Text = Trim(Text);
  size_t pos = 0;
  int year, month, day;
  if (!ReadNumber(Text, pos, 4, year)) return std::nullopt;
  if (pos >= Text.size() || Text[pos++] != '-') return std::nullopt;
  if (!ReadNumber(Text, pos, 2, month)) return std::nullopt;
  if (pos >= Text.size() || Text[pos++] != '-') return std::nullopt;
  // "29-02-2024" fails here: the day reads 20 and two more digits follow.
  if (!ReadNumber(Text, pos, 2, day)) return std::nullopt;
  if (pos != Text.size() || year < 1 || !IsValidCivilDate(year, month, day)) return std::nullopt;
  return static_cast<int32_t>(CivilToDayNumber(year, month, day));
}

std::optional<int32_t> ParseTime(std::string_view Text) {
  Text = Trim(Text);
  // An AM or PM suffix, with or without a blank before it.
  int half = 0;  // 1 = AM, 2 = PM
  if (Text.size() >= 2) {
    std::string_view tail = Text.substr(Text.size() - 2);
    if (EqualsIgnoringCase(tail, "AM")) half = 1;
    if (EqualsIgnoringCase(tail, "PM")) half = 2;
    // The second trim removes the blank between the time and its suffix.
    if (half) Text = Trim(Text.substr(0, Text.size() - 2));
  }
  size_t pos = 0;
  int hour, minute, second = 0, msec = 0;
  if (!ReadNumber(Text, pos, 2, hour)) return std::nullopt;
  if (pos >= Text.size() || Text[pos++] != ':') return std::nullopt;
  if (!ReadNumber(Text, pos, 2, minute)) return std::nullopt;
  if (pos < Text.size()) {
    if (Text[pos++] != ':' || !ReadNumber(Text, pos, 2, second)) return std::nullopt;
    if (pos < Text.size()) {
      if (Text[pos++] != '.') return std::nullopt;
      // Each digit weighs a tenth of the one before, 100, 10, 1 and then 0, so ".5" adds 500 and
      // digits after the third add nothing.
      int scale = 100, digits = 0;
      while (pos < Text.size() && IsDigit(Text[pos])) {
        msec += (Text[pos] - '0') * scale;
        scale /= 10;
        ++pos;
        ++digits;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  if (pos != Text.size() || minute > 59 || second > 59) return std::nullopt;
  if (half) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // Hour 12 is the first hour of its half: 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    hour = hour % 12 + (half == 2 ? 12 : 0);
  } else if (hour > 23) {
    return std::nullopt;
  }
  return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}

std::optional<TQVTDateTime> ParseDateTime(std::string_view Text) {
  Text = Trim(Text);
  size_t blank = Text.find_first_of(" \t");
  if (blank == std::string_view::npos) {
    // The order of the two attempts does not matter, since a date needs '-' and a time needs ':'.
    if (auto date = ParseDate(Text)) return TQVTDateTime{*date, 0};
    if (auto time = ParseTime(Text)) return TQVTDateTime{kQVTDateDelta, *time};
    return std::nullopt;
  }
  auto date = ParseDate(Text.substr(0, blank));
  if (!date) {
    // A time with a blank before AM or PM.
    if (auto time = ParseTime(Text)) return TQVTDateTime{kQVTDateDelta, *time};
    return std::nullopt;
  }
  // The blanks stay in the piece and ParseTime trims them, so several may separate date and time.
  auto time = ParseTime(Text.substr(blank));
  if (!time) return std::nullopt;
  return TQVTDateTime{*date, *time};
}

}  // namespace qvt
