// The SQL lexer: SQL, filter and default-value texts as lists of tokens.
//
// TQVTLexer splits a whole text at once, when it is created, into commands
// (statements separated by ";"), each a list of typed tokens with the line
// and column of its first character. Every parser reads SQL only through
// this list and may move freely backwards and forwards by token number.
//
// Guarantees:
//   - Tokenizing is one linear pass; it never recurses and ends for any
//     input, with tokens or with one of the errors below.
//   - Lines count from 1 at line feeds; columns count characters (UTF-8
//     code points) from 1 within a line.
//   - Parameters (":name", ":'quoted name'", "?") are bound while
//     tokenizing: the token carries a copy of the parameter's value, owned
//     by the lexer. Parameter values are never spliced into the text.
//   - Parentheses are only counted per command: an unbalanced count raises
//     30059 or 30060 at the end of the command; an order such as ")(" is
//     left to the parsers.
//   - Comments do not end the word in progress: "t--c<LF>x" is the one word
//     "tx", and "a/*c*/b" the word "ab".
//
// Thread safety: a lexer and its parameter list belong to one thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/reserved_words.h"
#include "engine/types/variant.h"

namespace qvt {

enum TTokenType : uint8_t {
  tktNone,
  tktString,           // a name, an operator or any other bare word
  tktQuotedString,     // text in single or double quotes
  tktBracketedString,  // text in square brackets
  tktInt,
  tktFloat,
  tktReservedWord,
  tktParameter,
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot,
};

// The enumeration name of a token type ("tktString").
std::string_view TokenTypeName(TTokenType Type);

// A set of token types.
class TTokenTypes {
 public:
  constexpr TTokenTypes(std::initializer_list<TTokenType> Types) {
    for (TTokenType t : Types) FBits |= 1u << t;
  }
  constexpr bool Contains(TTokenType Type) const { return (FBits >> Type) & 1u; }

 private:
  uint32_t FBits = 0;
};

struct TToken {
  TTokenType TokenType = tktNone;
  TReservedWord ReservedWord = rwNone;
  // Without quotes or brackets; a named parameter's name without ":"; a
  // positional parameter's generated name ("Param1").
  std::string Text;
  // Set only for tktParameter; owned by the lexer the token came from and
  // valid while it lives.
  const TQVTVariant* ParamValue = nullptr;
  int32_t LineNum = 0;
  int32_t ColumnNum = 0;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t NumTokens = 0;
  int32_t CurrentTokenNo = 0;
};

// A query parameter: a value with a name.
class TQVTSQLParam : public TQVTVariant {
 public:
  TQVTSQLParam() : TQVTVariant(bftUnknown) {}
  std::string Name;
};

class TQVTSQLParams {
 public:
  TQVTSQLParams() = default;
  TQVTSQLParams(const TQVTSQLParams&) = delete;
  TQVTSQLParams& operator=(const TQVTSQLParams&) = delete;

  void Clear() { FParamList.clear(); }
  // A new parameter of type bftUnknown, appended; the caller sets its name
  // and value.
  TQVTSQLParam& AddCreated();
  // The first parameter whose name equals Name, ASCII letters compared
  // without case; nullptr if none.
  TQVTSQLParam* GetParamByName(std::string_view Name) const;
  int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
  // REQUIRES: 0 <= Index < Count().
  TQVTSQLParam& Items(int32_t Index) const { return *FParamList[static_cast<size_t>(Index)]; }

 private:
  std::vector<std::unique_ptr<TQVTSQLParam>> FParamList;
};

class TQVTLexer {
 public:
  // Tokenizes all of SQLScript. SQLParams (borrowed, may be null) supplies
  // parameter values; with NoParams, ":" and "?" words are plain words.
  // Raises 30059, 30060, 30061, 30062 or 30358.
  TQVTLexer(std::string_view SQLScript, const TQVTSQLParams* SQLParams, bool NoParams);
  TQVTLexer(const TQVTLexer&) = delete;
  TQVTLexer& operator=(const TQVTLexer&) = delete;

  int32_t NumCommands() const { return static_cast<int32_t>(Commands.size()); }
  int32_t CurrentCommandNo() const { return FCurrentCommandNo; }
  // Makes command CommandNo current (-1 .. NumCommands); sub-queries use it
  // to re-read their own text. False when it names no command.
  bool SetCurrentCommandNo(int32_t CommandNo);
  const std::string& SQL() const { return FSQL; }

  // Advances to the next command; true if it exists.
  bool GetNextCommand();
  // The token at the read position; tktNone and false at or past the end.
  bool GetCurrentToken(TToken& Token) const;
  // LookNextToken, then the read position advances by one (also when there
  // was no further token).
  bool GetNextToken(TToken& Token);
  // The token after the read position without moving; tktNone, empty text
  // and false if none.
  bool LookNextToken(TToken& Token) const;
  int32_t GetCurrentTokenNo() const;
  // Sets the read position, then as GetCurrentToken.
  bool SetCurrentTokenNo(int32_t TokenNo, TToken& Token);
  // Sets the read position; true if it lies inside the command.
  bool SetCurrentTokenNo(int32_t TokenNo);
  // Moves forward token by token (the current one is not examined) until a
  // token of one of Types; false when the command ends first.
  bool GetNextSpecifiedToken(TToken& Token, TTokenTypes Types);

  // Building by program: a new empty command made current, and a copy of a
  // token appended to it (its parameter value copied into this lexer) with
  // the read position on it.
  void AddCommand();
  void AddToken(const TToken& Token);

  // A diagnostic listing of the commands and their tokens.
  std::string Test(bool bGenerate, bool bShowDetails) const;

  std::vector<TSQLCommand> Commands;

 private:
  class TTokenizer;
  TSQLCommand* Current();
  const TSQLCommand* Current() const;
  const TQVTVariant* KeepValue(const TQVTVariant& Value);

  std::string FSQL;
  const TQVTSQLParams* FSQLParams;
  bool FNoParams;
  int32_t FCurrentCommandNo = -1;
  std::vector<std::unique_ptr<TQVTVariant>> FParamValues;
};

// True when Token is a reserved word and either is Word or Word is rwNone.
bool IsReservedWord(const TToken& Token, TReservedWord Word);

}  // namespace qvt
