/*
 * Edits a shared BLOB page through an index of its entries held in memory. The constructor walks
 * the stored entries once, checking each before recording it, and lookups, reads and deletions
 * then rely on that index instead of parsing the page again. Adding and deleting update the bytes,
 * the index, the used size and the stored count together; if one lagged, later calls would work at
 * wrong offsets.
 */
#include "engine/disk/small_blob_page.h"

#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/disk/disk_blob_errors.h"
#include "engine/pages/page.h"

namespace qvt {

namespace {
constexpr int32_t kBlobCountSize = 2;
constexpr int32_t kHeaderSize = TQVTBlobValueHeader::kEncodedLength;
}  // namespace

void TQVTBlobValueHeader::EncodeTo(uint8_t* Dst) const {
  EncodeInt16(Dst, ItemID);
  EncodeInt32(Dst + 2, NumBlocks);
  EncodeInt64(Dst + 6, DataSize);
  EncodeInt64(Dst + 14, UncompressedSize);
}

TQVTBlobValueHeader TQVTBlobValueHeader::DecodeFrom(const uint8_t* Src) {
  TQVTBlobValueHeader h;
  h.ItemID = DecodeInt16(Src);
  h.NumBlocks = DecodeInt32(Src + 2);
  h.DataSize = DecodeInt64(Src + 6);
  h.UncompressedSize = DecodeInt64(Src + 14);
  return h;
}

// The 24 bytes are the entry count and one value header. The comparison is strict: with 100 bytes
// of page data an image of 75 bytes is small, while 76, which would fill the page exactly, is not.
bool IsSmallBlob(int64_t ImageSize, int32_t PageDataSize) {
  return ImageSize >= 0 && ImageSize + 24 < PageDataSize;
}

TQVTSmallBlobPage::TQVTSmallBlobPage(TQVTPage* Page)
    : LPage(Page), FDataSize(Page->PageDataSize()) {
  if (FDataSize < kBlobCountSize) Damaged("the data area cannot hold the entry count");
  const uint8_t* data = LPage->PageData();
  const int32_t count = DecodeFixed16(data);
  FEntries.reserve(static_cast<size_t>(count));
  int64_t offset = kBlobCountSize;
  for (int32_t i = 0; i < count; ++i) {
    if (offset + kHeaderSize > FDataSize) Damaged("an entry begins beyond the data area");
    const TQVTBlobValueHeader h = TQVTBlobValueHeader::DecodeFrom(data + offset);
    // Comparing with the space left, rather than adding DataSize to offset, keeps a huge stored
    // size from overflowing the sum.
    if (h.DataSize < 0 || h.DataSize > FDataSize - offset - kHeaderSize)
      Damaged("an entry reaches beyond the data area");
    if (h.NumBlocks < 0 || h.UncompressedSize < 0) Damaged("an entry has a negative size");
    FEntries.push_back({static_cast<int32_t>(offset), h});
    offset += kHeaderSize + h.DataSize;
  }
  FUsedSize = static_cast<int32_t>(offset);
}

void TQVTSmallBlobPage::Damaged(const char* Why) const {
  QVTRaise(kQVTErrBlobPageDamaged, kQVTMsgBlobPageDamaged, LPage->PageNo(), Why);
}

uint16_t TQVTSmallBlobPage::BlobCount() const { return static_cast<uint16_t>(FEntries.size()); }

const TQVTSmallBlobPage::Entry* TQVTSmallBlobPage::Find(uint16_t ItemNo) const {
  // IDs are signed and item numbers are not, so the same 16 bits are compared: item number 65534
  // finds ID -2.
  const int16_t id = static_cast<int16_t>(ItemNo);
  for (const Entry& e : FEntries)
    if (e.Header.ItemID == id) return &e;
  return nullptr;
}

// The search starts at the entry count: with IDs 0, 1 and 3 on the page, 3 is taken, so 4 is
// returned.
int16_t TQVTSmallBlobPage::NewID() const {
  int16_t id = static_cast<int16_t>(BlobCount());
  // At most 65536 candidates; the page can never hold that many entries.
  for (int32_t tries = 0; tries < 65536; ++tries) {
    const bool reserved = id == -1 || id == static_cast<int16_t>(kAmbiguousBlobItemNo);
    if (!reserved && Find(static_cast<uint16_t>(id)) == nullptr) return id;
    id = static_cast<int16_t>(static_cast<uint16_t>(id) + 1);
  }
  QVTRaise(kQVTErrBlobInvalidID, kQVTMsgBlobInvalidID);
}

void TQVTSmallBlobPage::AddBlob(const TQVTDiskBLOBCache& BlobCache, TQVTPageItemID& PageItemID,
                                int32_t SizeInBlobPageIndex) {
  const int64_t size = static_cast<int64_t>(BlobCache.BlobData.size());
  // Tested before anything is written, so a full page stays as it was. The entry limit keeps the
  // count within its 16 stored bits.
  if (FUsedSize + kHeaderSize + size > FDataSize || FEntries.size() >= 0xFFFF)
    QVTRaise(kQVTErrBlobPageFull, kQVTMsgBlobPageFull, static_cast<int32_t>(FEntries.size()),
             FUsedSize, size + kHeaderSize, FDataSize, SizeInBlobPageIndex);
  TQVTBlobValueHeader h;
  h.ItemID = NewID();
  h.NumBlocks = BlobCache.NumBlocks;
  h.DataSize = size;
  h.UncompressedSize = BlobCache.UncompressedSize;
  uint8_t* data = LPage->PageData();
  h.EncodeTo(data + FUsedSize);
  if (size > 0)
    std::memcpy(data + FUsedSize + kHeaderSize, BlobCache.BlobData.data(),
                static_cast<size_t>(size));
  FEntries.push_back({FUsedSize, h});
  FUsedSize += static_cast<int32_t>(kHeaderSize + size);
  // BlobCount reads the index, so the count is stored only after the entry was appended there.
  EncodeFixed16(data, BlobCount());
  LPage->SetIsDirty(true);
  PageItemID = TQVTPageItemID(LPage->PageNo(), static_cast<uint16_t>(h.ItemID));
}

void TQVTSmallBlobPage::DeleteBlob(TQVTPageItemID PageItemID, int32_t& BlobSize) {
  const Entry* e = PageItemID.PageNo == LPage->PageNo() ? Find(PageItemID.PageItemNo) : nullptr;
  if (e == nullptr) QVTRaise(kQVTErrBlobNotFound, kQVTMsgBlobNotFound);
  // Size and offset are copied out first because erasing from FEntries invalidates e.
  const int32_t size = static_cast<int32_t>(kHeaderSize + e->Header.DataSize);
  const int32_t at = e->Offset;
  uint8_t* data = LPage->PageData();
  // With 92 bytes used and a 30-byte entry at offset 2, 60 bytes move from 32 to 2 and 62..91 are
  // zeroed. The remaining entries keep their IDs, so their locations stay valid.
  std::memmove(data + at, data + at + size, static_cast<size_t>(FUsedSize - at - size));
  std::memset(data + FUsedSize - size, 0, static_cast<size_t>(size));
  const size_t index = static_cast<size_t>(e - FEntries.data());
  FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(index));
  for (size_t i = index; i < FEntries.size(); ++i) FEntries[i].Offset -= size;
  FUsedSize -= size;
  EncodeFixed16(data, BlobCount());
  LPage->SetIsDirty(true);
  BlobSize = size;
}

bool TQVTSmallBlobPage::ReadBlob(TQVTDiskBLOBCache& BlobCache, TQVTPageItemID PageItemID) const {
  const Entry* e = PageItemID.PageNo == LPage->PageNo() ? Find(PageItemID.PageItemNo) : nullptr;
  if (e == nullptr) return false;
  // The constructor checked DataSize against the data area, so the copy stays inside it.
  const uint8_t* image = LPage->PageData() + e->Offset + kHeaderSize;
  BlobCache.NumBlocks = e->Header.NumBlocks;
  BlobCache.UncompressedSize = e->Header.UncompressedSize;
  BlobCache.BlobData.assign(image, image + e->Header.DataSize);
  BlobCache.Modified = false;
  return true;
}

}  // namespace qvt
