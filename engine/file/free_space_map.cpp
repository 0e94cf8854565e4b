#include "engine/file/free_space_map.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/exception.h"
#include "engine/file/db_header.h"
#include "engine/file/disk_page_manager.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"

namespace qvt {

namespace {

constexpr int64_t kMaxPageNumberCount = std::numeric_limits<int32_t>::max();

// Bit n of a PFS page's data area.
bool TestBit(const uint8_t* data, int64_t bit) { return (data[bit / 8] >> (bit % 8) & 1) != 0; }

void ChangeBit(uint8_t* data, int64_t bit, bool value) {
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  if (value)
    data[bit / 8] |= mask;
  else
    data[bit / 8] &= static_cast<uint8_t>(~mask);
}

// Lowest clear bit of a byte that is not 0xFF.
int LowestClearBit(uint8_t byte) {
  for (int bit = 0; bit < 8; ++bit)
    if ((byte >> bit & 1) == 0) return bit;
  return -1;
}

}  // namespace

// --- geometry -------------------------------------------------------------------

TQVTFreeSpaceGeometry TQVTFreeSpaceGeometry::For(int32_t PageSize, int32_t PageCountInExtent) {
  const int64_t dataSize = static_cast<int64_t>(PageSize) - kPageHeaderSize;
  TQVTFreeSpaceGeometry g;
  g.PageCountInExtent = PageCountInExtent;
  g.PFSPagesAddressed = static_cast<int32_t>(dataSize * 8);
  g.EAMExtentsAddressed = static_cast<int32_t>(dataSize * 4);
  g.EAMPagesAddressed = static_cast<int32_t>(dataSize * 4 * PageCountInExtent);
  return g;
}

int64_t TQVTFreeSpaceGeometry::EAMPageNo(int64_t m) const {
  const int64_t at = m * EAMPagesAddressed;
  return at % PFSPagesAddressed == 0 ? at + 1 : at;
}

bool TQVTFreeSpaceGeometry::IsEAMPage(int64_t n) const {
  if (n < 0) return false;
  if (n % EAMPagesAddressed == 0 && n % PFSPagesAddressed != 0) return true;
  return n >= 1 && (n - 1) % EAMPagesAddressed == 0 && (n - 1) % PFSPagesAddressed == 0;
}

bool TQVTFreeSpaceGeometry::IsSystemPage(int64_t n) const {
  if (n < 0) return false;
  if (n % PFSPagesAddressed == 0 || n % EAMPagesAddressed == 0) return true;
  return n >= 1 && (n - 1) % PFSPagesAddressed == 0 && (n - 1) % EAMPagesAddressed == 0;
}

int64_t TQVTFreeSpaceGeometry::PFSPageCount(int64_t TotalPageCount) const {
  if (TotalPageCount <= 0) return 0;
  return (TotalPageCount - 1) / PFSPagesAddressed + 1;
}

int64_t TQVTFreeSpaceGeometry::EAMPageCount(int64_t TotalPageCount) const {
  if (TotalPageCount <= 0) return 0;
  const int64_t last = (TotalPageCount - 1) / EAMPagesAddressed;
  return last + (EAMPageNo(last) < TotalPageCount ? 1 : 0);
}

int32_t TQVTFreeSpaceGeometry::PagesStep(int32_t TotalPageCount) const {
  if (TotalPageCount == 0) return 6;
  return std::max(TotalPageCount / 10, PageCountInExtent);
}

TQVTFreeSpaceGeometry::TGrowth TQVTFreeSpaceGeometry::PlanGrowth(int32_t TotalPageCount,
                                                                 int32_t LastUsedPageNo,
                                                                 int32_t Step) const {
  const int64_t total = TotalPageCount;
  int64_t pageNo = static_cast<int64_t>(LastUsedPageNo) + 1;
  while (IsSystemPage(pageNo)) ++pageNo;
  int64_t step = Step;
  if (pageNo >= total + step) step = pageNo - total + 1;
  while (IsSystemPage(total + step - 1)) ++step;
  if (total + step > kMaxPageNumberCount)
    QVTRaise(kQVTErrFSMPageNumberRange, kQVTMsgFSMPageNumberRange,
             static_cast<int32_t>(kMaxPageNumberCount), TotalPageCount);
  return TGrowth{static_cast<int32_t>(pageNo), static_cast<int32_t>(step)};
}

int32_t TQVTFreeSpaceGeometry::PlanShrink(int32_t TotalPageCount, int32_t LastUsedPageNo,
                                          int32_t Step) const {
  const int64_t tail = static_cast<int64_t>(TotalPageCount) - LastUsedPageNo - 1;
  if (Step < 1 || tail < Step) return 0;
  int64_t cut = tail / Step * Step;
  // Keep pages until the new last page is an ordinary one: a map page left
  // last could stand without the EAM page that describes it.
  while (cut > 0 && TotalPageCount - cut > 0 && IsSystemPage(TotalPageCount - cut - 1)) --cut;
  return static_cast<int32_t>(cut);
}

// --- operation scope ------------------------------------------------------------

// One public operation. It holds the header lock, reloads the counters and
// keeps the map pages read meanwhile; the map pages it changed are written
// when it ends, in ascending page order, and then the header when its
// counters changed, so that a header never counts pages whose map is not in
// the file yet. On every path the lock is released.
//
// When the file is open for this handle only (the page manager's
// IsSoleWriter), nothing is written at the end: the changes wait in memory
// (FPending) for FlushPendingChanges, and the next operation works on them
// without lock or reload, since no other process can change the map.
class TQVTDatabaseFreeSpaceManager::TLockedOperation {
 public:
  TLockedOperation(TQVTDatabaseFreeSpaceManager& Owner, int32_t LockErrorCode) : FOwner(Owner) {
    if (Owner.FPending) {
      Owner.FInOperation = true;
      return;
    }
    TQVTDiskPageManager& pm = *Owner.LPageManager;
    if (!pm.LockDBHeaderWithRetries()) QVTRaise(LockErrorCode, kQVTMsgDatabaseLocked);
    FLocked = true;
    try {
      Owner.FInOperation = true;
      Owner.ReloadCounters();
    } catch (...) {
      Owner.FInOperation = false;
      FLocked = false;
      pm.UnlockDBHeader();
      throw;
    }
  }
  TLockedOperation(const TLockedOperation&) = delete;
  TLockedOperation& operator=(const TLockedOperation&) = delete;

