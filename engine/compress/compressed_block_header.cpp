/*
 * Converts a block header to and from its 20 stored bytes and keeps a value's headers in three
 * parallel vectors. Each append takes the new block's uncompressed start from the end of the last
 * one, so the starts form a running sum that FindPosition can search by bisection.
 */
#include "engine/compress/compressed_block_header.h"

#include <algorithm>

#include "engine/core/coding.h"

namespace qvt {

void TQVTCompressedStreamBlockHeader::EncodeTo(uint8_t* Dst) const {
  EncodeInt32(Dst + 0, CompressedSize);
  EncodeInt32(Dst + 4, UncompressedSize);
  EncodeFixed32(Dst + 8, Crc32);
  EncodeInt64(Dst + 12, OffsetToNextHeader);
}

TQVTCompressedStreamBlockHeader TQVTCompressedStreamBlockHeader::DecodeFrom(const uint8_t* Src) {
  TQVTCompressedStreamBlockHeader h;
  h.CompressedSize = DecodeInt32(Src + 0);
  h.UncompressedSize = DecodeInt32(Src + 4);
  h.Crc32 = DecodeFixed32(Src + 8);
  h.OffsetToNextHeader = DecodeInt64(Src + 12);
  return h;
}

int64_t TQVTCompressedStreamBlockHeadersArray::UncompressedEnd() const {
  if (FHeaders.empty()) return 0;
  return FStarts.back() + FHeaders.back().UncompressedSize;
}

void TQVTCompressedStreamBlockHeadersArray::Grow() {
  const size_t capacity = FHeaders.capacity();
  const size_t next = capacity < 10 ? 10 : capacity + std::min<size_t>(capacity, 10000);
  FHeaders.reserve(next);
  FPositions.reserve(next);
  FStarts.reserve(next);
}

void TQVTCompressedStreamBlockHeadersArray::AppendItem(
    const TQVTCompressedStreamBlockHeader& Header, int64_t Position) {
  if (FHeaders.size() == FHeaders.capacity()) Grow();
  // Must be read before the pushes: UncompressedEnd pairs the last header with the last start.
  const int64_t start = UncompressedEnd();
  FHeaders.push_back(Header);
  FPositions.push_back(Position);
  FStarts.push_back(start);
}

void TQVTCompressedStreamBlockHeadersArray::ReplaceItem(
    int64_t Index, const TQVTCompressedStreamBlockHeader& Header) {
  // The starts are not recomputed. When the last block changes its size, the next AppendItem picks
  // that up through UncompressedEnd.
  FHeaders[Index] = Header;
}

void TQVTCompressedStreamBlockHeadersArray::SetSize(int64_t Count) {
  FHeaders.resize(static_cast<size_t>(Count));
  FPositions.resize(static_cast<size_t>(Count));
  FStarts.resize(static_cast<size_t>(Count));
}

int64_t TQVTCompressedStreamBlockHeadersArray::FindPosition(int64_t Pos) const {
  if (FHeaders.empty() || Pos <= 0) return 0;
  // The last block whose start is at or before Pos.
  auto it = std::upper_bound(FStarts.begin(), FStarts.end(), Pos);
  // With starts 0, 100, 200 and Pos 100, upper_bound points at index 2, so the result is 1.
  return static_cast<int64_t>(it - FStarts.begin()) - 1;
}

}  // namespace qvt
