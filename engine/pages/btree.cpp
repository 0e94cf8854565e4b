/*
 * Runs a B-tree from its root page number: an operation pins the root or a page named by a
 * position, lets the page class search or change it, then puts it back. A successful search leaves
 * a TQVTKeyPath with one item per level, root first and leaf last, which later calls use to step,
 * read an entry or replace its reference. Stepping checks sibling links against the parent level,
 * while walks over all leaves rely on the links in both directions. FRootPageNo ties the calls
 * together: CreateTree sets it and DropTree resets it to -1.
 */
#include "engine/pages/btree.h"

#include <cstring>

#include "engine/core/exception.h"

namespace qvt {
namespace {

void Put(std::unique_ptr<TQVTBTreePage>& Page) { TQVTBTreePage::PutIndexPage(Page); }

[[noreturn]] void RaiseLevelLink(int32_t Link, int32_t PageNo) {
  QVTRaise(kQVTErrIndexLevelLink, "Index page is damaged: invalid level link %d. PageNo=%d", Link,
           PageNo);
}

// The code comes from the caller of the step, so the same broken link can be reported under
// different codes.
[[noreturn]] void RaiseMissingLink(int32_t Code) {
  QVTRaise(Code, "Index error: invalid page number");
}

// Runs Search on the pinned root of Tree, from an empty Position: Position
// keeps the path Search found and is empty when it found nothing.
template <typename TSearch>
bool SearchFromRoot(const TQVTBTree& Tree, int32_t SessionID, TQVTKeyPath& Position,
                    TSearch&& Search) {
  // Cleared before the root is pinned, so an old path does not survive if pinning raises.
  Position.Clear();
  auto root = Tree.PinRoot(SessionID);
  const bool found = Search(*root);
  Put(root);
  if (!found) Position.Clear();
  return found;
}

}  // namespace

int32_t TQVTBTree::CreateTree(int32_t SessionID) {
  // Checked before a page is added, so a key layout that is refused costs no page.
  TQVTBTreePage::CheckKeyGeometry(*LKeyRef, LPageManager->PageDataSize());
  auto root = TQVTBTreePage::AddIndexPage(*LPageManager, *LKeyRef, SessionID);
  root->InitAsRoot();
  // The number is read while the page is still pinned, and the member is set last, once the new
  // root has been initialised and put back.
  const int32_t pageNo = root->PageNo();
  Put(root);
  FRootPageNo = pageNo;
  return pageNo;
}

void TQVTBTree::DropTree(int32_t SessionID) {
  auto root = PinRoot(SessionID);
  root->FreeAllPages(SessionID, false);
  Put(root);
  FRootPageNo = -1;
}

// Unlike DropTree, this goes on using the root: it is initialised again under the same page
// number, so FRootPageNo stays valid.
void TQVTBTree::EmptyTree(int32_t SessionID) {
  auto root = PinRoot(SessionID);
  root->FreeAllPages(SessionID, true);
  root->InitAsRoot();
  Put(root);
}

std::unique_ptr<TQVTBTreePage> TQVTBTree::PinRoot(int32_t SessionID) const {
  auto root = TQVTBTreePage::GetIndexPage(*LPageManager, *LKeyRef, SessionID, FRootPageNo);
  // A page number alone is not enough: the page must also be marked as a root, or every operation
  // starting here raises.
  if (!root->IsRoot()) RaiseIndexPageLayout(FRootPageNo);
  return root;
}

// FRootPageNo is not updated after the insert, so the tree depends on the root keeping its page
// number however it grows.
void TQVTBTree::Insert(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TQVTBTreePage::CheckKeyGeometry(*LKeyRef, LPageManager->PageDataSize());
  auto root = PinRoot(SessionID);
  TQVTKeyPath path;
  TQVTSearchKeyScope scope(*LKeyRef, Key);
  root->InsertLeafEntry(SessionID, Key, Reference, path);
  Put(root);
}

bool TQVTBTree::Delete(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  auto root = PinRoot(SessionID);
  TQVTKeyPath path;
  TQVTSearchKeyScope scope(*LKeyRef, Key);
  const bool deleted = root->DeleteLeafEntry(SessionID, Key, Reference, path);
  Put(root);
  return deleted;
}

bool TQVTBTree::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                          TQVTKeyPath& Position) const {
  TQVTSearchKeyScope scope(*LKeyRef, Key);
  return SearchFromRoot(*this, SessionID, Position, [&](TQVTBTreePage& Root) {
    return Root.FindEntry(SessionID, Key, Reference, Position);
  });
}

