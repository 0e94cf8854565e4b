// Page encryption: the data area with its checksum and algorithm in the
// page header, the damaged-page check, and golden encrypted pages.
#include "engine/file/crypto_page.h"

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
using TPage = std::vector<uint8_t>;

constexpr char kGoldenPassword[] = "Quorvant golden page";

// The fixed input of the golden pages: a record page header ("QVTP", State 5,
// PageType 10, NextPageNo -1, CRC32 0, the four type bytes 0, ObjectID 7,
// RecordID (-1, 0), zero reserved bytes) and data byte i = i * 31 + 7.
TPage GoldenPlainPage(size_t pageSize) {
  TPage page = FromHex(
      "51565450"            // Signature "QVTP"
      "05000000"            // State 5
      "0A00"                // PageType 10
      "FFFFFFFF"            // NextPageNo -1
      "00000000"            // CRC32
      "00000000"            // CRCType, HashType, Cipherype, MACType
      "07000000"            // ObjectID 7
      "FFFFFFFF0000"        // RecordID (-1, 0)
      "0000000000000000");  // Reserved
  page.resize(pageSize);
  for (size_t i = 0; i + 40 < pageSize; ++i) page[40 + i] = static_cast<uint8_t>(i * 31 + 7);
  return page;
}

struct TGolden128 {
  TQVTCryptoAlgorithm Algorithm;
  const char* Page;
};

// A 4096-byte page is pinned by its CRC32 field, the first and last 24 bytes
// of its encrypted data area and the checksum of the whole encrypted page.
struct TGolden4096 {
  TQVTCryptoAlgorithm Algorithm;
  uint32_t PlainCRC;
  const char* DataHead;
  const char* DataTail;
  uint32_t PageCRC;
};

// Computed by an independent rendering of the scheme from its description
// (testdata/crypto_golden_gen.cpp: library ECB mode objects, bitwise
// checksum, its own chaining and three-lane triple DES).
const TGolden128 kGolden128[] = {
    {craRijndael_128,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000000007000000FFFFFFFF0000"
     "0000000000000000C476552DC9469873"
     "A5D68AEA6D7E0AFF18A1D486B88A1167"
     "3C35CDE0F8157E872707EAB182C4273B"
     "95D3309B650B8AA3D77ECE9123A44BD8"
     "7DB8459A5B2A54C5339A513A99E9D4C5"
     "4E71D84B56AB17520DF19845AB1A5976"},
    {craRijndael_256,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000010007000000FFFFFFFF0000"
     "00000000000000005C3078035C5B3551"
     "E58B9306A91624FEE69ACDDCFD231D4B"
     "79760574E0A2A794DFDA2E3AA81E776D"
     "A6EED4E54168FC0618370F4833562F65"
     "DF37CF5AF1DDF1308325DE2B69E053C5"
     "948972304B9871410F98500AAF091F6A"},
    {craDES_Single,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000020007000000FFFFFFFF0000"
     "000000000000000077520C55CA4B893D"
     "FE9B077A003A900A09014FEE2A42D3A8"
     "193526DAC91D70AEE11CF033D3D17CF1"
     "F207883E49E12646B80B12E3584D8024"
     "D47F47E2BD785C187C8FFB9F8BFCB0F6"
     "185C0C6366C00396DE14DC3AEDE8BC18"},
    {craDES_Triple,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000030007000000FFFFFFFF0000"
     "0000000000000000CE14801490BA64F1"
     "5519E0ACC82E7E9E81A92503DF38E4A6"
     "73A71F65FB2D74F7642F504C3E1311C0"
     "B45F1EE34586639E81BA80B63D5B2191"
     "16F591D879FE9ADC227987CEB5EAE8D4"
     "5C467EE52447C1EE4F9FC3CB01DD4898"},
    {craBlowfish,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000040007000000FFFFFFFF0000"
     "0000000000000000FBCCE78A8A80ED5C"
     "8E101B42A6F2A82D3E14821DEB6CABEA"
     "D5CA996D30A77A687CE47333B0439BD3"
     "D8B53A1A6656A638C1D44710B400C11A"
     "C4883550B1D94A3DA7B96FCD1AB16739"
     "32BD885579D42A019B8952B857D38199"},
    {craTwofish_128,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000050007000000FFFFFFFF0000"
     "000000000000000028CBAA2E6C80DD35"
     "DBB46C2F9C500F19B2ED057C390B5131"
     "EB7FBD4C7004094284CDECD200625A42"
     "0D283FC3343DEB2F2F04EEFF9386F51B"
     "163851845590CC6FC19DE7F5F633B5BA"
     "A29E61B32180C0AB9B6E5B6BCB32E209"},
    {craTwofish_256,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000060007000000FFFFFFFF0000"
     "0000000000000000CA5B36CA629F0B5C"
     "9C3A13E662EEB61051E026D9E25F4EF9"
     "F36D179670E35E5C02331C983BFB865A"
     "6046F428F4E9B77534FF6328700A2484"
     "D9B115B1100F9800B8B6E94FCDC7E3D3"
     "CA9A7ACEA15396791D33B3149E79F099"},
    {craSquare,
     "51565450050000000A00FFFFFFFF427F"
     "690C0000070007000000FFFFFFFF0000"
     "0000000000000000A42052A2801EB8B1"
     "2FE885119ED3AA97A38E91AF3042DB8D"
     "0A7F14316041C6B45757B070995CAB09"
     "D7CAF85FBED742789A678FBB4515CA65"
     "FAEDA2838DF3226D23BD3D001CBF1D2F"
     "20A5B1C71CFD45DE205BEC69187503AE"},
};

