/*
 * Keeps a table in memory: records in the slots of a record manager, index keys in the pages of a
 * page manager, and BLOB values as compressed blocks in a store that records reach through
 * handles. An edit changes slot and index, then applies the page changes, then sweeps the values
 * its cursor made and no longer uses. Page changes can be cancelled, but slot changes take effect
 * at once, so insert and update undo them by hand when a later step fails. A BLOB value written to
 * a record buffer belongs to its cursor until the record is posted.
 */
#include "engine/memtemp/memory_table_data.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/memory_stream.h"
#include "engine/core/stream_io.h"
#include "engine/core/temporary_stream.h"
#include "engine/memtemp/memory_blob_stream.h"
#include "engine/memtemp/memory_errors.h"
#include "engine/meta/record_layout.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/database_data.h"
#include "engine/table/record_bitmap.h"
#include "engine/table/table_errors.h"
#include "platform/os/settings.h"

namespace qvt {

using THandle = TQVTMemoryBLOBStore::THandle;

TQVTMemoryTableData::TQVTMemoryTableData(TQVTDatabaseData* aDatabaseData, int32_t AllocRecordsBy)
    : TQVTTableData(aDatabaseData),
      FAllocRecordsBy(AllocRecordsBy),
      FPages(std::make_unique<TQVTMemoryPageManager>()) {
  // FPages owns the page manager; FPageManager is a second, plain pointer to it for the base
  // class, so FPages must not be replaced without setting this again.
  FPageManager = FPages.get();
  FDisableTempFiles = true;
}

TQVTMemoryTableData::~TQVTMemoryTableData() {
  // The managers reach the page manager and the BLOB store: they go first.
  FreeManagers();
  // Clearing comes after FreeManagers because the record manager holds a pointer to this store and
  // keeps its reference counts there.
  FBLOBs.Clear();
}

// --- managers -------------------------------------------------------------------------------

void TQVTMemoryTableData::CreateFieldManager(const TQVTFieldDefs& FieldDefs) {
  // The old manager is destroyed before the new one is built; a plain assignment would construct
  // the new one while the old one still existed.
  FFieldManager.reset();
  FFieldManager = std::make_unique<TQVTBaseFieldManager>(this);
  TQVTTableData::CreateFieldManager(FieldDefs);
}

void TQVTMemoryTableData::CreateIndexManager(const TQVTIndexDefs& IndexDefs) {
  FIndexManager.reset();
  // The index manager works on the pages of FPages, so it has to be gone before FPages is.
  FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, FPages.get());
  TQVTTableData::CreateIndexManager(IndexDefs);
}

int32_t TQVTMemoryTableData::ConstraintTypeErrorCode() const { return kErrEngineConstraintType; }

void TQVTMemoryTableData::CreateConstraintManager(const TQVTConstraintDefs& ConstraintDefs) {
  FConstraintManager.reset();
  TQVTTableData::CreateConstraintManager(ConstraintDefs);
}

void TQVTMemoryTableData::CreateRecordManager() {
  FRecordManager.reset();
  // The slot size comes from the field definitions, so the field manager must exist and hold its
  // definitions before this call. A layout without any bytes makes the constructor raise outside
  // design mode.
  FRecordManager = std::make_unique<TQVTMemoryRecordManager>(
      FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), FAllocRecordsBy);
  LinkRecordManager();
}

// Tells the record manager where a record keeps its BLOB handles. The two lists run in parallel:
// if fields 1 and 3 are BLOBs at offsets 12 and 40, they are {1, 3} and {12, 40}. A new record
// manager knows no BLOB fields until this has run, and would then not count references.
void TQVTMemoryTableData::LinkRecordManager() {
  std::vector<int32_t> fieldNos, offsets;
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    if (!defs.Items(i)->IsBlob()) continue;
    fieldNos.push_back(i);
    offsets.push_back(defs.Items(i)->MemoryOffset());
  }
  MemoryRecordManager()->SetBLOBFields(&FBLOBs, std::move(fieldNos), std::move(offsets));
}

// --- pages ----------------------------------------------------------------------------------

void TQVTMemoryTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  FPages->ApplyChanges(SessionID);
}

