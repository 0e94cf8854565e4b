// The cursor's edit cycle, its exchange of field values with the owner and
// its BLOB streams.
//
// Outcomes of the edit cycle are codes in ErrorCode, never exceptions. A
// change made by another session is found by re-reading the stored record
// into a scratch buffer and comparing it with what the owner saw: the
// current buffer (edit, delete) or the edit copy (post). The re-read ignores
// the view's restrictions, so that a record outside a filter is never taken
// for a deleted one.
//
// Locks: every step holds the table object's lock. In a multi-user session
// on a shared table the edit's table and record locks are tracked by the
// cursor (FEditTableLocked, FEditRecordLocked) and released exactly once, by
// post, cancel, a new edit or a delete. The retries of post and delete take
// the table lock one try at a time and release the table object's lock
// (which is the database object's) while they sleep; the lock manager's own
// retries (edit, record locks, BLOB reads) release it in their wait.
#include <algorithm>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/meta/record_layout.h"
#include "engine/session/cursor.h"
#include "engine/session/session.h"
#include "engine/session/session_errors.h"
#include "engine/table/constraint_manager.h"
#include "engine/table/database_data.h"
#include "engine/table/file_database.h"
#include "engine/table/locking_table.h"
#include "engine/types/extended.h"
#include "engine/types/field_types.h"
#include "platform/data/field_type.h"
#include "platform/os/clock.h"
#include "platform/os/settings.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

// Clears a cursor's view restrictions for a scope, so that a read by record
// identifier finds the record whatever the filters and ranges say.
class TQVTUnrestrictedScope {
 public:
  explicit TQVTUnrestrictedScope(TQVTCursorFields& Fields)
      : FFields(Fields),
        FFilterExpression(Fields.FilterExpression),
        FSQLFilterExpression(Fields.SQLFilterExpression),
        FFilterRecord(std::move(Fields.FilterRecord)),
        FRangeStart(Fields.RangeStartBuffer),
        FRangeEnd(Fields.RangeEndBuffer),
        FDistinct(Fields.DistinctFieldCount) {
    Fields.FilterExpression = nullptr;
    Fields.SQLFilterExpression = nullptr;
    Fields.FilterRecord = nullptr;
    Fields.RangeStartBuffer = nullptr;
    Fields.RangeEndBuffer = nullptr;
    Fields.DistinctFieldCount = 0;
  }
  ~TQVTUnrestrictedScope() {
    FFields.FilterExpression = FFilterExpression;
    FFields.SQLFilterExpression = FSQLFilterExpression;
    FFields.FilterRecord = std::move(FFilterRecord);
    FFields.RangeStartBuffer = FRangeStart;
    FFields.RangeEndBuffer = FRangeEnd;
    FFields.DistinctFieldCount = FDistinct;
  }
  TQVTUnrestrictedScope(const TQVTUnrestrictedScope&) = delete;
  TQVTUnrestrictedScope& operator=(const TQVTUnrestrictedScope&) = delete;

 private:
  TQVTCursorFields& FFields;
  TQVTSearchExpression* FFilterExpression;
  TQVTSearchExpression* FSQLFilterExpression;
  TQVTFilterRecordFunc FFilterRecord;
  uint8_t* FRangeStart;
  uint8_t* FRangeEnd;
  int32_t FDistinct;
};

// A record buffer of the cursor for a scope.
class TQVTScratchBuffer {
 public:
  explicit TQVTScratchBuffer(TQVTTableCursor& Cursor)
      : FCursor(Cursor), FBuffer(Cursor.AllocateRecordBuffer()) {}
  ~TQVTScratchBuffer() { FCursor.FreeRecordBuffer(FBuffer); }
  TQVTScratchBuffer(const TQVTScratchBuffer&) = delete;
  TQVTScratchBuffer& operator=(const TQVTScratchBuffer&) = delete;
  uint8_t* Get() const { return FBuffer; }

 private:
  TQVTTableCursor& FCursor;
  uint8_t* FBuffer;
};

// A table lock of the cursor released when the scope ends, unless released.
class TQVTTableLockScope {
 public:
  TQVTTableLockScope(TQVTCursor& Cursor, TQVTLockType LockType, bool Active)
      : FCursor(Cursor), FLockType(LockType), FActive(Active) {}
  ~TQVTTableLockScope() {
    if (!FActive) return;
    try {
      FCursor.UnlockTable(FLockType, true);
    } catch (...) {
    }
  }
  TQVTTableLockScope(const TQVTTableLockScope&) = delete;
  TQVTTableLockScope& operator=(const TQVTTableLockScope&) = delete;

 private:
  TQVTCursor& FCursor;
  TQVTLockType FLockType;
  bool FActive;
};

