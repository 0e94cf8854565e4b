#include "engine/sql/expr_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "engine/sql/expr_test_support.h"
#include "engine/sql/expression.h"
#include "engine/sql/math_functions.h"
#include "engine/sql/sql_errors.h"
#include "engine/types/value_errors.h"
#include "platform/text/name_compare.h"
#include "testing/expect_raised.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using testing::EvalValue;
using testing::ParseCondition;
using testing::ParseValue;
using testing::Show;
using testing::TFakeCursor;

TQVTVariant Int(int64_t V) {
  TQVTVariant v(bftSignedInt64);
  v.SetAsInt64(V);
  return v;
}
TQVTVariant Text(std::string_view V) {
  TQVTVariant v(bftVarchar);
  v.SetAsAnsiString(V);
  return v;
}
TQVTVariant Bool(bool V) {
  TQVTVariant v(bftLogical);
  v.SetAsBoolean(V);
  return v;
}
// No value is ever set in this variant, so it is a null without a type and can be stored in a
// field of any type used here.
TQVTVariant Null() { return TQVTVariant(bftUnknown); }

// Fields a, b (integers), s (text), p, q (booleans).
class TruthTableTest : public ::testing::Test {
 protected:
  // Tests address these fields by position: a and b are 0 and 1, s is 2, p and q are 3 and 4.
  // Reordering them breaks the numbers passed to Table.
  TFakeCursor Cursor{{{"a", aftInteger, 0},
                      {"b", aftInteger, 0},
                      {"s", aftString, 10},
                      {"p", aftBoolean, 0},
                      {"q", aftBoolean, 0}}};

  // The condition's value for each row, SQL and filter side by side:
  // "SQL|filter" per row, rows separated by spaces.
  std::string Table(std::string_view Condition, int FieldA, int FieldB,
                    const std::vector<std::pair<TQVTVariant, TQVTVariant>>& Rows) {
    // Both forms are parsed once and share the cursor. They read its current row at each GetValue,
    // so a row must be stored before they are asked.
    auto sql = ParseCondition(Condition, &Cursor);
    TQVTExpression filter;
    filter.ParseForFilter(&Cursor, Condition, false, false);
    std::string out;
    for (const auto& [x, y] : Rows) {
      Cursor.Set(FieldA, x);
      // A negative FieldB marks a condition on one field, and the second value of the pair is then
      // ignored.
      if (FieldB >= 0) Cursor.Set(FieldB, y);
      if (!out.empty()) out += ' ';
      out += Show(sql->GetValue(true)) + "|" + Show(filter.GetValue(true));
    }
    return out;
  }
  // Pairs every value with every other and with itself, the first one changing slowest. Three
  // values give nine rows, in the order that the expected tables spell out.
  std::vector<std::pair<TQVTVariant, TQVTVariant>> Pairs(std::vector<TQVTVariant> (*Values)()) {
    std::vector<std::pair<TQVTVariant, TQVTVariant>> rows;
    for (auto& x : Values())
      for (auto& y : Values()) {
        // Copies are made because x is needed again for the next y, so moving it would empty the
        // later rows.
        TQVTVariant a, b;
        a.Assign(x, true);
        b.Assign(y, true);
        rows.emplace_back(std::move(a), std::move(b));
      }
    return rows;
  }
  std::vector<std::pair<TQVTVariant, TQVTVariant>> Singles(std::vector<TQVTVariant> (*Values)()) {
    std::vector<std::pair<TQVTVariant, TQVTVariant>> rows;
    // Each value is used once and can be moved. The null only fills the unused half of the pair.
    for (auto& x : Values()) rows.emplace_back(std::move(x), Null());
    return rows;
  }
  // The order of the values, with null last, is part of the expected tables, as it is in Texts and
  // Bools. A new value here adds columns to each table built from it.
  static std::vector<TQVTVariant> Ints() {
    std::vector<TQVTVariant> v;
    v.push_back(Int(1));
    v.push_back(Int(2));
    v.push_back(Null());
    return v;
  }
  static std::vector<TQVTVariant> Texts() {
    std::vector<TQVTVariant> v;
    v.push_back(Text("a"));
    v.push_back(Text("b"));
    v.push_back(Null());
    return v;
  }
  static std::vector<TQVTVariant> Bools() {
    std::vector<TQVTVariant> v;
    v.push_back(Bool(true));
    v.push_back(Bool(false));
    v.push_back(Null());
    return v;
  }
};

