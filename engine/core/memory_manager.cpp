/*
 * Wraps blocks of the C heap in a checked prefix and a tail guard and keeps a running total of the
 * callers' bytes. Allocations go through GetMemOrError, which reserves the bytes in the total
 * before calling malloc and gives them back if malloc fails. Calls that receive an existing block
 * first pass it through CheckedBlockSize, and frees end in FreeAndNillMem. MMLock protects the
 * total and the limit, not the contents of a block.
 */
#include "engine/core/memory_manager.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/coding.h"
#include "engine/core/core_errors.h"
#include "engine/core/exception.h"
#include "platform/os/memory_status.h"
#include "platform/os/os_error.h"

namespace qvt {
namespace {

// Offsets of the prefix fields relative to the returned pointer.
constexpr int64_t kSizeHighOffset = -13;
// From p-13 on, the fields are packed without gaps and the words are not 4-byte aligned, hence the
// Fixed32 helpers instead of a uint32_t pointer.
constexpr int64_t kSizeLowOffset = -9;
constexpr int64_t kMethodOffset = -5;
constexpr int64_t kHeadGuardOffset = -4;
constexpr uint8_t kMethodHeap = 0;
constexpr int64_t kOverhead =
    TQVTMemoryManager::kBlockPrefixSize + TQVTMemoryManager::kBlockSuffixSize;

static_assert(alignof(std::max_align_t) >= TQVTMemoryManager::kBlockAlignment,
              "the C heap must return 16-byte aligned blocks");

uint8_t* Base(void* p) { return static_cast<uint8_t*>(p) - TQVTMemoryManager::kBlockPrefixSize; }

// Joins the two halves: high 1 and low 5 give 4294967301.
int64_t StoredSize(const uint8_t* p) {
  uint64_t low = DecodeFixed32(p + kSizeLowOffset);
  uint64_t high = DecodeFixed32(p + kSizeHighOffset);
  return static_cast<int64_t>(high << 32 | low);
}

bool TailGuardValid(const uint8_t* p, int64_t size) {
  return DecodeFixed32(p + size) == TQVTMemoryManager::kTailGuard;
}

[[noreturn]] void RaiseReallocMem(const std::string& Reason) {
  QVTRaise(kQVTErrReallocMem, kQVTMsgReallocMem, Reason);
}

}  // namespace

TQVTMemoryManager::TQVTMemoryManager() = default;

TQVTMemoryManager::TQVTMemoryManager(int64_t MaxMemorySize) : FMaxMemorySize(MaxMemorySize) {}

// Buffer must not be null; callers test that first. The head guard is checked before the size,
// which means nothing without it. The upper bound on the size keeps size + kOverhead from
// overflowing in the heap check below. A wrong size that still fits the heap block passes here and
// is left to the tail guard.
int64_t TQVTMemoryManager::CheckedBlockSize(const void* Buffer) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  if (DecodeFixed32(p + kHeadGuardOffset) != kHeadGuard) return -1;
  int64_t size = StoredSize(p);
  if (size <= 0 || size > std::numeric_limits<int64_t>::max() - kOverhead) return -2;
  if (p[kMethodOffset] != kMethodHeap) return -2;
  // The size must fit the heap block it claims to describe, so that the tail
  // guard is never looked for outside the block.
  size_t usable = malloc_usable_size(const_cast<uint8_t*>(p) - kBlockPrefixSize);
  if (static_cast<uint64_t>(size + kOverhead) > usable) return -2;
  return size;
}

void* TQVTMemoryManager::GetMemOrError(int64_t BufferSize, int& Error) {
  if (BufferSize == 0) QVTRaise(kQVTErrAllocateZeroBytes, kQVTMsgAllocateZeroBytes);
  if (BufferSize < 0 || BufferSize > std::numeric_limits<int64_t>::max() - kOverhead ||
      static_cast<uint64_t>(BufferSize + kOverhead) > std::numeric_limits<size_t>::max()) {
    Error = EINVAL;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(MMLock);
    // Written as a subtraction so that the sum cannot overflow. With a limit of 1000 and 900
    // handed out, 100 passes (900 > 900 is false) and 150 is refused (900 > 850).
    if (FMaxMemorySize != 0 && (FTotalMemAllocated > FMaxMemorySize - BufferSize))
      QVTRaise(kQVTErrMemoryLimitExceeded, kQVTMsgMemoryLimitExceeded, FMaxMemorySize);
    // Counted before malloc runs, so two threads cannot both pass the check on the same remaining
    // room.
    FTotalMemAllocated += BufferSize;
  }
  // Cleared so that an older error number is not reported as the reason for this failure.
  errno = 0;
  void* base = std::malloc(static_cast<size_t>(BufferSize + kOverhead));
  if (base == nullptr) {
    Error = errno != 0 ? errno : ENOMEM;
    std::lock_guard<std::mutex> guard(MMLock);
    FTotalMemAllocated -= BufferSize;
    return nullptr;
  }
  uint8_t* p = static_cast<uint8_t*>(base) + kBlockPrefixSize;
  std::memset(base, 0, 3);
  const uint64_t size = static_cast<uint64_t>(BufferSize);
  EncodeFixed32(p + kSizeHighOffset, static_cast<uint32_t>(size >> 32));
  EncodeFixed32(p + kSizeLowOffset, static_cast<uint32_t>(size));
  p[kMethodOffset] = kMethodHeap;
  EncodeFixed32(p + kHeadGuardOffset, kHeadGuard);
  EncodeFixed32(p + BufferSize, kTailGuard);
  return p;
}