  // Writes (or keeps) the changes and releases the lock; errors propagate.
  void Finish() {
    FFinished = true;
    if (FOwner.LPageManager->IsSoleWriter()) {
      Keep();
      return;
    }
    try {
      FOwner.WriteChangedMapPages();
      FOwner.StoreCounters();
    } catch (...) {
      Release();
      throw;
    }
    Release();
  }

  ~TLockedOperation() {
    if (FFinished) return;
    // An error interrupted the operation: what it changed is kept or written
    // all the same (a failure to write it must not hide the first error).
    if (FOwner.LPageManager->IsSoleWriter()) {
      Keep();
      return;
    }
    try {
      FOwner.WriteChangedMapPages();
      FOwner.StoreCounters();
    } catch (...) {
    }
    Release();
  }

 private:
  void Keep() {
    FOwner.KeepCounters();
    FOwner.FPending = true;
    FOwner.FInOperation = false;
    Unlock();
  }
  void Release() {
    FOwner.ForgetMapPages();
    FOwner.FInOperation = false;
    Unlock();
  }
  void Unlock() {
    if (!FLocked) return;
    FLocked = false;
    FOwner.LPageManager->UnlockDBHeader();
  }

  TQVTDatabaseFreeSpaceManager& FOwner;
  bool FFinished = false;
  bool FLocked = false;
};

// --- life cycle -------------------------------------------------------------------

TQVTDatabaseFreeSpaceManager::TQVTDatabaseFreeSpaceManager(TQVTDiskPageManager* aPageManager)
    : LPageManager(aPageManager) {
  const TQVTDBHeader& header = *aPageManager->DBHeader();
  FGeometry = TQVTFreeSpaceGeometry::For(header.PageSize, header.PageCountInExtent);
  FPageCountInExtent = FGeometry.PageCountInExtent;
  FPFSPage_PagesAddressed = FGeometry.PFSPagesAddressed;
  FEAMPage_ExtentsAddressed = FGeometry.EAMExtentsAddressed;
  FEAMPage_PagesAddressed = FGeometry.EAMPagesAddressed;
  FLastUsedPageNo = header.LastUsedPageNo;
  FTotalPageCount = header.TotalPageCount;
}

TQVTDatabaseFreeSpaceManager::~TQVTDatabaseFreeSpaceManager() = default;

void TQVTDatabaseFreeSpaceManager::ReloadCounters() {
  LPageManager->ReadDBHeader();
  const TQVTDBHeader& header = *LPageManager->DBHeader();
  FLastUsedPageNo = header.LastUsedPageNo;
  FTotalPageCount = header.TotalPageCount;
}

void TQVTDatabaseFreeSpaceManager::KeepCounters() {
  TQVTDBHeader& header = *LPageManager->DBHeader();
  header.LastUsedPageNo = FLastUsedPageNo;
  header.TotalPageCount = FTotalPageCount;
  LPageManager->SetPageCount(FTotalPageCount);
}

void TQVTDatabaseFreeSpaceManager::StoreCounters() {
  const TQVTDBHeader& stored = LPageManager->StoredDBHeader();
  if (stored.LastUsedPageNo == FLastUsedPageNo && stored.TotalPageCount == FTotalPageCount) return;
  TQVTDBHeader& header = *LPageManager->DBHeader();
  header.LastUsedPageNo = FLastUsedPageNo;
  header.TotalPageCount = FTotalPageCount;
  LPageManager->WriteDBHeader(false);
}

// --- map pages --------------------------------------------------------------------

TQVTPage* TQVTDatabaseFreeSpaceManager::ReadMapPage(int64_t PageNo, uint16_t PageType,
                                                    int32_t ErrorCode) {
  for (TMapPage& held : FMapPages) {
    if (held.PageNo != PageNo) continue;
    CheckPageType(GetPageType(held.Page->PageBuffer()), PageType, ErrorCode);
    return held.Page.get();
  }
  auto page = std::make_unique<TQVTPage>(LPageManager);
  page->SetPageNo(static_cast<int32_t>(PageNo));
  page->SetSessionID(-2);
  page->SetEncryptionEnabled(false);
  if (!LPageManager->InternalReadPage(page.get()))
    RaiseReadPageError(static_cast<int32_t>(PageNo), PageType);
  CheckPageType(GetPageType(page->PageBuffer()), PageType, ErrorCode);
  FMapPages.push_back(TMapPage{static_cast<int32_t>(PageNo), std::move(page)});
  return FMapPages.back().Page.get();
}

void TQVTDatabaseFreeSpaceManager::WriteMapPage(TQVTPage* Page) {
  for (TMapPage& held : FMapPages)
    if (held.Page.get() == Page) held.Changed = true;
}

void TQVTDatabaseFreeSpaceManager::WriteChangedMapPages(int64_t Below) {
  std::vector<TMapPage*> changed;
  for (TMapPage& held : FMapPages) {
    if (!held.Changed) continue;
    // A page cut off the file is not written back beyond its end.
    if (held.PageNo >= Below) {
      held.Changed = false;
      continue;
    }
    changed.push_back(&held);
  }
  std::sort(changed.begin(), changed.end(),
            [](const TMapPage* a, const TMapPage* b) { return a->PageNo < b->PageNo; });
  // A page whose write fails stays changed: the kept copy is what the map
  // says, and a later flush writes it again.
  for (TMapPage* held : changed) {
    LPageManager->InternalWritePage(held->Page.get());
    held->Changed = false;
  }
}

void TQVTDatabaseFreeSpaceManager::WriteChangedMapPages() { WriteChangedMapPages(FTotalPageCount); }

void TQVTDatabaseFreeSpaceManager::FlushPendingChanges() {
  if (!FPending) return;
  if (!LPageManager->LockDBHeaderWithRetries())
    QVTRaise(kQVTErrFSMGetPageLocked, kQVTMsgDatabaseLocked);
  struct TUnlock {
    TQVTDiskPageManager& PM;
    ~TUnlock() { PM.UnlockDBHeader(); }
  } unlock{*LPageManager};
  WriteChangedMapPages();
  StoreCounters();
  FPending = false;
  FMapPages.clear();
}

void TQVTDatabaseFreeSpaceManager::DropPendingChanges() {
  FPending = false;
  FMapPages.clear();
}

std::vector<int32_t> TQVTDatabaseFreeSpaceManager::PendingMapPages() const {
  std::vector<int32_t> pages;
  if (!FPending) return pages;
  for (const TMapPage& held : FMapPages)
    if (held.Changed && held.PageNo < FTotalPageCount) pages.push_back(held.PageNo);
  std::sort(pages.begin(), pages.end());
  return pages;
}

TQVTDatabaseFreeSpaceManager::TSavedChanges TQVTDatabaseFreeSpaceManager::SavePendingChanges()
    const {
  TSavedChanges saved;
  saved.Pending = FPending;
  saved.LastUsedPageNo = FLastUsedPageNo;
  saved.TotalPageCount = FTotalPageCount;
  if (!FPending) return saved;
  const size_t pageSize = static_cast<size_t>(LPageManager->PageSize());
  for (const TMapPage& held : FMapPages) {
    const uint8_t* bytes = held.Page->PageBuffer();
    saved.Pages.push_back(
        TSavedPage{held.PageNo, held.Changed, std::vector<uint8_t>(bytes, bytes + pageSize)});
  }
  return saved;
}

void TQVTDatabaseFreeSpaceManager::RestorePendingChanges(const TSavedChanges& Saved) {
  FMapPages.clear();
  FPending = Saved.Pending;
  FInOperation = false;
  if (!Saved.Pending) return;
  FLastUsedPageNo = Saved.LastUsedPageNo;
  FTotalPageCount = Saved.TotalPageCount;
  for (const TSavedPage& held : Saved.Pages) {
    auto page = std::make_unique<TQVTPage>(LPageManager);
    page->SetPageNo(held.PageNo);
    page->SetSessionID(-2);
    page->SetEncryptionEnabled(false);
    page->AllocPageBuffer();
    std::memcpy(page->PageBuffer(), held.Bytes.data(), held.Bytes.size());
    FMapPages.push_back(TMapPage{held.PageNo, std::move(page), held.Changed});
  }
  KeepCounters();
}

void TQVTDatabaseFreeSpaceManager::CreateMapPage(int64_t PageNo, uint16_t PageType) {
  auto it = std::find_if(FMapPages.begin(), FMapPages.end(),
                         [PageNo](const TMapPage& held) { return held.PageNo == PageNo; });
  if (it != FMapPages.end()) FMapPages.erase(it);
  auto page = std::make_unique<TQVTPage>(LPageManager);
  page->SetPageNo(static_cast<int32_t>(PageNo));
  page->SetSessionID(-2);
  page->SetEncryptionEnabled(false);
  page->AllocPageBuffer();  // zeroed, fresh page header
  SetPageType(page->PageBuffer(), PageType);
  page->PageData()[0] = 1;
  TQVTPage* raw = page.get();
  FMapPages.push_back(TMapPage{static_cast<int32_t>(PageNo), std::move(page)});
  WriteMapPage(raw);
}

void TQVTDatabaseFreeSpaceManager::ForgetMapPages() {
  // Pages kept for a later flush are the map itself.
  if (!FPending) FMapPages.clear();
}

// --- public operations ------------------------------------------------------------

int32_t TQVTDatabaseFreeSpaceManager::GetPage() {
  TLockedOperation operation(*this, kQVTErrFSMGetPageLocked);
  int32_t pageNo = FindFreePage();
  if (pageNo < 0) pageNo = AllocateNewPages();
  if (pageNo > FLastUsedPageNo) FLastUsedPageNo = pageNo;
  operation.Finish();
  return pageNo;
}

int32_t TQVTDatabaseFreeSpaceManager::ReservePage(bool MayGrow) {
  TLockedOperation operation(*this, kQVTErrFSMGetPageLocked);
  // Pages below the mark may have been given back since: by a commit (the
  // header's State moves) or by this handle (FreePage clears the mark).
  const int64_t state = static_cast<uint32_t>(LPageManager->DBHeader()->State);
  if (!LPageManager->HasReservations() || state != FReserveState) FReserveFrom = 0;
  FReserveState = state;
  int32_t pageNo = ReserveFreePage(FReserveFrom);
  // A growth adds at least one free page, which only another handle
  // reserving it at the same moment could take; it holds the header lock
  // for that, so the second look succeeds.
  for (int attempt = 0; MayGrow && pageNo < 0 && attempt < 2; ++attempt)
    pageNo = ReserveFreePage(AllocateNewPages(false));
  if (pageNo < 0 && !MayGrow) {
    operation.Finish();
    return -1;
  }
  try {
    if (pageNo < 0) QVTRaise(kQVTErrNoPageNumber, kQVTMsgNoPageNumber);
    operation.Finish();
  } catch (...) {
    if (pageNo >= 0) LPageManager->ReleaseReservation(pageNo);
    throw;
  }
  FReserveFrom = static_cast<int64_t>(pageNo) + 1;
  return pageNo;
}

int32_t TQVTDatabaseFreeSpaceManager::ReserveFreePage(int64_t From) {
  if (FTotalPageCount <= 0) return -1;
  From = std::max<int64_t>(From, 0);
  for (int64_t k = FGeometry.PFSIndexOf(From); FGeometry.PFSPageNo(k) < FTotalPageCount; ++k) {
    const int64_t base = FGeometry.PFSPageNo(k);
    TQVTPage* pfs = ReadMapPage(base, ptPFS, kQVTErrFSMSearchPageType);
    const uint8_t* bits = pfs->PageData();
    const int32_t size = pfs->PageDataSize();
    for (int64_t i = std::max<int64_t>(From - base, 0) / 8; i < size; ++i) {
      if (bits[i] == 0xFF) continue;
      for (int bit = 0; bit < 8; ++bit) {
        const int64_t n = base + i * 8 + bit;
        if (n >= FTotalPageCount) return -1;
        if (n < From || (bits[i] >> bit & 1) != 0 || FGeometry.IsSystemPage(n)) continue;
        if (LPageManager->ReservePage(static_cast<int32_t>(n))) return static_cast<int32_t>(n);
      }
    }
  }
  return -1;
}

void TQVTDatabaseFreeSpaceManager::MarkReservedPages(const std::vector<int32_t>& Pages) {
  if (Pages.empty()) return;
  TLockedOperation operation(*this, kQVTErrFSMGetPageLocked);
  // First the counter, so that the extent updates read the PFS pages of
  // pages beyond the old LastUsedPageNo.
  for (const int32_t pageNo : Pages) FLastUsedPageNo = std::max(FLastUsedPageNo, pageNo);
  for (const int32_t pageNo : Pages) MarkPage(pageNo, true);
  operation.Finish();
}

void TQVTDatabaseFreeSpaceManager::ShrinkUnusedTail() {
  TLockedOperation operation(*this, kQVTErrFSMFreePageLocked);
  ShrinkFile();
  operation.Finish();
}

void TQVTDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
  CheckPageNoForSystemPages(PageNo);
  FReserveFrom = 0;
  TLockedOperation operation(*this, kQVTErrFSMFreePageLocked);
  MarkPage(PageNo, false);
  FLastUsedPageNo = FindLastUsedPage();
  ShrinkFile();
  operation.Finish();
}

void TQVTDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t PageNo) const {
  if (FGeometry.IsSystemPage(PageNo)) QVTRaise(kQVTErrFSMSystemPage, kQVTMsgFSMSystemPage, PageNo);
}

bool TQVTDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t PageNo) {
  if (PageNo < 0) return false;
  const int64_t pfs = FGeometry.PFSPageNo(FGeometry.PFSIndexOf(PageNo));
  if (pfs > FLastUsedPageNo) return false;
  const bool scoped = !FInOperation;
  if (scoped) FInOperation = true;
  bool used = false;
  try {
    TQVTPage* page = ReadMapPage(pfs, ptPFS, kQVTErrFSMUsagePageType);
    used = TestBit(page->PageData(), PageNo - pfs);
  } catch (...) {
    if (scoped) {
      ForgetMapPages();
      FInOperation = false;
    }
    throw;
  }
  if (scoped) {
    ForgetMapPages();
    FInOperation = false;
  }
  return used;
}

// --- allocation -------------------------------------------------------------------

int32_t TQVTDatabaseFreeSpaceManager::FindFreePage() {
  if (FLastUsedPageNo == -1) return -1;
  const int64_t last = FGeometry.EAMIndexOf(std::max(FTotalPageCount - 1, 0));
  int32_t pageNo = SearchEAMPage(last);
  for (int64_t m = 0; pageNo < 0 && m < last; ++m) pageNo = SearchEAMPage(m);
  return pageNo;
}

