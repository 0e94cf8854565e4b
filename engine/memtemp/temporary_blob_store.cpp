/*
 * Appends BLOB values to one growing stream and reads them back by position. Append turns a stream
 * offset into a position by adding FFirstPosition; ReadDescriptor reverses that and checks the
 * entry's sizes, and ReadData relies on those checks, so it must be called after it. Reads and
 * writes share the stream's single current position, so each operation seeks before it transfers.
 * When an append raises an EQVTException, the stream is cut back to where the entry began, so the
 * next entry follows the last whole one.
 */
#include "engine/memtemp/temporary_blob_store.h"

#include <algorithm>
#include <vector>

#include "engine/core/exception.h"
#include "engine/memtemp/temporary_errors.h"

namespace qvt {

namespace {
constexpr int64_t kDescriptorSize = TQVTPartialTemporaryBLOBDescriptor::kEncodedLength;
// Keeps each transfer count within int32 and bounds the copy buffer: 150000 bytes go as 65536,
// 65536 and 18928.
constexpr int64_t kChunk = 64 * 1024;
}  // namespace

// A negative FirstPosition becomes 0, so positions are never negative.
TQVTTemporaryBLOBStore::TQVTTemporaryBLOBStore(bool DisableTempFiles, bool Encrypted,
                                               int64_t FirstPosition)
    : FStream(std::make_unique<TQVTSpillStream>(DisableTempFiles, Encrypted)),
      FFirstPosition(std::max<int64_t>(FirstPosition, 0)) {}

// Writes at the current position, so the caller must have moved to the end. A Count of 0 succeeds
// without writing. On false, part of the data may already be in the stream, and the caller has to
// cut it off.
bool TQVTTemporaryBLOBStore::WriteAll(const uint8_t* Data, int64_t Count) {
  for (int64_t done = 0; done < Count;) {
    const auto n = static_cast<int32_t>(std::min(Count - done, kChunk));
    if (FStream->Write(Data + done, n) != n) return false;
    done += n;
  }
  return true;
}

void TQVTTemporaryBLOBStore::RaiseShortWrite(int64_t Start, int32_t Code, int64_t Count) {
  // Read before the cut, since the message reports how far the write got.
  const int64_t reached = FStream->GetSize();
  // The entry goes as a whole: the next one starts where this one did.
  try {
    // A failure to shrink is swallowed so that the caller sees the write error and not this one.
    FStream->SetSize(Start);
  } catch (...) {
  }
  QVTRaise(Code, kMsgTempBLOBWrite, FFirstPosition + Start, FFirstPosition + reached, Count,
           reached - Start);
}

int64_t TQVTTemporaryBLOBStore::Append(const TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                                       TQVTStream& Source, int32_t DescriptorCode,
                                       int32_t DataCode) {
  const int64_t start = FStream->GetSize();
  uint8_t head[kDescriptorSize];
  Descriptor.EncodeTo(head);
  // An earlier read may have left the position inside an older entry; writing there would
  // overwrite it.
  FStream->Seek(0, soEnd);
  try {
    if (!WriteAll(head, kDescriptorSize)) RaiseShortWrite(start, DescriptorCode, kDescriptorSize);
    // No larger than the value itself; for an empty value the buffer is empty and the loop does
    // not run.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(Descriptor.CompressedSize, kChunk)));
    Source.Seek(0, soBeginning);
    for (int64_t done = 0; done < Descriptor.CompressedSize;) {
      const auto want = static_cast<int32_t>(std::min(Descriptor.CompressedSize - done, kChunk));
      const int32_t got = Source.Read(chunk.data(), want);
      // A Source that ends early is treated like a short write, because the descriptor already
      // stored promises CompressedSize bytes.
      if (got != want || !WriteAll(chunk.data(), got))
        RaiseShortWrite(start, DataCode, Descriptor.CompressedSize);
      done += got;
    }
  } catch (const EQVTException& e) {
    // These two codes come from RaiseShortWrite, which has already cut the stream back.
    if (e.NativeError() == DescriptorCode || e.NativeError() == DataCode) throw;
    // Any other failure (the budget, the spill file) leaves no half entry.
    try {
      FStream->SetSize(start);
    } catch (...) {
    }
    throw;
  }
  // With FFirstPosition 500 and an empty stream, a value of 100 compressed bytes gets position
  // 500, and the next entry gets 500 + 20 + 100 = 620.
  return FFirstPosition + start;
}

// Data must hold at least CompressedSize bytes; they are written straight from it without a copy
// buffer.
int64_t TQVTTemporaryBLOBStore::Append(const TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                                       const uint8_t* Data, int32_t DescriptorCode,
                                       int32_t DataCode) {
  const int64_t start = FStream->GetSize();
  uint8_t head[kDescriptorSize];
  Descriptor.EncodeTo(head);
  FStream->Seek(0, soEnd);
  try {
    if (!WriteAll(head, kDescriptorSize)) RaiseShortWrite(start, DescriptorCode, kDescriptorSize);
    if (!WriteAll(Data, Descriptor.CompressedSize))
      RaiseShortWrite(start, DataCode, Descriptor.CompressedSize);
  } catch (const EQVTException& e) {
    if (e.NativeError() == DescriptorCode || e.NativeError() == DataCode) throw;
    try {
      FStream->SetSize(start);
    } catch (...) {
    }
    throw;
  }
  return FFirstPosition + start;
}

TQVTPartialTemporaryBLOBDescriptor TQVTTemporaryBLOBStore::ReadDescriptor(int64_t Position,
                                                                          int32_t SeekCode,
                                                                          int32_t ReadCode) {
  const int64_t size = FStream->GetSize();
  const int64_t offset = Position - FFirstPosition;
  // With FFirstPosition 500 and 120 bytes stored, positions 500 to 619 pass. The end position 620
  // is refused, and an empty store refuses every position.
  if (Position < FFirstPosition || offset >= size)
    QVTRaise(SeekCode, kMsgTempBLOBSeek, Position, FFirstPosition, EndPosition());
  FStream->Seek(offset, soBeginning);
  uint8_t head[kDescriptorSize];
  const int32_t got = FStream->Read(head, static_cast<int32_t>(kDescriptorSize));
  if (got != kDescriptorSize)
    QVTRaise(ReadCode, kMsgTempBLOBRead, Position, EndPosition(), kDescriptorSize, got);
  const TQVTPartialTemporaryBLOBDescriptor d = TQVTPartialTemporaryBLOBDescriptor::DecodeFrom(head);
  // The bytes left after the descriptor. Comparing CompressedSize with this, instead of adding it
  // to the offset, cannot overflow on a corrupt size.
  const int64_t room = size - offset - kDescriptorSize;
  if (d.NumBlocks < 0 || d.UncompressedSize < 0 || d.CompressedSize < 0 || d.CompressedSize > room)
    QVTRaise(ReadCode, kMsgTempBLOBRead, Position + kDescriptorSize, EndPosition(),
             d.CompressedSize, room);
  return d;
}

void TQVTTemporaryBLOBStore::ReadData(int64_t Position,
                                      const TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                                      TQVTStream& Target, int32_t ReadCode) {
  // The size is used unchecked here, which is why the descriptor must be one that ReadDescriptor
  // accepted.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(Descriptor.CompressedSize, kChunk)));
  FStream->Seek(Position - FFirstPosition + kDescriptorSize, soBeginning);
  for (int64_t done = 0; done < Descriptor.CompressedSize;) {
    const auto want = static_cast<int32_t>(std::min(Descriptor.CompressedSize - done, kChunk));
    const int32_t got = FStream->Read(chunk.data(), want);
    if (got != want)
      QVTRaise(ReadCode, kMsgTempBLOBRead, Position + kDescriptorSize + done, EndPosition(), want,
               got);
    // A failure of Target is raised under its own code, so ReadCode keeps meaning that the store
    // could not be read.
    if (Target.Write(chunk.data(), got) != got)
      QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "write", "short write");
    done += got;
  }
}

// Buffer must have room for CompressedSize bytes. If a read falls short, the pieces already copied
// stay in it.
void TQVTTemporaryBLOBStore::ReadData(int64_t Position,
                                      const TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                                      uint8_t* Buffer, int32_t ReadCode) {
  FStream->Seek(Position - FFirstPosition + kDescriptorSize, soBeginning);
  for (int64_t done = 0; done < Descriptor.CompressedSize;) {
    const auto want = static_cast<int32_t>(std::min(Descriptor.CompressedSize - done, kChunk));
    const int32_t got = FStream->Read(Buffer + done, want);
    if (got != want)
      QVTRaise(ReadCode, kMsgTempBLOBRead, Position + kDescriptorSize + done, EndPosition(), want,
               got);
    done += got;
  }
}

}  // namespace qvt
