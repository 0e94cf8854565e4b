/*
 * Turns SQL conditions, value expressions, filters and locate keys into a tree of expression
 * nodes, then passes binding, evaluation and aggregation on to the root of that tree. The parser
 * is recursive descent with backtracking: it shares one current token with the expression and its
 * lexer, tries one reading after another, and puts the lexer back when a reading does not fit. The
 * parse methods set the logic and comparison flags first, because nodes copy them while they are
 * built. A tree that reads fields has to be bound to a cursor or an operator before it is
 * evaluated; filter and locate parsing bind at once when they are given a cursor. Default values
 * reuse the value parser through a small adapter at the end.
 */
#include "engine/sql/expression.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/meta/default_value_expression.h"
#include "engine/sql/sql_errors.h"
#include "engine/types/datetime.h"
#include "engine/types/engine_locale.h"
#include "engine/types/value_errors.h"

namespace qvt {

namespace {

// Operators reach the parser as tktString tokens, just as plain names do, so ColumnReference needs
// this test to keep "+" or "<=" from being read as a column.
bool IsOperatorText(std::string_view t) {
  return t == "+" || t == "-" || t == "*" || t == "/" || t == "=" || t == "<" || t == ">" ||
         t == "<=" || t == ">=" || t == "<>" || t == "||" || t == "|" || t == ":" || t == "?";
}

// Both tests accept null and answer false, so callers can pass an operand or a root that may be
// missing.
bool IsConst(const TQVTExprNode* N) { return N && N->Kind() == TQVTNodeKind::Const; }
bool IsFieldNode(const TQVTExprNode* N) { return N && N->Kind() == TQVTNodeKind::Field; }

bool IsTextOrDateType(TQVTBaseFieldType t) { return IsStringDataType(t) || IsDateTimeDataType(t); }

std::unique_ptr<TQVTExprNodeConst> MakeConst() { return std::make_unique<TQVTExprNodeConst>(); }

std::unique_ptr<TQVTExprNode> MakeBoolConst(bool B) {
  auto c = MakeConst();
  c->Value.Clear(bftLogical);
  c->Value.SetAsBoolean(B);
  return c;
}

// Counts characters, not bytes: continuation bytes have the form 10xxxxxx and are skipped. A
// two-byte "é" counts as 1. Column numbers and the one-character rule of ESCAPE depend on this.
int Utf8Length(std::string_view s) {
  int n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// --- the parser -------------------------------------------------------------------------

using TNodePtr = std::unique_ptr<TQVTExprNode>;

class TQVTExpression::TParser {
 public:
  // Loads the lexer's current token into the expression's Token, which every reading then
  // inspects. LLex must be set before the parser is created, since the reference L is taken from
  // it here.
  explicit TParser(TQVTExpression& E) : X(E), L(*E.LLex) { L.GetCurrentToken(Tok()); }

  TNodePtr SearchCondition();
  TNodePtr ValueExpression();
  TNodePtr RowSubquery() { return Subquery(false, false); }
  // The end is recognised by the token type alone, so whatever moves the lexer must also refresh
  // Token; Next and TRewind do both in one call.
  bool AtEnd() const { return X.Token.TokenType == tktNone; }
  // Position of the current token, or after the last token at the end.
  int32_t Line() const;
  int32_t Column() const;
  const std::string& Text() const { return X.Token.Text; }
  TToken& Tok() { return X.Token; }

 private:
  // Saves the token position; restores it unless committed.
  struct TRewind {
    // Declared at the start of a reading, this makes each early "return nullptr" also give back
    // the tokens read so far. Nested guards unwind from the inside out, so the outermost
    // uncommitted one decides the final position.
    TParser& P;
    int32_t Pos;
    bool Done = false;
    explicit TRewind(TParser& p) : P(p), Pos(p.L.GetCurrentTokenNo()) {}
    ~TRewind() {
      // SetCurrentTokenNo also reloads Token; without that, the parser would go on looking at a
      // token the lexer has already left.
      if (!Done) P.L.SetCurrentTokenNo(Pos, P.Tok());
    }
    void Commit() { Done = true; }
    void Restore() { P.L.SetCurrentTokenNo(Pos, P.Tok()); }
  };
  // Counts nesting and work; both are bounded.
  struct TDepth {
    // Depth falls again when a reading ends, but Steps only grows, so it bounds the total work of
    // backtracking even where nesting stays shallow. If the constructor raises, the destructor
    // does not run and Depth stays raised; the parser object serves a single parse, so nothing
    // later sees that.
    TParser& P;
    explicit TDepth(TParser& p) : P(p) {
      if (++P.Depth > kMaxParseDepth || ++P.Steps > kMaxParseSteps)
        QVTRaise(kErrExpressionTooDeep, kMsgExpressionTooDeep, P.Line(), P.Column());
    }
    ~TDepth() { --P.Depth; }
  };

  void Next() { L.GetNextToken(Tok()); }
  // Needed beside TDepth because the loops for OR, "*" and "/" make a tree deeper with each
  // operator without recursing. A long chain such as a*b*c*... would pass the depth check and
  // still give a tree too tall to walk recursively.
  void CheckHeight(const TQVTExprNode* Node) const {
    if (Node->Height() > kMaxTreeHeight)
      QVTRaise(kErrExpressionTooDeep, kMsgExpressionTooDeep, Line(), Column());
  }
  bool IsWord(TReservedWord W) const { return IsReservedWord(X.Token, W); }
  bool IsText(std::string_view T) const {
    return X.Token.TokenType == tktString && X.Token.Text == T;
  }
  bool IsType(TTokenType T) const { return X.Token.TokenType == T; }
  bool IsLeft() const { return IsType(tktLeftParenthesis); }
  bool IsRight() const { return IsType(tktRightParenthesis); }
  // The token can be a parameter without a value attached, so callers may dereference ParamValue
  // only after this test. A null SQL value still counts: the pointer is set and the variant it
  // points to is null.
  bool IsParam() const { return IsType(tktParameter) && X.Token.ParamValue; }
  // Whether the token after the current one is "(".
  bool NextIsLeft() const {
    TToken t;
    return L.LookNextToken(t) && t.TokenType == tktLeftParenthesis;
  }

  [[noreturn]] void RaiseToken(int32_t Code, std::string_view Expected) const {
    QVTRaise(Code, kMsgTokenExpected, Expected, Text(), Line(), Column());
  }
  [[noreturn]] void RaiseFound(int32_t Code, const char* Format) const {
    QVTRaise(Code, Format, Text(), Line(), Column());
  }
  [[noreturn]] void RaiseArgument(int32_t Code, std::string_view Function) const {
    QVTRaise(Code, kMsgArgumentExpected, Function, Line(), Column());
  }
  // Ok is computed by the caller on the current token; when it holds, that token is consumed. So
  // Expect both checks and steps over a keyword, comma or parenthesis.
  void Expect(bool Ok, int32_t Code, std::string_view Expected) {
    if (!Ok) RaiseToken(Code, Expected);
    Next();
  }
  void ExpectLeft(int32_t Code) { Expect(IsLeft(), Code, "("); }
  void ExpectRight(int32_t Code) { Expect(IsRight(), Code, ")"); }

  // Copies FSQLLogic from the expression into a new node. The copy is made once, while parsing, so
  // changing the flag on the expression afterwards does not reach nodes already built.
  template <typename N>
  N* Flags(N* Node) {
    Node->FSQLLogic = X.FSQLLogic;
    return Node;
  }

  // Null from these readings means that the tokens do not form the construct. LikeRest and InRest
  // do not restore the position themselves and depend on the guard in Predicate. Once a keyword
  // has settled which construct is meant, a missing part usually raises instead, so the message
  // points at the real place and not at some later alternative.
  TNodePtr BooleanTerm();
  TNodePtr BooleanFactor();
  TNodePtr BooleanTest();
  TNodePtr BooleanPrimary();
  TNodePtr Predicate();
  TNodePtr BuildComparison(TQVTDataOperator Op, TNodePtr Left, TNodePtr Right);
  TNodePtr LikeRest(TNodePtr Value, bool Negated);
  TNodePtr InRest(TNodePtr Value, bool Negated);
  TNodePtr RowValue();
  TNodePtr NumericExpression();
  TNodePtr Term();
  TNodePtr Factor();
  TNodePtr NumericPrimary();
  TNodePtr ValuePrimary();
  TNodePtr Literal();
  TNodePtr DateLiteral();
  TNodePtr ColumnReference();
  TNodePtr Aggregate();
  TNodePtr Subquery(bool MustHaveOneField, bool MustHaveOneRow);
  bool AtSubquery() const;
  TNodePtr CaseExpression();
  TNodePtr Coalesce();
  TNodePtr Cast();
  TNodePtr NumericFunction();
  TNodePtr MathFunction(TQVTDataOperator Op);
  TNodePtr Power();
  TNodePtr Round();
  TNodePtr Position();
  TNodePtr Extract();
  TNodePtr Length();
  TNodePtr LastAutoinc();
  TNodePtr StringExpression();
  TNodePtr StringPrimary();
  TNodePtr StringFunction();
  TNodePtr DateTimePrimary();
  TNodePtr MimeToBin();
  TNodePtr BooleanConstant();

  // A value primary read by the numeric reading, which the string reading
  // of the same tokens begins with (value primaries read the same from the
  // same token whatever asks): kept so that it is read once, since nested
  // parentheses would otherwise be read again at every level.
  struct TPrimary {
    int32_t Start = -1;
    int32_t End = -1;
    // Not owned and used only for its identity: NumericExpression compares it with its result to
    // learn whether that result is a lone primary.
    const TQVTExprNode* Node = nullptr;
  };
  struct TStash {
    int32_t Start = -1;
    int32_t End = -1;
    TNodePtr Node;
  };
  // There is one slot, and a newer entry replaces the older one. Losing an entry costs a second
  // reading of the same tokens, not a different result.
  void Stash(int32_t Start, int32_t End, TNodePtr Node) {
    FStash.Start = Start;
    FStash.End = End;
    FStash.Node = std::move(Node);
  }

  TQVTExpression& X;
  TQVTLexer& L;
  int Depth = 0;
  int64_t Steps = 0;
  TPrimary FLastPrimary;
  TStash FStash;
};

// At the end there is no current token, so the line of the command's last token is reported, and 1
// when the command has no tokens or no command is current.
int32_t TQVTExpression::TParser::Line() const {
  if (!AtEnd()) return X.Token.LineNum;
  const TSQLCommand* c = L.CurrentCommandNo() >= 0 && L.CurrentCommandNo() < L.NumCommands()
                             ? &L.Commands[static_cast<size_t>(L.CurrentCommandNo())]
                             : nullptr;
  return c && !c->Tokens.empty() ? c->Tokens.back().LineNum : 1;
}

int32_t TQVTExpression::TParser::Column() const {
  if (!AtEnd()) return X.Token.ColumnNum;
  const TSQLCommand* c = L.CurrentCommandNo() >= 0 && L.CurrentCommandNo() < L.NumCommands()
                             ? &L.Commands[static_cast<size_t>(L.CurrentCommandNo())]
                             : nullptr;
  if (!c || c->Tokens.empty()) return 1;
  const TToken& last = c->Tokens.back();
  // Points just behind the last token: a token "abc" that starts in column 5 gives column 8.
  return last.ColumnNum + Utf8Length(last.Text);
}

// --- conditions ---------------------------------------------------------------------------

TNodePtr TQVTExpression::TParser::SearchCondition() {
  TDepth depth(*this);
  TNodePtr left = BooleanTerm();
  if (!left) return nullptr;
  while (IsWord(rwOR)) {
    Next();
    TNodePtr right = BooleanTerm();
    if (!right) RaiseFound(kErrOrOperandExpected, kMsgBooleanExpected);
    auto node = std::make_unique<TQVTExprNodeBoolean>(doOR);
    Flags(node.get());
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    left = std::move(node);
    CheckHeight(left.get());
  }
  return left;
}

// AND is collected flat: a AND b AND c gives one node with three children, so the tree does not
// grow taller with the number of terms. A single factor is returned as it is, without an AND node
// around it.
TNodePtr TQVTExpression::TParser::BooleanTerm() {
  TNodePtr first = BooleanFactor();
  if (!first || !IsWord(rwAND)) return first;
  auto node = std::make_unique<TQVTExprNodeBoolean>(doAND);
  Flags(node.get());
  node->AddChild(std::move(first));
  while (IsWord(rwAND)) {
    Next();
    TNodePtr f = BooleanFactor();
    if (!f) RaiseFound(kErrAndOperandExpected, kMsgBooleanExpected);
    node->AddChild(std::move(f));
  }
  return node;
}

TNodePtr TQVTExpression::TParser::BooleanFactor() {
  // If nothing readable follows, the guard also gives back the NOT, so the caller sees the tokens
  // exactly as they were.
  TRewind rewind(*this);
  const bool negated = IsWord(rwNOT);
  if (negated) Next();
  TNodePtr test = BooleanTest();
  if (!test) return nullptr;
  rewind.Commit();
  if (!negated) return test;
  auto node = std::make_unique<TQVTExprNodeBoolean>(doNOT);
  Flags(node.get());
  node->AddChild(std::move(test));
  return node;
}

// Predicate has already taken IS NULL and IS NOT NULL after a plain value; for other words after
// IS it declines, and the value read again by BooleanPrimary arrives here. UNKNOWN is the null
// truth value, so IS UNKNOWN becomes a null test on the primary.
TNodePtr TQVTExpression::TParser::BooleanTest() {
  TNodePtr primary = BooleanPrimary();
  if (!primary || !IsWord(rwIS)) return primary;
  Next();
  const bool negated = IsWord(rwNOT);
  if (negated) Next();
  TQVTDataOperator wrap = doUNDEFINED;
  if (IsWord(rwTRUE))
    wrap = negated ? doNOT : doUNDEFINED;
  else if (IsWord(rwFALSE))
    wrap = negated ? doUNDEFINED : doNOT;
  else if (IsWord(rwUNKNOWN))
    wrap = negated ? doISNOTNULL : doISNULL;
  else
    RaiseToken(kErrIsTruthExpected, "TRUE, FALSE or UNKNOWN");
  Next();
  if (wrap == doUNDEFINED) return primary;
  auto node = std::make_unique<TQVTExprNodeBoolean>(wrap);
  Flags(node.get());
  node->AddChild(std::move(primary));
  return node;
}

// The order of the attempts matters. Predicate goes first because "(a + b) > 3" starts with a
// parenthesis that belongs to a value. For "(a = 1 OR b = 2)" that attempt fails at "=", the
// position is restored, and the parenthesis is read as a nested condition. A bare value, such as a
// logical column, comes last.
TNodePtr TQVTExpression::TParser::BooleanPrimary() {
  TDepth depth(*this);
  if (TNodePtr p = Predicate()) return p;
  if (IsLeft()) {
    TRewind rewind(*this);
    Next();
    if (TNodePtr c = SearchCondition()) {
      // The token after the condition is taken as the closing parenthesis.
      Next();
      rewind.Commit();
      return c;
    }
  }
  return RowValue();
}

// Accepts TRUE, FALSE and a parameter of logical type. A parameter's value is assigned to the new
// constant here, at parse time.
TNodePtr TQVTExpression::TParser::BooleanConstant() {
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    const bool b = IsWord(rwTRUE);
    Next();
    return MakeBoolConst(b);
  }
  if (IsParam() && X.Token.ParamValue->DataType() == bftLogical) {
    auto c = MakeConst();
    c->Value.Assign(*X.Token.ParamValue, true);
    Next();
    return c;
  }
  return nullptr;
}

namespace {

// doUNDEFINED means "no comparison operator here". The token type is checked first, so a quoted
// string whose text is "=" is not mistaken for the operator.
TQVTDataOperator ComparisonOperator(const TToken& T) {
  if (T.TokenType != tktString) return doUNDEFINED;
  if (T.Text == "=") return doEQ;
  if (T.Text == "<>") return doNE;
  if (T.Text == ">") return doGT;
  if (T.Text == "<") return doLT;
  if (T.Text == ">=") return doGE;
  if (T.Text == "<=") return doLE;
  return doUNDEFINED;
}

// Gives the operator to use once the operands have changed places: a < b is the same as b > a.
// Equality and inequality are symmetric and come back unchanged.
TQVTDataOperator Mirror(TQVTDataOperator Op) {
  switch (Op) {
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return Op;
  }
}

}  // namespace

// Reads one test: a logical constant, EXISTS, a comparison, LIKE, IS NULL, BETWEEN or IN. Apart
// from the constant and EXISTS, each form starts with a row value and is told apart by the token
// after it. If none fits, the value is dropped and the position restored, so BooleanPrimary can
// try something else from the same token.
TNodePtr TQVTExpression::TParser::Predicate() {
  if (TNodePtr b = BooleanConstant()) return b;
  if (IsWord(rwEXISTS)) {
    TRewind rewind(*this);
    Next();
    // The opening parentheses are counted here and closed by the loop below, so Subquery starts
    // directly on SELECT. For EXISTS ((SELECT ...)) the count is 2, and two closing ones must
    // follow.
    int parens = 0;
    while (IsLeft()) {
      ++parens;
      Next();
    }
    if (!IsWord(rwSELECT)) return nullptr;
    // EXISTS asks only whether rows exist, so neither the one-field nor the one-row restriction is
    // requested.
    TNodePtr sub = Subquery(false, false);
    for (int i = 0; i < parens; ++i) {
      if (!IsRight())
        QVTRaise(kErrExistsMissingParenthesis, kMsgMissingRightParenthesis, Line(), Column());
      Next();
    }
    rewind.Commit();
    auto node = std::make_unique<TQVTExprNodeBoolean>(doEXISTS);
    Flags(node.get());
    node->AddChild(std::move(sub));
    return node;
  }
  TRewind rewind(*this);
  TNodePtr left = RowValue();
  if (!left) return nullptr;
  // Comparison, quantified or not.
  if (const TQVTDataOperator op = ComparisonOperator(X.Token); op != doUNDEFINED) {
    Next();
    if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
      // SOME is a synonym of ANY and shares its quantifier.
      const TQVTQuantifier q = IsWord(rwALL) ? qALL : qANY;
      Next();
      if (!AtSubquery()) return nullptr;
      // A quantified comparison goes through many rows of one column, so one field is required but
      // not one row.
      TNodePtr sub = Subquery(true, false);
      auto node =
          std::make_unique<TQVTExprNodeComparison>(op, std::move(left), std::move(sub), true, q);
      Flags(node.get());
      node->FCaseInsensitive = X.FCaseInsensitive;
      rewind.Commit();
      return node;
    }
    TNodePtr right = RowValue();
    if (!right) return nullptr;
    rewind.Commit();
    return BuildComparison(op, std::move(left), std::move(right));
  }
  bool negated = false;
  if (IsWord(rwNOT)) {
    // The word after NOT is only looked at, not consumed, so that on any other word the reading
    // can stop and let the guard restore everything.
    TToken next;
    L.LookNextToken(next);
    if (!IsReservedWord(next, rwLIKE) && !IsReservedWord(next, rwBETWEEN) &&
        !IsReservedWord(next, rwIN))
      return nullptr;
    negated = true;
    Next();
  }
  if (IsWord(rwLIKE)) {
    Next();
    TNodePtr node = LikeRest(std::move(left), negated);
    if (node) rewind.Commit();
    return node;
  }
  if (!negated && IsWord(rwIS)) {
    Next();
    const bool isNot = IsWord(rwNOT);
    if (isNot) Next();
    // Only NULL is accepted here. For "x IS TRUE" this returns null, the guard goes back to x, and
    // BooleanTest handles the IS later.
    if (!IsWord(rwNULL)) return nullptr;
    Next();
    auto node = std::make_unique<TQVTExprNodeBoolean>(isNot ? doISNOTNULL : doISNULL);
    Flags(node.get());
    node->AddChild(std::move(left));
    rewind.Commit();
    return node;
  }
  if (IsWord(rwBETWEEN)) {
    Next();
    TNodePtr low = RowValue();
    // RowValue stops before AND, so the first AND after the lower bound belongs to BETWEEN and not
    // to the enclosing condition. In "a BETWEEN 1 AND 5 AND b = 2" the second AND is left to
    // BooleanTerm.
    if (!low || !IsWord(rwAND)) return nullptr;
    Next();
    TNodePtr high = RowValue();
    if (!high) return nullptr;
    auto node = std::make_unique<TQVTExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN);
    Flags(node.get());
    // BETWEEN and IN set this flag unconditionally, whereas comparisons and LIKE take it from the
    // expression's own option.
    node->FCaseInsensitive = true;
    // The child order is fixed: tested value, lower bound, upper bound.
    node->AddChild(std::move(left));
    node->AddChild(std::move(low));
    node->AddChild(std::move(high));
    rewind.Commit();
    return node;
  }
  if (IsWord(rwIN)) {
    Next();
    TNodePtr node = InRest(std::move(left), negated);
    if (node) rewind.Commit();
    return node;
  }
  return nullptr;
}

