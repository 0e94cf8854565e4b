// Field objects: one tagged class for every field type.
//
// A TField belongs to one dataset and reads its value from the record buffer
// of the dataset's current state (the active record while browsing or
// editing, the calculation buffer while calculating, the filter buffer while
// filtering). Where the dataset describes a field's bytes (TFieldLayout: a
// storage form, an offset and a null flag), every accessor reads them in
// place: one switch on the storage form, no virtual call and no heap
// allocation (text is available as a view into the buffer). A field without a
// layout is read through the dataset's GetFieldData into a stack buffer in its
// native form (see NativeStorage).
//
// Writes go through SetData: read-only check, OnValidate, the dataset's
// SetFieldData (which marks the record modified and sends the field change,
// which calls OnChange).
//
// Calculated and lookup fields live in the calculated-field area of each
// record buffer: one "has value" byte followed by the value in native form;
// wide text is held inline, so no cell outlives its buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/date_time.h"
#include "platform/data/field_type.h"
#include "platform/data/platform_variant.h"

namespace qvt {

class TDataSet;
class TField;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

// How a value is held in a record buffer.
enum class TFieldStorage : uint8_t {
  None,  // not readable in place: through GetFieldData
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  Bool16,  // 16-bit, 0 false
  Single,
  Double,
  Date,           // int32 day number, 0001-01-01 = 1
  Time,           // int32 milliseconds since midnight
  DateTimeMSecs,  // double: day number * 86400000 + milliseconds
  DateTimePair,   // int32 day number, int32 milliseconds
  SQLTimeStamp,   // TSQLTimeStamp
  AnsiZ,          // UTF-8 text, zero-terminated within Size bytes
  WideZ,          // UTF-16 text, zero-terminated within Size bytes
  Bytes,          // Size bytes
  VarBytes,       // uint16 length, then up to Size - 2 bytes
};

enum class TNullFlag : uint8_t {
  None,     // never null
  BitSet,   // null while (buffer[NullOffset] & NullMask) != 0
  ByteZero  // null while buffer[NullOffset] == 0
};

struct TFieldLayout {
  TFieldStorage Storage = TFieldStorage::None;
  TNullFlag Null = TNullFlag::None;
  uint8_t NullMask = 0;
  uint32_t NullOffset = 0;
  uint32_t Offset = 0;
  uint32_t Size = 0;  // bytes at Offset
};

// The native storage form of a field type, used by GetFieldData/SetFieldData
// buffers and the calculated-field area; None for BLOB and other types.
TFieldStorage NativeStorage(TFieldType DataType);
// Bytes of the native form for a field of that type and size (0 for none).
uint32_t NativeDataSize(TFieldType DataType, int32_t Size);
bool IsBlobFieldType(TFieldType DataType);
bool IsTextFieldType(TFieldType DataType);

using TFieldNotifyEvent = std::function<void(TField&)>;

class TField {
 public:
  TField(const std::string& FieldName, TFieldType DataType, int32_t Size = 0,
         TFieldKind Kind = fkData);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // --- description ---
  const std::string& FieldName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  TFieldKind FieldKind() const { return FFieldKind; }
  bool Calculated() const { return FFieldKind != fkData; }
  int32_t FieldNo() const { return FFieldNo; }  // 1-based among the definitions; 0 if none
  int Index() const { return FIndex; }
  uint32_t DataSize() const { return NativeDataSize(FDataType, FSize); }
  TDataSet* DataSet() const { return FDataSet; }
  const TFieldLayout& Layout() const { return FLayout; }
  // Offset of the value flag byte in the calculated-field area.
  int32_t Offset() const { return FOffset; }

  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  std::string DisplayLabel;
  const std::string& DisplayName() const {
    return DisplayLabel.empty() ? FFieldName : DisplayLabel;
  }

  // Lookup fields: the value is LookupResultField of the LookupDataSet record
  // whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;  // not owned
  std::string LookupKeyFields;
  std::string LookupResultField;
  std::string KeyFields;

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

