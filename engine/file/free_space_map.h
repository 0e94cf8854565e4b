// The free space map of a database file.
//
// TQVTDatabaseFreeSpaceManager decides which page numbers of the file are in
// use, hands out free numbers, grows the file when none is free and shrinks it
// when its tail is unused. The map lives in the file itself, in two kinds of
// system pages that stand at fixed positions among the ordinary pages:
//
//   PFS page k (type 3) at page k * P          one bit per page: 1 = in use
//   EAM page m (type 2) at page m * EP, or     two bits per extent: 3 = every
//               m * EP + 1 when a PFS page     page of the extent is in use,
//               already stands at m * EP       1 = it has a free page,
//                                              0 = never evaluated
//
// with D = PageSize - 40 data bytes per page, X = PageCountInExtent,
// P = 8 * D pages per PFS page, E = 4 * D extents per EAM page and EP = E * X
// pages per EAM page. Extent k holds pages k * X to k * X + X - 1. Bit i of a
// PFS page is bit (i mod 8), least significant first, of data byte i div 8;
// entry j of an EAM page is bits 2 (j mod 4) and 2 (j mod 4) + 1 of data byte
// j div 4. Only the higher bit of an entry ("full") is read. In a new file
// page 0 is a PFS page, page 1 an EAM page and page 2 the first ordinary page.
//
// The map is not transactional, and works under the database header lock,
// through the page manager's page read and write, never through the page
// cache. Map pages are never encrypted. Within one locked operation each map
// page is read at most once; the map pages it changed are written when it
// ends, once each and in ascending page order, and then the header when its
// counters changed. Between operations nothing is cached, so several
// processes can share the map.
//
// A file written by one handle only (TQVTDiskPageManager::IsSoleWriter) keeps
// its map changes in memory instead, across operations, until
// FlushPendingChanges writes them in the same order: the disk page manager
// does so before a commit marks the file, before the first page of a commit
// is written, before the header a commit ends with, and when the file is
// closed, and before a cut of the file; always inside one of its journaled
// write units (journal.h), so that a crash or a rollback takes back the
// flushed changes with the rest of the unit. A unit saves the waiting
// changes when it begins (SavePendingChanges) and puts them back when it is
// rolled back (RestorePendingChanges), as the journal puts the file back. No
// other process writes the map meanwhile (one that reads it sees the map
// of the last commit, which is whole), and a page handed out is
// referenced by nothing in the file before the commit that writes it, so a
// process that dies first leaves the page free, which it is. Adding N pages
// in one transaction thus writes each changed map page and the header once
// per commit instead of once per page.
//
// On a file several handles may write, the pages handed out to
// transactions are reserved instead (ReservePage): free in the map, held
// by a lock of the handle (TQVTDiskPageManager::ReservePage), marked only
// by the commit (MarkReservedPages), never cut off by a shrink.
//
// Invariants the operations keep:
//   - the last page of a non-empty file is an ordinary page, so that every
//     PFS and EAM page describing a page of the file exists;
//   - a PFS bit is set exactly for the system pages and the allocated
//     ordinary pages below TotalPageCount; bits of pages beyond the file are 0;
//   - LastUsedPageNo is the highest allocated ordinary page, -1 when none.
//
// Page numbers are signed 32-bit: arithmetic is done in 64 bits and growth
// that would need a page number above 2^31 - 1 raises 30433 instead of
// wrapping.
//
// Concurrency: GetPage and FreePage hold the header lock byte (which excludes
// other processes); threads of one process are serialised by the database
// object's lock, which every caller holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qvt {

class TQVTDiskPageManager;
class TQVTPage;

