#include "engine/compress/ppm_sub_allocator.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qvt {
namespace {

constexpr uint32_t UnitsToBytes(uint32_t Units) { return Units * kPPMUnitSize; }

}  // namespace

TQVTPPMSubAllocator::TQVTPPMSubAllocator() {
  // Size classes: 4 steps of 1 unit, 4 of 2, 4 of 3, then steps of 4 up to 128.
  int units = 1;
  for (int i = 0; i < kPPMIndexCount; ++i) {
    FIndexToUnits[i] = static_cast<uint8_t>(units);
    units += i < 3 ? 1 : i < 7 ? 2 : i < 11 ? 3 : 4;
  }
  for (int k = 0, i = 0; k < 128; ++k) {
    if (FIndexToUnits[i] < k + 1) ++i;
    FUnitsToIndex[k] = static_cast<uint8_t>(i);
  }
}

bool TQVTPPMSubAllocator::Start(uint32_t Size) {
  if (FArena != nullptr && FSize == Size) {
    ClearTouched();
    ResetAreas();
    return true;
  }
  Stop();
  // calloc: large arenas come as lazily zeroed pages, so a big model costs
  // only the memory it touches, and no byte is ever read uninitialised.
  void* arena = std::calloc(size_t{Size} + 2 * kPPMUnitSize, 1);
  if (arena == nullptr) return false;
  FArena.reset(static_cast<uint8_t*>(arena));
  FSize = Size;
  ResetAreas();
  // Nothing is written yet.
  FMaxText = kHeapStart;
  FMinUnitsStart = FMinHiUnit = kHeapStart + FSize;
  FMaxLoUnit = FLoUnit;
  return true;
}

void TQVTPPMSubAllocator::NoteTouched() {
  FMaxText = std::max(FMaxText, FText);
  FMinUnitsStart = std::min(FMinUnitsStart, FUnitsStart);
  FMaxLoUnit = std::max(FMaxLoUnit, FLoUnit);
  FMinHiUnit = std::min(FMinHiUnit, FHiUnit);
}

uint64_t TQVTPPMSubAllocator::TouchedBytes() {
  if (FArena == nullptr) return 0;
  NoteTouched();
  const uint64_t top = kHeapStart + FSize;
  return uint64_t{FMaxText - kHeapStart} +
         (FMaxLoUnit >= FMinUnitsStart ? uint64_t{FMaxLoUnit - FMinUnitsStart} + kPPMUnitSize : 0) +
         (top - FMinHiUnit);
}

void TQVTPPMSubAllocator::ClearTouched() {
  NoteTouched();
  uint8_t* base = FArena.get();
  const uint32_t top = kHeapStart + FSize;
  // The head of the gluing ring.
  std::memset(base, 0, kHeapStart);
  std::memset(base + kHeapStart, 0, FMaxText - kHeapStart);
  if (FMaxLoUnit >= FMinUnitsStart) {
    // The gluing marks the gap's first unit as taken: one unit past LoUnit.
    const uint32_t end = std::min(top, FMaxLoUnit + kPPMUnitSize);
    std::memset(base + FMinUnitsStart, 0, end - FMinUnitsStart);
  }
  std::memset(base + FMinHiUnit, 0, top - FMinHiUnit);
  FMaxText = kHeapStart;
  FMinUnitsStart = FMinHiUnit = top;
  FMaxLoUnit = 0;
}

void TQVTPPMSubAllocator::Stop() {
  FArena.reset();
  FSize = 0;
}

void TQVTPPMSubAllocator::Init() {
  if (FArena != nullptr) NoteTouched();
  ResetAreas();
}

void TQVTPPMSubAllocator::ResetAreas() {
  std::memset(FFreeList, 0, sizeof FFreeList);
  FText = kHeapStart;
  FHiUnit = kHeapStart + FSize;
  const uint32_t unitsBytes = UnitsToBytes(FSize / 8 / kPPMUnitSize * 7);
  FLoUnit = FUnitsStart = FHiUnit - unitsBytes;
  FGlueCount = 0;
}

uint16_t TQVTPPMSubAllocator::Load16(uint32_t At) const {
  uint16_t v;
  std::memcpy(&v, FArena.get() + At, sizeof v);
  return v;
}
void TQVTPPMSubAllocator::Store16(uint32_t At, uint16_t Value) {
  std::memcpy(FArena.get() + At, &Value, sizeof Value);
}
void TQVTPPMSubAllocator::Store32(uint32_t At, uint32_t Value) {
  std::memcpy(FArena.get() + At, &Value, sizeof Value);
}

void TQVTPPMSubAllocator::InsertNode(uint32_t Block, int Index) {
  Store32(Block + kNextOffset, FFreeList[Index]);
  FFreeList[Index] = Block;
}

// Keeps the first units of a block of class OldIndex as a block of class
// NewIndex and puts the rest on the free lists.
void TQVTPPMSubAllocator::SplitBlock(uint32_t Block, int OldIndex, int NewIndex) {
  int diff = FIndexToUnits[OldIndex] - FIndexToUnits[NewIndex];
  uint32_t rest = Block + UnitsToBytes(FIndexToUnits[NewIndex]);
  int i = FUnitsToIndex[diff - 1];
  if (FIndexToUnits[i] != diff) {
    --i;
    InsertNode(rest, i);
    rest += UnitsToBytes(FIndexToUnits[i]);
    diff -= FIndexToUnits[i];
    i = FUnitsToIndex[diff - 1];
  }
  InsertNode(rest, i);
}

