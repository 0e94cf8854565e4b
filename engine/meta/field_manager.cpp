/*
 * Keeps a table's field definitions together with the last auto-increment value of each field, and
 * fills record buffers from both. LoadMetadata reads the definitions, lays out the record and sets
 * the last values to their initial values; LoadMostUpdated then replaces these with the stored
 * ones, so it has to come second. FLastAutoIncValues is indexed by field number, while a session
 * keeps its own values under the field's object id. Record conversion and comparison are passed on
 * to the layout functions with the manager's definitions.
 */
#include "engine/meta/field_manager.h"

#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/meta/meta_errors.h"
#include "engine/meta/record_layout.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseMostUpdatedArea(int64_t Offset, int64_t Count, int64_t Size) {
  QVTRaise(kErrMostUpdatedArea, kMsgMostUpdatedArea, Offset, Count, Size);
}

}  // namespace

TQVTBaseFieldManager::TQVTBaseFieldManager(TQVTTableData* TableData)
    : FFieldDefs(std::make_unique<TQVTFieldDefs>()), FTableData(TableData) {}

TQVTBaseFieldManager::~TQVTBaseFieldManager() = default;

// Two checks are needed because the two lists can differ in length: LoadMostUpdated takes as many
// values as the buffer states, whatever the number of fields. Each check has its own code.
void TQVTBaseFieldManager::CheckAutoincFieldNo(int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= FFieldDefs->Count())
    QVTRaise(kErrAutoincFieldNo, kMsgFieldNotFound, FieldNo);
  if (static_cast<size_t>(FieldNo) >= FLastAutoIncValues.size())
    QVTRaise(kErrAutoincValueNo, kMsgFieldNotFound, FieldNo);
}

int64_t TQVTBaseFieldManager::IncrementLastAutoinc(int32_t FieldNo) {
  CheckAutoincFieldNo(FieldNo);
  return NextAutoincValue(*FFieldDefs->Items(FieldNo), FLastAutoIncValues[FieldNo]);
}

int64_t TQVTBaseFieldManager::GetNextAutoinc(TQVTSequenceSession* Session, int32_t FieldNo) {
  int64_t value = IncrementLastAutoinc(FieldNo);
  if (Session) Session->SetSequenceValue(FFieldDefs->Items(FieldNo)->ObjectID(), value);
  return value;
}

// The session's own value comes first. Without one, a multi-user session raises rather than return
// a number that another session may have drawn; otherwise the table's last value counts, or 0 for
// a field that is not auto-increment.
int64_t TQVTBaseFieldManager::GetLastAutoinc(TQVTSequenceSession* Session, int32_t FieldNo) {
  CheckAutoincFieldNo(FieldNo);
  const TQVTFieldDef* def = FFieldDefs->Items(FieldNo);
  if (Session) {
    if (auto value = Session->GetSequenceValue(def->ObjectID())) return *value;
    if (Session->GetMultiUser())
      QVTRaise(kErrNoSequenceLastValue, kMsgNoSequenceLastValue, def->Name());
  }
  return def->IsAutoinc() ? FLastAutoIncValues[FieldNo] : 0;
}

void TQVTBaseFieldManager::UpdateLastAutoinc(TQVTSequenceSession* Session, int32_t FieldNo,
                                             int64_t InsertedValue) {
  CheckAutoincFieldNo(FieldNo);
  // The last value only moves up here: at 10, an inserted 7 or 10 changes neither table nor
  // session, while 15 is recorded in both.
  if (InsertedValue <= FLastAutoIncValues[FieldNo]) return;
  FLastAutoIncValues[FieldNo] = InsertedValue;
  if (Session) Session->SetSequenceValue(FFieldDefs->Items(FieldNo)->ObjectID(), InsertedValue);
}

// A null auto-increment field draws the next value; a filled one keeps its value, which may raise
// the last value so that later draws go on from there. The offsets must have been computed.
void TQVTBaseFieldManager::ApplyAutoincsToRecordBuffer(TQVTSequenceSession* Session,
                                                       uint8_t* RecordBuffer) {
  for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
    const TQVTFieldDef* def = FFieldDefs->Items(i);
    if (!def->IsAutoinc()) continue;
    uint8_t* area = RecordBuffer + def->MemoryOffset();
    if (IsFieldNull(RecordBuffer, i)) {
      int64_t value = GetNextAutoinc(Session, i);
      WriteRecordInteger(area, def->MemoryDataSize(), value);
      SetFieldNull(RecordBuffer, i, false);
    } else {
      UpdateLastAutoinc(Session, i, ReadAutoincValue(*def, area));
    }
  }
}

