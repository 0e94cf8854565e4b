/*
 * Checks ConvertValue and IsConversionSupported against tables of expected results, plus the order
 * CompareValues gives byte strings. In the value tests, To and Fails build rows of a source value
 * with either a result or an error code, and Check converts each row and compares the outcome. A
 * separate grid of type pairs is then walked in full, with SampleOf supplying a source value, so
 * the predicate and the conversion must agree on which pairs exist. The edge test has its own row
 * type because it mixes comparisons with conversions. The tests share constants and helpers but no
 * changing state, so they can run in any order.
 */
#include "engine/types/value_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/value_compare.h"
#include "platform/text/utf.h"
#include "testing/value_samples.h"

namespace qvt {
namespace {

using namespace testing_values;

// The day number that marks a missing date, which is distinct from day 0. A date holding it
// converts to empty text and to false, while day 0 is a real number that merely has no text form
// and raises 30051. In a date-time it leaves the time part usable: with 3600000 ms the text is
// "01:00:00".
constexpr int32_t kEmpty = INT32_MIN;
constexpr int32_t k20240229 = 738945;  // day number of 2024-02-29

// One conversion and its outcome. Target is kept apart from Expected because a row that must fail
// has no expected value to take the type from. Error counts only when Expected is empty.
struct ConvertRow {
  TValue Source;
  TQVTBaseFieldType Target;
  std::optional<TValue> Expected;  // nothing: Error is raised
  int32_t Error = 0;
};

// The target type comes from the expected value, so a success row can't name a target that
// disagrees with its result. It is read before expected is moved into the row.
ConvertRow To(TValue source, TValue expected) {
  TQVTBaseFieldType target = expected.Type;
  return {std::move(source), target, std::move(expected)};
}
// Leaves Expected empty, which is what sends Check down its error branch. The target has to be
// given here, as there is no result to derive it from.
ConvertRow Fails(TValue source, TQVTBaseFieldType target, int32_t error) {
  return {std::move(source), target, std::nullopt, error};
}

// Runs each row and reports a mismatch without stopping, so one run shows the failures of a whole
// table. An exception other than EQVTException is not caught here and ends the calling test.
void Check(const std::vector<ConvertRow>& rows) {
  for (const ConvertRow& r : rows) {
    // Every row fails at the same source line, so the trace is what tells which conversion was
    // running.
    SCOPED_TRACE(Describe(r.Source) + " -> " + std::string(BaseFieldTypeName(r.Target)));
    if (r.Expected) {
      // The size is passed explicitly, so embedded zero bytes stay part of the source value. The
      // form with -1 is left to the SourceSizes test.
      TQVTValueBuffer out =
          ConvertValue(r.Source.Bytes.data(), static_cast<int32_t>(r.Source.Bytes.size()),
                       r.Source.Type, r.Target);
      // The output bytes are wrapped in a value of the target type so that both sides go through
      // Describe, and a mismatch prints two readable values instead of raw buffers.
      TValue got{r.Target, std::vector<uint8_t>(out.Data(), out.Data() + out.Size())};
      EXPECT_EQ(Describe(got), Describe(*r.Expected));
    } else {
      // A try block is used because both the code and the message of the exception are checked,
      // not just the fact that one was thrown.
      try {
        ConvertValue(r.Source.Bytes.data(), static_cast<int32_t>(r.Source.Bytes.size()),
                     r.Source.Type, r.Target);
        ADD_FAILURE() << "no error";
      } catch (const EQVTException& e) {
        // The code is what separates the two kinds of refusal, 30051 for a value the target can't
        // take and 30052 for a pair that doesn't exist. The message is the same for both, so it
        // can't tell them apart.
        EXPECT_EQ(e.NativeError(), r.Error) << e.what();
        EXPECT_EQ(e.Message(), "Cannot cast from '" +
                                   std::string(BaseFieldTypeName(r.Source.Type)) + "' to '" +
                                   std::string(BaseFieldTypeName(r.Target)) + "'");
      }
    }
  }
}

// Text sources. The same digits can pass or fail by target: "3000000000" is above 2147483647 and
// fails for signed 32 bits, but fits the unsigned limit of 4294967295. Likewise "1E39" fits a
// double and exceeds the largest single, about 3.4E38. Blanks around a number are accepted, while
// " true" with its leading blank is not the text "TRUE" and so gives false.
TEST(ConvertValueTest, FromText) {
  Check({
      // Re-encoding between 8-bit and wide text.
      To(VC("abc"), Ch("abc")),
      To(VC("abc"), WCh(u"abc")),
      To(Ch("caf\xC3\xA9"), WVC(u"caf\u00E9")),
      To(WVC(u"\u20AC 5"), VC("\xE2\x82\xAC 5")),
      To(WCh(u"ab"), WVC(u"ab")),
      To(Cl("xy"), VC("xy")),  // a clob has no terminator: all its bytes count
      To(WCl(u"xy"), Ch("xy")),
      To(Cl("\xC3\xA4"), WCh(u"\u00E4")),
      To(Ch("ab"), Ch("ab")),
      // Integers: the integer parse; a number beyond the target's range fails.
      To(VC("42"), I8(42)),
      To(VC("-42"), I16(-42)),
      To(VC(" 42 "), I32(42)),
      To(VC("9223372036854775807"), I64(INT64_MAX)),
      To(VC("200"), U8(200)),
      To(VC("65535"), U16(65535)),
      To(VC("3000000000"), U32(3000000000u)),  // the whole unsigned 32-bit range parses
      To(VC("4294967295"), U32(UINT32_MAX)),
      Fails(VC("4294967296"), bftUnsignedInt32, 30051),  // never cut from beyond 32 bits
      Fails(VC("-2147483649"), bftUnsignedInt32, 30051),
      Fails(VC("9223372036854775808"), bftSignedInt64, 30051),
      To(WVC(u"12"), I16(12)),
      To(Cl("7"), I32(7)),
      Fails(VC("3000000000"), bftSignedInt32, 30051),
      Fails(VC("abc"), bftSignedInt32, 30051),
      Fails(VC("1.5"), bftSignedInt64, 30051),
      Fails(VC(""), bftUnsignedInt8, 30051),
      // Floats: "." is the decimal separator.
      To(VC("1.5"), Db(1.5)),
      To(VC("1.5"), Sg(1.5f)),
      To(VC("-1.5"), Ex(-1.5)),
      To(VC("1E39"), Db(1e39)),
      To(WVC(u"2.5e-3"), Db(0.0025)),
      Fails(VC("1,5"), bftDouble, 30051),
      Fails(VC("1E39"), bftSingle, 30051),
      Fails(VC("nan"), bftDouble, 30051),
      // Currency.
      To(VC("12.3456"), Cu(12.3456)),
      To(VC("-0.5"), Cu(-0.5)),
      Fails(VC("x"), bftCurrency, 30051),
      // Logical: "1" or "TRUE" in any case; anything else is false.
      To(VC("true"), Lg(-1)),
      To(VC("TRUE"), Lg(-1)),
      To(VC("1"), Lg(-1)),
      To(WVC(u"True"), Lg(-1)),
      To(VC("yes"), Lg(0)),
      To(VC("0"), Lg(0)),
      To(VC(" true"), Lg(0)),
      // BLOB: the text bytes as they are.
      To(VC("abc"), Bl("abc")),
      To(WVC(u"ab"), Bl(std::string("a\0b\0", 4))),
      To(Cl(std::string("a\0b", 3)), Bl(std::string("a\0b", 3))),
      // Targets no text converts to.
      Fails(VC("abc"), bftClob, 30052),
      Fails(VC("abc"), bftWideClob, 30052),
      Fails(VC("abc"), bftBytes, 30052),
      Fails(VC("abc"), bftVarBytes, 30052),
      Fails(VC("abc"), bftUnknown, 30052),
  });
}

// Times are milliseconds since midnight: 12:30:00 is 45000 s, hence 45000000, and "1:30 PM" is
// 48600 s, hence 48600000. Pairing the same text in 8-bit and wide form shows which path ran:
// "2024 02 29" succeeds through the fixed layouts as 8-bit text and fails as wide text, which goes
// straight to the locale parse. A date target drops the time part of a full date-time text.
TEST(ConvertValueTest, DatesFromText) {
  Check({
      // 8-bit text: the fixed digit layouts, whatever the separators.
      To(VC("2024-02-29"), Da(k20240229)),
      To(VC("2024 02 29"), Da(k20240229)),
      To(Ch("2024:02:29"), Da(k20240229)),
      To(VC("2024-02-29 12:30:00"), Da(k20240229)),
      To(VC("2024-02-29 12:30:00"), DT(k20240229, 45000000)),
      To(VC("2024-02-29"), DT(k20240229, 0)),
      To(VC("2024-02-29-12-30-15"), DT(k20240229, 45015000)),
      To(VC("12:30:00"), Ti(45000000)),
      To(VC("12 30 00"), Ti(45000000)),
      // Text outside the layouts goes to the locale parse.
      To(VC("2024-2-29"), Da(k20240229)),
      To(VC("1:30 PM"), Ti(48600000)),
      To(VC("2024-02-29 1:00"), DT(k20240229, 3600000)),
      // Wide text and clobs take the locale parse only.
      To(WVC(u"2024-02-29"), Da(k20240229)),
      To(WVC(u"2024-02-29 12:30:00"), DT(k20240229, 45000000)),
      To(Cl("12:30:00"), Ti(45000000)),
      Fails(WVC(u"2024 02 29"), bftDate, 30051),
      Fails(WVC(u"12 30 00"), bftTime, 30051),
      Fails(VC("2024-02-30"), bftDate, 30051),
      Fails(VC("20240229"), bftDate, 30051),
      Fails(VC("2024-02-29 25:00:00"), bftDateTime, 30051),
      Fails(VC("24:00:00"), bftTime, 30051),
      Fails(VC(""), bftDate, 30051),
  });
}

// One number means different things by target: 5000 becomes five seconds after midnight as a time,
// whereas 738945 becomes a day as a date and that day at time 0 as a date-time. Any non-zero
// integer becomes the logical -1, so -3 and 1 give the same stored value.
TEST(ConvertValueTest, FromIntegers) {
  Check({
      To(I32(42), VC("42")),
      To(I32(42), WVC(u"42")),
      To(I8(-5), Ch("-5")),
      To(U32(4000000000u), VC("4000000000")),
      To(I64(INT64_MIN), VC("-9223372036854775808")),
      // Other integers: the same value in the target width.
      To(I8(-1), I32(-1)),
      To(U8(255), I16(255)),
      To(U32(4000000000u), I64(4000000000)),
      // Floats and currency: the value.
      To(I32(7), Sg(7.0f)),
      To(I32(-7), Db(-7.0)),
      To(I64(INT64_MAX), Ex(9223372036854775807.0)),
      To(U32(5), Cu(5.0)),
      // Dates and times.
      To(I32(k20240229), Da(k20240229)),
      To(I32(5000), Ti(5000)),
      To(I32(k20240229), DT(k20240229, 0)),
      To(I16(0), Lg(0)),
      To(I16(-3), Lg(-1)),
      Fails(I32(1), bftBlob, 30052),
      Fails(I32(1), bftClob, 30052),
      Fails(I32(1), bftBytes, 30052),
      Fails(U8(1), bftVarBytes, 30052),
  });
}

// Fractions are cut toward zero for integers and dates, so -2.7 gives -2 and -1.5 gives day -1.
// For a time the whole part wraps at one day: 90000000.5 becomes 90000000, and less 86400000 that
// is 3600000, one in the morning. The row widening 0.1f expects the cast float, because the
// nearest single to 0.1 is a different number from the nearest double.
TEST(ConvertValueTest, FromFloats) {
  // One millisecond as a fraction of a day. Near 738945 neighbouring doubles lie about 1.2E-10 of
  // a day apart, roughly 0.01 ms, so a sum such as 738945 + 1000 * oneMs may fall just under the
  // exact value. Cutting the fraction could then give 999 ms, which is why the expected 1000
  // depends on rounding.
  const double oneMs = 1.0 / 86400000;
  Check({
      To(Db(1.5), VC("1.5")),
      To(Db(1.5), WVC(u"1.5")),
      To(Sg(0.1f), VC("0.1")),
      To(Ex(1e20), Ch("1E20")),
      To(Db(-0.000001), VC("-1E-6")),
      // Integers and dates: Trunc.
      To(Db(-2.7), I32(-2)),
      To(Sg(2.7f), U8(2)),
      To(Ex(-1e10), I64(-10000000000)),
      Fails(Db(1e30), bftSignedInt64, 30051),
      Fails(Db(NAN), bftSignedInt32, 30051),
      To(Db(738945.75), Da(k20240229)),
      To(Db(-1.5), Da(-1)),
      Fails(Db(1e10), bftDate, 30051),
      // Time: Trunc(value) mod 86400000.
      To(Db(90000000.5), Ti(3600000)),
      // Date-time: the whole part as day, the fraction as milliseconds
      // (rounded, so the millisecond a date-time gave survives).
      To(Db(738945.5), DT(k20240229, 43200000)),
      To(Db(738945 + 1000 * oneMs), DT(k20240229, 1000)),
      To(Db(738945 + 86399999 * oneMs), DT(k20240229, 86399999)),
      To(Db(0), Lg(0)),
      To(Db(0.1), Lg(-1)),
      To(Db(1.5), Sg(1.5f)),
      To(Sg(0.1f), Db(static_cast<double>(0.1f))),
      To(Db(1.5), Ex(1.5)),
      To(Ex(2.25), Cu(2.25)),
      Fails(Db(1e300), bftSingle, 30051),
      Fails(Db(1.5), bftBlob, 30052),
      Fails(Sg(1.5f), bftBytes, 30052),
  });
}

// Text drops the milliseconds: 45296789 is 12:34:56 plus 789 ms and gives "12:34:56". A date
// turned into a time wraps at one day, so day 86400001 gives 1. Noon is used for the float rows
// because 43200000 / 86400000 is exactly 0.5, and 738945.5 fits even a single without rounding. An
// empty date adds 0 to that sum, so noon alone gives 0.5.
TEST(ConvertValueTest, FromDatesAndTimes) {
  Check({
      To(Da(k20240229), VC("2024-02-29")),
      To(Da(k20240229), WVC(u"2024-02-29")),
      To(Da(kEmpty), VC("")),
      Fails(Da(0), bftVarchar, 30051),  // no year 0 in the text form
      To(Da(k20240229), I32(k20240229)),
      To(Da(k20240229), I64(k20240229)),
      To(Da(k20240229), Db(738945.0)),
      To(Da(k20240229), Sg(738945.0f)),
      To(Da(86400001), Ti(1)),
      To(Da(k20240229), DT(k20240229, 0)),
      To(Da(k20240229), Lg(-1)),
      To(Da(kEmpty), Lg(0)),
      Fails(Da(1), bftCurrency, 30052),
      Fails(Da(1), bftBlob, 30052),

      To(Ti(0), VC("00:00:00")),  // midnight has its text
      To(Ti(45296789), VC("12:34:56")),
      To(Ti(45296000), WCh(u"12:34:56")),
      To(Ti(5000), I32(5000)),
      To(Ti(5000), Db(5000.0)),
      To(Ti(5000), Cu(5000.0)),
      To(Ti(5000), Da(5000)),
      To(Ti(5000), DT(kEmpty, 5000)),
      To(Ti(0), Lg(0)),
      To(Ti(1), Lg(-1)),
      Fails(Ti(1), bftVarBytes, 30052),

      To(DT(k20240229, 45296000), VC("2024-02-29 12:34:56")),
      To(DT(k20240229, 0), VC("2024-02-29 00:00:00")),
      To(DT(kEmpty, 0), VC("")),
      To(DT(kEmpty, 3600000), VC("01:00:00")),
      To(DT(693593, 21600000), WVC(u"1899-12-29 06:00:00")),
      To(DT(k20240229, 45296000), I32(k20240229)),
      // Noon gives the day number plus 0.5 in every float type.
      To(DT(k20240229, 43200000), Db(738945.5)),
      To(DT(k20240229, 43200000), Sg(738945.5f)),
      To(DT(k20240229, 43200000), Ex(738945.5)),
      To(DT(k20240229, 43200000), Cu(738945.5)),
      To(DT(kEmpty, 43200000), Db(0.5)),
      To(DT(k20240229, 45296000), Da(k20240229)),
      To(DT(k20240229, 45296000), Ti(45296000)),
      To(DT(k20240229, 0), Lg(-1)),
      To(DT(kEmpty, 0), Lg(0)),
      Fails(DT(1, 1), bftBlob, 30052),
  });
}

// Logical sources count as true for any non-zero storage, so both -1 and 1 give "True", and -1
// becomes the number 1 rather than -1. The row from 5 to 5 shows that a conversion to the same
// type copies the stored value without normalising it. Currency text is rounded to four decimals,
// 1.23456 to "1.2346", while integers cut the fraction.
TEST(ConvertValueTest, FromLogicalAndCurrency) {
  Check({
      To(Lg(-1), VC("True")),
      To(Lg(0), Ch("False")),
      To(Lg(1), WVC(u"True")),
      To(Lg(-1), I32(1)),
      To(Lg(-1), U8(1)),
      To(Lg(0), I64(0)),
      To(Lg(-1), Db(1.0)),
      To(Lg(-1), Sg(1.0f)),
      To(Lg(0), Ex(0.0)),
      To(Lg(5), Lg(5)),
      Fails(Lg(-1), bftDate, 30052),
      Fails(Lg(-1), bftTime, 30052),
      Fails(Lg(-1), bftDateTime, 30052),
      Fails(Lg(-1), bftCurrency, 30052),

      To(Cu(12.5), VC("12.5")),
      To(Cu(1.23456), VC("1.2346")),
      To(Cu(-3), WVC(u"-3")),
      To(Cu(-2.7), I32(-2)),
      To(Cu(2.5), Db(2.5)),
      To(Cu(2.5), Sg(2.5f)),
      To(Cu(2.5), Ex(2.5)),
      Fails(Cu(1e300), bftVarchar, 30051),
      Fails(Cu(1), bftDate, 30052),
      Fails(Cu(1), bftTime, 30052),
      Fails(Cu(1), bftDateTime, 30052),
      Fails(Cu(1), bftLogical, 30052),
  });
}

// The three binary types must refuse every target except themselves. The blob copied at the end
// has a zero byte in the middle, so a copy that stopped at a terminator would lose its last byte.
TEST(ConvertValueTest, BinarySourcesConvertToNothingElse) {
  std::vector<ConvertRow> rows;
  for (const TValue& source : {Bl("ab"), By("ab"), VB("ab")}) {
    // Walks the enum by ordinal, which relies on the base types being numbered from 0 to
    // kBaseFieldTypeCount - 1 without gaps. A newly added type is then covered here without a
    // change.
    for (int t = 0; t < kBaseFieldTypeCount; ++t) {
      auto target = static_cast<TQVTBaseFieldType>(t);
      // The same-type pair succeeds, so it can't be among the failing rows.
      if (target == source.Type) continue;
      rows.push_back(Fails(source, target, 30052));
    }
  }
  // A value converted to its own type is copied.
  rows.push_back(To(Bl(std::string("a\0b", 3)), Bl(std::string("a\0b", 3))));
  rows.push_back(To(By("x"), By("x")));
  Check(rows);
}

// Which pairs convert at all: one row per source type, one cell per target
// type in ordinal order (Y converts, - raises 30052, = the type itself).
// Columns: Un Ch WCh VC WVC I8 I16 I32 I64 U8 U16 U32 Sg Db Ex Da Ti DT Bl Cl WCl Lg Cu By VB BF
const std::vector<std::string> kSupportedPairs = {
    /* Unknown  */ "=-------------------------",
    /* Char     */ "-=YYYYYYYYYYYYYYYYY--YY---",
    /* WideChar */ "-Y=YYYYYYYYYYYYYYYY--YY---",
    /* Varchar  */ "-YY=YYYYYYYYYYYYYYY--YY---",
    /* WideVC   */ "-YYY=YYYYYYYYYYYYYY--YY---",
    /* I8       */ "-YYYY=YYYYYYYYYYYY---YY---",
    /* I16      */ "-YYYYY=YYYYYYYYYYY---YY---",
    /* I32      */ "-YYYYYY=YYYYYYYYYY---YY---",
    /* I64      */ "-YYYYYYY=YYYYYYYYY---YY---",
    /* U8       */ "-YYYYYYYY=YYYYYYYY---YY---",
    /* U16      */ "-YYYYYYYYY=YYYYYYY---YY---",
    /* U32      */ "-YYYYYYYYYY=YYYYYY---YY---",
    /* Single   */ "-YYYYYYYYYYY=YYYYY---YY---",
    /* Double   */ "-YYYYYYYYYYYY=YYYY---YY---",
    /* Extended */ "-YYYYYYYYYYYYY=YYY---YY---",
    /* Date     */ "-YYYYYYYYYYYYYY=YY---Y----",
    /* Time     */ "-YYYYYYYYYYYYYYY=Y---YY---",
    /* DateTime */ "-YYYYYYYYYYYYYYYY=---YY---",
    /* Blob     */ "------------------=-------",
    /* Clob     */ "-YYYYYYYYYYYYYYYYYY=-YY---",
    /* WideClob */ "-YYYYYYYYYYYYYYYYYY-=YY---",
    /* Logical  */ "-YYYYYYYYYYYYYY------=----",
    /* Currency */ "-YYYYYYYYYYYYYY-------=---",
    /* Bytes    */ "-----------------------=--",
    /* VarBytes */ "------------------------=-",
    /* BFile    */ "-------------------------=",
};

// A value of Source that converts to Target whenever the pair converts.
TValue SampleOf(TQVTBaseFieldType Source, TQVTBaseFieldType Target) {
  // One text can't suit every target: "1" parses as a number, a currency and a logical, but a time
  // or a date needs its own form. With the wrong text a supported pair would raise 30051 and look
  // unsupported.
  const char* text = Target == bftTime                            ? "12:00:00"
                     : Target == bftDate || Target == bftDateTime ? "2024-02-29"
                                                                  : "1";
  const std::u16string wide = Utf8ToUtf16(text);
  // Day numbers and milliseconds that every integer type holds.
  const bool integer = IsIntegerDataType(Target);
  // Day 738945 doesn't fit 8 or 16 bits, and 1000 ms doesn't fit 8, so integer targets get 1 for
  // both. Other targets get a real calendar day and a whole second.
  const int32_t day = integer ? 1 : k20240229, ms = integer ? 1 : 1000;
  // Builds a one-byte value for types that convert to nothing but themselves. Its content doesn't
  // matter, since the pair has to be refused whatever the value is.
  auto raw = [](TQVTBaseFieldType t) { return TValue{t, {1}}; };
  // clang-format off
  const std::vector<TValue> samples = {
      Ch(text), WCh(wide), VC(text), WVC(wide), Cl(text), WCl(wide), I8(1), I16(1), I32(1), I64(1),
      U8(1), U16(1), U32(1), Sg(1), Db(1), Ex(1), Da(day), Ti(ms), DT(day, ms),
      Lg(-1), Cu(1), By("a"), VB("a"), Bl("a"), raw(bftUnknown), raw(bftBFile)};
  // clang-format on
  for (const TValue& v : samples)
    if (v.Type == Source) return v;
  // Reached when a source type has no entry in the list, for instance after the enum has grown.
  // The empty value only gives the function something to return, as the test has already failed.
  ADD_FAILURE() << "no sample of " << int(Source);
  return {Source, {}};
}

// Checks each cell of the grid twice, against the predicate and against a real conversion, so the
// two can't drift apart unnoticed. Only success and result size are checked here; the tests above
// check the values.
TEST(ConvertValueTest, EverySourceAndTarget) {
  // An assertion rather than an expectation, because the loops index rows and cells up to
  // kBaseFieldTypeCount and would read past a shorter table. Adding a type to the enum therefore
  // requires a new row and a new column.
  ASSERT_EQ(kSupportedPairs.size(), static_cast<size_t>(kBaseFieldTypeCount));
  for (int si = 0; si < kBaseFieldTypeCount; ++si) {
    ASSERT_EQ(kSupportedPairs[si].size(), static_cast<size_t>(kBaseFieldTypeCount)) << si;
    for (int ri = 0; ri < kBaseFieldTypeCount; ++ri) {
      const char cell = kSupportedPairs[si][ri];
      if (cell == '=') continue;
      const auto s = static_cast<TQVTBaseFieldType>(si);
      const auto r = static_cast<TQVTBaseFieldType>(ri);
      SCOPED_TRACE(std::string(BaseFieldTypeName(s)) + " (" + std::to_string(si) + ") -> " +
                   std::string(BaseFieldTypeName(r)) + " (" + std::to_string(ri) + ")");
      // The predicate sees types only, so its answer has to hold whatever the sample is.
      EXPECT_EQ(IsConversionSupported(s, r), cell == 'Y');
      const TValue sample = SampleOf(s, r);
      try {
        TQVTValueBuffer out =
            ConvertValue(sample.Bytes.data(), static_cast<int32_t>(sample.Bytes.size()), s, r);
        EXPECT_EQ(cell, 'Y') << "converted";
        // Targets of varying length report 0 and have no size to compare.
        if (FixedValueSize(r) != 0) {
          EXPECT_EQ(out.Size(), FixedValueSize(r));
        }
      } catch (const EQVTException& e) {
        // Also catches a poor sample: if a supported pair raises 30051 because its value doesn't
        // suit the target, the cell is Y and this line fails with the message.
        EXPECT_EQ(cell, '-') << e.what();
        EXPECT_EQ(e.NativeError(), 30052);
        EXPECT_EQ(e.Message(), "Cannot cast from '" + std::string(BaseFieldTypeName(s)) + "' to '" +
                                   std::string(BaseFieldTypeName(r)) + "'");
      }
    }
  }
}

// Byte strings and numbers at the edges of their types: what comparing and
// converting them gives, or the error it raises.
TEST(ValueEdgesTest, ByteStringsAndOutOfRangeConversions) {
  // Takes the bytes as a list, so a value can hold zero bytes anywhere, which a plain C string
  // would end at.
  auto bytes = [](std::initializer_list<uint8_t> b, bool var) {
    return TValue{var ? bftVarBytes : bftBytes, std::vector<uint8_t>(b)};
  };
  // Right decides what the row does: if present, Left is compared with it, otherwise Left is
  // converted to Target. Order matters to comparisons and Converted to conversions, while Error
  // serves both, with 0 for a row that must succeed.
  struct Row {
    const char* Name;
    TValue Left;
    std::optional<TValue> Right;  // nothing: Left is converted to Target
    TQVTBaseFieldType Target = bftUnknown;
    std::optional<TValue> Converted;
    TQVTCompareResult Order = cmprEqual;
    int32_t Error = 0;
  };
  auto compare = [](const char* n, TValue l, TValue r, TQVTCompareResult o) {
    return Row{n, std::move(l), std::move(r), bftUnknown, std::nullopt, o, 0};
  };
  auto compareFails = [](const char* n, TValue l, TValue r, int32_t e) {
    return Row{n, std::move(l), std::move(r), bftUnknown, std::nullopt, cmprEqual, e};
  };
  auto convert = [](const char* n, TValue s, TValue expected) {
    const TQVTBaseFieldType t = expected.Type;
    return Row{n, std::move(s), std::nullopt, t, std::move(expected), cmprEqual, 0};
  };
  auto convertFails = [](const char* n, TValue s, TQVTBaseFieldType t, int32_t e) {
    return Row{n, std::move(s), std::nullopt, t, std::nullopt, cmprEqual, e};
  };
  // Zero bytes and sizes count in the order: {0, 0xFF} is greater than {0, 1} because the second
  // bytes are compared as 255 and 1, and {1, 0} precedes {1, 0, 0} as its prefix. For floats the
  // range is judged after the fraction is cut: 255.9 becomes 255 and fits 8 unsigned bits, 256
  // doesn't, -0.5 becomes 0 and fits, -1.5 becomes -1 and doesn't. The shifts use int64_t{1}
  // because shifting a 32-bit 1 by 40 is undefined.
  const std::vector<Row> rows = {
      compare("a zero byte is data", bytes({1, 0, 2}, false), bytes({1, 0, 3}, false), cmprLower),
      compare("equal over the whole size", bytes({1, 0, 2}, false), bytes({1, 0, 2}, false),
              cmprEqual),
      compare("bytes are unsigned", bytes({0xFF}, false), bytes({0x7F}, false), cmprGreater),
      compare("a prefix first", bytes({1, 0}, false), bytes({1, 0, 0}, false), cmprLower),
      compare("var-bytes have an order", bytes({0, 0xFF}, true), bytes({0, 1}, true), cmprGreater),
      compare("var-bytes after a zero byte", bytes({0, 0, 1}, true), bytes({0, 0, 2}, true),
              cmprLower),
      compare("bytes with var-bytes", bytes({5, 0, 6}, false), bytes({5, 0, 6}, true), cmprEqual),
      compareFails("var-bytes with text", bytes({1}, true), VC("a"), 30044),
      compareFails("bytes with a number", bytes({1}, false), I32(1), 30044),
      convertFails("bytes to text", bytes({0x41, 0}, false), bftVarchar, 30052),
      convertFails("text to var-bytes", VC("a"), bftVarBytes, 30052),
      convert("text at the top of an 8-bit integer", VC("127"), I8(127)),
      convert("text at the bottom of an 8-bit integer", VC("-128"), I8(-128)),
      convertFails("text 300 into an 8-bit integer", VC("300"), bftSignedInt8, 30051),
      convertFails("text below an 8-bit integer", VC("-129"), bftSignedInt8, 30051),
      convertFails("negative text into an unsigned type", VC("-1"), bftUnsignedInt16, 30051),
      convertFails("text above a 16-bit unsigned", VC("65536"), bftUnsignedInt16, 30051),
      convertFails("negative text into unsigned 32 bits", VC("-2147483648"), bftUnsignedInt32,
                   30051),
      convertFails("an integer into a narrower one", I32(300), bftSignedInt8, 30051),
      convertFails("a negative integer into an unsigned one", I8(-1), bftUnsignedInt32, 30051),
      convertFails("unsigned beyond the signed range", U32(4000000000u), bftSignedInt32, 30051),
      convertFails("unsigned 16 bits beyond signed 16", U16(40000), bftSignedInt16, 30051),
      convert("a wider integer that fits", I64(-5), I8(-5)),
      convertFails("an integer beyond a day number", I64(int64_t{1} << 40), bftDate, 30051),
      convertFails("an integer beyond a date-time", I64(int64_t{1} << 40), bftDateTime, 30051),
      convertFails("a float beyond a 32-bit integer", Db(1e10), bftSignedInt32, 30051),
      convertFails("a float beyond an 8-bit unsigned", Db(256), bftUnsignedInt8, 30051),
      convert("a float truncated into range", Db(255.9), U8(255)),
      convert("a small negative float truncates to 0", Db(-0.5), U8(0)),
      convertFails("a negative float into an unsigned type", Db(-1.5), bftUnsignedInt16, 30051),
      convertFails("currency below an unsigned type", Cu(-1), bftUnsignedInt32, 30051),
      convertFails("a day number beyond 16 bits", Da(k20240229), bftSignedInt16, 30051),
      convertFails("milliseconds beyond 16 bits", Ti(45296000), bftSignedInt16, 30051),
      convertFails("a date-time's day beyond 8 bits", DT(k20240229, 0), bftUnsignedInt8, 30051),
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    // One handler serves both kinds of row, so whichever call throws, its code is compared with
    // the row's Error.
    try {
      if (r.Right) {
        const TQVTCompareResult got = CompareValues(
            r.Left.Bytes.data(), r.Right->Bytes.data(), r.Left.Type, kQVTLocaleUserDefault, false,
            -1, false, false, r.Right->Type, static_cast<int32_t>(r.Left.Bytes.size()),
            static_cast<int32_t>(r.Right->Bytes.size()));
        // Getting here means that nothing was thrown, so a row that expects an error fails at this
        // point.
        EXPECT_EQ(r.Error, 0);
        EXPECT_EQ(got, r.Order);
      } else {
        TQVTValueBuffer out = ConvertValue(
            r.Left.Bytes.data(), static_cast<int32_t>(r.Left.Bytes.size()), r.Left.Type, r.Target);
        // Must be an assertion: a row that expects an error has no Converted value, and going on
        // would dereference an empty optional. It ends the whole test, so later rows aren't run.
        ASSERT_EQ(r.Error, 0) << "converted";
        EXPECT_EQ(
            Describe(TValue{r.Target, std::vector<uint8_t>(out.Data(), out.Data() + out.Size())}),
            Describe(*r.Converted));
      }
    } catch (const EQVTException& e) {
      // Rows meant to succeed carry 0, so an exception with a real error code fails them here too.
      EXPECT_EQ(e.NativeError(), r.Error) << e.what();
    }
  }
}

// Covers the size argument: -1 for text, and a size too small for a fixed-size type.
TEST(ConvertValueTest, SourceSizes) {
  // Text given without its size ends at its terminator.
  const uint8_t text[] = {'4', '2', 0, '9'};
  // The '9' after the zero byte is there to be ignored; reading beyond the terminator would not
  // give a clean "42".
  TQVTValueBuffer v = ConvertValue(text, -1, bftVarchar, bftSignedInt32);
  EXPECT_EQ(v.Size(), 4);
  // The low byte is stored first, so 42 shows in byte 0 of the four.
  EXPECT_EQ(v.Data()[0], 42);
  // A fixed-size value shorter than its type is refused.
  const uint8_t two[] = {1, 2};
  // Two bytes are offered where a signed 32-bit integer needs four. The error is 30135, not one of
  // the cast errors, because the source itself is refused before any question of whether the value
  // suits the target.
  try {
    ConvertValue(two, 2, bftSignedInt32, bftVarchar);
    ADD_FAILURE();
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 30135);
  }
  // Support has a direction and differs between related types: text goes to a blob but not back,
  // and a time converts to currency while a date doesn't.
  EXPECT_TRUE(IsConversionSupported(bftVarchar, bftBlob));
  EXPECT_FALSE(IsConversionSupported(bftBlob, bftVarchar));
  EXPECT_FALSE(IsConversionSupported(bftDate, bftCurrency));
  EXPECT_TRUE(IsConversionSupported(bftTime, bftCurrency));
}

}  // namespace
}  // namespace qvt
