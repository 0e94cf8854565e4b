/*
 * Keeps pages in two parallel arrays sorted by page number, with a use counter beside each page
 * that gives a second, least-recently-used order. Lookups in small lists use binary search; larger
 * ones use a hash table built on the first Find that needs it. Size changes go through SetSize,
 * which drops the hash state, so Insert and Delete save that state beforehand and then patch the
 * table instead of having it rebuilt. If a page number repeats or an element has no page, the hash
 * is set aside and the arrays answer.
 */
#include "engine/pages/sorted_page_list.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/pages/page.h"

namespace qvt {

// Reserves room only: size sets the capacity and adds no elements.
TQVTSortedPageList::TQVTSortedPageList(int32_t size) {
  if (size > 0) {
    AllocItemCount = size;
    KeyItems.resize(static_cast<size_t>(size));
    ValueItems.resize(static_cast<size_t>(size));
  }
}

void TQVTSortedPageList::SetSize(int32_t newSize) {
  DropHash();
  if (newSize <= 0) {
    ItemCount = 0;
    AllocItemCount = 0;
    std::vector<int32_t>().swap(KeyItems);
    std::vector<TQVTPageElement>().swap(ValueItems);
    return;
  }
  // The step doubles before use, up to MaxAllocBy, so repeated growth reallocates ever more
  // rarely. With capacity 10 and AllocBy 8, asking for 11 raises the step to 16 and the capacity
  // to 26, provided MaxAllocBy allows it. The sum is 64-bit so that it cannot overflow before the
  // comparison.
  if (newSize > AllocItemCount) {
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    const int64_t grown = static_cast<int64_t>(AllocItemCount) + AllocBy;
    AllocItemCount = grown > newSize ? static_cast<int32_t>(grown) : newSize;
    KeyItems.resize(static_cast<size_t>(AllocItemCount));
    ValueItems.resize(static_cast<size_t>(AllocItemCount));
    // Elements gained hold no page.
    for (int32_t i = ItemCount; i < newSize; ++i) {
      KeyItems[static_cast<size_t>(i)] = 0;
      ValueItems[static_cast<size_t>(i)] = TQVTPageElement{};
    }
  } else if (newSize < ItemCount && AllocItemCount - newSize > deAllocBy) {
    deAllocBy = std::min(deAllocBy * 2, MaxAllocBy);
    KeyItems.resize(static_cast<size_t>(newSize));
    KeyItems.shrink_to_fit();
    ValueItems.resize(static_cast<size_t>(newSize));
    ValueItems.shrink_to_fit();
    AllocItemCount = newSize;
  } else {
    // Slots past ItemCount can still hold elements from before a smaller shrink, so they are
    // cleared on coming back into use. When shrinking, the loop does not run.
    for (int32_t i = ItemCount; i < newSize; ++i) {
      KeyItems[static_cast<size_t>(i)] = 0;
      ValueItems[static_cast<size_t>(i)] = TQVTPageElement{};
    }
  }
  ItemCount = newSize;
}

// Returns the first index whose key is not less than key, or ItemCount if there is none. For keys
// 3, 7, 7, 9, searching 7 gives 1, 8 gives 3 and 10 gives 4. Callers must check both the bound and
// the key.
int32_t TQVTSortedPageList::Search(int32_t key) const {
  int32_t lo = 0;
  int32_t hi = ItemCount;  // answer in [lo, hi]
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t k = KeyItems[static_cast<size_t>(mid)];
    if (k < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

namespace {
size_t HomeOf(int32_t PageNo, size_t Mask) {
  // The low seven bits of the product depend only on the low seven bits of PageNo, so the shift
  // discards them before masking.
  return static_cast<size_t>((static_cast<uint32_t>(PageNo) * 0x9E3779B1u) >> 7) & Mask;
}
}  // namespace

size_t TQVTSortedPageList::HashProbe(int32_t PageNo) const {
  const size_t mask = FHash.size() - 1;
  size_t i = HomeOf(PageNo, mask);
  while (FHash[i].Page != nullptr && FHash[i].PageNo != PageNo) i = (i + 1) & mask;
  return i;
}

void TQVTSortedPageList::BuildHash() const {
  // Starts at 64 slots and doubles until at most half can be filled: 31 elements fit in 64, while
  // 32 need 66 and so get 128.
  size_t size = 64;
  while (size < static_cast<size_t>(ItemCount) * 2 + 2) size *= 2;
  FHash.assign(size, THashSlot{});
  FHashState = THashState::Current;
  for (int32_t i = 0; i < ItemCount; ++i) {
    TQVTPage* page = ValueItems[static_cast<size_t>(i)].Page;
    const int32_t key = KeyItems[static_cast<size_t>(i)];
    if (page == nullptr) {
      // An element without a page (SetSize grew the list): only the array
      // can answer for it.
      FHashState = THashState::Duplicates;
      return;
    }
    THashSlot& slot = FHash[HashProbe(key)];
    if (slot.Page != nullptr) {
      FHashState = THashState::Duplicates;
      return;
    }
    slot = THashSlot{key, page};
  }
}

bool TQVTSortedPageList::HashInsert(int32_t PageNo, TQVTPage* Page) {
  // ItemCount already includes the new element here, because Insert calls SetSize first.
  if (static_cast<size_t>(ItemCount + 1) * 2 > FHash.size()) {
    std::vector<THashSlot> old;
    old.swap(FHash);
    FHash.assign(std::max<size_t>(64, old.size() * 2), THashSlot{});
    for (const THashSlot& slot : old)
      if (slot.Page != nullptr) FHash[HashProbe(slot.PageNo)] = slot;
  }
  THashSlot& slot = FHash[HashProbe(PageNo)];
  if (slot.Page != nullptr) return false;
  slot = THashSlot{PageNo, Page};
  return true;
}

void TQVTSortedPageList::HashRemove(int32_t PageNo) {
  const size_t mask = FHash.size() - 1;
  size_t hole = HashProbe(PageNo);
  if (FHash[hole].Page == nullptr) return;
  // Backward-shift deletion: later entries of the probe run move into the
  // hole so that no probe stops early at it.
  for (size_t j = (hole + 1) & mask; FHash[j].Page != nullptr; j = (j + 1) & mask) {
    const size_t home = HomeOf(FHash[j].PageNo, mask);
    // Same cyclic test as for any linear probe: with hole 2 and j 4, an entry with home 3 stays,
    // and one with home 2 moves back.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    FHash[hole] = FHash[j];
    hole = j;
  }
  FHash[hole] = THashSlot{};
}

// Although const, this may rebuild FHash and change FHashState. In the Duplicates state it falls
// through to the binary search, which yields the first element with the key.
TQVTPage* TQVTSortedPageList::Find(int32_t key) const {
  if (ItemCount > kHashFromCount) {
    if (FHashState == THashState::Stale) BuildHash();
    if (FHashState == THashState::Current) return FHash[HashProbe(key)].Page;
  }
  const int32_t index = Search(key);
  if (index < ItemCount && KeyItems[static_cast<size_t>(index)] == key)
    return ValueItems[static_cast<size_t>(index)].Page;
  return nullptr;
}

void TQVTSortedPageList::Insert(TQVTPage* Page) {
  const int32_t key = Page->PageNo();
  int32_t index;
  if (ItemCount == 0)
    index = 0;
  else if (ItemCount == 1)
    index = key >= KeyItems[0] ? 1 : 0;
  else
    index = Search(key);
  // Must be read before SetSize, which drops the hash state.
  const THashState hash = FHashState;
  SetSize(ItemCount + 1);
  const auto first = static_cast<size_t>(index);
  const auto last = static_cast<size_t>(ItemCount - 1);
  // The last slot is the new one, so the tail shifts right by one; copying backward keeps the
  // overlapping ranges intact.
  std::move_backward(KeyItems.begin() + first, KeyItems.begin() + last,
                     KeyItems.begin() + last + 1);
  std::move_backward(ValueItems.begin() + first, ValueItems.begin() + last,
                     ValueItems.begin() + last + 1);
  ++LRUCount;
  KeyItems[first] = key;
  ValueItems[first] = TQVTPageElement{Page, LRUCount};
  // A stale hash stays stale, leaving the work to a later Find.
  if (hash == THashState::Current)
    FHashState = HashInsert(key, Page) ? THashState::Current : THashState::Duplicates;
  else if (hash == THashState::Duplicates)
    FHashState = THashState::Duplicates;
}

void TQVTSortedPageList::Delete(int32_t PageNo) {
  if (ItemCount == 0) QVTRaise(kQVTErrSortedPageListEmpty, kQVTMsgSortedPageListEmpty);
  const int32_t index = Search(PageNo);
  if (index >= ItemCount || KeyItems[static_cast<size_t>(index)] != PageNo)
    QVTRaise(kQVTErrSortedPageListDeleteNotFound, kQVTMsgSortedPageListDeleteNotFound, PageNo,
             ItemCount);
  const auto at = static_cast<size_t>(index);
  const auto end = static_cast<size_t>(ItemCount);
  std::move(KeyItems.begin() + at + 1, KeyItems.begin() + end, KeyItems.begin() + at);
  std::move(ValueItems.begin() + at + 1, ValueItems.begin() + end, ValueItems.begin() + at);
  // A current hash means the number occurs once, so removing it by number is enough. A Duplicates
  // state is not put back, as this deletion may have ended the repetition.
  const bool hashCurrent = FHashState == THashState::Current;
  SetSize(ItemCount - 1);
  if (hashCurrent) {
    HashRemove(PageNo);
    FHashState = THashState::Current;
  }
}

// Drops the lowest page numbers, not the least recently used pages. A Number beyond the count
// empties the list.
void TQVTSortedPageList::DeleteFirst(int32_t Number) {
  if (Number <= 0) return;
  const auto n = static_cast<size_t>(std::min(Number, ItemCount));
  const auto end = static_cast<size_t>(ItemCount);
  std::move(KeyItems.begin() + n, KeyItems.begin() + end, KeyItems.begin());
  std::move(ValueItems.begin() + n, ValueItems.begin() + end, ValueItems.begin());
  SetSize(ItemCount - static_cast<int32_t>(n));
}

// Starts a walk in use order by scanning for the smallest counter and remembering it in
// LRULastFound for NextByLRU.
TQVTPage* TQVTSortedPageList::FirstByLRU() {
  if (ItemCount == 0) return nullptr;
  int32_t best = 0;
  for (int32_t i = 1; i < ItemCount; ++i)
    if (ValueItems[static_cast<size_t>(i)].LRUCount <
        ValueItems[static_cast<size_t>(best)].LRUCount)
      best = i;
  LRULastFound = ValueItems[static_cast<size_t>(best)].LRUCount;
  return ValueItems[static_cast<size_t>(best)].Page;
}

TQVTPage* TQVTSortedPageList::NextByLRU() {
  int32_t best = -1;
  for (int32_t i = 0; i < ItemCount; ++i) {
    const int64_t count = ValueItems[static_cast<size_t>(i)].LRUCount;
    // Picks the smallest counter above the last one returned. With counters 5, 2, 9, FirstByLRU
    // yields 2, then this yields 5, 9 and nullptr. A page passed to UpdateLRU during the walk
    // comes up again, since its counter is now the highest.
    if (count > LRULastFound &&
        (best < 0 || count < ValueItems[static_cast<size_t>(best)].LRUCount))
      best = i;
  }
  if (best < 0) return nullptr;
  LRULastFound = ValueItems[static_cast<size_t>(best)].LRUCount;
  return ValueItems[static_cast<size_t>(best)].Page;
}

void TQVTSortedPageList::UpdateLRU(TQVTPage* Page) {
  const int32_t index = Search(Page->PageNo());
  if (index >= ItemCount || KeyItems[static_cast<size_t>(index)] != Page->PageNo())
    QVTRaise(kQVTErrSortedPageListPageNotFound, kQVTMsgSortedPageListPageNotFound);
  // The hash stores no counters, so it stays valid here.
  ++LRUCount;
  ValueItems[static_cast<size_t>(index)].LRUCount = LRUCount;
}

}  // namespace qvt
