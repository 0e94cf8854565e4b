/*
 * Orders UTF-8 names by walking both in step, one upper-cased character at a time, and deciding at
 * the first pair of keys that differ, so neither name is copied.
 */
#include "platform/text/name_compare.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qvt {

namespace {

// The next character of Text at i, upper-cased; an ill-formed byte gives a
// value beyond every character.
int64_t NextKey(std::string_view Text, size_t& i) {
  unsigned char b = static_cast<unsigned char>(Text[i]);
  if (b < 0x80) {
    ++i;
    return b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data() + i);
  // U8_NEXT works with 32-bit lengths; a window of four bytes, the longest UTF-8 sequence, spares
  // narrowing the whole size.
  int32_t left = Text.size() - i > 4 ? 4 : static_cast<int32_t>(Text.size() - i);
  int32_t offset = 0;
  UChar32 c;
  U8_NEXT(s, offset, left, c);
  i += static_cast<size_t>(offset);
  if (c < 0) return 0x110000 + b;
  return u_toupper(c);
}

}  // namespace

int CompareNames(std::string_view Left, std::string_view Right) {
  size_t i = 0, j = 0;
  while (i < Left.size() && j < Right.size()) {
    int64_t a = NextKey(Left, i);
    int64_t b = NextKey(Right, j);
    if (a != b) return a < b ? -1 : 1;
  }
  // All compared keys were equal, so the longer name sorts last: customer before customers.
  if (i < Left.size()) return 1;
  if (j < Right.size()) return -1;
  return 0;
}

bool SameName(std::string_view Left, std::string_view Right) {
  return CompareNames(Left, Right) == 0;
}

}  // namespace qvt
