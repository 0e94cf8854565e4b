// One cached page image and its bookkeeping.
//
// A TQVTPage holds the image of one fixed-size page (PageSize bytes, starting
// with the page header when the storage has one) together with what the page
// cache needs to know about it: its pin count, whether it was changed, which
// list holds it, which session used it last, and per session the table state
// under which the image was last found current.
//
// Pages are created and freed only by their page manager (TQVTPageManager);
// every other user reaches a page through a pin (GetPage / AddPage, released
// by PutPage or a TQVTPageRef).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pages/page_header.h"

namespace qvt {

// Errors of pages and of the page managers.
constexpr int32_t kQVTErrPageBufferNil = 20038;
constexpr char kQVTMsgPageBufferNil[] = "Invalid page buffer. Buffer is Nil";
constexpr int32_t kQVTErrPageModification = 20039;
constexpr char kQVTMsgPageModification[] = "Invalid page modification";
constexpr int32_t kQVTErrNoPageNumber = 20064;
constexpr char kQVTMsgNoPageNumber[] = "Invalid page number";
constexpr int32_t kQVTErrCommitNotDirty = 20085;
constexpr char kQVTMsgCommitNotDirty[] = "Invalid page";
constexpr int32_t kQVTErrCommitPinned = 20086;
constexpr char kQVTMsgCommitPinned[] = "Cannot write used page";
constexpr int32_t kQVTErrRollbackNotDirty = 20087;
constexpr char kQVTMsgRollbackNotDirty[] = "Invalid index page";
constexpr int32_t kQVTErrRollbackPinned = 20088;
constexpr char kQVTMsgRollbackPinned[] = "Cannot remove used page";
constexpr int32_t kQVTErrPageUsedByOtherSession = 20090;
constexpr char kQVTMsgPageUsedByOtherSession[] = "Page is used by other session";
constexpr int32_t kQVTErrUncommittedPages = 20097;
constexpr char kQVTMsgUncommittedPages[] = "Cannot free non-commited pages";
constexpr int32_t kQVTErrSessionPagesPinned = 20152;
constexpr char kQVTMsgSessionPagesPinned[] = "Some session pages not released";
constexpr int32_t kQVTErrPageType = 20153;
constexpr char kQVTMsgPageType[] =
    "Invalid page type. Possible data corruption. Expecting type %d, but found %d";
constexpr int32_t kQVTErrInvalidSessionID = 20186;
constexpr char kQVTMsgInvalidSessionID[] = "Invalid Session ID";
constexpr int32_t kQVTErrReadPage = 20299;
constexpr char kQVTMsgReadPage[] = "Error reading database file page. Page No: %d, type %d";
// A changed page kept in the temporary spill file could not be read back
// whole (a read error, or an image whose digest differs).
constexpr int32_t kQVTErrSpilledPageRead = 20391;
constexpr char kQVTMsgSpilledPageRead[] =
    "Cannot read back changed page %d from its temporary file. The transaction cannot be "
    "committed";
// A session's commit would write or release a page that another session of
// the same manager holds changed or released and has not committed: one of
// the two would lose the other's changes.
constexpr int32_t kQVTErrPageChangedByOtherSession = 20520;
constexpr char kQVTMsgPageChangedByOtherSession[] =
    "Cannot apply changes: page %d is also changed by another session that has not committed "
    "yet";

// One raiser per error that several places raise.
[[noreturn]] void RaisePageBufferNil();
[[noreturn]] void RaiseInvalidSessionID();
[[noreturn]] void RaiseReadPageError(int32_t PageNo, uint16_t PageType);
[[noreturn]] void RaisePageTypeError(uint16_t Expected, uint16_t Found);

class TQVTPageManager;
class TQVTPageLRUList;

// A container that holds pages: the shared page cache or one session's list
// of changed pages. A page names the one that holds it (ParentList).
class TQVTPageList {
 protected:
  TQVTPageList() = default;
  ~TQVTPageList() = default;
};

// The table state a session last found a page image current under.
struct TQVTPageTableStateInfo {
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

class TQVTPage {
 public:
  // Create: no buffer, PageNo -1, OwnBuffer true, not dirty, not pinned,
  // Reloaded false, EncryptionEnabled true. `PageManager` must outlive the page.
  explicit TQVTPage(TQVTPageManager* PageManager);
  // Frees the buffer when the page owns it.
  ~TQVTPage();
  TQVTPage(const TQVTPage&) = delete;
  TQVTPage& operator=(const TQVTPage&) = delete;

