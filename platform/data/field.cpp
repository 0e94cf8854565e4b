/*
 * Converts the value of one dataset field between the bytes of a record buffer and C++ types, text
 * and variants. The typed getters read in place when the field has a layout; otherwise Read
 * fetches a native-form copy through the dataset, and forms a getter doesn't handle itself go
 * through AsVariant. Most setters build a variant, which EncodeNative turns into native bytes for
 * SetData, while BLOB values travel through the dataset's streams instead. NativeStorage and
 * NativeDataSize fix the form and length that both directions must agree on. The field must be
 * attached to a dataset before its value is read or written.
 */
#include "platform/data/field.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/data_error.h"
#include "platform/data/dataset.h"
#include "platform/data/variant_convert.h"
#include "platform/text/name_compare.h"
#include "platform/text/utf.h"

namespace qvt {

// Both reading without a layout and every native write depend on this mapping, so a new type needs
// matching cases in NativeDataSize, AsVariant and EncodeNative if it brings a new storage form.
TFieldStorage NativeStorage(TFieldType DataType) {
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      return TFieldStorage::AnsiZ;
    case ftWideString:
    case ftFixedWideChar:
      return TFieldStorage::WideZ;
    case ftSmallint:
      return TFieldStorage::Int16;
    case ftInteger:
    case ftAutoInc:
      return TFieldStorage::Int32;
    case ftWord:
      return TFieldStorage::UInt16;
    case ftBoolean:
      return TFieldStorage::Bool16;
    // The decimal types share the binary double form, so a fraction such as 0.1 is held as the
    // nearest double and not exactly.
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      return TFieldStorage::Double;
    case ftDate:
      return TFieldStorage::Date;
    case ftTime:
      return TFieldStorage::Time;
    case ftDateTime:
      return TFieldStorage::DateTimeMSecs;
    case ftTimeStamp:
      return TFieldStorage::SQLTimeStamp;
    case ftLargeint:
      return TFieldStorage::Int64;
    case ftBytes:
      return TFieldStorage::Bytes;
    case ftVarBytes:
      return TFieldStorage::VarBytes;
    // BLOB types land here too. None makes Read report no bytes and makes SetNative raise, which
    // is why the BLOB paths branch off before reaching either.
    default:
      return TFieldStorage::None;
  }
}

// Size counts text units or payload bytes and matters only for text and byte forms. With Size 10,
// ftString takes 11 bytes (terminator), ftWideString 22 (11 units of 2 bytes) and ftVarBytes 12
// (length prefix).
uint32_t NativeDataSize(TFieldType DataType, int32_t Size) {
  // A negative Size counts as 0, so it can't wrap to a huge unsigned length; text forms still get
  // room for their terminator.
  const uint32_t size = Size > 0 ? static_cast<uint32_t>(Size) : 0;
  switch (NativeStorage(DataType)) {
    case TFieldStorage::AnsiZ:
      return size + 1;
    case TFieldStorage::WideZ:
      return (size + 1) * 2;
    case TFieldStorage::Int16:
    case TFieldStorage::UInt16:
    case TFieldStorage::Bool16:
      return 2;
    case TFieldStorage::Int32:
    case TFieldStorage::Date:
    case TFieldStorage::Time:
      return 4;
    case TFieldStorage::Int64:
    case TFieldStorage::Double:
    case TFieldStorage::DateTimeMSecs:
      return 8;
    case TFieldStorage::SQLTimeStamp:
      return sizeof(TSQLTimeStamp);
    case TFieldStorage::Bytes:
      return size;
    case TFieldStorage::VarBytes:
      return size + 2;
    default:
      return 0;
  }
}

// Decides which fields go through streams instead of native buffers. A type listed here has to
// stay at None in NativeStorage, or the two routes would disagree about where its value lives.
bool IsBlobFieldType(TFieldType t) {
  switch (t) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Covers exactly the types that NativeStorage maps to AnsiZ or WideZ; memo types are BLOBs and
// give false.
bool IsTextFieldType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftGuid || t == ftWideString ||
         t == ftFixedWideChar;
}

