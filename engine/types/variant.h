// TQVTVariant: the engine's typed value with a null state.
//
// Expression results, SQL parameters, default values and field access pass
// through it. A variant has a declared storage type and holds at most one
// value of that type in its storage form, either owned (small values inside
// the variant, larger ones from the engine memory manager) or linked: the
// bytes then belong to someone else (a record buffer) and the variant never
// writes through them or frees them. A new variant is null.
//
// Typed writes keep the declared type: writing the integer 42 to a
// bftVarchar variant stores the text "42". Typed reads convert from the
// declared type when it differs. Writing an empty text leaves the variant
// null; reading a null variant gives empty text, or raises 30016 for any
// other type. A write or conversion that fails raises and leaves the
// variant as it was.
//
// Stream form (SaveToStream, LoadFromStream), little-endian:
//   offset 0  1 byte   data type (TQVTBaseFieldType)
//          1  1 byte   null flag: 0 = a value follows, 255 = null
//          2  4 bytes  data size, signed      (only when not null)
//          6  size     the value's storage form (only when not null)
// Each item is written with its own error code (10179 to 10182) and read
// with its own (10183 to 10186).
//
// Thread safety: none; a variant belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/types/datetime.h"
#include "engine/types/field_types.h"
#include "engine/types/platform_variant.h"
#include "engine/types/value_arithmetic.h"
#include "engine/types/value_buffer.h"
#include "engine/types/value_compare.h"

namespace qvt {

class TQVTStream;

class TQVTVariant {
 public:
  // Create: empty, null, of DataType.
  explicit TQVTVariant(TQVTBaseFieldType DataType = bftUnknown) : FDataType(DataType) {}
  ~TQVTVariant() = default;
  TQVTVariant(TQVTVariant&& Other) noexcept;
  TQVTVariant& operator=(TQVTVariant&& Other) noexcept;
  TQVTVariant(const TQVTVariant&) = delete;
  TQVTVariant& operator=(const TQVTVariant&) = delete;

  // --- state ------------------------------------------------------------------
  TQVTBaseFieldType DataType() const { return FDataType; }
  // On a null variant: clears it to DataType when it holds data, else only
  // sets the type. On a value: Cast; when the cast fails the variant is
  // cleared to DataType and nothing is raised.
  void SetDataType(TQVTBaseFieldType DataType);
  int32_t DataSize() const { return FDataSize; }
  bool IsNull() const { return FIsNull || FPData == nullptr; }
  uint8_t* pData() const { return FPData; }
  bool IsDataLinked() const { return FIsDataLinked; }

  // Frees owned data; sets the type, size 0, not linked, null.
  void Clear(TQVTBaseFieldType DataType);
  // Only sets the null flag; the argument is ignored and the data kept.
  void SetNull(TQVTBaseFieldType DataType = bftUnknown);
  // Copies type, size and null flag; the data is copied when CopyDataFlag,
  // else linked to Source's bytes (which must outlive the link).
  void Assign(const TQVTVariant& Source, bool CopyDataFlag = true);
  // Takes Size bytes of storage form at Buffer: linked when not
  // CopyDataFlag, else copied (into the own buffer when it is owned and of
  // the same size). The result is not null. A fixed-size type given another
  // size raises 30135.
  void SetData(const void* Buffer, int32_t Size, TQVTBaseFieldType DataType, bool CopyDataFlag);
  // Copies the storage form to Buffer. False for null and for text of size
  // 1 or less (empty text). A MaxSize other than -1 below the size raises
  // 20056. REQUIRES: with MaxSize -1, Buffer holds DataSize() bytes.
  bool CopyDataToAddress(void* Buffer, int32_t MaxSize) const;
  // Copies the value into a record field area of FieldSize bytes: text that
  // does not fit is cut at a character boundary and keeps its terminator.
  // False (and the area untouched) when null.
  bool CopyDataToFieldArea(void* Field, int32_t FieldSize) const;
  // Converts the value to NewDataType (a null variant is cleared to it).
  // bftClob to bftVarchar keeps the bytes and appends a terminator.
  void Cast(TQVTBaseFieldType NewDataType);

  bool IsNumericDataType() const { return qvt::IsNumericDataType(FDataType); }
  bool IsStringDataType() const { return qvt::IsStringDataType(FDataType); }
  bool IsWideStringDataType() const { return qvt::IsWideStringDataType(FDataType); }
  bool IsBlobDataType() const { return qvt::IsBlobDataType(FDataType); }
  bool IsDateTimeDataType() const { return qvt::IsDateTimeDataType(FDataType); }
  // -1 unless a non-null text; else the characters before the terminator
  // position: size - 1, or size / 2 - 1 for wide text.
  int32_t StrLen() const;

