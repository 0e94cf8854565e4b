#include "engine/memtemp/temporary_table_data.h"

#include <string>

#include "engine/core/exception.h"
#include "engine/memtemp/temporary_errors.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/database_data.h"
#include "engine/table/record_bitmap.h"
#include "platform/os/settings.h"

namespace qvt {

TQVTTemporaryTableData::TQVTTemporaryTableData(TQVTDatabaseData* aDatabaseData,
                                               int32_t RecordsPerPage, int32_t AllocRecordsBy)
    : TQVTTableData(aDatabaseData),
      FRecordsPerPage(RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy),
      FPages(std::make_unique<TQVTTemporaryPageManager>(false)) {
  FPageManager = FPages.get();
}

TQVTTemporaryTableData::~TQVTTemporaryTableData() {
  // The managers reach the page manager: they go first.
  FreeManagers();
}

// --- managers -------------------------------------------------------------------------------

void TQVTTemporaryTableData::CreateFieldManager(const TQVTFieldDefs& FieldDefs) {
  FFieldManager.reset();
  FFieldManager = std::make_unique<TQVTBaseFieldManager>(this);
  TQVTTableData::CreateFieldManager(FieldDefs);
}

void TQVTTemporaryTableData::CreateIndexManager(const TQVTIndexDefs& IndexDefs) {
  FIndexManager.reset();
  FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, FPages.get());
  TQVTTableData::CreateIndexManager(IndexDefs);
}

void TQVTTemporaryTableData::CreateConstraintManager(const TQVTConstraintDefs& ConstraintDefs) {
  FConstraintManager.reset();
  TQVTTableData::CreateConstraintManager(ConstraintDefs);
}

void TQVTTemporaryTableData::CreateRecordManager() {
  FRecordManager.reset();
  FRecordManager = std::make_unique<TQVTTemporaryRecordManager>(
      FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), FRecordsPerPage, FAllocRecordsBy,
      FDisableTempFiles, FEncryptSpillFiles);
}

// --- pages ----------------------------------------------------------------------------------

void TQVTTemporaryTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  FPages->ApplyChanges(SessionID);
}

void TQVTTemporaryTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  FPages->CancelChanges(SessionID);
}

// --- table operations -----------------------------------------------------------------------

void TQVTTemporaryTableData::CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                                         const TQVTIndexDefs& IndexDefs,
                                         const TQVTConstraintDefs& ConstraintDefs) {
  TQVTTableLock lock(*this);
  if (FieldDefs.Count() == 0) QVTRaise(kErrTempNoFields, kMsgTempNoFields);
  if (Cursor != nullptr) FTableName = Cursor->CursorFields().TableName;
  for (int32_t i = 0; i < FieldDefs.Count(); ++i)
    if (FieldDefs.Items(i)->IsBlob())
      QVTRaise(kErrTempBLOBFields, kMsgTempBLOBFields, FTableName, FieldDefs.Items(i)->Name());
  // The old managers reach the old pages: they go before the pages do.
  FreeManagers();
  FActive = false;
  FPages = std::make_unique<TQVTTemporaryPageManager>(FDisableTempFiles, FEncryptSpillFiles);
  FPageManager = FPages.get();
  CreateStructuresInMemory(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
  FActive = true;
}

void TQVTTemporaryTableData::DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) {
  DeleteAndFreeThis(Cursor, DesignMode);
}

void TQVTTemporaryTableData::EmptyTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTTableData::EmptyTable(nullptr);
  if (FRecordManager) FRecordManager->Empty(-2);
  ApplyChanges(-2, false);
}

void TQVTTemporaryTableData::OpenTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  FTableName = Cursor->CursorFields().TableName;
  TQVTTableData::OpenTable(Cursor);
}

void TQVTTemporaryTableData::AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  const int32_t session = SessionOf(Cursor);
  try {
    TQVTTableData::AddIndex(IndexDef, Cursor);
  } catch (...) {
    try {
      CancelChanges(session, false);
    } catch (...) {
    }
    throw;
  }
  ApplyChanges(session, false);
}