// This takes back page changes only. Record slots and BLOB blocks are not kept in these pages,
// which is why InsertRecord and UpdateRecord restore the slot themselves before they pass an
// exception on.
void TQVTMemoryTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  FPages->CancelChanges(SessionID);
}

// --- table operations -----------------------------------------------------------------------

void TQVTMemoryTableData::CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                                      const TQVTIndexDefs& IndexDefs,
                                      const TQVTConstraintDefs& ConstraintDefs) {
  TQVTTableLock lock(*this);
  // A table without fields would have no record layout; design mode lets it through, as the record
  // manager does with a record size of 0.
  if (FieldDefs.Count() == 0 && !Settings().DesignTimeMode)
    QVTRaise(kErrMemNoFields, kMsgMemNoFields);
  if (Cursor != nullptr) FTableName = Cursor->CursorFields().TableName;
  CreateStructuresInMemory(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
  // Set last, so that an exception while the structures are built does not mark the table active.
  FActive = true;
}

void TQVTMemoryTableData::DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) {
  DeleteAndFreeThis(Cursor, DesignMode);
}

void TQVTMemoryTableData::EmptyTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTTableData::EmptyTable(nullptr);
  // Every value a slot references goes with the records; values that cursors
  // made and did not post stay theirs.
  FBLOBs.FreeStored();
  // Frees the slot array, so the next insert starts at slot 0 again. The manager may not exist
  // yet, hence the test.
  if (FRecordManager) FRecordManager->Empty(-2);
  ApplyChanges(-2, false);
}

void TQVTMemoryTableData::OpenTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  FTableName = Cursor->CursorFields().TableName;
  TQVTTableData::OpenTable(Cursor);
}

void TQVTMemoryTableData::CloseTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTTableData::CloseTable(Cursor);
  // The store knows an owner only by its address. The cursor must be forgotten before it is
  // destroyed, or a later cursor at the same address could pass for the owner of its values.
  FBLOBs.ForgetOwner(Cursor);
}

void TQVTMemoryTableData::AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  ChangeAndApply(Cursor, [&] { TQVTTableData::AddIndex(IndexDef, Cursor); });
}

void TQVTMemoryTableData::DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  ChangeAndApply(Cursor, [&] { TQVTTableData::DeleteIndex(IndexID, Cursor); });
}

int64_t TQVTMemoryTableData::GetRecordBitmapSize(int32_t SessionID) {
  const TQVTMemoryRecordManager* records = MemoryRecordManager();
  // An empty table also has a LastRecordID of 0, so without this test it would ask for one bit
  // instead of none.
  if (records == nullptr || records->RecordCount() == 0) return 0;
  // Slot numbers are the bit numbers; deleted slots below the last one keep
  // their numbers, so the count of records would be too few bits.
  return int64_t{records->LastRecordID()} + 1;
}

// --- editing --------------------------------------------------------------------------------

void TQVTMemoryTableData::EndEdit(TQVTTableCursor* Cursor) {
  if (FBLOBs.Count() == 0) return;
  const uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
  std::vector<THandle> keep;
  if (buffer != nullptr && FFieldManager) {
    const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
    // A null field adds 0, which stands for no value, so the list needs no filtering.
    for (int32_t i = 0; i < defs.Count(); ++i)
      if (defs.Items(i)->IsBlob()) keep.push_back(HandleOf(buffer, i));
  }
  FBLOBs.Sweep(Cursor,
               [&](THandle h) { return std::find(keep.begin(), keep.end(), h) != keep.end(); });
}

