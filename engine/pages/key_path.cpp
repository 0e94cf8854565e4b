/*
 * Keeps the page by page path to a B-tree entry and turns it into an order, a fraction or a
 * number. A descent appends one item per level and leaves ItemNo one past the last, so an ascent
 * steps back a level before it reads a page. Bounds are checked where an item is used, not where
 * ItemNo is moved. The conversion to a number and back preserves the entry numbers but not the
 * pages or entry counts.
 */
#include "engine/pages/key_path.h"

#include "engine/core/exception.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseLevel(int32_t level, int32_t count) {
  QVTRaise(kQVTErrKeyPathLevel, "Invalid index key path level = %d, number of levels = %d", level,
           count);
}

void CheckEntriesPerPage(int32_t m) {
  if (m < 1) QVTRaise(kQVTErrKeyPathEntriesPerPage, "Invalid number of entries per page = %d", m);
}

}  // namespace

void TQVTKeyPath::Assign(const TQVTKeyPath& KeyPath) {
  if (this == &KeyPath) return;
  // Count is a public field, so the copy is limited to the array's bounds, while Count itself is
  // taken over unchanged.
  const int32_t n =
      KeyPath.Count < 0 ? 0 : (KeyPath.Count > kMaxLevels ? kMaxLevels : KeyPath.Count);
  for (int32_t i = 0; i < n; ++i) Items[i] = KeyPath.Items[i];
  Count = KeyPath.Count;
  ItemNo = KeyPath.ItemNo;
  PositionType = KeyPath.PositionType;
  IndexState = KeyPath.IndexState;
}

void TQVTKeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
  // Both counters are tested because IncLevel and DecLevel move ItemNo alone. The tests precede
  // the first write, so a refused item leaves the path as it was.
  if (ItemNo >= kMaxLevels || Count >= kMaxLevels)
    QVTRaise(kQVTErrKeyPathTooDeep, "Index key path is deeper than %d levels", kMaxLevels);
  if (ItemNo < 0) RaiseLevel(ItemNo, Count);
  Items[ItemNo] = TQVTKeyPathItem{aPageNo, aEntryNo, aEntryCount};
  ++ItemNo;
  ++Count;
}

void TQVTKeyPath::DeleteLastItem() {
  if (Count <= 0) RaiseLevel(Count - 1, Count);
  --ItemNo;
  --Count;
}

int32_t TQVTKeyPath::CurrentPageNo() const {
  if (ItemNo < 0 || ItemNo >= kMaxLevels) RaiseLevel(ItemNo, Count);
  return Items[ItemNo].PageNo;
}

void TQVTKeyPath::SetCurrentPageNo(int32_t aPageNo) {
  if (ItemNo < 0 || ItemNo >= kMaxLevels) RaiseLevel(ItemNo, Count);
  Items[ItemNo].PageNo = aPageNo;
}

bool TQVTKeyPath::PageExists(int32_t aPageNo) const {
  for (int32_t i = 0; i < Count && i < kMaxLevels; ++i)
    if (Items[i].PageNo == aPageNo) return true;
  return false;
}

int32_t TQVTKeyPath::Compare(const TQVTKeyPath& aKeyPath) const {
  if (Count != aKeyPath.Count || Count < 0 || Count > kMaxLevels)
    QVTRaise(kQVTErrKeyPathDepthsDiffer, "Invalid index key path");
  for (int32_t i = 0; i < Count; ++i) {
    const TQVTKeyPathItem& mine = Items[i];
    const TQVTKeyPathItem& theirs = aKeyPath.Items[i];
    // Entry numbers can be ranked only within one page, so the page is checked first at each
    // level.
    if (mine.PageNo != theirs.PageNo) QVTRaise(kQVTErrKeyPathPagesDiffer, "Invalid index key path");
    if (mine.EntryNo < theirs.EntryNo) return -1;
    if (mine.EntryNo > theirs.EntryNo) return 1;
  }
  return 0;
}

// Works from the leaf up: b counts the entries before the position and a the total, as if all
// pages of a level were equally full. Entry 2 of 3 at the root and 3 of 5 in the leaf give 3 + 2 x
// 5 = 13 of 15.
double TQVTKeyPath::GetApproxRecNoInPercents() const {
  double a = 1;
  double b = 0;
  for (int32_t i = (Count > kMaxLevels ? kMaxLevels : Count) - 1; i >= 0; --i) {
    b += static_cast<double>(Items[i].EntryNo) * a;
    a *= static_cast<double>(Items[i].EntryCount);
  }
  // A level without entries (an empty tree) places the position at the start.
  if (a <= 0) return 0;
  return b / a;
}

int64_t TQVTKeyPath::GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const {
  CheckEntriesPerPage(MaxEntriesPerPage);
  if (Count < 0 || Count > kMaxLevels) RaiseLevel(ItemNo, Count);
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  int64_t number = 0;
  int64_t weight = 1;
  for (int32_t i = Count - 1; i >= 0; --i) {
    // A digit outside 1..M would give the number of another position.
    if (Items[i].EntryNo < 0 || Items[i].EntryNo >= MaxEntriesPerPage)
      QVTRaise(kQVTErrKeyPathEntry, "Invalid index key path entry = %d, entries per page = %d",
               Items[i].EntryNo, MaxEntriesPerPage);
    int64_t term;
    // The builtins return true on overflow. The weight is not raised after the root level, as a
    // product nobody needs could overflow although the number fits. Entries 2, 0, 5 with M = 9
    // give 6 + 1 x 10 + 3 x 100 = 316.
    if (__builtin_mul_overflow(static_cast<int64_t>(Items[i].EntryNo) + 1, weight, &term) ||
        __builtin_add_overflow(number, term, &number) ||
        (i > 0 && __builtin_mul_overflow(weight, base, &weight)))
      QVTRaise(kQVTErrKeyPathNumberRange,
               "Index position number out of range. Levels = %d, Entries per page = %d", Count,
               MaxEntriesPerPage);
  }
  return number;
}

void TQVTKeyPath::FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage) {
  CheckEntriesPerPage(MaxEntriesPerPage);
  if (RecordNo < 0)
    QVTRaise(kQVTErrKeyPathNegativeNumber, "Invalid index position number = %d", RecordNo);
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  int32_t digits[64];
  int32_t n = 0;
  // Digits are collected aside first, so a number with too many of them raises before the path is
  // touched. 316 in base 10 yields 6, 1, 3, which become leaf entry 5, then 0, then root entry 2.
  for (int64_t rest = RecordNo; rest > 0; rest /= base) {
    if (n >= kMaxLevels)
      QVTRaise(kQVTErrKeyPathTooDeep, "Index key path is deeper than %d levels", kMaxLevels);
    digits[n++] = static_cast<int32_t>(rest % base);
  }
  Count = n;
  // digits[0] is the least significant one: the leaf level, Count - 1.
  for (int32_t k = 0; k < n; ++k) Items[n - 1 - k] = TQVTKeyPathItem{-1, digits[k] - 1, 0};
}

}  // namespace qvt
