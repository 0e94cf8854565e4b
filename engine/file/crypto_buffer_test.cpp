// The chaining mode and the buffer functions built on it.
#include "engine/file/crypto_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/file/crypto_chaining.h"
#include "engine/file/crypto_test_support.h"

namespace qvt {
namespace {

using crypto_test::ToHex;

// A 4-byte toy cipher whose results can be followed by hand:
// E(x)[i] = x[(i + 1) mod 4] + 1, D its inverse.
class TToyCipher final : public TQVTBlockCipher {
 public:
  size_t BlockSize() const override { return 4; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override {
    uint8_t t[4];
    for (int i = 0; i < 4; ++i) t[i] = static_cast<uint8_t>(in[(i + 1) % 4] + 1);
    std::copy_n(t, 4, out);
  }
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override {
    uint8_t t[4];
    for (int i = 0; i < 4; ++i) t[(i + 1) % 4] = static_cast<uint8_t>(in[i] - 1);
    std::copy_n(t, 4, out);
  }
};

// P = 00..09 (two blocks and a 2-byte tail), F starts at A5 A5 A5 A5:
//   X1 = P1^F = A5 A4 A7 A6, Q1 = E(X1) = A5 A8 A7 A6, F = Q1^F = 00 0D 02 03
//   X2 = P2^F = 04 08 04 04, Q2 = E(X2) = 09 05 05 05, F = Q2^F = 09 08 07 06
//   tail: E(F) = 09 08 07 0A, 08 09 ^ 09 08 = 01 01
TEST(ChainingTest, FollowsTheFeedbackRuleAndTailRule) {
  TToyCipher toy;
  std::vector<uint8_t> buffer(10);
  std::iota(buffer.begin(), buffer.end(), 0);
  ChainEncrypt(toy, buffer.data(), buffer.size());
  EXPECT_EQ(ToHex(buffer), "A5A8A7A6090505050101");
  // Decryption XORs the tail with E(F) as well, never D(F).
  ChainDecrypt(toy, buffer.data(), buffer.size());
  EXPECT_EQ(ToHex(buffer), "00010203040506070809");
}

TEST(ChainingTest, ShortBufferIsOnlyATail) {
  // Fewer bytes than a block: XOR with E(initial feedback) = A6 A6 A6 A6.
  TToyCipher toy;
  uint8_t buffer[3] = {0x00, 0xFF, 0x10};
  ChainEncrypt(toy, buffer, 3);
  EXPECT_EQ(ToHex(buffer, 3), "A659B6");
  ChainDecrypt(toy, buffer, 3);
  EXPECT_EQ(ToHex(buffer, 3), "00FF10");
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 8));
  return v;
}

class BufferRoundTripTest : public testing::TestWithParam<int> {};

// Every size from 0 to three blocks plus one block less one byte, so that
// every tail length occurs with zero to three whole blocks before it.
TEST_P(BufferRoundTripTest, EveryTailLengthRoundTrips) {
  const auto algorithm = static_cast<TQVTCryptoAlgorithm>(GetParam());
  const size_t b = static_cast<size_t>(CryptoAlgorithmInfo(algorithm)->BlockSize);
  const TQVTBufferCipher cipher(algorithm, "correct horse");
  ASSERT_TRUE(cipher.IsReady());
  for (size_t size = 0; size <= 4 * b - 1; ++size) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    const auto plain = Pattern(size, static_cast<uint8_t>(size));
    auto buffer = plain;
    ASSERT_TRUE(
        EncryptBuffer(algorithm, buffer.data(), static_cast<int32_t>(size), "correct horse"));
    if (size >= b) {
      EXPECT_NE(ToHex(buffer), ToHex(plain));
    }
    // The kept key schedule gives the same bytes as a fresh derivation.
    auto viaCipher = plain;
    ASSERT_TRUE(cipher.Encrypt(viaCipher.data(), size));
    EXPECT_EQ(ToHex(viaCipher), ToHex(buffer));
    ASSERT_TRUE(
        DecryptBuffer(algorithm, buffer.data(), static_cast<int32_t>(size), "correct horse"));
    EXPECT_EQ(ToHex(buffer), ToHex(plain));
    ASSERT_TRUE(cipher.Decrypt(viaCipher.data(), size));
    EXPECT_EQ(ToHex(viaCipher), ToHex(plain));
  }
}

