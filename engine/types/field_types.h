// Field types: the storage types of values and the column types users declare.
//
// Every value the engine stores, compares or computes has one of the storage
// types TQVTBaseFieldType. Users declare columns with TQVTAdvancedFieldType;
// the type table maps each declared type to its storage type, to the dataset
// framework's field type and to its SQL names. Both enumerations are stored
// in field definitions as one byte: their ordinals never change.
//
// The type table is searched from the top and the first matching row wins,
// so the row order is part of the contract (BaseFieldTypeName(bftVarchar) is
// "STRING" because the "STRING" row comes first).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/types/dataset_field_type.h"

namespace qvt {

enum TQVTBaseFieldType : uint8_t {
  bftUnknown = 0,
  bftChar = 1,
  bftWideChar = 2,
  bftVarchar = 3,
  bftWideVarchar = 4,
  bftSignedInt8 = 5,
  bftSignedInt16 = 6,
  bftSignedInt32 = 7,
  bftSignedInt64 = 8,
  bftUnsignedInt8 = 9,
  bftUnsignedInt16 = 10,
  bftUnsignedInt32 = 11,
  bftSingle = 12,
  bftDouble = 13,
  bftExtended = 14,
  bftDate = 15,
  bftTime = 16,
  bftDateTime = 17,
  bftBlob = 18,
  bftClob = 19,
  bftWideClob = 20,
  bftLogical = 21,
  bftCurrency = 22,
  bftBytes = 23,
  bftVarBytes = 24,
  bftBFile = 25,
};
inline constexpr int kBaseFieldTypeCount = 26;

enum TQVTAdvancedFieldType : uint8_t {
  aftUnknown = 0,
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortint = 5,
  aftSmallint = 6,
  aftInteger = 7,
  aftLargeint = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortint = 13,
  aftAutoIncSmallint = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeint = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftDouble = 21,
  aftExtended = 22,
  aftBoolean = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
  aftGuid = 36,
};
inline constexpr int kAdvancedFieldTypeCount = 37;

// --- classification of storage types ----------------------------------------

// Text: bftChar, bftWideChar, bftVarchar, bftWideVarchar.
constexpr bool IsStringDataType(TQVTBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
// Wide (UTF-16) text: bftWideChar, bftWideVarchar.
constexpr bool IsWideStringDataType(TQVTBaseFieldType t) {
  return t == bftWideChar || t == bftWideVarchar;
}
// Variable text: bftVarchar, bftWideVarchar.
constexpr bool IsVariableStringDataType(TQVTBaseFieldType t) {
  return t == bftVarchar || t == bftWideVarchar;
}
// Numbers: the integers, the floats and bftCurrency.
constexpr bool IsNumericDataType(TQVTBaseFieldType t) {
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
// bftDate, bftTime, bftDateTime.
constexpr bool IsDateTimeDataType(TQVTBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }
// bftBlob, bftClob, bftWideClob.
constexpr bool IsBlobDataType(TQVTBaseFieldType t) { return t >= bftBlob && t <= bftWideClob; }

// Finer tests used by conversions and arithmetic.
constexpr bool IsSignedIntegerDataType(TQVTBaseFieldType t) {
  return t >= bftSignedInt8 && t <= bftSignedInt64;
}
constexpr bool IsUnsignedIntegerDataType(TQVTBaseFieldType t) {
  return t >= bftUnsignedInt8 && t <= bftUnsignedInt32;
}
constexpr bool IsIntegerDataType(TQVTBaseFieldType t) {
  return t >= bftSignedInt8 && t <= bftUnsignedInt32;
}
constexpr bool IsFloatDataType(TQVTBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
// Text held as 8-bit characters (the clob included): bftChar, bftVarchar, bftClob.
constexpr bool IsAnsiTextDataType(TQVTBaseFieldType t) {
  return t == bftChar || t == bftVarchar || t == bftClob;
}
// Any text source of a conversion: the four text types and both clob types.
constexpr bool IsTextSourceDataType(TQVTBaseFieldType t) {
  return IsStringDataType(t) || t == bftClob || t == bftWideClob;
}
// A storage type value that names one of the enumeration's members.
constexpr bool IsValidBaseFieldType(int t) { return t >= 0 && t < kBaseFieldTypeCount; }

// --- classification of declared types ----------------------------------------

// aftAutoInc to aftAutoIncCardinal.
constexpr bool IsAutoIncFieldType(TQVTAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
// aftChar to aftWideString, and aftGuid.
constexpr bool IsStringFieldType(TQVTAdvancedFieldType t) {
  return (t >= aftChar && t <= aftWideString) || t == aftGuid;
}
// aftBytes, aftVarBytes.
constexpr bool IsBytesFieldType(TQVTAdvancedFieldType t) {
  return t == aftBytes || t == aftVarBytes;
}
// aftBlob to aftWideMemo.
constexpr bool IsBlobFieldType(TQVTAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }
// A column of this type has a size: text and bytes, except aftGuid.
constexpr bool IsSizedFieldType(TQVTAdvancedFieldType t) {
  return (IsStringFieldType(t) || IsBytesFieldType(t)) && t != aftGuid;
}
constexpr bool IsValidAdvancedFieldType(int t) { return t >= 0 && t < kAdvancedFieldTypeCount; }

// --- the type table --------------------------------------------------------

struct TSQLFieldType {
  std::string_view SqlName;
  TQVTAdvancedFieldType AdvancedFieldType;
  TQVTBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

// The 62 rows of the type table, in search order.
std::span<const TSQLFieldType> SQLFieldTypes();

// The first row whose SqlName equals Name, ignoring ASCII case; nullptr if none.
const TSQLFieldType* FindSQLFieldType(std::string_view Name);

// Storage type of a declared type; bftUnknown if the table has no row.
TQVTBaseFieldType AdvancedToBaseFieldType(TQVTAdvancedFieldType AdvancedFieldType);
// First declared type stored as BaseFieldType; aftUnknown if none.
TQVTAdvancedFieldType BaseToAdvancedFieldType(TQVTBaseFieldType BaseFieldType);
// Dataset field type of a declared type; ftUnknown if none.
TFieldType AdvancedToFieldType(TQVTAdvancedFieldType AdvancedFieldType);
// First declared type shown as FieldType. No row raises 30289
// "Unknown DataType: '<ordinal>'".
TQVTAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType FieldType);
// The SqlName of the first matching row, or "Unknown".
std::string_view AdvancedFieldTypeName(TQVTAdvancedFieldType AdvancedFieldType);
std::string_view BaseFieldTypeName(TQVTBaseFieldType BaseFieldType);

// Bytes a variant holds for one value of DataType; Length is the text length
// in characters (8-bit: bytes; wide: UTF-16 code units) or the byte length.
// bftUnknown and bftBFile raise 30050 "Unknown DataType: '<name>'"; a
// negative Length or a size beyond 32 bits raises 30135.
int32_t GetValueSize(TQVTBaseFieldType DataType, int32_t Length);
// Raises 30135 "Invalid size <Size> of a value of type '<name>'".
[[noreturn]] void RaiseInvalidValueSize(int64_t Size, TQVTBaseFieldType DataType);

// The size of a value of a fixed-size storage type (integers, floats, dates
// and times, bftLogical, bftCurrency); 0 for the types whose size varies
// (text, BLOB, bytes), for bftUnknown and bftBFile, and for values outside
// the enumeration.
constexpr int32_t FixedValueSize(TQVTBaseFieldType DataType) {
  constexpr int8_t kSizes[kBaseFieldTypeCount] = {0, 0,  0, 0, 0, 1, 2, 4, 8, 1, 2, 4, 4,
                                                  8, 10, 4, 4, 8, 0, 0, 0, 2, 8, 0, 0, 0};
  return DataType < kBaseFieldTypeCount ? kSizes[DataType] : 0;
}

}  // namespace qvt
