/*
 * Checks the calendar arithmetic, the conversions between platform day values held in doubles and
 * the engine's date and time pair, and the eight-byte stored form. Expected results are mostly
 * tables of literal values, each run in both directions where an inverse exists. Days count from 1
 * for 0001-01-01, so the platform's day 0 is 693594, and that offset links the tables to each
 * other.
 */
#include "engine/types/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/exception.h"

namespace qvt {
namespace {

struct CivilRow {
  int64_t Year;
  int Month, Day;
  int64_t DayNumber;
  int Weekday;  // 1 = Sunday
};

TEST(DateTimeTest, CivilCalendar) {
  const std::vector<CivilRow> rows = {
      {1, 1, 1, 1, 2},                                      // the first day, a Monday
      {1899, 12, 30, 693594, 7},                            // the platform's day 0, a Saturday
      {1899, 12, 29, 693593, 6}, {1900, 3, 1, 693655, 5},   // 1900 is not a leap year
      {1970, 1, 1, 719163, 5},   {2000, 2, 29, 730179, 3},  // 2000 is
      {2024, 2, 29, 738945, 5},  {9999, 12, 31, 3652059, 6},
      {0, 12, 31, 0, 1},  // the day before day 1
  };
  for (const CivilRow& r : rows) {
    SCOPED_TRACE(r.DayNumber);
    EXPECT_EQ(CivilToDayNumber(r.Year, r.Month, r.Day), r.DayNumber);
    TQVTCivilDate c = DayNumberToCivil(r.DayNumber);
    EXPECT_EQ(c.Year, r.Year);
    EXPECT_EQ(c.Month, r.Month);
    EXPECT_EQ(c.Day, r.Day);
    EXPECT_EQ(DayOfWeek(r.DayNumber), r.Weekday);
  }
  EXPECT_TRUE(IsValidCivilDate(2024, 2, 29));
  EXPECT_FALSE(IsValidCivilDate(2023, 2, 29));
  // A century year is a leap year only when 400 divides it, so 1900 fails here while 2000-02-29 is
  // accepted in the table.
  EXPECT_FALSE(IsValidCivilDate(1900, 2, 29));
  EXPECT_FALSE(IsValidCivilDate(2024, 13, 1));
  EXPECT_FALSE(IsValidCivilDate(2024, 4, 31));
  // Every day of four centuries round-trips.
  for (int64_t d = 693594 - 73000; d < 693594 + 73000; ++d) {
    // An assertion that stops at the first bad day keeps one error from being reported for up to
    // 146000 days.
    TQVTCivilDate c = DayNumberToCivil(d);
    ASSERT_EQ(CivilToDayNumber(c.Year, c.Month, c.Day), d);
  }
}

struct PlatformRow {
  double Value;
  int32_t Date;
  int32_t Time;
};

// Platform values on both sides of 1899-12-30: before it the whole part is
// negative and the fraction still counts from midnight.
TEST(DateTimeTest, PlatformValuesAcrossDayZero) {
  // For -2.75 the whole part gives 693594 - 2 = 693592, and the fraction 0.75 still runs forward
  // from midnight to 64800000 ms.
  const std::vector<PlatformRow> rows = {
      {0.0, 693594, 0},
      {0.5, 693594, 43200000},
      {1.25, 693595, 21600000},
      {-1.0, 693593, 0},
      {-1.25, 693593, 21600000},    // 1899-12-29 06:00
      {-2.75, 693592, 64800000},    // 1899-12-28 18:00
      {45351.5, 738945, 43200000},  // 2024-02-29 12:00
      {-693593.0, 1, 0},            // 0001-01-01
  };
  for (const PlatformRow& r : rows) {
    SCOPED_TRACE(r.Value);
    EXPECT_EQ(TDateTimeToQVTDate(r.Value), r.Date);
    EXPECT_EQ(TDateTimeToQVTTime(r.Value), r.Time);
    TQVTDateTime dt = TDateTimeToQVTDateTime(r.Value);
    EXPECT_EQ(dt.Date, r.Date);
    EXPECT_EQ(dt.Time, r.Time);
    EXPECT_DOUBLE_EQ(QVTDateTimeToTDateTime(dt), r.Value);
  }
  EXPECT_EQ(QVTDateToTDateTime(693594), 0.0);
  EXPECT_EQ(QVTDateToTDateTime(1), -693593.0);
  EXPECT_EQ(QVTTimeToTDateTime(43200000), 0.5);
  // Times are taken modulo one day.
  EXPECT_EQ(QVTTimeToTDateTime(kMSecsPerDay + 43200000), 0.5);
  // The remainder must come out non-negative: half a day before midnight is noon, not -0.5.
  EXPECT_EQ(QVTTimeToTDateTime(-43200000), 0.5);
}

TEST(DateTimeTest, MillisecondRounding) {
  const double ms = 1.0 / kMSecsPerDay;
  // Half a millisecond rounds to even.
  EXPECT_EQ(TDateTimeToQVTTime(2.5 * ms), 2);
  // The two ties together pin the rule: rounding half up would turn 2.5 into 3, and cutting off
  // would turn 3.5 into 3.
  EXPECT_EQ(TDateTimeToQVTTime(3.5 * ms), 4);
  // Every millisecond of a day survives the round trip, on both sides of day 0.
  for (int32_t t = 0; t < kMSecsPerDay; t += 997) {
    for (int32_t date : {693594 + 45000, 693594 - 45000}) {
      TQVTDateTime dt{date, t};
      ASSERT_EQ(TDateTimeToQVTDateTime(QVTDateTimeToTDateTime(dt)), dt) << date << " " << t;
    }
  }
  // 23:59:59.9996 rounds up to the next midnight.
  const double lateValue = 10.0 + (kMSecsPerDay - 0.4) * ms;
  // A time alone has no day to carry into, so it wraps to 0; the combined conversion below moves
  // the date on, from 693604 to 693605.
  EXPECT_EQ(TDateTimeToQVTTime(lateValue), 0);
  EXPECT_EQ(TDateTimeToQVTDateTime(lateValue), (TQVTDateTime{693605, 0}));
  const double lateBefore = -10.0 - (kMSecsPerDay - 0.4) * ms;  // 1899-12-20 23:59:59.9996
  // Before day 0 the carry also goes to the later day, 693584 to 693585, although the magnitude of
  // the value shrinks.
  EXPECT_EQ(TDateTimeToQVTDateTime(lateBefore), (TQVTDateTime{693585, 0}));
}

TEST(DateTimeTest, ValuesWithoutADay) {
  // The finite values 3e9 and -3e9 lie outside the 32-bit range of a day number.
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 3e9, -3e9}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TDateTimeToQVTDate(bad), EQVTException);
    EXPECT_THROW(TDateTimeToQVTDateTime(bad), EQVTException);
  }
  // The loop above already requires the throw for NaN; this block looks only at what the exception
  // carries.
  try {
    TDateTimeToQVTDate(NAN);
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 30051);
    EXPECT_EQ(e.Message(), "Cannot cast from 'FLOAT' to 'DATE'");
  }
  EXPECT_THROW(TDateTimeToQVTTime(NAN), EQVTException);
}

TEST(DateTimeTest, StoredForm) {
  TQVTDateTime dt{738945, 43200000};
  uint8_t bytes[8];
  dt.EncodeTo(bytes);
  // Literal bytes are needed besides a round trip, because an encoder and decoder that changed
  // together would still agree.
  const uint8_t golden[8] = {0x81, 0x46, 0x0B, 0x00, 0x00, 0x2E, 0x93, 0x02};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(golden, golden + 8));
  EXPECT_EQ(TQVTDateTime::DecodeFrom(golden), dt);
  EXPECT_TRUE((TQVTDateTime{kQVTEmptyDate, 0}).IsEmpty());
  // Both fields count: a single millisecond on the empty date makes the value non-empty.
  EXPECT_FALSE((TQVTDateTime{kQVTEmptyDate, 1}).IsEmpty());
}

}  // namespace
}  // namespace qvt
