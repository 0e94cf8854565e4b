/*
 * Compares the table-driven checksum and its combine step with fixed values, a bit-by-bit
 * reference and one-pass results. All inputs are built deterministically, so a failure repeats on
 * each run.
 */
#include "engine/core/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qvt {
namespace {

TEST(Checksum, KnownValues) {
  EXPECT_EQ(QVTCrc32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(QVTCrc32("123456789", 9), 0x2DFD2D88u);
  uint8_t zeros[4056] = {};
  // 4056 is 507 times 8, so only the eight-byte loop runs here.
  EXPECT_EQ(QVTCrc32(zeros, sizeof zeros), 0u);
  // Continuing a checksum equals one pass over the whole area.
  EXPECT_EQ(QVTCrc32("c", 1, QVTCrc32("ab", 2)), 0xCA6598D0u);
  // The eight-bytes-per-step path agrees with a bit-by-bit reference at every
  // length and alignment around its step.
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  auto reference = [](const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
  };
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; start + n <= 64; ++n)
      ASSERT_EQ(QVTCrc32(bytes + start, n), reference(bytes + start, n)) << start << " " << n;
}

TEST(Checksum, CombineEqualsOnePassOverBothAreas) {
  std::vector<uint8_t> bytes(70000);
  uint32_t v = 12345;
  for (uint8_t& b : bytes) {
    // The unsigned product wraps modulo 2^32; the top byte is taken because the low bits of such a
    // generator repeat after short periods.
    v = v * 1103515245u + 12345u;
    b = static_cast<uint8_t>(v >> 24);
  }
  const size_t sizes[] = {0, 1, 7, 8, 12, 16, 255, 4096, 4097, 65536, 69999};
  for (uint32_t startA : {0u, 0xCA6598D0u, 0xFFFFFFFFu})
    for (size_t sizeA : {size_t{0}, size_t{1}, size_t{13}})
      for (size_t sizeB : sizes) {
        // Only sizeA 13 with sizeB 69999 is skipped: 70012 exceeds 70000, while 1 + 69999 just
        // fits.
        if (sizeA + sizeB > bytes.size()) continue;
        const uint32_t crcA = QVTCrc32(bytes.data(), sizeA, startA);
        // B must start at 0 here, since the combine step adds A's register itself.
        const uint32_t crcB = QVTCrc32(bytes.data() + sizeA, sizeB);
        ASSERT_EQ(QVTCrc32Combine(crcA, crcB, sizeB),
                  QVTCrc32(bytes.data(), sizeA + sizeB, startA))
            << startA << " " << sizeA << " " << sizeB;
      }
}

}  // namespace
}  // namespace qvt
