// Native error codes and messages of the compressed BLOB stream
// (compressed_blob_stream.h).
//
// Each code names one step of the stream; the failed position messages are
// kMsgCannotSetStreamPosition, the short transfers kMsgCannotReadFromStream
// and kMsgCannotWriteToStream (engine/core/stream_io.h).
#pragma once

#include <cstdint>

namespace qvt {

// --- opening a value -----------------------------------------------------------
// The value's start lies outside the underlying stream, or cannot be reached.
constexpr int32_t kQVTErrBlobStreamStartPosition = 10103;
// The underlying stream is not at the value's start when its headers are read.
constexpr int32_t kQVTErrBlobStreamHeadersPosition = 10080;
// An uncompressed value longer than the underlying stream holds.
constexpr int32_t kQVTErrBlobStreamValueTooSmall = 10081;
// Block headers the underlying stream cannot hold, or a short header read.
constexpr int32_t kQVTErrBlobStreamHeadersTooSmall = 10082;
constexpr char kQVTMsgBlobStreamTooSmall[] = "Stream size = %d too small. Should be at least = %d";
// A header whose link does not lead to the next header, or that cannot be reached.
constexpr int32_t kQVTErrBlobStreamHeaderLink = 10083;
// A size off the block grid, a negative size, a size past the 64-bit range, or
// an underlying stream that did not take the size it was given.
constexpr int32_t kQVTErrBlobStreamInvalidSize = 10092;
constexpr char kQVTMsgBlobStreamInvalidSize[] = "Invalid stream size = %d. Should be = %d";

// --- blocks ------------------------------------------------------------------------
constexpr int32_t kQVTErrBlobStreamCompress = 10085;
constexpr char kQVTMsgBlobStreamCompress[] =
    "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
// A block's data cannot be read whole, or cannot be reached.
constexpr int32_t kQVTErrBlobStreamBlockRead = 10086;
constexpr int32_t kQVTErrBlobStreamBlockPosition = 10102;
constexpr int32_t kQVTErrBlobStreamDecompress = 10087;
constexpr char kQVTMsgBlobStreamDecompress[] =
    "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
constexpr int32_t kQVTErrBlobStreamDecompressedSize = 10088;
constexpr char kQVTMsgBlobStreamDecompressedSize[] =
    "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
constexpr int32_t kQVTErrBlobStreamChecksum = 10089;
constexpr char kQVTMsgBlobStreamChecksum[] =
    "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
// Writing a block: reaching its place, its header, its data.
constexpr int32_t kQVTErrBlobStreamWriteBlockPosition = 10099;
constexpr int32_t kQVTErrBlobStreamWriteBlockHeader = 10100;
constexpr int32_t kQVTErrBlobStreamWriteBlockData = 10101;
// The underlying stream does not end where the value's last block ends.
constexpr int32_t kQVTErrBlobStreamCut = 10093;

// --- changing the size ---------------------------------------------------------------
constexpr int32_t kQVTErrBlobStreamExtension = 10098;
constexpr char kQVTMsgBlobStreamExtension[] =
    "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
// Zero bytes that could not be written whole (a grown value or a gap).
constexpr int32_t kQVTErrBlobStreamZeroWrite = 10097;
// Storing the new last block of a shortened value: reaching its place, its
// header, its data.
constexpr int32_t kQVTErrBlobStreamTruncatePosition = 10094;
constexpr int32_t kQVTErrBlobStreamTruncateHeader = 10095;
constexpr int32_t kQVTErrBlobStreamTruncateData = 10096;
constexpr char kQVTMsgBlobStreamWrite[] = "Error writing to stream";

// --- the stream operations ---------------------------------------------------------------
// A seek to a negative position, or past the 64-bit range.
constexpr int32_t kQVTErrBlobStreamSeek = 10091;
// A read that finds no bytes in the block that should hold them.
constexpr int32_t kQVTErrBlobStreamRead = 10090;
constexpr char kQVTMsgBlobStreamRead[] = "Cannot read from stream. ReadSize = %d";
// An uncompressed value's bytes that cannot be reached in the underlying stream.
constexpr int32_t kQVTErrBlobStreamWindowPosition = 10079;

}  // namespace qvt
