/*
 * Checks the pattern tokenizer, both directions of TDateFormater, the errors they raise, the size
 * and type estimates, and EXTRACT. Most tests walk a table of rows, and the row's pattern goes
 * into the failure message to tell which one broke. Expected values are built by At as a day
 * number plus milliseconds, so the comparisons are exact and free of floating-point rounding. The
 * tests share no changing state and can run in any order.
 */
#include "engine/sql/date_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/variant.h"

namespace qvt {
namespace {

// The time part is milliseconds since midnight: 14:07:09 gives ((14 * 60 + 7) * 60 + 9) * 1000 =
// 50829000. No field is range checked here, which lets Errors pass year 10000 to ToString.
TQVTDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0) {
  return {static_cast<int32_t>(CivilToDayNumber(Year, Month, Day)),
          ((Hour * 60 + Minute) * 60 + Second) * 1000};
}

// In the engine's day numbers the zero date is kQVTDateDelta, so a time read without a date is
// expected on that day.
const TQVTDateTime kZeroDate{kQVTDateDelta, 0};

// Compares the numbered dump, which shows type and text together. YYYYY and DDDD pin the
// longest-first match: YYYY leaves a lone Y that becomes text, while DDD leaves a D that is a word
// again. Quoted text and the blank after it stay two tokens.
TEST(DateFormatTest, Tokens) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"DD-MON-YYYY",
       "1 <dfDD> = 'DD'\r\n2 <dfText> = '-'\r\n3 <dfMON> = 'MON'\r\n"
       "4 <dfText> = '-'\r\n5 <dfYYYY> = 'YYYY'\r\n"},
      {"month", "1 <dfMONTH> = 'month'\r\n"},
      {"'Year' YYYY", "1 <dfText> = 'Year'\r\n2 <dfText> = ' '\r\n3 <dfYYYY> = 'YYYY'\r\n"},
      {"Year", "1 <dfYEAR> = 'Year'\r\n"},
      {"\"it's\" hh12:nn AMPM",
       "1 <dfText> = 'it's'\r\n2 <dfText> = ' '\r\n3 <dfHH12> = 'hh12'\r\n"
       "4 <dfText> = ':'\r\n5 <dfNN> = 'nn'\r\n6 <dfText> = ' '\r\n"
       "7 <dfAMPM> = 'AMPM'\r\n"},
      {"YYYYY", "1 <dfYYYY> = 'YYYY'\r\n2 <dfText> = 'Y'\r\n"},
      {"DDDD", "1 <dfDDD> = 'DDD'\r\n2 <dfD> = 'D'\r\n"},
      {"H24H12HH24", "1 <dfH24> = 'H24'\r\n2 <dfH12> = 'H12'\r\n3 <dfHH24> = 'HH24'\r\n"},
      {"DY DW RM Q S N",
       "1 <dfDY> = 'DY'\r\n2 <dfText> = ' '\r\n3 <dfDW> = 'DW'\r\n"
       "4 <dfText> = ' '\r\n5 <dfRM> = 'RM'\r\n6 <dfText> = ' '\r\n"
       "7 <dfQ> = 'Q'\r\n8 <dfText> = ' '\r\n9 <dfS> = 'S'\r\n"
       "10 <dfText> = ' '\r\n11 <dfN> = 'N'\r\n"},
      {"'open", "1 <dfText> = 'open'\r\n"},
      {"''", "1 <dfText> = ''\r\n"},
      {"x\xC3\xA9", "1 <dfText> = 'x\xC3\xA9'\r\n"},
      {"", ""},
  };
  for (const auto& [pattern, list] : rows)
    EXPECT_EQ(TDateFormater(pattern).DebugGetTotenList(), list) << pattern;
}