  // --- arithmetic and comparison ---------------------------------------------
  // The result replaces this variant; see value_arithmetic.h for the rules.
  // Nulls: Add with a null right operand makes a non-text value null and
  // leaves text alone; a null text takes a copy of the right value, any other
  // null stays null. Sub, Mul and Division give null for either null.
  void Add(const TQVTVariant& Value) { Operate(aoAdd, Value); }
  void Sub(const TQVTVariant& Value) { Operate(aoSub, Value); }
  void Mul(const TQVTVariant& Value) { Operate(aoMul, Value); }
  void Division(const TQVTVariant& Value) { Operate(aoDiv, Value); }
  // Negates a non-null value in place (see NegateValue).
  void InvertValue();
  // CompareValues of this (left) and Value (right), over the length of
  // Value's text when PartialKey. Without TrueFalseNullLogic nulls sort
  // first: a null left is lower, a null right greater, two nulls equal.
  TQVTCompareResult Compare(const TQVTVariant& Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                            bool PartialKey) const;
  // A wide text that survives the trip to 8-bit text and back becomes that
  // 8-bit text, of type bftVarchar.
  void TryToReduceWideStringToAnsiString();

  // --- stream form ------------------------------------------------------------
  void SaveToStream(TQVTStream* Stream) const;
  // Clears the variant, then reads the stream form. A type, null flag or size
  // that no value can have raises the item's read code; so does a size beyond
  // the rest of the stream, before anything is allocated.
  void LoadFromStream(TQVTStream* Stream);

  // --- typed access -------------------------------------------------------------
  int8_t AsShortint() const;
  void SetAsShortint(int8_t Value);
  int16_t AsSmallint() const;
  void SetAsSmallint(int16_t Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  int64_t AsInt64() const;
  void SetAsInt64(int64_t Value);
  uint8_t AsByte() const;
  void SetAsByte(uint8_t Value);
  uint16_t AsWord() const;
  void SetAsWord(uint16_t Value);
  uint32_t AsCardinal() const;
  void SetAsCardinal(uint32_t Value);
  uint32_t AsLongWord() const { return AsCardinal(); }
  void SetAsLongWord(uint32_t Value) { SetAsCardinal(Value); }
  float AsSingle() const;
  void SetAsSingle(float Value);
  double AsDouble() const;
  void SetAsDouble(double Value);
  // bftExtended, computed with as a double.
  double AsExtended() const;
  void SetAsExtended(double Value);
  // bftVarchar: UTF-8 text.
  std::string AsAnsiString() const;
  void SetAsAnsiString(std::string_view Value);
  // bftWideVarchar: UTF-16 text.
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view Value);
  // bftDate: the day number.
  int32_t AsQVTDate() const;
  void SetAsQVTDate(int32_t Value);
  // bftTime: milliseconds.
  int32_t AsQVTTime() const;
  void SetAsQVTTime(int32_t Value);
  TQVTDateTime AsQVTDateTime() const;
  void SetAsQVTDateTime(TQVTDateTime Value);
  // The same three types as platform date-time values.
  TDateTime AsTDate() const;
  void SetAsTDate(TDateTime Value);
  TDateTime AsTTime() const;
  void SetAsTTime(TDateTime Value);
  TDateTime AsTDateTime() const;
  void SetAsTDateTime(TDateTime Value);
  // bftLogical: true is stored as -1.
  bool AsBoolean() const { return AsLogical() != 0; }
  void SetAsBoolean(bool Value) { SetAsLogical(Value ? -1 : 0); }
  int16_t AsLogical() const;
  void SetAsLogical(int16_t Value);
  // bftCurrency: a double holding the amount.
  double AsCurrency() const;
  void SetAsCurrency(double Value);
  // Exchange with the platform's variant; unsupported types raise 30113
  // (write) and 30114 (read).
  TPlatformVariant AsVariant() const;
  void SetAsVariant(const TPlatformVariant& Value);

 private:
  // The value in storage type T: a view of the own bytes when the declared
  // type is T, else converted into Temp. REQUIRES: not null.
  const uint8_t* ReadAs(TQVTBaseFieldType T, TQVTValueBuffer& Temp, int32_t& Size) const;
  // The typed write of a value given in storage form of type T.
  void WriteAs(TQVTBaseFieldType T, const uint8_t* Data, int32_t Size);
  // Replaces the data by an owned value of type DataType.
  void TakeValue(TQVTValueBuffer&& Value, TQVTBaseFieldType DataType);
  void Operate(TQVTArithmeticOperation Operation, const TQVTVariant& Value);
  template <typename T>
  T ReadFixed(TQVTBaseFieldType Type) const;

  TQVTBaseFieldType FDataType = bftUnknown;
  int32_t FDataSize = 0;
  uint8_t* FPData = nullptr;
  bool FIsDataLinked = false;
  bool FIsNull = true;
  // The owned bytes; FPData points into them unless linked.
  TQVTValueBuffer FOwned;
};

}  // namespace qvt