// The declared types whose null reads as an empty value with
// ReadNullStringsAsEmpty.
bool ReadsNullAsEmpty(TQVTAdvancedFieldType Type) {
  return (Type >= aftChar && Type <= aftWideString) || (Type >= aftMemo && Type <= aftGuid);
}

// Bytes of a platform buffer of the field (0: nothing exchanged).
int32_t PlatformDataSize(const TQVTFieldDef& Field) {
  const TQVTBaseFieldType base = Field.BaseFieldType();
  if (IsBlobDataType(base)) return 0;
  if (base == bftSingle || base == bftExtended) return 8;
  if (IsIntegerDataType(base)) {
    // The width of the platform's field type of the declared type.
    int32_t native = 0;
    switch (AdvancedToFieldType(Field.AdvancedFieldType())) {
      case ftSmallint:
      case ftWord:
        native = 2;
        break;
      case ftInteger:
      case ftAutoInc:
        native = 4;
        break;
      case ftLargeint:
        native = 8;
        break;
      default:
        break;
    }
    return std::max(native, Field.MemoryDataSize());
  }
  return Field.MemoryDataSize();
}

// Copies text of Size bytes at Source (not necessarily terminated) into a
// record field area of FieldSize bytes: cut at a character boundary before
// the last character slot, the rest zeroed.
void CopyNarrowText(const uint8_t* Source, uint8_t* Area, int32_t FieldSize) {
  const auto* text = reinterpret_cast<const char*>(Source);
  // The buffer holds FieldSize bytes: a character that the last slot would
  // split is seen whole, so that the cut falls before it.
  const size_t limit = FieldSize > 0 ? static_cast<size_t>(FieldSize - 1) : 0;
  const size_t length = strnlen(text, static_cast<size_t>(std::max(FieldSize, 0)));
  const size_t n = Utf8PrefixLength(std::string_view(text, length), limit);
  std::memset(Area, 0, static_cast<size_t>(FieldSize));
  std::memcpy(Area, Source, n);
}