  // --- values ---
  // The accessors below are inline (defined after TDataSet in dataset.h) for
  // the common storage forms and fall back to the *Slow forms otherwise.
  bool IsNull() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  double AsCurrency() const { return AsFloat(); }
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // UTF-8 text; numbers and dates in the fixed engine forms.
  std::string AsString() const;
  std::u16string AsWideString() const;
  TPlatformVariant AsVariant() const;
  // BLOB fields read and write their whole value through the dataset's BLOB
  // streams (memo as text, wide memo as UTF-16 bytes, others as bytes).
  // Text read in place: the value of an 8-bit text field, empty for null or
  // for a field whose bytes are not 8-bit text in place.
  std::string_view AsStringView() const;
  std::u16string_view AsWideStringView() const;
  std::string AsBytes() const;

  void SetAsInteger(int32_t Value) { SetAsLargeInt(Value); }
  void SetAsLargeInt(int64_t Value);
  void SetAsFloat(double Value);
  void SetAsCurrency(double Value) { SetAsFloat(Value); }
  void SetAsBoolean(bool Value);
  void SetAsDateTime(TDateTime Value);
  void SetAsString(std::string_view Value);
  void SetAsWideString(std::u16string_view Value);
  void SetAsBytes(std::string_view Value);
  void SetAsVariant(const TPlatformVariant& Value);
  // Takes the value of Source (converted to this field's type; null stays null).
  void Assign(const TField& Source);
  void Clear();

  // The native value of the current state's buffer into Buffer (DataSize()
  // bytes); false when null. SetData writes one (nullptr: null).
  bool GetData(void* Buffer) const;
  void SetData(const void* Buffer);

  // Called by the dataset when the field's value changed.
  void Change();

 private:
  friend class TDataSet;
  friend class TFields;
  struct TRef;
  void Read(TRef& Ref) const;
  // The value's bytes in the current state's buffer, or nullptr when null.
  // REQUIRES: the field has a layout.
  const uint8_t* InPlace() const;
  bool IsNullSlow() const;
  int64_t AsLargeIntSlow() const;
  int32_t AsIntegerSlow() const;
  double AsFloatSlow() const;
  bool AsBooleanSlow() const;
  TDateTime AsDateTimeSlow() const;
  void SetNative(const TPlatformVariant& Value);
  // BLOB fields: the whole value through the dataset's BLOB stream.
  std::string BlobValue() const;
  void SetBlobValue(std::string_view Value);
  // Value in the native form of this field's type (DataSize() bytes at p).
  void EncodeNative(const TPlatformVariant& Value, uint8_t* p) const;

  std::string FFieldName;
  TFieldType FDataType;
  int32_t FSize;
  TFieldKind FFieldKind;
  int32_t FFieldNo = 0;
  int FIndex = -1;
  int32_t FOffset = 0;
  TDataSet* FDataSet = nullptr;  // not owned; set while in the dataset's field list
  TFieldLayout FLayout;
  // The null flag of FLayout as one test: null while
  // ((buffer[FNullOffset] & FNullMask) == 0) == FNullIfClear (mask 0 and
  // false for never). SetLayout keeps it.
  uint32_t FNullOffset = 0;
  uint8_t FNullMask = 0;
  bool FNullIfClear = false;
  void SetLayout(const TFieldLayout& Layout);
};

// The fields of a dataset, in order; owns them.
class TFields {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TField& operator[](int Index) const { return *FItems.at(Index); }
  TField* Find(std::string_view Name) const;
  // Raises "Field '%s' not found".
  TField& ByName(std::string_view Name) const;
  TField* ByNumber(int32_t FieldNo) const;

 private:
  friend class TDataSet;
  std::vector<std::unique_ptr<TField>> FItems;
};

}  // namespace qvt

// The inline accessors need the dataset.
#include "platform/data/dataset.h"  // IWYU pragma: export
