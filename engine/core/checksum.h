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

}  // namespace qvt
