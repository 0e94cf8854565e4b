/*
 * Holds a stream's bytes in one growing memory block, then in a spill file once they no longer
 * fit. SetSize and Write call Prepare before they touch the bytes; it settles where the bytes
 * live, and a non-null FFile tells the other methods which place that is. The move goes one way:
 * no method brings the bytes back to memory. FSize and FPosition mean the same in both places.
 */
#include "engine/memtemp/temporary_spill_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/memtemp/temporary_errors.h"

namespace qvt {

namespace {
constexpr int64_t kMinimumCapacity = 4096;
}  // namespace

TQVTSpillStream::TQVTSpillStream(bool DisableTempFiles, bool Encrypted, int64_t MemoryLimit)
    : FMemoryLimit(std::max<int64_t>(MemoryLimit, 0)),
      FDisableTempFiles(DisableTempFiles),
      FEncrypted(Encrypted) {}

TQVTSpillStream::~TQVTSpillStream() {
  try {
    FreeMemory();
  } catch (...) {
  }
}

void TQVTSpillStream::FreeMemory() {
  // The fields are cleared before the block is freed, so that if freeing throws, no later call
  // finds a dangling pointer.
  void* p = FBuffer;
  FBuffer = nullptr;
  FCapacity = 0;
  if (p != nullptr) MemoryManager().FreeAndNillMem(p);
  FReservation.ReleaseAll();
}

bool TQVTSpillStream::GrowMemory(int64_t NewSize) {
  // Doubling keeps a run of appends to a logarithmic number of copies; the
  // block never grows past the limit on account of the doubling alone.
  int64_t capacity = std::max({NewSize, kMinimumCapacity, FCapacity * 2});
  // With a 1 MiB limit, a 768 KiB block asked for 800 KiB would double to 1.5 MiB and is cut to 1
  // MiB. If the budget refuses that, exactly 800 KiB is tried.
  if (!FDisableTempFiles) capacity = std::min(capacity, std::max(NewSize, FMemoryLimit));
  if (!FReservation.ResizeTo(capacity)) {
    capacity = NewSize;
    if (!FReservation.ResizeTo(capacity)) return false;
  }
  try {
    void* p = FBuffer;
    MemoryManager().ReallocMem(p, capacity);
    FBuffer = static_cast<uint8_t*>(p);
  } catch (...) {
    // FBuffer and FCapacity still describe the old block, so the reservation goes back to its
    // size.
    FReservation.ResizeTo(FCapacity);
    throw;
  }
  // Keeps the bytes past FSize zero; a later write beyond the end relies on this for its gap.
  std::memset(FBuffer + FCapacity, 0, static_cast<size_t>(capacity - FCapacity));
  FCapacity = capacity;
  return true;
}

void TQVTSpillStream::MoveToFile() {
  auto file = std::make_unique<TQVTSpillFile>(FEncrypted);
  if (FSize > 0 && file->WriteAt(0, FBuffer, FSize) != FSize)
    QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "write", "short write");
  // Taken over only after a complete write: if that fails, the bytes are still in memory and the
  // stream still uses them.
  FFile = std::move(file);
  FreeMemory();
}

void TQVTSpillStream::Prepare(int64_t NewSize) {
  if (FFile != nullptr) return EncryptIfRequired(FFile);
  if (NewSize <= FCapacity) return;
  const bool overLimit = !FDisableTempFiles && NewSize > FMemoryLimit;
  if (!overLimit && GrowMemory(NewSize)) return;
  if (FDisableTempFiles)
    QVTRaise(kErrTempMemoryLimit, kMsgTempMemoryLimit, TemporaryTableMemoryLimit());
  MoveToFile();
}

void TQVTSpillStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "set size", "negative size");
  Prepare(NewSize);
  if (FFile != nullptr) {
    FFile->SetSize(NewSize);
  } else if (NewSize < FSize) {
    // Bytes past the size read as zero when the stream grows again.
    std::memset(FBuffer + NewSize, 0, static_cast<size_t>(FSize - NewSize));
  }
  FSize = NewSize;
  FPosition = std::min(FPosition, FSize);
}

int32_t TQVTSpillStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  const int64_t want = std::min<int64_t>(Count, FSize - FPosition);
  int64_t got = want;
  if (FFile != nullptr) {
    // A failure (-1) counts as 0 bytes, so the position cannot move backwards.
    got = std::max<int64_t>(FFile->ReadAt(FPosition, Buffer, want), 0);
  } else {
    std::memcpy(Buffer, FBuffer + FPosition, static_cast<size_t>(want));
  }
  FPosition += got;
  return static_cast<int32_t>(got);
}

int32_t TQVTSpillStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int64_t end;
  // A position close to the 64-bit maximum plus Count would wrap to a negative end, which Prepare
  // would take for a size that already fits.
  if (__builtin_add_overflow(FPosition, int64_t{Count}, &end))
    QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "write", "position out of range");
  Prepare(end);
  int64_t done = Count;
  if (FFile != nullptr) {
    // A gap before the position reads as zero: the file grows sparse.
    done = std::max<int64_t>(FFile->WriteAt(FPosition, Buffer, Count), 0);
  } else {
    std::memcpy(FBuffer + FPosition, Buffer, static_cast<size_t>(Count));
  }
  FPosition += done;
  FSize = std::max(FSize, FPosition);
  return static_cast<int32_t>(done);
}

int64_t TQVTSpillStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target;
  if (SeekTarget(
          Offset, Origin, FPosition, [this] { return FSize; }, target))
    FPosition = target;
  return FPosition;
}

}  // namespace qvt
