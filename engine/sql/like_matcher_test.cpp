/*
 * Checks the LIKE matcher for results and for the amount of work it does. Fixed rows run through
 * both the UTF-8 and the UTF-16 entry points, and ill-formed units have a test of their own. Step
 * counts from TQVTLikeStats are held against bounds on patterns chosen to force many restarts.
 * Random ASCII patterns are then compared with ReferenceLike, a slower table-based matcher, and
 * with SQLite when case is ignored, so an error would have to occur in independent implementations
 * to go unnoticed.
 */
#include "engine/sql/like_matcher.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "platform/text/utf.h"

namespace qvt {
namespace {

struct LikeRow {
  std::string Value;
  std::string Pattern;
  // Empty means no escape character, since LikeEscapeChar then returns nullopt.
  std::string Escape;
  bool CaseInsensitive;
  bool Expected;
};

// Each row runs on 8-bit and on wide text.
TEST(LikeMatcherTest, TruthTable) {
  // Some rows turn on counting: "m%ss%ss%ss%" needs three "ss" where "mississippi" has two, and
  // "%_%_%_%" needs at least three characters. "abc!" with escape "!" ends in a dangling escape,
  // so it rejects even the value "abc!". With "§" as escape, "a§b" means the text "ab" and doesn't
  // match itself.
  const std::vector<LikeRow> rows = {
      {"abc", "a%", "", false, true},
      {"abc", "_b_", "", false, true},
      {"abc", "abc", "", false, true},
      {"abc", "ab", "", false, false},
      {"ab", "abc", "", false, false},
      {"abc", "%", "", false, true},
      {"", "%", "", false, true},
      {"", "%%", "", false, true},
      {"", "", "", false, true},
      {"a", "", "", false, false},
      {"", "_", "", false, false},
      {"abc", "abc%%", "", false, true},
      {"abc", "%%%c", "", false, true},
      {"abc", "a%%%b%c", "", false, true},
      {"abc", "%b", "", false, false},
      {"abc", "___", "", false, true},
      {"abc", "____", "", false, false},
      {"abc", "%_%_%_%", "", false, true},
      {"ab", "%_%_%_%", "", false, false},
      {"mississippi", "%iss%ppi", "", false, true},
      {"mississippi", "m%ss%ss%", "", false, true},
      {"mississippi", "m%ss%ss%ss%", "", false, false},
      // escapes
      {"a%c", "a!%c", "!", false, true},
      {"abc", "a!%c", "!", false, false},
      {"a_c", "a!_c", "!", false, true},
      {"abc", "a!_c", "!", false, false},
      {"a!c", "a!!c", "!", false, true},
      {"abc", "!abc", "!", false, true},
      {"abc!", "abc!", "!", false, false},
      {"abc", "abc!", "!", false, false},
      {"50%", "%!%", "!", false, true},
      {"50", "%!%", "!", false, false},
      {"a%c", "a\\%c", "\\", false, true},
      {"a%c", "a!%c", "", false, false},
      {"a!%c", "a!%c", "", false, true},
      // case
      {"ABC", "abc", "", false, false},
      {"ABC", "abc", "", true, true},
      {"ABC", "a_C", "", true, true},
      {"Hello World", "%WORLD", "", true, true},
      {"Hello World", "%WORLD", "", false, false},
      // non-ASCII: one character each, whatever its encoding length
      {"\xC3\xA9t\xC3\xA9", "_t_", "", false, true},
      {"\xC3\xA9t\xC3\xA9", "__t__", "", false, false},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "", true, true},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "", false, false},
      {"\xC3\xA9", "e", "", true, false},
      {"\xF0\x9F\x98\x80x", "_x", "", false, true},
      {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80%", "", false, true},
      {"a\xC2\xA7"
       "b",
       "a\xC2\xA7"
       "b",
       "\xC2\xA7", false, false},
      {"a\xC2\xA7"
       "b",
       "a\xC2\xA7\xC2\xA7"
       "b",
       "\xC2\xA7", false, true},
      {"a%b", "a\xC2\xA7%b", "\xC2\xA7", false, true},
  };
  for (const LikeRow& r : rows) {
    const std::optional<char32_t> escape = LikeEscapeChar(r.Escape);
    EXPECT_EQ(LikeMatchUtf8(r.Value, r.Pattern, escape, r.CaseInsensitive), r.Expected)
        << "'" << r.Value << "' LIKE '" << r.Pattern << "' escape '" << r.Escape << "'";
    // The escape is taken anew from the wide text; "§" is two bytes in UTF-8 but one unit in
    // UTF-16, and both must give the same code point.
    EXPECT_EQ(LikeMatchUtf16(Utf8ToUtf16(r.Value), Utf8ToUtf16(r.Pattern),
                             LikeEscapeChar(Utf8ToUtf16(r.Escape)), r.CaseInsensitive),
              r.Expected)
        << "wide '" << r.Value << "' LIKE '" << r.Pattern << "'";
  }
}

TEST(LikeMatcherTest, IllFormedUnitsMatchOnlyThemselves) {
  // The literals are split after "\xFF" because a hex escape takes every hex digit that follows,
  // and "b" is one.
  EXPECT_TRUE(
      LikeMatchUtf8("a\xFF"
                    "b",
                    "a_b", std::nullopt, false));
  EXPECT_TRUE(
      LikeMatchUtf8("a\xFF"
                    "b",
                    "a\xFF"
                    "b",
                    std::nullopt, true));
  EXPECT_FALSE(
      LikeMatchUtf8("a\xFE"
                    "b",
                    "a\xFF"
                    "b",
                    std::nullopt, true));
  // The value ends in the first byte of the pattern's two-byte "é". An ill-formed unit doesn't
  // equal a well-formed character, so this fails without asking the collator.
  EXPECT_FALSE(LikeMatchUtf8("a\xC3", "a\xC3\xA9", std::nullopt, false));
  // 0xD800 opens a surrogate pair, but "b" can't complete it, so it counts as one ill-formed
  // character that "_" still matches.
  const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
  EXPECT_TRUE(LikeMatchUtf16(lone, u"a_b", std::nullopt, false));
  EXPECT_TRUE(LikeMatchUtf16(lone, lone, std::nullopt, false));
  EXPECT_FALSE(
      LikeMatchUtf16(lone, std::u16string{u'a', char16_t(0xD801), u'b'}, std::nullopt, false));
}

// Many "%" against a long value that almost matches: the work stays linear.
TEST(LikeMatcherTest, HostilePatternsStayBounded) {
  const std::string value(100000, 'a');
  const std::string pattern = "%a%a%a%a%a%a%a%a%b";
  TQVTLikeStats stats;
  EXPECT_FALSE(LikeMatchUtf8(value, pattern, std::nullopt, false, &stats));
  // The first eight "%a" take 16 steps and the last "%" one. "b" then fails on the 99,992
  // characters left, and one step sees the end: 100,010 in all. The general bound would allow
  // 1,900,019, so this tighter limit catches a return to earlier "%".
  EXPECT_LE(stats.Steps, 3 * (value.size() + pattern.size()));
  EXPECT_FALSE(LikeMatchUtf16(std::u16string(value.size(), u'a'), Utf8ToUtf16(pattern),
                              std::nullopt, true, &stats));
  EXPECT_LE(stats.Steps, 3 * (value.size() + pattern.size()));
  // A worst case for any matcher of this kind is quadratic, never more.
  const std::string value2 = std::string(2000, 'a');
  // Each restart walks the 500 "_" again before "b" fails. That makes about 752,000 steps, below
  // the limit of 2001 * 503 = 1,006,503.
  const std::string pattern2 = "%" + std::string(500, '_') + "b";
  EXPECT_FALSE(LikeMatchUtf8(value2, pattern2, std::nullopt, false, &stats));
  EXPECT_LE(stats.Steps, (value2.size() + 1) * (pattern2.size() + 1));
  // A long value needs no stack in proportion.
  EXPECT_TRUE(LikeMatchUtf8(std::string(300000, 'x') + "y", "%y", std::nullopt, false));
  EXPECT_TRUE(
      LikeMatchUtf8(std::string(300000, 'x'), std::string(300000, '_'), std::nullopt, false));
}

// A reference matcher by dynamic programming over ASCII text, for random
// patterns; its steps bound is checked on every case too.
bool ReferenceLike(const std::string& v, const std::string& p, char esc, bool ci) {
  // A zero esc turns escapes off. Runs of "%" aren't merged here, unlike in the matcher, which
  // changes the work but not the result.
  struct Item {
    int kind;
    char c;
  };  // 0 literal, 1 any, 2 run, 3 never
  std::vector<Item> items;
  for (size_t i = 0; i < p.size(); ++i) {
    if (esc && p[i] == esc) {
      if (++i == p.size()) {
        items.push_back({3, 0});
        break;
      }
      items.push_back({0, p[i]});
    } else if (p[i] == '%')
      items.push_back({2, 0});
    else if (p[i] == '_')
      items.push_back({1, 0});
    else
      items.push_back({0, p[i]});
  }
  // The casts matter because tolower is undefined for negative values other than EOF, which a
  // plain char may hold.
  const auto eq = [ci](char a, char b) {
    return ci ? std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b))
              : a == b;
  };
  // m[i][j] tells whether the items from i on match the text from j on. Cells start false; only
  // the empty rest against the empty rest is true at first. Both loops run downwards because a
  // cell reads row i + 1 and column j + 1.
  std::vector<std::vector<bool>> m(items.size() + 1, std::vector<bool>(v.size() + 1));
  m[items.size()][v.size()] = true;
  for (size_t i = items.size(); i-- > 0;)
    for (size_t j = v.size() + 1; j-- > 0;) {
      const Item& it = items[i];
      // A run either matches nothing, m[i + 1][j], or takes v[j] and stays, m[i][j + 1]. For "ab"
      // and "%b", m[1][1] is true as "b" ends the text; m[0][1] follows from it, and then m[0][0].
      if (it.kind == 2)
        m[i][j] = m[i + 1][j] || (j < v.size() && m[i][j + 1]);
      else if (it.kind == 3)
        m[i][j] = false;
      else
        m[i][j] = j < v.size() && (it.kind == 1 || eq(it.c, v[j])) && m[i + 1][j + 1];
    }
  return m[0][0];
}

