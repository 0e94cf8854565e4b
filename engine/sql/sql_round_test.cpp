#include "engine/sql/sql_round.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/exception.h"

namespace qvt {
namespace {

constexpr std::array<TQVTRoundingMode, 9> kModes = {
    rmHalfEven, rmHalfPos, rmHalfNeg, rmHalfDown, rmHalfUp, rmRndNeg, rmRndPos, rmRndDown, rmRndUp};

struct RoundRow {
  double X;
  int32_t Digits;
  std::array<double, 9> Positive;  // ROUND(X, Digits, mode) per mode of kModes
  std::array<double, 9> Negative;  // ROUND(-X, Digits, mode)
};

// Every mode on both signs of decimal ties (with an even and an odd lower
// neighbour) and of plain values, at digits -2 to 2. Ties such as 0.35,
// 1.005 and 2.675 are not ties in binary; they must round as the ties they
// print as.
TEST(SqlRoundTest, NineModesOnTiesAndValues) {
  const std::vector<RoundRow> rows = {
      // HALFEVEN HALFPOS HALFNEG HALFDOWN HALFUP RNDNEG RNDPOS RNDDOWN RNDUP
      {250,
       -2,
       {200, 300, 200, 200, 300, 200, 300, 200, 300},
       {-200, -200, -300, -200, -300, -300, -200, -200, -300}},
      {350,
       -2,
       {400, 400, 300, 300, 400, 300, 400, 300, 400},
       {-400, -300, -400, -300, -400, -400, -300, -300, -400}},
      {1234,
       -2,
       {1200, 1200, 1200, 1200, 1200, 1200, 1300, 1200, 1300},
       {-1200, -1200, -1200, -1200, -1200, -1300, -1200, -1200, -1300}},
      {25, -1, {20, 30, 20, 20, 30, 20, 30, 20, 30}, {-20, -20, -30, -20, -30, -30, -20, -20, -30}},
      {35, -1, {40, 40, 30, 30, 40, 30, 40, 30, 40}, {-40, -30, -40, -30, -40, -40, -30, -30, -40}},
      {2.5, 0, {2, 3, 2, 2, 3, 2, 3, 2, 3}, {-2, -2, -3, -2, -3, -3, -2, -2, -3}},
      {3.5, 0, {4, 4, 3, 3, 4, 3, 4, 3, 4}, {-4, -3, -4, -3, -4, -4, -3, -3, -4}},
      {2.3, 0, {2, 2, 2, 2, 2, 2, 3, 2, 3}, {-2, -2, -2, -2, -2, -3, -2, -2, -3}},
      {2.7, 0, {3, 3, 3, 3, 3, 2, 3, 2, 3}, {-3, -3, -3, -3, -3, -3, -2, -2, -3}},
      {7, 0, {7, 7, 7, 7, 7, 7, 7, 7, 7}, {-7, -7, -7, -7, -7, -7, -7, -7, -7}},
      {0.25,
       1,
       {0.2, 0.3, 0.2, 0.2, 0.3, 0.2, 0.3, 0.2, 0.3},
       {-0.2, -0.2, -0.3, -0.2, -0.3, -0.3, -0.2, -0.2, -0.3}},
      {0.35,
       1,
       {0.4, 0.4, 0.3, 0.3, 0.4, 0.3, 0.4, 0.3, 0.4},
       {-0.4, -0.3, -0.4, -0.3, -0.4, -0.4, -0.3, -0.3, -0.4}},
      {0.3,
       1,
       {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3},
       {-0.3, -0.3, -0.3, -0.3, -0.3, -0.3, -0.3, -0.3, -0.3}},
      {2.675,
       2,
       {2.68, 2.68, 2.67, 2.67, 2.68, 2.67, 2.68, 2.67, 2.68},
       {-2.68, -2.67, -2.68, -2.67, -2.68, -2.68, -2.67, -2.67, -2.68}},
      {1.005,
       2,
       {1.0, 1.01, 1.0, 1.0, 1.01, 1.0, 1.01, 1.0, 1.01},
       {-1.0, -1.0, -1.01, -1.0, -1.01, -1.01, -1.0, -1.0, -1.01}},
      // A whole multiple far beyond the tolerance's reach stays itself.
      {2e15,
       0,
       {2e15, 2e15, 2e15, 2e15, 2e15, 2e15, 2e15, 2e15, 2e15},
       {-2e15, -2e15, -2e15, -2e15, -2e15, -2e15, -2e15, -2e15, -2e15}},
  };
  for (const RoundRow& row : rows) {
    for (size_t m = 0; m < kModes.size(); ++m) {
      EXPECT_EQ(RoundDecimal(row.X, row.Digits, kModes[m]), row.Positive[m])
          << row.X << " digits " << row.Digits << " " << RoundingModeName(kModes[m]);
      EXPECT_EQ(RoundDecimal(-row.X, row.Digits, kModes[m]), row.Negative[m])
          << -row.X << " digits " << row.Digits << " " << RoundingModeName(kModes[m]);
    }
  }
}

TEST(SqlRoundTest, FunctionForms) {
  EXPECT_EQ(RoundDecimal(2.675, 2, rmHalfEven), 2.68);
  EXPECT_EQ(RoundDecimal(1234, -2, rmHalfEven), 1200.0);
  EXPECT_EQ(RoundDecimal(-2.5, 0, rmHalfUp), -3.0);
  EXPECT_EQ(RoundDecimal(0.285, 2, rmHalfUp), 0.29);
  EXPECT_EQ(RoundDecimal(0.285, 2, rmHalfDown), 0.28);
  EXPECT_EQ(RoundToInteger(2.5), 2);
  EXPECT_EQ(RoundToInteger(3.5), 4);
  EXPECT_EQ(RoundToInteger(-2.5), -2);
  EXPECT_EQ(RoundToInteger(2147483647.4), INT32_MAX);
  EXPECT_EQ(RoundToInteger(-2147483648.4), INT32_MIN);
  EXPECT_STREQ(RoundingModeName(rmHalfEven), "HALFEVEN");
  EXPECT_STREQ(RoundingModeName(rmRndUp), "RNDUP");
}

TEST(SqlRoundTest, Boundaries) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(RoundDecimal(nan, 2, rmHalfEven)));
  EXPECT_EQ(RoundDecimal(inf, 2, rmRndUp), inf);
  EXPECT_EQ(RoundDecimal(-inf, -2, rmRndDown), -inf);
  EXPECT_EQ(RoundDecimal(2.675, 2, rmNone), 2.675);
  // No negative zero.
  const double z = RoundDecimal(-0.4, 0, rmHalfUp);
  EXPECT_EQ(z, 0.0);
  EXPECT_FALSE(std::signbit(z));
  EXPECT_FALSE(std::signbit(RoundDecimal(-0.004, 2, rmRndDown)));
  // Very many digits leave a value alone; very few round it to zero.
  EXPECT_EQ(RoundDecimal(0.1, 400, rmRndUp), 0.1);
  EXPECT_EQ(RoundDecimal(5e-324, 100000, rmRndNeg), 5e-324);
  EXPECT_EQ(RoundDecimal(1.7e308, -400, rmHalfEven), 0.0);
  EXPECT_EQ(RoundDecimal(5, -100000, rmRndDown), 0.0);
  EXPECT_EQ(RoundDecimal(1.2345e300, -298, rmHalfEven), 1.23e300);
  EXPECT_EQ(RoundDecimal(1.5e-300, 300, rmHalfEven), 2e-300);
  // Tiny values still leave zero in the modes away from it.
  EXPECT_EQ(RoundDecimal(1e-30, 0, rmRndUp), 1.0);
  EXPECT_EQ(RoundDecimal(1e-30, 0, rmRndPos), 1.0);
  EXPECT_EQ(RoundDecimal(-1e-30, 0, rmRndNeg), -1.0);
  EXPECT_EQ(RoundDecimal(-1e-30, 0, rmRndPos), 0.0);
  EXPECT_EQ(RoundDecimal(1e-30, 2, rmRndUp), 0.01);
}

