/*
 * Splits an SQL script into commands and tokens and lets a parser walk over them. The constructor
 * runs TTokenizer over the whole text once, so lexical errors are raised there, before a command
 * can be read. Afterwards the lexer works with two levels of cursor: one selects the command, and
 * each command keeps the number of its current token. A command has to be selected, for instance
 * with GetNextCommand, before tokens can be fetched. Parameter values are kept in variants that
 * the lexer owns, and parameter tokens point to them.
 */
#include "engine/sql/lexer.h"

#include "engine/core/exception.h"
#include "engine/sql/sql_errors.h"
#include "engine/types/engine_locale.h"

namespace qvt {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWhiteSpace(char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }
bool IsNumber(TTokenType t) { return t == tktInt || t == tktFloat; }
// A byte that begins a character (not a UTF-8 continuation byte).
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::string AsciiUpper(std::string_view Text) {
  std::string s(Text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

// The names stand in the order of the TTokenType values and are indexed by them, so a new type has
// to be added at the same place here.
std::string_view TokenTypeName(TTokenType Type) {
  static constexpr std::string_view kNames[] = {
      "tktNone",  "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
      "tktFloat", "tktReservedWord", "tktParameter",    "tktLeftParenthesis", "tktRightParenthesis",
      "tktComma", "tktDot"};
  return Type <= tktDot ? kNames[Type] : std::string_view("tktNone");
}

// Passing rwNone as Word asks whether the token is a reserved word of any kind.
bool IsReservedWord(const TToken& Token, TReservedWord Word) {
  return Token.TokenType == tktReservedWord && (Token.ReservedWord == Word || Word == rwNone);
}

// --- parameters ------------------------------------------------------------------

TQVTSQLParam& TQVTSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TQVTSQLParam>());
  return *FParamList.back();
}

TQVTSQLParam* TQVTSQLParams::GetParamByName(std::string_view Name) const {
  const std::string upper = AsciiUpper(Name);
  for (const auto& p : FParamList)
    if (AsciiUpper(p->Name) == upper) return p.get();
  return nullptr;
}

// --- tokenizer -------------------------------------------------------------------

// One pass over the text; see the algorithm in lexer.h's header comment.
class TQVTLexer::TTokenizer {
 public:
  TTokenizer(TQVTLexer& Lexer) : L(Lexer), S(Lexer.FSQL) {}

  // The order of the tests matters: comment openings are recognised before a character can join or
  // start a token, so -- is not read as two minus signs. Quoted bodies are consumed whole by
  // StartToken, which is why a semicolon or comment mark inside them does not reach this loop. The
  // two calls after the loop close a last command that has no semicolon.
  void Run() {
    while (Pos < S.size()) {
      const char c = S[Pos];
      if (c == ';') {
        FinishToken();
        EndCommand();
        Prev = ' ';
        Advance(c);
        continue;
      }
      if (c == '-' && Next() == '-') {
        SkipLineComment();
        continue;
      }
      if (c == '/' && Next() == '*') {
        SkipBlockComment();
        continue;
      }
      if (IsWhiteSpace(c)) {
        FinishToken();
        Advance(c);
        Prev = c;
        continue;
      }
      if (StartsNewToken(c)) {
        FinishToken();
        StartToken(c);
        continue;
      }
      AppendToToken(c);
      Advance(c);
      Prev = c;
    }
    FinishToken();
    EndCommand();
  }

 private:
  char Next() const { return Pos + 1 < S.size() ? S[Pos + 1] : '\0'; }

  // Moves past c, keeping line and column.
  void Advance(char c) {
    // Columns count characters, not bytes: continuation bytes and carriage returns add nothing, so
    // a two-byte letter moves the column by one.
    ++Pos;
    if (c == '\n') {
      ++Line;
      Column = 1;
    } else if (c != '\r' && StartsCharacter(c)) {
      ++Column;
    }
  }

  void SkipLineComment() {
    while (Pos < S.size() && S[Pos] != '\n') ++Pos;
    if (Pos < S.size()) ++Pos;
    ++Line;
    Column = 1;
  }

  void SkipBlockComment() {
    Advance(S[Pos]);
    Advance(S[Pos]);
    while (Pos < S.size()) {
      if (S[Pos] == '*' && Next() == '/') {
        Advance('*');
        Advance('/');
        return;
      }
      Advance(S[Pos]);
    }
  }

  TToken& Tok() { return Cmd().Tokens.back(); }
  TSQLCommand& Cmd() { return L.Commands.back(); }

