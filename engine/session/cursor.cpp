/*
 * Carries out a cursor's work between its session and a table object: opening and closing, reading
 * and searching records, restricting them, changing the table, and moving field values in and out
 * of record buffers. Opening takes the database from the session, finds or makes the table object,
 * copies its definitions and lays out the buffers. Position, range, filters and buffer pointers
 * sit in FFields, which the table object works from when the cursor passes itself. A change of
 * order or restriction clears the record bitmap. Operations on a whole table run under the
 * database lock and leave the cursor closed.
 */
#include "engine/session/cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/meta/record_layout.h"
#include "engine/session/session.h"
#include "engine/session/session_errors.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/database_data.h"
#include "engine/table/file_database.h"
#include "engine/table/locking_table.h"
#include "engine/types/field_types.h"
#include "engine/types/text_value.h"
#include "engine/types/value_convert.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {

// Not owned: setting another parser, or null, frees nothing. While it is null, filter texts,
// Locate by field values and record tests raise an error.
TQVTCursorExpressionParser* gExpressionParser = nullptr;

// Cursor operations on the table as a whole close the cursor's table first
// and again at the end, on every path.
class TQVTClosedTableScope {
 public:
  explicit TQVTClosedTableScope(TQVTCursor& Cursor) : FCursor(Cursor) { FCursor.CloseTable(); }
  ~TQVTClosedTableScope() {
    // Destructors are noexcept by default, so an exception from this close would end the program.
    // Swallowing it also lets an error already on its way reach the caller.
    try {
      FCursor.CloseTable();
    } catch (...) {
    }
  }
  TQVTClosedTableScope(const TQVTClosedTableScope&) = delete;
  TQVTClosedTableScope& operator=(const TQVTClosedTableScope&) = delete;

 private:
  TQVTCursor& FCursor;
};

}  // namespace

void SetCursorExpressionParser(TQVTCursorExpressionParser* Parser) { gExpressionParser = Parser; }
TQVTCursorExpressionParser* CursorExpressionParser() { return gExpressionParser; }

TQVTCursor::TQVTCursor(TQVTBaseSession* Session) : FSession(Session) {
  // Points at a member of this same cursor, so the pointer lives exactly as long as FFields
  // itself.
  FFields.IndexPositionCache = &FIndexPositionCache;
}

// CloseTable keeps the record buffers, so they are freed here, and that happens even when the
// close fails.
TQVTCursor::~TQVTCursor() {
  try {
    CloseTable();
  } catch (...) {
  }
  FreeOwnBuffers();
}

// --- TQVTTableCursor -----------------------------------------------------------------------

int32_t TQVTCursor::SessionID() const {
  // -2 stands for a cursor without a session. LockTable and UnlockTable use another number, -1, in
  // that case, because they pass the session's ID and not its change list key.
  return FSession != nullptr ? FSession->ChangeListKey() : -2;
}

bool TQVTCursor::InTransaction() const { return FSession != nullptr && FSession->InTransaction(); }

// The table lock covers the read and the stamp together, so the ID written into the buffer belongs
// to the record just read. With a result other than grrOK nothing is stamped.
TQVTGetRecordResult TQVTCursor::GetRecordBuffer(TQVTGetRecordMode Mode) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  TQVTTableLock lock(table);
  const TQVTGetRecordResult result = table.GetRecordBuffer(this, Mode);
  if (result == grrOK) StampBookmark();
  return result;
}

// Writes the current record's ID right behind the field values, so the buffer itself carries the
// record's position and Bookmark can read it back from there.
void TQVTCursor::StampBookmark() {
  if (FFields.CurrentRecordBuffer != nullptr)
    FFields.CurrentRecordID.EncodeTo(FFields.CurrentRecordBuffer + FFields.BookmarkOffset);
}

uint8_t* TQVTCursor::AllocateRecordBuffer() {
  // The size may still be 0 before a table was opened; at least one byte is requested so that the
  // result is a real block.
  return static_cast<uint8_t*>(MemoryManager().AllocMem(std::max(FFields.RecordBufferSize, 1)));
}

void TQVTCursor::FreeRecordBuffer(uint8_t*& Buffer) {
  if (Buffer == nullptr) return;
  // Must come before the block is freed, because the cached BLOBs are reached through the buffer's
  // contents. It needs the table object, so it is skipped once the table is closed.
  if (FTableData != nullptr) FTableData->ClearBlobsCacheInRecordBuffer(Buffer);
  void* block = Buffer;
  MemoryManager().FreeAndNillMem(block);
  // The memory manager got a local copy of the pointer, so the caller's own is reset here; a
  // second call with it then returns at once.
  Buffer = nullptr;
}

uint8_t* TQVTCursor::AllocateKeyRecordBuffer() {
  return static_cast<uint8_t*>(MemoryManager().GetMem(std::max(FFields.KeyBufferSize, 1)));
}

// A search key starts with null in its fields and without default values, hence InsertMode false.
// The memset comes first because it also covers the bookmark bytes behind the fields.
void TQVTCursor::InternalInitKeyBuffer(uint8_t* Buffer) {
  std::memset(Buffer, 0, static_cast<size_t>(FFields.KeyBufferSize));
  InternalInitRecord(Buffer, false);
}

void TQVTCursor::FreeOwnBuffers() {
  for (uint8_t** b : {&FOwnCurrentBuffer, &FOwnEditBuffer, &FOwnKeyBuffer}) {
    if (*b == nullptr) continue;
    // FFields may point at these blocks or at buffers set from outside. Pointers equal to a block
    // about to be freed are cleared so that they do not dangle; the others stay as they are.
    if (FFields.CurrentRecordBuffer == *b) FFields.CurrentRecordBuffer = nullptr;
    if (FFields.EditRecordBuffer == *b) FFields.EditRecordBuffer = nullptr;
    if (FFields.KeyBuffer == *b) FFields.KeyBuffer = nullptr;
    void* block = *b;
    MemoryManager().FreeAndNillMem(block);
    *b = nullptr;
  }
}

