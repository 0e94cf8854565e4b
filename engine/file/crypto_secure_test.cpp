// Secret-holding strings: value semantics and comparison.
#include "engine/file/crypto_secure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine/file/crypto_password.h"

namespace qvt {
namespace {

// Copies must not share a block, or wiping one would destroy the other. Assigning the 5-byte
// "short" to b therefore has to leave the long value in a untouched.
TEST(SecureStringTest, BehavesAsAnIndependentValue) {
  TQVTSecureString a("a rather long password, longer than any small-string buffer");
  TQVTSecureString b = a;
  EXPECT_EQ(a.View(), b.View());
  EXPECT_NE(a.Data(), b.Data());  // a copy has its own block
  b = "short";
  EXPECT_EQ(b.View(), "short");
  EXPECT_EQ(b.Size(), 5u);
  EXPECT_EQ(a.View(), "a rather long password, longer than any small-string buffer");

  // The move constructor clears its source explicitly, which is what the check on a relies on.
  TQVTSecureString c = std::move(a);
  EXPECT_TRUE(a.Empty());  // NOLINT: moved-from state is specified as empty
  EXPECT_EQ(c.View().substr(0, 8), "a rather");
  c = std::move(b);
  EXPECT_EQ(c.View(), "short");
  c.Clear();
  EXPECT_TRUE(c.Empty());
  EXPECT_EQ(c.View(), "");

  // Bytes are kept as given, embedded zeros included.
  const TQVTSecureString z(std::string_view("a\0b", 3));
  // The explicit length 3 carries the embedded zero; going through the const char* constructor
  // would stop at it and give size 1.
  EXPECT_EQ(z.Size(), 3u);
  // The cast selects the const char* constructor, which turns null into an empty string.
  EXPECT_EQ(TQVTSecureString(static_cast<const char*>(nullptr)).Size(), 0u);
}

// The pairs differ in case, in length or only in the last byte, and each goes through both
// operator== and SecureEquals.
TEST(SecureStringTest, ComparesExactBytes) {
  struct {
    const char* A;
    const char* B;
    bool Equal;
  } const cases[] = {
      {"", "", true},       {"pw", "pw", true}, {"pw", "pW", false},
      {"pw", "pw ", false}, {"", "x", false},   {"abcdef", "abcdeg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TQVTSecureString(c.A) == TQVTSecureString(c.B), c.Equal) << c.A << "|" << c.B;
    EXPECT_EQ(SecureEquals(c.A, std::strlen(c.A), c.B, std::strlen(c.B)), c.Equal);
  }
}

TEST(PasswordRecordTest, DefaultsAndComparison) {
  TQVTPassword a;
  EXPECT_TRUE(a.Password.Empty());
  EXPECT_EQ(a.CryptoAlgorithm, craRijndael_128);
  TQVTPassword b;
  b.Password = "x";
  EXPECT_FALSE(a == b);
  a.Password = "x";
  EXPECT_TRUE(a == b);
  b.CryptoAlgorithm = craSquare;
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace qvt