bool TQVTBTree::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                TQVTSearchCondition Operator, TQVTKeyPath& Position,
                                uint8_t* FoundReference) const {
  TQVTSearchKeyScope scope(*LKeyRef, Key);
  return SearchFromRoot(*this, SessionID, Position, [&](TQVTBTreePage& Root) {
    // The page's search has no parameter for this buffer, so it must be set on the root before the
    // search starts.
    Root.SetFoundReference(FoundReference);
    return Root.FindByCondition(SessionID, First, Key, Operator, Position);
  });
}

bool TQVTBTree::FirstPosition(int32_t SessionID, TQVTKeyPath& Position) const {
  return SearchFromRoot(*this, SessionID, Position, [&](TQVTBTreePage& Root) {
    return Root.GetFirstPosition(SessionID, Position);
  });
}

bool TQVTBTree::LastPosition(int32_t SessionID, TQVTKeyPath& Position) const {
  return SearchFromRoot(*this, SessionID, Position, [&](TQVTBTreePage& Root) {
    return Root.GetLastPosition(SessionID, Position);
  });
}

bool TQVTBTree::NextPosition(int32_t SessionID, TQVTKeyPath& Position, int32_t EmptyPathCode,
                             int32_t MissingLinkCode) const {
  return StepPosition(SessionID, Position, true, EmptyPathCode, MissingLinkCode);
}

bool TQVTBTree::PriorPosition(int32_t SessionID, TQVTKeyPath& Position, int32_t EmptyPathCode,
                              int32_t MissingLinkCode) const {
  return StepPosition(SessionID, Position, false, EmptyPathCode, MissingLinkCode);
}

bool TQVTBTree::StepPosition(int32_t SessionID, TQVTKeyPath& Position, bool Forward,
                             int32_t EmptyPathCode, int32_t MissingLinkCode) const {
  if (Position.Count <= 0 || Position.Count > TQVTKeyPath::kMaxLevels)
    QVTRaise(EmptyPathCode, "Index error: invalid position");
  // The walk changes a copy. When there is no further entry, or a link proves broken midway, the
  // caller's Position still names the entry it started from.
  TQVTKeyPath stepped;
  stepped.Assign(Position);
  // A leaf without entries (a file may hold one between two full
  // neighbours) is stepped over: the walk goes on from it.
  if (!StepOnce(SessionID, stepped, Forward, MissingLinkCode)) return false;
  Position.Assign(stepped);
  return true;
}

// Works like a carry in counting: finds the deepest level whose entry can still move, moves it,
// and renews the levels below. With the root at entry 0 of 2 and the leaf at entry 4 of 5, a
// forward step cannot move in the leaf, so the root goes to entry 1 and the leaf is replaced by
// its right neighbour at entry 0.
bool TQVTBTree::StepOnce(int32_t SessionID, TQVTKeyPath& stepped, bool Forward,
                         int32_t MissingLinkCode) const {
  // Another round follows only after landing on an empty leaf. Its item has entry 0 of 0, which
  // can move in neither direction, so the search for a movable level goes on above it.
  for (;;) {
    int32_t level = stepped.Count - 1;
    for (; level >= 0; --level) {
      const TQVTKeyPathItem& item = stepped.Items[level];
      if (Forward ? item.EntryNo < item.EntryCount - 1 : item.EntryNo >= 1) break;
    }
    // No level can move: the position was at the end of the tree in this direction.
    if (level < 0) return false;
    if (StepLevel(SessionID, stepped, level, Forward, MissingLinkCode)) return true;
  }
}

