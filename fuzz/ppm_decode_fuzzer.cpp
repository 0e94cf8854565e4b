// Fuzz target for the PPM decoder.
//
// Input layout: byte 0 = flags, bytes 1-2 = the most the decoder may produce
// (little-endian, 0 to 65535), the rest = the stream.
//   flags bit 0 set: the stream's first 4 bytes are replaced by the valid
//     header of mode 1 + (flags >> 1) % 9, so that most inputs reach the
//     model instead of stopping at the header check.
// A decoded result must respect the limit and compress and decompress back
// to itself. The payload is also compressed as plain data at a small mode and
// must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/compress/ppm.h"

namespace {

using namespace qvt;

void Check(bool condition) {
  if (!condition) std::abort();
}

void ExpectRoundTrip(const std::vector<uint8_t>& data, const TQVTPPMParameters& parameters) {
  std::vector<uint8_t> packed, unpacked;
  Check(PPMCompressWithParameters(data.data(), data.size(), packed, parameters));
  Check(PPMDecompressBuffer(packed.data(), packed.size(), unpacked, data.size()));
  Check(unpacked == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const size_t maxOut = data[1] | (size_t{data[2]} << 8);
  std::vector<uint8_t> stream(data + 3, data + size);
  if ((flags & 1) != 0 && stream.size() >= kPPMHeaderSize) {
    const uint32_t header = PPMEncodeHeader(PPMParametersForMode(1 + (flags >> 1) % 9));
    for (size_t i = 0; i < kPPMHeaderSize; ++i) stream[i] = static_cast<uint8_t>(header >> (8 * i));
  }

  std::vector<uint8_t> out;
  if (PPMDecompressBuffer(stream.data(), stream.size(), out, maxOut)) {
    Check(out.size() <= maxOut);
    TQVTPPMParameters parameters{};
    Check(stream.size() >= kPPMHeaderSize &&
          PPMDecodeHeader(stream[0] | (uint32_t{stream[1]} << 8) | (uint32_t{stream[2]} << 16) |
                              (uint32_t{stream[3]} << 24),
                          parameters));
    ExpectRoundTrip(out, parameters);
  } else {
    Check(out.empty());
  }

  ExpectRoundTrip(stream, PPMParametersForMode(1 + flags % 3));
  return 0;
}