TEST(DateFormatTest, ToStringTable) {
  const TQVTDateTime t = At(2007, 3, 5, 14, 7, 9);  // a Monday
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"DD.MM.YYYY HH24:NN:SS", "05.03.2007 14:07:09"},
      {"HH:NN AMPM", "02:07 PM"},
      {"D/M/YY H24:N:S", "5/3/07 14:7:9"},
      {"YEAR Q RM", "2007 1 III"},
      {"MONTH MON", "March Mar"},
      {"DAY DDD DW DY", "Monday Mon 1 64"},
      {"HH12 H12 H", "02 2 2"},
      {"'DD' \"MM\"", "DD MM"},
  };
  for (const auto& [pattern, text] : rows) {
    const TDateFormater f(pattern);
    EXPECT_EQ(f.ToString(t), text) << pattern;
    // The double form must print the same second. 14:07:09 is no finite binary fraction of a day,
    // so cutting instead of rounding could print 14:07:08.
    EXPECT_EQ(f.ToString(QVTDateTimeToTDateTime(t)), text) << pattern;
  }
  // Midnight and noon both print hour 00, because 0 and 12 are equal modulo 12; the AMPM word
  // alone tells them apart.
  EXPECT_EQ(TDateFormater("HH AMPM DW DAY").ToString(At(2007, 3, 4, 0, 30)), "00 AM 7 Sunday");
  EXPECT_EQ(TDateFormater("HH AMPM").ToString(At(2007, 3, 4, 12, 0)), "00 PM");
  EXPECT_EQ(TDateFormater("HH AMPM").ToString(At(2007, 3, 4, 11, 59)), "11 AM");
  EXPECT_EQ(TDateFormater("DY Q RM").ToString(At(2008, 12, 31)), "366 4 XII");
  EXPECT_EQ(TDateFormater("YYYY-MM-DD").ToString(At(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(TDateFormater("YY").ToString(At(2000, 1, 1)), "00");
}

// Years 29 and 30 stand on both sides of the two-digit limit and give 2029 and 1930. Quarter 2
// gives month (2 - 1) * 3 + 1 = 4. YYYY MM reads no day, so the whole date falls back to the zero
// date. The 1800 row checks that a time of day survives on a date before the zero date.
TEST(DateFormatTest, ToDateTable) {
  const std::vector<std::tuple<std::string, std::string, TQVTDateTime>> rows = {
      {"DD.MM.YYYY", "05.03.2007", At(2007, 3, 5)},
      {"D/M/YY", "7/3/07", At(2007, 3, 7)},
      {"D/M/YY", "1/1/45", At(1945, 1, 1)},
      {"D/M/YY", "12/11/29", At(2029, 11, 12)},
      {"D/M/YY", "12/11/30", At(1930, 11, 12)},
      {"DD Q YY", "01 2 07", At(2007, 4, 1)},
      {"DD-MON-YYYY", "12-JAN-2007", kZeroDate},
      {"HH24:NN:SS", "14:07:09", {kQVTDateDelta, (14 * 3600 + 7 * 60 + 9) * 1000}},
      {"HH:NN AMPM", "02:07 pm", {kQVTDateDelta, (14 * 3600 + 7 * 60) * 1000}},
      {"HH:NN AMPM", "02:07 AM", {kQVTDateDelta, (2 * 3600 + 7 * 60) * 1000}},
      {"H24:N:S", "9:5:1", {kQVTDateDelta, (9 * 3600 + 5 * 60 + 1) * 1000}},
      {"'Year' YYYY MM DD", "Year 2024 02 29", At(2024, 2, 29)},
      {"YYYY MM", "2024 02", kZeroDate},
      {"DD.MM.YYYY HH24:NN", "31.12.1899 23:59", At(1899, 12, 31, 23, 59)},
      {"DD.MM.YYYY HH24:NN", "01.01.1800 06:00", At(1800, 1, 1, 6, 0)},
      {"DAY, DD.MM.YYYY", "Mon, 05.03.2007", At(2007, 3, 5)},  // names skip the word's length
      {"YYYYMMDD", "20070305", At(2007, 3, 5)},
  };
  for (const auto& [pattern, text, want] : rows) {
    const TDateFormater f(pattern);
    EXPECT_EQ(f.ToQVTDateTime(text), want) << pattern << " " << text;
    EXPECT_EQ(TDateTimeToQVTDateTime(f.ToDate(text)), want) << pattern << " " << text;
  }
}

// Every pattern whose output its reading takes back gives the value back.
TEST(DateFormatTest, RoundTrips) {
  const std::vector<std::string> patterns = {"DD.MM.YYYY HH24:NN:SS", "YYYY-MM-DD", "HH24NNSS",
                                             "D/M/YYYY H24:N:S", "HH:NN:SS AMPM DD/MM/YY"};
  // The years lie within 1930 to 2029, the span that YY can give back. 12:00:01 is printed as
  // 00:00:01 PM and read as 0 + 12.
  const std::vector<TQVTDateTime> values = {At(2007, 3, 5, 14, 7, 9), At(1999, 12, 31, 23, 59, 59),
                                            At(2029, 1, 1, 0, 0, 0), At(1930, 10, 9, 12, 0, 1),
                                            At(2024, 2, 29, 11, 5, 7)};
  for (const std::string& p : patterns) {
    const TDateFormater f(p);
    for (TQVTDateTime v : values) {
      // A pattern of time words loses the date and reads back on the zero date; a pattern of date
      // words loses the time and reads back as midnight.
      TQVTDateTime want = v;
      if (f.GetDataType() == aftTime) want.Date = kQVTDateDelta;
      if (f.GetDataType() == aftDate) want.Time = 0;
      EXPECT_EQ(f.ToQVTDateTime(f.ToString(v)), want) << p << " " << f.ToString(v);
    }
  }
}

// Checks the code and the full message. A call that returns is reported by ADD_FAILURE, since the
// handler would not run; an exception of another type passes through and fails the test in the
// framework.
void ExpectError(const std::function<void()>& Call, int32_t Code, const std::string& Message) {
  try {
    Call();
    ADD_FAILURE() << "no error, expected " << Message;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), Code) << Message;
    EXPECT_EQ(e.Message(), Message);
  }
}

