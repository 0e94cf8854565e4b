/*
 * Keeps untyped pointers in the order the caller chose and finds them by address, without looking
 * at the objects behind them. Operations that take a position check it before they touch the
 * vector, so a rejected call leaves the list unchanged.
 */
#include "engine/types/sorted_string_ptr_array.h"

#include <algorithm>

#include "engine/types/value_errors.h"

namespace qvt {

// Limit is the first index refused, while the message reports the real Count. Insert passes
// Count() + 1 so that an item can also be put behind the last one.
void TQVTSortedStringPtrArray::Check(int32_t Index, int32_t Limit) const {
  if (Index < 0 || Index >= Limit) RaiseInvalidItemNo(Index, Count());
}

void* TQVTSortedStringPtrArray::Items(int32_t Index) const {
  Check(Index, Count());
  return FItems[static_cast<size_t>(Index)];
}

void TQVTSortedStringPtrArray::Put(int32_t Index, void* Item) {
  Check(Index, Count());
  FItems[static_cast<size_t>(Index)] = Item;
}

int32_t TQVTSortedStringPtrArray::Add(void* Item) {
  FItems.push_back(Item);
  return Count() - 1;
}

void TQVTSortedStringPtrArray::Insert(int32_t Index, void* Item) {
  Check(Index, Count() + 1);
  FItems.insert(FItems.begin() + Index, Item);
}

void TQVTSortedStringPtrArray::Delete(int32_t Index) {
  Check(Index, Count());
  FItems.erase(FItems.begin() + Index);
}

int32_t TQVTSortedStringPtrArray::Remove(void* Item) {
  const int32_t i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

int32_t TQVTSortedStringPtrArray::IndexOf(const void* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TQVTSortedStringPtrArray::Exchange(int32_t Index1, int32_t Index2) {
  Check(Index1, Count());
  Check(Index2, Count());
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

// NewIndex counts in the list as it is after the removal: moving 0 to 2 in {0, 4, 1} gives {4, 1,
// 0}. Both checks must precede the erase, or a bad NewIndex would lose the item.
void TQVTSortedStringPtrArray::Move(int32_t CurIndex, int32_t NewIndex) {
  Check(CurIndex, Count());
  Check(NewIndex, Count());
  void* item = FItems[static_cast<size_t>(CurIndex)];
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, item);
}

}  // namespace qvt