// Properties of the mode that the file relies on or exposes: equal plain
// texts give equal cipher texts (no state between calls), a change spreads to
// every later block but never to earlier ones, and the key depends on the
// password.
TEST_P(BufferRoundTripTest, DeterministicAndChained) {
  const auto algorithm = static_cast<TQVTCryptoAlgorithm>(GetParam());
  const size_t b = static_cast<size_t>(CryptoAlgorithmInfo(algorithm)->BlockSize);
  const TQVTBufferCipher cipher(algorithm, "pw");
  const size_t size = 4056;  // the data area of a 4096-byte page
  const auto plain = Pattern(size, 3);
  auto first = plain, second = plain;
  ASSERT_TRUE(cipher.Encrypt(first.data(), size));
  ASSERT_TRUE(cipher.Encrypt(second.data(), size));
  EXPECT_EQ(first, second);

  auto changed = plain;
  changed[b + 1] ^= 0x80;  // inside block 1
  ASSERT_TRUE(cipher.Encrypt(changed.data(), size));
  EXPECT_EQ(ToHex(changed.data(), b), ToHex(first.data(), b));
  for (size_t block = 1; (block + 1) * b <= size; ++block)
    ASSERT_NE(ToHex(changed.data() + block * b, b), ToHex(first.data() + block * b, b))
        << "block " << block;
  if (size % b != 0) {
    EXPECT_NE(ToHex(changed.data() + size - size % b, size % b),
              ToHex(first.data() + size - size % b, size % b));
  }

  auto other = plain;
  ASSERT_TRUE(TQVTBufferCipher(algorithm, "pW").Encrypt(other.data(), size));
  EXPECT_NE(other, first);
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, BufferRoundTripTest, testing::Range(0, 8),
                         [](const auto& info) { return CryptoAlgorithmName(info.param); });

TEST(EncryptBufferTest, UnknownAlgorithmLeavesBufferAndSucceeds) {
  for (int code : {8, 9, 200, 255}) {
    auto buffer = Pattern(64, 1);
    const auto before = buffer;
    const auto algorithm = static_cast<TQVTCryptoAlgorithm>(code);
    EXPECT_TRUE(EncryptBuffer(algorithm, buffer.data(), 64, "pw")) << code;
    EXPECT_TRUE(DecryptBuffer(algorithm, buffer.data(), 64, "pw")) << code;
    EXPECT_EQ(buffer, before) << code;
  }
}

TEST(EncryptBufferTest, InvalidArgumentsFailWithoutTouchingTheBuffer) {
  auto buffer = Pattern(32, 1);
  const auto before = buffer;
  EXPECT_FALSE(EncryptBuffer(craRijndael_128, buffer.data(), -1, "pw"));
  EXPECT_FALSE(DecryptBuffer(craRijndael_128, buffer.data(), -16, "pw"));
  EXPECT_FALSE(EncryptBuffer(craRijndael_128, nullptr, 16, "pw"));
  EXPECT_EQ(buffer, before);
  EXPECT_TRUE(EncryptBuffer(craRijndael_128, nullptr, 0, "pw"));
}

TEST(BufferCipherTest, FailedCipherReportsFailureAndLeavesBuffer) {
  const TQVTBufferCipher failed(craTwofish_128, std::unique_ptr<TQVTBlockCipher>());
  EXPECT_TRUE(failed.IsKnownAlgorithm());
  EXPECT_FALSE(failed.IsReady());
  auto buffer = Pattern(40, 9);
  const auto before = buffer;
  EXPECT_FALSE(failed.Encrypt(buffer.data(), buffer.size()));
  EXPECT_FALSE(failed.Decrypt(buffer.data(), buffer.size()));
  EXPECT_EQ(buffer, before);
}

}  // namespace
}  // namespace qvt
