// One B-tree as a whole: a root page number over a page manager and a key
// description.
//
// TQVTBTree is the entry point the indexes use: every operation pins the
// root, runs the page-level operation from there (TQVTBTreePage and its
// controllers) and releases every pin it took, on failure too. Positions are
// key paths (TQVTKeyPath) from the root down to one leaf entry; stepping a
// position moves along the leaf level, and every step checks that the level
// link it follows agrees with the parent level, so that a damaged tree gives
// an error instead of a wrong entry or an endless walk.
//
// The tree keeps no state besides its root page number: the owner stores it
// and passes it back when the tree is opened again. Everything runs under the
// lock of the database object that owns the page manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/pages/btree_key_ref.h"
#include "engine/pages/btree_page.h"
#include "engine/pages/key_path.h"
#include "engine/pages/page_manager.h"
#include "engine/types/search_condition.h"

namespace qvt {

class TQVTBTree {
 public:
  // Neither argument is owned; both must outlive the tree object.
  TQVTBTree(TQVTPageManager& PageManager, TQVTBTreeKeyRef& KeyRef, int32_t RootPageNo = -1)
      : LPageManager(&PageManager), LKeyRef(&KeyRef), FRootPageNo(RootPageNo) {}

  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t Value) { FRootPageNo = Value; }
  TQVTPageManager& PageManager() const { return *LPageManager; }
  TQVTBTreeKeyRef& KeyRef() const { return *LKeyRef; }

  // Allocates an empty root leaf (page type 12, dirty) in SessionID, makes it
  // the root and answers its page number. Raises 20347 when the key does not
  // fit the page size.
  int32_t CreateTree(int32_t SessionID);
  // Releases every page of the tree, root included; RootPageNo is -1 after.
  void DropTree(int32_t SessionID);
  // Releases every page but the root, which becomes an empty root leaf again.
  void EmptyTree(int32_t SessionID);
  // The root page, pinned. A RootPageNo of -1 raises 20343.
  std::unique_ptr<TQVTBTreePage> PinRoot(int32_t SessionID) const;

  // Inserts the entry (Key, Reference). Reference is the key ref's
  // ReferenceSize bytes.
  void Insert(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);
  // Deletes the entry (Key, Reference); false when it is not in the tree. A
  // nil Key finds the entry by its reference (a walk over the whole tree).
  bool Delete(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference);

  // Position := the path of the exact entry (Key, Reference); false (and an
  // empty Position) when there is none.
  bool FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                 TQVTKeyPath& Position) const;
  // Position := the lowest (First) or highest entry whose key satisfies
  // "entry key <Operator> Key"; false when none does.
  // FoundReference, when given, receives the entry's reference.
  bool FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                       TQVTSearchCondition Operator, TQVTKeyPath& Position,
                       uint8_t* FoundReference = nullptr) const;
  // Position := the first or last entry; false on an empty tree.
  bool FirstPosition(int32_t SessionID, TQVTKeyPath& Position) const;
  bool LastPosition(int32_t SessionID, TQVTKeyPath& Position) const;
  // Moves Position one entry forward or back along the leaf level; false
  // (Position unchanged) at the end or the beginning. An empty path raises
  // EmptyPathCode "Index error: invalid position"; a level link that is
  // missing or disagrees with the parent level raises MissingLinkCode "Index
  // error: invalid page number".
  bool NextPosition(int32_t SessionID, TQVTKeyPath& Position, int32_t EmptyPathCode,
                    int32_t MissingLinkCode) const;
  bool PriorPosition(int32_t SessionID, TQVTKeyPath& Position, int32_t EmptyPathCode,
                     int32_t MissingLinkCode) const;

  // The leaf of Position's deepest level, pinned; EntryNo := the entry the
  // path names on it (checked against the leaf: 20350). An empty path raises
  // EmptyPathCode "Index error: invalid position".
  std::unique_ptr<TQVTBTreePage> PinPositionLeaf(int32_t SessionID, const TQVTKeyPath& Position,
                                                 int32_t EmptyPathCode, int32_t& EntryNo) const;
  // Copies the key and/or the reference (either may be nil) at Position.
  void ReadEntry(int32_t SessionID, const TQVTKeyPath& Position, uint8_t* Key, uint8_t* Reference,
                 int32_t EmptyPathCode) const;
  // Overwrites the reference at Position (the leaf becomes dirty).
  void WriteReference(int32_t SessionID, const TQVTKeyPath& Position, const uint8_t* Reference,
                      int32_t EmptyPathCode);

  // Visits the leaves in key order (Forward) or in reverse, each pinned for
  // its visit, until Visit answers false. The walk starts at the leaf that
  // ends the level and checks that every page it steps to links back, so it
  // visits each leaf once even in a damaged tree (20345 otherwise).
  void ForEachLeaf(int32_t SessionID, bool Forward,
                   const std::function<bool(TQVTBTreePage&)>& Visit) const;
  // The number of entries before Position in key order.
  int64_t CountEntriesBefore(int32_t SessionID, const TQVTKeyPath& Position) const;

  // The first or last entry of the tree; false on an empty tree.
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) const;
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) const;

  // Raises on the first key order, link or cycle defect (20028 to 20034,
  // 20194); see TQVTBTreePageController::CheckIntegrity.
  void CheckIntegrity(int32_t SessionID) const;

 private:
  bool StepPosition(int32_t SessionID, TQVTKeyPath& Position, bool Forward, int32_t EmptyPathCode,
                    int32_t MissingLinkCode) const;
  // One step of Path to the next (previous) entry, over empty leaves; false
  // at the end (Path then undefined).
  bool StepOnce(int32_t SessionID, TQVTKeyPath& Path, bool Forward, int32_t MissingLinkCode) const;
  // Moves Path's entry on Level one on and the levels below it to their
  // neighbours; false when the leaf reached is empty (Path then names it with
  // no entries, for the next step to go on from).
  bool StepLevel(int32_t SessionID, TQVTKeyPath& Path, int32_t Level, bool Forward,
                 int32_t MissingLinkCode) const;
  // The leaf that ends the leaf level on the left (First) or right, pinned.
  std::unique_ptr<TQVTBTreePage> PinEdgeLeaf(int32_t SessionID, bool First) const;

  TQVTPageManager* LPageManager;  // not owned
  TQVTBTreeKeyRef* LKeyRef;       // not owned
  int32_t FRootPageNo;
};

}  // namespace qvt
