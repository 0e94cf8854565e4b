/*
 * Carries out the B-tree operations page by page. A node picks a child entry, records it in a key
 * path and calls the same operation on the child until a leaf does the work; a split or merge then
 * climbs back through that path to correct the parent. The pages of a level are also linked left
 * and right, and splits and merges keep these links in step with the parent entries. Walks that
 * branch into several children share a set of visited pages, and descents compare child numbers
 * with their path, so a damaged tree raises an error instead of looping.
 */
#include "engine/pages/btree_controllers.h"

#include <cstring>
#include <unordered_set>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/btree_page.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseCircular(int32_t PageNo, int32_t EntryNo) {
  QVTRaise(kQVTErrIntegrityCircular, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
           PageNo, EntryNo);
}

[[noreturn]] void RaiseLevelLink(int32_t Link, int32_t PageNo) {
  QVTRaise(kQVTErrIndexLevelLink, "Index page is damaged: invalid level link %d. PageNo=%d", Link,
           PageNo);
}

[[noreturn]] void RaisePathMismatch(int32_t PageNo, int32_t EntryNo) {
  QVTRaise(kQVTErrIndexPathMismatch,
           "Index page is damaged: parent entry does not lead to the page. PageNo=%d EntryNo=%d",
           PageNo, EntryNo);
}

[[noreturn]] void RaiseEmpty(int32_t PageNo) {
  QVTRaise(kQVTErrIndexPageEmpty, "Index page is damaged: page without entries. PageNo=%d", PageNo);
}

[[noreturn]] void RaiseIntegrity(int32_t Code, int32_t PageNo, int32_t EntryNo) {
  QVTRaise(Code, "Index integrity error. PageNo=%d EntryNo=%d", PageNo, EntryNo);
}

void Put(std::unique_ptr<TQVTBTreePage>& Page) { TQVTBTreePage::PutIndexPage(Page); }

// Empty leaves are never more than a few side by side; a longer run is
// damage (and the bound keeps a damaged level from being walked for ever).
constexpr int32_t kMaxEmptyLeafHops = 1 << 16;

// Pins the neighbour NeighbourNo of Page on its level and checks that it
// links back, is of the same kind and is not the root or a page of Path.
std::unique_ptr<TQVTBTreePage> PinNeighbour(const TQVTBTreePage& Page, int32_t SessionID,
                                            int32_t NeighbourNo, bool IsLeftNeighbour,
                                            const TQVTKeyPath& Path) {
  // Callers have ruled out -1, so a negative number is damage here. A neighbour on the same level
  // can be neither this page nor one of its ancestors, and that is settled before the pin.
  if (NeighbourNo < 0 || NeighbourNo == Page.PageNo() || Path.PageExists(NeighbourNo))
    RaiseLevelLink(NeighbourNo, Page.PageNo());
  auto neighbour = Page.GetIndexPage(SessionID, NeighbourNo);
  // A left neighbour has to point back with its right link and a right neighbour with its left
  // link; otherwise a split or merge would relink a page that is not adjacent.
  const int32_t back = IsLeftNeighbour ? neighbour->RightPageNo() : neighbour->LeftPageNo();
  if (back != Page.PageNo() || neighbour->IsLeaf() != Page.IsLeaf() || neighbour->IsRoot())
    RaiseLevelLink(NeighbourNo, Page.PageNo());
  return neighbour;
}

// Pins the parent named by KeyPath's current level and checks that the
// path's entry on it leads to Page.
std::unique_ptr<TQVTBTreePage> PinParent(const TQVTBTreePage& Page, int32_t SessionID,
                                         const TQVTKeyPath& KeyPath) {
  // Callers have stepped the path up with DecLevel, so its current level should be the parent's. A
  // path without such a level cannot name a parent and is refused.
  if (KeyPath.ItemNo < 0 || KeyPath.ItemNo >= KeyPath.Count) RaisePathMismatch(Page.PageNo(), -1);
  const TQVTKeyPathItem item = KeyPath.Items[KeyPath.ItemNo];
  if (item.PageNo == Page.PageNo()) RaiseCircular(item.PageNo, item.EntryNo);
  auto parent = Page.GetIndexPage(SessionID, item.PageNo);
  // Callers insert next to this entry or delete it, so an entry number that no longer leads to
  // Page would change another child's entry.
  if (parent->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= parent->EntryCount() ||
      parent->ChildPageNo(item.EntryNo) != Page.PageNo())
    RaisePathMismatch(item.PageNo, item.EntryNo);
  return parent;
}

// Records that a branching walk enters ChildNo from Page; false when the
// walk has been there before.
bool FirstVisit(const TQVTBTreePage& Page, int32_t ChildNo) {
  // Without a set the walk is not tracked and the child counts as new.
  TQVTVisitedPages* visited = Page.VisitedPages();
  return visited == nullptr || visited->Insert(ChildNo);
}

// Sets the key of entry EntryNo of the ancestor page Item names.
void UpdateAncestorKey(const TQVTBTreePage& Page, int32_t SessionID, const TQVTKeyPathItem& Item,
                       int32_t EntryNo, const uint8_t* Key) {
  if (Item.PageNo == Page.PageNo()) RaiseCircular(Item.PageNo, EntryNo);
  auto ancestor = Page.GetIndexPage(SessionID, Item.PageNo);
  // Entry 0 is refused too: searches in a node start at entry 1, so a separator that needs repair
  // has number 1 or higher.
  if (ancestor->IsLeaf() || EntryNo < 1 || EntryNo >= ancestor->EntryCount())
    RaisePathMismatch(Item.PageNo, EntryNo);
  ancestor->UpdateKey(EntryNo, Key);
  Put(ancestor);
}

// The entry number of Path's deepest level, checked against the page.
int32_t PathItemOn(const TQVTBTreePage& Page, const TQVTKeyPath& KeyPath) {
  if (KeyPath.ItemNo < 0 || KeyPath.ItemNo >= KeyPath.Count) RaisePathMismatch(Page.PageNo(), -1);
  const TQVTKeyPathItem& item = KeyPath.Items[KeyPath.ItemNo];
  if (item.PageNo != Page.PageNo() || item.EntryNo < 0 || item.EntryNo >= Page.EntryCount())
    RaisePathMismatch(Page.PageNo(), item.EntryNo);
  return item.EntryNo;
}

}  // namespace

// --- shared -----------------------------------------------------------------------

uint8_t* TQVTBTreePageController::GetPKey(int32_t KeyPosition) const {
  return FPage->GetPKey(KeyPosition);
}

uint8_t* TQVTBTreePageController::GetPReference(int32_t RefPosition) const {
  return FPage->GetPReference(RefPosition);
}

TQVTBTreeKeyRef* TQVTBTreePageController::KeyRef() const { return FPage->KeyRef(); }