// Stores the record first, because the index needs its slot number, then adds the keys, and
// applies the page changes only when both have worked. False means the record manager refused the
// record, for instance because a BLOB handle has no block any more; nothing has changed by then
// and nothing needs undoing.
bool TQVTMemoryTableData::InsertRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager) QVTRaise(kErrMemInsertNoManager, kMsgMemNilPointer);
  if (f.CurrentRecordBuffer == nullptr) QVTRaise(kErrMemInsertNoBuffer, kMsgMemNilPointer);
  TQVTPageItemID id;
  if (!FRecordManager->AddRecord(Cursor->SessionID(), f.CurrentRecordBuffer, id)) return false;
  id.PageItemNo = 0;
  const TQVTPageItemID before = f.CurrentRecordID;
  // The index and bitmap calls below receive only the cursor, so the new slot has to be in it
  // before they run.
  f.CurrentRecordID = id;
  try {
    UpdateBitmapAfterEdit(Cursor);
    FIndexManager->InsertRecord(Cursor);
  } catch (...) {
    // The record goes with its keys (EditRecord cancels the page changes).
    MemoryRecordManager()->CancelAddRecord(id);
    // The bitmap may already have taken in the new record, whose slot has just been given back, so
    // its contents can no longer be relied on.
    if (f.RecordBitmap != nullptr && f.RecordBitmap->Active()) f.RecordBitmap->Clear();
    f.CurrentRecordID = before;
    throw;
  }
  f.FirstPosition = false;
  f.LastPosition = false;
  ApplyChanges(Cursor->SessionID(), false);
  EndEdit(Cursor);
  return true;
}

// Takes the old keys out, replaces the slot, then puts the new keys in. The two index calls differ
// in their last argument: true for the removal, false for the insertion. EditRecordBuffer must
// hold the record as it was before the edit, since the refused path builds the old keys from it.
bool TQVTMemoryTableData::UpdateRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager) QVTRaise(kErrMemUpdateNoManager, kMsgMemNilPointer);
  if (f.CurrentRecordBuffer == nullptr) QVTRaise(kErrMemUpdateNoBuffer, kMsgMemNilPointer);
  TQVTMemoryRecordManager* records = MemoryRecordManager();
  const int32_t session = Cursor->SessionID();
  const TQVTPageItemID id = f.CurrentRecordID;
  // The stored record, to put back when a later step fails.
  std::vector<uint8_t> stored;
  // The bytes are copied because the update overwrites the slot in place; the pointer alone would
  // show the new record afterwards.
  if (const uint8_t* slot = records->SlotData(id.PageNo);
      slot != nullptr && !records->IsDeleted(id.PageNo))
    stored.assign(slot, slot + records->RecordBufferSize());

  // A slot without a record (deleted by another cursor) is refused before
  // the index is touched: its keys are gone already.
  if (stored.empty()) return false;
  FIndexManager->UpdateRecord(Cursor, true);
  if (!records->UpdateRecord(session, f.CurrentRecordBuffer, id)) {
    // The old keys go back in at once, as every engine does for a refused
    // update; EditRecord then cancels the page changes.
    std::swap(f.CurrentRecordBuffer, f.EditRecordBuffer);
    try {
      FIndexManager->UpdateRecord(Cursor, false);
    } catch (...) {
      std::swap(f.CurrentRecordBuffer, f.EditRecordBuffer);
      throw;
    }
    std::swap(f.CurrentRecordBuffer, f.EditRecordBuffer);
    return false;
  }
  try {
    FIndexManager->UpdateRecord(Cursor, false);
    UpdateBitmapAfterEdit(Cursor);
  } catch (...) {
    // Goes through the record manager and not a plain copy, so that the BLOB reference counts move
    // back with the bytes. The old values still have their blocks, because the sweep in EndEdit
    // has not run.
    records->UpdateRecord(session, stored.data(), id);
    if (f.RecordBitmap != nullptr && f.RecordBitmap->Active()) f.RecordBitmap->Clear();
    throw;
  }
  ApplyChanges(session, false);
  EndEdit(Cursor);
  return true;
}

