// Handing a stored BLOB image from one table's field to another's.
//
// An image is the byte form of a compressed block stream; its blocks are
// only readable with the block size, algorithm and mode they were made
// with, which are those of the field, not of the value. So an image passes
// unchanged only between fields with the same three settings; otherwise it
// is decoded and compressed again with the target field's settings.
//
// TQVTPartialTemporaryBLOBDescriptor is what goes with an image (20 bytes,
// little-endian):
//   0   int32  NumBlocks         block count of the stream
//   4   int64  UncompressedSize  size of the value
//   12  int64  CompressedSize    size of the image
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/compress/blob_descriptor.h"

namespace qvt {

struct TQVTPartialTemporaryBLOBDescriptor {
  static constexpr size_t kEncodedLength = 20;

  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;

  void EncodeTo(uint8_t* Dst) const;
  static TQVTPartialTemporaryBLOBDescriptor DecodeFrom(const uint8_t* Src);

  friend bool operator==(const TQVTPartialTemporaryBLOBDescriptor&,
                         const TQVTPartialTemporaryBLOBDescriptor&) = default;
};

// Whether an image made under From's settings can be used under To's as it
// stands: equal block size, algorithm and mode.
bool CanHandOverBlobImage(const TQVTBLOBDescriptor& From, const TQVTBLOBDescriptor& To);

// The image of the value (Descriptor, Image), made under From's settings,
// in the form To's settings need: unchanged when CanHandOverBlobImage,
// otherwise decoded and compressed again. Descriptor is updated to match
// the returned image.
std::vector<uint8_t> HandOverBlobImage(const TQVTBLOBDescriptor& From, const TQVTBLOBDescriptor& To,
                                       TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                                       const std::vector<uint8_t>& Image);

}  // namespace qvt
