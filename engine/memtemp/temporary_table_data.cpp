/*
 * Runs a temporary table: building its structure, inserting rows, numbering them and keeping BLOB
 * values. Field, index and record managers work over one page manager, and BLOB values go to a
 * separate store, while the record buffer holds just the position of a value's entry there.
 * Writing a value appends an entry and then stores its position; reading goes from the position to
 * the entry and on to its data. The methods that create, empty or edit the table or move BLOB data
 * to or from the store hold the table lock throughout, and helpers such as BLOBFile and
 * ReleaseBLOBStore rely on that.
 */
#include "engine/memtemp/temporary_table_data.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/compress/blob_image_hand_over.h"
#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/memtemp/temporary_blob_stream.h"
#include "engine/memtemp/temporary_errors.h"
#include "engine/meta/record_layout.h"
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
  // A plain pointer to the object FPages owns. It has to be set again whenever FPages is replaced,
  // as CreateTable does, or it would point to a destroyed manager.
  FPageManager = FPages.get();
}

TQVTTemporaryTableData::~TQVTTemporaryTableData() {
  // The managers reach the page manager: they go first.
  FreeManagers();
}

// --- managers -------------------------------------------------------------------------------

void TQVTTemporaryTableData::CreateFieldManager(const TQVTFieldDefs& FieldDefs) {
  // The old manager is destroyed before its successor is built, so the two never exist side by
  // side for one table. The base call comes last and finds the new manager in place.
  FFieldManager.reset();
  FFieldManager = std::make_unique<TQVTBaseFieldManager>(this);
  TQVTTableData::CreateFieldManager(FieldDefs);
}

void TQVTTemporaryTableData::CreateIndexManager(const TQVTIndexDefs& IndexDefs) {
  FIndexManager.reset();
  // The index manager keeps to the page manager it is given here, so it must be rebuilt after
  // FPages is replaced.
  FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, FPages.get());
  TQVTTableData::CreateIndexManager(IndexDefs);
}

void TQVTTemporaryTableData::CreateConstraintManager(const TQVTConstraintDefs& ConstraintDefs) {
  FConstraintManager.reset();
  TQVTTableData::CreateConstraintManager(ConstraintDefs);
}

void TQVTTemporaryTableData::CreateRecordManager() {
  FRecordManager.reset();
  // The record size comes from the field definitions, so the field manager has to exist before
  // this runs. The spill settings are passed at construction; changing the flags later does not
  // pass them on to this manager.
  FRecordManager = std::make_unique<TQVTTemporaryRecordManager>(
      FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), FRecordsPerPage, FAllocRecordsBy,
      FDisableTempFiles, FEncryptSpillFiles);
}

// --- pages ----------------------------------------------------------------------------------

void TQVTTemporaryTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // InTransaction plays no part: the session's page changes are applied at once either way.
  FPages->ApplyChanges(SessionID);
}

void TQVTTemporaryTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  FPages->CancelChanges(SessionID);
}

void TQVTTemporaryTableData::ReleaseBLOBStore() {
  if (!FBLOBFile) return;
  // The end position is read before the store goes, because CreateTable and BLOBFile pass it to
  // the next store's constructor: after a store that ended at 5000, the next one is given 5000.
  // Without a store, the number saved earlier stays.
  FNextBLOBPosition = FBLOBFile->EndPosition();
  FBLOBFile.reset();
}

// --- table operations -----------------------------------------------------------------------

void TQVTTemporaryTableData::CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                                         const TQVTIndexDefs& IndexDefs,
                                         const TQVTConstraintDefs& ConstraintDefs) {
  TQVTTableLock lock(*this);
  // Checked before anything is torn down, so a call without fields leaves the existing table as it
  // was.
  if (FieldDefs.Count() == 0) QVTRaise(kErrTempNoFields, kMsgTempNoFields);
  if (Cursor != nullptr) {
    FTableName = Cursor->CursorFields().TableName;
    // A cursor that keeps its data in memory keeps the table's there too.
    if (Cursor->CursorFields().DisableTempFiles) FDisableTempFiles = true;
  }
  // The old managers reach the old pages: they go before the pages do.
  FreeManagers();
  // Stays false until the last step, so an exception during the rebuild leaves the table marked
  // inactive.
  FActive = false;
  // FDisableTempFiles must be settled by now, since the page manager receives it only here. The
  // flag is set above but not cleared, so one cursor that wants memory only decides it for later
  // rebuilds as well.
  FPages = std::make_unique<TQVTTemporaryPageManager>(FDisableTempFiles, FEncryptSpillFiles);
  FPageManager = FPages.get();
  ReleaseBLOBStore();
  CreateStructuresInMemory(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
  // This needs the field manager, so it comes after the structures are made. A table without BLOB
  // fields gets no store.
  if (FFieldManager->BlobFieldsPresent())
    FBLOBFile = std::make_unique<TQVTTemporaryBLOBStore>(FDisableTempFiles, FEncryptSpillFiles,
                                                         FNextBLOBPosition);
  FActive = true;
}

void TQVTTemporaryTableData::DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) {
  DeleteAndFreeThis(Cursor, DesignMode);
}