// Errors of the free space map.
constexpr int32_t kQVTErrFSMGetPageLocked = 20231;
constexpr int32_t kQVTErrFSMFreePageLocked = 20232;
constexpr char kQVTMsgDatabaseLocked[] = "Database is locked";
// Wrong type of a map page; the code tells where it was read.
constexpr int32_t kQVTErrFSMSearchPageType = 30423;        // free-page search (EAM and PFS)
constexpr int32_t kQVTErrFSMSetBitPageType = 30424;        // PFS page when setting a bit
constexpr int32_t kQVTErrFSMUpdateExtentPageType = 30428;  // EAM page when updating an entry
constexpr int32_t kQVTErrFSMUsagePageType = 30430;         // PFS page read by GetPageUsageFromPFS
constexpr int32_t kQVTErrFSMLastUsedPageType = 30432;  // PFS page when finding the last used page
constexpr int32_t kQVTErrFSMPageAlreadyUsed = 30425;
constexpr char kQVTMsgFSMPageAlreadyUsed[] = "Page: %d already used";
constexpr int32_t kQVTErrFSMPageAlreadyFree = 30427;
constexpr char kQVTMsgFSMPageAlreadyFree[] = "Page: %d already free";
constexpr int32_t kQVTErrFSMSetBitAddress = 30430;
constexpr int32_t kQVTErrFSMUpdateExtentAddress = 30431;
constexpr char kQVTMsgFSMCannotAddress[] = "Page: %d cannot be addressed. TotalPageCount=%d";
constexpr int32_t kQVTErrFSMSystemPage = 30434;
constexpr char kQVTMsgFSMSystemPage[] = "Cannot delete PFS or EAM page. PageNo=%d";
// The file would need a page number beyond the signed 32-bit range.
constexpr int32_t kQVTErrFSMPageNumberRange = 30433;
constexpr char kQVTMsgFSMPageNumberRange[] =
    "Cannot add pages: the database file would exceed %d pages (TotalPageCount=%d)";

// Where the map pages of a file stand, from its page size and extent size.
// Pure arithmetic; page numbers are taken and returned as 64-bit values so
// that no intermediate result wraps.
struct TQVTFreeSpaceGeometry {
  int32_t PageCountInExtent = 0;    // X
  int32_t PFSPagesAddressed = 0;    // P = 8 * D
  int32_t EAMExtentsAddressed = 0;  // E = 4 * D
  int32_t EAMPagesAddressed = 0;    // EP = E * X

  // REQUIRES: the geometry passed CheckPageGeometry (db_header.h), which keeps
  // EP within the signed 32-bit range.
  static TQVTFreeSpaceGeometry For(int32_t PageSize, int32_t PageCountInExtent);

  // Page number of PFS page k and of EAM page m.
  int64_t PFSPageNo(int64_t k) const { return k * PFSPagesAddressed; }
  int64_t EAMPageNo(int64_t m) const;
  // PFS page index and EAM page index describing page n.
  int64_t PFSIndexOf(int64_t n) const { return n / PFSPagesAddressed; }
  int64_t EAMIndexOf(int64_t n) const { return n / EAMPagesAddressed; }
  bool IsPFSPage(int64_t n) const { return n >= 0 && n % PFSPagesAddressed == 0; }
  bool IsEAMPage(int64_t n) const;
  // A PFS or an EAM page.
  bool IsSystemPage(int64_t n) const;
  // Map pages among pages 0 .. TotalPageCount - 1.
  int64_t PFSPageCount(int64_t TotalPageCount) const;
  int64_t EAMPageCount(int64_t TotalPageCount) const;

  // The page a growth hands out and the number of pages it adds, for a file
  // of TotalPageCount pages whose highest used ordinary page is LastUsedPageNo
  // and whose growth step is Step: the first ordinary page after
  // LastUsedPageNo, and at least Step pages, more when that page lies further
  // out, and more until the new last page is an ordinary page. Raises 30433
  // when the new TotalPageCount would not fit a signed 32-bit page number.
  struct TGrowth {
    int32_t PageNo;
    int32_t PageCount;
  };
  TGrowth PlanGrowth(int32_t TotalPageCount, int32_t LastUsedPageNo, int32_t Step) const;
  // The number of pages a shrink cuts off a file of TotalPageCount pages whose
  // highest used ordinary page is LastUsedPageNo: whole steps of the unused
  // tail, fewer pages when the cut would leave a map page last (0 when the
  // tail is shorter than one step).
  int32_t PlanShrink(int32_t TotalPageCount, int32_t LastUsedPageNo, int32_t Step) const;
  // Growth and shrink step of a file of TotalPageCount pages: 6 for an empty
  // file, else the larger of TotalPageCount div 10 and X.
  int32_t PagesStep(int32_t TotalPageCount) const;
};

