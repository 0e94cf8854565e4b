/*
 * Pins the engine's text forms with tables of inputs and expected results, where an empty optional
 * means the function must return nothing. Formatting and parsing are mostly checked separately
 * against literals, so an error shared by both directions still shows. The rows gather around
 * limits: the ends of the integer ranges, the switch to scientific form, rounding ties and
 * impossible dates. Each loop prints the failing input, so a broken row can be found without a
 * debugger.
 */
#include "engine/types/engine_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qvt {
namespace {

TEST(EngineLocaleTest, IntegerText) {
  EXPECT_EQ(FormatInteger(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(FormatUnsigned(UINT64_MAX), "18446744073709551615");
  // "+-1" guards the sign handling, which strips a plus before the library parse; the last three
  // rows take both ends of the range and the first value past it.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> i64 = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+42", 42},
      {"  7 ", 7},
      {"", {}},
      {"-", {}},
      {"+-1", {}},
      {"4 2", {}},
      {"1.0", {}},
      {"0x10", {}},
      {"abc", {}},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}}};
  for (const auto& [text, value] : i64) EXPECT_EQ(ParseInt64(text), value) << text;
  // Values just past 32 bits must be refused, not wrapped or clamped.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> i32 = {
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", {}},
      {"3000000000", {}}};
  for (const auto& [text, value] : i32) EXPECT_EQ(ParseInt32(text), value) << text;
}