namespace {

// The binary search of FindPositionInPage over entries First to Count-1;
// CompareAt(i) orders the search key against entry i, ReferenceAt(i) breaks a
// tie by the reference.
template <typename CompareFn, typename ReferenceFn>
TQVTKeyPathPosition SearchEntries(int32_t First, int32_t Count, TQVTDuplicateMode Mode,
                                  const CompareFn& CompareAt, const ReferenceFn& ReferenceAt,
                                  int32_t& Position) {
  // Without a match Position is the insertion point: in keys 10, 20, 20, 30 a search for 25 ends
  // at 3. When First is not below Count the loop does not run and Position is First; a node with a
  // single entry, searched from 1, thus gives 1, and its caller steps back to child 0.
  int32_t lo = First;
  int32_t hi = Count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int32_t c = CompareAt(mid);
    if (c == 0) c = ReferenceAt(mid);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      // The probe may hit any entry of a run of equal keys. For 20 in 10, 20, 20, 30 it hits entry
      // 1; dmFirstEqual stays there and dmLastEqual moves to 2. These steps compare keys only and
      // ignore the reference.
      int32_t p = mid;
      if (Mode == dmFirstEqual) {
        while (p > First && CompareAt(p - 1) == 0) --p;
      } else if (Mode == dmLastEqual) {
        while (p < Count - 1 && CompareAt(p + 1) == 0) ++p;
      }
      Position = p;
      return kppOnKey;
    }
  }
  Position = lo;
  return kppBeforeKey;
}

// SearchEntries over a key of one integer part: the search key's value is
// decoded once, each probe reads only the entry's value (CompareFixedKeys'
// order for a search key that is not null).
template <typename T, typename ReferenceFn>
TQVTKeyPathPosition SearchIntegerEntries(const TQVTFixedKeyPart& Part, const uint8_t* Key,
                                         const uint8_t* Entries, int32_t EntrySize,
                                         int32_t First, int32_t Count, TQVTDuplicateMode Mode,
                                         const ReferenceFn& ReferenceAt, int32_t& Position) {
  const int32_t skip = Part.HasNullFlag ? 1 : 0;
  // A null flag, where the part has one, is a byte in front of the value, so the search key and
  // the entries are both read one byte further on.
  const T key = TQVTBTreeKeyRef::LoadFixed<T>(Key + Part.Offset + skip);
  const uint8_t* base = Entries + Part.Offset;
  const bool nullFlag = Part.HasNullFlag;
  const bool descending = Part.Descending;
  auto compareAt = [&](int32_t i) {
    const uint8_t* e = base + static_cast<ptrdiff_t>(i) * EntrySize;
    int32_t r;
    // r orders the search key against the entry, so 1 places the null entry below the key. For a
    // descending part the sign is turned and null entries come last.
    if (nullFlag && e[0] != 0) {
      r = 1;  // a null entry sorts first
    } else {
      const T v = TQVTBTreeKeyRef::LoadFixed<T>(e + skip);
      // Compared twice rather than subtracted, since a difference could overflow for int64_t and
      // wrap for the unsigned kinds.
      r = key < v ? -1 : (v < key ? 1 : 0);
    }
    return descending ? -r : r;
  };
  return SearchEntries(First, Count, Mode, compareAt, ReferenceAt, Position);
}

}  // namespace

TQVTKeyPathPosition TQVTBTreePageController::FindPositionInPage(
    bool MayUseFullKeys, int32_t SessionID, TQVTDuplicateMode Mode, int32_t StartEntry,
    const uint8_t* Reference, const uint8_t* Key, int32_t& Position) {
  const int32_t count = FPage->EntryCount();
  // Position 0 names no entry here. Node callers rule this case out with RequireEntries, as they
  // would otherwise go on to a child 0 that does not exist.
  if (count == 0) {
    Position = 0;
    return kppEOF;
  }
  // The page's layout is read once; the probes address entries directly
  // (CheckLayout has put the entries inside the page).
  TQVTBTreeKeyRef& keyRef = *KeyRef();
  const bool leaf = FPage->IsLeaf();
  const uint8_t* entries = FPage->PageData() + FPage->EntriesOffset();
  const int32_t entrySize = FPage->EntrySize();
  const int32_t keySize = FPage->KeyPrefixSize();
  const int32_t first = StartEntry < 0 ? 0 : StartEntry;
  // Asked only when the keys compare equal. Without a Reference an equal key is a match; with one,
  // a leaf compares its stored reference and a node the lowest entry below the child.
  auto referenceAt = [&](int32_t i) {
    return Reference == nullptr
               ? 0
               : CompareEntryReference(MayUseFullKeys, SessionID, i, Reference, Key);
  };
  // The typed search cannot order a null search key, so such a key takes the general comparison
  // below, as does a part kind that the switch does not list.
  if (const TQVTFixedKeyPart* part = keyRef.SingleFixedPart();
      part != nullptr && (!part->HasNullFlag || Key[part->Offset] == 0)) {
    // One search per integer kind; the tag only names the type.
    auto search = [&](auto Tag) {
      return SearchIntegerEntries<decltype(Tag)>(*part, Key, entries, entrySize, first, count,
                                                 Mode, referenceAt, Position);
    };
    switch (part->Kind) {
      case fpkInt8: return search(int8_t{});
      case fpkInt16: return search(int16_t{});
      case fpkInt32: return search(int32_t{});
      case fpkInt64: return search(int64_t{});
      case fpkUInt8: return search(uint8_t{});
      case fpkUInt16: return search(uint16_t{});
      case fpkUInt32: return search(uint32_t{});
    }
  }
  const bool fixed = keyRef.HasFixedCompare();
  auto compareAt = [&](int32_t i) {
    const uint8_t* entry = entries + static_cast<ptrdiff_t>(i) * entrySize;
    if (fixed) return keyRef.CompareFixedKeys(Key, entry);
    // In a leaf the bytes behind the key are the entry's reference, which the comparison with full
    // keys is given. In a node they are a child page number, so nullptr goes in instead.
    return keyRef.CompareShortKeys(Key, entry, MayUseFullKeys, SessionID, nullptr,
                                   leaf ? entry + keySize : nullptr);
  };
  return SearchEntries(first, count, Mode, compareAt, referenceAt, Position);
}

// The root has no parent that could take a new separator, so it splits downwards into two
// children. Other pages split sideways into a new right neighbour.
void TQVTBTreePageController::Split(int32_t SessionID, TQVTKeyPath& KeyPath) {
  if (FPage->IsRoot())
    SplitRoot(SessionID);
  else
    SplitPage(SessionID, KeyPath);
}

