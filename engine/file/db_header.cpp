/*
 * Converts the fixed-size records at the start of a database file between bytes and structs,
 * builds the records of a new file, computes page positions and rejects header values that cannot
 * be used. Reading goes from raw bytes through DecodeFrom, which judges nothing, to the Check
 * functions, which raise at the first fault. Creating goes from NewArea or NewHeader, which test
 * the geometry first, to EncodeTo. Encoders and decoders share one set of offsets, so both
 * directions change together. No state is kept between calls.
 */
#include "engine/file/db_header.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/page_header.h"

namespace qvt {

namespace {

// The lengths typed like the stored size fields they are written to and compared with. The
// comparison is for equality, so after a change of length, files written with the old one fail
// with 20237.
constexpr int16_t kDBHeaderSize = TQVTDBHeader::kEncodedLength;
constexpr int16_t kCryptoHeaderRecordSize = TQVTCryptoHeader::kEncodedLength;
constexpr int16_t kLockedBytesSize = TQVTLockedBytes::kEncodedLength;

// Each record must begin where the one before it ends: 76, 76 + 280 = 356, 356 + 20 = 376, 376 + 4
// = 380. A record that grows without its followers moving stops the build instead of overlapping
// its neighbour in the file.
static_assert(kOffsetToCryptoHeader == TQVTDBHeader::kEncodedLength);
static_assert(kOffsetToLockedBytes == kOffsetToCryptoHeader + TQVTCryptoHeader::kEncodedLength);
static_assert(kOffsetToLastObjectID == kOffsetToLockedBytes + TQVTLockedBytes::kEncodedLength);
static_assert(kOffsetToFirstPage == kOffsetToLastObjectID + TQVTLastObjectID::kEncodedLength);
static_assert(kHeaderAreaSize == kOffsetToFirstPage);
static_assert(sizeof kDBSignature == kDBSignatureLength + 1);

// Offsets inside TQVTDBHeader.
constexpr int kSignatureAt = 0;
// The stored record is packed: Version lies at 18, straight after the 2-byte HeaderSize, where a
// struct in memory would normally pad to align the double. Copying the struct as a whole would put
// fields at the wrong offsets.
constexpr int kHeaderSizeAt = 16;
constexpr int kVersionAt = 18;
constexpr int kPageSizeAt = 26;
constexpr int kPageCountInExtentAt = 28;
constexpr int kTotalPageCountAt = 30;
constexpr int kLastUsedPageNoAt = 34;
constexpr int kStateAt = 38;
constexpr int kWriteChangesStateAt = 42;
constexpr int kEncryptedAt = 43;
// 44 + 32 reserved bytes = 76, the record length. A new field has to come out of this space to
// keep the size that CheckDBHeader demands.
constexpr int kDBReservedAt = 44;

// Offsets inside TQVTCryptoHeader.
constexpr int kCryptoHeaderSizeAt = 0;
constexpr int kCryptoAlgorithmAt = 2;
constexpr int kCryptoModeAt = 3;
constexpr int kControlBlockAt = 4;
constexpr int kControlBlockCRCAt = 260;
constexpr int kCryptoReservedAt = 264;

// Offsets inside TQVTLockedBytes.
constexpr int kLockedByteSizeAt = 0;
constexpr int kFSMByteAt = 2;
// In the file these are 356 + 3 = 359 and 356 + 4 = 360, the values of kOffsetToTablesByte and
// kOffsetToDBHeaderByte. The two sets are separate constants and have to change together.
constexpr int kTablesByteAt = 3;
constexpr int kDBHeaderByteAt = 4;
constexpr int kLockedReservedAt = 5;

}  // namespace

void RaiseDBHeaderFormat() { QVTRaise(kQVTErrDBHeaderFormat, kQVTMsgDBHeaderFormat); }

int32_t MaxPageCountInExtent(int32_t pageSize) {
  // Also keeps the divisor below positive: size 41 gives (41 - 40) * 4 = 4, while size 40 would
  // give 0.
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize) return 0;
  // Pages addressed by one extent map page: (pageSize - 40) * 4 * extent size.
  const int64_t extentsPerMapPage = static_cast<int64_t>(pageSize - kPageHeaderSize) * 4;
  // Rounds down, so that the pages covered by one map page stay within 32 bits: 65535 gives 65495
  // * 4 = 261980, and 2147483647 / 261980 = 8197.
  const int64_t limit = std::numeric_limits<int32_t>::max() / extentsPerMapPage;
  // PageCountInExtent is stored in 16 bits, hence the cap at 65535. With 4096-byte pages the
  // quotient is 2147483647 / 16224 = 132364, so the cap decides.
  return static_cast<int32_t>(std::min<int64_t>(limit, std::numeric_limits<uint16_t>::max()));
}

