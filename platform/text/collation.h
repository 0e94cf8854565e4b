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

  std::string FLocale;
  UCollator* FTertiaryCollator = nullptr;
  UCollator* FSecondaryCollator = nullptr;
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
