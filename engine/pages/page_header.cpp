/*
 * Converts the page header between its 40 stored bytes and a struct, and gives direct access to
 * single fields of a raw page image. Both routes use the same offset constants, so a field written
 * by one is read correctly by the other. The rest builds fresh pages, names and checks page types,
 * computes the data area checksum and produces State values. Apart from the random generator kept
 * per thread, nothing here holds state between calls.
 */
#include "engine/pages/page_header.h"

#include <array>
#include <cstring>
#include <random>

#include "engine/core/checksum.h"
#include "engine/core/coding.h"
#include "engine/core/exception.h"

namespace qvt {

namespace {

// Indexed by the type value, so the order must match TQVTPageType. The size follows kMaxPageType
// (13 entries now); raising that without adding a name would leave a null entry.
constexpr std::array<const char*, kMaxPageType + 1> kPageTypeNames = {
    "Unknown Page",
    "Empty Page",
    "EAM Page",
    "PFS Page",
    "FileSystemDirectory Page",
    "ActiveSessionList Page",
    "TableList Page",
    "TableLocks Page",
    "TableMetaData Page",
    "TableMostUpdated Page",
    "TableRecord Page",
    "TableBlob Page",
    "TableIndex Page",
};

// Written states stay below this value; reaching it starts again at 0.
constexpr int64_t kPageStateWrapLimit = 0x7FFFFFFD;
// Initial states are drawn below this value.
constexpr int32_t kInitialPageStateLimit = 0x3FFFFFFF;

}  // namespace

std::string PageTypeName(uint16_t type) {
  if (type > kMaxPageType)
    QVTRaise(kQVTErrUnknownPageType, "Unknown Page Type: (%d)", static_cast<int32_t>(type));
  return kPageTypeNames[type];
}

// Equal values return before any name lookup, so even two unknown types such as 99 and 99 pass.
void CheckPageType(uint16_t found, uint16_t expected, int32_t errorCode) {
  if (found == expected) return;
  const std::string foundName = PageTypeName(found);
  const std::string expectedName = PageTypeName(expected);
  QVTRaise(errorCode, "Wrong page type. Found '%s', but expecting: '%s'", foundName, expectedName);
}

// Reports the raw numbers, so an unknown type found in a damaged page still gives this error and
// not the one from PageTypeName.
void RaisePageTypeMismatch(uint16_t Expected, uint16_t Found) {
  QVTRaise(kQVTErrPageTypeMismatch, kQVTMsgPageTypeMismatch, static_cast<int32_t>(Expected),
           static_cast<int32_t>(Found));
}

// The plain fields have no default values, so each is set here; one left out would put
// indeterminate bytes into the page when encoded.
TQVTDiskPageHeader TQVTDiskPageHeader::NewPage() {
  TQVTDiskPageHeader h;
  std::memcpy(h.Signature, kPageSignature, sizeof h.Signature);
  h.State = 0;
  h.PageType = ptUnknown;
  h.NextPageNo = -1;
  h.CRC32 = 0;
  h.CRCType = 0;
  h.HashType = 0;
  h.Cipherype = 0;
  h.MACType = 0;
  h.ObjectID = -1;
  h.RecordID = TQVTPageItemID(-1, 0);
  std::memset(h.Reserved, 0, sizeof h.Reserved);
  return h;
}

// Goes field by field because the struct's memory layout differs from the stored one: NextPageNo
// is stored at offset 10, where a compiler would normally pad to 12.
void TQVTDiskPageHeader::EncodeTo(uint8_t* dst) const {
  std::memcpy(dst + kPageSignatureOffset, Signature, sizeof Signature);
  EncodeInt32(dst + kPageStateOffset, State);
  EncodeFixed16(dst + kPageTypeOffset, PageType);
  EncodeInt32(dst + kPageNextPageNoOffset, NextPageNo);
  EncodeFixed32(dst + kPageCRC32Offset, CRC32);
  EncodeFixed8(dst + kPageCRCTypeOffset, CRCType);
  EncodeFixed8(dst + kPageHashTypeOffset, HashType);
  EncodeFixed8(dst + kPageCipherTypeOffset, Cipherype);
  EncodeFixed8(dst + kPageMACTypeOffset, MACType);
  EncodeInt32(dst + kPageObjectIDOffset, ObjectID);
  RecordID.EncodeTo(dst + kPageRecordIDOffset);
  std::memcpy(dst + kPageReservedOffset, Reserved, sizeof Reserved);
}

// Does not check the signature; callers that need that use HasPageSignature.
TQVTDiskPageHeader TQVTDiskPageHeader::DecodeFrom(const uint8_t* src) {
  TQVTDiskPageHeader h;
  std::memcpy(h.Signature, src + kPageSignatureOffset, sizeof h.Signature);
  h.State = DecodeInt32(src + kPageStateOffset);
  h.PageType = DecodeFixed16(src + kPageTypeOffset);
  h.NextPageNo = DecodeInt32(src + kPageNextPageNoOffset);
  h.CRC32 = DecodeFixed32(src + kPageCRC32Offset);
  h.CRCType = DecodeFixed8(src + kPageCRCTypeOffset);
  h.HashType = DecodeFixed8(src + kPageHashTypeOffset);
  h.Cipherype = DecodeFixed8(src + kPageCipherTypeOffset);
  h.MACType = DecodeFixed8(src + kPageMACTypeOffset);
  h.ObjectID = DecodeInt32(src + kPageObjectIDOffset);
  h.RecordID = TQVTPageItemID::DecodeFrom(src + kPageRecordIDOffset);
  std::memcpy(h.Reserved, src + kPageReservedOffset, sizeof h.Reserved);
  return h;
}

// These accessors touch one field and leave the rest of the image alone, which spares a full
// decode and encode.
int32_t GetPageState(const uint8_t* page) { return DecodeInt32(page + kPageStateOffset); }
void SetPageState(uint8_t* page, int32_t v) { EncodeInt32(page + kPageStateOffset, v); }
uint16_t GetPageType(const uint8_t* page) { return DecodeFixed16(page + kPageTypeOffset); }
void SetPageType(uint8_t* page, uint16_t v) { EncodeFixed16(page + kPageTypeOffset, v); }
int32_t GetNextPageNo(const uint8_t* page) { return DecodeInt32(page + kPageNextPageNoOffset); }
void SetNextPageNo(uint8_t* page, int32_t v) { EncodeInt32(page + kPageNextPageNoOffset, v); }
int32_t GetPageObjectID(const uint8_t* page) { return DecodeInt32(page + kPageObjectIDOffset); }
void SetPageObjectID(uint8_t* page, int32_t v) { EncodeInt32(page + kPageObjectIDOffset, v); }
uint32_t GetPageCRC32(const uint8_t* page) { return DecodeFixed32(page + kPageCRC32Offset); }
void SetPageCRC32(uint8_t* page, uint32_t v) { EncodeFixed32(page + kPageCRC32Offset, v); }
uint8_t GetPageCipherType(const uint8_t* page) { return page[kPageCipherTypeOffset]; }
void SetPageCipherType(uint8_t* page, uint8_t v) { page[kPageCipherTypeOffset] = v; }

bool HasPageSignature(const uint8_t* page) {
  return std::memcmp(page + kPageSignatureOffset, kPageSignature, sizeof kPageSignature) == 0;
}

// The header is left out, so storing the result in CRC32 or advancing State does not alter the
// checksum. A 4096-byte page sums 4056 bytes. The size test also keeps a negative length from
// turning into a huge size_t.
uint32_t PageDataCRC32(const uint8_t* page, int32_t pageSize) {
  if (pageSize <= kPageHeaderSize) return 0;
  return QVTCrc32(page + kPageHeaderSize, static_cast<size_t>(pageSize - kPageHeaderSize));
}

void InitPageBuffer(uint8_t* page, int32_t pageSize) {
  TQVTDiskPageHeader::NewPage().EncodeTo(page);
  if (pageSize > kPageHeaderSize)
    std::memset(page + kPageHeaderSize, 0, static_cast<size_t>(pageSize - kPageHeaderSize));
}

// The 64-bit sum lets 0x7FFFFFFF step to 0x80000000 and then become 0. 0x7FFFFFFB gives
// 0x7FFFFFFC, and 0x7FFFFFFC gives 0, so the result can never equal kReleasedPageState.
int32_t NextPageState(int32_t state) {
  const int64_t next = static_cast<int64_t>(state) + 1;
  return next >= kPageStateWrapLimit ? 0 : static_cast<int32_t>(next);
}

int32_t RandomInitialPageState() {
  // One generator per thread, seeded on that thread's first call, avoids the need for a lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive, hence the - 1: the largest draw is 0x3FFFFFFE, which leaves about a
  // billion writes before State wraps.
  std::uniform_int_distribution<int32_t> distribution(0, kInitialPageStateLimit - 1);
  return distribution(generator);
}

}  // namespace qvt
