/*
 * Shared table behaviour: it creates the field, index, constraint and record managers, tracks the
 * cursors that have the table open, and keeps records, index keys and record bitmaps in step
 * during edits. EditRecord dispatches an insert, update or delete and cancels pending pages on
 * failure where that is allowed. The Base...Record methods do the edit itself: they take the
 * record from the cursor's buffer and CurrentRecordID, put index keys back if the record manager
 * refuses, and leave the new position in the cursor's fields. Changes are applied at once, except
 * in a batch or a transaction. Locking goes to the database, and locked methods call each other,
 * so that lock has to be re-entrant.
 */
#include "engine/table/table_data.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/exception.h"
#include "engine/pages/page_manager.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/database_data.h"
#include "engine/table/record_bitmap.h"
#include "engine/table/table_errors.h"
#include "platform/text/name_compare.h"
#include "platform/text/utf.h"

namespace qvt {
namespace {

// The cursor a table object opens for its own walks (index builds): physical
// order, no restriction, its own record buffer.
class TQVTPrivateTableCursor : public TQVTTableCursor {
 public:
  // Lays the buffer out as record, bookmark, flag byte: for a 100-byte record and the 6-byte
  // bookmark, BookmarkOffset is 100 and RecordBufferSize 107. The cursor keeps a reference to the
  // table, so the table must outlive it.
  TQVTPrivateTableCursor(TQVTTableData& Table, int32_t SessionID)
      : FTable(Table), FSessionID(SessionID) {
    const TQVTFieldDefs& defs = Table.FieldManager()->FieldDefs();
    const int32_t size = defs.GetMemoryRecordBufferSize();
    FFields.TableName = Table.TableName();
    // Marks index changes made through this cursor as temporary, so that AddIndex and DeleteIndex
    // leave the constraints alone.
    FFields.Temporary = true;
    FFields.RecordBufferSize = size + TQVTPageItemID::kEncodedLength + 1;
    FFields.BookmarkOffset = size;
    FFields.RecordSize = size;
    FBuffer.assign(static_cast<size_t>(FFields.RecordBufferSize), 0);
    // Points into FBuffer, which must therefore not be resized after this.
    FFields.CurrentRecordBuffer = FBuffer.data();
  }
  int32_t SessionID() const override { return FSessionID; }
  const TQVTFieldDefs& FieldDefs() const override { return FTable.FieldManager()->FieldDefs(); }
  // Goes back to the table's own navigation, which moves this cursor through FFields as it would
  // any other.
  TQVTGetRecordResult GetRecordBuffer(TQVTGetRecordMode Mode) override {
    return FTable.GetRecordBuffer(this, Mode);
  }
  TQVTCursorFields& CursorFields() override { return FFields; }
  bool InTransaction() const override { return false; }
  // The trailing parentheses zero the bytes, which the cursor contract asks for.
  uint8_t* AllocateRecordBuffer() override {
    return new uint8_t[static_cast<size_t>(FFields.RecordBufferSize)]();
  }
  void FreeRecordBuffer(uint8_t*& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }

 private:
  TQVTTableData& FTable;
  int32_t FSessionID;
  TQVTCursorFields FFields;
  std::vector<uint8_t> FBuffer;
};

}  // namespace

TQVTTableData::TQVTTableData(TQVTDatabaseData* aDatabaseData) : FDatabaseData(aDatabaseData) {
  // The page manager is borrowed from the database. ApplyChanges and CancelChanges test the
  // pointer, so they do nothing for a table built without a database.
  if (aDatabaseData != nullptr) FPageManager = aDatabaseData->PageManager();
}

TQVTTableData::~TQVTTableData() {
  // The managers go first, while the rest of the table still exists, because they were constructed
  // with a pointer back to it.
  FreeManagers();
  FCursorList.clear();
}

void TQVTTableData::FreeManagers() {
  FFieldManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
}

// The table has no lock of its own: it takes the database's, so work on one table also excludes
// work on the others of that database. Without a database, locking does nothing.
void TQVTTableData::Lock() {
  if (FDatabaseData != nullptr) FDatabaseData->Lock();
}
void TQVTTableData::Unlock() {
  if (FDatabaseData != nullptr) FDatabaseData->Unlock();
}

// Needs a database, unlike Lock and Unlock, so every Create...Manager method that numbers
// definitions needs one too.
int32_t TQVTTableData::GetNewObjectId() { return FDatabaseData->GetNewObjectId(); }

// The new cursor is not entered in FCursorList, so it does not count as another user when the
// table is deleted or renamed.
std::unique_ptr<TQVTIndexCursor> TQVTTableData::OpenPrivateCursor(int32_t SessionID) {
  return std::make_unique<TQVTPrivateTableCursor>(*this, SessionID);
}

// --- managers -------------------------------------------------------------------------------

void TQVTTableData::CreateFieldManager(const TQVTFieldDefs& FieldDefs) {
  // An existing manager is kept and only its definitions are replaced, so pointers to the manager
  // stay valid.
  if (!FFieldManager) FFieldManager = std::make_unique<TQVTBaseFieldManager>(this);
  TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  defs.Assign(FieldDefs);
  // The copied definitions get IDs of this database in place of those they came with.
  for (int32_t i = 0; i < defs.Count(); ++i) defs.Items(i)->SetObjectID(GetNewObjectId());
  // InitCursorRecordSizes reads these offsets later, so they have to be settled before any cursor
  // is sized.
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
}

void TQVTTableData::CreateIndexManager(const TQVTIndexDefs& IndexDefs) {
  if (!FIndexManager) FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, nullptr);
  // Works on a copy, so the caller's definitions keep their own object IDs.
  TQVTIndexDefs copy;
  copy.Assign(IndexDefs);
  for (int32_t i = 0; i < copy.Count(); ++i) {
    TQVTIndexDef* def = copy.Items(i);
    def->SetObjectID(GetNewObjectId());
    // The size check needs the field definitions, which is why the field manager is created before
    // this one. Without it the check is skipped.
    if (FFieldManager) def->CheckMaxIndexedSizes(FFieldManager->FieldDefs());
  }
  FIndexManager->CreateIndexDefs(copy);
}

int32_t TQVTTableData::ConstraintTypeErrorCode() const { return kErrBaseConstraintType; }

void TQVTTableData::CreateConstraintManager(const TQVTConstraintDefs& ConstraintDefs) {
  // All types are checked before anything is assigned, so an unsupported constraint leaves the
  // existing definitions untouched. Only primary key, unique, not null and check constraints pass.
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TQVTConstraintType type = ConstraintDefs.Items(i)->ConstraintType();
    if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck)
      QVTRaise(ConstraintTypeErrorCode(), kMsgTableNotImplemented);
  }
  if (!FConstraintManager) FConstraintManager = std::make_unique<TQVTBaseConstraintManager>(this);
  TQVTConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  defs.Assign(ConstraintDefs);
  for (int32_t i = 0; i < defs.Count(); ++i) {
    auto* def = static_cast<TQVTTableConstraintDef*>(defs.Items(i));
    def->SetObjectID(GetNewObjectId());
    def->SetTableName(FTableName);
  }
  // Runs after the loop, when each definition has its new object ID and table name.
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

// Takes the cursor's geometry from the field definitions. A table without fields gets a values
// offset of 0 instead of a read of a missing first item.
void TQVTTableData::InitCursorRecordSizes(TQVTTableCursor* Cursor) {
  TQVTCursorFields& f = Cursor->CursorFields();
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  f.FieldValuesOffset = defs.Count() > 0 ? defs.Items(0)->MemoryOffset() : 0;
  f.RecordSize = defs.GetMemoryRecordBufferSize();
}

void TQVTTableData::CheckIndexDefs() const {
  if (!FIndexManager || !FFieldManager) return;
  const TQVTIndexDefs& defs = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i)
    defs.Items(i)->CheckMaxIndexedSizes(FFieldManager->FieldDefs());
}

// --- pages ----------------------------------------------------------------------------------

void TQVTTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // Inside a transaction the pages stay pending, and applying or cancelling them is left to the
  // transaction.
  if (!InTransaction && FPageManager != nullptr) FPageManager->ApplyChanges(SessionID);
}

void TQVTTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  if (!InTransaction && FPageManager != nullptr) FPageManager->CancelChanges(SessionID);
}

