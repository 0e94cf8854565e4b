/*
 * Pins down how SQL text turns into expression trees and which errors bad text raises. The helpers
 * pass text through TQVTLexer and TQVTExpression and return the tree as a string, so tests compare
 * prefix notation such as (GT x 1:INTEGER) instead of walking nodes. Tables of inputs cover
 * conditions, values, error messages and default values; the later tests change parsed trees,
 * replace aliases and cast to the types in the SQL type table. A lexer must be moved onto its
 * first command before an expression can read from it.
 */
#include "engine/sql/expression.h"

#include <gtest/gtest.h>

#include "engine/meta/default_value_expression.h"
#include "engine/sql/expr_test_support.h"
#include "engine/sql/sql_errors.h"
#include "testing/expect_raised.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using testing::ParseCondition;
using testing::ParseValue;

// Returns the tree of a condition parsed without parameters. GetNextCommand comes first because a
// new lexer stands before its first command; without that call the parser raises 30118. PartialKey
// is set before parsing because it changes the tree built for a literal ending in '*'.
std::string ConditionTree(std::string_view Text, bool PartialKey = false) {
  TQVTLexer lexer(Text, nullptr, false);
  lexer.GetNextCommand();
  TQVTExpression e;
  e.SetPartialKey(PartialKey);
  e.ParseForBooleanExpression(nullptr, &lexer);
  return DescribeTree(e.Root());
}

std::string ValueTree(std::string_view Text) {
  testing::TParsedValue p = ParseValue(Text);
  return DescribeTree(p.Expr->Root());
}

