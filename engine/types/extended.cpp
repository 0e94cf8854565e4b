#include "engine/types/extended.h"

#include <bit>

#include "engine/core/coding.h"

namespace qvt {

namespace {

constexpr int kDoubleBias = 1023;
constexpr int kExtendedBias = 16383;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;

void Store(uint8_t* dst, bool negative, uint32_t exponent, uint64_t significand) {
  EncodeFixed64(dst, significand);
  EncodeFixed16(dst + 8, static_cast<uint16_t>((negative ? 0x8000u : 0u) | exponent));
}

}  // namespace

void EncodeExtended(uint8_t* dst, double Value) {
  const uint64_t bits = std::bit_cast<uint64_t>(Value);
  const bool negative = bits >> 63;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & kFractionMask;
  if (exponent == 0x7FF) {
    // Infinity, or a NaN whose payload moves to the top and stays quiet.
    uint64_t significand = kIntegerBit | (fraction << 11);
    if (fraction != 0) significand |= uint64_t{1} << 62;
    Store(dst, negative, 0x7FFF, significand);
  } else if (exponent == 0) {
    if (fraction == 0) {
      Store(dst, negative, 0, 0);
    } else {
      // Subnormal double: normal in the wider exponent range.
      const int top = 63 - std::countl_zero(fraction);  // highest set bit, 0..51
      Store(dst, negative, static_cast<uint32_t>(kExtendedBias - 1074 + top),
            fraction << (63 - top));
    }
  } else {
    Store(dst, negative, static_cast<uint32_t>(exponent - kDoubleBias + kExtendedBias),
          (kIntegerBit | (fraction << 11)));
  }
}

double DecodeExtended(const uint8_t* src) {
  const uint64_t significand = DecodeFixed64(src);
  const uint16_t head = DecodeFixed16(src + 8);
  const bool negative = head >> 15;
  const int exponent = head & 0x7FFF;
  const uint64_t sign = negative ? uint64_t{1} << 63 : 0;
  const uint64_t quietNaN = 0x7FF8000000000000ull;

  if (exponent == 0x7FFF) {
    if (!(significand & kIntegerBit)) return std::bit_cast<double>(sign | quietNaN);
    const uint64_t payload = significand & ~kIntegerBit;
    if (payload == 0) return std::bit_cast<double>(sign | 0x7FF0000000000000ull);
    return std::bit_cast<double>(sign | quietNaN | ((payload >> 11) & kFractionMask));
  }
  if (significand == 0) return std::bit_cast<double>(sign);  // zero (any exponent is a zero)
  if (exponent != 0 && !(significand & kIntegerBit))
    return std::bit_cast<double>(sign | quietNaN);  // unnormal

  // value = significand * 2^(e - 63), e the unbiased exponent (denormals
  // and pseudo-denormals use e = 1 - bias).
  const int e = (exponent == 0 ? 1 : exponent) - kExtendedBias;
  // Normalise so that bit 63 is set (only denormals need it).
  const int lead = std::countl_zero(significand);
  const uint64_t m = significand << lead;
  const int unbiased = e - lead;  // value = m * 2^(unbiased - 63), m in [2^63, 2^64)
  if (unbiased > kDoubleBias) return std::bit_cast<double>(sign | 0x7FF0000000000000ull);

  // Keep 53 bits for a normal result, fewer for a subnormal one.
  int shift = 11;
  if (unbiased < 1 - kDoubleBias) shift += (1 - kDoubleBias) - unbiased;
  if (shift > 127) return std::bit_cast<double>(sign);
  const unsigned __int128 wide = m;
  unsigned __int128 kept = wide >> shift;
  const unsigned __int128 rest = wide - (kept << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (kept & 1))) ++kept;

  if (shift == 11) {
    // Normal: kept has 53 bits, or 54 after rounding up.
    int biased = unbiased + kDoubleBias;
    uint64_t k = static_cast<uint64_t>(kept);
    if (k >> 53) {
      k >>= 1;
      ++biased;
    }
    if (biased >= 0x7FF) return std::bit_cast<double>(sign | 0x7FF0000000000000ull);
    return std::bit_cast<double>(sign | (static_cast<uint64_t>(biased) << 52) |
                                 (k & kFractionMask));
  }
  // Subnormal: the fraction field is kept itself; a carry into bit 52 makes
  // the smallest normal number, which the same bits describe.
  return std::bit_cast<double>(sign | static_cast<uint64_t>(kept));
}

}  // namespace qvt
