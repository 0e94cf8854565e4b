/*
 * Converts between day numbers, civil dates and platform date-time doubles. The calendar functions
 * count days in 400-year eras of years that begin in March, and a constant offset turns that count
 * into the day number. The TDateTime functions split a double into whole days and milliseconds or
 * join them again, and raise a cast error for values that do not fit.
 */
#include "engine/types/datetime.h"

#include <cmath>

#include "engine/core/exception.h"
#include "engine/types/field_types.h"
#include "engine/types/value_errors.h"

namespace qvt {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February belong to the year before, which puts the leap day at the end of the
  // year.
  y -= m <= 2;
  // Rounds down for negative years too, so yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // For 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// 0001-01-01 is day 1; 1970-01-01 is days-from-civil 0.
constexpr int64_t kDayNumberOf1970 = 719163;

[[noreturn]] void RaiseCast(TQVTBaseFieldType to) {
  QVTRaise(kErrConversionFailed, kMsgCannotCast, BaseFieldTypeName(bftDouble),
           BaseFieldTypeName(to));
}

// Rounds toward minus infinity, where / rounds toward zero: -1 by 86400000 gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool IsLeapYear(int64_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int64_t Year, int Month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

bool IsValidCivilDate(int64_t Year, int Month, int Day) {
  return Month >= 1 && Month <= 12 && Day >= 1 && Day <= DaysInMonth(Year, Month);
}

int64_t CivilToDayNumber(int64_t Year, int Month, int Day) {
  return DaysFromCivil(Year, Month, Day) + kDayNumberOf1970;
}

TQVTCivilDate DayNumberToCivil(int64_t DayNumber) {
  const int64_t z = DayNumber - kDayNumberOf1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The terms take out the leap days. On the last day of an era, doe = 146096, the final term
  // keeps the result at 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return TQVTCivilDate{yoe + era * 400 + (m <= 2), m, d};
}

int DayOfWeek(int64_t DayNumber) {
  // Day 1 (0001-01-01) was a Monday.
  int64_t r = (DayNumber % 7 + 7) % 7;  // 1 -> Monday
  return static_cast<int>((r + 7) % 7) + 1;
}

int32_t TDateTimeToQVTDate(TDateTime Value) {
  if (!std::isfinite(Value)) RaiseCast(bftDate);
  double day = std::trunc(Value) + kQVTDateDelta;
  // Checked as a double, because casting a value outside the 32-bit range is undefined.
  if (day < INT32_MIN || day > INT32_MAX) RaiseCast(bftDate);
  return static_cast<int32_t>(day);
}

TDateTime QVTDateToTDateTime(int32_t Day) { return static_cast<double>(Day) - kQVTDateDelta; }

int32_t TDateTimeToQVTTime(TDateTime Value) {
  if (!std::isfinite(Value)) RaiseCast(bftTime);
  double ms = std::nearbyint(std::fabs(Value - std::trunc(Value)) * kMSecsPerDay);
  // A time that rounds up to midnight becomes 0 without moving a date; TDateTimeToQVTDateTime
  // carries the day.
  return ms >= kMSecsPerDay ? 0 : static_cast<int32_t>(ms);
}

TDateTime QVTTimeToTDateTime(int32_t MSecs) {
  // Brings negative times into the day as well: -1 becomes 86399999.
  int64_t ms = MSecs - FloorDiv(MSecs, kMSecsPerDay) * kMSecsPerDay;
  return static_cast<double>(ms) / kMSecsPerDay;
}

TQVTDateTime TDateTimeToQVTDateTime(TDateTime Value) {
  if (!std::isfinite(Value)) RaiseCast(bftDateTime);
  double whole = std::trunc(Value);
  double ms = std::nearbyint(std::fabs(Value - whole) * kMSecsPerDay);
  if (ms >= kMSecsPerDay) {
    ms = 0;
    // The next day is whole + 1 before day 0 too, since the fraction counts forward from midnight
    // there.
    whole += 1;
  }
  double day = whole + kQVTDateDelta;
  if (day < INT32_MIN || day > INT32_MAX) RaiseCast(bftDateTime);
  return TQVTDateTime{static_cast<int32_t>(day), static_cast<int32_t>(ms)};
}

TDateTime QVTDateTimeToTDateTime(TQVTDateTime Value) {
  double day = QVTDateToTDateTime(Value.Date);
  double time = QVTTimeToTDateTime(Value.Time);
  // Day -1 at 06:00 is -1 - 0.25 = -1.25; adding would give -0.75, which is 18:00 on day 0.
  return day >= 0 ? day + time : day - time;
}

}  // namespace qvt
