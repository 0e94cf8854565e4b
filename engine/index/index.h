// The index base class: what a table's index manager asks of one index.
//
// An index object serves one index of one table. It keeps a private copy of
// its definition (so it keeps working while the table's list of definitions
// is edited) and a link to the index manager that opened it, through which
// it reaches the table, its records and the page manager of its pages. The
// virtual operations below, in slot order, are the contract; the B-tree
// record index (engine/index/btree_record_index.h) fills all of them.
//
// Index positions are key paths (TQVTKeyPath): the path from the root of the
// index down to one entry. Search info is the state of one range walk of
// FindRecord, owned by the caller.
//
// All operations run under the lock of the database object that owns the
// table; two operations on one index object must not interleave.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/page_item_id.h"
#include "engine/index/navigation_info.h"
#include "engine/meta/index_def.h"
#include "engine/pages/index_position_cache.h"
#include "engine/pages/key_path.h"
#include "engine/types/scan_search_condition.h"

namespace qvt {

class TQVTBaseIndexManager;
class TQVTIndexCursor;

// The state of one FindRecord walk; each index kind has its own.
class TQVTIndexSearchInfo {
 public:
  virtual ~TQVTIndexSearchInfo() = default;
};

// What distinct filtering needs from a record bitmap whose bits are index
// positions.
class TQVTIndexPositionBitmap {
 public:
  virtual ~TQVTIndexPositionBitmap() = default;
  // The position's bit lies within the bitmap and is set.
  virtual bool IsRecordVisible(int32_t IndexID, const TQVTKeyPath& IndexPos) = 0;
  // Clears the position's bit (growing the bitmap when needed).
  virtual void HideRecord(int32_t IndexID, const TQVTKeyPath& IndexPos) = 0;
};

class TQVTIndex {
 public:
  // IndexManager: the manager that owns this object (not owned).
  explicit TQVTIndex(TQVTBaseIndexManager* IndexManager);
  virtual ~TQVTIndex();
  TQVTIndex(const TQVTIndex&) = delete;
  TQVTIndex& operator=(const TQVTIndex&) = delete;

