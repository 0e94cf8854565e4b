// Date format patterns of TODATE and TOSTRING.
//
// A TDateFormater splits a pattern once into tokens: pattern words, matched
// longest first (up to 5 characters) and without regard to case, and
// literal text, either quoted ('...' or "...", quotes removed; an unclosed
// quote runs to the end) or any run of characters that starts no word. So
// DD-MON-YYYY is DD, "-", MON, "-", YYYY, and MONTH is one word. ToString
// and ToDate walk the tokens:
//
//   word        ToString                          ToDate reads
//   YYYY YEAR   four-digit year                   4 characters: year
//   YY          two-digit year                    2: year, below 30 + 2000, else + 1900
//   Q           quarter 1-4                       1: quarter; month = its first month
//   MONTH MON   long, short English month name    skips the word's length
//   MM M        month 01-12, 1-12                 2; M: 1, or 2 when a digit follows
//   RM          month in Roman numerals I-XII     skips the word's length
//   DDD DAY     short, long English day name      skips the word's length
//   DD D        day of the month 01-31, 1-31      2; D: 1 or 2 as M
//   DY          day of the year 1-366             skips the word's length
//   DW          day of the week, 1 Monday-7 Sunday skips the word's length
//   HH12 HH     hour modulo 12, 00-11             1 or 2 as M: hour
//   H12 H       hour modulo 12, 0-11              skips the word's length
//   HH24 H24    hour 00-23, 0-23                  HH24 2, H24 1 or 2: hour
//   NN N        minutes 00-59, 0-59               NN 2, N 1 or 2
//   SS S        seconds 00-59, 0-59               SS 2, S 1 or 2
//   AMPM        "PM" from hour 12 on, else "AM"   2: "PM" adds 12 to the hour
//   text        the text                          skips the text's length
//
// Lengths count characters. Numbers are read as the engine reads integers
// (blanks and a sign allowed). Hours print as 00-11 and read back with
// AMPM only in that form: "12:30 PM" gives hour 24, an invalid time. Names
// are written but never read: 12-JAN-2007 under DD-MON-YYYY gives the zero
// date. After reading, a year, month or day of 0 makes the date part the
// zero date, 1899-12-30.
//
// Errors: 30129 "AM/PM word expected, but '%s' found"; 30171 for a number
// that cannot be read; 30172 and 30173 for a date or time that does not
// exist (30172 also when ToString or EXTRACT meets a year outside 1 to
// 9999); 30170 "Unknown DateFormatType" for a token of no known type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types/datetime.h"
#include "engine/types/field_types.h"

namespace qvt {

class TQVTVariant;

inline constexpr int32_t kErrAmPmExpected = 30129;
inline constexpr int32_t kErrUnknownDateFormatType = 30170;
inline constexpr int32_t kErrDateFormatNumber = 30171;
inline constexpr int32_t kErrDateFormatDate = 30172;
inline constexpr int32_t kErrDateFormatTime = 30173;
inline constexpr const char* kMsgAmPmExpected = "AM/PM word expected, but '%s' found";
inline constexpr const char* kMsgUnknownDateFormatType = "Unknown DateFormatType";
inline constexpr const char* kMsgDateFormatNumber = "'%s' is not a valid number of a date or time";
inline constexpr const char* kMsgDateFormatDate = "Invalid date: year %d, month %d, day %d";
inline constexpr const char* kMsgDateFormatTime = "Invalid time: hour %d, minute %d, second %d";

// The ordinal order is fixed: the first 26 are the pattern words in the
// order of kDateFormatWords.
enum TDateFormatType : uint8_t {
  dfYYYY,
  dfYY,
  dfYEAR,
  dfQ,
  dfMONTH,
  dfMON,
  dfMM,
  dfM,
  dfRM,
  dfDDD,
  dfDD,
  dfDAY,
  dfDY,
  dfDW,
  dfD,
  dfHH12,
  dfHH24,
  dfHH,
  dfH12,
  dfH24,
  dfH,
  dfNN,
  dfN,
  dfSS,
  dfS,
  dfAMPM,
  dfText,
};
inline constexpr int kDateFormatWordCount = 26;
inline constexpr const char* kDateFormatWords[kDateFormatWordCount] = {
    "YYYY", "YY", "YEAR", "Q",    "MONTH", "MON", "MM",  "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",    "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM"};

struct TDateFormatToken {
  TDateFormatType TokenType;
  // The word as written, or the literal text.
  std::string Text;
};

// The parts EXTRACT takes, in the order of the expression nodes' field
// enumeration (year, month, day, hour, minute, second).
enum TQVTExtractPart : uint8_t { epYear, epMonth, epDay, epHour, epMinute, epSecond };

class TDateFormater {
 public:
  // Tokenizes DateFormat (UTF-8).
  explicit TDateFormater(std::string_view DateFormat);
  // A formater over a token list built by program.
  explicit TDateFormater(std::vector<TDateFormatToken> Tokens) : FDateFormat(std::move(Tokens)) {}

  const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

  // Str read by the pattern: a date-time value, exactly as a day number and
  // milliseconds, or as the platform's date-time value.
  TQVTDateTime ToQVTDateTime(std::string_view Str) const;
  TDateTime ToDate(std::string_view Str) const;
  // The text of Dt by the pattern.
  std::string ToString(TDateTime Dt) const;
  std::string ToString(TQVTDateTime Dt) const;
  // The most bytes ToString can give.
  int32_t GetStringMaxSize() const;
  // aftTime for time words only, aftDate for date words only, else
  // aftDateTime (both kinds, or literal text alone).
  TQVTAdvancedFieldType GetDataType() const;
  // One line per token: "<n> <dfWORD> = 'text'" or "<n> <dfText> = 'text'",
  // each ended by CR LF.
  std::string DebugGetTotenList() const;

  // TODATE: Text read by the pattern into Result, as a bftDate, bftTime or
  // bftDateTime value by GetDataType. TOSTRING: a value (of any type that
  // converts to a date-time) as text. REQUIRES: non-null arguments; nulls
  // are the caller's.
  void ToDateValue(std::string_view Text, TQVTVariant& Result) const;
  std::string ToStringValue(const TQVTVariant& Value) const;

 private:
  std::vector<TDateFormatToken> FDateFormat;
};

// EXTRACT: the part of a date-time value; date parts of a time alone are
// those of the zero date, 1899-12-30. A year outside 1 to 9999 raises
// 30172. REQUIRES: Value is not null.
uint16_t ExtractDateTimePart(const TQVTVariant& Value, TQVTExtractPart Part);

}  // namespace qvt
