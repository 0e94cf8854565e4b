/*
 * Converts between the date-time double, day number plus milliseconds, a millisecond count and
 * civil fields. CivilToDays and DaysToCivil carry the calendar arithmetic and check nothing, so
 * callers validate civil input with IsValidCivil first. TTimeStamp is the hub: the encoding
 * functions build one and pass it to TimeStampToDateTime, while decoding starts from
 * DateTimeToTimeStamp. Values that do not fit raise through DatabaseError.
 */
#include "platform/data/date_time.h"

#include <cmath>
#include <limits>

#include "platform/data/data_error.h"

namespace qvt {

// Days from 0001-01-01 (= day 1) by whole 400-year cycles of 146097 days.
int64_t CivilToDays(int64_t Year, int Month, int Day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  int64_t y = Year - (Month <= 2 ? 1 : 0);
  // Division truncates toward zero; subtracting 399 first rounds negative years down, so y = -1
  // falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (Month + 9) % 12;
  // Days before the month, with March as 0: April gives 155 / 5 = 31, May 308 / 5 = 61.
  const int64_t doy = (153 * mp + 2) / 5 + Day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Days since 0000-03-01, shifted so that 0001-01-01 is day 1.
  return era * 146097 + doe - 305;
}

void DaysToCivil(int64_t DayNumber, int64_t& Year, int& Month, int& Day) {
  const int64_t z = DayNumber + 305;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of a
  // cycle: 146096 gives 145999 / 365 = 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Year = yoe + era * 400 + (Month <= 2 ? 1 : 0);
}

bool IsValidCivil(int64_t Year, int Month, int Day) {
  if (Month < 1 || Month > 12 || Day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Day <= kDays[Month - 1] + (Month == 2 && leap ? 1 : 0);
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  if (!std::isfinite(Value)) DatabaseError("Invalid date-time value");
  double whole = std::trunc(Value);
  // The fraction counts forward from midnight on either side of day 0.
  double ms = std::nearbyint(std::fabs(Value - whole) * static_cast<double>(kNativeMSecsPerDay));
  if (ms >= static_cast<double>(kNativeMSecsPerDay)) {
    ms = 0;
    whole += Value < 0 ? -1 : 1;
  }
  const double day = whole + kDateDelta;
  // Checked while still a double, because casting a value outside int32_t is undefined.
  if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max())
    DatabaseError("Invalid date-time value");
  return TTimeStamp{static_cast<int32_t>(day), static_cast<int32_t>(ms)};
}

double TimeStampToMSecs(TTimeStamp Value) {
  return static_cast<double>(Value.Date) * static_cast<double>(kNativeMSecsPerDay) + Value.Time;
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
  if (!std::isfinite(MSecs) || MSecs != std::trunc(MSecs)) DatabaseError("Invalid date-time value");
  // Rounding down keeps the time of day non-negative: -1 becomes day -1 with 86399999 ms.
  const double day = std::floor(MSecs / static_cast<double>(kNativeMSecsPerDay));
  if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max())
    DatabaseError("Invalid date-time value");
  const double ms = MSecs - day * static_cast<double>(kNativeMSecsPerDay);
  return TTimeStamp{static_cast<int32_t>(day), static_cast<int32_t>(ms)};
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MSec) {
  if (Year < 1 || Year > 9999 || !IsValidCivil(Year, Month, Day) || Hour < 0 || Hour > 23 ||
      Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MSec < 0 || MSec > 999)
    DatabaseError("Invalid argument to date encode");
  const int64_t days = CivilToDays(Year, Month, Day);
  // At most 86399999, for 23:59:59.999, which fits int32_t.
  const int32_t ms = ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec;
  return TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(days), ms});
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime Value) {
  const TTimeStamp ts = DateTimeToTimeStamp(Value);
  TSQLTimeStamp out;
  int64_t year;
  int month, day;
  DaysToCivil(ts.Date, year, month, day);
  // A 32-bit day number reaches millions of years, far more than the 16-bit Year can hold.
  if (year < std::numeric_limits<int16_t>::min() || year > std::numeric_limits<int16_t>::max())
    DatabaseError("Invalid date-time value");
  out.Year = static_cast<int16_t>(year);
  out.Month = static_cast<uint16_t>(month);
  out.Day = static_cast<uint16_t>(day);
  int32_t ms = ts.Time;
  out.Hour = static_cast<uint16_t>(ms / 3600000);
  out.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  out.Second = static_cast<uint16_t>(ms / 1000 % 60);
  out.Fractions = static_cast<uint32_t>(ms % 1000);
  return out;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Value) {
  // The time fields are unsigned, so upper limits suffice. Unlike EncodeDateTime, this puts no
  // limit of 1 to 9999 on the year.
  if (!IsValidCivil(Value.Year, Value.Month, Value.Day) || Value.Hour > 23 || Value.Minute > 59 ||
      Value.Second > 59 || Value.Fractions > 999)
    DatabaseError("Invalid time stamp value");
  const int64_t days = CivilToDays(Value.Year, Value.Month, Value.Day);
  const int32_t ms =
      ((Value.Hour * 60 + Value.Minute) * 60 + Value.Second) * 1000 + Value.Fractions;
  return TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(days), ms});
}

}  // namespace qvt
