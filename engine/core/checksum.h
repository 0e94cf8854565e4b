// The engine checksum.
//
// A table-driven CRC-32 over the reflected polynomial 0xEDB88320 whose register
// starts at 0 and is not inverted at the end: for each byte b,
// crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8). It guards encrypted pages, the
// encryption control block and compressed blocks. "abc" gives 0xCA6598D0 and
// an all-zero area gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvt {

// Continues a checksum over `size` bytes; start with crc = 0.
uint32_t QVTCrc32(const void* data, size_t size, uint32_t crc = 0);

// The checksum of an area A followed by an area B of `sizeB` bytes, from the
// checksum of A (continued from any value) and that of B started at 0: what
// QVTCrc32(B, sizeB, crcA) gives, without reading B again.
uint32_t QVTCrc32Combine(uint32_t crcA, uint32_t crcB, uint64_t sizeB);

}  // namespace qvt
