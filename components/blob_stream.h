// TQVTBLOBStream: the stream a dataset hands out for one BLOB field of the
// record of its current state.
//
// It wraps the engine stream the cursor made for the field (a
// TQVTLocalBLOBStream, owned by the cursor) and passes reads, writes, seeks
// and size changes to it. The cursor may close the engine stream before the
// wrapper goes (a post or cancel closes every stream of the record); it then
// detaches the wrapper, whose operations do nothing from then on. Without
// an engine stream (the record could not be read) every operation does
// nothing and returns 0.
//
// Releasing the wrapper closes the field's engine streams through the
// dataset (a write-mode stream writes the value into the record buffer) and,
// when something was written, sends the dataset's field change for the
// field.
#pragma once

#include <cstdint>

#include "engine/session/local_blob_stream.h"
#include "platform/data/dataset.h"

namespace qvt {

class TQVTDataSet;

class TQVTBLOBStream : public TBlobStream, public TQVTUserBLOBStream {
 public:
  // A write mode on a read-only dataset raises 10106; in write mode the value
  // starts empty.
  TQVTBLOBStream(TField& Field, TBlobStreamMode Mode);
  ~TQVTBLOBStream() override;
  TQVTBLOBStream(const TQVTBLOBStream&) = delete;
  TQVTBLOBStream& operator=(const TQVTBLOBStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  // More than 0 bytes written marks the value modified.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  int64_t Size() override;
  // Marks the value modified when the size became NewSize.
  void SetSize(int64_t NewSize) override;
  // Size := the current position.
  void Truncate();
  // The compressed size of a compressed value; 0 for another.
  int64_t GetCompressedSize() const;
  bool HasEngineStream() const { return FBLOBStream != nullptr; }

  void DetachEngineStream() override { FBLOBStream = nullptr; }

 private:
  TField* FField;                              // not owned
  TQVTDataSet* FDataSet;                       // not owned
  TQVTLocalBLOBStream* FBLOBStream = nullptr;  // the cursor's; nil once detached
  bool FModified = false;
};

}  // namespace qvt
