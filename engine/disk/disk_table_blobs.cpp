// The BLOB paths of the disk table (see disk_table_data.h).
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/stream_io.h"
#include "engine/core/temporary_stream.h"
#include "engine/disk/blob_image_hand_over.h"
#include "engine/disk/disk_blob_errors.h"
#include "engine/disk/disk_blob_stream.h"
#include "engine/disk/disk_table_data.h"
#include "engine/meta/record_layout.h"

namespace qvt {

namespace {

// The in-memory area of a BLOB field: the stored location, then the handle
// of the field's cache entry.
constexpr int32_t kHandleOffset = TQVTPageItemID::kEncodedLength;
// The location of a field without a value. PrepareBlobFields relies on NamesStoredValue being
// false for it when it sets the null flag and decides whether anything has to be removed.
const TQVTPageItemID kNoValue(-1, 0xFFFF);

TQVTPageItemID LocationIn(const uint8_t* Record, const TQVTFieldDef& Field) {
  return TQVTPageItemID::DecodeFrom(Record + Field.MemoryOffset());
}
void SetLocation(uint8_t* Record, const TQVTFieldDef& Field, TQVTPageItemID Location) {
  Location.EncodeTo(Record + Field.MemoryOffset());
}
// The handle lies directly behind the location in the same field area. 0 is written when the
// buffer names no entry.
uint32_t HandleIn(const uint8_t* Record, const TQVTFieldDef& Field) {
  return DecodeFixed32(Record + Field.MemoryOffset() + kHandleOffset);
}
void SetHandle(uint8_t* Record, const TQVTFieldDef& Field, uint32_t Handle) {
  EncodeFixed32(Record + Field.MemoryOffset() + kHandleOffset, Handle);
}

// The whole of Stream (from position 0) into a byte vector.
std::vector<uint8_t> ReadWhole(TQVTStream& Stream) {
  const int64_t size = Stream.GetSize();
  // A negative size allocates nothing and skips the loop, and the comparison at the end then
  // raises instead of asking for a huge vector.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  Stream.Seek(0, soBeginning);
  int64_t done = 0;
  while (done < size) {
    // Read counts in int32_t, so larger streams are taken in pieces of at most 1 GiB.
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    const int32_t n = Stream.Read(bytes.data() + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  // A stream that ends early raises; a shortened image would otherwise be stored as if it were
  // complete.
  if (done != size) QVTRaise(kQVTErrBlobStreamRead, kQVTMsgBlobRead);
  return bytes;
}

}  // namespace

// The common gate of the BLOB paths: a table without a BLOB manager, a field number out of range
// and a field of another type all raise the same error. Code behind it can use the definition
// without further checks.
const TQVTFieldDef& TQVTDiskTableData::BlobField(int32_t FieldNo) const {
  if (!FBlobManager || !FFieldManager) QVTRaise(kQVTErrBlobNil, kQVTMsgBlobNil);
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  if (FieldNo < 0 || FieldNo >= defs.Count() || !defs.Items(FieldNo)->IsBlob())
    QVTRaise(kQVTErrBlobNil, kQVTMsgBlobNil);
  return *defs.Items(FieldNo);
}

// Gives only the settings of the field. NumBlocks and UncompressedSize belong to a particular
// value and are filled in by the caller.
TQVTBLOBDescriptor TQVTDiskTableData::FieldBlobDescriptor(int32_t FieldNo) const {
  const TQVTFieldDef& def = BlobField(FieldNo);
  // The block size divides a value into blocks, so a definition with 0 is refused before a stream
  // is built from it.
  if (def.BLOBBlockSize() == 0) QVTRaise(kQVTErrBlobBlockSizeZero, kQVTMsgBlobBlockSizeZero);
  TQVTBLOBDescriptor d;
  d.BlockSize = def.BLOBBlockSize();
  d.CompressionAlgorithm = def.BLOBCompressionAlgorithm();
  d.CompressionMode = def.BLOBCompressionMode();
  d.StartPosition = 0;
  return d;
}

// Finds the entry by the handle in Record, not by field or session. Callers take a null result to
// mean that the buffer has no value of its own.
TQVTDiskBLOBCache* TQVTDiskTableData::BlobCacheOf(const uint8_t* Record, int32_t FieldNo) const {
  return FBlobManager->FindBlobCache(HandleIn(Record, BlobField(FieldNo)));
}

const TQVTDiskBLOBCache* TQVTDiskTableData::BlobValueOf(int32_t SessionID, const uint8_t* Record,
                                                        int32_t FieldNo, bool ToInsert,
                                                        TQVTDiskBLOBCache& Scratch,
                                                        int32_t ReadErrorCode) {
  // Looks for the value in a fixed order: the null flag, the buffer's cache entry, then the pages.
  // The result points either to the cache entry or to Scratch, so the caller must keep Scratch
  // alive while using it and must not release the entry meanwhile.
  const TQVTFieldDef& def = BlobField(FieldNo);
  if (IsFieldNull(Record, FieldNo)) return nullptr;
  // The entry comes before the stored value, so a cursor reads back what it has written but not
  // yet posted.
  if (const TQVTDiskBLOBCache* entry = BlobCacheOf(Record, FieldNo)) return entry;
  // A record being inserted has nothing stored yet; a location in its buffer can only come from
  // another record.
  if (ToInsert) return nullptr;
  const TQVTPageItemID at = LocationIn(Record, def);
  if (!TQVTDiskBlobManager::NamesStoredValue(at)) return nullptr;
  if (!FBlobManager->ReadStoredBlob(SessionID, at, Scratch))
    QVTRaise(ReadErrorCode, kQVTMsgBlobRead);
  return &Scratch;
}

void TQVTDiskTableData::InstallBlobValue(TQVTTableCursor* Cursor, uint8_t* Record, int32_t FieldNo,
                                         int32_t NumBlocks, int64_t UncompressedSize,
                                         std::vector<uint8_t> Image) {
  const TQVTFieldDef& def = BlobField(FieldNo);
  // Checked before the cache or the record is touched, so a bad size leaves both as they were.
  if (NumBlocks < 0 || UncompressedSize < 0)
    QVTRaise(kQVTErrBlobInvalidSize, kQVTMsgBlobInvalidSize);
  TQVTDiskBLOBCache* old = BlobCacheOf(Record, FieldNo);
  // The new entry is filled before the old one is released. If creating it raises, the record
  // still names the value it had.
  TQVTDiskBLOBCache* entry = FBlobManager->NewBlobCache(Cursor);
  entry->NumBlocks = NumBlocks;
  entry->UncompressedSize = UncompressedSize;
  entry->BlobData = std::move(Image);
  // Marks the value as unposted: PrepareBlobFields stores only entries with this flag or copies
  // for an insert, and ClearBLOBFieldInRecordBuffer leaves such entries alone.
  entry->Modified = true;
  FBlobManager->ReleaseBlobCache(old);
  SetHandle(Record, def, entry->Handle);
  // An empty value is kept as null, yet its modified entry remains. That entry is how the next
  // edit learns that the stored value has to go.
  SetFieldNull(Record, FieldNo, UncompressedSize == 0);
}

bool TQVTDiskTableData::ReadStoredRecord(int32_t SessionID, TQVTPageItemID RecordID,
                                         std::vector<uint8_t>& Buffer) {
  Buffer.assign(static_cast<size_t>(FRecordManager->RecordBufferSize()), 0);
  TQVTNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = RecordID;
  info.RecordBuffer = Buffer.data();
  try {
    // Errors of the engine become false, the same answer as for a record that was not found.
    FRecordManager->GetRecordBuffer(SessionID, info);
  } catch (const EQVTException&) {
    return false;
  }
  // The ID is compared as well, so a read that ended on a different record does not count as
  // success.
  return info.GetRecordResult == grrOK && info.RecordID == RecordID;
}

// --- the table's slots -------------------------------------------------------------------------

std::unique_ptr<TQVTStream> TQVTDiskTableData::InternalCreateBlobStream(TQVTTableCursor* Cursor,
                                                                        bool ToInsert,
                                                                        int32_t FieldNo,
                                                                        TQVTBLOBOpenMode OpenMode) {
  TQVTTableLock lock(*this);
  // Comes before the open mode is looked at, so a wrong field number or a zero block size raises
  // for writing too.
  TQVTBLOBDescriptor d = FieldBlobDescriptor(FieldNo);
  auto underlying = std::make_unique<TQVTTemporaryStream>(FDisableTempFiles);
  const uint8_t* buffer = Cursor ? Cursor->CursorFields().CurrentRecordBuffer : nullptr;
  // Writing starts from an empty stream, not from the old value. A null field or a missing buffer
  // gives the same empty stream for reading.
  if (OpenMode == bomWrite || buffer == nullptr || IsFieldNull(buffer, FieldNo))
    return std::make_unique<TQVTDiskBLOBStream>(std::move(underlying), d, true);
  // Declared outside the bracket because value may point into it after the bracket has ended.
  TQVTDiskBLOBCache scratch;
  const TQVTDiskBLOBCache* value = nullptr;
  if (!ReadBracketOf(Cursor, [&] {
        value = BlobValueOf(SessionOf(Cursor), buffer, FieldNo, ToInsert, scratch,
                            kQVTErrBlobStreamRead);
      }))
    QVTRaise(kQVTErrBlobStreamRead, kQVTMsgBlobRead);
  if (value == nullptr) return std::make_unique<TQVTDiskBLOBStream>(std::move(underlying), d, true);
  if (value->NumBlocks < 0 || value->UncompressedSize < 0)
    QVTRaise(kQVTErrBlobInvalidSize, kQVTMsgBlobInvalidSize);
  const int64_t size = static_cast<int64_t>(value->BlobData.size());
  // The image is copied as stored, still compressed, in pieces that fit an int32_t count. The
  // stream then has its own copy and does not depend on the cache entry or on scratch.
  for (int64_t done = 0; done < size;) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    SaveDataToStream(value->BlobData.data() + done, chunk, underlying.get(), kQVTErrBlobStreamRead);
    done += chunk;
  }
  underlying->Seek(0, soBeginning);
  // The settings in d come from the field and the counts from the value. The two fit together
  // because images are brought to the field's settings before they are installed.
  d.NumBlocks = value->NumBlocks;
  d.UncompressedSize = value->UncompressedSize;
  return std::make_unique<TQVTDiskBLOBStream>(std::move(underlying), d, false);
}

void TQVTDiskTableData::WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                                     TQVTStream* BLOBStream) {
  TQVTTableLock lock(*this);
  // A stream that was only read changes nothing: the field keeps its value and no entry is made.
  if (BLOBStream == nullptr || !BLOBStream->Modified()) return;
  uint8_t* buffer = Cursor ? Cursor->CursorFields().CurrentRecordBuffer : nullptr;
  if (buffer == nullptr) QVTRaise(kQVTErrBlobNil, kQVTMsgBlobNil);
  const TQVTBLOBDescriptor settings = FieldBlobDescriptor(FieldNo);
  auto* own = dynamic_cast<TQVTDiskBLOBStream*>(BLOBStream);
  std::unique_ptr<TQVTDiskBLOBStream> converted;
  // The image can be taken over unchanged only if the stream is of the disk table's own kind and
  // was compressed by settings that match the field's.
  if (own == nullptr ||
      !CanHandOverBlobImage(own->CompressedBLOBStream()->BLOBDescriptor(), settings)) {
    // Another kind of stream, or one made with other settings: its bytes are
    // the value, compressed here by the field's settings.
    converted = std::make_unique<TQVTDiskBLOBStream>(
        std::make_unique<TQVTTemporaryStream>(FDisableTempFiles), settings, true);
    // The caller's stream is read from the start and then put back where it stood.
    const int64_t position = BLOBStream->GetPosition();
    BLOBStream->Seek(0, soBeginning);
    std::vector<uint8_t> chunk(256 * 1024);
    for (;;) {
      const int32_t n = BLOBStream->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
      if (n <= 0) break;
      converted->Write(chunk.data(), n);
    }
    BLOBStream->Seek(position, soBeginning);
    own = converted.get();
  }
  const TQVTBLOBDescriptor& d = own->CompressedBLOBStream()->BLOBDescriptor();
  // This is the compressed image, while GetSize below gives the length of the value before
  // compression. An entry needs both.
  std::vector<uint8_t> image = ReadWhole(*own->UnderlyingStream());
  InstallBlobValue(Cursor, buffer, FieldNo, static_cast<int32_t>(d.NumBlocks), own->GetSize(),
                   std::move(image));
}

void TQVTDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  TQVTTableLock lock(*this);
  if (!FBlobManager || RecordBuffer == nullptr) return;
  const TQVTFieldDef& def = BlobField(FieldNo);
  TQVTDiskBLOBCache* entry = BlobCacheOf(RecordBuffer, FieldNo);
  // A modified entry is a value the user has not posted yet, so it stays. Only entries that can be
  // read again from the pages are dropped.
  if (entry == nullptr || entry->Modified) return;
  FBlobManager->ReleaseBlobCache(entry);
  SetHandle(RecordBuffer, def, 0);
}

void TQVTDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  TQVTTableLock lock(*this);
  if (!FBlobManager || Buffer == nullptr || !FFieldManager) return;
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    if (!defs.Items(i)->IsBlob()) continue;
    // Here modified entries go too, so unposted values in this buffer are lost. The handle is
    // zeroed so that the buffer does not name a released entry.
    FBlobManager->ReleaseBlobCache(BlobCacheOf(Buffer, i));
    SetHandle(Buffer, *defs.Items(i), 0);
  }
}

void TQVTDiskTableData::GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                          uint8_t* RecordBuffer, TQVTBLOBDescriptor& BLOBDescriptor,
                                          uint8_t*& pBlobData) {
  TQVTTableLock lock(*this);
  // The outputs are reset before the first check, so a null field returns an empty descriptor and
  // no image.
  BLOBDescriptor = TQVTBLOBDescriptor();
  pBlobData = nullptr;
  if (RecordBuffer == nullptr) QVTRaise(kQVTErrBlobNil, kQVTMsgBlobNil);
  const TQVTFieldDef& def = BlobField(FieldNo);
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  TQVTDiskBLOBCache scratch;
  const TQVTDiskBLOBCache* value = nullptr;
  if (!ReadBracketOf(Cursor, [&] {
        value = BlobValueOf(SessionOf(Cursor), RecordBuffer, FieldNo, false, scratch,
                            kQVTErrBlobDirectRead);
      }))
    QVTRaise(kQVTErrBlobDirectRead, kQVTMsgBlobRead);
  BLOBDescriptor.BlockSize = def.BLOBBlockSize();
  BLOBDescriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm();
  BLOBDescriptor.CompressionMode = def.BLOBCompressionMode();
  // The caller still learns the field's settings when there is no value behind the location.
  if (value == nullptr) return;
  BLOBDescriptor.NumBlocks = value->NumBlocks;
  BLOBDescriptor.UncompressedSize = value->UncompressedSize;
  const int64_t size = static_cast<int64_t>(value->BlobData.size());
  if (size == 0) return;
  // The block belongs to copy until Release hands it to the caller, who gives it back through
  // FreeDirectBlobData. It comes from the memory manager because SetDirectBlobData asks the
  // manager for its length.
  TQVTMemoryBlock copy(size);
  std::memcpy(copy.Get(), value->BlobData.data(), static_cast<size_t>(size));
  pBlobData = static_cast<uint8_t*>(copy.Release());
}