void TQVTTemporaryTableData::EmptyTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // The next value written or read makes a new store.
  ReleaseBLOBStore();
  TQVTTableData::EmptyTable(nullptr);
  if (FRecordManager) FRecordManager->Empty(-2);
  // Page changes are applied under the same session number that Empty was given, not under the
  // number of the cursor's session.
  ApplyChanges(-2, false);
}

void TQVTTemporaryTableData::OpenTable(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // Cursor must not be null here, whereas CreateTable accepts a null one and then keeps the table
  // name it has.
  FTableName = Cursor->CursorFields().TableName;
  TQVTTableData::OpenTable(Cursor);
}

void TQVTTemporaryTableData::AddIndex(TQVTIndexDef& IndexDef, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  // The lambda captures by reference, so ChangeAndApply has to run it before it returns; IndexDef
  // and Cursor are the caller's.
  ChangeAndApply(Cursor, [&] { TQVTTableData::AddIndex(IndexDef, Cursor); });
}

void TQVTTemporaryTableData::DeleteIndex(int32_t IndexID, TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  ChangeAndApply(Cursor, [&] { TQVTTableData::DeleteIndex(IndexID, Cursor); });
}

int64_t TQVTTemporaryTableData::GetRecordBitmapSize(int32_t SessionID) {
  // A number of records, not of bytes, and the same for each session; 0 while no record manager
  // exists.
  return FRecordManager ? FRecordManager->RecordCount() : 0;
}

// --- editing --------------------------------------------------------------------------------

bool TQVTTemporaryTableData::InsertRecord(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager) QVTRaise(kErrTempInsertNoManager, kMsgTempNilPointer);
  if (f.CurrentRecordBuffer == nullptr) QVTRaise(kErrTempInsertNoBuffer, kMsgTempNilPointer);
  TQVTPageItemID id;
  // When no record is added, the cursor has not been touched yet and nothing needs undoing.
  if (!FRecordManager->AddRecord(Cursor->SessionID(), f.CurrentRecordBuffer, id)) return false;
  const TQVTPageItemID before = f.CurrentRecordID;
  // The new ID goes into the cursor first, because the bitmap update and the index insert are
  // given nothing but the cursor and must find the new record through it. The old ID is kept so
  // that a failure can restore it.
  f.CurrentRecordID = id;
  try {
    UpdateBitmapAfterEdit(Cursor);
    FIndexManager->InsertRecord(Cursor);
  } catch (...) {
    // The record goes with its keys (EditRecord cancels the page changes).
    TemporaryRecordManager()->CancelAddRecord(id);
    // The failure may have come before, during or after the bitmap update, so an active bitmap is
    // cleared as a whole instead of taking back one entry.
    if (f.RecordBitmap != nullptr && f.RecordBitmap->Active()) f.RecordBitmap->Clear();
    f.CurrentRecordID = before;
    throw;
  }
  // The new record can fall anywhere in the order, so the cursor can no longer claim to stand on
  // the first or last one.
  f.FirstPosition = false;
  f.LastPosition = false;
  ApplyChanges(Cursor->SessionID(), false);
  return true;
}

// --- BLOB values ----------------------------------------------------------------------------

TQVTTemporaryBLOBStore& TQVTTemporaryTableData::BLOBFile(int32_t FieldNo, int32_t Code) {
  // A missing field manager, a number out of range and a field that is not a BLOB raise the same
  // way, with the code the caller chose to tell which operation failed. With 5 fields, 0 to 4
  // pass; the range is tested before Items is called.
  if (!FFieldManager || FieldNo < 0 || FieldNo >= FFieldManager->FieldDefs().Count() ||
      !FFieldManager->FieldDefs().Items(FieldNo)->IsBlob())
    QVTRaise(Code, kMsgTempNilPointer);
  // Makes the store again after EmptyTable has released it. The reference returned holds only
  // until the next ReleaseBLOBStore, so callers use it under the table lock.
  if (!FBLOBFile)
    FBLOBFile = std::make_unique<TQVTTemporaryBLOBStore>(FDisableTempFiles, FEncryptSpillFiles,
                                                         FNextBLOBPosition);
  return *FBLOBFile;
}

