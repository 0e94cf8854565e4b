/*
 * Checks the numeric SQL functions against tables of exact values and errors, and then against
 * SQLite as an independent reference. Failing calls go through one helper that compares both the
 * native error code and the full message text. The variant tests also check that ABS and SQR keep
 * the data type and leave the operand unchanged when they raise. The generator is tested with
 * fixed seeds, so its expectations on range, repetition and coverage give the same outcome on each
 * run, apart from one draw seeded by entropy.
 */
#include "engine/sql/math_functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/variant.h"

namespace qvt {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fails when Call returns normally or raises another code or text. It catches EQVTException alone,
// so an exception of a different type leaves the helper and fails the whole test.
void ExpectError(const std::function<void()>& Call, int32_t Code, const std::string& Message) {
  try {
    Call();
    ADD_FAILURE() << "no error, expected " << Message;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), Code) << Message;
    EXPECT_EQ(e.Message(), Message);
  }
}

// The expected texts are spelled out here instead of being built from the header's constants, so a
// changed message format shows up as a failure.
std::string Domain(const char* Name) {
  return std::string("Argument out of range in function '") + Name + "'";
}
std::string Overflow(const char* Name) {
  return std::string("Numeric overflow in operator '") + Name + "'";
}

TEST(MathFunctionsTest, DoubleFunctionTable) {
  struct Row {
    const char* Name;
    std::function<double(double)> Fn;
    double X;
    double Expected;
  };
  const std::vector<Row> rows = {
      {"ACOS", SqlAcos, 1, 0},
      {"ACOS", SqlAcos, -1, std::numbers::pi},
      {"ASIN", SqlAsin, 1, std::numbers::pi / 2},
      {"ATAN", SqlAtan, 1, std::numbers::pi / 4},
      {"ATAN", SqlAtan, kInf, std::numbers::pi / 2},
      {"COS", SqlCos, 0, 1},
      {"SIN", SqlSin, 0, 0},
      {"EXP", SqlExp, 0, 1},
      {"EXP", SqlExp, -kInf, 0},
      {"EXP", SqlExp, -1000, 0},
      {"LOG", SqlLog, std::numbers::e, 1},
      {"LOG", SqlLog, 1, 0},
      {"SQRT", SqlSqrt, 16, 4},
      {"SQRT", SqlSqrt, 0, 0},

  };
  // The tolerance is absolute and allows for the rounding in results such as pi / 4, whose last
  // bits may differ between math libraries.
  for (const Row& r : rows) EXPECT_NEAR(r.Fn(r.X), r.Expected, 1e-15) << r.Name << " " << r.X;
  // Infinity is compared by equality and kept out of the table, because the difference of two
  // infinities is NaN.
  EXPECT_EQ(SqlSqrt(kInf), kInf);

  struct Bad {
    std::function<double()> Call;
    int32_t Code;
    std::string Message;
  };
  // The rows separate the two kinds of failure: a bad argument gives 30509, while a valid argument
  // with too large a result gives 30122. POWER(-10, 401) covers an overflow towards minus
  // infinity.
  const std::vector<Bad> bad = {
      {[] { return SqlAcos(1.0000001); }, 30509, Domain("ACOS")},
      {[] { return SqlAsin(-2); }, 30509, Domain("ASIN")},
      {[] { return SqlAsin(kNaN); }, 30509, Domain("ASIN")},
      {[] { return SqlAtan(kNaN); }, 30509, Domain("ATAN")},
      {[] { return SqlCos(kInf); }, 30509, Domain("COS")},
      {[] { return SqlSin(-kInf); }, 30509, Domain("SIN")},
      {[] { return SqlExp(1000); }, 30122, Overflow("EXP")},
      {[] { return SqlExp(kNaN); }, 30509, Domain("EXP")},
      {[] { return SqlLog(0); }, 30509, Domain("LOG")},
      {[] { return SqlLog(-1); }, 30509, Domain("LOG")},
      {[] { return SqlSqrt(-1e-300); }, 30509, Domain("SQRT")},
      {[] { return SqlSqrt(kNaN); }, 30509, Domain("SQRT")},
      {[] { return SqlPower(0, -1); }, 30509, Domain("POWER")},
      {[] { return SqlPower(-8, 1.0 / 3); }, 30509, Domain("POWER")},
      {[] { return SqlPower(kNaN, 1); }, 30509, Domain("POWER")},
      {[] { return SqlPower(10, 400); }, 30122, Overflow("POWER")},
      {[] { return SqlPower(-10, 401); }, 30122, Overflow("POWER")},
  };
  for (const Bad& b : bad) ExpectError([&] { b.Call(); }, b.Code, b.Message);

  EXPECT_EQ(SqlPower(2, 10), 1024);
  EXPECT_EQ(SqlPower(-2, 3), -8);
  // Zero to the power zero is accepted, since a zero base is refused just for a negative exponent.
  EXPECT_EQ(SqlPower(0, 0), 1);
  EXPECT_EQ(SqlPower(4, 0.5), 2);
  EXPECT_EQ(SqlPower(2, -2), 0.25);
  // Underflow is no error: 10 to the power -400 is too small for a double and comes back as 0.
  EXPECT_EQ(SqlPower(10, -400), 0);
}

