// The B-tree record index: the engine's one kind of record index.
//
// TQVTBTreeRecordIndex serves one index of one table as a B+-tree (btree.h)
// whose leaf entries pair a record's short key (record_key_ref.h) with the
// record's 6-byte identifier. Entries are ordered by key and, among equal
// keys, by record identifier, so every record has exactly one place. The
// tree's pages live in the page manager the index manager chooses for the
// index (temporary indexes in the temporary one); its root page number is
// kept in the index definition, -1 meaning the index has no tree yet.
//
// It answers ordered navigation (with the cursor's position cache), key range
// walks for the search planner (FindRecord), record numbers in index order,
// distinct filtering of index-based record bitmaps, uniqueness tests and range
// estimates, and it keeps the tree up to date on insert, update and delete.
//
// Navigation conventions (navigation_info.h): grmNext from FirstPosition
// gives the first entry and grmPrior from LastPosition the last; grmNext at
// LastPosition, grmPrior at FirstPosition and any step past an end answer
// grrEOF (LastPosition set) or grrBOF (FirstPosition set).
//
// A position cached by a cursor is trusted only when it belongs to this
// index, this record and this table state, was taken from this very tree (a
// stamp in TQVTKeyPath::IndexState changes whenever the tree is built anew)
// and its entry still names the record; otherwise the entry is searched.
//
// Scratch state: the key ref's compare field count, partial-compare lengths
// and last record buffer are restored when every operation ends, failures
// included. All operations run under the database object's lock; two
// operations on one index object must not interleave.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/index/index.h"
#include "engine/index/record_key_ref.h"
#include "engine/pages/btree.h"

namespace qvt {

class TQVTBaseRecordManager;
class TQVTIndexTable;

// The state of one FindRecord walk.
class TQVTBTreeSearchInfo : public TQVTIndexSearchInfo {
 public:
  // Holds its paths itself: a search allocates nothing.
  TQVTBTreeSearchInfo() = default;

  // Walk direction, fixed by the first successful call.
  bool GoForward = true;
  // A first call has positioned the walk.
  bool Started = false;
  // The last entry the walk may reach (when HasEndPosition; otherwise the
  // walk runs to the end).
  TQVTKeyPath EndPosition;
  bool HasEndPosition = false;
  // EndPosition is still to be found (before the first step).
  bool EndPending = false;
  // The current entry.
  TQVTKeyPath Position;
  // The tree the positions were taken from (see FindRecord).
  int32_t TreeStamp = 0;
  int64_t ChangeStamp = 0;
};

class TQVTBTreeRecordIndex : public TQVTIndex {
 public:
  // The size of a leaf entry's reference: a record identifier.
  static constexpr uint16_t kRecordReferenceSize = 6;

  explicit TQVTBTreeRecordIndex(TQVTBaseIndexManager* IndexManager);
  ~TQVTBTreeRecordIndex() override;