// The messages show what was cut from the text: DD takes two characters, so "5.3.2007" fails on
// "5.". Quarter 5 gives month (5 - 1) * 3 + 1 = 13, and 12 PM gives hour 12 + 12 = 24; both are
// refused when the finished date or time is checked.
TEST(DateFormatTest, Errors) {
  const std::vector<std::tuple<std::string, std::string, int32_t, std::string>> rows = {
      {"HH:NN AMPM", "10:30 XM", 30129, "AM/PM word expected, but 'XM' found"},
      {"HH:NN AMPM", "10:30 P", 30129, "AM/PM word expected, but 'P' found"},
      {"HH:NN AMPM", "12:30 PM", 30173, "Invalid time: hour 24, minute 30, second 0"},
      {"DD.MM.YYYY", "5.3.2007", 30171, "'5.' is not a valid number of a date or time"},
      {"DD.MM.YYYY", "aa.03.2007", 30171, "'aa' is not a valid number of a date or time"},
      {"DD.MM.YYYY", "05.03.", 30171, "'' is not a valid number of a date or time"},
      {"DD.MM.YYYY", "30.02.2007", 30172, "Invalid date: year 2007, month 2, day 30"},
      {"DD.MM.YYYY", "01.13.2007", 30172, "Invalid date: year 2007, month 13, day 1"},
      {"Q DD YYYY", "5 01 2007", 30172, "Invalid date: year 2007, month 13, day 1"},
      {"HH24:NN", "24:00", 30173, "Invalid time: hour 24, minute 0, second 0"},
      {"HH24:NN:SS", "10:60:00", 30173, "Invalid time: hour 10, minute 60, second 0"},
      {"HH24:NN:SS", "10:00:-1", 30173, "Invalid time: hour 10, minute 0, second -1"},
  };
  for (const auto& [pattern, text, code, message] : rows)
    ExpectError([&] { TDateFormater(pattern).ToQVTDateTime(text); }, code, message);

  // Type 99 comes from no pattern, so the token list constructor supplies it. The enumeration has
  // uint8_t as its fixed base, which makes 99 a valid value to hold.
  const TDateFormater corrupt(
      std::vector<TDateFormatToken>{{dfDD, "DD"}, {static_cast<TDateFormatType>(99), "?"}});
  ExpectError([&] { corrupt.ToString(At(2007, 3, 5)); }, 30170, "Unknown DateFormatType");
  ExpectError([&] { corrupt.ToQVTDateTime("05"); }, 30170, "Unknown DateFormatType");
  ExpectError([&] { corrupt.GetStringMaxSize(); }, 30170, "Unknown DateFormatType");
  ExpectError([&] { corrupt.DebugGetTotenList(); }, 30170, "Unknown DateFormatType");
  ExpectError([&] { TDateFormater("YYYY").ToString(At(10000, 1, 1)); }, 30172,
              "Invalid date: year 10000, month 1, day 1");
}