TEST_F(TruthTableTest, ComparisonsOfTwoFields) {
  // Rows: (1,1) (1,2) (1,N) (2,1) (2,2) (2,N) (N,1) (N,2) (N,N).
  struct Case {
    const char* Condition;
    const char* Table;
  };
  // A comparison with a null on either side is null in SQL but plain false in a filter, even for
  // (N,N). NOT makes this visible: for (1,N) the SQL side stays null, while the filter turns its
  // false into true.
  const Case kCases[] = {
      {"a = b", "T|T F|F N|F F|F T|T N|F N|F N|F N|F"},
      {"a <> b", "F|F T|T N|F T|T F|F N|F N|F N|F N|F"},
      {"a < b", "F|F T|T N|F F|F F|F N|F N|F N|F N|F"},
      {"a > b", "F|F F|F N|F T|T F|F N|F N|F N|F N|F"},
      {"a <= b", "T|T T|T N|F F|F T|T N|F N|F N|F N|F"},
      {"a >= b", "T|T F|F N|F T|T T|T N|F N|F N|F N|F"},
      {"NOT (a = b)", "F|F T|T N|T T|T F|F N|T N|T N|T N|T"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Table(c.Condition, 0, 1, Pairs(Ints)), c.Table) << c.Condition;
}

// Boolean fields keep their null in filters too, so both sides of each entry agree here, unlike in
// the comparisons of two fields. False settles AND and true settles OR whatever the other operand
// is: (F,N) gives F for AND, and (T,N) gives T for OR.
TEST_F(TruthTableTest, LogicalOperators) {
  // Rows: (T,T) (T,F) (T,N) (F,T) (F,F) (F,N) (N,T) (N,F) (N,N).
  EXPECT_EQ(Table("p AND q", 3, 4, Pairs(Bools)), "T|T F|F N|N F|F F|F F|F N|N F|F N|N");
  EXPECT_EQ(Table("p OR q", 3, 4, Pairs(Bools)), "T|T T|T T|T T|T F|F N|N T|T N|N N|N");
  EXPECT_EQ(Table("NOT p", 3, -1, Singles(Bools)), "F|F T|T N|N");
  // IS TRUE and IS NOT TRUE pass a null on as null. Of the three tests on p, IS UNKNOWN is the one
  // that answers it with true or false.
  EXPECT_EQ(Table("p IS TRUE", 3, -1, Singles(Bools)), "T|T F|F N|N");
  EXPECT_EQ(Table("p IS NOT TRUE", 3, -1, Singles(Bools)), "F|F T|T N|N");
  EXPECT_EQ(Table("p IS UNKNOWN", 3, -1, Singles(Bools)), "F|F F|F T|T");
}

TEST_F(TruthTableTest, PredicatesAndConstants) {
  // Rows: a or s = 1 / 'a', 2 / 'b', NULL.
  struct Case {
    const char* Condition;
    int Field;
    const char* Table;
  };
  // Against a constant, a filter can find nulls: a = NULL is true for the null row, and s < 'b'
  // and s <> 'a' accept it as well, while a = 1 rejects it. IN and BETWEEN leave a null field null
  // in both forms. For a = 2, IN (1, NULL) is null in SQL and false in the filter, and BETWEEN
  // NULL AND 1 is false because 2 already exceeds the upper bound. IN, BETWEEN and CASE match 'a'
  // with 'A' although the case-insensitive flag is off.
  const Case kCases[] = {
      {"a = 1", 0, "T|T F|F N|F"},
      {"a = NULL", 0, "N|F N|F N|T"},
      {"a <> NULL", 0, "N|T N|T N|F"},
      {"a IN (1)", 0, "T|T F|F N|N"},
      {"a IN (1, NULL)", 0, "T|T N|F N|N"},
      {"a NOT IN (1, NULL)", 0, "F|F N|T N|N"},
      {"a BETWEEN 1 AND 1", 0, "T|T F|F N|N"},
      {"a NOT BETWEEN 1 AND 1", 0, "F|F T|T N|N"},
      {"a BETWEEN NULL AND 1", 0, "N|N F|N N|N"},
      {"a IS NULL", 0, "F|F F|F T|T"},
      {"a IS NOT NULL", 0, "T|T T|T F|F"},
      {"s = 'a'", 2, "T|T F|F N|F"},
      {"s < 'b'", 2, "T|T F|F N|T"},
      {"s <> 'a'", 2, "F|F T|T N|T"},
      {"s LIKE 'a%'", 2, "T|T F|F N|F"},
      {"s NOT LIKE 'a%'", 2, "F|F T|T N|T"},
      {"s IN ('A')", 2, "T|T F|F N|N"},
      {"s BETWEEN 'A' AND 'A'", 2, "T|T F|F N|N"},
      {"CASE s WHEN 'A' THEN TRUE ELSE FALSE END", 2, "T|T F|F F|F"},
  };
  for (const Case& c : kCases) {
    // The value type has to follow the field: field 0 takes integers and field 2 takes text.
    auto rows = c.Field == 0 ? Singles(Ints) : Singles(Texts);
    EXPECT_EQ(Table(c.Condition, c.Field, -1, rows), c.Table) << c.Condition;
  }
}

TEST(ExprNodeTest, ConstantExpressions) {
  struct Case {
    const char* Expr;
    const char* Value;
  };
  // Integer division drops the fraction towards zero, so -7 / 2 is -3. Null adds nothing to a
  // concatenation, and a null in CASE never equals a WHEN value, not even NULL. Dates differ in
  // days: 2024 is a leap year, so 1 February to 1 March is 29, and twelve hours are 0.5. Adding
  // 0.25 to 18:00 adds six hours and reaches midnight of the next day. CAST to INTEGER cuts 1.7 to
  // 1, and CAST to VARCHAR(3) cuts the text.
  const Case kCases[] = {
      {"1 + 2 * 3", "7"},
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"2147483647 + 1", "2147483648"},
      {"1.5 * 2", "3"},
      {"'ab' || 'cd' || 1", "abcd1"},
      {"'ab' || NULL", "ab"},
      {"ABS(-3) + SQR(3)", "12"},
      {"CEIL(1.2) + FLOOR(-1.2)", "0"},
      {"SIGN(-5)", "-1"},
      {"SQRT(4)", "2"},
      {"POWER(2, 10)", "1024"},
      {"LOG(EXP(2))", "2"},
      {"COALESCE(NULL, NULL, 3)", "3"},
      {"COALESCE(NULL, NULL)", "N"},
      {"CASE WHEN 1 = 1 THEN 'a' ELSE 'b' END", "a"},
      {"CASE WHEN 1 = NULL THEN 'a' ELSE 'b' END", "b"},
      {"CASE 2 WHEN 1 THEN 'x' WHEN 2 THEN 'y' END", "y"},
      {"CASE 3 WHEN 1 THEN 'x' END", "N"},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "2"},
      {"CASE 'abc' WHEN 'ABC' THEN 1 END", "1"},
      {"CAST(123 AS VARCHAR)", "123"},
      {"CAST('hello' AS VARCHAR(3))", "hel"},
      {"CAST('12' AS INTEGER) + 1", "13"},
      {"CAST(1.7 AS INTEGER)", "1"},
      {"CAST(2.5 AS VARCHAR)", "2.5"},
      {"CAST(1 AS BOOLEAN)", "T"},
      {"DATE '2024-03-01' - DATE '2024-02-01'", "29"},
      {"DATE '2024-01-31' + 1", "2024-02-01"},
      {"DATE '2024-01-31' - 31", "2023-12-31"},
      {"TIMESTAMP '2024-01-01 12:00:00' - TIMESTAMP '2024-01-01 00:00:00'", "0.5"},
      {"TIMESTAMP '2024-01-01 18:00:00' + 0.25", "2024-01-02 00:00:00"},
      {"'2024-01-02' - DATE '2024-01-01'", "1"},
      {"EXTRACT(YEAR FROM DATE '2024-03-05') + EXTRACT(DAY FROM DATE '2024-03-05')", "2029"},
      {"EXTRACT(MINUTE FROM TIME '13:04:05')", "4"},
  };
  for (const Case& c : kCases) EXPECT_EQ(EvalValue(c.Expr), c.Value) << c.Expr;
}