TEST(SqlRoundTest, ResultsBeyondTheRangeRaise) {
  const auto expectOverflow = [](auto Call) {
    try {
      ADD_FAILURE() << "no error, result " << Call();
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), 30122);
      EXPECT_EQ(e.Message(), "Numeric overflow in operator 'ROUND'");
    }
  };
  expectOverflow([] { return RoundDecimal(1.7e308, -308, rmRndUp); });
  expectOverflow([] { return RoundDecimal(5, -100000, rmRndUp); });
  expectOverflow([] { return RoundToInteger(2147483647.5); });
  expectOverflow([] { return RoundToInteger(-3e9); });
  expectOverflow([] { return RoundToInteger(std::numeric_limits<double>::quiet_NaN()); });
}

// SQLite's round(x, d) rounds half away from zero on the decimal digits the
// value prints with, as HALFUP does: on decimals of up to 15 significant
// digits both agree, and each result is the double nearest to a multiple of
// the step. Deliberate difference: SQLite takes negative digits as 0
// (round(1234, -2) is 1234.0 there, 1200.0 here).
TEST(SqlRoundTest, HalfUpAgreesWithSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT round(?1, ?2)", -1, &stmt, nullptr), SQLITE_OK);
  std::mt19937_64 rng(2675);
  const double steps[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  for (int n = 0; n < 20000; ++n) {
    const int decimals = static_cast<int>(rng() % 7);
    const int64_t k = static_cast<int64_t>(rng() % 2000000000) - 1000000000;
    const double x = static_cast<double>(k) / steps[decimals];
    const int digits = static_cast<int>(rng() % 5);
    sqlite3_bind_double(stmt, 1, x);
    sqlite3_bind_int(stmt, 2, digits);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const double ours = RoundDecimal(x, digits, rmHalfUp);
    EXPECT_EQ(ours, sqlite3_column_double(stmt, 0)) << x << " at " << digits;
    const double multiple = std::nearbyint(ours * steps[digits]);
    EXPECT_EQ(ours, multiple / steps[digits]) << x << " at " << digits;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace qvt