// One value in a buffer: its storage form and bytes; Bytes null when null.
struct TField::TRef {
  TFieldStorage Storage;
  // Points into the record buffer, or into Local or Large of this same object. Copying or moving a
  // TRef would leave Bytes aimed at the old object's Local, so it is filled and used in one scope.
  const uint8_t* Bytes;
  uint32_t Size;
  uint8_t Local[64];  // a native value fetched through GetFieldData
  // Takes over from Local when the native form is longer than 64 bytes, and frees itself with the
  // TRef.
  std::unique_ptr<uint8_t[]> Large;
};

namespace {

// Goes through memcpy because a value may start at any offset in a record, where dereferencing a
// cast pointer could break alignment and aliasing rules. T must be trivially copyable.
template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Ends at the first zero byte, or after size bytes when the text fills its space with no
// terminator. The view borrows p, so it is valid only while that buffer is.
std::string_view AnsiView(const uint8_t* p, uint32_t size) {
  const char* c = reinterpret_cast<const char*>(p);
  const void* z = std::memchr(c, 0, size);
  return std::string_view(c, z ? static_cast<const char*>(z) - c : size);
}

std::u16string_view WideView(const uint8_t* p, uint32_t size) {
  // The buffer may be unaligned for char16_t only in odd layouts; record
  // layouts keep wide text at even offsets.
  const char16_t* c = reinterpret_cast<const char16_t*>(p);
  // Size is in bytes, so an odd last byte is ignored: 7 bytes give at most 3 units.
  const uint32_t n = size / 2;
  uint32_t len = 0;
  while (len < n && c[len] != 0) ++len;
  return std::u16string_view(c, len);
}

TTimeStamp StampOf(TFieldStorage s, const uint8_t* p) {
  switch (s) {
    case TFieldStorage::Date:
      return TTimeStamp{Load<int32_t>(p), 0};
    case TFieldStorage::Time:
      // A time alone has no day, so it takes kDateDelta, the day number that AsDateTimeSlow
      // subtracts to reach date 0.
      return TTimeStamp{kDateDelta, Load<int32_t>(p)};
    case TFieldStorage::DateTimeMSecs:
      return MSecsToTimeStamp(Load<double>(p));
    case TFieldStorage::DateTimePair:
      return TTimeStamp{Load<int32_t>(p), Load<int32_t>(p + 4)};
    default:
      return TTimeStamp{};
  }
}

bool IsDateStorage(TFieldStorage s) {
  return s == TFieldStorage::Date || s == TFieldStorage::Time ||
         s == TFieldStorage::DateTimeMSecs || s == TFieldStorage::DateTimePair ||
         s == TFieldStorage::SQLTimeStamp;
}

// SQLTimeStamp has to be handled before StampOf, which has no case for it and would return an
// empty stamp. A time becomes a plain fraction of a day.
TDateTime DateTimeOf(TFieldStorage s, const uint8_t* p) {
  if (s == TFieldStorage::SQLTimeStamp) return SQLTimeStampToDateTime(Load<TSQLTimeStamp>(p));
  if (s == TFieldStorage::Time) return static_cast<double>(Load<int32_t>(p)) / kNativeMSecsPerDay;
  return TimeStampToDateTime(StampOf(s, p));
}

// Numbers of numeric storage forms; false for the others.
bool NumberOf(TFieldStorage s, const uint8_t* p, int64_t& i, double& f, bool& isFloat) {
  // Tells the caller which output was set: i for integers and booleans, f for Single and Double.
  // The other one keeps its earlier value, so callers must test this flag first.
  isFloat = false;
  switch (s) {
    case TFieldStorage::Int8:
      i = Load<int8_t>(p);
      return true;
    case TFieldStorage::Int16:
      i = Load<int16_t>(p);
      return true;
    case TFieldStorage::Int32:
      i = Load<int32_t>(p);
      return true;
    case TFieldStorage::Int64:
      i = Load<int64_t>(p);
      return true;
    case TFieldStorage::UInt8:
      i = Load<uint8_t>(p);
      return true;
    case TFieldStorage::UInt16:
      i = Load<uint16_t>(p);
      return true;
    case TFieldStorage::UInt32:
      i = Load<uint32_t>(p);
      return true;
    case TFieldStorage::Bool16:
      // Any nonzero 16-bit value counts as true and is normalized to 1, so the -1 that
      // EncodeNative stores reads back as 1.
      i = Load<int16_t>(p) != 0 ? 1 : 0;
      return true;
    case TFieldStorage::Single:
      f = Load<float>(p);
      isFloat = true;
      return true;
    case TFieldStorage::Double:
      f = Load<double>(p);
      isFloat = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

TField::TField(const std::string& FieldName, TFieldType DataType, int32_t Size, TFieldKind Kind)
    : FFieldName(FieldName), FDataType(DataType), FSize(Size), FFieldKind(Kind) {}

// Folds the three kinds of null flag into one masked comparison. BitSet with mask 0x04 is null
// when that bit is set; ByteZero uses the whole byte and is null when it is 0.
void TField::SetLayout(const TFieldLayout& Layout) {
  FLayout = Layout;
  FNullOffset = Layout.NullOffset;
  switch (Layout.Null) {
    case TNullFlag::BitSet:
      FNullMask = Layout.NullMask;
      FNullIfClear = false;
      break;
    case TNullFlag::ByteZero:
      FNullMask = 0xFF;
      FNullIfClear = true;
      break;
    case TNullFlag::None:
      // With mask 0 the masked byte is always 0, and comparing "is zero" with false never yields
      // null. Offset 0 replaces whatever the layout held, as no flag byte exists.
      FNullOffset = 0;
      FNullMask = 0;
      FNullIfClear = false;
      break;
  }
}

// Leaves r.Bytes null for a null value, but also when there is no state buffer or the type has no
// native form. Callers therefore test Bytes before looking at Storage.
void TField::Read(TRef& r) const {
  r.Storage = FLayout.Storage;
  r.Bytes = nullptr;
  r.Size = FLayout.Size;
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FFieldName});
  if (FLayout.Storage != TFieldStorage::None) {
    r.Bytes = InPlace();
    return;
  }
  // Through the dataset, in native form.
  const uint8_t* buf = FDataSet->StateBuffer();
  // Storage and Size are replaced together, because the bytes now come in the form of the field's
  // type and not in the layout's.
  r.Storage = NativeStorage(FDataType);
  r.Size = DataSize();
  if (r.Storage == TFieldStorage::None || buf == nullptr) return;
  uint8_t* dst = r.Local;
  if (r.Size > sizeof r.Local) {
    r.Large = std::make_unique<uint8_t[]>(r.Size);
    dst = r.Large.get();
  }
  // Clears the whole buffer first, so bytes that GetFieldData doesn't write read as zero instead
  // of leftover stack content.
  std::memset(dst, 0, r.Size);
  if (FDataSet->GetFieldData(*this, dst)) r.Bytes = dst;
}

bool TField::IsNullSlow() const {
  if (FLayout.Storage != TFieldStorage::None) return InPlace() == nullptr;
  // Read reports no bytes for any BLOB type without a layout, so null has to be asked of the
  // dataset directly; the nullptr buffer requests no data, only the answer.
  if (IsBlobFieldType(FDataType))
    return FDataSet->StateBuffer() == nullptr || !FDataSet->GetFieldData(*this, nullptr);
  TRef r;
  Read(r);
  return r.Bytes == nullptr;
}

// Integer forms are answered straight from the buffer, and null gives 0. Other forms fall through
// to Read, with text and dates converted by way of AsVariant.
int64_t TField::AsLargeIntSlow() const {
  if (FLayout.Storage != TFieldStorage::None) {
    const uint8_t* p = InPlace();
    if (p == nullptr) return 0;
    switch (FLayout.Storage) {
      case TFieldStorage::Int32:
        return Load<int32_t>(p);
      case TFieldStorage::Int64:
        return Load<int64_t>(p);
      case TFieldStorage::Int16:
        return Load<int16_t>(p);
      case TFieldStorage::UInt16:
        return Load<uint16_t>(p);
      case TFieldStorage::UInt32:
        return Load<uint32_t>(p);
      case TFieldStorage::Int8:
        return Load<int8_t>(p);
      case TFieldStorage::UInt8:
        return Load<uint8_t>(p);
      default:
        break;
    }
  }
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return 0;
  int64_t i = 0;
  double f = 0;
  bool isFloat;
  if (NumberOf(r.Storage, r.Bytes, i, f, isFloat)) {
    if (!isFloat) return i;
    // Sent through a variant instead of a cast, so a floating value follows the same conversion
    // rules as any other variant turned into an integer.
    return VarToInt64(TPlatformVariant::OfFloat(varDouble, f));
  }
  return VarToInt64(AsVariant());
}

// Raises instead of cutting off high bits: 2147483647 is returned, 2147483648 is an error.
int32_t TField::AsIntegerSlow() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt("Value of field '%s' is out of the range of an integer", {FFieldName});
  return static_cast<int32_t>(v);
}