void TQVTBTreePageController::SplitRoot(int32_t SessionID) {
  // The root keeps its page number, because the owner of the tree stores it: both halves move to
  // new pages and the tree grows by one level. With 5 entries n is 2, so p1 takes entries 0 and 1
  // and p2 takes entries 2 to 4.
  const int32_t count = FPage->EntryCount();
  const int32_t n = count / 2;
  auto p1 = FPage->AddIndexPage(SessionID);
  auto p2 = FPage->AddIndexPage(SessionID);
  p1->CopyFrom(*FPage, 0, n);
  p1->SetIsRoot(false);
  p2->CopyFrom(*FPage, n, count - n);
  p2->SetIsRoot(false);
  p1->SetLeftPageNo(-1);
  p1->SetRightPageNo(p2->PageNo());
  p2->SetLeftPageNo(p1->PageNo());
  p2->SetRightPageNo(-1);
  TQVTKeyBuffer firstKey(FPage->KeyPrefixSize());
  std::memcpy(firstKey.Data(), p2->GetPKey(0), FPage->KeyPrefixSize());

  // From here the root's old entries are given up, so both copies must be complete before this
  // point.
  FPage->SetIsLeaf(false);
  FPage->SetEntryCount(0);
  FPage->SetLeftPageNo(-1);
  FPage->SetRightPageNo(-1);
  uint8_t reference[TQVTBTreePage::kNodeReferenceSize];
  EncodeInt32(reference, p1->PageNo());
  // The null key leaves zero bytes in entry 0, as the leftmost node of a level requires. Entry 1
  // gets the key of p2's first entry, so lower keys lead to p1.
  FPage->InsertEntryAt(nullptr, reference, 0);
  EncodeInt32(reference, p2->PageNo());
  FPage->InsertEntryAt(firstKey.Data(), reference, 1);
  Put(p1);
  Put(p2);
}

void TQVTBTreePageController::SplitPage(int32_t SessionID, TQVTKeyPath& KeyPath) {
  // With 5 entries this page keeps 2 and the new page p3 takes the upper 3. The path is stepped up
  // for the work on the parent and back down at the end, so the caller finds it on the level it
  // had.
  const int32_t count = FPage->EntryCount();
  const int32_t n = count / 2;
  KeyPath.DecLevel();
  // Parent and right neighbour are pinned and checked before the first change, so a disagreeing
  // link raises while the entries and links are still as they were.
  auto parent = PinParent(*FPage, SessionID, KeyPath);
  const int32_t oldRight = FPage->RightPageNo();
  std::unique_ptr<TQVTBTreePage> right;
  if (oldRight != -1) right = PinNeighbour(*FPage, SessionID, oldRight, false, KeyPath);

  auto p3 = FPage->AddIndexPage(SessionID);
  // Copied before SetEntryCount cuts this page to n entries, which gives up the upper half. The
  // links set below put p3 between this page and the old right neighbour.
  p3->CopyFrom(*FPage, n, count - n);
  p3->SetRightPageNo(oldRight);
  p3->SetLeftPageNo(FPage->PageNo());
  if (right) right->SetLeftPageNo(p3->PageNo());
  FPage->SetRightPageNo(p3->PageNo());
  FPage->SetEntryCount(static_cast<uint16_t>(n));

  TQVTKeyBuffer firstKey(FPage->KeyPrefixSize());
  std::memcpy(firstKey.Data(), p3->GetPKey(0), FPage->KeyPrefixSize());
  uint8_t reference[TQVTBTreePage::kNodeReferenceSize];
  EncodeInt32(reference, p3->PageNo());
  // Neither page is needed any more, while the parent may split in turn, up to the root, and pins
  // further pages when it does.
  Put(right);
  Put(p3);
  // The path now stands on the parent's level; InsertNodeEntry reads the entry of this page from
  // it and puts the one for p3 directly behind.
  parent->InsertNodeEntry(SessionID, firstKey.Data(), reference, KeyPath);
  Put(parent);
  KeyPath.IncLevel();
}

// True means that the entries have moved to a neighbour and this page is released, so the caller
// must not work on it further. Neighbours come from the level links and may hang under another
// parent, which is why DeleteNodeEntry may have to repair an ancestor.
bool TQVTBTreePageController::TryMerge(int32_t SessionID, TQVTKeyPath& KeyPath) {
  if (FPage->IsRoot()) return false;
  const bool empty = FPage->EntryCount() == 0;
  const int32_t leftNo = FPage->LeftPageNo();
  if (leftNo != -1) {
    auto left = PinNeighbour(*FPage, SessionID, leftNo, true, KeyPath);
    // An empty page brings no entries, so its left neighbour needs no room for them.
    if (empty || left->CanTakeEntriesOf(*FPage)) {
      MergeIntoLeft(SessionID, KeyPath, *left);
      Put(left);
      FPage->RemoveIndexPage(SessionID, FPage->PageNo());
      return true;
    }
    Put(left);
  }
  const int32_t rightNo = FPage->RightPageNo();
  if (rightNo != -1) {
    auto right = PinNeighbour(*FPage, SessionID, rightNo, false, KeyPath);
    // An empty page that has a left neighbour was merged above, so an empty page gets here only as
    // the leftmost of its level.
    if ((empty && leftNo == -1) || right->CanTakeEntriesOf(*FPage)) {
      MergeIntoRight(SessionID, KeyPath, *right);
      Put(right);
      FPage->RemoveIndexPage(SessionID, FPage->PageNo());
      return true;
    }
    Put(right);
  }
  return false;
}

void TQVTBTreePageController::MergeIntoLeft(int32_t SessionID, TQVTKeyPath& KeyPath,
                                            TQVTBTreePage& Left) {
  const int32_t count = FPage->EntryCount();
  const int32_t rightNo = FPage->RightPageNo();
  KeyPath.DecLevel();
  // Path, right neighbour and first key are settled before Left is changed, so an error up to that
  // point leaves the entries where they were.
  auto parent = PinParent(*FPage, SessionID, KeyPath);
  std::unique_ptr<TQVTBTreePage> right;
  if (rightNo != -1) right = PinNeighbour(*FPage, SessionID, rightNo, false, KeyPath);

  // This page's entry 0 becomes an inner entry of Left: it needs a real
  // separator, the lowest key of its subtree.
  const bool node = !FPage->IsLeaf();
  TQVTKeyBuffer firstKey(FPage->KeyPrefixSize());
  if (node && count > 0 && !FPage->GetFirstKey(SessionID, firstKey.Data()))
    RaiseEmpty(FPage->PageNo());
  const int32_t leftCount = Left.EntryCount();
  Left.AppendFrom(*FPage, 0, count);
  // This page's entry 0 has landed behind Left's old entries: with 3 entries in Left it is now
  // entry 3.
  if (node && count > 0) Left.UpdateKey(leftCount, firstKey.Data());
  Left.SetRightPageNo(rightNo);
  if (right) {
    right->SetLeftPageNo(Left.PageNo());
    Put(right);
  }
  // Left still starts at the same key, so its own separator stays right and no merged key is
  // passed.
  parent->DeleteNodeEntry(SessionID, KeyPath, true, nullptr);
  Put(parent);
}