// --- helpers ----------------------------------------------------------------------------------

TQVTDatabaseData& TQVTCursor::TakeDatabaseData() {
  if (FSession == nullptr) QVTRaise(kErrCursorWithoutSession, kMsgCursorWithoutSession);
  // Asked from the session at each operation and remembered, since CloseTable later needs the
  // database for its lock.
  FDatabaseData = FSession->DatabaseDataForUse();
  return *FDatabaseData;
}

TQVTTableData& TQVTCursor::OpenTableData(int32_t Code) const {
  if (FTableData == nullptr) {
    // Just this code has a message that names the table; other codes, such as those of
    // LockTableData, get the nil pointer message.
    if (Code == kErrCursorNotOpen)
      QVTRaise(kErrCursorNotOpen, kMsgCursorNotOpen, FFields.TableName);
    QVTRaise(Code, kMsgCursorNilPointer);
  }
  return *FTableData;
}

// The cursor works from its own copies of the definitions, so they are copied again after an index
// change. Setting the index name again looks up its ID anew: when that index was deleted, IndexID
// becomes -1 and the name stays remembered.
void TQVTCursor::RefreshDefinitions() {
  if (FTableData == nullptr) return;
  if (FTableData->IndexManager() != nullptr)
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  if (FTableData->ConstraintManager() != nullptr)
    FConstraintDefs.Assign(FTableData->ConstraintManager()->ConstraintDefs());
  // The index of the current order may have gone.
  if (!FIndexName.empty()) SetIndexName(FIndexName);
}

// --- the table as a whole ------------------------------------------------------------------------

void TQVTCursor::CreateTable(const TQVTFieldDefs& FieldDefs, const TQVTIndexDefs& IndexDefs,
                             const TQVTConstraintDefs& ConstraintDefs) {
  TQVTDatabaseData& db = TakeDatabaseData();
  // Declared before the scope that closes the cursor, so the final close still runs under the
  // lock. The lock has to nest: DeleteTable, called below, takes it again in the same thread.
  TQVTDatabaseLock lock(db);
  TQVTClosedTableScope closed(*this);
  // The component's create replaces a table of this name.
  if (db.TableExists(FFields.TableName)) DeleteTable();
  TQVTTableData* table = db.FindOrCreateTableData(this);
  if (table == nullptr) QVTRaise(kErrCursorCreateNoTableData, kMsgCursorPointerIsNil);
  try {
    // Lets code that gets this cursor during the creation reach the new table through it.
    FTableData = table;
    table->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
  } catch (...) {
    // Cleared before the table object may be freed; otherwise the closing scope would call
    // CloseTable on a freed object.
    FTableData = nullptr;
    // A table object that holds no table is not left behind.
    if (!table->Active() && table->CursorList().empty()) db.FreeTableData(table);
    throw;
  }
  // The table was created but not opened by this cursor. Clearing the pointer keeps the closing
  // scope from closing it as if it had been.
  FTableData = nullptr;
}

void TQVTCursor::DeleteTable() {
  TQVTDatabaseData& db = TakeDatabaseData();
  TQVTDatabaseLock lock(db);
  TQVTClosedTableScope closed(*this);
  // Asked first because FindOrCreateTableData can make an object for the name, which would hide
  // that there is no such table.
  if (!db.TableExists(FFields.TableName))
    QVTRaise(kErrCursorDeleteTableNotFound, kMsgCursorTableNotFoundQuoted, FFields.TableName);
  TQVTTableData* table = db.FindOrCreateTableData(this);
  if (table == nullptr)
    QVTRaise(kErrCursorDeleteNoTableData, kMsgCursorTableNotFoundName, FFields.TableName);
  // The session is told the object ID of each field before the table is deleted, while the field
  // definitions can still be read.
  if (table->FieldManager() != nullptr) {
    const TQVTFieldDefs& fields = table->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i)
      FSession->DeleteObject(fields.Items(i)->ObjectID());
  }
  table->DeleteTable(this, false);
}

void TQVTCursor::EmptyTable() {
  TQVTDatabaseData& db = TakeDatabaseData();
  TQVTDatabaseLock lock(db);
  TQVTClosedTableScope closed(*this);
  if (!db.TableExists(FFields.TableName))
    QVTRaise(kErrCursorEmptyTableNotFound, kMsgCursorTableNotFoundQuoted, FFields.TableName);
  TQVTTableData* table = db.FindOrCreateTableData(this);
  if (table == nullptr)
    QVTRaise(kErrCursorEmptyNoTableData, kMsgCursorTableNotFoundName, FFields.TableName);
  table->EmptyTable(this);
}

void TQVTCursor::RenameTable(std::string_view NewTableName) {
  TQVTDatabaseData& db = TakeDatabaseData();
  {
    TQVTDatabaseLock lock(db);
    TQVTClosedTableScope closed(*this);
    if (!db.TableExists(FFields.TableName))
      QVTRaise(kErrCursorRenameTableNotFound, kMsgCursorTableNotFoundQuoted, FFields.TableName);
    // Compares the exact text. A new name that differs in text but that SameName takes for the old
    // one passes, and the existence test after it is skipped, because it would find this very
    // table.
    if (NewTableName == FFields.TableName)
      QVTRaise(kErrCursorRenameIntoItself, kMsgCursorRenameIntoItself, FFields.TableName);
    if (!SameName(NewTableName, FFields.TableName) && db.TableExists(NewTableName))
      QVTRaise(kErrCursorRenameTargetExists, kMsgCursorRenameTargetExists,
               std::string(NewTableName));
    TQVTTableData* table = db.FindOrCreateTableData(this);
    if (table == nullptr)
      QVTRaise(kErrCursorRenameNoTableData, kMsgCursorTableNotFoundName, FFields.TableName);
    table->RenameTable(NewTableName, this);
  }
  // Changed last: until here the lookups by this cursor need the old name, and a rename that
  // raises leaves the cursor with it.
  FFields.TableName = NewTableName;
}

