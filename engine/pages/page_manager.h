// The page manager: the one access path to the pages of an engine.
//
// TQVTPageManager owns the shared page cache, the pins, and for every session
// the pages it changed and the page numbers it allocated and released since
// its last commit. The disk, memory and temporary page managers derive from it
// and supply the storage underneath through the virtual slots below; the slot
// order and each slot's contract are what the derived managers rely on.
//
// Page protocol of every caller:
//   1. pin a page with GetPage or AddPage (or TQVTPageRef::Get / ::Add);
//   2. read or change PageData; after a change set IsDirty;
//   3. release it with PutPage on every path (TQVTPageRef does this);
//   4. hand pages no longer needed to RemovePage;
//   5. end the unit of work with ApplyChanges (commit) or CancelChanges
//      (rollback) of the session.
//
// Where a page object lives:
//
//        GetPage (not in own dirty list)          PutPage to 0, clean
//   storage ------------> [shared, pinned] --------------------> [shared, clean]
//                            |     ^                               |   |  |
//                            |     +------- GetPage ---------------+   |  | eviction
//                            | PutPage to 0, dirty                     |  v
//                            v                                         | (freed)
//   AddPage ----------> [session-dirty] -- ApplyChanges: written ------+
//                            |            (kept shared, or freed when the cache is full)
//                            +---- CancelChanges: freed (the stored image stays)
//
// Invariants:
//   - a page number is held at most once in the shared list and at most once
//     in each session's dirty list;
//   - a dirty page never sits unpinned in the shared list, so eviction never
//     loses a change;
//   - a page whose storage read or type check failed never stays cached;
//   - a page pinned by one session cannot be pinned by another (20090);
//   - a page number is held changed or released by at most one session at
//     the time it is committed: a commit of a page that another session
//     holds changed or released is refused before anything is written
//     (20520), so that no session's commit overwrites or frees what another
//     one applied meanwhile or still holds pending;
//   - a pinned page is never freed by another session's commit or by a new
//     allocation of its number: it is taken out of its list ("detached").
//     Its last PutPage frees it, except that a page changed during the pin
//     whose number is still allocated goes to its session's dirty list, as a
//     changed shared page does. Changes made to a page whose number was
//     released meanwhile are dropped: writing them could overwrite the page
//     that now owns the number.
//
// The shared cache (TQVTSharedPageCache) finds a page by number through a
// hash table and keeps its unpinned clean pages in least-recently-used order,
// so a hit, a miss and an eviction each cost the same whatever it holds. A
// session's changed pages stay in a list sorted by page number, the order in
// which a commit writes them.
//
// A session's changed pages stay with the manager until its commit, however
// many there are. Where the storage allows it (CanSpillChangedPages), the
// images of its unpinned changed pages beyond ChangedPagesInMemoryLimit
// (four times CacheCapacity) are moved, least
// recently used first, into a private temporary file of the manager
// (created mode 0600 in the temporary directory and unlinked at once, so no
// other program can open it, and gone with the process), and read back,
// checked against their digest, when the page is pinned again or written
// by the commit. Nothing reaches the storage before the commit, so a
// rollback or a crash leaves it as it was. A spill file that cannot be
// created or written leaves the pages in memory.
//
// Sessions: identifiers are 32-bit signed; -1 is invalid; -2 is the engine's
// own work outside any user session and has a slot like any other session.
//
// Concurrency: no page operation takes a lock. Callers serialise through the
// lock of the database object that owns the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/pages/page.h"
#include "engine/pages/shared_page_cache.h"
#include "engine/pages/sorted_page_list.h"
#include "engine/types/integer_array.h"

namespace qvt {

class TQVTStream;

// The page changes of one session since its last commit or rollback.
struct TQVTSessionPageInfo {
  explicit TQVTSessionPageInfo(int32_t aSessionID)
      : SessionID(aSessionID),
        DirtyPages(0),
        AddedPageNumbers(0, 10, 100),
        RemovedPageNumbers(0, 10, 100) {}

