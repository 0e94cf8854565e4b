// The text functions of SQL expressions: UPPER, LOWER, TRIM, LTRIM, RTRIM,
// LENGTH, POS and SUBSTRING on 8-bit (UTF-8) and wide (UTF-16) text, and
// the MIME Base64 decoding of MIMETOBIN.
//
// Characters are Unicode code points in both encodings: a UTF-8 sequence
// or a UTF-16 surrogate pair counts as one character, and a byte (code
// unit) that is not part of a well-formed sequence counts as one character
// of its own. So a text gives the same LENGTH, POS and SUBSTRING answers as
// 8-bit and as wide text.
//
// Nulls are the caller's: these functions take texts, and the empty text
// stands for itself. (In values, an empty text is a null; the expression
// node decides what a null argument gives before calling these.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvt {

class TQVTVariant;

// MIMETOBIN text that is no MIME Base64.
inline constexpr int32_t kErrInvalidBase64 = 30168;
inline constexpr const char* kMsgInvalidBase64 = "Invalid MIME Base64 text at character %d";

// One character of a text: its length in code units, its code point (the
// unit itself when not well formed) and whether it is well formed.
struct TQVTTextChar {
  size_t Length;
  char32_t Code;
  bool WellFormed;
};
// The character that starts at Pos. REQUIRES: Pos < Text.size().
TQVTTextChar DecodeTextChar(std::string_view Text, size_t Pos);
TQVTTextChar DecodeTextChar(std::u16string_view Text, size_t Pos);

// UPPER and LOWER: the simple case mapping of every character
// (platform/text/case_mapping.h); a wide text keeps its length.
std::string SqlUpper(std::string_view Text);
std::u16string SqlUpper(std::u16string_view Text);
std::string SqlLower(std::string_view Text);
std::u16string SqlLower(std::u16string_view Text);

// TRIM, LTRIM and RTRIM remove spaces and control characters (every code
// unit up to U+0020) from both ends, the start, or the end.
enum TQVTTrimSide : uint8_t { tsBoth, tsLeading, tsTrailing };
std::string_view SqlTrim(std::string_view Text, TQVTTrimSide Side);
std::u16string_view SqlTrim(std::u16string_view Text, TQVTTrimSide Side);

// LENGTH: the number of characters.
int32_t SqlLength(std::string_view Text);
int32_t SqlLength(std::u16string_view Text);

// POS(Sub, Text): the 1-based character position of the first occurrence of
// Sub in Text, code unit for code unit (case matters); 0 when there is none
// and when Sub is empty.
int32_t SqlPos(std::string_view Sub, std::string_view Text);
int32_t SqlPos(std::u16string_view Sub, std::u16string_view Text);
// POS of two text values: compared as wide text when either is wide, else
// as 8-bit text. REQUIRES: both values are non-null texts (the node casts
// other types to bftVarchar first).
int32_t SqlPos(const TQVTVariant& Sub, const TQVTVariant& Text);

// SUBSTRING(Text, Start [, Length]): the characters at positions Start to
// Start + Length - 1 (to the end without a length) that exist, positions
// counted from 1. So a start below 1 shortens the result (SUBSTRING('hello',
// 0, 2) is 'h'), a start beyond the end or a length of 0 or below gives ''.
std::string SqlSubstring(std::string_view Text, int64_t Start, std::optional<int64_t> Length);
std::u16string SqlSubstring(std::u16string_view Text, int64_t Start, std::optional<int64_t> Length);

// MIMETOBIN: the bytes that MIME Base64 Text encodes. Blanks and line breaks
// (space, tab, CR, LF) anywhere are skipped; the final "=" padding may be
// left out. Any other character outside the Base64 alphabet, a final group
// of a single character, padding in the middle or too much of it raises
// 30168 with the 1-based character position (in bytes of Text).
std::string DecodeMimeBase64(std::string_view Text);

}  // namespace qvt
