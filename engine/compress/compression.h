// Whole-buffer compression.
//
// The engine compresses data in whole buffers: the blocks of compressed BLOB
// values and the contents of compressed internal files. CompressBuffer and
// DecompressBuffer choose a codec by TQVTCompressionAlgorithm and hand the
// compression mode (the strength, 1 to 9) on to it. A compressed buffer is the
// codec's own stream and nothing else: the caller stores the compressed and
// uncompressed lengths it needs to undo the compression.
//
// Codecs and what a mode means to them:
//   acaZLIB  the zlib format (deflate in a two-byte header and an Adler-32
//            trailer); level = mode, 15 window bits, memory level 8, default
//            strategy. Mode 0 gives stored blocks; a mode above 9 fails.
//   acaBZIP  the bzip2 stream; blockSize100k = mode, work factor 30 (the
//            library default). Modes 0 and above 9 fail.
//   acaPPM   the PPM model coder; a mode of 0 is treated as 1, above 9 as 9.
//            All PPM work is serialised by one process-wide lock (PPMLock).
//
// Neither operation raises: every codec failure is a false result, and the
// caller raises its own error. Decompression treats its input as outside data:
// a damaged or truncated stream or a stream that asks for a preset dictionary
// is a failure, never a loop or an unbounded allocation.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qvt {

// Stored as one byte (BLOB descriptors, field definitions, internal files).
enum TQVTCompressionAlgorithm : uint8_t { acaNone = 0, acaZLIB = 1, acaBZIP = 2, acaPPM = 3 };

enum TQVTCompressionLevel : uint8_t { aclNone = 0, aclFastest = 1, aclNormal = 2, aclMaximum = 3 };

// A compression setting as carried by fields, cursors and tables.
struct TQVTCompression {
  TQVTCompressionAlgorithm CompressionAlgorithm = acaNone;
  uint8_t CompressionMode = 0;
  TQVTCompressionLevel CompressionLevel = aclNone;

  friend bool operator==(const TQVTCompression&, const TQVTCompression&) = default;
};

// The algorithm named "NONE", "ZLIB", "BZIP" or "PPM" (any case); acaNone for
// any other name.
TQVTCompressionAlgorithm CompressionAlgorithmFromName(std::string_view Name);
// The upper-case name of an algorithm; "NONE" for values outside 0 to 3.
const char* CompressionAlgorithmName(TQVTCompressionAlgorithm Algorithm);

// Largest input and output, in bytes, either operation handles.
inline constexpr int64_t kMaxCompressionBufferSize = 0x7FFFFFFF;

// Compresses InSize bytes of InBuffer. On success OutBuffer holds exactly the
// compressed stream, CompressedSize = OutBuffer.size() > 0, and the result is
// true. False, with OutBuffer empty and CompressedSize 0, for acaNone, an
// unknown algorithm, InSize <= 0 or above kMaxCompressionBufferSize, a mode the
// codec rejects, or any codec failure.
bool CompressBuffer(TQVTCompressionAlgorithm Algorithm, uint8_t Mode, const void* InBuffer,
                    int64_t InSize, std::vector<uint8_t>& OutBuffer, int64_t& CompressedSize);

// Decompresses the InSize bytes of InBuffer. OutSize comes in as the expected
// uncompressed size and goes out as the actual one. With an expected size
// (> 0) OutBuffer never grows past it: a zlib or bzip2 stream that holds more
// is still read to its end (what lies beyond the expected size is counted,
// not kept, up to Settings().MaxUnknownDecompressedSize, beyond which it
// fails), and the result is true with OutSize the size the stream holds and
// OutBuffer its first expected bytes, so that the caller reports a result
// larger than expected; a PPM stream that would produce more fails. An
// expected size of 0 means unknown (zlib and bzip2 only); the output then
// grows up to Settings().MaxUnknownDecompressedSize and fails beyond. True
// when the codec read a whole, valid stream and produced at least one byte;
// false (OutBuffer empty, OutSize 0) otherwise, also for acaNone, an unknown
// algorithm and InSize <= 0. OutSize equals OutBuffer.size() except in the
// larger-than-expected case.
bool DecompressBuffer(TQVTCompressionAlgorithm Algorithm, const void* InBuffer, int64_t InSize,
                      int64_t& OutSize, std::vector<uint8_t>& OutBuffer);

// The text of the last failure of CompressBuffer or DecompressBuffer on the
// calling thread; empty until one failed. A success leaves it unchanged.
std::string LastCompressionError();

// The lock that serialises every PPM compression and decompression in the
// process. CompressBuffer and DecompressBuffer take it themselves.
std::mutex& PPMLock();

}  // namespace qvt