// Null gives 0. Dates and times yield their TDateTime number, so a time of noon reads as 0.5; text
// is converted by VarToFloat.
double TField::AsFloatSlow() const {
  if (FLayout.Storage != TFieldStorage::None) {
    const uint8_t* p = InPlace();
    if (p == nullptr) return 0;
    switch (FLayout.Storage) {
      case TFieldStorage::Double:
        return Load<double>(p);
      case TFieldStorage::Int32:
        return Load<int32_t>(p);
      case TFieldStorage::Int64:
        return static_cast<double>(Load<int64_t>(p));
      case TFieldStorage::Single:
        return Load<float>(p);
      default:
        break;
    }
  }
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return 0;
  int64_t i = 0;
  double f = 0;
  bool isFloat;
  if (NumberOf(r.Storage, r.Bytes, i, f, isFloat)) return isFloat ? f : static_cast<double>(i);
  if (IsDateStorage(r.Storage)) return DateTimeOf(r.Storage, r.Bytes);
  return VarToFloat(AsVariant());
}

// Null reads as false and any nonzero number as true. Forms that aren't numeric are left to
// VarToBool.
bool TField::AsBooleanSlow() const {
  if (FLayout.Storage == TFieldStorage::Bool16) {
    const uint8_t* p = InPlace();
    return p != nullptr && Load<int16_t>(p) != 0;
  }
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return false;
  int64_t i = 0;
  double f = 0;
  bool isFloat;
  if (NumberOf(r.Storage, r.Bytes, i, f, isFloat)) return isFloat ? f != 0 : i != 0;
  return VarToBool(AsVariant());
}