void TQVTDiskTableData::SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo,
                                          uint8_t* RecordBuffer, TQVTBLOBDescriptor& BLOBDescriptor,
                                          uint8_t*& pBlobData) {
  TQVTTableLock lock(*this);
  if (RecordBuffer == nullptr) QVTRaise(kQVTErrBlobNil, kQVTMsgBlobNil);
  const TQVTBLOBDescriptor settings = FieldBlobDescriptor(FieldNo);
  // The length is not passed in, so pBlobData must be the start of a block from the memory
  // manager.
  const int64_t size = pBlobData == nullptr ? 0 : MemoryManager().GetMemoryBufferSize(pBlobData);
  // A missing image or a zero size installs an empty value, which nulls the field and makes the
  // next edit remove what was stored.
  if (size == 0 || BLOBDescriptor.UncompressedSize == 0) {
    InstallBlobValue(Cursor, RecordBuffer, FieldNo, 0, 0, {});
    return;
  }
  // The upper bound protects the cast to int32_t below; a larger count would be cut to a different
  // number.
  if (BLOBDescriptor.NumBlocks < 0 || BLOBDescriptor.NumBlocks > INT32_MAX ||
      BLOBDescriptor.UncompressedSize < 0)
    QVTRaise(kQVTErrBlobInvalidSize, kQVTMsgBlobInvalidSize);
  TQVTPartialTemporaryBLOBDescriptor value;
  value.NumBlocks = static_cast<int32_t>(BLOBDescriptor.NumBlocks);
  value.UncompressedSize = BLOBDescriptor.UncompressedSize;
  value.CompressedSize = size;
  std::vector<uint8_t> image(pBlobData, pBlobData + size);
  // With other settings the image is made anew, and value goes along because the block count can
  // change: 20000 bytes are 5 blocks of 4096 but 3 of 8192. The counts are therefore taken from
  // value afterwards, not from the caller's descriptor.
  if (!CanHandOverBlobImage(BLOBDescriptor, settings))
    image = HandOverBlobImage(BLOBDescriptor, settings, value, image);
  InstallBlobValue(Cursor, RecordBuffer, FieldNo, value.NumBlocks, value.UncompressedSize,
                   std::move(image));
}

