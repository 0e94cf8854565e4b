// Dates and times of values.
//
// A date (bftDate) is a signed 32-bit day number of the proleptic Gregorian
// calendar: day 1 is 0001-01-01, and the platform's date-time day 0
// (1899-12-30) is day 693594. The day number -2147483648 marks an empty
// date. A time (bftTime) is a signed 32-bit count of milliseconds since
// midnight. TQVTDateTime holds both.
//
// The platform date-time value (TDateTime) is a double: whole days since
// 1899-12-30, the fraction being the time of day. Before 1899-12-30 the
// whole part is negative and the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>

#include "engine/core/coding.h"

namespace qvt {

using TDateTime = double;

inline constexpr int32_t kQVTEmptyDate = INT32_MIN;
// Day number of the platform's day 0, 1899-12-30.
inline constexpr int32_t kQVTDateDelta = 693594;
inline constexpr int32_t kMSecsPerDay = 86400000;

struct TQVTDateTime {
  static constexpr int kEncodedLength = 8;

  int32_t Date = kQVTEmptyDate;
  int32_t Time = 0;

  // The empty date-time: an empty date at time 0.
  bool IsEmpty() const { return Date == kQVTEmptyDate && Time == 0; }
  void EncodeTo(uint8_t* dst) const {
    EncodeInt32(dst, Date);
    EncodeInt32(dst + 4, Time);
  }
  static TQVTDateTime DecodeFrom(const uint8_t* src) {
    return TQVTDateTime{DecodeInt32(src), DecodeInt32(src + 4)};
  }
  friend bool operator==(const TQVTDateTime&, const TQVTDateTime&) = default;
};

// --- civil calendar -----------------------------------------------------------

bool IsLeapYear(int64_t Year);
int DaysInMonth(int64_t Year, int Month);
bool IsValidCivilDate(int64_t Year, int Month, int Day);
// The day number of a civil date (any year, no range check on the result).
int64_t CivilToDayNumber(int64_t Year, int Month, int Day);
struct TQVTCivilDate {
  int64_t Year;
  int Month;
  int Day;
};
TQVTCivilDate DayNumberToCivil(int64_t DayNumber);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(int64_t DayNumber);

// --- platform date-time values ------------------------------------------------

// Trunc(Value) + 693594. NaN or a day outside 32 bits raises 30051.
int32_t TDateTimeToQVTDate(TDateTime Value);
// Day - 693594.
TDateTime QVTDateToTDateTime(int32_t Day);
// The time of day of Value in milliseconds, rounded half to even; a time that
// rounds up to 24:00 gives 0. NaN or infinity raises 30051.
int32_t TDateTimeToQVTTime(TDateTime Value);
// The time as a fraction of a day; times are taken modulo one day.
TDateTime QVTTimeToTDateTime(int32_t MSecs);
// Day and time of Value; a time that rounds up to 24:00 moves to the next day.
TQVTDateTime TDateTimeToQVTDateTime(TDateTime Value);
TDateTime QVTDateTimeToTDateTime(TQVTDateTime Value);

}  // namespace qvt