// Fills in the field's settings only. NumBlocks and UncompressedSize belong to a particular value,
// and callers that read one add them from its store entry.
TQVTBLOBDescriptor TQVTTemporaryTableData::FieldDescriptor(int32_t FieldNo) const {
  const TQVTFieldDef& def = *FFieldManager->FieldDefs().Items(FieldNo);
  TQVTBLOBDescriptor d;
  d.CompressionAlgorithm = def.BLOBCompressionAlgorithm();
  d.CompressionMode = def.BLOBCompressionMode();
  d.BlockSize =
      def.BLOBBlockSize() > 0 ? def.BLOBBlockSize() : DefaultCompressedBlockSize(d.CompressionMode);
  d.StartPosition = 0;
  return d;
}

// Does not look at the null flag: callers test IsFieldNull first, since a null BLOB field's area
// is zeroed and would read as position 0.
int64_t TQVTTemporaryTableData::StoredPosition(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  return DecodeInt64(RecordBuffer + FFieldManager->FieldDefs().Items(FieldNo)->MemoryOffset());
}

void TQVTTemporaryTableData::StorePosition(uint8_t* RecordBuffer, int32_t FieldNo,
                                           int64_t Position) {
  const TQVTFieldDef& def = *FFieldManager->FieldDefs().Items(FieldNo);
  uint8_t* area = RecordBuffer + def.MemoryOffset();
  // The whole area is cleared before the 8-byte position goes to its start, so no older bytes stay
  // behind it. An area of 12 bytes would end in 4 zero bytes.
  std::memset(area, 0, static_cast<size_t>(def.MemoryDataSize()));
  EncodeInt64(area, Position);
  SetFieldNull(RecordBuffer, FieldNo, false);
}

// Changes the record buffer alone; an entry the field pointed to is not touched in the store.
void TQVTTemporaryTableData::SetBLOBFieldNull(uint8_t* RecordBuffer, int32_t FieldNo) {
  const TQVTFieldDef& def = *FFieldManager->FieldDefs().Items(FieldNo);
  std::memset(RecordBuffer + def.MemoryOffset(), 0, static_cast<size_t>(def.MemoryDataSize()));
  SetFieldNull(RecordBuffer, FieldNo, true);
}

// Each value gets a stream of its own with the table's spill settings and the default limit of 1
// MiB in memory.
std::unique_ptr<TQVTSpillStream> TQVTTemporaryTableData::NewBLOBUnderlying() const {
  return std::make_unique<TQVTSpillStream>(FDisableTempFiles, FEncryptSpillFiles);
}

void TQVTTemporaryTableData::WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                                          TQVTStream* BLOBStream) {
  TQVTTableLock lock(*this);
  TQVTTemporaryBLOBStore& store = BLOBFile(FieldNo, kErrTempBLOBWriteNoStore);
  // An unmodified stream leaves the field as it is, but the field number has been checked by then,
  // so a wrong one raises even when there is nothing to write.
  if (BLOBStream == nullptr || !BLOBStream->Modified()) return;
  uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
  if (buffer == nullptr) QVTRaise(kErrTempBLOBWriteNoStore, kMsgTempNilPointer);
  // An empty value is stored as null, so the two cannot be told apart afterwards.
  if (BLOBStream->GetSize() == 0) {
    SetBLOBFieldNull(buffer, FieldNo);
    return;
  }
  const TQVTBLOBDescriptor field = FieldDescriptor(FieldNo);
  auto* own = dynamic_cast<TQVTTemporaryBLOBStream*>(BLOBStream);
  std::unique_ptr<TQVTTemporaryBLOBStream> converted;
  // A stream of the table's own kind whose settings match the field's already holds the finished
  // image, which is appended without compressing again. The null test must come first, because the
  // second one uses own.
  if (own == nullptr ||
      !CanHandOverBlobImage(own->CompressedBLOBStream()->BLOBDescriptor(), field)) {
    // Another kind of stream, or an image made under other settings: its
    // bytes are the value, compressed again by this field's settings.
    converted = std::make_unique<TQVTTemporaryBLOBStream>(NewBLOBUnderlying(), field, true);
    // The caller's position is saved, the value is copied from its start and the position is put
    // back. In 64 KiB pieces, 150000 bytes go as 65536, 65536 and 18928.
    const int64_t position = BLOBStream->GetPosition();
    BLOBStream->Seek(0, soBeginning);
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
      const int32_t n = BLOBStream->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
      if (n <= 0) break;
      converted->Write(chunk.data(), n);
    }
    BLOBStream->Seek(position, soBeginning);
    // From here on own points into converted, which therefore has to live until Append has read
    // the underlying stream.
    own = converted.get();
  }
  TQVTPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = static_cast<int32_t>(own->CompressedBLOBStream()->BLOBDescriptor().NumBlocks);
  // GetSize of the BLOB stream gives the plain length, while the size of the stream beneath it is
  // the length of the compressed image.
  d.UncompressedSize = own->GetSize();
  d.CompressedSize = own->UnderlyingStream()->GetSize();
  const int64_t at =
      store.Append(d, *own->UnderlyingStream(), kErrTempBLOBWrite, kErrTempBLOBWrite);
  // The buffer changes only after Append has returned, so a write that raises leaves the field's
  // former position in place.
  StorePosition(buffer, FieldNo, at);
}