void TQVTBTreePageController::MergeIntoRight(int32_t SessionID, TQVTKeyPath& KeyPath,
                                             TQVTBTreePage& Right) {
  // Unlike a merge to the left, this one makes the receiving page start lower, so the separator of
  // Right has to drop. If this page holds 10 and 12 and Right starts at 20, that separator goes
  // from 20 to 10.
  const int32_t count = FPage->EntryCount();
  const int32_t leftNo = FPage->LeftPageNo();
  KeyPath.DecLevel();
  auto parent = PinParent(*FPage, SessionID, KeyPath);
  std::unique_ptr<TQVTBTreePage> left;
  if (leftNo != -1) left = PinNeighbour(*FPage, SessionID, leftNo, true, KeyPath);

  // The lowest key this page held becomes the separator of Right.
  TQVTKeyBuffer mergedFirst(FPage->KeyPrefixSize());
  if (count > 0 && !FPage->GetFirstKey(SessionID, mergedFirst.Data())) RaiseEmpty(FPage->PageNo());
  if (!Right.IsLeaf()) {
    if (count > 0) {
      // Right's entry 0 becomes an inner entry: give it a real separator.
      TQVTKeyBuffer rightFirst(FPage->KeyPrefixSize());
      // Must run before InsertFrom, which puts this page's entries in front; afterwards entry 0
      // would be a different one.
      if (!Right.GetFirstKey(SessionID, rightFirst.Data())) RaiseEmpty(Right.PageNo());
      Right.UpdateKey(0, rightFirst.Data());
    } else if (leftNo == -1) {
      // Right becomes the leftmost node of its level.
      Right.UpdateKey(0, nullptr);
    }
  }
  Right.InsertFrom(*FPage, 0, count);
  Right.SetLeftPageNo(leftNo);
  if (left) {
    left->SetRightPageNo(Right.PageNo());
    Put(left);
  }
  // For a page that was empty nullptr is passed, which leaves the neighbour's separator as it is.
  parent->DeleteNodeEntry(SessionID, KeyPath, false, count > 0 ? mergedFirst.Data() : nullptr);
  Put(parent);
}

// --- leaf -------------------------------------------------------------------------

int32_t TQVTBTreeLeafController::CompareEntryReference(bool MayUseFullKeys, int32_t SessionID,
                                                       int32_t EntryNo, const uint8_t* Reference,
                                                       const uint8_t* Key) {
  return TQVTBTreeKeyRef::CompareReferences(Reference, GetPReference(EntryNo),
                                            KeyRef()->ReferenceSize());
}

bool TQVTBTreeLeafController::LocateEntry(int32_t SessionID, const uint8_t* Key,
                                          const uint8_t* Reference, int32_t& EntryNo) {
  const int32_t count = FPage->EntryCount();
  TQVTBTreeKeyRef& keyRef = *KeyRef();
  const int32_t refSize = keyRef.ReferenceSize();
  if (Key == nullptr) {
    if (Reference == nullptr) return false;
    // Entries are ordered by key first, so a reference alone cannot lead a binary search and the
    // leaf is scanned. EntryNo is written only on success.
    for (int32_t i = 0; i < count; ++i) {
      if (TQVTBTreeKeyRef::CompareReferences(Reference, GetPReference(i), refSize) == 0) {
        EntryNo = i;
        return true;
      }
    }
    return false;
  }
  int32_t start;
  // Starting at the first equal key lets the scan below meet all duplicates in this leaf.
  if (FindPositionInPage(true, SessionID, dmFirstEqual, 0, nullptr, Key, start) != kppOnKey)
    return false;
  for (int32_t p = start; p < count; ++p) {
    // Entry start is already known to match. Without full keys a 0 may only mean undecided; the
    // scan then goes on and the reference decides.
    if (p > start && keyRef.CompareShortKeys(Key, GetPKey(p), false, -1, nullptr, nullptr) != 0)
      return false;
    if (Reference == nullptr ||
        TQVTBTreeKeyRef::CompareReferences(Reference, GetPReference(p), refSize) == 0) {
      EntryNo = p;
      return true;
    }
  }
  return false;
}

void TQVTBTreeLeafController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TQVTKeyPath& KeyPath) {
  int32_t p;
  // The reference takes part in the search, so duplicates stay in rising reference order: with
  // references 1 and 3 present for key 20, reference 2 goes between them.
  FindPositionInPage(true, SessionID, dmAnyEqual, 0, Reference, Key, p);
  // The insert comes first and the split after: a page is split as soon as an insert fills it, so
  // the next insert finds room. After a split the path gets no leaf item, since the entry may have
  // moved to the new page.
  FPage->InsertEntryAt(Key, Reference, p);
  if (FPage->IsFull())
    Split(SessionID, KeyPath);
  else
    KeyPath.AddItem(FPage->PageNo(), p, FPage->EntryCount());
}

bool TQVTBTreeLeafController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TQVTKeyPath& KeyPath) {
  int32_t e;
  if (!LocateEntry(SessionID, Key, Reference, e)) return false;
  FPage->DeleteEntryAt(e);
  // The path still ends at the parent, as TryMerge expects for a leaf. If no neighbour takes the
  // entries, the leaf stays as it is, and the delete has succeeded all the same.
  if (FPage->IsLessThanHalfFull()) TryMerge(SessionID, KeyPath);
  return true;
}

void TQVTBTreeLeafController::FreeAllPages(int32_t SessionID, bool KeepRootPage,
                                           TQVTKeyPath& Guard) {
  if (!(FPage->IsRoot() && KeepRootPage)) FPage->RemoveIndexPage(SessionID, FPage->PageNo());
}

void TQVTBTreeLeafController::CheckIntegrity(int32_t SessionID, TQVTKeyPath& KeyPath) {
  TQVTBTreeKeyRef& keyRef = *KeyRef();
  // Cut keys that compare equal may differ in full, and then their references say nothing about
  // the order, so only a falling key is an error. Uncut keys must rise strictly by key and
  // reference.
  const bool exact = !keyRef.KeysMayBeCut();
  const int32_t count = FPage->EntryCount();
  for (int32_t i = 0; i + 1 < count; ++i) {
    const int32_t c =
        keyRef.CompareShortKeys(GetPKey(i), GetPKey(i + 1), false, -1, nullptr, nullptr);
    bool ok;
    if (exact) {
      ok = c < 0 ||
           (c == 0 && TQVTBTreeKeyRef::CompareReferences(GetPReference(i), GetPReference(i + 1),
                                                         keyRef.ReferenceSize()) < 0);
    } else {
      ok = c <= 0;
    }
    if (!ok) RaiseIntegrity(kQVTErrIntegrityLeafOrder, FPage->PageNo(), i);
  }
}

bool TQVTBTreeLeafController::FindEntry(int32_t SessionID, const uint8_t* Key,
                                        const uint8_t* Reference, TQVTKeyPath& Position) {
  int32_t e;
  if (!LocateEntry(SessionID, Key, Reference, e)) return false;
  Position.AddItem(FPage->PageNo(), e, FPage->EntryCount());
  return true;
}

bool TQVTBTreeLeafController::GetFirstPosition(int32_t SessionID, TQVTKeyPath& Position) {
  const int32_t count = FPage->EntryCount();
  // With false the node above takes its item off the path and goes on to the next child.
  if (count == 0) return false;
  Position.AddItem(FPage->PageNo(), 0, count);
  return true;
}

bool TQVTBTreeLeafController::GetLastPosition(int32_t SessionID, TQVTKeyPath& Position) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  Position.AddItem(FPage->PageNo(), count - 1, count);
  return true;
}