// Gathers every free block into one ring (head: the guard unit at offset 0),
// merges each with the free blocks that follow it in memory, and files the
// merged blocks again by size class (pieces of at most 128 units).
void TQVTPPMSubAllocator::GlueFreeBlocks() {
  constexpr uint32_t head = 0;
  // The gap between LoUnit and HiUnit is not a free block: stop merges there.
  if (FLoUnit != FHiUnit) Store16(FLoUnit + kStampOffset, 0);
  Store32(head + kNextOffset, head);
  Store32(head + kPrevOffset, head);
  for (int i = 0; i < kPPMIndexCount; ++i) {
    while (FFreeList[i] != 0) {
      const uint32_t block = RemoveNode(i);
      // Insert right after the head.
      const uint32_t next = Load32(head + kNextOffset);
      Store32(block + kNextOffset, next);
      Store32(block + kPrevOffset, head);
      Store32(next + kPrevOffset, block);
      Store32(head + kNextOffset, block);
      Store16(block + kStampOffset, kFreeStamp);
      Store16(block + kUnitsOffset, FIndexToUnits[i]);
    }
  }
  for (uint32_t block = Load32(head + kNextOffset); block != head;
       block = Load32(block + kNextOffset)) {
    for (;;) {
      const uint32_t units = Load16(block + kUnitsOffset);
      const uint32_t follower = block + UnitsToBytes(units);
      // The follower is a unit inside the heap or the zeroed guard after it.
      assert(follower <= kHeapStart + FSize);
      if (Load16(follower + kStampOffset) != kFreeStamp) break;
      const uint32_t merged = units + Load16(follower + kUnitsOffset);
      if (merged >= 0x10000) break;
      const uint32_t fNext = Load32(follower + kNextOffset);
      const uint32_t fPrev = Load32(follower + kPrevOffset);
      Store32(fPrev + kNextOffset, fNext);
      Store32(fNext + kPrevOffset, fPrev);
      // The merged-away block must not look free any more.
      Store16(follower + kStampOffset, 0);
      Store16(block + kUnitsOffset, static_cast<uint16_t>(merged));
    }
  }
  for (uint32_t block = Load32(head + kNextOffset); block != head;
       block = Load32(head + kNextOffset)) {
    const uint32_t next = Load32(block + kNextOffset);
    Store32(head + kNextOffset, next);
    Store32(next + kPrevOffset, head);
    int units = Load16(block + kUnitsOffset);
    Store16(block + kStampOffset, 0);
    for (; units > 128; units -= 128, block += UnitsToBytes(128))
      InsertNode(block, kPPMIndexCount - 1);
    int i = FUnitsToIndex[units - 1];
    if (FIndexToUnits[i] != units) {
      const int rest = units - FIndexToUnits[--i];
      InsertNode(block + UnitsToBytes(units - rest), rest - 1);
    }
    InsertNode(block, i);
  }
}

uint32_t TQVTPPMSubAllocator::AllocUnitsRare(int Index) {
  if (FGlueCount == 0) {
    FGlueCount = 255;
    GlueFreeBlocks();
    if (FFreeList[Index] != 0) return RemoveNode(Index);
  }
  int i = Index;
  do {
    if (++i == kPPMIndexCount) {
      // Last resort: units from the unused top of the text area.
      --FGlueCount;
      const uint32_t bytes = UnitsToBytes(FIndexToUnits[Index]);
      if (FUnitsStart - FText > bytes) {
        FUnitsStart -= bytes;
        return FUnitsStart;
      }
      return 0;
    }
  } while (FFreeList[i] == 0);
  const uint32_t block = RemoveNode(i);
  SplitBlock(block, i, Index);
  return block;
}

uint32_t TQVTPPMSubAllocator::MoveToLargerBlock(uint32_t OldBlock, int OldNumUnits) {
  const int i0 = FUnitsToIndex[OldNumUnits - 1];
  const uint32_t block = AllocUnits(OldNumUnits + 1);
  if (block != 0) {
    std::memcpy(FArena.get() + block, FArena.get() + OldBlock, UnitsToBytes(OldNumUnits));
    InsertNode(OldBlock, i0);
  }
  return block;
}

uint32_t TQVTPPMSubAllocator::ShrinkUnits(uint32_t OldBlock, int OldNumUnits, int NewNumUnits) {
  const int i0 = FUnitsToIndex[OldNumUnits - 1];
  const int i1 = FUnitsToIndex[NewNumUnits - 1];
  if (i0 == i1) return OldBlock;
  if (FFreeList[i1] != 0) {
    const uint32_t block = RemoveNode(i1);
    std::memcpy(FArena.get() + block, FArena.get() + OldBlock, UnitsToBytes(NewNumUnits));
    InsertNode(OldBlock, i0);
    return block;
  }
  SplitBlock(OldBlock, i0, i1);
  return OldBlock;
}

void TQVTPPMSubAllocator::FreeUnits(uint32_t Block, int NumUnits) {
  InsertNode(Block, FUnitsToIndex[NumUnits - 1]);
}

}  // namespace qvt
