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
// EncryptSpillFiles encrypts the spill files (set it for a table that holds
// data of an encrypted database). Both are taken at CreateTable.
//
// BLOB fields: not stored yet; a table with BLOB fields is refused with 10692.
//
// Record identifiers: the 48-bit record number (temporary_record_manager.h);
// record bitmaps number records by it.
//
// Locks: every operation runs under the database object's lock.
#pragma once

#include <cstdint>
#include <memory>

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
  // No fields raise 10132; BLOB fields 10692. A new page manager replaces
  // the old one.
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
  // A temporary table has no BLOB fields: each raises 10692.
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
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

 protected:
  bool KeepsPendingChangesOnFailure(const TQVTTableCursor* Cursor) const override { return false; }

 private:
  [[noreturn]] void RaiseNoBLOBs(int32_t FieldNo) const;

  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  bool FEncryptSpillFiles = false;
  std::unique_ptr<TQVTTemporaryPageManager> FPages;
};

}  // namespace qvt
