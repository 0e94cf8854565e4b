/*
 * Sends size changes and writes through a compressing stream into an owned temporary stream,
 * marking the value modified afterwards.
 */
#include "engine/disk/disk_blob_stream.h"

#include <utility>

namespace qvt {

TQVTDiskBLOBStream::TQVTDiskBLOBStream(std::unique_ptr<TQVTTemporaryStream> Underlying,
                                       const TQVTBLOBDescriptor& Descriptor, bool ToCreate)
    : FUnderlying(std::move(Underlying)),
      FCompressed(std::make_unique<TQVTCompressedBLOBStream>(FUnderlying.get(), Descriptor,
                                                             ToCreate, false)) {}

// The compressed stream goes before the stream under it.
TQVTDiskBLOBStream::~TQVTDiskBLOBStream() { FCompressed.reset(); }

void TQVTDiskBLOBStream::SetSize(int64_t NewSize) {
  FCompressed->SetSize(NewSize);
  // Set even when NewSize equals the old size, but not if the resize throws.
  SetModified(true);
}

int32_t TQVTDiskBLOBStream::Write(const void* Buffer, int32_t Count) {
  const int32_t written = FCompressed->Write(Buffer, Count);
  // Tests the requested Count, not written, so a short write still marks the value modified.
  if (Count > 0) SetModified(true);
  return written;
}

}  // namespace qvt