// Moves the entry at the given level, then swaps each deeper page for its sibling. When level is
// the leaf itself, the loop does not run and no page is read. Returns false when the step ends on
// an empty leaf.
bool TQVTBTree::StepLevel(int32_t SessionID, TQVTKeyPath& stepped, int32_t level, bool Forward,
                          int32_t MissingLinkCode) const {
  stepped.Items[level].EntryNo += Forward ? 1 : -1;
  for (int32_t d = level + 1; d < stepped.Count; ++d) {
    auto old =
        TQVTBTreePage::GetIndexPage(*LPageManager, *LKeyRef, SessionID, stepped.Items[d].PageNo);
    const int32_t link = Forward ? old->RightPageNo() : old->LeftPageNo();
    const int32_t oldNo = old->PageNo();
    Put(old);
    // The level above still had an entry to move to, so a sibling must exist here.
    if (link == -1) RaiseMissingLink(MissingLinkCode);
    // The neighbour must be the child the parent level now names.
    const TQVTKeyPathItem& up = stepped.Items[d - 1];
    // The path's counts may be older than the page, so the entry number is checked against the
    // page itself before the child is read.
    auto parent = TQVTBTreePage::GetIndexPage(*LPageManager, *LKeyRef, SessionID, up.PageNo);
    if (parent->IsLeaf() || up.EntryNo < 0 || up.EntryNo >= parent->EntryCount() ||
        parent->ChildPageNo(up.EntryNo) != link)
      RaiseMissingLink(MissingLinkCode);
    Put(parent);
    auto next = TQVTBTreePage::GetIndexPage(*LPageManager, *LKeyRef, SessionID, link);
    // The link must hold both ways: the neighbour has to point back to the page just left.
    if ((Forward ? next->LeftPageNo() : next->RightPageNo()) != oldNo)
      RaiseMissingLink(MissingLinkCode);
    const int32_t count = next->EntryCount();
    const bool leaf = next->IsLeaf();
    Put(next);
    if (count == 0) {
      // Only a leaf may be empty; the step goes on beyond it.
      if (!leaf || d != stepped.Count - 1)
        QVTRaise(kQVTErrIndexPageEmpty, "Index page is damaged: page without entries. PageNo=%d",
                 link);
      stepped.Items[d] = TQVTKeyPathItem{link, 0, 0};
      return false;
    }
    // Entering at the near edge also picks the parent entry for the next level down, so a forward
    // step follows first children and a backward step last children.
    stepped.Items[d] = TQVTKeyPathItem{link, Forward ? 0 : count - 1, count};
  }
  return true;
}

// Returns the leaf still pinned, so the caller must put it back. The entry number is checked
// against the page, since the path may have been taken earlier.
std::unique_ptr<TQVTBTreePage> TQVTBTree::PinPositionLeaf(int32_t SessionID,
                                                          const TQVTKeyPath& Position,
                                                          int32_t EmptyPathCode,
                                                          int32_t& EntryNo) const {
  if (Position.Count <= 0 || Position.Count > TQVTKeyPath::kMaxLevels)
    QVTRaise(EmptyPathCode, "Index error: invalid position");
  const TQVTKeyPathItem& item = Position.Items[Position.Count - 1];
  auto leaf = TQVTBTreePage::GetIndexPage(*LPageManager, *LKeyRef, SessionID, item.PageNo);
  if (!leaf->IsLeaf()) RaiseIndexPageLayout(item.PageNo);
  leaf->GetPKey(item.EntryNo);  // range check
  EntryNo = item.EntryNo;
  return leaf;
}

void TQVTBTree::ReadEntry(int32_t SessionID, const TQVTKeyPath& Position, uint8_t* Key,
                          uint8_t* Reference, int32_t EmptyPathCode) const {
  int32_t entry;
  auto leaf = PinPositionLeaf(SessionID, Position, EmptyPathCode, entry);
  // Either buffer may be null to skip that part. Key needs room for KeyPrefixSize bytes and
  // Reference for ReferenceSize bytes; both are filled while the leaf is still pinned.
  if (Key != nullptr) std::memcpy(Key, leaf->GetPKey(entry), leaf->KeyPrefixSize());
  if (Reference != nullptr)
    std::memcpy(Reference, leaf->GetPReference(entry), LKeyRef->ReferenceSize());
  Put(leaf);
}

void TQVTBTree::WriteReference(int32_t SessionID, const TQVTKeyPath& Position,
                               const uint8_t* Reference, int32_t EmptyPathCode) {
  int32_t entry;
  auto leaf = PinPositionLeaf(SessionID, Position, EmptyPathCode, entry);
  leaf->UpdateReference(entry, Reference);
  Put(leaf);
}