TEST(EngineLocaleTest, FloatText) {
  // Neighbouring rows mark both switches of form: 123456789012345 is plain and 1e15 is not,
  // 0.00001 is plain and 0.000001 is not.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},  // 15 significant digits
      {1.0 / 3.0, "0.333333333333333"},
      {100.0, "100"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {-2.5e-7, "-2.5E-7"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {NAN, "NAN"},
      {INFINITY, "INF"},
      {-INFINITY, "-INF"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatFloat(v), text) << v;
  EXPECT_EQ(FormatSingle(0.1f), "0.1");
  // This is 2^24, written in full because its exponent 7 is below 15.
  EXPECT_EQ(FormatSingle(16777216.0f), "16777216");
  EXPECT_EQ(FormatSingle(-3.4028235e38f), "-3.4028235E38");
}

TEST(EngineLocaleTest, FloatParse) {
  // A comma is never a decimal separator, and a blank may surround the number but not follow its
  // sign. "inf", "nan" and hexadecimal text are refused although the standard library can read
  // such forms.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1.5", 1.5},   {" -1.5 ", -1.5}, {"+2", 2.0},       {".5", 0.5},     {"5.", 5.0},
      {"1E20", 1e20}, {"1e-3", 0.001},  {"2.5E+2", 250.0}, {"1e-400", 0.0}, {"1,5", {}},
      {"", {}},       {".", {}},        {"1e", {}},        {"inf", {}},     {"nan", {}},
      {"0x1p3", {}},  {"1e400", {}},    {"1.5x", {}},      {"- 1", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseFloat(text), value) << text;
  // Every text the formatter writes reads back as the same double.
  for (double v : {0.1, 1.0 / 3.0, 123.456, -9.87654321e-12, 6.02214076e23}) {
    // The default 15 digits would not do: 1/3 would come back as 0.333333333333333, a different
    // double.
    auto back = ParseFloat(FormatFloat(v, 17));
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
}

TEST(EngineLocaleTest, CurrencyText) {
  // Rounding works on the exact binary value, so only 0.03125, which a double holds exactly, is a
  // true tie here.
  const std::vector<std::pair<double, std::optional<std::string>>> out = {
      {0.0, "0"},           {12.5, "12.5"},
      {-0.0001, "-0.0001"}, {2.0, "2"},
      {1.23456, "1.2346"},  {0.00005, "0.0001"},  // the double is just above the tie
      {0.00016, "0.0002"},  {0.03125, "0.0312"},  // an exact tie goes to even
      {-0.00001, "0"},      {922337203685477.0, "922337203685477"},
      {1e19, {}},           {NAN, {}},
      {INFINITY, {}}};
  for (const auto& [v, text] : out) EXPECT_EQ(FormatCurrency(v), text) << v;

  // Text is rounded from its decimal digits, so "0.00005" is a real tie and goes to 0, while the
  // double 0.00005 above formats as 0.0001. "1.23455" ties at the odd count 12345 and goes up to
  // 12346.
  const std::vector<std::pair<std::string, std::optional<double>>> in = {
      {"12.5", 12.5},
      {" -3 ", -3.0},
      {"0.00005", 0.0},
      {"0.00015", 0.0002},
      {"1.23455", 1.2346},
      {"1.234551", 1.2346},
      {"922337203685477.5807", 922337203685477.5807},
      {"922337203685477.5808", {}},
      {"-922337203685477.5808", -922337203685477.5808},
      {"1,5", {}},
      {"1e3", {}},
      {"", {}},
      {".", {}}};
  for (const auto& [text, v] : in) EXPECT_EQ(ParseCurrency(text), v) << text;
}

TEST(EngineLocaleTest, DateAndTimeText) {
  EXPECT_EQ(FormatDate(738945), "2024-02-29");
  EXPECT_EQ(FormatDate(1), "0001-01-01");
  EXPECT_EQ(FormatDate(693594), "1899-12-30");
  EXPECT_EQ(FormatDate(kQVTEmptyDate), std::nullopt);
  EXPECT_EQ(FormatDate(0), std::nullopt);
  EXPECT_EQ(FormatTime(0), "00:00:00");
  // The 789 ms are cut off, not rounded into the seconds.
  EXPECT_EQ(FormatTime(45296789), "12:34:56");
  EXPECT_EQ(FormatTime(kMSecsPerDay - 1), "23:59:59");
  // A negative time counts back from midnight.
  EXPECT_EQ(FormatTime(-1000), "23:59:59");
  EXPECT_EQ(FormatDateTime({738945, 0}), "2024-02-29 00:00:00");
  EXPECT_EQ(FormatDateTime({693593, 21600000}), "1899-12-29 06:00:00");

  // Parts may be shorter than the formatter writes them, as in "2024-2-9", but the order and the
  // separator are fixed, and year 0 is refused.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> dates = {
      {"2024-02-29", 738945},
      {" 2024-2-9 ", 738925},
      {"1899-12-30", 693594},
      {"0001-01-01", 1},
      {"2023-02-29", {}},
      {"2024-13-01", {}},
      {"2024/02/29", {}},
      {"29-02-2024", {}},
      {"2024-02-29 10:00", {}},
      {"0000-01-01", {}},
      {"", {}}};
  for (const auto& [text, day] : dates) EXPECT_EQ(ParseDate(text), day) << text;

  // "12:00 AM" is midnight and "12:30 pm" is 750 minutes, or 45000000 ms. "12" fails for want of
  // minutes, and "13:00 PM" because the suffix limits the hour to 12.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> times = {
      {"12:34:56", 45296000},   {"1:02", 3720000},
      {"00:00:00", 0},          {"23:59:59.999", 86399999},
      {"12:00:00.5", 43200500}, {"12:00 AM", 0},
      {"12:30 pm", 45000000},   {"1:00:00PM", 46800000},
      {"24:00:00", {}},         {"12:60", {}},
      {"13:00 PM", {}},         {"12", {}},
      {"12:00:00.", {}},        {"", {}}};
  for (const auto& [text, ms] : times) EXPECT_EQ(ParseTime(text), ms) << text;

  // A time alone lands on day 693594, even when a blank before PM makes it look like two parts. A
  // bad date or a bad time rejects the whole text.
  const std::vector<std::pair<std::string, std::optional<TQVTDateTime>>> dts = {
      {"2024-02-29 12:34:56", TQVTDateTime{738945, 45296000}},
      {"2024-02-29", TQVTDateTime{738945, 0}},
      {"06:00", TQVTDateTime{693594, 21600000}},
      {"6:00 PM", TQVTDateTime{693594, 64800000}},
      {"2024-02-29  1:00 AM", TQVTDateTime{738945, 3600000}},
      {"2024-02-30 12:00", {}},
      {"2024-02-29 25:00", {}}};
  for (const auto& [text, dt] : dts) EXPECT_EQ(ParseDateTime(text), dt) << text;
}

TEST(EngineLocaleTest, NamesAndSeparators) {
  const TQVTFormatSettings& s = EngineFormatSettings();
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.LongMonthNames[1], "February");
  // The name arrays start at index 0 with Sunday, while DayOfWeek gives 1 for Sunday, so a lookup
  // by weekday has to subtract one.
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

}  // namespace
}  // namespace qvt
