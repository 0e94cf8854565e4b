/*
 * Keeps a byte stream in one block of the shared memory manager, with size, capacity and position
 * tracked separately. Write grows the block through SetSize, which changes the size fields only
 * after the allocation has succeeded.
 */
#include "engine/core/memory_stream.h"

#include <cstring>
#include <limits>

#include "engine/core/core_errors.h"
#include "engine/core/memory_manager.h"

namespace qvt {

TQVTMemoryStream::TQVTMemoryStream(void* Buffer, int64_t DefaultAllocatedSize) {
  if (Buffer != nullptr) {
    // Asked before the block is adopted: if this raises, construction fails, the destructor does
    // not run and the block stays with the caller.
    FBufferSize = MemoryManager().GetMemoryBufferSize(Buffer);
    FAllocatedBufferSize = FBufferSize;
    FBuffer = Buffer;
  } else if (DefaultAllocatedSize > 0) {
    FBuffer = MemoryManager().GetMem(DefaultAllocatedSize);
    FAllocatedBufferSize = DefaultAllocatedSize;
  }
}

TQVTMemoryStream::~TQVTMemoryStream() {
  // Freeing raises when a guard is damaged, and an exception leaving a destructor would end the
  // process.
  try {
    MemoryManager().FreeAndNillMem(FBuffer);
  } catch (...) {
  }
}

void TQVTMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) RaiseInvalidStreamSize(NewSize);
  if (NewSize == 0) {
    MemoryManager().FreeAndNillMem(FBuffer);
    FAllocatedBufferSize = 0;
  } else if (FBuffer == nullptr) {
    FBuffer = MemoryManager().GetMem(NewSize);
    FAllocatedBufferSize = NewSize;
  } else if (FAllocatedBufferSize < NewSize) {
    const int64_t capacity =
        NewSize > std::numeric_limits<int64_t>::max() / 2 ? NewSize : NewSize * 2;
    MemoryManager().ReallocMem(FBuffer, capacity);
    FAllocatedBufferSize = capacity;
  }
  FBufferSize = NewSize;
  if (FPosition > FBufferSize) FPosition = FBufferSize;
}

int32_t TQVTMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count < 1 || FPosition >= FBufferSize) return 0;
  int64_t n = FBufferSize - FPosition;
  if (n > Count) n = Count;
  std::memcpy(Buffer, this->Buffer() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TQVTMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  if (FPosition > std::numeric_limits<int64_t>::max() - Count) RaiseInvalidStreamSize(FPosition);
  const int64_t end = FPosition + Count;
  if (end > FBufferSize) {
    const int64_t oldSize = FBufferSize;
    const int64_t position = FPosition;
    SetSize(end);
    FPosition = position;
    // Neither new nor reused capacity is cleared. With size 3, position 8 and Count 2, bytes 3 to
    // 7 are zeroed here.
    if (position > oldSize)
      std::memset(this->Buffer() + oldSize, 0, static_cast<size_t>(position - oldSize));
  }
  std::memcpy(this->Buffer() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TQVTMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const auto size = [this] { return FBufferSize; };
  // FPosition is both start and target, so a refused seek leaves it unchanged and returns it.
  SeekTarget(Offset, Origin, FPosition, size, FPosition);
  return FPosition;
}

}  // namespace qvt