const TGolden4096 kGolden4096[] = {
    {craRijndael_128, 0xA04B551C, "C476552DC9469873A5D68AEA6D7E0AFF18A1D486B88A1167",
     "99E04C8F24FE6B1687AA1FBB4381DB1E129F05704313372A", 0x605CC59B},
    {craRijndael_256, 0xA04B551C, "5C3078035C5B3551E58B9306A91624FEE69ACDDCFD231D4B",
     "4F3EB68FC536194B620C2BEB96C3BC9269BDF3997CDDDC25", 0x55A0C0C2},
    {craDES_Single, 0xA04B551C, "77520C55CA4B893DFE9B077A003A900A09014FEE2A42D3A8",
     "D14E9C0116AA8C1B8778CE5E2E9DE738834C99CCFEEC3FFE", 0x95B16E92},
    {craDES_Triple, 0xA04B551C, "CE14801490BA64F15519E0ACC82E7E9E81A92503DF38E4A6",
     "64AA879320FDD316100DD482AB76711D517C56473E449174", 0x3081003B},
    {craBlowfish, 0xA04B551C, "FBCCE78A8A80ED5C8E101B42A6F2A82D3E14821DEB6CABEA",
     "85D2086C2DAA16337F6D845841F2BF7EAC0A377414CD6F56", 0x5307B4A7},
    {craTwofish_128, 0xA04B551C, "28CBAA2E6C80DD35DBB46C2F9C500F19B2ED057C390B5131",
     "7623877B2AC6A0B5BEF9F8011BCD50A995E59052B444836F", 0xDF0CA3F2},
    {craTwofish_256, 0xA04B551C, "CA5B36CA629F0B5C9C3A13E662EEB61051E026D9E25F4EF9",
     "711A23C2244C8F4C77F1FE7F9B7B4A1B057E93A07C30BD6F", 0x46801B6A},
    {craSquare, 0xA04B551C, "A42052A2801EB8B12FE885119ED3AA97A38E91AF3042DB8D",
     "EF2DC58AB027B2D14855A0A4695A0E6129958DA0FECB8E29", 0x3F2200CC},
};

