/*
 * Manages the bytes of one value, held either inside the object or in a memory manager block.
 * Whether FData points at FInline tells which, so moving and freeing both turn on that test.
 * Allocate and move assignment release the old contents before taking new ones.
 */
#include "engine/types/value_buffer.h"

#include <cstring>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/types/value_errors.h"

namespace qvt {

TQVTValueBuffer::TQVTValueBuffer(const void* Data, int32_t Size) { Assign(Data, Size); }

TQVTValueBuffer::TQVTValueBuffer(TQVTValueBuffer&& Other) noexcept { *this = std::move(Other); }

TQVTValueBuffer& TQVTValueBuffer::operator=(TQVTValueBuffer&& Other) noexcept {
  if (this == &Other) return *this;
  Release();
  if (Other.IsInline()) {
    // FInline belongs to Other, so its bytes are copied; taking the pointer would leave FData
    // aimed into another object.
    std::memcpy(FInline, Other.FInline, static_cast<size_t>(Other.FSize));
    FData = FInline;
  } else {
    FData = Other.FData;
  }
  FSize = Other.FSize;
  Other.FData = nullptr;
  Other.FSize = 0;
  return *this;
}

void TQVTValueBuffer::Release() noexcept {
  if (FData && !IsInline()) {
    try {
      MemoryManager().FreeMem(FData);
    } catch (...) {
      // A damaged guard is reported by the memory manager's own checks
      // elsewhere; a release must not raise.
    }
  }
  FData = nullptr;
  FSize = 0;
}

void TQVTValueBuffer::Allocate(int32_t Size) {
  Release();
  if (Size <= 0) return;
  if (Size <= kInlineSize) {
    FData = FInline;
  } else {
    try {
      FData = static_cast<uint8_t*>(MemoryManager().GetMem(Size));
    } catch (const EQVTException&) {
      QVTRaise(kErrCopyData, kMsgCopyData);
    }
  }
  std::memset(FData, 0, static_cast<size_t>(Size));
  FSize = Size;
}

void TQVTValueBuffer::Assign(const void* Data, int32_t Size) {
  if (Size <= 0) {
    Release();
    return;
  }
  // Filling a separate buffer first keeps Data readable when it points into this one, and a failed
  // allocation leaves the old contents in place.
  TQVTValueBuffer fresh;
  fresh.Allocate(Size);
  std::memcpy(fresh.FData, Data, static_cast<size_t>(Size));
  *this = std::move(fresh);
}

}  // namespace qvt
