/*
 * Walks the format once from left to right, copying plain text and expanding each conversion with
 * the next unused argument. A Spec collects the flags, width, precision and letter; IntegerBody or
 * FloatBody makes the text, and Pad widens it into the output. A "*" draws on the same argument
 * cursor, so arguments must come in the order width, precision, value. The first mismatch abandons
 * the whole result, so callers never see half a message.
 */
#include "engine/core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qvt {
namespace {

// -1 means not given: it keeps an explicit precision of 0 apart from none, and as a width it adds
// no padding.
struct Spec {
  bool left = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
  char conv = 0;
};

// Widens the body but never cuts it. "-" wins over "0", and a precision turns zero padding off for
// integers: -42 under "%06d" becomes "-00042", while 7 under "%05.3d" arrives as "007" and gets
// two leading spaces.
void Pad(std::string& out, const std::string& body, const Spec& s, bool numeric) {
  int len = static_cast<int>(body.size());
  if (s.width <= len) {
    out += body;
    return;
  }
  int fill = s.width - len;
  if (s.left) {
    out += body;
    out.append(fill, ' ');
  } else if (s.zero && numeric && s.precision < 0) {
    // Zero padding goes after a sign.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out.append(body, 0, sign);
    out.append(fill, '0');
    out.append(body, sign, std::string::npos);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// A 64-bit value needs at most 20 decimal or 16 hex digits, so for bases 10 and 16 the buffer
// cannot run out.
std::string Digits(uint64_t v, int base, bool upper) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  if (upper)
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Integer text with a minimum digit count (the precision), as "%.5d" asks.
std::string IntegerBody(const FormatArg& a, const Spec& s) {
  bool neg = false;
  uint64_t mag;
  int base = 10;
  bool upper = false;
  if (s.conv == 'x' || s.conv == 'X') {
    base = 16;
    upper = s.conv == 'X';
    mag = a.AsUnsigned();
    // A negative 32-bit value shows its two's complement in 8 hex digits.
    if (a.kind() == FormatArg::Kind::kSigned && a.AsSigned() < 0 && a.AsSigned() >= INT32_MIN)
      mag = static_cast<uint32_t>(a.AsSigned());
  } else if (s.conv == 'u') {
    mag = a.AsUnsigned();
  } else if (a.kind() == FormatArg::Kind::kSigned && a.AsSigned() < 0) {
    neg = true;
    // Negating INT64_MIN directly would overflow, so 1 is added before the negation and again
    // after it: -5 gives -(-4) = 4, then 5.
    mag = static_cast<uint64_t>(-(a.AsSigned() + 1)) + 1;
  } else {
    mag = a.AsUnsigned();
  }
  std::string d = Digits(mag, base, upper);
  // The precision counts digits without the sign, which is added afterwards: -42 with precision 5
  // becomes "-00042".
  if (s.precision > static_cast<int>(d.size())) d.insert(0, s.precision - d.size(), '0');
  return neg ? "-" + d : d;
}

// Without a precision, 'f' and 'n' show 2 decimals, while 'e' and 'g' use 15. Exponents come out
// with a capital E.
std::string FloatBody(double v, const Spec& s) {
  char buf[512];
  int prec = s.precision;
  switch (s.conv) {
    case 'f':
      std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, v);
      return buf;
    case 'e':
      std::snprintf(buf, sizeof buf, "%.*E", prec < 0 ? 15 : prec, v);
      return buf;
    case 'n': {
      // Number with thousands separators; the engine locale has none.
      std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, v);
      return buf;
    }
    default: {  // 'g': shortest form up to the precision (15 by default)
      std::snprintf(buf, sizeof buf, "%.*G", prec < 0 ? 15 : prec, v);
      return buf;
    }
  }
}

}  // namespace

std::optional<std::string> FormatMessage(std::string_view format,
                                         std::initializer_list<FormatArg> args) {
  std::vector<const FormatArg*> list;
  list.reserve(args.size());
  for (const auto& a : args) list.push_back(&a);
  size_t next = 0;
  std::string out;
  out.reserve(format.size() + 16 * args.size());

  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) return std::nullopt;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    Spec s;
    for (; i < format.size(); ++i) {
      if (format[i] == '-')
        s.left = true;
      else if (format[i] == '0')
        s.zero = true;
      else
        break;
    }
    // Reads a width or precision, either from "*" or from digits. Finding neither is no error and
    // leaves dst as it was. The 4096 cap is tested after each digit, so v cannot overflow however
    // long the digit run is.
    auto number = [&](int& dst) -> bool {
      if (i < format.size() && format[i] == '*') {
        if (next >= list.size() || !list[next]->IsInteger()) return false;
        dst = static_cast<int>(list[next++]->AsSigned());
        ++i;
        return true;
      }
      int v = 0;
      bool any = false;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        v = v * 10 + (format[i] - '0');
        if (v > 4096) return false;
        any = true;
        ++i;
      }
      if (any) dst = v;
      return true;
    };
    if (!number(s.width)) return std::nullopt;
    if (i < format.size() && format[i] == '.') {
      ++i;
      // Set before reading, so that a bare "." counts as precision 0 rather than as none.
      s.precision = 0;
      if (!number(s.precision)) return std::nullopt;
    }
    // Length modifiers carry no meaning here; arguments know their width.
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'z')) ++i;
    if (i >= format.size()) return std::nullopt;
    s.conv = format[i];
    if (next >= list.size()) return std::nullopt;
    const FormatArg& a = *list[next++];
    switch (s.conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        if (!a.IsInteger()) return std::nullopt;
        s.conv = s.conv == 'i' ? 'd' : s.conv;
        Pad(out, IntegerBody(a, s), s, true);
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n':
        if (a.kind() != FormatArg::Kind::kFloat) return std::nullopt;
        Pad(out, FloatBody(a.AsFloat(), s), s, true);
        break;
      case 's': {
        if (a.kind() != FormatArg::Kind::kText) return std::nullopt;
        std::string body = a.AsText();
        // For text the precision is a maximum length: "%.3s" turns "abcdef" into "abc".
        if (s.precision >= 0 && static_cast<size_t>(s.precision) < body.size())
          body.resize(s.precision);
        Pad(out, body, s, false);
        break;
      }
      case 'c':
        if (a.kind() == FormatArg::Kind::kText && a.AsText().size() == 1)
          Pad(out, a.AsText(), s, false);
        else if (a.IsInteger())
          Pad(out, std::string(1, static_cast<char>(a.AsSigned())), s, false);
        else
          return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string FormatOrKeep(std::string_view format, std::initializer_list<FormatArg> args) {
  auto r = FormatMessage(format, args);
  return r ? *r : std::string(format);
}

}  // namespace qvt
