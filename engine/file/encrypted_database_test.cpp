// Encrypted database files as the disk page manager stores them: which bytes
// are encrypted and which stay plain, the password check at open, the checks
// of every decrypted page, and golden stored pages per algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/checksum.h"
#include "engine/file/crypto_buffer.h"
#include "engine/file/crypto_errors.h"
#include "engine/file/crypto_test_support.h"
#include "engine/file/database_check.h"
#include "engine/file/db_header.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/disk_test_support.h"
#include "engine/file/system_directory.h"
#include "engine/file/system_files.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using crypto_test::ToHex;
using testing::ExpectQVTError;
using testing::RawU32;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TQVTRawDatabase;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kSession = 0;
constexpr size_t kHeaderArea = 380;

TQVTPassword Password(const char* Text, TQVTCryptoAlgorithm Algorithm) {
  TQVTPassword password;
  password.Password = Text;
  password.CryptoAlgorithm = Algorithm;
  return password;
}

struct TOpened {
  bool ReadOnly = false;
  bool RepairNeeded = false;
  bool MultiUser = true;
};

TOpened Open(TQVTDiskPageManager& Manager, const std::string& Path, const TQVTPassword& Pass) {
  TOpened r;
  Manager.OpenDatabase(Path, Pass, r.ReadOnly, r.RepairNeeded, false, r.MultiUser);
  return r;
}

Bytes Slice(const Bytes& From, size_t At, size_t Count) {
  return Bytes(From.begin() + static_cast<std::ptrdiff_t>(At),
               From.begin() + static_cast<std::ptrdiff_t>(At + Count));
}

// Page header bytes that encryption may change, besides the State that
// every write advances: CRC32 (14 to 17) and Cipherype (20).
bool IsStateOrEncryptionField(size_t i) {
  return (i >= 4 && i < 8) || (i >= 14 && i < 18) || i == 20;
}

class EncryptedDatabaseTest : public ::testing::TestWithParam<int> {
 protected:
  TQVTCryptoAlgorithm Algorithm() const { return static_cast<TQVTCryptoAlgorithm>(GetParam()); }
  TQVTPassword Secret() const { return Password("correct horse", Algorithm()); }

  testing::TQVTDiskSettingsGuard FSettings;
  TempDir FDir;
  std::string FPath = FDir.File("secret.qvt");
};

// The same new database made twice, plain and encrypted: the two files differ
// only in the encryption fields of the header area and in the data areas of
// the pages that go through the page cache (the system directory on page 2
// and the table list on page 4). The map pages (0, 1) and the direct-access
// active sessions list (page 3) are stored exactly as in the plain file.
TEST_P(EncryptedDatabaseTest, OnlyCachedDataAreasAreEncrypted) {
  const std::string plainPath = FDir.File("plain.qvt");
  CreateDatabaseFile(plainPath, TQVTPassword{});
  CreateDatabaseFile(FPath, Secret());
  const Bytes plain = ReadFileBytes(plainPath);
  const Bytes secret = ReadFileBytes(FPath);
  ASSERT_EQ(secret.size(), plain.size());
  ASSERT_EQ(secret.size(), kHeaderArea + 6 * 4096);

  // Header area: Encrypted (43) and the crypto header record (76 to 355)
  // differ, everything else is the same.
  for (size_t i = 0; i < kHeaderArea; ++i) {
    if (i == 43 || (i >= 78 && i < 340)) continue;
    EXPECT_EQ(secret[i], plain[i]) << "header area byte " << i;
  }
  EXPECT_EQ(plain[43], 0x00);
  EXPECT_EQ(secret[43], 0xFF);
  EXPECT_EQ(secret[76] | secret[77] << 8, 280);  // CryptoHeaderSize
  EXPECT_EQ(secret[78], Algorithm());            // CryptoAlgorithm
  EXPECT_EQ(secret[79], 0);                      // CryptoMode
  Bytes block = Slice(secret, 80, 256);
  ASSERT_TRUE(DecryptBuffer(Algorithm(), block.data(), 256, "correct horse"));
  EXPECT_EQ(QVTCrc32(block.data(), block.size()), RawU32(secret, 76 + 260));
  EXPECT_EQ(std::count(block.begin(), block.end(), 0xFF), 0);
  EXPECT_EQ(Slice(secret, 76 + 264, 16), Bytes(16, 0));

  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    const size_t at = kHeaderArea + static_cast<size_t>(n) * 4096;
    for (size_t i = 0; i < 40; ++i)
      if (!IsStateOrEncryptionField(i)) {
        EXPECT_EQ(secret[at + i], plain[at + i]) << "byte " << i;
      }
    const Bytes plainData = Slice(plain, at + 40, 4056);
    const Bytes storedData = Slice(secret, at + 40, 4056);
    if (n == 2 || n == 4) {
      EXPECT_EQ(RawU32(secret, at + 14), QVTCrc32(plainData.data(), plainData.size()));
      EXPECT_EQ(secret[at + 20], Algorithm());
      EXPECT_NE(storedData, plainData);
      Bytes decrypted = storedData;
      ASSERT_TRUE(DecryptBuffer(Algorithm(), decrypted.data(), 4056, "correct horse"));
      EXPECT_EQ(decrypted, plainData);
    } else {
      EXPECT_EQ(RawU32(secret, at + 14), 0u);
      EXPECT_EQ(secret[at + 20], 0);
      EXPECT_EQ(storedData, plainData);
    }
  }
}

