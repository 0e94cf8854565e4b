/*
 * Keeps a B-tree that maps page numbers to the amount used on each page, and finds, adds, changes
 * and removes those entries. CreateIndex or OpenIndex must first supply a root page number; the
 * other operations build a short-lived tree object over it for each call and raise an error while
 * it is -1 or the path is empty. Adding searches for the page and then inserts an entry or
 * rewrites its amount, while removing rewrites the amount or deletes the entry once nothing is
 * left. FindPageWithRoom and AddToFoundPage form a shortcut pair: the first records where the
 * entry lies, the second writes there without a search, so the tree must not change in between.
 */
#include "engine/pages/btree_page_index.h"

#include <cstddef>

#include "engine/core/coding.h"
#include "engine/core/exception.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseInvalidAmount(int32_t Amount) {
  QVTRaise(kQVTErrPageIndexAmount, kQVTMsgPageIndexAmount, Amount);
}

[[noreturn]] void RaiseRemoveNotListed() {
  QVTRaise(kQVTErrPageIndexRemoveNotListed, kQVTMsgPageIndexInvalidPageNumber);
}

}  // namespace

TQVTBTreePageIndex::TQVTBTreePageIndex(TQVTPageManager* PageManager)
    : FKeyRef(std::make_unique<TQVTPageKeyRef>()), LPageManager(PageManager) {}

TQVTBTreePageIndex::~TQVTBTreePageIndex() = default;

void TQVTBTreePageIndex::RequireRoot(int32_t Code) const {
  if (FRootPageNo == -1) QVTRaise(Code, "Index error: invalid page number");
}

void TQVTBTreePageIndex::CreateIndex(int32_t SessionID) {
  TQVTBTree tree = Tree();
  // Assigned only once CreateTree has returned, so an error leaves the previous root number in
  // place.
  FRootPageNo = tree.CreateTree(SessionID);
}

void TQVTBTreePageIndex::DropIndex(int32_t SessionID) {
  if (FRootPageNo == -1) QVTRaise(kQVTErrPageIndexDropNoRoot, kQVTMsgPageIndexInvalidPageNumber);
  TQVTBTree tree = Tree();
  tree.DropTree(SessionID);
  // Cleared last: if DropTree raises, the index still names its root.
  FRootPageNo = -1;
}

void TQVTBTreePageIndex::EmptyIndex(int32_t SessionID) {
  if (FRootPageNo == -1) QVTRaise(kQVTErrPageIndexEmptyNoRoot, kQVTMsgPageIndexInvalidPageNumber);
  TQVTBTree tree = Tree();
  // The root page survives with no entries, so FRootPageNo stays valid.
  tree.EmptyTree(SessionID);
}

// Reads no page; a wrong number shows up only when an operation first uses the tree. Passing -1
// puts the index back in the state without a root.
void TQVTBTreePageIndex::OpenIndex(int32_t RootPageNo) { FRootPageNo = RootPageNo; }

bool TQVTBTreePageIndex::FindPage(int32_t SessionID, int32_t PageNo, TQVTKeyPath& Position,
                                  int32_t* Used) const {
  RequireRoot(kQVTErrPageIndexFindNoRoot);
  uint8_t key[TQVTPageKeyRef::kKeySize];
  TQVTPageKeyRef::EncodeKey(key, PageNo);
  // A page is listed at most once, so asking for the first match loses nothing.
  if (Used == nullptr) return Tree().FindByCondition(SessionID, true, key, scEqual, Position);
  uint8_t reference[TQVTPageKeyRef::kReferenceSize];
  // On a miss, Used is left as the caller set it.
  if (!Tree().FindByCondition(SessionID, true, key, scEqual, Position, reference)) return false;
  *Used = DecodeFixed16(reference);
  return true;
}

bool TQVTBTreePageIndex::FirstPosition(int32_t SessionID, TQVTKeyPath& Position) const {
  RequireRoot(kQVTErrPageIndexFirstNoRoot);
  return Tree().FirstPosition(SessionID, Position);
}

bool TQVTBTreePageIndex::LastPosition(int32_t SessionID, TQVTKeyPath& Position) const {
  RequireRoot(kQVTErrPageIndexLastNoRoot);
  return Tree().LastPosition(SessionID, Position);
}

bool TQVTBTreePageIndex::NextPosition(int32_t SessionID, TQVTKeyPath& Position) const {
  return Tree().NextPosition(SessionID, Position, kQVTErrPageIndexNextEmptyPath,
                             kQVTErrPageIndexNextLink);
}

