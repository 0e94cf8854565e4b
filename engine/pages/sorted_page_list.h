// The container of the page cache and of each session's changed pages.
//
// A TQVTSortedPageList keeps two parallel arrays: page numbers in ascending
// order (searched by binary search) and their elements, each a page with the
// list access counter value of its last use. The counters drive the
// least-recently-used walk (FirstByLRU / NextByLRU) that eviction uses; the
// walk compares counters, not positions, so pages deleted during a walk do
// not disturb it.
//
// The list does not own its pages: the page manager that created them frees
// them. Delete and Clear only take pages out of the list.
//
// Growth: when more room is needed the growth step doubles (from 1000 up to
// 10000) and the arrays grow by that step; they shrink only after more than
// the shrink threshold of elements has become unused.
//
// Find of a list of more than kHashFromCount elements goes through a hash
// table from page number to page (open addressing, at most half full), made
// at the first such Find and kept up by Insert and Delete, so that a lookup
// in a large list (a big transaction's changed pages) costs one or two
// probes instead of a binary search over the whole array. Other changes
// (DeleteFirst, SetSize, Clear) let it go until the next Find; while the list
// holds a page number twice, Find searches the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/pages/page.h"

namespace qvt {

// Delete from an empty list, Delete of a page number not held, and UpdateLRU
// of a page not held.
constexpr int32_t kQVTErrSortedPageListEmpty = 20165;
constexpr char kQVTMsgSortedPageListEmpty[] = "TSortedPageList.Delete - no elements in array!";
constexpr int32_t kQVTErrSortedPageListDeleteNotFound = 20166;
constexpr char kQVTMsgSortedPageListDeleteNotFound[] =
    "TSortedPageList.Delete - element not found, key = %d, itemCount = %d";
constexpr int32_t kQVTErrSortedPageListPageNotFound = 20167;
constexpr char kQVTMsgSortedPageListPageNotFound[] = "Page not found";

struct TQVTPageElement {
  TQVTPage* Page = nullptr;
  int64_t LRUCount = 0;
};

class TQVTSortedPageList : public TQVTPageList {
 public:
  static constexpr int32_t kDefaultAllocBy = 1000;
  static constexpr int32_t kMaxAllocBy = 10000;
  static constexpr int32_t kHashFromCount = 32;

  // An empty list with room for `size` elements.
  explicit TQVTSortedPageList(int32_t size = 0);
  TQVTSortedPageList(const TQVTSortedPageList&) = delete;
  TQVTSortedPageList& operator=(const TQVTSortedPageList&) = delete;

  int32_t Count() const { return ItemCount; }
  int32_t AllocatedCount() const { return AllocItemCount; }
  int32_t GrowthStep() const { return AllocBy; }
  int32_t ShrinkThreshold() const { return deAllocBy; }
  int64_t AccessCount() const { return LRUCount; }

  // Sets the element count, growing or shrinking the arrays by the rules
  // above. Elements gained hold no page. REQUIRES: 0 <= newSize.
  void SetSize(int32_t newSize);
  // The page held under `key`, or nil.
  TQVTPage* Find(int32_t key) const;
  // Adds `Page` at its place by page number and stamps it with the next
  // access count. The list does not refuse a number it already holds (the
  // new element goes next to the holder); the page manager never asks it to.
  void Insert(TQVTPage* Page);
  // Takes the page with number `PageNo` out of the list (without freeing it).
  // An empty list raises 20165; a number not held raises 20166.
  void Delete(int32_t PageNo);
  // Takes the first `Number` elements (the lowest page numbers) out of the
  // list. REQUIRES: 0 <= Number <= Count.
  void DeleteFirst(int32_t Number);
  // Empties the list; the arrays are kept.
  void Clear() {
    ItemCount = 0;
    DropHash();
  }
  // The page used least recently (lowest index among equal counts), or nil
  // for an empty list; starts a walk.
  TQVTPage* FirstByLRU();
  // The page used least recently after the one the walk returned last, or nil.
  TQVTPage* NextByLRU();
  // Marks `Page` as used now. A page not in the list raises 20167.
  void UpdateLRU(TQVTPage* Page);

  // Elements by position, ascending page numbers. REQUIRES: 0 <= Index < Count.
  TQVTPage* Items(int32_t Index) const { return ValueItems[static_cast<size_t>(Index)].Page; }
  int32_t Keys(int32_t Index) const { return KeyItems[static_cast<size_t>(Index)]; }
  int64_t LRUCountOf(int32_t Index) const {
    return ValueItems[static_cast<size_t>(Index)].LRUCount;
  }

 private:
  // Index of `key`, or the index it would be inserted at (first larger, or Count).
  int32_t Search(int32_t key) const;

  // The hash table behind Find (see the file comment).
  struct THashSlot {
    int32_t PageNo = 0;
    TQVTPage* Page = nullptr;  // nil: the slot is free
  };
  enum class THashState : uint8_t { Stale, Current, Duplicates };
  size_t HashProbe(int32_t PageNo) const;
  // Adds PageNo; false (nothing added) when it is held already.
  bool HashInsert(int32_t PageNo, TQVTPage* Page);
  void HashRemove(int32_t PageNo);
  void BuildHash() const;
  void DropHash() const { FHashState = THashState::Stale; }

  std::vector<int32_t> KeyItems;  // AllocItemCount entries, ItemCount in use
  int32_t ItemCount = 0;
  int32_t AllocBy = kDefaultAllocBy;
  int32_t deAllocBy = kDefaultAllocBy;
  int32_t MaxAllocBy = kMaxAllocBy;
  int32_t AllocItemCount = 0;
  int64_t LRUCount = 0;
  int64_t LRULastFound = 0;
  std::vector<TQVTPageElement> ValueItems;  // parallel to KeyItems
  // Made by Find, which is const.
  mutable std::vector<THashSlot> FHash;  // a power of two in size, or empty
  mutable THashState FHashState = THashState::Stale;
};

}  // namespace qvt
