/*
 * Checks the 40-byte page header against two fixed byte images, one of a new page and one with a
 * distinct value in each field. Encoding, decoding, the raw accessors and the setters are held to
 * those bytes and not just to each other, so a wrong offset or byte order that two functions share
 * still shows. The later tests cover buffer initialisation, the data checksum, state stepping,
 * type names and the errors for wrong types. Each test builds its own buffers, so they can run in
 * any order.
 */
#include "engine/pages/page_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/exception.h"

namespace qvt {
namespace {

// The header of a freshly initialised page, byte by byte.
constexpr std::array<uint8_t, 40> kNewPageHeader = {
    'Q',  'V',  'T',  'P',   // 0: Signature
    0x00, 0x00, 0x00, 0x00,  // 4: State 0
    0x00, 0x00,              // 8: PageType 0
    0xFF, 0xFF, 0xFF, 0xFF,  // 10: NextPageNo -1
    0x00, 0x00, 0x00, 0x00,  // 14: CRC32 0
    0x00, 0x00, 0x00, 0x00,  // 18: CRCType, HashType, Cipherype, MACType
    0xFF, 0xFF, 0xFF, 0xFF,  // 22: ObjectID -1
    0xFF, 0xFF, 0xFF, 0xFF,  // 26: RecordID.PageNo -1
    0x00, 0x00,              // 30: RecordID.PageItemNo 0
    0x00, 0x00, 0x00, 0x00,  // 32: Reserved
    0x00, 0x00, 0x00, 0x00,
};

// A table record page of table 0x01020304, State 0x11223344, next page 7,
// CRC32 0xCAFEBABE, cipher 5, RecordID (0x00000102, 0x0304), distinct bytes
// in every single-byte field and in the reserved area.
constexpr std::array<uint8_t, 40> kFilledPageHeader = {
    'Q',  'V',  'T',  'P',   // 0: Signature
    0x44, 0x33, 0x22, 0x11,  // 4: State 0x11223344
    0x0A, 0x00,              // 8: PageType 10
    0x07, 0x00, 0x00, 0x00,  // 10: NextPageNo 7
    0xBE, 0xBA, 0xFE, 0xCA,  // 14: CRC32 0xCAFEBABE
    0x01, 0x02, 0x05, 0x03,  // 18: CRCType 1, HashType 2, Cipherype 5, MACType 3
    0x04, 0x03, 0x02, 0x01,  // 22: ObjectID 0x01020304
    0x02, 0x01, 0x00, 0x00,  // 26: RecordID.PageNo 0x102
    0x04, 0x03,              // 30: RecordID.PageItemNo 0x304
    0xA0, 0xA1, 0xA2, 0xA3,  // 32: Reserved
    0xA4, 0xA5, 0xA6, 0xA7,
};

// Runs the action and compares both the code and the text of the exception. Only EQVTException is
// caught here; another exception type leaves the helper and fails the test that called it.
// Message() is the text without the native error suffix that what() carries.
void ExpectEngineError(const std::function<void()>& action, int32_t code,
                       const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no exception, expected " << code;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), code);
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(PageHeaderTest, NewPageEncodesToTheInitialHeaderBytes) {
  std::array<uint8_t, 40> out;
  // A non-zero fill makes a byte that EncodeTo skips visible; over zeroed memory a forgotten
  // reserved byte would still match.
  out.fill(0x5A);
  TQVTDiskPageHeader::NewPage().EncodeTo(out.data());
  EXPECT_EQ(out, kNewPageHeader);
}

TEST(PageHeaderTest, DecodeReadsEveryFieldAtItsOffset) {
  const TQVTDiskPageHeader h = TQVTDiskPageHeader::DecodeFrom(kFilledPageHeader.data());
  // The length is given because the four signature bytes have no terminator in the page image.
  EXPECT_EQ(std::string(h.Signature, 4), "QVTP");
  EXPECT_EQ(h.State, 0x11223344);
  EXPECT_EQ(h.PageType, ptTableRecord);
  EXPECT_EQ(h.NextPageNo, 7);
  EXPECT_EQ(h.CRC32, 0xCAFEBABEu);
  EXPECT_EQ(h.CRCType, 1);
  EXPECT_EQ(h.HashType, 2);
  EXPECT_EQ(h.Cipherype, 5);
  EXPECT_EQ(h.MACType, 3);
  EXPECT_EQ(h.ObjectID, 0x01020304);
  EXPECT_EQ(h.RecordID, TQVTPageItemID(0x102, 0x304));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h.Reserved[i], 0xA0 + i) << i;

  // Encoding the decoded header gives the same bytes back.
  std::array<uint8_t, 40> out{};
  // The round trip compares all 40 bytes, so a field lost in either direction shows up even if it
  // has no check of its own above.
  h.EncodeTo(out.data());
  EXPECT_EQ(out, kFilledPageHeader);

  const TQVTDiskPageHeader fresh = TQVTDiskPageHeader::DecodeFrom(kNewPageHeader.data());
  EXPECT_EQ(fresh.State, 0);
  EXPECT_EQ(fresh.PageType, ptUnknown);
  EXPECT_EQ(fresh.NextPageNo, -1);
  EXPECT_EQ(fresh.ObjectID, -1);
  EXPECT_EQ(fresh.RecordID, TQVTPageItemID(-1, 0));
}

TEST(PageHeaderTest, AccessorsReadTheGoldenImage) {
  // The accessors work on the raw bytes without a decoded header, and this buffer ends where the
  // header ends.
  const uint8_t* page = kFilledPageHeader.data();
  EXPECT_TRUE(HasPageSignature(page));
  EXPECT_EQ(GetPageState(page), 0x11223344);
  EXPECT_EQ(GetPageType(page), ptTableRecord);
  EXPECT_EQ(GetNextPageNo(page), 7);
  EXPECT_EQ(GetPageCRC32(page), 0xCAFEBABEu);
  EXPECT_EQ(GetPageCipherType(page), 5);
  EXPECT_EQ(GetPageObjectID(page), 0x01020304);
}

// Each setter changes exactly its own bytes, in little-endian order.
TEST(PageHeaderTest, SettersWriteOnlyTheirField) {
  struct Case {
    const char* field;
    std::function<void(uint8_t*)> set;
    int offset;
    std::vector<uint8_t> bytes;
  };
  // The values have unequal bytes at their ends, so a swapped order cannot pass: -2 is 0xFFFFFFFE
  // and must be stored as FE FF FF FF. Offset 20 is the third of the four single-byte fields that
  // start at 18.
  const std::vector<Case> cases = {
      {"State", [](uint8_t* p) { SetPageState(p, 0x7FFFFFFF); }, 4, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"PageType", [](uint8_t* p) { SetPageType(p, 0x0B0C); }, 8, {0x0C, 0x0B}},
      {"NextPageNo", [](uint8_t* p) { SetNextPageNo(p, -2); }, 10, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"CRC32", [](uint8_t* p) { SetPageCRC32(p, 0x01020304); }, 14, {0x04, 0x03, 0x02, 0x01}},
      {"Cipherype", [](uint8_t* p) { SetPageCipherType(p, 0x77); }, 20, {0x77}},
      {"ObjectID",
       [](uint8_t* p) { SetPageObjectID(p, 0x00ABCDEF); },
       22,
       {0xEF, 0xCD, 0xAB, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Each case starts from a new copy, so an earlier setter cannot hide or cause a difference.
    std::array<uint8_t, 40> page = kNewPageHeader;
    c.set(page.data());
    std::array<uint8_t, 40> expected = kNewPageHeader;
    // Only the field's own bytes are patched into the expected image. For CRC32 these are bytes 14
    // to 17, and the other 36 must stay as they were.
    std::memcpy(expected.data() + c.offset, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(page, expected);
  }
}

TEST(PageHeaderTest, InitPageBufferWritesNewHeaderAndZeroesDataArea) {
  // Size 40 leaves no data area at all and 41 leaves a single byte, the two edges of the zeroing
  // step.
  for (int32_t pageSize : {40, 41, 48, 4096}) {
    SCOPED_TRACE(pageSize);
    // Four guard bytes follow the page. The 0xEE fill exposes both data bytes that were not zeroed
    // and writes past the end.
    std::vector<uint8_t> page(static_cast<size_t>(pageSize) + 4, 0xEE);
    InitPageBuffer(page.data(), pageSize);
    EXPECT_TRUE(std::equal(kNewPageHeader.begin(), kNewPageHeader.end(), page.begin()));
    for (int32_t i = 40; i < pageSize; ++i) ASSERT_EQ(page[i], 0) << i;
    // Nothing beyond the page is touched.
    for (size_t i = static_cast<size_t>(pageSize); i < page.size(); ++i) EXPECT_EQ(page[i], 0xEE);
  }
}

TEST(PageHeaderTest, PageDataCRC32CoversTheDataAreaOnly) {
  std::vector<uint8_t> page(43, 0);
  InitPageBuffer(page.data(), 43);
  // An all-zero area gives 0, the same as the empty area at the end of this test, so a checksum of
  // 0 does not tell the two apart.
  EXPECT_EQ(PageDataCRC32(page.data(), 43), 0u);  // all-zero data area
  page[40] = 'a';
  page[41] = 'b';
  page[42] = 'c';
  EXPECT_EQ(PageDataCRC32(page.data(), 43), 0xCA6598D0u);
  // The state lies at bytes 4 to 7, so it can change without the data checksum being computed
  // again.
  SetPageState(page.data(), 12345);  // the header is not covered
  EXPECT_EQ(PageDataCRC32(page.data(), 43), 0xCA6598D0u);
  // The size argument bounds the sum: with 40 there are no data bytes, although "abc" is still in
  // the buffer.
  EXPECT_EQ(PageDataCRC32(page.data(), 40), 0u);
}

TEST(PageHeaderTest, NextPageStateAdvancesAndWrapsBeforeTheReservedValues) {
  struct Case {
    int32_t state;
    int32_t next;
  };
  // States go up by one until 0x7FFFFFFC, and from there on the result is 0. Negative states
  // simply count upwards, so -1 reaches 0 by the ordinary step.
  const Case cases[] = {
      {0, 1},
      {1, 2},
      {0x3FFFFFFE, 0x3FFFFFFF},
      {0x7FFFFFFB, 0x7FFFFFFC},  // the highest state a written page holds
      {0x7FFFFFFC, 0},           // would become 0x7FFFFFFD
      {0x7FFFFFFD, 0},
      {0x7FFFFFFE, 0},
      {0x7FFFFFFF, 0},  // a released page written again
      {-1, 0},
      {-5, -4},
      {INT32_MIN, INT32_MIN + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(NextPageState(c.state), c.next) << c.state;
  EXPECT_EQ(kReleasedPageState, 0x7FFFFFFF);
}

TEST(PageHeaderTest, RandomInitialStateStaysInItsRangeAndVaries) {
  // Among 2000 even draws from about 2^30 values, roughly 0.002 repeated pairs are expected, so
  // the nine repeats allowed below leave ample room.
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t r = RandomInitialPageState();
    ASSERT_GE(r, 0);
    // The highest start, 0x3FFFFFFE, still leaves over a billion steps before the state wraps.
    ASSERT_LT(r, 0x3FFFFFFF);
    seen.insert(r);
  }
  // 2000 draws from a billion values: a repeat-heavy result means no randomness.
  EXPECT_GT(seen.size(), 1990u);
}

TEST(PageHeaderTest, PageTypeNames) {
  const std::pair<uint16_t, const char*> names[] = {
      {ptUnknown, "Unknown Page"},
      {ptEmpty, "Empty Page"},
      {ptEAM, "EAM Page"},
      {ptPFS, "PFS Page"},
      {ptFileSystemDirectory, "FileSystemDirectory Page"},
      {ptActiveSessionList, "ActiveSessionList Page"},
      {ptTableList, "TableList Page"},
      {ptTableLocks, "TableLocks Page"},
      {ptTableMetaData, "TableMetaData Page"},
      {ptTableMostUpdated, "TableMostUpdated Page"},
      {ptTableRecord, "TableRecord Page"},
      {ptTableBlob, "TableBlob Page"},
      {ptTableIndex, "TableIndex Page"},
  };
  for (const auto& [type, name] : names) EXPECT_EQ(PageTypeName(type), name);
  // Type numbers are stored in the page header, so renumbering the constants would change the
  // meaning of existing pages.
  EXPECT_EQ(static_cast<int>(ptTableIndex), 12);

  // 13 is the first value after the last named type, and 65535 is the largest the field can hold.
  for (uint16_t bad : {uint16_t{13}, uint16_t{255}, uint16_t{65535}}) {
    ExpectEngineError([&] { PageTypeName(bad); }, 30382,
                      "Unknown Page Type: (" + std::to_string(bad) + ")");
  }
}

TEST(PageHeaderTest, CheckPageTypeRaisesTheCallersCodeWithBothNames) {
  EXPECT_NO_THROW(CheckPageType(ptPFS, ptPFS, 30423));
  EXPECT_NO_THROW(CheckPageType(200, 200, 30423));  // equal values need no name

  struct Case {
    uint16_t found, expected;
    int32_t code;
    std::string message;
  };
  // The code column is what the caller passes in. In the last two rows it is not the code raised,
  // because looking up the name fails first.
  const Case cases[] = {
      {ptEAM, ptPFS, 30423, "Wrong page type. Found 'EAM Page', but expecting: 'PFS Page'"},
      {ptTableBlob, ptTableRecord, 20153,
       "Wrong page type. Found 'TableBlob Page', but expecting: 'TableRecord Page'"},
      {ptUnknown, ptTableIndex, 7,
       "Wrong page type. Found 'Unknown Page', but expecting: "
       "'TableIndex Page'"},
      {13, ptPFS, 30432, "Unknown Page Type: (13)"},  // found type has no name
      {ptPFS, 99, 30432, "Unknown Page Type: (99)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A message that starts with "Unknown" comes from the name lookup and carries 30382. The test
    // is for a prefix, so the row that finds 'Unknown Page' later in its text still expects its
    // own code, 7.
    ExpectEngineError([&] { CheckPageType(c.found, c.expected, c.code); },
                      c.message.rfind("Unknown", 0) == 0 ? 30382 : c.code, c.message);
  }
}

TEST(PageHeaderTest, FullMessageCarriesTheNativeErrorSuffix) {
  try {
    CheckPageType(ptEAM, ptPFS, 30423);
    FAIL();
  } catch (const EQVTException& e) {
    // what() appends the code to the text, whereas the checks through Message() compare the text
    // alone.
    EXPECT_STREQ(e.what(),
                 "Wrong page type. Found 'EAM Page', but expecting: 'PFS Page' - Native error: "
                 "30423");
  }
}

}  // namespace
}  // namespace qvt