  // Slot 0: copies the definition (unless it is the index's own), builds the
  // key layout, allocates the root page (page type 12) in the cursor's
  // session (-2 without a cursor) and writes its number to aIndexDef's and the
  // copy's RootPageNo. With a cursor the tree is filled from every record of
  // the table, read through a private cursor in physical order; a unique or
  // primary index refuses records whose keys repeat (20360). On failure the
  // pages of the new tree are released again and the error passed on.
  void CreateIndex(TQVTIndexCursor* Cursor, TQVTIndexDef& aIndexDef) override;
  // Slot 1: releases every page of the tree (20119 without a tree).
  void DropIndex(int32_t SessionID) override;
  // Slot 2: releases every page but the root, which becomes an empty leaf
  // again (20120 without a tree).
  void EmptyIndex(int32_t SessionID) override;
  // Slot 3: copies the definition and builds the key layout.
  void OpenIndex(const TQVTIndexDef& aIndexDef) override;
  // Slot 4: DropIndex in the cursor's session, then CreateIndex with the
  // cursor and the index's own definition.
  void RebuildTemporaryIndex(TQVTIndexCursor* Cursor) override;
  // Slot 5: one step in index order from NavigationInfo's position. grmCurrent
  // raises 20053; no tree raises 20123. A current record that is not in the
  // index answers grrError. After a successful read the cache, when given,
  // holds this index, TableState, the record and its path.
  void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                       TQVTIndexPositionCache* IndexPositionCache, int32_t TableState) override;
  bool KnowsCurrentRecord(int32_t SessionID, const TQVTNavigationInfo& NavigationInfo,
                          const TQVTIndexPositionCache* IndexPositionCache,
                          int32_t TableState) override;
  // Slot 28: the search's current entry (a search info of this index kind
  // that holds a position of the present tree); otherwise nothing.
  void CacheFoundPosition(const TQVTIndexSearchInfo& SearchInfo, TQVTPageItemID RecordID,
                          int32_t TableState, TQVTIndexPositionCache& IndexPositionCache) override;
  // Slot 6: grmNext: the first entry after (key of NavigationInfo's record
  // buffer, NavigationInfo.RecordID); otherwise the last entry before it.
  // grrEOF / grrBOF when there is none; no tree raises 20293.
  void GetClosestRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                              TQVTIndexPositionCache* IndexPositionCache,
                              int32_t TableState) override;
  std::unique_ptr<TQVTKeyPath> CreateIndexPosition() override;
  void FreeIndexPosition(std::unique_ptr<TQVTKeyPath>& IndexPosition) override;
  // Slot 9: true when the exact entry (key of RecordBuffer, RecordID) exists;
  // IndexPosition := its path (cleared otherwise). No tree raises 20124.
  bool GetIndexPosition(int32_t SessionID, TQVTPageItemID RecordID, const uint8_t* RecordBuffer,
                        TQVTKeyPath* IndexPosition) override;
  // Slot 10: TQVTKeyPath::Compare; a missing position raises 10384 or 10385.
  int32_t CompareRecordPositionsInIndex(const TQVTKeyPath* RecordPosition1,
                                        const TQVTKeyPath* RecordPosition2) override;
  int64_t GetRecNoByRecordID(int32_t SessionID, TQVTPageItemID RecordID,
                             const uint8_t* RecordBuffer) override;
  // Slot 12: 20074 on an empty index, 20075 beyond the last entry, 10643
  // below 1.
  TQVTPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) override;
  // Slot 13: no bitmap raises 20076.
  void ApplyDistinctToRecordBitmap(int32_t SessionID, TQVTIndexPositionBitmap* Bitmap,
                                   int32_t DistinctFieldCount) override;
  std::unique_ptr<TQVTIndexSearchInfo> CreateSearchInfo() override;
  void FreeSearchInfo(std::unique_ptr<TQVTIndexSearchInfo>& SearchInfo) override;
  // Slot 16: the next entry of a key range walk, one per call; RecordID := its
  // record. The first call (or a Restart) positions the walk:
  //   - with a start condition at the first entry of its range in the walk
  //     direction (Restart), or from the current record (RecordID, whose
  //     values are in RecordBuffer) when that lies at or beyond the range
  //     start, else at the range start;
  //   - without one at the first or last entry (Restart) or from the current
  //     record.
  // A current record no longer in the index continues from its key's place.
  // The walk ends at the last entry of the end condition's range (the start
  // condition's when there is no end condition), each condition searched over
  // its own KeyFieldCount and partial-compare setting. Later calls step one
  // entry in the first call's direction; when the tree was changed through
  // this index object in between, the walk is positioned again from the
  // current record. No search info raises 20077; a Restart of a started walk
  // or a search info of another index kind raises 20078; no tree raises 20124.
  bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                  const TQVTScanSearchCondition* StartScanCondition,
                  const TQVTScanSearchCondition* EndScanCondition, const uint8_t* RecordBuffer,
                  TQVTPageItemID& RecordID, TQVTIndexSearchInfo* SearchInfo) override;
  int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                      int32_t IndexFieldCount) override;
  int32_t CompareConditions(const TQVTScanSearchCondition* Condition1,
                            const TQVTScanSearchCondition* Condition2) override;
  // Slot 19: (f2 - f1) x TableRecordCount, rounded and clamped to 0 ..
  // TableRecordCount, f1 and f2 the relative places of the lowest entry of
  // the lower condition and the highest entry of the upper one (each searched
  // over its own KeyFieldCount); 0 when either finds none. No tree raises
  // 20125.
  int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                    const TQVTScanSearchCondition* RangeCondition1,
                                    const TQVTScanSearchCondition* RangeCondition2) override;
  // Slot 20: no tree raises 20126.
  bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) override;
  bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                       const uint8_t* NewRecordBuffer) override;
  // Slot 22: no tree raises 20127.
  void InsertRecord(TQVTIndexCursor* Cursor) override;
  // Slot 23: a missing entry raises 20027.
  void DeleteRecord(TQVTIndexCursor* Cursor) override;
  // Slot 24: when the key changed (the full keys of the edit buffer and the
  // current buffer differ in any byte): before the store the old entry is
  // deleted (missing: 20250), after it the new one inserted.
  void UpdateRecord(TQVTIndexCursor* Cursor, bool BeforeNewRecordIsStored) override;
  // Slot 25: the page data size div (short key size + 4).
  int32_t GetMaxEntriesPerPage() override;
  // Slot 26: descends from the root by the path's entry numbers; a path that
  // does not fit the tree raises 20068.
  void GetRecordIDByIndexPosition(int32_t SessionID, const TQVTKeyPath& IndexPos,
                                  TQVTPageItemID& RecordID) override;

  // The key layout; nil before the index is created or opened.
  TQVTRecordKeyRef* KeyRef() const { return FKeyRef.get(); }
  // The tree over the index's pages and root.
  TQVTBTree Tree() const;

 private:
  TQVTIndexTable* TableData() const;
  TQVTBaseRecordManager* RecordManager() const;
  TQVTPageManager& IndexPageManager() const;
  // Builds FKeyRef from FIndexDef.
  void BuildKeyRef();
  // Raises Code "Invalid page number" when the index has no tree.
  void RequireRoot(int32_t Code) const;
  // The short key of RecordBuffer in FKey (LRecordBuffer := RecordBuffer).
  const uint8_t* MakeKey(const uint8_t* RecordBuffer);
  // FindByCondition with Condition's key, operator, field count and partial
  // setting.
  bool FindByConditionOf(int32_t SessionID, const TQVTScanSearchCondition& Condition, bool First,
                         TQVTKeyPath& Position, uint8_t* FoundReference = nullptr);
  // Position := the first entry after (key of RecordBuffer, RecordID) in the
  // walk direction; false when there is none.
  bool FindNeighbour(int32_t SessionID, const uint8_t* RecordBuffer, TQVTPageItemID RecordID,
                     bool Forward, TQVTKeyPath& Position);
  // Position := the current record's entry (NeedStep true), or its neighbour
  // in the walk direction when the index does not hold it (NeedStep false).
  bool PositionAtCurrent(int32_t SessionID, TQVTPageItemID RecordID, const uint8_t* RecordBuffer,
                         bool Forward, TQVTKeyPath& Position, bool& NeedStep);
  // The step in direction Forward from the cached place when it stays on the
  // leaf of the last snapshot: reads the record there into NavigationInfo
  // (see GetRecordBuffer) and moves the cache to it; false, changing
  // nothing, for any other step.
  bool StepInSnapshot(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                      TQVTIndexPositionCache* Cache, int32_t TableState, bool Forward);
  // Position := the cached path when the cache may stand for
  // NavigationInfo's position and its entry, read from the pinned leaf, still
  // names the record. When the step in direction Forward stays on that
  // leaf, Position is moved already, NextReference holds the entry's record
  // identifier and Stepped is true.
  bool TakeCachedPosition(int32_t SessionID, const TQVTNavigationInfo& NavigationInfo,
                          const TQVTIndexPositionCache* Cache, int32_t TableState, bool Forward,
                          TQVTKeyPath& Position, uint8_t* NextReference, bool& Stepped);
  // The cache names NavigationInfo's record at the present table state and
  // tree stamp.
  bool CacheStandsFor(const TQVTNavigationInfo& NavigationInfo, const TQVTIndexPositionCache* Cache,
                      int32_t TableState) const;
  // REQUIRES: CacheStandsFor. The leaf snapshot is current and its entry at
  // the cached place names NavigationInfo's record.
  bool SnapshotNamesCachedRecord(int32_t SessionID, const TQVTNavigationInfo& NavigationInfo,
                                 const TQVTIndexPositionCache& Cache, int32_t TableState) const;
  // Reads the record of the entry at Position (whose reference is Reference
  // when given) into NavigationInfo (see GetRecordBuffer) and refreshes the
  // cache.
  void ReadRecordAt(int32_t SessionID, const TQVTKeyPath& Position,
                    TQVTNavigationInfo& NavigationInfo, TQVTIndexPositionCache* Cache,
                    int32_t TableState, const uint8_t* Reference);
  // The part of ReadRecordAt that reads the record whose identifier is the
  // encoded Reference, leaving the cache alone.
  void ReadRecordOf(int32_t SessionID, const uint8_t* Reference,
                    TQVTNavigationInfo& NavigationInfo);
  // Inserts the entry of Cursor's current record.
  void InsertEntry(int32_t SessionID, const uint8_t* RecordBuffer, TQVTPageItemID RecordID);
  // Fills a new tree from the table's records.
  void FillFromTable(TQVTIndexCursor* Cursor, int32_t SessionID);
  // A new stamp for a tree built now.
  void NewTreeStamp();

  std::unique_ptr<TQVTRecordKeyRef> FKeyRef;
  // Stamp of the current tree (see the header comment); changes when the tree
  // is built anew.
  int32_t FTreeStamp = 0;
  // Changes made to the tree through this object.
  int64_t FChangeStamp = 0;
  // Scratch short keys.
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FEntryKey;
  // Scratch full keys of the record before and after an update.
  std::vector<uint8_t> FOldFullKey;
  std::vector<uint8_t> FNewFullKey;
  // The key ref's RecordBytesNeeded, taken when it was built.
  int32_t FRecordBytesNeeded = 0;

  // The record identifiers of the leaf a cached walk last stood on, so that
  // the steps along it need not pin it again. Like the cursors' position
  // caches it holds only while the table state is the one it was taken at,
  // and besides only in the session, tree and change stamp it was taken
  // with; its entry must still name the cursor's record.
  struct TQVTLeafSnapshot {
    bool Valid = false;
    int32_t SessionID = 0;
    int32_t TableState = 0;
    int32_t TreeStamp = 0;
    int64_t ChangeStamp = 0;
    int32_t PageNo = -1;
    int32_t EntryCount = 0;
    std::vector<uint8_t> References;  // EntryCount x 6 bytes
  } FLeafSnapshot;
  // The leaf the last step from a cached position pinned. A leaf is copied
  // into the snapshot only when a step pins it a second time in a row, so
  // that single steps (a FindKey's next record, a delete's neighbour) do not
  // copy a whole leaf a walk along it would use.
  int32_t FLastPinnedLeaf = -1;
  // Takes the snapshot of Leaf.
  void SnapshotLeaf(int32_t SessionID, int32_t TableState, const TQVTBTreePage& Leaf);
};

}  // namespace qvt
