/*
 * Forwards stream calls to the owned temporary stream, with an open-mode check ahead of each
 * change and a modified mark after it.
 */
#include "engine/session/local_blob_stream.h"

#include "engine/core/exception.h"
#include "engine/session/session_errors.h"

namespace qvt {

TQVTLocalBLOBStream::TQVTLocalBLOBStream(TQVTCursor* Cursor, int32_t FieldNo,
                                         TQVTBLOBOpenMode OpenMode,
                                         std::unique_ptr<TQVTStream> TemporaryStream)
    : FOpenMode(OpenMode),
      FTemporaryStream(std::move(TemporaryStream)),
      FFieldNo(FieldNo),
      FCursor(Cursor) {
  // Tests the member, because the parameter was moved from in the initializer list and is null by
  // now.
  if (!FTemporaryStream) QVTRaise(kErrBLOBStreamNoTemporaryStream, kMsgCursorNilPointer);
}

TQVTLocalBLOBStream::~TQVTLocalBLOBStream() = default;

int64_t TQVTLocalBLOBStream::GetSize() { return FTemporaryStream->GetSize(); }

void TQVTLocalBLOBStream::SetSize(int64_t NewSize) {
  if (FOpenMode == bomRead) QVTRaise(kErrBLOBStreamSetSizeReadOnly, kMsgBLOBStreamReadOnly);
  FTemporaryStream->SetSize(NewSize);
  // Set even when NewSize equals the current size, but not if the resize raises.
  SetModified(true);
}

int32_t TQVTLocalBLOBStream::Read(void* Buffer, int32_t Count) {
  return FTemporaryStream->Read(Buffer, Count);
}

int32_t TQVTLocalBLOBStream::Write(const void* Buffer, int32_t Count) {
  if (FOpenMode == bomRead) QVTRaise(kErrBLOBStreamWriteReadOnly, kMsgBLOBStreamReadOnly);
  const int32_t written = FTemporaryStream->Write(Buffer, Count);
  // A short write, say 3 of 5 bytes, still marks the stream; a result of 0 or less leaves the mark
  // as it was.
  if (written > 0) SetModified(true);
  return written;
}

int64_t TQVTLocalBLOBStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FTemporaryStream->Seek(Offset, Origin);
}

}  // namespace qvt