void TQVTDiskTableData::FreeDirectBlobData(TQVTTableCursor*, int32_t, uint8_t*, TQVTBLOBDescriptor&,
                                           uint8_t*& pBlobData) {
  if (pBlobData == nullptr) return;
  void* p = pBlobData;
  // The caller's pointer is cleared before the block is freed, and a second call with it returns
  // at once.
  pBlobData = nullptr;
  MemoryManager().FreeAndNillMem(p);
}

// --- the edits ---------------------------------------------------------------------------------

void TQVTDiskTableData::PrepareBlobFields(TQVTTableCursor* Cursor, const uint8_t* Stored,
                                          std::vector<TBlobFieldChange>& Changes) {
  // Runs before the record is written. Stored is the record as it is on disk, or null for an
  // insert. Each BLOB field ends with a location that the new record can carry, and Changes holds
  // what SettleBlobFields needs to finish or undo the work.
  Changes.clear();
  if (!FBlobManager || !FFieldManager->BlobFieldsPresent()) return;
  const int32_t session = SessionOf(Cursor);
  uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQVTFieldDef& def = *defs.Items(i);
    if (!def.IsBlob()) continue;
    TBlobFieldChange change;
    change.FieldNo = i;
    // Location, handle and null flag are saved before the buffer is changed, so a failed edit can
    // give the user's unposted value back.
    std::memcpy(change.Area, buffer + def.MemoryOffset(), sizeof change.Area);
    change.WasNull = IsFieldNull(buffer, i);
    change.New = kNoValue;
    // Added before anything is stored. If StoreBlob raises, this field is already in the list with
    // New at kNoValue, so undoing restores its area and removes nothing.
    Changes.push_back(change);
    TBlobFieldChange& c = Changes.back();

    const TQVTPageItemID stored =
        Stored != nullptr && !IsFieldNull(Stored, i) ? LocationIn(Stored, def) : kNoValue;
    const TQVTDiskBLOBCache* entry = BlobCacheOf(buffer, i);
    TQVTDiskBLOBCache scratch;
    const TQVTDiskBLOBCache* value = nullptr;  // a value to store
    bool replaces = true;                      // the stored value goes
    // The modified entry is tested before the null flag, because an emptied value has both. It
    // then stores nothing, and the old value is still replaced.
    if (entry != nullptr && entry->Modified) {
      value = entry;
    } else if (IsFieldNull(buffer, i)) {
      value = nullptr;
    } else if (Stored != nullptr) {
      // Unchanged: the record keeps what is stored, whatever location a copy
      // of the buffer may carry.
      replaces = false;
      SetLocation(buffer, def, stored);
      SetFieldNull(buffer, i, !TQVTDiskBlobManager::NamesStoredValue(stored));
    } else {
      // An insert of a value read from another record: the new record gets a
      // copy of its own.
      value = BlobValueOf(session, buffer, i, false, scratch, kQVTErrBlobStreamRead);
    }
    if (replaces) {
      if (value != nullptr && value->UncompressedSize > 0)
        c.New = FBlobManager->StoreBlob(session, *value);
      // The old value is only noted here and removed later by RemovePendingBlobs, so it is still
      // on its pages while the record is being written. Going from 10000 bytes to empty leaves New
      // at kNoValue and queues the old location.
      if (TQVTDiskBlobManager::NamesStoredValue(stored)) FPendingBlobRemovals.push_back(stored);
      SetLocation(buffer, def, c.New);
      SetFieldNull(buffer, i, !TQVTDiskBlobManager::NamesStoredValue(c.New));
    }
    // The buffer names no entry while the edit runs (copies of it made for
    // filters release what they name).
    SetHandle(buffer, def, 0);
  }
}

