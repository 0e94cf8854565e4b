// Collation: the order of text values and index keys.
//
// Text is ordered by a collator fixed by the process-wide setting
// CollationLocale (default: the root locale): tertiary strength, so that
// "a" < "A" < "b" and accented letters follow their base letter; punctuation
// and spaces count (alternate handling non-ignorable). The case-insensitive
// order uses secondary strength, which ignores case and other tertiary
// differences. Nothing here reads the environment's locale.
//
// Index order depends on this order, so it is part of what a database file
// means: the default never changes.
//
// Text made only of plain ASCII characters whose order the collator gives by
// single weights is compared without the collator, from weights taken from it
// when it was opened; the answers are the collator's (checked when opening,
// and the fast path is dropped if any check differs).
//
// Thread safety: a TQVTCollator is immutable after construction; every
// method may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct UCollator;
struct USet;

namespace qvt {

class TQVTCollator {
 public:
  // Opens the collators of Locale. A failure raises ETextServiceError.
  explicit TQVTCollator(const std::string& Locale);
  ~TQVTCollator();
  TQVTCollator(const TQVTCollator&) = delete;
  TQVTCollator& operator=(const TQVTCollator&) = delete;

  // Negative, zero or positive as Left sorts before, with or after Right.
  // ETextServiceError when the collator fails.
  int CompareUtf8(std::string_view Left, std::string_view Right, bool CaseInsensitive) const;
  int CompareUtf16(std::u16string_view Left, std::u16string_view Right, bool CaseInsensitive) const;
  // The same answers, always through the collator.
  int CompareUtf8WithCollator(std::string_view Left, std::string_view Right,
                              bool CaseInsensitive) const;
  int CompareUtf16WithCollator(std::u16string_view Left, std::u16string_view Right,
                               bool CaseInsensitive) const;

  // Orders two texts of which either may be only the beginning of a longer
  // text: a text with Complete false may go on with any characters, and may
  // end inside a character (the split character counts as unknown). True,
  // with Result -1, 0 or 1, when every pair of texts that begin so compares
  // that way (at the strength CaseInsensitive selects); false when the known
  // characters cannot decide. Two incomplete texts never decide 0.
  //
  // Only the first level can decide for an incomplete text: a text's order
  // at the second and third levels comes after its whole first level, which
  // the unknown rest may change. The known characters count up to the last
  // one that no following character can join or reorder (no contraction
  // starts or goes on with it, it is no combining mark and does not end in
  // one); their first-level weights are a prefix of those of every longer
  // text that begins with them.
  bool TryComparePrefixesUtf8(std::string_view Left, bool LeftComplete, std::string_view Right,
                              bool RightComplete, bool CaseInsensitive, int& Result) const;
  bool TryComparePrefixesUtf16(std::u16string_view Left, bool LeftComplete,
                               std::u16string_view Right, bool RightComplete, bool CaseInsensitive,
                               int& Result) const;

  const std::string& Locale() const { return FLocale; }
  // The collation rules' version, as "a.b.c.d".
  std::string Version() const;
  // Whether plain ASCII text is compared without the collator.
  bool HasAsciiFastPath() const { return FAsciiFastPath; }

 private:
  // Sets up the weights; clears FAsciiFastPath when any check fails.
  void InitAsciiWeights();
  // A result for two texts of fast characters only; false when some
  // character is not fast.
  template <typename CharT>
  [[gnu::always_inline]] inline bool TryCompareAscii(std::basic_string_view<CharT> Left,
                                                     std::basic_string_view<CharT> Right,
                                                     bool CaseInsensitive, int& Result) const;

  // The length of the part of Text (UTF-16) whose first-level weights no
  // following character can change: all of a complete text; up to the last
  // character outside FUnsafe of an incomplete one.
  size_t KnownLength(std::u16string_view Text, bool Complete) const;
  // TryComparePrefixesUtf8 for texts of fast characters only: false when a
  // text has another; otherwise true with Result -1, 0 or 1, or 2 when the
  // known characters cannot decide.
  bool TryComparePrefixesAscii(std::string_view Left, bool LeftComplete, std::string_view Right,
                               bool RightComplete, int& Result) const;
  // Whether every character of Text has a fast-path weight.
  bool IsFastText(std::u16string_view Text) const;
  // The first-level weights of Text: the fast-path primaries (Fast), else
  // the bytes of its first-level sort key.
  void PrimaryWeights(std::u16string_view Text, bool Fast, std::u16string& Weights) const;

  std::string FLocale;
  UCollator* FTertiaryCollator = nullptr;
  UCollator* FSecondaryCollator = nullptr;
  UCollator* FPrimaryCollator = nullptr;
  // Characters that a following character may join or reorder.
  USet* FUnsafe = nullptr;
  std::array<bool, 128> FAsciiUnsafe{};
  bool FAsciiFastPath = false;
  // Every printable ASCII character is fast: runs of them can be skipped
  // eight bytes at a time.
  bool FPrintableFast = false;
  // Weights of the characters below 128 that the fast path may take; a
  // primary weight of 0 marks every other byte or code unit.
  std::array<uint16_t, 256> FPrimary{};
  std::array<uint8_t, 128> FSecondary{};
  std::array<uint8_t, 128> FTertiary{};
};

// The collator of Settings().CollationLocale. Collators are opened once per
// locale and live until the process ends; each thread remembers the one it
// used last.
const TQVTCollator& EngineCollator();

}  // namespace qvt
