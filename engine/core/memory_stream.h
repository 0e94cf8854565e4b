// An engine stream over one growable memory-manager block.
//
// The stream's bytes are the first Size bytes of the block; the block may be
// larger (the capacity). Growing past the capacity reallocates the block to
// twice the new size, so that a run of appends costs a logarithmic number of
// copies. The position may stand past the end: a write there grows the
// stream and the skipped bytes read as zero.
//
// Positions are never negative: a Seek whose target is below 0 leaves the
// position where it was and returns it, so that a caller comparing the
// answer with its target (SetStreamPosition) sees the refusal.
#pragma once

#include <cstdint>

#include "engine/core/stream.h"

namespace qvt {

class TQVTMemoryStream : public TQVTStream {
 public:
  // With a Buffer (a memory-manager block, now owned by the stream) the
  // stream holds the block's bytes: size and capacity are the block's size.
  // Without one, DefaultAllocatedSize > 0 allocates that capacity, size 0.
  explicit TQVTMemoryStream(void* Buffer = nullptr, int64_t DefaultAllocatedSize = 0);
  ~TQVTMemoryStream() override;

  int64_t GetSize() override { return FBufferSize; }
  // 0 frees the block. Otherwise, without a block, a block of exactly NewSize
  // is allocated; with a block smaller than NewSize the block is reallocated
  // to 2 x NewSize (the added bytes are not cleared). The position is lowered
  // to the new size when it was beyond. A negative size raises 10610.
  void SetSize(int64_t NewSize) override;
  // Up to Count bytes from the position; 0 at or past the end or for Count < 1.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Count bytes at the position, growing the stream when they reach past its
  // end; returns Count (0 for Count < 1).
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // The block (nullptr when empty); valid until the next change of size.
  uint8_t* Buffer() const { return static_cast<uint8_t*>(FBuffer); }
  int64_t AllocatedBufferSize() const { return FAllocatedBufferSize; }

 private:
  void* FBuffer = nullptr;
  int64_t FBufferSize = 0;
  int64_t FAllocatedBufferSize = 0;
  int64_t FPosition = 0;
};

}  // namespace qvt
