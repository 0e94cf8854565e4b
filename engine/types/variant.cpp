/*
 * Implements a value cell that holds one typed value in byte form, owned or linked, and converts
 * it as callers read and write it. Typed setters encode their argument and pass it to WriteAs,
 * which converts it to the declared type; typed getters go through ReadAs, which converts the
 * other way when the types differ. Casts, arithmetic, negation and stream loading build their
 * result in a separate buffer and hand it to TakeValue, which makes it the current owned value.
 * FPData, FOwned and the link and null flags have to change together, because IsNull() and the
 * in-place writes depend on their agreement.
 */
#include "engine/types/variant.h"

#include <bit>
#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/stream.h"
#include "engine/core/stream_io.h"
#include "engine/types/extended.h"
#include "engine/types/numeric_value.h"
#include "engine/types/operation_type.h"
#include "engine/types/text_value.h"
#include "engine/types/value_convert.h"
#include "engine/types/value_errors.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

// LoadFromStream accepts just these two flag bytes; a 1 or a 254 raises the null flag code.
constexpr uint8_t kStoredNull = 255;
constexpr uint8_t kStoredValue = 0;

// The size is taken to include a terminator, so one character unit (1 byte, or 2 for wide text) or
// less means there are no characters.
bool IsEmptyText(TQVTBaseFieldType t, int32_t size) {
  return size <= (qvt::IsWideStringDataType(t) ? 2 : 1);
}

// Whether a stored value of type t may have size bytes.
bool IsValidStoredSize(TQVTBaseFieldType t, int32_t size) {
  // A fixed-size type needs its exact size. Wide text needs at least its 2-byte terminator and
  // whole 16-bit units, so 6 bytes pass and 5 do not. What remains, such as a blob, may have any
  // size from 0 up.
  if (size < 0) return false;
  if (int32_t fixed = FixedValueSize(t); fixed != 0) return size == fixed;
  if (qvt::IsWideStringDataType(t)) return size >= 2 && size % 2 == 0;
  if (qvt::IsStringDataType(t)) return size >= 1;
  return true;
}

}  // namespace

// The member initializers have already made this an empty null variant, so the assignment has a
// valid target to replace.
TQVTVariant::TQVTVariant(TQVTVariant&& Other) noexcept { *this = std::move(Other); }

TQVTVariant& TQVTVariant::operator=(TQVTVariant&& Other) noexcept {
  // Without this test a self-move would run into the reset of Other below and lose the value.
  if (this == &Other) return *this;
  FDataType = Other.FDataType;
  FDataSize = Other.FDataSize;
  FIsDataLinked = Other.FIsDataLinked;
  FIsNull = Other.FIsNull;
  if (Other.FIsDataLinked) {
    FOwned.Clear();
    FPData = Other.FPData;
  } else {
    // Small values live inside the buffer object itself, so the address must be taken from the new
    // FOwned after the move; a copy of Other.FPData could point into Other.
    FOwned = std::move(Other.FOwned);
    FPData = FOwned.Data();
  }
  // Other ends up null and without bytes but keeps its data type, so it can be written again as a
  // variant of that type.
  Other.FPData = nullptr;
  Other.FDataSize = 0;
  Other.FIsDataLinked = false;
  Other.FIsNull = true;
  return *this;
}

// --- state --------------------------------------------------------------------

void TQVTVariant::Clear(TQVTBaseFieldType DataType) {
  // Frees only owned bytes. Linked ones belong to someone else, and dropping the pointer is all
  // that happens to them.
  FOwned.Clear();
  FPData = nullptr;
  FDataSize = 0;
  FIsDataLinked = false;
  FIsNull = true;
  FDataType = DataType;
}

// DataSize() and pData() go on reporting the old bytes. SetDataType looks at that leftover pointer
// to decide whether the null variant needs a full Clear.
void TQVTVariant::SetNull(TQVTBaseFieldType) { FIsNull = true; }

// FPData is read after the move for the same reason as in the move assignment: the bytes may sit
// inside FOwned. Value must not be used by the caller afterwards.
void TQVTVariant::TakeValue(TQVTValueBuffer&& Value, TQVTBaseFieldType DataType) {
  FOwned = std::move(Value);
  FPData = FOwned.Data();
  FDataSize = FOwned.Size();
  FDataType = DataType;
  FIsDataLinked = false;
  FIsNull = false;
}