TEST(ExpressionParserTest, PrecedenceAndLiteralTyping) {
  struct Case {
    const char* Input;
    const char* Tree;
  };
  // AND chains are flattened into one node, even through parentheses, while OR nests to the left:
  // a OR b OR c gives (OR (OR a b) c). Comparing a column with a string literal adds a 2VL suffix,
  // and comparing it with an empty literal turns into a null test. LIKE 'ab%' becomes a prefix
  // comparison on 'ab', but a leading %, an underscore or an ESCAPE clause keeps the general LIKE
  // node.
  const Case kConditions[] = {
      {"Price > 10 AND Qty < 5 OR Name = 'x'",
       "(OR (AND (GT Price 10:INTEGER) (LT Qty 5:INTEGER)) (EQ-2VL Name 'x':STRING))"},
      {"a = 1 OR b = 2 OR c = 3", "(OR (OR (EQ a 1:INTEGER) (EQ b 2:INTEGER)) (EQ c 3:INTEGER))"},
      {"a = 1 AND (b = 2 AND c = 3)", "(AND (EQ a 1:INTEGER) (EQ b 2:INTEGER) (EQ c 3:INTEGER))"},
      {"NOT a = 1 AND b", "(AND (NOT (EQ a 1:INTEGER)) b)"},
      {"x IS NOT UNKNOWN", "(ISNOTNULL x)"},
      {"(x > 1) IS FALSE", "(NOT (GT x 1:INTEGER))"},
      {"(x > 1) IS NOT FALSE", "(GT x 1:INTEGER)"},
      {"Name = ''", "(ISNULL Name)"},
      {"Name <> ''", "(ISNOTNULL Name)"},
      {"x = NULL", "(EQ-2VL x NULL)"},
      {"t.a >= u.b", "(GE t.a u.b)"},
      {"[my col] <= 'm'", "(LE-2VL my col 'm':STRING)"},
      {"a NOT BETWEEN 1 AND 2", "(NOTBETWEEN a 1:INTEGER 2:INTEGER)"},
      {"a IN (1, 2 3)", "(IN a 1:INTEGER 2:INTEGER 3:INTEGER)"},
      {"a NOT IN ('x')", "(NOTIN a 'x':STRING)"},
      {"s LIKE 'ab%'", "(EQ-PREFIX-2VL s 'ab':STRING)"},
      {"s NOT LIKE 'ab%'", "(NE-PREFIX-2VL s 'ab':STRING)"},
      {"s LIKE 'a_%'", "(LIKE s 'a_%':STRING)"},
      {"s LIKE '%b'", "(LIKE s '%b':STRING)"},
      {"s LIKE 'a!%%' ESCAPE '!'", "(LIKE-ESC! s 'a!%%':STRING)"},
      {"TRUE", "TRUE:LOGICAL"},
      {"s IS NULL AND t IS NOT NULL", "(AND (ISNULL s) (ISNOTNULL t))"},
  };
  for (const Case& c : kConditions) EXPECT_EQ(ConditionTree(c.Input), c.Tree) << c.Input;

  // Subtraction is ADD with a negated operand, so a - b + c stays one flat ADD. A plus sign means
  // CONCAT when an operand is a string literal, yet a + b on two columns stays ADD. The INTEGER
  // range ends one below the 32-bit maximum: 2147483646 is INTEGER, while 2147483647 is already
  // LARGEINT. CAST takes AS, a comma or no separator before the type.
  const Case kValues[] = {
      {"a - b + c", "(ADD a (SUB b) c)"},
      {"a * b / c", "(DIV (MUL a b) c)"},
      {"-a * 2", "(MUL (SUB a) 2:INTEGER)"},
      {"1 + 2 * 3", "(ADD 1:INTEGER (MUL 2:INTEGER 3:INTEGER))"},
      {"(1 + 2) * 3", "(MUL (ADD 1:INTEGER 2:INTEGER) 3:INTEGER)"},
      {"'ab' + 'cd'", "(CONCAT 'ab':STRING 'cd':STRING)"},
      {"a || 'x' || b", "(CONCAT a 'x':STRING b)"},
      {"a + b", "(ADD a b)"},
      {"a + 'x'", "(CONCAT a 'x':STRING)"},
      {"2147483646", "2147483646:INTEGER"},
      {"2147483647", "2147483647:LARGEINT"},
      {"9223372036854775807", "9223372036854775807:LARGEINT"},
      {"1.5E-3", "0.0015:FLOAT"},
      {".5", "0.5:FLOAT"},
      {"'It''s'", "'It's':STRING"},
      {"DATE '2024-01-05'", "2024-01-05:DATE"},
      {"DATE '2024/01/05'", "2024-01-05:DATE"},
      {"TIME '13:04:05'", "13:04:05:TIME"},
      {"TIMESTAMP '2024-01-05 13:04:05'", "2024-01-05 13:04:05:DATETIME"},
      {"SYSDATE - 1", "(ADD (SYSDATE) (SUB 1:INTEGER))"},
      {"d - DATE '2024-01-01'", "(ADD d (SUB 2024-01-01:DATE))"},
      {"CAST(x AS VARCHAR(3))", "(CAST:STRING x 3:INTEGER)"},
      {"CAST(x, INTEGER)", "(CAST:INTEGER x)"},
      {"CAST(x INTEGER)", "(CAST:INTEGER x)"},
      {"COUNT(*) + COUNT(DISTINCT a)", "(ADD (COUNTALL) (COUNT-DISTINCT a))"},
      {"SUM(a) / AVG(b)", "(DIV (SUM a) (AVG b))"},
      {"CASE WHEN a > 1 THEN 'x' ELSE NULL END", "(CASE-WHEN (GT a 1:INTEGER) 'x':STRING NULL)"},
      {"CASE a WHEN 1 THEN 2 END", "(CASE a 1:INTEGER 2:INTEGER)"},
      {"COALESCE(a, b, 0)", "(COALESCE a b 0:INTEGER)"},
      {"ROUND(2.675, 2, HALFUP)", "(ROUND 2.675:FLOAT 2:INTEGER 287:INTEGER)"},
      {"POS('c' IN s) + LENGTH(s)", "(ADD (POS 'c':STRING s) (LENGTH s))"},
      {"SUBSTRING(s FROM 2 FOR 3)", "(SUBSTRING s 2:INTEGER 3:INTEGER)"},
      {"UPPER(TRIM(s))", "(UPPER (TRIM s))"},
      {"EXTRACT(MONTH FROM d)", "(EXTRACT:1 d)"},
      {"TOSTRING(d, 'yyyy')", "(TOSTRING:'yyyy' d)"},
      {"TODATE('2024', 'yyyy')", "(TODATE:'yyyy' '2024':STRING)"},
      {"ABS(-x) + SQR(2)", "(ADD (ABS (SUB x)) (SQR 2:INTEGER))"},
      {"POWER(2, 10)", "(POWER 2:INTEGER 10:INTEGER)"},
      {"ROWNUM", "(ROWNUM)"},
      {"MIMETOBIN('QUJD')", "(MIMETOBIN 'QUJD':STRING)"},
  };
  for (const Case& c : kValues) EXPECT_EQ(ValueTree(c.Input), c.Tree) << c.Input;
}