// --- TQVTDBHeader -----------------------------------------------------------

TQVTDBHeader TQVTDBHeader::Zeroed() {
  // Sets every member, so none is left indeterminate. The result is no usable header: its
  // signature does not match, and WriteChangesState 0 is not the idle value 2.
  TQVTDBHeader h;
  std::memset(h.Signature, 0, sizeof h.Signature);
  h.HeaderSize = 0;
  h.Version = 0;
  h.PageSize = 0;
  h.PageCountInExtent = 0;
  h.TotalPageCount = 0;
  h.LastUsedPageNo = 0;
  h.State = 0;
  h.WriteChangesState = 0;
  h.Encrypted = 0;
  std::memset(h.Reserved, 0, sizeof h.Reserved);
  return h;
}

TQVTDBHeader TQVTDBHeader::NewHeader(uint16_t pageSize, uint16_t pageCountInExtent,
                                     bool encrypted) {
  // Runs before anything is built, so no header with an unusable geometry is returned.
  CheckPageGeometry(pageSize, pageCountInExtent);
  TQVTDBHeader h = Zeroed();
  // Copies 16 characters without the NUL, so Signature is not a terminated string and has to be
  // read with its length.
  std::memcpy(h.Signature, kDBSignature, kDBSignatureLength);
  h.HeaderSize = kDBHeaderSize;
  h.Version = kDBVersion;
  h.PageSize = pageSize;
  h.PageCountInExtent = pageCountInExtent;
  h.TotalPageCount = 0;
  // The only value CheckDBHeader accepts together with TotalPageCount 0.
  h.LastUsedPageNo = -1;
  h.State = 0;
  h.WriteChangesState = kWriteChangesIdle;
  h.Encrypted = encrypted ? kDBEncryptedTrue : 0;
  return h;
}

void TQVTDBHeader::EncodeTo(uint8_t* dst) const {
  std::memcpy(dst + kSignatureAt, Signature, sizeof Signature);
  EncodeInt16(dst + kHeaderSizeAt, HeaderSize);
  EncodeDouble(dst + kVersionAt, Version);
  EncodeFixed16(dst + kPageSizeAt, PageSize);
  EncodeFixed16(dst + kPageCountInExtentAt, PageCountInExtent);
  EncodeInt32(dst + kTotalPageCountAt, TotalPageCount);
  EncodeInt32(dst + kLastUsedPageNoAt, LastUsedPageNo);
  EncodeInt32(dst + kStateAt, State);
  EncodeFixed8(dst + kWriteChangesStateAt, WriteChangesState);
  EncodeFixed8(dst + kEncryptedAt, Encrypted);
  std::memcpy(dst + kDBReservedAt, Reserved, sizeof Reserved);
}

TQVTDBHeader TQVTDBHeader::DecodeFrom(const uint8_t* src) {
  TQVTDBHeader h;
  std::memcpy(h.Signature, src + kSignatureAt, sizeof h.Signature);
  h.HeaderSize = DecodeInt16(src + kHeaderSizeAt);
  h.Version = DecodeDouble(src + kVersionAt);
  h.PageSize = DecodeFixed16(src + kPageSizeAt);
  h.PageCountInExtent = DecodeFixed16(src + kPageCountInExtentAt);
  h.TotalPageCount = DecodeInt32(src + kTotalPageCountAt);
  h.LastUsedPageNo = DecodeInt32(src + kLastUsedPageNoAt);
  h.State = DecodeInt32(src + kStateAt);
  h.WriteChangesState = DecodeFixed8(src + kWriteChangesStateAt);
  h.Encrypted = DecodeFixed8(src + kEncryptedAt);
  std::memcpy(h.Reserved, src + kDBReservedAt, sizeof h.Reserved);
  return h;
}

