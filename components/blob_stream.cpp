/*
 * Connects the platform's BLOB stream interface to an engine stream that the dataset creates for
 * one field. The constructor asks the dataset for that stream and registers itself with it, and
 * every operation then tests the pointer, because the engine side may clear it at any time.
 * Changes are noted both on the engine stream and in the wrapper, and the destructor passes the
 * combined result to the dataset.
 */
#include "components/blob_stream.h"

#include <algorithm>
#include <limits>

#include "components/components_errors.h"
#include "components/dataset.h"
#include "engine/compress/compressed_blob_stream.h"
#include "engine/core/exception.h"

namespace qvt {

TQVTBLOBStream::TQVTBLOBStream(TField& Field, TBlobStreamMode Mode)
    : FField(&Field), FDataSet(dynamic_cast<TQVTDataSet*>(Field.DataSet())) {
  if (FDataSet == nullptr) QVTRaise(kErrBlobStreamNoDataSet, kMsgNilPointer);
  if (Mode != bmRead && FDataSet->ReadOnly())
    QVTRaise(kErrBlobReadOnlyDataset, kMsgDatasetReadOnly);
  FBLOBStream = FDataSet->CreateEngineBlobStream(Field, Mode);
  if (FBLOBStream == nullptr) return;
  FBLOBStream->SetUserBLOBStream(this);
  // A new value: the stream starts empty (not yet a change).
  if (Mode == bmWrite) {
    // SetSize can itself count as a change, so the flag is read first and put back afterwards.
    const bool modified = FBLOBStream->Modified();
    FBLOBStream->SetSize(FBLOBStream->GetPosition());
    FBLOBStream->SetModified(modified);
  }
}

TQVTBLOBStream::~TQVTBLOBStream() {
  if (FBLOBStream == nullptr) return;
  const bool modified = FModified || FBLOBStream->Modified();
  // The link is cut before the dataset closes the engine streams, so that closing them does not
  // call back into a wrapper being destroyed.
  FBLOBStream->SetUserBLOBStream(nullptr);
  FBLOBStream = nullptr;
  FDataSet->BlobStreamReleased(*FField, modified);
}

int64_t TQVTBLOBStream::Read(void* Buffer, int64_t Count) {
  if (FBLOBStream == nullptr || Count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  while (done < Count) {
    // The engine takes 32-bit counts, so a Count of 3,000,000,000 goes out as 2,147,483,647 and
    // then 852,516,353 bytes.
    const int32_t chunk =
        static_cast<int32_t>(std::min<int64_t>(Count - done, std::numeric_limits<int32_t>::max()));
    const int32_t n = FBLOBStream->Read(p + done, chunk);
    // A result of 0 or less ends the loop, and the caller gets the bytes read so far.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TQVTBLOBStream::Write(const void* Buffer, int64_t Count) {
  if (FBLOBStream == nullptr || Count <= 0) return 0;
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    const int32_t chunk =
        static_cast<int32_t>(std::min<int64_t>(Count - done, std::numeric_limits<int32_t>::max()));
    const int32_t n = FBLOBStream->Write(p + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  // A partly completed write is a change too.
  if (done > 0) {
    FBLOBStream->SetModified(true);
    FModified = true;
  }
  return done;
}

int64_t TQVTBLOBStream::Seek(int64_t Offset, int Origin) {
  if (FBLOBStream == nullptr) return 0;
  // An Origin other than 1 or 2 counts from the beginning.
  const TSeekOrigin origin = Origin == 1 ? soCurrent : Origin == 2 ? soEnd : soBeginning;
  return FBLOBStream->Seek(Offset, origin);
}

int64_t TQVTBLOBStream::Size() { return FBLOBStream == nullptr ? 0 : FBLOBStream->GetSize(); }

void TQVTBLOBStream::SetSize(int64_t NewSize) {
  if (FBLOBStream == nullptr) return;
  FBLOBStream->SetSize(NewSize);
  // The size is read back because the engine may not have taken it; only a size that took effect
  // marks the value modified.
  if (FBLOBStream->GetSize() == NewSize) {
    FBLOBStream->SetModified(true);
    FModified = true;
  }
}

void TQVTBLOBStream::Truncate() {
  if (FBLOBStream != nullptr) SetSize(FBLOBStream->GetPosition());
}

int64_t TQVTBLOBStream::GetCompressedSize() const {
  if (FBLOBStream == nullptr) return 0;
  // The cast gives null both for an uncompressed stream and when there is no temporary stream.
  const auto* compressed =
      dynamic_cast<const TQVTCompressedBLOBStream*>(FBLOBStream->TemporaryStream());
  return compressed != nullptr ? compressed->CompressedSize() : 0;
}

}  // namespace qvt
