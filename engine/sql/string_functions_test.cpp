/*
 * Checks the SQL text functions against tables of fixed answers, against expected Base64 errors,
 * and against an in-memory SQLite database fed with random texts. Table texts are written in UTF-8
 * and widened by W, so one row states the answer for both encodings. Value arguments of POS get
 * their own test, which pairs 8-bit and wide operands in each combination. The SQLite comparison
 * keeps its inputs to cases where both sides define the same result.
 */
#include "engine/sql/string_functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/variant.h"
#include "platform/text/utf.h"

namespace qvt {
namespace {

// Returns a temporary, so a view made from W(...) is valid only within the same full expression;
// storing such a view in a variable would leave it dangling.
std::u16string W(std::string_view s) { return Utf8ToUtf16(s); }

// The 8-bit and the wide form of each function give the same answers.
TEST(StringFunctionsTest, FunctionTable) {
  // UPPER / LOWER
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"abc", "ABC", "abc"},
      {"MiXeD 12!", "MIXED 12!", "mixed 12!"},
      {"", "", ""},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // été
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},  // ß has no simple upper
  };
  for (const auto& [in, up, low] : cases) {
    EXPECT_EQ(SqlUpper(std::string_view(in)), up) << in;
    EXPECT_EQ(SqlLower(std::string_view(in)), low) << in;
    EXPECT_EQ(SqlUpper(std::u16string_view(W(in))), W(up)) << in;
    EXPECT_EQ(SqlLower(std::u16string_view(W(in))), W(low)) << in;
  }
  // TRIM / LTRIM / RTRIM: spaces and control characters
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> trims = {
      {"  ab c  ", "ab c", "ab c  ", "  ab c"},
      {"\t\r\n x\x01", "x", "x\x01", "\t\r\n x"},
      {"    ", "", "", ""},
      {"", "", "", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  // The no-break space rows come back unchanged: C2 and A0 as bytes, and U+00A0 as a wide unit,
  // are all above U+0020.
  for (const auto& [in, both, lead, trail] : trims) {
    EXPECT_EQ(SqlTrim(std::string_view(in), tsBoth), both);
    EXPECT_EQ(SqlTrim(std::string_view(in), tsLeading), lead);
    EXPECT_EQ(SqlTrim(std::string_view(in), tsTrailing), trail);
    EXPECT_EQ(SqlTrim(std::u16string_view(W(in)), tsBoth), W(both));
    EXPECT_EQ(SqlTrim(std::u16string_view(W(in)), tsTrailing), W(trail));
  }
  // LENGTH: characters, not bytes or code units
  const std::vector<std::pair<std::string, int32_t>> lengths = {{"", 0},
                                                                {"hello", 5},
                                                                {"\xC3\xA9t\xC3\xA9", 3},
                                                                {"\xF0\x9F\x98\x80!", 2},
                                                                {"a\xFF"
                                                                 "b",
                                                                 3}};
  // The row with \xFF expects 3 in both forms: the stray byte counts as one character, and so must
  // whatever W turns it into.
  for (const auto& [in, n] : lengths) {
    EXPECT_EQ(SqlLength(std::string_view(in)), n) << in;
    EXPECT_EQ(SqlLength(std::u16string_view(W(in))), n) << in;
  }
  // The lone low surrogate is built as a unit because well-formed UTF-8 cannot express one; it
  // counts as a character of its own.
  EXPECT_EQ(SqlLength(std::u16string_view(std::u16string{u'a', char16_t(0xDC00)})), 2);
  // POS
  const std::vector<std::tuple<std::string, std::string, int32_t>> positions = {
      {"c", "abc", 3},
      {"a", "abc", 1},
      {"bc", "abc", 2},
      {"x", "abc", 0},
      {"", "abc", 0},
      {"abcd", "abc", 0},
      {"C", "abc", 0},
      {"b",
       "\xC3\xA9"
       "b",
       2},
      {"b", "abcb", 2},
      {"\xA9", "\xC3\xA9", 0},  // no match inside a character
      {"\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x80", 2}};
  for (const auto& [sub, s, p] : positions) {
    EXPECT_EQ(SqlPos(std::string_view(sub), std::string_view(s)), p) << sub << " in " << s;
    // A lone \xA9 is not well-formed UTF-8, so it has no wide counterpart to search for. In the
    // 8-bit form a plain byte search would find it at the second byte, while POS steps over the
    // whole character and gives 0.
    if (sub != "\xA9") {
      EXPECT_EQ(SqlPos(std::u16string_view(W(sub)), std::u16string_view(W(s))), p);
    }
  }
  // SUBSTRING
  const std::vector<std::tuple<std::string, int64_t, std::optional<int64_t>, std::string>> subs = {
      {"hello", 3, {}, "llo"},
      {"hello", 2, 3, "ell"},
      {"hello", 1, 5, "hello"},
      {"hello", 1, 99, "hello"},
      {"hello", 5, {}, "o"},
      {"hello", 6, {}, ""},
      {"hello", 0, 2, "h"},
      {"hello", -1, 3, "h"},
      {"hello", 0, {}, "hello"},
      {"hello", 2, 0, ""},
      {"hello", 2, -1, ""},
      {"hello", INT64_MIN, INT64_MAX, ""},
      {"hello", 2, INT64_MAX, "ello"},
      {"hello", INT64_MAX, INT64_MAX, ""},
      {"\xC3\xA9t\xC3\xA9", 2, 2, "t\xC3\xA9"},
      {"x\xF0\x9F\x98\x80y", 2, 1, "\xF0\x9F\x98\x80"},
      {"", 1, {}, ""},
  };
  // The extreme rows exercise the window arithmetic. INT64_MIN with length INT64_MAX ends at -1,
  // before the first character. Start 2 with INT64_MAX would overflow, so the window runs to the
  // end and gives "ello".
  for (const auto& [s, start, len, want] : subs) {
    EXPECT_EQ(SqlSubstring(std::string_view(s), start, len), want) << s << " " << start;
    EXPECT_EQ(SqlSubstring(std::u16string_view(W(s)), start, len), W(want)) << s << " " << start;
  }
}

TEST(StringFunctionsTest, PosOfMixedValuesComparesAsWide) {
  TQVTVariant ansi(bftVarchar), wide(bftWideVarchar), wideSub(bftWideVarchar), ansiSub(bftChar);
  // The literal is split because a hex escape takes in every hex digit that follows, so the "e"
  // would otherwise join \x9F.
  ansi.SetAsAnsiString(
      "gr\xC3\xBC\xC3\x9F"
      "e");  // grüße
  wide.SetAsWideString(u"gr\u00FC\u00DFe");
  wideSub.SetAsWideString(u"\u00DF");
  ansiSub.SetAsAnsiString(
      "\xC3\x9F"
      "e");
  // The match is the fourth character but starts at the fifth byte, as the letter before it takes
  // two bytes; an answer of 5 would mean bytes were counted.
  EXPECT_EQ(SqlPos(wideSub, ansi), 4);
  EXPECT_EQ(SqlPos(ansiSub, wide), 4);
  EXPECT_EQ(SqlPos(ansiSub, ansi), 4);
  EXPECT_EQ(SqlPos(wideSub, wide), 4);
  // The 8-bit text is widened, never the wide one narrowed: a character
  // that is not there is not found (a narrowed "?" could be).
  TQVTVariant snow(bftWideVarchar);
  snow.SetAsWideString(u"\u2603");
  EXPECT_EQ(SqlPos(snow, ansi), 0);
}

TEST(StringFunctionsTest, MimeBase64) {
  // The row with zero bytes gives its length explicitly, since a string built from the bare
  // literal would stop at the first zero and be empty.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"SGVs\r\nbG8g\r\nV29y bGQ=\n", "Hello World"},
      {"AP8A/w==", std::string("\x00\xFF\x00\xFF", 4)},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& [in, out] : good) EXPECT_EQ(DecodeMimeBase64(in), out) << in;
  // Each number is the 1-based position of the byte at fault. "Q===" fails at 2 because one digit
  // is too few for padding, "QQ==QQ==" at 5 because a digit follows padding, and "QUJDQ" at 5,
  // where the incomplete group starts.
  const std::vector<std::pair<std::string, int>> bad = {
      {"QQ=#", 4},     {"Q", 1},    {"QUJDQ", 5},  {"QQ===", 5}, {"=QQQ", 1},
      {"QQ==QQ==", 5}, {"QU-I", 3}, {"QQ\x80", 3}, {"Q===", 2},
  };
  for (const auto& [in, pos] : bad) {
    try {
      DecodeMimeBase64(in);
      // ADD_FAILURE records the failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << "no error for " << in;
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), 30168) << in;
      EXPECT_EQ(e.Message(), "Invalid MIME Base64 text at character " + std::to_string(pos)) << in;
    }
  }
}