class TQVTDatabaseFreeSpaceManager {
 public:
  // Create: takes X, LastUsedPageNo and TotalPageCount from the page
  // manager's in-memory header and the geometry from its page size.
  // REQUIRES: the page manager has an open file whose header passed its checks.
  explicit TQVTDatabaseFreeSpaceManager(TQVTDiskPageManager* aPageManager);
  ~TQVTDatabaseFreeSpaceManager();
  TQVTDatabaseFreeSpaceManager(const TQVTDatabaseFreeSpaceManager&) = delete;
  TQVTDatabaseFreeSpaceManager& operator=(const TQVTDatabaseFreeSpaceManager&) = delete;

  // Allocates one ordinary page and returns its number: the lowest free page
  // found through the map, else a page of a new tail of the file. Under the
  // header lock (20231 when it is not obtained); the header is written when
  // its counters changed, also when an error interrupts the allocation.
  int32_t GetPage();
  // Hands out one ordinary page for a transaction on a shared file without
  // marking it (TQVTDiskPageManager::ReservePage): the lowest page that is
  // free in the map and that no handle holds reserved, else a page of a new
  // tail of the file (the growth itself is written at once). Under the
  // header lock (20231). Nothing in the map says the page is taken until
  // MarkReservedPages; a process that dies first leaves it free.
  // MayGrow false: -1 instead of a growth when no free page is left, and
  // nothing is written.
  int32_t ReservePage(bool MayGrow = true);
  // Marks the reserved pages Pages in use, raising LastUsedPageNo: the part
  // of a commit that makes its allocations permanent, inside the commit's
  // journaled unit. Under the header lock (20231).
  void MarkReservedPages(const std::vector<int32_t>& Pages);
  // Cuts whole steps of an unused tail off the file, as a release does
  // (pages reserved by any handle stay). Under the header lock (20232).
  void ShrinkUnusedTail();
  // Releases an allocated ordinary page, lowers LastUsedPageNo when it was the
  // highest one and cuts whole steps of an unused tail off the file. Under the
  // header lock (20232). A map page raises 30434, a page outside the file
  // 30430, a free page 30427; the map is unchanged then.
  void FreePage(int32_t PageNo);
  // Cuts every page after LastUsedPageNo off the file (the map pages in the
  // cut go with it), under the header lock (LockErrorCode when not obtained).
  void TruncateUnusedPages(int32_t LockErrorCode);
  // Raises 30434 "Cannot delete PFS or EAM page. PageNo=%d" for a map page.
  void CheckPageNoForSystemPages(int32_t PageNo) const;
  // The page's PFS bit: false when the PFS page describing it lies beyond
  // LastUsedPageNo; otherwise that PFS page is read (30430 for a wrong type).
  bool GetPageUsageFromPFS(int32_t PageNo);
  bool IsSystemPage(int32_t PageNo) const { return FGeometry.IsSystemPage(PageNo); }

