// The algorithm table, names and name lookup.
#include "engine/file/crypto_algorithm.h"

#include <gtest/gtest.h>

namespace qvt {
namespace {

TEST(CryptoAlgorithmTest, TableGivesCipherAndKeyOfEachCode) {
  struct {
    uint32_t Code;
    const char* Name;
    int32_t BlockSize;
    TQVTKeyDigest Digest;
    // For DES_Triple this is 16, although CreateBlockCipher takes only a 24-byte key for it, so
    // the table value cannot be passed there as it stands.
    int32_t KeySize;
  } const expected[] = {
      {0, "Rijndael_128", 16, TQVTKeyDigest::kRipemd128, 16},
      {1, "Rijndael_256", 16, TQVTKeyDigest::kRipemd256, 32},
      {2, "DES_Single", 8, TQVTKeyDigest::kRipemd128, 8},
      {3, "DES_Triple", 24, TQVTKeyDigest::kRipemd128, 16},
      {4, "Blowfish", 8, TQVTKeyDigest::kRipemd256, 32},
      {5, "Twofish_128", 16, TQVTKeyDigest::kRipemd128, 16},
      {6, "Twofish_256", 16, TQVTKeyDigest::kRipemd256, 32},
      {7, "Square", 16, TQVTKeyDigest::kRipemd128, 16},
  };
  for (const auto& e : expected) {
    const TQVTCryptoAlgorithmInfo* info = CryptoAlgorithmInfo(e.Code);
    // Stops the test here on a missing entry, since the lines below dereference info.
    ASSERT_NE(info, nullptr) << e.Code;
    EXPECT_EQ(info->Algorithm, e.Code);
    EXPECT_EQ(info->Name, e.Name);
    EXPECT_EQ(info->BlockSize, e.BlockSize) << e.Name;
    EXPECT_EQ(info->Digest, e.Digest) << e.Name;
    EXPECT_EQ(info->KeySize, e.KeySize) << e.Name;
    EXPECT_EQ(CryptoAlgorithmName(e.Code), e.Name);
    EXPECT_TRUE(IsKnownCryptoAlgorithm(e.Code));
  }
  // Code 8 is the first past the table: the lookup gives nullptr, while the name function still
  // returns a printable text holding the number.
  EXPECT_EQ(CryptoAlgorithmInfo(8), nullptr);
  EXPECT_FALSE(IsKnownCryptoAlgorithm(8));
  EXPECT_EQ(CryptoAlgorithmName(9), "Unknown (9)");
}

// At most one prefix is dropped and the rest must match a whole name. "CRADES_TRIPLE" leaves
// "DES_TRIPLE", which matches; "cracraSquare" leaves "craSquare", which does not. A bare prefix, a
// trailing space or the shortened "Twofish" finds nothing.
TEST(CryptoAlgorithmTest, NamesAreFoundInAnyCaseWithOrWithoutPrefix) {
  struct {
    const char* Text;
    std::optional<TQVTCryptoAlgorithm> Expected;
  } const cases[] = {
      {"Rijndael_128", craRijndael_128},
      {"rijndael_256", craRijndael_256},
      {"craDES_Single", craDES_Single},
      {"CRADES_TRIPLE", craDES_Triple},
      {"blowfish", craBlowfish},
      {"Twofish_128", craTwofish_128},
      {"twofish_256", craTwofish_256},
      {"craSquare", craSquare},
      {"", std::nullopt},
      {"cra", std::nullopt},
      {"AES", std::nullopt},
      {"Square ", std::nullopt},
      {"Twofish", std::nullopt},
      {"cracraSquare", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CryptoAlgorithmFromName(c.Text), c.Expected) << c.Text;
  // The list follows the order of the codes, so reordering or renaming table entries changes this
  // text.
  EXPECT_EQ(CryptoAlgorithmNameList(),
            "Rijndael_128, Rijndael_256, DES_Single, DES_Triple, Blowfish, Twofish_128, "
            "Twofish_256, Square");
}

}  // namespace
}  // namespace qvt