bool TQVTBTreeLeafController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TQVTSearchCondition Operator, TQVTKeyPath& Position) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  int32_t pos = -1;
  if (Operator == scNone || Key == nullptr) {
    pos = First ? 0 : count - 1;
  } else {
    int32_t fe;  // first equal on a match, else the insertion point
    // In keys 10, 20, 20, 30 the key 20 gives fe 1, and 25 gives fe 3 without a match. In both
    // cases the entries before fe are lower than Key.
    const bool match =
        FindPositionInPage(true, SessionID, dmFirstEqual, 0, nullptr, Key, fe) == kppOnKey;
    int32_t le = fe;  // last equal on a match, where the operator needs it
    const bool needLast =
        (Operator == scEqual && !First) || Operator == scGreater || Operator == scLowerEqual;
    if (match && needLast) {
      TQVTBTreeKeyRef& keyRef = *KeyRef();
      // Full keys are allowed as in the search above; without them undecided cut keys could
      // stretch the run beyond the last real match.
      while (le + 1 < count && keyRef.CompareShortKeys(Key, GetPKey(le + 1), true, SessionID,
                                                       nullptr, GetPReference(le + 1)) == 0)
        ++le;
    }
    // pos stays -1 when this leaf has no match. With keys 10, 20, 20, 30 and Key 20, fe is 1 and
    // le is 2: scLower ends at entry 0, scLowerEqual ends at 2, scGreaterEqual starts at 1 and
    // scGreater starts at 3.
    switch (Operator) {
      case scEqual:
        if (match) pos = First ? fe : le;
        break;
      case scLower:
        if (fe - 1 >= 0) pos = First ? 0 : fe - 1;
        break;
      case scGreater: {
        const int32_t t = match ? le + 1 : fe;
        if (t < count) pos = First ? t : count - 1;
        break;
      }
      case scLowerEqual: {
        const int32_t t = match ? le : fe - 1;
        if (t >= 0) pos = First ? 0 : t;
        break;
      }
      case scGreaterEqual:
        if (fe < count) pos = First ? fe : count - 1;
        break;
      default:
        break;
    }
  }
  if (pos < 0) return false;
  Position.AddItem(FPage->PageNo(), pos, count);
  // Filled while the leaf is still pinned, so the caller gets the reference without pinning the
  // leaf again.
  if (uint8_t* found = FPage->FoundReference())
    std::memcpy(found, GetPReference(pos), KeyRef()->ReferenceSize());
  return true;
}

bool TQVTBTreeLeafController::CopyEntry(int32_t EntryNo, uint8_t* Key, uint8_t* Reference) const {
  // Must come before the copies, because the callers that want the last entry pass -1 for an empty
  // leaf.
  if (FPage->EntryCount() == 0) return false;
  if (Key != nullptr) std::memcpy(Key, GetPKey(EntryNo), FPage->KeyPrefixSize());
  if (Reference != nullptr)
    std::memcpy(Reference, GetPReference(EntryNo), KeyRef()->ReferenceSize());
  return true;
}

bool TQVTBTreeLeafController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  return CopyEntry(0, Key, nullptr);
}

bool TQVTBTreeLeafController::GetLastKey(int32_t SessionID, uint8_t* Key) {
  return CopyEntry(FPage->EntryCount() - 1, Key, nullptr);
}

bool TQVTBTreeLeafController::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  return CopyEntry(0, Key, Reference);
}

bool TQVTBTreeLeafController::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  return CopyEntry(FPage->EntryCount() - 1, Key, Reference);
}

// --- node -------------------------------------------------------------------------

void TQVTBTreeNodeController::RequireEntries() const {
  if (FPage->EntryCount() == 0) RaiseEmpty(FPage->PageNo());
}

std::unique_ptr<TQVTBTreePage> TQVTBTreeNodeController::PinChild(int32_t SessionID, int32_t EntryNo,
                                                                 const TQVTKeyPath& Path) {
  const int32_t child = FPage->ChildPageNo(EntryNo);
  // Path names the pages above the child, so a child number that leads back to one of them raises
  // here instead of starting an endless descent.
  if (child == FPage->PageNo() || Path.PageExists(child)) RaiseCircular(FPage->PageNo(), EntryNo);
  auto view = FPage->GetIndexPage(SessionID, child);
  // The root has no parent, so a child marked as root is damage.
  if (view->IsRoot()) RaiseIndexPageLayout(child);
  return view;
}

std::unique_ptr<TQVTBTreePage> TQVTBTreeNodeController::PinEdgeLeaf(int32_t SessionID,
                                                                    int32_t FromEntryNo,
                                                                    bool First) {
  // This descent keeps a path of its own, so that a cycle below the node meets a page already on
  // it and PinChild raises. The leaf returned may be empty; callers have to allow for that.
  TQVTKeyPath guard;
  guard.AddItem(FPage->PageNo(), FromEntryNo, FPage->EntryCount());
  auto page = PinChild(SessionID, FromEntryNo, guard);
  while (!page->IsLeaf()) {
    const int32_t count = page->EntryCount();
    if (count == 0) RaiseEmpty(page->PageNo());
    const int32_t entry = First ? 0 : count - 1;
    guard.AddItem(page->PageNo(), entry, count);
    // PinChild reads the child number from the page, so the page is released only after this call.
    auto next = page->NodeController().PinChild(SessionID, entry, guard);
    Put(page);
    page = std::move(next);
  }
  return page;
}

int32_t TQVTBTreeNodeController::CompareEntryReference(bool MayUseFullKeys, int32_t SessionID,
                                                       int32_t EntryNo, const uint8_t* Reference,
                                                       const uint8_t* Key) {
  // Reached when Key and the separator compare equal; the lowest entry below the child then
  // decides, now with full keys. If the child starts with key 20 and reference 5, an entry of key
  // 20 and reference 3 answers below 0 and belongs to an earlier child.
  auto leaf = PinEdgeLeaf(SessionID, EntryNo, true);
  // Empty leaves (a file may hold them) are passed over to the next entry on
  // the leaf level; with none left, (Key, Reference) lies beyond them all.
  for (int32_t hops = 0; leaf->EntryCount() == 0; ++hops) {
    const int32_t next = leaf->RightPageNo();
    if (next == -1) {
      Put(leaf);
      return 1;
    }
    // The bound is needed because a ring of empty leaves can have links that agree with each other
    // and would pass the check below.
    if (next < 0 || next == leaf->PageNo() || hops > kMaxEmptyLeafHops)
      RaiseLevelLink(next, leaf->PageNo());
    auto right = leaf->GetIndexPage(SessionID, next);
    if (right->LeftPageNo() != leaf->PageNo() || !right->IsLeaf())
      RaiseLevelLink(next, leaf->PageNo());
    Put(leaf);
    leaf = std::move(right);
  }
  TQVTBTreeKeyRef& keyRef = *KeyRef();
  const uint8_t* leafKey = leaf->GetPKey(0);
  const uint8_t* leafReference = leaf->GetPReference(0);
  int32_t c = keyRef.CompareShortKeys(Key, leafKey, true, SessionID, Reference, leafReference);
  if (c == 0)
    c = TQVTBTreeKeyRef::CompareReferences(Reference, leafReference, keyRef.ReferenceSize());
  Put(leaf);
  return c;
}

