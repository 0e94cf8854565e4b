// Memory of the PPM model: one arena of fixed size, handed out in units.
//
// The arena has two areas. The text area at its start takes the raw bytes of
// the input as the model sees them (context successors that have not been
// built yet point into it); it grows upwards from TextStart() up to
// UnitsStart(). The units area above holds contexts and symbol lists, in
// units of kPPMUnitSize = 12 bytes, the size of one context with 32-bit links.
// It takes 7/8 of the arena (rounded down to whole units) at its top end.
// Symbol lists are allocated upwards from the bottom of the units area
// (LoUnit), contexts downwards from its top (HiUnit); freed blocks go to one
// free list per size class. There are 38 size classes:
// 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ..., 128 units.
//
// When neither the free lists nor the gap between LoUnit and HiUnit can serve
// a request, adjacent free blocks are glued together and redistributed, and
// as a last resort units are taken from the unused top of the text area. A
// request that still cannot be served returns 0; the model then restarts.
//
// All links are 32-bit offsets from Base(); offset 0 is never a valid block,
// so 0 serves as "none". One zeroed unit lies before the heap and one after
// it: the second stops the gluing walk at the end of the heap.
//
// Reuse. Start with the size of the arena already held keeps it and zeroes
// only the bytes the model could have written since the arena was last zero:
// the text area up to the highest Text(), the units area from the lowest
// UnitsStart() to the highest LoUnit() and from the lowest HiUnit() to the
// top, and the guard unit the gluing uses as its list head. Every write of
// the model lies in a block handed out from those ranges, so the arena is
// then exactly as a new zeroed one, and a coder gives the same output on a
// reused arena as on a new one.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace qvt {

inline constexpr uint32_t kPPMUnitSize = 12;
inline constexpr int kPPMIndexCount = 38;

class TQVTPPMSubAllocator {
 public:
  TQVTPPMSubAllocator();
  TQVTPPMSubAllocator(const TQVTPPMSubAllocator&) = delete;
  TQVTPPMSubAllocator& operator=(const TQVTPPMSubAllocator&) = delete;

  // Reserves an arena of Size bytes (REQUIRES: kPPMUnitSize * 256 <= Size <=
  // 256 MiB), or keeps the one held when it has that size (see Reuse above).
  // False when the memory cannot be had; the allocator is then empty. The
  // arena's content starts zeroed.
  bool Start(uint32_t Size);
  // Frees the arena.
  void Stop();
  bool Started() const { return FArena != nullptr; }
  uint32_t Size() const { return FSize; }

  // Forgets every allocation: empty text area, empty free lists, the whole
  // units area between LoUnit and HiUnit.
  void Init();

  uint8_t* Base() { return FArena.get(); }
  const uint8_t* Base() const { return FArena.get(); }

  // Text area: [TextStart(), Text()) holds the bytes stored so far.
  uint32_t TextStart() const { return kHeapStart; }
  uint32_t Text() const { return FText; }
  uint32_t UnitsStart() const { return FUnitsStart; }
  // Stores one byte at Text() and advances it. REQUIRES: Text() < UnitsStart().
  void PutText(uint8_t Byte) { FArena.get()[FText++] = Byte; }
  // Steps Text() back by Count bytes. REQUIRES: Text() - Count >= TextStart().
  void UnputText(uint32_t Count) {
    NoteTouched();
    FText -= Count;
  }
  // Bytes of the arena written since it was last zero (an upper bound).
  uint64_t TouchedBytes();

