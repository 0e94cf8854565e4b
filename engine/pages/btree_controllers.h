// Leaf and inner-node behaviour of B-tree pages.
//
// A TQVTBTreePage forwards every tree operation to one of its two
// controllers: the leaf controller when the page is a leaf, the node
// controller otherwise. A caller drives a whole tree from its root page; the
// operations descend recursively, pinning one child at a time for the call
// and releasing it afterwards, and the key path passed to insert and delete
// is filled on the way down and used on the way back up (splits and merges).
//
// Tree shape kept by these operations (B+-tree, entries ordered by key and
// then by reference):
//   - all leaves are on one level; every level is a doubly linked list
//     (LeftPageNo / RightPageNo, -1 at the ends) in key order;
//   - the key of node entry i > 0 is a lower bound of child i's subtree and
//     an upper bound of child i-1's subtree (the lowest key of child i's
//     subtree when it was set); the key of entry 0 is never compared and is
//     all zero bytes in the leftmost node of each level;
//   - a page that is not the root holds at least one entry; a root node holds
//     at least two (a root node left with one entry collapses into its child,
//     keeping the root page number);
//   - a page splits when it no longer fits (it may hold one entry more than
//     fits until then) and merges into a neighbour on its level when it drops
//     below half full and the neighbour can take all its entries; an empty
//     page always leaves the tree.
//
// Every page read from storage is checked before use (see
// TQVTBTreePage::CheckLayout) and every descent refuses a child that is
// already on its path and a path deeper than TQVTKeyPath::kMaxLevels, so a
// damaged tree gives an error, never a crash or an endless walk.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/pages/key_path.h"
#include "engine/types/search_condition.h"

namespace qvt {

class TQVTBTreePage;
class TQVTBTreeKeyRef;

// Which of several equal keys FindPositionInPage answers.
enum TQVTDuplicateMode : uint8_t {
  dmFirstEqual = 0,
  dmLastEqual = 1,
  dmAnyEqual = 2,
};

class TQVTBTreePageController {
 public:
  explicit TQVTBTreePageController(TQVTBTreePage* Page) : FPage(Page) {}
  virtual ~TQVTBTreePageController() = default;
  TQVTBTreePageController(const TQVTBTreePageController&) = delete;
  TQVTBTreePageController& operator=(const TQVTBTreePageController&) = delete;

  // --- virtual operations, in slot order -----------------------------------
  // Slot 0: orders (Key, Reference) against entry EntryNo when their keys are
  // equal. Leaf: the references. Node: the first leaf entry of the child's
  // subtree, by key (full keys allowed) and then by reference.
  virtual int32_t CompareEntryReference(bool MayUseFullKeys, int32_t SessionID, int32_t EntryNo,
                                        const uint8_t* Reference, const uint8_t* Key) = 0;
  // Slot 1: inserts (Key, Reference) into the subtree of this page.
  virtual void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               TQVTKeyPath& KeyPath) = 0;
  // Slot 2: deletes the entry (Key, Reference); false when there is none. A
  // nil Key finds the entry by its reference alone.
  virtual bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                               TQVTKeyPath& KeyPath) = 0;
  // Slot 3: releases every page of the subtree (the root page too unless
  // KeepRootPage). Guard holds the pages above this one.
  virtual void FreeAllPages(int32_t SessionID, bool KeepRootPage, TQVTKeyPath& Guard) = 0;
  // Slot 4: raises on the first defect of the subtree (20028 to 20034, 20194).
  virtual void CheckIntegrity(int32_t SessionID, TQVTKeyPath& KeyPath) = 0;
  // Slot 5: appends the path of the exact entry (Key, Reference) to
  // Position; false when there is none (Position is then as before).
  virtual bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                         TQVTKeyPath& Position) = 0;
  // Slots 6, 7: append the path of the first or last entry; false on an
  // empty tree.
  virtual bool GetFirstPosition(int32_t SessionID, TQVTKeyPath& Position) = 0;
  virtual bool GetLastPosition(int32_t SessionID, TQVTKeyPath& Position) = 0;
  // Slot 8: appends the path of the lowest (First) or highest entry whose key
  // satisfies "entry key <Operator> Key"; false when none does.
  virtual bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                               TQVTSearchCondition Operator, TQVTKeyPath& Position) = 0;
  // Slots 9 to 12: copy the key (KeyPrefixSize bytes) and for entries also
  // the reference (ReferenceSize bytes) of the first or last leaf entry of
  // the subtree; false, copying nothing, when the subtree has no entry.
  virtual bool GetFirstKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual bool GetLastKey(int32_t SessionID, uint8_t* Key) = 0;
  virtual bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;
  virtual bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) = 0;

  // --- shared operations -----------------------------------------------------
  // Address of entry KeyPosition's key / reference.
  uint8_t* GetPKey(int32_t KeyPosition) const;
  uint8_t* GetPReference(int32_t RefPosition) const;
  // Splits this page, which no longer fits: SplitRoot for the root (which
  // keeps its page number and becomes a node over two new pages), SplitPage
  // otherwise (the upper half moves to a new right neighbour whose entry is
  // added to the parent named by KeyPath's previous level).
  void Split(int32_t SessionID, TQVTKeyPath& KeyPath);
  TQVTBTreeKeyRef* KeyRef() const;

  // Binary search for Key (and Reference, when given) over entries
  // StartEntry to EntryCount-1. kppOnKey at the matching entry (the first or
  // last of equal keys in modes dmFirstEqual / dmLastEqual, never before
  // StartEntry), kppBeforeKey at the insertion point, kppEOF with position 0
  // on a page without entries.
  TQVTKeyPathPosition FindPositionInPage(bool MayUseFullKeys, int32_t SessionID,
                                         TQVTDuplicateMode Mode, int32_t StartEntry,
                                         const uint8_t* Reference, const uint8_t* Key,
                                         int32_t& Position);

 protected:
  // After an entry left this page (KeyPath: the page's level not yet added,
  // ItemNo at it): merges the page into its left, else its right neighbour
  // when that one can take all entries (an empty page always goes) and
  // releases it. The root never merges. True when the page merged.
  bool TryMerge(int32_t SessionID, TQVTKeyPath& KeyPath);

  TQVTBTreePage* FPage;  // not owned

 private:
  void SplitRoot(int32_t SessionID);
  void SplitPage(int32_t SessionID, TQVTKeyPath& KeyPath);
  void MergeIntoLeft(int32_t SessionID, TQVTKeyPath& KeyPath, TQVTBTreePage& Left);
  void MergeIntoRight(int32_t SessionID, TQVTKeyPath& KeyPath, TQVTBTreePage& Right);
};