TQVTDBHeader TQVTDBHeader::DecodeFromPrefix(const uint8_t* src, size_t size) {
  // Bytes missing from a short file stay zero. From 18 bytes HeaderSize is read as stored, while
  // PageSize becomes 0 and fails CheckPageGeometry.
  uint8_t buffer[kEncodedLength] = {};
  // The test on size allows a null src for an empty file, since memcpy from a null pointer is
  // undefined even for length 0. The minimum keeps longer input inside the buffer.
  if (size > 0) std::memcpy(buffer, src, std::min<size_t>(size, kEncodedLength));
  return DecodeFrom(buffer);
}

// --- TQVTCryptoHeader -------------------------------------------------------

TQVTCryptoHeader TQVTCryptoHeader::Unencrypted() {
  TQVTCryptoHeader h;
  // The size satisfies CheckCryptoHeader, and the zeros below are what CheckUnencryptedRecord
  // looks for.
  h.CryptoHeaderSize = kCryptoHeaderRecordSize;
  h.CryptoAlgorithm = 0;
  h.CryptoMode = 0;
  std::memset(h.ControlBlock, 0, sizeof h.ControlBlock);
  h.ControlBlockCRC = 0;
  std::memset(h.Reserverd, 0, sizeof h.Reserverd);
  return h;
}

void TQVTCryptoHeader::EncodeTo(uint8_t* dst) const {
  EncodeInt16(dst + kCryptoHeaderSizeAt, CryptoHeaderSize);
  EncodeFixed8(dst + kCryptoAlgorithmAt, CryptoAlgorithm);
  EncodeFixed8(dst + kCryptoModeAt, CryptoMode);
  std::memcpy(dst + kControlBlockAt, ControlBlock, sizeof ControlBlock);
  EncodeFixed32(dst + kControlBlockCRCAt, ControlBlockCRC);
  std::memcpy(dst + kCryptoReservedAt, Reserverd, sizeof Reserverd);
}

TQVTCryptoHeader TQVTCryptoHeader::DecodeFrom(const uint8_t* src) {
  TQVTCryptoHeader h;
  h.CryptoHeaderSize = DecodeInt16(src + kCryptoHeaderSizeAt);
  h.CryptoAlgorithm = DecodeFixed8(src + kCryptoAlgorithmAt);
  h.CryptoMode = DecodeFixed8(src + kCryptoModeAt);
  std::memcpy(h.ControlBlock, src + kControlBlockAt, sizeof h.ControlBlock);
  h.ControlBlockCRC = DecodeFixed32(src + kControlBlockCRCAt);
  std::memcpy(h.Reserverd, src + kCryptoReservedAt, sizeof h.Reserverd);
  return h;
}

// --- TQVTLockedBytes --------------------------------------------------------

TQVTLockedBytes TQVTLockedBytes::NewLockedBytes() {
  TQVTLockedBytes b;
  b.LockedByteSize = kLockedBytesSize;
  b.FSMByte = 0;
  b.TablesByte = 0;
  b.DBHeaderByte = 0;
  std::memset(b.Reserved, 0, sizeof b.Reserved);
  return b;
}

void TQVTLockedBytes::EncodeTo(uint8_t* dst) const {
  EncodeInt16(dst + kLockedByteSizeAt, LockedByteSize);
  EncodeFixed8(dst + kFSMByteAt, FSMByte);
  EncodeFixed8(dst + kTablesByteAt, TablesByte);
  EncodeFixed8(dst + kDBHeaderByteAt, DBHeaderByte);
  std::memcpy(dst + kLockedReservedAt, Reserved, sizeof Reserved);
}

TQVTLockedBytes TQVTLockedBytes::DecodeFrom(const uint8_t* src) {
  TQVTLockedBytes b;
  b.LockedByteSize = DecodeInt16(src + kLockedByteSizeAt);
  b.FSMByte = DecodeFixed8(src + kFSMByteAt);
  b.TablesByte = DecodeFixed8(src + kTablesByteAt);
  b.DBHeaderByte = DecodeFixed8(src + kDBHeaderByteAt);
  std::memcpy(b.Reserved, src + kLockedReservedAt, sizeof b.Reserved);
  return b;
}

