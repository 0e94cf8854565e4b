// The stream a table hands out for one BLOB value.
//
// It owns the stream holding the value's compressed form (from position 0:
// the stored image, or an empty stream for a new value) and the compressed
// BLOB stream over it, and passes every read, write, seek and size change to
// the compressed stream. A write or size change marks it Modified, which
// tells the table that the value must be stored again when the stream is
// closed.
//
// Each engine names its own kind (TQVTValueBLOBStream<Underlying, Tag>), so a
// table can tell a stream of its own from one another engine made.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/compress/blob_descriptor.h"
#include "engine/compress/compressed_blob_stream.h"
#include "engine/core/stream.h"

namespace qvt {

template <typename TUnderlying, typename TTag>
class TQVTValueBLOBStream : public TQVTStream {
 public:
  // Takes the underlying stream and opens the value described by Descriptor
  // over it; ToCreate starts a new, empty value.
  TQVTValueBLOBStream(std::unique_ptr<TUnderlying> Underlying, const TQVTBLOBDescriptor& Descriptor,
                      bool ToCreate)
      : FUnderlying(std::move(Underlying)),
        FCompressed(std::make_unique<TQVTCompressedBLOBStream>(FUnderlying.get(), Descriptor,
                                                               ToCreate, false)) {}
  // The compressed stream goes before the stream under it.
  ~TQVTValueBLOBStream() override { FCompressed.reset(); }

  int64_t GetSize() override { return FCompressed->GetSize(); }
  void SetSize(int64_t NewSize) override {
    FCompressed->SetSize(NewSize);
    SetModified(true);
  }
  int32_t Read(void* Buffer, int32_t Count) override { return FCompressed->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int32_t written = FCompressed->Write(Buffer, Count);
    if (Count > 0) SetModified(true);
    return written;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return FCompressed->Seek(Offset, Origin);
  }

  TQVTCompressedBLOBStream* CompressedBLOBStream() const { return FCompressed.get(); }
  // The compressed form (the stream under the compressed BLOB stream).
  TUnderlying* UnderlyingStream() const { return FUnderlying.get(); }

 private:
  std::unique_ptr<TUnderlying> FUnderlying;
  std::unique_ptr<TQVTCompressedBLOBStream> FCompressed;
};

}  // namespace qvt