// With the flag on, a trailing '*' asks for a prefix match; with it off, it is an ordinary
// character of the literal. A literal on the left is moved to the right and the operator mirrored:
// 'Jo*' < Name becomes Name greater than prefix 'Jo'.
TEST(ExpressionParserTest, PartialKeysOnlyWhenEnabled) {
  EXPECT_EQ(ConditionTree("Name = 'Jo*'", true), "(EQ-PREFIX-2VL Name 'Jo':STRING)");
  EXPECT_EQ(ConditionTree("'Jo*' < Name", true), "(GT-PREFIX-2VL Name 'Jo':STRING)");
  EXPECT_EQ(ConditionTree("Name = 'Jo*'", false), "(EQ-2VL Name 'Jo*':STRING)");
}

TEST(ExpressionParserTest, ParametersBecomeConstants) {
  TQVTSQLParams params;
  // Returns a reference into params so that a value can be set in the same statement. It stays
  // valid as more parameters are added, because the list holds them through unique pointers.
  auto add = [&](const char* Name, TQVTBaseFieldType Type) -> TQVTSQLParam& {
    TQVTSQLParam& p = params.AddCreated();
    p.Name = Name;
    p.SetDataType(Type);
    return p;
  };
  add("n", bftSignedInt32).SetAsInteger(5);
  add("s", bftVarchar).SetAsAnsiString("ab");
  add("b", bftLogical).SetAsBoolean(true);
  add("nulltext", bftVarchar);
  add("untyped", bftUnknown);
  add("d", bftDate).SetAsQVTDate(738000);
  // The parameters have to be complete before this line, since the lexer binds them while it is
  // being constructed. The null text parameter then gives the same null test as an empty literal,
  // whereas the untyped one stays in a comparison as NULL:INTEGER.
  TQVTLexer lexer("x = :n AND y = :s AND :b AND z = :nulltext AND w = :untyped AND v = :d", &params,
                  false);
  lexer.GetNextCommand();
  TQVTExpression e;
  e.ParseForBooleanExpression(nullptr, &lexer);
  EXPECT_EQ(DescribeTree(e.Root()),
            "(AND (EQ x 5:INTEGER) (EQ-2VL y 'ab':STRING) TRUE:LOGICAL (ISNULL z) "
            "(EQ-2VL w NULL:INTEGER) (EQ-2VL v 2021-07-29:DATE))");
}

