// The header area of a database file and the checks a file must pass at open.
//
// A database file starts (at its base offset, 0 in an ordinary file) with a
// 380-byte header area, followed by fixed-size pages:
//
//   offset length content
//        0     76 database header            TQVTDBHeader
//       76    280 encryption control block   TQVTCryptoHeader
//      356     20 lock bytes                 TQVTLockedBytes
//      376      4 last object identifier     TQVTLastObjectID
//      380      - page 0, page 1, ...        PageSize bytes each
//
// Page N starts at base + 380 + N * PageSize, computed in 64 bits. The header
// stores the sizes of its own records; this engine opens only files whose
// records have the sizes above, so the lock targets (TablesByte at base + 359,
// DBHeaderByte at base + 360, the last object identifier at base + 376) and
// the page positions never depend on values read from the file other than
// PageSize.
//
// Each record is encoded field by field, little-endian, with EncodeTo /
// DecodeFrom and its kEncodedLength. Decoding accepts any bytes; the Check*
// functions below decide whether a decoded header may be used, and raise an
// EQVTException naming the fault before any size or count from the file is
// used for arithmetic or allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/file/database_format_error.h"

namespace qvt {

// --- error codes ------------------------------------------------------------

// The 16 signature bytes are not the database signature.
constexpr int32_t kQVTErrInvalidFileFormat = 10470;
constexpr char kQVTMsgInvalidFileFormat[] =
    "Invalid file format. Found signature: '%s', expected: '%s'";
// A page position was asked for a negative page number.
constexpr int32_t kQVTErrInvalidPageNo = 10471;
constexpr char kQVTMsgInvalidPageNo[] = "Invalid PageNo = %d";
// A record of the header area does not have its fixed size: 20237
// kQVTErrDBHeaderFormat "Invalid database format" (database_format_error.h).

// Page size outside kMinPageSize..kMaxPageSize.
constexpr int32_t kQVTErrInvalidPageSize = 20310;
constexpr char kQVTMsgInvalidPageSize[] = "Invalid page size: %d. Page size must be %d to %d bytes";
// Pages per extent of 0, or more than the free space map can address.
constexpr int32_t kQVTErrInvalidExtentSize = 20311;
constexpr char kQVTMsgInvalidExtentSize[] =
    "Invalid extent size: %d pages. With page size %d an extent must have 1 to %d pages";
// TotalPageCount negative or larger than the file holds.
constexpr int32_t kQVTErrInvalidTotalPageCount = 20312;
constexpr char kQVTMsgInvalidTotalPageCount[] =
    "Invalid database format. TotalPageCount = %d does not fit the file size = %d";
// LastUsedPageNo outside -1..TotalPageCount - 1.
constexpr int32_t kQVTErrInvalidLastUsedPageNo = 20313;
constexpr char kQVTMsgInvalidLastUsedPageNo[] =
    "Invalid database format. LastUsedPageNo = %d, TotalPageCount = %d";

// --- layout -----------------------------------------------------------------

constexpr char kDBSignature[] = "QU0RVANTDATABASE";  // the third character is the digit zero
constexpr int kDBSignatureLength = 16;
constexpr double kDBVersion = 7.61;
// Files written by versions below this one are repaired when opened.
constexpr double kDBMinVersionWithoutRepair = 2.99;
// WriteChangesState values.
constexpr uint8_t kWriteChangesIdle = 2;        // no commit in progress: the file is consistent
constexpr uint8_t kWriteChangesInProgress = 1;  // a commit is writing pages
// Encrypted value written for an encrypted file (any non-zero value means encrypted).
constexpr uint8_t kDBEncryptedTrue = 0xFF;

// Offsets from the base offset.
constexpr int64_t kOffsetToDBHeader = 0;
constexpr int64_t kOffsetToCryptoHeader = 76;
constexpr int64_t kOffsetToLockedBytes = 356;
constexpr int64_t kOffsetToFSMByte = 358;
constexpr int64_t kOffsetToTablesByte = 359;
constexpr int64_t kOffsetToDBHeaderByte = 360;
constexpr int64_t kOffsetToLastObjectID = 376;
constexpr int64_t kOffsetToFirstPage = 380;
constexpr int kHeaderAreaSize = 380;

// Page sizes a file may have. A page needs at least one data byte beyond its
// 40-byte header: the free space map keeps one bit per page and two bits per
// extent in the data areas of its own pages. Whether a page kind (records,
// B-tree nodes, BLOBs, internal files) fits a small page is checked where that
// kind is created.
constexpr int32_t kMinPageSize = 41;
constexpr int32_t kMaxPageSize = 65535;

// The largest PageCountInExtent allowed with pageSize: one free-space-map page
// addresses (pageSize - 40) * 4 extents, and the pages they cover must be
// countable in a signed 32-bit page number. 0 when pageSize is invalid.
int32_t MaxPageCountInExtent(int32_t pageSize);

// --- records ----------------------------------------------------------------

// The database header (76 bytes).
//   0 16 Signature          "QU0RVANTDATABASE"
//  16  2 HeaderSize         signed 16-bit, 76
//  18  8 Version            IEEE double, 7.61 in new files
//  26  2 PageSize           unsigned 16-bit, bytes per page including its header
//  28  2 PageCountInExtent  unsigned 16-bit, pages per extent
//  30  4 TotalPageCount     signed 32-bit, pages in the file
//  34  4 LastUsedPageNo     signed 32-bit, highest used page that is not a map page; -1 = none
//  38  4 State              signed 32-bit, commit counter (compared for equality only)
//  42  1 WriteChangesState  2 = consistent, 1 = a commit is writing pages
//  43  1 Encrypted          0 = plain pages, non-zero (0xFF) = encrypted pages
//  44 32 Reserved           zero
struct TQVTDBHeader {
  static constexpr int kEncodedLength = 76;

