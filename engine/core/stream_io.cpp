/*
 * Wraps single stream calls so that a result other than the one asked for becomes an exception
 * carrying the caller's code. The position is noted before a transfer, because the call itself
 * moves it.
 */
#include "engine/core/stream_io.h"

#include "engine/core/exception.h"

namespace qvt {

void SaveDataToStream(const void* Buffer, int32_t Size, TQVTStream* Stream, int32_t ErrorCode) {
  int64_t position = Stream->GetPosition();
  // A Size of zero or less skips the stream call and counts as 0 bytes moved, so 0 passes while -1
  // raises, since 0 differs from -1.
  int32_t written = Size > 0 ? Stream->Write(Buffer, Size) : 0;
  if (written != Size)
    QVTRaise(ErrorCode, kMsgCannotWriteToStream, position, Stream->GetSize(), Size, written);
}

void LoadDataFromStream(void* Buffer, int32_t Size, TQVTStream* Stream, int32_t ErrorCode) {
  int64_t position = Stream->GetPosition();
  int32_t got = Size > 0 ? Stream->Read(Buffer, Size) : 0;
  if (got != Size)
    QVTRaise(ErrorCode, kMsgCannotReadFromStream, position, Stream->GetSize(), Size, got);
}

void SetStreamPosition(TQVTStream* Stream, int32_t ErrorCode, int64_t Position) {
  int64_t now = Stream->Seek(Position, soBeginning);
  if (now != Position)
    QVTRaise(ErrorCode, kMsgCannotSetStreamPosition, Position, now, Stream->GetSize());
}

}  // namespace qvt