void TQVTVariant::SetDataType(TQVTBaseFieldType DataType) {
  // Bytes left behind by SetNull are in the old type's form, so they are dropped rather than
  // relabelled with the new type.
  if (IsNull()) {
    if (FPData)
      Clear(DataType);
    else
      FDataType = DataType;
    return;
  }
  try {
    // Cast leaves the old value in place when it fails, so the handler has to clear it. Exceptions
    // other than EQVTException still pass through.
    Cast(DataType);
  } catch (const EQVTException&) {
    Clear(DataType);
  }
}

void TQVTVariant::Assign(const TQVTVariant& Source, bool CopyDataFlag) {
  // Self-assignment must not reach the linking branch, where FOwned.Clear() would free the very
  // bytes about to be linked.
  if (this == &Source) {
    if (CopyDataFlag && FIsDataLinked && FPData)
      TakeValue(TQVTValueBuffer(FPData, FDataSize), FDataType);
    return;
  }
  if (CopyDataFlag) {
    // The copy is finished before FOwned is replaced. Source may be linked to this variant's own
    // bytes, and a failed allocation then leaves the variant unchanged.
    TQVTValueBuffer copy;
    // A null Source that still holds bytes has them copied too; its null flag follows below and
    // keeps the copy null.
    if (Source.FPData) copy.Assign(Source.FPData, Source.FDataSize);
    FOwned = std::move(copy);
    FPData = FOwned.Data();
    FIsDataLinked = false;
  } else {
    FOwned.Clear();
    FPData = Source.FPData;
    FIsDataLinked = Source.FPData != nullptr;
  }
  FDataType = Source.FDataType;
  FDataSize = Source.FDataSize;
  FIsNull = Source.FIsNull;
}

void TQVTVariant::SetData(const void* Buffer, int32_t Size, TQVTBaseFieldType DataType,
                          bool CopyDataFlag) {
  // A null Buffer counts as size 0 and skips the fixed size check. When it is linked, FPData stays
  // null and IsNull() remains true whatever the flag says.
  if (!Buffer) Size = 0;
  const int32_t fixed = FixedValueSize(DataType);
  if (Size < 0 || (Buffer && fixed != 0 && Size != fixed)) RaiseInvalidValueSize(Size, DataType);
  // Clearing FOwned here would free the bytes the caller asks to link to. Size may be smaller than
  // the buffer: linking to the first 4 of 8 own bytes leaves FDataSize at 4 and FOwned.Size() at
  // 8.
  if (!CopyDataFlag && Buffer && Buffer == FOwned.Data() && Size <= FOwned.Size()) {
    // Linking to the own bytes: they stay owned.
    FPData = FOwned.Data();
    FIsDataLinked = false;
  } else if (!CopyDataFlag) {
    FOwned.Clear();
    // The const is cast away only because FPData serves owned bytes as well. The in-place writes
    // in SetData and WriteAs both require that the data is not linked.
    FPData = static_cast<uint8_t*>(const_cast<void*>(Buffer));
    FIsDataLinked = FPData != nullptr;
  } else if (!FIsDataLinked && FPData && FPData == FOwned.Data() && FOwned.Size() == Size) {
    // Buffer may overlap the own bytes, which memcpy does not allow. Reusing the buffer also keeps
    // its address and avoids an allocation.
    std::memmove(FPData, Buffer, static_cast<size_t>(Size));
  } else {
    // Buffer may point into the bytes FOwned is about to release, so they are copied out first.
    TQVTValueBuffer copy(Buffer, Size);
    FOwned = std::move(copy);
    FPData = FOwned.Data();
    FIsDataLinked = false;
  }
  FDataSize = FPData ? Size : 0;
  FDataType = DataType;
  FIsNull = false;
}

bool TQVTVariant::CopyDataToAddress(void* Buffer, int32_t MaxSize) const {
  if (IsNull()) return false;
  // Tested before MaxSize, so an empty text copied with a MaxSize of 0 returns false and does not
  // raise.
  if (qvt::IsStringDataType(FDataType) && IsEmptyText(FDataType, FDataSize)) return false;
  // An exact fit is allowed: 8 bytes of data pass with a MaxSize of 8 and raise with 7. The value
  // -1 switches the check off.
  if (MaxSize != -1 && MaxSize < FDataSize)
    QVTRaise(kErrBufferSizeExceeded, kMsgBufferSizeExceeded);
  std::memcpy(Buffer, FPData, static_cast<size_t>(FDataSize));
  return true;
}

