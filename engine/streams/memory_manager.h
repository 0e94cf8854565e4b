// The engine memory manager.
//
// Every page, record and BLOB buffer of the engine comes from the one
// process-wide TQVTMemoryManager. Each block is bracketed by guard words so
// that an overrun is detected when the block is freed, the manager keeps the
// running total of bytes handed out, and it can enforce a limit.
//
// Block layout around the returned pointer p (16-byte aligned):
//   p-16 .. p-10  padding (keeps p aligned)
//   p-9           requested size (signed 32-bit, low half of the 64-bit size)
//   p-5           allocation method (0 = the C heap)
//   p-4           head guard 0xACCACCAC
//   p .. p+size   the caller's bytes
//   p+size        tail guard 0xACCEACCE
#pragma once

#include <cstdint>
#include <mutex>

namespace qvt {

class TQVTMemoryManager {
 public:
  static constexpr uint32_t kHeadGuard = 0xACCACCAC;
  static constexpr uint32_t kTailGuard = 0xACCEACCE;

  TQVTMemoryManager();
  explicit TQVTMemoryManager(int64_t MaxMemorySize);
  TQVTMemoryManager(const TQVTMemoryManager&) = delete;
  TQVTMemoryManager& operator=(const TQVTMemoryManager&) = delete;

  // A block of BufferSize bytes, contents undefined. 0 raises 30286; the
  // limit raises 30004; a heap failure raises 30015.
  void* GetMem(int64_t BufferSize);
  // GetMem with the bytes zeroed.
  void* AllocMem(int64_t BufferSize);
  // Replaces Buffer by a block of BufferSize bytes holding the smaller of the
  // old and new contents; the grown part is zeroed when ClearTail.
  void ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail = false);
  void ReallocMemAndClearTail(void*& Buffer, int64_t BufferSize) {
    ReallocMem(Buffer, BufferSize, true);
  }
  // Frees the block and sets Buffer to nullptr. A damaged head guard raises
  // 30001 and frees nothing; a damaged tail guard frees, then raises 30137.
  void FreeAndNillMem(void*& Buffer);
  void FreeMem(void* Buffer);
  // 0 for nullptr, otherwise the requested size of the block.
  int64_t GetMemoryBufferSize(const void* Buffer);
  // Free physical memory, capped by the limit and by Settings().MaxMemorySize.
  int64_t GetFreeMemorySize();

  int64_t MaxMemorySize() const { return FMaxMemorySize; }
  void SetMaxMemorySize(int64_t Value) { FMaxMemorySize = Value; }
  int64_t TotalMemAllocated();

 private:
  int64_t FMaxMemorySize = 0;
  int64_t FTotalMemAllocated = 0;
  int64_t FFreeSystemMemorySize = 0;
  std::mutex MMLock;
};

// The process-wide instance.
TQVTMemoryManager& MemoryManager();

}  // namespace qvt
