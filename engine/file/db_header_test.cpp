/*
 * Compares the header records with bytes written out by hand, so that a mistake shared by encoder
 * and decoder still shows, then tests positions, signature messages, repair detection and the
 * errors for damaged values. One reference array holds the header of a new file, the other that of
 * a used one; NewHeaderArea4096x8 extends the first to the whole area. The damage tests start from
 * a good header, change it, and compare code and text through ExpectEngineError. The tests share
 * only constants and helpers, so their order does not matter.
 */
#include "engine/file/db_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/exception.h"

namespace qvt {
namespace {

// The database header of a new unencrypted file with 4096-byte pages and 8
// pages per extent, byte by byte.
constexpr std::array<uint8_t, 76> kNewDBHeader4096x8 = {
    'Q',  'U',  '0',  'R',  'V',  'A',  'N',  'T',                     // 0: Signature
    'D',  'A',  'T',  'A',  'B',  'A',  'S',  'E',                     //
    0x4C, 0x00,                                                        // 16: HeaderSize 76
    0x71, 0x3D, 0x0A, 0xD7, 0xA3, 0x70, 0x1E, 0x40,                    // 18: Version 7.61
    0x00, 0x10,                                                        // 26: PageSize 4096
    0x08, 0x00,                                                        // 28: PageCountInExtent 8
    0x00, 0x00, 0x00, 0x00,                                            // 30: TotalPageCount 0
    0xFF, 0xFF, 0xFF, 0xFF,                                            // 34: LastUsedPageNo -1
    0x00, 0x00, 0x00, 0x00,                                            // 38: State 0
    0x02,                                                              // 42: WriteChangesState 2
    0x00,                                                              // 43: Encrypted 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 44: Reserved
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        //
};

// The whole 380-byte header area of that file: the header above, a control
// block record of size 280 (18 01) with everything else zero, a lock bytes
// record of size 20 (14 00) with zero bytes, and last object identifier 0.
std::vector<uint8_t> NewHeaderArea4096x8() {
  // The zero fill supplies every byte not set below, the last object identifier at 376 among them.
  // Sizes are stored low byte first: 0x0118 is 256 + 24 = 280.
  std::vector<uint8_t> area(380, 0);
  std::memcpy(area.data(), kNewDBHeader4096x8.data(), kNewDBHeader4096x8.size());
  area[76] = 0x18;
  area[77] = 0x01;
  area[356] = 0x14;
  area[357] = 0x00;
  return area;
}

// A header of a used file with a distinct value in every field: PageSize 48,
// 3 pages per extent, 10 pages, page 7 the last used, State 0x01020304, a
// commit in progress, encrypted with 0x01, Version 2.5 (bytes of 0x4004000000000000).
constexpr std::array<uint8_t, 76> kUsedDBHeader = {
    'Q',  'U',  '0',  'R',  'V',  'A',  'N',  'T',                     // 0: Signature
    'D',  'A',  'T',  'A',  'B',  'A',  'S',  'E',                     //
    0x4C, 0x00,                                                        // 16: HeaderSize 76
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40,                    // 18: Version 2.5
    0x30, 0x00,                                                        // 26: PageSize 48
    0x03, 0x00,                                                        // 28: PageCountInExtent 3
    0x0A, 0x00, 0x00, 0x00,                                            // 30: TotalPageCount 10
    0x07, 0x00, 0x00, 0x00,                                            // 34: LastUsedPageNo 7
    0x04, 0x03, 0x02, 0x01,                                            // 38: State 0x01020304
    0x01,                                                              // 42: WriteChangesState 1
    0x01,                                                              // 43: Encrypted
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,  // 44: Reserved 1..32
    0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,  //
    0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,        //
};

// Requires an EQVTException with exactly this code and text. Message() is compared because what()
// also carries the native error number. An exception of another type is not caught here and leaves
// the calling test.
void ExpectEngineError(const std::function<void()>& action, int32_t code,
                       const std::string& message) {
  try {
    action();
    // Reached only when action returns normally. The failure is recorded without ending the test,
    // so later cases of a loop still run.
    ADD_FAILURE() << "no exception, expected " << code << " " << message;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), code) << e.what();
    EXPECT_EQ(e.Message(), message);
  }
}