// The state of the buffer decides between an empty stream and one over the stored value; ToInsert
// is not consulted. The stored image is copied into a stream of its own, so a caller works on that
// copy and the field changes only through WriteBLOBFieldToRecordBuffer or SetDirectBlobData.
std::unique_ptr<TQVTStream> TQVTTemporaryTableData::InternalCreateBlobStream(
    TQVTTableCursor* Cursor, bool ToInsert, int32_t FieldNo, TQVTBLOBOpenMode OpenMode) {
  TQVTTableLock lock(*this);
  TQVTTemporaryBLOBStore& store = BLOBFile(FieldNo, kErrTempBLOBStreamNoStore);
  TQVTBLOBDescriptor d = FieldDescriptor(FieldNo);
  auto underlying = NewBLOBUnderlying();
  const uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
  // An insert buffer that already holds a value (written earlier in the same
  // insert, or copied from another record) reads it like any other.
  if (OpenMode == bomWrite || buffer == nullptr || IsFieldNull(buffer, FieldNo))
    return std::make_unique<TQVTTemporaryBLOBStream>(std::move(underlying), d, true);
  const int64_t at = StoredPosition(buffer, FieldNo);
  const TQVTPartialTemporaryBLOBDescriptor entry =
      store.ReadDescriptor(at, kErrTempBLOBStreamSeek, kErrTempBLOBStreamRead);
  store.ReadData(at, entry, *underlying, kErrTempBLOBStreamRead);
  // The copy was written through this same stream, so it is set back to the start before the BLOB
  // stream takes it over.
  underlying->Seek(0, soBeginning);
  // Only the counts come from the entry; algorithm, mode and block size are the field's. This
  // holds because both ways of writing convert an image made under other settings before it is
  // appended.
  d.NumBlocks = entry.NumBlocks;
  d.UncompressedSize = entry.UncompressedSize;
  return std::make_unique<TQVTTemporaryBLOBStream>(std::move(underlying), d, false);
}

void TQVTTemporaryTableData::GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                               uint8_t* RecordBuffer,
                                               TQVTBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  TQVTTableLock lock(*this);
  TQVTTemporaryBLOBStore& store = BLOBFile(FieldNo, kErrTempDirectBLOBNoStore);
  // The outputs are reset first, so a null field, or an error while reading, leaves a nil pointer
  // and an empty descriptor.
  BLOBDescriptor = TQVTBLOBDescriptor();
  pBlobData = nullptr;
  if (RecordBuffer == nullptr || IsFieldNull(RecordBuffer, FieldNo)) return;
  const int64_t at = StoredPosition(RecordBuffer, FieldNo);
  const TQVTPartialTemporaryBLOBDescriptor entry =
      store.ReadDescriptor(at, kErrTempDirectBLOBSeek, kErrTempDirectBLOBRead);
  TQVTBLOBDescriptor d = FieldDescriptor(FieldNo);
  d.NumBlocks = entry.NumBlocks;
  d.UncompressedSize = entry.UncompressedSize;
  if (entry.CompressedSize > 0) {
    // The block stays with copy until ReadData has succeeded; Release then hands it to the caller,
    // who gives it back through FreeDirectBlobData.
    TQVTMemoryBlock copy(entry.CompressedSize);
    store.ReadData(at, entry, static_cast<uint8_t*>(copy.Get()), kErrTempDirectBLOBRead);
    pBlobData = static_cast<uint8_t*>(copy.Release());
  }
  BLOBDescriptor = d;
}

