#include "platform/text/collation.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

#include <climits>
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
  FTertiary = ucol_open(Locale == "root" ? "" : Locale.c_str(), &status);
  Check(status, "cannot open the collator");
  ucol_setAttribute(FTertiary, UCOL_STRENGTH, UCOL_TERTIARY, &status);
  ucol_setAttribute(FTertiary, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(FTertiary, UCOL_CASE_FIRST, UCOL_OFF, &status);
  ucol_setAttribute(FTertiary, UCOL_CASE_LEVEL, UCOL_OFF, &status);
  ucol_setAttribute(FTertiary, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  ucol_setAttribute(FTertiary, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
  if (U_SUCCESS(status)) {
    FSecondary = ucol_clone(FTertiary, &status);
    if (U_SUCCESS(status)) ucol_setAttribute(FSecondary, UCOL_STRENGTH, UCOL_SECONDARY, &status);
  }
  if (U_FAILURE(status)) {
    if (FSecondary) ucol_close(FSecondary);
    ucol_close(FTertiary);
    Check(status, "cannot set up the collator");
  }
  InitAsciiWeights();
}

TQVTCollator::~TQVTCollator() {
  ucol_close(FSecondary);
  ucol_close(FTertiary);
}

std::string TQVTCollator::Version() const {
  UVersionInfo v;
  ucol_getVersion(FTertiary, v);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(v, text);
  return text;
}

void TQVTCollator::InitAsciiWeights() {
  UErrorCode status = U_ZERO_ERROR;
  // Characters that take part in a contraction or a prefix context may not be
  // weighed one by one.
  std::vector<bool> inContraction(128, false);
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(FTertiary, contractions, expansions, true, &status);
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
      for (int32_t k = 0; k < len; ++k)
        if (str[k] < 128) inContraction[str[k]] = true;
    }
  }
  uset_close(contractions);
  uset_close(expansions);

  for (UChar c = 0; c < 128; ++c) {
    TAsciiWeight& w = FWeights[c];
    if (inContraction[c]) continue;
    UErrorCode st = U_ZERO_ERROR;
    UCollationElements* it = ucol_openElements(FTertiary, &c, 1, &st);
    if (U_FAILURE(st)) continue;
    int32_t first = ucol_next(it, &st);
    int32_t second = ucol_next(it, &st);
    ucol_closeElements(it);
    if (U_FAILURE(st) || first == UCOL_NULLORDER || second != UCOL_NULLORDER) continue;
    uint32_t primary = static_cast<uint32_t>(ucol_primaryOrder(first));
    if (primary == 0) continue;  // ignorable at the first level: leave to the collator
    w.Primary = static_cast<uint16_t>(primary);
    w.Secondary = static_cast<uint8_t>(ucol_secondaryOrder(first));
    // Without case-first or a case level the collator compares the third
    // level without its two case bits.
    w.Tertiary = static_cast<uint8_t>(ucol_tertiaryOrder(first) & 0x3F);
    w.Fast = true;
  }
  FAsciiFastPath = true;

  // Check the weights against the collator: every pair of fast characters
  // alone and in two-character texts, at both strengths.
  std::vector<char> fast;
  for (int c = 0; c < 128; ++c)
    if (FWeights[c].Fast) fast.push_back(static_cast<char>(c));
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
        return;
      }
    }
  }
}

template <typename CharT>
bool TQVTCollator::TryCompareAscii(std::basic_string_view<CharT> Left,
                                   std::basic_string_view<CharT> Right, bool CaseInsensitive,
                                   int& Result) const {
  const size_t n = Left.size() < Right.size() ? Left.size() : Right.size();
  auto weight = [this](CharT c) -> const TAsciiWeight* {
    auto u = static_cast<std::make_unsigned_t<CharT>>(c);
    if (u >= 128 || !FWeights[u].Fast) return nullptr;
    return &FWeights[u];
  };
  // First level, with the check that every character is fast.
  int primary = 0;
  for (size_t i = 0; i < n; ++i) {
    const TAsciiWeight* a = weight(Left[i]);
    const TAsciiWeight* b = weight(Right[i]);
    if (!a || !b) return false;
    if (primary == 0 && a->Primary != b->Primary) primary = a->Primary < b->Primary ? -1 : 1;
  }
  for (size_t i = n; i < Left.size(); ++i)
    if (!weight(Left[i])) return false;
  for (size_t i = n; i < Right.size(); ++i)
    if (!weight(Right[i])) return false;
  if (primary != 0) {
    Result = primary;
    return true;
  }
  if (Left.size() != Right.size()) {
    Result = Left.size() < Right.size() ? -1 : 1;
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = weight(Left[i])->Secondary, b = weight(Right[i])->Secondary;
    if (a != b) {
      Result = a < b ? -1 : 1;
      return true;
    }
  }
  if (!CaseInsensitive) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t a = weight(Left[i])->Tertiary, b = weight(Right[i])->Tertiary;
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
  if (Left == Right) return 0;
  int result = 0;
  if (FAsciiFastPath && TryCompareAscii(Left, Right, CaseInsensitive, result)) return result;
  return CompareUtf8WithCollator(Left, Right, CaseInsensitive);
}

int TQVTCollator::CompareUtf16(std::u16string_view Left, std::u16string_view Right,
                               bool CaseInsensitive) const {
  if (Left == Right) return 0;
  int result = 0;
  if (FAsciiFastPath && TryCompareAscii(Left, Right, CaseInsensitive, result)) return result;
  return CompareUtf16WithCollator(Left, Right, CaseInsensitive);
}

int TQVTCollator::CompareUtf8WithCollator(std::string_view Left, std::string_view Right,
                                          bool CaseInsensitive) const {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r =
      ucol_strcollUTF8(CaseInsensitive ? FSecondary : FTertiary, Left.data(), Length32(Left.size()),
                       Right.data(), Length32(Right.size()), &status);
  Check(status, "text comparison failed");
  return FromCollationResult(r);
}

int TQVTCollator::CompareUtf16WithCollator(std::u16string_view Left, std::u16string_view Right,
                                           bool CaseInsensitive) const {
  UCollationResult r = ucol_strcoll(
      CaseInsensitive ? FSecondary : FTertiary, reinterpret_cast<const UChar*>(Left.data()),
      Length32(Left.size()), reinterpret_cast<const UChar*>(Right.data()), Length32(Right.size()));
  return FromCollationResult(r);
}

const TQVTCollator& EngineCollator() {
  thread_local const TQVTCollator* cached = nullptr;
  thread_local std::string cachedLocale;
  const std::string& wanted = Settings().CollationLocale;
  if (cached && cachedLocale == wanted) return *cached;

  // Collators live until the process ends, so that threads may keep pointers.
  static std::mutex lock;
  static auto* collators = new std::map<std::string, std::unique_ptr<TQVTCollator>>();
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = (*collators)[wanted];
  if (!slot) slot = std::make_unique<TQVTCollator>(wanted);
  cached = slot.get();
  cachedLocale = wanted;
  return *cached;
}

}  // namespace qvt