// Checks code, wording and position together. Columns count from 1, and when the text runs out the
// position is one past its end: "a = 1 AND" has nine characters, so the error names column 10 and
// an empty token.
TEST(ExpressionParserTest, ErrorTable) {
  struct Case {
    const char* Input;
    int32_t Code;
    const char* Message;
  };
  // LENGTH(s fails in the lexer, which finds the parenthesis still open at the end of the command
  // and reports where it was opened, column 11. By contrast, 1..2 passes the lexer as one numeric
  // token, since repeated dots are accepted there, and is rejected afterwards.
  const Case kCases[] = {
      {"a = 1 AND", 30069, "Boolean expression expected, but '' found at line 1, column 10"},
      {"a = 1 OR AND", 30070, "Boolean expression expected, but 'AND' found at line 1, column 10"},
      {"= 1", 30066, "Boolean expression expected, but '=' found at line 1, column 1"},
      {"x IS MAYBE", 30067,
       "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 6"},
      {"COUNT a", 30074, "Token '(' expected, but 'a' found at line 1, column 7"},
      {"SUM(a b)", 30075, "Token ')' expected, but 'b' found at line 1, column 7"},
      {"COUNT(* ,)", 30073, "Token ')' expected, but ',' found at line 1, column 9"},
      {"MAX()", 30102, "Argument expected for function 'MAX' at line 1, column 5"},
      {"x = CAST(y AS BLOB)", 30077, "Cannot convert an expression to specified type: 'BLOB'"},
      {"x = CAST(y AS NUMBERS)", 30077,
       "Cannot convert an expression to specified type: 'NUMBERS'"},
      {"x = CAST(y AS INTEGER, 1)", 30076,
       "Token ')' expected, but ',' found at line 1, column 22"},
      {"x = DATE 5", 20283,
       "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 10"},
      {"x = DATE '2024-1-5'", 20284,
       "Token 'YYYY-MM-DD' expected, but '2024-1-5' found at line 1, column 10"},
      {"x = DATE '2024-02-30'", 20284,
       "Token 'YYYY-MM-DD' expected, but '2024-02-30' found at line 1, column 10"},
      {"x = DATE '0000-01-01'", 20284,
       "Token 'YYYY-MM-DD' expected, but '0000-01-01' found at line 1, column 10"},
      {"x = TIME '1:2:3'", 20286,
       "Token 'HH:MM:SS' expected, but '1:2:3' found at line 1, column 10"},
      {"x = TIMESTAMP x", 20287,
       "Timestamp string expected \"YYYY-MM-DD HH:MM:SS\", but found \"x\" at line 1, column 15"},
      {"x = ABS 1", 20261, "Token '(' expected, but '1' found at line 1, column 9"},
      {"x = ABS()", 20262, "Argument expected for function 'ABS' at line 1, column 9"},
      {"x = POWER(1 2)", 20267, "comma (\",\") expected but not found at line 1, column 13"},
      {"x = ROUND(1, 2, FROM)", 30505,
       "Token 'HALFEVEN or HALFPOS or HALFNEG or HALFDOWN or HALFUP or RNDNEG or RNDPOS or RNDDOWN "
       "or RNDUP' expected, but 'FROM' found at line 1, column 17"},
      {"x = ROUND(1 2)", 30506, "Token ')' expected, but '2' found at line 1, column 13"},
      {"x = POS('a' s)", 30080, "Token ',' or 'IN' expected, but 's' found at line 1, column 13"},
      {"x = EXTRACT(WEEK FROM d)", 20278,
       "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'WEEK' found at "
       "line 1, column 13"},
      {"x = EXTRACT(TIME FROM d)", 20279,
       "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'TIME' found at "
       "line 1, column 13"},
      {"x = EXTRACT(DAY d)", 20280, "Token 'FROM' expected, but 'd' found at line 1, column 17"},
      {"x = UPPER()", 30092,
       "String argument expected for function 'UPPER', but ')' found at line 1, column 11"},
      {"x = SUBSTRING(s 1)", 30100,
       "Token ',' or 'from' expected, but '1' found at line 1, column 17"},
      {"x = SUBSTRING(s, 1 2)", 30103,
       "Token ')' or ',' or 'FOR' expected, but '2' found at line 1, column 20"},
      {"x = TOSTRING(d, f)", 30096,
       "Const DateFormat string expected, but 'f' found at line 1, column 17"},
      {"x = TODATE(s 'f')", 30108, "Token ',' expected, but 'f' found at line 1, column 14"},
      {"x = LENGTH(s", 30059, "Missing symbol ')' at line 1, column 11"},
      {"x = CASE WHEN THEN 1 END", 30474,
       "Search Condition for CASE function expected, but 'THEN' found at line 1, column 15"},
      {"x = CASE WHEN a = 1 2 END", 30475,
       "Token 'THEN' expected, but '2' found at line 1, column 21"},
      {"x = CASE WHEN a = 1 THEN 2 ELSE END", 30477,
       "'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 33"},
      {"x = CASE WHEN a = 1 THEN 2", 30478,
       "Token 'END' expected, but '' found at line 1, column 27"},
      {"x = CASE a 1 END", 30468, "Token 'WHEN' expected, but '1' found at line 1, column 12"},
      {"x = CASE a WHEN 1 2 END", 30470,
       "Token 'THEN' expected, but '2' found at line 1, column 19"},
      {"x = CASE a WHEN 1 THEN 2 x", 30472,
       "Token 'END' expected, but 'x' found at line 1, column 26"},
      {"x = CASE WHEN", 30474,
       "Search Condition for CASE function expected, but '' found at line 1, column 14"},
      {"x = COALESCE()", 20276, "COALESCE arguments are missing at line 1, column 14"},
      {"x = MIMETOBIN(1)", 30480,
       "String argument expected for function 'MimeToBin()', but '1' found at line 1, column 15"},
      {"s LIKE 'a' ESCAPE 'ab'", 20294,
       "Invalid escape character length (should be a single character) at line 1, column 19"},
      {"x = 1..2", 30062, "Invalid numeric symbol '1..2' at line 1, column 5"},
      {"x = LASTAUTOINC(t, c)", 30510, "LASTAUTOINC is not available in this expression"},
      {"x IN (SELECT a FROM t)", 30510, "A sub-query is not available in this expression"},
  };
  for (const Case& c : kCases)
    testing::ExpectRaisedMessage([&] { ParseCondition(c.Input); }, c.Code, c.Message);
  testing::ExpectRaisedMessage(
      [] {
        // GetNextCommand is not called here, so the lexer has no current command even though its
        // text holds a token, and the parser must raise an error.
        TQVTLexer lexer("a", nullptr, false);
        TQVTExpression e;
        e.ParseForBooleanExpression(nullptr, &lexer);
      },
      30118, "Unexpected end of SQL command found at line 1, column 1");
}