// SQLite's upper(), lower(), trim(), ltrim(), rtrim(), length(), substr()
// and instr() agree with ours on the texts below. Deliberate differences
// (not compared): SQLite maps the case of ASCII letters only, we map every
// letter; SQLite trims only spaces, we trim control characters too; SQLite's
// substr counts a negative start from the end and a negative length
// backwards, ours gives the characters of the window [start, start + length)
// that exist and '' for a negative length; instr(s, '') is 1 where POS
// gives 0.
TEST(StringFunctionsTest, AgreesWithSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // One statement yields all results for a text: columns 0 to 8 follow the order of the select
  // list, and the checks below read them by that index.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT upper(?1), lower(?1), trim(?1), ltrim(?1), rtrim(?1), "
                               "length(?1), substr(?1, ?2, ?3), substr(?1, ?2), instr(?1, ?4)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  // Copies the column by its byte count, so the string stays valid after the statement is stepped
  // or reset.
  const auto col = [&](int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                       sqlite3_column_bytes(stmt, i));
  };
  // The fixed seed makes each run draw the same texts, so a failure can be repeated.
  std::mt19937 rng(2026);
  // The pieces are whole characters of one, two and four bytes, so the texts are well formed and
  // byte, unit and character counts differ. Space is the only blank, since SQLite would keep
  // control characters when trimming.
  const std::vector<std::string> pieces = {
      "a", "B", "z", " ", "  ", "Q", "\xC3\xA9", "\xF0\x9F\x98\x80", "1", "-"};
  for (int n = 0; n < 1500; ++n) {
    std::string s, sub;
    for (int i = rng() % 10; i > 0; --i) s += pieces[rng() % pieces.size()];
    // At least one piece is drawn, as an empty search text is a case where the two sides differ.
    for (int i = 1 + rng() % 2; i > 0; --i) sub += pieces[rng() % pieces.size()];
    // Start runs from 1 to 12 and len from 0 to 11, which avoids the negative values SQLite reads
    // differently but still reaches past the end of short texts.
    const int64_t start = 1 + rng() % 12, len = rng() % 12;
    // SQLITE_TRANSIENT makes SQLite copy the bytes. An empty std::string still has a non-null data
    // pointer, so it is bound as an empty text and not as NULL.
    sqlite3_bind_text(stmt, 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, start);
    sqlite3_bind_int64(stmt, 3, len);
    sqlite3_bind_text(stmt, 4, sub.data(), static_cast<int>(sub.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const std::u16string w = W(s);
    // Texts with the accented letter are left out here, as SQLite would not change its case.
    if (IsAsciiText(s)) {
      EXPECT_EQ(SqlUpper(std::string_view(s)), col(0)) << s;
      EXPECT_EQ(SqlLower(std::string_view(s)), col(1)) << s;
    }
    EXPECT_EQ(SqlTrim(std::string_view(s), tsBoth), col(2)) << s;
    EXPECT_EQ(SqlTrim(std::string_view(s), tsLeading), col(3)) << s;
    EXPECT_EQ(SqlTrim(std::string_view(s), tsTrailing), col(4)) << s;
    EXPECT_EQ(SqlLength(std::string_view(s)), sqlite3_column_int(stmt, 5)) << s;
    EXPECT_EQ(SqlLength(std::u16string_view(w)), sqlite3_column_int(stmt, 5)) << s;
    EXPECT_EQ(SqlSubstring(std::string_view(s), start, len), col(6)) << s << " " << start;
    EXPECT_EQ(SqlSubstring(std::u16string_view(w), start, len), W(col(6))) << s;
    EXPECT_EQ(SqlSubstring(std::string_view(s), start, std::nullopt), col(7)) << s;
    EXPECT_EQ(SqlPos(std::string_view(sub), std::string_view(s)), sqlite3_column_int(stmt, 8))
        << sub << " in " << s;
    EXPECT_EQ(SqlPos(std::u16string_view(W(sub)), std::u16string_view(w)),
              sqlite3_column_int(stmt, 8));
    // Parameters can be bound again only after a reset; without it the next round's bind calls
    // would fail and the old values would stay.
    sqlite3_reset(stmt);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // an unfinalized statement.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace qvt
