// Little-endian encoding of stored integers and floats.
//
// Stored structures are encoded field by field with these helpers, never by
// copying packed structs. All functions work on unaligned memory.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qvt {

inline void EncodeFixed8(uint8_t* dst, uint8_t v) { dst[0] = v; }
inline void EncodeFixed16(uint8_t* dst, uint16_t v) {
  // Shifting works on the value, not on memory, so the host's byte order does not matter: 0x1234
  // is stored as 34 12.
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}
inline void EncodeFixed32(uint8_t* dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void EncodeFixed64(uint8_t* dst, uint64_t v) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The conversion to unsigned is modulo 2^16, so -2 is stored as FE FF and DecodeInt16 gives -2
// back.
inline void EncodeInt16(uint8_t* dst, int16_t v) { EncodeFixed16(dst, static_cast<uint16_t>(v)); }
inline void EncodeInt32(uint8_t* dst, int32_t v) { EncodeFixed32(dst, static_cast<uint32_t>(v)); }
inline void EncodeInt64(uint8_t* dst, int64_t v) { EncodeFixed64(dst, static_cast<uint64_t>(v)); }
// The bit pattern is stored, not a converted number, so negative zero keeps its sign.
inline void EncodeDouble(uint8_t* dst, double v) { EncodeFixed64(dst, std::bit_cast<uint64_t>(v)); }

inline uint8_t DecodeFixed8(const uint8_t* src) { return src[0]; }
inline uint16_t DecodeFixed16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}
inline uint32_t DecodeFixed32(const uint8_t* src) {
  uint32_t v = 0;
  // Starts at the highest address, where the top byte lies: 78 56 34 12 builds 0x12, 0x1234,
  // 0x123456, 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | src[i];
  return v;
}
inline uint64_t DecodeFixed64(const uint8_t* src) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | src[i];
  return v;
}
inline int16_t DecodeInt16(const uint8_t* src) { return static_cast<int16_t>(DecodeFixed16(src)); }
inline int32_t DecodeInt32(const uint8_t* src) { return static_cast<int32_t>(DecodeFixed32(src)); }
inline int64_t DecodeInt64(const uint8_t* src) { return static_cast<int64_t>(DecodeFixed64(src)); }
inline double DecodeDouble(const uint8_t* src) { return std::bit_cast<double>(DecodeFixed64(src)); }

// Unaligned native-order access to record buffers.
template <typename T>
inline T LoadUnaligned(const void* src) {
  T v;
  // Copying bytes avoids the alignment and aliasing rules a pointer cast would break; T must be
  // trivially copyable.
  std::memcpy(&v, src, sizeof v);
  return v;
}
template <typename T>
inline void StoreUnaligned(void* dst, T v) {
  // The width written is that of T, deduced from v, so a caller must pass the field's exact type.
  std::memcpy(dst, &v, sizeof v);
}

}  // namespace qvt
