// The stored form of B-tree pages and the typed view over one of them.
//
// Every index of the engine is a B+-tree in pages of type 12 (ptTableIndex)
// of a page manager. The data area of such a page (after the page header)
// holds an 18-byte B-tree header and then fixed-size entries, all integers
// little-endian:
//
//   offset size field           meaning
//        0    1 IsRoot          the page is the root of its tree
//        1    1 IsLeaf          the page holds leaf entries
//        2    4 LeftPageNo      previous page on the same level; -1 none
//        6    4 RightPageNo     next page on the same level; -1 none
//       10    1 HasKeys         1 on every initialised tree page; not consulted
//       11    1 HasSuffixes     always 0
//       12    2 KeyPrefixSize   key bytes per entry (the key ref's ShortKeySize)
//       14    2 EntryCount      number of entries
//       16    2 PagePrefixSize  always 0
//       18      entries         EntryCount x EntrySize bytes, in key order
//
// An entry is KeyPrefixSize key bytes followed by its reference: on a leaf
// the key ref's ReferenceSize bytes (what the index lists), on an inner node
// a signed 32-bit child page number. Bytes after the last entry carry no
// meaning.
//
// TQVTBTreePage holds one pin of its page and releases it when it is freed
// (PutIndexPage releases it at once and lets a failure through). The view
// reads and writes the header fields straight in the page bytes; every
// change marks the page dirty before it is made, so that a rollback of the
// session drops it. A page obtained with GetIndexPage has passed
// CheckLayout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "engine/core/coding.h"
#include "engine/pages/btree_controllers.h"
#include "engine/pages/btree_key_ref.h"
#include "engine/pages/page_controller.h"
#include "engine/pages/page_manager.h"
#include "engine/pages/page_ref.h"

namespace qvt {

// --- errors of damaged trees and of misuse (messages in btree_page.cpp) ------
// The key size of a page differs from the tree's.
constexpr int32_t kQVTErrIndexPageKeySize = 20340;
// The entries a page claims do not fit in it.
constexpr int32_t kQVTErrIndexPageEntryCount = 20341;
// A header field has a value the engine never writes, or a page is of the
// wrong kind where it is found (a leaf among nodes, a root below the root).
constexpr int32_t kQVTErrIndexPageLayout = 20342;
// A node entry names no valid child page.
constexpr int32_t kQVTErrIndexChildLink = 20343;
// A page that must hold entries holds none.
constexpr int32_t kQVTErrIndexPageEmpty = 20344;
// A level link does not lead to a neighbour that links back.
constexpr int32_t kQVTErrIndexLevelLink = 20345;
// A key path does not lead through the page it names.
constexpr int32_t kQVTErrIndexPathMismatch = 20346;
// Entries of this key do not fit at least kMinEntriesPerPage times in a page.
constexpr int32_t kQVTErrIndexKeyTooLarge = 20347;
// An entry number outside a page's entries.
constexpr int32_t kQVTErrIndexEntryNo = 20350;
// A node entry operation on a leaf: insert, delete ("Internal index error").
constexpr int32_t kQVTErrNodeInsertOnLeaf = 20020;
constexpr int32_t kQVTErrNodeDeleteOnLeaf = 20024;
// An entry removed from a page without entries.
constexpr int32_t kQVTErrIndexPageIsEmpty = 20025;
// Key order defects found by the integrity check: neighbouring leaf
// entries, neighbouring separators, a child's last key above its upper
// separator, a child's first key below its lower one, equal keys whose
// references do not rise across children.
constexpr int32_t kQVTErrIntegrityLeafOrder = 20028;
constexpr int32_t kQVTErrIntegritySeparatorOrder = 20029;
constexpr int32_t kQVTErrIntegrityChildLast = 20030;
constexpr int32_t kQVTErrIntegrityChildFirst = 20031;
constexpr int32_t kQVTErrIntegrityDuplicateOrder = 20194;
// A page reached twice on one path.
constexpr int32_t kQVTErrIntegrityCircular = 20032;
// A child's level links disagree with its parent (left, right).
constexpr int32_t kQVTErrIntegrityLeftLink = 20033;
constexpr int32_t kQVTErrIntegrityRightLink = 20034;

// The 18-byte B-tree header, decoded.
struct TQVTBTreePageHeader {
  static constexpr int kEncodedLength = 18;