std::vector<uint8_t> Encode(const TQVTHeaderArea& area) {
  // Filled with 0xA5, so that a byte EncodeTo leaves unwritten differs from the expected zero
  // instead of matching by chance.
  std::vector<uint8_t> out(380, 0xA5);
  area.EncodeTo(out.data());
  return out;
}

TEST(DBHeaderTest, NewHeaderAreaHasTheNewFileBytes) {
  // The comparison covers all 380 bytes, so a right value at a wrong offset fails as well.
  EXPECT_EQ(Encode(TQVTHeaderArea::NewArea(4096, 8)), NewHeaderArea4096x8());

  std::array<uint8_t, 76> header{};
  TQVTDBHeader::NewHeader(4096, 8, false).EncodeTo(header.data());
  EXPECT_EQ(header, kNewDBHeader4096x8);

  // An encrypted file differs only in the Encrypted byte.
  std::array<uint8_t, 76> expected = kNewDBHeader4096x8;
  // Offset 43 holds Encrypted, which NewHeader writes as 0xFF and not as 1.
  expected[43] = 0xFF;
  TQVTDBHeader::NewHeader(4096, 8, true).EncodeTo(header.data());
  EXPECT_EQ(header, expected);

  // Other geometries land in bytes 26-29 only.
  expected = kNewDBHeader4096x8;
  // 48 is 0x0030, stored low byte first: 0x30 in byte 26 and 0 in byte 27.
  expected[26] = 0x30;  // 48
  expected[27] = 0x00;
  expected[28] = 0x01;  // 1
  expected[29] = 0x00;
  TQVTDBHeader::NewHeader(48, 1, false).EncodeTo(header.data());
  EXPECT_EQ(header, expected);
}

TEST(DBHeaderTest, DecodeOfTheNewHeaderArea) {
  const std::vector<uint8_t> bytes = NewHeaderArea4096x8();
  const TQVTHeaderArea area = TQVTHeaderArea::DecodeFrom(bytes.data());
  const TQVTDBHeader& h = area.DBHeader;
  // Built with an explicit length, because Signature fills its 16 bytes and has no terminating
  // NUL.
  EXPECT_EQ(std::string(h.Signature, 16), "QU0RVANTDATABASE");
  EXPECT_EQ(h.HeaderSize, 76);
  // Exact equality holds for this double because the eight stored bytes are the bit pattern of the
  // literal 7.61.
  EXPECT_EQ(h.Version, 7.61);
  EXPECT_EQ(h.PageSize, 4096);
  // 4096 less the 40-byte page header.
  EXPECT_EQ(h.PageDataSize(), 4056);
  EXPECT_EQ(h.PageCountInExtent, 8);
  EXPECT_EQ(h.TotalPageCount, 0);
  EXPECT_EQ(h.LastUsedPageNo, -1);
  EXPECT_EQ(h.State, 0);
  EXPECT_EQ(h.WriteChangesState, 2);
  EXPECT_FALSE(h.IsEncrypted());
  EXPECT_EQ(area.CryptoHeader.CryptoHeaderSize, 280);
  EXPECT_EQ(area.CryptoHeader.CryptoAlgorithm, 0);
  EXPECT_EQ(area.CryptoHeader.ControlBlockCRC, 0u);
  EXPECT_EQ(area.LockedBytes.LockedByteSize, 20);
  EXPECT_EQ(area.LastObjectID.Value, 0);
  EXPECT_FALSE(IsRepairNeeded(h));
  // 380 bytes is the smallest size that passes: the header area and no pages.
  EXPECT_NO_THROW(CheckHeaderArea(area, 380, 0));
}

