/*
 * Tests the case mapping in both encodings, with and without a length bound, and for single
 * characters. Expected texts are spelt as bytes or escapes, so the results do not depend on the
 * encoding of the source.
 */
#include "platform/text/case_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

struct CaseRow {
  std::string Text;
  std::string Upper;
  std::string Lower;
};

TEST(CaseMappingTest, SimpleMappingOfUtf8AndUtf16) {
  // Literals are split where a letter such as "e" or "a" follows a hex escape, because the escape
  // would otherwise take it in as another hex digit.
  const std::vector<CaseRow> rows = {
      {"", "", ""},
      {"abcXYZ 09_", "ABCXYZ 09_", "abcxyz 09_"},
      // Locale-independent: i maps to I and I to i, whatever the process locale.
      {"iI", "II", "ii"},
      // Simple mapping: sharp s has no one-character upper case and stays.
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x84", "\xC3\x84\xC3\x96\xC3\x9C \xC3\x84",
       "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\xA4"},
      // Dotless i (2 bytes) upper-cases to I (1 byte); dotted capital I
      // lower-cases to i.
      {"\xC4\xB1", "I", "\xC4\xB1"},
      {"\xC4\xB0", "\xC4\xB0", "i"},
      // Ill-formed bytes are kept.
      {"\xFF"
       "a\xC3",
       "\xFF"
       "A\xC3",
       "\xFF"
       "a\xC3"},
  };
  for (const CaseRow& r : rows) {
    // Each row is mapped in both directions from the same Text, not from the other result, since
    // mapping back need not restore it: U+0131 becomes "I", which lowers to "i".
    EXPECT_EQ(UpperCaseUtf8(r.Text), r.Upper) << r.Text;
    EXPECT_EQ(LowerCaseUtf8(r.Text), r.Lower) << r.Text;
  }
  EXPECT_EQ(UpperCaseUtf16(u"stra\u00DFe \u00E4 \u0131"), u"STRA\u00DFE \u00C4 I");
  EXPECT_EQ(LowerCaseUtf16(u"\u00C4\u0130Z"), u"\u00E4iz");
  // A supplementary character maps as one character.
  EXPECT_EQ(UpperCaseUtf16(u"\U00010428x"), u"\U00010400X");
  EXPECT_EQ(LowerCaseUtf16(u"\U00010400"), u"\U00010428");
  // A trail surrogate with no lead before it. The array has no terminator, so the view is given
  // its length.
  const char16_t lone[] = {0xDC00, u'a'};
  EXPECT_EQ(UpperCaseUtf16(std::u16string_view(lone, 2)), std::u16string(u"\xDC00"
                                                                         u"A"));
}

TEST(CaseMappingTest, BoundedResultEndsOnCharacterBoundary) {
  const std::string text =
      "\xC3\xA4"
      "bc";  // "äbc"
  // The first character takes 2 bytes, so a bound of 1 yields nothing, 3 leaves room for "B", and
  // 10 exceeds the whole result.
  const std::vector<std::pair<size_t, std::string>> upper = {{0, ""},
                                                             {1, ""},
                                                             {2, "\xC3\x84"},
                                                             {3,
                                                              "\xC3\x84"
                                                              "B"},
                                                             {10,
                                                              "\xC3\x84"
                                                              "BC"}};
  for (const auto& [max, expected] : upper) EXPECT_EQ(UpperCaseUtf8(text, max), expected) << max;
  // "ab" uses 2 of the 3 bytes; the last character needs 2 more, so one byte stays unused.
  EXPECT_EQ(LowerCaseUtf8("AB\xC3\x84", 3), "ab");
  // The surrogate pair would bring the length to 3 units: a bound of 2 drops it whole, 3 keeps it.
  EXPECT_EQ(UpperCaseUtf16(u"a\U00010428", 2), u"A");
  EXPECT_EQ(UpperCaseUtf16(u"a\U00010428", 3), u"A\U00010400");
  EXPECT_EQ(LowerCaseUtf16(u"ABC", 2), u"ab");
}

TEST(CaseMappingTest, SingleCharacters) {
  EXPECT_EQ(SimpleUpperCase(U'a'), U'A');
  // This pair crosses from below U+0100 to above it, so a mapping confined to one byte would fail.
  EXPECT_EQ(SimpleUpperCase(U'\u00FF'), U'\u0178');
  EXPECT_EQ(SimpleLowerCase(U'\u0178'), U'\u00FF');
  EXPECT_EQ(SimpleUpperCase(U'1'), U'1');
}

}  // namespace
}  // namespace qvt