bool TQVTBTreePageIndex::PriorPosition(int32_t SessionID, TQVTKeyPath& Position) const {
  return Tree().PriorPosition(SessionID, Position, kQVTErrPageIndexPriorEmptyPath,
                              kQVTErrPageIndexPriorLink);
}

int32_t TQVTBTreePageIndex::ReadUsed(int32_t SessionID, const TQVTKeyPath& Position) const {
  uint8_t reference[TQVTPageKeyRef::kReferenceSize];
  Tree().ReadEntry(SessionID, Position, nullptr, reference, kQVTErrPageIndexReadUsed);
  return DecodeFixed16(reference);
}

void TQVTBTreePageIndex::WriteUsed(int32_t SessionID, const TQVTKeyPath& Position, int32_t Used) {
  uint8_t reference[TQVTPageKeyRef::kReferenceSize];
  // The cast keeps only the low 16 bits, so callers must have checked that Used is within
  // 0..65535.
  EncodeFixed16(reference, static_cast<uint16_t>(Used));
  TQVTBTree tree = Tree();
  tree.WriteReference(SessionID, Position, reference, kQVTErrPageIndexWriteUsed);
}

int32_t TQVTBTreePageIndex::ReadPageNo(int32_t SessionID, const TQVTKeyPath& Position) const {
  uint8_t key[TQVTPageKeyRef::kKeySize];
  Tree().ReadEntry(SessionID, Position, key, nullptr, kQVTErrPageIndexReadPageNo);
  return TQVTPageKeyRef::DecodeKey(key);
}

bool TQVTBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Amount, int32_t& PageNo) {
  TQVTPageRoom room;
  if (!FindPageWithRoom(SessionID, Amount, room)) return false;
  PageNo = room.PageNo;
  return true;
}

bool TQVTBTreePageIndex::FindPageWithRoom(int32_t SessionID, int32_t Amount, TQVTPageRoom& Room) {
  RequireRoot(kQVTErrPageIndexLastNoRoot);
  // The leaf at one end of the level (leaves without entries passed over,
  // towards the other end), its entries from that end on.
  struct TScan {
    const TQVTBTreePageIndex& Index;
    int32_t Amount;
    bool Backwards;
    TQVTPageRoom& Room;
    // The visitor holds this struct by reference, so changing Backwards between the two walks
    // redirects the same visitor.
    bool Found;
  } scan{*this, Amount, true, Room, false};
  auto visit = [&scan](TQVTBTreePage& Leaf) {
    const int32_t count = Leaf.EntryCount();
    // Must come before GetPKey(0), which raises 20350 on a leaf without entries.
    if (count == 0) return true;
    // A full last page has the whole leaf read: the entries are walked by
    // their stride rather than through the checked accessors.
    const uint8_t* entries = Leaf.GetPKey(0);
    const int32_t stride = Leaf.EntrySize();
    const int32_t reference = Leaf.KeyPrefixSize();
    for (int32_t n = 0; n < count; ++n) {
      // With 5 entries, the backward walk takes 4, 3, 2, 1, 0 and the forward walk 0 to 4.
      const int32_t i = scan.Backwards ? count - 1 - n : n;
      const uint8_t* entry = entries + static_cast<ptrdiff_t>(i) * stride;
      // The amount follows the key: with a 4-byte key and a 2-byte reference, entry 3 starts at
      // byte 18 and its amount at byte 22.
      const int32_t used = DecodeFixed16(entry + reference);
      if (scan.Index.HasRoom(used, scan.Amount)) {
        scan.Room = TQVTPageRoom{TQVTPageKeyRef::DecodeKey(entry), used, Leaf.PageNo(), i};
        scan.Found = true;
        break;
      }
    }
    // Ends the walk at the first leaf that has entries, even if none of them had room.
    return false;
  };
  const TQVTBTree tree = Tree();
  tree.ForEachLeaf(SessionID, false, visit);
  if (scan.Found) return true;
  scan.Backwards = false;
  tree.ForEachLeaf(SessionID, true, visit);
  return scan.Found;
}