// Finds where the cursor will stand afterwards, removes the keys, then the slot, and finally moves
// the cursor. If the slot cannot be deleted the keys are put back and the result is false.
bool TQVTMemoryTableData::DeleteRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager) QVTRaise(kErrMemDeleteNoManager, kMsgMemNilPointer);
  if (f.CurrentRecordBuffer == nullptr) QVTRaise(kErrMemDeleteNoManager, kMsgMemNilPointer);
  const TQVTPageItemID id = f.CurrentRecordID;
  // A slot without a record (deleted by another cursor) is refused before
  // the index is touched: its keys are gone already.
  if (MemoryRecordManager()->IsDeleted(id.PageNo)) return false;
  // The BLOB values of the record are released by the record manager from
  // the stored slot, never from this buffer: the buffer may be older than
  // the slot (another cursor may have replaced the values since).

  // The neighbour in the cursor's order: the next record, else the prior.
  TQVTPageItemID neighbour;
  // Has to come before the keys are removed: the neighbour is looked up from the record's own
  // place in the cursor's order.
  const bool hasNeighbour = FindDeleteNeighbour(Cursor, id, neighbour);

  FIndexManager->DeleteRecord(Cursor);
  TQVTRecordBitmap* bitmap = f.RecordBitmap;
  // Read before the delete, which changes the table state; asked afterwards, a bitmap that was up
  // to date would look outdated.
  const bool bitmapCurrent = bitmap != nullptr && bitmap->Active() && !bitmap->Outdated();
  // A copy, because the record manager changes its argument: deleting the last record answers the
  // new last slot. The original id is still needed to hide the bit and to restore the cursor.
  TQVTPageItemID deleted = id;
  if (!FRecordManager->DeleteRecord(Cursor->SessionID(), deleted)) {
    f.CurrentRecordID = id;
    FIndexManager->InsertRecord(Cursor);
    return false;
  }
  if (bitmap != nullptr && bitmap->Active()) {
    bitmap->HideRecord(id);
    // Hiding the one bit brings a current bitmap fully up to date, so it takes over the new table
    // state and need not be built again. One that was outdated before keeps its old state, as does
    // one with distinct applied.
    if (bitmapCurrent && bitmap->Active() && !f.IsDistinctApplied())
      bitmap->SetTableState(FRecordManager->TableState());
  }
  if (hasNeighbour) {
    f.CurrentRecordID = neighbour;
    f.FirstPosition = false;
    f.LastPosition = false;
  } else {
    f.CurrentRecordID = id;
    // With no record left in the cursor's order, the cursor stands at the first position instead
    // of on a record.
    f.FirstPosition = true;
    f.LastPosition = false;
  }
  ApplyChanges(Cursor->SessionID(), false);
  EndEdit(Cursor);
  return true;
}

// --- record numbers -------------------------------------------------------------------------

int64_t TQVTMemoryTableData::InternalGetRecordCount(TQVTTableCursor* Cursor) {
  if (!FRecordManager) QVTRaise(kErrMemRecordCountNoManager, kMsgMemNilPointer);
  return FRecordManager->RecordCount();
}

int64_t TQVTMemoryTableData::InternalGetRecNo(TQVTTableCursor* Cursor) {
  if (!FRecordManager) QVTRaise(kErrMemGetRecNoNoManager, kMsgMemNilPointer);
  // Answers -1 when the cursor's identifier lies outside the allocated slots.
  return MemoryRecordManager()->RecNoOfSlot(Cursor->CursorFields().CurrentRecordID.PageNo);
}

void TQVTMemoryTableData::InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) {
  if (!FRecordManager) QVTRaise(kErrMemSetRecNoNoManager, kMsgMemNilPointer);
  const int64_t slot = MemoryRecordManager()->SlotOfRecNo(RecNo);
  // A record number below 1 or above the record count leaves the cursor where it is, without an
  // error.
  if (slot < 0) return;
  Cursor->CursorFields().CurrentRecordID = TQVTPageItemID(static_cast<int32_t>(slot), 0);
}