  // One unit for a context, or 0.
  uint32_t AllocContext() {
    if (FHiUnit != FLoUnit) return FHiUnit -= kPPMUnitSize;
    if (FFreeList[0] != 0) return RemoveNode(0);
    return AllocUnitsRare(0);
  }
  // A block of at least NumUnits units (1 to 128), or 0.
  uint32_t AllocUnits(int NumUnits) {
    assert(NumUnits >= 1 && NumUnits <= 128);
    const int index = FUnitsToIndex[NumUnits - 1];
    if (FFreeList[index] != 0) return RemoveNode(index);
    const uint32_t bytes = FIndexToUnits[index] * kPPMUnitSize;
    if (FHiUnit - FLoUnit >= bytes) {
      const uint32_t block = FLoUnit;
      FLoUnit += bytes;
      return block;
    }
    return AllocUnitsRare(index);
  }
  // Grows a block of OldNumUnits to OldNumUnits + 1 units, moving it (with
  // its content) when its size class changes. 0 when no memory is left; the
  // old block is then kept.
  uint32_t ExpandUnits(uint32_t OldBlock, int OldNumUnits) {
    if (FUnitsToIndex[OldNumUnits - 1] == FUnitsToIndex[OldNumUnits]) return OldBlock;
    return MoveToLargerBlock(OldBlock, OldNumUnits);
  }
  // Shrinks a block from OldNumUnits to NewNumUnits, keeping the first
  // NewNumUnits units of content. Never fails.
  uint32_t ShrinkUnits(uint32_t OldBlock, int OldNumUnits, int NewNumUnits);
  // Returns a block of NumUnits units to its free list.
  void FreeUnits(uint32_t Block, int NumUnits);

  // Size-class tables.
  int IndexToUnits(int Index) const { return FIndexToUnits[Index]; }
  int UnitsToIndex(int NumUnits) const { return FUnitsToIndex[NumUnits - 1]; }

  // For tests: the bounds of the units area's free gap.
  uint32_t LoUnit() const { return FLoUnit; }
  uint32_t HiUnit() const { return FHiUnit; }

 private:
  static constexpr uint32_t kHeapStart = kPPMUnitSize;
  static constexpr uint16_t kFreeStamp = 0xFFFF;
  // A free block: stamp (2 bytes), size in units (2), next and previous block
  // (4 each). Free-list links use the next field only.
  static constexpr uint32_t kStampOffset = 0;
  static constexpr uint32_t kUnitsOffset = 2;
  static constexpr uint32_t kNextOffset = 4;
  static constexpr uint32_t kPrevOffset = 8;

  // Widens the ranges written since the arena was last zero to the current
  // bounds of the areas.
  void NoteTouched();
  // Zeroes the ranges NoteTouched gathered.
  void ClearTouched();
  // Init without widening the written ranges.
  void ResetAreas();
  void InsertNode(uint32_t Block, int Index);
  uint32_t RemoveNode(int Index) {
    const uint32_t block = FFreeList[Index];
    FFreeList[Index] = Load32(block + kNextOffset);
    return block;
  }
  uint32_t MoveToLargerBlock(uint32_t OldBlock, int OldNumUnits);
  void SplitBlock(uint32_t Block, int OldIndex, int NewIndex);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(int Index);

  uint16_t Load16(uint32_t At) const;
  uint32_t Load32(uint32_t At) const {
    uint32_t v;
    __builtin_memcpy(&v, FArena.get() + At, sizeof v);
    return v;
  }
  void Store16(uint32_t At, uint16_t Value);
  void Store32(uint32_t At, uint32_t Value);

  struct TFreeDeleter {
    void operator()(uint8_t* P) const { std::free(P); }
  };
  std::unique_ptr<uint8_t, TFreeDeleter> FArena;
  uint32_t FSize = 0;  // heap bytes, without the two guard units
  uint32_t FText = 0;
  uint32_t FUnitsStart = 0;
  uint32_t FLoUnit = 0;
  uint32_t FHiUnit = 0;
  // Written since the arena was last zero: [kHeapStart, FMaxText),
  // [FMinUnitsStart, FMaxLoUnit + one unit) and [FMinHiUnit, top).
  uint32_t FMaxText = 0;
  uint32_t FMinUnitsStart = 0;
  uint32_t FMaxLoUnit = 0;
  uint32_t FMinHiUnit = 0;
  int FGlueCount = 0;
  uint32_t FFreeList[kPPMIndexCount] = {};
  uint8_t FIndexToUnits[kPPMIndexCount];
  uint8_t FUnitsToIndex[128];
};

}  // namespace qvt
