/*
 * Keeps page images in plain buffers indexed by page number, beside a bitmap of the numbers in
 * use. Adding a page picks a number and makes sure a buffer exists, reading copies the stored
 * image into the page's own buffer, and writing copies it back. Removing only clears the bit and
 * lowers the page count. The saved stream holds the counters, the bitmap and one image per number,
 * and loading checks it all before it replaces the present storage.
 */
#include "engine/memtemp/memory_page_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/stream.h"
#include "engine/core/stream_io.h"
#include "engine/memtemp/memory_errors.h"
#include "engine/pages/page.h"

namespace qvt {

TQVTMemoryPageManager::TQVTMemoryPageManager() { SetPageGeometry(kMemoryPageSize, 0); }

TQVTMemoryPageManager::~TQVTMemoryPageManager() {
  // The cached page objects own copies only; the base frees them.
  FreeStorage();
}

void TQVTMemoryPageManager::FreeStorage() {
  for (uint8_t*& buffer : FDataPtrs) {
    void* p = buffer;
    try {
      MemoryManager().FreeAndNillMem(p);
    } catch (...) {
      // A damaged guard is reported by the memory manager's own checks; the
      // rest of the storage is freed all the same.
    }
    buffer = nullptr;
  }
  FDataPtrs.clear();
}

void TQVTMemoryPageManager::GrowStorage(int32_t Count) {
  // With the capacity reserved first, push_back cannot fail and lose the block just allocated.
  FDataPtrs.reserve(static_cast<size_t>(Count));
  while (static_cast<int32_t>(FDataPtrs.size()) < Count)
    FDataPtrs.push_back(static_cast<uint8_t*>(MemoryManager().AllocMem(PageSize())));
}

bool TQVTMemoryPageManager::IsAllocated(int32_t PageNo) const {
  // The range is tested before GetBit, so negative numbers and numbers past the map count as not
  // allocated.
  return PageNo >= 0 && PageNo < FAllocatedPageMap.BitCount() && FAllocatedPageMap.GetBit(PageNo);
}

const uint8_t* TQVTMemoryPageManager::StoredPage(int32_t PageNo) const {
  if (PageNo < 0 || PageNo >= static_cast<int32_t>(FDataPtrs.size())) return nullptr;
  return FDataPtrs[static_cast<size_t>(PageNo)];
}

void TQVTMemoryPageManager::InternalAddPage(TQVTPage* aPage) {
  int32_t pageNo = -1;
  // When no bit is clear, the number after the last one is taken and the map grows by FAllocateBy.
  // An empty manager gets page 0 and 50 bits; with pages 0 to 49 in use the next page is 50 and
  // the map grows to 100 bits.
  if (!FAllocatedPageMap.FindBit(false, pageNo)) {
    pageNo = FLastAllocatedPageNo + 1;
    if (pageNo >= FAllocatedPageCount) {
      const int32_t count = FAllocatedPageCount + FAllocateBy;
      FAllocatedPageMap.SetSize(count);
      FAllocatedPageCount = count;
    }
  }
  if (pageNo < GetPageCount() - 1 && FAllocatedPageMap.GetBit(pageNo))
    QVTRaise(kErrMemPageAllocation, kMsgMemPageNotReleased);
  // Buffers also grow by whole steps, so the first page creates 50 of them. This comes before the
  // bit and the page count change: if an allocation fails, the number is still free.
  if (pageNo >= static_cast<int32_t>(FDataPtrs.size()))
    GrowStorage(std::max(pageNo + 1, static_cast<int32_t>(FDataPtrs.size()) + FAllocateBy));
  FAllocatedPageMap.SetBit(pageNo, true);
  SetPageCount(GetPageCount() + 1);
  // A reused number lies below the last one and must not lower it.
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, pageNo);
  aPage->SetPageNo(pageNo);
  // The new page works on a zeroed copy of its own; the commit stores it.
  aPage->AllocPageBuffer();
}