void CopyWideText(const uint8_t* Source, uint8_t* Area, int32_t FieldSize) {
  const size_t slots = FieldSize >= 2 ? static_cast<size_t>(FieldSize / 2 - 1) : 0;
  std::u16string text;
  for (size_t i = 0; i < static_cast<size_t>(std::max(FieldSize, 0) / 2); ++i) {
    const char16_t c = static_cast<char16_t>(Source[2 * i] | (Source[2 * i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  const size_t n = Utf16PrefixLength(text, slots);
  std::memset(Area, 0, static_cast<size_t>(FieldSize));
  std::memcpy(Area, Source, n * 2);
}

}  // namespace

// --- field numbers -----------------------------------------------------------------------------

int32_t TQVTCursor::VisibleToFieldNo(int32_t FieldNo, int32_t VisibleCode, int32_t RefCode) const {
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    QVTRaise(VisibleCode, kMsgInvalidFieldNo, FieldNo, FVisibleFieldDefs.Count());
  const int32_t ref = FVisibleFieldDefs.Items(FieldNo)->FieldNoReference();
  if (ref < 0 || ref >= FFieldDefs.Count())
    QVTRaise(RefCode, kMsgInvalidFieldNo, ref, FFieldDefs.Count());
  return ref;
}

// --- field data for the owner --------------------------------------------------------------------

int32_t TQVTCursor::GetFieldDataSize(int32_t FieldNo) const {
  const int32_t no = VisibleToFieldNo(FieldNo, kErrGetFieldDataVisibleNo, kErrGetFieldDataFieldNo);
  return PlatformDataSize(*FFieldDefs.Items(no));
}

bool TQVTCursor::GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer) const {
  const int32_t no = VisibleToFieldNo(FieldNo, kErrGetFieldDataVisibleNo, kErrGetFieldDataFieldNo);
  const uint8_t* record = RecordBuffer != nullptr ? RecordBuffer : FFields.CurrentRecordBuffer;
  if (record == nullptr) QVTRaise(kErrGetFieldDataNoBuffer, kMsgCursorNilPointer);
  const TQVTFieldDef& f = *FFieldDefs.Items(no);
  const int32_t size = f.MemoryDataSize();
  if (f.MemoryOffset() < 0 || size < 0 || f.MemoryOffset() + size > FFields.BookmarkOffset)
    QVTRaise(kErrGetFieldDataCopy, kMsgGetFieldDataCopy, no, f.MemoryOffset(), size);
  const bool blob = IsBlobDataType(f.BaseFieldType());
  auto* out = static_cast<uint8_t*>(Buffer);
  if (IsFieldNull(record, no)) {
    if (!Settings().ReadNullStringsAsEmpty || !ReadsNullAsEmpty(f.AdvancedFieldType()))
      return false;
    if (out != nullptr && !blob) std::memset(out, 0, static_cast<size_t>(PlatformDataSize(f)));
    return true;
  }
  if (out == nullptr || blob) return true;
  const uint8_t* area = record + f.MemoryOffset();
  const TQVTBaseFieldType base = f.BaseFieldType();
  if (base == bftSingle) {
    float v;
    std::memcpy(&v, area, sizeof v);
    const double d = v;
    std::memcpy(out, &d, sizeof d);
  } else if (base == bftExtended) {
    const double d = DecodeExtended(area);
    std::memcpy(out, &d, sizeof d);
  } else if (IsIntegerDataType(base)) {
    // Widened to the platform's width: sign-extended or zero-extended.
    const int64_t v = ReadRecordInteger(area, size, IsSignedIntegerDataType(base));
    WriteRecordInteger(out, PlatformDataSize(f), v);
  } else {
    std::memcpy(out, area, static_cast<size_t>(size));
  }
  return true;
}

void TQVTCursor::SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer) {
  const int32_t no = VisibleToFieldNo(FieldNo, kErrSetFieldDataVisibleNo, kErrSetFieldDataFieldNo);
  uint8_t* record = RecordBuffer != nullptr ? RecordBuffer : FFields.CurrentRecordBuffer;
  if (record == nullptr) QVTRaise(kErrSetFieldDataNoBuffer, kMsgCursorNilPointer);
  const TQVTFieldDef& f = *FFieldDefs.Items(no);
  const TQVTBaseFieldType base = f.BaseFieldType();
  // BLOB values go through the BLOB streams.
  if (IsBlobDataType(base)) return;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  const TQVTAdvancedFieldType type = f.AdvancedFieldType();
  const bool narrowText = type == aftChar || type == aftString || type == aftGuid;
  const bool wideText = type == aftWideChar || type == aftWideString;
  if (in == nullptr || (narrowText && in[0] == 0) || (wideText && in[0] == 0 && in[1] == 0)) {
    SetFieldNull(record, no, true);
    return;
  }
  uint8_t* area = record + f.MemoryOffset();
  const int32_t size = f.MemoryDataSize();
  if (base == bftSingle) {
    double d;
    std::memcpy(&d, in, sizeof d);
    const auto v = static_cast<float>(d);
    std::memcpy(area, &v, sizeof v);
  } else if (base == bftExtended) {
    double d;
    std::memcpy(&d, in, sizeof d);
    EncodeExtended(area, d);
  } else if (IsIntegerDataType(base)) {
    // The low bytes of the platform's wider value.
    const int64_t v = ReadRecordInteger(in, PlatformDataSize(f), true);
    WriteRecordInteger(area, size, v);
  } else if (base == bftChar || base == bftVarchar) {
    CopyNarrowText(in, area, size);
  } else if (IsWideStringDataType(base)) {
    CopyWideText(in, area, size);
  } else {
    std::memcpy(area, in, static_cast<size_t>(size));
  }
  SetFieldNull(record, no, false);
}

void TQVTCursor::GetFieldValue(TQVTVariant& Value, int32_t FieldNo, bool DirectAccess) const {
  int32_t no = FieldNo;
  if (DirectAccess) {
    if (FieldNo < 0 || FieldNo >= FFieldDefs.Count())
      QVTRaise(kErrGetFieldValueDirectNo, kMsgInvalidFieldNo, FieldNo, FFieldDefs.Count());
  } else {
    no = VisibleToFieldNo(FieldNo, kErrGetFieldValueVisibleNo, kErrGetFieldValueVisibleNo);
  }
  const uint8_t* record = BufferOr(nullptr);
  const TQVTFieldDef& f = *FFieldDefs.Items(no);
  if (IsFieldNull(record, no)) {
    Value.Clear(f.BaseFieldType());
    return;
  }
  Value.SetData(record + f.MemoryOffset(), f.MemoryDataSize(), f.BaseFieldType(), true);
}

void TQVTCursor::SetFieldValue(const TQVTVariant& Value, int32_t FieldNo, bool DirectAccess,
                               uint8_t* RecordBuffer) {
  int32_t no = FieldNo;
  if (DirectAccess) {
    if (FieldNo < 0 || FieldNo >= FFieldDefs.Count())
      QVTRaise(kErrSetFieldValueDirectNo, kMsgInvalidFieldNo, FieldNo, FFieldDefs.Count());
  } else {
    no = VisibleToFieldNo(FieldNo, kErrSetFieldValueVisibleNo, kErrSetFieldValueVisibleNo);
  }
  SetFieldValue(no, Value, RecordBuffer);
}

void TQVTCursor::CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                                TQVTCursor& DestCursor) {
  int32_t src = SrcFieldNo;
  if (DirectAccess) {
    if (SrcFieldNo < 0 || SrcFieldNo >= FFieldDefs.Count())
      QVTRaise(kErrCopyFieldSourceNo, kMsgInvalidFieldNo, SrcFieldNo, FFieldDefs.Count());
  } else {
    src = VisibleToFieldNo(SrcFieldNo, kErrCopyFieldSourceNo, kErrCopyFieldSourceNo);
  }
  const int32_t dest =
      DestCursor.VisibleToFieldNo(DestFieldNo, kErrCopyFieldDestNo, kErrCopyFieldDestNo);
  const uint8_t* from = BufferOr(nullptr);
  uint8_t* to = DestCursor.BufferOr(nullptr);
  const TQVTFieldDef& s = *FFieldDefs.Items(src);
  const TQVTFieldDef& d = *DestCursor.FFieldDefs.Items(dest);
  const bool srcBlob = s.IsBlob();
  const bool destBlob = d.IsBlob();
  if (IsFieldNull(from, src)) {
    if (destBlob && DestCursor.FTableData != nullptr)
      DestCursor.FTableData->ClearBLOBFieldInRecordBuffer(to, dest);
    SetFieldNull(to, dest, true);
    return;
  }
  if (!srcBlob && !destBlob && s.BaseFieldType() == d.BaseFieldType() &&
      s.MemoryDataSize() == d.MemoryDataSize()) {
    std::memcpy(to + d.MemoryOffset(), from + s.MemoryOffset(),
                static_cast<size_t>(s.MemoryDataSize()));
    SetFieldNull(to, dest, false);
    return;
  }
  if (srcBlob || destBlob) {
    CopyBLOBField(src, dest, DestCursor);
    return;
  }
  TQVTVariant value;
  GetFieldValue(src, value);
  DestCursor.SetFieldValue(dest, value);
}