TEST(ExprNodeTest, EvaluationErrors) {
  struct Case {
    const char* Expr;
    int32_t Code;
  };
  // The sum 2147483646 + 2 raises although 2147483647 + 1 in ConstantExpressions gives the same
  // total without an error, so the outcome depends on the operands and not just on the sum.
  const Case kCases[] = {
      {"2147483646 + 2", kErrNumericOverflow}, {"1 / 0", kErrDivision},
      {"SQRT(-1)", kErrMathArgumentDomain},    {"LOG(0)", kErrMathArgumentDomain},
      {"ACOS(2)", kErrMathArgumentDomain},     {"POWER(0, -1)", kErrMathArgumentDomain},
      {"EXP(1000)", kErrNumericOverflow},      {"CEIL(1E20)", kErrNumericOverflow},
      {"RAND(0)", kErrMathArgumentDomain},     {"CAST('x' AS INTEGER)", kErrConversionFailed},
  };
  for (const Case& c : kCases) {
    // Parsing stays outside RaisedBy: these errors must wait for evaluation, and a parser that
    // computed constants early would fail the test here.
    testing::TParsedValue p = ParseValue(c.Expr);
    ASSERT_TRUE(p.Expr->Root()) << c.Expr;
    EXPECT_EQ(testing::RaisedBy([&] { p.Expr->GetValue(true); }).Code, c.Code) << c.Expr;
  }
  // An expression that was never parsed has no value to turn into a boolean, and GetResult raises
  // rather than answering false.
  testing::ExpectRaisedMessage([] { TQVTExpression().GetResult(); }, kErrExpressionValueIsNull,
                               "Value is Null");
}

TEST(ExprNodeTest, ResultTypesAndSizes) {
  TFakeCursor cursor({{"i", aftInteger, 0},
                      {"s", aftString, 8},
                      {"d", aftDate, 0},
                      {"w", aftWord, 0},
                      {"c", aftCurrency, 0}});
  struct Case {
    const char* Expr;
    TQVTAdvancedFieldType Type;
    int32_t Size;
  };
  // A text size must hold the longest value of the source type: 11 characters for a 32-bit integer
  // such as -2147483648, and 5 for an unsigned 16-bit 65535. Concatenation adds its parts, so
  // 'abc' || s is 3 + 8 = 11. SUM widens an integer to 64 bits, AVG of integers is a double, and
  // negating the unsigned w gives a signed type. CASE ignores the untyped NULL branch and takes
  // type and size from s.
  const Case kCases[] = {
      {"CAST(123 AS VARCHAR)", aftString, 11},
      {"CAST(i AS VARCHAR)", aftString, 11},
      {"CAST(d AS VARCHAR)", aftString, 26},
      {"CAST(s AS VARCHAR(3))", aftString, 3},
      {"CAST(w AS WIDESTRING)", aftWideString, 5},
      {"CAST(c AS VARCHAR)", aftString, 21},
      {"'abc' || s", aftString, 11},
      {"s", aftString, 8},
      {"i + 1", aftInteger, 0},
      {"i + 1.5", aftDouble, 0},
      {"-w", aftSmallint, 0},
      {"d - d", aftDouble, 0},
      {"d + 1", aftDate, 0},
      {"SUM(i)", aftLargeint, 0},
      {"SUM(c)", aftCurrency, 0},
      {"SUM(1.5)", aftDouble, 0},
      {"AVG(i)", aftDouble, 0},
      {"MIN(s)", aftString, 8},
      {"COUNT(*)", aftInteger, 0},
      {"ROUND(1.5)", aftInteger, 0},
      {"ROUND(1.5, 1)", aftDouble, 0},
      {"CEIL(1.5)", aftInteger, 0},
      {"SQRT(2)", aftDouble, 0},
      {"ABS(w)", aftWord, 0},
      {"EXTRACT(DAY FROM d)", aftWord, 0},
      {"CASE WHEN i > 1 THEN s ELSE NULL END", aftString, 8},
      {"COALESCE(i, 1.5)", aftDouble, 0},
      {"SYSDATE", aftDateTime, 0},
      {"ROWNUM", aftInteger, 0},
  };
  for (const Case& c : kCases) {
    testing::TParsedValue p = ParseValue(c.Expr);
    ASSERT_TRUE(p.Expr->Root()) << c.Expr;
    // Field types and sizes come from the cursor, so binding must precede the questions below. No
    // value is ever computed here.
    p.Expr->AssignCursor(&cursor, nullptr, nullptr);
    EXPECT_EQ(p.Expr->GetDataType(), c.Type) << c.Expr;
    EXPECT_EQ(p.Expr->GetDataSize(), c.Size) << c.Expr;
  }
}