int64_t TQVTMemoryTableData::LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) {
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

// --- BLOB values ----------------------------------------------------------------------------

const TQVTFieldDef& TQVTMemoryTableData::Field(int32_t FieldNo) const {
  return *FFieldManager->FieldDefs().Items(FieldNo);
}

uint8_t* TQVTMemoryTableData::FieldArea(uint8_t* RecordBuffer, int32_t FieldNo) const {
  return RecordBuffer + Field(FieldNo).MemoryOffset();
}

// Answers 0 for a null field without looking at its bytes. That matters after
// ClearBLOBFieldInRecordBuffer, which sets the null flag but leaves the old handle in place.
THandle TQVTMemoryTableData::HandleOf(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  if (IsFieldNull(RecordBuffer, FieldNo)) return 0;
  return TQVTMemoryBLOBStore::ReadHandle(RecordBuffer + Field(FieldNo).MemoryOffset());
}

void TQVTMemoryTableData::StoreHandle(uint8_t* RecordBuffer, int32_t FieldNo, THandle Handle) {
  uint8_t* area = FieldArea(RecordBuffer, FieldNo);
  // The whole field area is cleared first, so bytes beyond the handle do not keep remains of an
  // earlier value. The null flag then follows the handle: 0 means null.
  std::memset(area, 0, static_cast<size_t>(Field(FieldNo).MemoryDataSize()));
  TQVTMemoryBLOBStore::WriteHandle(area, Handle);
  SetFieldNull(RecordBuffer, FieldNo, Handle == 0);
}

// Must run before StoreHandle on the same field, because it reads the old handle from the buffer
// that StoreHandle overwrites.
void TQVTMemoryTableData::ReleaseOldValue(uint8_t* RecordBuffer, int32_t FieldNo,
                                          const void* Owner) {
  const THandle old = HandleOf(RecordBuffer, FieldNo);
  // A stored value stays: the slot that references it is replaced (and the
  // value freed) only when the edit is posted.
  if (old != 0) FBLOBs.FreeIfUnreferenced(old, Owner);
}

TQVTBLOBDescriptor TQVTMemoryTableData::FieldDescriptor(int32_t FieldNo) const {
  const TQVTFieldDef& def = Field(FieldNo);
  if (def.BLOBBlockSize() == 0) QVTRaise(kErrMemBLOBBlockSizeZero, kMsgMemBLOBBlockSizeZero);
  TQVTBLOBDescriptor d;
  d.BlockSize = def.BLOBBlockSize();
  d.CompressionAlgorithm = def.BLOBCompressionAlgorithm();
  d.CompressionMode = def.BLOBCompressionMode();
  // Each value has a stream of its own, so its data begins at byte 0.
  d.StartPosition = 0;
  return d;
}

// Copies an already compressed stream into a new block behind the block header and answers its
// handle. NumBlocks and UncompressedSize go along because a reader needs them for its descriptor
// and they are not worked out from the bytes.
THandle TQVTMemoryTableData::StoreCompressedForm(const void* Owner, TQVTStream* Underlying,
                                                 int32_t NumBlocks, int64_t UncompressedSize) {
  const int64_t size = Underlying->GetSize();
  const THandle h = FBLOBs.Create(Owner, NumBlocks, UncompressedSize, size);
  uint8_t* data = FBLOBs.Data(h) + TQVTMemoryBLOBStore::kBlockHeaderSize;
  Underlying->Seek(0, soBeginning);
  int64_t done = 0;
  while (done < size) {
    // Read takes a 32-bit count, so large values go in steps of at most 1 << 30 bytes: 2.5 GiB is
    // read as 1 GiB, 1 GiB and 0.5 GiB.
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    const int32_t n = Underlying->Read(data + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  // A short read would leave the end of the block unfilled, so the new block is freed before the
  // error is raised and no handle to it gets out.
  if (done != size) {
    FBLOBs.FreeIfUnreferenced(h, Owner);
    QVTRaise(kErrMemBLOBReadShort, kMsgCannotReadFromStream, int64_t{0}, size, size, done);
  }
  return h;
}

void TQVTMemoryTableData::WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                                       TQVTStream* BLOBStream) {
  TQVTTableLock lock(*this);
  // An unmodified stream leaves the field alone, so a value that was only read is not stored a
  // second time.
  if (BLOBStream == nullptr || !BLOBStream->Modified()) return;
  uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
  if (buffer == nullptr) QVTRaise(kErrMemBLOBStreamNil, kMsgMemNilPointer);
  // An empty value is stored as null, with no block.
  if (BLOBStream->GetSize() == 0) {
    ReleaseOldValue(buffer, FieldNo, Cursor);
    StoreHandle(buffer, FieldNo, 0);
    return;
  }
  auto* own = dynamic_cast<TQVTMemoryBLOBStream*>(BLOBStream);
  std::unique_ptr<TQVTMemoryBLOBStream> converted;
  if (own == nullptr) {
    // A stream of another kind: its bytes are the value.
    converted = std::make_unique<TQVTMemoryBLOBStream>(std::make_unique<TQVTTemporaryStream>(true),
                                                       FieldDescriptor(FieldNo), true);
    const int64_t position = BLOBStream->GetPosition();
    BLOBStream->Seek(0, soBeginning);
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
      const int32_t n = BLOBStream->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
      if (n <= 0) break;
      converted->Write(chunk.data(), n);
    }
    BLOBStream->Seek(position, soBeginning);
    own = converted.get();
  }
  const TQVTBLOBDescriptor& d = own->CompressedBLOBStream()->BLOBDescriptor();
  // The new block is made before the old value is released: if this raises, the buffer still holds
  // its old handle with its block.
  const THandle h = StoreCompressedForm(Cursor, own->UnderlyingStream(),
                                        static_cast<int32_t>(d.NumBlocks), own->GetSize());
  ReleaseOldValue(buffer, FieldNo, Cursor);
  StoreHandle(buffer, FieldNo, h);
}

void TQVTMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  TQVTTableLock lock(*this);
  if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
  // From here on the field is known not to be null, so a handle of 0 below means a record that
  // contradicts itself, not a missing value.
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  const THandle h = HandleOf(RecordBuffer, FieldNo);
  if (h == 0) QVTRaise(kErrMemBLOBClearNil, kMsgMemNilPointer);
  // Only a value that was never posted belongs to this buffer alone.
  FBLOBs.FreeIfNeverStored(h);
  SetFieldNull(RecordBuffer, FieldNo, true);
}

