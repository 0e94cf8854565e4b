// The BLOB manager of a disk table: where the table's BLOB values are
// stored, and the cache entries of the values read or written through the
// table's record buffers.
//
// A value of image size S goes to a shared BLOB page when S + 24 is less than
// the page data size (found through the table's BLOB page index, which lists
// the bytes used on each shared page), otherwise to its own page chain
// (large_blob_value.h). A stored value is named by its location: (page,
// entry ID) on a shared page, (first page, 65535) on a chain; page number 0
// or -1 names no stored value, and a removed value leaves (-1, 65535).
//
// Item number 255 is given out by older files to either form and never by
// this manager. For such a location the first page is read as a large
// value's and taken as one when (n - 2) D < DataSize < n D for its n data
// pages (D the page data size); otherwise, or when that reading fails, as a
// small value; when the chosen form then fails, the other is tried. Only a
// form whose whole layout checks is ever read or removed.
//
// Every BLOB page the manager adds carries the table's ObjectID in its page
// header; a value whose pages carry another table's ObjectID is damaged
// (20390) and is neither read nor removed. Pages with ObjectID -1 (written
// before BLOB pages were stamped) are accepted.
//
// Cache entries are named in record buffers by a 32-bit handle (never 0,
// never given out twice while the manager lives), so that a stale copy of a
// record buffer finds its own entry or none, never another one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/core/page_item_id.h"
#include "engine/disk/small_blob_page.h"
#include "engine/pages/blob_page_index.h"

namespace qvt {

class TQVTPageManager;

class TQVTDiskBlobManager {
 public:
  // ObjectID: the owning table's, stamped on every BLOB page it adds and
  // checked on every BLOB page it reads (-1: not stamped, not checked).
  explicit TQVTDiskBlobManager(TQVTPageManager* PageManager, int32_t ObjectID = -1);
  // Frees what is left; call Destroy first to have forgotten entries raised.
  ~TQVTDiskBlobManager();
  TQVTDiskBlobManager(const TQVTDiskBlobManager&) = delete;
  TQVTDiskBlobManager& operator=(const TQVTDiskBlobManager&) = delete;

  // Raises 20150 "Blob cache not released" while cache entries remain.
  void Destroy();

  // --- the BLOB page index -----------------------------------------------------------
  // Creates the index in session -2.
  void CreateBlobPageIndex();
  void OpenBlobPageIndex(int32_t RootPageNo) { FBlobPageIndex->OpenIndex(RootPageNo); }
  int32_t BlobPageIndexRootPageNo() const { return FBlobPageIndex->RootPageNo(); }
  TQVTBTreeBlobPageIndex& BlobPageIndex() const { return *FBlobPageIndex; }

  // --- cache entries -----------------------------------------------------------------
  // A new entry with a new handle, kept in FBlobCacheList until released.
  TQVTDiskBLOBCache* NewBlobCache(const void* Owner = nullptr);
  // Whether Cache is one of this manager's live entries.
  bool OwnsBlobCache(const TQVTDiskBLOBCache* Cache) const;
  // The live entry of Handle; nil for 0 and for a handle of no live entry.
  TQVTDiskBLOBCache* FindBlobCache(uint32_t Handle) const;
  // Frees an entry of this manager (nil and foreign pointers are ignored).
  void ReleaseBlobCache(TQVTDiskBLOBCache* Cache);
  // Frees every entry Owner made.
  void ReleaseBlobCachesOf(const void* Owner);
  void ReleaseAllBlobCaches() { FBlobCacheList.clear(); }
  int32_t BlobCacheCount() const { return static_cast<int32_t>(FBlobCacheList.size()); }

  // --- stored values -----------------------------------------------------------------
  // Stores the cache's image in SessionID and returns its location. An image
  // of size 0 is stored too (callers store no empty value: it is null).
  TQVTPageItemID StoreBlob(int32_t SessionID, const TQVTDiskBLOBCache& Cache);
  // Fills Cache (Modified false) with the value at Location. False when the
  // location names no value or its entry is missing; a damaged page raises
  // 20390.
  bool ReadStoredBlob(int32_t SessionID, TQVTPageItemID Location, TQVTDiskBLOBCache& Cache);
  // Removes the value at Location and sets Location to (-1, 65535). Nothing
  // is done for a location that names no value. A shared page left without
  // entries is removed; a missing entry raises 20171, a damaged page 20390,
  // and in both cases nothing is freed.
  void RemoveStoredBlob(int32_t SessionID, TQVTPageItemID& Location);

  static bool NamesStoredValue(TQVTPageItemID Location) { return Location.PageNo > 0; }
  int32_t ObjectID() const { return FObjectID; }

 private:
  TQVTPageItemID StoreSmall(int32_t SessionID, const TQVTDiskBLOBCache& Cache);
  bool ReadSmall(int32_t SessionID, TQVTPageItemID Location, TQVTDiskBLOBCache& Cache);
  void RemoveSmall(int32_t SessionID, TQVTPageItemID Location);
  // The two-form reading of item number 255 (older files only).
  bool LooksLarge(int32_t SessionID, int32_t PageNo);

  TQVTPageManager* LPageManager;  // not owned
  int32_t FObjectID;
  // The live entries by handle.
  std::map<uint32_t, std::unique_ptr<TQVTDiskBLOBCache>> FBlobCacheList;
  uint32_t FLastHandle = 0;
  std::unique_ptr<TQVTBTreeBlobPageIndex> FBlobPageIndex;
};

}  // namespace qvt