void TQVTCursor::CopyBLOBField(int32_t SrcFieldNo, int32_t DestFieldNo, TQVTCursor& DestCursor) {
  TQVTTableData* source = FTableData;
  TQVTTableData* target = DestCursor.FTableData;
  if (source == nullptr || target == nullptr)
    QVTRaise(kErrCopyFieldNoDestination, kMsgCursorNilPointer);
  const TQVTFieldDef& s = *FFieldDefs.Items(SrcFieldNo);
  const TQVTFieldDef& d = *DestCursor.FFieldDefs.Items(DestFieldNo);
  uint8_t* from = FFields.CurrentRecordBuffer;
  uint8_t* to = DestCursor.FFields.CurrentRecordBuffer;
  if (s.IsBlob() && d.IsBlob()) {
    // The stored form passes unchanged (the target recompresses only when
    // its field's settings differ). One database object's lock at a time,
    // so that copies in both directions never wait on each other.
    TQVTBLOBDescriptor descriptor;
    uint8_t* data = nullptr;
    {
      TQVTTableLock sourceLock(*source);
      source->GetDirectBlobData(this, SrcFieldNo, from, descriptor, data);
    }
    struct TFree {
      TQVTTableData* Source;
      TQVTCursor* Cursor;
      int32_t FieldNo;
      uint8_t* Record;
      TQVTBLOBDescriptor& Descriptor;
      uint8_t*& Data;
      ~TFree() {
        try {
          TQVTTableLock lock(*Source);
          Source->FreeDirectBlobData(Cursor, FieldNo, Record, Descriptor, Data);
        } catch (...) {
        }
      }
    } release{source, this, SrcFieldNo, from, descriptor, data};
    TQVTTableLock targetLock(*target);
    target->SetDirectBlobData(&DestCursor, DestFieldNo, to, descriptor, data);
    return;
  }
  TQVTVariant value;
  if (s.IsBlob()) {
    // The value's bytes, read through a stream of the source table.
    std::unique_ptr<TQVTStream> stream;
    {
      TQVTTableLock lock(*source);
      stream = source->InternalCreateBlobStream(this, false, SrcFieldNo, bomRead);
    }
    if (!stream) QVTRaise(kErrCreateBLOBNoStream, kMsgCursorNilPointer);
    const int64_t size = stream->GetSize();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    stream->Seek(0, soBeginning);
    int64_t done = 0;
    while (done < size) {
      const int32_t n = stream->Read(bytes.data() + done,
                                     static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30)));
      if (n <= 0) break;
      done += n;
    }
    bytes.resize(static_cast<size_t>(done));
    value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), s.BaseFieldType(), true);
    DestCursor.SetFieldValue(DestFieldNo, value);
    return;
  }
  // Into a BLOB field: the value in the field's storage type, written by the
  // target table as a new value of the field.
  GetFieldValue(SrcFieldNo, value);
  value.Cast(d.BaseFieldType());
  TQVTMemoryStream bytes;
  if (!value.IsNull() && value.DataSize() > 0) bytes.Write(value.pData(), value.DataSize());
  bytes.SetModified(true);
  bytes.Seek(0, soBeginning);
  TQVTTableLock lock(*target);
  target->WriteBLOBFieldToRecordBuffer(&DestCursor, DestFieldNo, &bytes);
}

// --- helpers of the edit cycle -------------------------------------------------------------------