// Decides what a plain comparison becomes: a prefix comparison, a null test, or an ordinary
// comparison node with two- or three-valued logic. The steps run in this order because the prefix
// step may swap the operands that the later steps inspect.
TNodePtr TQVTExpression::TParser::BuildComparison(TQVTDataOperator Op, TNodePtr Left,
                                                  TNodePtr Right) {
  bool partial = false;
  if (X.FPartialKey) {
    for (TQVTExprNode* side : {Left.get(), Right.get()}) {
      // Only a non-null text constant that ends in "*" asks for a prefix comparison, and only when
      // FPartialKey is on, which ParseForFilter takes from its caller.
      if (!IsConst(side) || side->Value.IsNull() || !side->Value.IsStringDataType()) continue;
      const std::string s = side->Value.AsAnsiString();
      if (s.empty() || s.back() != '*') continue;
      static_cast<TQVTExprNodeConst*>(side)->TruncateForPartialCompare();
      partial = true;
      // The prefix is measured on the right operand.
      if (side == Left.get()) {
        // The operator has to turn with the operands: 'ab*' < Name becomes Name > with the prefix
        // on the right. The loop ends right after the swap, so the two raw pointers it runs over
        // are not used in their old roles.
        std::swap(Left, Right);
        Op = Mirror(Op);
      }
      break;
    }
  }
  // A field against a typed null constant is a null test.
  if (Op == doEQ || Op == doNE) {
    // If the left side is no field, the right one is assumed to be and is checked below. With two
    // fields the other side is not a constant, so an ordinary comparison follows.
    TQVTExprNode* field = IsFieldNode(Left.get()) ? Left.get() : Right.get();
    TQVTExprNode* other = field == Left.get() ? Right.get() : Left.get();
    if (IsFieldNode(field) && IsConst(other) && other->Value.IsNull() &&
        IsTextOrDateType(other->Value.DataType())) {
      // Example: Name = ? with a null text parameter becomes a test for null, and Name <> ? a test
      // for not null. A null constant of a numeric type does not come this way.
      auto node = std::make_unique<TQVTExprNodeBoolean>(Op == doEQ ? doISNULL : doISNOTNULL);
      Flags(node.get());
      node->AddChild(field == Left.get() ? std::move(Left) : std::move(Right));
      return node;
    }
  }
  bool threeValued = true;
  // Three-valued logic is switched off when a field meets a text, date or null constant, and when
  // a text constant meets a null one. So Name = 'x' gets false here, while Age = 5 keeps true.
  auto fieldVersusTextConst = [](TQVTExprNode* a, TQVTExprNode* b) {
    return IsFieldNode(a) && IsConst(b) &&
           (b->Value.IsNull() || IsTextOrDateType(b->Value.DataType()));
  };
  auto textVersusNull = [](TQVTExprNode* a, TQVTExprNode* b) {
    return IsConst(a) && IsStringDataType(a->Value.DataType()) && IsConst(b) && b->Value.IsNull();
  };
  if (fieldVersusTextConst(Left.get(), Right.get()) ||
      fieldVersusTextConst(Right.get(), Left.get()) || textVersusNull(Left.get(), Right.get()) ||
      textVersusNull(Right.get(), Left.get()))
    threeValued = false;
  auto node =
      std::make_unique<TQVTExprNodeComparison>(Op, std::move(Left), std::move(Right), threeValued);
  Flags(node.get());
  node->FCaseInsensitive = X.FCaseInsensitive;
  node->FPartialKey = partial;
  return node;
}

