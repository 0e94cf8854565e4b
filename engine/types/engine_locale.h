// The engine locale: text forms of numbers, currency amounts, dates and times.
//
// The engine never takes these forms from the environment. They are fixed:
//   integers   optional sign and decimal digits ("-42")
//   floats     "." as decimal separator, no thousands separator; the
//              shortest text with up to 15 significant digits ("1.5", "0.1",
//              "1E20"); scientific form from 1E15 up and below 1E-5
//   currency   the plain amount with up to 4 decimals ("12.5", "-0.0001")
//   dates      "YYYY-MM-DD"          times "HH:MM:SS"
//   date-times "YYYY-MM-DD HH:MM:SS"
// with English month and day names. Parsing accepts what formatting gives and
// a little more (see each function); surrounding blanks are ignored. Every
// function is free of global state and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/types/datetime.h"

namespace qvt {

struct TQVTFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string_view ShortDateFormat = "yyyy-mm-dd";
  std::string_view LongTimeFormat = "hh:nn:ss";
  std::string_view TimeAMString = "AM";
  std::string_view TimePMString = "PM";
  std::array<std::string_view, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string_view, 12> LongMonthNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  // Sunday first.
  std::array<std::string_view, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string_view, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
};

// The one engine locale.
const TQVTFormatSettings& EngineFormatSettings();

// --- integers -------------------------------------------------------------------

std::string FormatInteger(int64_t Value);
std::string FormatUnsigned(uint64_t Value);
// [blanks] [+|-] digits [blanks]; nothing when malformed or out of range.
std::optional<int32_t> ParseInt32(std::string_view Text);
std::optional<int64_t> ParseInt64(std::string_view Text);

// --- floats ---------------------------------------------------------------------

// Up to Precision (1 to 17) significant digits, trailing zeros dropped.
// NaN gives "NAN", infinities "INF" and "-INF".
std::string FormatFloat(double Value, int Precision = 15);
// The shortest digits that read back as the same single.
std::string FormatSingle(float Value);
// [blanks] [+|-] digits [. digits] [(e|E) [+|-] digits] [blanks], at least
// one digit before the exponent; nothing when malformed or beyond the double
// range.
std::optional<double> ParseFloat(std::string_view Text);

// --- currency -------------------------------------------------------------------

// The amount rounded half to even at 4 decimals. Nothing for NaN, infinities
// and amounts beyond +-922337203685477.5807.
std::optional<std::string> FormatCurrency(double Value);
// [blanks] [+|-] digits [. digits] [blanks]; decimals after the fourth round
// half to even. Nothing when malformed or out of range.
std::optional<double> ParseCurrency(std::string_view Text);

// --- dates and times ------------------------------------------------------------

// "YYYY-MM-DD"; nothing for years outside 1 to 9999 (the empty date too).
std::optional<std::string> FormatDate(int32_t DayNumber);
// "HH:MM:SS" of the time taken modulo one day; milliseconds are not shown.
std::string FormatTime(int32_t MSecs);
// "YYYY-MM-DD HH:MM:SS"; nothing when the date cannot be formatted.
std::optional<std::string> FormatDateTime(TQVTDateTime Value);

// Y-M-D with a 1- to 4-digit year (taken as written) and 1- or 2-digit month
// and day. Nothing when malformed or not a calendar date.
std::optional<int32_t> ParseDate(std::string_view Text);
// H:M[:S[.fraction]] [AM|PM], 1- or 2-digit parts; with AM or PM the hour is
// 1 to 12. The fraction gives milliseconds (".5" is 500 ms, further digits
// are cut off).
std::optional<int32_t> ParseTime(std::string_view Text);
// A date, a date and a time separated by blanks, or a time alone (on
// 1899-12-30, the platform's day 0).
std::optional<TQVTDateTime> ParseDateTime(std::string_view Text);

}  // namespace qvt
