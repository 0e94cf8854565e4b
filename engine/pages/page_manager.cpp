#include "engine/pages/page_manager.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/pages/page_header.h"
#include "platform/os/settings.h"
#include "platform/os/temp_file.h"

namespace qvt {

namespace {

bool IsValidSessionID(int32_t SessionID) { return SessionID >= 0 || SessionID == -2; }

// Drops the first Count numbers (those already handled by a step that failed later).
void DeleteFirstNumbers(TQVTIntegerArray& Numbers, int32_t Count) {
  const int32_t keep = Numbers.ItemCount - Count;
  for (int32_t i = 0; i < keep; ++i) Numbers[i] = Numbers[i + Count];
  Numbers.SetSize(keep);
}

int32_t InitialCacheCapacity() {
  const int64_t configured = Settings().PageCacheCapacity;
  if (configured > 0)
    return static_cast<int32_t>(std::min<int64_t>(configured, std::numeric_limits<int32_t>::max()));
  const int64_t freeBytes = MemoryManager().GetFreeMemorySize();
  const int64_t pages = freeBytes / TQVTPageManager::kCacheBytesPerPage;
  return static_cast<int32_t>(
      std::clamp<int64_t>(pages, 0, TQVTPageManager::kDefaultCacheCapacity));
}

// A 64-bit digest of a page image: tells a spilled image that came back
// damaged, and an image that did not change since it was read back. Not a
// defence against a deliberate change (the file is private to the process).
// Four lanes of 8 bytes each are mixed side by side, so that their
// multiplications overlap instead of waiting on each other: every spill and
// every read-back of a page pays for it.
uint64_t ImageDigest(const uint8_t* Bytes, size_t Count) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t a = 0x6A09E667F3BCC909ull ^ Count, b = 0xBB67AE8584CAA73Bull;
  uint64_t c = 0x3C6EF372FE94F82Bull, d = 0xA54FF53A5F1D36F1ull;
  auto mix = [](uint64_t h, const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMul;
    return h ^ (h >> 29);
  };
  size_t i = 0;
  for (; i + 32 <= Count; i += 32) {
    a = mix(a, Bytes + i);
    b = mix(b, Bytes + i + 8);
    c = mix(c, Bytes + i + 16);
    d = mix(d, Bytes + i + 24);
  }
  uint64_t h = a;
  for (uint64_t lane : {b, c, d}) {
    h = (h ^ lane) * kMul;
    h ^= h >> 29;
  }
  for (; i < Count; ++i) h = (h ^ Bytes[i]) * 0x100000001B3ull;
  return h ^ (h >> 32);
}

// Transfers Count bytes at Offset, riding out short transfers and
// interruptions; false on any failure.
bool WriteAt(int Handle, const uint8_t* Bytes, size_t Count, off_t Offset) {
  while (Count > 0) {
    const ssize_t n = ::pwrite(Handle, Bytes, Count, Offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Bytes += n;
    Count -= static_cast<size_t>(n);
    Offset += n;
  }
  return true;
}

bool ReadAt(int Handle, uint8_t* Bytes, size_t Count, off_t Offset) {
  while (Count > 0) {
    const ssize_t n = ::pread(Handle, Bytes, Count, Offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Bytes += n;
    Count -= static_cast<size_t>(n);
    Offset += n;
  }
  return true;
}

}  // namespace

TQVTPageCacheDiagnostics& PageCacheDiagnostics() {
  static TQVTPageCacheDiagnostics diagnostics;
  return diagnostics;
}

TQVTPageManager::TQVTPageManager() : FCacheCapacity(InitialCacheCapacity()) {}

TQVTPageManager::~TQVTPageManager() {
  if (!FDestroyed) ReportPinnedPages(FreeAllPages(), "destroyed");
}

void TQVTPageManager::Destroy() {
  if (FDestroyed) return;
  for (const auto& session : FSessions)
    if (session->DirtyPages.Count() > 0) QVTRaise(kQVTErrUncommittedPages, kQVTMsgUncommittedPages);
  FDestroyed = true;
  ReportPinnedPages(FreeAllPages(), "closed");
}

void TQVTPageManager::ReportPinnedPages(int64_t Pinned, const char* When) {
  FPinnedPagesAtClose = Pinned;
  if (Pinned <= 0) return;
  PageCacheDiagnostics().PinnedPagesAtClose += Pinned;
#ifndef NDEBUG
  std::fprintf(stderr, "page manager %s with %lld pinned page(s)\n", When,
               static_cast<long long>(Pinned));
#endif
}

void TQVTPageManager::DiscardAllPages() {
  ++FChangeCount;
  auto discard = [this](TQVTPage* page) {
    if (page == nullptr) return;
    if (page->UseCount() > 0)
      DetachPage(page, /*NumberReleased=*/true);
    else
      FreePage(page);
  };
  for (auto& session : FSessions) {
    TQVTSortedPageList& dirty = session->DirtyPages;
    session->ResidentPages.Clear();
    for (int32_t i = 0; i < dirty.Count(); ++i) discard(dirty.Items(i));
    dirty.SetSize(0);
    session->AddedPageNumbers.SetSize(0);
    session->RemovedPageNumbers.SetSize(0);
  }
  const std::vector<TQVTPage*> shared = FSharedPages.Pages();
  FSharedPages.Clear();
  for (TQVTPage* page : shared) discard(page);
  CloseSpillFile();
  FSpillUnavailable = false;
  // Every detached page is pinned; those detached earlier belong to the
  // storage that is going away too, so none of them may reach a list again.
  for (TQVTDetachedPage& detached : FDetachedPages) detached.NumberReleased = true;
  ReportPinnedPages(static_cast<int64_t>(FDetachedPages.size()), "closed its storage");
}

int64_t TQVTPageManager::FreeAllPages() {
  int64_t pinned = 0;
  auto freePage = [&pinned](TQVTPage* page) {
    if (page == nullptr) return;
    if (page->UseCount() > 0) ++pinned;
    delete page;
  };
  for (auto& session : FSessions) {
    TQVTSortedPageList& dirty = session->DirtyPages;
    session->ResidentPages.Clear();
    for (int32_t i = 0; i < dirty.Count(); ++i) freePage(dirty.Items(i));
    dirty.SetSize(0);
  }
  FSessions.clear();
  const std::vector<TQVTPage*> shared = FSharedPages.Pages();
  FSharedPages.Clear();
  for (TQVTPage* page : shared) freePage(page);
  CloseSpillFile();
  for (const TQVTDetachedPage& detached : FDetachedPages) {
    ++pinned;
    delete detached.Page;
  }
  FDetachedPages.clear();
  return pinned;
}

// --- virtual slots with base behaviour ---------------------------------------

int32_t TQVTPageManager::GetPageCount() { return FPageCount; }

bool TQVTPageManager::IsPageTableStateValid(int32_t SessionID, TQVTPage* aPage) { return false; }

void TQVTPageManager::SavePageTableState(int32_t SessionID, TQVTPage* aPage) {}

void TQVTPageManager::LoadFromStream(TQVTStream* Stream) {}

void TQVTPageManager::SaveToStream(TQVTStream* Stream) {}

int32_t TQVTPageManager::InternalReadPageState(int32_t PageNo) { return kReleasedPageState; }

bool TQVTPageManager::CanSpillChangedPages() { return false; }

void TQVTPageManager::SetPageGeometry(uint16_t PageSize, uint16_t PageHeaderSize) {
  FPageSize = PageSize;
  FPageHeaderSize = PageHeaderSize;
  FPageDataSize = static_cast<uint16_t>(PageSize > PageHeaderSize ? PageSize - PageHeaderSize : 0);
}

// --- sessions ------------------------------------------------------------------

TQVTSessionPageInfo* TQVTPageManager::FindSessionSlot(int32_t SessionID) const {
  for (const auto& session : FSessions)
    if (session->SessionID == SessionID) return session.get();
  return nullptr;
}

const TQVTSessionPageInfo* TQVTPageManager::FindSession(int32_t SessionID) const {
  return FindSessionSlot(SessionID);
}

TQVTSessionPageInfo& TQVTPageManager::FindOrCreateSession(int32_t SessionID) {
  if (TQVTSessionPageInfo* found = FindSessionSlot(SessionID)) return *found;
  FSessions.push_back(std::make_unique<TQVTSessionPageInfo>(SessionID));
  return *FSessions.back();
}

bool TQVTPageManager::HasSessionChanges(int32_t SessionID) const {
  const TQVTSessionPageInfo* session = FindSessionSlot(SessionID);
  return session != nullptr &&
         (session->DirtyPages.Count() > 0 || session->AddedPageNumbers.ItemCount > 0 ||
          session->RemovedPageNumbers.ItemCount > 0);
}

void TQVTPageManager::CheckSessionPagesReleased(int32_t SessionID) const {
  // Only pinned pages are outside the eviction order.
  bool pinned = false;
  auto pinnedBySession = [SessionID](const TQVTPage* page) {
    return page->SessionID() == SessionID && page->UseCount() > 0;
  };
  if (FSharedPages.EvictableCount() < FSharedPages.Count())
    FSharedPages.ForEach([&](const TQVTPage* page) { pinned = pinned || pinnedBySession(page); });
  for (const TQVTDetachedPage& detached : FDetachedPages)
    pinned = pinned || pinnedBySession(detached.Page);
  if (pinned) QVTRaise(kQVTErrSessionPagesPinned, kQVTMsgSessionPagesPinned);
}

void TQVTPageManager::CheckDirtyPages(const TQVTSortedPageList& Pages, int32_t NotDirtyCode,
                                      const char* NotDirtyText, int32_t PinnedCode,
                                      const char* PinnedText) {
  for (int32_t i = 0; i < Pages.Count(); ++i) {
    const TQVTPage* page = Pages.Items(i);
    if (!page->IsDirty()) QVTRaise(NotDirtyCode, NotDirtyText);
    if (page->UseCount() > 0) QVTRaise(PinnedCode, PinnedText);
  }
}

void TQVTPageManager::CheckSessionCanCommit(int32_t SessionID) const {
  CheckSessionPagesReleased(SessionID);
  const TQVTSessionPageInfo* session = FindSessionSlot(SessionID);
  if (session == nullptr) return;
  CheckDirtyPages(session->DirtyPages, kQVTErrCommitNotDirty, kQVTMsgCommitNotDirty,
                  kQVTErrCommitPinned, kQVTMsgCommitPinned);
  CheckPagesNotHeldByOthers(*session);
  CheckSpilledPages(session->DirtyPages);
}

void TQVTPageManager::CheckPagesNotHeldByOthers(const TQVTSessionPageInfo& Session) const {
  const TQVTSortedPageList& mine = Session.DirtyPages;
  std::vector<int32_t> myRemoved;
  for (int32_t i = 0; i < Session.RemovedPageNumbers.ItemCount; ++i)
    myRemoved.push_back(Session.RemovedPageNumbers[i]);
  std::sort(myRemoved.begin(), myRemoved.end());
  auto heldByMe = [&](int32_t PageNo) {
    return mine.Find(PageNo) != nullptr ||
           std::binary_search(myRemoved.begin(), myRemoved.end(), PageNo);
  };
  for (const auto& other : FSessions) {
    if (other.get() == &Session) continue;
    const TQVTSortedPageList& theirs = other->DirtyPages;
    const TQVTIntegerArray& theirRemoved = other->RemovedPageNumbers;
    if (theirs.Count() == 0 && theirRemoved.ItemCount == 0) continue;
    // Each page the other session holds is looked up in this session's
    // (sorted) pages, so the cost follows the smaller side when it is this one.
    for (int32_t i = 0; i < theirs.Count(); ++i)
      if (heldByMe(theirs.Keys(i)))
        QVTRaise(kQVTErrPageChangedByOtherSession, kQVTMsgPageChangedByOtherSession,
                 theirs.Keys(i));
    for (int32_t i = 0; i < theirRemoved.ItemCount; ++i)
      if (heldByMe(theirRemoved[i]))
        QVTRaise(kQVTErrPageChangedByOtherSession, kQVTMsgPageChangedByOtherSession,
                 theirRemoved[i]);
  }
}

void TQVTPageManager::CheckSpilledPages(const TQVTSortedPageList& Pages) const {
  if (FSpilledPages == 0) return;
  // Checked already, and no image went into or came out of the file since
  // (the disk manager checks before it marks the file, the commit again).
  if (FSpillCheckedList == &Pages && FSpillCheckedStamp == FSpillStamp) return;
  // A commit that could not read a page back would stop half way: every
  // spilled image is read and checked before anything is written. Images in
  // consecutive slots are read together.
  std::vector<const TQVTPage*> spilled;
  for (int32_t i = 0; i < Pages.Count(); ++i)
    if (Pages.Items(i)->IsSpilled()) spilled.push_back(Pages.Items(i));
  std::sort(spilled.begin(), spilled.end(), [](const TQVTPage* a, const TQVTPage* b) {
    return a->SpillSlot() < b->SpillSlot();
  });
  const size_t size = static_cast<size_t>(FPageSize);
  std::vector<uint8_t> scratch(size * kSpillRunPages);
  for (size_t first = 0; first < spilled.size();) {
    size_t end = first + 1;
    while (end < spilled.size() && end - first < kSpillRunPages &&
           spilled[end]->SpillSlot() == spilled[first]->SpillSlot() + static_cast<int32_t>(end - first))
      ++end;
    auto readFrom = [&](size_t Count) {
      return FSpillHandle >= 0 &&
             ReadAt(FSpillHandle, scratch.data(), size * Count,
                    static_cast<off_t>(spilled[first]->SpillSlot()) * FPageSize);
    };
    bool runRead = readFrom(end - first);
    if (!runRead && end > first + 1) {
      // A run that cannot be read whole: its first page alone, so that an
      // error names a page that cannot be read; the next run starts after it.
      end = first + 1;
      runRead = readFrom(1);
    }
    for (size_t k = first; k < end; ++k)
      if (!runRead ||
          ImageDigest(scratch.data() + size * (k - first), size) != spilled[k]->SpillChecksum())
        QVTRaise(kQVTErrSpilledPageRead, kQVTMsgSpilledPageRead, spilled[k]->PageNo());
    first = end;
  }
  FSpillCheckedList = &Pages;
  FSpillCheckedStamp = FSpillStamp;
}

int64_t TQVTPageManager::PinnedPageCount() const {
  int64_t pinned = static_cast<int64_t>(FDetachedPages.size());
  FSharedPages.ForEach([&pinned](const TQVTPage* page) {
    if (page->UseCount() > 0) ++pinned;
  });
  for (const auto& session : FSessions) {
    const TQVTSortedPageList& dirty = session->DirtyPages;
    for (int32_t i = 0; i < dirty.Count(); ++i)
      if (dirty.Items(i)->UseCount() > 0) ++pinned;
  }
  return pinned;
}

// --- page objects --------------------------------------------------------------

void TQVTPageManager::FreePage(TQVTPage* Page) {
  ReleaseSpillSlot(Page);
  delete Page;
}

// --- changed pages kept out of memory ------------------------------------------------

bool TQVTPageManager::OpenSpillFile() {
  if (FSpillHandle >= 0) return true;
  if (FSpillUnavailable) return false;
  TQVTTempFile file;
  if (file.Create("QVTSPILL") != 0) {
    FSpillUnavailable = true;
    return false;
  }
  const std::string name = file.FileName();
  // Unlinked at once: no other program can open it, and it goes with the
  // process whatever happens.
  if (::unlink(name.c_str()) != 0) {
    FSpillUnavailable = true;
    return false;  // the object removes it
  }
  FSpillHandle = file.Release();
  return true;
}

void TQVTPageManager::CloseSpillFile() {
  if (FSpillHandle >= 0) ::close(FSpillHandle);
  FSpillHandle = -1;
  FSpillSlots = 0;
  FFreeSpillSlots.clear();
  FSpilledPages = 0;
  ++FSpillStamp;
}

void TQVTPageManager::TrimSpillFile() {
  if (FSpillHandle < 0 || FSpillSlots == 0) return;
  if (static_cast<size_t>(FSpillSlots) != FFreeSpillSlots.size()) return;  // slots in use
  // No page holds a slot: the file gives its space back.
  if (::ftruncate(FSpillHandle, 0) != 0) return;
  FSpillSlots = 0;
  FFreeSpillSlots.clear();
}

void TQVTPageManager::ReleaseSpillSlot(TQVTPage* Page) {
  if (Page->SpillSlot() < 0) return;
  ++FSpillStamp;
  if (Page->PageBuffer() == nullptr) --FSpilledPages;
  if (FSpillHandle >= 0) FFreeSpillSlots.push_back(Page->SpillSlot());
  Page->SetSpill(-1, 0);
}

bool TQVTPageManager::SpillPage(TQVTPage* Page) {
  uint8_t* buffer = Page->PageBuffer();
  if (buffer == nullptr || !Page->OwnBuffer()) return false;
  const size_t size = static_cast<size_t>(FPageSize);
  const uint64_t checksum = ImageDigest(buffer, size);
  if (Page->SpillSlot() < 0 || Page->SpillChecksum() != checksum) {
    if (!OpenSpillFile()) return false;
    int32_t slot = Page->SpillSlot();
    if (slot < 0) {
      if (!FFreeSpillSlots.empty()) {
        slot = FFreeSpillSlots.back();
        FFreeSpillSlots.pop_back();
      } else {
        slot = FSpillSlots++;
      }
    }
    if (!WriteAt(FSpillHandle, buffer, size, static_cast<off_t>(slot) * FPageSize)) {
      // The slot may hold part of this image now: it holds nothing usable.
      FFreeSpillSlots.push_back(slot);
      Page->SetSpill(-1, 0);
      FSpillUnavailable = true;
      return false;
    }
    Page->SetSpill(slot, checksum);
  }
  // Otherwise the slot still holds exactly this image.
  Page->FreeAndNilPageBuffer();
  ++FSpilledPages;
  ++FSpillStamp;
  return true;
}

void TQVTPageManager::LoadSpilledPage(TQVTPage* Page) {
  Page->AllocPageBuffer();
  const size_t size = static_cast<size_t>(FPageSize);
  if (FSpillHandle < 0 ||
      !ReadAt(FSpillHandle, Page->PageBuffer(), size,
              static_cast<off_t>(Page->SpillSlot()) * FPageSize) ||
      ImageDigest(Page->PageBuffer(), size) != Page->SpillChecksum()) {
    Page->FreeAndNilPageBuffer();
    QVTRaise(kQVTErrSpilledPageRead, kQVTMsgSpilledPageRead, Page->PageNo());
  }
  --FSpilledPages;
  ++FSpillStamp;
}

void TQVTPageManager::LoadSpilledRun(const TQVTSortedPageList& Pages, int32_t Index) {
  TQVTPage* first = Pages.Items(Index);
  int32_t end = Index + 1;
  while (end < Pages.Count() && end - Index < static_cast<int32_t>(kSpillRunPages) &&
         Pages.Items(end)->IsSpilled() &&
         Pages.Items(end)->SpillSlot() == first->SpillSlot() + (end - Index))
    ++end;
  const size_t size = static_cast<size_t>(FPageSize);
  if (end - Index > 1 && FSpillHandle >= 0) {
    std::vector<iovec> parts;
    for (int32_t k = Index; k < end; ++k) {
      TQVTPage* page = Pages.Items(k);
      page->AllocPageBuffer();
      parts.push_back(iovec{page->PageBuffer(), size});
    }
    const size_t total = size * parts.size();
    bool read = ::preadv(FSpillHandle, parts.data(), static_cast<int>(parts.size()),
                         static_cast<off_t>(first->SpillSlot()) * FPageSize) ==
                static_cast<ssize_t>(total);
    for (int32_t k = Index; k < end && read; ++k)
      read = ImageDigest(Pages.Items(k)->PageBuffer(), size) == Pages.Items(k)->SpillChecksum();
    if (read) {
      FSpilledPages -= end - Index;
      ++FSpillStamp;
      return;
    }
    // Back to one page at a time, which names the page that cannot be read.
    for (int32_t k = Index; k < end; ++k) Pages.Items(k)->FreeAndNilPageBuffer();
  }
  LoadSpilledPage(first);
}

int64_t TQVTPageManager::ChangedPagesInMemoryLimit() const {
  return static_cast<int64_t>(FCacheCapacity) * kChangedPagesPerCachePage;
}

void TQVTPageManager::ChangedPageReleased(TQVTSessionPageInfo& Session, TQVTPage* Page) {
  Session.ResidentPages.PushBack(Page);
  const int64_t limit = ChangedPagesInMemoryLimit();
  if (Session.ResidentPages.Count() <= limit || FSpillUnavailable || !CanSpillChangedPages())
    return;
  while (Session.ResidentPages.Count() > limit) {
    TQVTPage* oldest = Session.ResidentPages.First();
    if (!SpillPage(oldest)) return;  // it stays in memory, and so do the rest
    Session.ResidentPages.Remove(oldest);
  }
}

void TQVTPageManager::DetachPage(TQVTPage* Page, bool NumberReleased) {
  Page->SetParentList(nullptr);
  FDetachedPages.push_back(TQVTDetachedPage{Page, NumberReleased});
}

void TQVTPageManager::DropSharedCopy(int32_t PageNo, bool NumberReleased) {
  TQVTPage* old = FSharedPages.Find(PageNo);
  if (old == nullptr) return;
  FSharedPages.Remove(old);
  if (old->UseCount() > 0)
    DetachPage(old, NumberReleased);
  else
    FreePage(old);
}

void TQVTPageManager::MoveToDirtyList(TQVTPage* Page) {
  TQVTSessionPageInfo& session = FindOrCreateSession(Page->SessionID());
  if (session.DirtyPages.Find(Page->PageNo()) != nullptr) {
    // The session already holds a newer changed copy of this number (the
    // number was released and allocated again meanwhile): this one is stale.
    Page->SetParentList(nullptr);
    FreePage(Page);
    return;
  }
  session.DirtyPages.Insert(Page);
  Page->SetParentList(&session.DirtyPages);
  ChangedPageReleased(session, Page);
}

void TQVTPageManager::CheckReadPageType(const TQVTPage* Page, uint16_t PageType) const {
  if (FIgnoreCRCErrors || FPageHeaderSize == 0 || PageType == kAnyPageType) return;
  const uint16_t found = GetPageType(Page->PageBuffer());
  if (found != PageType) RaisePageTypeError(PageType, found);
}

TQVTPage* TQVTPageManager::ReadPage(int32_t SessionID, int32_t PageNo, uint16_t PageType) {
  auto page = std::make_unique<TQVTPage>(this);
  page->SetPageNo(PageNo);
  page->SetSessionID(SessionID);
  if (!InternalReadPage(page.get()) || page->PageBuffer() == nullptr)
    RaiseReadPageError(PageNo, PageType);
  page->SetReloaded(true);
  CheckReadPageType(page.get(), PageType);
  SavePageTableState(SessionID, page.get());
  FSharedPages.Insert(page.get());
  return page.release();
}

// --- pinning ---------------------------------------------------------------------

TQVTPage* TQVTPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                   bool SynchronizeAllowed) {
  if (!IsValidSessionID(SessionID)) RaiseInvalidSessionID();
  TQVTSessionPageInfo& session = FindOrCreateSession(SessionID);
  TQVTPage* page = session.DirtyPages.Count() > 0 ? session.DirtyPages.Find(PageNo) : nullptr;
  if (page != nullptr) {
    if (page->IsSpilled()) LoadSpilledPage(page);
    session.ResidentPages.Remove(page);
  } else {
    page = FSharedPages.Find(PageNo);
    if (page != nullptr) {
      // Refuse before touching the image another session is working on.
      if (page->UseCount() > 0 && page->SessionID() != SessionID)
        QVTRaise(kQVTErrPageUsedByOtherSession, kQVTMsgPageUsedByOtherSession);
      if (SynchronizeAllowed && !page->IsDirty() && !IsPageTableStateValid(SessionID, page)) {
        try {
          page->Synchronize(PageType);
          SavePageTableState(SessionID, page);
        } catch (...) {
          // An unpinned image that could not be brought up to date leaves the
          // cache; a pinned one keeps the image its holder is using.
          if (page->UseCount() == 0) {
            FSharedPages.Remove(page);
            FreePage(page);
          }
          throw;
        }
      }
    } else {
      page = ReadPage(SessionID, PageNo, PageType);
    }
    // A pinned page is never evicted: it leaves the eviction order.
    FSharedPages.Unlist(page);
  }
  if (page->UseCount() > 0 && page->SessionID() != SessionID)
    QVTRaise(kQVTErrPageUsedByOtherSession, kQVTMsgPageUsedByOtherSession);
  page->SetSessionID(SessionID);
  page->SetUseCount(page->UseCount() + 1);
  return page;
}

TQVTPage* TQVTPageManager::AddPage(int32_t SessionID, uint16_t PageType) {
  if (!IsValidSessionID(SessionID)) RaiseInvalidSessionID();
  TQVTSessionPageInfo& session = FindOrCreateSession(SessionID);
  auto page = std::make_unique<TQVTPage>(this);
  page->SetSessionID(SessionID);
  InternalAddPage(page.get());
  const int32_t pageNo = page->PageNo();
  // A number this session holds changed would give it a second page, and
  // one of the two images would be lost at commit.
  if (pageNo == -1 || session.DirtyPages.Find(pageNo) != nullptr)
    QVTRaise(kQVTErrNoPageNumber, kQVTMsgNoPageNumber);
  if (page->PageBuffer() == nullptr) page->AllocPageBuffer();
  page->SetUseCount(page->UseCount() + 1);
  page->SetIsDirty(true);
  page->SetReloaded(false);
  if (FPageHeaderSize > 0) {
    SetPageType(page->PageBuffer(), PageType);
    SetPageState(page->PageBuffer(), RandomInitialPageState());
  }
  // A cached image of this number belongs to a page released earlier.
  DropSharedCopy(pageNo, /*NumberReleased=*/true);
  session.AddedPageNumbers.Append(pageNo);
  session.DirtyPages.Insert(page.get());
  page->SetParentList(&session.DirtyPages);
  return page.release();
}

void TQVTPageManager::PutPage(TQVTPage* aPage) {
  if (aPage == nullptr) return;
  if (aPage->UseCount() <= 0) {
    ++PageCacheDiagnostics().UnbalancedPutPages;
#ifndef NDEBUG
    std::fprintf(stderr, "PutPage of page %d that is not pinned\n", aPage->PageNo());
#endif
    return;
  }
  aPage->SetUseCount(aPage->UseCount() - 1);
  if (aPage->UseCount() > 0) return;
  aPage->SetReloaded(false);

  if (aPage->ParentList() == nullptr) {
    // A detached page: its list let go of it while it was pinned.
    bool numberReleased = true;
    auto it = std::find_if(FDetachedPages.begin(), FDetachedPages.end(),
                           [aPage](const TQVTDetachedPage& d) { return d.Page == aPage; });
    if (it != FDetachedPages.end()) {
      numberReleased = it->NumberReleased;
      FDetachedPages.erase(it);
    }
    if (aPage->IsDirty() && !numberReleased)
      MoveToDirtyList(aPage);
    else
      FreePage(aPage);
    return;
  }
  if (aPage->ParentList() != &FSharedPages) {
    // A page of its session's dirty list.
    TQVTSessionPageInfo* session = FindSessionSlot(aPage->SessionID());
    if (session != nullptr && aPage->ParentList() == &session->DirtyPages)
      ChangedPageReleased(*session, aPage);
    return;
  }
  if (aPage->IsDirty()) {
    FSharedPages.Remove(aPage);
    MoveToDirtyList(aPage);
    return;
  }
  FSharedPages.Used(aPage);
  if (FSharedPages.Count() > FCacheCapacity) EvictPages();
}

void TQVTPageManager::EvictPages() {
  // The eviction order holds only unpinned clean pages: its first page is
  // the one to go, and pinned pages cost nothing here.
  while (FSharedPages.Count() > FCacheCapacity) {
    TQVTPage* page = FSharedPages.LeastRecentlyUsed();
    if (page == nullptr) return;
    FSharedPages.Remove(page);
    FreePage(page);
  }
}

void TQVTPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  if (!IsValidSessionID(SessionID)) RaiseInvalidSessionID();
  TQVTSessionPageInfo& session = FindOrCreateSession(SessionID);
  TQVTIntegerArray& removed = session.RemovedPageNumbers;
  // Releasing a number twice would hand it out twice later.
  if (!removed.IsValueExists(PageNo)) removed.Append(PageNo);
}