  // --- virtual operations, in slot order -------------------------------------
  // Slot 0: creates the index in the storage (and fills it from the table's
  // records when a cursor is given). Base: keeps a copy of aIndexDef as the
  // index's definition, unless aIndexDef is that copy already.
  virtual void CreateIndex(TQVTIndexCursor* Cursor, TQVTIndexDef& aIndexDef);
  // Slot 1: releases all of the index's pages.
  virtual void DropIndex(int32_t SessionID) = 0;
  // Slot 2: removes every entry, keeping the index.
  virtual void EmptyIndex(int32_t SessionID) = 0;
  // Slot 3: opens the index of a stored definition. Base: the index's
  // definition becomes a copy of aIndexDef.
  virtual void OpenIndex(const TQVTIndexDef& aIndexDef);
  // Slot 4: drops and refills the index from the table's records.
  virtual void RebuildTemporaryIndex(TQVTIndexCursor* Cursor) = 0;
  // Slot 5: one step in index order (see the record index).
  virtual void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                               TQVTIndexPositionCache* IndexPositionCache, int32_t TableState) = 0;
  // Slot 6: one step relative to the key in NavigationInfo's record buffer,
  // for a current record that is no longer in the index.
  virtual void GetClosestRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                                      TQVTIndexPositionCache* IndexPositionCache,
                                      int32_t TableState) = 0;
  // Slot 7: a new, empty position.
  virtual std::unique_ptr<TQVTKeyPath> CreateIndexPosition() = 0;
  // Slot 8: frees a position and clears the pointer.
  virtual void FreeIndexPosition(std::unique_ptr<TQVTKeyPath>& IndexPosition) = 0;
  // Slot 9: the position of the record (RecordID, whose current values are in
  // RecordBuffer); false when the index does not hold it.
  virtual bool GetIndexPosition(int32_t SessionID, TQVTPageItemID RecordID,
                                const uint8_t* RecordBuffer, TQVTKeyPath* IndexPosition) = 0;
  // Slot 10: -1, 0 or 1 as position 1 lies before, at or after position 2.
  virtual int32_t CompareRecordPositionsInIndex(const TQVTKeyPath* RecordPosition1,
                                                const TQVTKeyPath* RecordPosition2) = 0;
  // Slot 11: the 1-based number of the record in index order; -1 when the
  // index does not hold it.
  virtual int64_t GetRecNoByRecordID(int32_t SessionID, TQVTPageItemID RecordID,
                                     const uint8_t* RecordBuffer) = 0;
  // Slot 12: the record with that 1-based number in index order.
  virtual TQVTPageItemID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) = 0;
  // Slot 13: hides in Bitmap every visible record whose first
  // DistinctFieldCount key fields equal those of an earlier visible record.
  virtual void ApplyDistinctToRecordBitmap(int32_t SessionID, TQVTIndexPositionBitmap* Bitmap,
                                           int32_t DistinctFieldCount) = 0;
  // Slot 14: a new search info for FindRecord, owned by the caller.
  virtual std::unique_ptr<TQVTIndexSearchInfo> CreateSearchInfo() = 0;
  // Slot 15: frees a search info and clears the pointer.
  virtual void FreeSearchInfo(std::unique_ptr<TQVTIndexSearchInfo>& SearchInfo) = 0;
  // Slot 16: the next record of a key range walk (see the record index).
  virtual bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                          const TQVTScanSearchCondition* StartScanCondition,
                          const TQVTScanSearchCondition* EndScanCondition,
                          const uint8_t* RecordBuffer, TQVTPageItemID& RecordID,
                          TQVTIndexSearchInfo* SearchInfo) = 0;
  // Slot 17: orders two records by their first IndexFieldCount key fields.
  virtual int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                              int32_t IndexFieldCount) = 0;
  // Slot 18: -1 when Condition1 is a lower bound, 1 when it is an upper bound,
  // 0 otherwise.
  virtual int32_t CompareConditions(const TQVTScanSearchCondition* Condition1,
                                    const TQVTScanSearchCondition* Condition2) = 0;
  // Slot 19: an estimate of the records in the range, 0 to TableRecordCount.
  virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                            const TQVTScanSearchCondition* RangeCondition1,
                                            const TQVTScanSearchCondition* RangeCondition2) = 0;
  // Slot 20: whether a record with RecordBuffer's key may be added (always
  // true unless the index is unique or primary).
  virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) = 0;
  // Slot 21: whether the record may change from OldRecordBuffer to
  // NewRecordBuffer.
  virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                               const uint8_t* NewRecordBuffer) = 0;
  // Slots 22 to 24: index maintenance for the cursor's current record.
  virtual void InsertRecord(TQVTIndexCursor* Cursor) = 0;
  virtual void DeleteRecord(TQVTIndexCursor* Cursor) = 0;
  virtual void UpdateRecord(TQVTIndexCursor* Cursor, bool BeforeNewRecordIsStored) = 0;
  // Slot 25: the most entries a page of the index can hold.
  virtual int32_t GetMaxEntriesPerPage() = 0;
  // Slot 26: the record at a position given by its entry numbers only.
  virtual void GetRecordIDByIndexPosition(int32_t SessionID, const TQVTKeyPath& IndexPos,
                                          TQVTPageItemID& RecordID) = 0;
  // Slot 27: a step from NavigationInfo's record needs neither that record
  // nor its key: the position cache places it, and the index knows that its
  // entry there still names the record at TableState (so the record exists).
  // An index that cannot tell answers false.
  virtual bool KnowsCurrentRecord(int32_t SessionID, const TQVTNavigationInfo& NavigationInfo,
                                  const TQVTIndexPositionCache* IndexPositionCache,
                                  int32_t TableState) {
    return false;
  }
  // Slot 28: after FindRecord stopped on RecordID, leaves the place of that
  // entry in IndexPositionCache (as a read of the record in index order
  // would), so that a step from the record found starts there instead of
  // searching the tree again. An index without such places leaves it.
  virtual void CacheFoundPosition(const TQVTIndexSearchInfo& SearchInfo, TQVTPageItemID RecordID,
                                  int32_t TableState, TQVTIndexPositionCache& IndexPositionCache) {}

  // --- properties ------------------------------------------------------------------
  // REQUIRES: the index was created or opened.
  TQVTIndexDef& IndexDef() const { return *FIndexDef; }
  bool HasIndexDef() const { return FIndexDef != nullptr; }
  TQVTBaseIndexManager* IndexManager() const { return FIndexManager; }

 protected:
  // The index's private copy of its definition.
  std::unique_ptr<TQVTIndexDef> FIndexDef;
  // Not owned.
  TQVTBaseIndexManager* FIndexManager;
};

}  // namespace qvt
