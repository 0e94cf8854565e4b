// The BLOB descriptor: where a compressed BLOB value's block sequence starts
// in its underlying stream and how it was cut and compressed.
//
// Stored form, 32 bytes, little-endian:
//   0  int32  BlockSize             uncompressed bytes per block
//   4  int64  NumBlocks             number of blocks
//   12 int64  UncompressedSize      size of the value
//   20 int64  StartPosition         position of the first block header
//   28 uint8  CompressionAlgorithm  0 none, 1 zlib, 2 bzip2, 3 PPM
//   29 uint8  CompressionMode       codec strength
//   30 uint16 Reserved              zero
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/compress/compression.h"

namespace qvt {

// Default block size of a new compressed value for a compression mode:
// mode 0 102400, modes 1 to 3 524288, 4 to 6 1048576, 7 and above 1572864.
int32_t DefaultCompressedBlockSize(uint8_t CompressionMode);

struct TQVTBLOBDescriptor {
  static constexpr size_t kEncodedLength = 32;

  int32_t BlockSize = 0;
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  TQVTCompressionAlgorithm CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  uint16_t Reserved = 0;

  // Writes the kEncodedLength bytes of the stored form.
  void EncodeTo(uint8_t* Dst) const;
  // Reads the stored form. The values are taken as they stand; whoever uses
  // them range-checks them.
  static TQVTBLOBDescriptor DecodeFrom(const uint8_t* Src);

  friend bool operator==(const TQVTBLOBDescriptor&, const TQVTBLOBDescriptor&) = default;
};

}  // namespace qvt