int32_t TQVTDatabaseFreeSpaceManager::SearchEAMPage(int64_t EAMIndex) {
  TQVTPage* eam = ReadMapPage(FGeometry.EAMPageNo(EAMIndex), ptEAM, kQVTErrFSMSearchPageType);
  const uint8_t* entries = eam->PageData();
  const int32_t dataSize = eam->PageDataSize();
  int64_t extent = -1;
  for (int32_t i = 0; i < dataSize && extent < 0; ++i) {
    if (entries[i] == 0xFF) continue;
    for (int j = 0; j < 4; ++j) {
      if ((entries[i] >> (2 * j + 1) & 1) == 0) {
        extent = EAMIndex * FEAMPage_ExtentsAddressed + static_cast<int64_t>(i) * 4 + j;
        break;
      }
    }
  }
  if (extent < 0) return -1;

  const int64_t x = FPageCountInExtent;
  const int64_t first = extent * x / FPFSPage_PagesAddressed;
  int64_t last = ((extent + 1) * x - 1) / FPFSPage_PagesAddressed;
  if (FGeometry.PFSPageNo(first) >= FTotalPageCount) return -1;
  while (last >= first && FGeometry.PFSPageNo(last) >= FTotalPageCount) --last;
  for (int64_t k = first; k <= last; ++k) {
    const int64_t base = FGeometry.PFSPageNo(k);
    TQVTPage* pfs = ReadMapPage(base, ptPFS, kQVTErrFSMSearchPageType);
    const uint8_t* bits = pfs->PageData();
    const int32_t size = pfs->PageDataSize();
    for (int32_t i = 0; i < size; ++i) {
      if (bits[i] == 0xFF) continue;
      const int64_t candidate = base + static_cast<int64_t>(i) * 8 + LowestClearBit(bits[i]);
      if (candidate >= FTotalPageCount) return -1;
      MarkPage(static_cast<int32_t>(candidate), true);
      return static_cast<int32_t>(candidate);
    }
  }
  return -1;
}

