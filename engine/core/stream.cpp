#include "engine/core/stream.h"

#include <algorithm>

#include "engine/core/core_errors.h"
#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/stream_io.h"

namespace qvt {
namespace {

// Puts a stream back at the position it had when the keeper was made: by
// Restore() on success, or when the keeper goes out of scope on a failure
// (then quietly, as the failure is what the caller must see).
class PositionKeeper {
 public:
  explicit PositionKeeper(TQVTStream* s) : s_(s), pos_(s->GetPosition()) {}
  ~PositionKeeper() {
    if (s_ == nullptr) return;
    try {
      s_->SetPosition(pos_);
    } catch (...) {
    }
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

  void Restore() {
    TQVTStream* s = s_;
    s_ = nullptr;
    s->SetPosition(pos_);
  }

 private:
  TQVTStream* s_;
  int64_t pos_;
};

// The source of a load cannot give what is asked: the position read from,
// the source's size, the bytes asked for and the bytes it gave.
[[noreturn]] void RaiseLoadRead(int64_t Position, int64_t Size, int64_t Asked, int64_t Got) {
  QVTRaise(kQVTErrStreamLoadRead, kMsgCannotReadFromStream, Position, Size, Asked, Got);
}

}  // namespace

TQVTStream::TQVTStream() = default;
TQVTStream::~TQVTStream() = default;

int64_t TQVTStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TQVTStream::Lock() { FCSect.lock(); }
void TQVTStream::Unlock() { FCSect.unlock(); }

void TQVTStream::DoProgress(double PercentDone) {
  if (FOnProgress) FOnProgress(this, PercentDone);
}

void TQVTStream::SaveToStream(TQVTStream* Stream) {
  if (FBlockSize <= 0) QVTRaise(kQVTErrStreamSaveBlockSize, kQVTMsgStreamBlockSize);
  PositionKeeper keepThis(this);
  PositionKeeper keepOther(Stream);
  SetPosition(0);
  DoProgress(0);
  const int64_t size = GetSize();
  {
    TQVTMemoryBlock buffer(FBlockSize);
    int64_t copied = 0;
    while (copied < size) {
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - copied));
      const int64_t before = GetPosition();
      const int32_t got = Read(buffer.Get(), chunk);
      if (got != chunk)
        QVTRaise(kQVTErrStreamSaveRead, kMsgCannotReadFromStream, before, size, chunk, got);
      const int32_t put = Stream->Write(buffer.Get(), chunk);
      if (put != chunk)
        QVTRaise(kQVTErrStreamSaveWrite, kMsgCannotWriteToStream, Stream->GetPosition(),
                 Stream->GetSize(), chunk, put);
      copied += chunk;
      DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
    }
  }
  keepThis.Restore();
  keepOther.Restore();
  DoProgress(100);
}

void TQVTStream::LoadFromStreamWithPosition(TQVTStream* Stream, int64_t FromPosition,
                                            int64_t StreamSize) {
  if (FBlockSize <= 0) QVTRaise(kQVTErrStreamLoadBlockSize, kQVTMsgStreamBlockSize);
  PositionKeeper keepThis(this);
  PositionKeeper keepOther(Stream);
  const int64_t otherSize = Stream->GetSize();
  // A range the source cannot give is a failed read, found before this
  // stream's contents are dropped: the start, the bytes asked, and the bytes
  // the source has from the start on.
  if (FromPosition < 0 || StreamSize < 0 || FromPosition > otherSize ||
      StreamSize > otherSize - FromPosition)
    RaiseLoadRead(FromPosition, otherSize, StreamSize,
                  FromPosition < 0 || FromPosition > otherSize ? 0 : otherSize - FromPosition);
  if (Stream->Seek(FromPosition, soBeginning) != FromPosition)
    RaiseLoadRead(FromPosition, otherSize, StreamSize, 0);
  SetSize(0);
  SetPosition(0);
  DoProgress(0);
  {
    TQVTMemoryBlock buffer(FBlockSize);
    int64_t left = StreamSize;
    while (left > 0) {
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, left));
      const int64_t before = Stream->GetPosition();
      const int32_t got = Stream->Read(buffer.Get(), chunk);
      if (got != chunk) RaiseLoadRead(before, otherSize, chunk, got);
      const int32_t put = Write(buffer.Get(), chunk);
      if (put != chunk)
        QVTRaise(kQVTErrStreamLoadWrite, kMsgCannotWriteToStream, GetPosition(), GetSize(), chunk,
                 put);
      left -= chunk;
      if (otherSize > 0)
        DoProgress(static_cast<double>(Stream->GetPosition()) / static_cast<double>(otherSize) *
                   100.0);
    }
  }
  keepThis.Restore();
  keepOther.Restore();
  DoProgress(100);
}

void TQVTStream::LoadFromStream(TQVTStream* Stream) {
  LoadFromStreamWithPosition(Stream, 0, Stream->GetSize());
}

}  // namespace qvt