// Reads what follows LIKE; the tested value has been read already. A null result leaves the lexer
// where it stopped, and Predicate's guard puts it back.
TNodePtr TQVTExpression::TParser::LikeRest(TNodePtr Value, bool Negated) {
  TNodePtr pattern = RowValue();
  if (!pattern) return nullptr;
  std::string escape;
  if (IsWord(rwESCAPE)) {
    Next();
    if (IsType(tktQuotedString))
      escape = Text();
    else if (IsParam())
      escape = X.Token.ParamValue->IsNull() ? "" : X.Token.ParamValue->AsAnsiString();
    else
      QVTRaise(kErrEscapeLength, kMsgEscapeLength, Line(), Column());
    // The escape must be exactly one character, counted as a character and not in bytes. A null
    // parameter yields an empty text and so raises here as well.
    if (Utf8Length(escape) != 1) QVTRaise(kErrEscapeLength, kMsgEscapeLength, Line(), Column());
    Next();
  } else if (IsConst(pattern.get()) && static_cast<TQVTExprNodeConst*>(pattern.get())
                                           ->IsLikePatternEqualToPartialComparePattern()) {
    // A plain prefix pattern is a prefix comparison (an index can serve it).
    static_cast<TQVTExprNodeConst*>(pattern.get())->TruncateForPartialCompare();
    // The rewrite to a prefix comparison applies only without an ESCAPE clause. NOT LIKE turns
    // into doNE and LIKE into doEQ, and a field on the left is compared without three-valued
    // logic, much as BuildComparison does for a field and a text constant.
    const bool threeValued = !IsFieldNode(Value.get());
    auto node = std::make_unique<TQVTExprNodeComparison>(Negated ? doNE : doEQ, std::move(Value),
                                                         std::move(pattern), threeValued);
    Flags(node.get());
    node->FCaseInsensitive = X.FCaseInsensitive;
    node->FPartialKey = true;
    return node;
  }
  auto node = std::make_unique<TQVTExprNodeBoolean>(Negated ? doNOTLIKE : doLIKE);
  Flags(node.get());
  node->FCaseInsensitive = X.FCaseInsensitive;
  node->EscapeStr = escape;
  node->AddChild(std::move(Value));
  node->AddChild(std::move(pattern));
  return node;
}

// Child 0 is the tested value; the children after it are the list items, or the single sub-query.
// Null is returned with the position left as it is, for Predicate to restore.
TNodePtr TQVTExpression::TParser::InRest(TNodePtr Value, bool Negated) {
  if (!IsLeft()) return nullptr;
  Next();
  auto node = std::make_unique<TQVTExprNodeBoolean>(Negated ? doNOTIN : doIN);
  Flags(node.get());
  node->FCaseInsensitive = true;
  node->AddChild(std::move(Value));
  if (IsWord(rwSELECT)) {
    // The rows of the sub-query serve as the list, so it must have one field but may have many
    // rows.
    node->AddChild(Subquery(true, false));
    if (!IsRight()) return nullptr;
    Next();
    return node;
  }
  while (!IsRight()) {
    TNodePtr item = ValueExpression();
    if (!item) return nullptr;
    node->AddChild(std::move(item));
    // Items are separated by commas; two items with no comma between them
    // are both taken.
    if (IsType(tktComma)) Next();
  }
  Next();
  // An empty list leaves only the tested value as a child and is refused, so an IN node from here
  // has at least one item.
  if (node->ChildCount() < 2) return nullptr;
  return node;
}

// --- values ----------------------------------------------------------------------------------

bool TQVTExpression::TParser::AtSubquery() const {
  if (IsWord(rwSELECT)) return true;
  if (L.CurrentCommandNo() < 0 || L.CurrentCommandNo() >= L.NumCommands()) return false;
  const TSQLCommand& c = L.Commands[static_cast<size_t>(L.CurrentCommandNo())];
  // Looks past opening parentheses without moving the lexer: "((SELECT" answers true, "((a"
  // answers false. This lets callers choose the sub-query reading before they consume a
  // parenthesis that may belong to an ordinary value.
  for (int32_t i = L.GetCurrentTokenNo(); i >= 0 && i < c.NumTokens; ++i) {
    const TToken& t = c.Tokens[static_cast<size_t>(i)];
    if (t.TokenType == tktLeftParenthesis) continue;
    return IsReservedWord(t, rwSELECT);
  }
  return false;
}

// Takes any leading parentheses, requires SELECT, and then demands as many closing ones. Callers
// outside the parser and EXISTS pass no restrictions; value and list positions ask for one field,
// and a row value also for one row.
TNodePtr TQVTExpression::TParser::Subquery(bool MustHaveOneField, bool MustHaveOneRow) {
  int parens = 0;
  while (IsLeft()) {
    ++parens;
    Next();
  }
  if (!IsWord(rwSELECT)) RaiseToken(kErrRowSubqueryEnd, "SELECT");
  auto node =
      std::make_unique<TQVTExprNodeSubquery>(MustHaveOneField, MustHaveOneRow, X.LDataset, &L);
  // Building the node parses the query and moves the lexer past it, so the parser's copy of the
  // current token is stale and has to be read again before the parentheses are checked.
  L.GetCurrentToken(Tok());
  for (int i = 0; i < parens; ++i) {
    if (!IsRight())
      QVTRaise(kErrExistsMissingParenthesis, kMsgMissingRightParenthesis, Line(), Column());
    Next();
  }
  return node;
}

// The operand of a predicate: a sub-query that must give one field and one row, a null, or a value
// expression. Nulls are taken here so that a null parameter keeps its type, which BuildComparison
// looks at.
TNodePtr TQVTExpression::TParser::RowValue() {
  if (AtSubquery()) return Subquery(true, true);
  if (IsWord(rwNULL)) {
    Next();
    return MakeConst();
  }
  if (IsParam() && X.Token.ParamValue->IsNull()) {
    auto c = MakeConst();
    const TQVTBaseFieldType t = X.Token.ParamValue->DataType();
    // A null parameter of unknown type is given the integer type. "Field = ?" with such a
    // parameter therefore stays a comparison, since only text and date nulls turn into a null
    // test.
    c->Value.Clear(t == bftUnknown ? bftSignedInt32 : t);
    Next();
    return c;
  }
  return ValueExpression();
}

