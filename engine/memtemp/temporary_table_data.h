// The table object of a temporary table: an append-only table for
// intermediate and final query results and for tables made on "TEMP".
//
// Records are appended through a TQVTTemporaryRecordManager (memory cache,
// then the spill file) and read back in the order written; UpdateRecord and
// DeleteRecord change nothing and answer false. Index pages live in a
// TQVTTemporaryPageManager (memory pages, then a spill file). Every change
// takes effect when the operation returns: temporary tables are not
// transactional.
//
// Spill options: DisableTempFiles keeps every record and page in memory
// (an append past the budget of temporary tables raises 10690);
// EncryptSpillFiles encrypts the spill files (they are encrypted anyway once
// the process has connected to an encrypted database file, see
// temporary_spill_file.h). Both are taken at CreateTable.
//
// BLOB values: appended to the table's BLOB store (temporary_blob_store.h)
// under the field's block size and compression; the field holds the entry's
// position. The store is made by CreateTable for a table with BLOB fields,
// freed by EmptyTable and made again when a value is next written or read.
// A value copied in directly (SetDirectBlobData) that was made under other
// settings is decoded and compressed again by the field's.
//
// Record identifiers: the 48-bit record number (temporary_record_manager.h);
// record bitmaps number records by it.
//
// Locks: every operation runs under the database object's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/memtemp/temporary_blob_store.h"
#include "engine/memtemp/temporary_page_manager.h"
#include "engine/memtemp/temporary_record_manager.h"
#include "engine/table/table_data.h"

namespace qvt {

class TQVTTemporaryTableData : public TQVTTableData {
 public:
  static constexpr int32_t kDefaultRecordsPerPage = 10;
  static constexpr int32_t kDefaultAllocRecordsBy = 1000;

  TQVTTemporaryTableData(TQVTDatabaseData* aDatabaseData,
                         int32_t RecordsPerPage = kDefaultRecordsPerPage,
                         int32_t AllocRecordsBy = kDefaultAllocRecordsBy);
  ~TQVTTemporaryTableData() override;

  // Taken by the next CreateTable.
  void SetSpillOptions(bool DisableTempFiles, bool EncryptSpillFiles) {
    FDisableTempFiles = DisableTempFiles;
    FEncryptSpillFiles = EncryptSpillFiles;
  }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  bool EncryptSpillFiles() const { return FEncryptSpillFiles; }

