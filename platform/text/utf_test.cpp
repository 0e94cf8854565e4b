/*
 * Checks the UTF-8 and UTF-16 conversions in both directions, the replacement of ill-formed input,
 * cuts at character boundaries and the ASCII test.
 */
#include "platform/text/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

TEST(UtfTest, ConversionBothWays) {
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"", u""},
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC"
       "5",
       u"\u20AC5"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16) << utf8;
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8) << utf8;
  }
}

TEST(UtfTest, IllFormedInputBecomesReplacementCharacter) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  // The literal is split because the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(Utf8ToUtf16("\xFF"
                        "b"),
            u"\uFFFD"
            "b");
  // The two bytes of an unfinished euro sign give one replacement character together, not one
  // each.
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD");
  const char16_t lone[] = {u'x', 0xD800, u'y'};
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(lone, 3)), "x\xEF\xBF\xBDy");
}

TEST(UtfTest, PrefixesEndOnCharacterBoundaries) {
  // "a" + e-acute (2 bytes) + euro (3 bytes) + emoji (4 bytes) + "z"
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // Limit and expected length. Limit 5 cuts before the euro's last byte; its lead is at 3, and 3 +
  // 3 reaches past 5, so the whole sign goes and 3 remains.
  const std::vector<std::pair<size_t, size_t>> utf8 = {{0, 0},   {1, 1},   {2, 1},  {3, 3}, {4, 3},
                                                       {5, 3},   {6, 6},   {7, 6},  {8, 6}, {9, 6},
                                                       {10, 10}, {11, 11}, {99, 11}};
  for (auto [max, expected] : utf8) EXPECT_EQ(Utf8PrefixLength(text, max), expected) << max;
  // Stray continuation bytes are not a character to keep whole.
  EXPECT_EQ(Utf8PrefixLength("a\x80\x80\x80\x80", 3), 3u);

  const std::u16string wide = u"a\U0001F600b";
  // The emoji fills units 1 and 2, so limit 2 would part its surrogates and gives 1.
  const std::vector<std::pair<size_t, size_t>> utf16 = {{0, 0}, {1, 1}, {2, 1},
                                                        {3, 3}, {4, 4}, {9, 4}};
  for (auto [max, expected] : utf16) EXPECT_EQ(Utf16PrefixLength(wide, max), expected) << max;
}

TEST(UtfTest, AsciiTest) {
  EXPECT_TRUE(IsAsciiText(std::string_view("abc 123\x7F")));
  EXPECT_FALSE(IsAsciiText(std::string_view("ab\xC3\xA9")));
  EXPECT_TRUE(IsAsciiText(std::u16string_view(u"abc")));
  // 0x80 is the first value beyond ASCII, just above the 0x7F accepted earlier.
  EXPECT_FALSE(IsAsciiText(std::u16string_view(u"ab\u0080")));
}

}  // namespace
}  // namespace qvt
