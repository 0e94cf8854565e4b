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
  struct TAsciiWeight {
    uint16_t Primary = 0;
    uint8_t Secondary = 0;
    uint8_t Tertiary = 0;
    bool Fast = false;
  };
  // Sets up the weights; clears FAsciiFastPath when any check fails.
  void InitAsciiWeights();
  // A result for two texts of fast characters only; false when some
  // character is not fast.
  template <typename CharT>
  bool TryCompareAscii(std::basic_string_view<CharT> Left, std::basic_string_view<CharT> Right,
                       bool CaseInsensitive, int& Result) const;

  std::string FLocale;
  UCollator* FTertiary = nullptr;
  UCollator* FSecondary = nullptr;
  bool FAsciiFastPath = false;
  std::array<TAsciiWeight, 128> FWeights{};
};

// The collator of Settings().CollationLocale. Collators are opened once per
// locale and live until the process ends; each thread remembers the one it
// used last.
const TQVTCollator& EngineCollator();

}  // namespace qvt
