// Key derivation: which digest, how many of its bytes, and the triple-DES fill.
#include "engine/file/crypto_key.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/file/crypto_test_support.h"

namespace qvt {
namespace {

using crypto_test::ToHex;

// Published digests of "abc".
constexpr char kRipemd128Abc[] = "C14A12199C66E4BA84636B0F69144C77";
constexpr char kRipemd256Abc[] = "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65";
constexpr char kRipemd128Empty[] = "CDF26213A150DC3ECB610F18F6B38B46";

TEST(DeriveCryptoKeyTest, KeyIsTheDigestPrefixOfEachAlgorithm) {
  struct {
    TQVTCryptoAlgorithm Algorithm;
    std::string Expected;
  } const cases[] = {
      {craRijndael_128, kRipemd128Abc},
      {craRijndael_256, kRipemd256Abc},
      {craDES_Single, std::string(kRipemd128Abc).substr(0, 16)},
      // 16 digest bytes, then 8 bytes of the fill value 0x5A as K3.
      {craDES_Triple, std::string(kRipemd128Abc) + "5A5A5A5A5A5A5A5A"},
      {craBlowfish, kRipemd256Abc},
      {craTwofish_128, kRipemd128Abc},
      {craTwofish_256, kRipemd256Abc},
      {craSquare, kRipemd128Abc},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToHex(DeriveCryptoKey(c.Algorithm, "abc")), c.Expected)
        << CryptoAlgorithmName(c.Algorithm);
}

TEST(DeriveCryptoKeyTest, EmptyPasswordDigestsZeroBytes) {
  EXPECT_EQ(ToHex(DeriveCryptoKey(craRijndael_128, "")), kRipemd128Empty);
  EXPECT_EQ(ToHex(DeriveCryptoKey(craDES_Triple, "")),
            std::string(kRipemd128Empty) + "5A5A5A5A5A5A5A5A");
}

TEST(DeriveCryptoKeyTest, PasswordBytesAreTakenAsTheyAre) {
  // No terminator and no case folding: every byte counts.
  EXPECT_NE(ToHex(DeriveCryptoKey(craSquare, "abc")), ToHex(DeriveCryptoKey(craSquare, "ABC")));
  EXPECT_NE(ToHex(DeriveCryptoKey(craSquare, "abc")),
            ToHex(DeriveCryptoKey(craSquare, std::string("abc\0", 4))));
  EXPECT_EQ(ToHex(DeriveCryptoKey(craSquare, "abc")), ToHex(DeriveCryptoKey(craSquare, "abc")));
}

TEST(DeriveCryptoKeyTest, UnknownAlgorithmHasNoKey) {
  EXPECT_TRUE(DeriveCryptoKey(8, "abc").empty());
  EXPECT_TRUE(DeriveCryptoKey(255, "abc").empty());
}

}  // namespace
}  // namespace qvt