bool TQVTCursor::IsFileTable() const {
  return FDatabaseData != nullptr && dynamic_cast<TQVTFileDatabase*>(FDatabaseData) != nullptr;
}

TQVTLockingTable* TQVTCursor::SharedLockingTable() const {
  if (FSession == nullptr || !FSession->MultiUser() || FTableData == nullptr) return nullptr;
  return dynamic_cast<TQVTLockingTable*>(FTableData);
}

bool TQVTCursor::LockTableInShortTries(TQVTLockType LockType, int32_t Tries, int32_t DelayMs) {
  TQVTDatabaseData* db = FTableData->DatabaseData();
  const int32_t tries = std::max(Tries, 1);
  for (int32_t i = 0; i < tries; ++i) {
    if (LockTable(LockType, 1, 0, true)) return true;
    if (i + 1 == tries) break;
    // Other sessions of this process reach their post or cancel meanwhile.
    const int32_t depth = db != nullptr ? db->ReleaseLockFully() : 0;
    SleepMs(DelayMs);
    if (db != nullptr) db->RetakeLock(depth);
  }
  return false;
}

bool TQVTCursor::ReReadRecord(TQVTPageItemID RecordID, uint8_t* Buffer) {
  TQVTCursorPositionGuard position(this);
  uint8_t* const current = FFields.CurrentRecordBuffer;
  struct TRestoreBuffer {
    TQVTCursorFields& Fields;
    uint8_t* Current;
    ~TRestoreBuffer() { Fields.CurrentRecordBuffer = Current; }
  } restore{FFields, current};
  TQVTUnrestrictedScope unrestricted(FFields);
  FFields.CurrentRecordBuffer = Buffer;
  FFields.FirstPosition = false;
  FFields.LastPosition = false;
  FFields.CurrentRecordID = RecordID;
  return FTableData->GetRecordBuffer(this, grmCurrent) == grrOK;
}

void TQVTCursor::ReleaseEditLocks() {
  TQVTLockingTable* locking =
      FTableData != nullptr ? dynamic_cast<TQVTLockingTable*>(FTableData) : nullptr;
  const int32_t session = FSession != nullptr ? FSession->SessionID() : -1;
  if (FEditRecordLocked) {
    FEditRecordLocked = false;
    if (locking != nullptr) locking->UnlockRecord(this, session, FEditRecordID);
  }
  if (FEditTableLocked) {
    FEditTableLocked = false;
    // ltXIRW stays until the transaction ends.
    if (FEditTableLockType == ltSIRW && FTableData != nullptr) UnlockTable(ltSIRW, true);
  }
}

// --- edit cycle ---------------------------------------------------------------------------------

void TQVTCursor::InternalEdit() {
  TQVTTableData& table = OpenTableData(kErrEditNoTableData);
  TQVTTableLock lock(table);
  FErrorCode = kEditOK;
  FErrorMessage.clear();
  if (table.IsTemporaryTable()) {
    FErrorCode = kEditTemporaryTable;
    return;
  }
  // An edit that was neither posted nor cancelled gives its locks back.
  ReleaseEditLocks();
  uint8_t* buffer = BufferOr(nullptr);
  FFields.CurrentRecordID = Bookmark();
  if (TQVTLockingTable* locking = SharedLockingTable()) {
    const TQVTLockType type = InTransaction() ? ltXIRW : ltSIRW;
    const TQVTRetry tableRetry = Settings().EditTableLock;
    if (!LockTable(type, tableRetry.Tries, tableRetry.DelayMs, true)) {
      FErrorCode = kEditTableLocked;
      return;
    }
    FEditTableLocked = true;
    FEditTableLockType = type;
    try {
      const TQVTRetry recordRetry = Settings().EditRecordLock;
      if (!locking->LockRecord(this, FSession->SessionID(), FFields.CurrentRecordID,
                               recordRetry.Tries, recordRetry.DelayMs)) {
        ReleaseEditLocks();
        FErrorCode = kEditRecordLocked;
        return;
      }
      FEditRecordLocked = true;
      FEditRecordID = FFields.CurrentRecordID;
      TQVTScratchBuffer stored(*this);
      if (!ReReadRecord(FFields.CurrentRecordID, stored.Get()))
        FErrorCode = kEditUpdateDeletedByOther;
      else if (!table.FieldManager()->CompareRecordBuffers(stored.Get(), buffer))
        FErrorCode = kEditUpdateChangedByOther;
    } catch (...) {
      ReleaseEditLocks();
      throw;
    }
    if (FErrorCode != kEditOK) {
      ReleaseEditLocks();
      return;
    }
  }
  // The record as the edit began, in the cursor's own edit copy.
  if (FFields.EditRecordBuffer != nullptr && FFields.EditRecordBuffer == FOwnEditBuffer)
    std::memcpy(FOwnEditBuffer, buffer, static_cast<size_t>(FFields.RecordSize));
}

