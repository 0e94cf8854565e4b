/*
 * Checks the text form in both directions and the version and variant digits of new GUIDs. Fixed
 * values pin the exact layout, random ones the general form.
 */
#include "platform/os/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace qvt {
namespace {

TEST(Guid, TextFormIsBracedUpperCaseHex) {
  TQVTGuid guid;
  guid.Data1 = 0x0123ABCD;
  guid.Data2 = 0x4567;
  guid.Data3 = 0x89EF;
  // Distinct bytes show that the dash follows the second one, and 0x0B that a small byte keeps its
  // leading zero.
  guid.Data4 = {0xFE, 0xDC, 0x01, 0x02, 0x03, 0x04, 0xA5, 0x0B};
  EXPECT_EQ(GuidToString(guid), "{0123ABCD-4567-89EF-FEDC-01020304A50B}");
  EXPECT_EQ(GuidToString(TQVTGuid{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, NewGuidsAreRandomVersion4) {
  const std::regex form(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  // The set drops duplicates, so a repeated GUID would leave fewer than 1000 entries.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string text = NewGuidString();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Guid, ParsesItsTextFormOnly) {
  TQVTGuid guid = NewGuid();
  EXPECT_EQ(GuidFromString(GuidToString(guid)), guid);
  auto lower = GuidFromString("{0123abcd-4567-89ef-fedc-01020304a50b}");
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(GuidToString(*lower), "{0123ABCD-4567-89EF-FEDC-01020304A50B}");
  // The text starting with "{-" has the right length and all four dashes in place, so only the
  // digit check can refuse it.
  const char* bad[] = {
      "",
      "0123ABCD-4567-89EF-FEDC-01020304A50B",
      "{0123ABCD-4567-89EF-FEDC-01020304A50B",
      "{0123ABCD-4567-89EF-FEDC-01020304A50G}",
      "{0123ABC-D4567-89EF-FEDC-01020304A50B}",
      "{-123ABCD-4567-89EF-FEDC-01020304A50B}",
      "{0123ABCD-4567-89EF-FEDC-01020304A50BB}",
  };
  for (const char* text : bad) EXPECT_FALSE(GuidFromString(text).has_value()) << text;
}

}  // namespace
}  // namespace qvt