// Tries the numeric reading first, since columns, parameters and most functions are read there,
// then dates and text, and at the end logical constants, NULL and MimeToBin. A null result means
// that no value starts at this token.
TNodePtr TQVTExpression::TParser::ValueExpression() {
  TDepth depth(*this);
  if (TNodePtr n = NumericExpression()) return n;
  const int32_t start = L.GetCurrentTokenNo();
  // Date arithmetic, then a date-time primary, then a string expression.
  // Each of these is read once: the date-time primary and the string
  // expression that the date arithmetic tried are the answers of the later
  // alternatives when the arithmetic does not apply.
  TNodePtr dateTime = DateTimePrimary();
  const int32_t dateTimeEnd = L.GetCurrentTokenNo();
  if (dateTime && (IsText("+") || IsText("-"))) {
    const bool minus = IsText("-");
    Next();
    if (TNodePtr v = ValueExpression()) {
      if (minus) {
        // Subtraction is expressed as an addition of a negated operand: SYSDATE - 1 becomes
        // ADD(SYSDATE, SUB(1)), where SUB with a single child is the negation.
        auto neg = std::make_unique<TQVTExprNodeArithmetic>(doSUB);
        neg->AddChild(std::move(v));
        v = std::move(neg);
      }
      auto add = std::make_unique<TQVTExprNodeArithmetic>(doADD);
      // dateTime is moved away only on the path that returns. If the right operand could not be
      // read, it is still held and can be the answer further down.
      add->AddChild(std::move(dateTime));
      add->AddChild(std::move(v));
      return add;
    }
  }
  L.SetCurrentTokenNo(start, Tok());
  TNodePtr text = StringExpression();
  const int32_t textEnd = L.GetCurrentTokenNo();
  if (text && IsText("-")) {
    Next();
    if (TNodePtr d = DateTimePrimary()) {
      auto neg = std::make_unique<TQVTExprNodeArithmetic>(doSUB);
      neg->AddChild(std::move(d));
      auto add = std::make_unique<TQVTExprNodeArithmetic>(doADD);
      add->AddChild(std::move(text));
      add->AddChild(std::move(neg));
      return add;
    }
  }
  if (dateTime) {
    // Later attempts have moved the lexer, so it must be set to the end that belongs to the node
    // returned, or the caller would continue at the wrong token.
    L.SetCurrentTokenNo(dateTimeEnd, Tok());
    return dateTime;
  }
  if (text) {
    L.SetCurrentTokenNo(textEnd, Tok());
    return text;
  }
  L.SetCurrentTokenNo(start, Tok());
  if (TNodePtr n = BooleanConstant()) return n;
  if (IsWord(rwNULL)) {
    Next();
    return MakeConst();
  }
  return MimeToBin();
}

// Reads a sum as one flat ADD node in which subtracted terms are negated: 7 - 2 + 1 becomes ADD(7,
// SUB(2), 1), which is 6. Each term keeps its own sign, so no grouping problem arises. If a term
// after an operator cannot be read as a number, the whole reading is given up.
TNodePtr TQVTExpression::TParser::NumericExpression() {
  TRewind rewind(*this);
  // Cleared so that a primary left by an earlier reading cannot be taken for this one. Nested
  // readings overwrite it too, but the enclosing primary is recorded last, when it is complete.
  FLastPrimary = {};
  TNodePtr first = Term();
  if (!first) return nullptr;
  TNodePtr result;
  if (IsText("+") || IsText("-")) {
    auto add = std::make_unique<TQVTExprNodeArithmetic>(doADD);
    add->AddChild(std::move(first));
    while (IsText("+") || IsText("-")) {
      const bool minus = IsText("-");
      Next();
      TNodePtr t = Term();
      if (!t) return nullptr;
      if (minus) {
        auto neg = std::make_unique<TQVTExprNodeArithmetic>(doSUB);
        neg->AddChild(std::move(t));
        t = std::move(neg);
      }
      add->AddChild(std::move(t));
    }
    result = std::move(add);
  } else {
    result = std::move(first);
  }
  // A "||" shows that the operands are text after all, so the numeric reading withdraws and
  // StringExpression takes over from the start. The position test excludes a signed operand such
  // as "+a", whose primary begins one token later than the expression.
  if (IsText("||")) {
    // A bare value primary is what the string reading starts with.
    if (result.get() == FLastPrimary.Node && FLastPrimary.Start == rewind.Pos)
      Stash(FLastPrimary.Start, FLastPrimary.End, std::move(result));
    return nullptr;
  }
  rewind.Commit();
  return result;
}

// Products and quotients group to the left: 12 / 3 * 2 is MUL(DIV(12, 3), 2), which is 8. If the
// right operand is unreadable, null is returned and the guard in NumericExpression goes back to
// the start.
TNodePtr TQVTExpression::TParser::Term() {
  TNodePtr left = Factor();
  if (!left) return nullptr;
  while (IsText("*") || IsText("/")) {
    TRewind rewind(*this);
    const TQVTDataOperator op = IsText("*") ? doMUL : doDIV;
    Next();
    TNodePtr right = Factor();
    if (!right) return nullptr;
    rewind.Commit();
    auto node = std::make_unique<TQVTExprNodeArithmetic>(op);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    left = std::move(node);
    CheckHeight(left.get());
  }
  return left;
}

// An optional sign before a primary. Plus adds no node, and minus wraps the primary in SUB with
// one child. Only one sign is read here, so a second one makes the reading fail.
TNodePtr TQVTExpression::TParser::Factor() {
  TDepth depth(*this);
  TRewind rewind(*this);
  bool minus = false;
  if (IsText("+") || IsText("-")) {
    minus = IsText("-");
    Next();
  }
  TNodePtr primary = NumericPrimary();
  if (!primary) return nullptr;
  rewind.Commit();
  if (!minus) return primary;
  auto neg = std::make_unique<TQVTExprNodeArithmetic>(doSUB);
  neg->AddChild(std::move(primary));
  return neg;
}

// Takes a value primary unless it turns out to be a constant that is not numeric. Columns,
// sub-queries and the like pass, because their type need not be known while parsing. The inner
// block matters: its guard restores the position before the numeric functions are tried.
TNodePtr TQVTExpression::TParser::NumericPrimary() {
  {
    TRewind rewind(*this);
    const int32_t start = L.GetCurrentTokenNo();
    TNodePtr v = ValuePrimary();
    // Text, dates and other constants that are no numbers are not read here.
    if (v && !(IsConst(v.get()) && !IsNumericDataType(v->Value.DataType()))) {
      rewind.Commit();
      FLastPrimary = {start, L.GetCurrentTokenNo(), v.get()};
      return v;
    }
    // The string reading will read the same primary here: keep it.
    if (v) Stash(start, L.GetCurrentTokenNo(), std::move(v));
  }
  return NumericFunction();
}

// These forms are common to the numeric and the string reading. The sub-query test stands before
// the plain parenthesis, since both can begin with "(". If the parenthesised value is not closed,
// the guard goes back to before the parenthesis.
TNodePtr TQVTExpression::TParser::ValuePrimary() {
  if (TNodePtr n = Literal()) return n;
  if (TNodePtr n = ColumnReference()) return n;
  if (TNodePtr n = Aggregate()) return n;
  if (AtSubquery()) return Subquery(true, false);
  if (TNodePtr n = CaseExpression()) return n;
  if (TNodePtr n = Coalesce()) return n;
  if (IsLeft()) {
    TRewind rewind(*this);
    Next();
    TNodePtr v = ValueExpression();
    if (v && IsRight()) {
      Next();
      rewind.Commit();
      return v;
    }
  }
  return Cast();
}

TNodePtr TQVTExpression::TParser::Literal() {
  switch (X.Token.TokenType) {
    case tktInt: {
      const std::optional<int64_t> v = ParseInt64(Text());
      if (!v) QVTRaise(kErrInvalidNumber, kMsgInvalidNumericSymbol, Text(), Line(), Column());
      auto c = MakeConst();
      // The test is strict: 2147483646 is still held in 32 bits, while 2147483647 and larger
      // values become 64-bit constants. Text that ParseInt64 does not accept raises.
      if (*v < 2147483647) {
        c->Value.Clear(bftSignedInt32);
        c->Value.SetAsInteger(static_cast<int32_t>(*v));
      } else {
        c->Value.Clear(bftSignedInt64);
        c->Value.SetAsInt64(*v);
      }
      Next();
      return c;
    }
    case tktFloat: {
      const std::optional<double> v = ParseFloat(Text());
      if (!v) QVTRaise(kErrInvalidNumber, kMsgInvalidNumericSymbol, Text(), Line(), Column());
      auto c = MakeConst();
      c->Value.Clear(bftDouble);
      c->Value.SetAsDouble(*v);
      Next();
      return c;
    }
    case tktQuotedString: {
      auto c = MakeConst();
      c->Value.Clear(bftVarchar);
      c->Value.SetAsAnsiString(Text());
      Next();
      return c;
    }
    case tktParameter: {
      const TQVTVariant& p = *X.Token.ParamValue;
      const TQVTBaseFieldType t = p.DataType();
      // Logical and date parameters are declined here; BooleanConstant and DateTimePrimary take
      // those.
      if (!IsNumericDataType(t) && !IsStringDataType(t) && !IsBlobDataType(t)) return nullptr;
      auto c = MakeConst();
      c->Value.Assign(p, true);
      Next();
      return c;
    }
    default:
      return DateLiteral();
  }
}

// Reads DATE, TIME or TIMESTAMP followed by a quoted string. The keyword alone settles the form,
// so a missing string or a wrong layout raises instead of trying another reading.
TNodePtr TQVTExpression::TParser::DateLiteral() {
  const bool isDate = IsWord(rwDATE), isTime = IsWord(rwTIME), isStamp = IsWord(rwTIMESTAMP);
  if (!isDate && !isTime && !isStamp) return nullptr;
  TToken next;
  L.LookNextToken(next);
  if (next.TokenType != tktQuotedString) {
    TRewind rewind(*this);
    // Steps past the keyword first, so that the message names the token found in place of the
    // string.
    Next();
    if (isDate) RaiseFound(kErrDateStringExpected, kMsgDateStringExpected);
    if (isTime) RaiseFound(kErrTimeStringExpected, kMsgTimeStringExpected);
    RaiseFound(kErrTimestampStringExpected, kMsgTimestampStringExpected);
  }
  Next();
  const std::string s = Text();
  // Digit groups of the form, separated by exactly one non-digit character.
  auto groups = [&](std::initializer_list<int> Widths, std::vector<int>& Out) {
    // For the widths 4, 2, 2 the text 2024-02-29 gives 2024, 2 and 29. 2024/02/29 is accepted as
    // well, since the separator may be any non-digit, but 2024-2-29 fails because the month needs
    // two digits. Nothing may follow the last group.
    size_t p = 0;
    bool first = true;
    for (int w : Widths) {
      if (!first) {
        if (p >= s.size() || (s[p] >= '0' && s[p] <= '9')) return false;
        ++p;
      }
      first = false;
      int v = 0;
      for (int i = 0; i < w; ++i, ++p) {
        if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
        v = v * 10 + (s[p] - '0');
      }
      Out.push_back(v);
    }
    return p == s.size();
  };
  std::vector<int> g;
  auto c = MakeConst();
  if (isDate) {
    // The layout is checked before the ranges, as the groups exist only when it matched.
    // Short-circuit evaluation keeps g from being indexed while it is incomplete.
    if (!groups({4, 2, 2}, g) || g[0] < 1 || !IsValidCivilDate(g[0], g[1], g[2]))
      RaiseToken(kErrDateForm, "YYYY-MM-DD");
    c->Value.Clear(bftDate);
    c->Value.SetAsQVTDate(static_cast<int32_t>(CivilToDayNumber(g[0], g[1], g[2])));
  } else if (isTime) {
    if (!groups({2, 2, 2}, g) || g[0] > 23 || g[1] > 59 || g[2] > 59)
      RaiseToken(kErrTimeForm, "HH:MM:SS");
    c->Value.Clear(bftTime);
    // Times are held in milliseconds since midnight: 12:30:05 gives ((12 * 60 + 30) * 60 + 5) *
    // 1000 = 45005000.
    c->Value.SetAsQVTTime(((g[0] * 60 + g[1]) * 60 + g[2]) * 1000);
  } else {
    if (!groups({4, 2, 2, 2, 2, 2}, g) || g[0] < 1 || !IsValidCivilDate(g[0], g[1], g[2]) ||
        g[3] > 23 || g[4] > 59 || g[5] > 59)
      RaiseToken(kErrTimestampForm, "YYYY-MM-DD");
    c->Value.Clear(bftDateTime);
    c->Value.SetAsQVTDateTime(TQVTDateTime{static_cast<int32_t>(CivilToDayNumber(g[0], g[1], g[2])),
                                           ((g[3] * 60 + g[4]) * 60 + g[5]) * 1000});
  }
  Next();
  return c;
}

