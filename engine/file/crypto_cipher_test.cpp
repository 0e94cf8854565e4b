// Known-answer tests of the block ciphers and digests, through the engine's
// own cipher set-up, and the three-lane triple DES against standard DES-EDE3.
#include "engine/file/crypto_cipher.h"

#include <crypto++/des.h>
#include <gtest/gtest.h>

#include "engine/file/crypto_key.h"
#include "engine/file/crypto_test_support.h"
#include "engine/file/crypto_triple_des.h"

namespace qvt {
namespace {

using crypto_test::FromHex;
using crypto_test::ToHex;

struct TKnownAnswer {
  const char* Name;
  TQVTCryptoAlgorithm Algorithm;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// Published vectors: FIPS-197 appendix C (AES), the DES textbook and FIPS 81
// samples, the Blowfish reference set, the Twofish paper's ECB tables (zero
// key and the first iterations), the Square reference vector.
const TKnownAnswer kKnownAnswers[] = {
    {"AES128_FIPS197", craRijndael_128, "000102030405060708090A0B0C0D0E0F",
     "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
    {"AES256_FIPS197", craRijndael_256,
     "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
    {"DES_Textbook", craDES_Single, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"DES_NowIsT", craDES_Single, "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"Blowfish_Zero", craBlowfish, "0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"Blowfish_Ones", craBlowfish, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"Blowfish_Key24", craBlowfish, "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677",
     "FEDCBA9876543210", "05044B62FA52D080"},
    {"Twofish128_Zero", craTwofish_128, "00000000000000000000000000000000",
     "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
    {"Twofish128_I3", craTwofish_128, "9F589F5CF6122C32B6BFEC2F2AE8C35A",
     "D491DB16E7B1C39E86CB086B789F5419", "019F9809DE1711858FAAC3A3BA20FBC3"},
    {"Twofish256_Zero", craTwofish_256,
     "0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F"},
    {"Twofish256_I3", craTwofish_256,
     "57FF739D4DC92C1BD7FC01700CC8216F00000000000000000000000000000000",
     "D43BB7556EA32E46F2A282B7D45B4E0D", "90AFE91BB288544F2C32DC239B2635E6"},
    {"Square_Reference", craSquare, "000102030405060708090A0B0C0D0E0F",
     "000102030405060708090A0B0C0D0E0F", "7C3491D94994E70F0EC2E7A5CCB5A14F"},
};

class KnownAnswerTest : public testing::TestWithParam<TKnownAnswer> {};

TEST_P(KnownAnswerTest, EncryptsAndDecryptsOneBlock) {
  const TKnownAnswer& v = GetParam();
  const auto key = FromHex(v.Key);
  const auto plain = FromHex(v.Plain);
  auto cipher = CreateBlockCipher(v.Algorithm, key.data(), key.size());
  ASSERT_NE(cipher, nullptr);
  ASSERT_EQ(cipher->BlockSize(), plain.size());
  std::vector<uint8_t> out(plain.size());
  cipher->EncryptBlock(plain.data(), out.data());
  EXPECT_EQ(ToHex(out), v.Cipher);
  cipher->DecryptBlock(out.data(), out.data());  // in place
  EXPECT_EQ(ToHex(out), v.Plain);
}

INSTANTIATE_TEST_SUITE_P(PublishedVectors, KnownAnswerTest, testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DigestTest, RipemdOfEmptyAndAbc) {
  struct {
    TQVTKeyDigest Digest;
    const char* Text;
    const char* Expected;
  } const cases[] = {
      {TQVTKeyDigest::kRipemd128, "", "CDF26213A150DC3ECB610F18F6B38B46"},
      {TQVTKeyDigest::kRipemd128, "abc", "C14A12199C66E4BA84636B0F69144C77"},
      {TQVTKeyDigest::kRipemd256, "",
       "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D"},
      {TQVTKeyDigest::kRipemd256, "abc",
       "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(DigestBytes(c.Digest, c.Text)), c.Expected) << c.Text;
}

TEST(BlockCipherTest, RefusesKeysTheCipherDoesNotTake) {
  const std::vector<uint8_t> key(64, 0x11);
  struct {
    uint32_t Algorithm;
    size_t KeySize;
  } const refused[] = {
      {craRijndael_128, 15},
      {craRijndael_256, 33},
      {craDES_Single, 16},
      {craDES_Triple, 16},
      {craBlowfish, 57},
      {craBlowfish, 3},
      {craTwofish_128, 20},
      {craSquare, 32},
      {8, 16},
      {255, 16},
  };
  for (const auto& r : refused)
    EXPECT_EQ(CreateBlockCipher(r.Algorithm, key.data(), r.KeySize), nullptr)
        << "algorithm " << r.Algorithm << " key " << r.KeySize;
  // The key sizes the algorithm table uses are all taken.
  for (uint32_t a = 0; a < kCryptoAlgorithmCount; ++a) {
    const size_t size = a == craDES_Triple ? kTripleDESKeySize : CryptoAlgorithmInfo(a)->KeySize;
    auto cipher = CreateBlockCipher(a, key.data(), size);
    ASSERT_NE(cipher, nullptr) << a;
    EXPECT_EQ(cipher->BlockSize(), static_cast<size_t>(CryptoAlgorithmInfo(a)->BlockSize));
  }
}

// Lane 2 of the three-lane cipher takes part in no exchange, so it must equal
// standard triple DES (EDE) under K1, K2, K3 — both ways.
TEST(ThreeLaneTripleDESTest, LaneTwoIsStandardTripleDES) {
  const auto key = FromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  const auto block = FromHex("00112233445566778899AABBCCDDEEFF0102030405060708");
  auto cipher = CreateThreeLaneTripleDES(key.data(), key.size());
  ASSERT_NE(cipher, nullptr);
  ASSERT_EQ(cipher->BlockSize(), 24u);
  std::vector<uint8_t> out(24);
  cipher->EncryptBlock(block.data(), out.data());

  CryptoPP::DES_EDE3::Encryption ede3(key.data(), key.size());
  uint8_t expected[8];
  ede3.ProcessBlock(block.data() + 16, expected);
  EXPECT_EQ(ToHex(out.data() + 16, 8), ToHex(expected, 8));

  // Decryption gives the block back, and lane 2 of any cipher text decrypts
  // like DES-EDE3.
  std::vector<uint8_t> back(24);
  cipher->DecryptBlock(out.data(), back.data());
  EXPECT_EQ(ToHex(back), ToHex(block));
  CryptoPP::DES_EDE3::Decryption ede3d(key.data(), key.size());
  uint8_t lane2[8];
  ede3d.ProcessBlock(block.data() + 16, lane2);
  cipher->DecryptBlock(block.data(), back.data());
  EXPECT_EQ(ToHex(back.data() + 16, 8), ToHex(lane2, 8));
}

// Lanes 0 and 1 are tied together by the exchange: changing one byte of lane 0
// changes both lanes 0 and 1 of the cipher text and never lane 2, whereas
// plain per-lane triple DES would change lane 0 only.
TEST(ThreeLaneTripleDESTest, ExchangeTiesLanesZeroAndOne) {
  const auto key = FromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  auto cipher = CreateThreeLaneTripleDES(key.data(), key.size());
  ASSERT_NE(cipher, nullptr);
  std::vector<uint8_t> a(24, 0x33), b(24, 0x33), ca(24), cb(24);
  b[0] ^= 1;
  cipher->EncryptBlock(a.data(), ca.data());
  cipher->EncryptBlock(b.data(), cb.data());
  EXPECT_NE(ToHex(ca.data(), 8), ToHex(cb.data(), 8));
  EXPECT_NE(ToHex(ca.data() + 8, 8), ToHex(cb.data() + 8, 8));
  EXPECT_EQ(ToHex(ca.data() + 16, 8), ToHex(cb.data() + 16, 8));

  // With K1 = K2 = K3 lane 2 reduces to single DES under K1, while the
  // exchange keeps lanes 0 and 1 from reducing.
  CryptoPP::DES::Encryption des(key.data(), 8);
  uint8_t lane0[8];
  des.ProcessBlock(a.data(), lane0);
  const auto same = FromHex("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  auto collapsed = CreateThreeLaneTripleDES(same.data(), same.size());
  std::vector<uint8_t> c(24);
  collapsed->EncryptBlock(a.data(), c.data());
  EXPECT_EQ(ToHex(c.data() + 16, 8), ToHex(lane0, 8));
  EXPECT_NE(ToHex(c.data(), 8), ToHex(lane0, 8));
}

TEST(ThreeLaneTripleDESTest, RefusesOtherKeySizes) {
  const std::vector<uint8_t> key(32, 1);
  EXPECT_EQ(CreateThreeLaneTripleDES(key.data(), 16), nullptr);
  EXPECT_EQ(CreateThreeLaneTripleDES(key.data(), 32), nullptr);
  EXPECT_EQ(CreateThreeLaneTripleDES(nullptr, 24), nullptr);
}

}  // namespace
}  // namespace qvt
