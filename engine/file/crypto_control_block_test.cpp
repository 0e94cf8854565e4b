// The encryption control block: creation, the password check and its errors.
#include "engine/file/crypto_control_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/checksum.h"
#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/file/crypto_errors.h"
#include "engine/file/crypto_test_support.h"

namespace qvt {
namespace {

using crypto_test::FromHex;
using crypto_test::ToHex;

// A random source that counts 0, 1, 2, ..., 255, 0, 1, ...
TQVTRandomSource CountingSource() {
  // std::function copies its target, so the counter is shared through a pointer and copies
  // continue the same sequence. Being uint8_t, it wraps from 255 to 0.
  auto next = std::make_shared<uint8_t>(0);
  return [next](uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) data[i] = (*next)++;
  };
}

TQVTPassword MakePassword(const char* text, TQVTCryptoAlgorithm algorithm) {
  TQVTPassword p;
  p.Password = text;
  p.CryptoAlgorithm = algorithm;
  return p;
}

// Runs `f` and returns the engine error it raised.
template <typename F>
EQVTException CaptureError(F&& f) {
  // The error is returned by value, so the caller can inspect it after the stack has unwound. An
  // exception of another type is not caught here.
  try {
    f();
  } catch (const EQVTException& e) {
    return e;
  }
  // Reached when f raised nothing: the test is marked failed, and code 0 keeps the caller's later
  // comparisons from matching a real error.
  ADD_FAILURE() << "no error raised";
  return EQVTException(0, "none");
}

class ControlBlockTest : public testing::TestWithParam<int> {};

TEST_P(ControlBlockTest, RightPasswordPassesAndWrongOneFails) {
  const auto algorithm = static_cast<TQVTCryptoAlgorithm>(GetParam());
  uint8_t header[kCryptoHeaderSize];
  CreateCryptoHeader(MakePassword("s3cret", algorithm), header);
  EXPECT_EQ(DecodeInt16(header + 0), 280);
  EXPECT_EQ(header[2], algorithm);
  EXPECT_EQ(header[3], 0);
  for (size_t i = 264; i < 280; ++i) EXPECT_EQ(header[i], 0) << i;

  EXPECT_EQ(CheckPassword(header, "s3cret"), algorithm);
  // Near misses of the password: empty, one letter in another case, a trailing space, one letter
  // short. The block still decrypts for each of them, and the checksum is what exposes it.
  for (const char* wrong : {"", "s3creT", "s3cret ", "s3cre"}) {
    const EQVTException e = CaptureError([&] { CheckPassword(header, wrong); });
    EXPECT_EQ(e.NativeError(), 30445) << wrong;
    EXPECT_STREQ(e.what(), "Cannot open database - incorrect password - Native error: 30445");
  }
}

// Range excludes its end, so this runs codes 0 to 7. A new algorithm needs the upper bound raised.
INSTANTIATE_TEST_SUITE_P(AllAlgorithms, ControlBlockTest, testing::Range(0, 8),
                         [](const auto& info) { return CryptoAlgorithmName(info.param); });

TEST(CheckPasswordTest, UsesTheFileAlgorithmNotTheCallers) {
  uint8_t header[kCryptoHeaderSize];
  CreateCryptoHeader(MakePassword("pw", craTwofish_256), header);
  // The password is right but the algorithm differs from the file's. CheckPassword is not given
  // the caller's choice; its return value replaces it, since pages must later be decrypted with
  // the file's algorithm.
  TQVTPassword caller = MakePassword("pw", craRijndael_128);
  caller.CryptoAlgorithm = CheckPassword(header, caller.Password.View());
  EXPECT_EQ(caller.CryptoAlgorithm, craTwofish_256);
}

TEST(CheckPasswordTest, DamagedRecordIsRefused) {
  uint8_t header[kCryptoHeaderSize];
  CreateCryptoHeader(MakePassword("pw", craSquare), header);
  // Value is XORed into the byte at Offset, so a nonzero Value must change it. For the algorithm
  // byte, craSquare ^ x ^ craSquare gives x: the two rows end up with craRijndael_128 and with 9,
  // which names no algorithm.
  struct {
    const char* What;
    size_t Offset;
    uint8_t Value;
    int32_t Code;
  } const cases[] = {
      {"block byte", 4 + 100, 0x01, 30445},
      {"last block byte", 259, 0x80, 30445},
      {"checksum", 261, 0x01, 30445},
      {"other algorithm", 2, craRijndael_128 ^ craSquare, 30445},
      // An unknown algorithm must not turn the check into "no decryption".
      {"unknown algorithm", 2, craSquare ^ 9, 20237},
  };
  for (const auto& c : cases) {
    // Each case starts from an intact copy, so the damage does not add up.
    uint8_t damaged[kCryptoHeaderSize];
    std::memcpy(damaged, header, sizeof damaged);
    damaged[c.Offset] ^= c.Value;
    EXPECT_EQ(CaptureError([&] { CheckPassword(damaged, "pw"); }).NativeError(), c.Code) << c.What;
  }
  // A forged record with an unknown algorithm and the checksum of the stored
  // block itself would pass every password if the check decrypted nothing.
  uint8_t forged[kCryptoHeaderSize] = {};
  EncodeInt16(forged, 280);
  // 8 is the first code past the known range 0 to 7.
  forged[2] = 8;
  EncodeFixed32(forged + 260, QVTCrc32(forged + 4, 256));
  const EQVTException e = CaptureError([&] { CheckPassword(forged, "anything"); });
  EXPECT_EQ(e.NativeError(), 20237);
  EXPECT_STREQ(e.what(), "Invalid database format - Native error: 20237");
}

TEST(CreateCryptoHeaderTest, EmptyPasswordGivesTheUnencryptedRecord) {
  uint8_t header[kCryptoHeaderSize];
  // Filling with 0xEE first shows that the function clears the whole record and does not rely on a
  // zeroed buffer.
  std::memset(header, 0xEE, sizeof header);
  CreateCryptoHeader(MakePassword("", craTwofish_256), header);
  std::vector<uint8_t> expected(kCryptoHeaderSize, 0);
  // 280 is 0x0118, stored low byte first.
  expected[0] = 0x18;
  expected[1] = 0x01;
  EXPECT_EQ(ToHex(header, sizeof header), ToHex(expected));
}

// Golden record: algorithm 0, password "secret", random bytes counting from 0,
// so the plain block is 0, 1, ..., 254 (255 is dropped) and then 0. The
// encrypted block was computed by an independent rendering of the scheme
// (testdata/crypto_golden_gen.cpp).
TEST(CreateCryptoHeaderTest, GoldenRecord) {
  uint8_t header[kCryptoHeaderSize];
  CreateCryptoHeader(MakePassword("secret", craRijndael_128), header, CountingSource());
  const auto block = FromHex(
      "5FA65F6A1EDE3AD152E439152320F19F"
      "D0CFCD17D64C045235A3DE3B8A895536"
      "CA8898F0FBD36469344B5636B103E8AA"
      "220BAE19D3FD33B2D96C333CC9DDFC20"
      "6FA63E54B1B80CCE3645C03D09E9740D"
      "DE7DDC3661FE4BB15F28D1DC5A657485"
      "554AE64784FEEF3F79F3942A4EA68FB3"
      "97F4F02DDCEFFE76422984192427249C"
      "400BF6D59785AE460C36844B4A5D86DF"
      "79F460A04C93BD076251540D483550A5"
      "198409CB81656067ED111E4750149B21"
      "98878F18C4A29A2D0D3F6C8BDF383D60"
      "148E113557FD0C7A38AFFB2F963C59BB"
      "8F886D78A300D3C5F64B874E385BCE1A"
      "56365E3D675D5A73C3C99F3FC4DDB00F"
      "E05D07B50C245D532DA0F9CCB6382506");
  // Size 280, algorithm 0 and CryptoMode 0; the encrypted block, the checksum and 16 reserved
  // zeros follow.
  std::vector<uint8_t> expected = {0x18, 0x01, 0x00, 0x00};
  expected.insert(expected.end(), block.begin(), block.end());
  const auto rest = FromHex(
      "A6E69109"
      "00000000000000000000000000000000");
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(ToHex(header, sizeof header), ToHex(expected));
  // Checks the reading side against fixed bytes too, not just against a record this build wrote.
  EXPECT_EQ(CheckPassword(header, "secret"), craRijndael_128);
}

TEST(FillControlBlockTest, NeverHolds255) {
  // A source that is mostly 255 still yields a full block without 255.
  auto mostly255 = [n = 0](uint8_t* data, size_t size) mutable {
    // n is tested before the increment and used after it, so positions 0, 7 and 14 give 1, 8 and
    // 15. About one byte in seven survives the filter, so a full block takes 29 calls of 64 raw
    // bytes, with n carried over between calls.
    for (size_t i = 0; i < size; ++i) data[i] = (n++ % 7 == 0) ? static_cast<uint8_t>(n) : 255;
  };
  uint8_t block[kControlBlockSize];
  FillControlBlock(block, mostly255);
  for (size_t i = 0; i < kControlBlockSize; ++i) EXPECT_NE(block[i], 255) << i;

  // From the system source: every value 0 to 254 may occur, 255 never.
  std::vector<int> seen(256, 0);
  for (int round = 0; round < 64; ++round) {
    FillControlBlock(block, SystemRandomBytes);
    for (uint8_t v : block) ++seen[v];
  }
  EXPECT_EQ(seen[255], 0);
  int distinct = 0;
  // Each value is expected about 64 times in 16384 draws, so nearly all should appear; the limit
  // of 240 leaves room for chance.
  for (int v = 0; v < 255; ++v) distinct += seen[v] > 0;
  EXPECT_GT(distinct, 240);  // 16384 draws over 255 values
}

TEST(CreateControlBlockTest, CipherFailureRaisesAndLeavesNoPlainBlock) {
  // A null block cipher under a known algorithm passes the algorithm check but makes Encrypt fail.
  const TQVTBufferCipher failed(craRijndael_128, std::unique_ptr<TQVTBlockCipher>());
  uint8_t block[kControlBlockSize];
  const EQVTException e =
      CaptureError([&] { CreateControlBlock(failed, block, CountingSource()); });
  EXPECT_EQ(e.NativeError(), 30440);
  EXPECT_STREQ(e.what(), "Encryption control block error. Cipher failed. - Native error: 30440");
  // The counting source had put nonzero bytes in the block before the failure, so zeros here prove
  // the wipe.
  for (uint8_t v : block) ASSERT_EQ(v, 0);

  // Code 12 is refused before random bytes are drawn, so the default system source is not called
  // here.
  const TQVTBufferCipher unknown(static_cast<TQVTCryptoAlgorithm>(12), "pw");
  const EQVTException u = CaptureError([&] { CreateControlBlock(unknown, block); });
  EXPECT_EQ(u.NativeError(), 10479);
  EXPECT_STREQ(u.what(), "Unknown encryption algorithm: 12 - Native error: 10479");
}

}  // namespace
}  // namespace qvt