// Create encrypted, write pages and a table entry, commit, reopen with the
// password: everything reads back, from a cache that starts empty.
TEST_P(EncryptedDatabaseTest, RoundTrip) {
  CreateDatabaseFile(FPath, Secret(), 1024, 4, 20);
  {
    // The consistency check reads an encrypted file as well as a plain one.
    TQVTDiskPageManager pm;
    Open(pm, FPath, Secret());
    const TQVTDatabaseCheckReport report = CheckDatabase(&pm, false);
    EXPECT_TRUE(report.Consistent()) << (report.Problems.empty() ? "" : report.Problems[0]);
    EXPECT_EQ(report.Files.size(), 3u);
  }
  std::mt19937 random(1234 + GetParam());
  std::vector<std::pair<int32_t, Bytes>> written;
  {
    TQVTDiskPageManager pm;
    // The caller's algorithm is replaced by the file's.
    Open(pm, FPath,
         Password("correct horse", static_cast<TQVTCryptoAlgorithm>((GetParam() + 3) % 8)));
    EXPECT_TRUE(pm.Encrypted());
    EXPECT_EQ(pm.Password()->CryptoAlgorithm, Algorithm());
    TQVTSystemFiles files = OpenSystemFiles(&pm);
    // The direct-access active sessions list works in an encrypted file.
    EXPECT_EQ(files.ActiveSessionsFile->MultiUserConnect(), 0);
    files.TableListFile->AddTable(41, "customer", -1, -1, -1);
    files.TableListFile->Save();
    pm.ApplyChanges(kSystemSessionID);
    for (int k = 0; k < 12; ++k) {
      TQVTPageRef page = TQVTPageRef::Add(pm, kSession, ptTableRecord);
      Bytes data(page->PageDataSize());
      for (uint8_t& b : data) b = static_cast<uint8_t>(random());
      std::copy(data.begin(), data.end(), page->PageData());
      written.emplace_back(page->PageNo(), data);
    }
    pm.ApplyChanges(kSession);
    files.ActiveSessionsFile->MultiUserDisconnect(0);
  }
  const TQVTRawDatabase raw = TQVTRawDatabase::Load(FPath);
  TQVTDiskPageManager pm;
  const TOpened opened = Open(pm, FPath, Secret());
  EXPECT_FALSE(opened.RepairNeeded);
  TQVTSystemFiles files = OpenSystemFiles(&pm);
  ASSERT_EQ(files.TableListFile->TableList().size(), 1u);
  EXPECT_EQ(files.TableListFile->TableList()[0].TableName, "customer");
  EXPECT_EQ(files.TableListFile->TableList()[0].TableID, 41);
  for (const auto& [pageNo, data] : written) {
    SCOPED_TRACE("page " + std::to_string(pageNo));
    EXPECT_NE(Bytes(raw.PageData(pageNo), raw.PageData(pageNo) + raw.DataSize()), data);
    TQVTPageRef page = TQVTPageRef::Get(pm, kSession, pageNo, ptTableRecord, false);
    EXPECT_EQ(Bytes(page->PageData(), page->PageData() + page->PageDataSize()), data);
  }
}

