/*
 * Stores pages in memory up to a limit and puts later ones in a spill file. Adding a page picks
 * its place and sets its bit in the allocation map. Reading, writing and removing raise when that
 * bit is clear, then go by the page number to tell a memory page from a file page.
 */
#include "engine/memtemp/temporary_page_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/memtemp/temporary_errors.h"
#include "engine/pages/page.h"
#include "platform/os/memory_status.h"

namespace qvt {

TQVTTemporaryPageManager::TQVTTemporaryPageManager(bool DisableTempFiles, bool EncryptSpillFile)
    : FMemoryPageManager(std::make_unique<TQVTMemoryPageManager>()),
      FDisableTempFiles(DisableTempFiles),
      FEncryptSpillFile(EncryptSpillFile) {
  SetPageGeometry(kTemporaryPageSize, 0);
  // The smaller of a tenth of free memory and the limit of all temporary tables. Less than one
  // page gives 0, which sends pages to the file from the start unless files are disabled.
  const int64_t bytes = std::min(GetFreeMemorySize() / 10, TemporaryTableMemoryLimit());
  FMaxMemoryPageCount =
      static_cast<int32_t>(std::min<int64_t>(bytes / kTemporaryPageSize, INT32_MAX));
}

TQVTTemporaryPageManager::~TQVTTemporaryPageManager() {
  // The cached page objects own copies only; the base frees them.
}

void TQVTTemporaryPageManager::MarkAllocated(int32_t PageNo) {
  // Growing by half plus 64 bits keeps resizes rare: 0 bits become 64, and page 64 makes them 160.
  if (PageNo >= FAllocatedPageMap.BitCount())
    FAllocatedPageMap.SetSize(std::max(PageNo + 1, FAllocatedPageMap.BitCount() * 3 / 2 + 64));
  FAllocatedPageMap.SetBit(PageNo, true);
  // A high mark that removing a page does not lower, so the numbers of removed file pages are not
  // used again.
  FAllocatedPageCount = std::max(FAllocatedPageCount, PageNo + 1);
  SetPageCount(GetPageCount() + 1);
}

TQVTSpillFile& TQVTTemporaryPageManager::File() {
  if (!FTempPageFile) FTempPageFile = std::make_unique<TQVTSpillFile>(FEncryptSpillFile);
  EncryptIfRequired(FTempPageFile);
  return *FTempPageFile;
}

void TQVTTemporaryPageManager::InternalAddPage(TQVTPage* aPage) {
  if (FDisableTempFiles || FAllocatedPageCount < FMaxMemoryPageCount) {
    // The inner manager provides storage 50 pages at a time, when every
    // stored page is in use: that step comes from the budget first.
    const int64_t stored = FMemoryPageManager->StoredPageCount();
    const bool grows = InnerPageCount() >= stored;
    const int64_t need =
        (stored + (grows ? TQVTMemoryPageManager::kDefaultAllocateBy : 0)) * kTemporaryPageSize;
    // With 50 pages stored and in use, this asks for 100 pages in total.
    if (need > FReservation.Bytes() && !FReservation.ResizeTo(need)) {
      if (FDisableTempFiles)
        QVTRaise(kErrTempMemoryLimit, kMsgTempMemoryLimit, TemporaryTableMemoryLimit());
      // The budget of all temporary tables is spent: pages spill from here on.
      FMaxMemoryPageCount = FAllocatedPageCount;
    }
  }
  // Tested again because the limit may just have dropped to the current count, which sends this
  // page to the file.
  if (FDisableTempFiles || FAllocatedPageCount < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalAddPage(aPage);
    MarkAllocated(aPage->PageNo());
    return;
  }
  const int32_t pageNo = FAllocatedPageCount;
  if (pageNo == INT32_MAX) QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "add page", "too many");
  TQVTSpillFile& file = File();
  const int64_t needed = (int64_t{pageNo} + 1) * kTemporaryPageSize;
  const int64_t size = file.Size();
  // Grows by half, cut to whole pages, so that few additions resize the file: page 10 needs 11
  // pages and gets 16. A resize that raises leaves the map unchanged, as the page is marked
  // afterwards.
  if (size < needed) file.SetSize(needed * 3 / 2 / kTemporaryPageSize * kTemporaryPageSize);
  MarkAllocated(pageNo);
  aPage->SetPageNo(pageNo);
  aPage->AllocPageBuffer();
}

void TQVTTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsAllocated(PageNo)) QVTRaise(kErrTempReadUnallocatedPage, kMsgTempPageNotReleased);
  SetPageCount(GetPageCount() - 1);
  FAllocatedPageMap.SetBit(PageNo, false);
  if (IsMemoryPage(PageNo)) FMemoryPageManager->InternalRemovePage(PageNo);
}

bool TQVTTemporaryPageManager::InternalReadPage(TQVTPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsAllocated(pageNo)) QVTRaise(kErrTempReadUnallocatedPage, kMsgTempPageNotReleased);
  if (IsMemoryPage(pageNo)) return FMemoryPageManager->InternalReadPage(aPage);
  if (!FTempPageFile) QVTRaise(kErrTempNoSpillFile, kMsgTempNoSpillFile);
  if (aPage->PageBuffer() == nullptr || !aPage->OwnBuffer()) aPage->AllocPageBuffer();
  // A short read returns false, while a short write in InternalWritePage raises.
  return FTempPageFile->ReadAt(int64_t{pageNo} * kTemporaryPageSize, aPage->PageBuffer(),
                               kTemporaryPageSize) == kTemporaryPageSize;
}

void TQVTTemporaryPageManager::InternalWritePage(TQVTPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsAllocated(pageNo)) QVTRaise(kErrTempWriteUnallocatedPage, kMsgTempPageNotReleased);
  if (IsMemoryPage(pageNo)) return FMemoryPageManager->InternalWritePage(aPage);
  if (File().WriteAt(int64_t{pageNo} * kTemporaryPageSize, aPage->PageBuffer(),
                     kTemporaryPageSize) != kTemporaryPageSize)
    QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "write page", "short write");
}

}  // namespace qvt