// The null flag is not consulted, so a field with a default is overwritten even if it already
// holds a value. Values of the caller's own therefore belong in the buffer after this call.
void TQVTBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TQVTSequenceSession* Session,
                                                            uint8_t* RecordBuffer) {
  for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
    const TQVTFieldDef* def = FFieldDefs->Items(i);
    if (def->IsBlob() || def->DefaultValue().IsNull()) continue;
    const TQVTVariant* value = &def->DefaultValue();
    TQVTVariant converted;
    if (TQVTDefaultValueExpression* expr = def->DefaultValueExpr()) {
      // Evaluated anew for each record, so a default such as the current time is taken at the
      // moment of the call.
      expr->Evaluate(converted);
      converted.Cast(def->BaseFieldType());
      value = &converted;
    } else if (value->DataType() != def->BaseFieldType()) {
      // Cast changes the variant it is called on, so the definition's default is copied first and
      // stays in its own type.
      converted.Assign(*value, true);
      converted.Cast(def->BaseFieldType());
      value = &converted;
    }
    uint8_t* area = RecordBuffer + def->MemoryOffset();
    if (value->IsNull()) {
      std::memset(area, 0, def->MemoryDataSize());
      SetFieldNull(RecordBuffer, i, true);
      continue;
    }
    // Clears the whole area first, so that bytes a short value does not reach hold zero and not
    // what was in the buffer before.
    std::memset(area, 0, def->MemoryDataSize());
    value->CopyDataToFieldArea(area, def->MemoryDataSize());
    SetFieldNull(RecordBuffer, i, false);
  }
}

// The order matters: offsets come from the loaded sizes, and the list of last values takes its
// length from the loaded count.
void TQVTBaseFieldManager::LoadMetadata(TQVTStream* Stream) {
  FFieldDefs->LoadFromStream(Stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TQVTBaseFieldManager::SaveMetadata(TQVTStream* Stream) const {
  FFieldDefs->SaveToStream(Stream);
}

void TQVTBaseFieldManager::InitLastAutoIncValues() {
  // Other fields get a slot too, holding 0, so that a field number can be used as the index
  // directly.
  FLastAutoIncValues.assign(FFieldDefs->Count(), 0);
  for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
    const TQVTFieldDef* def = FFieldDefs->Items(i);
    if (def->IsAutoinc()) FLastAutoIncValues[i] = def->AutoincInitialValue();
  }
}

int32_t TQVTBaseFieldManager::MostUpdatedSize() const {
  // A 4-byte count and 8 bytes for each field: 28 bytes for three fields.
  return 4 + 8 * static_cast<int32_t>(FLastAutoIncValues.size());
}

void TQVTBaseFieldManager::LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset) {
  int64_t size = static_cast<int64_t>(Buf.size());
  // The count has not been read yet, so the message gets 0 for it.
  if (Offset < 0 || Offset + int64_t{4} > size) RaiseMostUpdatedArea(Offset, 0, size);
  int32_t count = DecodeInt32(Buf.data() + Offset);
  // Checked before the vector is allocated, so a damaged count cannot ask for memory the buffer
  // has no data for. The product is 64-bit: 300000000 values would need 2400000000 bytes, past the
  // 32-bit range.
  if (count < 0 || Offset + 4 + int64_t{8} * count > size)
    RaiseMostUpdatedArea(Offset, count, size);
  std::vector<int64_t> values(count);
  for (int32_t i = 0; i < count; ++i) values[i] = DecodeInt64(Buf.data() + Offset + 4 + 8 * i);
  // Values and Offset change only once the whole area has been read; a refused buffer leaves both
  // as they were.
  FLastAutoIncValues = std::move(values);
  Offset += 4 + 8 * count;
}

void TQVTBaseFieldManager::SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const {
  int32_t count = static_cast<int32_t>(FLastAutoIncValues.size());
  int64_t size = static_cast<int64_t>(Buf.size());
  if (Offset < 0 || Offset + 4 + int64_t{8} * count > size)
    RaiseMostUpdatedArea(Offset, count, size);
  EncodeInt32(Buf.data() + Offset, count);
  for (int32_t i = 0; i < count; ++i)
    EncodeInt64(Buf.data() + Offset + 4 + 8 * i, FLastAutoIncValues[i]);
  Offset += 4 + 8 * count;
}

void TQVTBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskRecordBuffer,
                                                             uint8_t* MemRecordBuffer) const {
  // The qualifier is needed: inside the class the plain name finds this method and hides the
  // function of the namespace.
  qvt::DiskRecordBufferToMemRecordBuffer(*FFieldDefs, DiskRecordBuffer, MemRecordBuffer);
}

void TQVTBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* MemRecordBuffer,
                                                             uint8_t* DiskRecordBuffer) const {
  qvt::MemRecordBufferToDiskRecordBuffer(*FFieldDefs, MemRecordBuffer, DiskRecordBuffer);
}

bool TQVTBaseFieldManager::CompareRecordBuffers(const uint8_t* RecordBuffer1,
                                                const uint8_t* RecordBuffer2) const {
  return qvt::CompareRecordBuffers(*FFieldDefs, RecordBuffer1, RecordBuffer2);
}

bool TQVTBaseFieldManager::BlobFieldsPresent() const {
  bool present = false;
  for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
    const TQVTFieldDef* def = FFieldDefs->Items(i);
    if (!def->IsBlob()) continue;
    // Loading accepts a block size of 0, but here it is refused. The loop does not stop at the
    // first BLOB field, so that the later ones are checked as well.
    if (def->BLOBBlockSize() <= 0) QVTRaise(kErrBlobBlockSize, kMsgBlobBlockSize, def->Name());
    present = true;
  }
  return present;
}

}  // namespace qvt