// The password is checked against the header area alone, before any page is
// read: with every page of the file destroyed, a wrong password is still
// told from the right one. Refused openings change nothing in the file.
TEST_P(EncryptedDatabaseTest, PasswordIsCheckedBeforeAnyPageIsRead) {
  CreateDatabaseFile(FPath, Secret());
  Bytes bytes = ReadFileBytes(FPath);
  std::fill(bytes.begin() + kHeaderArea, bytes.end(), 0xEE);
  WriteFileBytes(FPath, bytes);
  for (const char* wrong : {"", "correct horsE", "correct horse ", "guess"}) {
    SCOPED_TRACE(wrong);
    TQVTDiskPageManager pm;
    try {
      Open(pm, FPath, Password(wrong, Algorithm()));
      ADD_FAILURE() << "opened with a wrong password";
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), 30445);
      EXPECT_EQ(e.Message(), "Cannot open database - incorrect password");
      EXPECT_EQ(std::string(e.what()).find("horse"), std::string::npos);
    }
    EXPECT_FALSE(pm.IsOpened());
    EXPECT_TRUE(pm.Password()->Password.Empty());
  }
  EXPECT_EQ(ReadFileBytes(FPath), bytes);
  TQVTDiskPageManager pm;
  Open(pm, FPath, Secret());
  ExpectQVTError([&] { pm.GetPage(kSession, 2, ptFileSystemDirectory, false); }, 30446,
                 "Decrypt page error. Check CRC failed. PageNo: 2");
  pm.CloseDatabase();
  EXPECT_TRUE(pm.Password()->Password.Empty());
}

// A changed byte of a stored encrypted page fails its check (30446); with
// IgnoreCRCErrors the page is delivered all the same.
TEST_P(EncryptedDatabaseTest, DamagedPageFailsItsCheck) {
  CreateDatabaseFile(FPath, Secret());
  const Bytes good = ReadFileBytes(FPath);
  const size_t page4 = kHeaderArea + 4 * 4096;
  struct Damage {
    const char* what;
    size_t offset;  // within page 4
  } damages[] = {
      {"first data byte", 40},
      {"a data byte in the middle", 2000},
      {"last data byte (in the tail of 16-byte ciphers)", 4095},
      {"CRC32", 15},
      {"Cipherype", 20},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes bytes = good;
    bytes[page4 + d.offset] ^= 0x10;
    WriteFileBytes(FPath, bytes);
    TQVTDiskPageManager pm;
    Open(pm, FPath, Secret());
    ExpectQVTError([&] { OpenSystemFiles(&pm); }, 30446,
                   "Decrypt page error. Check CRC failed. PageNo: 4");
    pm.SetIgnoreCRCErrors(true);
    EXPECT_NO_THROW(TQVTPageRef::Get(pm, kSession, 4, ptTableList, false));
  }
}

