// Shared BLOB pages and the stored form of one BLOB value.
//
// A BLOB value is kept as the byte image of its compressed block stream with
// its block count and uncompressed size. Every stored value begins with a
// value header of 22 bytes, little-endian:
//
//   offset  width  field
//   0       2      ItemID            signed entry ID on a shared page (unused
//                                    on a large value's first page)
//   2       4      NumBlocks         signed block count of the stream
//   6       8      DataSize          signed size of the image in bytes
//   14      8      UncompressedSize  signed size of the value
//
// A shared BLOB page (page type 11) holds small values. Its data area:
//
//   offset  length  content
//   0       2       BlobCount: unsigned number of entries
//   2       ...     BlobCount entries one after another, each a value header
//                   followed by DataSize bytes of image
//
// and the rest of the data area is free. A value's location is the page
// number and the entry's ID as the 16-bit item number.
//
// Entry IDs on a page are unique. A new entry takes the page's BlobCount as
// ID, or when that is taken the next higher free one (after 32767 comes
// -32768, after -2 comes 0). Two IDs are never given out: -1 (item number
// 65535 marks a large value) and 255, an item number that older files use
// for both forms and that is resolved by a heuristic only for them.
//
// The page is outside input: the view checks BlobCount and every entry's
// sizes against the data area before any of them is used, and a page that
// does not fit raises 20390 without having changed anything.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/page_item_id.h"

namespace qvt {

class TQVTPage;

// The item number of a value stored on its own page chain.
inline constexpr uint16_t kLargeBlobItemNo = 0xFFFF;
// The item number that older files give to either form.
inline constexpr uint16_t kAmbiguousBlobItemNo = 255;

// The cached value of one BLOB field of a record buffer.
struct TQVTDiskBLOBCache {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  // The value was replaced and must be written.
  bool Modified = false;
  // The stored image; its size is the image size.
  std::vector<uint8_t> BlobData;
  // The entry's number in the record buffers that refer to it (0: not an
  // entry of a BLOB manager), and who made it.
  uint32_t Handle = 0;
  const void* Owner = nullptr;
};

struct TQVTBlobValueHeader {
  static constexpr int32_t kEncodedLength = 22;

  int16_t ItemID = 0;
  int32_t NumBlocks = 0;
  int64_t DataSize = 0;
  int64_t UncompressedSize = 0;

  void EncodeTo(uint8_t* Dst) const;
  // Taken as stored; the caller checks the sizes.
  static TQVTBlobValueHeader DecodeFrom(const uint8_t* Src);

  friend bool operator==(const TQVTBlobValueHeader&, const TQVTBlobValueHeader&) = default;
};

// Whether an image of ImageSize bytes is stored on a shared page of a file
// with PageDataSize bytes of page data: ImageSize + 24 < PageDataSize.
bool IsSmallBlob(int64_t ImageSize, int32_t PageDataSize);

class TQVTSmallBlobPage {
 public:
  // A view over a pinned shared page (not owned). Checks the stored entries;
  // a damaged page raises 20390.
  explicit TQVTSmallBlobPage(TQVTPage* Page);

  uint16_t BlobCount() const;
  // 2 + the bytes of all entries: the offset where the next entry goes.
  int32_t UsedSize() const { return FUsedSize; }

  // Appends an entry with a new ID holding the cache's block count, sizes and
  // image; PageItemID := (page, ID). No room raises 20290 (with
  // SizeInBlobPageIndex in the message); no free ID raises 20172. Marks the
  // page changed.
  void AddBlob(const TQVTDiskBLOBCache& BlobCache, TQVTPageItemID& PageItemID,
               int32_t SizeInBlobPageIndex = -1);
  // Removes the entry with PageItemID's ID, moving the following entries
  // down; BlobSize := its DataSize + 22. A missing entry raises 20171.
  void DeleteBlob(TQVTPageItemID PageItemID, int32_t& BlobSize);
  // Copies the entry's block count, uncompressed size and image into the
  // cache (Modified false). False, and the cache untouched, when the page
  // holds no entry with that ID.
  bool ReadBlob(TQVTDiskBLOBCache& BlobCache, TQVTPageItemID PageItemID) const;

 private:
  struct Entry {
    int32_t Offset;  // of the value header in the data area
    TQVTBlobValueHeader Header;
  };
  const Entry* Find(uint16_t ItemNo) const;
  int16_t NewID() const;
  [[noreturn]] void Damaged(const char* Why) const;

  TQVTPage* LPage;
  int32_t FDataSize;
  int32_t FUsedSize = 2;
  std::vector<Entry> FEntries;
};

}  // namespace qvt