  int32_t AddPagesStep() const { return FGeometry.PagesStep(FTotalPageCount); }
  int32_t DelPagesStep() const { return AddPagesStep(); }
  // Whether map or header changes wait in memory (see the file comment).
  bool HasPendingChanges() const { return FPending; }
  // Writes the waiting changes: the changed map pages in ascending page
  // order, then the header when its counters changed. Under the header lock
  // (20231 when it is not obtained). A failed write leaves them waiting.
  void FlushPendingChanges();
  // Forgets the waiting changes (the file is going away).
  void DropPendingChanges();
  // The map pages whose changes wait, in ascending page order: what the
  // next flush writes besides the header.
  std::vector<int32_t> PendingMapPages() const;
  // The waiting changes as they stand: map pages (copies), counters. A
  // journaled unit saves them when it begins and puts them back when it is
  // rolled back, since the rollback puts the file back to that moment too:
  // changes written by the unit wait again, those made by it are gone.
  struct TSavedPage {
    int32_t PageNo = 0;
    bool Changed = false;
    std::vector<uint8_t> Bytes;
  };
  struct TSavedChanges {
    bool Pending = false;
    int32_t LastUsedPageNo = -1;
    int32_t TotalPageCount = 0;
    std::vector<TSavedPage> Pages;
  };
  TSavedChanges SavePendingChanges() const;
  // REQUIRES: no operation is running.
  void RestorePendingChanges(const TSavedChanges& Saved);
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool Value) { FSuppressDBHeaderErrors = Value; }

  // Working copies of the header's counters, as of the last operation.
  int32_t LastUsedPageNo() const { return FLastUsedPageNo; }
  int32_t TotalPageCount() const { return FTotalPageCount; }
  const TQVTFreeSpaceGeometry& Geometry() const { return FGeometry; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  int32_t PFSPage_PagesAddressed() const { return FPFSPage_PagesAddressed; }
  int32_t EAMPage_ExtentsAddressed() const { return FEAMPage_ExtentsAddressed; }
  int32_t EAMPage_PagesAddressed() const { return FEAMPage_PagesAddressed; }

 private:
  class TLockedOperation;

  // Map pages read during one operation (or kept for a later flush).
  struct TMapPage {
    int32_t PageNo;
    std::unique_ptr<TQVTPage> Page;
    bool Changed = false;  // to be written
  };

  // Reloads the working copies from the header read from the file.
  void ReloadCounters();
  // Writes the header when its counters differ from the working copies.
  void StoreCounters();
  // Puts the working copies into the page manager's in-memory header only.
  void KeepCounters();
  // Writes the changed map pages below page Below (FTotalPageCount when not
  // given) in ascending page order; changed pages at or beyond it are
  // dropped, since the file no longer has them.
  void WriteChangedMapPages(int64_t Below);
  void WriteChangedMapPages();

  int32_t FindFreePage();
  int32_t SearchEAMPage(int64_t EAMIndex);
  // Grows the file by a step. Mark: the first new ordinary page after
  // LastUsedPageNo is marked in use and returned; otherwise nothing is
  // marked, the new pages start after the whole file (every page of it is
  // taken or reserved) and the first of them is returned.
  int32_t AllocateNewPages(bool Mark = true);
  // The lowest page at or after From that is free in the map and that this
  // call could reserve; -1 when none.
  int32_t ReserveFreePage(int64_t From);
  void MarkPage(int32_t PageNo, bool InUse);
  // The PFS bit of a page whose PFS page exists (ErrorCode for a wrong type).
  bool PFSBitOf(int64_t PageNo, int32_t ErrorCode);
  void SetPageUsageInPFS(int32_t PageNo, bool InUse);
  void UpdateExtentInEAM(int32_t PageNo);
  int32_t FindLastUsedPage();
  void ShrinkFile();
  // Cuts PageCount pages off the end of the file. REQUIRES: no allocated page
  // among them.
  void CutTail(int32_t PageCount);

  // The map page PageNo, read from the file (or taken from this operation's
  // pages) and checked to be of PageType (ErrorCode otherwise).
  TQVTPage* ReadMapPage(int64_t PageNo, uint16_t PageType, int32_t ErrorCode);
  // Marks a map page held by this operation as changed; it is written when
  // the operation ends (or at the flush).
  void WriteMapPage(TQVTPage* Page);
  // Writes a new map page of PageType at PageNo (data byte 0 = 1).
  void CreateMapPage(int64_t PageNo, uint16_t PageType);
  void ForgetMapPages();

  TQVTDiskPageManager* LPageManager;  // not owned
  int32_t FPageCountInExtent;
  int32_t FPFSPage_PagesAddressed;
  int32_t FEAMPage_ExtentsAddressed;
  int32_t FEAMPage_PagesAddressed;
  int32_t FLastUsedPageNo;
  int32_t FTotalPageCount;
  bool FSuppressDBHeaderErrors = false;

  TQVTFreeSpaceGeometry FGeometry;
  // True while GetPage or FreePage holds the header lock; map pages are kept
  // in FMapPages only then.
  bool FInOperation = false;
  // Sole writer: changes of earlier operations wait in FMapPages and in the
  // page manager's in-memory header.
  bool FPending = false;
  std::vector<TMapPage> FMapPages;
  // Where ReservePage starts looking while this handle holds reservations:
  // every page below was taken or reserved when it last looked, at the
  // header State FReserveState.
  int64_t FReserveFrom = 0;
  int64_t FReserveState = -1;
};

}  // namespace qvt