bool TQVTVariant::CopyDataToFieldArea(void* Field, int32_t FieldSize) const {
  if (IsNull()) return false;
  CopyValueToFieldArea(FDataType, FPData, FDataSize, static_cast<uint8_t*>(Field), FieldSize);
  return true;
}

void TQVTVariant::Cast(TQVTBaseFieldType NewDataType) {
  // This comes before the null test, so a null variant that still holds bytes keeps them when cast
  // to its own type.
  if (NewDataType == FDataType) return;
  if (IsNull()) {
    Clear(NewDataType);
    return;
  }
  if (FDataType == bftClob && NewDataType == bftVarchar) {
    // The copy does not write the extra last byte, which therefore has to come out of the sized
    // constructor as zero to serve as terminator. A clob of 5 bytes becomes a bftVarchar of 6
    // bytes, with a StrLen() of 5.
    TQVTValueBuffer text(FDataSize + 1);
    std::memcpy(text.Data(), FPData, static_cast<size_t>(FDataSize));
    TakeValue(std::move(text), NewDataType);
    return;
  }
  // ConvertValue reads the current bytes and finishes before TakeValue replaces them, so a failed
  // conversion leaves the variant unchanged.
  TakeValue(ConvertValue(FPData, FDataSize, FDataType, NewDataType), NewDataType);
}

// Computed from the size alone, without looking for a terminator: 10 bytes give 9 for 8-bit text
// and 4 for wide text.
int32_t TQVTVariant::StrLen() const {
  if (IsNull() || !qvt::IsStringDataType(FDataType)) return -1;
  return qvt::IsWideStringDataType(FDataType) ? FDataSize / 2 - 1 : FDataSize - 1;
}

// --- arithmetic and comparison ---------------------------------------------------

void TQVTVariant::Operate(TQVTArithmeticOperation Operation, const TQVTVariant& Value) {
  if (Operation == aoAdd) {
    // The right operand is tested first so that the branch for a null left can count on Value
    // having something to copy.
    if (Value.IsNull()) {
      if (!qvt::IsStringDataType(FDataType)) FIsNull = true;
      return;
    }
    if (IsNull()) {
      // The copy brings its type along: a null bftVarchar plus a bftSignedInt32 of 5 becomes a
      // bftSignedInt32 of 5.
      if (qvt::IsStringDataType(FDataType)) Assign(Value, true);
      return;
    }
  } else {
    if (Value.IsNull()) FIsNull = true;
    if (IsNull()) return;
  }
  // The result is stored under t, so arithmetic can change the declared type, unlike a typed
  // write.
  const TQVTBaseFieldType t = GetOperationDataType(FDataType, Value.FDataType, false);
  // Checked before any conversion, so an operation the type does not support raises with both
  // operands unchanged.
  if (!IsArithmeticType(Operation, t)) RaiseNotNumericArgument(Operation);
  TQVTValueBuffer leftTemp, rightTemp;
  int32_t leftSize = 0, rightSize = 0;
  if (qvt::IsIntegerDataType(t)) {
    // Integers take part with their own values, not with the bits they get
    // in the result type: -1 + 5 as bftUnsignedInt16 is 4.
    const int64_t a = qvt::IsIntegerDataType(FDataType)
                          ? ReadIntegerValue(FDataType, FPData)
                          : ReadIntegerValue(t, ReadAs(t, leftTemp, leftSize));
    // An operand that is not an integer has no integer value of its own, so it is converted to t
    // first and read in that type.
    const int64_t b = qvt::IsIntegerDataType(Value.FDataType)
                          ? ReadIntegerValue(Value.FDataType, Value.FPData)
                          : ReadIntegerValue(t, Value.ReadAs(t, rightTemp, rightSize));
    // Both operands are plain numbers by now, so Value may be this same variant. An overflow
    // raises before TakeValue runs and leaves the old value.
    TakeValue(ComputeIntegerArithmetic(Operation, t, a, b), t);
    return;
  }
  const uint8_t* left = ReadAs(t, leftTemp, leftSize);
  const uint8_t* right = Value.ReadAs(t, rightTemp, rightSize);
  // left and right may point straight into the operands' bytes, and both into this variant when it
  // is added to itself. The result must be complete before TakeValue replaces those bytes.
  TakeValue(ComputeArithmetic(Operation, t, left, leftSize, right, rightSize), t);
}