TDateTime TField::AsDateTimeSlow() const {
  if (FLayout.Storage != TFieldStorage::None) {
    const uint8_t* p = InPlace();
    if (p == nullptr) return 0;
    switch (FLayout.Storage) {
      case TFieldStorage::Date:
        // Turns the stored day number into a TDateTime by moving its origin: a day equal to
        // kDateDelta gives 0, the next day 1.
        return static_cast<double>(Load<int32_t>(p)) - kDateDelta;
      case TFieldStorage::Time:
        // Milliseconds become a fraction of a day: 21600000, six hours, gives 0.25.
        return static_cast<double>(Load<int32_t>(p)) / static_cast<double>(kNativeMSecsPerDay);
      default:
        break;
    }
  }
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return 0;
  // Needed for date fields without a layout and for the layout forms not handled above, such as
  // DateTimePair.
  if (IsDateStorage(r.Storage)) return DateTimeOf(r.Storage, r.Bytes);
  return VarToDateTime(AsVariant());
}

// Works only on wide text held in place. A value fetched by Read would sit in a local TRef, and a
// view of it would dangle on return, so such fields give an empty view. An empty result doesn't
// tell null from empty text.
std::u16string_view TField::AsWideStringView() const {
  if (FLayout.Storage != TFieldStorage::WideZ) return std::u16string_view();
  const uint8_t* p = InPlace();
  return p == nullptr ? std::u16string_view() : WideView(p, FLayout.Size);
}