std::unique_ptr<TQVTBTreePage> TQVTBTree::PinEdgeLeaf(int32_t SessionID, bool First) const {
  auto page = PinRoot(SessionID);
  TQVTKeyPath guard;
  while (!page->IsLeaf()) {
    const int32_t count = page->EntryCount();
    if (count == 0)
      QVTRaise(kQVTErrIndexPageEmpty, "Index page is damaged: page without entries. PageNo=%d",
               page->PageNo());
    const int32_t entry = First ? 0 : count - 1;
    // The page is recorded before its child is tested, so a child link back to the page itself is
    // caught as well as one to a page higher up. Without this the descent could go round forever.
    guard.AddItem(page->PageNo(), entry, count);
    const int32_t child = page->ChildPageNo(entry);
    if (guard.PageExists(child))
      QVTRaise(kQVTErrIntegrityCircular,
               "Index integrity error. Circular links. PageNo=%d EntryNo=%d", page->PageNo(),
               entry);
    // The child is pinned before its parent is put back.
    auto next = TQVTBTreePage::GetIndexPage(*LPageManager, *LKeyRef, SessionID, child);
    Put(page);
    page = std::move(next);
  }
  return page;
}

void TQVTBTree::ForEachLeaf(int32_t SessionID, bool Forward,
                            const std::function<bool(TQVTBTreePage&)>& Visit) const {
  auto page = PinEdgeLeaf(SessionID, Forward);
  // The edge leaf must have no neighbour on its outer side; the argument below against visiting a
  // page twice rests on this.
  if ((Forward ? page->LeftPageNo() : page->RightPageNo()) != -1)
    RaiseLevelLink(Forward ? page->LeftPageNo() : page->RightPageNo(), page->PageNo());
  for (;;) {
    if (!page->IsLeaf()) RaiseIndexPageLayout(page->PageNo());
    // Visit gets the page while it is pinned and ends the walk by returning false; the page is
    // then put back after the loop.
    if (!Visit(*page)) break;
    const int32_t next = Forward ? page->RightPageNo() : page->LeftPageNo();
    if (next == -1) break;
    // -1 is the only valid end mark, so other negative links and a link to the page itself are
    // damage.
    if (next < 0 || next == page->PageNo()) RaiseLevelLink(next, page->PageNo());
    auto nextPage = TQVTBTreePage::GetIndexPage(*LPageManager, *LKeyRef, SessionID, next);
    // Starting from the end of the level, a page that links back to the one
    // before it cannot have been visited already.
    if ((Forward ? nextPage->LeftPageNo() : nextPage->RightPageNo()) != page->PageNo())
      RaiseLevelLink(next, page->PageNo());
    Put(page);
    page = std::move(nextPage);
  }
  Put(page);
}

// Adds up the leaves to the left of the position, so the cost grows with its distance from the
// start. With leaves of 5, 4 and 6 entries, entry 2 of the third leaf gives 5 + 4 + 2 = 11.
int64_t TQVTBTree::CountEntriesBefore(int32_t SessionID, const TQVTKeyPath& Position) const {
  if (Position.Count <= 0 || Position.Count > TQVTKeyPath::kMaxLevels)
    QVTRaise(kQVTErrIndexPathMismatch,
             "Index page is damaged: parent entry does not lead to the page. PageNo=%d EntryNo=%d",
             -1, -1);
  const TQVTKeyPathItem& item = Position.Items[Position.Count - 1];
  int64_t before = 0;
  bool reached = false;
  ForEachLeaf(SessionID, true, [&](TQVTBTreePage& leaf) {
    if (leaf.PageNo() == item.PageNo) {
      reached = true;
      return false;
    }
    before += leaf.EntryCount();
    return true;
  });
  // The walk passed every linked leaf without meeting the path's page, so a count would be
  // meaningless.
  if (!reached)
    QVTRaise(kQVTErrIndexPathMismatch,
             "Index page is damaged: parent entry does not lead to the page. PageNo=%d EntryNo=%d",
             item.PageNo, item.EntryNo);
  return before + item.EntryNo;
}

bool TQVTBTree::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) const {
  auto root = PinRoot(SessionID);
  const bool found = root->GetFirstEntry(SessionID, Key, Reference);
  Put(root);
  return found;
}

bool TQVTBTree::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) const {
  auto root = PinRoot(SessionID);
  const bool found = root->GetLastEntry(SessionID, Key, Reference);
  Put(root);
  return found;
}

// PinRoot comes first, so a page not marked as a root raises before the check of the tree begins.
void TQVTBTree::CheckIntegrity(int32_t SessionID) const {
  auto root = PinRoot(SessionID);
  TQVTKeyPath path;
  root->CheckIntegrity(SessionID, path);
  Put(root);
}

}  // namespace qvt