int32_t TQVTDatabaseFreeSpaceManager::AllocateNewPages(bool Mark) {
  // Without marking, the map of an empty file is kept: pages reserved by
  // other handles are free in it, and so are the pages it describes.
  const bool empty = FLastUsedPageNo == -1 && (Mark || FTotalPageCount <= 0);
  const int32_t oldTotal = FTotalPageCount;
  const int32_t oldLastUsed = FLastUsedPageNo;
  const int64_t oldLastPFS = empty ? -1 : FGeometry.PFSIndexOf(std::max(oldTotal - 1, 0));
  const int64_t oldLastEAM = empty ? -1 : FGeometry.EAMIndexOf(std::max(oldTotal - 1, 0));

  // Pages after LastUsedPageNo are free, unless an operation that failed
  // before it could record LastUsedPageNo marked one: such a page is skipped.
  int32_t lastUsed = Mark || empty ? oldLastUsed : std::max(oldLastUsed, oldTotal - 1);
  TQVTFreeSpaceGeometry::TGrowth growth = FGeometry.PlanGrowth(oldTotal, lastUsed, AddPagesStep());
  while (!empty && growth.PageNo < oldTotal && PFSBitOf(growth.PageNo, kQVTErrFSMSetBitPageType)) {
    lastUsed = growth.PageNo;
    growth = FGeometry.PlanGrowth(oldTotal, lastUsed, AddPagesStep());
  }
  const int32_t pageNo = growth.PageNo;
  if (Mark) FLastUsedPageNo = pageNo;

  // Until every map page of the new tail is in place the header keeps the old
  // TotalPageCount: a file longer than its header says is sound, a header
  // that counts pages without their map is not.
  try {
    LPageManager->ExtendFile(growth.PageCount);
    FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
    const int64_t newLastPFS = FGeometry.PFSIndexOf(FTotalPageCount - 1);
    const int64_t newLastEAM = FGeometry.EAMIndexOf(FTotalPageCount - 1);
    for (int64_t k = oldLastPFS + 1; k <= newLastPFS; ++k)
      CreateMapPage(FGeometry.PFSPageNo(k), ptPFS);
    for (int64_t m = oldLastEAM + 1; m <= newLastEAM; ++m)
      CreateMapPage(FGeometry.EAMPageNo(m), ptEAM);
    // The last old PFS page also describes pages of the new tail; an earlier
    // growth that failed may have left their bits set.
    std::vector<int64_t> cleared;
    if (oldLastPFS >= 0) {
      const int64_t base = FGeometry.PFSPageNo(oldLastPFS);
      const int64_t end = std::min<int64_t>(base + FPFSPage_PagesAddressed, FTotalPageCount);
      TQVTPage* pfs = ReadMapPage(base, ptPFS, kQVTErrFSMSetBitPageType);
      for (int64_t n = oldTotal; n < end; ++n) {
        if (FGeometry.IsSystemPage(n) || !TestBit(pfs->PageData(), n - base)) continue;
        ChangeBit(pfs->PageData(), n - base, false);
        cleared.push_back(n);
      }
      if (!cleared.empty()) WriteMapPage(pfs);
    }
    // A map page is in use whatever its bit said: a growth interrupted
    // earlier may have set it already.
    for (int64_t m = oldLastEAM + 1; m <= newLastEAM; ++m) {
      const int64_t eam = FGeometry.EAMPageNo(m);
      TQVTPage* pfs = ReadMapPage(FGeometry.PFSPageNo(FGeometry.PFSIndexOf(eam)), ptPFS,
                                  kQVTErrFSMSetBitPageType);
      const int64_t bit = eam - FGeometry.PFSPageNo(FGeometry.PFSIndexOf(eam));
      if (!TestBit(pfs->PageData(), bit)) {
        ChangeBit(pfs->PageData(), bit, true);
        WriteMapPage(pfs);
      }
    }
    for (int64_t k = oldLastPFS + 1; k <= newLastPFS; ++k)
      UpdateExtentInEAM(static_cast<int32_t>(FGeometry.PFSPageNo(k)));
    for (int64_t n : cleared) UpdateExtentInEAM(static_cast<int32_t>(n));
  } catch (...) {
    FTotalPageCount = oldTotal;
    FLastUsedPageNo = oldLastUsed;
    LPageManager->DBHeader()->TotalPageCount = oldTotal;
    throw;
  }
  if (Mark) MarkPage(pageNo, true);
  return pageNo;
}