// Collects the stream in 4096-byte chunks, so the length need not be known beforehand. A null
// field returns an empty string without opening a stream.
std::string TField::BlobValue() const {
  if (IsNull()) return std::string();
  std::unique_ptr<TBlobStream> stream =
      FDataSet->CreateBlobStream(const_cast<TField&>(*this), bmRead);
  std::string out;
  char chunk[4096];
  for (;;) {
    const int64_t n = stream->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  // The stream is destroyed before CloseBlob, so it no longer exists when the dataset closes the
  // BLOB.
  stream.reset();
  FDataSet->CloseBlob(const_cast<TField&>(*this));
  return out;
}

void TField::SetBlobValue(std::string_view Value) {
  const TDataSetState st = FDataSet->State();
  // While fields are being calculated, neither OnValidate nor the field change event is raised, so
  // a calculation doesn't set off the handlers meant for edits.
  const bool internal = st == dsInternalCalc || st == dsCalcFields;
  if (st != dsEdit && st != dsInsert && !internal)
    DatabaseError("Dataset not in edit or insert mode", FDataSet);
  if (ReadOnly) DatabaseErrorFmt("Field '%s' cannot be modified", {DisplayName()});
  // Runs before the stream is opened, so a handler that raises leaves the stored value as it was.
  if (OnValidate && !internal) OnValidate(*this);
  std::unique_ptr<TBlobStream> stream = FDataSet->CreateBlobStream(*this, bmWrite);
  // Drops the old content first; without this, writing 3 bytes over 10 could leave the old tail.
  // For an empty Value this is the whole write.
  stream->SetSize(0);
  if (!Value.empty() && stream->Write(Value.data(), static_cast<int64_t>(Value.size())) !=
                            static_cast<int64_t>(Value.size()))
    DatabaseErrorFmt("Field '%s': the value could not be written", {FFieldName});
  // The writer is destroyed before CloseBlob, and the change event comes last, when the new value
  // is complete.
  stream.reset();
  FDataSet->CloseBlob(*this);
  if (!internal) FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(this));
}

std::string TField::AsString() const {
  if (IsBlobFieldType(FDataType)) {
    std::string v = BlobValue();
    // A wide memo's bytes are UTF-16 units, two bytes each, and must be converted; other BLOBs
    // return their bytes as they are.
    return FDataType == ftWideMemo ? Utf16ToUtf8(std::u16string_view(
                                         reinterpret_cast<const char16_t*>(v.data()), v.size() / 2))
                                   : v;
  }
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return std::string();
  switch (r.Storage) {
    case TFieldStorage::AnsiZ:
      return std::string(AnsiView(r.Bytes, r.Size));
    case TFieldStorage::WideZ:
      return Utf16ToUtf8(WideView(r.Bytes, r.Size));
    case TFieldStorage::Bytes:
      return std::string(reinterpret_cast<const char*>(r.Bytes), r.Size);
    case TFieldStorage::VarBytes: {
      // The stored length is capped by the space after the prefix, so a prefix of 50 in a 12-byte
      // value yields 10 bytes. Size must be at least 2, as the subtraction is unsigned.
      const uint16_t n = std::min<uint32_t>(Load<uint16_t>(r.Bytes), r.Size - 2);
      return std::string(reinterpret_cast<const char*>(r.Bytes + 2), n);
    }
    default:
      // The text form follows the field's type, not its storage: an ftDate value prints only its
      // date even when held as DateTimeMSecs.
      if (IsDateStorage(r.Storage)) {
        const TDateTime value = DateTimeOf(r.Storage, r.Bytes);
        if (FDataType == ftDate) return DateToText(value);
        if (FDataType == ftTime) return TimeToText(value);
        return DateTimeToText(value);
      }
      return VarToString(AsVariant());
  }
}

std::u16string TField::AsWideString() const {
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return std::u16string();
  // Wide text is copied directly, without a detour through UTF-8; other forms are converted from
  // their AsString text.
  if (r.Storage == TFieldStorage::WideZ) return std::u16string(WideView(r.Bytes, r.Size));
  return Utf8ToUtf16(AsString());
}

std::string TField::AsBytes() const {
  if (IsBlobFieldType(FDataType)) return BlobValue();
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return std::string();
  // AsString returns just the payload for these two, without the VarBytes length prefix. The forms
  // below return their raw stored bytes, so an integer comes out in its memory layout and text
  // includes its terminator and padding.
  if (r.Storage == TFieldStorage::Bytes || r.Storage == TFieldStorage::VarBytes) return AsString();
  return std::string(reinterpret_cast<const char*>(r.Bytes), r.Size);
}