void TQVTVariant::InvertValue() {
  if (IsNull()) return;
  // NegateValue is given resultType to work with, starting from the declared type; the result is
  // stored under the type it holds after the call.
  TQVTBaseFieldType resultType = FDataType;
  TQVTValueBuffer result = NegateValue(FDataType, FPData, FDataSize, resultType);
  TakeValue(std::move(result), resultType);
}

TQVTCompareResult TQVTVariant::Compare(const TQVTVariant& Value, bool TrueFalseNullLogic,
                                       bool CaseInsensitive, bool PartialKey) const {
  // Stays -1 when there is no partial key to measure: the flag is off, or Value is null or not
  // text.
  int32_t length = -1;
  if (PartialKey && !Value.IsNull() && qvt::IsStringDataType(Value.FDataType)) {
    // The partial key's characters, counted as the comparison counts them.
    const TQVTBaseFieldType t = FDataType == Value.FDataType
                                    ? FDataType
                                    : GetOperationDataType(FDataType, Value.FDataType, true);
    // The count must be in the units being compared. An 8-bit key compared as wide text is
    // converted first: "é" is 2 bytes in UTF-8 but one UTF-16 unit, so a byte count would take in
    // one unit too many.
    if (Value.IsWideStringDataType())
      length = WideTextLength(Value.FPData, Value.FDataSize);
    else if (qvt::IsWideStringDataType(t))
      length =
          static_cast<int32_t>(Utf8ToUtf16(AnsiTextView(Value.FPData, Value.FDataSize)).size());
    else
      length = AnsiTextLength(Value.FPData, Value.FDataSize);
  }
  TQVTCompareResult r =
      CompareValues(FPData, Value.FPData, FDataType, kQVTLocaleUserDefault, CaseInsensitive, length,
                    Value.IsNull(), IsNull(), Value.FDataType, FDataSize, Value.FDataSize);
  // Callers that pass the flag get the null results as they are and must handle them besides
  // lower, equal and greater.
  if (TrueFalseNullLogic) return r;
  switch (r) {
    case cmprLeftNull:
      return cmprLower;
    case cmprRightNull:
      return cmprGreater;
    case cmprBothNull:
      return cmprEqual;
    default:
      return r;
  }
}

void TQVTVariant::TryToReduceWideStringToAnsiString() {
  if (IsNull() || !qvt::IsWideStringDataType(FDataType)) return;
  const std::u16string wide = ReadWideText(FPData, FDataSize);
  const std::string ansi = Utf16ToUtf8(wide);
  // Only an exact round trip is accepted; text that comes back different stays wide. The new type
  // is bftVarchar for every wide source type, so a wide clob does not become an 8-bit clob.
  if (Utf8ToUtf16(ansi) == wide) TakeValue(MakeAnsiText(ansi), bftVarchar);
}

// --- stream form ---------------------------------------------------------------

void TQVTVariant::SaveToStream(TQVTStream* Stream) const {
  const uint8_t type = FDataType;
  SaveDataToStream(&type, 1, Stream, kErrVariantSaveType);
  // IsNull() is used instead of FIsNull so that a variant without a data pointer is also stored as
  // null. The same test ends the output below, which keeps flag and content in step.
  const uint8_t flag = IsNull() ? kStoredNull : kStoredValue;
  SaveDataToStream(&flag, 1, Stream, kErrVariantSaveNullFlag);
  // A null takes 2 bytes in the stream; a bftSignedInt32 value takes 1 + 1 + 4 + 4 = 10.
  if (IsNull()) return;
  uint8_t size[4];
  EncodeInt32(size, FDataSize);
  SaveDataToStream(size, 4, Stream, kErrVariantSaveSize);
  SaveDataToStream(FPData, FDataSize, Stream, kErrVariantSaveData);
}