void TQVTCursor::InternalPost(bool ToInsert) {
  TQVTTableData& table = OpenTableData(kErrEditNoTableData);
  TQVTTableLock lock(table);
  FErrorCode = kEditOK;
  FErrorMessage.clear();
  BufferOr(nullptr);
  TQVTLockingTable* locking = SharedLockingTable();
  if (locking == nullptr) {
    PostBody(ToInsert);
    return;
  }
  const bool transaction = InTransaction();
  const TQVTLockType type = transaction ? ltXIRW : ltRW;
  const TQVTRetry retry = Settings().PostTableLock;
  if (!LockTableInShortTries(type, retry.Tries, retry.DelayMs)) {
    FErrorCode = kEditTableLocked;
    return;
  }
  TQVTTableLockScope write(*this, ltRW, !transaction);
  PostBody(ToInsert);
  if (!ToInsert && FErrorCode != kEditConstraintFailed) ReleaseEditLocks();
}

void TQVTCursor::PostBody(bool ToInsert) {
  TQVTTableData& table = *FTableData;
  uint8_t* buffer = FFields.CurrentRecordBuffer;
  try {
    if (ToInsert) {
      if (TQVTLockingTable* locking = SharedLockingTable()) locking->ReloadMostUpdated(this);
      if (table.FieldManager() != nullptr)
        table.FieldManager()->ApplyAutoincsToRecordBuffer(FSession, buffer);
    } else {
      FFields.CurrentRecordID = Bookmark();
    }
    // The values of write-mode BLOB streams go into the buffer first, so
    // that the constraints see them.
    ClearBLOBStreams(true);
    if (!table.IsTemporaryTable() && table.ConstraintManager() != nullptr) {
      const bool unique =
          ToInsert || !FFields.BatchUpdate || Settings().CheckUniqueIndexesInBatchUpdate;
      const uint8_t* before =
          FFields.EditRecordBuffer != nullptr ? FFields.EditRecordBuffer : buffer;
      table.ConstraintManager()->CheckConstraints(SessionID(), buffer, before, ToInsert,
                                                  FFields.CurrentRecordID, true, unique);
    }
  } catch (const EQVTException& e) {
    FErrorCode = kEditConstraintFailed;
    FErrorMessage = e.Text();
    return;
  } catch (const std::exception& e) {
    FErrorCode = kEditConstraintFailed;
    FErrorMessage = e.what();
    return;
  }
  if (ToInsert) {
    if (!table.EditRecord(this, TQVTEditKind::Insert)) {
      FErrorCode = kEditInsertFailed;
      return;
    }
    FFields.CurrentRecordID.EncodeTo(buffer + FFields.BookmarkOffset);
    buffer[FFields.BookmarkOffset + TQVTPageItemID::kEncodedLength] = 3;
    return;
  }
  TQVTScratchBuffer stored(*this);
  if (!ReReadRecord(FFields.CurrentRecordID, stored.Get())) {
    FErrorCode = kEditUpdateDeletedByOther;
    return;
  }
  const uint8_t* before = FFields.EditRecordBuffer != nullptr ? FFields.EditRecordBuffer : buffer;
  if (!table.FieldManager()->CompareRecordBuffers(stored.Get(), before)) {
    FErrorCode = kEditUpdateChangedByOther;
    return;
  }
  if (!table.EditRecord(this, TQVTEditKind::Update)) FErrorCode = kEditUpdateFailed;
}

void TQVTCursor::InternalDelete() {
  TQVTTableData& table = OpenTableData(kErrEditNoTableData);
  TQVTTableLock lock(table);
  FErrorCode = kEditOK;
  FErrorMessage.clear();
  BufferOr(nullptr);
  ReleaseEditLocks();
  TQVTLockingTable* locking = SharedLockingTable();
  if (locking == nullptr) {
    DeleteBody();
    return;
  }
  const bool transaction = InTransaction();
  const TQVTLockType type = transaction ? ltXIRW : ltRW;
  const TQVTRetry tableRetry = Settings().EditTableLock;
  if (!LockTableInShortTries(type, tableRetry.Tries, tableRetry.DelayMs)) {
    FErrorCode = kEditTableLocked;
    return;
  }
  TQVTTableLockScope write(*this, ltRW, !transaction);
  const TQVTPageItemID id = Bookmark();
  const int32_t session = FSession->SessionID();
  const TQVTRetry recordRetry = Settings().EditRecordLock;
  if (!locking->LockRecord(this, session, id, recordRetry.Tries, recordRetry.DelayMs)) {
    FErrorCode = kEditRecordLocked;
    return;
  }
  struct TUnlockRecord {
    TQVTLockingTable* Locking;
    TQVTCursor* Cursor;
    int32_t Session;
    TQVTPageItemID ID;
    ~TUnlockRecord() {
      try {
        Locking->UnlockRecord(Cursor, Session, ID);
      } catch (...) {
      }
    }
  } unlockRecord{locking, this, session, id};
  DeleteBody();
}

