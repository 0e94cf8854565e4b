/*
 * Passes a stored BLOB image on to a field with other compression settings, either as a plain copy
 * or by streaming it through two TQVTCompressedBLOBStream objects, one decoding and one encoding.
 * Both work on memory streams that hold nothing but the image, so the values start at position 0.
 * The caller's Descriptor supplies the block count and size for decoding and is overwritten with
 * those of the result.
 */
#include "engine/compress/blob_image_hand_over.h"

#include <algorithm>

#include "engine/compress/compressed_blob_stream.h"
#include "engine/core/coding.h"
#include "engine/core/memory_stream.h"

namespace qvt {

void TQVTPartialTemporaryBLOBDescriptor::EncodeTo(uint8_t* Dst) const {
  EncodeInt32(Dst, NumBlocks);
  EncodeInt64(Dst + 4, UncompressedSize);
  EncodeInt64(Dst + 12, CompressedSize);
}

TQVTPartialTemporaryBLOBDescriptor TQVTPartialTemporaryBLOBDescriptor::DecodeFrom(
    const uint8_t* Src) {
  TQVTPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = DecodeInt32(Src);
  d.UncompressedSize = DecodeInt64(Src + 4);
  d.CompressedSize = DecodeInt64(Src + 12);
  return d;
}

bool CanHandOverBlobImage(const TQVTBLOBDescriptor& From, const TQVTBLOBDescriptor& To) {
  // The stored settings are compared as they are: a BlockSize of 0 and one of 102400 count as
  // different, even where 0 would later be replaced by that default.
  return From.BlockSize == To.BlockSize && From.CompressionAlgorithm == To.CompressionAlgorithm &&
         From.CompressionMode == To.CompressionMode;
}

namespace {

void WriteAll(TQVTStream& Stream, const uint8_t* Data, int64_t Size) {
  for (int64_t done = 0; done < Size;) {
    // Write takes a 32-bit count, so the image goes out in pieces of at most 1 MiB; 2.5 MiB takes
    // three writes.
    const auto n = static_cast<int32_t>(std::min<int64_t>(Size - done, 1 << 20));
    Stream.Write(Data + done, n);
    done += n;
  }
}

}  // namespace

std::vector<uint8_t> HandOverBlobImage(const TQVTBLOBDescriptor& From, const TQVTBLOBDescriptor& To,
                                       TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                                       const std::vector<uint8_t>& Image) {
  if (CanHandOverBlobImage(From, To)) {
    Descriptor.CompressedSize = static_cast<int64_t>(Image.size());
    return Image;
  }
  TQVTMemoryStream source;
  WriteAll(source, Image.data(), static_cast<int64_t>(Image.size()));
  source.Seek(0, soBeginning);
  // Only the three settings come from the field's descriptor; the block count and size belong to
  // this value and come from Descriptor.
  TQVTBLOBDescriptor from = From;
  from.StartPosition = 0;
  from.NumBlocks = Descriptor.NumBlocks;
  from.UncompressedSize = Descriptor.UncompressedSize;
  TQVTCompressedBLOBStream decoded(&source, from, false, false);

  TQVTMemoryStream target;
  TQVTBLOBDescriptor to = To;
  to.StartPosition = 0;
  to.NumBlocks = 0;
  to.UncompressedSize = 0;
  std::vector<uint8_t> image;
  {
    TQVTCompressedBLOBStream encoded(&target, to, true, false);
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
      const int32_t n = decoded.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
      if (n <= 0) break;
      // Chunks need not match the block size: with blocks of 102400, the second chunk of 65536
      // adds 36864 bytes to the first block and starts another with 28672.
      encoded.Write(chunk.data(), n);
    }
    Descriptor.NumBlocks = static_cast<int32_t>(encoded.BLOBDescriptor().NumBlocks);
    Descriptor.UncompressedSize = encoded.GetSize();
  }
  image.assign(target.Buffer(), target.Buffer() + target.GetSize());
  Descriptor.CompressedSize = static_cast<int64_t>(image.size());
  return image;
}

}  // namespace qvt