// --- TQVTLastObjectID / TQVTHeaderArea --------------------------------------

void TQVTLastObjectID::EncodeTo(uint8_t* dst) const { EncodeInt32(dst, Value); }

TQVTLastObjectID TQVTLastObjectID::DecodeFrom(const uint8_t* src) {
  TQVTLastObjectID id;
  id.Value = DecodeInt32(src);
  return id;
}

TQVTHeaderArea TQVTHeaderArea::NewArea(uint16_t pageSize, uint16_t pageCountInExtent) {
  TQVTHeaderArea area;
  // The false goes with the Unencrypted record below; CheckUnencryptedRecord accepts only that
  // pairing for a plain file.
  area.DBHeader = TQVTDBHeader::NewHeader(pageSize, pageCountInExtent, false);
  area.CryptoHeader = TQVTCryptoHeader::Unencrypted();
  area.LockedBytes = TQVTLockedBytes::NewLockedBytes();
  area.LastObjectID.Value = 0;
  return area;
}

void TQVTHeaderArea::EncodeTo(uint8_t* dst) const {
  DBHeader.EncodeTo(dst + kOffsetToDBHeader);
  CryptoHeader.EncodeTo(dst + kOffsetToCryptoHeader);
  LockedBytes.EncodeTo(dst + kOffsetToLockedBytes);
  LastObjectID.EncodeTo(dst + kOffsetToLastObjectID);
}

TQVTHeaderArea TQVTHeaderArea::DecodeFrom(const uint8_t* src) {
  TQVTHeaderArea area;
  area.DBHeader = TQVTDBHeader::DecodeFrom(src + kOffsetToDBHeader);
  area.CryptoHeader = TQVTCryptoHeader::DecodeFrom(src + kOffsetToCryptoHeader);
  area.LockedBytes = TQVTLockedBytes::DecodeFrom(src + kOffsetToLockedBytes);
  area.LastObjectID = TQVTLastObjectID::DecodeFrom(src + kOffsetToLastObjectID);
  return area;
}

// --- positions --------------------------------------------------------------

TQVTHeaderAreaLayout TQVTHeaderAreaLayout::ForBase(int64_t baseOffset) {
  // Every member already includes the base: base 4096 puts TablesByte at 4455 and the first page
  // at 4476. OffsetToFirstPage can therefore go to PagePosition as it is.
  TQVTHeaderAreaLayout l;
  l.OffsetToDBHeader = baseOffset + kOffsetToDBHeader;
  l.OffsetToCryptoHeader = baseOffset + kOffsetToCryptoHeader;
  l.OffsetToLockedBytes = baseOffset + kOffsetToLockedBytes;
  l.OffsetToTablesByte = baseOffset + kOffsetToTablesByte;
  l.OffsetToDBHeaderByte = baseOffset + kOffsetToDBHeaderByte;
  l.OffsetToLastObjectID = baseOffset + kOffsetToLastObjectID;
  l.OffsetToFirstPage = baseOffset + kOffsetToFirstPage;
  return l;
}

int64_t PagePosition(int64_t offsetToFirstPage, int32_t pageNo, uint16_t pageSize) {
  // A negative number would otherwise give a position before the first page: -1 with 48-byte pages
  // lands at 380 - 48 = 332, in the header area.
  if (pageNo < 0) QVTRaise(kQVTErrInvalidPageNo, kQVTMsgInvalidPageNo, pageNo);
  // Widened before the multiplication, because the product can exceed 32 bits: page 1048576 of
  // 4096 bytes starts at 4294967296 + 380.
  return offsetToFirstPage + static_cast<int64_t>(pageNo) * pageSize;
}

int64_t RequiredFileSize(int64_t baseOffset, int32_t pageCount, uint16_t pageSize) {
  return baseOffset + kOffsetToFirstPage + static_cast<int64_t>(pageCount) * pageSize;
}

// --- checks -----------------------------------------------------------------

std::string QuoteSignature(const char* signature) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < kDBSignatureLength; ++i) {
    // Unsigned, so that 0xFF shifts to 15 and stays inside kHex; a negative char would index
    // before the table. The loop counts 16 bytes and does not stop at a NUL.
    const auto c = static_cast<unsigned char>(signature[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0x0F];
    }
  }
  return text;
}