  bool StartsNewToken(char c) {
    if (!InToken) return true;
    switch (c) {
      case '>':
      case '<':
      case '=':
      case '(':
      case ')':
      case ',':
      case '/':
      case '*':
      case ':':
      case '?':
      case '|':
        return true;
      default:
        break;
    }
    // t.a breaks into t, the dot and a, while 1.5 stays whole. A sign ends a word or a number,
    // except right after an exponent letter: 1E-3 is one token, but 1-3 becomes 1, - and 3. Prev
    // holds the character just taken and decides this.
    const TTokenType t = Tok().TokenType;
    if (c == '.' && !IsNumber(t)) return true;
    if (t == tktDot && !IsDigit(c)) return true;
    if (t == tktString && (c == '+' || c == '-')) return true;
    if (IsNumber(t) && (c == '+' || c == '-') && Prev != 'E' && Prev != 'e') return true;
    return false;
  }

  void AppendToToken(char c) {
    TToken& t = Tok();
    if (IsNumber(t.TokenType)) {
      if (!(IsDigit(c) || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-'))
        QVTRaise(kErrLexInvalidNumericSymbol, kMsgInvalidNumericSymbol, CharacterAt(Pos), Line,
                 Column);
    } else if (t.TokenType == tktDot) {
      t.TokenType = tktInt;  // ".5"
    }
    t.Text.push_back(c);
  }

  // The whole UTF-8 character at position P, for messages.
  std::string CharacterAt(size_t P) const {
    size_t e = P + 1;
    while (e < S.size() && !StartsCharacter(S[e])) ++e;
    return std::string(S.substr(P, e - P));
  }

  void StartToken(char c) {
    // A command comes into being with its first token, so empty statements such as ;; leave none
    // behind. Depth restarts here, which makes parentheses balance per command.
    if (!CommandOpen) {
      L.Commands.emplace_back();
      CommandOpen = true;
      Depth = 0;
    }
    TToken t;
    t.Text.assign(1, c);
    t.LineNum = Line;
    t.ColumnNum = Column;
    Cmd().Tokens.push_back(std::move(t));
    ++Cmd().NumTokens;
    InToken = true;
    QuotedName = false;
    TToken& tok = Tok();
    if (c == '\'' || c == '"') {
      tok.TokenType = tktQuotedString;
      tok.Text.clear();
      Advance(c);
      ReadBody(c, false);
      return;
    }
    // A backquoted name gets the same type as a plain word; QuotedName keeps FinishToken from
    // turning a backquoted select into a reserved word.
    if (c == '`') {
      tok.TokenType = tktString;
      tok.Text.clear();
      QuotedName = true;
      Advance(c);
      ReadBody('`', true);
      return;
    }
    if (c == '[') {
      tok.TokenType = tktBracketedString;
      tok.Text.clear();
      QuotedName = true;
      Advance(c);
      ReadBody(']', false);
      return;
    }
    // Handles parameter names that need quoting. The colon stays at the front of the token text,
    // so :'my par' is collected as :my par and FinishToken then treats it like a plain colon name.
    if (c == ':' && (Next() == '\'' || Next() == '"' || Next() == '[')) {
      tok.TokenType = tktString;
      Advance(c);
      const char open = S[Pos];
      Advance(open);
      ReadBody(open == '[' ? ']' : open, false);
      return;
    }
    Advance(c);
    Prev = c;
    switch (c) {
      case '(':
        tok.TokenType = tktLeftParenthesis;
        ++Depth;
        OpenLine = tok.LineNum;
        OpenColumn = tok.ColumnNum;
        FinishToken();
        return;
      case ')':
        tok.TokenType = tktRightParenthesis;
        --Depth;
        CloseLine = tok.LineNum;
        CloseColumn = tok.ColumnNum;
        FinishToken();
        return;
      case ',':
        tok.TokenType = tktComma;
        FinishToken();
        return;
      case '.':
        tok.TokenType = tktDot;
        return;
      default:
        break;
    }
    tok.TokenType = IsDigit(c) ? tktInt : tktString;
    switch (c) {
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
        FinishToken();
        return;
      case '|':
        TakeIf('|');
        FinishToken();
        return;
      case '<':
        if (!TakeIf('=')) TakeIf('>');
        FinishToken();
        return;
      case '>':
        TakeIf('=');
        FinishToken();
        return;
      default:
        return;
    }
  }

  bool TakeIf(char c) {
    if (Pos < S.size() && S[Pos] == c) {
      Tok().Text.push_back(c);
      Advance(c);
      Prev = c;
      return true;
    }
    return false;
  }

  // Reads a delimited body up to Close (doubled Close stands for one) and
  // finishes the token; an unterminated body sets the flag for the end of
  // the command.
  void ReadBody(char Close, bool Backslashes) {
    TToken& tok = Tok();
    while (Pos < S.size()) {
      char c = S[Pos];
      if (Backslashes && c == '\\') {
        Advance(c);
        if (Pos >= S.size()) break;
        c = S[Pos];
      }
      if (c == Close) {
        if (Next() == Close) {
          tok.Text.push_back(c);
          Advance(c);
          Advance(c);
          continue;
        }
        Advance(c);
        Prev = c;
        FinishToken();
        return;
      }
      tok.Text.push_back(c);
      Advance(c);
    }
    if (!Unterminated) {
      Unterminated = true;
      UntermLine = tok.LineNum;
      UntermColumn = tok.ColumnNum;
    }
    Prev = ' ';
    FinishToken();
  }

  void FinishToken() {
    if (!InToken) return;
    InToken = false;
    TToken& t = Tok();
    // A number starts as tktInt, and a dot followed by a digit is retagged to it. The finished
    // text decides: 12 stays an integer, while .5, 1.5 and 1E3 become tktFloat.
    if (t.TokenType == tktInt) {
      if (t.Text.find_first_of(".Ee") != std::string::npos) t.TokenType = tktFloat;
      return;
    }
    if (t.TokenType != tktString || QuotedName) return;
    if (!L.FNoParams && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?')) {
      BindParameter(t);
      return;
    }
    const int rw = FindReservedWord(t.Text);
    if (rw >= 0) {
      t.TokenType = tktReservedWord;
      t.ReservedWord = static_cast<TReservedWord>(rw);
    }
  }

  void BindParameter(TToken& t) {
    const TQVTSQLParam* p = nullptr;
    if (t.Text[0] == ':') {
      t.Text.erase(0, 1);
      if (L.FSQLParams) p = L.FSQLParams->GetParamByName(t.Text);
    } else {
      // Question marks are numbered across the whole script, not per command: the first takes item
      // 0 of the list and is named Param1, the next takes item 1 and is named Param2. Without a
      // list, or past its end, no parameter is found and the generated name goes into the error.
      const int32_t index = PositionalCounter++;
      t.Text = "Param" + FormatInteger(PositionalCounter);
      if (L.FSQLParams && index < L.FSQLParams->Count()) p = &L.FSQLParams->Items(index);
    }
    if (!p) QVTRaise(kErrLexParameterNotFound, kMsgParameterNotFound, t.Text);
    t.TokenType = tktParameter;
    t.ParamValue = L.KeepValue(*p);
  }

  void EndCommand() {
    if (!CommandOpen) return;
    CommandOpen = false;
    // Parentheses are checked before the open string, which matters because such a string swallows
    // the text behind it: ('abc) raises the missing parenthesis error, not the string one. The
    // position given is that of the latest opening parenthesis.
    if (Depth > 0)
      QVTRaise(kErrLexMissingRightParenthesis, kMsgMissingRightParenthesis, OpenLine, OpenColumn);
    if (Depth < 0)
      QVTRaise(kErrLexUnexpectedRightParenthesis, kMsgUnexpectedRightParenthesis, CloseLine,
               CloseColumn);
    if (Unterminated)
      QVTRaise(kErrLexUnterminatedString, kMsgUnterminatedString, UntermLine, UntermColumn);
  }

  TQVTLexer& L;
  const std::string_view S;
  size_t Pos = 0;
  int32_t Line = 1;
  int32_t Column = 1;
  bool InToken = false;
  // The token in progress is a backquoted or bracketed name.
  bool QuotedName = false;
  bool CommandOpen = false;
  int32_t Depth = 0;
  int32_t OpenLine = 0, OpenColumn = 0, CloseLine = 0, CloseColumn = 0;
  bool Unterminated = false;
  int32_t UntermLine = 0, UntermColumn = 0;
  int32_t PositionalCounter = 0;
  char Prev = ' ';
};

// --- lexer -------------------------------------------------------------------------

TQVTLexer::TQVTLexer(std::string_view SQLScript, const TQVTSQLParams* SQLParams, bool NoParams)
    : FSQL(SQLScript), FSQLParams(SQLParams), FNoParams(NoParams) {
  TTokenizer(*this).Run();
}

const TQVTVariant* TQVTLexer::KeepValue(const TQVTVariant& Value) {
  // Held through a pointer so that the address stored in a token stays valid while further values
  // are added. A token's ParamValue must not be used after its lexer is gone.
  auto v = std::make_unique<TQVTVariant>();
  v->Assign(Value, true);
  FParamValues.push_back(std::move(v));
  return FParamValues.back().get();
}

TSQLCommand* TQVTLexer::Current() {
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= NumCommands()) return nullptr;
  return &Commands[static_cast<size_t>(FCurrentCommandNo)];
}

const TSQLCommand* TQVTLexer::Current() const { return const_cast<TQVTLexer*>(this)->Current(); }

bool TQVTLexer::SetCurrentCommandNo(int32_t CommandNo) {
  // -1 and NumCommands are accepted as places before the first and after the last command, yet
  // give false since no command is current there. Other numbers outside the range leave the
  // position as it was.
  if (CommandNo < -1 || CommandNo > NumCommands()) return false;
  FCurrentCommandNo = CommandNo;
  return Current() != nullptr;
}

bool TQVTLexer::GetNextCommand() {
  if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
  return Current() != nullptr;
}

bool TQVTLexer::GetCurrentToken(TToken& Token) const {
  const TSQLCommand* c = Current();
  if (!c || c->CurrentTokenNo < 0 || c->CurrentTokenNo >= c->NumTokens) {
    Token = TToken();
    return false;
  }
  Token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo)];
  return true;
}

