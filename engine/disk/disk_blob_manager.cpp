/*
 * Stores, reads and removes BLOB values on pages, and keeps the list of BLOB caches that callers
 * work with. Size decides the form of a new value: small ones share a page tracked by the BLOB
 * page index, larger ones go to the large-value functions. The returned location names the page
 * and item, and the item number later selects the matching read or removal. When that number is
 * ambiguous, the page contents suggest which form to try first. For small values, page and index
 * must agree, so both are changed in each store and removal.
 */
#include "engine/disk/disk_blob_manager.h"

#include <algorithm>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/disk/disk_blob_errors.h"
#include "engine/disk/large_blob_value.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_manager.h"
#include "engine/pages/page_ref.h"

namespace qvt {

namespace {
constexpr int32_t kEntryOverhead = TQVTBlobValueHeader::kEncodedLength;
constexpr int32_t kCreateSessionID = -2;
}  // namespace

TQVTDiskBlobManager::TQVTDiskBlobManager(TQVTPageManager* PageManager, int32_t ObjectID)
    : LPageManager(PageManager),
      FObjectID(ObjectID),
      FBlobPageIndex(std::make_unique<TQVTBTreeBlobPageIndex>(PageManager)) {}

TQVTDiskBlobManager::~TQVTDiskBlobManager() = default;

// Raises while caches are still listed. The destructor makes no such check; it just frees what the
// list holds.
void TQVTDiskBlobManager::Destroy() {
  if (!FBlobCacheList.empty()) QVTRaise(kQVTErrBlobCacheNotReleased, kQVTMsgBlobCacheNotReleased);
}

void TQVTDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex->CreateIndex(kCreateSessionID); }

TQVTDiskBLOBCache* TQVTDiskBlobManager::NewBlobCache(const void* Owner) {
  // Handle 0 is skipped because FindBlobCache treats it as no cache. Handles still listed are
  // passed over too, in case the counter comes round to them.
  do {
    ++FLastHandle;
  } while (FLastHandle == 0 || FBlobCacheList.count(FLastHandle) != 0);
  auto entry = std::make_unique<TQVTDiskBLOBCache>();
  entry->Handle = FLastHandle;
  entry->Owner = Owner;
  // Taken before the move into the list, which then owns the entry. The pointer stays valid until
  // the entry is released.
  TQVTDiskBLOBCache* result = entry.get();
  FBlobCacheList.emplace(FLastHandle, std::move(entry));
  return result;
}

bool TQVTDiskBlobManager::OwnsBlobCache(const TQVTDiskBLOBCache* Cache) const {
  // Compared by address only: a released entry must not be read.
  return Cache != nullptr && std::any_of(FBlobCacheList.begin(), FBlobCacheList.end(),
                                         [&](const auto& c) { return c.second.get() == Cache; });
}

TQVTDiskBLOBCache* TQVTDiskBlobManager::FindBlobCache(uint32_t Handle) const {
  if (Handle == 0) return nullptr;
  auto it = FBlobCacheList.find(Handle);
  return it == FBlobCacheList.end() ? nullptr : it->second.get();
}

// Erasing destroys the entry, so other pointers to it must not be used afterwards. A pointer that
// is not listed changes nothing.
void TQVTDiskBlobManager::ReleaseBlobCache(TQVTDiskBLOBCache* Cache) {
  for (auto it = FBlobCacheList.begin(); it != FBlobCacheList.end(); ++it)
    if (it->second.get() == Cache) {
      FBlobCacheList.erase(it);
      return;
    }
}

void TQVTDiskBlobManager::ReleaseBlobCachesOf(const void* Owner) {
  // The loop goes on from the iterator that erase returns, since the erased one can no longer be
  // advanced.
  for (auto it = FBlobCacheList.begin(); it != FBlobCacheList.end();)
    it = it->second->Owner == Owner ? FBlobCacheList.erase(it) : std::next(it);
}

// --- storing ------------------------------------------------------------------------------------

TQVTPageItemID TQVTDiskBlobManager::StoreBlob(int32_t SessionID, const TQVTDiskBLOBCache& Cache) {
  if (IsSmallBlob(static_cast<int64_t>(Cache.BlobData.size()), LPageManager->PageDataSize()))
    return StoreSmall(SessionID, Cache);
  return WriteLargeBlob(*LPageManager, SessionID, Cache, FObjectID);
}

