// The page header: the first 40 bytes of every page of a database file.
//
// A database file is a header area followed by fixed-size pages. Each page
// starts with this header and carries its payload in the data area that
// follows (bytes 40 to PageSize - 1). Layout, little-endian:
//
//   offset width field        meaning
//        0     4 Signature    "QVTP" in every page the engine initialises
//        4     4 State        page version, signed 32-bit (rules below)
//        8     2 PageType     TQVTPageType
//       10     4 NextPageNo   next page of a chain, -1 = none
//       14     4 CRC32        engine checksum of the plain data area (encrypted files only)
//       18     1 CRCType      0
//       19     1 HashType     0
//       20     1 Cipherype    algorithm that encrypted the data area; 0 when plain
//       21     1 MACType      0
//       22     4 ObjectID     owning table on record and BLOB pages, -1 elsewhere
//       26     6 RecordID     TQVTPageItemID, (-1, 0); not otherwise used
//       32     8 Reserved     zero
//
// State rules. Each write of a page to the file first advances State by one;
// a result of 0x7FFFFFFD or more becomes 0, so written pages hold 0 to
// 0x7FFFFFFC. A released page gets 0x7FFFFFFF in its State field on disk.
// Sessions and processes compare the stored State with their cached copy to
// learn whether a page changed; the values are only compared for equality.
// A page handed to a session starts from a random State in [0, 0x3FFFFFFF).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/page_item_id.h"

namespace qvt {

constexpr int kPageHeaderSize = 40;

// What a page holds. Values are stored in the page header.
enum TQVTPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12
};

// The highest page type value the engine knows.
constexpr uint16_t kMaxPageType = ptTableIndex;

// Error raised when a page type value names no known type.
constexpr int32_t kQVTErrUnknownPageType = 30382;

// The signature of every page the engine initialises.
constexpr char kPageSignature[4] = {'Q', 'V', 'T', 'P'};

// Byte offsets of the page header fields.
constexpr int kPageSignatureOffset = 0;
constexpr int kPageStateOffset = 4;
constexpr int kPageTypeOffset = 8;
constexpr int kPageNextPageNoOffset = 10;
constexpr int kPageCRC32Offset = 14;
constexpr int kPageCRCTypeOffset = 18;
constexpr int kPageHashTypeOffset = 19;
constexpr int kPageCipherTypeOffset = 20;
constexpr int kPageMACTypeOffset = 21;
constexpr int kPageObjectIDOffset = 22;
constexpr int kPageRecordIDOffset = 26;
constexpr int kPageReservedOffset = 32;

// Name of a page type as used in messages ("EAM Page", "TableRecord Page").
// Raises 30382 "Unknown Page Type: (%d)" for a value above 12.
std::string PageTypeName(uint16_t type);

// Does nothing when found == expected. Otherwise raises errorCode with
// "Wrong page type. Found '%s', but expecting: '%s'" filled with the two type
// names; a name lookup of a value above 12 raises 30382 instead.
void CheckPageType(uint16_t found, uint16_t expected, int32_t errorCode);

// A page image read for one page type that carries another: raises 20153
// "Invalid page type. Possible data corruption. Expecting type %d, but found
// %d" with the two type values.
constexpr int32_t kQVTErrPageTypeMismatch = 20153;
constexpr char kQVTMsgPageTypeMismatch[] =
    "Invalid page type. Possible data corruption. Expecting type %d, but found %d";
[[noreturn]] void RaisePageTypeMismatch(uint16_t Expected, uint16_t Found);

// The 40-byte page header, decoded.
struct TQVTDiskPageHeader {
  static constexpr int kEncodedLength = kPageHeaderSize;

  char Signature[4];
  int32_t State;
  uint16_t PageType;
  int32_t NextPageNo;
  uint32_t CRC32;
  uint8_t CRCType;
  uint8_t HashType;
  uint8_t Cipherype;
  uint8_t MACType;
  int32_t ObjectID;
  TQVTPageItemID RecordID;
  uint8_t Reserved[8];

  // The header of a page initialised in memory: "QVTP", State 0, type 0,
  // NextPageNo -1, CRC32 0, the four type bytes 0, ObjectID -1,
  // RecordID (-1, 0), zero reserved bytes.
  static TQVTDiskPageHeader NewPage();

  // Writes the 40 bytes to dst. REQUIRES: dst holds 40 bytes.
  void EncodeTo(uint8_t* dst) const;
  // Reads the 40 bytes at src; every bit pattern decodes.
  // REQUIRES: src holds 40 bytes.
  static TQVTDiskPageHeader DecodeFrom(const uint8_t* src);
};

// In-place field access on a page image. REQUIRES: page holds at least the
// 40 header bytes. Values are little-endian at the offsets above.
int32_t GetPageState(const uint8_t* page);
void SetPageState(uint8_t* page, int32_t v);
uint16_t GetPageType(const uint8_t* page);
void SetPageType(uint8_t* page, uint16_t v);
int32_t GetNextPageNo(const uint8_t* page);
void SetNextPageNo(uint8_t* page, int32_t v);
int32_t GetPageObjectID(const uint8_t* page);
void SetPageObjectID(uint8_t* page, int32_t v);
uint32_t GetPageCRC32(const uint8_t* page);
void SetPageCRC32(uint8_t* page, uint32_t v);
uint8_t GetPageCipherType(const uint8_t* page);
void SetPageCipherType(uint8_t* page, uint8_t v);

// True when the page image starts with the "QVTP" signature.
bool HasPageSignature(const uint8_t* page);

// Engine checksum of the data area of a page image (bytes 40 to
// pageSize - 1); 0 when the page has no data area.
// REQUIRES: page holds pageSize bytes.
uint32_t PageDataCRC32(const uint8_t* page, int32_t pageSize);

// Writes the new-page header and zeroes the data area of a page image.
// REQUIRES: page holds pageSize bytes, pageSize >= 40.
void InitPageBuffer(uint8_t* page, int32_t pageSize);

// The State a page gets when it is written: state + 1, or 0 when that would
// be 0x7FFFFFFD or more. Defined for every input (no overflow).
int32_t NextPageState(int32_t state);

// State written on disk when a page is released; also "unknown" in caches.
constexpr int32_t kReleasedPageState = 0x7FFFFFFF;

// A uniformly drawn initial State r with 0 <= r < 0x3FFFFFFF. Thread-safe.
int32_t RandomInitialPageState();

}  // namespace qvt