// A page written into an encrypted file without the key — plain data with a
// matching checksum, under an unknown algorithm code or under another
// algorithm than the file's — is refused as damaged, never delivered as the
// data it claims to hold. The same page in its proper form is accepted.
TEST_P(EncryptedDatabaseTest, PlantedPageIsRefused) {
  const std::string plainPath = FDir.File("plain.qvt");
  CreateDatabaseFile(plainPath, TQVTPassword{});
  CreateDatabaseFile(FPath, Secret());
  const Bytes good = ReadFileBytes(FPath);
  const size_t page4 = kHeaderArea + 4 * 4096;
  // A table list naming one table, in plain form (the stored table list of a
  // plain file with that table added).
  {
    TQVTDiskPageManager pm;
    Open(pm, plainPath, TQVTPassword{});
    TQVTSystemFiles files = OpenSystemFiles(&pm);
    files.TableListFile->AddTable(9, "planted", -1, -1, -1);
    files.TableListFile->Save();
    pm.ApplyChanges(kSystemSessionID);
  }
  const Bytes plantedData = Slice(ReadFileBytes(plainPath), page4 + 40, 4056);
  const uint32_t plantedCRC = QVTCrc32(plantedData.data(), plantedData.size());
  const auto other = static_cast<TQVTCryptoAlgorithm>((GetParam() + 1) % 8);

  struct Plant {
    const char* what;
    uint8_t cipherType;
    bool encryptAs;  // data area encrypted under cipherType with the password
    bool accepted;
  } plants[] = {
      {"plain data, unknown code 8", 8, false, false},
      {"plain data, unknown code 255", 255, false, false},
      {"plain data, the file's code", Algorithm(), false, false},
      {"another algorithm with the right password", other, true, false},
      {"the file's algorithm with the right password", Algorithm(), true, true},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    Bytes bytes = good;
    Bytes data = plantedData;
    if (p.encryptAs) {
      ASSERT_TRUE(EncryptBuffer(static_cast<TQVTCryptoAlgorithm>(p.cipherType), data.data(), 4056,
                                "correct horse"));
    }
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(page4 + 40));
    for (int k = 0; k < 4; ++k) bytes[page4 + 14 + k] = static_cast<uint8_t>(plantedCRC >> (8 * k));
    bytes[page4 + 20] = p.cipherType;
    WriteFileBytes(FPath, bytes);

    TQVTDiskPageManager pm;
    Open(pm, FPath, Secret());
    if (p.accepted) {
      TQVTSystemFiles files = OpenSystemFiles(&pm);
      ASSERT_EQ(files.TableListFile->TableList().size(), 1u);
      EXPECT_EQ(files.TableListFile->TableList()[0].TableName, "planted");
      continue;
    }
    ExpectQVTError([&] { OpenSystemFiles(&pm); }, 30446,
                   "Decrypt page error. Check CRC failed. PageNo: 4");
    // Even with checks off the planted bytes do not come through as such.
    pm.SetIgnoreCRCErrors(true);
    TQVTPageRef page = TQVTPageRef::Get(pm, kSystemSessionID, 4, ptTableList, false);
    EXPECT_NE(Bytes(page->PageData(), page->PageData() + 4056), plantedData);
  }
}

// An encrypted file whose Encrypted byte was cleared is not taken for a plain
// file (its pages would be read as plain data and new pages stored plain
// beside them): the control block record it still carries refuses it. The
// file is left as it is.
TEST_P(EncryptedDatabaseTest, ClearedEncryptedByteIsRefused) {
  CreateDatabaseFile(FPath, Secret());
  Bytes bytes = ReadFileBytes(FPath);
  bytes[43] = 0;
  WriteFileBytes(FPath, bytes);
  for (const TQVTPassword& pass : {TQVTPassword{}, Secret()}) {
    TQVTDiskPageManager pm;
    ExpectQVTError([&] { Open(pm, FPath, pass); }, 20237, "Invalid database format");
    EXPECT_FALSE(pm.IsOpened());
  }
  // The header area check of the tools says the same.
  ExpectQVTError(
      [&] { CheckHeaderArea(TQVTHeaderArea::DecodeFrom(bytes.data()), bytes.size(), 0); }, 20237,
      "Invalid database format");
  EXPECT_EQ(ReadFileBytes(FPath), bytes);
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, EncryptedDatabaseTest, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return CryptoAlgorithmName(static_cast<uint32_t>(info.param));
                         });