// Runs `f` and returns the engine error it raised.
template <typename F>
EQVTException CaptureError(F&& f) {
  try {
    f();
  } catch (const EQVTException& e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return EQVTException(0, "none");
}

TEST(EncryptPageTest, GoldenSmallPages) {
  // 88-byte data areas: five 16-byte blocks and an 8-byte tail, eleven 8-byte
  // blocks, or three 24-byte blocks and a 16-byte tail.
  const TPage plain = GoldenPlainPage(128);
  for (const TGolden128& g : kGolden128) {
    SCOPED_TRACE(CryptoAlgorithmName(g.Algorithm));
    const TQVTBufferCipher cipher(g.Algorithm, kGoldenPassword);
    TPage out(128);
    EncryptPage(plain.data(), out.data(), 128, 3, cipher);
    EXPECT_EQ(ToHex(out), g.Page);
    TPage back(128);
    DecryptPage(out.data(), back.data(), 128, 3, cipher, false);
    EXPECT_EQ(ToHex(back.data() + 40, 88), ToHex(plain.data() + 40, 88));
  }
}

TEST(EncryptPageTest, GoldenFullPages) {
  // 4056-byte data areas: 253 blocks and an 8-byte tail, 507 blocks, or 169
  // triple-DES blocks exactly.
  const TPage plain = GoldenPlainPage(4096);
  for (const TGolden4096& g : kGolden4096) {
    SCOPED_TRACE(CryptoAlgorithmName(g.Algorithm));
    const TQVTBufferCipher cipher(g.Algorithm, kGoldenPassword);
    TPage out(4096);
    EncryptPage(plain.data(), out.data(), 4096, 1234, cipher);
    EXPECT_EQ(DecodeFixed32(out.data() + 14), g.PlainCRC);
    EXPECT_EQ(out[20], g.Algorithm);
    EXPECT_EQ(ToHex(out.data() + 40, 24), g.DataHead);
    EXPECT_EQ(ToHex(out.data() + 4096 - 24, 24), g.DataTail);
    EXPECT_EQ(QVTCrc32(out.data(), out.size()), g.PageCRC);
  }
}

class PageCryptoTest : public testing::TestWithParam<int> {
 protected:
  TQVTCryptoAlgorithm Algorithm() const { return static_cast<TQVTCryptoAlgorithm>(GetParam()); }
};

TEST_P(PageCryptoTest, RoundTripKeepsHeaderAndPlainPage) {
  const TQVTBufferCipher cipher(Algorithm(), "page password");
  for (int32_t pageSize : {40, 41, 48, 100, 4096, 8192}) {
    SCOPED_TRACE(testing::Message() << "page size " << pageSize);
    TPage plain = GoldenPlainPage(static_cast<size_t>(pageSize));
    const TPage original = plain;
    TPage stored(plain.size());
    EncryptPage(plain.data(), stored.data(), pageSize, 7, cipher);
    EXPECT_EQ(plain, original) << "the plain page must not change";
    // Only CRC32 and Cipherype differ in the header.
    TPage header(stored.begin(), stored.begin() + 40);
    EXPECT_EQ(DecodeFixed32(header.data() + 14), QVTCrc32(plain.data() + 40, pageSize - 40));
    EXPECT_EQ(header[20], Algorithm());
    std::memset(header.data() + 14, 0, 4);
    header[20] = 0;
    EXPECT_EQ(ToHex(header), ToHex(original.data(), 40));
    if (pageSize >= 64) {
      EXPECT_NE(ToHex(stored), ToHex(original));
    }

    TPage read(plain.size());
    DecryptPage(stored.data(), read.data(), pageSize, 7, cipher, false);
    EXPECT_EQ(ToHex(read.data() + 40, pageSize - 40), ToHex(original.data() + 40, pageSize - 40));
    // Decrypting in place, on the buffer just read, gives the same page.
    DecryptPage(stored.data(), stored.data(), pageSize, 7, cipher, false);
    EXPECT_EQ(stored, read);
  }
}

TEST_P(PageCryptoTest, EqualDataAreasAreStoredEqually) {
  const TQVTBufferCipher cipher(Algorithm(), "pw");
  TPage a = GoldenPlainPage(4096), b = GoldenPlainPage(4096);
  EncodeInt32(b.data() + 4, 99);  // another State: the header is not part of the key stream
  TPage sa(4096), sb(4096);
  EncryptPage(a.data(), sa.data(), 4096, 1, cipher);
  EncryptPage(b.data(), sb.data(), 4096, 2, cipher);
  EXPECT_EQ(ToHex(sa.data() + 40, 4056), ToHex(sb.data() + 40, 4056));
}

// One flipped bit anywhere in the stored data area, or in the CRC32 field,
// fails the check with 30446 and the page number; with IgnoreCRCErrors the
// page is delivered, decrypted.
TEST_P(PageCryptoTest, DamagedPageIsRefusedUnlessCRCErrorsAreIgnored) {
  const TQVTBufferCipher cipher(Algorithm(), "pw");
  const TPage plain = GoldenPlainPage(4096);
  TPage stored(4096);
  EncryptPage(plain.data(), stored.data(), 4096, 42, cipher);
  for (size_t offset :
       {size_t{14}, size_t{17}, size_t{40}, size_t{2000}, size_t{4087}, size_t{4095}}) {
    SCOPED_TRACE(testing::Message() << "offset " << offset);
    TPage damaged = stored;
    damaged[offset] ^= 0x10;
    TPage out(4096);
    const EQVTException e =
        CaptureError([&] { DecryptPage(damaged.data(), out.data(), 4096, 42, cipher, false); });
    EXPECT_EQ(e.NativeError(), 30446);
    EXPECT_STREQ(e.what(),
                 "Decrypt page error. Check CRC failed. PageNo: 42 - Native error: 30446");
    EXPECT_NO_THROW(DecryptPage(damaged.data(), out.data(), 4096, 42, cipher, true));
    // Delivered as it decrypts: the damage shows in the data area, the
    // header comes through as stored.
    EXPECT_EQ(ToHex(out.data(), 40), ToHex(damaged.data(), 40));
    if (offset >= 40) {
      EXPECT_NE(ToHex(out.data() + 40, 4056), ToHex(plain.data() + 40, 4056));
    } else {
      EXPECT_EQ(ToHex(out.data() + 40, 4056), ToHex(plain.data() + 40, 4056));
    }
  }
}

// A page in an encrypted file that names no algorithm or another one than the
// file's is refused, even when its checksum matches: otherwise anyone could
// plant a plain page without knowing the password.
TEST_P(PageCryptoTest, PlantedPlainPageIsRefused) {
  const TQVTBufferCipher cipher(Algorithm(), "pw");
  TPage planted = GoldenPlainPage(4096);
  EncodeFixed32(planted.data() + 14, QVTCrc32(planted.data() + 40, 4056));
  for (int code : {8, 9, 255, (GetParam() + 1) % 8}) {
    SCOPED_TRACE(testing::Message() << "Cipherype " << code);
    planted[20] = static_cast<uint8_t>(code);
    TPage out(4096);
    const EQVTException e =
        CaptureError([&] { DecryptPage(planted.data(), out.data(), 4096, 5, cipher, false); });
    EXPECT_EQ(e.NativeError(), 30446);
    EXPECT_STREQ(e.what(), "Decrypt page error. Check CRC failed. PageNo: 5 - Native error: 30446");
    // Delivered anyway with IgnoreCRCErrors, but decrypted under the file's
    // algorithm: the planted plain text never comes through as it stands.
    DecryptPage(planted.data(), out.data(), 4096, 5, cipher, true);
    EXPECT_NE(ToHex(out.data() + 40, 4056), ToHex(planted.data() + 40, 4056));
  }
}

TEST_P(PageCryptoTest, WrongPasswordFailsTheCheck) {
  TPage stored(4096);
  EncryptPage(GoldenPlainPage(4096).data(), stored.data(), 4096, 8,
              TQVTBufferCipher(Algorithm(), "right"));
  TPage out(4096);
  EXPECT_EQ(CaptureError([&] {
              DecryptPage(stored.data(), out.data(), 4096, 8,
                          TQVTBufferCipher(Algorithm(), "wrong"), false);
            }).NativeError(),
            30446);
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, PageCryptoTest, testing::Range(0, 8),
                         [](const auto& info) { return CryptoAlgorithmName(info.param); });

TEST(EncryptPageTest, CipherFailureRaisesAndWritesNoPlainData) {
  const TQVTBufferCipher failed(craRijndael_256, std::unique_ptr<TQVTBlockCipher>());
  const TPage plain = GoldenPlainPage(4096);
  TPage out(4096, 0xEE);
  const EQVTException e =
      CaptureError([&] { EncryptPage(plain.data(), out.data(), 4096, 77, failed); });
  EXPECT_EQ(e.NativeError(), 30440);
  EXPECT_STREQ(e.what(), "Encrypt page error. Cipher failed. PageNo: 77 - Native error: 30440");
  for (size_t i = 40; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

  TPage stored(4096);
  EncryptPage(plain.data(), stored.data(), 4096, 77, TQVTBufferCipher(craRijndael_256, "pw"));
  const EQVTException d =
      CaptureError([&] { DecryptPage(stored.data(), out.data(), 4096, 77, failed, true); });
  EXPECT_EQ(d.NativeError(), 30440);
  EXPECT_STREQ(d.what(), "Decrypt page error. Cipher failed. PageNo: 77 - Native error: 30440");
}

TEST(EncryptPageTest, UnknownAlgorithmNeverWritesAPlainPage) {
  const TQVTBufferCipher unknown(static_cast<TQVTCryptoAlgorithm>(8), "pw");
  const TPage plain = GoldenPlainPage(128);
  TPage out(128);
  const EQVTException e =
      CaptureError([&] { EncryptPage(plain.data(), out.data(), 128, 1, unknown); });
  EXPECT_EQ(e.NativeError(), 10479);
  EXPECT_STREQ(e.what(), "Unknown encryption algorithm: 8 - Native error: 10479");
  EXPECT_EQ(CaptureError([&] {
              DecryptPage(plain.data(), out.data(), 128, 1, unknown, true);
            }).NativeError(),
            10479);
}

TEST(EncryptPageTest, UnusableBuffersAreRefused) {
  const TQVTBufferCipher cipher(craRijndael_128, "pw");
  TPage buffer(8192);
  struct {
    const char* What;
    const uint8_t* In;
    uint8_t* Out;
    int32_t PageSize;
    bool Encrypt;
  } const cases[] = {
      {"encrypt in place", buffer.data(), buffer.data(), 4096, true},
      {"encrypt overlapping", buffer.data(), buffer.data() + 100, 4096, true},
      {"decrypt overlapping", buffer.data() + 100, buffer.data(), 4096, false},
      {"page smaller than its header", buffer.data(), buffer.data() + 4096, 39, true},
      {"negative page size", buffer.data(), buffer.data() + 4096, -1, false},
      {"no input", nullptr, buffer.data(), 4096, true},
      {"no output", buffer.data(), nullptr, 4096, false},
  };
  for (const auto& c : cases) {
    const EQVTException e = CaptureError([&] {
      if (c.Encrypt)
        EncryptPage(c.In, c.Out, c.PageSize, 1, cipher);
      else
        DecryptPage(c.In, c.Out, c.PageSize, 1, cipher, true);
    });
    EXPECT_EQ(e.NativeError(), 10478) << c.What;
  }
  const EQVTException e =
      CaptureError([&] { EncryptPage(buffer.data(), buffer.data(), 4096, 1, cipher); });
  EXPECT_STREQ(e.what(),
               "Invalid page buffer for encryption. PageSize: 4096 - Native error: 10478");
}

}  // namespace
}  // namespace qvt