void TQVTDiskTableData::SettleBlobFields(TQVTTableCursor* Cursor,
                                         std::vector<TBlobFieldChange>& Changes, bool Done,
                                         bool Removable) {
  if (Changes.empty()) return;
  uint8_t* buffer = Cursor->CursorFields().CurrentRecordBuffer;
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  for (TBlobFieldChange& c : Changes) {
    const TQVTFieldDef& def = *defs.Items(c.FieldNo);
    // Read from the saved area, since PrepareBlobFields set the handle in the buffer to 0.
    const uint32_t handle = DecodeFixed32(c.Area + kHandleOffset);
    if (Done) {
      // The buffer now mirrors the stored record; its entries are done with.
      FBlobManager->ReleaseBlobCache(FBlobManager->FindBlobCache(handle));
      continue;
    }
    if (Removable && TQVTDiskBlobManager::NamesStoredValue(c.New)) {
      // An error while removing the new value is swallowed, so the remaining fields are still
      // restored.
      try {
        FBlobManager->RemoveStoredBlob(SessionOf(Cursor), c.New);
      } catch (const EQVTException&) {
      }
    }
    // Brings back the handle together with the location, so the buffer names its unposted entry
    // again and the edit can be repeated.
    std::memcpy(buffer + def.MemoryOffset(), c.Area, sizeof c.Area);
    SetFieldNull(buffer, c.FieldNo, c.WasNull);
  }
  Changes.clear();
}

