// Constant expressions against SQLite: where the dialects share a meaning,
// both must give the same answer; where the dialect deliberately differs
// (listed here and in docs/sql.md), both answers are pinned as they are.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "engine/core/exception.h"
#include "engine/sql/expr_test_support.h"
#include "engine/sql/expression.h"

namespace qvt {
namespace {

// A normalized result: null, a number, a text or an error.
struct TResult {
  enum TKind { kNull, kNumber, kText, kError } Kind = kNull;
  double Number = 0;
  std::string Text;

  std::string Show() const {
    switch (Kind) {
      case kNull:
        return "NULL";
      case kNumber: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", Number);
        return buf;
      }
      case kText:
        return "'" + Text + "'";
      default:
        return "error " + Text;
    }
  }
  bool Same(const TResult& O) const {
    if (Kind != O.Kind) return false;
    if (Kind == kNumber)
      return Number == O.Number ||
             std::fabs(Number - O.Number) <= 1e-12 * std::max(1.0, std::fabs(Number));
    return Text == O.Text;
  }
};

TResult FromVariant(const TQVTVariant* V) {
  TResult r;
  if (!V || V->IsNull()) return r;
  if (V->DataType() == bftLogical) {
    r.Kind = TResult::kNumber;
    r.Number = V->AsBoolean() ? 1 : 0;
  } else if (V->IsNumericDataType()) {
    r.Kind = TResult::kNumber;
    r.Number = V->AsDouble();
  } else {
    r.Kind = TResult::kText;
    r.Text = V->AsAnsiString();
  }
  return r;
}

// A condition ("c") or a value expression ("v") of the engine.
TResult Engine(char Kind, const std::string& Text) {
  try {
    if (Kind == 'c') {
      auto e = testing::ParseCondition(Text);
      return FromVariant(e->GetValue(true));
    }
    testing::TParsedValue p = testing::ParseValue(Text);
    if (!p.Expr->Root() || p.Rest != -1) return {TResult::kError, 0, "unparsed"};
    return FromVariant(p.Expr->GetValue(true));
  } catch (const EQVTException& e) {
    return {TResult::kError, 0, std::to_string(e.NativeError())};
  }
}

class TSqlite {
 public:
  TSqlite() { sqlite3_open(":memory:", &FDb); }
  ~TSqlite() { sqlite3_close(FDb); }
  TResult Eval(const std::string& Expr) {
    sqlite3_stmt* st = nullptr;
    TResult r;
    if (sqlite3_prepare_v2(FDb, ("SELECT " + Expr).c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return {TResult::kError, 0, sqlite3_errmsg(FDb)};
    }
    if (sqlite3_step(st) == SQLITE_ROW) {
      switch (sqlite3_column_type(st, 0)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          r.Kind = TResult::kNumber;
          r.Number = sqlite3_column_double(st, 0);
          break;
        case SQLITE_TEXT:
          r.Kind = TResult::kText;
          r.Text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
          break;
        default:
          break;
      }
    } else {
      r = {TResult::kError, 0, sqlite3_errmsg(FDb)};
    }
    sqlite3_finalize(st);
    return r;
  }

 private:
  sqlite3* FDb = nullptr;
};

struct TCase {
  char Kind;
  const char* Engine;
  // The same expression in SQLite's spelling; null when it is the same text.
  const char* Sqlite;
};

TEST(ExpressionSqliteTest, SharedMeaningsGiveTheSameAnswers) {
  const TCase kCases[] = {
      {'v', "1 + 2 * 3", nullptr},
      {'v', "(1 + 2) * 3", nullptr},
      {'v', "7 / 2", nullptr},
      {'v', "-7 / 2", nullptr},
      {'v', "7 - 10 - 3", nullptr},
      {'v', "1.5 * 4", nullptr},
      {'v', "1 / 4.0", nullptr},
      {'v', "2147483647 + 1", nullptr},
      {'v', "-(3 - 5)", nullptr},
      {'c', "1 < 2", nullptr},
      {'c', "2 <= 1", nullptr},
      {'c', "1 = 1.0", nullptr},
      {'c', "1 <> 2", nullptr},
      {'c', "'abc' = 'abc'", nullptr},
      {'c', "'abc' < 'abd'", nullptr},
      {'c', "1 = NULL", nullptr},
      {'c', "NULL <> 1", nullptr},
      {'c', "NOT (1 > 2)", nullptr},
      {'c', "1 < 2 AND 2 < 3", nullptr},
      {'c', "1 > 2 OR 2 < 3", nullptr},
      {'c', "1 = NULL AND 1 = 2", nullptr},
      {'c', "1 = NULL OR 1 = 1", nullptr},
      {'c', "1 = NULL OR 1 = 2", nullptr},
      {'c', "2 BETWEEN 1 AND 3", nullptr},
      {'c', "2 NOT BETWEEN 1 AND 3", nullptr},
      {'c', "2 IN (1, 2, 3)", nullptr},
      {'c', "4 IN (1, 2, 3)", nullptr},
      {'c', "2 IN (1, NULL)", nullptr},
      {'c', "2 NOT IN (1, NULL)", nullptr},
      {'c', "NULL IS NULL", nullptr},
      {'c', "1 IS NOT NULL", nullptr},
      {'c', "'abc' LIKE 'a%'", nullptr},
      {'c', "'abc' LIKE '_b_'", nullptr},
      {'c', "'abc' LIKE '%c'", nullptr},
      {'c', "'a%c' LIKE 'a!%c' ESCAPE '!'", nullptr},
      {'c', "'abc' LIKE 'a!%c' ESCAPE '!'", nullptr},
      {'v', "CASE WHEN 1 < 2 THEN 'x' ELSE 'y' END", nullptr},
      {'v', "CASE WHEN 1 > 2 THEN 'x' END", nullptr},
      {'v', "CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", nullptr},
      {'v', "CASE NULL WHEN NULL THEN 1 ELSE 2 END", nullptr},
      {'v', "COALESCE(NULL, 2, 3)", nullptr},
      {'v', "COALESCE(NULL, NULL)", nullptr},
      {'v', "'ab' || 'cd'", nullptr},
      {'v', "UPPER('abc')", nullptr},
      {'v', "LOWER('ABC')", nullptr},
      {'v', "LENGTH('hello')", nullptr},
      {'v', "SUBSTRING('hello', 2, 3)", "substr('hello', 2, 3)"},
      {'v', "SUBSTRING('hello' FROM 3)", "substr('hello', 3)"},
      {'v', "TRIM('  ab  ')", nullptr},
      {'v', "LTRIM('  ab')", nullptr},
      {'v', "RTRIM('ab  ')", nullptr},
      {'v', "POS('c', 'abc')", "instr('abc', 'c')"},
      {'v', "ABS(-3)", nullptr},
      {'v', "CAST(12 AS VARCHAR)", "CAST(12 AS TEXT)"},
      {'v', "CAST('12' AS INTEGER) + 1", nullptr},
      {'v', "CAST(1.5 AS INTEGER)", nullptr},
      {'v', "CAST(-1.5 AS INTEGER)", nullptr},
      {'v', "CAST(7 AS DOUBLE) / 2", "CAST(7 AS REAL) / 2"},
      {'v', "CAST('2.5' AS DOUBLE)", "CAST('2.5' AS REAL)"},
      {'v', "CAST(2.5 AS VARCHAR)", "CAST(2.5 AS TEXT)"},
      {'v', "ROUND(2.567, 2)", nullptr},
      {'v', "ROUND(-2.567, 1)", nullptr},
      {'v', "SQRT(16) + POWER(2, 3)", "sqrt(16) + power(2, 3)"},
      {'v', "FLOOR(-1.5) + CEIL(1.2)", "floor(-1.5) + ceil(1.2)"},
  };
  TSqlite db;
  for (const TCase& c : kCases) {
    const std::string sqliteText = c.Sqlite ? c.Sqlite : c.Engine;
    const TResult ours = Engine(c.Kind, c.Engine);
    const TResult theirs = db.Eval(sqliteText);
    EXPECT_TRUE(ours.Same(theirs))
        << c.Engine << ": engine " << ours.Show() << ", SQLite " << theirs.Show();
  }
}

// The dialect's deliberate differences (docs/sql.md lists them).
TEST(ExpressionSqliteTest, DeliberateDifferences) {
  struct TDiff {
    char Kind;
    const char* Engine;
    const char* Sqlite;
    const char* EngineResult;
    const char* SqliteResult;
  };
  const TDiff kDiffs[] = {
      // ROUND with one argument rounds half-even to an integer.
      {'v', "ROUND(2.5)", "round(2.5)", "2", "3"},
      // A null right operand leaves text as it is; LENGTH of null is 0.
      {'v', "'a' || CAST(NULL AS VARCHAR)", "'a' || CAST(NULL AS TEXT)", "'a'", "NULL"},
      {'v', "LENGTH(CAST(NULL AS VARCHAR))", "length(CAST(NULL AS TEXT))", "0", "NULL"},
      // NULL is a value of its own, not an operand.
      {'v', "1 + NULL", "1 + NULL", "error unparsed", "NULL"},
      // The empty text is null.
      {'c', "'' IS NULL", "'' IS NULL", "1", "0"},
      // IN lists, BETWEEN and simple CASE compare without regard to case.
      {'c', "'abc' IN ('ABC')", "'abc' IN ('ABC')", "1", "0"},
      {'c', "'abc' BETWEEN 'ABA' AND 'ABD'", "'abc' BETWEEN 'ABA' AND 'ABD'", "1", "0"},
      // "+" with text concatenates.
      {'v', "'ab' + 'cd'", "'ab' + 'cd'", "'abcd'", "0"},
      {'v', "1 + '2'", "1 + '2'", "'12'", "3"},
      // Integer arithmetic keeps the operands' width and refuses to overflow;
      // division by zero is an error.
      {'v', "100000 * 100000", "100000 * 100000", "error 30122", "10000000000"},
      {'v', "1 / 0", "1 / 0", "error 30128", "NULL"},
      // Text that is no number does not convert; CAST cuts text to its size.
      {'v', "CAST('abc' AS INTEGER)", "CAST('abc' AS INTEGER)", "error 30051", "0"},
      {'v', "CAST('hello' AS VARCHAR(3))", "CAST('hello' AS VARCHAR(3))", "'hel'", "'hello'"},
      // Text compares by the engine collation, LIKE is case-sensitive.
      {'c', "'B' < 'a'", "'B' < 'a'", "0", "1"},
      {'c', "'abc' LIKE 'ABC'", "'abc' LIKE 'ABC'", "0", "1"},
      // TRIM removes control characters too.
      {'v', "LENGTH(TRIM('\ta\t'))", "length(trim(char(9) || 'a' || char(9)))", "1", "3"},
  };
  TSqlite db;
  for (const TDiff& d : kDiffs) {
    EXPECT_EQ(Engine(d.Kind, d.Engine).Show(), d.EngineResult) << d.Engine;
    EXPECT_EQ(db.Eval(d.Sqlite).Show(), d.SqliteResult) << d.Sqlite;
  }
}

// Random arithmetic, comparisons and CASE over small integers (no overflow
// in 32 bits, no division by zero): both must agree on every one.
TEST(ExpressionSqliteTest, RandomArithmeticAgrees) {
  std::mt19937 rng(20261221);
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    if (depth == 0 || rng() % 3 == 0) return std::to_string(rng() % 10);
    switch (rng() % 6) {
      case 0:
        return gen(depth - 1) + " + " + gen(depth - 1);
      case 1:
        return gen(depth - 1) + " - " + gen(depth - 1);
      case 2:
        return gen(depth - 1) + " * " + gen(depth - 1);
      case 3:
        return "(" + gen(depth - 1) + ") / " + std::to_string(1 + rng() % 9);
      case 4:
        return "-(" + gen(depth - 1) + ")";
      default:
        return "(" + gen(depth - 1) + ")";
    }
  };
  static const char* kOps[] = {"=", "<>", "<", ">", "<=", ">="};
  TSqlite db;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    char kind = 'v';
    switch (i % 4) {
      case 0:
        text = gen(3);
        break;
      case 1:
        kind = 'c';
        text = gen(2) + " " + kOps[rng() % 6] + " " + gen(2);
        break;
      case 2:
        text = "CASE WHEN " + gen(2) + " " + kOps[rng() % 6] + " " + gen(2) + " THEN " + gen(2) +
               " ELSE " + gen(2) + " END";
        break;
      default:
        text = "COALESCE(NULL, " + gen(2) + ") * 2";
        break;
    }
    const TResult ours = Engine(kind, text);
    const TResult theirs = db.Eval(text);
    EXPECT_TRUE(ours.Same(theirs))
        << text << ": engine " << ours.Show() << ", SQLite " << theirs.Show();
  }
}

}  // namespace
}  // namespace qvt