TEST(DBHeaderTest, DecodeReadsEveryDBHeaderFieldAtItsOffset) {
  const TQVTDBHeader h = TQVTDBHeader::DecodeFrom(kUsedDBHeader.data());
  EXPECT_EQ(h.HeaderSize, 76);
  EXPECT_EQ(h.Version, 2.5);
  EXPECT_EQ(h.PageSize, 48);
  EXPECT_EQ(h.PageCountInExtent, 3);
  EXPECT_EQ(h.TotalPageCount, 10);
  EXPECT_EQ(h.LastUsedPageNo, 7);
  // Stored as 04 03 02 01; reading in the opposite byte order would give 0x04030201.
  EXPECT_EQ(h.State, 0x01020304);
  EXPECT_EQ(h.WriteChangesState, 1);
  EXPECT_TRUE(h.IsEncrypted());  // any non-zero byte means encrypted
  // The bytes at 44 to 75 hold 1 to 32, so a copy shifted by one byte already fails at index 0.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(h.Reserved[i], i + 1) << i;

  std::array<uint8_t, 76> out{};
  // Encoding has to restore the reserved bytes and the Encrypted value 0x01 as they were read, not
  // the values NewHeader would write.
  h.EncodeTo(out.data());
  EXPECT_EQ(out, kUsedDBHeader);
}