  int32_t SessionID;
  // Changed pages; the manager owns them until commit or rollback.
  TQVTSortedPageList DirtyPages;
  // Page numbers the session allocated, in allocation order.
  TQVTIntegerArray AddedPageNumbers;
  // Page numbers the session released, in release order (each once).
  TQVTIntegerArray RemovedPageNumbers;
  // The unpinned pages of DirtyPages whose image is in memory, least
  // recently used first: the ones to move out first (see TQVTPageManager).
  TQVTPageLRUList ResidentPages;
};

// Counters of misuse that the page managers of this process detected. They
// are never reset by the engine; tests read differences.
struct TQVTPageCacheDiagnostics {
  // Pages still pinned when their manager was destroyed.
  std::atomic<int64_t> PinnedPagesAtClose{0};
  // PutPage calls on a page that was not pinned.
  std::atomic<int64_t> UnbalancedPutPages{0};
  // Failures swallowed by a TQVTPageRef released in a destructor.
  std::atomic<int64_t> FailedReleases{0};
};
TQVTPageCacheDiagnostics& PageCacheDiagnostics();

class TQVTPageManager {
 public:
  // The most pages the shared cache keeps unless Settings().PageCacheCapacity
  // says otherwise: min(free memory / 65536, kDefaultCacheCapacity).
  static constexpr int32_t kDefaultCacheCapacity = 1000;
  static constexpr int64_t kCacheBytesPerPage = 65536;
  // A GetPage PageType that accepts any stored page type.
  static constexpr uint16_t kAnyPageType = 255;
  // A session keeps at most this many unpinned changed pages in memory per
  // page of cache capacity when the storage lets it spill the rest.
  static constexpr int32_t kChangedPagesPerCachePage = 4;

  // Create: an empty cache whose capacity is fixed now (see above). PageSize
  // and PageHeaderSize are 0 until the derived manager sets them.
  TQVTPageManager();
  // Frees every page without raising (uncommitted changes are dropped and
  // pinned pages reported); call Destroy first to have uncommitted pages refused.
  virtual ~TQVTPageManager();
  TQVTPageManager(const TQVTPageManager&) = delete;
  TQVTPageManager& operator=(const TQVTPageManager&) = delete;

  // Tears the cache down. A session with uncommitted pages raises 20097 and
  // then nothing is freed. Pages still pinned are counted in
  // PinnedPagesAtClose (and in PageCacheDiagnostics) and reported on stderr
  // in debug builds. Afterwards the manager holds no page; calling it again
  // does nothing.
  void Destroy();

  // --- virtual slots, in slot order -------------------------------------------