bool TQVTDatabaseFreeSpaceManager::PFSBitOf(int64_t PageNo, int32_t ErrorCode) {
  const int64_t base = FGeometry.PFSPageNo(FGeometry.PFSIndexOf(PageNo));
  return TestBit(ReadMapPage(base, ptPFS, ErrorCode)->PageData(), PageNo - base);
}

void TQVTDatabaseFreeSpaceManager::MarkPage(int32_t PageNo, bool InUse) {
  SetPageUsageInPFS(PageNo, InUse);
  UpdateExtentInEAM(PageNo);
}

void TQVTDatabaseFreeSpaceManager::SetPageUsageInPFS(int32_t PageNo, bool InUse) {
  if (PageNo < 0 || PageNo >= FTotalPageCount)
    QVTRaise(kQVTErrFSMSetBitAddress, kQVTMsgFSMCannotAddress, PageNo, FTotalPageCount);
  const int64_t base = FGeometry.PFSPageNo(FGeometry.PFSIndexOf(PageNo));
  TQVTPage* pfs = ReadMapPage(base, ptPFS, kQVTErrFSMSetBitPageType);
  const int64_t bit = PageNo - base;
  const bool used = TestBit(pfs->PageData(), bit);
  if (InUse && used) QVTRaise(kQVTErrFSMPageAlreadyUsed, kQVTMsgFSMPageAlreadyUsed, PageNo);
  if (!InUse && !used) QVTRaise(kQVTErrFSMPageAlreadyFree, kQVTMsgFSMPageAlreadyFree, PageNo);
  ChangeBit(pfs->PageData(), bit, InUse);
  WriteMapPage(pfs);
}