// --- opening and closing
// ---------------------------------------------------------------------------

void TQVTCursor::OpenTableByFieldDefs(const TQVTFieldDefs* FieldDefs,
                                      const TQVTIndexDefs* IndexDefs,
                                      const TQVTConstraintDefs* ConstraintDefs) {
  if (FIsOpen) return;
  TQVTDatabaseData& db = TakeDatabaseData();
  TQVTDatabaseLock lock(db);
  TQVTTableData* table = db.FindTableData(this);
  // True when this call made the table object. If the open then fails, just such an object is
  // freed; one that was found may be in use by other cursors.
  bool made = false;
  if (table == nullptr) {
    // Without an existing table object there are three cases. A file database gets a new object,
    // whose open looks for the table in the file. Elsewhere a missing table is an error, except in
    // design mode, where the table is created on the spot from the given definitions, with an
    // empty list for a null pointer.
    if (dynamic_cast<TQVTFileDatabase*>(&db) != nullptr) {
      // The file database's table object finds the table in the file or fails.
      table = db.CreateTableData(this);
      made = true;
    } else if (!FIsDesignMode) {
      QVTRaise(kErrCursorOpenMemoryTableNotFound, kMsgCursorTableNotFoundName, FFields.TableName);
    } else {
      table = db.CreateTableData(this);
      made = true;
      const TQVTFieldDefs noFields;
      const TQVTIndexDefs noIndexes;
      const TQVTConstraintDefs noConstraints;
      try {
        table->CreateTable(this, FieldDefs ? *FieldDefs : noFields,
                           IndexDefs ? *IndexDefs : noIndexes,
                           ConstraintDefs ? *ConstraintDefs : noConstraints);
      } catch (...) {
        // The new object holds no usable table after a failed create, so it is taken out of the
        // database before the error goes on.
        db.FreeTableData(table);
        throw;
      }
    }
    if (table == nullptr) QVTRaise(kErrCursorCreateNoTableData, kMsgCursorPointerIsNil);
  }
  try {
    // Set before the open so that the table's OpenTable already sees it.
    table->SetIsRepairing(FIsRepairing);
    table->OpenTable(this);
  } catch (...) {
    // A failed open leaves no table object of its own behind.
    if (made) db.FreeTableData(table);
    throw;
  }
  AttachOpenedTable(table);
}

// Call this after the table's OpenTable succeeded and under the database lock. It puts the cursor
// at the start and marks it open; the buffers come later, from InternalInitFieldDefs.
void TQVTCursor::AttachOpenedTable(TQVTTableData* Table) {
  FTableData = Table;
  FFields.FirstPosition = true;
  FFields.LastPosition = false;
  if (Table->IndexManager() != nullptr)
    FIndexDefs.Assign(Table->IndexManager()->IndexDefs());
  else
    FIndexDefs.Clear();
  // The cursor owns the bitmap, and FFields gets a plain pointer for the table's use; CloseTable
  // clears both.
  FRecordBitmap = std::make_unique<TQVTRecordBitmap>(Table);
  FFields.RecordBitmap = FRecordBitmap.get();
  // A session that is read-only makes its cursors read-only.
  if (FSession != nullptr && FSession->ReadOnly()) FReadOnly = true;
  FIsOpen = true;
}

// For a caller that already has the table object: the database comes from the table and not from
// the session, and the object is not freed when the open fails.
void TQVTCursor::OpenTable(TQVTTableData* TableData) {
  if (FIsOpen) return;
  FDatabaseData = TableData->DatabaseData();
  {
    // Held for the open alone. If the layout after this block fails, CloseTable takes the lock
    // again by itself.
    TQVTDatabaseLock lock(*FDatabaseData);
    TableData->SetIsRepairing(FIsRepairing);
    TableData->OpenTable(this);
    AttachOpenedTable(TableData);
  }
  try {
    InternalInitFieldDefs();
  } catch (...) {
    // The table already counts this cursor as open, so a failed layout must close it; otherwise
    // FIsOpen would stay true without matching buffers.
    CloseTable();
    throw;
  }
}

void TQVTCursor::OpenTable() {
  // Returns at once when the cursor is open already, but the layout below is still done again.
  // That replaces the cursor's own buffers, so pointers to them taken earlier are no longer valid.
  OpenTableByFieldDefs();
  try {
    InternalInitFieldDefs();
  } catch (...) {
    CloseTable();
    throw;
  }
}