// A name followed by "(" is not a column. Operators are excluded by their text, but only for plain
// tokens, so a bracketed name may consist of operator characters.
TNodePtr TQVTExpression::TParser::ColumnReference() {
  const bool name = (IsType(tktString) && !IsOperatorText(Text())) || IsType(tktBracketedString);
  if (!name || NextIsLeft()) return nullptr;
  std::string table, field = Text();
  TToken next;
  L.LookNextToken(next);
  if (next.TokenType == tktDot) {
    TRewind rewind(*this);
    Next();
    Next();
    // After the dot, any token other than a parenthesis or a comma is accepted as the field name,
    // whatever its type, so a reserved word can be a column name when it is qualified.
    if (AtEnd() || IsLeft() || IsRight() || IsType(tktComma)) return nullptr;
    table = field;
    field = Text();
    rewind.Commit();
  }
  Next();
  return std::make_unique<TQVTExprNodeField>(std::move(table), std::move(field));
}

// Reads COUNT, AVG, MAX, MIN or SUM with one argument. COUNT(*) becomes an operator of its own
// without an argument; DISTINCT is read only in the other form.
TNodePtr TQVTExpression::TParser::Aggregate() {
  TQVTDataOperator op;
  if (IsWord(rwCOUNT))
    op = doCOUNT;
  else if (IsWord(rwAVG))
    op = doAVG;
  else if (IsWord(rwMAX))
    op = doMAX;
  else if (IsWord(rwMIN))
    op = doMIN;
  else if (IsWord(rwSUM))
    op = doSUM;
  else
    return nullptr;
  const std::string name = OperatorName(op).data();
  Next();
  ExpectLeft(kErrAggregateLeftParenthesis);
  if (op == doCOUNT && IsText("*")) {
    Next();
    ExpectRight(kErrCountAllRightParenthesis);
    return std::make_unique<TQVTExprNodeAggregated>(doCOUNTALL, nullptr, false);
  }
  const bool distinct = IsWord(rwDISTINCT);
  if (distinct) Next();
  TNodePtr arg = ValueExpression();
  if (!arg) RaiseArgument(kErrAggregateArgument, name);
  ExpectRight(kErrAggregateRightParenthesis);
  return std::make_unique<TQVTExprNodeAggregated>(op, std::move(arg), distinct);
}

// The token after CASE decides the kind: WHEN starts a searched case, whose branches are
// conditions; anything else is the input value of a simple case, whose branches are values to
// compare with it.
TNodePtr TQVTExpression::TParser::CaseExpression() {
  if (!IsWord(rwCASE)) return nullptr;
  Next();
  std::unique_ptr<TQVTExprNodeCase> node;
  if (IsWord(rwWHEN)) {
    node = TQVTExprNodeCase::CreateSearchedCase();
    while (IsWord(rwWHEN)) {
      Next();
      TNodePtr cond = SearchCondition();
      if (!cond) RaiseFound(kErrSearchedCaseCondition, kMsgCaseCondition);
      Expect(IsWord(rwTHEN), kErrSearchedCaseThen, "THEN");
      TNodePtr result = ValueExpression();
      if (!result) RaiseFound(kErrSearchedCaseResult, kMsgCaseWhenExpr);
      // Conditions and results are added in pairs, in source order, so that the n-th result
      // belongs to the n-th WHEN. Both kinds of CASE must keep this pairing.
      node->AddWhenExpression(std::move(cond));
      node->AddResultExpression(std::move(result));
    }
    if (IsWord(rwELSE)) {
      Next();
      TNodePtr e = ValueExpression();
      if (!e) RaiseFound(kErrSearchedCaseElse, kMsgCaseElse);
      node->SetElseResultExpression(std::move(e));
    }
    Expect(IsWord(rwEND), kErrSearchedCaseEnd, "END");
  } else {
    TNodePtr input = ValueExpression();
    if (!input) RaiseFound(kErrCaseInput, kMsgCaseInput);
    node = TQVTExprNodeCase::CreateSimpleCase(std::move(input));
    if (!IsWord(rwWHEN)) RaiseToken(kErrSimpleCaseWhen, "WHEN");
    while (IsWord(rwWHEN)) {
      Next();
      TNodePtr w = ValueExpression();
      if (!w) RaiseFound(kErrSimpleCaseWhenExpr, kMsgCaseWhenExpr);
      Expect(IsWord(rwTHEN), kErrSimpleCaseThen, "THEN");
      TNodePtr result = ValueExpression();
      if (!result) RaiseFound(kErrSimpleCaseWhenExpr, kMsgCaseWhenExpr);
      node->AddWhenExpression(std::move(w));
      node->AddResultExpression(std::move(result));
    }
    if (IsWord(rwELSE)) {
      Next();
      TNodePtr e = ValueExpression();
      if (!e) RaiseFound(kErrSimpleCaseElse, kMsgCaseElse);
      node->SetElseResultExpression(std::move(e));
    }
    Expect(IsWord(rwEND), kErrSimpleCaseEnd, "END");
  }
  Flags(node.get());
  return node;
}

// Reads the arguments until one is not followed by a comma. At least one is required; an empty
// list raises before the closing parenthesis is checked.
TNodePtr TQVTExpression::TParser::Coalesce() {
  if (!IsWord(rwCOALESCE)) return nullptr;
  Next();
  ExpectLeft(kErrCoalesceLeftParenthesis);
  std::vector<TNodePtr> args;
  while (true) {
    TNodePtr v = ValueExpression();
    if (!v) break;
    args.push_back(std::move(v));
    if (!IsType(tktComma)) break;
    Next();
  }
  if (args.empty()) QVTRaise(kErrCoalesceEmpty, kMsgCoalesceEmpty, Line(), Column());
  ExpectRight(kErrCoalesceLeftParenthesis);
  auto node = TQVTExprNodeCase::CreateCoalesce(std::move(args));
  Flags(node.get());
  return node;
}

// Accepts both CAST(x AS type) and CAST(x, type), with an optional size in parentheses after the
// type name. Without "(" after the word, or without a readable argument, it returns null; from the
// type name on, errors raise.
TNodePtr TQVTExpression::TParser::Cast() {
  if (!IsWord(rwCAST) || !NextIsLeft()) return nullptr;
  TRewind rewind(*this);
  Next();
  Next();
  TNodePtr arg = ValueExpression();
  if (!arg) return nullptr;
  if (IsType(tktComma) || IsWord(rwAS)) Next();
  if (AtEnd() || IsLeft() || IsRight()) RaiseToken(kErrCastType, "type name");
  const TSQLFieldType* type = FindSQLFieldType(Text());
  // An unknown type name becomes aftUnknown, so it raises the same error as the binary, blob and
  // GUID types that are refused as a target.
  const TQVTAdvancedFieldType t = type ? type->AdvancedFieldType : aftUnknown;
  if (t == aftUnknown || t == aftBytes || t == aftVarBytes || t == aftBlob || t == aftGraphic ||
      t == aftGuid)
    QVTRaise(kErrCastType, kMsgCastType, Text());
  Next();
  TNodePtr size;
  if (IsLeft()) {
    Next();
    size = NumericExpression();
    if (!size) RaiseArgument(kErrCastSizeRightParenthesis, "CAST");
    ExpectRight(kErrCastSizeRightParenthesis);
  }
  ExpectRight(kErrCastRightParenthesis);
  rewind.Commit();
  return std::make_unique<TQVTExprNodeCast>(std::move(arg), t, std::move(size));
}

// --- numeric functions ----------------------------------------------------------------------

TNodePtr TQVTExpression::TParser::NumericFunction() {
  if (IsWord(rwPOSITION) || IsWord(rwPOS)) return Position();
  if (IsWord(rwEXTRACT)) return Extract();
  if (IsWord(rwLENGTH)) return Length();
  if (IsWord(rwLAST_AUTOINC)) return LastAutoinc();
  if (IsWord(rwROWNUM)) {
    Next();
    return std::make_unique<TQVTExprNodeSystem>();
  }
  static constexpr struct {
    TReservedWord Word;
    TQVTDataOperator Op;
  } kMath[] = {{rwABS, doABS},   {rwACOS, doACOS}, {rwASIN, doASIN}, {rwATAN, doATAN},
               {rwCEIL, doCEIL}, {rwCOS, doCOS},   {rwEXP, doEXP},   {rwFLOOR, doFLOOR},
               {rwLOG, doLOG},   {rwRAND, doRAND}, {rwSIGN, doSIGN}, {rwSIN, doSIN},
               {rwSQR, doSQR},   {rwSQRT, doSQRT}};
  for (const auto& m : kMath)
    if (IsWord(m.Word)) return MathFunction(m.Op);
  if (IsWord(rwPOWER)) return Power();
  if (IsWord(rwROUND)) return Round();
  return nullptr;
}

TNodePtr TQVTExpression::TParser::MathFunction(TQVTDataOperator Op) {
  // Must be a copy: Text() refers to the current token, which Next overwrites, and the name is
  // still needed for the error message.
  const std::string name = Text();
  Next();
  ExpectLeft(kErrMathLeftParenthesis);
  TNodePtr arg = NumericExpression();
  if (!arg) RaiseArgument(kErrMathArgument, name);
  ExpectRight(kErrMathRightParenthesis);
  auto node = std::make_unique<TQVTExprNodeArithmetic>(Op);
  node->AddChild(std::move(arg));
  return node;
}