// --- table operations -----------------------------------------------------------------------

namespace {
// True when some cursor other than the given one has the table open. With a null Cursor, any open
// cursor counts.
bool OpenByAnother(const std::vector<TQVTTableCursor*>& Cursors, const TQVTTableCursor* Cursor) {
  return std::any_of(Cursors.begin(), Cursors.end(),
                     [&](const TQVTTableCursor* c) { return c != Cursor; });
}
}  // namespace

// Only checks that the table may go; it removes nothing itself. Design mode skips the check, so
// other cursors may still be open afterwards, which DeleteAndFreeThis allows for.
void TQVTTableData::DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) {
  TQVTTableLock lock(*this);
  if (!DesignMode && OpenByAnother(FCursorList, Cursor))
    QVTRaise(kErrDeleteOpenTable, kMsgDeleteOpenTable, FTableName);
}

// Restarts the autoincrement values and empties the indexes. The record manager is not touched
// here.
void TQVTTableData::EmptyTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  if (FFieldManager) FFieldManager->InitLastAutoIncValues();
  if (FIndexManager) FIndexManager->EmptyAllIndexes(SessionOf(Cursor));
}

void TQVTTableData::RenameTable(std::string_view NewTableName, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // The caller's own cursor may stay open during the rename; any other open cursor refuses it
  // before the name changes.
  if (OpenByAnother(FCursorList, Cursor))
    QVTRaise(kErrRenameOpenTable, kMsgRenameOpenTable, FTableName);
  FTableName = NewTableName;
}

void TQVTTableData::OpenTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // A cursor is listed once however often it opens the table, so a single CloseTable takes it off
  // again.
  if (std::find(FCursorList.begin(), FCursorList.end(), Cursor) == FCursorList.end())
    FCursorList.push_back(Cursor);
  FActive = true;
}

void TQVTTableData::CloseTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  auto it = std::find(FCursorList.begin(), FCursorList.end(), Cursor);
  // Closing a cursor that is not listed does nothing.
  if (it != FCursorList.end()) FCursorList.erase(it);
}

void TQVTTableData::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  TQVTTableLock lock(*this);
  TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  TQVTFieldDef* field = defs.GetFieldDefByName(FieldName);
  if (field == nullptr) QVTRaise(kErrRenameFieldNotFound, kMsgTableFieldNameNotFound, FieldName);
  // The name is shortened before the duplicate check, so the check and the later renames all see
  // the name that is really stored.
  const std::string newName(NewFieldName.substr(0, Utf8PrefixLength(NewFieldName, 255)));
  const TQVTMetaObjectDef* taken = defs.GetDefByName(newName);
  // A match on the field itself is accepted, so renaming a field to the name it already has is no
  // error.
  if (taken != nullptr && taken != field)
    QVTRaise(kErrRenameFieldTaken, kMsgRenameFieldTaken, FieldName, newName);
  // A copy, because the index manager still needs the old name after SetName has replaced it.
  const std::string oldName = field->Name();
  // The constraints first: their column names are the shortest (254 bytes),
  // so a name they refuse changes nothing.
  if (FConstraintManager) FConstraintManager->RenameField(oldName, newName);
  field->SetName(newName);
  if (FIndexManager) FIndexManager->RenameField(oldName, newName);
}

// Creates the index and then the constraint that belongs to it. Temporary indexes, and indexes
// made through a temporary cursor, get no constraint.
void TQVTTableData::AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  IndexDef.CheckMaxIndexedSizes(FFieldManager->FieldDefs());
  // Building the index may move the cursor, so its position is put back on every way out. The
  // guard accepts a null cursor.
  TQVTCursorPositionGuard position(Cursor);
  const int32_t id = FIndexManager->CreateIndex(Cursor, IndexDef);
  const bool temporary = IndexDef.Temporary() || (Cursor && Cursor->CursorFields().Temporary);
  if (temporary || !FConstraintManager) return;
  try {
    FConstraintManager->AddConstraintFromIndex(IndexDef);
  } catch (...) {
    // An index without the constraint it was made for would go unchecked.
    try {
      // Drops the new index again. A failure of the drop is swallowed so that the constraint's own
      // error is the one the caller sees.
      FIndexManager->DropIndex(SessionOf(Cursor), id);
    } catch (...) {
    }
    throw;
  }
}