void TQVTBTreePageIndex::AddToPage(int32_t SessionID, int32_t Amount, int32_t PageNo) {
  RequireRoot(kQVTErrPageIndexAddNoRoot);
  if (Amount < 0 || Amount > kMaxAmount) RaiseInvalidAmount(Amount);
  if (Amount == 0) return;
  TQVTKeyPath position;
  int32_t used = 0;
  if (!FindPage(SessionID, PageNo, position, &used)) {
    uint8_t key[TQVTPageKeyRef::kKeySize];
    uint8_t reference[TQVTPageKeyRef::kReferenceSize];
    TQVTPageKeyRef::EncodeKey(key, PageNo);
    EncodeFixed16(reference, static_cast<uint16_t>(Amount));
    TQVTBTree tree = Tree();
    // FRootPageNo is not updated after an insert, so this class relies on the root keeping its
    // page number as the tree grows.
    tree.Insert(SessionID, key, reference);
    return;
  }
  // The second test protects the 16-bit field whatever HasRoom answers: 65530 + 10 = 65540 would
  // be stored as 4.
  if (!HasRoom(used, Amount) || used + Amount > kMaxAmount)
    QVTRaise(kQVTErrPageIndexPageFull, kQVTMsgPageIndexPageFull);
  WriteUsed(SessionID, position, used + Amount);
}

void TQVTBTreePageIndex::AddToFoundPage(int32_t SessionID, int32_t Amount,
                                        const TQVTPageRoom& Room) {
  RequireRoot(kQVTErrPageIndexAddNoRoot);
  if (Amount < 0 || Amount > kMaxAmount) RaiseInvalidAmount(Amount);
  if (Amount == 0) return;
  // Room.Used is taken as current and not read again; an outdated value would overwrite the newer
  // amount.
  if (!HasRoom(Room.Used, Amount) || Room.Used + Amount > kMaxAmount)
    QVTRaise(kQVTErrPageIndexPageFull, kQVTMsgPageIndexPageFull);
  uint8_t reference[TQVTPageKeyRef::kReferenceSize];
  EncodeFixed16(reference, static_cast<uint16_t>(Room.Used + Amount));
  auto leaf = TQVTBTreePage::GetIndexPage(*LPageManager, *FKeyRef, SessionID, Room.LeafPageNo);
  // On a node the reference is a child page number, which an amount must not overwrite.
  if (!leaf->IsLeaf()) RaiseIndexPageLayout(Room.LeafPageNo);
  leaf->UpdateReference(Room.EntryNo, reference);
  // Releasing explicitly lets a failure reach the caller; the destructor would only count it.
  TQVTBTreePage::PutIndexPage(leaf);
}

void TQVTBTreePageIndex::RemoveFromPage(int32_t SessionID, int32_t Amount, int32_t NewValue,
                                        int32_t PageNo) {
  if (FRootPageNo == -1) QVTRaise(kQVTErrPageIndexRemoveNoRoot, kQVTMsgPageIndexInvalidPageNumber);
  TQVTKeyPath position;
  int32_t used = 0;
  if (!FindPage(SessionID, PageNo, position, &used)) RaiseRemoveNotListed();
  int32_t amount;
  // A NewValue of 0 or more wins and Amount is ignored; a negative one selects subtraction.
  if (NewValue >= 0) {
    if (NewValue > kMaxAmount) RaiseInvalidAmount(NewValue);
    amount = NewValue;
  } else {
    if (used == 0) QVTRaise(kQVTErrPageIndexRemoveEmpty, kQVTMsgPageIndexPageEmpty);
    if (Amount < 0 || Amount > kMaxAmount) RaiseInvalidAmount(Amount);
    // Without this test, 10 - 12 would give -2 and be stored as 65534.
    if (Amount > used)
      QVTRaise(kQVTErrPageIndexUnderflow, "Index error: page holds %d, cannot remove %d. PageNo=%d",
               used, Amount, PageNo);
    amount = used - Amount;
  }
  if (amount != 0) {
    WriteUsed(SessionID, position, amount);
    return;
  }
  uint8_t key[TQVTPageKeyRef::kKeySize];
  uint8_t reference[TQVTPageKeyRef::kReferenceSize];
  TQVTPageKeyRef::EncodeKey(key, PageNo);
  // Delete takes key and reference together, so it gets the amount still stored, not the new 0:
  // removing 30 from a page with 30 used passes 30.
  EncodeFixed16(reference, static_cast<uint16_t>(used));
  TQVTBTree tree = Tree();
  if (!tree.Delete(SessionID, key, reference)) RaiseRemoveNotListed();
}

}  // namespace qvt