  // 0: pages in the storage. Base: FPageCount. A storage other processes
  // may grow can answer a count it knew lately, never more than the storage
  // had then; GetCurrentPageCount asks the storage itself.
  virtual int32_t GetPageCount();
  // The count as the storage holds it now. Base: GetPageCount().
  virtual int32_t GetCurrentPageCount() { return GetPageCount(); }
  // 1: whether aPage's cached image is current for SessionID, so GetPage may
  // skip Synchronize. Base: false.
  virtual bool IsPageTableStateValid(int32_t SessionID, TQVTPage* aPage);
  // 2: records on aPage that its image is current for SessionID. Base: nothing.
  virtual void SavePageTableState(int32_t SessionID, TQVTPage* aPage);
  // 3, 4: load or save the whole storage. Base: nothing.
  virtual void LoadFromStream(TQVTStream* Stream);
  virtual void SaveToStream(TQVTStream* Stream);
  // 5: chooses a free page number, sets aPage->PageNo to it and gives aPage a
  // PageSize buffer (owned, or borrowed from the storage with OwnBuffer false).
  // A page left at number -1 makes AddPage raise 20064; a page left without
  // buffer gets a fresh zeroed one. Raises when the storage cannot allocate.
  virtual void InternalAddPage(TQVTPage* aPage) = 0;
  // 6: releases PageNo in the storage. Called once per released number, at
  // commit (RemovePage) or rollback (AddPage).
  virtual void InternalRemovePage(int32_t PageNo) = 0;
  // 7: fills aPage's buffer (allocating it when aPage has none) with the
  // stored image of aPage->PageNo. Returns false when the storage could not
  // read it; it may also raise. Must not keep aPage: on failure the caller
  // frees it. May set Reloaded.
  virtual bool InternalReadPage(TQVTPage* aPage) = 0;
  // 8: stores PageSize bytes of aPage's buffer as the image of aPage->PageNo.
  // Raises when the storage cannot write; the page then stays dirty.
  virtual void InternalWritePage(TQVTPage* aPage) = 0;
  // 9: records that SessionID releases PageNo; the release happens at commit
  // and is forgotten at rollback. A number recorded twice is released once.
  // SessionID -1 raises 20186.
  virtual void RemovePage(int32_t SessionID, int32_t PageNo);
  // 10: pins page PageNo for SessionID: the session's own changed copy when
  // it has one, else the shared cached image, else the stored image read into
  // the cache. With SynchronizeAllowed a shared clean image that
  // IsPageTableStateValid does not vouch for is synchronised first. A freshly
  // read (or re-read) image must carry PageType in its header unless PageType
  // is kAnyPageType, IgnoreCRCErrors is set or pages carry no header.
  // Raises 20186 (SessionID -1), 20090 (pinned by another session), 20299
  // (storage read failed), 20153 (wrong page type); after a failure nothing
  // is pinned and no failed image stays in the cache.
  virtual TQVTPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                            bool SynchronizeAllowed);
  // 11: commits SessionID's page changes: releases its removed page numbers,
  // writes its dirty pages in ascending page number order and returns them to
  // the shared cache while it has room. Refused before anything is done when
  // the session still pins a page: 20152 (shared page), 20086 (changed page),
  // or when a changed page is not marked dirty (20085). A storage failure
  // stops the commit at that page: pages handled before it stay committed,
  // the rest stay in the dirty list.
  virtual void ApplyChanges(int32_t SessionID);

  // Multi-user hook of Synchronize: the State stored for PageNo, or
  // kReleasedPageState when unknown. Base: kReleasedPageState. A manager that
  // sets MultiUser must override it.
  virtual int32_t InternalReadPageState(int32_t PageNo);
  // Whether the images of changed pages may be kept in the temporary spill
  // file until the commit (see above). Base: false; pages that must not
  // reach a disk in plain form are never allowed to.
  virtual bool CanSpillChangedPages();

  // --- non-virtual operations -----------------------------------------------

  // Allocates a page for SessionID, pins it, marks it dirty and puts it in
  // the session's dirty list. With a page header, the header gets PageType
  // and a random initial State. Raises 20186 (SessionID -1) and 20064 (the
  // storage gave no page number, or one the session already holds changed).
  TQVTPage* AddPage(int32_t SessionID, uint16_t PageType);
  // Releases one pin of aPage (nil is ignored). At 0 pins a dirty shared page
  // moves to the dirty list of the session recorded on it, a clean one
  // becomes the most recently used; then the cache is trimmed to its
  // capacity, least recently used unpinned clean pages first. Costs the same
  // whatever the cache holds. REQUIRES: aPage was pinned through this
  // manager; an unpinned page is counted in UnbalancedPutPages and ignored.
  void PutPage(TQVTPage* aPage);
  // Rolls SessionID's page changes back: frees its changed pages (the stored
  // images stay), gives its allocated page numbers back to the storage and
  // forgets its releases. Refused before anything is freed when a changed
  // page is pinned (20088) or not marked dirty (20087).
  void CancelChanges(int32_t SessionID);

  // Raises what ApplyChanges would refuse the commit of SessionID with, before
  // it does anything: 20152 when the session still pins a page of the shared
  // cache, 20085 / 20086 for a changed page not marked dirty / still pinned,
  // 20520 for a page it changed or released that another session holds
  // changed or released too, 20391 for a changed page in the spill file that
  // cannot be read back whole (each is read and checked). The disk manager
  // calls it before it marks the file as being written.
  void CheckSessionCanCommit(int32_t SessionID) const;
  // Whether SessionID has anything to commit or roll back.
  bool HasSessionChanges(int32_t SessionID) const;
  // Raises 20153 when a freshly read image does not carry PageType (see GetPage).
  void CheckReadPageType(const TQVTPage* Page, uint16_t PageType) const;