void TQVTDatabaseFreeSpaceManager::UpdateExtentInEAM(int32_t PageNo) {
  if (PageNo < 0 || PageNo >= FTotalPageCount)
    QVTRaise(kQVTErrFSMUpdateExtentAddress, kQVTMsgFSMCannotAddress, PageNo, FTotalPageCount);
  const int64_t m = FGeometry.EAMIndexOf(PageNo);
  TQVTPage* eam = ReadMapPage(FGeometry.EAMPageNo(m), ptEAM, kQVTErrFSMUpdateExtentPageType);
  const int64_t x = FPageCountInExtent;
  const int64_t extent = PageNo / x;
  bool seenUsed = false;
  bool seenFree = false;
  for (int64_t n = extent * x; n < (extent + 1) * x && !(seenUsed && seenFree); ++n) {
    // Pages of the extent beyond the signed range do not exist: they are free.
    const bool used = n <= kMaxPageNumberCount && GetPageUsageFromPFS(static_cast<int32_t>(n));
    (used ? seenUsed : seenFree) = true;
  }
  const uint8_t value = seenUsed && !seenFree ? 3 : 1;
  const int64_t entry = extent - m * FEAMPage_ExtentsAddressed;
  uint8_t& byte = eam->PageData()[entry / 4];
  const int shift = static_cast<int>(entry % 4) * 2;
  const uint8_t updated =
      static_cast<uint8_t>((byte & ~(3u << shift)) | static_cast<unsigned>(value) << shift);
  if (updated == byte) return;
  byte = updated;
  WriteMapPage(eam);
}