std::unique_ptr<TQVTStream> TQVTMemoryTableData::InternalCreateBlobStream(
    TQVTTableCursor* Cursor, bool ToInsert, int32_t FieldNo, TQVTBLOBOpenMode OpenMode) {
  TQVTTableLock lock(*this);
  TQVTBLOBDescriptor d = FieldDescriptor(FieldNo);
  auto underlying = std::make_unique<TQVTTemporaryStream>(FDisableTempFiles);
  const uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
  // Starts with an empty stream when the value is to be overwritten or there is none to read.
  if (OpenMode == bomWrite || buffer == nullptr || IsFieldNull(buffer, FieldNo))
    return std::make_unique<TQVTMemoryBLOBStream>(std::move(underlying), d, true);
  const THandle h = TQVTMemoryBLOBStore::ReadHandle(buffer + Field(FieldNo).MemoryOffset());
  if (h == 0) QVTRaise(kErrMemBLOBStreamNil, kMsgMemNilPointer);
  const uint8_t* block = FBLOBs.Data(h);
  if (block == nullptr) QVTRaise(kErrMemBLOBValueGone, kMsgMemBLOBValueGone, Field(FieldNo).Name());
  const int64_t size = FBLOBs.CompressedSize(h);
  // The bytes are copied out of the store, so the stream stays usable after the lock is released
  // and even after the block is freed.
  for (int64_t done = 0; done < size;) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    SaveDataToStream(block + TQVTMemoryBLOBStore::kBlockHeaderSize + done, chunk, underlying.get(),
                     kErrMemBLOBReadShort);
    done += chunk;
  }
  // Back to the start, since the copying left the position at the end and d describes a value that
  // begins at 0.
  underlying->Seek(0, soBeginning);
  d.NumBlocks = FBLOBs.NumBlocks(h);
  d.UncompressedSize = FBLOBs.UncompressedSize(h);
  return std::make_unique<TQVTMemoryBLOBStream>(std::move(underlying), d, false);
}

void TQVTMemoryTableData::GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                            uint8_t* RecordBuffer,
                                            TQVTBLOBDescriptor& BLOBDescriptor,
                                            uint8_t*& pBlobData) {
  TQVTTableLock lock(*this);
  // Both outputs are reset first, so a null field answers an empty descriptor and a nil pointer,
  // not what the caller passed in.
  BLOBDescriptor = TQVTBLOBDescriptor();
  pBlobData = nullptr;
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  const THandle h = TQVTMemoryBLOBStore::ReadHandle(FieldArea(RecordBuffer, FieldNo));
  if (h == 0) QVTRaise(kErrMemDirectBLOBNil, kMsgMemNilPointer);
  const uint8_t* block = FBLOBs.Data(h);
  if (block == nullptr) QVTRaise(kErrMemBLOBValueGone, kMsgMemBLOBValueGone, Field(FieldNo).Name());
  const TQVTFieldDef& def = Field(FieldNo);
  BLOBDescriptor.BlockSize = def.BLOBBlockSize();
  BLOBDescriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm();
  BLOBDescriptor.CompressionMode = def.BLOBCompressionMode();
  BLOBDescriptor.NumBlocks = FBLOBs.NumBlocks(h);
  BLOBDescriptor.UncompressedSize = FBLOBs.UncompressedSize(h);
  const int64_t size = FBLOBs.CompressedSize(h);
  if (size == 0) return;
  TQVTMemoryBlock copy(size);
  std::memcpy(copy.Get(), block + TQVTMemoryBLOBStore::kBlockHeaderSize, static_cast<size_t>(size));
  // Until this point the memory block object frees the copy if anything raises; Release hands it
  // to the caller, who gives it back through FreeDirectBlobData.
  pBlobData = static_cast<uint8_t*>(copy.Release());
}

