// Conversion between the engine's two text encodings.
//
// 8-bit text (the value types bftChar, bftVarchar and clobs, and all names)
// is UTF-8; wide text is UTF-16. Conversions never fail: an ill-formed
// sequence (a stray byte, a lone surrogate) becomes U+FFFD.
//
// Text is cut to a size only at a character boundary: the prefix helpers give
// the longest prefix that ends between two characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvt {

std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);

// The largest n <= MaxBytes (and <= Text.size()) such that Text[0, n) does not
// end inside a multi-byte sequence.
size_t Utf8PrefixLength(std::string_view Text, size_t MaxBytes);
// The largest n <= MaxUnits (and <= Text.size()) such that Text[0, n) does not
// end between the two halves of a surrogate pair.
size_t Utf16PrefixLength(std::u16string_view Text, size_t MaxUnits);

// True when every byte (code unit) is below 0x80.
bool IsAsciiText(std::string_view Text);
bool IsAsciiText(std::u16string_view Text);

}  // namespace qvt