void TQVTCursor::DeleteBody() {
  TQVTTableData& table = *FTableData;
  if (table.IsTemporaryTable()) {
    FErrorCode = kEditDeleteTemporaryTable;
    return;
  }
  uint8_t* buffer = FFields.CurrentRecordBuffer;
  FFields.CurrentRecordID = Bookmark();
  TQVTScratchBuffer stored(*this);
  if (!ReReadRecord(FFields.CurrentRecordID, stored.Get())) {
    FErrorCode = kEditDeleteDeletedByOther;
    return;
  }
  // Compared as an update compares: the stored bytes of each field, so that
  // a BLOB cache held in the buffer never refuses a valid delete.
  if (!table.FieldManager()->CompareRecordBuffers(stored.Get(), buffer)) {
    FErrorCode = kEditDeleteChangedByOther;
    return;
  }
  if (!table.EditRecord(this, TQVTEditKind::Delete)) FErrorCode = kEditDeleteFailed;
}

void TQVTCursor::InternalCancel(bool ToInsert) {
  TQVTTableData& table = OpenTableData(kErrEditNoTableData);
  TQVTTableLock lock(table);
  FErrorCode = kEditOK;
  FErrorMessage.clear();
  struct TRelease {
    TQVTCursor* Cursor;
    ~TRelease() {
      try {
        Cursor->ReleaseEditLocks();
      } catch (...) {
      }
    }
  } release{this};
  ClearBLOBStreams(true);
  uint8_t* buffer = FFields.CurrentRecordBuffer;
  if (buffer == nullptr) return;
  table.ClearModifiedBLOBFieldsInRecordBuffer(this, buffer);
  if (!ToInsert) return;
  table.ClearBLOBFieldsInRecordBuffer(buffer);
  // Whatever the engine left of them, the insert's BLOB fields are null.
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i)
    if (FFieldDefs.Items(i)->IsBlob()) SetFieldNull(buffer, i, true);
}

bool TQVTCursor::IsRecordLocked() {
  TQVTTableData& table = OpenTableData(kErrEditNoTableData);
  TQVTTableLock lock(table);
  auto* locking = dynamic_cast<TQVTLockingTable*>(&table);
  if (locking == nullptr || FFields.CurrentRecordBuffer == nullptr) return false;
  FFields.CurrentRecordID = Bookmark();
  return locking->IsRecordLocked(this, FSession != nullptr ? FSession->SessionID() : -1,
                                 FFields.CurrentRecordID);
}

void TQVTCursor::BeginBatchUpdate() {
  if (!InTransaction()) FFields.BatchUpdate = true;
}

void TQVTCursor::EndBatchUpdate() {
  if (!InTransaction() && FFields.BatchUpdate && FTableData != nullptr && IsFileTable()) {
    TQVTTableLock lock(*FTableData);
    FTableData->ApplyChanges(SessionID(), false);
  }
  FFields.BatchUpdate = false;
}

void TQVTCursor::CancelBatchUpdate() {
  if (FFields.BatchUpdate && InTransaction())
    QVTRaise(kErrCancelBatchInTransaction, kMsgCancelBatchInTransaction);
  if (FFields.BatchUpdate && FTableData != nullptr && IsFileTable()) {
    TQVTTableLock lock(*FTableData);
    FTableData->CancelChanges(SessionID(), false);
    // The record bitmap may hold records that went with the changes.
    DisableRecordBitmap();
  }
  FFields.BatchUpdate = false;
}

bool TQVTCursor::CheckConstraints(bool ToInsert) {
  TQVTTableData& table = OpenTableData(kErrEditNoTableData);
  TQVTTableLock lock(table);
  if (table.ConstraintManager() == nullptr)
    QVTRaise(kErrCheckConstraintsNoManager, kMsgCursorNilPointer);
  return table.ConstraintManager()->CheckConstraints(SessionID(), BufferOr(nullptr),
                                                     FFields.EditRecordBuffer, ToInsert,
                                                     FFields.CurrentRecordID, false, true);
}

// --- BLOB streams -------------------------------------------------------------------------------