bool TQVTLexer::LookNextToken(TToken& Token) const {
  const TSQLCommand* c = Current();
  if (!c || c->CurrentTokenNo + 1 < 0 || c->CurrentTokenNo + 1 >= c->NumTokens) {
    Token = TToken();
    return false;
  }
  Token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo + 1)];
  return true;
}

bool TQVTLexer::GetNextToken(TToken& Token) {
  // Looks first and moves afterwards. A call made on the last token returns false but still steps
  // the cursor one past the end, where it stays however often this is called.
  const bool found = LookNextToken(Token);
  if (TSQLCommand* c = Current(); c && c->CurrentTokenNo < c->NumTokens) ++c->CurrentTokenNo;
  return found;
}

int32_t TQVTLexer::GetCurrentTokenNo() const {
  const TSQLCommand* c = Current();
  return c ? c->CurrentTokenNo : 0;
}

bool TQVTLexer::SetCurrentTokenNo(int32_t TokenNo) {
  TSQLCommand* c = Current();
  if (!c) return false;
  // An out-of-range number is stored all the same, which lets a parser go back to -1, the place
  // before the first token. The result tells whether the number points to a token.
  c->CurrentTokenNo = TokenNo;
  return TokenNo >= 0 && TokenNo < c->NumTokens;
}

