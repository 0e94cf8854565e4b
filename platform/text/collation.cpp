#include "platform/text/collation.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/settings.h"
#include "platform/text/text_error.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

void Check(UErrorCode status, const char* what) {
  if (U_FAILURE(status))
    throw ETextServiceError(std::string(what) + ": " + u_errorName(status), status);
}

int32_t Length32(size_t size) {
  if (size > static_cast<size_t>(INT32_MAX))
    throw ETextServiceError("text longer than 2 GiB cannot be compared", U_BUFFER_OVERFLOW_ERROR);
  return static_cast<int32_t>(size);
}

int FromCollationResult(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER; }

}  // namespace

TQVTCollator::TQVTCollator(const std::string& Locale) : FLocale(Locale) {
  UErrorCode status = U_ZERO_ERROR;
  FTertiaryCollator = ucol_open(Locale == "root" ? "" : Locale.c_str(), &status);
  Check(status, "cannot open the collator");
  ucol_setAttribute(FTertiaryCollator, UCOL_STRENGTH, UCOL_TERTIARY, &status);
  ucol_setAttribute(FTertiaryCollator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(FTertiaryCollator, UCOL_CASE_FIRST, UCOL_OFF, &status);
  ucol_setAttribute(FTertiaryCollator, UCOL_CASE_LEVEL, UCOL_OFF, &status);
  ucol_setAttribute(FTertiaryCollator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  ucol_setAttribute(FTertiaryCollator, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
  if (U_SUCCESS(status)) {
    FSecondaryCollator = ucol_clone(FTertiaryCollator, &status);
    if (U_SUCCESS(status))
      ucol_setAttribute(FSecondaryCollator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
  }
  if (U_SUCCESS(status)) {
    FPrimaryCollator = ucol_clone(FTertiaryCollator, &status);
    if (U_SUCCESS(status))
      ucol_setAttribute(FPrimaryCollator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
  }
  if (U_SUCCESS(status)) {
    FUnsafe = uset_openEmpty();
    ucol_getUnsafeSet(FTertiaryCollator, FUnsafe, &status);
    if (U_SUCCESS(status)) uset_freeze(FUnsafe);
    for (UChar32 c = 0; c < 128; ++c) FAsciiUnsafe[c] = uset_contains(FUnsafe, c) != 0;
  }
  if (U_FAILURE(status)) {
    if (FUnsafe) uset_close(FUnsafe);
    if (FPrimaryCollator) ucol_close(FPrimaryCollator);
    if (FSecondaryCollator) ucol_close(FSecondaryCollator);
    ucol_close(FTertiaryCollator);
    Check(status, "cannot set up the collator");
  }
  InitAsciiWeights();
}

TQVTCollator::~TQVTCollator() {
  uset_close(FUnsafe);
  ucol_close(FPrimaryCollator);
  ucol_close(FSecondaryCollator);
  ucol_close(FTertiaryCollator);
}

std::string TQVTCollator::Version() const {
  UVersionInfo v;
  ucol_getVersion(FTertiaryCollator, v);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(v, text);
  return text;
}

void TQVTCollator::InitAsciiWeights() {
  UErrorCode status = U_ZERO_ERROR;
  // The fast path only takes texts made wholly of ASCII characters, so only a
  // contraction or prefix context spelt wholly in ASCII can change what such
  // a text weighs (one that needs a further character, such as "l" followed
  // by a middle dot, never completes). Its characters are left out.
  std::vector<bool> inContraction(128, false);
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(FTertiaryCollator, contractions, expansions, true, &status);
  if (U_FAILURE(status)) {
    uset_close(contractions);
    uset_close(expansions);
    return;
  }
  int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    UChar str[64];
    UErrorCode itemStatus = U_ZERO_ERROR;
    int32_t len = uset_getItem(contractions, i, &start, &end, str, 64, &itemStatus);
    if (len == 0) {
      for (UChar32 c = start; c <= end && c < 128; ++c) inContraction[c] = true;
    } else if (U_FAILURE(itemStatus)) {
      // A string too long to look at: trust no character.
      inContraction.assign(128, true);
    } else {
      bool ascii = true;
      for (int32_t k = 0; k < len; ++k) ascii = ascii && str[k] < 128;
      if (ascii)
        for (int32_t k = 0; k < len; ++k) inContraction[str[k]] = true;
    }
  }
  uset_close(contractions);
  uset_close(expansions);

  for (UChar c = 0; c < 128; ++c) {
    if (inContraction[c]) continue;
    UErrorCode st = U_ZERO_ERROR;
    UCollationElements* it = ucol_openElements(FTertiaryCollator, &c, 1, &st);
    if (U_FAILURE(st)) continue;
    int32_t first = ucol_next(it, &st);
    int32_t second = ucol_next(it, &st);
    ucol_closeElements(it);
    if (U_FAILURE(st) || first == UCOL_NULLORDER || second != UCOL_NULLORDER) continue;
    uint32_t primary = static_cast<uint32_t>(ucol_primaryOrder(first));
    if (primary == 0) continue;  // ignorable at the first level: leave to the collator
    FPrimary[c] = static_cast<uint16_t>(primary);
    FSecondary[c] = static_cast<uint8_t>(ucol_secondaryOrder(first));
    // Without case-first or a case level the collator compares the third
    // level without its two case bits.
    FTertiary[c] = static_cast<uint8_t>(ucol_tertiaryOrder(first) & 0x3F);
  }
  FAsciiFastPath = true;
  FPrintableFast = true;
  for (int c = 0x20; c < 0x7F; ++c) FPrintableFast = FPrintableFast && FPrimary[c] != 0;

  // Check the weights against the collator: every pair of fast characters
  // alone and in two-character texts, at both strengths.
  std::vector<char> fast;
  for (int c = 0; c < 128; ++c)
    if (FPrimary[c] != 0) fast.push_back(static_cast<char>(c));
  auto agrees = [&](std::string_view a, std::string_view b) {
    for (bool ci : {false, true}) {
      int quick = 0;
      if (!TryCompareAscii(a, b, ci, quick)) return false;
      if (quick != CompareUtf8WithCollator(a, b, ci)) return false;
    }
    return true;
  };
  for (char x : fast) {
    for (char y : fast) {
      const char one[1] = {x}, other[1] = {y};
      const char xy[2] = {x, y}, yx[2] = {y, x};
      if (!agrees({one, 1}, {other, 1}) || !agrees({xy, 2}, {yx, 2}) ||
          !agrees({xy, 2}, {one, 1})) {
        FAsciiFastPath = false;
        FPrintableFast = false;
        return;
      }
    }
  }
}

namespace {

// Whether every byte of Text is printable ASCII (0x20 to 0x7E), eight bytes
// at a time.
inline bool IsPrintableAscii(std::string_view Text) {
  size_t i = 0;
  for (; i + 8 <= Text.size(); i += 8)
    if (text_detail::NotPrintable(text_detail::Load8(Text.data() + i)) != 0) return false;
  for (; i < Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Whether both texts are printable ASCII.
inline bool ArePrintableAscii(std::string_view A, std::string_view B) {
  return IsPrintableAscii(A) && IsPrintableAscii(B);
}

}  // namespace

template <typename CharT>
bool TQVTCollator::TryCompareAscii(std::basic_string_view<CharT> Left,
                                   std::basic_string_view<CharT> Right, bool CaseInsensitive,
                                   int& Result) const {
  // Characters the same in both texts weigh the same at every level, so the
  // comparison starts after the common prefix (whose characters must still
  // be fast ones: a character outside the table may take part in what its
  // neighbours weigh).
  auto primary = [this](CharT c) -> uint16_t {
    auto u = static_cast<std::make_unsigned_t<CharT>>(c);
    return u < 256 ? FPrimary[u] : 0;
  };
  const size_t n = Left.size() < Right.size() ? Left.size() : Right.size();
  size_t start = 0;
  if constexpr (sizeof(CharT) == 1) {
    // Texts of printable ASCII only: every character weighs alone.
    if (FPrintableFast && ArePrintableAscii(Left, Right)) {
      Result = ComparePrintable(Left, Right, CaseInsensitive);
      return true;
    }
    // Eight equal printable ASCII bytes at a time.
    if (FPrintableFast) {
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
      while (start + 8 <= n) {
        uint64_t a, b;
        std::memcpy(&a, Left.data() + start, 8);
        std::memcpy(&b, Right.data() + start, 8);
        if (a != b) break;
        const uint64_t belowSpace = (a - kOnes * 0x20) & ~a & kHigh;
        const uint64_t del = a ^ (kOnes * 0x7F);
        const uint64_t isDel = (del - kOnes) & ~del & kHigh;
        if ((a & kHigh) | belowSpace | isDel) break;
        start += 8;
      }
    }
  }
  while (start < n && Left[start] == Right[start]) {
    if (primary(Left[start]) == 0) return false;
    ++start;
  }
  // First level over the rest, checking that every character is fast.
  int first = 0;
  for (size_t i = start; i < n; ++i) {
    const uint16_t a = primary(Left[i]), b = primary(Right[i]);
    if (a == 0 || b == 0) return false;
    if (first == 0 && a != b) first = a < b ? -1 : 1;
  }
  for (size_t i = n; i < Left.size(); ++i)
    if (primary(Left[i]) == 0) return false;
  for (size_t i = n; i < Right.size(); ++i)
    if (primary(Right[i]) == 0) return false;
  if (first != 0) {
    Result = first;
    return true;
  }
  if (Left.size() != Right.size()) {
    Result = Left.size() < Right.size() ? -1 : 1;
    return true;
  }
  for (size_t i = start; i < n; ++i) {
    const uint8_t a = FSecondary[static_cast<size_t>(Left[i])];
    const uint8_t b = FSecondary[static_cast<size_t>(Right[i])];
    if (a != b) {
      Result = a < b ? -1 : 1;
      return true;
    }
  }
  if (!CaseInsensitive) {
    for (size_t i = start; i < n; ++i) {
      const uint8_t a = FTertiary[static_cast<size_t>(Left[i])];
      const uint8_t b = FTertiary[static_cast<size_t>(Right[i])];
      if (a != b) {
        Result = a < b ? -1 : 1;
        return true;
      }
    }
  }
  Result = 0;
  return true;
}

int TQVTCollator::CompareUtf8(std::string_view Left, std::string_view Right,
                              bool CaseInsensitive) const {
  int result = 0;
  if (FAsciiFastPath && TryCompareAscii(Left, Right, CaseInsensitive, result)) return result;
  if (Left == Right) return 0;
  return CompareUtf8WithCollator(Left, Right, CaseInsensitive);
}

int TQVTCollator::CompareUtf16(std::u16string_view Left, std::u16string_view Right,
                               bool CaseInsensitive) const {
  int result = 0;
  if (FAsciiFastPath && TryCompareAscii(Left, Right, CaseInsensitive, result)) return result;
  if (Left == Right) return 0;
  return CompareUtf16WithCollator(Left, Right, CaseInsensitive);
}

int TQVTCollator::CompareUtf8WithCollator(std::string_view Left, std::string_view Right,
                                          bool CaseInsensitive) const {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r =
      ucol_strcollUTF8(CaseInsensitive ? FSecondaryCollator : FTertiaryCollator, Left.data(),
                       Length32(Left.size()), Right.data(), Length32(Right.size()), &status);
  Check(status, "text comparison failed");
  return FromCollationResult(r);
}

int TQVTCollator::CompareUtf16WithCollator(std::u16string_view Left, std::u16string_view Right,
                                           bool CaseInsensitive) const {
  UCollationResult r =
      ucol_strcoll(CaseInsensitive ? FSecondaryCollator : FTertiaryCollator,
                   reinterpret_cast<const UChar*>(Left.data()), Length32(Left.size()),
                   reinterpret_cast<const UChar*>(Right.data()), Length32(Right.size()));
  return FromCollationResult(r);
}

size_t TQVTCollator::KnownLength(std::u16string_view Text, bool Complete) const {
  size_t n = Text.size();
  if (Complete) return n;
  // A lead surrogate at the end is half a character.
  if (n > 0 && U16_IS_LEAD(Text[n - 1])) --n;
  while (n > 0) {
    size_t start = n - 1;
    UChar32 c = Text[start];
    if (U16_IS_TRAIL(c) && start > 0 && U16_IS_LEAD(Text[start - 1])) {
      --start;
      c = U16_GET_SUPPLEMENTARY(Text[start], Text[start + 1]);
    }
    if (!uset_contains(FUnsafe, c)) break;
    n = start;
  }
  return n;
}

bool TQVTCollator::IsFastText(std::u16string_view Text) const {
  if (!FAsciiFastPath) return false;
  for (char16_t c : Text)
    if (c >= 128 || FPrimary[c] == 0) return false;
  return true;
}

void TQVTCollator::PrimaryWeights(std::u16string_view Text, bool Fast,
                                  std::u16string& Weights) const {
  Weights.clear();
  if (Fast) {
    // Each fast character weighs one 16-bit first-level weight.
    Weights.resize(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) Weights[i] = static_cast<char16_t>(FPrimary[Text[i]]);
    return;
  }
  // The first-level sort key, which ends with a zero byte.
  uint8_t buffer[512];
  const auto* text = reinterpret_cast<const UChar*>(Text.data());
  const int32_t length = Length32(Text.size());
  int32_t size = ucol_getSortKey(FPrimaryCollator, text, length, buffer, sizeof buffer);
  std::vector<uint8_t> large;
  const uint8_t* key = buffer;
  if (size > static_cast<int32_t>(sizeof buffer)) {
    large.resize(static_cast<size_t>(size));
    size = ucol_getSortKey(FPrimaryCollator, text, length, large.data(), size);
    key = large.data();
  }
  if (size <= 0) throw ETextServiceError("cannot weigh a text", U_INTERNAL_PROGRAM_ERROR);
  Weights.resize(static_cast<size_t>(size - 1));
  for (int32_t i = 0; i + 1 < size; ++i) Weights[i] = key[i];
}

bool TQVTCollator::TryComparePrefixesUtf16(std::u16string_view Left, bool LeftComplete,
                                           std::u16string_view Right, bool RightComplete,
                                           bool CaseInsensitive, int& Result) const {
  if (LeftComplete && RightComplete) {
    Result = CompareUtf16(Left, Right, CaseInsensitive);
    return true;
  }
  Left = Left.substr(0, KnownLength(Left, LeftComplete));
  Right = Right.substr(0, KnownLength(Right, RightComplete));
  // Both sides are weighed in the same form: the fast weights when both are
  // made of fast characters only, else the sort keys.
  const bool fast = IsFastText(Left) && IsFastText(Right);
  thread_local std::u16string left, right;
  PrimaryWeights(Left, fast, left);
  PrimaryWeights(Right, fast, right);
  const size_t n = std::min(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    if (left[i] != right[i]) {
      Result = left[i] < right[i] ? -1 : 1;
      return true;
    }
  }
  // One sequence of first-level weights begins the other: only a complete
  // text that is strictly shorter decides.
  if (left.size() < right.size() && LeftComplete) {
    Result = -1;
    return true;
  }
  if (right.size() < left.size() && RightComplete) {
    Result = 1;
    return true;
  }
  return false;
}

bool TQVTCollator::TryComparePrefixesAscii(std::string_view Left, bool LeftComplete,
                                           std::string_view Right, bool RightComplete,
                                           int& Result) const {
  if (!FAsciiFastPath) return false;
  auto fastText = [this](std::string_view t) {
    for (char c : t) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 128 || FPrimary[u] == 0) return false;
    }
    return true;
  };
  if (!fastText(Left) || !fastText(Right)) return false;
  auto known = [this](std::string_view t, bool complete) {
    size_t n = t.size();
    if (!complete)
      while (n > 0 && FAsciiUnsafe[static_cast<unsigned char>(t[n - 1])]) --n;
    return n;
  };
  const size_t ln = known(Left, LeftComplete), rn = known(Right, RightComplete);
  const size_t n = std::min(ln, rn);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t a = FPrimary[static_cast<unsigned char>(Left[i])];
    const uint16_t b = FPrimary[static_cast<unsigned char>(Right[i])];
    if (a != b) {
      Result = a < b ? -1 : 1;
      return true;
    }
  }
  if (ln < rn && LeftComplete) {
    Result = -1;
  } else if (rn < ln && RightComplete) {
    Result = 1;
  } else {
    Result = 2;  // undecided
  }
  return true;
}

bool TQVTCollator::TryComparePrefixesUtf8(std::string_view Left, bool LeftComplete,
                                          std::string_view Right, bool RightComplete,
                                          bool CaseInsensitive, int& Result) const {
  if (LeftComplete && RightComplete) {
    Result = CompareUtf8(Left, Right, CaseInsensitive);
    return true;
  }
  int fast = 0;
  if (TryComparePrefixesAscii(Left, LeftComplete, Right, RightComplete, fast)) {
    if (fast == 2) return false;
    Result = fast;
    return true;
  }
  // A character split by the end of an incomplete text is unknown: the text
  // is cut back to its last whole character.
  auto whole = [](std::string_view t, bool complete) {
    if (complete || t.empty()) return t;
    size_t lead = t.size() - 1;
    for (int back = 0; back < 3 && lead > 0; ++back) {
      if ((static_cast<unsigned char>(t[lead]) & 0xC0) != 0x80) break;
      --lead;
    }
    const auto c = static_cast<unsigned char>(t[lead]);
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return lead + length > t.size() ? t.substr(0, lead) : t;
  };
  thread_local std::u16string left, right;
  left = Utf8ToUtf16(whole(Left, LeftComplete));
  right = Utf8ToUtf16(whole(Right, RightComplete));
  return TryComparePrefixesUtf16(left, LeftComplete, right, RightComplete, CaseInsensitive, Result);
}

namespace {

// The last collator this thread used and the registry's key for it; keys
// live as long as the collators, so the pointers stay valid.
thread_local const TQVTCollator* tCachedCollator = nullptr;
thread_local const std::string* tCachedLocale = nullptr;

[[gnu::noinline, gnu::cold]] const TQVTCollator& OpenEngineCollator(const std::string& Locale) {
  // Collators live until the process ends, so that threads may keep pointers.
  static std::mutex lock;
  static auto* collators = new std::map<std::string, std::unique_ptr<TQVTCollator>>();
  std::lock_guard<std::mutex> guard(lock);
  auto it = collators->find(Locale);
  if (it == collators->end())
    it = collators->emplace(Locale, std::make_unique<TQVTCollator>(Locale)).first;
  tCachedCollator = it->second.get();
  tCachedLocale = &it->first;
  return *tCachedCollator;
}

}  // namespace

const TQVTCollator& EngineCollator() {
  const std::string& wanted = Settings().CollationLocale;
  const std::string* cached = tCachedLocale;
  if (cached && cached->size() == wanted.size()) {
    // Locale names are a few characters: compared here without a call.
    const char* a = wanted.data();
    const char* b = cached->data();
    size_t i = 0;
    while (i < wanted.size() && a[i] == b[i]) ++i;
    if (i == wanted.size()) return *tCachedCollator;
  }
  return OpenEngineCollator(wanted);
}

}  // namespace qvt