void TQVTBTreeNodeController::InsertLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TQVTKeyPath& KeyPath) {
  RequireEntries();
  int32_t p;
  // Entry 0 covers the keys below separator 1, so the search starts at 1. An insertion point lies
  // one past the wanted child: with separators 10 and 20 at entries 1 and 2, Key 15 gives p 2 and
  // goes to child 1, and Key 5 gives p 1 and goes to child 0. Full keys are left to
  // CompareEntryReference, which settles the ties.
  if (FindPositionInPage(false, SessionID, dmAnyEqual, 1, Reference, Key, p) == kppBeforeKey) --p;
  // The item has to be on the path before the descent, because a split below finds its parent and
  // the place for the new separator through it.
  KeyPath.AddItem(FPage->PageNo(), p, FPage->EntryCount());
  auto child = PinChild(SessionID, p, KeyPath);
  child->InsertLeafEntry(SessionID, Key, Reference, KeyPath);
  Put(child);
}

bool TQVTBTreeNodeController::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TQVTKeyPath& KeyPath) {
  RequireEntries();
  std::unique_ptr<TQVTKeyBuffer> foundKey;
  if (Key == nullptr) {
    // Find the entry by its reference first; its key then leads the descent.
    TQVTKeyPath found;
    // Happens at most once per delete: the children receive the key found here. The path of this
    // search is kept apart from KeyPath, which the descent below builds itself.
    if (!FPage->FindEntry(SessionID, nullptr, Reference, found)) return false;
    // Holds its own copy of the key, since the leaf's pin ends before the descent starts.
    foundKey = std::make_unique<TQVTKeyBuffer>(FPage->KeyPrefixSize());
    auto leaf = FPage->GetIndexPage(SessionID, found.Items[found.Count - 1].PageNo);
    std::memcpy(foundKey->Data(), leaf->GetPKey(found.Items[found.Count - 1].EntryNo),
                FPage->KeyPrefixSize());
    Put(leaf);
    Key = foundKey->Data();
  }
  int32_t p;
  // The same choice as for an insert, reference included, so among duplicates spread over several
  // children the descent goes to the one that should hold the entry.
  if (FindPositionInPage(false, SessionID, dmAnyEqual, 1, Reference, Key, p) == kppBeforeKey) --p;
  KeyPath.AddItem(FPage->PageNo(), p, FPage->EntryCount());
  auto child = PinChild(SessionID, p, KeyPath);
  // A merge below may have released the child and changed or collapsed this node, so nothing is
  // read from either page after this call.
  const bool deleted = child->DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
  Put(child);
  return deleted;
}

void TQVTBTreeNodeController::FreeAllPages(int32_t SessionID, bool KeepRootPage,
                                           TQVTKeyPath& Guard) {
  if (FPage->PageNo() == -1) return;
  const int32_t count = FPage->EntryCount();
  // One item serves all children of this node; its EntryNo moves along with i.
  Guard.AddItem(FPage->PageNo(), 0, count);
  for (int32_t i = 0; i < count; ++i) {
    Guard.Items[Guard.Count - 1].EntryNo = i;
    // A subtree reached a second time (damage) is released once.
    if (!FirstVisit(*FPage, FPage->ChildPageNo(i))) continue;
    // The visit test has to come before this pin, as a page released earlier in the walk must not
    // be pinned again.
    auto child = PinChild(SessionID, i, Guard);
    child->SetVisitedPages(FPage->VisitedPages());
    child->FreeAllPages(SessionID, KeepRootPage, Guard);
    Put(child);
  }
  Guard.DeleteLastItem();
  // This page goes last, because the child numbers are read from it. A root that is kept still has
  // its old entries here.
  if (!(FPage->IsRoot() && KeepRootPage)) FPage->RemoveIndexPage(SessionID, FPage->PageNo());
}

void TQVTBTreeNodeController::CheckIntegrity(int32_t SessionID, TQVTKeyPath& KeyPath) {
  const int32_t pageNo = FPage->PageNo();
  const int32_t count = FPage->EntryCount();
  // Works in two passes: this one checks the links between siblings and recurses, the one below
  // compares separators with entries of the children, which have passed their own checks by then.
  for (int32_t i = 0; i < count; ++i) {
    if (KeyPath.PageExists(pageNo)) RaiseCircular(pageNo, i);
    KeyPath.AddItem(pageNo, i, count);
    const int32_t childNo = FPage->ChildPageNo(i);
    // The visited set, when the walk carries one, also finds a page that hangs under two parents,
    // which the path alone would not show.
    if (childNo == pageNo || !FirstVisit(*FPage, childNo)) RaiseCircular(pageNo, i);
    auto child = FPage->GetIndexPage(SessionID, childNo);
    child->SetVisitedPages(FPage->VisitedPages());
    // If the entries lead to pages 4, 7 and 9, then page 7 must have 4 on its left, and the next
    // test wants 9 on its right.
    if (i > 0 && child->LeftPageNo() != FPage->ChildPageNo(i - 1))
      QVTRaise(kQVTErrIntegrityLeftLink,
               "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", pageNo, i);
    if (i + 1 < count && child->RightPageNo() != FPage->ChildPageNo(i + 1))
      QVTRaise(kQVTErrIntegrityRightLink,
               "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", pageNo, i);
    child->CheckIntegrity(SessionID, KeyPath);
    Put(child);
    KeyPath.DeleteLastItem();
  }

  TQVTBTreeKeyRef& keyRef = *KeyRef();
  const int32_t keySize = FPage->KeyPrefixSize();
  const int32_t refSize = keyRef.ReferenceSize();
  TQVTKeyBuffer lastKey(keySize), firstKey(keySize), lastRef(refSize), firstRef(refSize);
  for (int32_t i = 1; i + 1 < count; ++i) {
    // With separators 10 and 20 at entries 1 and 2, the round for i = 1 wants 10 not above 20, the
    // last key of child 0 not above 10 and the first key of child 2 not below 20.
    if (keyRef.CompareShortKeys(GetPKey(i), GetPKey(i + 1), false, -1, nullptr, nullptr) > 0)
      RaiseIntegrity(kQVTErrIntegritySeparatorOrder, pageNo, i);
    auto before = PinChild(SessionID, i - 1, KeyPath);
    auto after = PinChild(SessionID, i + 1, KeyPath);
    if (!before->GetLastEntry(SessionID, lastKey.Data(), lastRef.Data()))
      RaiseEmpty(before->PageNo());
    if (!after->GetFirstEntry(SessionID, firstKey.Data(), firstRef.Data()))
      RaiseEmpty(after->PageNo());
    Put(before);
    Put(after);
    if (keyRef.CompareShortKeys(lastKey.Data(), GetPKey(i), false, -1, nullptr, nullptr) > 0)
      RaiseIntegrity(kQVTErrIntegrityChildLast, pageNo, i);
    if (keyRef.CompareShortKeys(firstKey.Data(), GetPKey(i + 1), false, -1, nullptr, nullptr) < 0)
      RaiseIntegrity(kQVTErrIntegrityChildFirst, pageNo, i);
    // If the entries on both sides of child i have the same key, that key runs through the whole
    // child, so the references must rise across it. Cut keys are left out, as their equality
    // proves nothing about the full keys.
    if (!keyRef.KeysMayBeCut() &&
        keyRef.CompareShortKeys(lastKey.Data(), firstKey.Data(), false, -1, nullptr, nullptr) ==
            0 &&
        TQVTBTreeKeyRef::CompareReferences(lastRef.Data(), firstRef.Data(), refSize) >= 0)
      RaiseIntegrity(kQVTErrIntegrityDuplicateOrder, pageNo, i);
  }
}

