// The header in front of each block of a compressed BLOB value, and the
// in-memory array of a value's block headers.
//
// Stored form of a block header, 20 bytes, little-endian, directly followed
// by CompressedSize bytes of the codec's stream:
//   0  int32  CompressedSize      bytes of compressed data after the header
//   4  int32  UncompressedSize    bytes of the block after decompression
//   8  uint32 Crc32               engine checksum of the uncompressed block
//   12 int64  OffsetToNextHeader  always CompressedSize + 20
//
// Blocks follow each other without gaps; every block but the last holds
// exactly the value's block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvt {

struct TQVTCompressedStreamBlockHeader {
  static constexpr size_t kEncodedLength = 20;

  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t OffsetToNextHeader = 0;

  void EncodeTo(uint8_t* Dst) const;
  // Reads the stored form; the values are not checked here.
  static TQVTCompressedStreamBlockHeader DecodeFrom(const uint8_t* Src);

  friend bool operator==(const TQVTCompressedStreamBlockHeader&,
                         const TQVTCompressedStreamBlockHeader&) = default;
};

// A value's block headers in block order, each with the position of the
// header in the underlying stream and the offset of the block's first byte
// in the uncompressed value. Capacity grows by doubling from 10 items, in
// steps of at most 10000 items.
class TQVTCompressedStreamBlockHeadersArray {
 public:
  int64_t Count() const { return static_cast<int64_t>(FHeaders.size()); }
  // REQUIRES: 0 <= Index < Count().
  const TQVTCompressedStreamBlockHeader& Header(int64_t Index) const { return FHeaders[Index]; }
  int64_t Position(int64_t Index) const { return FPositions[Index]; }
  // Offset of block Index in the uncompressed value.
  int64_t UncompressedStart(int64_t Index) const { return FStarts[Index]; }
  // Offset just past the last block in the uncompressed value (0 when empty).
  int64_t UncompressedEnd() const;

  // Appends a header stored at Position in the underlying stream.
  void AppendItem(const TQVTCompressedStreamBlockHeader& Header, int64_t Position);
  // Replaces the header of block Index, which stays at its position.
  // REQUIRES: Index is the last block, or Header keeps the block's
  // UncompressedSize.
  void ReplaceItem(int64_t Index, const TQVTCompressedStreamBlockHeader& Header);
  // Keeps the first Count headers. REQUIRES: 0 <= Count <= this->Count().
  void SetSize(int64_t Count);
  // Index of the block whose uncompressed range holds Pos; 0 when empty and
  // the last block for a Pos at or past the end.
  int64_t FindPosition(int64_t Pos) const;
  int64_t Capacity() const { return static_cast<int64_t>(FHeaders.capacity()); }

 private:
  void Grow();

  std::vector<TQVTCompressedStreamBlockHeader> FHeaders;
  std::vector<int64_t> FPositions;
  std::vector<int64_t> FStarts;
};

}  // namespace qvt
