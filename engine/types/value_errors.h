// Native error codes and message formats of field types, values and the
// arrays of this layer.
//
// Values, their conversions, comparison and arithmetic raise EQVTException
// with these codes. The message formats are filled with QVTRaise.
#pragma once

#include <cstdint>

namespace qvt {

// Stream form of a variant: one code per item written and read.
inline constexpr int32_t kErrVariantSaveType = 10179;
inline constexpr int32_t kErrVariantSaveNullFlag = 10180;
inline constexpr int32_t kErrVariantSaveSize = 10181;
inline constexpr int32_t kErrVariantSaveData = 10182;
inline constexpr int32_t kErrVariantLoadType = 10183;
inline constexpr int32_t kErrVariantLoadNullFlag = 10184;
inline constexpr int32_t kErrVariantLoadSize = 10185;
inline constexpr int32_t kErrVariantLoadData = 10186;

inline constexpr int32_t kErrBufferSizeExceeded = 20056;
inline constexpr int32_t kErrValueIsNull = 30016;
inline constexpr int32_t kErrIncompatibleCompare = 30044;
inline constexpr int32_t kErrUnknownCompareResult = 30045;
inline constexpr int32_t kErrUnknownWideCompareResult = 30046;
inline constexpr int32_t kErrUnknownCompareType = 30047;
inline constexpr int32_t kErrUnknownValueSize = 30050;
inline constexpr int32_t kErrConversionFailed = 30051;
inline constexpr int32_t kErrConversionUnsupported = 30052;
inline constexpr int32_t kErrCopyData = 30054;
inline constexpr int32_t kErrUnsupportedVariantWrite = 30113;
inline constexpr int32_t kErrUnsupportedVariantRead = 30114;
// Integer (or date and time) arithmetic whose exact result does not fit the
// result type, and float arithmetic that leaves the finite range.
inline constexpr int32_t kErrNumericOverflow = 30122;
inline constexpr int32_t kErrInvertNotNumeric = 30123;
inline constexpr int32_t kErrNotNumericAdd = 30124;
inline constexpr int32_t kErrNotNumericSub = 30125;
inline constexpr int32_t kErrNotNumericMul = 30126;
inline constexpr int32_t kErrNotNumericDiv = 30127;
inline constexpr int32_t kErrDivision = 30128;
// A value whose size does not fit its type (a fixed-size type given another
// size, a text size that cannot be held).
inline constexpr int32_t kErrInvalidValueSize = 30135;
inline constexpr int32_t kErrCompareMissingValue = 30140;
inline constexpr int32_t kErrUnknownFieldType = 30289;

inline constexpr const char* kMsgValueIsNull = "Value is Null";
inline constexpr const char* kMsgBufferSizeExceeded = "Buffer size exceeded";
inline constexpr const char* kMsgIncompatibleCompare =
    "Cannot compare Incompatible DataTypes: '%s' and '%s'";
inline constexpr const char* kMsgUnknownCompareResult = "Unknown return code: %d";
inline constexpr const char* kMsgUnknownWideCompareResult =
    "Wide text cannot be compared: the operating system lacks Unicode support. Install the "
    "Unicode compatibility layer next to the application";
inline constexpr const char* kMsgUnknownDataType = "Unknown DataType: '%s'";
inline constexpr const char* kMsgCannotCast = "Cannot cast from '%s' to '%s'";
inline constexpr const char* kMsgCopyData = "Cannot copy data into new memory";
inline constexpr const char* kMsgUnsupportedVariantType = "Unsupported Variant Type %s";
inline constexpr const char* kMsgNumericOverflow = "Numeric overflow in operator '%s'";
inline constexpr const char* kMsgInvertNotNumeric =
    "Cannot invert value with not numeric type '%s'";
inline constexpr const char* kMsgNotNumericArgument =
    "Not numeric argument in numeric operator '%s'";
inline constexpr const char* kMsgDivisionError = "Division error: %s";
inline constexpr const char* kMsgInvalidValueSize = "Invalid size %d of a value of type '%s'";
inline constexpr const char* kMsgInvalidNullFlag = "Invalid null flag %d of a stored value";

// --- arrays (bits_array.h, integer_array.h, sorted_string_ptr_array.h) -----------
// A negative size, or one past the 32-bit range.
inline constexpr int32_t kErrInvalidArraySize = 10616;
inline constexpr const char* kMsgInvalidArraySize = "Invalid size = %d";
[[noreturn]] void RaiseInvalidArraySize(int64_t Size);
// An item number outside the items.
inline constexpr int32_t kErrInvalidItemNo = 10615;
inline constexpr const char* kMsgInvalidItemNo = "Invalid item no = %d, number of items = %d";
[[noreturn]] void RaiseInvalidItemNo(int64_t ItemNo, int64_t ItemCount);

// A bit number outside the bits: GetBit, SetBit, GetBitPositionByBitNo; and a
// position outside the set bits: GetBitNoByBitPosition.
inline constexpr int32_t kErrGetBitNo = 10394;
inline constexpr int32_t kErrSetBitNo = 10395;
inline constexpr int32_t kErrBitPositionByBitNo = 10429;
inline constexpr int32_t kErrBitNoByBitPosition = 10428;
inline constexpr const char* kMsgInvalidBitNo = "Invalid bit no = %d, number of bits = %d";
// The stored form of a bits array (docs/bit-arrays.md): one code per item
// written and read. A read also raises the code of its item when the item
// holds a value it cannot take.
inline constexpr int32_t kErrBitsSaveBitCount = 10398;
inline constexpr int32_t kErrBitsSaveSetBitCount = 10427;
inline constexpr int32_t kErrBitsSaveBytes = 10400;
inline constexpr int32_t kErrBitsLoadBitCount = 10401;
inline constexpr int32_t kErrBitsLoadSetBitCount = 10426;
inline constexpr int32_t kErrBitsLoadBytes = 10402;
inline constexpr const char* kMsgInvalidBitCount = "Invalid number of bits = %d";
inline constexpr const char* kMsgInvalidSetBitCount =
    "Invalid number of set bits = %d, counted = %d";
// Bits to save without their bytes.
inline constexpr int32_t kErrBitsSaveWithoutBytes = 10399;
inline constexpr const char* kMsgBitsWithoutBytes = "Nil pointer occured";

}  // namespace qvt
