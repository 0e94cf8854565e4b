/*
 * Pins the exact error texts, the choice between plain and formatted raising, and the formatter
 * beneath them. The texts are compared character by character, so a change in padding or spacing
 * fails here.
 */
#include "engine/core/exception.h"

#include <gtest/gtest.h>

namespace qvt {
namespace {

TEST(EQVTException, MessageForms) {
  // Plain form pads the code with zeros, the formatted form with spaces.
  EXPECT_STREQ(EQVTException(30001, "Invalid pointer").what(),
               "Invalid pointer - Native error: 30001");
  EXPECT_STREQ(EQVTException(123, "Short code").what(), "Short code - Native error: 00123");
  EXPECT_STREQ(EQVTException(10471, "Invalid PageNo = %d", {-1}).what(),
               "Invalid PageNo = -1 - Native error: 10471");
  // Three spaces follow the colon: one belongs to the suffix, two pad 123 to width five.
  EXPECT_STREQ(EQVTException(123, "Code %d", {7}).what(), "Code 7 - Native error:   123");
  // A format its arguments cannot fill keeps the format and says so.
  EXPECT_STREQ(EQVTException(10471, "Invalid PageNo = %d", {"x"}).what(),
               "Invalid PageNo = %d Arguments are invalid! - Native error: 10471");
  // One argument for two conversions fails the whole format; no partly filled text is kept.
  EXPECT_STREQ(EQVTException(10471, "Two %d %d", {1}).what(),
               "Two %d %d Arguments are invalid! - Native error: 10471");
  // 2^40 does not fit 32 bits, so this shows that %d prints a 64-bit argument in full.
  EQVTException e(30004, "Memory limit exceeded (Limit = %d bytes)", {int64_t{1} << 40});
  EXPECT_EQ(e.NativeError(), 30004);
  EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 1099511627776 bytes)");
}

TEST(EQVTException, RaiseChoosesFormByArguments) {
  try {
    QVTRaise(30286, "Cannot allocate 0 bytes");
    // Reached only if the raise returned normally.
    FAIL();
  } catch (const EQVTException& e) {
    EXPECT_STREQ(e.what(), "Cannot allocate 0 bytes - Native error: 30286");
  }
  try {
    // The single argument after the format selects the formatted constructor.
    QVTRaise(30382, "Unknown Page Type: (%d)", 13);
    FAIL();
  } catch (const EQVTException& e) {
    EXPECT_STREQ(e.what(), "Unknown Page Type: (13) - Native error: 30382");
  }
}

TEST(FormatMessage, Conversions) {
  // Each case's argument array lives as long as the cases array, because brace initialization of
  // the aggregate extends its lifetime.
  struct Case {
    const char* fmt;
    std::initializer_list<FormatArg> args;
    const char* want;  // nullptr: the format must fail
  } cases[] = {
      {"%.5d|%5d|%-5d|%05d", {42, 42, 42, -42}, "00042|   42|42   |-0042"},
      {"%s='%s'", {"a", std::string("b")}, "a='b'"},
      {"%x %X %u", {255, 255u, uint32_t{4000000000u}}, "ff FF 4000000000"},
      {"%x", {-1}, "ffffffff"},
      {"%.2f %g", {1.5, 0.1}, "1.50 0.1"},
      {"100%%", {}, "100%"},
      {"%*d", {4, 7}, "   7"},
      {"%d", {}, nullptr},
      {"%s", {5}, nullptr},
      {"%d", {1.0}, nullptr},
      {"%q", {1}, nullptr},
      {"trailing %", {}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = FormatMessage(c.fmt, c.args);
    if (c.want == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.fmt;
    } else {
      // Must be an ASSERT: it leaves the test before an empty result is dereferenced below.
      ASSERT_TRUE(r.has_value()) << c.fmt;
      EXPECT_EQ(*r, c.want) << c.fmt;
    }
  }
}

}  // namespace
}  // namespace qvt