void* TQVTMemoryManager::GetMem(int64_t BufferSize) {
  int error = 0;
  void* p = GetMemOrError(BufferSize, error);
  if (p == nullptr) QVTRaise(kQVTErrGetMem, kQVTMsgGetMem, SystemErrorText(error));
  return p;
}

void* TQVTMemoryManager::AllocMem(int64_t BufferSize) {
  void* p = GetMem(BufferSize);
  std::memset(p, 0, static_cast<size_t>(BufferSize));
  return p;
}

// Moves the contents to a new block even when shrinking, so other pointers into the old one become
// invalid. Both blocks count against the limit until the old one is freed: growing 600 bytes to
// 700 under a limit of 1000 raises, because 600 > 1000 - 700.
void TQVTMemoryManager::ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail) {
  if (Buffer == nullptr) {
    Buffer = ClearTail ? AllocMem(BufferSize) : GetMem(BufferSize);
    return;
  }
  int64_t oldSize = CheckedBlockSize(Buffer);
  if (oldSize == -1) QVTRaise(kQVTErrReallocInvalidPointer, kQVTMsgInvalidPointer);
  if (oldSize < 0) RaiseReallocMem(kQVTMsgInvalidBlockSize);
  int error = 0;
  void* fresh = GetMemOrError(BufferSize, error);
  if (fresh == nullptr) RaiseReallocMem(SystemErrorText(error));
  const int64_t kept = std::min(oldSize, BufferSize);
  std::memcpy(fresh, Buffer, static_cast<size_t>(kept));
  if (ClearTail && BufferSize > kept)
    std::memset(static_cast<uint8_t*>(fresh) + kept, 0, static_cast<size_t>(BufferSize - kept));
  void* old = Buffer;
  // Switched before the free, which may raise over the old tail guard; the caller then already
  // holds the new block.
  Buffer = fresh;
  FreeAndNillMem(old);
}

void TQVTMemoryManager::FreeAndNillMem(void*& Buffer) {
  if (Buffer == nullptr) return;
  int64_t size = CheckedBlockSize(Buffer);
  if (size == -1) QVTRaise(kQVTErrFreeInvalidPointer, kQVTMsgInvalidPointer);
  if (size < 0) QVTRaise(kQVTErrFreeMem, kQVTMsgFreeMem, kQVTMsgInvalidBlockSize);
  // Read now, because the bytes are gone after std::free; the error waits until the block is
  // released and Buffer cleared.
  const bool tailValid = TailGuardValid(static_cast<uint8_t*>(Buffer), size);
  {
    std::lock_guard<std::mutex> guard(MMLock);
    FTotalMemAllocated -= size;
  }
  // Wipe the head guard so that a second free of the same pointer is caught
  // as long as the heap has not reused the bytes.
  EncodeFixed32(static_cast<uint8_t*>(Buffer) + kHeadGuardOffset, 0);
  std::free(Base(Buffer));
  Buffer = nullptr;
  if (!tailValid) QVTRaise(kQVTErrMemoryOverrun, kQVTMsgMemoryOverrun);
}

void TQVTMemoryManager::FreeMem(void* Buffer) { FreeAndNillMem(Buffer); }

int64_t TQVTMemoryManager::GetMemoryBufferSize(const void* Buffer) {
  if (Buffer == nullptr) return 0;
  int64_t size = CheckedBlockSize(Buffer);
  if (size < 0) QVTRaise(kQVTErrBufferSizeInvalidPointer, kQVTMsgInvalidPointer);
  return size;
}

// The ::qvt:: qualifier picks the namespace function; the bare name would call this method again.
// The system query runs before the lock is taken.
int64_t TQVTMemoryManager::GetFreeMemorySize() {
  // Available memory, already capped by the control group and by
  // Settings().MaxMemorySize.
  int64_t free = ::qvt::GetFreeMemorySize();
  std::lock_guard<std::mutex> guard(MMLock);
  if (FMaxMemorySize > 0) free = std::min(free, FMaxMemorySize);
  FFreeSystemMemorySize = free;
  return free;
}

int64_t TQVTMemoryManager::MaxMemorySize() {
  std::lock_guard<std::mutex> guard(MMLock);
  return FMaxMemorySize;
}

// Blocks already handed out are not checked. A limit below the current total frees nothing, but
// new allocations raise until enough is returned.
void TQVTMemoryManager::SetMaxMemorySize(int64_t Value) {
  std::lock_guard<std::mutex> guard(MMLock);
  FMaxMemorySize = Value;
}

int64_t TQVTMemoryManager::TotalMemAllocated() {
  std::lock_guard<std::mutex> guard(MMLock);
  return FTotalMemAllocated;
}

TQVTMemoryManager& MemoryManager() {
  static TQVTMemoryManager instance;
  return instance;
}

}  // namespace qvt
