// The compressed BLOB stream: a BLOB value seen as an ordinary seekable
// stream, stored in an underlying stream as a sequence of independently
// compressed blocks.
//
// Layout in the underlying stream, from the descriptor's StartPosition on:
//   [header 0][data 0][header 1][data 1] ... [header n-1][data n-1]
// Each header (TQVTCompressedStreamBlockHeader, 20 bytes) gives its block's
// compressed and uncompressed sizes and the checksum of the uncompressed
// bytes. Every block but the last holds exactly BlockSize bytes of the value.
// The descriptor (TQVTBLOBDescriptor) kept with the record says where the
// sequence starts, how many blocks it has and how it was compressed; this
// stream keeps its copy of the descriptor up to date with every change.
//
// With acaNone the stream is a plain window onto the underlying stream from
// StartPosition on.
//
// Invariants of a compressed value (checked when its headers are loaded, so
// that a damaged underlying stream is reported instead of misread):
//   - headers are contiguous: header i+1 is at header i + 20 + its
//     CompressedSize, and OffsetToNextHeader says exactly that;
//   - block i holds the bytes [i * BlockSize, i * BlockSize + its size);
//   - the underlying stream ends with the last block (nothing stale behind it
//     once this stream has changed the value).
//
// Writing appends only: a value grows at its end (the partial last block is
// decompressed, filled up and compressed again), and it shrinks with SetSize.
// Reading decompresses a whole block; the most recent block is kept, so that
// reading a value in small pieces decompresses each block once.
//
// Errors raise EQVTException with codes 10079 to 10103 (named in
// blob_stream_errors.h); a damaged block raises its own error when it is read
// and leaves the other blocks readable.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/compress/blob_descriptor.h"
#include "engine/compress/compressed_block_header.h"
#include "engine/compress/compression.h"
#include "engine/core/stream.h"

namespace qvt {

class TQVTCompressedBLOBStream : public TQVTStream {
 public:
  // Opens the value described by BLOBDescriptor in Stream (not owned; it must
  // outlive this object). ToCreate starts a new, empty value at the
  // descriptor's StartPosition (a BlockSize of 0 or less becomes the default
  // for the mode). ToRepair tolerates a short or damaged underlying stream:
  // the value is cut to the blocks that are complete and consistent.
  TQVTCompressedBLOBStream(TQVTStream* Stream, const TQVTBLOBDescriptor& BLOBDescriptor,
                           bool ToCreate, bool ToRepair);
  ~TQVTCompressedBLOBStream() override;

  // Size of the uncompressed value.
  int64_t GetSize() override;
  // Grows the value with zero bytes or cuts it. A negative size raises 10092.
  void SetSize(int64_t NewSize) override;
  // Reads up to Count bytes from the position; 0 at or past the end.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Compressed: appends Count bytes when the position is at or past the end
  // (a gap is filled with zeros first) and returns Count; at a position
  // before the end nothing is written and the result is 0.
  // Uncompressed: writes at the position, like any stream.
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Moves the position (past the end is allowed; a negative position is
  // refused with 10091). An unknown origin leaves the position.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  TQVTStream* CompressedStream() const { return FCompressedStream; }
  // (1 - compressed bytes / uncompressed bytes) * 100 for a non-empty
  // compressed value, else 0. Block headers are not counted.
  double CompressionRate() const { return FCompressionRate; }
  TQVTCompressionAlgorithm CompressionAlgorithm() const { return FCompressionAlgorithm; }
  uint8_t CompressionMode() const { return FCompressionMode; }
  // Size of the underlying stream: the stored image of the value.
  int64_t CompressedSize() const;
  // Sum of the blocks' compressed data sizes, headers excluded.
  int64_t BlocksCompressedSize() const { return FCompressedSize; }
  const TQVTBLOBDescriptor& BLOBDescriptor() const { return FBLOBDescriptor; }
  const TQVTCompressedStreamBlockHeadersArray& Headers() const { return FHeaders; }
  bool Repair() const { return FRepair; }
  int64_t CurrentHeader() const { return FCurrentHeader; }

 private:
  bool Compressed() const { return FCompressionAlgorithm != acaNone; }
  void LoadHeaders();
  // Position just past the last block (StartPosition when empty).
  int64_t ChainEnd() const;
  // Decompresses and checks block Index; the result stays cached until the
  // block changes.
  const std::vector<uint8_t>& DecompressBlock(int64_t Index);
  // Fills in the header of Size bytes at Data and compresses them into Out.
  TQVTCompressedStreamBlockHeader CompressBlock(const uint8_t* Data, int64_t Size,
                                                std::vector<uint8_t>& Out);
  void WriteBlock(int64_t Position, const TQVTCompressedStreamBlockHeader& Header,
                  const std::vector<uint8_t>& Data);
  // Appends Count > 0 bytes at the end of a compressed value.
  void AppendData(const uint8_t* Data, int64_t Count);
  // Grows a compressed value with zero bytes up to NewSize.
  void ExtendTo(int64_t NewSize);
  // Cuts a compressed value to NewSize bytes.
  void TruncateTo(int64_t NewSize);
  // Drops block Index and all after it, underlying bytes included.
  void DropBlocksFrom(int64_t Index);
  // Cuts the underlying stream at Position (10093 when it does not end there).
  void CutCompressedStream(int64_t Position);
  // Writes Count zero bytes into the underlying stream at Position.
  void WriteZeros(int64_t Position, int64_t Count);
  void UpdateState();
  int32_t ReadUncompressed(uint8_t* Buffer, int32_t Count);
  int32_t WriteUncompressed(const uint8_t* Buffer, int32_t Count);
  void SetSizeUncompressed(int64_t NewSize);

  bool FRepair = false;
  TQVTCompressedStreamBlockHeadersArray FHeaders;
  int64_t FUncompressedSize = 0;
  int64_t FCompressedSize = 0;
  int64_t FStartPosition = 0;
  int64_t FCurrentHeader = 0;
  int64_t FPosition = 0;
  uint8_t FCompressionMode = 0;
  TQVTCompressionAlgorithm FCompressionAlgorithm = acaNone;
  double FCompressionRate = 0;
  // The underlying stream; not owned.
  TQVTStream* FCompressedStream = nullptr;
  TQVTBLOBDescriptor FBLOBDescriptor;
  // Uncompressed bytes per block of a compressed value.
  int32_t FValueBlockSize = 0;
  // The most recently decompressed block (index -1: none).
  int64_t FCachedIndex = -1;
  std::vector<uint8_t> FCachedBlock;
  std::vector<uint8_t> FCompressedBlock;  // the stored bytes of the last block read
};

}  // namespace qvt
