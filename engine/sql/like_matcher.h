// The LIKE matcher of SQL expressions and dataset filters.
//
// A pattern matches a whole value. In the pattern "%" stands for any run of
// characters (none included), "_" for exactly one character, and every
// other character for a character equal to it. With an escape character,
// the pattern character after it is taken literally ("!%" is a "%", "!!" a
// "!", "!a" an "a"); an escape character at the very end of the pattern
// stands for no character, so such a pattern matches nothing.
//
// Characters are Unicode code points: a UTF-8 sequence or a UTF-16
// surrogate pair is one character ("_" matches it whole). Two characters
// are equal when they are the same code point, or when the engine collator
// (platform/text/collation.h) orders them equal: at tertiary strength, or at
// secondary strength (ignoring case) when CaseInsensitive. A byte that is
// not part of a well-formed UTF-8 sequence (a lone surrogate in UTF-16) is a
// character of its own, equal only to itself.
//
// Guarantees: matching is iterative, takes memory for the pattern only and
// no stack beyond a fixed frame, and does at most (n + 1) * (m + 1) steps
// for a value of n and a pattern of m characters (one step compares at most
// one pair of characters); patterns such as "%a%a%a%a%b" stay linear in the
// value. Nulls are the caller's: these functions take texts. A collator
// failure raises 30045 (8-bit) or 30046 (wide), as value comparison does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvt {

struct TQVTLikeStats {
  // The steps of the last match (see above); for tests and diagnostics.
  uint64_t Steps = 0;
};

// The escape character of an ESCAPE text: its first character, none when
// the text is empty.
std::optional<char32_t> LikeEscapeChar(std::string_view EscapeText);
std::optional<char32_t> LikeEscapeChar(std::u16string_view EscapeText);

// Whether the 8-bit (UTF-8) Value matches Pattern.
bool LikeMatchUtf8(std::string_view Value, std::string_view Pattern, std::optional<char32_t> Escape,
                   bool CaseInsensitive, TQVTLikeStats* Stats = nullptr);
// Whether the wide (UTF-16) Value matches Pattern.
bool LikeMatchUtf16(std::u16string_view Value, std::u16string_view Pattern,
                    std::optional<char32_t> Escape, bool CaseInsensitive,
                    TQVTLikeStats* Stats = nullptr);

}  // namespace qvt
