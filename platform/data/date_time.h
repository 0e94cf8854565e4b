// Date and time values of the dataset framework.
//
// The value crossing the framework's API is the platform date-time double
// (TDateTime): whole days since 1899-12-30, the fraction being the time of day.
// Before 1899-12-30 the whole part is negative and the fraction still counts
// forward from midnight: -1.25 is 1899-12-29 06:00.
//
// Field buffers hold dates and times in the native forms:
//   date        int32 day number, day 1 = 0001-01-01 (1899-12-30 is 693594)
//   time        int32 milliseconds since midnight
//   date-time   double: day number * 86400000 + milliseconds
//   time stamp  TSQLTimeStamp (civil fields)
#pragma once

#include <cstdint>

namespace qvt {

using TDateTime = double;

inline constexpr int32_t kDateDelta = 693594;
inline constexpr int64_t kNativeMSecsPerDay = 86400000;

// A date-time as a day number and the milliseconds of the day.
struct TTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
};

// The civil form of a time stamp field.
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // milliseconds
};

// Time rounded to the millisecond; a time that rounds to 24:00 moves on to the
// next day. Raises EDatabaseError for NaN, infinity or a day outside 32 bits.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
inline TDateTime TimeStampToDateTime(TTimeStamp Value) {
  const double days = static_cast<double>(Value.Date) - kDateDelta;
  const double frac = static_cast<double>(Value.Time) / static_cast<double>(kNativeMSecsPerDay);
  return days < 0 ? days - frac : days + frac;
}

double TimeStampToMSecs(TTimeStamp Value);
// Raises EDatabaseError for a value that is not a whole, representable count.
TTimeStamp MSecsToTimeStamp(double MSecs);

int64_t CivilToDays(int64_t Year, int Month, int Day);  // day number, 0001-01-01 = 1
void DaysToCivil(int64_t DayNumber, int64_t& Year, int& Month, int& Day);
bool IsValidCivil(int64_t Year, int Month, int Day);

// Raises EDatabaseError for an invalid civil date or time.
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0,
                         int MSec = 0);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime Value);
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Value);

}  // namespace qvt
