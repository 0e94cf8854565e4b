/*
 * Allocates and frees B-tree key buffers through the engine memory manager and settles the order
 * of references whose keys are equal; TQVTKeyBuffer pairs the same allocation and free so that
 * leaving a scope releases the buffer.
 */
#include "engine/pages/btree_key_ref.h"

#include <cstdio>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/page_item_id.h"

namespace qvt {
namespace {

uint8_t* AllocKeyBuffer(int32_t Size) {
  // A size of 0 or less still asks for one byte, so an empty key also gets a block of its own.
  return static_cast<uint8_t*>(MemoryManager().AllocMem(Size > 0 ? Size : 1));
}

}  // namespace

void TQVTBTreeKeyRef::SetPartCount(int32_t Value) {
  if (Value < 0) QVTRaise(kQVTErrKeyPartCount, "Invalid key part count = %d", Value);
  Parts.resize(static_cast<size_t>(Value));
}

uint8_t* TQVTBTreeKeyRef::AllocShortKeyBuffer() const { return AllocKeyBuffer(FShortKeySize); }

uint8_t* TQVTBTreeKeyRef::AllocFullKeyBuffer() const { return AllocKeyBuffer(FFullKeySize); }

void TQVTBTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& Buffer) {
  void* p = Buffer;
  // Cleared before the free, so the caller keeps no stale pointer even if the free raises.
  Buffer = nullptr;
  MemoryManager().FreeAndNillMem(p);
}

int32_t TQVTBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2,
                                           int32_t Size) {
  if (Size == TQVTPageItemID::kEncodedLength) {
    const TQVTPageItemID a = TQVTPageItemID::DecodeFrom(Reference1);
    const TQVTPageItemID b = TQVTPageItemID::DecodeFrom(Reference2);
    if (a < b) return -1;
    return a == b ? 0 : 1;
  }
  for (int32_t i = 0; i < Size; ++i) {
    if (Reference1[i] != Reference2[i]) return Reference1[i] < Reference2[i] ? -1 : 1;
  }
  return 0;
}

TQVTKeyBuffer::TQVTKeyBuffer(int32_t Size) : FBuffer(AllocKeyBuffer(Size)), FSize(Size) {}

TQVTKeyBuffer::~TQVTKeyBuffer() {
  // An exception leaving a destructor would end the program, so a failed free is only reported.
  try {
    TQVTBTreeKeyRef::FreeAndNilKeyBuffer(FBuffer);
  } catch (...) {
    std::fprintf(stderr, "freeing a key buffer failed\n");
  }
}

}  // namespace qvt
