/*
 * Sizing, editing and searching of an owned block of int32_t. Each change of length goes through
 * SetSize, which decides whether the block is kept or replaced by Reallocate. ItemCount must hold
 * the old length until SetSize ends, because copying and zeroing are both measured from it.
 */
#include "engine/types/integer_array.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/types/value_errors.h"

namespace qvt {
namespace {

int32_t DoubledAndCapped(int32_t step, int32_t cap) {
  const int64_t doubled = static_cast<int64_t>(step) * 2;
  return static_cast<int32_t>(std::min<int64_t>(doubled, cap));
}

}  // namespace

TQVTIntegerArray::TQVTIntegerArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : AllocBy(DefaultAllocBy), deAllocBy(DefaultAllocBy), MaxAllocBy(MaximumAllocBy) {
  SetSize(size);
}

// Allocates before the old block is released, so a failed allocation leaves the elements intact.
// Slots past the kept ones are uninitialised; SetSize zeroes those it hands out.
void TQVTIntegerArray::Reallocate(int32_t count) {
  std::unique_ptr<int32_t[]> fresh(new int32_t[static_cast<size_t>(count)]);
  const int32_t kept = std::min(count, ItemCount);
  if (kept > 0) std::memcpy(fresh.get(), Items.get(), sizeof(int32_t) * kept);
  Items = std::move(fresh);
  AllocItemCount = count;
}

void TQVTIntegerArray::SetSize(int32_t newSize) {
  if (newSize < 0) RaiseInvalidArraySize(newSize);
  if (newSize == 0) {
    Items.reset();
    ItemCount = 0;
    AllocItemCount = 0;
    return;
  }
  if (newSize > AllocItemCount) {
    // With 20 allocated and AllocBy 20, asking for 21 makes AllocBy 40 and allocates 60. The sum
    // is 64-bit and clamped, so it cannot overflow.
    AllocBy = DoubledAndCapped(AllocBy, MaxAllocBy);
    const int64_t stepped = std::min<int64_t>(static_cast<int64_t>(AllocItemCount) + AllocBy,
                                              std::numeric_limits<int32_t>::max());
    Reallocate(newSize < stepped ? static_cast<int32_t>(stepped) : newSize);
  } else if (newSize < ItemCount && AllocItemCount - newSize > deAllocBy) {
    deAllocBy = DoubledAndCapped(deAllocBy, MaxAllocBy);
    Reallocate(newSize);
  }
  // Needed without a reallocation too: slots given up by an earlier shrink may still hold old
  // values.
  if (newSize > ItemCount)
    std::memset(Items.get() + ItemCount, 0, sizeof(int32_t) * (newSize - ItemCount));
  ItemCount = newSize;
}

void TQVTIntegerArray::Append(int32_t value) {
  if (ItemCount == std::numeric_limits<int32_t>::max())
    RaiseInvalidArraySize(static_cast<int64_t>(ItemCount) + 1);
  SetSize(ItemCount + 1);
  Items[ItemCount - 1] = value;
}

void TQVTIntegerArray::Delete(int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= ItemCount) RaiseInvalidItemNo(ItemNo, ItemCount);
  // Must precede SetSize, which may cut the block and lose the last element. The ranges overlap,
  // hence memmove.
  std::memmove(Items.get() + ItemNo, Items.get() + ItemNo + 1,
               sizeof(int32_t) * (ItemCount - ItemNo - 1));
  SetSize(ItemCount - 1);
}

int32_t TQVTIntegerArray::IndexOf(int32_t value) const {
  for (int32_t i = 0; i < ItemCount; ++i)
    if (Items[i] == value) return i;
  return -1;
}

void TQVTIntegerArray::Assign(const TQVTIntegerArray& v) {
  if (this == &v) return;
  SetSize(v.ItemCount);
  if (v.ItemCount > 0) std::memcpy(Items.get(), v.Items.get(), sizeof(int32_t) * v.ItemCount);
}

}  // namespace qvt