void TQVTBTreeNodeController::GetChildRange(int32_t SessionID, const uint8_t* Key,
                                            TQVTSearchCondition Operator, int32_t& From,
                                            int32_t& To) {
  // Child i can hold keys from separator i up to and including separator i + 1, because duplicates
  // may run on into the next child. The range says where matches can lie, not that there are some;
  // the leaves decide that. Without a key it covers all children.
  const int32_t count = FPage->EntryCount();
  From = 0;
  To = count - 1;
  if (Key == nullptr || Operator == scNone) return;
  if (KeyRef()->KeysMayBeCut()) return GetCutChildRange(SessionID, Key, Operator, From, To);
  int32_t fe;  // first equal separator on a match, else the insertion point (>= 1)
  // With separators 10, 20, 20, 30 at entries 1 to 4, Key 20 gives fe 2 and le 3, and Key 15 gives
  // fe 2 without a match.
  const bool match =
      FindPositionInPage(false, SessionID, dmFirstEqual, 1, nullptr, Key, fe) == kppOnKey;
  int32_t le = fe;
  if (match) {
    TQVTBTreeKeyRef& keyRef = *KeyRef();
    while (le + 1 < count &&
           keyRef.CompareShortKeys(Key, GetPKey(le + 1), false, SessionID, nullptr, nullptr) == 0)
      ++le;
  }
  // For Key 20 in that example scEqual takes children 1 to 3, because child 1 may end with a 20.
  // scLower stops at child 1 and scLowerEqual at 3; scGreaterEqual starts at child 1 and scGreater
  // at 3, as the children before it hold nothing above 20. Key 15 with scEqual leaves child 1
  // alone.
  switch (Operator) {
    case scEqual:
      From = fe - 1;
      To = match ? le : From;
      break;
    case scLower:
      To = fe - 1;
      break;
    case scGreater:
      From = match ? le : fe - 1;
      break;
    case scLowerEqual:
      To = match ? le : fe - 1;
      break;
    case scGreaterEqual:
      From = fe - 1;
      break;
    default:
      break;
  }
  if (From < 0) From = 0;
  if (To > count - 1) To = count - 1;
}

void TQVTBTreeNodeController::GetCutChildRange(int32_t SessionID, const uint8_t* Key,
                                               TQVTSearchCondition Operator, int32_t& From,
                                               int32_t& To) {
  // A comparison of cut keys answers 0 when the stored bytes cannot decide,
  // and such separators need not stand side by side: every answer that is
  // not 0 is true of the full keys, but a 0 says nothing. So the range is
  // bounded by a separator Key is known to lie above (From; entry 0 stands
  // lowest) and by one it is known to lie below (To + 1), each found by a
  // binary search that moves only on such an answer.
  TQVTBTreeKeyRef& keyRef = *KeyRef();
  const int32_t count = FPage->EntryCount();
  auto compareAt = [&](int32_t i) {
    return keyRef.CompareShortKeys(Key, GetPKey(i), false, SessionID, nullptr, nullptr);
  };
  // Suppose separators 1 to 5 answer 1, 1, 0, 0 and -1. This search asks 3, 1 and 2 and ends with
  // lo 3 and atLo 0, so above is 2.
  int32_t lo = 1, hi = count - 1;
  int32_t atLo = -1;  // the answer for separator lo, when it was asked
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t c = compareAt(mid);
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      atLo = c;
    }
  }
  const int32_t above = lo - 1;
  int32_t below = lo;
  // Usually separator lo was found to lie above Key (or there is none):
  // then it bounds the range. Otherwise (an answer of 0) the bound is
  // searched for beyond it.
  if (lo < count && atLo >= 0) {
    // Looks for the first separator that answers below 0. In the example it asks 4 and 5 and gives
    // below 5, so scEqual covers children 2 to 4.
    hi = count - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (compareAt(mid) < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    below = hi + 1;
  }
  // Since a 0 does not tell equal from lower or higher, a strict operator gets the same range as
  // its counterpart with equality.
  switch (Operator) {
    case scEqual:
      From = above;
      To = below - 1;
      break;
    case scLower:
    case scLowerEqual:
      To = below - 1;
      break;
    case scGreater:
    case scGreaterEqual:
      From = above;
      break;
    default:
      break;
  }
  if (From < 0) From = 0;
  if (To > count - 1) To = count - 1;
}

bool TQVTBTreeNodeController::FindEntry(int32_t SessionID, const uint8_t* Key,
                                        const uint8_t* Reference, TQVTKeyPath& Position) {
  RequireEntries();
  int32_t from, to;
  GetChildRange(SessionID, Key, scEqual, from, to);
  const int32_t count = FPage->EntryCount();
  // Equal keys can span several children, so the range is tried from left to right. The item goes
  // on the path before the pin and comes off again when the child has no such entry; on success
  // the path is complete down to the leaf.
  for (int32_t i = from; i <= to; ++i) {
    Position.AddItem(FPage->PageNo(), i, count);
    if (!FirstVisit(*FPage, FPage->ChildPageNo(i))) RaiseCircular(FPage->PageNo(), i);
    auto child = PinChild(SessionID, i, Position);
    child->SetVisitedPages(FPage->VisitedPages());
    const bool found = child->FindEntry(SessionID, Key, Reference, Position);
    Put(child);
    if (found) return true;
    Position.DeleteLastItem();
  }
  return false;
}

bool TQVTBTreeNodeController::GetEdgePosition(int32_t SessionID, TQVTKeyPath& Position,
                                              bool First) {
  RequireEntries();
  const int32_t count = FPage->EntryCount();
  // A child whose leaves are empty is passed over for the next one.
  for (int32_t k = 0; k < count; ++k) {
    // With 3 children the order is 0, 1, 2 for First and 2, 1, 0 otherwise.
    const int32_t i = First ? k : count - 1 - k;
    Position.AddItem(FPage->PageNo(), i, count);
    auto child = PinChild(SessionID, i, Position);
    const bool found = First ? child->GetFirstPosition(SessionID, Position)
                             : child->GetLastPosition(SessionID, Position);
    Put(child);
    if (found) return true;
    Position.DeleteLastItem();
  }
  return false;
}

bool TQVTBTreeNodeController::GetFirstPosition(int32_t SessionID, TQVTKeyPath& Position) {
  return GetEdgePosition(SessionID, Position, true);
}

bool TQVTBTreeNodeController::GetLastPosition(int32_t SessionID, TQVTKeyPath& Position) {
  return GetEdgePosition(SessionID, Position, false);
}