TEST(ExpressionParserTest, HostileNestingIsBounded) {
  // Balanced texts nested far deeper than the parser allows.
  struct Nesting {
    const char* Prefix;
    const char* Open;
    const char* Close;
  };
  // The rows drive different recursive routes, from plain parentheses to a CASE condition. Close
  // completes what Open began, so ", 1)" gives every COALESCE level a second argument. The text
  // has to stay balanced, or the lexer would raise a parenthesis error before the depth limit is
  // reached.
  const Nesting kNestings[] = {{"x = ", "(", ")"},
                               {"x = ", "-(", ")"},
                               {"", "(NOT (", "))"},
                               {"x = ", "ABS(", ")"},
                               {"x = ", "UPPER(", ")"},
                               {"x = ", "COALESCE(", ", 1)"},
                               {"x = ", "CASE WHEN (", " = 1) THEN 1 END"}};
  for (const Nesting& n : kNestings) {
    std::string deep = n.Prefix;
    for (int i = 0; i < 3000; ++i) deep += n.Open;
    deep += "1";
    for (int i = 0; i < 3000; ++i) deep += n.Close;
    EXPECT_EQ(testing::RaisedBy([&] { ParseCondition(deep); }).Code, kErrExpressionTooDeep)
        << n.Open;
  }
  // Long chains of binary operators build trees of bounded height.
  for (const char* link : {" * 1", " / 1", " OR x = 1"}) {
    // No parentheses are involved here; the depth comes from left-nested nodes, as in (OR (OR a b)
    // c), where each link adds a level. The 300 OR links further down must pass, while 2000 must
    // not.
    std::string chain = "x = 1";
    for (int i = 0; i < 2000; ++i) chain += link;
    EXPECT_EQ(testing::RaisedBy([&] { ParseCondition(chain); }).Code, kErrExpressionTooDeep)
        << link;
  }
  std::string shortChain = "x = 1";
  for (int i = 0; i < 300; ++i) shortChain += " * 2 OR x = 1";
  EXPECT_EQ(testing::RaisedBy([&] { ParseCondition(shortChain); }).Code, 0);
  // Moderate nesting still parses.
  std::string nested = "x = ";
  for (int i = 0; i < 30; ++i) nested += "(";
  nested += "1";
  for (int i = 0; i < 30; ++i) nested += ")";
  EXPECT_EQ(ConditionTree(nested), "(EQ x 1:INTEGER)");
  // Parenthesized text read first as a number and then as text is read
  // once, not again at every level: deep nesting stays cheap and parses.
  std::string concat, expected = "'a':STRING";
  // If a level were parsed again after its first reading failed, the work would double per level,
  // which makes about 10^12 readings of the innermost literal for 40 levels. Such a regression
  // shows up as a test that does not finish.
  for (int i = 0; i < 40; ++i) concat += "(";
  concat += "'a'";
  for (int i = 0; i < 40; ++i) {
    concat += " || 'b')";
    expected = "(CONCAT " + expected + " 'b':STRING)";
  }
  EXPECT_EQ(ValueTree(concat), expected);
  EXPECT_EQ(ValueTree("((a + 1) || 'x') + 'y'"),
            "(CONCAT (CONCAT (ADD a 1:INTEGER) 'x':STRING) 'y':STRING)");
}

