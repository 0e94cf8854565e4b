// The LIKE matcher (see like_matcher.h).
//
// The pattern is read once into a list of items (a literal character, "_",
// or one "%" for each run of them). Matching walks value and items with
// two cursors and remembers only the last "%" met: when an item fails, the
// text taken by that "%" grows by one character and matching resumes after
// it. Earlier "%" never need to be revisited, because whatever a later
// attempt could gain by moving them, the last "%" can absorb. Each restart
// moves the remembered position one character on, so there are at most
// n + 1 restarts of at most m + 1 steps each.
#include "engine/sql/like_matcher.h"

#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/sql/string_functions.h"
#include "engine/types/value_errors.h"
#include "platform/text/collation.h"
#include "platform/text/text_error.h"

namespace qvt {
namespace {

int Collate(std::string_view A, std::string_view B, bool CaseInsensitive) {
  try {
    return EngineCollator().CompareUtf8(A, B, CaseInsensitive);
  } catch (const ETextServiceError& e) {
    QVTRaise(kErrUnknownCompareResult, kMsgUnknownCompareResult, e.Code());
  }
}

int Collate(std::u16string_view A, std::u16string_view B, bool CaseInsensitive) {
  try {
    return EngineCollator().CompareUtf16(A, B, CaseInsensitive);
  } catch (const ETextServiceError&) {
    QVTRaise(kErrUnknownWideCompareResult, kMsgUnknownWideCompareResult);
  }
}

enum TItemKind : uint8_t { ikLiteral, ikAny, ikRun, ikNever };

struct TItem {
  TItemKind Kind;
  // A literal's place in the pattern.
  size_t Pos;
  size_t Length;
  char32_t Code;
  bool WellFormed;
};

template <typename CharT>
std::vector<TItem> ReadPattern(std::basic_string_view<CharT> Pattern,
                               std::optional<char32_t> Escape) {
  std::vector<TItem> items;
  size_t pos = 0;
  while (pos < Pattern.size()) {
    TQVTTextChar c = DecodeTextChar(Pattern, pos);
    if (Escape && c.WellFormed && c.Code == *Escape) {
      pos += c.Length;
      if (pos == Pattern.size()) {
        items.push_back({ikNever, pos, 0, 0, false});
        break;
      }
      c = DecodeTextChar(Pattern, pos);
      items.push_back({ikLiteral, pos, c.Length, c.Code, c.WellFormed});
    } else if (c.WellFormed && c.Code == '%') {
      if (items.empty() || items.back().Kind != ikRun) items.push_back({ikRun, pos, 0, 0, false});
    } else if (c.WellFormed && c.Code == '_') {
      items.push_back({ikAny, pos, 0, 0, false});
    } else {
      items.push_back({ikLiteral, pos, c.Length, c.Code, c.WellFormed});
    }
    pos += c.Length;
  }
  return items;
}

template <typename CharT>
bool Match(std::basic_string_view<CharT> Value, std::basic_string_view<CharT> Pattern,
           std::optional<char32_t> Escape, bool CaseInsensitive, TQVTLikeStats* Stats) {
  const std::vector<TItem> items = ReadPattern(Pattern, Escape);
  const size_t m = items.size();
  size_t item = 0;     // next pattern item
  size_t pos = 0;      // next value position
  size_t runItem = m;  // the last "%" met (m: none yet)
  size_t runEnd = 0;   // where the text taken by that "%" ends
  uint64_t steps = 0;
  bool result = false;
  for (;;) {
    ++steps;
    if (item < m && items[item].Kind == ikRun) {
      runItem = item++;
      runEnd = pos;
      continue;
    }
    if (pos == Value.size()) {
      // Only "%" can still match nothing; giving a "%" more text cannot help.
      while (item < m && items[item].Kind == ikRun) ++item;
      result = item == m;
      break;
    }
    const TQVTTextChar c = DecodeTextChar(Value, pos);
    bool ok = false;
    if (item < m) {
      const TItem& it = items[item];
      if (it.Kind == ikAny) {
        ok = true;
      } else if (it.Kind == ikLiteral) {
        if (it.WellFormed && c.WellFormed) {
          ok = it.Code == c.Code || Collate(Pattern.substr(it.Pos, it.Length),
                                            Value.substr(pos, c.Length), CaseInsensitive) == 0;
        } else {
          ok = !it.WellFormed && !c.WellFormed && it.Code == c.Code;
        }
      }
    }
    if (ok) {
      ++item;
      pos += c.Length;
      continue;
    }
    if (runItem == m) break;
    runEnd += DecodeTextChar(Value, runEnd).Length;
    pos = runEnd;
    item = runItem + 1;
  }
  if (Stats) Stats->Steps = steps;
  return result;
}

template <typename CharT>
std::optional<char32_t> FirstChar(std::basic_string_view<CharT> Text) {
  if (Text.empty()) return std::nullopt;
  return DecodeTextChar(Text, 0).Code;
}

}  // namespace

std::optional<char32_t> LikeEscapeChar(std::string_view EscapeText) {
  return FirstChar(EscapeText);
}

std::optional<char32_t> LikeEscapeChar(std::u16string_view EscapeText) {
  return FirstChar(EscapeText);
}

bool LikeMatchUtf8(std::string_view Value, std::string_view Pattern, std::optional<char32_t> Escape,
                   bool CaseInsensitive, TQVTLikeStats* Stats) {
  return Match(Value, Pattern, Escape, CaseInsensitive, Stats);
}

bool LikeMatchUtf16(std::u16string_view Value, std::u16string_view Pattern,
                    std::optional<char32_t> Escape, bool CaseInsensitive, TQVTLikeStats* Stats) {
  return Match(Value, Pattern, Escape, CaseInsensitive, Stats);
}

}  // namespace qvt