void TQVTCursor::InternalInitFieldDefs() {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  if (table.FieldManager() == nullptr)
    QVTRaise(kErrCursorNotOpen, kMsgCursorNotOpen, FFields.TableName);
  FFieldDefs.Assign(table.FieldManager()->FieldDefs());
  FFieldDefs.RecalcFieldOffsets();
  const int32_t count = FFieldDefs.Count();
  FFields.FieldValuesOffset = count > 0 ? FFieldDefs.Items(0)->MemoryOffset() : 0;
  // The bookmark starts where the last field ends. With one field at offset 1 and 4 bytes wide it
  // starts at 5, so KeyBufferSize is 5 + kEncodedLength, RecordSize is one byte more, and the
  // calculated fields follow from there.
  FFields.BookmarkOffset = count > 0 ? FFieldDefs.Items(count - 1)->MemoryOffset() +
                                           FFieldDefs.Items(count - 1)->MemoryDataSize()
                                     : 0;
  FKeyOffset = FFields.BookmarkOffset;
  FFields.KeyBufferSize = FFields.BookmarkOffset + TQVTPageItemID::kEncodedLength;
  FFields.RecordSize = FFields.BookmarkOffset + TQVTPageItemID::kEncodedLength + 1;
  FCalculatedFieldsOffset = FFields.RecordSize;
  FFields.RecordBufferSize = FFields.RecordSize + FCalculatedFieldsSize;
  // Without a projection the visible fields are the table's own, and field i refers to itself.
  // With one, the chosen list and its references must survive a new layout.
  if (!FSettingProjection) {
    FVisibleFieldDefs.Assign(FFieldDefs);
    for (int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i)
      FVisibleFieldDefs.Items(i)->SetFieldNoReference(i);
  }
  if (table.ConstraintManager() != nullptr)
    FConstraintDefs.Assign(table.ConstraintManager()->ConstraintDefs());
  else
    FConstraintDefs.Clear();

  // The cursor's own buffers, in the new geometry.
  const bool ownCurrent =
      FFields.CurrentRecordBuffer == nullptr || FFields.CurrentRecordBuffer == FOwnCurrentBuffer;
  // As with the current record buffer, null or the cursor's own block means the cursor supplies
  // the buffer; a pointer set from outside is kept.
  const bool ownEdit =
      FFields.EditRecordBuffer == nullptr || FFields.EditRecordBuffer == FOwnEditBuffer;
  // Both flags must be worked out before this call, because it sets the pointers they test to
  // null.
  FreeOwnBuffers();
  if (ownCurrent) FFields.CurrentRecordBuffer = FOwnCurrentBuffer = AllocateRecordBuffer();
  if (ownEdit) FFields.EditRecordBuffer = FOwnEditBuffer = AllocateRecordBuffer();
  // Allocated at the full record size, which has room for the KeyBufferSize bytes cleared next.
  // Unlike the other two, the key buffer is replaced without asking whose it was.
  FFields.KeyBuffer = FOwnKeyBuffer = AllocateRecordBuffer();
  InternalInitKeyBuffer(FFields.KeyBuffer);
}

// May be called again on a closed cursor: without a table it just resets the cursor's own state.
// The record buffers stay until the next layout or the destructor frees them.
void TQVTCursor::CloseTable() {
  // Streams of the current record go unwritten; an edit's locks go back.
  DiscardBLOBStreams();
  if (FTableData != nullptr) {
    TQVTDatabaseData* db = FDatabaseData != nullptr ? FDatabaseData : FTableData->DatabaseData();
    TQVTDatabaseLock lock(*db);
    // A failure to give locks back must not keep the table open, so the error is dropped and the
    // flags are reset, leaving the cursor with no lock on record.
    try {
      ReleaseEditLocks();
    } catch (...) {
      FEditRecordLocked = false;
      FEditTableLocked = false;
    }
    TQVTTableData* table = FTableData;
    // Cleared before the table is told, so if its CloseTable throws, a second close does not close
    // the same table again.
    FTableData = nullptr;
    table->CloseTable(this);
    // In design mode, outside a file database, the table is deleted together with the cursor's use
    // of it.
    if (FIsDesignMode && dynamic_cast<TQVTFileDatabase*>(db) == nullptr) {
      table->DeleteTable(this, true);
      db->FreeTableData(table);
    }
  }
  // FFields holds plain pointers to the bitmap and the filter, so they are cleared together with
  // the owners that free them.
  FFields.RecordBitmap = nullptr;
  FRecordBitmap.reset();
  FFilterExpression.reset();
  FFields.FilterExpression = nullptr;
  FFieldDefs.Clear();
  // A projection outlives the close, so opening the cursor again shows the same chosen fields.
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  FConstraintDefs.Clear();
  FIsOpen = false;
}

void TQVTCursor::LockTableData() { OpenTableData(kErrCursorLockTableData).Lock(); }
void TQVTCursor::UnlockTableData() { OpenTableData(kErrCursorUnlockTableData).Unlock(); }

bool TQVTCursor::LockTable(TQVTLockType LockType, int32_t TryCount, int32_t Delay,
                           bool AllowXIRWAfterSIRW) {
  if (FTableData == nullptr) QVTRaise(kErrCursorLockTable, kMsgCursorPointerIsNil);
  auto* locking = dynamic_cast<TQVTLockingTable*>(FTableData);
  // A table that is not a TQVTLockingTable has no table locks to take, so the request counts as
  // granted. UnlockTable answers the same way.
  if (locking == nullptr) return true;
  return locking->LockTable(this, FSession != nullptr ? FSession->SessionID() : -1, LockType,
                            TryCount, Delay, AllowXIRWAfterSIRW);
}

bool TQVTCursor::UnlockTable(TQVTLockType LockType, bool IgnoreIfNoLock) {
  if (FTableData == nullptr) QVTRaise(kErrCursorUnlockTable, kMsgCursorPointerIsNil);
  auto* locking = dynamic_cast<TQVTLockingTable*>(FTableData);
  if (locking == nullptr) return true;
  return locking->UnlockTable(this, FSession != nullptr ? FSession->SessionID() : -1, LockType,
                              IgnoreIfNoLock);
}

// --- fields and indexes ------------------------------------------------------------------------

void TQVTCursor::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  // An open cursor leaves the rename to the table. The checks below serve a cursor without a
  // table, where just its own definitions change.
  if (FTableData != nullptr) {
    FTableData->RenameField(FieldName, NewFieldName);
    return;
  }
  TQVTFieldDef* field = FFieldDefs.GetFieldDefByName(FieldName);
  if (field == nullptr)
    QVTRaise(kErrCursorRenameFieldNotFound, kMsgCursorFieldNotFound, std::string(FieldName));
  TQVTFieldDef* taken = FFieldDefs.GetFieldDefByName(NewFieldName);
  // The new name may find the very field being renamed, for example when it is the same name
  // again; that is allowed, and just another field's name is refused.
  if (taken != nullptr && taken != field)
    QVTRaise(kErrCursorRenameFieldTaken, kMsgCursorRenameFieldTaken, std::string(FieldName),
             std::string(NewFieldName));
  field->SetName(NewFieldName);
}