// --- commit and rollback -----------------------------------------------------------

void TQVTPageManager::ApplyChanges(int32_t SessionID) {
  // Refuse a commit that could not finish before anything is released or written.
  CheckSessionCanCommit(SessionID);
  TQVTSessionPageInfo* session = FindSessionSlot(SessionID);
  if (session == nullptr) return;
  TQVTSortedPageList& dirty = session->DirtyPages;
  if (HasSessionChanges(SessionID)) ++FChangeCount;

  TQVTIntegerArray& removed = session->RemovedPageNumbers;
  int32_t released = 0;
  try {
    for (; released < removed.ItemCount; ++released) {
      const int32_t pageNo = removed[released];
      InternalRemovePage(pageNo);
      if (TQVTPage* page = dirty.Find(pageNo)) {
        dirty.Delete(pageNo);
        session->ResidentPages.Remove(page);
        FreePage(page);
      }
      DropSharedCopy(pageNo, /*NumberReleased=*/true);
    }
  } catch (...) {
    DeleteFirstNumbers(removed, released);
    throw;
  }
  removed.SetSize(0);
  session->AddedPageNumbers.SetSize(0);

  int32_t written = 0;
  try {
    for (; written < dirty.Count(); ++written) {
      TQVTPage* page = dirty.Items(written);
      if (page->IsSpilled()) LoadSpilledRun(dirty, written);
      InternalWritePage(page);
      page->SetIsDirty(false);
      session->ResidentPages.Remove(page);
      ReleaseSpillSlot(page);
      // Another session may have cached the stored image meanwhile; the
      // written image replaces it.
      DropSharedCopy(page->PageNo(), /*NumberReleased=*/false);
      if (FSharedPages.Count() < FCacheCapacity) {
        FSharedPages.Insert(page);
      } else {
        page->SetParentList(nullptr);
        FreePage(page);
      }
    }
  } catch (...) {
    dirty.DeleteFirst(written);
    throw;
  }
  dirty.Clear();
  TrimSpillFile();
}

void TQVTPageManager::CancelChanges(int32_t SessionID) {
  TQVTSessionPageInfo* session = FindSessionSlot(SessionID);
  if (session == nullptr) return;
  TQVTSortedPageList& dirty = session->DirtyPages;
  if (HasSessionChanges(SessionID)) ++FChangeCount;
  CheckDirtyPages(dirty, kQVTErrRollbackNotDirty, kQVTMsgRollbackNotDirty, kQVTErrRollbackPinned,
                  kQVTMsgRollbackPinned);
  session->ResidentPages.Clear();
  for (int32_t i = 0; i < dirty.Count(); ++i) FreePage(dirty.Items(i));
  dirty.Clear();
  TrimSpillFile();

  TQVTIntegerArray& added = session->AddedPageNumbers;
  int32_t returned = 0;
  try {
    for (; returned < added.ItemCount; ++returned) InternalRemovePage(added[returned]);
  } catch (...) {
    DeleteFirstNumbers(added, returned);
    throw;
  }
  session->RemovedPageNumbers.SetSize(0);
  added.SetSize(0);
}

}  // namespace qvt
