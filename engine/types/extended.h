// The 80-bit extended float of bftExtended values.
//
// Stored as 10 bytes, little-endian: a 64-bit significand with an explicit
// integer bit (bytes 0-7), then 15 exponent bits biased by 16383 and the sign
// in the top bit (bytes 8-9). The engine computes with doubles: encoding a
// double is exact; decoding rounds to the nearest double (ties to even),
// giving an infinity beyond the double range and a signed zero or a
// subnormal below it. Encodings that no arithmetic unit produces (an
// exponent without the integer bit) decode as NaN.
#pragma once

#include <cstdint>

namespace qvt {

inline constexpr int kExtendedSize = 10;

void EncodeExtended(uint8_t* dst, double Value);
double DecodeExtended(const uint8_t* src);

}  // namespace qvt