void TQVTTableData::DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  if (Cursor != nullptr && FConstraintManager) {
    // The definition is looked up before the drop, while it can still tell whether the index is
    // temporary.
    const auto* def =
        static_cast<const TQVTIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
    const bool temporary = (def && def->Temporary()) || Cursor->CursorFields().Temporary;
    if (!temporary) FConstraintManager->DeleteConstraintForIndexID(IndexID);
  }
  // The constraint goes before its index, so no constraint is left naming an index that no longer
  // exists. With a null Cursor the constraint step is skipped and only the index is dropped.
  FIndexManager->DropIndex(SessionOf(Cursor), IndexID);
}

void TQVTTableData::DeleteAllIndexes(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // Takes the first definition each time because every deletion shortens the list; an index loop
  // would skip entries. The loop ends only if DeleteIndex really removes the definition.
  while (FIndexManager->IndexDefs().Count() > 0)
    DeleteIndex(FIndexManager->IndexDefs().Items(0)->ObjectID(), Cursor);
}

void TQVTTableData::EmptyIndex(int32_t IndexID, int32_t SessionID) {
  TQVTTableLock lock(*this);
  FIndexManager->EmptyIndex(SessionID, IndexID);
}

void TQVTTableData::EmptyAllIndexes(int32_t SessionID) {
  TQVTTableLock lock(*this);
  FIndexManager->EmptyAllIndexes(SessionID);
}

// Returns the name of an index over the given columns and reports through IsCreated whether it had
// to be made. Outside a transaction the result is applied at once, and any failure, a missing
// definition included, cancels the session's pending pages and is rethrown.
std::string TQVTTableData::FindOrCreateIndex(TQVTTableCursor* Cursor,
                                             const std::vector<std::string>& FieldNamesList,
                                             const std::vector<std::string>& AscDescList,
                                             const std::vector<std::string>& CaseSensitivityList,
                                             bool& IsCreated) {
  TQVTTableLock lock(*this);
  TQVTCursorPositionGuard position(Cursor);
  const int32_t session = SessionOf(Cursor);
  const bool inTransaction = Cursor && Cursor->InTransaction();
  try {
    const int32_t id = FIndexManager->FindOrCreateIndex(Cursor, FieldNamesList, AscDescList,
                                                        CaseSensitivityList, IsCreated);
    const TQVTMetaObjectDef* def = FIndexManager->IndexDefs().GetDefByObjectId(id);
    if (def == nullptr) QVTRaise(kErrCreatedIndexMissing, kMsgCreatedIndexMissing, id);
    std::string name = def->Name();
    ApplyChanges(session, inTransaction);
    return name;
  } catch (...) {
    CancelChanges(session, inTransaction);
    throw;
  }
}

bool TQVTTableData::IndexExists(TQVTTableCursor* Cursor,
                                const std::vector<std::string>& FieldNamesList,
                                const std::vector<std::string>& AscDescList,
                                const std::vector<std::string>& CaseSensitivityList) {
  TQVTTableLock lock(*this);
  return FIndexManager->IsIndexExists(&FieldNamesList, &AscDescList, &CaseSensitivityList,
                                      SessionOf(Cursor), Cursor->FieldDefs());
}

// Turns the index's "can insert" or "can update" answer round: true means the new record would
// break uniqueness. OldRecordBuffer is used only for an update, where the index must tell the
// record's own old key from another record's.
bool TQVTTableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID,
                                             const uint8_t* NewRecordBuffer,
                                             const uint8_t* OldRecordBuffer, bool ToInsert,
                                             TQVTPageItemID CurrentRecordID) {
  // With no records there is nothing to collide with, so the index is not even opened.
  if (!FRecordManager || FRecordManager->RecordCount() == 0) return false;
  TQVTIndex* index = FIndexManager->OpenIndex(IndexID);
  if (ToInsert) return !index->CanInsertRecord(SessionID, NewRecordBuffer);
  return !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

void TQVTTableData::RebuildTemporaryIndexes(int32_t SessionID) {
  TQVTTableLock lock(*this);
  if (!FIndexManager) return;
  // Walks a copy of the list, so that a cursor opened or closed during synchronization cannot
  // invalidate the iteration.
  const std::vector<TQVTTableCursor*> cursors = FCursorList;
  for (TQVTTableCursor* cursor : cursors) {
    if (cursor->SessionID() != SessionID) continue;
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
  }
}

void TQVTTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {}
void TQVTTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {}

void TQVTTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  // The field number handed on is the zero-based position in the field definitions.
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (defs.Items(i)->IsBlob()) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

int64_t TQVTTableData::LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) { return 0; }