// SQLite's LIKE folds the case of ASCII letters, and so does ours with
// CaseInsensitive: on ASCII text both must agree (and agree with the
// reference), escapes included. Deliberate differences (not compared):
// SQLite folds only ASCII letters ('\xC3\x89' LIKE '\xC3\xA9' is false there,
// true here without regard to case) and its LIKE always ignores case, ours
// only when asked; our characters compare through the engine collator.
TEST(LikeMatcherTest, RandomPatternsAgreeWithReferenceAndSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 LIKE ?2 ESCAPE '!'", -1, &stmt, nullptr), SQLITE_OK);
  // The fixed seed repeats the same cases on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20);
  const std::string alphabet = "aAbB%_!";
  const std::string valueAlphabet = "aAbB%_!";
  for (int n = 0; n < 4000; ++n) {
    std::string v, p;
    for (int i = std::uniform_int_distribution<int>(0, 8)(rng); i > 0; --i)
      v += valueAlphabet[rng() % valueAlphabet.size()];
    for (int i = std::uniform_int_distribution<int>(0, 7)(rng); i > 0; --i)
      p += alphabet[rng() % alphabet.size()];
    TQVTLikeStats stats;
    const bool ci = (n & 1) != 0;
    const bool got = LikeMatchUtf8(v, p, U'!', ci, &stats);
    EXPECT_EQ(got, ReferenceLike(v, p, '!', ci)) << "'" << v << "' LIKE '" << p << "' ci " << ci;
    EXPECT_LE(stats.Steps, (v.size() + 1) * (p.size() + 1));
    // The same pair again without an escape, where "!" is an ordinary character.
    EXPECT_EQ(LikeMatchUtf8(v, p, std::nullopt, ci), ReferenceLike(v, p, 0, ci));
    if (ci) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding doesn't depend on the strings
      // of this round. An empty string binds as empty text, not as NULL, because data() isn't
      // null.
      sqlite3_bind_text(stmt, 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      EXPECT_EQ(got, sqlite3_column_int(stmt, 0) != 0) << "'" << v << "' LIKE '" << p << "'";
      // A statement that has been stepped must be reset before the next round can bind new values.
      sqlite3_reset(stmt);
    }
  }
  // The statement goes first: sqlite3_close refuses to close a connection with unfinalized
  // statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace qvt