  char Signature[16];
  int16_t HeaderSize;
  double Version;
  uint16_t PageSize;
  uint16_t PageCountInExtent;
  int32_t TotalPageCount;
  int32_t LastUsedPageNo;
  int32_t State;
  uint8_t WriteChangesState;
  uint8_t Encrypted;
  uint8_t Reserved[32];

  // The header of a new file: signature, HeaderSize 76, Version 7.61, the
  // given page geometry, TotalPageCount 0, LastUsedPageNo -1, State 0,
  // WriteChangesState 2, Encrypted 0xFF or 0, zero reserved bytes.
  // Raises as CheckPageGeometry when the geometry is unusable.
  static TQVTDBHeader NewHeader(uint16_t pageSize, uint16_t pageCountInExtent, bool encrypted);
  // An all-zero record.
  static TQVTDBHeader Zeroed();

  bool IsEncrypted() const { return Encrypted != 0; }
  int32_t PageDataSize() const { return static_cast<int32_t>(PageSize) - 40; }

  // REQUIRES: dst holds 76 bytes.
  void EncodeTo(uint8_t* dst) const;
  // REQUIRES: src holds 76 bytes.
  static TQVTDBHeader DecodeFrom(const uint8_t* src);
  // Decodes the first min(size, 76) bytes into a zeroed record: a file too
  // short for a whole header decodes to one that fails CheckSignature or
  // CheckDBHeader.
  static TQVTDBHeader DecodeFromPrefix(const uint8_t* src, size_t size);
};

// The encryption control block record (280 bytes); its meaning belongs to page
// encryption.
//   0   2 CryptoHeaderSize  signed 16-bit, 280
//   2   1 CryptoAlgorithm   the file's algorithm; 0 in an unencrypted file
//   3   1 CryptoMode        0
//   4 256 ControlBlock      encrypted password check block; zero when unencrypted
// 260   4 ControlBlockCRC   checksum of the plain control block; 0 when unencrypted
// 264  16 Reserverd         zero
struct TQVTCryptoHeader {
  static constexpr int kEncodedLength = 280;
  static constexpr int kControlBlockLength = 256;

  int16_t CryptoHeaderSize;
  uint8_t CryptoAlgorithm;
  uint8_t CryptoMode;
  uint8_t ControlBlock[256];
  uint32_t ControlBlockCRC;
  uint8_t Reserverd[16];

  // The record of an unencrypted file: size 280, everything else zero.
  static TQVTCryptoHeader Unencrypted();

  // REQUIRES: dst holds 280 bytes.
  void EncodeTo(uint8_t* dst) const;
  // REQUIRES: src holds 280 bytes.
  static TQVTCryptoHeader DecodeFrom(const uint8_t* src);
};

// The lock bytes record (20 bytes). Its bytes are never given values: the
// positions of TablesByte and DBHeaderByte are targets of byte-range locks.
//   0  2 LockedByteSize  signed 16-bit, 20
//   2  1 FSMByte         zero, never locked
//   3  1 TablesByte      zero, lock target of the table list
//   4  1 DBHeaderByte    zero, lock target of the database header
//   5 15 Reserved        zero
struct TQVTLockedBytes {
  static constexpr int kEncodedLength = 20;

  int16_t LockedByteSize;
  uint8_t FSMByte;
  uint8_t TablesByte;
  uint8_t DBHeaderByte;
  uint8_t Reserved[15];

  // The record of a new file: size 20, everything else zero.
  static TQVTLockedBytes NewLockedBytes();

  // REQUIRES: dst holds 20 bytes.
  void EncodeTo(uint8_t* dst) const;
  // REQUIRES: src holds 20 bytes.
  static TQVTLockedBytes DecodeFrom(const uint8_t* src);
};

// The last object identifier handed out (4 bytes, signed 32-bit; 0 in a new
// file). Its first byte is the lock target of the counter.
struct TQVTLastObjectID {
  static constexpr int kEncodedLength = 4;

