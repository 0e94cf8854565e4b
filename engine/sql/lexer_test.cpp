/*
 * Checks tokenizing, parameter binding, navigation, listing and reserved-word lookup through the
 * lexer's public interface. The table tests build a TQVTLexer from a small SQL text and compare
 * either its whole token list, flattened into one string by Dump, or the error raised during
 * construction. Other tests move the read position through the commands or append commands and
 * tokens by program. Tests share no state, but the steps inside the navigation test depend on the
 * read position left by the steps before them, so they can't be reordered freely.
 */
#include "engine/sql/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/sql_errors.h"
#include "testing/expect_raised.h"
#include "testing/raised.h"

namespace qvt {
namespace {

// "type text line:column" for each token, commands separated by " ; ".
std::string Dump(const TQVTLexer& L) {
  std::string out;
  for (size_t c = 0; c < L.Commands.size(); ++c) {
    if (c) out += " ; ";
    bool first = true;
    for (const TToken& t : L.Commands[c].Tokens) {
      if (!first) out += " | ";
      first = false;
      // substr(3) drops the "tkt" prefix, so tktString shows as "String". The position is part of
      // the text, so a wrong line or column fails a row just as a wrong token does.
      out += std::string(TokenTypeName(t.TokenType)).substr(3) + " " + t.Text + " " +
             std::to_string(t.LineNum) + ":" + std::to_string(t.ColumnNum);
    }
  }
  return out;
}

TEST(LexerTest, TokenTable) {
  struct Case {
    const char* Input;
    const char* Tokens;
  };
  // Positions are those of a token's first character. In "'é' é x" the quoted text fills columns 1
  // to 3, so the second "é" is at column 5 although the first takes two bytes; a tab also counts
  // as one column. A sign joins a number only in an exponent: "1+2" is three tokens, "1e+2" is
  // one. Empty statements leave no command, so "a;;b" gives two.
  const Case kCases[] = {
      {"", ""},
      {"  -- only a comment\n /* and another */ ;;", ""},
      {"a;;b", "String a 1:1 ; String b 1:4"},
      {"'It''s'", "QuotedString It's 1:1"},
      {"\"say \"\"hi\"\"\"", "QuotedString say \"hi\" 1:1"},
      {"[my table]", "BracketedString my table 1:1"},
      {"`SELECT` [SELECT] SELECT",
       "String SELECT 1:1 | BracketedString SELECT 1:10 | ReservedWord SELECT 1:19"},
      {"`a``b` `c\\`", "String a`b 1:1 | String c 1:8"},
      {"1e5 1.5E-3 .5 42", "Float 1e5 1:1 | Float 1.5E-3 1:5 | Float .5 1:12 | Int 42 1:15"},
      {"t.col", "String t 1:1 | Dot . 1:2 | String col 1:3"},
      {"t.*", "String t 1:1 | Dot . 1:2 | String * 1:3"},
      {"x>=1", "String x 1:1 | String >= 1:2 | Int 1 1:4"},
      {"a<>b<=c<d",
       "String a 1:1 | String <> 1:2 | String b 1:4 | String <= 1:5 | String c 1:7 | "
       "String < 1:8 | String d 1:9"},
      {"a||b", "String a 1:1 | String || 1:2 | String b 1:4"},
      {"a!=b", "String a! 1:1 | String = 1:3 | String b 1:4"},
      {"a-1", "String a 1:1 | String - 1:2 | Int 1 1:3"},
      {"a--1", "String a 1:1"},
      {"t--c\nx", "String tx 1:1"},
      {"a/*c*/b", "String ab 1:1"},
      {"1+2 1e+2", "Int 1 1:1 | String + 1:2 | Int 2 1:3 | Float 1e+2 1:5"},
      {"f(a, b)",
       "String f 1:1 | LeftParenthesis ( 1:2 | String a 1:3 | Comma , 1:4 | "
       "String b 1:6 | RightParenthesis ) 1:7"},
      {"select\n  x\r\n\tfrom t",
       "ReservedWord select 1:1 | String x 2:3 | ReservedWord from 3:2 | String t 3:7"},
      {"'two\nlines' x", "QuotedString two\nlines 1:1 | String x 2:8"},
      {"'é' é x", "QuotedString é 1:1 | String é 1:5 | String x 1:7"},
      {"abs(-2)",
       "ReservedWord abs 1:1 | LeftParenthesis ( 1:4 | String - 1:5 | Int 2 1:6 | "
       "RightParenthesis ) 1:7"},
      // "-" after a word starts a new token, so END-EXEC is read as three.
      {"ABSOLUTE rnDUp END-EXEC",
       "ReservedWord ABSOLUTE 1:1 | ReservedWord rnDUp 1:10 | "
       "ReservedWord END 1:16 | String - 1:19 | ReservedWord EXEC 1:20"},
  };
  for (const Case& c : kCases) {
    // No parameter list is needed, because no row has a word beginning with ":" or "?".
    TQVTLexer L(c.Input, nullptr, false);
    EXPECT_EQ(Dump(L), c.Tokens) << c.Input;
  }
}

TEST(LexerTest, ErrorTable) {
  struct Case {
    const char* Input;
    int32_t Code;
    const char* Message;
  };
  // The reported place depends on the error: a missing ")" points at the "(" left open, an
  // unterminated text at its opening quote or bracket, and a bad number at the first character
  // that doesn't fit. In "12abc" that is the "a" in column 3. For "1.5é" the message must hold the
  // whole two-byte character.
  const Case kCases[] = {
      {"SELECT (1", kErrLexMissingRightParenthesis, "Missing symbol ')' at line 1, column 8"},
      {"SELECT 1)", kErrLexUnexpectedRightParenthesis,
       "Unexpected symbol ')' found at line 1, column 9"},
      {"a;\n(b)) ; c", kErrLexUnexpectedRightParenthesis,
       "Unexpected symbol ')' found at line 2, column 4"},
      {"x = 'abc", kErrLexUnterminatedString, "Unterminated string at line 1, column 5"},
      {"x\n [name", kErrLexUnterminatedString, "Unterminated string at line 2, column 2"},
      {"12abc", kErrLexInvalidNumericSymbol, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"1.5é", kErrLexInvalidNumericSymbol, "Invalid numeric symbol 'é' at line 1, column 4"},
      {"x = :p", kErrLexParameterNotFound, "Value for parameter 'p' not found"},
      {"x = ?", kErrLexParameterNotFound, "Value for parameter 'Param1' not found"},
  };
  for (const Case& c : kCases)
    testing::ExpectRaisedMessage([&] { TQVTLexer L(c.Input, nullptr, false); }, c.Code, c.Message);
}

TEST(LexerTest, ParametersBindCopiesOfTheirValues) {
  TQVTSQLParams params;
  TQVTSQLParam& a = params.AddCreated();
  a.Name = "NAME";
  a.SetDataType(bftVarchar);
  a.SetAsAnsiString("jo");
  TQVTSQLParam& b = params.AddCreated();
  b.Name = "my param";
  b.SetDataType(bftSignedInt32);
  b.SetAsInteger(7);
  // Each "?" takes the next parameter by position, and named parameters don't advance that count:
  // the last "?" is Param2 and gets the second value, 7, although two named ones stand before it.
  // ":Name" finds "NAME" without regard to case, yet the token keeps the spelling of the SQL text.
  TQVTLexer L("? :Name :'my param' ?", &params, false);
  ASSERT_EQ(L.NumCommands(), 1);
  const auto& t = L.Commands[0].Tokens;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].Text, "Param1");
  EXPECT_EQ(t[0].ParamValue->AsAnsiString(), "jo");
  EXPECT_EQ(t[1].Text, "Name");
  EXPECT_EQ(t[1].ParamValue->AsAnsiString(), "jo");
  EXPECT_EQ(t[2].Text, "my param");
  EXPECT_EQ(t[2].ParamValue->AsInteger(), 7);
  EXPECT_EQ(t[3].Text, "Param2");
  EXPECT_EQ(t[3].ParamValue->AsInteger(), 7);
  for (const TToken& tok : t) EXPECT_EQ(tok.TokenType, tktParameter);
  // The token holds a copy: changing the list afterwards changes nothing.
  a.SetAsAnsiString("changed");
  EXPECT_EQ(t[0].ParamValue->AsAnsiString(), "jo");
  // A third "?" has no value at its position.
  testing::ExpectRaisedMessage([&] { TQVTLexer M("? ? ?", &params, false); },
                               kErrLexParameterNotFound, "Value for parameter 'Param3' not found");
  // Without parameters, ":" and "?" words are plain words.
  TQVTLexer N(":x ?", nullptr, true);
  EXPECT_EQ(Dump(N), "String :x 1:1 | String ? 1:4");
}

