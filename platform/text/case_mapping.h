// Case mapping of text: simple, per-character upper and lower case.
//
// Every case-insensitive operation of the engine (UPPER and LOWER in SQL,
// name comparison, the text-to-logical test) maps case with these functions.
// The mapping is the locale-independent simple mapping of each character to
// one character, so a UTF-16 text keeps its length; a UTF-8 text may change
// its byte length by a few characters (for example U+0131 to "I").
// Ill-formed input bytes or lone surrogates are kept as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvt {

char32_t SimpleUpperCase(char32_t Char);
char32_t SimpleLowerCase(char32_t Char);

std::string UpperCaseUtf8(std::string_view Text);
std::string LowerCaseUtf8(std::string_view Text);
std::u16string UpperCaseUtf16(std::u16string_view Text);
std::u16string LowerCaseUtf16(std::u16string_view Text);

// The mapped text cut at a character boundary to at most MaxBytes bytes
// (MaxUnits code units).
std::string UpperCaseUtf8(std::string_view Text, size_t MaxBytes);
std::string LowerCaseUtf8(std::string_view Text, size_t MaxBytes);
std::u16string UpperCaseUtf16(std::u16string_view Text, size_t MaxUnits);
std::u16string LowerCaseUtf16(std::u16string_view Text, size_t MaxUnits);

}  // namespace qvt