TEST(ExprNodeTest, AggregatesSkipNullsAndDoNotWrap) {
  TFakeCursor cursor({{"i", aftInteger, 0}, {"s", aftString, 8}});
  // Follows the life of an aggregate: bind, Init once, one Accumulate for each stored row, then
  // read the result. Each call parses afresh, so no total carries over from one check to the next.
  auto run = [&](const char* Expr, const std::vector<TQVTVariant>& Rows, int Field) {
    testing::TParsedValue p = ParseValue(Expr);
    p.Expr->AssignCursor(&cursor, nullptr, nullptr);
    p.Expr->Init();
    for (const TQVTVariant& r : Rows) {
      cursor.Set(Field, r);
      p.Expr->Accumulate();
    }
    return Show(p.Expr->GetValue(true));
  };
  std::vector<TQVTVariant> ints;
  // Null comes first to show that MIN and MAX do not start from it. Of the five rows three count:
  // the sum is 6, COUNT(i) is 3 and AVG is 6 / 3 = 2, while COUNT(*) counts all 5.
  ints.push_back(Null());
  ints.push_back(Int(3));
  ints.push_back(Int(1));
  ints.push_back(Null());
  ints.push_back(Int(2));
  EXPECT_EQ(run("SUM(i)", ints, 0), "6");
  EXPECT_EQ(run("MIN(i)", ints, 0), "1");
  EXPECT_EQ(run("MAX(i)", ints, 0), "3");
  EXPECT_EQ(run("COUNT(i)", ints, 0), "3");
  EXPECT_EQ(run("COUNT(*)", ints, 0), "5");
  EXPECT_EQ(run("AVG(i)", ints, 0), "2");
  std::vector<TQVTVariant> twoInts;
  twoInts.push_back(Int(1));
  twoInts.push_back(Int(2));
  // The sum 3 over 2 rows must keep its fraction although both inputs are integers.
  EXPECT_EQ(run("AVG(i)", twoInts, 0), "1.5");
  std::vector<TQVTVariant> nulls;
  nulls.push_back(Null());
  nulls.push_back(Null());
  // With nothing but nulls there is no value to report, so the result is null rather than 0, and
  // COUNT alone gives 0. An input without rows gives SUM the same null.
  EXPECT_EQ(run("SUM(i)", nulls, 0), "N");
  EXPECT_EQ(run("MAX(i)", nulls, 0), "N");
  EXPECT_EQ(run("AVG(i)", nulls, 0), "N");
  EXPECT_EQ(run("COUNT(i)", nulls, 0), "0");
  EXPECT_EQ(run("SUM(i)", {}, 0), "N");
  // 32-bit values add up beyond 32 bits.
  std::vector<TQVTVariant> big;
  // The total is 2147483647 + 2147483647 + 2 = 4294967296, which is 2 to the power of 32. A 32-bit
  // sum would wrap round to 0.
  big.push_back(Int(INT32_MAX));
  big.push_back(Int(INT32_MAX));
  big.push_back(Int(2));
  EXPECT_EQ(run("SUM(i)", big, 0), "4294967296");
  std::vector<TQVTVariant> texts;
  texts.push_back(Null());
  texts.push_back(Text("a"));
  texts.push_back(Text("B"));
  // Text is ordered without regard to case. By byte value 'B' comes before 'a', and the two
  // results would change places.
  EXPECT_EQ(run("MAX(s)", texts, 1), "B");
  EXPECT_EQ(run("MIN(s)", texts, 1), "a");
  EXPECT_EQ(testing::RaisedBy([&] { run("SUM(s)", texts, 1); }).Code, kErrSumNotNumeric);
  EXPECT_EQ(testing::RaisedBy([&] { run("AVG(s)", texts, 1); }).Code, kErrAvgNotNumeric);

  // A 64-bit sum that leaves the range raises instead of wrapping.
  auto sum =
      std::make_unique<TQVTExprNodeAggregated>(doSUM, std::make_unique<TQVTExprNodeConst>(), false);
  // The node is built by hand with a constant as its argument, so it needs neither parser nor
  // cursor. Clear sets the 64-bit type before the value is stored.
  sum->Child(0)->Value.Clear(bftSignedInt64);
  sum->Child(0)->Value.SetAsInt64(INT64_MAX);
  sum->Init();
  // The first call brings the total to INT64_MAX, which still fits. The second would double it and
  // must raise.
  sum->Accumulate();
  EXPECT_EQ(testing::RaisedBy([&] { sum->Accumulate(); }).Code, kErrNumericOverflow);
}

// Each GetValue moves the counter on, whether or not the row has changed. Code that evaluates such
// an expression twice for one row therefore gets two numbers.
TEST(ExprNodeTest, RownumCountsItsEvaluations) {
  testing::TParsedValue p = ParseValue("ROWNUM");
  EXPECT_EQ(Show(p.Expr->GetValue(true)), "1");
  EXPECT_EQ(Show(p.Expr->GetValue(true)), "2");
  EXPECT_EQ(Show(p.Expr->GetValue(true)), "3");
}