// Only brings the session's temporary indexes back in line with the table; no pages are cancelled
// here.
void TQVTTableData::Rollback(int32_t SessionID) { RebuildTemporaryIndexes(SessionID); }

// --- editing --------------------------------------------------------------------------------

bool TQVTTableData::EditRecord(TQVTTableCursor* Cursor, TQVTEditKind Kind) {
  TQVTTableLock lock(*this);
  const int32_t session = SessionOf(Cursor);
  // Inside a transaction or a batch the session's pending pages hold earlier,
  // good changes too; those are left to the rollback or the batch's cancel.
  const bool keepPending = KeepsPendingChangesOnFailure(Cursor);
  // Passes false for the transaction flag because keepPending has already decided the matter.
  auto cancel = [&] {
    if (!keepPending) CancelChanges(session, false);
  };
  bool done = false;
  try {
    switch (Kind) {
      case TQVTEditKind::Insert:
        done = InsertRecord(Cursor);
        break;
      case TQVTEditKind::Update:
        done = UpdateRecord(Cursor);
        break;
      case TQVTEditKind::Delete:
        done = DeleteRecord(Cursor);
        break;
    }
  } catch (...) {
    try {
      cancel();
    } catch (...) {
      // The edit's own failure is the one reported.
    }
    throw;
  }
  // A refused edit, which returns false without an exception, may also have left pages pending, so
  // it is cancelled like a failed one.
  if (!done) cancel();
  return done;
}

// In a batch the changes wait for its end, and in a transaction ApplyChanges itself holds them
// back.
void TQVTTableData::ApplyEditChanges(TQVTTableCursor* Cursor) {
  if (Cursor->CursorFields().BatchUpdate) return;
  ApplyChanges(Cursor->SessionID(), Cursor->InTransaction());
}

// Re-tests the edited record against the cursor's restrictions and sets its bit to match. The
// current buffer and CurrentRecordID must already describe that record.
void TQVTTableData::UpdateBitmapAfterEdit(TQVTTableCursor* Cursor) {
  TQVTCursorFields& f = Cursor->CursorFields();
  TQVTRecordBitmap* bitmap = f.RecordBitmap;
  if (bitmap == nullptr || !bitmap->Active()) return;
  if (IsRecordAccepted(Cursor))
    bitmap->ShowRecord(f.CurrentRecordID);
  else
    bitmap->HideRecord(f.CurrentRecordID);
}

// Stores the buffer's record, then shows it in the bitmap and adds its index keys. False means the
// record manager refused it, before any index or bitmap was touched. NilCode is the caller's error
// code for a missing manager or buffer.
bool TQVTTableData::BaseInsertRecord(TQVTTableCursor* Cursor, int32_t NilCode) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager || f.CurrentRecordBuffer == nullptr) QVTRaise(NilCode, kMsgTableNilPointer);
  TQVTPageItemID id;
  if (!FRecordManager->AddRecord(Cursor->SessionID(), f.CurrentRecordBuffer, id)) return false;
  // Has to be set before the next two steps, which learn the new record's ID from the cursor
  // alone.
  f.CurrentRecordID = id;
  UpdateBitmapAfterEdit(Cursor);
  FIndexManager->InsertRecord(Cursor);
  f.FirstPosition = false;
  f.LastPosition = false;
  ApplyEditChanges(Cursor);
  return true;
}

