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
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Whether every printable ASCII character (0x20 to 0x7E) weighs alone, so
  // that texts made only of them may be compared by ComparePrintable.
  bool HasPrintableFastPath() const { return FPrintableFast; }

  // CompareUtf8 of two texts made only of printable ASCII characters.
  // REQUIRES: HasPrintableFastPath(); both texts printable ASCII.
  int ComparePrintable(std::string_view Left, std::string_view Right, bool CaseInsensitive) const;
  // TryComparePrefixesUtf8 of two such texts: -1, 0 or 1, or 2 when the
  // known characters cannot decide. REQUIRES as for ComparePrintable.
  int ComparePrintablePrefixes(std::string_view Left, bool LeftComplete, std::string_view Right,
                               bool RightComplete, bool CaseInsensitive) const;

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

// The bytes of the text at Text before its terminator (a zero byte) within
// Size bytes, or Size without one, when each of them is printable ASCII
// (0x20 to 0x7E); -1 when one is not.
inline int32_t PrintableAsciiTextLength(const uint8_t* Text, int32_t Size);

// The collator of Settings().CollationLocale. Collators are opened once per
// locale and live until the process ends; each thread remembers the one it
// used last.
const TQVTCollator& EngineCollator();

// --- inline definitions -----------------------------------------------------------

namespace text_detail {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// The high bit of every byte of W (eight characters, the first in the low
// byte) that is not printable ASCII. Exact for the lowest such byte; bytes
// above it may be marked although they are printable.
inline uint64_t NotPrintable(uint64_t W) {
  const uint64_t belowSpace = (W - kOnes * 0x20) & ~W & kHigh;
  const uint64_t del = W ^ (kOnes * 0x7F);
  const uint64_t isDel = (del - kOnes) & ~del & kHigh;
  return belowSpace | (W & kHigh) | isDel;
}

// Eight bytes at P, the first in the low byte.
inline uint64_t Load8(const void* P) {
  uint64_t w;
  std::memcpy(&w, P, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

#if defined(__SSE2__)
// Bit k set when byte k of the sixteen at P is not printable ASCII.
inline uint32_t NotPrintable16(const void* P) {
  const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(P));
  // Signed bytes: those from 0x80 up are below 0x20 too.
  const __m128i bad =
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpgt_epi8(v, _mm_set1_epi8(0x7E)));
  return static_cast<uint32_t>(_mm_movemask_epi8(bad));
}
// Bit k set when byte k of the sixteen at A and at B differ.
inline uint32_t Different16(const void* A, const void* B) {
  const __m128i a = _mm_loadu_si128(static_cast<const __m128i*>(A));
  const __m128i b = _mm_loadu_si128(static_cast<const __m128i*>(B));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ 0xFFFFu;
}
#endif

// The first index below N at which A and B differ; N when none does.
inline size_t FirstDifference(const char* A, const char* B, size_t N) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= N; i += 16)
    if (const uint32_t d = Different16(A + i, B + i)) return i + std::countr_zero(d);
#endif
  for (; i + 8 <= N; i += 8) {
    const uint64_t x = Load8(A + i) ^ Load8(B + i);
    if (x != 0) return i + static_cast<size_t>(std::countr_zero(x)) / 8;
  }
  while (i < N && A[i] == B[i]) ++i;
  return i;
}

}  // namespace text_detail