TEST(ExprNodeTest, WideConstantAgainstAnsiFieldComparesAsWideText) {
  TFakeCursor cursor({{"s", aftString, 8}});
  TQVTSQLParams params;
  TQVTSQLParam& p = params.AddCreated();
  p.Name = "w";
  p.SetDataType(bftWideVarchar);
  auto check = [&](std::u16string Param, std::string Field) {
    p.SetAsWideString(Param);
    cursor.SetText(0, Field);
    // The condition is parsed anew after parameter and field are set, so neither value can linger
    // from an earlier check.
    auto e = ParseCondition("s = :w", &cursor, &params);
    return Show(e->GetValue(true));
  };
  // The field holds the UTF-8 text of four accented or symbol characters and two plain t's, which
  // is what the UTF-8 bytes of the parameter look like when read one byte at a time. The next
  // check stores those bytes themselves and must match, so 8-bit text is converted as UTF-8 before
  // comparing.
  EXPECT_EQ(check(u"\u00e9t\u00e9", "\u00c3\u00a9t\u00c3\u00a9"), "F");
  EXPECT_EQ(check(u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"), "T");
  // A character with no 8-bit form never matches the replacement character.
  EXPECT_EQ(check(std::u16string(1, char16_t(0xD800)), "?"), "F");
}

TEST(ExprNodeTest, FieldBinding) {
  TFakeCursor cursor({{"a", aftInteger, 0}});
  // Giving ParseCondition a cursor binds the names at once, so an unknown field already raises
  // inside this call.
  testing::ExpectRaisedMessage([&] { ParseCondition("zz = 1", &cursor); }, kErrFieldNotFound,
                               "Field 'zz' not found");
  // Without a cursor the parse succeeds and leaves the field unbound. Binding it to no cursor
  // raises, and so does evaluating it while it is unbound.
  auto e = ParseCondition("a = 1");
  testing::ExpectRaisedMessage([&] { e->AssignCursor(nullptr, nullptr, nullptr); }, kErrNoCursor,
                               "Value is Null");
  testing::ExpectRaisedMessage([&] { e->GetValue(true); }, kErrNoDataSource,
                               "Dataset and AO not assigned");
  // A record buffer given later is read from then on.
  e->AssignCursor(&cursor, nullptr, nullptr);
  TFakeCursor other({{"a", aftInteger, 0}});
  // The two rows differ so that the result tells which buffer was read: 2 in the cursor's own
  // gives false, and 1 in the other gives true without binding again.
  other.SetInt(0, 1);
  cursor.SetInt(0, 2);
  EXPECT_EQ(Show(e->GetValue(true)), "F");
  e->AssignCursorBuffer(other.Buffer(), false);
  EXPECT_EQ(Show(e->GetValue(true)), "T");
  std::string table, field;
  testing::TParsedValue v = ParseValue("t.a");
  EXPECT_TRUE(v.Expr->IsField());
  v.Expr->GetFieldInfo(table, field);
  EXPECT_EQ(table + "." + field, "t.a");
  // The root of e is a comparison and not a bare field, so there is no table and field name to
  // give.
  testing::ExpectRaisedMessage([&] { e->GetFieldInfo(table, field); }, kErrNodeNotField,
                               "Node is not a field");
}

// The rows of a relational operator: fields "t.x" and "u.x", "u.y".
class TFakeAO : public TQVTExprAO {
 public:
  // One column of the operator's single row. Its position in Fields is the field number that the
  // other methods take.
  struct TField {
    std::string Table, Name;
    int64_t Value;
    bool Visible;
  };
  std::vector<TField> Fields;
  bool Grouping = false;
  // Returns the number of matches, which lets the caller tell a missing name (0) from an ambiguous
  // one (2 or more). An empty table name matches the columns of every table, and OnlyVisible
  // leaves hidden ones out.
  int32_t FieldExists(std::string_view TableName, std::string_view FieldName, bool OnlyVisible,
                      int32_t& FieldNo) const override {
    int32_t count = 0;
    for (size_t i = 0; i < Fields.size(); ++i) {
      const TField& f = Fields[i];
      if ((OnlyVisible && !f.Visible) || !SameName(f.Name, FieldName) ||
          (!TableName.empty() && !SameName(f.Table, TableName)))
        continue;
      // The first match sets FieldNo, and later ones only raise the count. With no match FieldNo
      // keeps the caller's value.
      if (count++ == 0) FieldNo = static_cast<int32_t>(i);
    }
    return count;
  }
  // The value is handed out as a 32-bit integer, in line with the aftInteger that FieldType
  // reports. FieldNo has to be an index that FieldExists found.
  void GetFieldValue(int32_t FieldNo, TQVTVariant& Value) override {
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(static_cast<int32_t>(Fields[static_cast<size_t>(FieldNo)].Value));
  }
  TQVTAdvancedFieldType FieldType(int32_t) const override { return aftInteger; }
  int32_t FieldSize(int32_t) const override { return 0; }
  bool IsGrouping() const override { return Grouping; }
};

TEST(ExprNodeTest, OperatorBindingAndAssignability) {
  TFakeAO ao;
  // The name x exists in both t and u and is ambiguous without a table, while y is unique but
  // hidden.
  ao.Fields = {{"t", "x", 1, true}, {"u", "x", 2, true}, {"u", "y", 3, false}};
  TFakeAO outer;
  outer.Fields = {{"o", "z", 10, true}};
  testing::TParsedValue p = ParseValue("t.x + u.x + y");
  p.Expr->AssignAO(&ao, nullptr, nullptr);
  // The hidden y binds all the same, which gives 1 + 2 + 3 = 6.
  EXPECT_EQ(Show(p.Expr->GetValue(true)), "6");
  // An ambiguous name binds to nothing in the operator, then fails.
  testing::TParsedValue amb = ParseValue("x");
  testing::ExpectRaisedMessage([&] { amb.Expr->AssignAO(&ao, nullptr, nullptr); },
                               kErrAOFieldNotFound, "Field 'x' not found");
  testing::TParsedValue missing = ParseValue("q.w");
  testing::ExpectRaisedMessage([&] { missing.Expr->AssignAO(&ao, nullptr, nullptr); },
                               kErrAOFieldNotFound, "Field 'q.w' not found");
  // A column of the outer query marks the reference and binds to it.
  testing::TParsedValue corr = ParseValue("t.x + z");
  EXPECT_TRUE(corr.Expr->Root()->CanBeAssigned(&ao, &outer, nullptr, false));
  corr.Expr->AssignAO(&ao, &outer, nullptr);
  // The row gives t.x = 1 and the outer row z = 10, so each name must have been read from its own
  // operator.
  EXPECT_EQ(Show(corr.Expr->GetValue(true)), "11");
  EXPECT_FALSE(ParseValue("w").Expr->Root()->CanBeAssigned(&ao, &outer, nullptr, false));
  // Hidden fields are not offered to HAVING.
  EXPECT_TRUE(ParseValue("y").Expr->Root()->CanBeAssigned(&ao, nullptr, nullptr, false));
  EXPECT_FALSE(ParseValue("y").Expr->Root()->CanBeAssigned(&ao, nullptr, nullptr, true));
  // Aggregates belong to grouping operators only.
  testing::TParsedValue sum = ParseValue("SUM(t.x)");
  EXPECT_FALSE(sum.Expr->Root()->CanBeAssigned(&ao, nullptr, nullptr, false));
  // The tree is unchanged, so the answer has to come from asking the operator each time and not
  // from a result kept earlier.
  ao.Grouping = true;
  EXPECT_TRUE(sum.Expr->Root()->CanBeAssigned(&ao, nullptr, nullptr, false));
}

// --- filters and Locate ---------------------------------------------------------------------

struct TRow {
  // An empty optional is a null field.
  std::optional<int64_t> Id;
  std::optional<std::string> Name;
};

// Each filter is paired with a plain C++ predicate that states the expected choice without using
// the engine, and both are asked about every row.
TEST(ExprFilterTest, FilterSelectsTheRowsAnIndependentPredicateSelects) {
  const std::vector<TRow> rows = {{1, "Jones"},      {2, "jonas"},
                                  {3, std::nullopt}, {std::nullopt, "Smith"},
                                  {5, "Jo"},         {6, "Adams"}};
  TFakeCursor cursor({{"Id", aftInteger, 0}, {"Name", aftString, 20}});
  struct Case {
    const char* Filter;
    bool CaseInsensitive;
    bool PartialKey;
    std::function<bool(const TRow&)> Expected;
  };
  // The '*' is a wildcard only with the partial-key flag; without it 'Jo*' is compared as it
  // stands and no row has that name. A null name passes Name < 'B' and Name <> 'Jo', while a null
  // id fails both Id > 2 and Id < 3, and the predicates spell out this difference.
  const Case kCases[] = {
      {"Id > 2", false, false, [](const TRow& r) { return r.Id && *r.Id > 2; }},
      {"Id < 3", false, false, [](const TRow& r) { return r.Id && *r.Id < 3; }},
      {"Name = 'Jo*'", false, true,
       [](const TRow& r) { return r.Name && r.Name->rfind("Jo", 0) == 0; }},
      {"Name = 'jo*'", true, true,
       [](const TRow& r) {
         return r.Name && (r.Name->rfind("Jo", 0) == 0 || r.Name->rfind("jo", 0) == 0);
       }},
      {"Name = 'Jo*'", false, false, [](const TRow&) { return false; }},
      {"Name < 'B'", false, false, [](const TRow& r) { return !r.Name || *r.Name == "Adams"; }},
      {"Id >= 2 AND Name <> 'Jo'", false, false,
       [](const TRow& r) { return r.Id && *r.Id >= 2 && (!r.Name || *r.Name != "Jo"); }},
      {"Id IS NULL OR Id = 1", false, false, [](const TRow& r) { return !r.Id || *r.Id == 1; }},
      {"Id IN (1, 5, 6)", false, false,
       [](const TRow& r) { return r.Id && (*r.Id == 1 || *r.Id == 5 || *r.Id == 6); }},
      {"Name = NULL", false, false, [](const TRow& r) { return !r.Name; }},
  };
  for (const Case& c : kCases) {
    TQVTExpression filter;
    filter.ParseForFilter(&cursor, c.Filter, c.CaseInsensitive, c.PartialKey);
    for (const TRow& r : rows) {
      // The cursor is shared by all rows, so every field is either set or made null. Skipping a
      // null would leave the previous row's value in place.
      if (r.Id)
        cursor.SetInt(0, *r.Id);
      else
        cursor.SetNull(0);
      if (r.Name)
        cursor.SetText(1, *r.Name);
      else
        cursor.SetNull(1);
      EXPECT_EQ(filter.GetResult(), c.Expected(r))
          << c.Filter << " on " << (r.Id ? std::to_string(*r.Id) : "NULL");
    }
  }
}

TEST(ExprFilterTest, TextAfterTheConditionIsAnError) {
  TFakeCursor cursor({{"A", aftInteger, 0}, {"B", aftInteger, 0}});
  TQVTExpression filter;
  testing::ExpectRaisedMessage(
      [&] { filter.ParseForFilter(&cursor, "A = 1 ADN B = 2", false, false); },
      kErrFilterTrailingText, "End of filter expected, but 'ADN' found at line 1, column 7");
  // A failed parse leaves no partial condition behind: A = 1 on its own was complete, yet it must
  // not be kept as the filter.
  EXPECT_TRUE(filter.IsEmpty());
  // The semicolon is passed over and the error points at the text after it: B is at column 8,
  // counted from 1.
  testing::ExpectRaisedMessage(
      [&] { filter.ParseForFilter(&cursor, "A = 1; B = 2", false, false); }, kErrFilterTrailingText,
      "End of filter expected, but 'B' found at line 1, column 8");
  testing::ExpectRaisedMessage([&] { filter.ParseForFilter(&cursor, " -- nothing", false, false); },
                               kErrBlankCommand, "Blank SQL command");
  // ParseForFilter is given no parameters here, so a parameter name has nothing to resolve to.
  testing::ExpectRaisedMessage([&] { filter.ParseForFilter(&cursor, "A = :p", false, false); },
                               kErrLexParameterNotFound, "Value for parameter 'p' not found");
}

TEST(ExprFilterTest, LocateAndRecordMatch) {
  TFakeCursor cursor({{"Id", aftInteger, 0}, {"Name", aftString, 20}, {"Day", aftDate, 0}});
  cursor.SetInt(0, 7);
  cursor.SetText(1, "Smith");
  cursor.SetNull(2);
  TQVTExpression e;
  std::vector<TQVTVariant> keys;
  // Keys are matched to the field names by position, 7 with Id and 'smi' with Name. Both must hold
  // for the record to be found.
  keys.push_back(Int(7));
  keys.push_back(Text("smi"));
  e.ParseForLocate(&cursor, "Id; Name", keys, true, true);
  EXPECT_TRUE(e.GetResult());
  // Switching off the first flag alone loses the match, as 'smi' no longer finds 'Smith'. Each
  // parse on e replaces the condition before it.
  e.ParseForLocate(&cursor, "Id;Name", keys, false, true);
  EXPECT_FALSE(e.GetResult());
  e.ParseForLocate(&cursor, "Day", Null(), false, false);
  EXPECT_TRUE(e.GetResult());  // a null key finds a null field
  // Two keys against one name are refused outright, and the surplus key is not dropped.
  testing::ExpectRaisedMessage([&] { e.ParseForLocate(&cursor, "Id", keys, false, false); },
                               kErrLocateCountMismatch,
                               "Count of FieldNames (1) not equal counts of KeyValues (2)");
  // A numeric key for a date field is a date-time value.
  TQVTVariant day(bftDate);
  day.SetAsTDate(45000);
  cursor.Set(2, day);
  TQVTVariant key(bftDouble);
  key.SetAsDouble(45000);
  // The name 'day' finds the field Day, and the double 45000 equals the date stored with the same
  // day number.
  e.ParseForLocate(&cursor, "day", key, false, false);
  EXPECT_TRUE(e.GetResult());
  // The field stands on the left of the operator: 7 > 6 holds, and 7 < 6 below does not.
  e.ParseForIsAnyRecordMatchCondition(&cursor, "Id", doGT, Int(6));
  EXPECT_TRUE(e.GetResult());
  e.ParseForIsAnyRecordMatchCondition(&cursor, "Id", doLT, Int(6));
  EXPECT_FALSE(e.GetResult());
}

// --- sub-queries ------------------------------------------------------------------------------

// Query expressions "SELECT <name> ..." up to the closing parenthesis; each
// name has its rows of values.
class TFakeRunner : public TQVTSubqueryRunner, public TQVTExprQueryContext {
 public:
  // What one named query will answer. Fields is reported separately from the rows, which lets a
  // test claim a column count that the rows do not have.
  struct TQuery {
    std::vector<std::vector<TQVTVariant>> Rows;
    int32_t Fields = 1;
    bool Correlated = false;
    bool Throw = false;
  };
  // Commands keep references to these entries. A map does not move its elements when others are
  // added, and a change made to an entry after parsing is seen by the commands that already exist.
  std::map<std::string, TQuery> Queries;
  int Executions = 0;
  int Locates = 0;
  // The outer row's buffer that was current during the last Execute, kept because it may be
  // exchanged again by the time a test looks.
  uint8_t* BufferSeen = nullptr;
  TQVTExprCursor* CursorSeen = nullptr;

  class TCommand : public TQVTSubqueryCommand {
   public:
    // The command owns neither the runner nor the query, so the runner must outlive each
    // expression parsed with it.
    TCommand(TFakeRunner& R, TQuery& Q) : FR(R), FQ(Q) {}
    bool CanBeAssignedWithoutOuterQuery() override { return !FQ.Correlated; }
    TQVTAdvancedFieldType FirstFieldType() override { return aftInteger; }
    int32_t FirstFieldSize() override { return 0; }
    void Execute(TQVTExprAO*, TQVTExprCursor* OuterCursor) override {
      // The run is recorded before the query can throw, so a failing one is counted too.
      ++FR.Executions;
      FR.CursorSeen = OuterCursor;
      FR.BufferSeen = OuterCursor ? OuterCursor->CurrentRecordBuffer() : nullptr;
      if (FQ.Throw) QVTRaise(20999, "query failed");
    }
    int32_t FieldCount() override { return FQ.Fields; }
    int64_t RecordCount() override { return static_cast<int64_t>(FQ.Rows.size()); }
    void GetFieldValue(int64_t RowNo, int32_t FieldNo, TQVTVariant& Value) override {
      Value.Assign(FQ.Rows[static_cast<size_t>(RowNo)][static_cast<size_t>(FieldNo)], true);
    }
    bool LocateFirstField(const TQVTVariant& Value) override {
      ++FR.Locates;
      // A null row never counts as a match, and false therefore does not reveal whether the rows
      // contained a null.
      for (auto& r : FQ.Rows)
        if (!r[0].IsNull() && r[0].Compare(Value, true, false, false) == cmprEqual) return true;
      return false;
    }

   private:
    TFakeRunner& FR;
    TQuery& FQ;
  };

  // Enters with SELECT as the current token, takes the next one as the query's name and skips to
  // the closing parenthesis. An unknown name makes at() throw.
  std::unique_ptr<TQVTSubqueryCommand> ParseSubquery(TQVTLexer& Lexer,
                                                     TQVTExprQueryContext*) override {
    TToken t;
    Lexer.GetNextToken(t);  // after SELECT
    TQuery& q = Queries.at(t.Text);
    int depth = 0;
    while (Lexer.GetCurrentToken(t)) {
      if (t.TokenType == tktLeftParenthesis) ++depth;
      // A right parenthesis at depth 0 belongs to the caller's opening one, so the loop ends with
      // it still the current token for the parser to consume. One at a greater depth closes a
      // nested pair and lowers the depth.
      if (t.TokenType == tktRightParenthesis && depth-- == 0) break;
      Lexer.GetNextToken(t);
    }
    return std::make_unique<TCommand>(*this, q);
  }
  std::string DatabaseName() const override { return "db"; }
  std::string SessionName() const override { return "s"; }
  TQVTSubqueryRunner* SubqueryRunner() override { return this; }
  std::unique_ptr<TQVTLastAutoincSource> OpenLastAutoinc(std::string_view, std::string_view,
                                                         std::string_view Table, bool,
                                                         std::string_view Column) override {
    // The column id is the one name accepted, which gives the tests an unknown column to ask for.
    if (Column != "id") QVTRaise(kErrLastAutoincField, kMsgFieldNotFound, Column);
    struct TSource : TQVTLastAutoincSource {
      int64_t LastAutoinc() override { return 41; }
      TQVTAdvancedFieldType ColumnType() const override { return aftAutoIncLargeint; }
    };
    return std::make_unique<TSource>();
  }

  // Builds a query with one column, in which an empty optional becomes a null row. Using a name
  // again replaces the content of its entry.
  void Add(const std::string& Name, std::vector<std::optional<int64_t>> Values,
           bool Correlated = false) {
    TQuery q;
    q.Correlated = Correlated;
    for (auto v : Values) {
      std::vector<TQVTVariant> row;
      row.push_back(v ? Int(*v) : Null());
      q.Rows.push_back(std::move(row));
    }
    Queries[Name] = std::move(q);
  }
};

TEST(ExprSubqueryTest, QuantifiedComparisonsAndPredicates) {
  TFakeRunner runner;
  runner.Add("empty", {});
  runner.Add("one", {1});
  runner.Add("onenull", {1, std::nullopt});
  runner.Add("twothree", {2, 3});
  struct Case {
    const char* Condition;
    const char* Value;
  };
  // ALL over no rows is true and ANY is false. A null row leaves the answer open unless another
  // row settles it: 2 > ALL (1, NULL) is null, but 0 > ALL (1, NULL) is false because 0 > 1
  // already fails, and 1 = ANY (1, NULL) is true. EXISTS looks only at whether there are rows, and
  // extra parentheses change nothing.
  const Case kCases[] = {
      {"2 > ALL (SELECT empty)", "T"},     {"2 > ANY (SELECT empty)", "F"},
      {"2 > ALL (SELECT one)", "T"},       {"2 > ALL (SELECT twothree)", "F"},
      {"2 < SOME (SELECT twothree)", "T"}, {"2 > ALL (SELECT onenull)", "N"},
      {"0 > ALL (SELECT onenull)", "F"},   {"1 = ANY (SELECT onenull)", "T"},
      {"2 = ANY (SELECT onenull)", "N"},   {"2 IN (SELECT twothree)", "T"},
      {"1 IN (SELECT twothree)", "F"},     {"2 IN (SELECT onenull)", "N"},
      {"1 NOT IN (SELECT twothree)", "T"}, {"EXISTS (SELECT one)", "T"},
      {"EXISTS ((SELECT empty))", "F"},    {"NOT EXISTS (SELECT empty)", "T"},
      {"(SELECT one) = 1", "T"},           {"1 + (SELECT one) = 2", "T"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Show(ParseCondition(c.Condition, nullptr, nullptr, &runner)->GetValue(true)), c.Value)
        << c.Condition;
  // Parsing and evaluation both run inside RaisedBy, so the error may come from either.
  auto scalar = [&](const char* Text) {
    return testing::RaisedBy(
        [&] { ParseCondition(Text, nullptr, nullptr, &runner)->GetValue(true); });
  };
  EXPECT_EQ(scalar("(SELECT twothree) = 1").Text,
            "Subquery must have only one row - Native error: 20247");
  EXPECT_EQ(scalar("(SELECT empty) = 1").Text,
            "Subquery must have one row, but it contains 0 rows - Native error: 20249");
  // This changes the shared query for good, so it has to come after every check that uses "one" as
  // a single column.
  runner.Queries["one"].Fields = 2;
  EXPECT_EQ(scalar("1 IN (SELECT one)").Code, kErrSubqueryFieldCount);
}

TEST(ExprSubqueryTest, CorrelatedQueriesRunPerRowAndRestoreTheOuterBuffer) {
  TFakeRunner runner;
  runner.Add("fixed", {1, 2});
  runner.Add("outer", {1}, true);
  TFakeCursor cursor({{"a", aftInteger, 0}});
  cursor.SetInt(0, 1);
  auto e = ParseCondition("a IN (SELECT fixed)", &cursor, nullptr, &runner);
  // Parsing may run the query itself, so the count is taken afterwards and only the runs caused by
  // evaluation are compared.
  const int afterParse = runner.Executions;
  EXPECT_EQ(Show(e->GetValue(true)), "T");
  EXPECT_EQ(Show(e->GetValue(true)), "T");
  EXPECT_EQ(runner.Executions, afterParse + 1);  // uncorrelated: run once

  auto c = ParseCondition("EXISTS (SELECT outer)", &cursor, nullptr, &runner);
  uint8_t* outerBuffer = cursor.CurrentRecordBuffer();
  TFakeCursor nodeRow({{"a", aftInteger, 0}});
  // The expression now has a row buffer of its own while the cursor stays on its old one. For the
  // sub-query to see the expression's row, that buffer must be put into the cursor during the run
  // and taken out again.
  c->AssignCursorBuffer(nodeRow.Buffer(), false);
  const int before = runner.Executions;
  EXPECT_EQ(Show(c->GetValue(true)), "T");
  EXPECT_EQ(Show(c->GetValue(true)), "T");
  EXPECT_EQ(runner.Executions, before + 2);  // correlated: run per evaluation
  // The fake read this through the outer cursor, which proves that the exchange had happened
  // before Execute.
  EXPECT_EQ(runner.BufferSeen, nodeRow.Buffer());
  EXPECT_EQ(cursor.CurrentRecordBuffer(), outerBuffer);
  // A failing query gives the buffer back too.
  runner.Queries["outer"].Throw = true;
  // The command parsed earlier throws because it refers to the changed entry. The exchange must be
  // undone on this path too, or the outer query would go on with the wrong row.
  EXPECT_EQ(testing::RaisedBy([&] { c->GetValue(true); }).Code, 20999);
  EXPECT_EQ(cursor.CurrentRecordBuffer(), outerBuffer);
}

TEST(ExprSubqueryTest, InRemembersItsLastAnswerAndRowQueriesGiveTheirFields) {
  TFakeRunner runner;
  runner.Add("fixed", {1, 2});
  TFakeCursor cursor({{"a", aftInteger, 0}});
  auto e = ParseCondition("a IN (SELECT fixed)", &cursor, nullptr, &runner);
  // Child 1 of the IN node is its right operand, the sub-query. The cast is unchecked and relies
  // on this tree shape.
  TQVTExprNodeSubquery* sub = static_cast<TQVTExprNodeSubquery*>(e->Root()->Child(1));
  EXPECT_TRUE(sub->IsValueIn(Int(2)));
  EXPECT_TRUE(sub->IsValueIn(Int(2)));
  EXPECT_EQ(runner.Locates, 1);  // the same value again: the kept answer
  // A different value cannot use the kept answer and costs a second lookup.
  EXPECT_FALSE(sub->IsValueIn(Int(3)));
  EXPECT_EQ(runner.Locates, 2);

  // The entry is filled by hand because Add makes rows of one column only.
  TFakeRunner::TQuery row;
  row.Fields = 2;
  std::vector<TQVTVariant> values;
  values.push_back(Int(7));
  values.push_back(Text("x"));
  row.Rows.push_back(std::move(values));
  runner.Queries["pair"] = std::move(row);
  TQVTLexer lexer("(SELECT pair)", nullptr, false);
  lexer.GetNextCommand();
  TQVTExpression rowQuery;
  rowQuery.ParseForRowSubqueryExpression(&runner, &lexer);
  rowQuery.ResetSubqueryFieldValues();
  // Stops the test if no value was delivered, before the lines below dereference one. A field
  // number past the last column gives a null pointer instead of an error.
  ASSERT_NE(rowQuery.GetSubqueryFieldValue(1), nullptr);
  EXPECT_EQ(Show(rowQuery.GetSubqueryFieldValue(0)), "7");
  EXPECT_EQ(Show(rowQuery.GetSubqueryFieldValue(1)), "x");
  EXPECT_EQ(rowQuery.GetSubqueryFieldValue(2), nullptr);
  TQVTLexer blank("", nullptr, false);
  testing::ExpectRaisedMessage([&] { rowQuery.ParseForRowSubqueryExpression(&runner, &blank); },
                               kErrRowSubqueryEnd,
                               "Unexpected end of SQL command found at line 1, column 1");
}

TEST(ExprSubqueryTest, LastAutoincThroughTheContext) {
  TFakeRunner context;
  testing::TParsedValue p = ParseValue("LASTAUTOINC(t MEMORY, id) + 1", nullptr, &context);
  // The source reports 41 and the expression adds 1.
  EXPECT_EQ(Show(p.Expr->GetValue(true)), "42");
  EXPECT_EQ(DescribeTree(p.Expr->Root()), "(ADD (LASTAUTOINC:t[MEMORY].id) 1:INTEGER)");
  // Nothing is evaluated in this call, so the wrong column has to be noticed while parsing.
  testing::ExpectRaisedMessage([&] { ParseValue("LASTAUTOINC(t, nope)", nullptr, &context); },
                               kErrLastAutoincField, "Field 'nope' not found");
}

}  // namespace
}  // namespace qvt
