// The base of the page indexes: a B-tree listing pages of a table with an
// amount used on each.
//
// A page index is a B-tree whose key is a page number (TQVTPageKeyRef:
// signed 32-bit, ascending) and whose leaf reference is an unsigned 16-bit
// used amount (records on a record page, bytes on a BLOB page). A page
// appears at most once and a page with nothing used is not listed. The
// owner keeps RootPageNo in its own metadata and passes it back to
// OpenIndex; every change is a page change in the caller's session.
//
// Subclasses say what "room" means (HasRoom); this class finds, adds,
// changes and removes listed pages.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/pages/btree.h"
#include "engine/pages/key_path.h"
#include "engine/pages/page_key_ref.h"
#include "engine/pages/page_manager.h"

namespace qvt {

// Errors of this unit beyond the shared B-tree ones.
// Removing more than a listed page holds.
constexpr int32_t kQVTErrPageIndexUnderflow = 20348;
// An amount outside 0..65535.
constexpr int32_t kQVTErrPageIndexAmount = 20349;
constexpr char kQVTMsgPageIndexAmount[] = "Invalid data item amount %d";

// An operation without a root: DropIndex and EmptyIndex raise
// kQVTMsgPageIndexInvalidPageNumber; the others (RequireRoot) raise "Index
// error: invalid page number".
constexpr int32_t kQVTErrPageIndexDropNoRoot = 20119;
constexpr int32_t kQVTErrPageIndexEmptyNoRoot = 20120;
constexpr int32_t kQVTErrPageIndexFindNoRoot = 20117;
constexpr int32_t kQVTErrPageIndexFirstNoRoot = 20115;
constexpr int32_t kQVTErrPageIndexLastNoRoot = 20116;
constexpr int32_t kQVTErrPageIndexAddNoRoot = 20118;
constexpr int32_t kQVTErrPageIndexRemoveNoRoot = 20110;
constexpr char kQVTMsgPageIndexInvalidPageNumber[] = "Invalid page number";
// A step from an empty path, and a step that finds no level link.
constexpr int32_t kQVTErrPageIndexNextEmptyPath = 20099;
constexpr int32_t kQVTErrPageIndexNextLink = 20100;
constexpr int32_t kQVTErrPageIndexPriorEmptyPath = 20101;
constexpr int32_t kQVTErrPageIndexPriorLink = 20102;
// An entry read or written at an empty path: the used amount, its new value,
// the page number.
constexpr int32_t kQVTErrPageIndexReadUsed = 20107;
constexpr int32_t kQVTErrPageIndexWriteUsed = 20108;
constexpr int32_t kQVTErrPageIndexReadPageNo = 20103;
// AddToPage: the page cannot take the amount.
constexpr int32_t kQVTErrPageIndexPageFull = 20106;
constexpr char kQVTMsgPageIndexPageFull[] = "Cannot add data item to page. Page is full";
// RemoveFromPage: the page is not listed, or lists nothing used.
constexpr int32_t kQVTErrPageIndexRemoveNotListed = 20111;
constexpr int32_t kQVTErrPageIndexRemoveEmpty = 20112;
constexpr char kQVTMsgPageIndexPageEmpty[] = "Index error: page is empty";

// A listed page FindPageWithRoom offered: its number, its used amount and
// where its entry is (the leaf and the entry on it), which stays true while
// the tree is not changed.
struct TQVTPageRoom {
  int32_t PageNo = -1;
  int32_t Used = 0;
  int32_t LeafPageNo = -1;
  int32_t EntryNo = -1;
};

class TQVTBTreePageIndex {
 public:
  // The largest used amount an entry can hold.
  static constexpr int32_t kMaxAmount = 0xFFFF;

  // Create: RootPageNo -1 and a new key ref. PageManager is not owned and
  // must outlive the index.
  explicit TQVTBTreePageIndex(TQVTPageManager* PageManager);
  virtual ~TQVTBTreePageIndex();
  TQVTBTreePageIndex(const TQVTBTreePageIndex&) = delete;
  TQVTBTreePageIndex& operator=(const TQVTBTreePageIndex&) = delete;

  // Slot 0: whether a page with Used can take Amount more.
  virtual bool HasRoom(int32_t Used, int32_t Amount) const = 0;