// Copies the table's list at each call, so index changes made through other cursors show up. The
// reference is to the cursor's own list, which the next copy overwrites.
const TQVTIndexDefs& TQVTCursor::GetIndexDefs() {
  if (FTableData != nullptr && FTableData->IndexManager() != nullptr)
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  return FIndexDefs;
}

void TQVTCursor::AddIndex(TQVTIndexDef& IndexDef) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  // Looks at the cursor's own copy and raises before the table is touched.
  if (FIndexDefs.GetDefByName(IndexDef.Name()) != nullptr)
    QVTRaise(kErrCursorIndexExists, kMsgCursorIndexExists, IndexDef.Name());
  table.AddIndex(IndexDef, this);
  RefreshDefinitions();
}

void TQVTCursor::DeleteIndex(std::string_view Name) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  const TQVTMetaObjectDef* def = FIndexDefs.GetDefByName(Name);
  if (def == nullptr) QVTRaise(kErrCursorIndexNotFound, kMsgCursorIndexNotFound, std::string(Name));
  // def points into FIndexDefs, so its ID is used before RefreshDefinitions fills that list anew.
  table.DeleteIndex(def->ObjectID(), this);
  RefreshDefinitions();
}

void TQVTCursor::DeleteAllIndexes() {
  OpenTableData(kErrCursorNotOpen).DeleteAllIndexes(this);
  RefreshDefinitions();
}

// Turns names a projection shows into the table's own field names. A name the table knows is left
// alone, even if it is also an alias. For example, a visible "Total" with reference 2 becomes the
// name of field 2. A name found in neither list, or a reference outside the field list, leaves the
// entry unchanged for the table to judge.
void TQVTCursor::MapVisibleNames(std::vector<std::string>& FieldNamesList) const {
  for (std::string& name : FieldNamesList) {
    if (FFieldDefs.GetFieldDefByName(name) != nullptr) continue;
    const TQVTFieldDef* visible = FVisibleFieldDefs.GetFieldDefByName(name);
    if (visible == nullptr) continue;
    const int32_t ref = visible->FieldNoReference();
    if (ref >= 0 && ref < FFieldDefs.Count()) name = FFieldDefs.Items(ref)->Name();
  }
}

std::string TQVTCursor::FindOrCreateIndex(std::vector<std::string> FieldNamesList,
                                          const std::vector<std::string>& AscDescList,
                                          const std::vector<std::string>& CaseSensitivityList,
                                          bool& IsCreated) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  // The list was passed by value, so the mapping rewrites a copy and the caller's names stay.
  MapVisibleNames(FieldNamesList);
  std::string name =
      table.FindOrCreateIndex(this, FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
  // A new index must be in FIndexDefs before its name is used: SetIndexName looks there, and
  // ApplyDistinct calls it right after this.
  GetIndexDefs();
  return name;
}

bool TQVTCursor::IndexExists(std::vector<std::string> FieldNamesList,
                             const std::vector<std::string>& AscDescList,
                             const std::vector<std::string>& CaseSensitivityList) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  MapVisibleNames(FieldNamesList);
  return table.IndexExists(this, FieldNamesList, AscDescList, CaseSensitivityList);
}

void TQVTCursor::SetIndexName(std::string_view Value) {
  FIndexName = Value;
  const TQVTMetaObjectDef* def = Value.empty() ? nullptr : FIndexDefs.GetDefByName(Value);
  // An empty or unknown name gives -1, meaning no index order. FIndexName keeps the name even so,
  // which lets RefreshDefinitions look it up again.
  FFields.IndexID = def != nullptr ? def->ObjectID() : -1;
  DisableRecordBitmap();
}

// --- records
// ---------------------------------------------------------------------------------------

void TQVTCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
  const int32_t count = FFieldDefs.Count();
  const int32_t flags = NullFlagsSize(count);
  // All null flags set: the fields start as null, with zeros behind the flags.
  std::memset(RecordBuffer, 0xFF, static_cast<size_t>(flags));
  const int32_t size = FFieldDefs.GetMemoryRecordBufferSize();
  // The test keeps the difference from going negative, which as a size_t would become a huge
  // length.
  if (size > flags) std::memset(RecordBuffer + flags, 0, static_cast<size_t>(size - flags));
  // Default values are for new records of an open table; search keys and temporary cursors keep
  // their nulls.
  if (InsertMode && !FFields.Temporary && FTableData != nullptr &&
      FTableData->FieldManager() != nullptr)
    FTableData->FieldManager()->ApplyDefaultValuesToRecordBuffer(FSession, RecordBuffer);
}

// Zeroes the bytes behind the end of each text, and the whole area of a null one, so no rest of an
// earlier value stays in the record.
void TQVTCursor::ClearStringFieldsGarbage(uint8_t* RecordBuffer) {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQVTFieldDef& f = *FFieldDefs.Items(i);
    const TQVTBaseFieldType type = f.BaseFieldType();
    uint8_t* area = RecordBuffer + f.MemoryOffset();
    const size_t size = static_cast<size_t>(f.MemoryDataSize());
    const bool narrow = type == bftChar || type == bftVarchar;
    const bool wide = type == bftWideChar || type == bftWideVarchar;
    if (!narrow && !wide) continue;
    if (IsFieldNull(RecordBuffer, i)) {
      std::memset(area, 0, size);
    } else if (narrow) {
      // For example, "ab", a zero and "xyz" in 6 bytes: the zero is found at 2 and the 4 bytes
      // from there are cleared. Text that fills the area has no zero and is left alone.
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(area, 0, size));
      if (end != nullptr)
        std::memset(area + (end - area), 0, size - static_cast<size_t>(end - area));
    } else {
      // Goes two bytes at a time, since one zero byte may be half of a character. With the bytes
      // 41 00 42 00 00 00 it stops at 4, where a bytewise search would stop at 1. In an area of
      // odd size, the single last byte is cleared.
      size_t pos = 0;
      while (pos + 1 < size && (area[pos] != 0 || area[pos + 1] != 0)) pos += 2;
      if (pos < size) std::memset(area + pos, 0, size - pos);
    }
  }
}

