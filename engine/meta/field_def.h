// Field definitions: the columns of a table, and the table's list of them.
//
// A field definition carries the column's declared type and the storage type
// that the type table gives it, its size, the byte sizes and offsets of the
// field in the in-memory and the stored record (see record_layout.h), the
// default value (with its parsed expression, see default_value_expression.h),
// the compression of a BLOB column and the auto-increment settings.
//
// Stored form of a field definition, after the base part (codes write / read):
//   1 byte  BaseFieldType                               10170 / 10187
//   1 byte  AdvancedFieldType                           10171 / 10188
//   4 bytes FieldSize                                   10172 / 10189
//   1 byte  BLOB compression algorithm   } only for     10175 / 10192
//   1 byte  BLOB compression mode        } BLOB storage 10176 / 10193
//   4 bytes BLOB block size              } types        10177 / 10194
//   8 bytes AutoincIncrement                            30412 / 30407
//   8 bytes AutoincInitialValue                         30413 / 30408
//   8 bytes AutoincMinValue                             30414 / 30409
//   8 bytes AutoincMaxValue                             30415 / 30410
//   1 byte  AutoincCycled                               30416 / 30411
//   the default value in the variant's stream form      10179 to 10186
// Reading refuses, with the item's read code: a storage type that holds no
// value (bftUnknown, bftBFile, or no member), a declared type that is no
// member or whose storage type is another, a negative FieldSize or one whose
// value size passes the 32-bit range, a compression algorithm or mode that
// does not exist and a negative block size. After loading, the data sizes are
// recomputed and the default expression is rebuilt; offsets are the list's.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/compress/compression.h"
#include "engine/meta/default_value_expression.h"
#include "engine/meta/meta_object_defs.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvt {

class TQVTFieldDef : public TQVTMetaObjectDef {
 public:
  TQVTFieldDef();
  ~TQVTFieldDef() override;

  // Copies every field except FieldNoReference, then rebuilds the default
  // expression from the copied default value.
  void Assign(const TQVTMetaObjectDef& Source) override;
  void LoadFromStream(TQVTStream* Stream) override;
  void SaveToStream(TQVTStream* Stream) const override;
  const char* ClassName() const override { return "TQVTFieldDef"; }

  // Sets the declared type, its storage type from the type table (none raises
  // 30007 "Unsupported data type '<name>'"), the size, and the data sizes.
  void SetFieldDefDataType(TQVTAdvancedFieldType AdvancedFieldType, int32_t FieldSize);
  // The same from a storage type and its first declared type (none raises
  // 30008).
  void SetFieldDefDataType(TQVTBaseFieldType BaseFieldType, int32_t FieldSize);
  // MemoryDataSize := the value size of the storage type and FieldSize;
  // DiskDataSize := 6 for BLOB storage types (the stored BLOB reference), else
  // MemoryDataSize.
  void RecalcDataSizes();

  // Tests the default value again (default_value_expression.h) and keeps or
  // drops the expression.
  void RebuildDefaultValueExpr();
  // Copies Value into the default value and rebuilds the expression.
  void SetDefaultValue(const TQVTVariant& Value);

  bool IsAutoinc() const { return IsAutoIncFieldType(FAdvancedFieldType); }
  bool IsBlob() const { return IsBlobDataType(FBaseFieldType); }

  TQVTBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  void SetBaseFieldType(TQVTBaseFieldType Value) { FBaseFieldType = Value; }
  TQVTAdvancedFieldType AdvancedFieldType() const { return FAdvancedFieldType; }
  void SetAdvancedFieldType(TQVTAdvancedFieldType Value) { FAdvancedFieldType = Value; }
  int32_t FieldSize() const { return FFieldSize; }
  void SetFieldSize(int32_t Value) { FFieldSize = Value; }
  int32_t DiskDataSize() const { return FDiskDataSize; }
  void SetDiskDataSize(int32_t Value) { FDiskDataSize = Value; }
  int32_t MemoryDataSize() const { return FMemoryDataSize; }
  void SetMemoryDataSize(int32_t Value) { FMemoryDataSize = Value; }
  int32_t DiskOffset() const { return FDiskOffset; }
  void SetDiskOffset(int32_t Value) { FDiskOffset = Value; }
  int32_t MemoryOffset() const { return FMemoryOffset; }
  void SetMemoryOffset(int32_t Value) { FMemoryOffset = Value; }
  // Kept by the cursor's visible field list: the number of the table field
  // this entry shows. Stored nowhere and left alone by Assign.
  int32_t FieldNoReference() const { return FFieldNoReference; }
  void SetFieldNoReference(int32_t Value) { FFieldNoReference = Value; }
  // The default value; after changing it through this reference, call
  // RebuildDefaultValueExpr (or use SetDefaultValue).
  TQVTVariant& DefaultValue() { return FDefaultValue; }
  const TQVTVariant& DefaultValue() const { return FDefaultValue; }
  // The kept default expression, or nullptr.
  TQVTDefaultValueExpression* DefaultValueExpr() const { return FDefaultValueExpr.get(); }
  TQVTCompressionAlgorithm BLOBCompressionAlgorithm() const { return FBLOBCompressionAlgorithm; }
  void SetBLOBCompressionAlgorithm(TQVTCompressionAlgorithm Value) {
    FBLOBCompressionAlgorithm = Value;
  }
  uint8_t BLOBCompressionMode() const { return FBLOBCompressionMode; }
  void SetBLOBCompressionMode(uint8_t Value) { FBLOBCompressionMode = Value; }
  int32_t BLOBBlockSize() const { return FBLOBBlockSize; }
  void SetBLOBBlockSize(int32_t Value) { FBLOBBlockSize = Value; }
  int64_t AutoincIncrement() const { return FAutoincIncrement; }
  void SetAutoincIncrement(int64_t Value) { FAutoincIncrement = Value; }
  int64_t AutoincInitialValue() const { return FAutoincInitialValue; }
  void SetAutoincInitialValue(int64_t Value) { FAutoincInitialValue = Value; }
  int64_t AutoincMinValue() const { return FAutoincMinValue; }
  void SetAutoincMinValue(int64_t Value) { FAutoincMinValue = Value; }
  int64_t AutoincMaxValue() const { return FAutoincMaxValue; }
  void SetAutoincMaxValue(int64_t Value) { FAutoincMaxValue = Value; }
  bool AutoincCycled() const { return FAutoincCycled; }
  void SetAutoincCycled(bool Value) { FAutoincCycled = Value; }

 private:
  TQVTBaseFieldType FBaseFieldType = bftUnknown;
  TQVTAdvancedFieldType FAdvancedFieldType = aftUnknown;
  int32_t FFieldSize = 0;
  int32_t FDiskDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FDiskOffset = 0;
  int32_t FMemoryOffset = 0;
  int32_t FFieldNoReference = 0;
  TQVTVariant FDefaultValue;
  std::unique_ptr<TQVTDefaultValueExpression> FDefaultValueExpr;
  TQVTCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  uint8_t FBLOBCompressionMode = 0;
  int32_t FBLOBBlockSize;
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
};

class TQVTFieldDefs : public TQVTTypedDefs<TQVTFieldDef> {
 public:
  const char* ClassName() const override { return "TQVTFieldDefs"; }

  // slot 10: lays the fields out one after the other behind the null-flag
  // area of ceil(Count / 8) bytes, in both layouts. A record that passes the
  // 32-bit range raises 10437.
  virtual void RecalcFieldOffsets();

  TQVTFieldDef* GetFieldDefByName(std::string_view Name) const {
    return static_cast<TQVTFieldDef*>(GetDefByName(Name));
  }
  // ceil(Count / 8) plus the sum of the fields' memory (disk) data sizes;
  // 10437 when that passes the 32-bit range.
  int32_t GetMemoryRecordBufferSize() const;
  int32_t GetDiskRecordBufferSize() const;
};

}  // namespace qvt
