/*
 * Stores one large BLOB across pages, and reads or removes it again. The first page holds the
 * value header, the place of the page list and the start of the image; further data pages hold
 * only image bytes. The list of data page numbers follows the image on the last data page if an
 * entry fits, and continues on pages linked by NextPageNo. The reader and the remover both go
 * through ReadLayout, which raises an error on a damaged value before the cache is changed or a
 * page removed.
 */
#include "engine/disk/large_blob_value.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/disk/disk_blob_errors.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_manager.h"
#include "engine/pages/page_ref.h"

namespace qvt {

namespace {

constexpr int32_t kEntrySize = 4;

// Image bytes that n data pages hold.
int64_t Capacity(int64_t Pages, int64_t D) {
  // With D = 4056 and the image at offset 32, one page holds 4024 bytes and two hold 8080. Zero
  // pages need their own case, since the formula would give -32.
  return Pages <= 0 ? 0 : D - kLargeBlobImageOffset + (Pages - 1) * D;
}

[[noreturn]] void Damaged(int32_t PageNo, const std::string& Why) {
  QVTRaise(kQVTErrBlobPageDamaged, kQVTMsgBlobPageDamaged, PageNo, Why);
}

// Pins PageNo and checks that it is a BLOB page of ObjectID's table.
TQVTPageRef FetchBlobPage(TQVTPageManager& PM, int32_t SessionID, int32_t PageNo,
                          int32_t FirstPageNo, const char* What, int32_t ObjectID) {
  if (PageNo < 1)
    Damaged(FirstPageNo,
            std::string("the value names page ") + std::to_string(PageNo) + " as " + What);
  // Any page type is let through here, so that a wrong one reaches the check below and is reported
  // with the value's first page.
  TQVTPageRef page = TQVTPageRef::Get(PM, SessionID, PageNo, TQVTPageManager::kAnyPageType, true);
  if (page->PageHeader().PageType != ptTableBlob)
    Damaged(FirstPageNo, std::string("the value names page ") + std::to_string(PageNo) + " as " +
                             What + ", which is not a BLOB page");
  const int32_t owner = page->PageHeader().ObjectID;
  // An ObjectID of -1 on either side means there is no owner to compare, and the check is skipped.
  if (ObjectID != -1 && owner != -1 && owner != ObjectID)
    Damaged(FirstPageNo, std::string("the value names page ") + std::to_string(PageNo) + " as " +
                             What + ", which belongs to the table of ObjectID " +
                             std::to_string(owner));
  return page;
}

TQVTPageRef AddBlobPage(TQVTPageManager& PM, int32_t SessionID, int32_t ObjectID) {
  TQVTPageRef page = TQVTPageRef::Add(PM, SessionID, ptTableBlob);
  TQVTDiskPageHeader header = page->PageHeader();
  header.ObjectID = ObjectID;
  page->SetPageHeader(header);
  // The whole data area is zeroed, so bytes behind the image or the list have a fixed value.
  std::fill_n(page->PageData(), page->PageDataSize(), uint8_t{0});
  return page;
}

}  // namespace

// Applies the owner rule of FetchBlobPage to a page the caller already holds.
void CheckBlobPageOwner(const TQVTPage& Page, int32_t ObjectID, int32_t PageNo) {
  const int32_t owner = Page.PageHeader().ObjectID;
  if (ObjectID != -1 && owner != -1 && owner != ObjectID)
    Damaged(PageNo, "the page belongs to the table of ObjectID " + std::to_string(owner));
}

TQVTPageItemID WriteLargeBlob(TQVTPageManager& PM, int32_t SessionID,
                              const TQVTDiskBLOBCache& BlobCache, int32_t ObjectID) {
  const int64_t d = PM.PageDataSize();
  const uint8_t* image = BlobCache.BlobData.data();
  const int64_t size = static_cast<int64_t>(BlobCache.BlobData.size());
  std::vector<int32_t> dataPages;

  // The first page stays pinned to the end, because the place and length of the list are known
  // only after the other pages are written.
  TQVTPageRef first = AddBlobPage(PM, SessionID, ObjectID);
  const int32_t firstPageNo = first->PageNo();
  dataPages.push_back(firstPageNo);
  TQVTBlobValueHeader header;
  header.NumBlocks = BlobCache.NumBlocks;
  header.DataSize = size;
  header.UncompressedSize = BlobCache.UncompressedSize;
  header.EncodeTo(first->PageData());

  // The image: from offset 32 of the first page, then whole pages.
  int64_t done = std::min(size, d - kLargeBlobImageOffset);
  if (done > 0) std::memcpy(first->PageData() + kLargeBlobImageOffset, image, done);
  int64_t lastEnd = kLargeBlobImageOffset + done;  // used bytes of the last data page
  TQVTPageRef last;                                // the last data page after the first
  while (done < size) {
    // Assigning to last lets go of the data page before it, so a long value does not keep all its
    // pages pinned.
    last = AddBlobPage(PM, SessionID, ObjectID);
    dataPages.push_back(last->PageNo());
    const int64_t part = std::min(size - done, d);
    std::memcpy(last->PageData(), image + done, static_cast<size_t>(part));
    done += part;
    lastEnd = part;
  }
  TQVTPage* lastPage = last ? last.get() : first.get();

  // The page list: after the image when an entry fits there.
  TQVTPageRef extra;
  TQVTPage* listPage = lastPage;
  int64_t offset = lastEnd;
  // With D = 4056 an image of 8080 bytes fills its second page, so the list starts on a page of
  // its own. One of 8076 bytes ends at 4052: the first entry still fits and the second opens a new
  // list page.
  if (offset + kEntrySize > d) {
    extra = AddBlobPage(PM, SessionID, ObjectID);
    listPage = extra.get();
    offset = 0;
  }
  // The start of the list is saved now, because the loop moves both listPage and offset.
  const int32_t listPageNo = listPage->PageNo();
  const int64_t listOffset = offset;
  for (size_t i = 0; i < dataPages.size(); ++i) {
    if (offset + kEntrySize > d) {
      TQVTPageRef next = AddBlobPage(PM, SessionID, ObjectID);
      // The link is set while the old list page is still held. The first time, that page may be
      // the last data page, which then carries NextPageNo itself.
      TQVTDiskPageHeader h = listPage->PageHeader();
      h.NextPageNo = next->PageNo();
      listPage->SetPageHeader(h);
      extra = std::move(next);  // releases the previous extra list page
      listPage = extra.get();
      offset = 0;
    }
    EncodeInt32(listPage->PageData() + offset, dataPages[i]);
    offset += kEntrySize;
  }

  // Ten bytes in front of the image: list page number (4), offset in that page (2) and number of
  // data pages (4).
  uint8_t* info = first->PageData() + kLargeBlobListInfoOffset;
  EncodeInt32(info, listPageNo);
  EncodeFixed16(info + 4, static_cast<uint16_t>(listOffset));
  EncodeInt32(info + 6, static_cast<int32_t>(dataPages.size()));
  first->SetIsDirty(true);
  return TQVTPageItemID(firstPageNo, kLargeBlobItemNo);
}

namespace {

// ReadLargeBlobPages; the data pages after the first are fetched and checked
// only with FetchDataPages (a reader that fetches each of them anyway checks
// them then, and reads every page once).
TQVTLargeBlobPages ReadLayout(TQVTPageManager& PM, int32_t SessionID, int32_t FirstPageNo,
                              int32_t ObjectID, bool FetchDataPages) {
  const int64_t d = PM.PageDataSize();
  TQVTLargeBlobPages result;
  int32_t listPageNo;
  int64_t listOffset, count;
  {
    // The block drops the pin on the first page as soon as its fields are copied out.
    TQVTPageRef first =
        FetchBlobPage(PM, SessionID, FirstPageNo, FirstPageNo, "its first page", ObjectID);
    const uint8_t* data = first->PageData();
    result.Header = TQVTBlobValueHeader::DecodeFrom(data);
    listPageNo = DecodeInt32(data + kLargeBlobListInfoOffset);
    listOffset = DecodeFixed16(data + kLargeBlobListInfoOffset + 4);
    count = DecodeInt32(data + kLargeBlobListInfoOffset + 6);
  }
  // The size must need exactly count pages: with D = 4056, two pages are right for 4025 to 8080
  // bytes and wrong for 4024 or 8081.
  const int64_t size = result.Header.DataSize;
  // Every data page holds at least one image byte and the list one entry per
  // page, so the counts are bounded by what the size asks for.
  if (count < 1 || size < 0 || size > Capacity(count, d) || size <= Capacity(count - 1, d))
    Damaged(FirstPageNo, "its stored size " + std::to_string(size) + " does not fill " +
                             std::to_string(count) + " data pages");
  if (result.Header.NumBlocks < 0 || result.Header.UncompressedSize < 0)
    Damaged(FirstPageNo, "its header holds a negative size");

  std::set<int32_t> listSeen;
  TQVTPageRef list;
  int64_t offset = listOffset;
  for (int64_t i = 0; i < count; ++i) {
    if (i == 0 || offset + kEntrySize > d) {
      if (i > 0) {
        listPageNo = list->PageHeader().NextPageNo;
        offset = 0;
      }
      // A link back to an earlier list page is stopped here, before its entries are read again.
      if (!listSeen.insert(listPageNo).second)
        Damaged(FirstPageNo,
                "its page list links to page " + std::to_string(listPageNo) + " a second time");
      // The next page number has already been read, so the old page is released first and one list
      // page is pinned at a time.
      list.Reset();
      list = FetchBlobPage(PM, SessionID, listPageNo, FirstPageNo, "a page list page", ObjectID);
      if (offset + kEntrySize > d)
        Damaged(FirstPageNo, "its page list starts beyond the data area");
      result.ListPages.push_back(listPageNo);
    }
    result.DataPages.push_back(DecodeInt32(list->PageData() + offset));
    offset += kEntrySize;
  }
  list.Reset();
  if (result.DataPages.front() != FirstPageNo)
    Damaged(FirstPageNo, "its page list does not begin with its first page");
  std::set<int32_t> dataSeen;
  for (int32_t p : result.DataPages) {
    if (!dataSeen.insert(p).second)
      Damaged(FirstPageNo, "its page list names page " + std::to_string(p) + " twice");
    // The fetched page is dropped at once; the call is made for its checks alone.
    if (FetchDataPages) FetchBlobPage(PM, SessionID, p, FirstPageNo, "a data page", ObjectID);
  }
  for (size_t i = 0; i < result.ListPages.size(); ++i) {
    // Only the start of the list may share a page, and only with the last data page, where the
    // writer puts it behind the image.
    const bool sharedWithData = i == 0 && result.ListPages[0] == result.DataPages.back();
    if (!sharedWithData && dataSeen.count(result.ListPages[i]) != 0)
      Damaged(FirstPageNo,
              "its page list lies on data page " + std::to_string(result.ListPages[i]));
  }
  return result;
}

}  // namespace

TQVTLargeBlobPages ReadLargeBlobPages(TQVTPageManager& PM, int32_t SessionID, int32_t FirstPageNo,
                                      int32_t ObjectID) {
  return ReadLayout(PM, SessionID, FirstPageNo, ObjectID, true);
}

void ReadLargeBlob(TQVTPageManager& PM, int32_t SessionID, int32_t FirstPageNo,
                   TQVTDiskBLOBCache& BlobCache, int32_t ObjectID) {
  const int64_t d = PM.PageDataSize();
  const TQVTLargeBlobPages pages = ReadLayout(PM, SessionID, FirstPageNo, ObjectID, false);
  const int64_t size = pages.Header.DataSize;
  // Each data page is fetched (and checked) once, its bytes appended: the
  // image is not cleared first.
  std::vector<uint8_t> image;
  image.reserve(static_cast<size_t>(size));
  int64_t done = 0;
  for (size_t i = 0; i < pages.DataPages.size() && done < size; ++i) {
    TQVTPageRef page =
        FetchBlobPage(PM, SessionID, pages.DataPages[i], FirstPageNo, "a data page", ObjectID);
    // Only the first page has header bytes to skip: an image of 5000 bytes takes 4024 from it and
    // 976 from the second when D = 4056.
    const int64_t from = i == 0 ? kLargeBlobImageOffset : 0;
    const int64_t part = std::min(size - done, d - from);
    const uint8_t* bytes = page->PageData() + from;
    image.insert(image.end(), bytes, bytes + part);
    done += part;
  }
  // The cache is changed only after the last page was read, so an error on the way leaves its old
  // contents.
  BlobCache.NumBlocks = pages.Header.NumBlocks;
  BlobCache.UncompressedSize = pages.Header.UncompressedSize;
  BlobCache.BlobData = std::move(image);
  BlobCache.Modified = false;
}

void RemoveLargeBlob(TQVTPageManager& PM, int32_t SessionID, int32_t FirstPageNo,
                     int32_t ObjectID) {
  // Each page is fetched and checked before the first is removed, so a damaged value is refused
  // whole.
  const TQVTLargeBlobPages pages = ReadLargeBlobPages(PM, SessionID, FirstPageNo, ObjectID);
  for (int32_t p : pages.DataPages) PM.RemovePage(SessionID, p);
  for (size_t i = 0; i < pages.ListPages.size(); ++i) {
    // The page shared by image and list was already removed with the data pages and must not be
    // removed twice.
    if (i == 0 && pages.ListPages[0] == pages.DataPages.back()) continue;
    PM.RemovePage(SessionID, pages.ListPages[i]);
  }
}

}  // namespace qvt