// --- navigation
// ------------------------------------------------------------------------------------

int64_t TQVTCursor::GetRecordCount() {
  return OpenTableData(kErrCursorNotOpen).GetRecordCount(this);
}

void TQVTCursor::SetRecNo(int64_t Value) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  TQVTTableLock lock(table);
  table.SetRecNo(this, Value);
}

int64_t TQVTCursor::GetRecNo() {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  TQVTTableLock lock(table);
  return table.GetRecNo(this);
}

// Moves nothing in the table and reads no record; the flags tell the next GetRecordBuffer where to
// start. InternalLast does the same for the end.
void TQVTCursor::InternalFirst() {
  FFields.FirstPosition = true;
  FFields.LastPosition = false;
}

void TQVTCursor::InternalLast() {
  FFields.FirstPosition = false;
  FFields.LastPosition = true;
}

// Reads the ID from the current buffer and not from CurrentRecordID, so the buffer must exist and
// hold a stamped record.
TQVTPageItemID TQVTCursor::Bookmark() const {
  return TQVTPageItemID::DecodeFrom(FFields.CurrentRecordBuffer + FFields.BookmarkOffset);
}

bool TQVTCursor::GotoBookmark(TQVTPageItemID Bookmark) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  TQVTTableLock lock(table);
  // Until Release is called, leaving the function puts the old position back, so a bookmark whose
  // record can't be read does not move the cursor.
  TQVTCursorPositionGuard guard(this);
  // Both flags are cleared so that grmCurrent reads by the record ID set below and not from an end
  // of the table.
  FFields.FirstPosition = false;
  FFields.LastPosition = false;
  FFields.CurrentRecordID = Bookmark;
  if (table.GetRecordBuffer(this, grmCurrent) != grrOK) return false;
  guard.Release();
  StampBookmark();
  return true;
}

int32_t TQVTCursor::CompareRecordsOrder(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  // With an index applied, both records are read and compared by its columns. Without one, or when
  // the index finds them equal, the record IDs decide, so two different records do not compare as
  // equal.
  if (IsIndexApplied() && table.IndexManager() != nullptr) {
    TQVTTableLock lock(table);
    // Not released here, so the cursor's position comes back on every way out. The buffer pointer
    // is put back by hand.
    TQVTCursorPositionGuard guard(this);
    uint8_t* const current = FFields.CurrentRecordBuffer;
    uint8_t* first = AllocateRecordBuffer();
    uint8_t* second = AllocateRecordBuffer();
    int32_t result = 0;
    try {
      FFields.FirstPosition = FFields.LastPosition = false;
      FFields.CurrentRecordID = RecordID1;
      FFields.CurrentRecordBuffer = first;
      if (table.GetRecordBuffer(this, grmCurrent) != grrOK) {
        // A first record that can't be read sorts before the second; if just the second can't be
        // read, the result is 1.
        result = -1;
      } else {
        FFields.CurrentRecordID = RecordID2;
        // Cleared again, because the first read may have changed them.
        FFields.FirstPosition = FFields.LastPosition = false;
        FFields.CurrentRecordBuffer = second;
        if (table.GetRecordBuffer(this, grmCurrent) != grrOK) {
          result = 1;
        } else {
          TQVTIndex* index = table.IndexManager()->OpenIndex(FFields.IndexID);
          const auto* def =
              static_cast<const TQVTIndexDef*>(FIndexDefs.GetDefByObjectId(FFields.IndexID));
          const int32_t columns = def != nullptr ? def->ColumnCount() : 0;
          result =
              index != nullptr ? index->CompareRecordBuffersByIndex(first, second, columns) : 0;
          // Reduces the index's answer to its sign, so -7 becomes -1, the same values the
          // comparison of IDs gives.
          result = result < 0 ? -1 : (result > 0 ? 1 : 0);
        }
      }
    } catch (...) {
      FFields.CurrentRecordBuffer = current;
      FreeRecordBuffer(first);
      FreeRecordBuffer(second);
      throw;
    }
    // Restored before the two buffers are freed, or the cursor would go on pointing at a freed
    // block.
    FFields.CurrentRecordBuffer = current;
    FreeRecordBuffer(first);
    FreeRecordBuffer(second);
    if (result != 0) return result;
  }
  return RecordID1 < RecordID2 ? -1 : (RecordID1 == RecordID2 ? 0 : 1);
}

// --- restrictions and search
// ----------------------------------------------------------------------

void TQVTCursor::DisableRecordBitmap() {
  // There is no bitmap while the cursor is closed, so ranges and filters may also be set then.
  if (FRecordBitmap) FRecordBitmap->Clear();
}

void TQVTCursor::ApplyRange(const uint8_t* StartBuffer, const uint8_t* EndBuffer,
                            int32_t StartKeyFieldCount, int32_t EndKeyFieldCount,
                            bool StartExclusive, bool EndExclusive) {
  // The buffers are not copied: the caller must keep them alive and unchanged until ResetRange or
  // another ApplyRange. The cast is there because the fields are not const.
  FFields.RangeStartBuffer = const_cast<uint8_t*>(StartBuffer);
  FFields.RangeEndBuffer = const_cast<uint8_t*>(EndBuffer);
  FFields.RangeStartKeyFieldCount = StartKeyFieldCount;
  FFields.RangeEndKeyFieldCount = EndKeyFieldCount;
  FFields.RangeStartExclusive = StartExclusive;
  FFields.RangeEndExclusive = EndExclusive;
  DisableRecordBitmap();
}

