// The memory page manager: index pages of memory tables (and the in-memory
// pages of temporary tables) kept in plain memory buffers.
//
// Storage: one zero-filled PageSize buffer per page number in FDataPtrs,
// kept when the page is released so that the number reuses it, and one bit
// per page number in FAllocatedPageMap (set = in use). A new page takes the
// lowest clear number; page numbers are provided for in steps of
// FAllocateBy. Pages are 4096 bytes without a page header.
//
// Copy on write: a page read or added through the cache works on its own
// copy of the image; only InternalWritePage (a commit) stores it. A
// cancelled change (CancelChanges) therefore leaves the stored images as
// they were, and a number given back at cancel is never referenced by a
// stored image that the cancelled change had rewritten.
//
// Invariants: FAllocatedPageMap has FAllocatedPageCount bits, a multiple of
// FAllocateBy; PageCount equals its set bits; every number below
// LastAllocatedPageNo + 1 has a buffer in FDataPtrs.
//
// Saved stream (SaveToStream / LoadFromStream), little-endian:
//   int32 FAllocatedPageCount, int32 LastAllocatedPageNo, int32 FAllocateBy,
//   uint16 PageSize, uint16 PageHeaderSize, int32 PageCount,
//   the allocation map (int32 bit count, int32 set bits, ceil(bits/8) bytes),
//   then FAllocatedPageCount page images of PageSize bytes in page order.
//
// No lock of its own: callers hold the lock of the database object that owns
// the table.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pages/page_manager.h"
#include "engine/types/bits_array.h"

namespace qvt {

class TQVTMemoryPageManager : public TQVTPageManager {
 public:
  static constexpr uint16_t kMemoryPageSize = 4096;
  static constexpr int32_t kDefaultAllocateBy = 50;

  // Create: an empty map and storage, 4096-byte pages, FAllocateBy 50.
  TQVTMemoryPageManager();
  // Destroy: every stored buffer and the map are freed.
  ~TQVTMemoryPageManager() override;

  void LoadFromStream(TQVTStream* Stream) override;
  void SaveToStream(TQVTStream* Stream) override;
  void InternalAddPage(TQVTPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TQVTPage* aPage) override;
  void InternalWritePage(TQVTPage* aPage) override;

  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  int32_t AllocateBy() const { return FAllocateBy; }
  int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
  const TQVTBitsArray& AllocatedPageMap() const { return FAllocatedPageMap; }
  // The stored image of PageNo (nil beyond the storage); for inspection.
  const uint8_t* StoredPage(int32_t PageNo) const;
  int32_t StoredPageCount() const { return static_cast<int32_t>(FDataPtrs.size()); }

 private:
  bool IsAllocated(int32_t PageNo) const;
  void FreeStorage();
  // Grows FDataPtrs to at least Count zero-filled buffers.
  void GrowStorage(int32_t Count);

  TQVTBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FAllocateBy = kDefaultAllocateBy;
  // -1 until the first page is handed out.
  int32_t FLastAllocatedPageNo = -1;
  // Owned memory-manager blocks of PageSize bytes.
  std::vector<uint8_t*> FDataPtrs;
};

}  // namespace qvt