// The common form that the other conversions fall back on. AsString calls this for numbers and
// this calls AsString for wide memos only, which AsString resolves from the BLOB, so the two never
// recurse endlessly.
TPlatformVariant TField::AsVariant() const {
  if (IsBlobFieldType(FDataType)) {
    if (IsNull()) return TPlatformVariant::Null();
    if (FDataType == ftMemo || FDataType == ftFmtMemo || FDataType == ftOraClob)
      return TPlatformVariant::OfString(BlobValue());
    if (FDataType == ftWideMemo) return TPlatformVariant::OfWideString(Utf8ToUtf16(AsString()));
    return TPlatformVariant::OfBytes(BlobValue());
  }
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return TPlatformVariant::Null();
  switch (r.Storage) {
    case TFieldStorage::Int8:
    case TFieldStorage::Int16:
      return TPlatformVariant::OfInteger(varSmallint, r.Storage == TFieldStorage::Int8
                                                          ? Load<int8_t>(r.Bytes)
                                                          : Load<int16_t>(r.Bytes));
    case TFieldStorage::Int32:
      return TPlatformVariant::OfInteger(varInteger, Load<int32_t>(r.Bytes));
    case TFieldStorage::Int64:
      return TPlatformVariant::OfInteger(varInt64, Load<int64_t>(r.Bytes));
    case TFieldStorage::UInt8:
      return TPlatformVariant::OfInteger(varByte, Load<uint8_t>(r.Bytes));
    case TFieldStorage::UInt16:
      return TPlatformVariant::OfInteger(varWord, Load<uint16_t>(r.Bytes));
    case TFieldStorage::UInt32:
      return TPlatformVariant::OfInteger(varLongWord, Load<uint32_t>(r.Bytes));
    case TFieldStorage::Bool16:
      return TPlatformVariant::OfBoolean(Load<int16_t>(r.Bytes) != 0);
    case TFieldStorage::Single:
      return TPlatformVariant::OfFloat(varDouble, Load<float>(r.Bytes));
    case TFieldStorage::Double:
      // Double storage alone can't tell money from other numbers, so the currency tag comes from
      // the field type.
      return TPlatformVariant::OfFloat(FDataType == ftCurrency ? varCurrency : varDouble,
                                       Load<double>(r.Bytes));
    case TFieldStorage::Date:
    case TFieldStorage::Time:
    case TFieldStorage::DateTimeMSecs:
    case TFieldStorage::DateTimePair:
    case TFieldStorage::SQLTimeStamp:
      return TPlatformVariant::OfFloat(varDate, DateTimeOf(r.Storage, r.Bytes));
    case TFieldStorage::AnsiZ:
      return TPlatformVariant::OfString(std::string(AnsiView(r.Bytes, r.Size)));
    case TFieldStorage::WideZ:
      return TPlatformVariant::OfWideString(std::u16string(WideView(r.Bytes, r.Size)));
    case TFieldStorage::Bytes:
      return TPlatformVariant::OfBytes(std::string(reinterpret_cast<const char*>(r.Bytes), r.Size));
    case TFieldStorage::VarBytes: {
      const uint16_t n = std::min<uint32_t>(Load<uint16_t>(r.Bytes), r.Size - 2);
      return TPlatformVariant::OfBytes(std::string(reinterpret_cast<const char*>(r.Bytes + 2), n));
    }
    case TFieldStorage::None:
      break;
  }
  return TPlatformVariant::Null();
}

// A nullptr Buffer asks only whether a value exists. Otherwise Buffer must hold DataSize() bytes.
bool TField::GetData(void* Buffer) const {
  TRef r;
  Read(r);
  if (r.Bytes == nullptr) return false;
  if (Buffer == nullptr) return true;
  // Re-encode into the native form when the buffer holds another form.
  const TFieldStorage native = NativeStorage(FDataType);
  if (r.Storage == native) {
    // The layout's size may differ from the native one, so the copy is bounded by the smaller of
    // the two.
    std::memcpy(Buffer, r.Bytes, std::min(r.Size, DataSize()));
    return true;
  }
  if (native == TFieldStorage::None)
    DatabaseErrorFmt("Field '%s' cannot be read in native form", {FFieldName});
  // Converts by way of a variant, with the same range checks as a write: an ftSmallint field laid
  // out as Int32 and holding 70000 raises here.
  EncodeNative(AsVariant(), static_cast<uint8_t*>(Buffer));
  return true;
}