void CheckSignature(const TQVTDBHeader& header) {
  if (std::memcmp(header.Signature, kDBSignature, kDBSignatureLength) == 0) return;
  QVTRaise(kQVTErrInvalidFileFormat, kQVTMsgInvalidFileFormat, QuoteSignature(header.Signature),
           kDBSignature);
}

// Comparisons with NaN are false, so the negated >= yields true where a plain < would yield false.
// Any state other than 2, including 0, asks for repair.
bool IsRepairNeeded(const TQVTDBHeader& header) {
  // Written so that an unreadable (NaN) version also asks for repair.
  return header.WriteChangesState != kWriteChangesIdle ||
         !(header.Version >= kDBMinVersionWithoutRepair);
}

void CheckPageGeometry(int32_t pageSize, int32_t pageCountInExtent) {
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize)
    QVTRaise(kQVTErrInvalidPageSize, kQVTMsgInvalidPageSize, pageSize, kMinPageSize, kMaxPageSize);
  const int32_t maxExtent = MaxPageCountInExtent(pageSize);
  if (pageCountInExtent < 1 || pageCountInExtent > maxExtent)
    QVTRaise(kQVTErrInvalidExtentSize, kQVTMsgInvalidExtentSize, pageCountInExtent, pageSize,
             maxExtent);
}

void CheckDBHeader(const TQVTDBHeader& header, int64_t fileSize, int64_t baseOffset) {
  // The order matters: a foreign file is reported by its signature and not by some arbitrary
  // field, and PageSize is known to be valid before RequiredFileSize uses it.
  CheckSignature(header);
  if (header.HeaderSize != kDBHeaderSize) RaiseDBHeaderFormat();
  CheckPageGeometry(header.PageSize, header.PageCountInExtent);
  // The sign needs its own test, because a negative count lowers the required size and would pass
  // the comparison: -1 page of 4096 bytes requires 380 - 4096 = -3716.
  if (header.TotalPageCount < 0 ||
      fileSize < RequiredFileSize(baseOffset, header.TotalPageCount, header.PageSize))
    QVTRaise(kQVTErrInvalidTotalPageCount, kQVTMsgInvalidTotalPageCount, header.TotalPageCount,
             fileSize);
  // Six pages allow -1 to 5; no pages allow only -1.
  if (header.LastUsedPageNo < -1 || header.LastUsedPageNo >= header.TotalPageCount)
    QVTRaise(kQVTErrInvalidLastUsedPageNo, kQVTMsgInvalidLastUsedPageNo, header.LastUsedPageNo,
             header.TotalPageCount);
}

void CheckCryptoHeader(const TQVTCryptoHeader& cryptoHeader) {
  if (cryptoHeader.CryptoHeaderSize != kCryptoHeaderRecordSize) RaiseDBHeaderFormat();
}

void CheckUnencryptedRecord(const TQVTDBHeader& header, const TQVTCryptoHeader& cryptoHeader) {
  if (header.IsEncrypted()) return;
  // CryptoMode and the reserved bytes take no part in the decision.
  bool zero = cryptoHeader.CryptoAlgorithm == 0 && cryptoHeader.ControlBlockCRC == 0;
  for (uint8_t b : cryptoHeader.ControlBlock) zero = zero && b == 0;
  if (!zero) RaiseDBHeaderFormat();
}

void CheckLockedBytes(const TQVTLockedBytes& lockedBytes) {
  if (lockedBytes.LockedByteSize != kLockedBytesSize) RaiseDBHeaderFormat();
}

void CheckHeaderArea(const TQVTHeaderArea& area, int64_t fileSize, int64_t baseOffset) {
  // Each check raises, so the first fault ends the sequence. CheckUnencryptedRecord reads two
  // records and follows the checks of both.
  CheckDBHeader(area.DBHeader, fileSize, baseOffset);
  CheckCryptoHeader(area.CryptoHeader);
  CheckUnencryptedRecord(area.DBHeader, area.CryptoHeader);
  CheckLockedBytes(area.LockedBytes);
}

}  // namespace qvt
