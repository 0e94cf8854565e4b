/*
 * Finds, adds and drops pages through one linear-probe routine, while a doubly linked list
 * threaded through the pages tracks which may be evicted. Insert and Remove update both
 * structures; Used and Unlist touch only the list. A held page must keep its number, since Remove
 * finds the slot again from it. A listed page must stay alive, because unlinking writes to it and
 * to its neighbours.
 */
#include "engine/pages/shared_page_cache.h"

#include <algorithm>

namespace qvt {

namespace {

constexpr size_t kInitialSlots = 16;

}  // namespace

// The table must be non-empty and a power of two in size for the mask to cover exactly its slots.
// Going through uint32_t keeps a negative number from being sign-extended.
size_t TQVTSharedPageCache::HomeSlot(int32_t PageNo) const {
  // Fibonacci hashing: consecutive page numbers spread over the table.
  const uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(PageNo)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (FSlots.size() - 1);
}

size_t TQVTSharedPageCache::Probe(int32_t PageNo) const {
  const size_t mask = FSlots.size() - 1;
  size_t i = HomeSlot(PageNo);
  while (FSlots[i].Page != nullptr && FSlots[i].PageNo != PageNo) i = (i + 1) & mask;
  return i;
}

TQVTPage* TQVTSharedPageCache::Find(int32_t PageNo) const {
  // Also covers a table not yet allocated, where size() - 1 would wrap round.
  if (FCount == 0) return nullptr;
  return FSlots[Probe(PageNo)].Page;
}

void TQVTSharedPageCache::Grow() {
  std::vector<TSlot> old;
  old.swap(FSlots);
  FSlots.assign(old.empty() ? kInitialSlots : old.size() * 2, TSlot{});
  // Home slots depend on the table size, so entries are probed anew instead of keeping their
  // index.
  for (const TSlot& slot : old)
    if (slot.Page != nullptr) FSlots[Probe(slot.PageNo)] = slot;
}

void TQVTSharedPageCache::Insert(TQVTPage* Page) {
  // At most half full: probes stay short.
  if (static_cast<size_t>(FCount + 1) * 2 > FSlots.size()) Grow();
  TSlot& slot = FSlots[Probe(Page->PageNo())];
  slot.PageNo = Page->PageNo();
  slot.Page = Page;
  ++FCount;
  Page->SetParentList(this);
  if (Page->UseCount() == 0 && !Page->IsDirty()) FLRU.PushBack(Page);
}

void TQVTSharedPageCache::Remove(TQVTPage* Page) {
  Unlist(Page);
  if (FCount == 0) return;
  const size_t mask = FSlots.size() - 1;
  size_t hole = Probe(Page->PageNo());
  if (FSlots[hole].Page != Page) return;
  --FCount;
  // Backward-shift deletion: move later entries of the probe run into the
  // hole so that no probe stops early at it.
  for (size_t j = (hole + 1) & mask; FSlots[j].Page != nullptr; j = (j + 1) & mask) {
    const size_t home = HomeSlot(FSlots[j].PageNo);
    // An entry stays if its home lies after the hole and no later than j, counted cyclically. With
    // 8 slots, hole 6 and j 1, home 7 stays but home 5 moves into the hole.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    FSlots[hole] = FSlots[j];
    hole = j;
  }
  FSlots[hole] = TSlot{};
}

void TQVTPageLRUList::PushBack(TQVTPage* Page) {
  Page->FLRUPrev = FLast;
  Page->FLRUNext = nullptr;
  if (FLast != nullptr)
    FLast->FLRUNext = Page;
  else
    FFirst = Page;
  FLast = Page;
  Page->FInLRUList = true;
  ++FCount;
}

void TQVTPageLRUList::Remove(TQVTPage* Page) {
  if (!Page->FInLRUList) return;
  if (Page->FLRUPrev != nullptr)
    Page->FLRUPrev->FLRUNext = Page->FLRUNext;
  else
    FFirst = Page->FLRUNext;
  if (Page->FLRUNext != nullptr)
    Page->FLRUNext->FLRUPrev = Page->FLRUPrev;
  else
    FLast = Page->FLRUPrev;
  Page->FLRUPrev = nullptr;
  Page->FLRUNext = nullptr;
  Page->FInLRUList = false;
  --FCount;
}

void TQVTPageLRUList::Clear() {
  for (TQVTPage* page = FFirst; page != nullptr;) {
    TQVTPage* next = page->FLRUNext;
    page->FLRUPrev = nullptr;
    page->FLRUNext = nullptr;
    page->FInLRUList = false;
    page = next;
  }
  FFirst = nullptr;
  FLast = nullptr;
  FCount = 0;
}

std::vector<int32_t> TQVTPageLRUList::PageNumbers() const {
  std::vector<int32_t> order;
  for (const TQVTPage* page = FFirst; page != nullptr; page = page->FLRUNext)
    order.push_back(page->PageNo());
  return order;
}

void TQVTSharedPageCache::Unlist(TQVTPage* Page) { FLRU.Remove(Page); }

void TQVTSharedPageCache::Used(TQVTPage* Page) {
  // PushBack needs an unlinked page, so one already listed is taken out first.
  FLRU.Remove(Page);
  FLRU.PushBack(Page);
}

std::vector<int32_t> TQVTSharedPageCache::PageNumbers() const {
  std::vector<int32_t> numbers;
  numbers.reserve(static_cast<size_t>(FCount));
  ForEach([&numbers](const TQVTPage* page) { numbers.push_back(page->PageNo()); });
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<TQVTPage*> TQVTSharedPageCache::Pages() const {
  std::vector<TQVTPage*> pages;
  pages.reserve(static_cast<size_t>(FCount));
  ForEach([&pages](TQVTPage* page) { pages.push_back(page); });
  return pages;
}

void TQVTSharedPageCache::Clear() {
  FLRU.Clear();
  // Swapping with a temporary gives the storage back, which clear() need not do.
  std::vector<TSlot>().swap(FSlots);
  FCount = 0;
}

}  // namespace qvt
