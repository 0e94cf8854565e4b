/*
 * Turns a column's declared type and size into a storage type and byte sizes, and a list of
 * columns into a record layout. Sizes, offsets and the parsed default are derived data that the
 * stream does not carry: loading recomputes the sizes and rebuilds the expression, while offsets
 * wait for the list. RecalcFieldOffsets therefore has to run after a load, or after a change of
 * type, size or order, before the offsets are used.
 */
#include "engine/meta/field_def.h"

#include "engine/core/exception.h"
#include "engine/meta/meta_errors.h"
#include "engine/meta/meta_stream.h"
#include "engine/meta/record_layout.h"
#include "engine/types/value_errors.h"
#include "platform/os/settings.h"

namespace qvt {

namespace {
constexpr int32_t kErrSaveBaseType = 10170;
constexpr int32_t kErrSaveAdvancedType = 10171;
constexpr int32_t kErrSaveFieldSize = 10172;
constexpr int32_t kErrSaveBlobAlgorithm = 10175;
constexpr int32_t kErrSaveBlobMode = 10176;
constexpr int32_t kErrSaveBlobBlockSize = 10177;
constexpr int32_t kErrLoadBaseType = 10187;
constexpr int32_t kErrLoadAdvancedType = 10188;
constexpr int32_t kErrLoadFieldSize = 10189;
constexpr int32_t kErrLoadBlobAlgorithm = 10192;
constexpr int32_t kErrLoadBlobMode = 10193;
constexpr int32_t kErrLoadBlobBlockSize = 10194;
constexpr int32_t kErrSaveAutoincIncrement = 30412;
constexpr int32_t kErrSaveAutoincInitial = 30413;
constexpr int32_t kErrSaveAutoincMin = 30414;
constexpr int32_t kErrSaveAutoincMax = 30415;
constexpr int32_t kErrSaveAutoincCycled = 30416;
constexpr int32_t kErrLoadAutoincIncrement = 30407;
constexpr int32_t kErrLoadAutoincInitial = 30408;
constexpr int32_t kErrLoadAutoincMin = 30409;
constexpr int32_t kErrLoadAutoincMax = 30410;
constexpr int32_t kErrLoadAutoincCycled = 30411;

// Compression modes run from 1 to 9; 0 goes with no compression.
constexpr int kMaxCompressionMode = 9;

// Sums arrive as 64-bit values, so a total past the 32-bit range is still visible here instead of
// having wrapped; 2147483647 itself passes.
int32_t CheckedRecordSize(int64_t Size) {
  if (Size > INT32_MAX) QVTRaise(kErrRecordTooLarge, kMsgRecordTooLarge, INT32_MAX);
  return static_cast<int32_t>(Size);
}

}  // namespace

TQVTFieldDef::TQVTFieldDef() : FBLOBBlockSize(Settings().DefaultBLOBBlockSize) {}

TQVTFieldDef::~TQVTFieldDef() = default;

void TQVTFieldDef::Assign(const TQVTMetaObjectDef& Source) {
  if (&Source == this) return;
  TQVTMetaObjectDef::Assign(Source);
  const auto* src = dynamic_cast<const TQVTFieldDef*>(&Source);
  // A source of another class has only the base part to give, and that is already copied.
  if (!src) return;
  FBaseFieldType = src->FBaseFieldType;
  FAdvancedFieldType = src->FAdvancedFieldType;
  FFieldSize = src->FFieldSize;
  FDiskDataSize = src->FDiskDataSize;
  FMemoryDataSize = src->FMemoryDataSize;
  FDiskOffset = src->FDiskOffset;
  FMemoryOffset = src->FMemoryOffset;
  FDefaultValue.Assign(src->FDefaultValue, true);
  FBLOBCompressionAlgorithm = src->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = src->FBLOBCompressionMode;
  FBLOBBlockSize = src->FBLOBBlockSize;
  FAutoincIncrement = src->FAutoincIncrement;
  FAutoincInitialValue = src->FAutoincInitialValue;
  FAutoincMinValue = src->FAutoincMinValue;
  FAutoincMaxValue = src->FAutoincMaxValue;
  FAutoincCycled = src->FAutoincCycled;
  // The expression is owned through a unique_ptr and is not copied; the target builds its own from
  // the copied default.
  RebuildDefaultValueExpr();
}

void TQVTFieldDef::SetFieldDefDataType(TQVTAdvancedFieldType AdvancedFieldType, int32_t FieldSize) {
  TQVTBaseFieldType base = AdvancedToBaseFieldType(AdvancedFieldType);
  if (base == bftUnknown)
    QVTRaise(kErrUnsupportedAdvancedType, kMsgUnsupportedDataType,
             AdvancedFieldTypeName(AdvancedFieldType));
  // GetValueSize can raise for a size it does not accept, so it runs before the first assignment
  // and a refused call leaves the definition as it was.
  int32_t memory = GetValueSize(base, FieldSize);
  FAdvancedFieldType = AdvancedFieldType;
  FBaseFieldType = base;
  FFieldSize = FieldSize;
  FMemoryDataSize = memory;
  FDiskDataSize = IsBlobDataType(base) ? 6 : memory;
}

void TQVTFieldDef::SetFieldDefDataType(TQVTBaseFieldType BaseFieldType, int32_t FieldSize) {
  TQVTAdvancedFieldType advanced = BaseToAdvancedFieldType(BaseFieldType);
  if (advanced == aftUnknown)
    QVTRaise(kErrUnsupportedBaseType, kMsgUnsupportedDataType, BaseFieldTypeName(BaseFieldType));
  SetFieldDefDataType(advanced, FieldSize);
}

void TQVTFieldDef::RecalcDataSizes() {
  FMemoryDataSize = GetValueSize(FBaseFieldType, FFieldSize);
  FDiskDataSize = IsBlobDataType(FBaseFieldType) ? 6 : FMemoryDataSize;
}

void TQVTFieldDef::RebuildDefaultValueExpr() {
  FDefaultValueExpr = MakeDefaultValueExpression(FDefaultValue);
}

void TQVTFieldDef::SetDefaultValue(const TQVTVariant& Value) {
  // Value may be this definition's own default, handed out by DefaultValue(); then there is
  // nothing to copy and only the rebuild is needed.
  if (&Value != &FDefaultValue) FDefaultValue.Assign(Value, true);
  RebuildDefaultValueExpr();
}

// Reads in the order SaveToStream writes. Between the base part and the default value lie 39
// bytes, 1 + 1 + 4 + 4 * 8 + 1, and 6 more for a BLOB column.
void TQVTFieldDef::LoadFromStream(TQVTStream* Stream) {
  TQVTMetaObjectDef::LoadFromStream(Stream);
  uint8_t base = ReadUInt8(Stream, kErrLoadBaseType);
  if (!IsValidBaseFieldType(base) || base == bftUnknown || base == bftBFile)
    RaiseInvalidStreamValue(kErrLoadBaseType, "storage type", base);
  FBaseFieldType = static_cast<TQVTBaseFieldType>(base);
  uint8_t advanced = ReadUInt8(Stream, kErrLoadAdvancedType);
  // The member test comes first, since only a valid number may be cast and looked up. The pair
  // must also agree: bftVarchar stored with aftString passes, with aftLargeint it is refused.
  if (!IsValidAdvancedFieldType(advanced) ||
      AdvancedToBaseFieldType(static_cast<TQVTAdvancedFieldType>(advanced)) != FBaseFieldType)
    RaiseInvalidStreamValue(kErrLoadAdvancedType, "declared type", advanced);
  FAdvancedFieldType = static_cast<TQVTAdvancedFieldType>(advanced);
  FFieldSize = ReadInt32(Stream, kErrLoadFieldSize);
  if (FFieldSize < 0) RaiseInvalidStreamValue(kErrLoadFieldSize, "field size", FFieldSize);
  try {
    RecalcDataSizes();
  } catch (const EQVTException& e) {
    // A field size that the storage type cannot take is reported as a bad stream item; other
    // errors pass on unchanged.
    if (e.NativeError() != kErrInvalidValueSize) throw;
    RaiseInvalidStreamValue(kErrLoadFieldSize, "field size", FFieldSize);
  }
  // This condition has to match the one in SaveToStream, or the reader would take auto-increment
  // bytes for compression settings. A column of another type leaves these members as they were.
  if (IsBlobDataType(FBaseFieldType)) {
    uint8_t algorithm = ReadUInt8(Stream, kErrLoadBlobAlgorithm);
    if (algorithm > acaPPM)
      RaiseInvalidStreamValue(kErrLoadBlobAlgorithm, "compression algorithm", algorithm);
    FBLOBCompressionAlgorithm = static_cast<TQVTCompressionAlgorithm>(algorithm);
    FBLOBCompressionMode = ReadUInt8(Stream, kErrLoadBlobMode);
    if (FBLOBCompressionMode > kMaxCompressionMode)
      RaiseInvalidStreamValue(kErrLoadBlobMode, "compression mode", FBLOBCompressionMode);
    FBLOBBlockSize = ReadInt32(Stream, kErrLoadBlobBlockSize);
    if (FBLOBBlockSize < 0)
      RaiseInvalidStreamValue(kErrLoadBlobBlockSize, "BLOB block size", FBLOBBlockSize);
  }
  FAutoincIncrement = ReadInt64(Stream, kErrLoadAutoincIncrement);
  FAutoincInitialValue = ReadInt64(Stream, kErrLoadAutoincInitial);
  FAutoincMinValue = ReadInt64(Stream, kErrLoadAutoincMin);
  FAutoincMaxValue = ReadInt64(Stream, kErrLoadAutoincMax);
  FAutoincCycled = ReadBool(Stream, kErrLoadAutoincCycled);
  FDefaultValue.LoadFromStream(Stream);
  RebuildDefaultValueExpr();
}

void TQVTFieldDef::SaveToStream(TQVTStream* Stream) const {
  TQVTMetaObjectDef::SaveToStream(Stream);
  WriteUInt8(Stream, FBaseFieldType, kErrSaveBaseType);
  WriteUInt8(Stream, FAdvancedFieldType, kErrSaveAdvancedType);
  WriteInt32(Stream, FFieldSize, kErrSaveFieldSize);
  if (IsBlobDataType(FBaseFieldType)) {
    WriteUInt8(Stream, FBLOBCompressionAlgorithm, kErrSaveBlobAlgorithm);
    WriteUInt8(Stream, FBLOBCompressionMode, kErrSaveBlobMode);
    WriteInt32(Stream, FBLOBBlockSize, kErrSaveBlobBlockSize);
  }
  WriteInt64(Stream, FAutoincIncrement, kErrSaveAutoincIncrement);
  WriteInt64(Stream, FAutoincInitialValue, kErrSaveAutoincInitial);
  WriteInt64(Stream, FAutoincMinValue, kErrSaveAutoincMin);
  WriteInt64(Stream, FAutoincMaxValue, kErrSaveAutoincMax);
  WriteBool(Stream, FAutoincCycled, kErrSaveAutoincCycled);
  FDefaultValue.SaveToStream(Stream);
}

// --- TQVTFieldDefs -------------------------------------------------------------

void TQVTFieldDefs::RecalcFieldOffsets() {
  // Both layouts start behind the same null flags and share offsets up to the first BLOB, which
  // takes 10 bytes in memory and 6 on disk. If it starts at 22 in both, the next field is at 32 in
  // memory and at 28 on disk.
  int64_t memory = NullFlagsSize(Count());
  int64_t disk = memory;
  for (int32_t i = 0; i < Count(); ++i) {
    TQVTFieldDef* def = Items(i);
    def->SetMemoryOffset(CheckedRecordSize(memory));
    def->SetDiskOffset(CheckedRecordSize(disk));
    memory += def->MemoryDataSize();
    disk += def->DiskDataSize();
  }
  // The loop checks where each field starts, not where the last one ends. Two fields of 1500000001
  // bytes start at 1 and 1500000002, which both fit, yet the record takes 3000000003 bytes and is
  // refused only here.
  CheckedRecordSize(memory);
  CheckedRecordSize(disk);
}

int32_t TQVTFieldDefs::GetMemoryRecordBufferSize() const {
  // Adds up the data sizes and does not look at the offsets, so the result does not depend on
  // RecalcFieldOffsets having run.
  int64_t size = NullFlagsSize(Count());
  for (int32_t i = 0; i < Count(); ++i) size += Items(i)->MemoryDataSize();
  return CheckedRecordSize(size);
}

int32_t TQVTFieldDefs::GetDiskRecordBufferSize() const {
  int64_t size = NullFlagsSize(Count());
  for (int32_t i = 0; i < Count(); ++i) size += Items(i)->DiskDataSize();
  return CheckedRecordSize(size);
}

}  // namespace qvt
