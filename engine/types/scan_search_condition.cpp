/*
 * Manages the key record buffer of a search condition, which is either owned or only pointed to.
 * FExternalKeyRecordBuffer tells which, and ClearKeyRecordBuffer frees only an owned one.
 * AllocKeyRecordBuffer and Assign drop the present buffer first and leave the object as owner of
 * whatever it then holds.
 */
#include "engine/types/scan_search_condition.h"

#include <cstring>

#include "engine/core/memory_manager.h"

namespace qvt {

TQVTScanSearchCondition::TQVTScanSearchCondition(bool ExternalKeyRecordBuffer)
    : FExternalKeyRecordBuffer(ExternalKeyRecordBuffer) {}

TQVTScanSearchCondition::~TQVTScanSearchCondition() {
  try {
    ClearKeyRecordBuffer();
  } catch (...) {
    // A damaged block cannot be freed; the destructor must not throw.
  }
}

void TQVTScanSearchCondition::ClearKeyRecordBuffer() {
  if (!FExternalKeyRecordBuffer && KeyRecordBuffer != nullptr) {
    void* p = KeyRecordBuffer;
    // Cleared before the free, so that if the free throws, no pointer to the block remains and it
    // is not freed a second time.
    KeyRecordBuffer = nullptr;
    MemoryManager().FreeAndNillMem(p);
  }
  KeyRecordBuffer = nullptr;
}

uint8_t* TQVTScanSearchCondition::AllocKeyRecordBuffer(int32_t Size) {
  // Must run before the flag changes, or an external buffer would be freed as if it were owned.
  ClearKeyRecordBuffer();
  FExternalKeyRecordBuffer = false;
  KeyRecordBuffer = static_cast<uint8_t*>(MemoryManager().AllocMem(Size));
  KeyRecordBufferSize = Size;
  return KeyRecordBuffer;
}

void TQVTScanSearchCondition::Assign(const TQVTScanSearchCondition& Source) {
  // Without this test, self-assignment would drop the buffer before copying from it.
  if (&Source == this) return;
  Condition = Source.Condition;
  ClearKeyRecordBuffer();
  FExternalKeyRecordBuffer = false;
  if (Source.KeyRecordBuffer != nullptr && Source.KeyRecordBufferSize > 0) {
    // The copy gets a block of its own, even when Source only points to an external one, so each
    // object can free its buffer independently.
    KeyRecordBuffer = static_cast<uint8_t*>(MemoryManager().GetMem(Source.KeyRecordBufferSize));
    std::memcpy(KeyRecordBuffer, Source.KeyRecordBuffer, Source.KeyRecordBufferSize);
  }
  KeyRecordBufferSize = Source.KeyRecordBufferSize;
  KeyFieldCount = Source.KeyFieldCount;
  IndexID = Source.IndexID;
  Expression = Source.Expression;
  CreatedFromExpression = Source.CreatedFromExpression;
  PartialCompare = Source.PartialCompare;
  ParentExpressions = Source.ParentExpressions;
  ParentExpressionNodes = Source.ParentExpressionNodes;
}

}  // namespace qvt