  // --- slots -----------------------------------------------------------------------------
  void CreateRecordManager() override;
  void CreateFieldManager(const TQVTFieldDefs& FieldDefs) override;
  void CreateIndexManager(const TQVTIndexDefs& IndexDefs) override;
  void CreateConstraintManager(const TQVTConstraintDefs& ConstraintDefs) override;
  void ApplyChanges(int32_t SessionID, bool InTransaction) override;
  void CancelChanges(int32_t SessionID, bool InTransaction) override;
  // No fields raise 10132. A new page manager replaces the old one; a table
  // with BLOB fields gets a new BLOB store.
  void CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                   const TQVTIndexDefs& IndexDefs,
                   const TQVTConstraintDefs& ConstraintDefs) override;
  // The base check; then, unless DesignMode is set and cursors still use the
  // table, the table object is freed by its database object. REQUIRES: as
  // for memory tables, the caller forgets its pointer unless it was kept.
  void DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) override;
  void EmptyTable(TQVTTableCursor* Cursor) override;
  void OpenTable(TQVTTableCursor* Cursor) override;
  void AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) override;
  void DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) override;
  // The record count.
  int64_t GetRecordBitmapSize(int32_t SessionID) override;
  int64_t RecordIDToBitNo(TQVTPageItemID RecordID) override {
    return TemporaryRecordNumber(RecordID);
  }
  TQVTPageItemID BitNoToRecordID(int64_t BitNo) override { return TemporaryRecordID(BitNo); }
  // Every BLOB slot raises 10140 / 10144 / 10506 (Nil pointer occured) for a
  // FieldNo that is not a BLOB field of the table.
  //
  // BLOBStream is a stream InternalCreateBlobStream answered (its compressed
  // form is stored as it is when it was made under this field's settings) or
  // any other stream that reports Modified (its bytes are the value). An
  // unmodified stream changes nothing, an empty one makes the field null.
  // A short write raises 10145.
  void WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                    TQVTStream* BLOBStream) override;
  // A TQVTTemporaryBLOBStream over the value of the cursor's current record
  // buffer; empty for bomWrite and for a null field. A position that names
  // no entry raises 10141, an entry cut short 10142.
  std::unique_ptr<TQVTStream> InternalCreateBlobStream(TQVTTableCursor* Cursor, bool ToInsert,
                                                       int32_t FieldNo,
                                                       TQVTBLOBOpenMode OpenMode) override;
  // The descriptor carries NumBlocks, UncompressedSize and the field's block
  // size and compression; pBlobData is a new memory-manager block holding
  // the compressed form (its block size is the compressed size), nil for an
  // empty image. A null field gives a zeroed descriptor and nil. 10509 /
  // 10510 as 10141 / 10142.
  void GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  // pBlobData: a memory-manager block as GetDirectBlobData answers. An empty
  // value makes the field null. When the descriptor names another block size
  // or compression than this field's, the value is compressed again by this
  // field's settings. Short writes raise 10507 (descriptor) and 10508 (data).
  void SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  void FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                          TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  // No record manager raises 10134, no current record buffer 10135.
  bool InsertRecord(TQVTTableCursor* Cursor) override;
  // Always false; nothing changes.
  bool DeleteRecord(TQVTTableCursor* Cursor) override { return false; }
  bool UpdateRecord(TQVTTableCursor* Cursor) override { return false; }
  // Identifier := RecNo - 1 (0 for RecNo below 1); nothing beyond the last.
  void InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) override;
  // Identifier + 1.
  int64_t InternalGetRecNo(TQVTTableCursor* Cursor) override;
  int64_t InternalGetRecordCount(TQVTTableCursor* Cursor) override;
  int64_t LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) override;
  bool IsTemporaryTable() const override { return true; }

  // --- inspection ----------------------------------------------------------------------
  TQVTTemporaryRecordManager* TemporaryRecordManager() const {
    return static_cast<TQVTTemporaryRecordManager*>(FRecordManager.get());
  }
  TQVTTemporaryPageManager* TemporaryPageManager() const { return FPages.get(); }
  // Nil until the table has a BLOB store.
  const TQVTTemporaryBLOBStore* BLOBStore() const { return FBLOBFile.get(); }
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

 protected:
  bool KeepsPendingChangesOnFailure(const TQVTTableCursor* Cursor) const override { return false; }

 private:
  // The BLOB store, made when the table has none; Code (Nil pointer
  // occured) when FieldNo is not a BLOB field.
  TQVTTemporaryBLOBStore& BLOBFile(int32_t FieldNo, int32_t Code);
  // The descriptor a value of the field is made with (a block size of 0
  // becomes the default of the compression mode).
  TQVTBLOBDescriptor FieldDescriptor(int32_t FieldNo) const;
  // The stored position of a non-null BLOB field.
  int64_t StoredPosition(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  // Puts the entry's position into the field and clears its null flag.
  void StorePosition(uint8_t* RecordBuffer, int32_t FieldNo, int64_t Position);
  void SetBLOBFieldNull(uint8_t* RecordBuffer, int32_t FieldNo);
  // Frees the BLOB store; the next one starts past its last position.
  void ReleaseBLOBStore();
  // A new underlying stream for a BLOB value under the table's spill options.
  std::unique_ptr<TQVTSpillStream> NewBLOBUnderlying() const;

  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  bool FEncryptSpillFiles = false;
  std::unique_ptr<TQVTTemporaryPageManager> FPages;
  std::unique_ptr<TQVTTemporaryBLOBStore> FBLOBFile;
  // Where the next BLOB store starts (past every position handed out).
  int64_t FNextBLOBPosition = 0;
};

}  // namespace qvt
