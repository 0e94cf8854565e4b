/*
 * Supplies the parts of a stream that can be built from Seek, Read and Write, mainly block-wise
 * copying between two streams. SaveToStream copies this whole stream out, and
 * LoadFromStreamWithPosition replaces this stream's contents with a range of another. Both use one
 * buffer of FBlockSize bytes, report progress per block, raise on a short transfer and put both
 * streams back at their earlier positions.
 */
#include "engine/streams/stream.h"

#include <algorithm>
#include <memory>

#include "engine/types/exception.h"

namespace qvt {
namespace {

// Restores a stream's position when a copy ends, also by an error.
class PositionKeeper {
 public:
  explicit PositionKeeper(TQVTStream* s) : s_(s), pos_(s->GetPosition()) {}
  ~PositionKeeper() {
    // The destructor may run while a copy error is unwinding, and a second exception leaving it
    // would end the process, so a failed restore is dropped.
    try {
      s_->SetPosition(pos_);
    } catch (...) {
    }
  }

 private:
  TQVTStream* s_;
  int64_t pos_;
};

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
  // With a block size of 0 each chunk would be 0 bytes and would count as fully transferred, so
  // the loop would not end.
  if (FBlockSize == 0) QVTRaise(10418, "Stream block size = 0 is not allowed");
  PositionKeeper keepThis(this);
  PositionKeeper keepOther(Stream);
  SetPosition(0);
  DoProgress(0);
  const int64_t size = GetSize();
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(FBlockSize));
  int64_t copied = 0;
  while (copied < size) {
    // The last block is cut to what remains: 10000 bytes with a block size of 4096 go as 4096,
    // 4096 and 1808.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - copied));
    int64_t before = GetPosition();
    int32_t got = Read(buffer.get(), chunk);
    if (got != chunk)
      QVTRaise(10146,
               "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes "
               "Read = %d",
               before, size, chunk, got);
    // The target is not repositioned or emptied beforehand, so the data lands at its current
    // position and overwrites what follows there.
    int32_t put = Stream->Write(buffer.get(), chunk);
    if (put != chunk)
      QVTRaise(10147,
               "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes "
               "Write = %d",
               Stream->GetPosition(), Stream->GetSize(), chunk, put);
    copied += chunk;
    DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
  }
  DoProgress(100);
}

void TQVTStream::LoadFromStreamWithPosition(TQVTStream* Stream, int64_t FromPosition,
                                            int64_t StreamSize) {
  if (FBlockSize == 0) QVTRaise(10419, "Stream block size = 0 is not allowed");
  PositionKeeper keepThis(this);
  PositionKeeper keepOther(Stream);
  Stream->SetPosition(FromPosition);
  // The old contents are dropped before copying, so a shorter load leaves no remainder. A read
  // error later on therefore leaves this stream with just the blocks copied so far.
  SetSize(0);
  SetPosition(0);
  DoProgress(0);
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(FBlockSize));
  const int64_t end = FromPosition + StreamSize;
  const int64_t otherSize = Stream->GetSize();
  int64_t at = FromPosition;
  while (at < end) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(FBlockSize, end - at));
    int32_t got = Stream->Read(buffer.get(), chunk);
    if (got != chunk)
      QVTRaise(10148,
               "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes "
               "Read = %d",
               at, otherSize, chunk, got);
    int32_t put = Write(buffer.get(), chunk);
    if (put != chunk)
      QVTRaise(10149,
               "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes "
               "Write = %d",
               GetPosition(), GetSize(), chunk, put);
    at += chunk;
    // Progress is measured against the whole source, not the requested range: loading bytes 500 to
    // 1000 of a 2000-byte source climbs to 50, and then the final call reports 100.
    if (otherSize > 0) DoProgress(static_cast<double>(at) / static_cast<double>(otherSize) * 100.0);
  }
  DoProgress(100);
}

void TQVTStream::LoadFromStream(TQVTStream* Stream) {
  // The range starts at 0 whatever the source's current position is.
  LoadFromStreamWithPosition(Stream, 0, Stream->GetSize());
}

}  // namespace qvt
