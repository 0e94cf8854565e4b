// Reading numbers from their storage form.
//
// Integers are little-endian in their width, singles and doubles IEEE,
// bftExtended the 80-bit form, bftCurrency a double holding the amount.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/core/coding.h"
#include "engine/types/extended.h"
#include "engine/types/field_types.h"

namespace qvt {

// REQUIRES: IsIntegerDataType(Type) and FixedValueSize(Type) bytes at Data.
inline int64_t ReadIntegerValue(TQVTBaseFieldType Type, const uint8_t* Data) {
  switch (Type) {
    case bftSignedInt8:
      return static_cast<int8_t>(Data[0]);
    case bftSignedInt16:
      return DecodeInt16(Data);
    case bftSignedInt32:
      return DecodeInt32(Data);
    case bftSignedInt64:
      return DecodeInt64(Data);
    case bftUnsignedInt8:
      return Data[0];
    case bftUnsignedInt16:
      return DecodeFixed16(Data);
    default:  // bftUnsignedInt32
      return DecodeFixed32(Data);
  }
}

// REQUIRES: IsFloatDataType(Type) or Type == bftCurrency, and the value's
// bytes at Data.
inline double ReadFloatValue(TQVTBaseFieldType Type, const uint8_t* Data) {
  switch (Type) {
    case bftSingle:
      return std::bit_cast<float>(DecodeFixed32(Data));
    case bftExtended:
      return DecodeExtended(Data);
    default:  // bftDouble, bftCurrency
      return DecodeDouble(Data);
  }
}

// The low bytes of Value in the width of integer type Type.
inline void WriteIntegerValue(TQVTBaseFieldType Type, int64_t Value, uint8_t* Data) {
  const auto bits = static_cast<uint64_t>(Value);
  const int32_t size = FixedValueSize(Type);
  for (int32_t i = 0; i < size; ++i) Data[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Whether Value fits integer type Type exactly.
inline bool FitsIntegerType(TQVTBaseFieldType Type, __int128 Value) {
  switch (Type) {
    case bftSignedInt8:
      return Value >= INT8_MIN && Value <= INT8_MAX;
    case bftSignedInt16:
      return Value >= INT16_MIN && Value <= INT16_MAX;
    case bftSignedInt32:
      return Value >= INT32_MIN && Value <= INT32_MAX;
    case bftSignedInt64:
      return Value >= INT64_MIN && Value <= INT64_MAX;
    case bftUnsignedInt8:
      return Value >= 0 && Value <= UINT8_MAX;
    case bftUnsignedInt16:
      return Value >= 0 && Value <= UINT16_MAX;
    case bftUnsignedInt32:
      return Value >= 0 && Value <= UINT32_MAX;
    default:
      return false;
  }
}

}  // namespace qvt