  // Allocates an empty root (page type 12) and records its number.
  void CreateIndex(int32_t SessionID);
  // Releases every page of the tree; RootPageNo is -1 after. Without a root
  // it raises 20119 "Invalid page number".
  void DropIndex(int32_t SessionID);
  // Releases every page but the root, which becomes empty. Without a root
  // it raises 20120 "Invalid page number".
  void EmptyIndex(int32_t SessionID);
  // RootPageNo := RootPageNo.
  void OpenIndex(int32_t RootPageNo);

  TQVTPageKeyRef& KeyRef() const { return *FKeyRef; }
  int32_t RootPageNo() const { return FRootPageNo; }
  TQVTPageManager* PageManager() const { return LPageManager; }

 protected:
  // A page with room for Amount: the entries of the last leaf from the last
  // backwards, then those of the first leaf forwards; the first that passes
  // HasRoom. False when none does (pages listed on other leaves are not
  // offered). Without a root it raises 20116.
  bool FindPageWithRoom(int32_t SessionID, int32_t Amount, int32_t& PageNo);
  // The same, with the used amount and the position of the page's entry.
  bool FindPageWithRoom(int32_t SessionID, int32_t Amount, TQVTPageRoom& Room);
  // Lists PageNo with Amount, or adds Amount to its used amount when it is
  // listed (20106 "Cannot add data item to page. Page is full" when HasRoom
  // refuses or the sum passes 65535). An Amount of 0 changes nothing; one
  // outside 0..65535 raises 20349. Without a root it raises 20118.
  void AddToPage(int32_t SessionID, int32_t Amount, int32_t PageNo);
  // AddToPage for the page Room names, with no search: the tree must not
  // have changed since FindPageWithRoom filled Room (same checks and codes).
  void AddToFoundPage(int32_t SessionID, int32_t Amount, const TQVTPageRoom& Room);
  // The new used amount of PageNo: NewValue when it is 0 or more, else the
  // current one minus Amount (20112 "Index error: page is empty" when the
  // current one is 0, 20348 when it is below Amount). A new amount of 0
  // removes the entry. Raises 20110 without a root and 20111 for a page
  // that is not listed.
  void RemoveFromPage(int32_t SessionID, int32_t Amount, int32_t NewValue, int32_t PageNo);

  // Position := PageNo's entry; false when it is not listed. Without a root
  // it raises 20117 "Index error: invalid page number". Used, when given,
  // receives the entry's used amount (read by the search, without another
  // visit of the leaf).
  bool FindPage(int32_t SessionID, int32_t PageNo, TQVTKeyPath& Position,
                int32_t* Used = nullptr) const;
  // First and last entry; false when the index is empty. Without a root
  // they raise 20115 and 20116.
  bool FirstPosition(int32_t SessionID, TQVTKeyPath& Position) const;
  bool LastPosition(int32_t SessionID, TQVTKeyPath& Position) const;
  // One entry forward or back; false at either end (codes 20099 / 20100 and
  // 20101 / 20102 for an empty path and a missing level link).
  bool NextPosition(int32_t SessionID, TQVTKeyPath& Position) const;
  bool PriorPosition(int32_t SessionID, TQVTKeyPath& Position) const;
  // The used amount (20107 on an empty path), its new value (20108) and the
  // page number (20103) at a position.
  int32_t ReadUsed(int32_t SessionID, const TQVTKeyPath& Position) const;
  void WriteUsed(int32_t SessionID, const TQVTKeyPath& Position, int32_t Used);
  int32_t ReadPageNo(int32_t SessionID, const TQVTKeyPath& Position) const;
  // The tree over RootPageNo.
  TQVTBTree Tree() const { return TQVTBTree(*LPageManager, *FKeyRef, FRootPageNo); }
  // Raises Code "Index error: invalid page number" when there is no root.
  void RequireRoot(int32_t Code) const;

  // Root page of the tree; -1 until created or opened.
  int32_t FRootPageNo = -1;
  // Key description: 4-byte page-number key, 2-byte reference; owned.
  std::unique_ptr<TQVTPageKeyRef> FKeyRef;
  TQVTPageManager* LPageManager;  // not owned
};

}  // namespace qvt