void TQVTVariant::LoadFromStream(TQVTStream* Stream) {
  // The old value is gone from here on. If a later step raises, the variant is left null with type
  // bftUnknown.
  Clear(bftUnknown);
  uint8_t type = 0;
  LoadDataFromStream(&type, 1, Stream, kErrVariantLoadType);
  // The byte must be known to name a type before the cast, because the size check and the
  // conversions choose their rules by it.
  if (!IsValidBaseFieldType(type))
    QVTRaise(kErrVariantLoadType, kMsgUnknownDataType, std::to_string(type));
  const auto dataType = static_cast<TQVTBaseFieldType>(type);
  uint8_t flag = 0;
  LoadDataFromStream(&flag, 1, Stream, kErrVariantLoadNullFlag);
  if (flag != kStoredNull && flag != kStoredValue)
    QVTRaise(kErrVariantLoadNullFlag, kMsgInvalidNullFlag, flag);
  if (flag == kStoredNull) {
    Clear(dataType);
    return;
  }
  uint8_t sizeBytes[4];
  LoadDataFromStream(sizeBytes, 4, Stream, kErrVariantLoadSize);
  const int32_t size = DecodeInt32(sizeBytes);
  // The typed reads decode a fixed number of bytes without looking at the size, so a 4-byte type
  // stored with 3 bytes has to be refused here.
  if (!IsValidStoredSize(dataType, size))
    QVTRaise(kErrVariantLoadSize, kMsgInvalidValueSize, size, BaseFieldTypeName(dataType));
  const int64_t position = Stream->GetPosition();
  const int64_t streamSize = Stream->GetSize();
  // The subtraction is done in 64 bits. At position 100 of a 110-byte stream, a size of 20 exceeds
  // the 10 bytes left and raises. The message shows 0 left when the position is past the end.
  if (size > streamSize - position)
    QVTRaise(kErrVariantLoadData, kMsgCannotReadFromStream, position, streamSize, size,
             streamSize - position < 0 ? 0 : streamSize - position);
  // Read into a separate buffer, so a failed read cannot leave a half-filled value in the variant.
  TQVTValueBuffer data(size);
  LoadDataFromStream(data.Data(), size, Stream, kErrVariantLoadData);
  TakeValue(std::move(data), dataType);
}

// --- typed access ----------------------------------------------------------------

const uint8_t* TQVTVariant::ReadAs(TQVTBaseFieldType T, TQVTValueBuffer& Temp,
                                   int32_t& Size) const {
  // Typed getters without a null test of their own get their error for a null variant from here.
  if (IsNull()) QVTRaise(kErrValueIsNull, kMsgValueIsNull);
  // The returned view is valid only until the variant changes, and Temp stays untouched.
  if (FDataType == T) {
    Size = FDataSize;
    return FPData;
  }
  // The result now points into Temp, so the caller must keep Temp alive while using it.
  Temp = ConvertValue(FPData, FDataSize, FDataType, T);
  Size = Temp.Size();
  return Temp.Data();
}

void TQVTVariant::WriteAs(TQVTBaseFieldType T, const uint8_t* Data, int32_t Size) {
  // In-place overwrite for a value of the same type and size in owned bytes. A null variant must
  // take the long way, since only TakeValue resets the null flag; text does too, because of the
  // empty text rule.
  if (!FIsDataLinked && !IsNull() && FDataType == T && !qvt::IsStringDataType(T) &&
      FDataSize == Size && FPData == FOwned.Data()) {
    std::memcpy(FPData, Data, static_cast<size_t>(Size));
    return;
  }
  // A variant with no declared type takes the type of its first write: SetAsInteger(42) makes it
  // bftSignedInt32.
  const TQVTBaseFieldType target = FDataType == bftUnknown ? T : FDataType;
  // Handled before the conversion, so an empty text written to an integer variant makes it null
  // and is not parsed as a number.
  if (qvt::IsStringDataType(T) && IsEmptyText(T, Size)) {
    Clear(target);
    return;
  }
  // Converted before anything changes, so that a failure leaves the variant.
  TQVTValueBuffer value =
      target == T ? TQVTValueBuffer(Data, Size) : ConvertValue(Data, Size, T, target);
  TakeValue(std::move(value), target);
}

// The width of T decides how many bytes are decoded, so it must equal the storage size of Type.
// Floating-point callers ask for an unsigned integer and reinterpret its bits themselves.
template <typename T>
T TQVTVariant::ReadFixed(TQVTBaseFieldType Type) const {
  TQVTValueBuffer temp;
  int32_t size = 0;
  const uint8_t* p = ReadAs(Type, temp, size);
  if constexpr (sizeof(T) == 1) {
    return static_cast<T>(p[0]);
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(DecodeFixed16(p));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(DecodeFixed32(p));
  } else {
    return static_cast<T>(DecodeFixed64(p));
  }
}