void TQVTDiskTableData::RemovePendingBlobs(int32_t SessionID) {
  std::vector<TQVTPageItemID> pending;
  // The list is emptied before the first removal. If one raises, a later call does not try the
  // same locations again.
  pending.swap(FPendingBlobRemovals);
  for (TQVTPageItemID at : pending) FBlobManager->RemoveStoredBlob(SessionID, at);
}

void TQVTDiskTableData::RemoveAllBlobs(int32_t SessionID) {
  if (!FBlobManager || !FFieldManager->BlobFieldsPresent()) return;
  const TQVTFieldDefs& defs = FFieldManager->FieldDefs();
  // A buffer of its own keeps the walk from disturbing the record of any cursor.
  std::vector<uint8_t> record(static_cast<size_t>(FRecordManager->RecordBufferSize()), 0);
  TQVTNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.RecordBuffer = record.data();
  info.FirstPosition = true;
  for (;;) {
    FRecordManager->GetRecordBuffer(SessionID, info);
    // Any result other than grrOK ends the walk, the end of the table included.
    if (info.GetRecordResult != grrOK) break;
    for (int32_t i = 0; i < defs.Count(); ++i) {
      if (!defs.Items(i)->IsBlob() || IsFieldNull(record.data(), i)) continue;
      TQVTPageItemID at = LocationIn(record.data(), *defs.Items(i));
      // Frees the values only; the records still name them, so the caller has to discard the
      // records as well.
      FBlobManager->RemoveStoredBlob(SessionID, at);
    }
  }
}

}  // namespace qvt
