#include "engine/core/checksum.h"

#include <array>

#include "engine/core/coding.h"

namespace qvt {
namespace {

// Slicing-by-8 tables: kTables[0] is the classic byte table; kTables[k][b] is
// the register after byte b followed by k zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

// Polynomials modulo the checksum's, in the register's bit order (bit 31 is
// the coefficient of x^0): A times B.
constexpr uint32_t MultiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1) != 0 ? 0xEDB88320u ^ (b >> 1) : b >> 1;
  }
  return product;
}

// kPowers[k] is x^(2^k) modulo the polynomial.
using Powers = std::array<uint32_t, 67>;

constexpr Powers MakePowers() {
  Powers p{};
  p[0] = 1u << 30;  // x^1
  for (size_t k = 1; k < p.size(); ++k) p[k] = MultiplyModulo(p[k - 1], p[k - 1]);
  return p;
}

constexpr Powers kPowers = MakePowers();

}  // namespace

uint32_t QVTCrc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Eight bytes per step; the same result as the byte loop below.
  while (size >= 8) {
    uint32_t lo = DecodeFixed32(p) ^ crc;
    uint32_t hi = DecodeFixed32(p + 4);
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  for (; size > 0; --size, ++p) crc = kTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t QVTCrc32Combine(uint32_t crcA, uint32_t crcB, uint64_t sizeB) {
  // The register is linear in its start and the bytes: going on from crcA
  // over B gives crcA carried over sizeB zero bytes (crcA times x^(8 sizeB))
  // plus B's checksum from 0.
  uint32_t shifted = crcA;
  for (size_t k = 3; sizeB != 0; sizeB >>= 1, ++k)
    if ((sizeB & 1) != 0) shifted = MultiplyModulo(kPowers[k], shifted);
  return shifted ^ crcB;
}

}  // namespace qvt
