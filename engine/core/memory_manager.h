// The engine memory manager.
//
// Every page, record and BLOB buffer of the engine comes from the one
// process-wide TQVTMemoryManager. Each block is bracketed by guard words so
// that an overrun is detected when the block is freed, the manager keeps the
// running total of bytes handed out, and it can enforce a limit.
//
// Block layout around the returned pointer p (16-byte aligned; offsets in
// bytes, every field little-endian):
//   p-16 .. p-14  padding, zero
//   p-13          high half of the requested size (unsigned 32-bit)
//   p-9           requested size (signed 32-bit, the low half of the 64-bit
//                 size; the whole size for blocks below 2 GiB)
//   p-5           allocation method (0 = the C heap, the only method)
//   p-4           head guard 0xACCACCAC
//   p .. p+size   the caller's bytes
//   p+size        tail guard 0xACCEACCE
// A block therefore costs its size plus 20 bytes.
//
// Invariants: TotalMemAllocated() is the sum of the requested sizes of the
// blocks handed out and not yet freed; with a limit set it never exceeds the
// limit (the check and the addition happen under one lock).
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace qvt {

class TQVTMemoryManager {
 public:
  static constexpr uint32_t kHeadGuard = 0xACCACCAC;
  static constexpr uint32_t kTailGuard = 0xACCEACCE;
  // Bytes in front of and behind the caller's bytes.
  static constexpr int64_t kBlockPrefixSize = 16;
  static constexpr int64_t kBlockSuffixSize = 4;
  // Alignment of every returned pointer.
  static constexpr int64_t kBlockAlignment = 16;

  // No limit.
  TQVTMemoryManager();
  // MaxMemorySize bytes at most may be handed out at a time; 0 = no limit.
  explicit TQVTMemoryManager(int64_t MaxMemorySize);
  TQVTMemoryManager(const TQVTMemoryManager&) = delete;
  TQVTMemoryManager& operator=(const TQVTMemoryManager&) = delete;

  // A block of BufferSize bytes, contents undefined, 16-byte aligned.
  // 0 raises 30286; going over the limit raises 30004; a negative size or a
  // heap failure raises 30015. Nothing is counted when it raises.
  void* GetMem(int64_t BufferSize);
  // GetMem with the bytes zeroed.
  void* AllocMem(int64_t BufferSize);
  // Replaces Buffer by a new block of BufferSize bytes holding the smaller of
  // the old and new contents; the grown part is zeroed when ClearTail. A null
  // Buffer gets a new block. A damaged head guard raises 30002, a damaged
  // size field or a heap failure 30014; the limit (30004) and a zero size
  // (30286) raise as in GetMem. Whenever it raises before the copy, Buffer
  // still holds the old, untouched block. When the old block's tail guard
  // turns out damaged, Buffer already holds the new block, the old one is
  // freed, and 30137 is raised.
  void ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail = false);
  void ReallocMemAndClearTail(void*& Buffer, int64_t BufferSize) {
    ReallocMem(Buffer, BufferSize, true);
  }
  // Frees the block and sets Buffer to nullptr; a null Buffer is left alone.
  // A damaged head guard raises 30001 and frees nothing; a damaged size field
  // raises 30138 and frees nothing; a damaged tail guard frees the block,
  // sets Buffer to nullptr, then raises 30137.
  void FreeAndNillMem(void*& Buffer);
  // FreeAndNillMem on a copy of the pointer.
  void FreeMem(void* Buffer);
  // 0 for nullptr, otherwise the requested size of the block. A damaged head
  // guard or size field raises 30005.
  int64_t GetMemoryBufferSize(const void* Buffer);
  // Available physical memory (capped by the control group's limit), or the
  // smaller of it and the limit when a limit is set, and never more than
  // Settings().MaxMemorySize when that is set. Remembered as the last value.
  int64_t GetFreeMemorySize();

  int64_t MaxMemorySize();
  void SetMaxMemorySize(int64_t Value);
  int64_t TotalMemAllocated();

 private:
  // Checks the prefix of Buffer: returns its stored size, or -1 when the head
  // guard is damaged, or -2 when the size field cannot describe this block.
  static int64_t CheckedBlockSize(const void* Buffer);
  // GetMem, except that a bad size or a heap failure returns nullptr with
  // the error number in Error instead of raising.
  void* GetMemOrError(int64_t BufferSize, int& Error);

  int64_t FMaxMemorySize = 0;
  int64_t FTotalMemAllocated = 0;
  int64_t FFreeSystemMemorySize = 0;
  std::mutex MMLock;
};

// The process-wide instance, created without a limit on first use.
TQVTMemoryManager& MemoryManager();

// Owns one memory-manager block and frees it when it goes out of scope.
class TQVTMemoryBlock {
 public:
  TQVTMemoryBlock() = default;
  explicit TQVTMemoryBlock(int64_t Size, bool Zeroed = false)
      : FBuffer(Zeroed ? MemoryManager().AllocMem(Size) : MemoryManager().GetMem(Size)) {}
  // A damaged guard found here is swallowed: a destructor must not raise.
  ~TQVTMemoryBlock() {
    try {
      Reset();
    } catch (...) {
    }
  }
  TQVTMemoryBlock(const TQVTMemoryBlock&) = delete;
  TQVTMemoryBlock& operator=(const TQVTMemoryBlock&) = delete;

  void* Get() const { return FBuffer; }
  uint8_t* Bytes() const { return static_cast<uint8_t*>(FBuffer); }
  // Frees the block now, raising what FreeAndNillMem raises.
  void Reset() { MemoryManager().FreeAndNillMem(FBuffer); }
  // Hands the block over to the caller, who frees it; this guard is then empty.
  void* Release() {
    void* p = FBuffer;
    FBuffer = nullptr;
    return p;
  }
  void Swap(TQVTMemoryBlock& Other) {
    void* p = FBuffer;
    FBuffer = Other.FBuffer;
    Other.FBuffer = p;
  }

 private:
  void* FBuffer = nullptr;
};

}  // namespace qvt