void TField::SetAsLargeInt(int64_t Value) {
  SetAsVariant(TPlatformVariant::OfInteger(varInt64, Value));
}
void TField::SetAsFloat(double Value) { SetAsVariant(TPlatformVariant::OfFloat(varDouble, Value)); }
void TField::SetAsBoolean(bool Value) { SetAsVariant(TPlatformVariant::OfBoolean(Value)); }
void TField::SetAsDateTime(TDateTime Value) {
  SetAsVariant(TPlatformVariant::OfFloat(varDate, Value));
}
void TField::SetAsString(std::string_view Value) {
  // 8-bit text goes straight into the native buffer (no copy of the text).
  if (NativeStorage(FDataType) == TFieldStorage::AnsiZ && DataSize() <= 256) {
    uint8_t p[256];
    const uint32_t size = DataSize();
    std::memset(p, 0, size);
    // At most size - 1 bytes are copied, so the last zero from memset remains as terminator. Empty
    // text still passes a buffer, not nullptr, and so isn't a request for null.
    std::memcpy(p, Value.data(), Utf8PrefixLength(Value, size - 1));
    SetData(p);
    return;
  }
  SetAsVariant(TPlatformVariant::OfString(std::string(Value)));
}

// Goes through the source's variant, so the types may differ and this field's own range checks and
// text limits apply.
void TField::Assign(const TField& Source) { SetAsVariant(Source.AsVariant()); }
void TField::SetAsWideString(std::u16string_view Value) {
  SetAsVariant(TPlatformVariant::OfWideString(std::u16string(Value)));
}
void TField::SetAsBytes(std::string_view Value) {
  SetAsVariant(TPlatformVariant::OfBytes(std::string(Value)));
}
void TField::Clear() { SetData(nullptr); }

void TField::SetAsVariant(const TPlatformVariant& Value) {
  // Tested before the BLOB branch, so clearing any field, BLOB or not, takes the SetData path with
  // its read-only check and OnValidate.
  if (VarIsNull(Value)) {
    SetData(nullptr);
    return;
  }
  if (IsBlobFieldType(FDataType)) {
    if (FDataType == ftWideMemo) {
      const std::u16string wide = VarToWideString(Value);
      // The stream takes bytes, so the length is doubled: 3 UTF-16 units are written as 6 bytes.
      SetBlobValue(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
    } else {
      // Byte variants carry their raw content in Text and are written unchanged; other kinds are
      // turned into text first.
      SetBlobValue(Value.VarType == varBytes ? Value.Text : VarToString(Value));
    }
    return;
  }
  SetNative(Value);
}

template <class T>
static void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Both bounds are inclusive. For an ftSmallint field 32767 passes and 32768 raises, so the
// narrowing casts in EncodeNative can't change the value.
static int64_t CheckedInt(const TPlatformVariant& v, int64_t lo, int64_t hi,
                          const std::string& field) {
  const int64_t i = VarToInt64(v);
  if (i < lo || i > hi)
    DatabaseErrorFmt("%s is not a valid value for field '%s'", {std::to_string(i), field});
  return i;
}

void TField::EncodeNative(const TPlatformVariant& Value, uint8_t* p) const {
  const TFieldStorage s = NativeStorage(FDataType);
  const uint32_t size = DataSize();
  // Zeroing supplies the text terminators and pads short byte values, so the cases below copy only
  // the content.
  std::memset(p, 0, size);
  switch (s) {
    case TFieldStorage::Int16:
      Store<int16_t>(p, static_cast<int16_t>(CheckedInt(Value, INT16_MIN, INT16_MAX, FFieldName)));
      break;
    case TFieldStorage::UInt16:
      Store<uint16_t>(p, static_cast<uint16_t>(CheckedInt(Value, 0, UINT16_MAX, FFieldName)));
      break;
    case TFieldStorage::Int32:
      Store<int32_t>(p, static_cast<int32_t>(CheckedInt(Value, INT32_MIN, INT32_MAX, FFieldName)));
      break;
    case TFieldStorage::Int64:
      // Needs no range check, because VarToInt64 already yields the full width of the storage.
      Store<int64_t>(p, VarToInt64(Value));
      break;
    case TFieldStorage::Bool16:
      Store<int16_t>(p, VarToBool(Value) ? -1 : 0);
      break;
    case TFieldStorage::Double:
      Store<double>(p, VarToFloat(Value));
      break;
    case TFieldStorage::Date:
      // Only the day is kept here, and only the milliseconds in the Time case below; the other
      // half of the date and time is dropped.
      Store<int32_t>(p, DateTimeToTimeStamp(VarToDateTime(Value)).Date);
      break;
    case TFieldStorage::Time:
      Store<int32_t>(p, DateTimeToTimeStamp(VarToDateTime(Value)).Time);
      break;
    case TFieldStorage::DateTimeMSecs:
      Store<double>(p, TimeStampToMSecs(DateTimeToTimeStamp(VarToDateTime(Value))));
      break;
    case TFieldStorage::SQLTimeStamp:
      Store<TSQLTimeStamp>(p, DateTimeToSQLTimeStamp(VarToDateTime(Value)));
      break;
    case TFieldStorage::AnsiZ: {
      const std::string text = VarToString(Value);
      const size_t n = Utf8PrefixLength(text, size - 1);
      std::memcpy(p, text.data(), n);
      break;
    }
    case TFieldStorage::WideZ: {
      const std::u16string text = VarToWideString(Value);
      // The size is in bytes and the limit in units: 22 bytes make 11 units, one of them kept for
      // the terminator, leaving 10 for text.
      const size_t n = Utf16PrefixLength(text, size / 2 - 1);
      std::memcpy(p, text.data(), n * 2);
      break;
    }
    case TFieldStorage::Bytes: {
      const std::string bytes = Value.VarType == varBytes ? Value.Text : VarToString(Value);
      // Longer input is cut and shorter input keeps zeros at the end: in a 4-byte field, 6 bytes
      // lose the last 2.
      std::memcpy(p, bytes.data(), std::min<size_t>(bytes.size(), size));
      break;
    }
    case TFieldStorage::VarBytes: {
      const std::string bytes = Value.VarType == varBytes ? Value.Text : VarToString(Value);
      // Two bytes are set aside for the prefix, which records the length after cutting, so a
      // reader finds exactly the bytes stored.
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(bytes.size(), size - 2));
      Store<uint16_t>(p, n);
      std::memcpy(p + 2, bytes.data(), n);
      break;
    }
    default:
      DatabaseErrorFmt("Field '%s' cannot be assigned a value", {FFieldName});
  }
}

