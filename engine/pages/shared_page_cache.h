// The shared page cache of a page manager.
//
// TQVTSharedPageCache holds the pages read from storage or written by a
// commit, at most one per page number, in two structures:
//   - a hash table from page number to page (open addressing, linear probing,
//     at most half full), so that finding, adding and removing a page costs
//     the same whatever the cache holds;
//   - the eviction order: a list, linked through the pages themselves, of the
//     pages that may be evicted (unpinned and unchanged), from the least to
//     the most recently used. A page joins it at the end when it is added
//     unpinned or when its last pin is released (Used), and leaves it when it
//     is pinned again (Unlist) or removed, so the least recently used
//     evictable page is always the first one.
//
// The cache does not own its pages and never frees them: the page manager
// does. It keeps no count of capacity either; the page manager decides when
// to evict.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pages/page.h"

namespace qvt {

// Pages in least-recently-used order, linked through the pages themselves.
// A page is in at most one such list at a time.
class TQVTPageLRUList {
 public:
  TQVTPageLRUList() = default;
  TQVTPageLRUList(const TQVTPageLRUList&) = delete;
  TQVTPageLRUList& operator=(const TQVTPageLRUList&) = delete;

  // Appends Page as the most recently used. REQUIRES: Page is in no list.
  void PushBack(TQVTPage* Page);
  // Takes Page out (nothing when it is in no list).
  void Remove(TQVTPage* Page);
  // Unlinks every page.
  void Clear();
  static bool Listed(const TQVTPage* Page) { return Page->FInLRUList; }
  TQVTPage* First() const { return FFirst; }
  static TQVTPage* Next(const TQVTPage* Page) { return Page->FLRUNext; }
  int32_t Count() const { return FCount; }
  // Page numbers, least recently used first.
  std::vector<int32_t> PageNumbers() const;

 private:
  TQVTPage* FFirst = nullptr;
  TQVTPage* FLast = nullptr;
  int32_t FCount = 0;
};

class TQVTSharedPageCache : public TQVTPageList {
 public:
  TQVTSharedPageCache() = default;
  TQVTSharedPageCache(const TQVTSharedPageCache&) = delete;
  TQVTSharedPageCache& operator=(const TQVTSharedPageCache&) = delete;

  int32_t Count() const { return FCount; }
  // The page held under PageNo, or nil.
  TQVTPage* Find(int32_t PageNo) const;
  // Adds Page and makes the cache its ParentList. An unpinned page that is
  // not dirty becomes the most recently used evictable page. REQUIRES: no
  // page of its number is held.
  void Insert(TQVTPage* Page);
  // Takes Page out of the table and the eviction order (without freeing it);
  // its ParentList is left to the caller. REQUIRES: Page is held.
  void Remove(TQVTPage* Page);
  // Page was just used and is unpinned and unchanged: it becomes the most
  // recently used evictable page. REQUIRES: Page is held.
  void Used(TQVTPage* Page);
  // Page is being pinned: it leaves the eviction order (nothing when it is
  // not in it).
  void Unlist(TQVTPage* Page);
  // The least recently used evictable page, or nil.
  TQVTPage* LeastRecentlyUsed() const { return FLRU.First(); }
  // Evictable pages, least recently used first (for inspection and tests).
  std::vector<int32_t> EvictionOrder() const { return FLRU.PageNumbers(); }
  int32_t EvictableCount() const { return FLRU.Count(); }
  // Page numbers held, ascending (for inspection and tests).
  std::vector<int32_t> PageNumbers() const;
  // Calls Fn(TQVTPage*) for every page held, in no particular order. Fn must
  // not change the cache.
  template <typename TFn>
  void ForEach(TFn&& Fn) const {
    for (const TSlot& slot : FSlots)
      if (slot.Page != nullptr) Fn(slot.Page);
  }
  // Every page held, in no particular order.
  std::vector<TQVTPage*> Pages() const;
  // Forgets every page (without freeing them) and releases the table.
  void Clear();

 private:
  struct TSlot {
    int32_t PageNo = 0;
    TQVTPage* Page = nullptr;  // nil: the slot is free
  };

  size_t HomeSlot(int32_t PageNo) const;
  // The slot holding PageNo, or the free slot where the probe ended.
  size_t Probe(int32_t PageNo) const;
  void Grow();

  std::vector<TSlot> FSlots;  // a power of two in size, or empty
  int32_t FCount = 0;
  TQVTPageLRUList FLRU;
};

}  // namespace qvt