TEST(DBHeaderTest, CryptoHeaderLockedBytesAndLastObjectIDLayout) {
  // Control block record: size 280, algorithm 6, mode 9, block bytes i & 0xFF,
  // checksum 0xA1B2C3D4, reserved 0xE0..0xEF.
  std::vector<uint8_t> crypto(280);
  crypto[0] = 0x18;
  crypto[1] = 0x01;
  crypto[2] = 6;
  crypto[3] = 9;
  // The values run from 0 to 255, so checking the first and last one below fixes both ends of the
  // block, at bytes 4 and 259 of the record.
  for (int i = 0; i < 256; ++i) crypto[4 + i] = static_cast<uint8_t>(i);
  // Low byte first, so D4 C3 B2 A1 reads as 0xA1B2C3D4. Its top bit is set, which the unsigned
  // field has to keep.
  crypto[260] = 0xD4;
  crypto[261] = 0xC3;
  crypto[262] = 0xB2;
  crypto[263] = 0xA1;
  for (int i = 0; i < 16; ++i) crypto[264 + i] = static_cast<uint8_t>(0xE0 + i);

  const TQVTCryptoHeader c = TQVTCryptoHeader::DecodeFrom(crypto.data());
  EXPECT_EQ(c.CryptoHeaderSize, 280);
  EXPECT_EQ(c.CryptoAlgorithm, 6);
  EXPECT_EQ(c.CryptoMode, 9);
  EXPECT_EQ(c.ControlBlock[0], 0);
  EXPECT_EQ(c.ControlBlock[255], 255);
  EXPECT_EQ(c.ControlBlockCRC, 0xA1B2C3D4u);
  EXPECT_EQ(c.Reserverd[15], 0xEF);
  std::vector<uint8_t> out(280);
  c.EncodeTo(out.data());
  EXPECT_EQ(out, crypto);

  // Lock bytes: size 20, then FSMByte, TablesByte, DBHeaderByte, 15 reserved.
  std::vector<uint8_t> locked = {0x14, 0x00, 0x0A, 0x0B, 0x0C, 1,  2,  3,  4,  5,
                                 6,    7,    8,    9,    10,   11, 12, 13, 14, 15};
  // The three one-byte fields are zero in a new file; distinct values here show whether neighbours
  // are swapped.
  const TQVTLockedBytes b = TQVTLockedBytes::DecodeFrom(locked.data());
  EXPECT_EQ(b.LockedByteSize, 20);
  EXPECT_EQ(b.FSMByte, 0x0A);
  EXPECT_EQ(b.TablesByte, 0x0B);
  EXPECT_EQ(b.DBHeaderByte, 0x0C);
  EXPECT_EQ(b.Reserved[0], 1);
  EXPECT_EQ(b.Reserved[14], 15);
  std::vector<uint8_t> lockedOut(20);
  b.EncodeTo(lockedOut.data());
  EXPECT_EQ(lockedOut, locked);

  // These bytes give 2147483646, one below the signed maximum. The encoding of -2 further down
  // differs only in its last byte, FF instead of 7F, which carries the sign.
  const uint8_t id[4] = {0xFE, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(TQVTLastObjectID::DecodeFrom(id).Value, 0x7FFFFFFE);
  uint8_t idOut[4] = {};
  TQVTLastObjectID{-2}.EncodeTo(idOut);
  EXPECT_EQ(std::vector<uint8_t>(idOut, idOut + 4), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(DBHeaderTest, LayoutFollowsTheBaseOffset) {
  // The third base is 21474836480. Cut to 32 bits it would become 0, and every offset would lose
  // its base.
  for (int64_t base : {int64_t{0}, int64_t{4096}, int64_t{5} << 32}) {
    SCOPED_TRACE(base);
    const TQVTHeaderAreaLayout l = TQVTHeaderAreaLayout::ForBase(base);
    EXPECT_EQ(l.OffsetToDBHeader, base);
    EXPECT_EQ(l.OffsetToCryptoHeader, base + 76);
    EXPECT_EQ(l.OffsetToLockedBytes, base + 356);
    EXPECT_EQ(l.OffsetToTablesByte, base + 359);
    EXPECT_EQ(l.OffsetToDBHeaderByte, base + 360);
    EXPECT_EQ(l.OffsetToLastObjectID, base + 376);
    EXPECT_EQ(l.OffsetToFirstPage, base + 380);
  }
}

TEST(DBHeaderTest, PagePositionsAreComputedIn64Bits) {
  struct Case {
    int64_t first;
    int32_t pageNo;
    uint16_t pageSize;
    int64_t position;
  };
  // Row three is 380 + 2 * 48 = 476, and the last is 1380 + 3 * 4096 = 13668, where 1380 already
  // includes the base. In row four the product is exactly 2^32, which 32-bit arithmetic would turn
  // into 0.
  const Case cases[] = {
      {380, 0, 4096, 380},
      {380, 1, 4096, 4476},
      {380, 2, 48, 476},
      {380, 1048576, 4096, 4294967676},           // 2^32 + 380: beyond 32 bits
      {380, 2147483647, 65535, 140735340806525},  // largest page of the largest pages
      {1380, 3, 4096, 13668},                     // database stored at offset 1000
  };
  for (const Case& c : cases)
    EXPECT_EQ(PagePosition(c.first, c.pageNo, c.pageSize), c.position) << c.pageNo;

  // -1 is the "no page" value of LastUsedPageNo and must not yield a position either. The smallest
  // int32_t covers the far end of the negative range.
  for (int32_t bad : {-1, -2, std::numeric_limits<int32_t>::min()}) {
    ExpectEngineError([&] { PagePosition(380, bad, 4096); }, 10471,
                      "Invalid PageNo = " + std::to_string(bad));
  }
  // The first is 24956 bytes. Without pages only the base and the header area remain, 100 + 380.
  EXPECT_EQ(RequiredFileSize(0, 6, 4096), 380 + 6 * 4096);
  EXPECT_EQ(RequiredFileSize(100, 0, 4096), 480);
}

TEST(DBHeaderTest, SignatureMismatchQuotesTheBytesFound) {
  struct Case {
    std::string bytes;  // 16 bytes
    std::string quoted;
  };
  // The last row has a NUL as its ninth byte, so the explicit length 16 is needed to keep the
  // bytes after it. Its literal is split after \xFF because a hex escape would also take the
  // following A, B and A as digits.
  const Case cases[] = {
      {"NOT A DATABASE!!", "NOT A DATABASE!!"},
      {"qu0rvantdatabase", "qu0rvantdatabase"},  // the comparison is exact
      {"QUORVANTDATABASE", "QUORVANTDATABASE"},  // letter O instead of digit zero
      {std::string("QU0RVANT\0\x01\xFF"
                   "ABASE",
                   16),
       "QU0RVANT\\x00\\x01\\xFFABASE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    std::array<uint8_t, 76> bytes = kNewDBHeader4096x8;
    // Only the signature changes; the other 60 bytes remain those of a good header, so nothing
    // else can cause the error.
    std::memcpy(bytes.data(), c.bytes.data(), 16);
    const TQVTDBHeader h = TQVTDBHeader::DecodeFrom(bytes.data());
    const std::string message =
        "Invalid file format. Found signature: '" + c.quoted + "', expected: 'QU0RVANTDATABASE'";
    ExpectEngineError([&] { CheckSignature(h); }, 10470, message);
    // The error has to be the same here, because CheckDBHeader starts with CheckSignature.
    ExpectEngineError([&] { CheckDBHeader(h, 1 << 20, 0); }, 10470, message);
  }
}

TEST(DBHeaderTest, ShortFilesDecodeIntoAZeroedRecord) {
  const std::vector<uint8_t> area = NewHeaderArea4096x8();
  // Empty file: all sixteen signature bytes are zero.
  const TQVTDBHeader empty = TQVTDBHeader::DecodeFromPrefix(nullptr, 0);
  // Each zero byte appears in the message as the four characters \x00, so the quoted text is 64
  // characters long.
  std::string zeros;
  for (int i = 0; i < 16; ++i) zeros += "\\x00";
  ExpectEngineError(
      [&] { CheckDBHeader(empty, 0, 0); }, 10470,
      "Invalid file format. Found signature: '" + zeros + "', expected: 'QU0RVANTDATABASE'");
  // Only the signature and the header size: zero version and page size.
  const TQVTDBHeader cut = TQVTDBHeader::DecodeFromPrefix(area.data(), 18);
  EXPECT_EQ(cut.HeaderSize, 76);
  EXPECT_EQ(cut.PageSize, 0);
  EXPECT_EQ(cut.Version, 0.0);
  // The 18-byte file is also too short for the header area, but the geometry is checked before the
  // file size, so 20310 is raised and not 20312.
  ExpectEngineError([&] { CheckDBHeader(cut, 18, 0); }, 20310,
                    "Invalid page size: 0. Page size must be 41 to 65535 bytes");
  // A whole header decodes as DecodeFrom does.
  const TQVTDBHeader whole = TQVTDBHeader::DecodeFromPrefix(area.data(), area.size());
  // All 380 bytes are passed and only the first 76 are used.
  EXPECT_EQ(whole.PageSize, 4096);
  EXPECT_EQ(whole.LastUsedPageNo, -1);
}

TEST(DBHeaderTest, RepairIsNeededAfterAnInterruptedCommitOrForOldFiles) {
  struct Case {
    uint8_t writeChangesState;
    double version;
    bool repair;
  };
  // The version limit is inclusive: 2.99 needs no repair, 2.98 does. States 0 and 255 show that
  // everything but 2 counts as interrupted. NaN asks for repair because no comparison with it
  // holds, while infinity passes the >= test.
  const Case cases[] = {
      {2, 7.61, false},
      {1, 7.61, true},
      {0, 7.61, true},
      {255, 7.61, true},
      {2, 2.99, false},
      {2, 2.98, true},
      {2, 0.0, true},
      {2, -1.0, true},
      {2, std::numeric_limits<double>::quiet_NaN(), true},
      {2, std::numeric_limits<double>::infinity(), false},
  };
  for (const Case& c : cases) {
    // A new header for each row, so that only the two fields set below can decide the result.
    TQVTDBHeader h = TQVTDBHeader::NewHeader(4096, 8, false);
    h.WriteChangesState = c.writeChangesState;
    h.Version = c.version;
    EXPECT_EQ(IsRepairNeeded(h), c.repair) << int(c.writeChangesState) << " " << c.version;
    // Repair is reported, not raised: the header passes its checks.
    EXPECT_NO_THROW(CheckDBHeader(h, 380, 0));
  }
}

// A used header (6 pages, page 2 the last used one) in a file that holds
// exactly those pages, and one change per case.
TEST(DBHeaderTest, DamagedHeadersRaiseAClearError) {
  // The exact size needed for six pages. Rows below add to it or take one byte away to reach both
  // sides of the limit.
  constexpr int64_t kFileSize = 380 + 6 * 4096;  // 24956
  struct Case {
    const char* name;
    // Changes a good header in place. An empty function leaves it intact, and then fileSize and
    // base alone make the case.
    std::function<void(TQVTDBHeader&)> damage;
    int64_t fileSize;
    int64_t base;
    int32_t code;  // 0: accepted
    std::string message;
  };
  // Rows lie on both sides of the limits: page size 40 and 41, last used page 5 and 6 of six
  // pages. The huge count needs 2147483647 * 4096 + 380 = 8796093018492 bytes; in wrapping 32-bit
  // arithmetic that would become negative and be accepted. At base 500 the file needs 25456 bytes,
  // so 25455 is one too few.
  const std::vector<Case> cases = {
      {"intact", [](TQVTDBHeader&) {}, kFileSize, 0, 0, ""},
      {"longer file", [](TQVTDBHeader&) {}, kFileSize + 1000, 0, 0, ""},
      {"header size 75", [](TQVTDBHeader& h) { h.HeaderSize = 75; }, kFileSize, 0, 20237,
       "Invalid database format"},
      {"header size -76", [](TQVTDBHeader& h) { h.HeaderSize = -76; }, kFileSize, 0, 20237,
       "Invalid database format"},
      {"page size 0", [](TQVTDBHeader& h) { h.PageSize = 0; }, kFileSize, 0, 20310,
       "Invalid page size: 0. Page size must be 41 to 65535 bytes"},
      {"page size 40", [](TQVTDBHeader& h) { h.PageSize = 40; }, kFileSize, 0, 20310,
       "Invalid page size: 40. Page size must be 41 to 65535 bytes"},
      {"page size 41",
       [](TQVTDBHeader& h) {
         // The counts change along with the page size: a 380-byte file has no room for six pages,
         // and with no pages the last used page has to be -1.
         h.PageSize = 41;
         h.TotalPageCount = 0;
         h.LastUsedPageNo = -1;
       },
       380, 0, 0, ""},
      {"page size 48", [](TQVTDBHeader& h) { h.PageSize = 48; }, 380 + 6 * 48, 0, 0, ""},
      {"extent 0", [](TQVTDBHeader& h) { h.PageCountInExtent = 0; }, kFileSize, 0, 20311,
       "Invalid extent size: 0 pages. With page size 4096 an extent must have 1 to 65535 pages"},
      {"extent 65535", [](TQVTDBHeader& h) { h.PageCountInExtent = 65535; }, kFileSize, 0, 0, ""},
      {"largest pages, extent 8197",
       [](TQVTDBHeader& h) {
         // One map page covers 65495 * 4 = 261980 extents. At 8197 pages each that is 2147450060
         // pages, within 2147483647; at 8198 it would be 2147712040.
         h.PageSize = 65535;
         h.PageCountInExtent = 8197;
       },
       380 + 6 * int64_t{65535}, 0, 0, ""},
      {"largest pages, extent 8198",
       [](TQVTDBHeader& h) {
         h.PageSize = 65535;
         h.PageCountInExtent = 8198;
       },
       380 + 6 * int64_t{65535}, 0, 20311,
       "Invalid extent size: 8198 pages. With page size 65535 an extent must have 1 to 8197 "
       "pages"},
      {"negative page count", [](TQVTDBHeader& h) { h.TotalPageCount = -1; }, kFileSize, 0, 20312,
       "Invalid database format. TotalPageCount = -1 does not fit the file size = 24956"},
      {"truncated file", [](TQVTDBHeader&) {}, kFileSize - 1, 0, 20312,
       "Invalid database format. TotalPageCount = 6 does not fit the file size = 24955"},
      {"page count beyond the file", [](TQVTDBHeader& h) { h.TotalPageCount = 7; }, kFileSize, 0,
       20312, "Invalid database format. TotalPageCount = 7 does not fit the file size = 24956"},
      {"huge page count", [](TQVTDBHeader& h) { h.TotalPageCount = 0x7FFFFFFF; }, kFileSize, 0,
       20312,
       "Invalid database format. TotalPageCount = 2147483647 does not fit the file size = 24956"},
      {"database at an offset", [](TQVTDBHeader&) {}, kFileSize + 500, 500, 0, ""},
      {"database at an offset, cut", [](TQVTDBHeader&) {}, kFileSize + 499, 500, 20312,
       "Invalid database format. TotalPageCount = 6 does not fit the file size = 25455"},
      {"no header area",
       [](TQVTDBHeader& h) {
         // Without pages the file still has to hold the 380-byte header area, so 379 bytes fail by
         // one.
         h.TotalPageCount = 0;
         h.LastUsedPageNo = -1;
       },
       379, 0, 20312,
       "Invalid database format. TotalPageCount = 0 does not fit the file size = 379"},
      {"last used -2", [](TQVTDBHeader& h) { h.LastUsedPageNo = -2; }, kFileSize, 0, 20313,
       "Invalid database format. LastUsedPageNo = -2, TotalPageCount = 6"},
      {"last used beyond the file", [](TQVTDBHeader& h) { h.LastUsedPageNo = 6; }, kFileSize, 0,
       20313, "Invalid database format. LastUsedPageNo = 6, TotalPageCount = 6"},
      {"last used is the last page", [](TQVTDBHeader& h) { h.LastUsedPageNo = 5; }, kFileSize, 0, 0,
       ""},
      {"no page used", [](TQVTDBHeader& h) { h.LastUsedPageNo = -1; }, kFileSize, 0, 0, ""},
      {"empty file, last used 0",
       [](TQVTDBHeader& h) {
         // Page 0 does not exist in a file without pages, so 0 is already out of range here.
         h.TotalPageCount = 0;
         h.LastUsedPageNo = 0;
       },
       380, 0, 20313, "Invalid database format. LastUsedPageNo = 0, TotalPageCount = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each row, so that the damage of one row does not reach the next.
    TQVTDBHeader h = TQVTDBHeader::NewHeader(4096, 8, false);
    h.TotalPageCount = 6;
    h.LastUsedPageNo = 2;
    // Applied after the page count and last used page are set, so that a row can replace them.
    c.damage(h);
    if (c.code == 0)
      EXPECT_NO_THROW(CheckDBHeader(h, c.fileSize, c.base));
    else
      ExpectEngineError([&] { CheckDBHeader(h, c.fileSize, c.base); }, c.code, c.message);
  }
}

TEST(DBHeaderTest, RecordSizesOtherThanTheFixedOnesAreRejected) {
  TQVTCryptoHeader crypto = TQVTCryptoHeader::Unencrypted();
  EXPECT_NO_THROW(CheckCryptoHeader(crypto));
  // Both neighbours of 280 and its negative are included: only equality passes, so a longer record
  // is refused like a shorter one.
  for (int16_t size : {int16_t{200}, int16_t{0}, int16_t{279}, int16_t{281}, int16_t{-280}}) {
    crypto.CryptoHeaderSize = size;
    ExpectEngineError([&] { CheckCryptoHeader(crypto); }, 20237, "Invalid database format");
  }
  // Looks at what(), which ExpectEngineError does not compare: the message followed by the native
  // error number.
  try {
    crypto.CryptoHeaderSize = 200;
    CheckCryptoHeader(crypto);
    FAIL();
  } catch (const EQVTException& e) {
    EXPECT_STREQ(e.what(), "Invalid database format - Native error: 20237");
  }

  TQVTLockedBytes locked = TQVTLockedBytes::NewLockedBytes();
  EXPECT_NO_THROW(CheckLockedBytes(locked));
  // The same for the lock bytes, with 19 and 21 on either side of the fixed size 20.
  for (int16_t size : {int16_t{0}, int16_t{19}, int16_t{21}, int16_t{-1}}) {
    locked.LockedByteSize = size;
    ExpectEngineError([&] { CheckLockedBytes(locked); }, 20237, "Invalid database format");
  }
}

TEST(DBHeaderTest, HeaderAreaChecksRunInOpeningOrder) {
  std::vector<uint8_t> bytes = NewHeaderArea4096x8();
  // Byte 77 keeps its 0x01, so the stored size decodes to 0x01C8 = 456, which differs from 280 and
  // raises 20237.
  bytes[76] = 200;  // control block record size 200
  bytes[356] = 0;   // lock bytes size 0
  ExpectEngineError([&] { CheckHeaderArea(TQVTHeaderArea::DecodeFrom(bytes.data()), 380, 0); },
                    20237, "Invalid database format");
  // All three records are bad at this point, and 10470 shows that the signature decides before the
  // two record sizes, which share the code 20237.
  bytes[0] = 'X';  // the signature is checked first
  ExpectEngineError([&] { CheckHeaderArea(TQVTHeaderArea::DecodeFrom(bytes.data()), 380, 0); },
                    10470,
                    "Invalid file format. Found signature: 'XU0RVANTDATABASE', expected: "
                    "'QU0RVANTDATABASE'");
  // Starts again from good bytes, so that the signature and the control block pass and the check
  // reaches the lock bytes.
  bytes = NewHeaderArea4096x8();
  bytes[356] = 21;  // only the lock bytes are damaged
  ExpectEngineError([&] { CheckHeaderArea(TQVTHeaderArea::DecodeFrom(bytes.data()), 380, 0); },
                    20237, "Invalid database format");
}

TEST(DBHeaderTest, NewFilesGetOnlyUsableGeometries) {
  struct Case {
    // 32-bit fields, because -1 and 65536 do not fit the unsigned 16-bit parameters of NewHeader.
    // The rows therefore go straight to CheckPageGeometry.
    int32_t pageSize, extent, code;
  };
  // For {4096, 65536} the page arithmetic alone would allow 132364 pages per extent; the 16-bit
  // cap of 65535 is what refuses it.
  const Case cases[] = {
      {4096, 8, 0},     {41, 1, 0},        {48, 1, 0},           {65535, 8197, 0},
      {0, 8, 20310},    {40, 8, 20310},    {65536, 8, 20310},    {-1, 8, 20310},
      {4096, 0, 20311}, {4096, -1, 20311}, {65535, 8198, 20311}, {4096, 65536, 20311},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageSize) + "/" + std::to_string(c.extent));
    if (c.code == 0) {
      EXPECT_NO_THROW(CheckPageGeometry(c.pageSize, c.extent));
    } else {
      try {
        CheckPageGeometry(c.pageSize, c.extent);
        ADD_FAILURE();
      } catch (const EQVTException& e) {
        EXPECT_EQ(e.NativeError(), c.code);
      }
    }
  }
  // The two ways to build new records pass on the errors of CheckPageGeometry, so no header comes
  // back for these sizes.
  ExpectEngineError([] { TQVTDBHeader::NewHeader(0, 8, false); }, 20310,
                    "Invalid page size: 0. Page size must be 41 to 65535 bytes");
  ExpectEngineError([] { TQVTHeaderArea::NewArea(4096, 0); }, 20311,
                    "Invalid extent size: 0 pages. With page size 4096 an extent must have 1 to "
                    "65535 pages");
  // 40 leaves no data byte and gives 0. 41 leaves one byte, which addresses 4 extents, and
  // 2147483647 / 4 is then capped at 65535.
  EXPECT_EQ(MaxPageCountInExtent(40), 0);
  EXPECT_EQ(MaxPageCountInExtent(41), 65535);
  EXPECT_EQ(MaxPageCountInExtent(65535), 8197);  // 2147483647 / (65495 * 4)
}

}  // namespace
}  // namespace qvt