// A page as the page manager stores it, from fixed inputs: 128-byte pages,
// the password "Quorvant golden page", data byte i = i * 31 + 7. The data
// areas and the checksum were computed by the independent rendering of the
// scheme in testdata/crypto_golden_gen.cpp (they are the data areas of its
// 128-byte pages): 88 bytes are five 16-byte blocks and an 8-byte tail,
// eleven 8-byte blocks, or three 24-byte blocks and a 16-byte tail.
TEST(EncryptedDatabaseGolden, StoredPagePerAlgorithm) {
  struct Golden {
    TQVTCryptoAlgorithm Algorithm;
    const char* Data;
  } goldens[] = {
      {craRijndael_128,
       "C476552DC9469873A5D68AEA6D7E0AFF18A1D486B88A11673C35CDE0F8157E87"
       "2707EAB182C4273B95D3309B650B8AA3D77ECE9123A44BD87DB8459A5B2A54C5"
       "339A513A99E9D4C54E71D84B56AB17520DF19845AB1A5976"},
      {craRijndael_256,
       "5C3078035C5B3551E58B9306A91624FEE69ACDDCFD231D4B79760574E0A2A794"
       "DFDA2E3AA81E776DA6EED4E54168FC0618370F4833562F65DF37CF5AF1DDF130"
       "8325DE2B69E053C5948972304B9871410F98500AAF091F6A"},
      {craDES_Single,
       "77520C55CA4B893DFE9B077A003A900A09014FEE2A42D3A8193526DAC91D70AE"
       "E11CF033D3D17CF1F207883E49E12646B80B12E3584D8024D47F47E2BD785C18"
       "7C8FFB9F8BFCB0F6185C0C6366C00396DE14DC3AEDE8BC18"},
      {craDES_Triple,
       "CE14801490BA64F15519E0ACC82E7E9E81A92503DF38E4A673A71F65FB2D74F7"
       "642F504C3E1311C0B45F1EE34586639E81BA80B63D5B219116F591D879FE9ADC"
       "227987CEB5EAE8D45C467EE52447C1EE4F9FC3CB01DD4898"},
      {craBlowfish,
       "FBCCE78A8A80ED5C8E101B42A6F2A82D3E14821DEB6CABEAD5CA996D30A77A68"
       "7CE47333B0439BD3D8B53A1A6656A638C1D44710B400C11AC4883550B1D94A3D"
       "A7B96FCD1AB1673932BD885579D42A019B8952B857D38199"},
      {craTwofish_128,
       "28CBAA2E6C80DD35DBB46C2F9C500F19B2ED057C390B5131EB7FBD4C70040942"
       "84CDECD200625A420D283FC3343DEB2F2F04EEFF9386F51B163851845590CC6F"
       "C19DE7F5F633B5BAA29E61B32180C0AB9B6E5B6BCB32E209"},
      {craTwofish_256,
       "CA5B36CA629F0B5C9C3A13E662EEB61051E026D9E25F4EF9F36D179670E35E5C"
       "02331C983BFB865A6046F428F4E9B77534FF6328700A2484D9B115B1100F9800"
       "B8B6E94FCDC7E3D3CA9A7ACEA15396791D33B3149E79F099"},
      {craSquare,
       "A42052A2801EB8B12FE885119ED3AA97A38E91AF3042DB8D0A7F14316041C6B4"
       "5757B070995CAB09D7CAF85FBED742789A678FBB4515CA65FAEDA2838DF3226D"
       "23BD3D001CBF1D2F20A5B1C71CFD45DE205BEC69187503AE"},
  };
  constexpr uint32_t kPlainCRC = 0x0C697F42;  // of the plain 88-byte data area
  testing::TQVTDiskSettingsGuard settings;
  TempDir dir;
  for (const Golden& g : goldens) {
    SCOPED_TRACE(CryptoAlgorithmName(g.Algorithm));
    const std::string path = dir.File("golden.qvt");
    int32_t pageNo = -1;
    {
      TQVTDiskPageManager pm;
      pm.CreateAndOpenDatabase(path, Password("Quorvant golden page", g.Algorithm), 128, 8);
      TQVTPageRef page = TQVTPageRef::Add(pm, kSession, ptTableRecord);
      for (int i = 0; i < 88; ++i) page->PageData()[i] = static_cast<uint8_t>(i * 31 + 7);
      pageNo = page->PageNo();
      page.Reset();
      pm.ApplyChanges(kSession);
    }
    const TQVTRawDatabase raw = TQVTRawDatabase::Load(path);
    const size_t at = raw.PageAt(pageNo);
    EXPECT_EQ(RawU32(raw.Bytes, at + 14), kPlainCRC);
    EXPECT_EQ(raw.Bytes[at + 20], g.Algorithm);
    EXPECT_EQ(raw.PageType(pageNo), ptTableRecord);
    EXPECT_EQ(ToHex(raw.PageData(pageNo), 88), g.Data);

    TQVTDiskPageManager reader;
    Open(reader, path, Password("Quorvant golden page", craRijndael_128));
    TQVTPageRef page = TQVTPageRef::Get(reader, kSession, pageNo, ptTableRecord, false);
    for (int i = 0; i < 88; ++i)
      ASSERT_EQ(page->PageData()[i], static_cast<uint8_t>(i * 31 + 7)) << i;
  }
}