  bool IsRoot = false;
  bool IsLeaf = false;
  int32_t LeftPageNo = -1;
  int32_t RightPageNo = -1;
  bool HasKeys = false;
  bool HasSuffixes = false;
  uint16_t KeyPrefixSize = 0;
  uint16_t EntryCount = 0;
  uint16_t PagePrefixSize = 0;

  // Writes the 18 bytes to dst. REQUIRES: dst holds 18 bytes.
  void EncodeTo(uint8_t* dst) const;
  // Reads the 18 bytes at src; a Boolean byte other than 0 reads as true.
  // REQUIRES: src holds 18 bytes.
  static TQVTBTreePageHeader DecodeFrom(const uint8_t* src);
};

// Byte offsets in the data area of a B-tree page.
constexpr int kBTreeIsRootOffset = 0;
constexpr int kBTreeIsLeafOffset = 1;
constexpr int kBTreeLeftPageNoOffset = 2;
constexpr int kBTreeRightPageNoOffset = 6;
constexpr int kBTreeHasKeysOffset = 10;
constexpr int kBTreeHasSuffixesOffset = 11;
constexpr int kBTreeKeyPrefixSizeOffset = 12;
constexpr int kBTreeEntryCountOffset = 14;
constexpr int kBTreePagePrefixSizeOffset = 16;

// Raises kQVTErrIndexPageLayout "Index page is damaged: unsupported page
// layout. PageNo=<PageNo>".
[[noreturn]] void RaiseIndexPageLayout(int32_t PageNo);

// The pages one branching walk has entered: a few page numbers inline (a
// descent enters one page per level), a hash set only beyond them, so that a
// search allocates nothing.
class TQVTVisitedPages {
 public:
  // False when PageNo was entered before; otherwise records it.
  bool Insert(int32_t PageNo);

 private:
  static constexpr int32_t kInline = 48;
  int32_t FInline[kInline];
  int32_t FCount = 0;
  std::unique_ptr<std::unordered_set<int32_t>> FMore;
};

class TQVTBTreePage : public TQVTPageController {
 public:
  // Views come and go with every page a tree operation visits: freed views
  // are kept for reuse (per thread, a few), so that pinning a page allocates
  // no memory in the steady state.
  static void* operator new(size_t Size);
  static void operator delete(void* Block, size_t Size) noexcept;

  // Bytes of a node entry's reference (a child page number).
  static constexpr int32_t kNodeReferenceSize = 4;
  // Bytes of a suffix pointer (never stored: HasSuffixes is always 0).
  static constexpr int32_t kSuffixPtrSize = 6;
  // The fewest entries of either kind a page of a tree must be able to hold.
  static constexpr int32_t kMinEntriesPerPage = 3;

  // Create: both controllers, no page yet. Neither argument is owned; both
  // must outlive the view.
  TQVTBTreePage(TQVTPageManager* PageManager, TQVTBTreeKeyRef* KeyRef);
  // Releases the pin (a failure is counted, see TQVTPageRef).
  ~TQVTBTreePage() override;