  // --- properties -----------------------------------------------------------
  TQVTPageManager* PageManager() const { return LPageManager; }
  void SetPageManager(TQVTPageManager* Value) { LPageManager = Value; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t Value) { FPageNo = Value; }
  uint8_t* PageBuffer() const { return FPageBuffer; }
  // Points the page at `Value`. A buffer the page owned before is freed first
  // (unless it is `Value` itself); ownership of `Value` follows OwnBuffer.
  void SetPageBuffer(uint8_t* Value);
  // Points the page at `Value` and states in one step whether the page owns it.
  void AssignPageBuffer(uint8_t* Value, bool OwnBuffer);
  bool OwnBuffer() const { return FOwnBuffer; }
  void SetOwnBuffer(bool Value) { FOwnBuffer = Value; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool Value) { FIsDirty = Value; }
  int32_t UseCount() const { return FUseCount; }
  void SetUseCount(int32_t Value) { FUseCount = Value; }
  TQVTPageList* ParentList() const { return FParentList; }
  void SetParentList(TQVTPageList* Value) { FParentList = Value; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t Value) { FSessionID = Value; }
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool Value) { FReloaded = Value; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool Value) { FEncryptionEnabled = Value; }
  // A changed page may be kept out of memory until its commit (see
  // TQVTPageManager): its slot in the manager's spill file (-1: none) and the
  // digest of the image stored there. The page is out of memory when it
  // has a slot and no buffer.
  int32_t SpillSlot() const { return FSpillSlot; }
  uint64_t SpillChecksum() const { return FSpillChecksum; }
  void SetSpill(int32_t Slot, uint64_t Checksum) {
    FSpillSlot = Slot;
    FSpillChecksum = Checksum;
  }
  bool IsSpilled() const { return FSpillSlot >= 0 && FPageBuffer == nullptr; }

  // Taken from the manager.
  int32_t PageSize() const;
  int32_t PageHeaderSize() const;
  // PageSize - PageHeaderSize.
  int32_t PageDataSize() const;
  // The image after the page header. REQUIRES: a buffer.
  uint8_t* PageData() const { return FPageBuffer + PageHeaderSize(); }
  // The page header decoded from the buffer start. REQUIRES: a buffer and a
  // manager whose pages carry a header.
  TQVTDiskPageHeader PageHeader() const;
  // Encodes `Header` into the buffer start. Same requirements.
  void SetPageHeader(const TQVTDiskPageHeader& Header);

  // --- operations -----------------------------------------------------------
  // Writes a new-page header ("QVTP", State 0, type 0, next -1, checksum and
  // type bytes 0, ObjectID -1, RecordID (-1, 0)). Does nothing when the pages
  // of this manager carry no header or there is no buffer.
  void InitHeader();
  // Zeroes PageSize bytes of the buffer (if any).
  void ClearPageBuffer();
  // Gives the page a zeroed, owned buffer of PageSize bytes from the engine
  // memory manager and writes a new-page header. An owned buffer held before
  // is freed.
  void AllocPageBuffer();
  // Frees an owned buffer; a borrowed one is only let go. PageBuffer is nil after.
  void FreeAndNilPageBuffer();
  // Makes the buffer NewSize bytes (at least PageSize), keeping the image.
  // A borrowed buffer is replaced by an owned copy. No buffer raises 20038;
  // NewSize below PageSize raises 20039.
  void EnlargePageBuffer(int32_t NewSize);
  // Brings the cached image in line with storage that another process may
  // have changed. Acts only when the manager is shared with other processes
  // (MultiUser) and its pages carry a header: when the stored State is known
  // and differs from the cached one, the image is read again and Reloaded is
  // set. The new image is read and checked against PageType (as a fresh read
  // is, see TQVTPageManager::GetPage) beside the cached one, so a failed read
  // (20299) or a wrong type (20153) leaves the cached image as it was. An
  // unknown stored State (kReleasedPageState) is copied into the cached
  // header. Returns whether the image was read again.
  bool Synchronize(uint16_t PageType = 255);
  // The table state recorded for SessionID; false when none was recorded.
  bool GetTableState(int32_t SessionID, int32_t& TableState) const;
  // Records TableState for SessionID (-2 or a session of 0 and above; else 20186).
  void SetTableState(int32_t SessionID, int32_t TableState);

  // Per session (index SessionID + 2) table states; for inspection.
  const std::vector<TQVTPageTableStateInfo>& TableStates() const { return FTableStates; }

 private:
  TQVTPageManager* LPageManager;  // not owned
  int32_t FPageNo = -1;
  uint8_t* FPageBuffer = nullptr;  // owned when FOwnBuffer
  bool FOwnBuffer = true;
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  TQVTPageList* FParentList = nullptr;  // not owned; nil while in no list
  int32_t FSessionID = -1;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  std::vector<TQVTPageTableStateInfo> FTableStates;
  int32_t FSpillSlot = -1;
  uint64_t FSpillChecksum = 0;

  // Links of a least-recently-used order (TQVTPageLRUList): the shared
  // cache's eviction order, or a session's changed pages kept in memory.
  friend class TQVTPageLRUList;
  TQVTPage* FLRUPrev = nullptr;
  TQVTPage* FLRUNext = nullptr;
  bool FInLRUList = false;
};

}  // namespace qvt