// Runs in two index steps around the record write: the first removes the old keys, the second
// inserts the new ones. EditRecordBuffer holds the old values and CurrentRecordBuffer the new.
bool TQVTTableData::BaseUpdateRecord(TQVTTableCursor* Cursor, int32_t NilCode) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager || f.CurrentRecordBuffer == nullptr) QVTRaise(NilCode, kMsgTableNilPointer);
  FIndexManager->UpdateRecord(Cursor, true);
  if (!FRecordManager->UpdateRecord(Cursor->SessionID(), f.CurrentRecordBuffer,
                                    f.CurrentRecordID)) {
    // The old keys are gone already: they go back in, so that a refused
    // update changes no index also where the pending pages are kept (in a
    // transaction or a batch). The after-step with the buffers swapped
    // inserts the keys of the old values.
    std::swap(f.CurrentRecordBuffer, f.EditRecordBuffer);
    // Say a key changes from 5 to 8 and the write is refused: key 5 is already out, and with the
    // buffers swapped the current one holds 5, so this step inserts 5 and not 8.
    try {
      FIndexManager->UpdateRecord(Cursor, false);
    } catch (...) {
      // The buffers must return to their roles on this path too, or the cursor would go on with
      // old and new values exchanged.
      std::swap(f.CurrentRecordBuffer, f.EditRecordBuffer);
      throw;
    }
    std::swap(f.CurrentRecordBuffer, f.EditRecordBuffer);
    return false;
  }
  FIndexManager->UpdateRecord(Cursor, false);
  UpdateBitmapAfterEdit(Cursor);
  ApplyEditChanges(Cursor);
  return true;
}

// Builds the managers in order of need: fields first, since indexes are measured against them, and
// records before the index trees are created. Cursor may be null; then no record sizes are set.
void TQVTTableData::CreateStructuresInMemory(TQVTTableCursor* Cursor,
                                             const TQVTFieldDefs& FieldDefs,
                                             const TQVTIndexDefs& IndexDefs,
                                             const TQVTConstraintDefs& ConstraintDefs) {
  try {
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager();
    if (Cursor != nullptr) InitCursorRecordSizes(Cursor);
    // The trees are built by the engine's own session.
    FIndexManager->CreateIndexesByIndexDefs(nullptr);
    ApplyChanges(-2, false);
  } catch (...) {
    try {
      // Drops what the same session left pending. An error here is ignored so that the original
      // one reaches the caller.
      CancelChanges(-2, false);
    } catch (...) {
    }
    throw;
  }
}

void TQVTTableData::DeleteAndFreeThis(TQVTTableCursor* Cursor, bool DesignMode) {
  TQVTDatabaseData* database = FDatabaseData;
  if (database == nullptr) {
    // The qualified call runs this class's check even when a derived class has its own
    // DeleteTable.
    TQVTTableData::DeleteTable(Cursor, DesignMode);
    EmptyTable(Cursor);
    return;
  }
  // Locks through the database and not through the table, because the table may be destroyed
  // before the scope ends and the unlock must not go through it.
  TQVTDatabaseLock lock(*database);
  TQVTTableData::DeleteTable(Cursor, DesignMode);
  // Design mode lets a table be deleted while cursors have it open. They still point at this
  // object, so it is kept.
  if (DesignMode && !CursorList().empty()) return;
  bool registered = false;
  for (int32_t i = 0; i < database->TableDataCount() && !registered; ++i)
    registered = database->TableDataItem(i) == this;
  // A table the database does not list is not the database's to free, so it is only emptied.
  if (!registered) {
    EmptyTable(Cursor);
    return;
  }
  // The database object owns this object: it goes now, nothing of it may be
  // touched afterwards.
  database->FreeTableData(this);
}

