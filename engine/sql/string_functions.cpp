// The text functions of SQL expressions (see string_functions.h).
#include "engine/sql/string_functions.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/types/variant.h"
#include "platform/text/case_mapping.h"

namespace qvt {
namespace {

// Both ends are scanned by code unit without decoding. That cannot split a character, because the
// units of UTF-8 sequences and of surrogate pairs all lie above 0x20. The result is a view into
// Text, so it must not outlive the text's storage.
template <typename CharT>
std::basic_string_view<CharT> Trim(std::basic_string_view<CharT> Text, TQVTTrimSide Side) {
  // Where char is signed, a byte from 0x80 up is negative and converts to a huge uint32_t, so it
  // is not taken for a blank.
  const auto blank = [](CharT c) { return static_cast<uint32_t>(c) <= 0x20; };
  size_t begin = 0, end = Text.size();
  if (Side != tsTrailing)
    while (begin < end && blank(Text[begin])) ++begin;
  // The begin bound ends the scan: an all-blank text has begin == end after the leading loop and
  // gives an empty view.
  if (Side != tsLeading)
    while (end > begin && blank(Text[end - 1])) --end;
  return Text.substr(begin, end - begin);
}

// Steps from character to character; DecodeTextChar returns a length of at least 1 even for
// malformed units, so the loop ends.
template <typename CharT>
int32_t Length(std::basic_string_view<CharT> Text) {
  int64_t count = 0;
  for (size_t pos = 0; pos < Text.size(); pos += DecodeTextChar(Text, pos).Length) ++count;
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

// The code-unit offset of the character at 0-based character index Index
// (the text's size when it has fewer characters).
template <typename CharT>
size_t OffsetOfChar(std::basic_string_view<CharT> Text, int64_t Index) {
  size_t pos = 0;
  for (; Index > 0 && pos < Text.size(); --Index) pos += DecodeTextChar(Text, pos).Length;
  return pos;
}

// Compares Sub unit for unit at each character start while index counts characters, so "b" in
// "\xC3\xA9b" is found at offset 2 but gives 2, not 3.
template <typename CharT>
int32_t Pos(std::basic_string_view<CharT> Sub, std::basic_string_view<CharT> Text) {
  if (Sub.empty()) return 0;
  // A match must start on a character boundary.
  int64_t index = 1;
  for (size_t pos = 0; pos < Text.size(); pos += DecodeTextChar(Text, pos).Length, ++index) {
    // Near the end substr returns a shorter tail, which cannot equal Sub.
    if (Text.substr(pos, Sub.size()) == Sub)
      return static_cast<int32_t>(std::min<int64_t>(index, INT32_MAX));
  }
  return 0;
}

template <typename CharT>
std::basic_string<CharT> Substring(std::basic_string_view<CharT> Text, int64_t Start,
                                   std::optional<int64_t> Length) {
  // The window [Start, Start + Length) of 1-based positions, computed
  // without overflow.
  int64_t first = Start;
  int64_t last = INT64_MAX;  // one past the window
  if (Length) {
    if (*Length <= 0) return {};
    // A sum that would overflow is held at INT64_MAX, which below means up to the end of the text.
    last = Start > INT64_MAX - *Length ? INT64_MAX : Start + *Length;
  }
  // Start is raised to 1 only after last is known, so positions below 1 use up the length: Start
  // -1 with Length 3 gives last 2 and one character.
  if (first < 1) first = 1;
  if (last <= first) return {};
  const size_t begin = OffsetOfChar(Text, first - 1);
  if (last == INT64_MAX) return std::basic_string<CharT>(Text.substr(begin));
  // Counting resumes at begin, so the characters before the window are not decoded twice.
  const size_t end = begin + OffsetOfChar(Text.substr(begin), last - first);
  return std::basic_string<CharT>(Text.substr(begin, end - begin));
}

// Gives the 6-bit value of a digit, or -1 for other bytes, "=" included; the decoder handles
// padding before it calls this.
int Base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Takes a 0-based byte index and reports it 1-based. It does not return, so callers need no else
// branch.
[[noreturn]] void RaiseBase64(size_t Index) {
  QVTRaise(kErrInvalidBase64, kMsgInvalidBase64,
           static_cast<int64_t>(std::min<size_t>(Index + 1, INT32_MAX)));
}

}  // namespace

// The lead byte fixes the number of continuation bytes and its low bits start the code: C3 A9
// gives 3, then (3 << 6) | 0x29 = 0xE9. Any failure consumes just one byte, so the next call tries
// the byte after it as a new start.
TQVTTextChar DecodeTextChar(std::string_view Text, size_t Pos) {
  const auto b0 = static_cast<unsigned char>(Text[Pos]);
  if (b0 < 0x80) return {1, b0, true};
  size_t need = 0;
  char32_t code = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, code = b0 & 0x07, min = 0x10000;
  } else {
    return {1, b0, false};
  }
  // The last byte needed is at Pos + need, so a sequence cut off by the end of the text is
  // malformed.
  if (Pos + need >= Text.size()) return {1, b0, false};
  for (size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(Text[Pos + i]);
    if ((b & 0xC0) != 0x80) return {1, b0, false};
    code = (code << 6) | (b & 0x3F);
  }
  // Rejects what the lead byte alone lets through: overlong forms (E0 80 80 gives 0, below 0x800),
  // surrogates (ED A0 80 gives 0xD800) and codes past the Unicode range (F4 90 80 80 gives
  // 0x110000).
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {1, b0, false};
  return {need + 1, code, true};
}

// A high surrogate joins only a low one right after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
// 0x1F600. A lone surrogate is one malformed character.
TQVTTextChar DecodeTextChar(std::u16string_view Text, size_t Pos) {
  const char16_t u = Text[Pos];
  if (u >= 0xD800 && u <= 0xDBFF && Pos + 1 < Text.size()) {
    const char16_t l = Text[Pos + 1];
    if (l >= 0xDC00 && l <= 0xDFFF)
      return {2, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (l - 0xDC00), true};
  }
  return {1, u, !(u >= 0xD800 && u <= 0xDFFF)};
}

std::string SqlUpper(std::string_view Text) { return UpperCaseUtf8(Text); }
std::u16string SqlUpper(std::u16string_view Text) { return UpperCaseUtf16(Text); }
std::string SqlLower(std::string_view Text) { return LowerCaseUtf8(Text); }
std::u16string SqlLower(std::u16string_view Text) { return LowerCaseUtf16(Text); }

std::string_view SqlTrim(std::string_view Text, TQVTTrimSide Side) { return Trim(Text, Side); }
std::u16string_view SqlTrim(std::u16string_view Text, TQVTTrimSide Side) {
  return Trim(Text, Side);
}

int32_t SqlLength(std::string_view Text) { return Length(Text); }
int32_t SqlLength(std::u16string_view Text) { return Length(Text); }

int32_t SqlPos(std::string_view Sub, std::string_view Text) { return Pos(Sub, Text); }
int32_t SqlPos(std::u16string_view Sub, std::u16string_view Text) { return Pos(Sub, Text); }

int32_t SqlPos(const TQVTVariant& Sub, const TQVTVariant& Text) {
  if (Sub.IsWideStringDataType() || Text.IsWideStringDataType())
    return SqlPos(std::u16string_view(Sub.AsWideString()),
                  std::u16string_view(Text.AsWideString()));
  return SqlPos(std::string_view(Sub.AsAnsiString()), std::string_view(Text.AsAnsiString()));
}

std::string SqlSubstring(std::string_view Text, int64_t Start, std::optional<int64_t> Length) {
  return Substring(Text, Start, Length);
}

std::u16string SqlSubstring(std::u16string_view Text, int64_t Start,
                            std::optional<int64_t> Length) {
  return Substring(Text, Start, Length);
}

// Collects 6 bits per digit and writes three bytes for each four digits: QUJD has the values 16,
// 20, 9, 3, which make 0x414243, "ABC".
std::string DecodeMimeBase64(std::string_view Text) {
  std::string out;
  out.reserve(Text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;    // digits in the current group
  int padding = 0;  // "=" seen
  size_t groupStart = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // After a complete group count is 0 again, so "QUJD=" raises at the "=". In "QQ===" the third
    // "=" finds 2 + 2 characters and raises at 5.
    if (c == '=') {
      // Padding completes a group of 2 or 3 digits, to 4 characters.
      if (count < 2 || count + padding >= 4) RaiseBase64(i);
      ++padding;
      continue;
    }
    const int digit = Base64Digit(c);
    if (digit < 0 || padding > 0) RaiseBase64(i);
    // Kept so that a lone digit left at the end is reported at its own position, even when blanks
    // follow it.
    if (count == 0) groupStart = i;
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    if (++count == 4) {
      // The casts keep only the low byte, which drops the higher bits that the shorter shifts
      // leave in place.
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) RaiseBase64(groupStart);
  // Two digits hold 12 bits, of which the top 8 are the byte: QQ gives 0x410 and 0x410 >> 4 is
  // 0x41. Three digits hold 18 bits, so two bytes come out and the last two bits are dropped.
  if (count == 2) {
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

}  // namespace qvt
