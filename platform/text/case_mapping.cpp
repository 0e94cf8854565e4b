/*
 * Maps text to upper or lower case one character at a time, through ICU's simple mappings. The
 * public functions are thin wrappers: they fix the direction and the bound, and one loop per
 * encoding does the work. Each loop decodes a character, maps it, checks that the result still
 * fits and only then appends it, so the output never ends inside a mapped character. No state is
 * kept between calls.
 */
#include "platform/text/case_mapping.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace qvt {

namespace {

UChar32 MapChar(UChar32 c, bool upper) { return upper ? u_toupper(c) : u_tolower(c); }

// Stops at the first character that does not fit instead of trying later, shorter ones, so the
// result is the mapping of a beginning of Text.
std::string MapUtf8(std::string_view Text, size_t MaxBytes, bool upper) {
  std::string out;
  // Only a first guess at the size: a character whose mapping takes more bytes can still make the
  // string grow.
  out.reserve(Text.size() < MaxBytes ? Text.size() : MaxBytes);
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  // Each character is decoded on its own, so ICU's 32-bit offsets suffice.
  size_t i = 0;
  while (i < Text.size()) {
    unsigned char b = s[i];
    // ASCII is mapped by arithmetic, without decoding or a call to ICU.
    if (b < 0x80) {
      if (out.size() + 1 > MaxBytes) break;
      char mapped = static_cast<char>(b);
      if (upper) {
        if (b >= 'a' && b <= 'z') mapped = static_cast<char>(b - 'a' + 'A');
      } else if (b >= 'A' && b <= 'Z') {
        mapped = static_cast<char>(b - 'A' + 'a');
      }
      out.push_back(mapped);
      ++i;
      continue;
    }
    int32_t offset = 0;
    // No UTF-8 character is longer than 4 bytes. Near the end the window shrinks, so a text ending
    // in a lone C3 gives left = 1 and the decoder cannot read past it.
    int32_t left = Text.size() - i > 4 ? 4 : static_cast<int32_t>(Text.size() - i);
    UChar32 c;
    U8_NEXT(s + i, offset, left, c);
    if (c < 0) {
      // Ill-formed: keep the bytes ICU skipped.
      if (out.size() + static_cast<size_t>(offset) > MaxBytes) break;
      out.append(Text.data() + i, static_cast<size_t>(offset));
    } else {
      uint8_t buf[4];
      int32_t len = 0;
      UBool error = false;
      U8_APPEND(buf, len, 4, MapChar(c, upper), error);
      (void)error;  // 4 bytes always hold one character
      if (out.size() + static_cast<size_t>(len) > MaxBytes) break;
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
    // Advances by the bytes read, not those written: U+0131 reads 2 and writes 1.
    i += static_cast<size_t>(offset);
  }
  return out;
}

std::u16string MapUtf16(std::u16string_view Text, size_t MaxUnits, bool upper) {
  std::u16string out;
  out.reserve(Text.size() < MaxUnits ? Text.size() : MaxUnits);
  size_t i = 0;
  while (i < Text.size()) {
    char16_t u = Text[i];
    UChar32 c = u;
    size_t used = 1;
    // The bound is tested before Text[i + 1] is read, so a lead surrogate in last place falls
    // through to the lone case.
    if (U16_IS_LEAD(u) && i + 1 < Text.size() && U16_IS_TRAIL(Text[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(u, Text[i + 1]);
      used = 2;
    } else if (U16_IS_SURROGATE(u)) {
      if (out.size() + 1 > MaxUnits) break;
      out.push_back(u);  // a lone surrogate stays
      ++i;
      continue;
    }
    UChar32 m = MapChar(c, upper);
    size_t len = U16_LENGTH(m);
    if (out.size() + len > MaxUnits) break;
    if (len == 1) {
      out.push_back(static_cast<char16_t>(m));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(m)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(m)));
    }
    i += used;
  }
  return out;
}

// The largest size_t: the reservation then follows Text.size() and the length checks do not stop
// the loop.
constexpr size_t kUnbounded = static_cast<size_t>(-1);

}  // namespace

char32_t SimpleUpperCase(char32_t Char) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(Char)));
}
char32_t SimpleLowerCase(char32_t Char) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(Char)));
}

std::string UpperCaseUtf8(std::string_view Text) { return MapUtf8(Text, kUnbounded, true); }
std::string LowerCaseUtf8(std::string_view Text) { return MapUtf8(Text, kUnbounded, false); }
std::u16string UpperCaseUtf16(std::u16string_view Text) { return MapUtf16(Text, kUnbounded, true); }
std::u16string LowerCaseUtf16(std::u16string_view Text) {
  return MapUtf16(Text, kUnbounded, false);
}
std::string UpperCaseUtf8(std::string_view Text, size_t MaxBytes) {
  return MapUtf8(Text, MaxBytes, true);
}
std::string LowerCaseUtf8(std::string_view Text, size_t MaxBytes) {
  return MapUtf8(Text, MaxBytes, false);
}
std::u16string UpperCaseUtf16(std::u16string_view Text, size_t MaxUnits) {
  return MapUtf16(Text, MaxUnits, true);
}
std::u16string LowerCaseUtf16(std::u16string_view Text, size_t MaxUnits) {
  return MapUtf16(Text, MaxUnits, false);
}

}  // namespace qvt