  // --- pages ----------------------------------------------------------------
  // A view on a new page from AddPage(SessionID, 12), initialised with Init
  // and dirty. Nothing stays pinned on failure.
  static std::unique_ptr<TQVTBTreePage> AddIndexPage(TQVTPageManager& PageManager,
                                                     TQVTBTreeKeyRef& KeyRef, int32_t SessionID);
  // A view on GetPage(SessionID, PageNo, 12, true) that passed CheckLayout.
  // A negative PageNo raises 20343; nothing stays pinned on failure.
  static std::unique_ptr<TQVTBTreePage> GetIndexPage(TQVTPageManager& PageManager,
                                                     TQVTBTreeKeyRef& KeyRef, int32_t SessionID,
                                                     int32_t PageNo);
  // The same with this view's page manager and key ref.
  std::unique_ptr<TQVTBTreePage> AddIndexPage(int32_t SessionID) const {
    return AddIndexPage(*LPageManager, *LKeyRef, SessionID);
  }
  std::unique_ptr<TQVTBTreePage> GetIndexPage(int32_t SessionID, int32_t PageNo) const {
    return GetIndexPage(*LPageManager, *LKeyRef, SessionID, PageNo);
  }
  // Releases Page's pin (errors pass through) and frees the view.
  static void PutIndexPage(std::unique_ptr<TQVTBTreePage>& Page);
  // Hands PageNo back to the page manager in SessionID (RemovePage).
  void RemoveIndexPage(int32_t SessionID, int32_t PageNo) const;

  // Raises when the header of the pinned page cannot be a page of this tree:
  // 20342 (HasSuffixes or PagePrefixSize not 0, a data area smaller than the
  // header), 20340 (KeyPrefixSize differs from the key ref's ShortKeySize),
  // 20341 (the entries do not fit in the data area).
  void CheckLayout() const;
  // Raises 20347 when entries of KeyRef do not fit kMinEntriesPerPage times,
  // as leaf or as node entries, in a data area of PageDataSize bytes.
  static void CheckKeyGeometry(const TQVTBTreeKeyRef& KeyRef, int32_t PageDataSize);

  // The page to view; its data area is remembered for the accessors.
  void SetPage(TQVTPage* aPage);
  // The page's data area (after the page header) and its size.
  uint8_t* PageData() const { return FData; }
  int32_t PageDataSize() const { return FDataSize; }

  // --- header fields (straight in the page bytes) ---------------------------
  bool IsRoot() const { return FlagAt(kBTreeIsRootOffset); }
  void SetIsRoot(bool Value) { SetFlagAt(kBTreeIsRootOffset, Value); }
  bool IsLeaf() const { return FlagAt(kBTreeIsLeafOffset); }
  void SetIsLeaf(bool Value) { SetFlagAt(kBTreeIsLeafOffset, Value); }
  int32_t LeftPageNo() const { return Int32At(kBTreeLeftPageNoOffset); }
  void SetLeftPageNo(int32_t Value) { SetInt32At(kBTreeLeftPageNoOffset, Value); }
  int32_t RightPageNo() const { return Int32At(kBTreeRightPageNoOffset); }
  void SetRightPageNo(int32_t Value) { SetInt32At(kBTreeRightPageNoOffset, Value); }
  bool HasKeys() const { return FlagAt(kBTreeHasKeysOffset); }
  void SetHasKeys(bool Value) { SetFlagAt(kBTreeHasKeysOffset, Value); }
  bool HasSuffixes() const { return FlagAt(kBTreeHasSuffixesOffset); }
  void SetHasSuffixes(bool Value) { SetFlagAt(kBTreeHasSuffixesOffset, Value); }
  uint16_t KeyPrefixSize() const { return Fixed16At(kBTreeKeyPrefixSizeOffset); }
  void SetKeyPrefixSize(uint16_t Value) { SetFixed16At(kBTreeKeyPrefixSizeOffset, Value); }
  uint16_t EntryCount() const { return Fixed16At(kBTreeEntryCountOffset); }
  void SetEntryCount(uint16_t Value) { SetFixed16At(kBTreeEntryCountOffset, Value); }
  uint16_t PagePrefixSize() const { return Fixed16At(kBTreePagePrefixSizeOffset); }
  void SetPagePrefixSize(uint16_t Value) { SetFixed16At(kBTreePagePrefixSizeOffset, Value); }
  TQVTBTreePageHeader Header() const;