void TQVTTemporaryTableData::DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  const int32_t session = SessionOf(Cursor);
  try {
    TQVTTableData::DeleteIndex(IndexID, Cursor);
  } catch (...) {
    try {
      CancelChanges(session, false);
    } catch (...) {
    }
    throw;
  }
  ApplyChanges(session, false);
}

int64_t TQVTTemporaryTableData::GetRecordBitmapSize(int32_t SessionID) {
  return FRecordManager ? FRecordManager->RecordCount() : 0;
}

// --- editing --------------------------------------------------------------------------------

bool TQVTTemporaryTableData::InsertRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager) QVTRaise(kErrTempInsertNoManager, kMsgTempNilPointer);
  if (f.CurrentRecordBuffer == nullptr) QVTRaise(kErrTempInsertNoBuffer, kMsgTempNilPointer);
  TQVTPageItemID id;
  if (!FRecordManager->AddRecord(Cursor->SessionID(), f.CurrentRecordBuffer, id)) return false;
  const TQVTPageItemID before = f.CurrentRecordID;
  f.CurrentRecordID = id;
  try {
    UpdateBitmapAfterEdit(Cursor);
    FIndexManager->InsertRecord(Cursor);
  } catch (...) {
    // The record goes with its keys (EditRecord cancels the page changes).
    TemporaryRecordManager()->CancelAddRecord(id);
    if (f.RecordBitmap != nullptr && f.RecordBitmap->Active()) f.RecordBitmap->Clear();
    f.CurrentRecordID = before;
    throw;
  }
  f.FirstPosition = false;
  f.LastPosition = false;
  ApplyChanges(Cursor->SessionID(), false);
  return true;
}

// --- BLOB values ----------------------------------------------------------------------------

void TQVTTemporaryTableData::RaiseNoBLOBs(int32_t FieldNo) const {
  std::string name = std::to_string(FieldNo);
  if (FFieldManager && FieldNo >= 0 && FieldNo < FFieldManager->FieldDefs().Count())
    name = FFieldManager->FieldDefs().Items(FieldNo)->Name();
  QVTRaise(kErrTempBLOBFields, kMsgTempBLOBFields, FTableName, name);
}

void TQVTTemporaryTableData::WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                                          TQVTStream* BLOBStream) {
  RaiseNoBLOBs(FieldNo);
}

std::unique_ptr<TQVTStream> TQVTTemporaryTableData::InternalCreateBlobStream(
    TQVTTableCursor* Cursor, bool ToInsert, int32_t FieldNo, TQVTBLOBOpenMode OpenMode) {
  RaiseNoBLOBs(FieldNo);
}

void TQVTTemporaryTableData::GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                               uint8_t* RecordBuffer,
                                               TQVTBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  RaiseNoBLOBs(FieldNo);
}

void TQVTTemporaryTableData::SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                               uint8_t* RecordBuffer,
                                               TQVTBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  RaiseNoBLOBs(FieldNo);
}

void TQVTTemporaryTableData::FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                                uint8_t* RecordBuffer,
                                                TQVTBLOBDescriptor& BLOBDescriptor,
                                                uint8_t*& pBlobData) {
  // Nothing was handed out.
}

// --- record numbers -------------------------------------------------------------------------

int64_t TQVTTemporaryTableData::InternalGetRecordCount(TQVTTableCursor* Cursor) {
  if (!FRecordManager) QVTRaise(kErrTempRecordCountNoManager, kMsgTempNilPointer);
  return FRecordManager->RecordCount();
}

int64_t TQVTTemporaryTableData::InternalGetRecNo(TQVTTableCursor* Cursor) {
  if (!FRecordManager) QVTRaise(kErrTempGetRecNoNoManager, kMsgTempNilPointer);
  return TemporaryRecordNumber(Cursor->CursorFields().CurrentRecordID) + 1;
}

void TQVTTemporaryTableData::InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) {
  if (!FRecordManager) QVTRaise(kErrTempSetRecNoNoManager, kMsgTempNilPointer);
  if (RecNo > FRecordManager->RecordCount()) return;
  Cursor->CursorFields().CurrentRecordID = TemporaryRecordID(RecNo < 1 ? 0 : RecNo - 1);
}

int64_t TQVTTemporaryTableData::LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) {
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

}  // namespace qvt