bool TQVTBTreeNodeController::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                              TQVTSearchCondition Operator, TQVTKeyPath& Position) {
  RequireEntries();
  int32_t from, to;
  GetChildRange(SessionID, Key, Operator, from, to);
  const int32_t count = FPage->EntryCount();
  const int32_t step = First ? 1 : -1;
  // Children stand in key order, so when the walk starts at the wanted end, the first child that
  // finds a match has the answer. A child in the range may hold none, and then the next one is
  // tried.
  for (int32_t i = First ? from : to; First ? i <= to : i >= from; i += step) {
    Position.AddItem(FPage->PageNo(), i, count);
    if (!FirstVisit(*FPage, FPage->ChildPageNo(i))) RaiseCircular(FPage->PageNo(), i);
    auto child = PinChild(SessionID, i, Position);
    child->SetVisitedPages(FPage->VisitedPages());
    // Handed down page by page so that the leaf which finds the match can fill it.
    child->SetFoundReference(FPage->FoundReference());
    const bool found = child->FindByCondition(SessionID, First, Key, Operator, Position);
    Put(child);
    if (found) return true;
    Position.DeleteLastItem();
  }
  return false;
}

bool TQVTBTreeNodeController::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  RequireEntries();
  // The key stored in entry 0 cannot serve here, as it is zero bytes in the leftmost node of a
  // level; the true lowest key stands in a leaf. An empty edge leaf gives false.
  auto leaf = PinEdgeLeaf(SessionID, 0, true);
  const bool found = leaf->LeafController().GetFirstKey(SessionID, Key);
  Put(leaf);
  return found;
}

bool TQVTBTreeNodeController::GetLastKey(int32_t SessionID, uint8_t* Key) {
  RequireEntries();
  // A node stores no upper bound for its last child, so the highest key has to come from the leaf
  // level too.
  auto leaf = PinEdgeLeaf(SessionID, FPage->EntryCount() - 1, false);
  const bool found = leaf->LeafController().GetLastKey(SessionID, Key);
  Put(leaf);
  return found;
}

bool TQVTBTreeNodeController::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  RequireEntries();
  auto leaf = PinEdgeLeaf(SessionID, 0, true);
  const bool found = leaf->LeafController().GetFirstEntry(SessionID, Key, Reference);
  Put(leaf);
  return found;
}

bool TQVTBTreeNodeController::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  RequireEntries();
  auto leaf = PinEdgeLeaf(SessionID, FPage->EntryCount() - 1, false);
  const bool found = leaf->LeafController().GetLastEntry(SessionID, Key, Reference);
  Put(leaf);
  return found;
}

void TQVTBTreeNodeController::InsertNodeEntry(int32_t SessionID, const uint8_t* Key,
                                              const uint8_t* Reference, TQVTKeyPath& KeyPath) {
  const int32_t entry = PathItemOn(*FPage, KeyPath);
  // The path's entry leads to the page that was split, and its new right neighbour belongs
  // directly behind it. If this fills the node, it splits as well, which can climb to the root and
  // add a level.
  FPage->InsertEntryAt(Key, Reference, entry + 1);
  if (FPage->IsFull()) Split(SessionID, KeyPath);
}

void TQVTBTreeNodeController::DeleteNodeEntry(int32_t SessionID, TQVTKeyPath& KeyPath,
                                              bool MergeWithLeft, const uint8_t* MergedFirstKey) {
  RequireEntries();
  // The entry of a child that was merged away is removed here. The separator repairs count entries
  // as they stood before the removal, so they have to come before DeleteEntryAt.
  const int32_t e = PathItemOn(*FPage, KeyPath);
  const int32_t count = FPage->EntryCount();
  if (MergeWithLeft) {
    // The child went into its left neighbour under another parent: the
    // separator of this node's subtree in the nearest ancestor that has one
    // becomes this node's next lowest separator. A node left without
    // entries leaves the tree and the repair happens one level up.
    if (e == 0 && count >= 2) {
      // Entry 0 has no separator of its own to repair, so the climb goes on to the first ancestor
      // entered at entry 1 or higher; with path entries 2, 0, 0 that is the top one. Finding none
      // would mean a leftmost page, which has no left neighbour to merge with.
      int32_t k = KeyPath.ItemNo - 1;
      while (k >= 0 && KeyPath.Items[k].EntryNo == 0) --k;
      if (k < 0) RaisePathMismatch(FPage->PageNo(), e);
      UpdateAncestorKey(*FPage, SessionID, KeyPath.Items[k], KeyPath.Items[k].EntryNo, GetPKey(1));
    }
  } else if (MergedFirstKey != nullptr) {
    // The child went into its right neighbour: that neighbour's separator
    // (here, or in the nearest ancestor where the path is not at its last
    // entry) becomes the lowest key the child held.
    if (e < count - 1) {
      // If child 1 of separators 10 and 20 moved right and its lowest key was 11, entry 2 changes
      // from 20 to 11 and entry 1 is then deleted.
      FPage->UpdateKey(e + 1, MergedFirstKey);
    } else {
      // The child was the last one here, so its right neighbour hangs under the next parent. Their
      // common ancestor is the nearest one with an entry to the right of the path, and that next
      // entry holds the separator.
      int32_t k = KeyPath.ItemNo - 1;
      while (k >= 0 && KeyPath.Items[k].EntryNo >= KeyPath.Items[k].EntryCount - 1) --k;
      if (k < 0) RaisePathMismatch(FPage->PageNo(), e);
      UpdateAncestorKey(*FPage, SessionID, KeyPath.Items[k], KeyPath.Items[k].EntryNo + 1,
                        MergedFirstKey);
    }
  }
  FPage->DeleteEntryAt(e);
  // Entry 0 of the leftmost node of a level holds zero bytes.
  if (e == 0 && FPage->EntryCount() > 0 && FPage->LeftPageNo() == -1) FPage->UpdateKey(0, nullptr);
  bool merged = false;
  // After a merge this page is released, and the DeleteNodeEntry call on the parent has already
  // taken care of the levels above, so CollapseRoot must not run on it.
  if (FPage->IsLessThanHalfFull()) merged = TryMerge(SessionID, KeyPath);
  if (!merged) CollapseRoot(SessionID);
}

void TQVTBTreeNodeController::CollapseRoot(int32_t SessionID) {
  // A root with a single child takes over that child's content and the tree loses a level, while
  // the root page number stays valid. The loop goes on because the content taken over may again be
  // a node with one entry.
  for (int32_t levels = 0; FPage->IsRoot() && !FPage->IsLeaf() && FPage->EntryCount() == 1;
       ++levels) {
    if (levels >= TQVTKeyPath::kMaxLevels)
      QVTRaise(kQVTErrKeyPathTooDeep, "Index key path is deeper than %d levels",
               TQVTKeyPath::kMaxLevels);
    const int32_t childNo = FPage->ChildPageNo(0);
    if (childNo == FPage->PageNo()) RaiseCircular(childNo, 0);
    auto child = FPage->GetIndexPage(SessionID, childNo);
    FPage->CopyFrom(*child, 0, child->EntryCount());
    // The content came from a page below the root, so the root mark and the two ends of the level
    // are set again.
    FPage->SetIsRoot(true);
    FPage->SetLeftPageNo(-1);
    FPage->SetRightPageNo(-1);
    Put(child);
    FPage->RemoveIndexPage(SessionID, childNo);
  }
}

}  // namespace qvt