  // Derived sizes.
  int32_t EntriesOffset() const { return PagePrefixSize() + TQVTBTreePageHeader::kEncodedLength; }
  // The key ref's ReferenceSize on a leaf, 4 on a node.
  int32_t ReferenceSize() const { return IsLeaf() ? LKeyRef->ReferenceSize() : kNodeReferenceSize; }
  int32_t SuffixPtrSize() const { return kSuffixPtrSize; }
  int32_t EntrySize() const {
    return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? kSuffixPtrSize : 0);
  }
  TQVTBTreeKeyRef* KeyRef() const { return LKeyRef; }
  TQVTPageManager* IndexPageManager() const { return LPageManager; }

  // EntryCount x EntrySize + EntriesOffset > page data size.
  bool IsFull() const;
  // EntryCount x EntrySize < (page data size - PagePrefixSize - 18) / 2.
  bool IsLessThanHalfFull() const;
  // Whether this page can take all of Other's entries: (both entry counts) x
  // EntrySize + EntriesOffset < page data size (strictly: room to spare).
  bool CanTakeEntriesOf(const TQVTBTreePage& Other) const;

  // --- content --------------------------------------------------------------
  // Not root, not leaf, both links -1, HasKeys 0, HasSuffixes 0,
  // KeyPrefixSize 0, EntryCount 0, PagePrefixSize 0.
  void Init();
  // Init, then root, leaf, HasKeys 1, KeyPrefixSize := ShortKeySize. Raises
  // 20347 when the key does not fit kMinEntriesPerPage times.
  void InitAsRoot();
  // Source's header and Count of its entries from StartNo; EntryCount := Count.
  void CopyFrom(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count);
  // Appends Count entries of Source from StartNo after this page's own.
  void AppendFrom(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count);
  // Puts Count entries of Source from StartNo in front of this page's own.
  void InsertFrom(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count);
  // Address of entry KeyPosition (its key) and of its reference. An entry
  // number outside 0..EntryCount-1 raises 20350.
  uint8_t* GetPKey(int32_t KeyPosition) const {
    if (KeyPosition < 0 || KeyPosition >= EntryCount()) RaiseEntryNo(KeyPosition);
    return FData + EntriesOffset() + KeyPosition * EntrySize();
  }
  uint8_t* GetPReference(int32_t RefPosition) const {
    return GetPKey(RefPosition) + KeyPrefixSize();
  }
  // Overwrites the key (nil: zero bytes) or the reference of an entry.
  void UpdateKey(int32_t Position, const uint8_t* Key);
  void UpdateReference(int32_t Position, const uint8_t* Reference);
  // The child page of node entry EntryNo; a negative number raises 20343.
  int32_t ChildPageNo(int32_t EntryNo) const;
  // Inserts an entry at Position (0..EntryCount): zero key bytes filled from
  // Key when given, then the reference. A page without room gets its buffer
  // enlarged by one entry first (it must then be split); a page already one
  // entry beyond its size raises 20341.
  void InsertEntryAt(const uint8_t* Key, const uint8_t* Reference, int32_t Position);
  // Removes entry Position; a page without entries raises 20025 "Index error:
  // page is empty".
  void DeleteEntryAt(int32_t Position);

