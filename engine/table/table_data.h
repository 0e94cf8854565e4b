// The table object: one per open table, shared by every cursor on it.
//
// TQVTTableData owns the table's field, index, constraint and record
// managers and serves the cursors: navigation, search, record numbers and
// counts (table_navigation.cpp), editing, index and structure changes. Every
// engine derives its table object from it and fills the pure slots; the
// virtual operations below, in slot order, are the contract the cursor and
// the SQL layer call.
//
// Editing contract. Every engine's InsertRecord, UpdateRecord and
// DeleteRecord keeps the order of BaseInsertRecord, BaseUpdateRecord and
// BaseDeleteRecord (the engines without special storage steps call them):
//   insert: AddRecord (sets CurrentRecordID; false ends with false), the
//           record bitmap shows or hides the record, the index manager
//           inserts the keys, both position flags are cleared;
//   update: index UpdateRecord(before), record UpdateRecord, index
//           UpdateRecord(after), the bitmap update as for insert;
//   delete: BLOB caches released, the neighbour in the cursor's order found
//           (next, else prior), the keys removed, the record removed (false
//           ends with false), the bitmap hides it (a bitmap that was current
//           takes the new table state unless distinct is applied), the cursor
//           stands on the neighbour or before the first record;
//   then, unless in batch-update mode or in a transaction, ApplyChanges.
// A refused update or delete (the record manager answers false after the
// keys were removed) puts the keys back at once.
// The caller of an edit uses EditRecord: it is the one place that cancels the
// session's pending page changes when an edit fails or is refused, so that
// no index key stays added or removed for a record that did not change.
// Inside a transaction or a batch the pending pages also hold earlier good
// changes and are kept; a failure raised part-way through an edit there is
// left to the transaction's rollback.
//
// Locks: Lock / Unlock take the database object's lock. GetRecordBuffer
// expects the caller to hold it; the other public operations take it.
//
// Lifetime: owned by the database object (TQVTDatabaseData::FTableDataList).
// An engine whose managers call back into engine parts calls FreeManagers in
// its own destructor, before those parts go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compress/blob_descriptor.h"
#include "engine/compress/compression.h"
#include "engine/index/index_manager.h"
#include "engine/index/index_table.h"
#include "engine/index/navigation_info.h"
#include "engine/index/record_manager.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/index_def.h"
#include "engine/table/table_cursor.h"
#include "engine/types/search_condition.h"

namespace qvt {

class TQVTBaseConstraintManager;
class TQVTDatabaseData;
class TQVTRecordBitmap;
class TQVTScanSearchConditionArray;
class TQVTSequenceSession;
class TQVTStream;
class TQVTTableScanCondition;

enum TQVTBLOBOpenMode : uint8_t { bomWrite = 0, bomRead = 1, bomReadWrite = 2 };

// The kinds of edit EditRecord runs.
enum class TQVTEditKind : uint8_t { Insert, Update, Delete };

class TQVTTableData : public TQVTIndexTable {
 public:
  // Create: empty cursor list, no managers. aDatabaseData (not owned) owns
  // the object.
  explicit TQVTTableData(TQVTDatabaseData* aDatabaseData);
  // Destroy: FreeManagers (field, index, constraint and record managers in
  // that order), then the cursor list.
  ~TQVTTableData() override;
  TQVTTableData(const TQVTTableData&) = delete;
  TQVTTableData& operator=(const TQVTTableData&) = delete;

