// A plain list of pointers.
//
// It holds definition lists and the named objects of a session. It neither
// owns nor orders what it points to: items stay in the order they were put
// in, and whoever fills the list frees the objects.
#pragma once

#include <cstdint>
#include <vector>

namespace qvt {

class TQVTSortedStringPtrArray {
 public:
  TQVTSortedStringPtrArray() = default;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Item Index; an Index outside 0..Count-1 raises 10615 "Invalid item no =
  // %d, number of items = %d" (so do Put, Insert beyond Count, Delete,
  // Exchange and Move).
  void* Items(int32_t Index) const;
  void Put(int32_t Index, void* Item);
  template <typename T>
  T* Item(int32_t Index) const {
    return static_cast<T*>(Items(Index));
  }
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

  // Appends Item; returns its index.
  int32_t Add(void* Item);
  // Puts Item at Index (0..Count); later items move up.
  void Insert(int32_t Index, void* Item);
  // Removes item Index; later items move down.
  void Delete(int32_t Index);
  // Removes the first item equal to Item; returns its index, or -1.
  int32_t Remove(void* Item);
  // The first index holding Item, or -1.
  int32_t IndexOf(const void* Item) const;
  void Exchange(int32_t Index1, int32_t Index2);
  // Takes the item at CurIndex out and puts it in at NewIndex.
  void Move(int32_t CurIndex, int32_t NewIndex);
  void Clear() { FItems.clear(); }

  std::vector<void*>::const_iterator begin() const { return FItems.begin(); }
  std::vector<void*>::const_iterator end() const { return FItems.end(); }

 private:
  void Check(int32_t Index, int32_t Limit) const;

  std::vector<void*> FItems;
};

}  // namespace qvt