// The parse call answers with a bool, even for text the lexer rejects, such as the unterminated
// 'open. The whole text has to be one value: a second command, a leftover token, an empty string
// or a comparison gives false. :p is accepted although no parameter list is supplied.
TEST(ExpressionParserTest, DefaultValueExpressions) {
  struct Case {
    const char* Text;
    bool Parses;
  };
  const Case kCases[] = {
      {"1", true},     {"SYSDATE", true}, {"1 + 2", true},  {"'abc'", true},
      {"1; 2", false}, {"1 2", false},    {"", false},      {"x = 1", false},
      {":p", true},    {"1 +", false},    {"'open", false}, {"CURRENT_DATE", true},
  };
  for (const Case& c : kCases) {
    TQVTExpression e;
    EXPECT_EQ(e.ParseForDefaultValueExpression(c.Text), c.Parses) << c.Text;
  }
}

TEST(ExpressionParserTest, DefaultTextsStayTextUnlessTheyHoldAKeyword) {
  // Registers the parser that MakeDefaultValueExpression relies on. The last statement of the test
  // clears it again, so that it does not carry over into other tests.
  InstallSQLDefaultValueParser();
  struct Case {
    const char* Text;
    bool IsExpression;
  };
  // Plain data must not be calculated: 555-1234 read as arithmetic would become -679, and
  // 2024-01-05 would become 2018. Constants such as TRUE, NULL or a DATE literal also give no
  // expression, whereas a function call like ABS(2) does, even with constant arguments.
  const Case kCases[] = {
      {"555-1234", false},
      {"2024-01-05", false},
      {"007", false},
      {"1/2", false},
      {"abc", false},
      {"0", false},
      {"CURRENT_DATE", true},
      {"SYSDATE + 1", true},
      {"ABS(-2)", true},
      {"ABS(2)", true},
      {"NOW - NOW", true},
      {"LASTAUTOINC(t, c)", false},
      {"x", false},
      {"TRUE", false},
      {"NULL", false},
      {"DATE '2024-01-05'", false},
      {"CAST(1 AS VARCHAR)", true},
      {"ROWNUM", true},
  };
  for (const Case& c : kCases) {
    TQVTVariant v(bftVarchar);
    v.SetAsAnsiString(c.Text);
    EXPECT_EQ(MakeDefaultValueExpression(v) != nullptr, c.IsExpression) << c.Text;
  }
  TQVTVariant v(bftVarchar);
  v.SetAsAnsiString("CURRENT_DATE");
  auto expr = MakeDefaultValueExpression(v);
  ASSERT_TRUE(expr);
  TQVTVariant today;
  expr->Evaluate(today);
  EXPECT_EQ(today.DataType(), bftDate);
  SetDefaultValueExpressionParser(nullptr);
}

}  // namespace
}  // namespace qvt