TNodePtr TQVTExpression::TParser::Power() {
  Next();
  ExpectLeft(kErrPowerLeftParenthesis);
  TNodePtr base = NumericExpression();
  if (!base) RaiseArgument(kErrPowerFirstArgument, "POWER");
  if (!IsType(tktComma)) QVTRaise(kErrPowerComma, kMsgCommaExpected, Line(), Column());
  Next();
  TNodePtr exponent = NumericExpression();
  if (!exponent) RaiseArgument(kErrPowerSecondArgument, "POWER");
  ExpectRight(kErrPowerRightParenthesis);
  auto node = std::make_unique<TQVTExprNodeArithmetic>(doPOWER);
  node->AddChild(std::move(base));
  node->AddChild(std::move(exponent));
  return node;
}

// The children are the value, then optionally the digits, then optionally the mode, so their
// number tells which arguments were given. A mode can follow only when digits are present.
TNodePtr TQVTExpression::TParser::Round() {
  Next();
  ExpectLeft(kErrRoundLeftParenthesis);
  auto node = std::make_unique<TQVTExprNodeArithmetic>(doROUND);
  TNodePtr value = NumericExpression();
  if (!value) RaiseArgument(kErrRoundArgument, "ROUND");
  node->AddChild(std::move(value));
  if (IsType(tktComma)) {
    Next();
    TNodePtr digits = NumericExpression();
    if (!digits) RaiseArgument(kErrRoundDigits, "ROUND");
    node->AddChild(std::move(digits));
    if (IsType(tktComma)) {
      Next();
      // The range test relies on the rounding words being consecutive reserved words from
      // rwHALFEVEN to rwRNDUP. A new mode has to lie between them in the enumeration.
      if (!IsType(tktReservedWord) || X.Token.ReservedWord < rwHALFEVEN ||
          X.Token.ReservedWord > rwRNDUP)
        RaiseToken(kErrRoundMode,
                   "HALFEVEN or HALFPOS or HALFNEG or HALFDOWN or HALFUP or RNDNEG or RNDPOS or "
                   "RNDDOWN or RNDUP");
      auto mode = MakeConst();
      mode->Value.Clear(bftSignedInt32);
      // The mode is stored as the number of its reserved word, so whoever evaluates ROUND has to
      // compare with the same enumeration.
      mode->Value.SetAsInteger(X.Token.ReservedWord);
      node->AddChild(std::move(mode));
      Next();
    }
  }
  ExpectRight(kErrRoundRightParenthesis);
  return node;
}

// The text to look for comes first and the text searched second, whether they are separated by a
// comma or by IN. The children keep that order.
TNodePtr TQVTExpression::TParser::Position() {
  Next();
  ExpectLeft(kErrPosLeftParenthesis);
  TNodePtr sub = StringExpression();
  if (!sub) RaiseArgument(kErrPosFirstArgument, "POSITION");
  Expect(IsType(tktComma) || IsWord(rwIN), kErrPosSeparator, ",' or 'IN");
  TNodePtr s = StringExpression();
  if (!s) RaiseArgument(kErrPosSecondArgument, "POSITION");
  ExpectRight(kErrPosRightParenthesis);
  auto node = std::make_unique<TQVTExprNodeStringFunction>(doPOS);
  node->AddChild(std::move(sub));
  node->AddChild(std::move(s));
  return node;
}

TNodePtr TQVTExpression::TParser::Extract() {
  Next();
  ExpectLeft(kErrExtractLeftParenthesis);
  static constexpr const char* kFields = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  if (!IsType(tktReservedWord)) RaiseToken(kErrExtractFieldNotWord, kFields);
  TQVTDateTimeExtractField field;
  switch (X.Token.ReservedWord) {
    case rwYEAR:
      field = dtefYear;
      break;
    case rwMONTH:
      field = dtefMonth;
      break;
    case rwDAY:
      field = dtefDay;
      break;
    case rwHOUR:
      field = dtefHour;
      break;
    case rwMINUTE:
      field = dtefMinute;
      break;
    case rwSECOND:
      field = dtefSecond;
      break;
    default:
      RaiseToken(kErrExtractFieldWord, kFields);
  }
  Next();
  Expect(IsWord(rwFROM), kErrExtractFrom, "FROM");
  // Only a primary is read, so a sum must be put in parentheses: EXTRACT(YEAR FROM (SYSDATE + 1))
  // works, while without the inner ones the "+" raises because ")" is expected.
  TNodePtr arg = ValuePrimary();
  if (!arg) arg = DateTimePrimary();
  if (!arg) RaiseArgument(kErrExtractArgument, "EXTRACT (... FROM ...)");
  ExpectRight(kErrExtractRightParenthesis);
  auto node = std::make_unique<TQVTExprNodeDateFunction>(doEXTRACT);
  node->ExtractDateTimeField = field;
  node->AddChild(std::move(arg));
  return node;
}

TNodePtr TQVTExpression::TParser::Length() {
  Next();
  ExpectLeft(kErrLengthLeftParenthesis);
  TNodePtr arg = StringExpression();
  if (!arg)
    QVTRaise(kErrLengthArgument, kMsgStringArgumentExpected, "LENGTH", Text(), Line(), Column());
  ExpectRight(kErrLengthRightParenthesis);
  auto node = std::make_unique<TQVTExprNodeStringFunction>(doLENGTH);
  node->AddChild(std::move(arg));
  return node;
}

// Takes a table name, optionally marked MEMORY, and a column name. The source is opened while
// parsing, so a column that does not exist is reported here and not at evaluation.
TNodePtr TQVTExpression::TParser::LastAutoinc() {
  Next();
  ExpectLeft(kErrLastAutoincLeftParenthesis);
  if (!IsType(tktString) && !IsType(tktBracketedString) && !IsType(tktQuotedString))
    RaiseToken(kErrLastAutoincTable, "table name");
  const std::string table = Text();
  Next();
  // The expression's own setting is the default; the word MEMORY can switch the lookup to memory
  // but not away from it.
  bool inMemory = X.FInMemory;
  if (IsWord(rwMEMORY)) {
    inMemory = true;
    Next();
  }
  Expect(IsType(tktComma), kErrLastAutoincComma, ",");
  if (!IsType(tktString) && !IsType(tktBracketedString) && !IsType(tktQuotedString))
    RaiseToken(kErrLastAutoincColumn, "column name");
  const std::string column = Text();
  Next();
  ExpectRight(kErrLastAutoincRightParenthesis);
  std::unique_ptr<TQVTLastAutoincSource> source;
  if (X.LDataset)
    source = X.LDataset->OpenLastAutoinc(X.FDatabaseName, X.FSessionName, table, inMemory, column);
  // Reached with no query context, as in filters and default values, and also when the context
  // opens no tables.
  if (!source) QVTRaise(kErrServiceMissing, kMsgServiceMissing, "LASTAUTOINC");
  return std::make_unique<TQVTExprNodeSystem>(table, column, inMemory, std::move(source));
}

// --- strings and dates
// ----------------------------------------------------------------------------

TNodePtr TQVTExpression::TParser::StringExpression() {
  TNodePtr first = StringPrimary();
  if (!first || !(IsText("||") || IsText("+"))) return first;
  auto node = std::make_unique<TQVTExprNodeStringFunction>(doCONCAT);
  node->AddChild(std::move(first));
  while (IsText("||") || IsText("+")) {
    TRewind rewind(*this);
    Next();
    TNodePtr next = StringPrimary();
    // An operand that cannot be read ends the concatenation before its
    // operator, which is left to the caller.
    if (!next) break;
    rewind.Commit();
    node->AddChild(std::move(next));
  }
  // If the very first operator had no readable operand, the node holds just the first text. That
  // child is returned alone, so no one-part concatenation is built.
  if (node->ChildCount() == 1) return std::move(node->Children[0]);
  return node;
}

TNodePtr TQVTExpression::TParser::StringPrimary() {
  TDepth depth(*this);
  // Takes the node kept by the numeric reading if it starts at this very token, and jumps to the
  // token after it. Moving it out empties the slot, so a node can be handed out only once.
  if (FStash.Node && FStash.Start == L.GetCurrentTokenNo()) {
    L.SetCurrentTokenNo(FStash.End, Tok());
    return std::move(FStash.Node);
  }
  if (TNodePtr n = ValuePrimary()) return n;
  if (TNodePtr n = StringFunction()) return n;
  return DateTimePrimary();
}

TNodePtr TQVTExpression::TParser::StringFunction() {
  static constexpr struct {
    TReservedWord Word;
    TQVTDataOperator Op;
  } kOneArg[] = {{rwUPPER, doUPPER},
                 {rwLOWER, doLOWER},
                 {rwTRIM, doTRIM},
                 {rwLTRIM, doLTRIM},
                 {rwRTRIM, doRTRIM}};
  // Functions of one text argument, all with the same syntax. A further one needs only an entry in
  // the table above.
  for (const auto& f : kOneArg) {
    if (!IsWord(f.Word)) continue;
    const std::string name = OperatorName(f.Op).data();
    Next();
    ExpectLeft(kErrStringFnLeftParenthesis);
    TNodePtr arg = StringExpression();
    if (!arg)
      QVTRaise(kErrStringFnArgument, kMsgStringArgumentExpected, name, Text(), Line(), Column());
    ExpectRight(kErrStringFnRightParenthesis);
    auto node = std::make_unique<TQVTExprNodeStringFunction>(f.Op);
    node->AddChild(std::move(arg));
    return node;
  }
  if (IsWord(rwSUBSTRING)) {
    Next();
    ExpectLeft(kErrSubstringLeftParenthesis);
    TNodePtr s = StringExpression();
    if (!s) RaiseArgument(kErrSubstringFirstArgument, "SUBSTRING");
    Expect(IsType(tktComma) || IsWord(rwFROM), kErrSubstringSeparator, ",' or 'from");
    TNodePtr start = NumericExpression();
    if (!start) RaiseArgument(kErrSubstringSecondArgument, "SUBSTRING");
    auto node = std::make_unique<TQVTExprNodeStringFunction>(doSUBSTRING);
    node->AddChild(std::move(s));
    node->AddChild(std::move(start));
    // Without a length the node has two children, with one it has three. Here too the SQL words
    // FROM and FOR may stand in place of the commas.
    if (IsType(tktComma) || IsWord(rwFOR)) {
      Next();
      TNodePtr length = NumericExpression();
      if (!length) RaiseArgument(kErrSubstringSecondArgument, "SUBSTRING");
      node->AddChild(std::move(length));
    } else if (!IsRight()) {
      RaiseToken(kErrSubstringLengthSeparator, ")' or ',' or 'FOR");
    }
    ExpectRight(kErrSubstringRightParenthesis);
    return node;
  }
  if (IsWord(rwTOSTRING)) {
    Next();
    ExpectLeft(kErrToStringLeftParenthesis);
    TNodePtr v = ValueExpression();
    if (!v) RaiseArgument(kErrToStringArgument, "TOSTRING");
    Expect(IsType(tktComma) || IsWord(rwFROM), kErrToStringComma, ",");
    if (!IsType(tktQuotedString)) RaiseFound(kErrToStringFormat, kMsgDateFormatExpected);
    auto node = std::make_unique<TQVTExprNodeDateFunction>(doTOSTRING);
    // The format must be a quoted literal, since it is stored in the node as fixed text and not as
    // a child to be evaluated.
    node->FFormat = Text();
    Next();
    ExpectRight(kErrToStringRightParenthesis);
    node->AddChild(std::move(v));
    return node;
  }
  return nullptr;
}

