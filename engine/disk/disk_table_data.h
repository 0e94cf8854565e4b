// The disk table: one table of a database file, shared by every cursor of
// this process on it.
//
// A table is stored as three internal files named by its table list item
// and a set of record pages:
//   - the metadata file (transacted, page type 8, ZLIB at mode 1): field,
//     index and constraint definitions, the record page index root and the
//     BLOB page index root (table_metadata.h);
//   - the most-updated file (transacted, page type 9, uncompressed): the
//     field count N, N last auto-increment values, TableState, RecordCount;
//   - the locks file (direct access, page type 7): the table and record
//     locks of every session (table_locks_file.h).
// The records live on record pages through TQVTDiskRecordManager.
//
// Invariants:
//   - the files and managers are open exactly while at least one cursor has
//     the table open; a failed open leaves the object without managers and
//     without the cursor;
//   - every stored record change is followed, in the same session, by the
//     most-updated file with the new counts, before anything is applied;
//   - in multi-user mode the most-updated data is loaded under a table lock
//     before every read bracket and every edit (inserts included), so that
//     processes never reuse an auto-increment value or lose a count; the
//     edits take ltRW (outside a transaction) or ltXIRW (inside one) first;
//   - a cancelled edit or a rollback reloads the most-updated data from the
//     file; TableState never goes down in memory.
//
// BLOB fields are refused (20385) until the engine stores them.
//
// Every operation runs under the table object's lock (the database's).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/disk/disk_record_manager.h"
#include "engine/disk/disk_temporary_page_manager.h"
#include "engine/disk/lock_type.h"
#include "engine/disk/table_locks_file.h"
#include "engine/file/transacted_internal_file.h"
#include "engine/table/locking_table.h"
#include "engine/table/table_data.h"

namespace qvt {

class TQVTDiskDatabaseData;

class TQVTDiskTableData : public TQVTTableData, public TQVTLockingTable {
 public:
  explicit TQVTDiskTableData(TQVTDiskDatabaseData* DatabaseData);
  ~TQVTDiskTableData() override;