void TQVTTemporaryTableData::SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                               uint8_t* RecordBuffer,
                                               TQVTBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  TQVTTableLock lock(*this);
  TQVTTemporaryBLOBStore& store = BLOBFile(FieldNo, kErrTempDirectBLOBNoStore);
  if (RecordBuffer == nullptr) QVTRaise(kErrTempDirectBLOBNoStore, kMsgTempNilPointer);
  // The memory manager's size for the block becomes CompressedSize, so pBlobData must be the start
  // of a block from that manager, sized to the image. The block is not freed here and stays the
  // caller's.
  const int64_t size = pBlobData == nullptr ? 0 : MemoryManager().GetMemoryBufferSize(pBlobData);
  if (size == 0 || BLOBDescriptor.UncompressedSize == 0) {
    SetBLOBFieldNull(RecordBuffer, FieldNo);
    return;
  }
  TQVTPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = static_cast<int32_t>(BLOBDescriptor.NumBlocks);
  d.UncompressedSize = BLOBDescriptor.UncompressedSize;
  d.CompressedSize = size;
  // Works on a copy so that the caller's descriptor is not altered. StartPosition is set to 0
  // because FieldDescriptor gives 0 too, and a position says nothing about whether the settings
  // match.
  TQVTBLOBDescriptor from = BLOBDescriptor;
  from.StartPosition = 0;
  int64_t at;
  if (CanHandOverBlobImage(from, FieldDescriptor(FieldNo))) {
    at = store.Append(d, pBlobData, kErrTempDirectBLOBWriteDescriptor, kErrTempDirectBLOBWriteData);
  } else {
    // The blocks can only be read under the settings they were made with:
    // the value is decoded and compressed again by this field's.
    const std::vector<uint8_t> image = HandOverBlobImage(
        from, FieldDescriptor(FieldNo), d, std::vector<uint8_t>(pBlobData, pBlobData + size));
    at = store.Append(d, image.data(), kErrTempDirectBLOBWriteDescriptor,
                      kErrTempDirectBLOBWriteData);
  }
  // Reached by both branches once Append has returned, so an error before this leaves RecordBuffer
  // unchanged.
  StorePosition(RecordBuffer, FieldNo, at);
}

void TQVTTemporaryTableData::FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                                uint8_t* RecordBuffer,
                                                TQVTBLOBDescriptor& BLOBDescriptor,
                                                uint8_t*& pBlobData) {
  if (pBlobData == nullptr) return;
  // The caller's pointer is set to nil before the block is freed, which makes a second call return
  // at the test above.
  void* p = pBlobData;
  pBlobData = nullptr;
  MemoryManager().FreeAndNillMem(p);
}

// --- record numbers -------------------------------------------------------------------------

int64_t TQVTTemporaryTableData::InternalGetRecordCount(TQVTTableCursor* Cursor) {
  if (!FRecordManager) QVTRaise(kErrTempRecordCountNoManager, kMsgTempNilPointer);
  return FRecordManager->RecordCount();
}

int64_t TQVTTemporaryTableData::InternalGetRecNo(TQVTTableCursor* Cursor) {
  if (!FRecordManager) QVTRaise(kErrTempGetRecNoNoManager, kMsgTempNilPointer);
  // Record numbers in IDs start at 0 and RecNo at 1: the record numbered 0 is reported as 1.
  return TemporaryRecordNumber(Cursor->CursorFields().CurrentRecordID) + 1;
}

void TQVTTemporaryTableData::InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) {
  if (!FRecordManager) QVTRaise(kErrTempSetRecNoNoManager, kMsgTempNilPointer);
  // With 10 records, 11 is ignored and the cursor stays where it was; 10 selects the record
  // numbered 9, and 0 or a negative number selects the first.
  if (RecNo > FRecordManager->RecordCount()) return;
  Cursor->CursorFields().CurrentRecordID = TemporaryRecordID(RecNo < 1 ? 0 : RecNo - 1);
}

int64_t TQVTTemporaryTableData::LastAutoincValue(int32_t FieldNo, TQVTSequenceSession* Session) {
  // Needs the field manager, so the table's structure must have been created before this is
  // called.
  return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

}  // namespace qvt