namespace {
// Writes the low byte first on any host: the int32_t 258 becomes 2, 1, 0, 0. Going through the
// unsigned type gives negative numbers their two's complement bytes, so the int16_t -2 becomes
// 254, 255.
template <typename T>
struct TFixedBytes {
  uint8_t Bytes[sizeof(T)];
  explicit TFixedBytes(T v) {
    using U = std::make_unsigned_t<T>;
    const auto u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) Bytes[i] = static_cast<uint8_t>(u >> (8 * i));
  }
};
}  // namespace

int8_t TQVTVariant::AsShortint() const { return ReadFixed<int8_t>(bftSignedInt8); }
void TQVTVariant::SetAsShortint(int8_t Value) {
  // The temporary lives until the end of this statement, which is enough because WriteAs copies or
  // converts the bytes before it returns. The size argument must match the encoded type.
  WriteAs(bftSignedInt8, TFixedBytes<int8_t>(Value).Bytes, 1);
}
int16_t TQVTVariant::AsSmallint() const { return ReadFixed<int16_t>(bftSignedInt16); }
void TQVTVariant::SetAsSmallint(int16_t Value) {
  WriteAs(bftSignedInt16, TFixedBytes<int16_t>(Value).Bytes, 2);
}
int32_t TQVTVariant::AsInteger() const { return ReadFixed<int32_t>(bftSignedInt32); }
void TQVTVariant::SetAsInteger(int32_t Value) {
  WriteAs(bftSignedInt32, TFixedBytes<int32_t>(Value).Bytes, 4);
}
int64_t TQVTVariant::AsInt64() const { return ReadFixed<int64_t>(bftSignedInt64); }
void TQVTVariant::SetAsInt64(int64_t Value) {
  WriteAs(bftSignedInt64, TFixedBytes<int64_t>(Value).Bytes, 8);
}
uint8_t TQVTVariant::AsByte() const { return ReadFixed<uint8_t>(bftUnsignedInt8); }
void TQVTVariant::SetAsByte(uint8_t Value) {
  WriteAs(bftUnsignedInt8, TFixedBytes<uint8_t>(Value).Bytes, 1);
}
uint16_t TQVTVariant::AsWord() const { return ReadFixed<uint16_t>(bftUnsignedInt16); }
void TQVTVariant::SetAsWord(uint16_t Value) {
  WriteAs(bftUnsignedInt16, TFixedBytes<uint16_t>(Value).Bytes, 2);
}
uint32_t TQVTVariant::AsCardinal() const { return ReadFixed<uint32_t>(bftUnsignedInt32); }
void TQVTVariant::SetAsCardinal(uint32_t Value) {
  WriteAs(bftUnsignedInt32, TFixedBytes<uint32_t>(Value).Bytes, 4);
}
// The bits are reinterpreted, not converted: 1.0f is stored as 0x3F800000, which a plain cast to
// float would turn into 1065353216.
float TQVTVariant::AsSingle() const { return std::bit_cast<float>(ReadFixed<uint32_t>(bftSingle)); }
void TQVTVariant::SetAsSingle(float Value) {
  WriteAs(bftSingle, TFixedBytes<uint32_t>(std::bit_cast<uint32_t>(Value)).Bytes, 4);
}
double TQVTVariant::AsDouble() const {
  return std::bit_cast<double>(ReadFixed<uint64_t>(bftDouble));
}
void TQVTVariant::SetAsDouble(double Value) {
  WriteAs(bftDouble, TFixedBytes<uint64_t>(std::bit_cast<uint64_t>(Value)).Bytes, 8);
}
double TQVTVariant::AsExtended() const {
  TQVTValueBuffer temp;
  int32_t size = 0;
  // The extended form matches none of the integer widths ReadFixed knows, so it has its own
  // decoder. temp has to outlive the call, as the pointer may lead into it.
  return DecodeExtended(ReadAs(bftExtended, temp, size));
}
void TQVTVariant::SetAsExtended(double Value) {
  uint8_t bytes[kExtendedSize];
  EncodeExtended(bytes, Value);
  WriteAs(bftExtended, bytes, kExtendedSize);
}
double TQVTVariant::AsCurrency() const {
  // The same 8-byte double form as bftDouble; only the type code differs, and it steers the
  // conversions.
  return std::bit_cast<double>(ReadFixed<uint64_t>(bftCurrency));
}
void TQVTVariant::SetAsCurrency(double Value) {
  WriteAs(bftCurrency, TFixedBytes<uint64_t>(std::bit_cast<uint64_t>(Value)).Bytes, 8);
}
int16_t TQVTVariant::AsLogical() const { return ReadFixed<int16_t>(bftLogical); }
void TQVTVariant::SetAsLogical(int16_t Value) {
  WriteAs(bftLogical, TFixedBytes<int16_t>(Value).Bytes, 2);
}