TEST(EncryptedDatabaseFile, UnencryptedFileOpensWithAnyPasswordAndStaysPlain) {
  testing::TQVTDiskSettingsGuard settings;
  TempDir dir;
  const std::string path = dir.File("plain.qvt");
  CreateDatabaseFile(path, TQVTPassword{});
  const Bytes before = ReadFileBytes(path);
  TQVTDiskPageManager pm;
  Open(pm, path, Password("whatever", craSquare));
  EXPECT_FALSE(pm.Encrypted());
  EXPECT_EQ(pm.PageCrypto(), nullptr);
  {
    TQVTSystemFiles files = OpenSystemFiles(&pm);
    files.TableListFile->AddTable(3, "open", -1, -1, -1);
    files.TableListFile->Save();
    pm.ApplyChanges(kSystemSessionID);
  }
  pm.CloseDatabase();
  const TQVTRawDatabase raw = TQVTRawDatabase::Load(path);
  EXPECT_EQ(raw.Bytes[43], 0);
  EXPECT_EQ(Slice(raw.Bytes, 78, 262), Slice(before, 78, 262));  // no control block
  const size_t page4 = raw.PageAt(4);
  EXPECT_EQ(RawU32(raw.Bytes, page4 + 14), 0u);
  EXPECT_EQ(raw.Bytes[page4 + 20], 0);
  TQVTDiskPageManager again;
  Open(again, path, TQVTPassword{});
  TQVTSystemFiles files = OpenSystemFiles(&again);
  ASSERT_EQ(files.TableListFile->TableList().size(), 1u);
  EXPECT_EQ(files.TableListFile->TableList()[0].TableName, "open");
}

// Encrypted 0 goes only with the record of an unencrypted file: algorithm 0,
// a zero control block and checksum 0.
TEST(EncryptedDatabaseFile, UnencryptedFileCarriesAnEmptyControlBlockRecord) {
  struct Case {
    const char* what;
    size_t offset;  // in the header area
    uint8_t value;
    bool accepted;
  } cases[] = {
      {"the record of a new plain file", 0, 0, true},     {"CryptoMode is not read", 79, 1, true},
      {"reserved bytes are not read", 76 + 270, 9, true}, {"an algorithm", 78, 3, false},
      {"a control block byte", 80 + 255, 1, false},       {"a checksum byte", 336 + 3, 0x80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes area(TQVTHeaderArea::kEncodedLength);
    TQVTHeaderArea::NewArea(4096, 8).EncodeTo(area.data());
    if (c.offset != 0) area[c.offset] = c.value;
    const TQVTHeaderArea decoded = TQVTHeaderArea::DecodeFrom(area.data());
    if (c.accepted) {
      EXPECT_NO_THROW(CheckUnencryptedRecord(decoded.DBHeader, decoded.CryptoHeader));
    } else {
      ExpectQVTError([&] { CheckUnencryptedRecord(decoded.DBHeader, decoded.CryptoHeader); }, 20237,
                     "Invalid database format");
      // The same record is fine for an encrypted file.
      TQVTDBHeader encrypted = decoded.DBHeader;
      encrypted.Encrypted = 0xFF;
      EXPECT_NO_THROW(CheckUnencryptedRecord(encrypted, decoded.CryptoHeader));
    }
  }
}

TEST(EncryptedDatabaseFile, UnknownAlgorithmIsRefusedBeforeAFileIsMade) {
  testing::TQVTDiskSettingsGuard settings;
  TempDir dir;
  const std::string path = dir.File("never.qvt");
  for (int code : {8, 200, 255}) {
    SCOPED_TRACE(code);
    ExpectQVTError(
        [&] { CreateDatabaseFile(path, Password("pw", static_cast<TQVTCryptoAlgorithm>(code))); },
        10479, "Unknown encryption algorithm: " + std::to_string(code));
    EXPECT_FALSE(TempDir::Exists(path));
  }
  // Without a password the algorithm is not used.
  CreateDatabaseFile(path, Password("", static_cast<TQVTCryptoAlgorithm>(9)));
  EXPECT_EQ(ReadFileBytes(path).at(43), 0);
}

}  // namespace
}  // namespace qvt