  // --- properties -------------------------------------------------------------
  int32_t PageSize() const { return FPageSize; }
  int32_t PageHeaderSize() const { return FPageHeaderSize; }
  int32_t PageDataSize() const { return FPageDataSize; }
  int32_t PageCount() { return GetPageCount(); }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
  void SetIgnoreCRCErrors(bool Value) { FIgnoreCRCErrors = Value; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  // Advances whenever what a session sees may have changed under it: every
  // commit and rollback of a session with changes, and every image the
  // storage changed under the cache. Callers that keep values derived from
  // pages compare it to tell that they may still use them.
  uint64_t ChangeCount() const { return FChangeCount; }
  // The manager's critical section; no page operation takes it.
  std::recursive_mutex& CriticalSection() { return FCSect; }

  // --- inspection -------------------------------------------------------------
  const TQVTSharedPageCache& SharedPages() const { return FSharedPages; }
  // The session's slot, or nil when it never used the manager.
  const TQVTSessionPageInfo* FindSession(int32_t SessionID) const;
  // Pages pinned when Destroy (or the destructor) ran.
  int64_t PinnedPagesAtClose() const { return FPinnedPagesAtClose; }
  // Pinned pages now, over the shared cache, every dirty list and detached pages.
  int64_t PinnedPageCount() const;
  // Pinned pages taken out of their list (see Invariants) not yet put.
  int32_t DetachedPageCount() const { return static_cast<int32_t>(FDetachedPages.size()); }
  // Changed pages whose image is in the spill file now, over all sessions.
  int32_t SpilledPageCount() const { return FSpilledPages; }
  // Slots of the spill file, in use or free; 0 once a commit or rollback left
  // no page in it (the file is cut back then).
  int32_t SpillFileSlots() const { return FSpillSlots; }
  // Unpinned changed pages a session keeps in memory before the spill file
  // takes the least recently used: kChangedPagesPerCachePage x CacheCapacity.
  int64_t ChangedPagesInMemoryLimit() const;

 protected:
  // Sets the page geometry; PageHeaderSize is 0 or at least kPageHeaderSize.
  void SetPageGeometry(uint16_t PageSize, uint16_t PageHeaderSize);
  // Forgets every page of the storage that is going away (a closed file):
  // cached images and each session's uncommitted changes, allocated and
  // released page numbers are dropped without touching the storage. Pages
  // still pinned are taken out of their lists (their last PutPage frees
  // them) and reported as at Destroy. Session slots stay.
  void DiscardAllPages();
  void SetPageCount(int32_t Value) { FPageCount = Value; }
  // Forgets the cached image of PageNo, whose stored image changed under the
  // cache (a rollback of the file): freed when unpinned, detached when pinned.
  void ForgetSharedPage(int32_t PageNo) {
    ++FChangeCount;
    DropSharedCopy(PageNo, /*NumberReleased=*/false);
  }

  std::recursive_mutex FCSect;
  int32_t FCacheCapacity;
  TQVTSharedPageCache FSharedPages;
  std::vector<std::unique_ptr<TQVTSessionPageInfo>> FSessions;
  uint16_t FPageSize = 0;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0;
  int32_t FPageCount = 0;
  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;

 private:
  TQVTSessionPageInfo* FindSessionSlot(int32_t SessionID) const;
  // Raises 20152 when SessionID still pins a page of the shared cache.
  void CheckSessionPagesReleased(int32_t SessionID) const;
  // Raises 20520 for the first page Session changed or released that another
  // session holds changed or released too.
  void CheckPagesNotHeldByOthers(const TQVTSessionPageInfo& Session) const;
  // Raises 20391 for the first page of Pages in the spill file whose image
  // cannot be read back whole.
  void CheckSpilledPages(const TQVTSortedPageList& Pages) const;
  // Raises NotDirtyCode / PinnedCode with their texts for the first page of
  // Pages that is not marked dirty / still pinned.
  static void CheckDirtyPages(const TQVTSortedPageList& Pages, int32_t NotDirtyCode,
                              const char* NotDirtyText, int32_t PinnedCode, const char* PinnedText);
  TQVTSessionPageInfo& FindOrCreateSession(int32_t SessionID);
  // Reads PageNo from storage into a new page and caches it; on any failure
  // the page is freed and the error passed on.
  TQVTPage* ReadPage(int32_t SessionID, int32_t PageNo, uint16_t PageType);
  // Takes the cached copy of PageNo out of the shared list: freed when
  // unpinned, detached when pinned. NumberReleased tells that the number
  // itself went back to the storage (not only that a newer image exists).
  void DropSharedCopy(int32_t PageNo, bool NumberReleased);
  // Takes a pinned page that left its list into FDetachedPages.
  void DetachPage(TQVTPage* Page, bool NumberReleased);
  // Deletes a page that belongs to no list.
  void FreePage(TQVTPage* Page);
  // Moves an unpinned dirty page into its session's dirty list.
  void MoveToDirtyList(TQVTPage* Page);
  // Frees unpinned clean pages, least recently used first, until the shared
  // cache holds no more than FCacheCapacity pages (or none is left to free).
  void EvictPages();
  // Frees every page of every list; returns how many were pinned.
  int64_t FreeAllPages();
  // Records Pinned pages found pinned when the cache was torn down (`When`
  // names the occasion in the debug report).
  void ReportPinnedPages(int64_t Pinned, const char* When);

  // An unpinned changed page of Session whose image is in memory: it joins
  // the session's resident pages, and the least recently used of them move
  // to the spill file while there are more than ChangedPagesInMemoryLimit.
  void ChangedPageReleased(TQVTSessionPageInfo& Session, TQVTPage* Page);
  // Moves Page's image into the spill file; false (the image stays) when the
  // file cannot be created or written.
  bool SpillPage(TQVTPage* Page);
  // Reads a spilled page's image back into a new buffer (20391 when it
  // cannot be read whole or its digest differs). Its slot stays, holding
  // the same image, until the page leaves its dirty list.
  void LoadSpilledPage(TQVTPage* Page);
  // LoadSpilledPage for Pages.Items(Index), together with the pages after it
  // whose images lie in the slots after its own (up to kSpillRunPages), read
  // in one call: a commit writes in page order, which is mostly the order
  // in which a big transaction's new pages went into the file.
  void LoadSpilledRun(const TQVTSortedPageList& Pages, int32_t Index);
  // Gives the page's spill slot back.
  void ReleaseSpillSlot(TQVTPage* Page);
  bool OpenSpillFile();
  void CloseSpillFile();
  // Cuts the spill file to nothing when no page holds a slot in it.
  void TrimSpillFile();
  int64_t FPinnedPagesAtClose = 0;
  uint64_t FChangeCount = 0;
  // Pinned pages that left their list; each is dealt with by its last PutPage.
  struct TQVTDetachedPage {
    TQVTPage* Page;
    bool NumberReleased;
  };
  std::vector<TQVTDetachedPage> FDetachedPages;
  bool FDestroyed = false;
  // The spill file: an unlinked temporary file, slot n at n * PageSize.
  int FSpillHandle = -1;
  bool FSpillUnavailable = false;  // creating or writing it failed
  int32_t FSpillSlots = 0;         // slots in the file
  std::vector<int32_t> FFreeSpillSlots;
  int32_t FSpilledPages = 0;
  // Images read from or written to the spill file in one call at most.
  static constexpr size_t kSpillRunPages = 32;
  // Advances whenever an image goes into or out of the spill file or a slot
  // is given back; CheckSpilledPages notes the list and the stamp it found
  // every image of the list sound at.
  uint64_t FSpillStamp = 0;
  mutable const TQVTSortedPageList* FSpillCheckedList = nullptr;
  mutable uint64_t FSpillCheckedStamp = 0;
};

}  // namespace qvt