TQVTPageItemID TQVTDiskBlobManager::StoreSmall(int32_t SessionID, const TQVTDiskBLOBCache& Cache) {
  // The space a value takes is its data plus one encoded header. The same amount is used to search
  // the index and to record the value there, so the two stay in step.
  const int32_t amount = static_cast<int32_t>(Cache.BlobData.size()) + kEntryOverhead;
  int32_t pageNo = -1;
  TQVTPageRef page;
  // Stays 0 for a new page, which the index does not list yet.
  int32_t listed = 0;
  if (FBlobPageIndex->FindPageForNewBlob(SessionID, amount, pageNo)) {
    page = TQVTPageRef::Get(*LPageManager, SessionID, pageNo, ptTableBlob, true);
    // Checked before the page is changed, so a value is not added to a page of another object.
    CheckBlobPageOwner(*page, FObjectID, pageNo);
    listed = FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, pageNo);
  } else {
    page = TQVTPageRef::Add(*LPageManager, SessionID, ptTableBlob);
    TQVTDiskPageHeader header = page->PageHeader();
    header.ObjectID = FObjectID;
    page->SetPageHeader(header);
    // The new page must read as empty to pass the check below against a listed amount of 0.
    std::fill_n(page->PageData(), page->PageDataSize(), uint8_t{0});
    pageNo = page->PageNo();
  }
  TQVTPageItemID location;
  {
    // UsedSize includes 2 bytes that the index leaves out, so a page listed with 100 bytes must
    // report 102.
    TQVTSmallBlobPage view(page.get());
    // The page must hold what the index says it holds.
    if (view.UsedSize() - 2 != listed)
      QVTRaise(kQVTErrBlobPageDamaged, kQVTMsgBlobPageDamaged, pageNo,
               "its entries do not match the BLOB page index");
    view.AddBlob(Cache, location, listed);
  }
  // The view on the page has ended with its block, so the page can be released. The index is
  // updated only after the value is on the page; an exception in AddBlob skips this.
  page.Reset();
  FBlobPageIndex->AddBlob(SessionID, amount, pageNo);
  return location;
}

// --- reading ------------------------------------------------------------------------------------

bool TQVTDiskBlobManager::LooksLarge(int32_t SessionID, int32_t PageNo) {
  // Reads the page as if it began a large value and tests whether the stored page count suits the
  // stored size. The result is only a guess for choosing an order, so an error here counts as not
  // large instead of reaching the caller.
  try {
    TQVTPageRef page =
        TQVTPageRef::Get(*LPageManager, SessionID, PageNo, TQVTPageManager::kAnyPageType, true);
    if (page->PageHeader().PageType != ptTableBlob) return false;
    const int64_t d = LPageManager->PageDataSize();
    const int64_t size = TQVTBlobValueHeader::DecodeFrom(page->PageData()).DataSize;
    const int64_t pages = DecodeInt32(page->PageData() + kLargeBlobListInfoOffset + 6);
    // With 1000 data bytes a page and a count of 3, sizes from 1001 to 2999 are accepted. The
    // products are computed in 64 bits, so a wild page count cannot overflow them.
    return (pages - 2) * d < size && size < pages * d;
  } catch (const EQVTException&) {
    return false;
  }
}

bool TQVTDiskBlobManager::ReadSmall(int32_t SessionID, TQVTPageItemID Location,
                                    TQVTDiskBLOBCache& Cache) {
  TQVTPageRef page = TQVTPageRef::Get(*LPageManager, SessionID, Location.PageNo,
                                      TQVTPageManager::kAnyPageType, true);
  // The page was fetched with any type allowed, so a wrong type is reported here with the BLOB
  // error and the page number.
  if (page->PageHeader().PageType != ptTableBlob)
    QVTRaise(kQVTErrBlobPageDamaged, kQVTMsgBlobPageDamaged, Location.PageNo,
             "the value's page is not a BLOB page");
  CheckBlobPageOwner(*page, FObjectID, Location.PageNo);
  return TQVTSmallBlobPage(page.get()).ReadBlob(Cache, Location);
}

