// The stream a disk table hands out for one BLOB value.
//
// It owns an engine temporary stream holding the value's stored image (the
// compressed block stream, from position 0) and the compressed BLOB stream
// over it, and passes every read, write, seek and size change to the
// compressed stream. A write or size change marks it Modified, which tells
// the table that the value must be written into the record buffer when the
// stream is closed (WriteBLOBFieldToRecordBuffer).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/compress/blob_descriptor.h"
#include "engine/compress/compressed_blob_stream.h"
#include "engine/core/temporary_stream.h"

namespace qvt {

class TQVTDiskBLOBStream : public TQVTStream {
 public:
  // Takes the underlying stream (holding the image from position 0) and
  // opens the value described by Descriptor over it; ToCreate starts a new,
  // empty value.
  TQVTDiskBLOBStream(std::unique_ptr<TQVTTemporaryStream> Underlying,
                     const TQVTBLOBDescriptor& Descriptor, bool ToCreate);
  ~TQVTDiskBLOBStream() override;

  int64_t GetSize() override { return FCompressed->GetSize(); }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override { return FCompressed->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return FCompressed->Seek(Offset, Origin);
  }

  TQVTCompressedBLOBStream* CompressedBLOBStream() const { return FCompressed.get(); }
  // The image (the stream under the compressed BLOB stream).
  TQVTStream* UnderlyingStream() const { return FUnderlying.get(); }

 private:
  std::unique_ptr<TQVTTemporaryStream> FUnderlying;
  std::unique_ptr<TQVTCompressedBLOBStream> FCompressed;
};

}  // namespace qvt
