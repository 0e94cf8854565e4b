#include "platform/text/utf.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>
#include <stdexcept>

namespace qvt {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

int32_t CheckedLength(size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) throw std::length_error("text longer than 2 GiB");
  return static_cast<int32_t>(size);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string result;
  if (Text.empty()) return result;
  if (IsAsciiText(Text)) {
    result.resize(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) result[i] = static_cast<char16_t>(Text[i]);
    return result;
  }
  int32_t srcLength = CheckedLength(Text.size());
  // UTF-16 never needs more code units than UTF-8 has bytes.
  result.resize(Text.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), srcLength, &length, Text.data(),
                       srcLength, kReplacement, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-8 to UTF-16 conversion failed");
  result.resize(static_cast<size_t>(length));
  return result;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  std::string result;
  if (Text.empty()) return result;
  if (IsAsciiText(Text)) {
    result.resize(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) result[i] = static_cast<char>(Text[i]);
    return result;
  }
  int32_t srcLength = CheckedLength(Text.size());
  // At most 3 bytes per code unit (a pair of units gives 4 bytes).
  int32_t capacity = CheckedLength(Text.size() * 3);
  result.resize(static_cast<size_t>(capacity));
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(result.data(), capacity, &length, reinterpret_cast<const UChar*>(Text.data()),
                     srcLength, kReplacement, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-16 to UTF-8 conversion failed");
  result.resize(static_cast<size_t>(length));
  return result;
}

size_t Utf8PrefixLength(std::string_view Text, size_t MaxBytes) {
  size_t n = MaxBytes < Text.size() ? MaxBytes : Text.size();
  if (n == Text.size()) return n;
  // Text[n] is the first byte cut off. When it continues a sequence, find that
  // sequence's lead byte (at most 3 bytes back); the sequence is split when
  // its declared length reaches past n, and then it goes as a whole.
  size_t start = n;
  for (int back = 0; back < 3 && start > 0; ++back) {
    if ((static_cast<unsigned char>(Text[start]) & 0xC0) != 0x80) break;
    --start;
  }
  unsigned char lead = static_cast<unsigned char>(Text[start]);
  size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                                 : 1;
  if (start < n && start + length > n) return start;
  return n;
}

size_t Utf16PrefixLength(std::u16string_view Text, size_t MaxUnits) {
  size_t n = MaxUnits < Text.size() ? MaxUnits : Text.size();
  if (n > 0 && n < Text.size() && U16_IS_LEAD(Text[n - 1]) && U16_IS_TRAIL(Text[n])) return n - 1;
  return n;
}

bool IsAsciiText(std::string_view Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsAsciiText(std::u16string_view Text) {
  for (char16_t c : Text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace qvt
