// PPM compression of whole buffers (algorithm acaPPM).
//
// A PPM stream is a 4-byte header followed by the range-coded data of the
// PPM model (variant G):
//
//   offset 0, 4 bytes, unsigned little-endian:
//     bits 0-3   model order - 1
//     bits 4-11  model memory in MiB - 1
//     bits 12-15 6 (the variant)
//     bits 16-31 0
//   offset 4: every input byte, then the end marker, coded by the model of
//     that order and memory, then the coder's last 4 bytes of low, most
//     significant first (see ppm_model.h and ppm_range_coder.h).
//
// The compression mode chooses the model:
//   mode    1  2  3  4   5   6   7   8    9
//   order   2  3  4  5   7   8  10  13   16
//   MiB     2  3  7  16  22  25  40  100  100
// A mode of 0 or less counts as 1, above 9 as 9.
//
// The stream does not record the uncompressed size: the caller keeps it and
// hands it back as the most the decompression may produce.
//
// Both operations serialise on one process-wide lock, so that at most one
// model (up to 100 MiB) exists at a time; the model lives for one call only.
// They may be called with PPMLock() held (the lock order is PPMLock(), then
// this one). Neither raises: every failure is a false result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvt {

inline constexpr uint32_t kPPMVariant = 6;   // "G" - "A"
inline constexpr int kPPMMaxMemoryMB = 100;  // the largest model a stream may ask for
inline constexpr size_t kPPMHeaderSize = 4;
inline constexpr size_t kPPMMaxInputSize = 0x7FFFFFFF;

struct TQVTPPMParameters {
  int Order;     // 2 to 16
  int MemoryMB;  // 1 to kPPMMaxMemoryMB
};

// The model of a compression mode (modes outside 1 to 9 clamped).
TQVTPPMParameters PPMParametersForMode(int Mode);
// The header value of a model. REQUIRES: 1 <= Order <= 16, 1 <= MemoryMB <= 256.
uint32_t PPMEncodeHeader(const TQVTPPMParameters& Parameters);
// Reads a header value. False when it is not a header of this variant or asks
// for a model outside 2 to 16 / 1 to kPPMMaxMemoryMB MiB.
bool PPMDecodeHeader(uint32_t Header, TQVTPPMParameters& Parameters);

// Compresses InSize bytes (any size up to kPPMMaxInputSize, 0 included) into
// Out (replaced). False, with Out empty, when the model memory cannot be had
// or the input is too large.
bool PPMCompressBuffer(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out, int Mode);
// The same with an explicit model (REQUIRES: valid for PPMDecodeHeader).
bool PPMCompressWithParameters(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out,
                               const TQVTPPMParameters& Parameters);

// Decompresses the stream [In, In + InSize) into Out (replaced), producing at
// most MaxOut bytes. True only for a whole stream of this variant that ends
// with its end marker exactly at InSize and decodes to at most MaxOut bytes;
// Out then holds the data (possibly empty). False, with Out empty, for a
// short or foreign header, a model larger than kPPMMaxMemoryMB, truncated or
// trailing input, a stream that would produce more than MaxOut bytes, a state
// no encoder produces, or when the model memory cannot be had.
bool PPMDecompressBuffer(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out,
                         size_t MaxOut);

// The coder keeps its last model between calls when that model wrote at most
// 4 MiB of its arena: a call with the same memory size then clears only what
// the last one wrote instead of taking a new arena (small values cost
// microseconds, not the clearing of a 7-100 MB arena). Output is the same as
// with a new model. This lets the kept model go (tests, or to give its memory
// back).
void PPMReleaseKeptModel();

}  // namespace qvt
