/*
 * Keeps one BLOB value compressed in a spill stream. Size changes and writes go to the compressed
 * stream, which works on the spill stream through a raw pointer, and mark the value as modified.
 */
#include "engine/memtemp/temporary_blob_stream.h"

#include <utility>

namespace qvt {

// FUnderlying must be initialized first, since the parameter is empty after the move.
TQVTTemporaryBLOBStream::TQVTTemporaryBLOBStream(std::unique_ptr<TQVTSpillStream> Underlying,
                                                 const TQVTBLOBDescriptor& Descriptor,
                                                 bool ToCreate)
    : FUnderlying(std::move(Underlying)),
      FCompressed(std::make_unique<TQVTCompressedBLOBStream>(FUnderlying.get(), Descriptor,
                                                             ToCreate, false)) {}

// The compressed stream goes before the stream under it.
TQVTTemporaryBLOBStream::~TQVTTemporaryBLOBStream() { FCompressed.reset(); }

void TQVTTemporaryBLOBStream::SetSize(int64_t NewSize) {
  FCompressed->SetSize(NewSize);
  SetModified(true);
}

int32_t TQVTTemporaryBLOBStream::Write(const void* Buffer, int32_t Count) {
  const int32_t written = FCompressed->Write(Buffer, Count);
  // A write of no bytes leaves the flag alone; a short write still sets it.
  if (Count > 0) SetModified(true);
  return written;
}

}  // namespace qvt