  int32_t Value = 0;

  void EncodeTo(uint8_t* dst) const;
  static TQVTLastObjectID DecodeFrom(const uint8_t* src);
};

// The whole 380-byte header area.
struct TQVTHeaderArea {
  static constexpr int kEncodedLength = kHeaderAreaSize;

  TQVTDBHeader DBHeader;
  TQVTCryptoHeader CryptoHeader;
  TQVTLockedBytes LockedBytes;
  TQVTLastObjectID LastObjectID;

  // The header area of a new unencrypted file (an encrypted file takes its
  // control block from page encryption). Raises as CheckPageGeometry.
  static TQVTHeaderArea NewArea(uint16_t pageSize, uint16_t pageCountInExtent);

  // REQUIRES: dst holds 380 bytes.
  void EncodeTo(uint8_t* dst) const;
  // REQUIRES: src holds 380 bytes.
  static TQVTHeaderArea DecodeFrom(const uint8_t* src);
};

// --- positions --------------------------------------------------------------

// Where the parts of the header area and the pages lie for a base offset.
struct TQVTHeaderAreaLayout {
  int64_t OffsetToDBHeader;
  int64_t OffsetToCryptoHeader;
  int64_t OffsetToLockedBytes;
  int64_t OffsetToTablesByte;
  int64_t OffsetToDBHeaderByte;
  int64_t OffsetToLastObjectID;
  int64_t OffsetToFirstPage;

  // REQUIRES: 0 <= baseOffset <= 2^62.
  static TQVTHeaderAreaLayout ForBase(int64_t baseOffset);
};

// File position of page pageNo: offsetToFirstPage + pageNo * pageSize, in 64
// bits. Raises 10471 "Invalid PageNo = %d" for a negative pageNo (-1, "no
// page", included). REQUIRES: 0 <= offsetToFirstPage <= 2^62.
int64_t PagePosition(int64_t offsetToFirstPage, int32_t pageNo, uint16_t pageSize);

// The smallest file size that holds the header area and pageCount pages after
// baseOffset. REQUIRES: pageCount >= 0, 0 <= baseOffset <= 2^62.
int64_t RequiredFileSize(int64_t baseOffset, int32_t pageCount, uint16_t pageSize);

// --- checks at open ---------------------------------------------------------

// Text of the 16 signature bytes for messages: printable ASCII as it is, any
// other byte as \xNN, so that a message never carries control bytes or a NUL.
std::string QuoteSignature(const char* signature);

// Raises 10470 "Invalid file format. Found signature: '%s', expected: '%s'"
// with the 16 bytes found and the expected signature unless they are equal.
void CheckSignature(const TQVTDBHeader& header);

// True when the file must be repaired before it is trusted: a commit was
// interrupted (WriteChangesState is not 2) or the file comes from a version
// below 2.99 (or carries no readable version). Not an error.
bool IsRepairNeeded(const TQVTDBHeader& header);

// Raises 20310 for a page size outside kMinPageSize..kMaxPageSize and 20311
// for pageCountInExtent outside 1..MaxPageCountInExtent(pageSize).
void CheckPageGeometry(int32_t pageSize, int32_t pageCountInExtent);

// Everything CheckSignature checks, then, in order: HeaderSize 76 (20237),
// the page geometry (20310, 20311), TotalPageCount >= 0 and a file of
// fileSize bytes holding the header area and TotalPageCount pages after
// baseOffset (20312; a longer file is accepted), LastUsedPageNo within
// -1..TotalPageCount - 1 (20313). REQUIRES: 0 <= baseOffset <= 2^62.
void CheckDBHeader(const TQVTDBHeader& header, int64_t fileSize, int64_t baseOffset);

// Raises 20237 "Invalid database format" unless CryptoHeaderSize is 280.
void CheckCryptoHeader(const TQVTCryptoHeader& cryptoHeader);

// Raises 20237 "Invalid database format" unless LockedByteSize is 20.
void CheckLockedBytes(const TQVTLockedBytes& lockedBytes);

// A file whose header says it is not encrypted (Encrypted 0) must carry the
// control block record of an unencrypted file: CryptoAlgorithm 0, a zero
// ControlBlock and ControlBlockCRC 0. Otherwise the Encrypted byte of an
// encrypted file was damaged, and its encrypted pages would be read, and new
// pages written next to them, as plain ones; raises 20237 "Invalid database
// format". Nothing is checked for an encrypted file (the password check
// reads its record).
void CheckUnencryptedRecord(const TQVTDBHeader& header, const TQVTCryptoHeader& cryptoHeader);

// All checks of the header area in the order a file is opened: database
// header, control block size, the record of an unencrypted file, lock bytes
// size. The password check, which comes between the header and the control
// block size, is not part of it.
void CheckHeaderArea(const TQVTHeaderArea& area, int64_t fileSize, int64_t baseOffset);

}  // namespace qvt