  // --- tree operations (forwarded to the controller of the page's kind) -----
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath);
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath);
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TQVTKeyPath& Position);
  bool GetFirstPosition(int32_t SessionID, TQVTKeyPath& Position);
  bool GetLastPosition(int32_t SessionID, TQVTKeyPath& Position);
  // Releases every page of the subtree; the root page stays (bytes as they
  // are) when KeepRootPage.
  void FreeAllPages(int32_t SessionID, bool KeepRootPage);
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TQVTKeyPath& Guard);
  void CheckIntegrity(int32_t SessionID, TQVTKeyPath& KeyPath);
  bool GetFirstKey(int32_t SessionID, uint8_t* Key);
  bool GetLastKey(int32_t SessionID, uint8_t* Key);
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference);
  // False on a leaf without entries; otherwise forwarded (a node without
  // entries raises 20344).
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TQVTSearchCondition Operator, TQVTKeyPath& Position);
  int32_t CompareEntryReference(bool MayUseFullKeys, int32_t SessionID, int32_t EntryNo,
                                const uint8_t* Reference, const uint8_t* Key);
  // Node only; on a leaf they raise 20020 and 20024 "Internal index error".
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath);
  void DeleteNodeEntry(int32_t SessionID, TQVTKeyPath& KeyPath, bool MergeWithLeft,
                       const uint8_t* MergedFirstKey = nullptr);

  TQVTBTreePageController& Controller();
  TQVTBTreeNodeController& NodeController() { return FNodeController; }

  // The pages one branching walk (FindEntry, FindByCondition, FreeAllPages,
  // CheckIntegrity) has entered so far, shared by the views of that walk. In
  // a tree every page is reached once; a page reached again means that the
  // pages form no tree, and the walk refuses it instead of going round or
  // taking exponential time over shared subtrees.
  TQVTVisitedPages* VisitedPages() const { return FVisitedPages; }
  // Where a condition search (FindByCondition) from this page copies the
  // reference of the entry it finds; nil: nowhere.
  uint8_t* FoundReference() const { return FFoundReference; }
  void SetFoundReference(uint8_t* Value) { FFoundReference = Value; }
  void SetVisitedPages(TQVTVisitedPages* Value) { FVisitedPages = Value; }
  TQVTBTreeLeafController& LeafController() { return FLeafController; }

 private:
  // Marks the page dirty; called before every change of its bytes.
  void Touch() { SetIsDirty(true); }
  // One header field at Offset of the data area: read, or marked dirty and
  // written (a Boolean byte reads true when not 0 and is written as 0 or 1).
  bool FlagAt(int Offset) const { return FData[Offset] != 0; }
  void SetFlagAt(int Offset, bool Value);
  uint16_t Fixed16At(int Offset) const { return DecodeFixed16(FData + Offset); }
  void SetFixed16At(int Offset, uint16_t Value);
  int32_t Int32At(int Offset) const { return DecodeInt32(FData + Offset); }
  void SetInt32At(int Offset, int32_t Value);
  [[noreturn]] void RaiseEntryNo(int32_t EntryNo) const;
  // Raises 20341 unless Count entries of this page's size fit in its data area.
  void CheckFits(int32_t Count) const;
  void CheckRange(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count) const;
  // Raises kQVTErrIndexPageLayout unless Source's entries have this page's
  // size and kind (leaf or node).
  void CheckSameLayout(const TQVTBTreePage& Source) const;

  TQVTBTreeKeyRef* LKeyRef;       // not owned
  TQVTPageManager* LPageManager;  // not owned
  TQVTBTreeLeafController FLeafController;
  TQVTBTreeNodeController FNodeController;
  TQVTPageRef FPin;
  // The viewed page's data area (moves only when the view enlarges the
  // buffer) and its size.
  uint8_t* FData = nullptr;
  int32_t FDataSize = 0;
  TQVTVisitedPages* FVisitedPages = nullptr;  // not owned
  uint8_t* FFoundReference = nullptr;         // not owned
};

// Gives Page a set of visited pages for the walk it starts, unless it is
// already part of one; the set goes when the walk that created it ends.
class TQVTBTreeWalkScope {
 public:
  explicit TQVTBTreeWalkScope(TQVTBTreePage& Page);
  ~TQVTBTreeWalkScope();
  TQVTBTreeWalkScope(const TQVTBTreeWalkScope&) = delete;
  TQVTBTreeWalkScope& operator=(const TQVTBTreeWalkScope&) = delete;

 private:
  TQVTBTreePage& FPage;
  bool FOwner = false;
  TQVTVisitedPages FVisited;
};

}  // namespace qvt