void TQVTMemoryTableData::SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                            uint8_t* RecordBuffer,
                                            TQVTBLOBDescriptor& BLOBDescriptor,
                                            uint8_t*& pBlobData) {
  TQVTTableLock lock(*this);
  // The length is taken from the memory manager, so pBlobData must be a buffer that it allocated.
  // The buffer is copied and stays the caller's.
  const int64_t size = pBlobData == nullptr ? 0 : MemoryManager().GetMemoryBufferSize(pBlobData);
  if (size == 0 || BLOBDescriptor.UncompressedSize == 0) {
    ReleaseOldValue(RecordBuffer, FieldNo, Cursor);
    StoreHandle(RecordBuffer, FieldNo, 0);
    return;
  }
  const TQVTFieldDef& def = Field(FieldNo);
  // The bytes can be taken over as they are when both sides use the same algorithm. Without
  // compression that is enough; otherwise mode and block size must match too, so equal algorithms
  // with block sizes of 4096 and 8192 still lead to a new compression.
  const bool sameForm = BLOBDescriptor.CompressionAlgorithm == def.BLOBCompressionAlgorithm() &&
                        (BLOBDescriptor.CompressionAlgorithm == acaNone ||
                         (BLOBDescriptor.CompressionMode == def.BLOBCompressionMode() &&
                          BLOBDescriptor.BlockSize == def.BLOBBlockSize()));
  THandle h;
  if (sameForm) {
    h = FBLOBs.Create(Cursor, static_cast<int32_t>(BLOBDescriptor.NumBlocks),
                      BLOBDescriptor.UncompressedSize, size);
    std::memcpy(FBLOBs.Data(h) + TQVTMemoryBLOBStore::kBlockHeaderSize, pBlobData,
                static_cast<size_t>(size));
  } else {
    // Block size and compression are not stored with a value: a form made by
    // other settings is decoded and compressed again by this field's.
    TQVTMemoryStream source;
    source.Write(pBlobData, static_cast<int32_t>(size));
    source.Seek(0, soBeginning);
    TQVTBLOBDescriptor from = BLOBDescriptor;
    from.StartPosition = 0;
    // Reads through source and does not copy it, so source is declared first and outlives it.
    TQVTCompressedBLOBStream decoded(&source, from, false, false);
    TQVTMemoryBLOBStream target(std::make_unique<TQVTTemporaryStream>(true),
                                FieldDescriptor(FieldNo), true);
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
      const int32_t n = decoded.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
      if (n <= 0) break;
      target.Write(chunk.data(), n);
    }
    h = StoreCompressedForm(
        Cursor, target.UnderlyingStream(),
        static_cast<int32_t>(target.CompressedBLOBStream()->BLOBDescriptor().NumBlocks),
        target.GetSize());
  }
  // Both branches have a finished block by now, so a failure in decoding or copying leaves the
  // field with its old value.
  ReleaseOldValue(RecordBuffer, FieldNo, Cursor);
  StoreHandle(RecordBuffer, FieldNo, h);
}

void TQVTMemoryTableData::FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                             uint8_t* RecordBuffer,
                                             TQVTBLOBDescriptor& BLOBDescriptor,
                                             uint8_t*& pBlobData) {
  if (pBlobData == nullptr) return;
  void* p = pBlobData;
  // The caller's pointer is cleared before the memory is freed, so a second call with it returns
  // at the test above.
  pBlobData = nullptr;
  MemoryManager().FreeAndNillMem(p);
}

}  // namespace qvt