// Finds the record the cursor should stand on once Id is deleted: the next one in its order, else
// the prior. With keys 10, 20, 30, deleting 20 gives 30, and deleting 30 gives 20. The cursor's
// buffer and position are as before on return, and Neighbour is set only when the result is true.
bool TQVTTableData::FindDeleteNeighbour(TQVTTableCursor* Cursor, TQVTPageItemID Id,
                                        TQVTPageItemID& Neighbour) {
  TQVTCursorFields& f = Cursor->CursorFields();
  bool hasNeighbour = false;
  uint8_t* scratch = Cursor->AllocateRecordBuffer();
  uint8_t* own = f.CurrentRecordBuffer;
  const TQVTCursorPosition saved = Cursor->SavePosition();
  // The walk reads into a scratch buffer, so the record about to be deleted stays intact in the
  // cursor's own.
  f.CurrentRecordBuffer = scratch;
  auto restore = [&] {
    // The cursor gets its own buffer back before the scratch one is freed, so it never points at
    // freed memory.
    f.CurrentRecordBuffer = own;
    Cursor->RestorePosition(saved);
    Cursor->FreeRecordBuffer(scratch);
  };
  // Along an index with every record in view, the neighbour is the entry
  // beside the record's: its ID is enough, its record need not be read.
  const bool idOnly = f.IndexID != -1 && !f.IsViewRestricted() && !f.IsDistinctApplied();
  try {
    for (TQVTGetRecordMode mode : {grmNext, grmPrior}) {
      // Each direction starts from Id again, because the failed step forward may have moved the
      // position or set LastPosition.
      f.FirstPosition = false;
      f.LastPosition = false;
      f.CurrentRecordID = Id;
      if (idOnly) {
        TQVTNavigationInfo info;
        info.GetRecordMode = mode;
        info.IndexID = f.IndexID;
        info.RecordID = Id;
        info.RecordBuffer = scratch;
        info.RecordIDOnly = true;
        FetchRecord(Cursor->SessionID(), info, FRecordManager->TableState(), f.IndexPositionCache);
        // Landing on Id again is not a neighbour: the cursor would end up on the deleted record.
        if (info.GetRecordResult == grrOK && info.RecordID != Id) {
          hasNeighbour = true;
          Neighbour = info.RecordID;
          break;
        }
        continue;
      }
      if (GetRecordBuffer(Cursor, mode) == grrOK && f.CurrentRecordID != Id) {
        hasNeighbour = true;
        Neighbour = f.CurrentRecordID;
        break;
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return hasNeighbour;
}

bool TQVTTableData::BaseDeleteRecord(TQVTTableCursor* Cursor, int32_t NilCode) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager || f.CurrentRecordBuffer == nullptr) QVTRaise(NilCode, kMsgTableNilPointer);
  ClearBLOBFieldsInRecordBuffer(f.CurrentRecordBuffer);
  // Kept in a local because later steps may change CurrentRecordID, while the deletion, the bitmap
  // and the undo all need the original.
  TQVTPageItemID id = f.CurrentRecordID;

  // The neighbour in the cursor's order: the next record, else the prior.
  TQVTPageItemID neighbour;
  // Must come before the keys are removed, since the walk starts from the record's own place in
  // the order.
  const bool hasNeighbour = FindDeleteNeighbour(Cursor, id, neighbour);

  FIndexManager->DeleteRecord(Cursor);
  TQVTRecordBitmap* bitmap = f.RecordBitmap;
  // Sampled before the deletion, which itself changes the table state and would make any bitmap
  // look outdated.
  const bool bitmapCurrent = bitmap != nullptr && bitmap->Active() && !bitmap->Outdated();
  if (!FRecordManager->DeleteRecord(Cursor->SessionID(), id)) {
    // The keys are gone already (the buffer holds the record, read again by
    // the key removal): they go back in, as for a refused update.
    f.CurrentRecordID = id;
    FIndexManager->InsertRecord(Cursor);
    return false;
  }
  if (bitmap != nullptr && bitmap->Active()) {
    bitmap->HideRecord(id);
    // A bitmap that was current stays so after losing this one bit, so it takes the new table
    // state and need not be rebuilt. With a distinct restriction it may not: if two records share
    // the value Oslo and the visible one goes, the other should now appear, and hiding a bit does
    // not show it.
    if (bitmapCurrent && bitmap->Active() && !f.IsDistinctApplied())
      bitmap->SetTableState(FRecordManager->TableState());
  }
  if (hasNeighbour) {
    f.CurrentRecordID = neighbour;
    f.FirstPosition = false;
    f.LastPosition = false;
  } else {
    // No other record is in view, so the cursor goes to the state before the first record instead
    // of staying on a deleted one.
    f.FirstPosition = true;
    f.LastPosition = false;
  }
  ApplyEditChanges(Cursor);
  return true;
}

}  // namespace qvt