// Lets go of the caller's buffers. The counts and exclusive flags keep their old values; the next
// ApplyRange sets all of them.
void TQVTCursor::ResetRange() {
  FFields.RangeStartBuffer = nullptr;
  FFields.RangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

void TQVTCursor::ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                               const std::vector<std::string>& AscDescList,
                               const std::vector<std::string>& CaseSensitivityList) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  TQVTTableLock lock(table);
  bool created = false;
  const std::string name =
      FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, created);
  SetIndexName(name);
  // With the index as the order, records that agree in these fields follow one another; the count
  // tells how many fields to compare, 2 for two names.
  FFields.DistinctFieldCount = static_cast<int32_t>(FieldNamesList.size());
  // SetIndexName cleared the bitmap before the distinct count changed, so it is cleared once more
  // for the new count.
  DisableRecordBitmap();
}

void TQVTCursor::ActivateFilters(std::string_view FilterText, bool CaseInsensitive,
                                 bool PartialKey) {
  if (gExpressionParser == nullptr)
    QVTRaise(kErrCursorNoExpressionParser, kMsgCursorNoExpressionParser);
  ActivateFilterExpression(
      gExpressionParser->ParseForFilter(*this, FilterText, CaseInsensitive, PartialKey));
}

// Takes ownership and frees the filter set before. FFields points at the old one until the next
// line, so nothing may read records between the two.
void TQVTCursor::ActivateFilterExpression(std::unique_ptr<TQVTSearchExpression> Expression) {
  FFilterExpression = std::move(Expression);
  FFields.FilterExpression = FFilterExpression.get();
  DisableRecordBitmap();
}

void TQVTCursor::DeactivateFilters() {
  FFields.FilterExpression = nullptr;
  FFilterExpression.reset();
  DisableRecordBitmap();
}

void TQVTCursor::SetFilterRecord(TQVTFilterRecordFunc FilterRecord, void* Dataset) {
  FFields.FilterRecord = std::move(FilterRecord);
  FFields.Dataset = Dataset;
  DisableRecordBitmap();
}

// Unlike ActivateFilterExpression this takes no ownership: the caller keeps the expression alive
// until it sets another or null.
void TQVTCursor::SetSQLFilter(TQVTSearchExpression* FilterExpr) {
  FFields.SQLFilterExpression = FilterExpr;
  DisableRecordBitmap();
}

// The stamp makes Bookmark answer the record found. When nothing matches, the buffer is not
// stamped.
bool TQVTCursor::Locate(TQVTSearchExpression* Expression) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  if (!table.Locate(this, Expression)) return false;
  StampBookmark();
  return true;
}

bool TQVTCursor::Locate(std::string_view KeyFields,
                        const std::vector<const TQVTVariant*>& KeyValues, bool CaseInsensitive,
                        bool PartialKey) {
  if (gExpressionParser == nullptr)
    QVTRaise(kErrCursorNoExpressionParser, kMsgCursorNoExpressionParser);
  // Owned here for the length of the search and freed on return; the Locate it is passed to keeps
  // no pointer of its own.
  std::unique_ptr<TQVTSearchExpression> expression =
      gExpressionParser->ParseForLocate(*this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return Locate(expression.get());
}

// More than a question: it goes through Locate, so on a match the cursor stands on the matching
// record afterwards.
bool TQVTCursor::IsAnyRecordMatchCondition(std::string_view FieldName, uint8_t Operator,
                                           const TQVTVariant& Value) {
  if (gExpressionParser == nullptr)
    QVTRaise(kErrCursorNoExpressionParser, kMsgCursorNoExpressionParser);
  std::unique_ptr<TQVTSearchExpression> expression =
      gExpressionParser->ParseForIsAnyRecordMatchCondition(*this, FieldName, Operator, Value);
  return Locate(expression.get());
}

bool TQVTCursor::FindKey(TQVTSearchCondition SearchCondition) {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  return table.FindKey(this, SearchCondition);
}

// Finds the first record not below the key buffer and, unlike FindKey, also reads and stamps it.
// One table lock covers both steps, so the record can't change between them. When there is none,
// the cursor goes to the end.
bool TQVTCursor::FindNearest() {
  TQVTTableData& table = OpenTableData(kErrCursorNotOpen);
  TQVTTableLock lock(table);
  if (table.FindKey(this, scGreaterEqual) && table.GetRecordBuffer(this, grmCurrent) == grrOK) {
    StampBookmark();
    return true;
  }
  InternalLast();
  return false;
}

void TQVTCursor::ApplyProjection(const std::vector<std::string>& FieldNamesList,
                                 const std::vector<std::string>& AliasList) {
  if (FieldNamesList.size() != AliasList.size())
    QVTRaise(kErrCursorProjectionLengths, kMsgCursorProjectionLengths,
             static_cast<int32_t>(FieldNamesList.size()), static_cast<int32_t>(AliasList.size()));
  if (FieldNamesList.empty()) QVTRaise(kErrCursorProjectionEmpty, kMsgCursorProjectionEmpty);
  // Built in a local list, so an unknown field name raises before the cursor's visible fields
  // change.
  TQVTFieldDefs visible;
  const int32_t n = static_cast<int32_t>(FieldNamesList.size());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t no = FFieldDefs.GetDefNumberByName(FieldNamesList[i]);
    if (no < 0) QVTRaise(kErrCursorProjectionField, kMsgCursorProjectionField, FieldNamesList[i]);
    TQVTFieldDef* def = visible.AddCreated();
    def->Assign(*FFieldDefs.Items(no));
    def->SetFieldNoReference(no);
    const std::string& alias = AliasList[i];
    if (alias.empty()) continue;
    // Blanked first, so the field does not find its own old name while an alias is chosen.
    def->SetName("");
    std::string chosen;
    // Two fields with the alias "x" become "x" and "x_1": for the second, k = 0 finds the first
    // one's name and k = 1 is free. There are n + 1 candidates against at most n - 1 other names,
    // so one of them is free.
    for (int32_t k = 0; k <= n; ++k) {
      chosen = k == 0 ? alias : alias + "_" + std::to_string(k);
      if (visible.GetFieldDefByName(chosen) == nullptr) break;
    }
    def->SetName(chosen);
  }
  FVisibleFieldDefs.Assign(visible);
  for (int32_t i = 0; i < visible.Count(); ++i)
    FVisibleFieldDefs.Items(i)->SetFieldNoReference(visible.Items(i)->FieldNoReference());
  // From here on a new layout or a close leaves the visible fields alone.
  FSettingProjection = true;
}

