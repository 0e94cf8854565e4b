/*
 * Picks the default block size for a compression mode and converts the BLOB descriptor to and from
 * its 32 stored bytes; EncodeTo and DecodeFrom share the same offsets, so a layout change must be
 * made in both.
 */
#include "engine/compress/blob_descriptor.h"

#include "engine/core/coding.h"

namespace qvt {

int32_t DefaultCompressedBlockSize(uint8_t CompressionMode) {
  if (CompressionMode == 0) return 102400;
  if (CompressionMode <= 3) return 524288;
  if (CompressionMode <= 6) return 1048576;
  return 1572864;
}

void TQVTBLOBDescriptor::EncodeTo(uint8_t* Dst) const {
  // The fields are packed without padding: NumBlocks starts at byte 4, where the struct in memory
  // would normally align it to 8, so copying the struct as raw bytes would not give this form.
  EncodeInt32(Dst + 0, BlockSize);
  EncodeInt64(Dst + 4, NumBlocks);
  EncodeInt64(Dst + 12, UncompressedSize);
  EncodeInt64(Dst + 20, StartPosition);
  EncodeFixed8(Dst + 28, CompressionAlgorithm);
  EncodeFixed8(Dst + 29, CompressionMode);
  EncodeFixed16(Dst + 30, Reserved);
}

TQVTBLOBDescriptor TQVTBLOBDescriptor::DecodeFrom(const uint8_t* Src) {
  TQVTBLOBDescriptor d;
  d.BlockSize = DecodeInt32(Src + 0);
  d.NumBlocks = DecodeInt64(Src + 4);
  d.UncompressedSize = DecodeInt64(Src + 12);
  d.StartPosition = DecodeInt64(Src + 20);
  d.CompressionAlgorithm = static_cast<TQVTCompressionAlgorithm>(DecodeFixed8(Src + 28));
  d.CompressionMode = DecodeFixed8(Src + 29);
  d.Reserved = DecodeFixed16(Src + 30);
  return d;
}

}  // namespace qvt