namespace qvt {
namespace {

TEST(ExpressionTreeTest, SurgeryFlattensAndMoves) {
  auto a = testing::ParseCondition("a = 1 AND (b = 2 OR c = 3)");
  auto b = testing::ParseCondition("d = 4 AND e = 5");
  // Both roots are AND, so the two children of b join the two of a under one node instead of
  // forming a nested AND, and the OR subtree keeps its place. The nodes are moved, not copied,
  // which leaves b empty.
  a->AddAndMoveNodesFromExpression(*b.Expr);
  EXPECT_EQ(DescribeTree(a->Root()),
            "(AND (EQ a 1:INTEGER) (OR (EQ b 2:INTEGER) (EQ c 3:INTEGER)) (EQ d 4:INTEGER) "
            "(EQ e 5:INTEGER))");
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_FALSE(a->IsEmpty());
  a->AddNode(std::make_unique<TQVTExprNodeField>("", "f"));
  EXPECT_EQ(a->Root()->ChildCount(), 5u);
  TQVTExpression empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.GetValue(true), nullptr);
  // An AND node without children still counts as empty, so IsEmpty looks further than whether a
  // root exists.
  empty.AddNode(std::make_unique<TQVTExprNodeBoolean>(doAND));
  EXPECT_TRUE(empty.IsEmpty());
  TQVTExpression moved(a->ReleaseRoot());
  EXPECT_TRUE(a->IsEmpty());
  EXPECT_TRUE(moved.IsFieldsExpression());
  EXPECT_FALSE(moved.IsField());
}

TEST(ExpressionTreeTest, GroupByAndPseudonyms) {
  testing::TParsedValue p = ParseValue("UPPER(n) || t.k");
  // The expression uses n and k, and both have to be in the semicolon-separated list. Letter case,
  // blanks and the table prefix t make no difference, so " k ; N" is enough, while "k" alone fails
  // for lack of n.
  EXPECT_TRUE(p.Expr->CanBeUsedInGroupBy(" k ; N"));
  EXPECT_FALSE(p.Expr->CanBeUsedInGroupBy("k"));
  testing::TParsedValue s = ParseValue("SUM(x) + k");
  // Columns inside an aggregate need no grouping: x appears just within SUM, so listing k is
  // sufficient.
  EXPECT_TRUE(s.Expr->CanBeUsedInGroupBy("k"));
  EXPECT_TRUE(s.Expr->IsAggregated());
  EXPECT_FALSE(s.Expr->IsAggregatedCountAll());
  EXPECT_TRUE(ParseValue("COUNT(*)").Expr->IsAggregatedCountAll());
  // An alias of a plain column is replaced by the column it names.
  testing::TParsedValue r = ParseValue("total + alias2");
  // total matches TOTAL without regard to case and becomes orders.amount. The second entry also
  // matches by name, but its last field is true, and alias2 stays in place.
  r.Expr->ReplacePseudonyms({{"orders", "amount", "TOTAL", false}, {"", "x", "alias2", true}});
  EXPECT_EQ(DescribeTree(r.Expr->Root()), "(ADD orders.amount alias2)");
  EXPECT_EQ(SplitNameList(" a; b ;;c "), (std::vector<std::string>{"A", "B", "C"}));
}

// Walks the whole type table, so a type added there is tried without a new case here. Refusal
// depends on the advanced type, not on the SQL name: five refused types account for 10 of the 62
// rows, which leaves 52 that must parse and report their own type.
TEST(ExpressionTreeTest, CastAcceptsTheTypeTableButRefusesBinaryTypes) {
  int accepted = 0;
  for (const TSQLFieldType& t : SQLFieldTypes()) {
    const std::string text = "CAST(1 AS " + std::string(t.SqlName) + ")";
    const testing::TQVTRaisedError e = testing::RaisedBy([&] { ParseValue(text); });
    const bool refused = t.AdvancedFieldType == aftBytes || t.AdvancedFieldType == aftVarBytes ||
                         t.AdvancedFieldType == aftBlob || t.AdvancedFieldType == aftGraphic ||
                         t.AdvancedFieldType == aftGuid;
    EXPECT_EQ(e.Code, refused ? kErrCastType : 0) << text << " " << e.Text;
    if (!refused) {
      testing::TParsedValue p = ParseValue(text);
      EXPECT_EQ(p.Expr->GetDataType(), t.AdvancedFieldType) << text;
      ++accepted;
    }
  }
  EXPECT_EQ(SQLFieldTypes().size(), 62u);
  EXPECT_EQ(accepted, 62 - 10);
}

}  // namespace
}  // namespace qvt
