// The stream a temporary table hands out for one BLOB value.
//
// It owns the value's compressed form (a TQVTSpillStream, so that a large
// value of an encrypted database is spilled encrypted too) and the
// compressed BLOB stream over it, and passes every read, write, seek and size
// change to the compressed stream. A write or size change marks it Modified,
// which tells the table object that the value must be stored again when the
// stream is closed.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/compress/blob_descriptor.h"
#include "engine/compress/compressed_blob_stream.h"
#include "engine/memtemp/temporary_spill_stream.h"

namespace qvt {

class TQVTTemporaryBLOBStream : public TQVTStream {
 public:
  // Takes the underlying stream (holding the compressed form from position
  // 0) and opens the value described by Descriptor over it; ToCreate starts
  // a new, empty value.
  TQVTTemporaryBLOBStream(std::unique_ptr<TQVTSpillStream> Underlying,
                          const TQVTBLOBDescriptor& Descriptor, bool ToCreate);
  ~TQVTTemporaryBLOBStream() override;

  int64_t GetSize() override { return FCompressed->GetSize(); }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override { return FCompressed->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return FCompressed->Seek(Offset, Origin);
  }

  TQVTCompressedBLOBStream* CompressedBLOBStream() const { return FCompressed.get(); }
  // The compressed form (the stream under the compressed BLOB stream).
  TQVTSpillStream* UnderlyingStream() const { return FUnderlying.get(); }

 private:
  std::unique_ptr<TQVTSpillStream> FUnderlying;
  std::unique_ptr<TQVTCompressedBLOBStream> FCompressed;
};

}  // namespace qvt