// SYSDATE, NOW and CURRENT_TIMESTAMP are three spellings of one operator. Date and time parameters
// are taken here because Literal declines them.
TNodePtr TQVTExpression::TParser::DateTimePrimary() {
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP)) {
    Next();
    return std::make_unique<TQVTExprNodeDateFunction>(doSYSDATE);
  }
  if (IsWord(rwCURRENT_TIME)) {
    Next();
    return std::make_unique<TQVTExprNodeDateFunction>(doCURRENT_TIME);
  }
  if (IsWord(rwCURRENT_DATE)) {
    Next();
    return std::make_unique<TQVTExprNodeDateFunction>(doCURRENT_DATE);
  }
  if (IsWord(rwTODATE)) {
    Next();
    ExpectLeft(kErrToDateLeftParenthesis);
    TNodePtr s = StringExpression();
    if (!s) RaiseArgument(kErrToDateArgument, "TODATE");
    Expect(IsType(tktComma), kErrToDateComma, ",");
    if (!IsType(tktQuotedString)) RaiseFound(kErrToDateFormat, kMsgDateFormatExpected);
    auto node = std::make_unique<TQVTExprNodeDateFunction>(doTODATE);
    node->FFormat = Text();
    Next();
    ExpectRight(kErrToDateRightParenthesis);
    node->AddChild(std::move(s));
    return node;
  }
  if (IsParam() && IsDateTimeDataType(X.Token.ParamValue->DataType())) {
    auto c = MakeConst();
    c->Value.Assign(*X.Token.ParamValue, true);
    Next();
    return c;
  }
  // DATE, TIME and TIMESTAMP literals take part in date arithmetic too.
  return DateLiteral();
}

// Accepts only a quoted literal, not an expression. The encoded text is wrapped in a constant and
// given to the blob node as it stands.
TNodePtr TQVTExpression::TParser::MimeToBin() {
  if (!IsWord(rwMIMETOBIN)) return nullptr;
  Next();
  ExpectLeft(kErrMimeLeftParenthesis);
  if (!IsType(tktQuotedString))
    QVTRaise(kErrMimeArgument, kMsgStringArgumentExpected, "MimeToBin()", Text(), Line(), Column());
  auto c = MakeConst();
  c->Value.Clear(bftVarchar);
  c->Value.SetAsAnsiString(Text());
  Next();
  ExpectRight(kErrMimeRightParenthesis);
  return std::make_unique<TQVTExprNodeBlob>(std::move(c));
}

// --- the expression
// ---------------------------------------------------------------------------------

TQVTExpression::TQVTExpression() = default;

TQVTExpression::TQVTExpression(std::unique_ptr<TQVTExprNode> RootNode)
    : FRootExprNode(std::move(RootNode)) {}

TQVTExpression::~TQVTExpression() = default;

// Drops only the tree. The cursor, the flags and an owned lexer stay, so a parse method must set
// each of them that matters for its own use.
void TQVTExpression::Reset() { FRootExprNode.reset(); }

// Does nothing without a tree or a cursor. An expression parsed before its cursor is known is
// bound later, through AssignCursor.
void TQVTExpression::BindAndPrepareCursor() {
  if (FRootExprNode && LCursor) {
    FRootExprNode->AssignCursor(LCursor, nullptr, nullptr);
    FRootExprNode->Prepare();
  }
}

void TQVTExpression::ParseForBooleanExpression(TQVTExprQueryContext* Dataset, TQVTLexer* Lexer) {
  FSQLLogic = true;
  ParseBooleanAt(Dataset, Lexer);
}

// Shared by SQL conditions and filters, which differ in the flags they set beforehand. It stops at
// the first token that does not belong to the condition and leaves the lexer there; whether more
// text is allowed is for the caller to check.
void TQVTExpression::ParseBooleanAt(TQVTExprQueryContext* Dataset, TQVTLexer* Lexer) {
  Reset();
  LDataset = Dataset;
  LLex = Lexer;
  TParser p(*this);
  if (p.AtEnd()) QVTRaise(kErrBooleanEnd, kMsgUnexpectedEnd, p.Line(), p.Column());
  FRootExprNode = p.SearchCondition();
  if (!FRootExprNode)
    QVTRaise(kErrBooleanExpected, kMsgBooleanExpected, p.Text(), p.Line(), p.Column());
  MoveAndNodesToRoot();
  BindAndPrepareCursor();
}

// Unlike the condition parser, this does not raise when no value could be read: the root is then
// empty, and the caller has to test for it. Tokens after the expression are left in the lexer, and
// no cursor is bound.
void TQVTExpression::ParseForValueExpression(TQVTExprQueryContext* Dataset, TQVTLexer* Lexer) {
  Reset();
  FSQLLogic = true;
  LDataset = Dataset;
  LLex = Lexer;
  if (Dataset) {
    FDatabaseName = Dataset->DatabaseName();
    FSessionName = Dataset->SessionName();
  }
  TParser p(*this);
  if (p.AtEnd()) QVTRaise(kErrValueEnd, kMsgUnexpectedEnd, p.Line(), p.Column());
  FRootExprNode = p.ValueExpression();
}

void TQVTExpression::ParseForRowSubqueryExpression(TQVTExprQueryContext* Dataset,
                                                   TQVTLexer* Lexer) {
  Reset();
  FSQLLogic = true;
  LDataset = Dataset;
  LLex = Lexer;
  TParser p(*this);
  if (p.AtEnd()) QVTRaise(kErrRowSubqueryEnd, kMsgUnexpectedEnd, p.Line(), p.Column());
  FRootExprNode = p.RowSubquery();
}

// The options are stored before parsing because BuildComparison and the nodes read them while the
// tree is built. The lexer is kept as a member, since LLex goes on pointing to it after this
// method returns.
void TQVTExpression::ParseForFilter(TQVTExprCursor* Cursor, std::string_view Filter,
                                    bool CaseInsensitive, bool PartialKey) {
  Reset();
  LCursor = Cursor;
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  FSQLLogic = false;
  FOwnLexer = std::make_unique<TQVTLexer>(Filter, nullptr, false);
  if (FOwnLexer->NumCommands() == 0) QVTRaise(kErrBlankCommand, kMsgBlankCommand);
  FOwnLexer->GetNextCommand();
  ParseBooleanAt(nullptr, FOwnLexer.get());
  TToken rest;
  // A filter must be used up completely. If the first command has been read to its end but a
  // second one exists, the lexer moves on, so that the message can name the first token of the
  // surplus text.
  if (FOwnLexer->GetCurrentToken(rest) || FOwnLexer->NumCommands() > 1) {
    if (rest.TokenType == tktNone) {
      FOwnLexer->GetNextCommand();
      FOwnLexer->GetCurrentToken(rest);
    }
    Reset();
    QVTRaise(kErrFilterTrailingText, kMsgFilterTrailingText, rest.Text, rest.LineNum,
             rest.ColumnNum);
  }
}

namespace {

std::unique_ptr<TQVTExprNode> LocateEquality(const std::string& Name, const TQVTVariant& Key,
                                             TQVTExprCursor* Cursor, bool CaseInsensitive,
                                             bool PartialKey) {
  auto field = std::make_unique<TQVTExprNodeField>("", Name);
  auto c = std::make_unique<TQVTExprNodeConst>();
  c->Value.Assign(Key, true);
  TQVTExprFieldInfo info;
  // A numeric key for a date or time field is taken as a TDateTime, in which whole days stand
  // before the decimal point and the time of day behind it; 1.5 means noon. Other keys are left as
  // they are, also when the field is not found.
  if (Cursor && Cursor->FindField(Name, info) && IsDateTimeDataType(info.BaseFieldType) &&
      !Key.IsNull() && Key.IsNumericDataType()) {
    const double v = Key.AsDouble();
    c->Value.Clear(bftDateTime);
    c->Value.SetAsTDateTime(v);
  }
  auto node = std::make_unique<TQVTExprNodeComparison>(doEQ, std::move(field), std::move(c), false);
  node->FCaseInsensitive = CaseInsensitive;
  node->FPartialKey = PartialKey;
  return node;
}

}  // namespace

void TQVTExpression::ParseForLocate(TQVTExprCursor* Cursor, std::string_view FieldNames,
                                    const TQVTVariant& KeyValue, bool CaseInsensitive,
                                    bool PartialKey) {
  Reset();
  LCursor = Cursor;
  F3ValueLogic = false;
  FSQLLogic = false;
  const std::vector<std::string> names = SplitNameList(FieldNames);
  // An empty name list is reported as 0 names against 1 value.
  if (names.empty()) QVTRaise(kErrLocateCountMismatch, kMsgLocateCountMismatch, 0, 1);
  FRootExprNode = LocateEquality(names[0], KeyValue, Cursor, CaseInsensitive, PartialKey);
  BindAndPrepareCursor();
}

void TQVTExpression::ParseForLocate(TQVTExprCursor* Cursor, std::string_view FieldNames,
                                    std::span<const TQVTVariant> KeyValues, bool CaseInsensitive,
                                    bool PartialKey) {
  Reset();
  LCursor = Cursor;
  F3ValueLogic = false;
  FSQLLogic = false;
  const std::vector<std::string> names = SplitNameList(FieldNames);
  // Names and values are matched by position, so their numbers must be equal and not zero. Each
  // pair gives one equality, and a record has to satisfy them all.
  if (names.empty() || names.size() != KeyValues.size())
    QVTRaise(kErrLocateCountMismatch, kMsgLocateCountMismatch, static_cast<int64_t>(names.size()),
             static_cast<int64_t>(KeyValues.size()));
  auto root = std::make_unique<TQVTExprNodeBoolean>(doAND);
  for (size_t i = 0; i < names.size(); ++i)
    root->AddChild(LocateEquality(names[i], KeyValues[i], Cursor, CaseInsensitive, PartialKey));
  FRootExprNode = std::move(root);
  BindAndPrepareCursor();
}