bool TQVTDiskBlobManager::ReadStoredBlob(int32_t SessionID, TQVTPageItemID Location,
                                         TQVTDiskBLOBCache& Cache) {
  // A location that names no value gives false and is not an error.
  if (!NamesStoredValue(Location)) return false;
  if (Location.PageItemNo == kLargeBlobItemNo) {
    ReadLargeBlob(*LPageManager, SessionID, Location.PageNo, Cache, FObjectID);
    return true;
  }
  if (Location.PageItemNo != kAmbiguousBlobItemNo) return ReadSmall(SessionID, Location, Cache);
  // An older file: try the likelier form first, then the other.
  const bool large = LooksLarge(SessionID, Location.PageNo);
  try {
    if (large) {
      ReadLargeBlob(*LPageManager, SessionID, Location.PageNo, Cache, FObjectID);
      return true;
    }
    // Both a false result and an exception lead on to the other form.
    if (ReadSmall(SessionID, Location, Cache)) return true;
  } catch (const EQVTException&) {
  }
  // The second attempt runs outside the try block, so its failure is the one the caller sees.
  if (large) return ReadSmall(SessionID, Location, Cache);
  ReadLargeBlob(*LPageManager, SessionID, Location.PageNo, Cache, FObjectID);
  return true;
}

// --- removing -----------------------------------------------------------------------------------

void TQVTDiskBlobManager::RemoveSmall(int32_t SessionID, TQVTPageItemID Location) {
  int32_t size = 0;
  bool empty = false;
  {
    TQVTPageRef page = TQVTPageRef::Get(*LPageManager, SessionID, Location.PageNo,
                                        TQVTPageManager::kAnyPageType, true);
    if (page->PageHeader().PageType != ptTableBlob)
      QVTRaise(kQVTErrBlobPageDamaged, kQVTMsgBlobPageDamaged, Location.PageNo,
               "the value's page is not a BLOB page");
    CheckBlobPageOwner(*page, FObjectID, Location.PageNo);
    TQVTSmallBlobPage view(page.get());
    // Checked before the page changes, so that a failure leaves both as they were.
    if (FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, Location.PageNo) !=
        view.UsedSize() - 2)
      QVTRaise(kQVTErrBlobPageDamaged, kQVTMsgBlobPageDamaged, Location.PageNo,
               "its entries do not match the BLOB page index");
    // Sets size to the space the entry took, which the index must give up below.
    view.DeleteBlob(Location, size);
    empty = view.BlobCount() == 0;
  }
  // The page reference ended with the block above, so the page is no longer held here when an
  // empty one is removed. The index entry is reduced first, while the page still exists.
  FBlobPageIndex->DeleteBlob(SessionID, size, Location.PageNo);
  if (empty) LPageManager->RemovePage(SessionID, Location.PageNo);
}

void TQVTDiskBlobManager::RemoveStoredBlob(int32_t SessionID, TQVTPageItemID& Location) {
  if (!NamesStoredValue(Location)) return;
  if (Location.PageItemNo == kLargeBlobItemNo) {
    RemoveLargeBlob(*LPageManager, SessionID, Location.PageNo, FObjectID);
  } else if (Location.PageItemNo != kAmbiguousBlobItemNo) {
    RemoveSmall(SessionID, Location);
  } else {
    // Both forms check their whole layout before they free anything, so a
    // failed attempt has changed nothing.
    const bool large = LooksLarge(SessionID, Location.PageNo);
    bool done = false;
    try {
      if (large)
        RemoveLargeBlob(*LPageManager, SessionID, Location.PageNo, FObjectID);
      else
        RemoveSmall(SessionID, Location);
      done = true;
    } catch (const EQVTException&) {
    }
    // As in reading, the second form is tried outside the try block, so its error reaches the
    // caller.
    if (!done) {
      if (large)
        RemoveSmall(SessionID, Location);
      else
        RemoveLargeBlob(*LPageManager, SessionID, Location.PageNo, FObjectID);
    }
  }
  // Reached only after a successful removal. If an exception leaves earlier, Location still names
  // the value.
  Location = TQVTPageItemID(-1, 0xFFFF);
}

}  // namespace qvt
