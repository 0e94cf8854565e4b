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
//   - table and record locks separate the sessions of other processes
//     (multi-user mode) and the sessions of this process alike: in
//     single-user mode the process that holds the file takes them too, each
//     session under its own lock identity (its change-list key; the
//     lock-protocol ID of every such session is 0), so that a session's edit
//     waits while another session's transaction holds the table, as it would
//     across processes. Edits take ltRW (outside a transaction) or ltXIRW
//     (inside one) first;
//   - the counts in memory (record count, TableState, last auto-increment
//     values) are those of one session's view of the most-updated data: its
//     own pending changes, else what is committed. They are loaded for the
//     session before every read bracket and every edit (inserts included),
//     so that sessions and processes never reuse an auto-increment value,
//     lose a count or see counts of changes another session has not
//     committed; the file is read only when the view may have changed since
//     (another session's counts are loaded, the page cache committed or
//     rolled something back, or, in multi-user mode, the table lock was not
//     held since the last load);
//   - a cancelled edit or a rollback reloads the most-updated data from the
//     file; TableState values are never given twice to different contents by
//     this process, and never go down for a session's own view.
//
// BLOB fields. A table with BLOB fields owns a TQVTDiskBlobManager (its
// values on BLOB pages, its BLOB page index). A BLOB field's 10-byte
// in-memory area holds the stored location (6 bytes, as on the record page)
// and the handle of the field's cache entry (4 bytes, 0 for none). A value
// written through a stream or the direct hand-over becomes a modified cache
// entry of the record buffer; an insert or update stores it and writes its
// location into the record. The stored record is the truth about which
// values a record owns: an update removes the old stored value of every
// field it replaces or nulls and keeps the stored location of every field it
// leaves unchanged; an insert stores its own copy of every value (a record
// never shares a stored value with another); a delete removes the stored
// values of the record as stored. Old values are removed only after the
// record manager took the change, in the same session, so that the pages are
// freed with the commit that changes the record, and a refused or failed edit
// frees none. Cache entries left in buffers of a cursor (a cancelled edit)
// are released when the cursor closes the table.
//
// Every operation runs under the table object's lock (the database's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/disk/disk_blob_manager.h"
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
  // Releases every cache entry the buffer names (the buffer is being freed).
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override;
  // A cancelled edit: the values it wrote live only in the buffer's cache
  // entries, which go (the stored values stay).
  void ClearModifiedBLOBFieldsInRecordBuffer(TQVTTableCursor* Cursor,
                                             uint8_t* RecordBuffer) override {
    ClearBlobsCacheInRecordBuffer(RecordBuffer);
  }
  // BLOBStream: a stream InternalCreateBlobStream answered (its image is
  // taken as it is when it was made with this field's block size and
  // compression), or any other stream that reports Modified (its bytes are
  // the value). Nothing for an unmodified stream; an empty one makes the
  // field null.
  void WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                    TQVTStream* BLOBStream) override;
  // Releases the field's cache entry unless it holds a value not yet stored.
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
  // A TQVTDiskBLOBStream over the value of the cursor's current record
  // buffer (its cache entry, else the stored value); empty for bomWrite, a
  // null field or an insert without a written value.
  std::unique_ptr<TQVTStream> InternalCreateBlobStream(TQVTTableCursor* Cursor, bool ToInsert,
                                                       int32_t FieldNo,
                                                       TQVTBLOBOpenMode OpenMode) override;
  // The descriptor carries the field's block size and compression with the
  // value's NumBlocks and UncompressedSize; pBlobData is a new memory-manager
  // block holding the image (nil for a null or empty value).
  void GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  // pBlobData: a memory-manager block as GetDirectBlobData answers. The
  // image is taken as it is only when the descriptor's block size, algorithm
  // and mode equal the field's; otherwise the value is decoded and compressed
  // again by the field's settings.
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
  // TQVTLockingTable: the cursors' table and record locks. A cursor's
  // session locks under its lock identity (its change-list key, which is its
  // lock-protocol ID in multi-user mode); without a cursor LockSessionID is
  // the identity.
  bool LockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType, int32_t TryCount,
                 int32_t Delay, bool AllowXIRWAfterSIRW) override {
    return LockTable(Cursor ? SessionOf(Cursor) : LockSessionID,
                     static_cast<TQVTLockType>(LockType), TryCount, Delay, AllowXIRWAfterSIRW);
  }
  bool UnlockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType,
                   bool IgnoreIfNoLock) override {
    return UnlockTable(Cursor ? SessionOf(Cursor) : LockSessionID,
                       static_cast<TQVTLockType>(LockType), IgnoreIfNoLock);
  }
  bool LockRecord(TQVTTableCursor* Cursor, int32_t LockSessionID, TQVTPageItemID RecordID,
                  int32_t TryCount, int32_t Delay) override {
    return LockRecord(Cursor ? SessionOf(Cursor) : LockSessionID, RecordID, TryCount, Delay);
  }
  bool UnlockRecord(TQVTTableCursor* Cursor, int32_t LockSessionID,
                    TQVTPageItemID RecordID) override {
    return UnlockRecord(Cursor ? SessionOf(Cursor) : LockSessionID, RecordID);
  }
  bool IsRecordLocked(TQVTTableCursor* Cursor, int32_t LockSessionID,
                      TQVTPageItemID RecordID) override {
    return IsRecordLocked(Cursor ? SessionOf(Cursor) : LockSessionID, RecordID);
  }
  // Where locks are shared: LoadMostUpdated in the cursor's session; else
  // nothing.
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
  // Nil while the table is closed.
  TQVTDiskBlobManager* BlobManager() const { return FBlobManager.get(); }

 protected:
  int32_t ConstraintTypeErrorCode() const override;

 private:
  TQVTDiskDatabaseData& Database() const;
  bool MultiUser() const;
  // Whether table and record locks are taken: in multi-user mode, and in
  // single-user mode by the process that holds the file (not by one that
  // fell back to reading it).
  bool SharesLocks() const;
  // 20521 when the database is open read-only (asked for, a file this
  // process may not write, or one another process holds in single-user
  // mode): nothing of a change reaches its pages.
  void RefuseChangesWhenReadOnly() const;
  // Repair: every auto-increment field's last value moves up to the largest
  // value a record holds, so that a most-updated file that lost them never
  // makes a value be drawn twice.
  void RebuildAutoincValues(int32_t SessionID);
  // Frees this object through its database object when no cursor has it
  // open and it holds no table: a failed open leaves no table object behind.
  // Nothing of this object may be touched afterwards.
  void FreeIfInert();
  void DeleteTableFiles(TQVTTableCursor* Cursor, bool DesignMode);
  void EmptyOpenedTable(TQVTTableCursor* Cursor);
  // Whether the counts in memory are SessionID's view and nothing may have
  // changed that view since they were loaded or saved.
  bool CountersCurrentFor(int32_t SessionID);
  // The counts in memory are SessionID's view now.
  void NoteCountersFor(int32_t SessionID);
  void ForgetCounters() { FCountersKnown = false; }
  // Whether SessionID holds ltXIRW on the table (multi-user mode).
  bool HoldsTransactionLock(int32_t SessionID);
  // Before an edit changes the counts: a TableState below one this object
  // gave to another view moves up to it, so that the edit's states are new.
  void EnsureFreshTableState();
  // Opens the three files and the managers for Cursor (the first cursor).
  void OpenFilesAndManagers(TQVTTableCursor* Cursor);
  void CloseFilesAndManagers();
  // The repair path of an open.
  void RepairOnOpen(TQVTTableCursor* Cursor);
  // --- BLOB fields (disk_table_blobs.cpp) ---
  // What an edit did to one BLOB field of the buffer.
  struct TBlobFieldChange {
    int32_t FieldNo = -1;
    uint8_t Area[10] = {};  // the field's in-memory area before the edit
    bool WasNull = true;
    TQVTPageItemID New;  // a value stored for the edit, or (-1, 65535)
  };
  const TQVTFieldDef& BlobField(int32_t FieldNo) const;
  TQVTBLOBDescriptor FieldBlobDescriptor(int32_t FieldNo) const;
  TQVTDiskBLOBCache* BlobCacheOf(const uint8_t* Record, int32_t FieldNo) const;
  // The value of the field in Record: its cache entry, else the stored value
  // read into Scratch; nil when the field is null or names no value. A stored
  // value that cannot be found raises ReadErrorCode.
  const TQVTDiskBLOBCache* BlobValueOf(int32_t SessionID, const uint8_t* Record, int32_t FieldNo,
                                       bool ToInsert, TQVTDiskBLOBCache& Scratch,
                                       int32_t ReadErrorCode);
  // A new modified cache entry of Record's field holding the image.
  void InstallBlobValue(TQVTTableCursor* Cursor, uint8_t* Record, int32_t FieldNo,
                        int32_t NumBlocks, int64_t UncompressedSize, std::vector<uint8_t> Image);
  // Stores the BLOB values of Cursor's current record for an insert (Stored
  // nil) or an update (Stored: the record as stored) and writes their
  // locations into the buffer; the stored values the change replaces go to
  // FPendingBlobRemovals. Changes: what to settle afterwards.
  void PrepareBlobFields(TQVTTableCursor* Cursor, const uint8_t* Stored,
                         std::vector<TBlobFieldChange>& Changes);
  // After the edit: Done releases the entries that were stored; otherwise the
  // values stored for it are removed again (when Removable) and the buffer
  // gets its BLOB areas back.
  void SettleBlobFields(TQVTTableCursor* Cursor, std::vector<TBlobFieldChange>& Changes, bool Done,
                        bool Removable);
  // The record at RecordID as stored, into Buffer; false when it is not there.
  bool ReadStoredRecord(int32_t SessionID, TQVTPageItemID RecordID, std::vector<uint8_t>& Buffer);
  // Removes the values of FPendingBlobRemovals in SessionID.
  void RemovePendingBlobs(int32_t SessionID);
  // Removes every stored value of every record in SessionID (empty and delete).
  void RemoveAllBlobs(int32_t SessionID);
  // The multi-user read bracket around Operation; false when ltS is refused.
  template <typename TOperation>
  bool ReadBracket(TQVTTableCursor* Cursor, TOperation&& Operation);
  bool ReadBracketOf(TQVTTableCursor* Cursor, const std::function<void()>& Operation);
  // Multi-user: the edit lock of Cursor's session and the reload of the
  // most-updated data; false when the lock is refused.
  bool BeginEdit(TQVTTableCursor* Cursor, TQVTLockType& Taken);
  // After BeginEdit, where locks are shared (its wait let other sessions
  // work): whether the cursor's record is still stored and still holds
  // Expected (the record as the cursor read it, whose index keys an update
  // replaces; not compared when nil or with BLOB fields). False: the edit
  // must not go on.
  bool RecordAsItWas(TQVTTableCursor* Cursor, const uint8_t* Expected);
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
  // The bytes SaveMostUpdated writes, kept from one save to the next.
  std::vector<uint8_t> FMostUpdatedBuffer;
  std::unique_ptr<TQVTDiskBlobManager> FBlobManager;
  // Stored values an edit replaced, removed with the edit's apply.
  std::vector<TQVTPageItemID> FPendingBlobRemovals;
  // Whose view the counts in memory are, and the page cache's ChangeCount
  // when they were loaded or saved.
  bool FCountersKnown = false;
  int32_t FCountersSession = -1;
  uint64_t FCountersChangeCount = 0;
  // Whether the session held ltXIRW on the table when the counts were noted,
  // and has held it since (a new ltXIRW clears it).
  bool FCountersUnderTransactionLock = false;
  // The highest TableState this object has held in memory.
  int32_t FHighestTableState = -1;
};

}  // namespace qvt