// Encodes the whole value into a temporary buffer before SetData is called, so a conversion or
// range error raises with the record still unchanged.
void TField::SetNative(const TPlatformVariant& Value) {
  const uint32_t size = DataSize();
  if (NativeStorage(FDataType) == TFieldStorage::None)
    DatabaseErrorFmt("Field '%s' cannot be assigned a value", {FFieldName});
  uint8_t local[256];
  std::unique_ptr<uint8_t[]> large;
  uint8_t* p = local;
  if (size > sizeof local) {
    large = std::make_unique<uint8_t[]>(size);
    p = large.get();
  }
  EncodeNative(Value, p);
  SetData(p);
}

// The common gate for native writes and for setting null (nullptr). Buffer, if given, must already
// be in native form with DataSize() bytes.
void TField::SetData(const void* Buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FFieldName});
  const TDataSetState st = FDataSet->State();
  // Read-only guards against edits of the record, so writes that fill search keys, filter buffers
  // or calculated fields are let through.
  if (ReadOnly && st != dsSetKey && st != dsCalcFields && st != dsFilter && st != dsInternalCalc)
    DatabaseErrorFmt("Field '%s' cannot be modified", {DisplayName()});
  // The handler may raise to refuse the change.
  if (OnValidate && st != dsCalcFields && st != dsInternalCalc) OnValidate(*this);
  // Comes after OnValidate, so the handler runs while the new value isn't stored yet.
  FDataSet->SetFieldData(*this, Buffer);
}

void TField::Change() {
  // The test is needed because calling an empty std::function throws.
  if (OnChange) OnChange(*this);
}

// Searches in field order, so the first match wins if two names compare equal. The returned
// pointer is still owned by the list.
TField* TFields::Find(std::string_view Name) const {
  for (const auto& f : FItems)
    if (SameName(f->FieldName(), Name)) return f.get();
  return nullptr;
}

TField& TFields::ByName(std::string_view Name) const {
  TField* f = Find(Name);
  if (f == nullptr) DatabaseErrorFmt("Field '%s' not found", {Name});
  return *f;
}

// Fields without a definition have number 0, so asking for 0 returns the first of those, not
// nullptr, if there is one.
TField* TFields::ByNumber(int32_t FieldNo) const {
  for (const auto& f : FItems)
    if (f->FieldNo() == FieldNo) return f.get();
  return nullptr;
}

}  // namespace qvt