TEST(MathFunctionsTest, IntegerResults) {
  const std::vector<std::tuple<double, int32_t, int32_t, int32_t>> rows = {
      // x, CEIL, FLOOR, SIGN
      {2.1, 3, 2, 1},
      {-2.1, -2, -3, -1},
      {2, 2, 2, 1},
      {0, 0, 0, 0},
      {-0.0, 0, 0, 0},
      {-0.5, 0, -1, -1},
      {1e-300, 1, 0, 1},
      {2147483647, INT32_MAX, INT32_MAX, 1},
      {-2147483648.0, INT32_MIN, INT32_MIN, -1},
      {2147483646.5, INT32_MAX, 2147483646, 1},
      {1e300, 0, 0, 1}};
  for (const auto& [x, ceil, floor, sign] : rows) {
    // Skips CEIL and FLOOR for 1e300, whose zeros in the table are mere fillers; both calls would
    // raise 30122. SIGN is still checked for that row.
    if (std::fabs(x) < 3e9) {
      EXPECT_EQ(SqlCeil(x), ceil) << x;
      EXPECT_EQ(SqlFloor(x), floor) << x;
    }
    EXPECT_EQ(SqlSign(x), sign) << x;
  }
  EXPECT_EQ(SqlSign(-kInf), -1);
  // Just past each end of the range: the ceiling is 2147483648 and the floor below is -2147483649,
  // each one step outside int32_t.
  ExpectError([] { SqlCeil(2147483647.5); }, 30122, Overflow("CEIL"));
  ExpectError([] { SqlFloor(-2147483648.5); }, 30122, Overflow("FLOOR"));
  // An infinity counts as a result out of range, 30122, whereas NaN is a bad argument, 30509.
  ExpectError([] { SqlFloor(kInf); }, 30122, Overflow("FLOOR"));
  ExpectError([] { SqlCeil(kNaN); }, 30509, Domain("CEIL"));
  ExpectError([] { SqlSign(kNaN); }, 30509, Domain("SIGN"));
}

TEST(MathFunctionsTest, AbsAndSqrKeepTheValueType) {
  TQVTVariant v(bftSignedInt16);
  v.SetAsSmallint(-7);
  SqlAbs(v);
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  EXPECT_EQ(v.AsSmallint(), 7);
  // The second call meets a value that is no longer negative, so it takes the path without
  // negation.
  SqlAbs(v);
  EXPECT_EQ(v.AsSmallint(), 7);
  SqlSqr(v);
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  EXPECT_EQ(v.AsSmallint(), 49);

  TQVTVariant d(bftDouble);
  d.SetAsDouble(-1.5);
  SqlAbs(d);
  EXPECT_EQ(d.AsDouble(), 1.5);
  SqlSqr(d);
  EXPECT_EQ(d.AsDouble(), 2.25);
  TQVTVariant c(bftCurrency);
  c.SetAsCurrency(-2.5);
  SqlAbs(c);
  EXPECT_EQ(c.DataType(), bftCurrency);
  EXPECT_EQ(c.AsCurrency(), 2.5);
  TQVTVariant u(bftUnsignedInt32);
  // Above INT32_MAX, so this value would turn negative if it were ever read as a signed 32-bit
  // number.
  u.SetAsCardinal(4000000000u);
  SqlAbs(u);
  EXPECT_EQ(u.DataType(), bftUnsignedInt32);
  EXPECT_EQ(u.AsCardinal(), 4000000000u);

  // A variant with a type but no value set is null, and both functions must leave it so.
  TQVTVariant null(bftSignedInt32);
  SqlAbs(null);
  SqlSqr(null);
  EXPECT_TRUE(null.IsNull());

  TQVTVariant smallest(bftSignedInt32);
  smallest.SetAsInteger(INT32_MIN);
  // The negation, 2147483648, is one more than the type can hold. The operand must keep its old
  // value after the error.
  ExpectError([&] { SqlAbs(smallest); }, 30122, Overflow("ABS"));
  EXPECT_EQ(smallest.AsInteger(), INT32_MIN);
  TQVTVariant big(bftSignedInt32);
  big.SetAsInteger(50000);
  // 50000 squared is 2500000000, beyond INT32_MAX.
  ExpectError([&] { SqlSqr(big); }, 30122, Overflow("SQR"));
  EXPECT_EQ(big.AsInteger(), 50000);
  TQVTVariant text(bftVarchar);
  // The text looks like a number, but the data type decides, so no conversion is tried.
  text.SetAsAnsiString("-5");
  ExpectError([&] { SqlAbs(text); }, 30169, "Not numeric argument in function 'ABS'");
  ExpectError([&] { SqlSqr(text); }, 30169, "Not numeric argument in function 'SQR'");
}