bool TQVTLexer::SetCurrentTokenNo(int32_t TokenNo, TToken& Token) {
  SetCurrentTokenNo(TokenNo);
  return GetCurrentToken(Token);
}

bool TQVTLexer::GetNextSpecifiedToken(TToken& Token, TTokenTypes Types) {
  while (GetNextToken(Token))
    if (Types.Contains(Token.TokenType)) return true;
  return false;
}

void TQVTLexer::AddCommand() {
  Commands.emplace_back();
  FCurrentCommandNo = NumCommands() - 1;
}

void TQVTLexer::AddToken(const TToken& Token) {
  if (!Current()) AddCommand();
  TSQLCommand& c = *Current();
  TToken t = Token;
  // The incoming token may belong to another lexer, so its value is taken over into this one.
  if (t.ParamValue) t.ParamValue = KeepValue(*t.ParamValue);
  c.Tokens.push_back(std::move(t));
  c.NumTokens = static_cast<int32_t>(c.Tokens.size());
  // The cursor lands on the new token, so GetNextToken finds nothing more until the cursor is set
  // back.
  c.CurrentTokenNo = c.NumTokens - 1;
}

std::string TQVTLexer::Test(bool, bool bShowDetails) const {
  std::string out = "Number of commands: " + FormatInteger(NumCommands());
  for (int32_t i = 0; i < NumCommands(); ++i) {
    out += "\nCommand #" + FormatInteger(i + 1) + ":\n";
    for (const TToken& t : Commands[static_cast<size_t>(i)].Tokens) {
      out += t.Text + "\n";
      if (!bShowDetails) continue;
      out += "Type = " + std::string(TokenTypeName(t.TokenType)) + "\n";
      if (t.ReservedWord == rwNone)
        out += "ReservedWord = None\n";
      else
        out += "ReservedWord = " + std::string(ReservedWordText(t.ReservedWord)) + "\n";
      out += "Line = " + FormatInteger(t.LineNum) + "\n";
      out += "Column = " + FormatInteger(t.ColumnNum) + "\n\n";
    }
  }
  return out;
}

}  // namespace qvt
