// The function nodes: what nulls, argument types and results they give when
// they call the function library.
#include <gtest/gtest.h>

#include "engine/sql/expr_node.h"
#include "engine/sql/expr_test_support.h"
#include "engine/sql/expression.h"
#include "engine/sql/sql_errors.h"
#include "testing/expect_raised.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using testing::EvalValue;
using testing::Show;
using testing::TFakeCursor;

TEST(ExprFunctionNodeTest, ConstantCalls) {
  struct Case {
    const char* Expr;
    const char* Value;
  };
  // The appended '|' makes blanks that survive trimming visible. ROUND without a mode sends ties
  // to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while HALFUP takes -2.5 to -3. LENGTH
  // counts characters, not bytes: the six bytes of 'h\xc3\xa9llo' give 5. The LOWER literals are
  // split before B because B is a hex digit and would otherwise be read as part of the escape.
  const Case kCases[] = {
      {"UPPER('abc')", "ABC"},
      {"LOWER('\xc3\x84"
       "B')",
       "\xc3\xa4"
       "b"},
      {"UPPER(12) || 'x'", "12x"},
      {"TRIM('  a  ') || '|'", "a|"},
      {"LTRIM('  a ') || '|'", "a |"},
      {"RTRIM(' a  ') || '|'", " a|"},
      {"LENGTH('h\xc3\xa9llo')", "5"},
      {"LENGTH('')", "0"},
      {"SUBSTRING('hello', 3)", "llo"},
      {"SUBSTRING('hello', 2, 3)", "ell"},
      {"SUBSTRING('hello' FROM 9)", "N"},
      {"POS('c', 'abc')", "3"},
      {"POSITION('x' IN 'abc')", "0"},
      {"ROUND(2.5)", "2"},
      {"ROUND(3.5)", "4"},
      {"ROUND(-2.5)", "-2"},
      {"ROUND(2.675, 2)", "2.68"},
      {"ROUND(-2.5, 0, HALFUP)", "-3"},
      {"ROUND(1234, -2)", "1200"},
      {"ROUND(2.5, 0, RNDDOWN)", "2"},
      {"ROUND(-2.1, 0, RNDNEG)", "-3"},
      {"ABS(-2.5) + SQR(1.5)", "4.75"},
      {"TOSTRING(DATE '2024-01-05', 'DD.MM.YYYY')", "05.01.2024"},
      {"TODATE('05.01.2024', 'DD.MM.YYYY')", "2024-01-05"},
      {"TODATE('13:45', 'HH24:NN')", "13:45:00"},
      {"EXTRACT(MONTH FROM TODATE('05.01.2024', 'DD.MM.YYYY'))", "1"},
  };
  for (const Case& c : kCases) EXPECT_EQ(EvalValue(c.Expr), c.Value) << c.Expr;
}

TEST(ExprFunctionNodeTest, NullArguments) {
  // None of the fields is given a value, so each reads as null. LENGTH stands apart from the other
  // functions here: it gives 0 for null, just as it does for ''.
  TFakeCursor cursor({{"s", aftString, 10}, {"i", aftInteger, 0}, {"d", aftDate, 0}});
  struct Case {
    const char* Expr;
    const char* Value;
  };
  const Case kCases[] = {
      {"LENGTH(s)", "0"},
      {"UPPER(s)", "N"},
      {"TRIM(s)", "N"},
      {"SUBSTRING(s, 1)", "N"},
      {"SUBSTRING('ab', i)", "N"},
      {"POS(s, 'abc')", "N"},
      {"ROUND(i)", "N"},
      {"ROUND(1.5, i)", "N"},
      {"ABS(i)", "N"},
      {"SQRT(i)", "N"},
      {"POWER(2, i)", "N"},
      {"TOSTRING(d, 'YYYY')", "N"},
      {"TODATE(s, 'YYYY')", "N"},
      {"EXTRACT(YEAR FROM d)", "N"},
  };
  for (const Case& c : kCases) {
    testing::TParsedValue p = testing::ParseValue(c.Expr);
    ASSERT_TRUE(p.Expr->Root()) << c.Expr;
    // The names were parsed without a cursor and need one before GetValue can read them.
    p.Expr->AssignCursor(&cursor, nullptr, nullptr);
    EXPECT_EQ(Show(p.Expr->GetValue(true)), c.Value) << c.Expr;
  }
}

// The filter acts as if the null row held empty text: it matches '%' and fails NOT LIKE '%', where
// SQL gives null for both.
TEST(ExprFunctionNodeTest, LikeWithNullsInSqlAndInFilters) {
  TFakeCursor cursor({{"s", aftString, 10}});
  struct Case {
    const char* Condition;
    bool CaseInsensitive;
    // For s = 'abc', 'ABD', NULL: "SQL|filter".
    const char* Table;
  };
  const Case kCases[] = {
      {"s LIKE '%b%'", false, "T|T F|F N|F"},
      {"s LIKE '%'", false, "T|T T|T N|T"},
      {"s NOT LIKE '%'", false, "F|F F|F N|F"},
      {"s LIKE '_B_'", false, "F|F T|T N|F"},
      {"s LIKE '_b_'", true, "T|T T|T N|F"},
      {"s LIKE 'a_%'", false, "T|T F|F N|F"},
      {"s LIKE 'ab!%' ESCAPE '!'", false, "F|F F|F N|F"},
      {"s LIKE '%%%%%%%%%%c'", false, "T|T F|F N|F"},
  };
  for (const Case& c : kCases) {
    TQVTLexer lexer(c.Condition, nullptr, false);
    lexer.GetNextCommand();
    TQVTExpression sql;
    // The SQL form gets its case setting before the parse, the filter as an argument of its parse
    // call.
    sql.SetCaseInsensitive(c.CaseInsensitive);
    sql.ParseForBooleanExpression(nullptr, &lexer);
    sql.AssignCursor(&cursor, nullptr, nullptr);
    TQVTExpression filter;
    filter.ParseForFilter(&cursor, c.Condition, c.CaseInsensitive, false);
    std::string table;
    for (const char* value : {"abc", "ABD", ""}) {
      // An empty entry stands for the null row, not for a field that holds empty text.
      if (*value)
        cursor.SetText(0, value);
      else
        cursor.SetNull(0);
      if (!table.empty()) table += ' ';
      table += Show(sql.GetValue(true)) + "|" + Show(filter.GetValue(true));
    }
    EXPECT_EQ(table, c.Table) << c.Condition;
  }
  testing::ExpectRaisedMessage([] { testing::ParseCondition("1 LIKE 1")->GetValue(true); },
                               kErrLikeNotString, "Not string argument in function 'LIKE'");
}

TEST(ExprFunctionNodeTest, MimeToBinGivesBytes) {
  testing::TParsedValue p = testing::ParseValue("MIMETOBIN('QUJD')");
  const TQVTVariant* v = p.Expr->GetValue(true);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->DataType(), bftBlob);
  ASSERT_EQ(v->DataSize(), 3);
  // The length is passed so that the comparison needs no terminating zero after the bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->pData()), 3), "ABC");
  // The node announces a string although the value it hands out is a blob, so code that needs the
  // bytes has to look at the value's own type.
  EXPECT_EQ(p.Expr->GetDataType(), aftString);
  testing::TParsedValue bad = testing::ParseValue("MIMETOBIN('@@')");
  // Only the evaluation is inside RaisedBy, so the malformed text has to get through parsing
  // first.
  EXPECT_EQ(testing::RaisedBy([&] { bad.Expr->GetValue(true); }).Code, 30168);
}

}  // namespace
}  // namespace qvt