int64_t TQVTCursor::LastAutoincValue(int32_t FieldNo) {
  return OpenTableData(kErrCursorNotOpen).LastAutoincValue(FieldNo, FSession);
}

// --- field access -------------------------------------------------------------------------------

int32_t TQVTCursor::FieldNoByName(std::string_view FieldName) const {
  const int32_t no = FFieldDefs.GetDefNumberByName(FieldName);
  if (no < 0)
    QVTRaise(kErrCursorFieldNameNotFound, kMsgCursorFieldNotFound, std::string(FieldName));
  return no;
}

const TQVTFieldDef& TQVTCursor::FieldOf(int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= FFieldDefs.Count())
    QVTRaise(kErrCursorFieldNoNotFound, kMsgCursorFieldNoNotFound, FieldNo);
  return *FFieldDefs.Items(FieldNo);
}

// A null Buffer means the current record. The const is cast away so that the reading and writing
// methods can share this; the reading ones must not write through the result.
uint8_t* TQVTCursor::BufferOr(const uint8_t* Buffer) const {
  uint8_t* b = const_cast<uint8_t*>(Buffer != nullptr ? Buffer : FFields.CurrentRecordBuffer);
  if (b == nullptr) QVTRaise(kErrCursorNotOpen, kMsgCursorNotOpen, FFields.TableName);
  return b;
}

void TQVTCursor::GetFieldValue(int32_t FieldNo, TQVTVariant& Value, const uint8_t* Buffer) const {
  const TQVTFieldDef& f = FieldOf(FieldNo);
  const uint8_t* b = BufferOr(Buffer);
  // The flag is tested first because a null field's area holds zeros, which would read as a value
  // such as 0. The null result still gets the field's type.
  if (IsFieldNull(b, FieldNo)) {
    Value.Clear(f.BaseFieldType());
    return;
  }
  Value.SetData(b + f.MemoryOffset(), f.MemoryDataSize(), f.BaseFieldType(), true);
}

void TQVTCursor::GetFieldValue(std::string_view FieldName, TQVTVariant& Value,
                               const uint8_t* Buffer) const {
  GetFieldValue(FieldNoByName(FieldName), Value, Buffer);
}

void TQVTCursor::SetFieldValue(int32_t FieldNo, const TQVTVariant& Value, uint8_t* Buffer) {
  const TQVTFieldDef& f = FieldOf(FieldNo);
  uint8_t* b = BufferOr(Buffer);
  uint8_t* area = b + f.MemoryOffset();
  if (Value.IsNull()) {
    std::memset(area, 0, static_cast<size_t>(f.MemoryDataSize()));
    SetFieldNull(b, FieldNo, true);
    return;
  }
  const TQVTVariant* source = &Value;
  TQVTVariant cast;
  if (Value.DataType() != f.BaseFieldType()) {
    // Converted before the field changes: a failure leaves it.
    cast.Assign(Value, false);
    cast.Cast(f.BaseFieldType());
    source = &cast;
  }
  // Clears the whole area first, so writing "ab" over "abcdef" leaves no "cdef" behind.
  std::memset(area, 0, static_cast<size_t>(f.MemoryDataSize()));
  // When the value reports that it copied nothing, the field is marked null.
  SetFieldNull(b, FieldNo, !source->CopyDataToFieldArea(area, f.MemoryDataSize()));
}

void TQVTCursor::SetFieldText(int32_t FieldNo, std::string_view Text, uint8_t* Buffer) {
  const TQVTFieldDef& f = FieldOf(FieldNo);
  uint8_t* b = BufferOr(Buffer);
  uint8_t* area = b + f.MemoryOffset();
  const int32_t areaSize = f.MemoryDataSize();
  const auto* text = reinterpret_cast<const uint8_t*>(Text.data());
  const int32_t size = AnsiTextLength(text, static_cast<int32_t>(Text.size()));
  const TQVTBaseFieldType type = f.BaseFieldType();
  // Text of length 0 makes the field null, whatever its type, so this method does not store an
  // empty string as a value.
  if (size == 0) {
    std::memset(area, 0, static_cast<size_t>(areaSize));
    SetFieldNull(b, FieldNo, true);
    return;
  }
  if (type == bftVarchar || type == bftChar) {
    // The text's own storage form: nothing to convert.
    CopyValueToFieldArea(bftVarchar, text, size, area, areaSize);
  } else {
    // Converted before the area is written, so text that does not fit the type raises and leaves
    // the field, with its null flag, as it was.
    const TQVTValueBuffer value = ConvertValue(text, size, bftVarchar, type);
    CopyValueToFieldArea(type, value.Data(), value.Size(), area, areaSize);
  }
  SetFieldNull(b, FieldNo, false);
}

void TQVTCursor::SetFieldValue(std::string_view FieldName, const TQVTVariant& Value,
                               uint8_t* Buffer) {
  SetFieldValue(FieldNoByName(FieldName), Value, Buffer);
}

}  // namespace qvt
