// BLOB values stored on their own page chain ("large" values).
//
// A value whose image does not fit a shared BLOB page is kept on pages of
// type 11 of its own; its location is (first page, item number 65535). With
// D the page data size, the data areas hold:
//
//   page                 content
//   first page           0..21 value header (ItemID unused, written 0);
//                        22..31 page list information: first page of the
//                        list (int32), offset of the list in that page's
//                        data area (uint16), number of data pages (int32);
//                        from 32 the first D - 32 bytes of the image
//   further data pages   the image continues from offset 0, each page filled
//                        completely before the next
//   page list            the numbers (int32) of all data pages in order, the
//                        first page included. It starts in the last data page
//                        right after the image when at least one entry fits
//                        there, otherwise at offset 0 of a new page, and
//                        continues at offset 0 of further pages chained by
//                        the page header's NextPageNo; each page holds as
//                        many whole entries as fit
//
// A value of n data pages holds more than D - 32 + (n - 2) D and at most
// D - 32 + (n - 1) D bytes. Everything read back is checked against these
// rules before any page is freed or a value handed out: a value that breaks
// them raises 20390, and removing it frees nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/page_item_id.h"
#include "engine/disk/small_blob_page.h"

namespace qvt {

class TQVTPage;
class TQVTPageManager;

inline constexpr int32_t kLargeBlobListInfoOffset = 22;
inline constexpr int32_t kLargeBlobImageOffset = 32;

// Where a large value's pages are, as read and checked from its first page.
struct TQVTLargeBlobPages {
  TQVTBlobValueHeader Header;
  std::vector<int32_t> DataPages;  // in image order, the first page first
  std::vector<int32_t> ListPages;  // the pages holding the page list, in order
};

// ObjectID below: the owning table's. New pages carry it in their page
// header; every page read must carry it or -1 (pages stamped before), else the
// value is damaged. -1 stamps nothing and checks nothing.

// Raises 20390 for PageNo when Page carries another ObjectID than ObjectID
// (unless either is -1).
void CheckBlobPageOwner(const TQVTPage& Page, int32_t ObjectID, int32_t PageNo);

// Stores the cache's image on new pages in SessionID; returns (first page,
// 65535).
TQVTPageItemID WriteLargeBlob(TQVTPageManager& PageManager, int32_t SessionID,
                              const TQVTDiskBLOBCache& BlobCache, int32_t ObjectID = -1);
// Reads and checks the layout of the value whose first page is FirstPageNo.
TQVTLargeBlobPages ReadLargeBlobPages(TQVTPageManager& PageManager, int32_t SessionID,
                                      int32_t FirstPageNo, int32_t ObjectID = -1);
// Fills the cache with the value (Modified false).
void ReadLargeBlob(TQVTPageManager& PageManager, int32_t SessionID, int32_t FirstPageNo,
                   TQVTDiskBLOBCache& BlobCache, int32_t ObjectID = -1);
// Removes every data page and page list page of the value in SessionID,
// after the whole layout was read and checked.
void RemoveLargeBlob(TQVTPageManager& PageManager, int32_t SessionID, int32_t FirstPageNo,
                     int32_t ObjectID = -1);

}  // namespace qvt