std::string TQVTVariant::AsAnsiString() const {
  // ReadAs would raise for a null, so the empty text has to be returned before the call.
  if (IsNull()) return std::string();
  TQVTValueBuffer temp;
  int32_t size = 0;
  const uint8_t* p = ReadAs(bftVarchar, temp, size);
  // Copies the characters out before temp is destroyed.
  return std::string(AnsiTextView(p, size));
}
void TQVTVariant::SetAsAnsiString(std::string_view Value) {
  // The text is built in its own buffer first, so Value may even view this variant's current
  // bytes.
  TQVTValueBuffer text = MakeAnsiText(Value);
  WriteAs(bftVarchar, text.Data(), text.Size());
}
std::u16string TQVTVariant::AsWideString() const {
  if (IsNull()) return std::u16string();
  TQVTValueBuffer temp;
  int32_t size = 0;
  const uint8_t* p = ReadAs(bftWideVarchar, temp, size);
  return ReadWideText(p, size);
}
void TQVTVariant::SetAsWideString(std::u16string_view Value) {
  TQVTValueBuffer text = MakeWideText(Value);
  WriteAs(bftWideVarchar, text.Data(), text.Size());
}

int32_t TQVTVariant::AsQVTDate() const { return ReadFixed<int32_t>(bftDate); }
void TQVTVariant::SetAsQVTDate(int32_t Value) {
  WriteAs(bftDate, TFixedBytes<int32_t>(Value).Bytes, 4);
}
int32_t TQVTVariant::AsQVTTime() const { return ReadFixed<int32_t>(bftTime); }
void TQVTVariant::SetAsQVTTime(int32_t Value) {
  WriteAs(bftTime, TFixedBytes<int32_t>(Value).Bytes, 4);
}
TQVTDateTime TQVTVariant::AsQVTDateTime() const {
  TQVTValueBuffer temp;
  int32_t size = 0;
  // A date-time is decoded by its own type rather than ReadFixed; kEncodedLength in the setter
  // must stay the size of bftDateTime.
  return TQVTDateTime::DecodeFrom(ReadAs(bftDateTime, temp, size));
}
void TQVTVariant::SetAsQVTDateTime(TQVTDateTime Value) {
  uint8_t bytes[TQVTDateTime::kEncodedLength];
  Value.EncodeTo(bytes);
  WriteAs(bftDateTime, bytes, TQVTDateTime::kEncodedLength);
}
// The platform forms are built on the native accessors, so null handling and conversion from other
// declared types are the same for both.
TDateTime TQVTVariant::AsTDate() const { return QVTDateToTDateTime(AsQVTDate()); }
void TQVTVariant::SetAsTDate(TDateTime Value) { SetAsQVTDate(TDateTimeToQVTDate(Value)); }
TDateTime TQVTVariant::AsTTime() const { return QVTTimeToTDateTime(AsQVTTime()); }
void TQVTVariant::SetAsTTime(TDateTime Value) { SetAsQVTTime(TDateTimeToQVTTime(Value)); }
TDateTime TQVTVariant::AsTDateTime() const { return QVTDateTimeToTDateTime(AsQVTDateTime()); }
void TQVTVariant::SetAsTDateTime(TDateTime Value) {
  SetAsQVTDateTime(TDateTimeToQVTDateTime(Value));
}

// --- the platform's variant ----------------------------------------------------------

