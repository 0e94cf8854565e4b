// A growable array of 32-bit integers with its own growth policy.
//
// The storage grows by a step that doubles with every growth, up to
// MaxAllocBy, and is given back only after a shrink that leaves more than
// deAllocBy elements unused, a threshold that doubles in the same way. A run
// of alternating appends and deletes therefore does not reallocate each time.
//
// The fields are public for reading; change them only through the methods.
#pragma once

#include <cstdint>
#include <memory>

namespace qvt {

class TQVTIntegerArray {
 public:
  // AllocBy and deAllocBy := DefaultAllocBy, MaxAllocBy := MaximumAllocBy,
  // nothing allocated; then SetSize(size).
  explicit TQVTIntegerArray(int32_t size = 0, int32_t DefaultAllocBy = 10,
                            int32_t MaximumAllocBy = 100);
  TQVTIntegerArray(const TQVTIntegerArray&) = delete;
  TQVTIntegerArray& operator=(const TQVTIntegerArray&) = delete;

  // Sets ItemCount to newSize. 0 frees the storage. Growing past the
  // allocation doubles AllocBy (capped at MaxAllocBy) and allocates
  // AllocItemCount + AllocBy elements, or exactly newSize when that is more.
  // Shrinking so that more than deAllocBy allocated elements would be unused
  // doubles deAllocBy (capped) and cuts the storage to exactly newSize.
  // Elements gained start at 0. A negative size raises 10616 "Invalid size = %d".
  void SetSize(int32_t newSize);
  // SetSize(ItemCount + 1), then the last element := value.
  void Append(int32_t value);
  // Removes element ItemNo; the later ones move down by one. An ItemNo
  // outside the elements raises 10615 "Invalid item no = %d, number of items = %d".
  void Delete(int32_t ItemNo);
  bool IsValueExists(int32_t value) const { return IndexOf(value) >= 0; }
  // The first index holding value, or -1.
  int32_t IndexOf(int32_t value) const;
  // SetSize(v.ItemCount) and a copy of its elements.
  void Assign(const TQVTIntegerArray& v);

  // Unchecked element access. REQUIRES: 0 <= i < ItemCount.
  int32_t& operator[](int32_t i) { return Items[i]; }
  int32_t operator[](int32_t i) const { return Items[i]; }

  // AllocItemCount elements; nullptr when none are allocated.
  std::unique_ptr<int32_t[]> Items;
  int32_t ItemCount = 0;
  int32_t AllocBy;
  int32_t deAllocBy;
  int32_t MaxAllocBy;
  int32_t AllocItemCount = 0;

 private:
  void Reallocate(int32_t count);
};

}  // namespace qvt