// --- release ----------------------------------------------------------------------

int32_t TQVTDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (FLastUsedPageNo == -1 || FTotalPageCount <= 0) return -1;
  const int64_t dataSize = static_cast<int64_t>(LPageManager->PageDataSize());
  for (int64_t k = FGeometry.PFSIndexOf(FTotalPageCount - 1); k >= 0; --k) {
    const int64_t base = FGeometry.PFSPageNo(k);
    TQVTPage* pfs = ReadMapPage(base, ptPFS, kQVTErrFSMLastUsedPageType);
    const uint8_t* bits = pfs->PageData();
    for (int64_t i = dataSize - 1; i >= 0; --i) {
      if (bits[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if ((bits[i] >> bit & 1) == 0) continue;
        const int64_t n = base + i * 8 + bit;
        // A bit beyond the file names no page.
        if (n >= FTotalPageCount || FGeometry.IsSystemPage(n)) continue;
        return static_cast<int32_t>(n);
      }
    }
  }
  return -1;
}

void TQVTDatabaseFreeSpaceManager::ShrinkFile() {
  CutTail(FGeometry.PlanShrink(FTotalPageCount, FLastUsedPageNo, DelPagesStep()));
}

void TQVTDatabaseFreeSpaceManager::TruncateUnusedPages(int32_t LockErrorCode) {
  TLockedOperation operation(*this, LockErrorCode);
  CutTail(FTotalPageCount - 1 - FLastUsedPageNo);
  operation.Finish();
}

void TQVTDatabaseFreeSpaceManager::CutTail(int32_t PageCount) {
  if (PageCount <= 0 || PageCount > FTotalPageCount) return;
  const int64_t newTotal = static_cast<int64_t>(FTotalPageCount) - PageCount;
  // A page reserved for a transaction that has not committed yet is free
  // in the map but must stay in the file.
  if (LPageManager->ReservesPages() &&
      LPageManager->AnyPageReserved(static_cast<int32_t>(newTotal), PageCount))
    return;
  // EAM pages in the cut tail may be described by a PFS page that stays:
  // clear their bits, so that the page is free when the file grows again.
  const int64_t keptPFS = newTotal > 0 ? FGeometry.PFSIndexOf(newTotal - 1) : -1;
  for (int64_t m = FGeometry.EAMIndexOf(newTotal); m <= FGeometry.EAMIndexOf(FTotalPageCount - 1);
       ++m) {
    const int64_t eam = FGeometry.EAMPageNo(m);
    if (eam < newTotal || eam >= FTotalPageCount) continue;
    const int64_t k = FGeometry.PFSIndexOf(eam);
    if (k > keptPFS) continue;
    TQVTPage* pfs = ReadMapPage(FGeometry.PFSPageNo(k), ptPFS, kQVTErrFSMSetBitPageType);
    const int64_t bit = eam - FGeometry.PFSPageNo(k);
    if (!TestBit(pfs->PageData(), bit)) continue;
    ChangeBit(pfs->PageData(), bit, false);
    WriteMapPage(pfs);
  }
  // The map pages that stay are in the file before the header that the cut
  // writes, and that header must already hold the new LastUsedPageNo.
  WriteChangedMapPages(newTotal);
  LPageManager->DBHeader()->LastUsedPageNo = FLastUsedPageNo;
  LPageManager->TruncateFile(PageCount);
  FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
}

}  // namespace qvt
