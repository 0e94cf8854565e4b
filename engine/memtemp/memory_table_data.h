// The table object of a memory table.
//
// Records live in a TQVTMemoryRecordManager (one slot array), index pages in
// the table's own TQVTMemoryPageManager and BLOB values in the table's
// TQVTMemoryBLOBStore. The table is shared by every session of the process
// and lasts until it is deleted or the memory database object goes.
//
// Not transactional: every change of a memory table (records, index pages,
// BLOB values) takes effect when the operation returns, in a transaction
// and in batch-update mode too, and a rollback keeps it. Each insert,
// update and delete is atomic on its own: when a step raises part-way, the
// record goes back to what it was and the operation's index page changes
// are cancelled (the page manager works copy-on-write, so a cancel leaves
// the stored pages as they were); a refused update or delete changes
// nothing.
//
// BLOB values are record-buffer handles into the table's store and are freed
// only when no stored slot references them and neither the cursor that made
// them nor the cursor whose edit released them still holds them in its
// current buffer (memory_blob_store.h): a cancelled edit, a failed update or
// two cursors that change and delete one record never reach a freed value
// and never free one twice. A BLOB stream opened on a record buffer whose
// value is gone raises 10681 instead of reading.
//
// Record identifiers: (slot, 0). Record bitmaps number records by slot.
//
// Locks: every operation runs under the database object's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/memtemp/memory_blob_store.h"
#include "engine/memtemp/memory_page_manager.h"
#include "engine/memtemp/memory_record_manager.h"
#include "engine/table/table_data.h"

namespace qvt {

class TQVTMemoryTableData : public TQVTTableData {
 public:
  static constexpr int32_t kDefaultAllocRecordsBy = 1000;

  // Create(aDatabaseData, AllocRecordsBy): the table's own page manager, no
  // managers yet, DisableTempFiles set.
  TQVTMemoryTableData(TQVTDatabaseData* aDatabaseData, int32_t AllocRecordsBy);
  ~TQVTMemoryTableData() override;

  // --- slots -----------------------------------------------------------------------------
  void CreateRecordManager() override;
  void CreateFieldManager(const TQVTFieldDefs& FieldDefs) override;
  void CreateIndexManager(const TQVTIndexDefs& IndexDefs) override;
  void CreateConstraintManager(const TQVTConstraintDefs& ConstraintDefs) override;
  // Memory tables apply and cancel at once, in a transaction too.
  void ApplyChanges(int32_t SessionID, bool InTransaction) override;
  void CancelChanges(int32_t SessionID, bool InTransaction) override;
  // No fields raise 10025.
  void CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                   const TQVTIndexDefs& IndexDefs,
                   const TQVTConstraintDefs& ConstraintDefs) override;
  // The base check (20017); then, unless DesignMode is set and cursors still
  // use the table, the table object is freed by its database object with all
  // its records, BLOB values and index pages. REQUIRES: the caller holds no
  // TQVTTableLock on it (the database object's lock is fine) and forgets its
  // pointer to the table object when this returns, unless DesignMode was set
  // and cursors still use it.
  void DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) override;
  void EmptyTable(TQVTTableCursor* Cursor) override;
  void OpenTable(TQVTTableCursor* Cursor) override;
  // The base behaviour; the values the cursor made and did not post are freed.
  void CloseTable(TQVTTableCursor* Cursor) override;
  void AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) override;
  void DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) override;
  // Bits for slots 0 to the last slot holding a record.
  int64_t GetRecordBitmapSize(int32_t SessionID) override;
  int64_t RecordIDToBitNo(TQVTPageItemID RecordID) override { return RecordID.PageNo; }
  TQVTPageItemID BitNoToRecordID(int64_t BitNo) override {
    return TQVTPageItemID(static_cast<int32_t>(BitNo), 0);
  }
  // BLOBStream is a stream InternalCreateBlobStream answered (its compressed
  // form is stored as it is) or any other stream that reports Modified
  // (its bytes are the value, compressed by the field's settings).
  void WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                    TQVTStream* BLOBStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
  // A TQVTMemoryBLOBStream over the value.
  std::unique_ptr<TQVTStream> InternalCreateBlobStream(TQVTTableCursor* Cursor, bool ToInsert,
                                                       int32_t FieldNo,
                                                       TQVTBLOBOpenMode OpenMode) override;
  // The descriptor carries NumBlocks, UncompressedSize and the field's block
  // size and compression; pBlobData is a new memory-manager block holding
  // the compressed form (its block size is the compressed size).
  void GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  // pBlobData: a memory-manager block as GetDirectBlobData answers. When the
  // descriptor names another block size or compression than this field's,
  // the value is compressed again by this field's settings.
  void SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  void FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                          TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  bool InsertRecord(TQVTTableCursor* Cursor) override;
  bool DeleteRecord(TQVTTableCursor* Cursor) override;
  bool UpdateRecord(TQVTTableCursor* Cursor) override;
  void InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TQVTTableCursor* Cursor) override;
  int64_t InternalGetRecordCount(TQVTTableCursor* Cursor) override;
  int64_t LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) override;

  // --- inspection ----------------------------------------------------------------------
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
  TQVTMemoryRecordManager* MemoryRecordManager() const {
    return static_cast<TQVTMemoryRecordManager*>(FRecordManager.get());
  }
  TQVTMemoryPageManager& MemoryPageManager() const { return *FPages; }
  const TQVTMemoryBLOBStore& BLOBStore() const { return FBLOBs; }

 protected:
  int32_t ConstraintTypeErrorCode() const override;
  bool KeepsPendingChangesOnFailure(const TQVTTableCursor* Cursor) const override { return false; }

 private:
  const TQVTFieldDef& Field(int32_t FieldNo) const;
  uint8_t* FieldArea(uint8_t* RecordBuffer, int32_t FieldNo) const;
  // The handle of a BLOB field of RecordBuffer; 0 when the field is null.
  TQVTMemoryBLOBStore::THandle HandleOf(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  // Puts Handle (0 = null) into the field and sets its null flag to match.
  void StoreHandle(uint8_t* RecordBuffer, int32_t FieldNo, TQVTMemoryBLOBStore::THandle Handle);
  // Frees the old value of a field that Owner is replacing, when nothing
  // else can reach it.
  void ReleaseOldValue(uint8_t* RecordBuffer, int32_t FieldNo, const void* Owner);
  // A new block holding the compressed form in Underlying (from position 0).
  TQVTMemoryBLOBStore::THandle StoreCompressedForm(const void* Owner, TQVTStream* Underlying,
                                                   int32_t NumBlocks, int64_t UncompressedSize);
  // The descriptor a new value of the field starts with.
  TQVTBLOBDescriptor FieldDescriptor(int32_t FieldNo) const;
  // The end of an edit of Cursor: values no slot references and Cursor's
  // buffer does not hold are freed.
  void EndEdit(TQVTTableCursor* Cursor);
  void LinkRecordManager();

  int32_t FAllocRecordsBy;
  std::unique_ptr<TQVTMemoryPageManager> FPages;
  TQVTMemoryBLOBStore FBLOBs;
};

}  // namespace qvt