TPlatformVariant TQVTVariant::AsVariant() const {
  if (IsNull()) return TPlatformVariant::Null();
  // The switch goes by the declared type, so each typed getter called below reads the bytes
  // directly and no conversion takes place.
  switch (FDataType) {
    case bftChar:
    case bftVarchar:
    case bftClob:
      return TPlatformVariant::OfString(TextValueAsUtf8(FDataType, FPData, FDataSize));
    case bftBlob:
      // The length is passed explicitly, so zero bytes inside a blob are kept.
      return TPlatformVariant::OfString(
          std::string(reinterpret_cast<const char*>(FPData), static_cast<size_t>(FDataSize)));
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob:
      return TPlatformVariant::OfWideString(TextValueAsUtf16(FDataType, FPData, FDataSize));
    case bftSignedInt8:
      return TPlatformVariant::OfInteger(varShortInt, AsShortint());
    case bftSignedInt16:
      return TPlatformVariant::OfInteger(varSmallint, AsSmallint());
    case bftSignedInt32:
      return TPlatformVariant::OfInteger(varInteger, AsInteger());
    case bftSignedInt64:
      return TPlatformVariant::OfInteger(varInt64, AsInt64());
    case bftUnsignedInt8:
      return TPlatformVariant::OfInteger(varByte, AsByte());
    case bftUnsignedInt16:
      return TPlatformVariant::OfInteger(varWord, AsWord());
    case bftUnsignedInt32:
      return TPlatformVariant::OfInteger(varLongWord, AsCardinal());
    case bftSingle:
      return TPlatformVariant::OfFloat(varDouble, AsSingle());
    case bftDouble:
      return TPlatformVariant::OfFloat(varDouble, AsDouble());
    case bftExtended:
      return TPlatformVariant::OfFloat(varDouble, AsExtended());
    // Currency leaves as varDouble, so SetAsVariant would write it back through SetAsDouble.
    case bftCurrency:
      return TPlatformVariant::OfFloat(varDouble, AsCurrency());
    // The three date and time types share varDate. On the way back SetAsVariant writes a
    // bftDateTime, and only the declared type of the receiving variant turns it into a date or a
    // time again.
    case bftDate:
      return TPlatformVariant::OfFloat(varDate, AsTDate());
    case bftTime:
      return TPlatformVariant::OfFloat(varDate, AsTTime());
    case bftDateTime:
      return TPlatformVariant::OfFloat(varDate, AsTDateTime());
    case bftLogical:
      return TPlatformVariant::OfBoolean(AsBoolean());
    default:
      QVTRaise(kErrUnsupportedVariantRead, kMsgUnsupportedVariantType,
               BaseFieldTypeName(FDataType));
  }
}

void TQVTVariant::SetAsVariant(const TPlatformVariant& Value) {
  // The type code decides which member of Value is read. The casts below keep only the low bits,
  // so Integer must already fit that code: 70000 under varSmallint would arrive as 4464.
  switch (Value.VarType) {
    case varEmpty:
    case varNull:
      // The declared type survives a null, so a later write is still converted to it.
      Clear(FDataType);
      return;
    case varSmallint:
      SetAsSmallint(static_cast<int16_t>(Value.Integer));
      return;
    case varInteger:
      SetAsInteger(static_cast<int32_t>(Value.Integer));
      return;
    case varSingle:
      SetAsSingle(static_cast<float>(Value.Float));
      return;
    case varDouble:
      SetAsDouble(Value.Float);
      return;
    case varCurrency:
      SetAsCurrency(Value.Float);
      return;
    case varDate:
      SetAsTDateTime(Value.Float);
      return;
    case varOleStr:
    case varUString:
      SetAsWideString(Value.WideText);
      return;
    case varBoolean:
      SetAsBoolean(Value.Boolean);
      return;
    case varShortInt:
      SetAsShortint(static_cast<int8_t>(Value.Integer));
      return;
    case varByte:
      SetAsByte(static_cast<uint8_t>(Value.Integer));
      return;
    case varWord:
      SetAsWord(static_cast<uint16_t>(Value.Integer));
      return;
    case varLongWord:
      SetAsCardinal(static_cast<uint32_t>(Value.Integer));
      return;
    case varInt64:
      SetAsInt64(Value.Integer);
      return;
    default:
      // The 8-bit string codes form a range, which the case labels above do not cover. Codes with
      // their own label, such as varUString, never get here.
      if (Value.VarType >= varString && Value.VarType <= varLastString) {
        SetAsAnsiString(Value.Text);
        return;
      }
      QVTRaise(kErrUnsupportedVariantWrite, kMsgUnsupportedVariantType,
               std::to_string(Value.VarType));
  }
}

}  // namespace qvt