  // --- virtual operations, in slot order -------------------------------------
  // Slot 0: FRecordManager := the engine's record manager.
  virtual void CreateRecordManager() = 0;
  // Slot 1: engines first replace FFieldManager. Base: the definitions
  // become copies of FieldDefs with new ObjectIDs; offsets and last
  // auto-increment values are recalculated.
  virtual void CreateFieldManager(const TQVTFieldDefs& FieldDefs);
  // Slot 2: engines first replace FIndexManager. Base: copies of IndexDefs
  // with new ObjectIDs, each checked against the fields
  // (CheckMaxIndexedSizes), given to the index manager.
  virtual void CreateIndexManager(const TQVTIndexDefs& IndexDefs);
  // Slot 3: copies of ConstraintDefs with new ObjectIDs and this table's
  // name, linked and auto-named. A foreign key or unknown type raises
  // "Not implemented yet" (ConstraintTypeErrorCode: 30058 base).
  virtual void CreateConstraintManager(const TQVTConstraintDefs& ConstraintDefs);
  // Slot 4: Cursor's field-values offset and record size from the fields.
  virtual void InitCursorRecordSizes(TQVTTableCursor* Cursor);
  // Slot 5 / 6: unless InTransaction, the page manager's ApplyChanges /
  // CancelChanges of SessionID.
  virtual void ApplyChanges(int32_t SessionID, bool InTransaction);
  virtual void CancelChanges(int32_t SessionID, bool InTransaction);
  // Slot 7.
  virtual void CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                           const TQVTIndexDefs& IndexDefs,
                           const TQVTConstraintDefs& ConstraintDefs) = 0;
  // Slot 8: unless DesignMode, 20017 while another cursor has the table open.
  virtual void DeleteTable(TQVTTableCursor* Cursor, bool DesignMode);
  // Slot 9: last auto-increment values back to their start; every index
  // emptied in Cursor's session (-2 without a cursor).
  virtual void EmptyTable(TQVTTableCursor* Cursor);
  // Slot 10: 10150 while another cursor has the table open; else the name.
  virtual void RenameTable(std::string_view NewTableName, TQVTTableCursor* Cursor);
  // Slot 11 / 12: registers / removes Cursor.
  virtual void OpenTable(TQVTTableCursor* Cursor);
  virtual void CloseTable(TQVTTableCursor* Cursor);
  // Slot 13: 30343 for an unknown field, 30344 for a name in use (by the
  // name rule, the renamed field itself excepted); the field, every index
  // column and every constraint column that names it get NewFieldName (cut
  // to 255 bytes).
  virtual void RenameField(std::string_view FieldName, std::string_view NewFieldName);
  // Slot 14: creates and fills the index, and unless the index or the cursor
  // is temporary adds its PRIMARY KEY or UNIQUE constraint; Cursor's position
  // is restored, also on failure.
  virtual void AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor);
  // Slot 15: drops the index; with a cursor, unless the index or the cursor
  // is temporary, its constraint goes too.
  virtual void DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor);
  // Slots 16 to 18: the record bitmap's numbering.
  virtual int64_t GetRecordBitmapSize(int32_t SessionID) = 0;
  virtual int64_t RecordIDToBitNo(TQVTPageItemID RecordID) = 0;
  virtual TQVTPageItemID BitNoToRecordID(int64_t BitNo) = 0;
  // Slot 19: nothing.
  virtual void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer);
  // Slot 20: one step of Cursor (see table_navigation.cpp). REQUIRES: the
  // caller holds the lock.
  virtual TQVTGetRecordResult GetRecordBuffer(TQVTTableCursor* Cursor,
                                              TQVTGetRecordMode GetRecordMode);
  // Slot 21: the first record in Cursor's order that passes its restrictions
  // and SearchExpression; the cursor stands on it and its buffer is read. A
  // miss leaves the cursor where it was. No expression raises 10272.
  virtual bool Locate(TQVTTableCursor* Cursor, TQVTSearchExpression* SearchExpression);
  // Slot 22: the first record of Cursor's index whose key compares to the
  // cursor's key buffer by SearchCondition and that passes the restrictions;
  // the cursor stands on it (its buffer is not read). No index raises 20258.
  virtual bool FindKey(TQVTTableCursor* Cursor, TQVTSearchCondition SearchCondition);
  // Slot 23.
  virtual void WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                            TQVTStream* BLOBStream) = 0;
  // Slot 24: nothing.
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo);
  // Slot 25: ClearBLOBFieldInRecordBuffer for every BLOB field.
  virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  // Slot 26: a stream over the BLOB field of the cursor's current record.
  virtual std::unique_ptr<TQVTStream> InternalCreateBlobStream(TQVTTableCursor* Cursor,
                                                               bool ToInsert, int32_t FieldNo,
                                                               TQVTBLOBOpenMode OpenMode) = 0;
  // Slots 27 to 29: direct access to a BLOB value's bytes.
  virtual void GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                 TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) = 0;
  virtual void SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                 TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) = 0;
  virtual void FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                  TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) = 0;
  // Slots 30 to 32: the editing contract (see above).
  virtual bool InsertRecord(TQVTTableCursor* Cursor) = 0;
  virtual bool DeleteRecord(TQVTTableCursor* Cursor) = 0;
  virtual bool UpdateRecord(TQVTTableCursor* Cursor) = 0;
  // Slot 33: positions Cursor on its view's record RecNo (1-based; above
  // the count means the last). Below 1 raises 10643.
  virtual void SetRecNo(TQVTTableCursor* Cursor, int64_t RecNo);
  // Slot 34: the 1-based number of Cursor's record in its view; -1 off a
  // record.
  virtual int64_t GetRecNo(TQVTTableCursor* Cursor);
  // Slots 35 to 37: physical record numbers and the table's record count.
  virtual void InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) = 0;
  virtual int64_t InternalGetRecNo(TQVTTableCursor* Cursor) = 0;
  virtual int64_t InternalGetRecordCount(TQVTTableCursor* Cursor) = 0;
  // Slot 38: 0.
  virtual int64_t LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session);
  // Slot 39: RebuildTemporaryIndexes(SessionID).
  virtual void Rollback(int32_t SessionID);
  // A table of the temporary engine (query results): not edited through
  // cursors.
  virtual bool IsTemporaryTable() const { return false; }
  // Drops the BLOB data a cancelled edit of Cursor wrote into RecordBuffer
  // and that no stored record references. Base: nothing (engines whose BLOB
  // values outlive the buffer that made them free them here).
  virtual void ClearModifiedBLOBFieldsInRecordBuffer(TQVTTableCursor* Cursor,
                                                     uint8_t* RecordBuffer) {}

  // --- TQVTIndexTable ----------------------------------------------------------------
  TQVTBaseFieldManager* FieldManager() const override { return FFieldManager.get(); }
  TQVTBaseRecordManager* RecordManager() const override { return FRecordManager.get(); }
  TQVTPageManager* PageManager() const override { return FPageManager; }
  int32_t GetNewObjectId() override;
  // A private cursor of SessionID in physical order before the first record.
  std::unique_ptr<TQVTIndexCursor> OpenPrivateCursor(int32_t SessionID) override;

  // --- non-virtual operations ------------------------------------------------------
  void Lock();
  void Unlock();
  // Frees the field, index, constraint and record managers in that order.
  void FreeManagers();

  // Runs one edit of Cursor (the slot of Kind) and answers its result. When
  // the edit answers false or fails, the session's pending page changes are
  // cancelled (outside a transaction: CancelChanges; inside one the whole
  // transaction's pending pages would go, so they are left to the
  // transaction's rollback) and the failure passed on.
  bool EditRecord(TQVTTableCursor* Cursor, TQVTEditKind Kind);

  void EmptyIndex(int32_t IndexID, int32_t SessionID);
  void DeleteAllIndexes(TQVTTableCursor* Cursor);
  void EmptyAllIndexes(int32_t SessionID);
  // The name of an index over the fields (found or created temporary for
  // Cursor's session); the session's page changes are applied, or cancelled
  // on failure; Cursor's position is restored in every case.
  std::string FindOrCreateIndex(TQVTTableCursor* Cursor,
                                const std::vector<std::string>& FieldNamesList,
                                const std::vector<std::string>& AscDescList,
                                const std::vector<std::string>& CaseSensitivityList,
                                bool& IsCreated);
  bool IndexExists(TQVTTableCursor* Cursor, const std::vector<std::string>& FieldNamesList,
                   const std::vector<std::string>& AscDescList,
                   const std::vector<std::string>& CaseSensitivityList);
  // False on an empty table (the index is not opened); otherwise whether the
  // unique index IndexID refuses the new key.
  bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, const uint8_t* NewRecordBuffer,
                                const uint8_t* OldRecordBuffer, bool ToInsert,
                                TQVTPageItemID CurrentRecordID);
  // The records of Cursor's view: the bitmap's count on a restricted view,
  // else InternalGetRecordCount.
  int64_t GetRecordCount(TQVTTableCursor* Cursor);
  // Synchronises the temporary indexes of every open cursor of SessionID.
  void RebuildTemporaryIndexes(int32_t SessionID);
  // Checks every index definition against the fields (20163); engines call it
  // when they open stored definitions.
  void CheckIndexDefs() const;

  // Brings Cursor's record bitmap up to date when its view needs one.
  void CheckRecordBitmap(TQVTTableCursor* Cursor);
  void BuildRecordBitmap(TQVTTableCursor* Cursor);

  // --- properties --------------------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view Value) { FTableName = Value; }
  TQVTDatabaseData* DatabaseData() const { return FDatabaseData; }
  TQVTBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TQVTBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  const std::vector<TQVTTableCursor*>& CursorList() const { return FCursorList; }
  bool IsRepairing() const { return FIsRepairing; }
  void SetIsRepairing(bool Value) { FIsRepairing = Value; }
  bool Active() const { return FActive; }

  // --- planner (table_navigation.cpp), open to the engines and tests -----------------
  // The search driver: the next record in Cursor's order (or the first, with
  // Restart) that passes the restrictions, SearchExpression and
  // KeyCondition; with BuildBitmap every such record is marked in Bitmap.
  bool ScanForRecord(TQVTTableCursor* Cursor, TQVTSearchExpression* SearchExpression,
                     bool BuildBitmap, TQVTRecordBitmap* Bitmap, TQVTPageItemID* RecordID,
                     bool GoForward, bool Restart, const TQVTTableScanCondition* KeyCondition);
  // Intersects the conditions of each index; IsEmpty when no record can pass.
  void MergeConditions(TQVTScanSearchConditionArray& Conditions, bool& IsEmpty);

  // The four ways a range or scan is walked.
  enum class TQVTScanStrategy : uint8_t {
    FullScan,
    IndexRangeInCursorOrder,
    IndexRangeInPhysicalOrder,
    IndexRangeReordered
  };
  // The strategy of the last ScanByConditions (for tests and diagnostics).
  TQVTScanStrategy LastScanStrategy() const { return FLastScanStrategy; }

 protected:
  // Chooses the start and end conditions (-1: none, full scan). Engines and
  // tests may override it to force a plan.
  virtual void ChooseScanConditions(int32_t SessionID, TQVTScanSearchConditionArray& Conditions,
                                    int32_t& ScanEndConditionNo, int32_t& ScanConditionNo,
                                    bool HasFilterRecord, bool GoForward,
                                    TQVTPageItemID CurrentRecordID, int32_t CursorIndexID);
  // The memory and temporary engines may answer a full build without
  // conditions by setting every bit.
  virtual bool CanSetAllBitsForFullScan() const { return false; }

  // The base editing contract (see the header comment). NilCode is the
  // engine's code for a missing record manager or record buffer.
  bool BaseInsertRecord(TQVTTableCursor* Cursor, int32_t NilCode);
  bool BaseUpdateRecord(TQVTTableCursor* Cursor, int32_t NilCode);
  // Builds the managers of a table whose structures live in memory (memory and
  // temporary tables) and its empty index trees; on failure the engine
  // session's pending changes are cancelled and the error passes on.
  void CreateStructuresInMemory(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                                const TQVTIndexDefs& IndexDefs,
                                const TQVTConstraintDefs& ConstraintDefs);
  // Deletes a table that lives only in this process: the base delete, then
  // the object is freed through its database object (or only emptied when
  // it is not registered there). A design-mode delete that other cursors
  // still use keeps the object. REQUIRES: nothing touches this object after
  // the call unless it returned with cursors still open.
  void DeleteAndFreeThis(TQVTTableCursor* Cursor, bool DesignMode);
  // The record a delete of Id leaves the cursor on: the next one in the
  // cursor's order, else the prior one; false when there is none. The
  // cursor's buffer and position are as before on every path.
  bool FindDeleteNeighbour(TQVTTableCursor* Cursor, TQVTPageItemID Id, TQVTPageItemID& Neighbour);
  bool BaseDeleteRecord(TQVTTableCursor* Cursor, int32_t NilCode);
  // Applies the statement's changes unless batch mode or a transaction.
  void ApplyEditChanges(TQVTTableCursor* Cursor);
  // Shows or hides the cursor's current record in its active bitmap.
  void UpdateBitmapAfterEdit(TQVTTableCursor* Cursor);
  // The code CreateConstraintManager raises for a foreign key or unknown type.
  virtual int32_t ConstraintTypeErrorCode() const;
  // Whether EditRecord leaves a failed edit's pending page changes to the
  // transaction's rollback or the batch's cancel (base: inside a transaction
  // or a batch). An engine whose edits never leave pending changes behind
  // (the memory engine) answers false, so that EditRecord cancels them.
  virtual bool KeepsPendingChangesOnFailure(const TQVTTableCursor* Cursor) const {
    return Cursor->InTransaction() || Cursor->CursorFields().BatchUpdate;
  }

  // Reads one record (see table_navigation.cpp).
  void FetchRecord(int32_t SessionID, TQVTNavigationInfo& NavigationInfo, int32_t TableState,
                   TQVTIndexPositionCache* IndexPositionCache);
  TQVTGetRecordResult StepRecord(TQVTTableCursor* Cursor, TQVTGetRecordMode Mode, bool BuildBitmap);
  bool IsRecordInRange(TQVTTableCursor* Cursor);
  bool IsRecordAccepted(TQVTTableCursor* Cursor);
  void BuildScanConditions(TQVTTableCursor* Cursor, TQVTScanSearchConditionArray& Conditions,
                           bool GoForward, TQVTSearchExpression* SearchExpression,
                           const TQVTTableScanCondition* KeyCondition);
  bool ScanByConditions(TQVTTableCursor* Cursor, TQVTScanSearchConditionArray& Conditions,
                        bool BuildBitmap, TQVTRecordBitmap* Bitmap, TQVTPageItemID& RecordID,
                        bool GoForward, bool Restart, int32_t ScanEndConditionNo,
                        int32_t ScanConditionNo);
  // Checks Buffer (a record of the table in the in-memory layout) against
  // every item but a single chosen condition (a chosen pair is checked too,
  // so that a pair walked by the start condition's range never lets a record
  // outside the end condition through), then the filter callback.
  bool CheckRecord(TQVTTableCursor* Cursor, TQVTScanSearchConditionArray& Conditions,
                   int32_t ScanConditionNo, TQVTPageItemID RecordID, const uint8_t* Buffer,
                   int32_t ScanEndConditionNo);
  // Whether CheckRecord has anything to check beyond the chosen walk.
  bool NeedsRecordChecks(TQVTTableCursor* Cursor, TQVTScanSearchConditionArray& Conditions,
                         int32_t ScanConditionNo, int32_t ScanEndConditionNo);
  // The record ID's record into Buffer (grmCurrent); false when it cannot be read.
  bool ReadRecord(int32_t SessionID, TQVTPageItemID RecordID, uint8_t* Buffer);
  // Finds in Bitmap (active) the next visible record.
  bool WalkBitmap(TQVTTableCursor* Cursor, TQVTRecordBitmap* Bitmap, TQVTPageItemID& RecordID,
                  bool GoForward, bool Restart);
  // The first visible record, in cursor order, of the distinct run of RecordID.
  bool FirstOfDistinctRun(TQVTTableCursor* Cursor, TQVTPageItemID& RecordID);
  // Opens the index of IndexID: 20058 without an index manager, 20273 for an
  // unknown index.
  TQVTIndex* ChosenIndex(int32_t IndexID);
  int32_t SessionOf(const TQVTTableCursor* Cursor) const {
    return Cursor ? Cursor->SessionID() : -2;
  }
  // Runs Change for Cursor's session and applies its page changes at once;
  // a failure cancels them first and passes on (engines without
  // transactions: memory and temporary tables).
  template <typename F>
  void ChangeAndApply(TQVTTableCursor* Cursor, F&& Change) {
    const int32_t session = SessionOf(Cursor);
    try {
      Change();
    } catch (...) {
      try {
        CancelChanges(session, false);
      } catch (...) {
        // The change's own failure is the one to report.
      }
      throw;
    }
    ApplyChanges(session, false);
  }

  bool FIsRepairing = false;
  // Not owned.
  TQVTPageManager* FPageManager = nullptr;
  TQVTDatabaseData* FDatabaseData;
  std::string FTableName;
  TQVTCompression FBLOBCompression;
  bool FActive = false;
  std::unique_ptr<TQVTBaseFieldManager> FFieldManager;
  std::unique_ptr<TQVTBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TQVTBaseIndexManager> FIndexManager;
  std::unique_ptr<TQVTBaseRecordManager> FRecordManager;
  // Not owned.
  std::vector<TQVTTableCursor*> FCursorList;
  bool FDisableTempFiles = false;
  TQVTScanStrategy FLastScanStrategy = TQVTScanStrategy::FullScan;
};

// Holds a table object's lock (the database object's) for a scope.
class TQVTTableLock {
 public:
  explicit TQVTTableLock(TQVTTableData& TableData) : FTableData(TableData) { FTableData.Lock(); }
  ~TQVTTableLock() { FTableData.Unlock(); }
  TQVTTableLock(const TQVTTableLock&) = delete;
  TQVTTableLock& operator=(const TQVTTableLock&) = delete;

 private:
  TQVTTableData& FTableData;
};

}  // namespace qvt