void TQVTMemoryPageManager::InternalRemovePage(int32_t PageNo) {
  // Checked before the count changes, so a refused removal leaves the bookkeeping as it was.
  if (!IsAllocated(PageNo)) QVTRaise(kErrMemPageAllocation, kMsgMemPageNotReleased);
  SetPageCount(GetPageCount() - 1);
  FAllocatedPageMap.SetBit(PageNo, false);
  // The buffer stays for the next page of this number.
}

bool TQVTMemoryPageManager::InternalReadPage(TQVTPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsAllocated(pageNo)) QVTRaise(kErrMemReadUnallocatedPage, kMsgMemPageNotReleased);
  // A page without a buffer, or on one it does not own, gets its own first; otherwise the copy and
  // later edits could land in memory that belongs to something else.
  if (aPage->PageBuffer() == nullptr || !aPage->OwnBuffer()) aPage->AllocPageBuffer();
  std::memcpy(aPage->PageBuffer(), FDataPtrs[static_cast<size_t>(pageNo)], PageSize());
  return true;
}

void TQVTMemoryPageManager::InternalWritePage(TQVTPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsAllocated(pageNo)) QVTRaise(kErrMemWriteUnallocatedPage, kMsgMemPageNotReleased);
  uint8_t* stored = FDataPtrs[static_cast<size_t>(pageNo)];
  // A page that works directly on the stored image needs no copy, and memcpy must not be given
  // overlapping ranges.
  if (aPage->PageBuffer() != stored) std::memcpy(stored, aPage->PageBuffer(), PageSize());
}

// --- saved stream ----------------------------------------------------------------------------

namespace {

// The four helpers take an error code per item, so a short write or read tells which item failed.
void WriteI32(TQVTStream* Stream, int32_t Value, int32_t Code) {
  uint8_t b[4];
  EncodeFixed32(b, static_cast<uint32_t>(Value));
  SaveDataToStream(b, 4, Stream, Code);
}
void WriteU16(TQVTStream* Stream, uint16_t Value, int32_t Code) {
  uint8_t b[2];
  EncodeFixed16(b, Value);
  SaveDataToStream(b, 2, Stream, Code);
}
int32_t ReadI32(TQVTStream* Stream, int32_t Code) {
  uint8_t b[4];
  LoadDataFromStream(b, 4, Stream, Code);
  return static_cast<int32_t>(DecodeFixed32(b));
}
uint16_t ReadU16(TQVTStream* Stream, int32_t Code) {
  uint8_t b[2];
  LoadDataFromStream(b, 2, Stream, Code);
  return DecodeFixed16(b);
}
[[noreturn]] void RaiseInvalid(const char* Item, int32_t Value) {
  QVTRaise(kErrMemPageStreamInvalid, kMsgMemPageStreamInvalid, Item, Value);
}

}  // namespace

// The order of the items is the format: LoadFromStream reads them back in the same sequence.
void TQVTMemoryPageManager::SaveToStream(TQVTStream* Stream) {
  WriteI32(Stream, FAllocatedPageCount, kErrMemSaveAllocatedPageCount);
  WriteI32(Stream, FLastAllocatedPageNo, kErrMemSaveLastAllocatedPageNo);
  WriteI32(Stream, FAllocateBy, kErrMemSaveAllocateBy);
  WriteU16(Stream, FPageSize, kErrMemSavePageSize);
  WriteU16(Stream, FPageHeaderSize, kErrMemSavePageHeaderSize);
  WriteI32(Stream, GetPageCount(), kErrMemSavePageCount);
  FAllocatedPageMap.SaveToStream(Stream);
  std::vector<uint8_t> zero;
  // Runs over every number provided for, not just those in use, so the size follows from
  // FAllocatedPageCount alone. A released page is written with the image left in its buffer.
  for (int32_t i = 0; i < FAllocatedPageCount; ++i) {
    const uint8_t* image = StoredPage(i);
    if (image == nullptr) {
      // Numbers provided for but never handed out have no buffer yet.
      zero.assign(PageSize(), 0);
      image = zero.data();
    }
    SaveDataToStream(image, PageSize(), Stream, kErrMemSavePages);
  }
}

