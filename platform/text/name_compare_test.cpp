#include "platform/text/name_compare.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace qvt {
namespace {

TEST(NameCompareTest, CaseInsensitiveByCharacter) {
  // Left, right, sign of the comparison.
  const std::vector<std::tuple<const char*, const char*, int>> cases = {
      {"customer", "CUSTOMER", 0},
      {"Customer", "customers", -1},
      {"orders", "Customer", 1},
      {"", "", 0},
      {"", "a", -1},
      {"\xC3\xA4rger", "\xC3\x84RGER", 0},  // ärger / ÄRGER
      {"stra\xC3\x9F"
       "e",
       "STRASSE", 1},        // no full mapping: ß is not SS
      {"\xC4\xB1", "i", 0},  // dotless i upper-cases to I
      {"a_b", "A_B", 0},
      {"ab\xFF", "AB\xFF", 0},  // an ill-formed byte equals itself
      {"ab\xFF", "ABz", 1},     // ... and sorts after every character
  };
  for (auto [left, right, sign] : cases) {
    int r = CompareNames(left, right);
    EXPECT_EQ((r > 0) - (r < 0), sign) << left << " / " << right;
    int back = CompareNames(right, left);
    EXPECT_EQ((back > 0) - (back < 0), -sign) << right << " / " << left;
    EXPECT_EQ(SameName(left, right), sign == 0) << left << " / " << right;
  }
}

}  // namespace
}  // namespace qvt