inline int32_t PrintableAsciiTextLength(const uint8_t* Text, int32_t Size) {
  using text_detail::Load8;
  using text_detail::NotPrintable;
  int32_t i = 0;
#if defined(__SSE2__)
  if (Size >= 16) {
    for (; i + 16 <= Size; i += 16) {
      if (const uint32_t stop = text_detail::NotPrintable16(Text + i)) {
        const int32_t at = i + std::countr_zero(stop);
        return Text[at] == 0 ? at : -1;
      }
    }
    if (i == Size) return Size;
    // The last sixteen bytes, of which those before i are known printable.
    const uint32_t stop = text_detail::NotPrintable16(Text + Size - 16) >> (16 - (Size - i));
    if (stop == 0) return Size;
    const int32_t at = i + std::countr_zero(stop);
    return Text[at] == 0 ? at : -1;
  }
#endif
  for (; i + 8 <= Size; i += 8) {
    if (const uint64_t stop = NotPrintable(Load8(Text + i))) {
      const int32_t at = i + std::countr_zero(stop) / 8;
      return Text[at] == 0 ? at : -1;
    }
  }
  if (i == Size) return Size;
  if (Size >= 8) {
    // The last eight bytes, of which those before i are printable: they mark
    // nothing, so the lowest mark above them is exact.
    const int32_t before = 8 - (Size - i);
    const uint64_t stop = NotPrintable(Load8(Text + Size - 8)) >> (8 * before);
    if (stop == 0) return Size;
    const int32_t at = i + std::countr_zero(stop) / 8;
    return Text[at] == 0 ? at : -1;
  }
  for (; i < Size; ++i) {
    const uint8_t c = Text[i];
    if (c == 0) return i;
    if (c < 0x20 || c > 0x7E) return -1;
  }
  return Size;
}

inline int TQVTCollator::ComparePrintable(std::string_view Left, std::string_view Right,
                                          bool CaseInsensitive) const {
  // Every character weighs alone and equal characters weigh the same at
  // every level: the first different primary decides; else a shorter text
  // sorts first; else the first different secondary, then tertiary weight.
  const size_t n = Left.size() < Right.size() ? Left.size() : Right.size();
  const auto* a = reinterpret_cast<const unsigned char*>(Left.data());
  const auto* b = reinterpret_cast<const unsigned char*>(Right.data());
  int second = 0, third = 0;
  for (size_t i = text_detail::FirstDifference(Left.data(), Right.data(), n); i < n; ++i) {
    const unsigned char x = a[i], y = b[i];
    if (x == y) continue;
    if (FPrimary[x] != FPrimary[y]) return FPrimary[x] < FPrimary[y] ? -1 : 1;
    if (second == 0 && FSecondary[x] != FSecondary[y])
      second = FSecondary[x] < FSecondary[y] ? -1 : 1;
    if (third == 0 && FTertiary[x] != FTertiary[y]) third = FTertiary[x] < FTertiary[y] ? -1 : 1;
  }
  if (Left.size() != Right.size()) return Left.size() < Right.size() ? -1 : 1;
  if (second != 0) return second;
  return CaseInsensitive ? 0 : third;
}

inline int TQVTCollator::ComparePrintablePrefixes(std::string_view Left, bool LeftComplete,
                                                  std::string_view Right, bool RightComplete,
                                                  bool CaseInsensitive) const {
  if (LeftComplete && RightComplete) return ComparePrintable(Left, Right, CaseInsensitive);
  // Only the first level can decide, over the characters no following one
  // can join.
  auto known = [this](std::string_view t, bool complete) {
    size_t k = t.size();
    if (!complete)
      while (k > 0 && FAsciiUnsafe[static_cast<unsigned char>(t[k - 1])]) --k;
    return k;
  };
  const size_t ln = known(Left, LeftComplete), rn = known(Right, RightComplete);
  const size_t n = ln < rn ? ln : rn;
  const auto* a = reinterpret_cast<const unsigned char*>(Left.data());
  const auto* b = reinterpret_cast<const unsigned char*>(Right.data());
  for (size_t i = text_detail::FirstDifference(Left.data(), Right.data(), n); i < n; ++i) {
    if (FPrimary[a[i]] != FPrimary[b[i]]) return FPrimary[a[i]] < FPrimary[b[i]] ? -1 : 1;
  }
  if (ln < rn && LeftComplete) return -1;
  if (rn < ln && RightComplete) return 1;
  return 2;
}

}  // namespace qvt