class TQVTBTreeLeafController : public TQVTBTreePageController {
 public:
  using TQVTBTreePageController::TQVTBTreePageController;

  int32_t CompareEntryReference(bool MayUseFullKeys, int32_t SessionID, int32_t EntryNo,
                                const uint8_t* Reference, const uint8_t* Key) override;
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TQVTKeyPath& Guard) override;
  void CheckIntegrity(int32_t SessionID, TQVTKeyPath& KeyPath) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TQVTKeyPath& Position) override;
  bool GetFirstPosition(int32_t SessionID, TQVTKeyPath& Position) override;
  bool GetLastPosition(int32_t SessionID, TQVTKeyPath& Position) override;
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TQVTSearchCondition Operator, TQVTKeyPath& Position) override;
  bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  bool GetLastKey(int32_t SessionID, uint8_t* Key) override;
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

 private:
  // The entry (Key, Reference) on this leaf: the first entry with an equal
  // key, then forward over equal keys until the reference matches. A nil Key
  // scans by reference alone.
  bool LocateEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                   int32_t& EntryNo);
  bool CopyEntry(int32_t EntryNo, uint8_t* Key, uint8_t* Reference) const;
};

class TQVTBTreeNodeController : public TQVTBTreePageController {
 public:
  using TQVTBTreePageController::TQVTBTreePageController;

  int32_t CompareEntryReference(bool MayUseFullKeys, int32_t SessionID, int32_t EntryNo,
                                const uint8_t* Reference, const uint8_t* Key) override;
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage, TQVTKeyPath& Guard) override;
  void CheckIntegrity(int32_t SessionID, TQVTKeyPath& KeyPath) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TQVTKeyPath& Position) override;
  bool GetFirstPosition(int32_t SessionID, TQVTKeyPath& Position) override;
  bool GetLastPosition(int32_t SessionID, TQVTKeyPath& Position) override;
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TQVTSearchCondition Operator, TQVTKeyPath& Position) override;
  bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  bool GetLastKey(int32_t SessionID, uint8_t* Key) override;
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

  // Adds the entry (Key, child page Reference) for the page that split off
  // the child of KeyPath's entry on this node, just after that entry.
  void InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                       TQVTKeyPath& KeyPath);
  // Removes KeyPath's entry on this node, whose child merged into a
  // neighbour (MergeWithLeft: into its left one), after repairing the one
  // separator the merge made stale. MergedFirstKey is the lowest key the
  // merged child held (nil when it held none); it becomes the separator of
  // the right neighbour that took the entries.
  void DeleteNodeEntry(int32_t SessionID, TQVTKeyPath& KeyPath, bool MergeWithLeft,
                       const uint8_t* MergedFirstKey = nullptr);

  // The children that may hold entries satisfying "key <Operator> Key":
  // entries From to To of this node (no Key: all).
  void GetChildRange(int32_t SessionID, const uint8_t* Key, TQVTSearchCondition Operator,
                     int32_t& From, int32_t& To);

 private:
  // GetChildRange for keys that may be cut.
  void GetCutChildRange(int32_t SessionID, const uint8_t* Key, TQVTSearchCondition Operator,
                        int32_t& From, int32_t& To);

 public:
 private:
  // GetFirstPosition (First) or GetLastPosition, passing over children
  // without entries.
  bool GetEdgePosition(int32_t SessionID, TQVTKeyPath& Position, bool First);
  // Pins the child of EntryNo, refusing a page already on Path.
  std::unique_ptr<TQVTBTreePage> PinChild(int32_t SessionID, int32_t EntryNo,
                                          const TQVTKeyPath& Path);
  // Pins the leaf reached from this node through first (or last) children.
  std::unique_ptr<TQVTBTreePage> PinEdgeLeaf(int32_t SessionID, int32_t FromEntryNo, bool First);
  // Raises 20344 when this node has no entries.
  void RequireEntries() const;
  // Makes a one-entry root node take over its only child, repeatedly.
  void CollapseRoot(int32_t SessionID);
};

}  // namespace qvt