// Sizes are worst cases: H counts 2 though it may print one digit, RM counts 4 for VIII, and DW
// counts 2 though a weekday has one digit. Quotes around literal text do not count.
TEST(DateFormatTest, SizesAndTypes) {
  const std::vector<std::tuple<std::string, int32_t, TQVTAdvancedFieldType>> rows = {
      {"HH24:NN", 5, aftTime},
      {"HH:NN:SS AMPM", 11, aftTime},
      {"DD.MM.YYYY", 10, aftDate},
      {"DD-MON-YYYY", 11, aftDate},
      {"DAY, MONTH D YEAR", 12 + 2 + 9 + 1 + 2 + 1 + 4, aftDate},
      {"RM Q DY DDD DW", 4 + 1 + 1 + 1 + 3 + 1 + 3 + 1 + 2, aftDate},
      {"DD.MM.YYYY HH24:NN:SS", 19, aftDateTime},
      {"'literal'", 7, aftDateTime},
      {"", 0, aftDateTime},
      {"H", 2, aftTime},
  };
  for (const auto& [pattern, size, type] : rows) {
    const TDateFormater f(pattern);
    EXPECT_EQ(f.GetStringMaxSize(), size) << pattern;
    EXPECT_EQ(f.GetDataType(), type) << pattern;
  }
  // The size bounds every text: the longest names and numbers.
  const TDateFormater all("DAY MONTH DY RM YYYY Q HH AMPM");
  // The text has 39 characters. The test is "at most" because IX, for one, is shorter than the
  // four characters counted for RM.
  EXPECT_LE(all.ToString(At(2008, 9, 24, 23, 59, 59)).size(),  // Wednesday, September, day 268
            static_cast<size_t>(all.GetStringMaxSize()));
}

TEST(DateFormatTest, ValueHelpers) {
  // The same variant takes a date, a time and a date-time in turn, so ToDateValue must replace the
  // type left by the call before.
  TQVTVariant v;
  TDateFormater("DD.MM.YYYY").ToDateValue("05.03.2007", v);
  EXPECT_EQ(v.DataType(), bftDate);
  EXPECT_EQ(v.AsQVTDate(), At(2007, 3, 5).Date);
  TDateFormater("HH24:NN").ToDateValue("14:07", v);
  EXPECT_EQ(v.DataType(), bftTime);
  EXPECT_EQ(v.AsQVTTime(), (14 * 60 + 7) * 60000);
  TDateFormater("DD.MM.YYYY HH24:NN").ToDateValue("05.03.2007 14:07", v);
  EXPECT_EQ(v.DataType(), bftDateTime);
  EXPECT_EQ(v.AsQVTDateTime(), At(2007, 3, 5, 14, 7));

  TQVTVariant date(bftDate), time(bftTime), text(bftVarchar);
  date.SetAsQVTDate(At(2007, 3, 5).Date);
  time.SetAsQVTTime((14 * 60 + 7) * 60000 + 9000);
  text.SetAsAnsiString("2007-03-05 14:07:09");
  EXPECT_EQ(TDateFormater("DD.MM.YYYY HH24:NN").ToStringValue(date), "05.03.2007 00:00");
  EXPECT_EQ(TDateFormater("HH24:NN:SS").ToStringValue(time), "14:07:09");
  EXPECT_EQ(TDateFormater("YYYY/MM/DD HH:NN:SS AMPM").ToStringValue(text),
            "2007/03/05 02:07:09 PM");

  TQVTVariant dt(bftDateTime);
  dt.SetAsQVTDateTime(At(2007, 3, 5, 14, 7, 9));
  const std::vector<std::pair<TQVTExtractPart, uint16_t>> parts = {
      {epYear, 2007}, {epMonth, 3}, {epDay, 5}, {epHour, 14}, {epMinute, 7}, {epSecond, 9}};
  for (const auto& [part, want] : parts) EXPECT_EQ(ExtractDateTimePart(dt, part), want);
  // A missing half is no error: a date alone has hour 0, and a time alone has the year of the zero
  // date.
  EXPECT_EQ(ExtractDateTimePart(date, epDay), 5);
  EXPECT_EQ(ExtractDateTimePart(date, epHour), 0);
  EXPECT_EQ(ExtractDateTimePart(time, epMinute), 7);
  EXPECT_EQ(ExtractDateTimePart(time, epYear), 1899);
  EXPECT_EQ(ExtractDateTimePart(text, epSecond), 9);
}

}  // namespace
}  // namespace qvt