  // --- slots ---------------------------------------------------------------------------
  void CreateRecordManager() override;
  void CreateIndexManager(const TQVTIndexDefs& IndexDefs) override;
  void ApplyChanges(int32_t SessionID, bool InTransaction) override;
  void CancelChanges(int32_t SessionID, bool InTransaction) override;
  void CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                   const TQVTIndexDefs& IndexDefs,
                   const TQVTConstraintDefs& ConstraintDefs) override;
  void DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) override;
  void EmptyTable(TQVTTableCursor* Cursor) override;
  void RenameTable(std::string_view NewTableName, TQVTTableCursor* Cursor) override;
  void OpenTable(TQVTTableCursor* Cursor) override;
  void CloseTable(TQVTTableCursor* Cursor) override;
  void RenameField(std::string_view FieldName, std::string_view NewFieldName) override;
  void AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) override;
  void DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) override;
  int64_t GetRecordBitmapSize(int32_t SessionID) override;
  int64_t RecordIDToBitNo(TQVTPageItemID RecordID) override;
  TQVTPageItemID BitNoToRecordID(int64_t BitNo) override;
  TQVTGetRecordResult GetRecordBuffer(TQVTTableCursor* Cursor,
                                      TQVTGetRecordMode GetRecordMode) override;
  bool Locate(TQVTTableCursor* Cursor, TQVTSearchExpression* SearchExpression) override;
  bool FindKey(TQVTTableCursor* Cursor, TQVTSearchCondition SearchCondition) override;
  void WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                    TQVTStream* BLOBStream) override;
  std::unique_ptr<TQVTStream> InternalCreateBlobStream(TQVTTableCursor* Cursor, bool ToInsert,
                                                       int32_t FieldNo,
                                                       TQVTBLOBOpenMode OpenMode) override;
  void GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  void SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  void FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                          TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  bool InsertRecord(TQVTTableCursor* Cursor) override;
  bool DeleteRecord(TQVTTableCursor* Cursor) override;
  bool UpdateRecord(TQVTTableCursor* Cursor) override;
  void SetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) override;
  int64_t GetRecNo(TQVTTableCursor* Cursor) override;
  void InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TQVTTableCursor* Cursor) override;
  int64_t InternalGetRecordCount(TQVTTableCursor* Cursor) override;
  void Rollback(int32_t SessionID) override;
  // The session's last value of the auto-increment field, else the table's.
  int64_t LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) override;

  // --- own operations ------------------------------------------------------------------
  // Reads the most-updated file in SessionID (20176 when it is not open).
  void LoadMostUpdated(int32_t SessionID);
  void SaveMostUpdated(int32_t SessionID);
  void SaveMetadata(int32_t SessionID);
  bool FreeIfNoCursorsConnected();
  bool LockTable(int32_t SessionID, TQVTLockType LockType, int32_t TryCount, int32_t Delay,
                 bool AllowXIRWAfterSIRW);
  bool UnlockTable(int32_t SessionID, TQVTLockType LockType, bool IgnoreIfNoLock);
  // TQVTLockingTable: the cursors' table locks, by lock-protocol ID.
  bool LockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType, int32_t TryCount,
                 int32_t Delay, bool AllowXIRWAfterSIRW) override {
    return LockTable(LockSessionID, static_cast<TQVTLockType>(LockType), TryCount, Delay,
                     AllowXIRWAfterSIRW);
  }
  bool UnlockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType,
                   bool IgnoreIfNoLock) override {
    return UnlockTable(LockSessionID, static_cast<TQVTLockType>(LockType), IgnoreIfNoLock);
  }
  bool LockRecord(TQVTTableCursor* Cursor, int32_t LockSessionID, TQVTPageItemID RecordID,
                  int32_t TryCount, int32_t Delay) override {
    return LockRecord(LockSessionID, RecordID, TryCount, Delay);
  }
  bool UnlockRecord(TQVTTableCursor* Cursor, int32_t LockSessionID,
                    TQVTPageItemID RecordID) override {
    return UnlockRecord(LockSessionID, RecordID);
  }
  bool IsRecordLocked(TQVTTableCursor* Cursor, int32_t LockSessionID,
                      TQVTPageItemID RecordID) override {
    return IsRecordLocked(LockSessionID, RecordID);
  }
  // Multi-user: LoadMostUpdated in the cursor's session; else nothing.
  void ReloadMostUpdated(TQVTTableCursor* Cursor) override;
  bool LockRecord(int32_t SessionID, TQVTPageItemID RecordID, int32_t TryCount, int32_t Delay);
  bool UnlockRecord(int32_t SessionID, TQVTPageItemID RecordID);
  bool IsRecordLocked(int32_t SessionID, TQVTPageItemID RecordID);

  // --- properties ----------------------------------------------------------------------
  int32_t TableID() const { return FTableID; }
  bool Exclusive() const { return FExclusive; }
  int32_t LastUsedTableState() const { return FLastUsedTableState; }
  TQVTDiskRecordManager* DiskRecordManager() const {
    return static_cast<TQVTDiskRecordManager*>(FRecordManager.get());
  }
  TQVTTableLocksFile* TableLocksFile() const { return FTableLocksFile.get(); }
  TQVTInternalDBTransactedAccessFile* MostUpdatedFile() const {
    return FTableMostUpdatedFile.get();
  }

 protected:
  int32_t ConstraintTypeErrorCode() const override;

 private:
  TQVTDiskDatabaseData& Database() const;
  bool MultiUser() const;
  // Opens the three files and the managers for Cursor (the first cursor).
  void OpenFilesAndManagers(TQVTTableCursor* Cursor);
  void CloseFilesAndManagers();
  // The repair path of an open.
  void RepairOnOpen(TQVTTableCursor* Cursor);
  void RefuseBlobFields() const;
  // The multi-user read bracket around Operation; false when ltS is refused.
  template <typename TOperation>
  bool ReadBracket(TQVTTableCursor* Cursor, TOperation&& Operation);
  // Multi-user: the edit lock of Cursor's session and the reload of the
  // most-updated data; false when the lock is refused.
  bool BeginEdit(TQVTTableCursor* Cursor, TQVTLockType& Taken);
  void EndEdit(TQVTTableCursor* Cursor, TQVTLockType Taken);
  void SynchronizeTemporaryIndexes(TQVTTableCursor* Cursor);
  // After an edit: the most-updated file in the session, then the apply.
  bool FinishEdit(TQVTTableCursor* Cursor, bool Done);

  int32_t FTableID = -1;
  std::unique_ptr<TQVTTableLocksFile> FTableLocksFile;
  std::unique_ptr<TQVTInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TQVTInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TQVTDiskTemporaryPageManager> FTemporaryPageManager;
  bool FExclusive = false;
  bool FIsChangingTableList = false;
  int32_t FLastUsedTableState = -1;
  // Set while an edit runs: its apply writes the most-updated file first.
  bool FEditPending = false;
};

}  // namespace qvt
