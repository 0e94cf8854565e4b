// Fuzz target for the decoders of compressed data: DecompressBuffer over every
// algorithm, and the compressed BLOB stream reading a value from arbitrary
// underlying bytes.
//
// Input layout: byte 0 picks the target.
//   even: DecompressBuffer. Byte 1 = algorithm (0 to 4, 4 = unknown), bytes
//         2-3 = expected size (little-endian, 0 = unknown), the rest is the
//         compressed stream. Successful results are checked against the
//         promised bounds, and the same bytes are compressed and decompressed
//         again as a round trip.
//   odd:  compressed BLOB stream. Bytes 1-32 = the BLOB descriptor, byte 33 =
//         flags (bit 0 repair, bit 1 also cut and append); the rest is the
//         underlying stream. The whole value is read in pieces, errors caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/compress/compressed_blob_stream.h"
#include "engine/compress/compression.h"
#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "platform/os/settings.h"

namespace {

using namespace qvt;

void Check(bool condition) {
  if (!condition) std::abort();
}

void FuzzDecompress(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const auto algorithm = static_cast<TQVTCompressionAlgorithm>(data[1] % 5);
  const int64_t expected = data[2] | (data[3] << 8);
  const uint8_t* in = data + 4;
  const int64_t inSize = static_cast<int64_t>(size - 4);

  std::vector<uint8_t> out;
  int64_t outSize = expected;
  if (DecompressBuffer(algorithm, in, inSize, outSize, out)) {
    Check(outSize > 0 && outSize == static_cast<int64_t>(out.size()));
    if (expected > 0) Check(outSize <= expected);
  } else {
    Check(outSize == 0 && out.empty());
  }

  // Round trip of the same bytes as plain data.
  const uint8_t mode = static_cast<uint8_t>(1 + data[0] / 2 % 9);
  std::vector<uint8_t> packed;
  int64_t packedSize = 0;
  if (CompressBuffer(algorithm, mode, in, inSize, packed, packedSize)) {
    Check(packedSize == static_cast<int64_t>(packed.size()));
    std::vector<uint8_t> back;
    int64_t backSize = inSize;
    Check(DecompressBuffer(algorithm, packed.data(), packedSize, backSize, back));
    Check(backSize == inSize && std::memcmp(back.data(), in, inSize) == 0);
  }
}

void FuzzBLOBStream(const uint8_t* data, size_t size) {
  if (size < 34) return;
  TQVTBLOBDescriptor descriptor = TQVTBLOBDescriptor::DecodeFrom(data + 1);
  const bool repair = data[33] & 1;
  const bool change = data[33] & 2;
  TQVTMemoryStream under;
  if (size > 34) under.Write(data + 34, static_cast<int32_t>(size - 34));
  try {
    TQVTCompressedBLOBStream blob(&under, descriptor, false, repair);
    const TQVTBLOBDescriptor& d = blob.BLOBDescriptor();
    Check(d.UncompressedSize == blob.GetSize() && d.UncompressedSize >= 0);
    std::vector<uint8_t> piece(4096);
    int64_t total = 0;
    for (;;) {
      const int32_t got = blob.Read(piece.data(), static_cast<int32_t>(piece.size()));
      Check(got >= 0 && got <= static_cast<int32_t>(piece.size()));
      if (got == 0) break;
      total += got;
    }
    Check(total == blob.GetSize());
    if (change && d.CompressionAlgorithm != acaNone) {
      blob.SetSize(blob.GetSize() / 2);
      blob.Seek(0, soEnd);
      blob.Write("fuzz", 4);
      Check(blob.GetSize() == blob.BLOBDescriptor().UncompressedSize);
    }
  } catch (const EQVTException&) {
    // A damaged value is reported; that is all that is asked of it.
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Settings().MaxUnknownDecompressedSize = 16 << 20;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    FuzzDecompress(data, size);
  else
    FuzzBLOBStream(data, size);
  return 0;
}