TEST(MathFunctionsTest, RandStaysInRangeAndRepeatsBySeed) {
  // a and b share a seed and must be drawn equally often to stay in step; c shows that another
  // seed gives another sequence.
  TQVTRandom a(42), b(42), c(43);
  bool differs = false;
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t x = a.Next(10);
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 10);
    EXPECT_EQ(x, b.Next(10));
    // The |= operator has no short circuit, so c is drawn in each round even after a difference
    // was found.
    differs |= x != c.Next(10);
    seen.insert(x);
  }
  EXPECT_TRUE(differs);
  // With 2000 draws over ten values, each value is expected to turn up about 200 times.
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(a.Next(1), 0);
  const int32_t big = a.Next(INT32_MAX);
  EXPECT_GE(big, 0);
  EXPECT_LT(big, INT32_MAX);
  ExpectError([&] { a.Next(0); }, 30509, Domain("RAND"));
  ExpectError([&] { a.Next(-5); }, 30509, Domain("RAND"));
  TQVTRandom e = TQVTRandom::FromEntropy();
  // The seed changes from run to run, so nothing but the bound can be checked.
  EXPECT_LT(e.Next(3), 3);
}

// SQLite's math functions agree with ours inside their domains. The
// deliberate difference: outside a domain (SQRT(-1), LOG(0), ACOS(2)) SQLite
// gives NULL, we raise 30509.
TEST(MathFunctionsTest, AgreesWithSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT acos(?1), asin(?1), atan(?1), cos(?1), sin(?1), exp(?1), "
                         "ln(?1), sqrt(?1), pow(?1, ?2), ceil(?1), floor(?1), sign(?1)",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    // GTEST_SKIP returns from the test, so the database has to be closed before it.
    sqlite3_close(db);
    GTEST_SKIP() << "this SQLite has no math functions";
  }
  struct Fn {
    const char* Name;
    std::function<double(double, double)> Ours;
  };
  // The order must match the columns of the SELECT, because the index into this list is also the
  // SQLite column number.
  const std::vector<Fn> fns = {
      {"ACOS", [](double x, double) { return SqlAcos(x); }},
      {"ASIN", [](double x, double) { return SqlAsin(x); }},
      {"ATAN", [](double x, double) { return SqlAtan(x); }},
      {"COS", [](double x, double) { return SqlCos(x); }},
      {"SIN", [](double x, double) { return SqlSin(x); }},
      {"EXP", [](double x, double) { return SqlExp(x); }},
      {"LOG", [](double x, double) { return SqlLog(x); }},
      {"SQRT", [](double x, double) { return SqlSqrt(x); }},
      {"POWER", [](double x, double y) { return SqlPower(x, y); }},
      {"CEIL", [](double x, double) { return SqlCeil(x); }},
      {"FLOOR", [](double x, double) { return SqlFloor(x); }},
      {"SIGN", [](double x, double) { return SqlSign(x); }},
  };
  std::mt19937 rng(7);
  // The values stay small enough that no function overflows: EXP of 700 is about 1e304. The catch
  // below can therefore insist on 30509.
  std::vector<double> xs = {0, 1, -1, 2, -2, 0.5, -0.5, 1e-9, 100, -100, 700, 3.75};
  for (int i = 0; i < 200; ++i) xs.push_back(std::uniform_real_distribution<double>(-50, 50)(rng));
  int compared = 0, refused = 0;
  for (double x : xs) {
    // Rounds to a multiple of one half, for example 1.3 to 2.6, 3 and then 1.5. Negative bases
    // thus meet both whole and fractional exponents.
    const double y = std::round(std::uniform_real_distribution<double>(-4, 4)(rng) * 2) / 2;
    sqlite3_bind_double(stmt, 1, x);
    sqlite3_bind_double(stmt, 2, y);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    for (size_t f = 0; f < fns.size(); ++f) {
      const bool null = sqlite3_column_type(stmt, static_cast<int>(f)) == SQLITE_NULL;
      try {
        const double ours = fns[f].Ours(x, y);
        ASSERT_FALSE(null) << fns[f].Name << "(" << x << ", " << y << ")";
        // Equality is exact, with no tolerance, so both sides must come from the same math library
        // results.
        EXPECT_EQ(ours, sqlite3_column_double(stmt, static_cast<int>(f)))
            << fns[f].Name << "(" << x << ", " << y << ")";
        ++compared;
      } catch (const EQVTException& e) {
        EXPECT_EQ(e.NativeError(), 30509) << fns[f].Name << "(" << x << ", " << y << ")";
        // An error on our side must go with a NULL from SQLite; the assertion in the try block
        // covers the opposite case.
        EXPECT_TRUE(null) << fns[f].Name << "(" << x << ", " << y << ")";
        ++refused;
      }
    }
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(stmt);
  }
  // The 212 values times 12 functions make 2544 pairs. These lower bounds keep the test from
  // passing when hardly anything was compared or refused.
  EXPECT_GT(compared, 1500);
  EXPECT_GT(refused, 100);
  // The statement goes first, since sqlite3_close refuses to close a connection that still has
  // open statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace qvt