TQVTLocalBLOBStream* TQVTCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit,
                                                          int32_t FieldNo,
                                                          TQVTBLOBOpenMode OpenMode,
                                                          bool CanDoGetRecordBuffer) {
  if (!FIsOpen || FTableData == nullptr) QVTRaise(kErrCreateBLOBNoList, kMsgCursorNilPointer);
  TQVTTableData& table = *FTableData;
  TQVTTableLock lock(table);
  bool shared = false;
  if (SharedLockingTable() != nullptr && IsFileTable()) {
    const TQVTRetry retry = Settings().BLOBStreamTableLock;
    if (!LockTable(ltS, retry.Tries, retry.DelayMs, true)) return nullptr;
    shared = true;
  }
  TQVTTableLockScope read(*this, ltS, shared);
  if (shared && !ToInsert && !ToEdit && CanDoGetRecordBuffer && FBLOBStreams.empty() &&
      FFields.CurrentRecordBuffer != nullptr) {
    // A reader gets the value as stored now, without moving.
    TQVTCursorPositionGuard position(this);
    TQVTUnrestrictedScope unrestricted(FFields);
    FFields.CurrentRecordID = Bookmark();
    FFields.FirstPosition = false;
    FFields.LastPosition = false;
    if (table.GetRecordBuffer(this, grmCurrent) != grrOK) return nullptr;
    StampBookmark();
  }
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    QVTRaise(kErrCreateBLOBFieldNo, kMsgInvalidFieldNo, FieldNo, FVisibleFieldDefs.Count());
  const int32_t no = VisibleToFieldNo(FieldNo, kErrCreateBLOBFieldNo, kErrCreateBLOBFieldNo);
  if (OpenMode != bomRead) {
    for (const auto& s : FBLOBStreams)
      if (s->FieldNo() == no && s->Writable())
        QVTRaise(kErrBLOBFieldAlreadyOpen, kMsgBLOBFieldAlreadyOpen, FieldNo,
                 FVisibleFieldDefs.Items(FieldNo)->Name());
  }
  std::unique_ptr<TQVTStream> inner = table.InternalCreateBlobStream(this, ToInsert, no, OpenMode);
  if (!inner) QVTRaise(kErrCreateBLOBNoStream, kMsgCursorNilPointer);
  FBLOBStreams.push_back(
      std::make_unique<TQVTLocalBLOBStream>(this, no, OpenMode, std::move(inner)));
  return FBLOBStreams.back().get();
}

void TQVTCursor::InternalCloseBLOB(int32_t FieldNo) {
  if (!FIsOpen || FTableData == nullptr) QVTRaise(kErrCloseBLOBNoList, kMsgCursorNilPointer);
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    QVTRaise(kErrCloseBLOBFieldNo, kMsgInvalidFieldNo, FieldNo, FVisibleFieldDefs.Count());
  CloseBLOBField(VisibleToFieldNo(FieldNo, kErrCloseBLOBFieldNo, kErrCloseBLOBFieldNo));
}

void TQVTCursor::CloseBLOBField(int32_t FieldNo) {
  TQVTTableData* table = FTableData;
  std::unique_ptr<TQVTTableLock> lock;
  if (table != nullptr) lock = std::make_unique<TQVTTableLock>(*table);
  const bool fileTable = IsFileTable();
  for (size_t i = 0; i < FBLOBStreams.size();) {
    if (FBLOBStreams[i]->FieldNo() != FieldNo) {
      ++i;
      continue;
    }
    // Out of the list first: whatever happens below, the entry is gone and
    // the stream freed, its owner's wrapper told.
    std::unique_ptr<TQVTLocalBLOBStream> stream = std::move(FBLOBStreams[i]);
    FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
    struct TDetach {
      TQVTLocalBLOBStream* Stream;
      ~TDetach() {
        if (TQVTUserBLOBStream* user = Stream->UserBLOBStream()) {
          Stream->SetUserBLOBStream(nullptr);
          user->DetachEngineStream();
        }
      }
    } detach{stream.get()};
    if (table == nullptr || FFields.CurrentRecordBuffer == nullptr) continue;
    if (stream->Writable())
      table->WriteBLOBFieldToRecordBuffer(this, FieldNo, stream->TemporaryStream());
    // A disk table drops the value's cache when the stream did not change it.
    if (fileTable && !stream->TemporaryStream()->Modified())
      table->ClearBLOBFieldInRecordBuffer(FFields.CurrentRecordBuffer, FieldNo);
  }
}

void TQVTCursor::ClearBLOBStreams(bool WriteOnly) {
  for (size_t i = 0; i < FBLOBStreams.size();) {
    if (WriteOnly && !FBLOBStreams[i]->Writable()) {
      ++i;
      continue;
    }
    // Closing the field removes at least this entry, perhaps earlier ones
    // too: the walk starts again and ends when no entry is left to close.
    CloseBLOBField(FBLOBStreams[i]->FieldNo());
    i = 0;
  }
}

void TQVTCursor::DiscardBLOBStreams() {
  while (!FBLOBStreams.empty()) {
    std::unique_ptr<TQVTLocalBLOBStream> stream = std::move(FBLOBStreams.back());
    FBLOBStreams.pop_back();
    if (TQVTUserBLOBStream* user = stream->UserBLOBStream()) {
      stream->SetUserBLOBStream(nullptr);
      user->DetachEngineStream();
    }
  }
}

}  // namespace qvt