// Builds the comparison "field Operator value" directly from nodes, without a lexer, and binds it
// to the cursor. Field names and values therefore need no quoting.
void TQVTExpression::ParseForIsAnyRecordMatchCondition(TQVTExprCursor* Cursor,
                                                       std::string_view FieldName,
                                                       TQVTDataOperator Operator,
                                                       const TQVTVariant& Value) {
  Reset();
  LCursor = Cursor;
  F3ValueLogic = false;
  FSQLLogic = false;
  auto c = std::make_unique<TQVTExprNodeConst>();
  c->Value.Assign(Value, true);
  FRootExprNode = std::make_unique<TQVTExprNodeComparison>(
      Operator, std::make_unique<TQVTExprNodeField>("", std::string(FieldName)), std::move(c),
      false);
  BindAndPrepareCursor();
}

// Answers false, with an empty tree, for text that does not parse, has tokens left over, or holds
// more or fewer commands than one. Only the engine's own exceptions are turned into that answer;
// others, such as a failed allocation, pass through.
bool TQVTExpression::ParseForDefaultValueExpression(std::string_view DefaultValue) {
  Reset();
  FSQLLogic = true;
  try {
    FOwnLexer = std::make_unique<TQVTLexer>(DefaultValue, nullptr, true);
    if (FOwnLexer->NumCommands() != 1) return false;
    FOwnLexer->GetNextCommand();
    // There is no query context here, so LASTAUTOINC raises inside and the text is rejected. This
    // call resets only the tree, so the lexer just created stays alive.
    ParseForValueExpression(nullptr, FOwnLexer.get());
    TToken rest;
    if (!FRootExprNode || FOwnLexer->GetCurrentToken(rest)) {
      Reset();
      return false;
    }
    return true;
  } catch (const EQVTException&) {
    Reset();
    return false;
  }
}

// --- evaluation
// --------------------------------------------------------------------------------------

const TQVTVariant* TQVTExpression::GetValue(bool TrueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TQVTVariant& v = FRootExprNode->GetDataValue();
  if (v.IsNull() && !TrueFalseNullLogic) {
    FResult.Clear(bftLogical);
    FResult.SetAsBoolean(false);
    return &FResult;
  }
  return &v;
}

// A condition that evaluates to null counts as false; only an expression without a tree raises.
bool TQVTExpression::GetResult() {
  const TQVTVariant* v = GetValue(false);
  if (!v) QVTRaise(kErrExpressionValueIsNull, kMsgExprValueIsNull);
  return v->AsBoolean();
}

// The cursor is remembered even without a tree, so that a later condition parse can bind to it.
// Prepare has to follow the binding, as it works on the newly assigned cursor.
void TQVTExpression::AssignCursor(TQVTExprCursor* Cursor, TQVTExprAO* ParentQueryAO,
                                  TQVTExprCursor* ParentCursor) {
  LCursor = Cursor;
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursor(Cursor, ParentQueryAO, ParentCursor);
  FRootExprNode->Prepare();
}

void TQVTExpression::AssignAO(TQVTExprAO* AO, TQVTExprAO* ParentQueryAO,
                              TQVTExprCursor* ParentCursor) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(AO, ParentQueryAO, ParentCursor);
  FRootExprNode->Prepare();
}

void TQVTExpression::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursorBuffer(Buffer, ApplyToParentQueryFields);
  FRootExprNode->Prepare();
}

TQVTAdvancedFieldType TQVTExpression::GetDataType() {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}
int32_t TQVTExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }
int32_t TQVTExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }
bool TQVTExpression::IsAggregated() const { return FRootExprNode && FRootExprNode->IsAggregated(); }
bool TQVTExpression::IsAggregatedCountAll() const {
  return FRootExprNode && FRootExprNode->IsAggregatedCountAll();
}
void TQVTExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}
void TQVTExpression::Accumulate() {
  if (FRootExprNode) FRootExprNode->Accumulate();
}
void TQVTExpression::SetCountAll(int64_t RecordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(RecordCount);
}
void TQVTExpression::ResetSubqueryFieldValues() {
  if (FRootExprNode) FRootExprNode->ResetSubqueryFieldValues();
}
const TQVTVariant* TQVTExpression::GetSubqueryFieldValue(int32_t FieldNo) {
  return FRootExprNode ? FRootExprNode->GetSubqueryFieldValue(FieldNo) : nullptr;
}

// A logical node without children has nothing to test and counts as empty, like a missing tree.
bool TQVTExpression::IsEmpty() const {
  return !FRootExprNode ||
         (FRootExprNode->Kind() == TQVTNodeKind::Boolean && FRootExprNode->Children.empty());
}

bool TQVTExpression::IsField() const { return IsFieldNode(FRootExprNode.get()); }

// Looks at the root and its direct children only: a + 1 qualifies, while in (a + 1) * 2 the field
// lies too deep. ReferencesFields is the question to ask about the whole tree.
bool TQVTExpression::IsFieldsExpression() const {
  if (!FRootExprNode) return false;
  if (IsField()) return true;
  for (const auto& c : FRootExprNode->Children)
    if (IsFieldNode(c.get())) return true;
  return false;
}

void TQVTExpression::GetFieldInfo(std::string& TableName, std::string& FieldName) const {
  if (!IsField()) QVTRaise(kErrNodeNotField, kMsgNodeNotField);
  auto* f = static_cast<const TQVTExprNodeField*>(FRootExprNode.get());
  TableName = f->TableName();
  FieldName = f->FieldName();
}

bool TQVTExpression::CanBeUsedInGroupBy(std::string_view GroupByFields) {
  return !FRootExprNode || FRootExprNode->CanBeUsedInGroupBy(GroupByFields);
}

bool TQVTExpression::ReferencesFields() const {
  return FRootExprNode && FRootExprNode->ReferencesFields();
}

// --- tree surgery
// -------------------------------------------------------------------------------------

void TQVTExpression::AddNode(std::unique_ptr<TQVTExprNode> Node) {
  if (!FRootExprNode)
    FRootExprNode = std::move(Node);
  else
    FRootExprNode->AddChild(std::move(Node));
}

// Joins the conditions of Expr to this expression with AND. Its tree is moved, not copied, so Expr
// is empty afterwards.
void TQVTExpression::AddAndMoveNodesFromExpression(TQVTExpression& Expr) {
  if (!Expr.FRootExprNode) return;
  if (!FRootExprNode) {
    FRootExprNode = std::move(Expr.FRootExprNode);
    MoveAndNodesToRoot();
    return;
  }
  auto root = std::make_unique<TQVTExprNodeBoolean>(doAND);
  root->FSQLLogic = FSQLLogic;
  root->AddChild(std::move(FRootExprNode));
  root->AddChild(std::move(Expr.FRootExprNode));
  FRootExprNode = std::move(root);
  MoveAndNodesToRoot();
}

// Flattens ANDs below a root AND, so that each condition that must hold is a direct child of the
// root. The order can change: AND(AND(a, b), c) becomes AND(c, a, b).
void TQVTExpression::MoveAndNodesToRoot() {
  TQVTExprNode* root = FRootExprNode.get();
  if (!root || root->Kind() != TQVTNodeKind::Boolean || root->Operator != doAND) return;
  // Each child AND is replaced by its children, appended at the end; they
  // may be ANDs themselves and are flattened in turn.
  for (size_t i = 0; i < root->Children.size();) {
    TQVTExprNode* c = root->Children[i].get();
    if (c->Kind() == TQVTNodeKind::Boolean && c->Operator == doAND) {
      // The child is taken out before its slot is erased; otherwise the erase would destroy it
      // together with the grandchildren still to be moved. The index stays put, because the next
      // child has moved into this place.
      std::unique_ptr<TQVTExprNode> taken = std::move(root->Children[i]);
      root->Children.erase(root->Children.begin() + static_cast<std::ptrdiff_t>(i));
      for (auto& g : taken->Children) root->Children.push_back(std::move(g));
    } else {
      ++i;
    }
  }
}

void TQVTExpression::ReplacePseudonyms(const std::vector<TQVTSelectItemRef>& SelectList) {
  if (FRootExprNode) FRootExprNode->ReplacePseudonyms(SelectList);
}

// --- default values
// -------------------------------------------------------------------------------------

namespace {

// A default text reads as an expression only with a function, a system
// value or another keyword among its tokens; the words of literals (TRUE,
// FALSE, NULL, DATE '...', TIME '...', TIMESTAMP '...') do not count.
bool HasKeyword(std::string_view Text) {
  try {
    TQVTLexer lexer(Text, nullptr, true);
    for (const TSQLCommand& c : lexer.Commands)
      for (const TToken& t : c.Tokens) {
        if (t.TokenType != tktReservedWord) continue;
        switch (t.ReservedWord) {
          case rwTRUE:
          case rwFALSE:
          case rwNULL:
          case rwDATE:
          case rwTIME:
          case rwTIMESTAMP:
            continue;
          default:
            return true;
        }
      }
  } catch (const EQVTException&) {
  }
  return false;
}

// Owns the parsed expression, and through it the lexer it was read from. The result is assigned to
// the caller's variant, so it does not depend on the tree's own value.
class TSQLDefaultValueExpression final : public TQVTDefaultValueExpression {
 public:
  explicit TSQLDefaultValueExpression(std::unique_ptr<TQVTExpression> E) : FExpr(std::move(E)) {}
  bool ReferencesFields() const override { return FExpr->ReferencesFields(); }
  void Evaluate(TQVTVariant& Result) override {
    const TQVTVariant* v = FExpr->GetValue(true);
    if (v)
      Result.Assign(*v, true);
    else
      Result.Clear(bftUnknown);
  }

 private:
  std::unique_ptr<TQVTExpression> FExpr;
};

class TSQLDefaultValueParser final : public TQVTDefaultValueExpressionParser {
 public:
  // Null tells the caller that the text is no expression. The keyword test comes first, so a plain
  // literal such as 12 is turned away although it would parse.
  std::unique_ptr<TQVTDefaultValueExpression> Parse(std::string_view Text) override {
    if (!HasKeyword(Text)) return nullptr;
    auto e = std::make_unique<TQVTExpression>();
    if (!e->ParseForDefaultValueExpression(Text)) return nullptr;
    return std::make_unique<TSQLDefaultValueExpression>(std::move(e));
  }
};

}  // namespace

// The parser object is static because only its address is registered and has to stay valid.
// Calling this again registers the same object.
void InstallSQLDefaultValueParser() {
  static TSQLDefaultValueParser parser;
  SetDefaultValueExpressionParser(&parser);
}

}  // namespace qvt