void TQVTMemoryPageManager::LoadFromStream(TQVTStream* Stream) {
  const int32_t allocated = ReadI32(Stream, kErrMemLoadAllocatedPageCount);
  const int32_t last = ReadI32(Stream, kErrMemLoadLastAllocatedPageNo);
  const int32_t allocateBy = ReadI32(Stream, kErrMemLoadAllocateBy);
  const uint16_t pageSize = ReadU16(Stream, kErrMemLoadPageSize);
  const uint16_t headerSize = ReadU16(Stream, kErrMemLoadPageHeaderSize);
  const int32_t pageCount = ReadI32(Stream, kErrMemLoadPageCount);
  // Everything read is outside input: the items must describe this manager's
  // geometry and agree with each other before anything is replaced.
  if (allocated < 0) RaiseInvalid("AllocatedPageCount", allocated);
  if (allocateBy < 1) RaiseInvalid("AllocateBy", allocateBy);
  if (pageSize != FPageSize) RaiseInvalid("PageSize", pageSize);
  if (headerSize != FPageHeaderSize) RaiseInvalid("PageHeaderSize", headerSize);
  // With 50 allocated numbers this accepts -1 to 49.
  if (last < -1 || last >= std::max(allocated, 1)) RaiseInvalid("LastAllocatedPageNo", last);
  TQVTBitsArray map;
  map.LoadFromStream(Stream);
  // The scan below and the copy of the bits index the map up to allocated, so the sizes must
  // match.
  if (map.BitCount() != allocated) RaiseInvalid("allocation map bit count", map.BitCount());
  if (map.NonZeroBitCount() != pageCount || pageCount < 0) RaiseInvalid("PageCount", pageCount);
  // Searches from the top and stops at the first set bit. Bits 0 and 1 set with a last number of 0
  // would be refused.
  int32_t highest = -1;
  for (int32_t i = allocated - 1; i >= 0 && highest < 0; --i)
    if (map.GetBit(i)) highest = i;
  if (highest > last) RaiseInvalid("LastAllocatedPageNo", last);
  // Compared before any page block is allocated, so a huge count in a short stream costs no
  // memory. The product is taken in 64 bits because it can exceed int32.
  const int64_t remaining = Stream->GetSize() - Stream->GetPosition();
  if (remaining < int64_t{allocated} * pageSize)
    QVTRaise(kErrMemLoadPages, kMsgCannotReadFromStream, Stream->GetPosition(), Stream->GetSize(),
             int64_t{allocated} * pageSize, remaining);

  // The blocks stay with these owners until all pages are read; a failed read frees them and
  // leaves the present storage alone.
  std::vector<std::unique_ptr<TQVTMemoryBlock>> blocks;
  blocks.reserve(static_cast<size_t>(allocated));
  for (int32_t i = 0; i < allocated; ++i) {
    blocks.push_back(std::make_unique<TQVTMemoryBlock>(pageSize));
    LoadDataFromStream(blocks.back()->Get(), pageSize, Stream, kErrMemLoadPages);
  }
  // The cached copies describe the old storage.
  DiscardAllPages();
  FreeStorage();
  FDataPtrs.reserve(blocks.size());
  for (auto& block : blocks) FDataPtrs.push_back(static_cast<uint8_t*>(block->Release()));
  // Going through size 0 drops the old bits, so that the loop sets exactly those of the loaded
  // map.
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(allocated);
  for (int32_t i = 0; i < allocated; ++i)
    if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
  FAllocatedPageCount = allocated;
  FAllocateBy = allocateBy;
  FLastAllocatedPageNo = last;
  SetPageCount(pageCount);
}

}  // namespace qvt