TEST(LexerTest, NavigationAndBuilding) {
  TQVTLexer L("a b c; d", nullptr, false);
  TToken t;
  // No command is current until the first GetNextCommand, so reading a token before it fails.
  EXPECT_EQ(L.CurrentCommandNo(), -1);
  EXPECT_FALSE(L.GetCurrentToken(t));
  ASSERT_TRUE(L.GetNextCommand());
  ASSERT_TRUE(L.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "a");
  ASSERT_TRUE(L.LookNextToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_EQ(L.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(L.GetNextToken(t));
  EXPECT_EQ(t.Text, "b");
  ASSERT_TRUE(L.GetNextToken(t));
  EXPECT_EQ(t.Text, "c");
  // Even this failing call advances the read position, from 2 to 3, which is why GetCurrentToken
  // fails next and the token number is 3, one past "c".
  EXPECT_FALSE(L.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_FALSE(L.GetCurrentToken(t));
  EXPECT_EQ(L.GetCurrentTokenNo(), 3);
  EXPECT_TRUE(L.SetCurrentTokenNo(1, t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_FALSE(L.SetCurrentTokenNo(5));
  // The search starts behind the current token, so from position 0 it finds "b" and passes over
  // "a", though "a" is a tktString too.
  L.SetCurrentTokenNo(0);
  EXPECT_TRUE(L.GetNextSpecifiedToken(t, {tktString}));
  EXPECT_EQ(t.Text, "b");
  EXPECT_FALSE(L.GetNextSpecifiedToken(t, {tktComma}));
  // The read position belongs to the command, so the failed search in the first one doesn't keep
  // "d" from being current here.
  ASSERT_TRUE(L.GetNextCommand());
  EXPECT_TRUE(L.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "d");
  EXPECT_FALSE(L.GetNextCommand());

  // An empty text yields no command, so AddCommand has to come before the first AddToken.
  TQVTLexer B("", nullptr, false);
  EXPECT_EQ(B.NumCommands(), 0);
  B.AddCommand();
  TToken w;
  w.TokenType = tktReservedWord;
  w.ReservedWord = rwSELECT;
  w.Text = "SELECT";
  B.AddToken(w);
  TQVTVariant v(bftSignedInt32);
  v.SetAsInteger(3);
  TToken p;
  p.TokenType = tktParameter;
  p.Text = "p";
  p.ParamValue = &v;
  B.AddToken(p);
  // Changing the source after AddToken shows that the lexer holds its own copy: the token must
  // still read 3, through a pointer other than &v.
  v.SetAsInteger(4);
  EXPECT_EQ(B.GetCurrentTokenNo(), 1);
  ASSERT_TRUE(B.GetCurrentToken(t));
  EXPECT_EQ(t.ParamValue->AsInteger(), 3);
  EXPECT_NE(t.ParamValue, &v);
}

TEST(LexerTest, TestListing) {
  TQVTLexer L("SELECT x;y", nullptr, false);
  // A blank line separates commands. With details each token also ends in a blank line of its own,
  // so two stand before "Command #2".
  EXPECT_EQ(L.Test(false, false),
            "Number of commands: 2\nCommand #1:\nSELECT\nx\n\nCommand #2:\ny\n");
  EXPECT_EQ(L.Test(true, true),
            "Number of commands: 2\nCommand #1:\n"
            "SELECT\nType = tktReservedWord\nReservedWord = SELECT\nLine = 1\nColumn = 1\n\n"
            "x\nType = tktString\nReservedWord = None\nLine = 1\nColumn = 8\n\n"
            "\nCommand #2:\n"
            "y\nType = tktString\nReservedWord = None\nLine = 1\nColumn = 10\n\n");
}

TEST(LexerTest, ReservedWordTable) {
  EXPECT_EQ(FindReservedWord("absolute"), rwABSOLUTE);
  EXPECT_EQ(FindReservedWord("LASTAUTOINC"), rwLAST_AUTOINC);
  // The table knows END-EXEC as one word, although the lexer splits the same text into three
  // tokens at the "-".
  EXPECT_EQ(FindReservedWord("end-exec"), rwEND_EXEC);
  // Plain numbers pin the ordinals: inserting or removing a word ahead of these entries shifts
  // them and fails here.
  EXPECT_EQ(FindReservedWord("HALFEVEN"), 283);
  EXPECT_EQ(FindReservedWord("RNDUP"), 291);
  EXPECT_EQ(FindReservedWord("customer"), -1);
  EXPECT_EQ(ReservedWordText(rwZONE), "ZONE");
  // Every word finds its own ordinal.
  for (int i = 0; i < kReservedWordCount; ++i)
    EXPECT_EQ(FindReservedWord(ReservedWordText(static_cast<TReservedWord>(i))), i);
  TToken t;
  t.TokenType = tktReservedWord;
  t.ReservedWord = rwAND;
  EXPECT_TRUE(IsReservedWord(t, rwAND));
  EXPECT_TRUE(IsReservedWord(t, rwNone));
  EXPECT_FALSE(IsReservedWord(t, rwOR));
  // The token type decides: ReservedWord still holds rwAND, but a tktString isn't a reserved word,
  // even when rwNone accepts any.
  t.TokenType = tktString;
  EXPECT_FALSE(IsReservedWord(t, rwNone));
}

TEST(LexerTest, HostileTextEndsInTokensOrErrors) {
  // Long and deep texts tokenize in one pass without recursion.
  std::string deep(100000, '(');
  // As many ")" as "(" keep the count balanced, so the command ends without 30059 or 30060 and
  // gives one token per parenthesis.
  deep += std::string(100000, ')');
  TQVTLexer L(deep, nullptr, false);
  EXPECT_EQ(L.Commands[0].NumTokens, 200000);
  // This comment is never closed. It must run to the end of the text without an error and leave no
  // command.
  std::string comment = "/*" + std::string(100000, '*');
  TQVTLexer C(comment, nullptr, false);
  EXPECT_EQ(C.NumCommands(), 0);
}

}  // namespace
}  // namespace qvt
