/*
 * Keeps an index over a table's records in a B-tree whose entries pair a short key with the
 * encoded ID of the record. Create, open, drop and empty manage the tree, and the maintenance
 * methods add and remove entries. Navigation, record numbers, distinct and range walks read it
 * through key paths. These methods share one key ref and a few scratch key buffers, so a key ref
 * setting or a key made by one step lasts only until the next step changes it. Two stamps tie
 * saved state to the tree: the tree stamp changes when the tree is opened, created, dropped or
 * emptied, and the change stamp also moves with entry changes. An index must be opened or created
 * before its tree is used, since both build the key ref.
 */
#include "engine/index/btree_record_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "engine/core/exception.h"
#include "engine/index/index_errors.h"
#include "engine/index/index_manager.h"
#include "engine/index/index_table.h"
#include "engine/index/record_manager.h"

namespace qvt {
namespace {

// Tree stamps are drawn from one counter of the process, so that no two trees
// built during a run share one.
std::atomic<int32_t> gNextTreeStamp{1};

// The key ref's scratch state is back to normal when the scope ends.
class TQVTKeyStateGuard {
 public:
  explicit TQVTKeyStateGuard(TQVTRecordKeyRef& KeyRef) : FKeyRef(KeyRef) {
    // Resetting on entry as well means that a field count or partial compare left over from
    // earlier work cannot affect the first comparison in the scope.
    FKeyRef.ResetCompareState();
  }
  ~TQVTKeyStateGuard() { FKeyRef.ResetCompareState(); }
  TQVTKeyStateGuard(const TQVTKeyStateGuard&) = delete;
  TQVTKeyStateGuard& operator=(const TQVTKeyStateGuard&) = delete;

 private:
  // Refers to the object that the index's FKeyRef owns, so BuildKeyRef, which replaces that
  // object, must not run while a guard is alive.
  TQVTRecordKeyRef& FKeyRef;
};

// Holds a record ID in the byte form that tree entries store, so that it can be passed as an entry
// reference and compared with one byte for byte. The bytes live as long as this object, which
// therefore has to outlast the tree call that uses them.
struct TQVTEncodedID {
  explicit TQVTEncodedID(TQVTPageItemID ID) { ID.EncodeTo(Bytes); }
  uint8_t Bytes[TQVTPageItemID::kEncodedLength];
};

}  // namespace

TQVTBTreeRecordIndex::TQVTBTreeRecordIndex(TQVTBaseIndexManager* IndexManager)
    : TQVTIndex(IndexManager) {}

TQVTBTreeRecordIndex::~TQVTBTreeRecordIndex() = default;

// --- set-up ------------------------------------------------------------------------------

TQVTIndexTable* TQVTBTreeRecordIndex::TableData() const { return FIndexManager->TableData(); }

// Null when the index has no table; ReadRecordOf turns that into grrError instead of raising.
TQVTBaseRecordManager* TQVTBTreeRecordIndex::RecordManager() const {
  TQVTIndexTable* table = TableData();
  return table ? table->RecordManager() : nullptr;
}

TQVTPageManager& TQVTBTreeRecordIndex::IndexPageManager() const {
  TQVTPageManager* manager = FIndexManager->GetPageManager(*this);
  if (manager == nullptr) QVTRaise(kErrNoRootPosition, kMsgInvalidPageNumber);
  return *manager;
}

// The tree object is put together anew on each call from the page manager, the key ref and the
// root page now in the definition. A tree object made before the root number was changed does not
// learn of the new one, so take a fresh one after such a change.
TQVTBTree TQVTBTreeRecordIndex::Tree() const {
  return TQVTBTree(IndexPageManager(), *FKeyRef, FIndexDef->RootPageNo());
}

// Prepares the key ref and the scratch buffers, whose sizes depend on it. The new key ref is
// stored only after Assign and SetReferenceSize succeed, so an error there leaves the former one
// in place. Run it again whenever the definition changes, or the buffers may be too short for the
// keys written into them.
void TQVTBTreeRecordIndex::BuildKeyRef() {
  auto keyRef = std::make_unique<TQVTRecordKeyRef>();
  keyRef->Assign(*FIndexDef, TableData());
  keyRef->SetReferenceSize(kRecordReferenceSize);
  FKeyRef = std::move(keyRef);
  // At least one byte is reserved even for a key size of zero, so that data() points at real
  // storage.
  FKey.assign(static_cast<size_t>(std::max(FKeyRef->ShortKeySize(), 1)), 0);
  FRecordBytesNeeded = FKeyRef->RecordBytesNeeded();
  FEntryKey.assign(FKey.size(), 0);
  const auto fullKeySize = static_cast<size_t>(std::max(FKeyRef->FullKeySize(), 1));
  FOldFullKey.assign(fullKeySize, 0);
  FNewFullKey.assign(fullKeySize, 0);
}

// Makes earlier cached positions, leaf snapshots and search infos fail their stamp checks. Call it
// after any operation that replaces or clears the tree as a whole; single entry changes raise only
// FChangeStamp.
void TQVTBTreeRecordIndex::NewTreeStamp() {
  FTreeStamp = gNextTreeStamp.fetch_add(1);
  ++FChangeStamp;
}

// Raises with the caller's own code, so that the error tells which operation was tried. A root
// number of -1, as DropIndex and a failed CreateIndex leave behind, is refused here just like an
// index that was never opened.
void TQVTBTreeRecordIndex::RequireRoot(int32_t Code) const {
  if (!FIndexDef || !FKeyRef || FIndexDef->RootPageNo() < 0) QVTRaise(Code, kMsgInvalidPageNumber);
}

// Returns a pointer into FKey, which the next call overwrites. Use the key up before another
// method that makes a key runs, and copy it if two are needed at once.
const uint8_t* TQVTBTreeRecordIndex::MakeKey(const uint8_t* RecordBuffer) {
  if (RecordBuffer == nullptr) QVTRaise(kErrInvalidSearchParams, kMsgInvalidSearchParams);
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, FKey.data());
  return FKey.data();
}

void TQVTBTreeRecordIndex::OpenIndex(const TQVTIndexDef& aIndexDef) {
  TQVTIndex::OpenIndex(aIndexDef);
  BuildKeyRef();
  NewTreeStamp();
}

// Builds an empty tree and, when a cursor is given, fills it from the table. The root number has
// to be in FIndexDef before the fill, because InsertEntry and CanInsertRecord reach the tree
// through it. It is also written to the caller's definition, so that both name the same root.
// Without a cursor the index stays empty.
void TQVTBTreeRecordIndex::CreateIndex(TQVTIndexCursor* Cursor, TQVTIndexDef& aIndexDef) {
  TQVTIndex::CreateIndex(Cursor, aIndexDef);
  BuildKeyRef();
  const int32_t session = Cursor ? Cursor->SessionID() : -2;
  TQVTBTree tree(IndexPageManager(), *FKeyRef, -1);
  const int32_t root = tree.CreateTree(session);
  FIndexDef->SetRootPageNo(root);
  aIndexDef.SetRootPageNo(root);
  NewTreeStamp();
  if (Cursor == nullptr) return;
  try {
    FillFromTable(Cursor, session);
  } catch (...) {
    // The half-filled tree goes back to the page manager; the fill's error
    // is the one reported.
    try {
      // Must come before the root is set to -1, since Tree() finds the pages to drop by that
      // number. An error here is swallowed so that it does not hide the one from the fill.
      Tree().DropTree(session);
    } catch (...) {
    }
    FIndexDef->SetRootPageNo(-1);
    aIndexDef.SetRootPageNo(-1);
    throw;
  }
}

// Walks the whole table and adds one entry per record. For a unique or primary index each record
// is checked against the entries added so far: with keys 7, 9, 7 the third record finds the first
// one's entry and the fill raises. The check has to precede the insert, or a record would collide
// with its own entry.
void TQVTBTreeRecordIndex::FillFromTable(TQVTIndexCursor* Cursor, int32_t SessionID) {
  TQVTIndexTable* table = TableData();
  if (table == nullptr) QVTRaise(kErrKeyWithoutFieldManager, kMsgPointerIsNil);
  std::unique_ptr<TQVTIndexCursor> walk = table->OpenPrivateCursor(SessionID);
  const bool unique = FIndexDef->Unique() || FIndexDef->Primary();
  while (walk->GetRecordBuffer(grmNext) == grrOK) {
    if (unique && !CanInsertRecord(SessionID, walk->CurrentRecordBuffer()))
      QVTRaise(kErrUniqueIndexDuplicate, kMsgUniqueIndexDuplicate, FIndexDef->Name());
    InsertEntry(SessionID, walk->CurrentRecordBuffer(), walk->CurrentRecordID());
  }
}

void TQVTBTreeRecordIndex::DropIndex(int32_t SessionID) {
  RequireRoot(kErrNoRootDrop);
  TQVTBTree tree = Tree();
  tree.DropTree(SessionID);
  FIndexDef->SetRootPageNo(-1);
  NewTreeStamp();
}

// The root number is kept, so the number alone would not show that old paths are void; the new
// tree stamp does.
void TQVTBTreeRecordIndex::EmptyIndex(int32_t SessionID) {
  RequireRoot(kErrNoRootEmpty);
  Tree().EmptyTree(SessionID);
  NewTreeStamp();
}

// Drops the tree only if there is one, so it also works after an earlier drop or a failed build.
// The definition has to exist already, since it is the one the new tree is created from.
void TQVTBTreeRecordIndex::RebuildTemporaryIndex(TQVTIndexCursor* Cursor) {
  const int32_t session = Cursor ? Cursor->SessionID() : -2;
  if (FIndexDef && FIndexDef->RootPageNo() >= 0) DropIndex(session);
  CreateIndex(Cursor, *FIndexDef);
}

// --- positions ---------------------------------------------------------------------------

std::unique_ptr<TQVTKeyPath> TQVTBTreeRecordIndex::CreateIndexPosition() {
  return std::make_unique<TQVTKeyPath>();
}

void TQVTBTreeRecordIndex::FreeIndexPosition(std::unique_ptr<TQVTKeyPath>& IndexPosition) {
  IndexPosition.reset();
}

// Looks for the entry with both the record's key and its ID, so records with equal keys are told
// apart. RecordBuffer must hold the values the entry was indexed under; with other values the
// search goes to another key and returns false.
bool TQVTBTreeRecordIndex::GetIndexPosition(int32_t SessionID, TQVTPageItemID RecordID,
                                            const uint8_t* RecordBuffer,
                                            TQVTKeyPath* IndexPosition) {
  RequireRoot(kErrNoRootPosition);
  if (IndexPosition == nullptr) QVTRaise(kErrNilIndexArgument, kMsgNilPointerOccured);
  TQVTKeyStateGuard guard(*FKeyRef);
  const uint8_t* key = MakeKey(RecordBuffer);
  const TQVTEncodedID ref(RecordID);
  return Tree().FindEntry(SessionID, key, ref.Bytes, *IndexPosition);
}

int32_t TQVTBTreeRecordIndex::CompareRecordPositionsInIndex(const TQVTKeyPath* RecordPosition1,
                                                            const TQVTKeyPath* RecordPosition2) {
  if (RecordPosition1 == nullptr) QVTRaise(kErrNilFirstPosition, kMsgNilPointerOccured);
  if (RecordPosition2 == nullptr) QVTRaise(kErrNilSecondPosition, kMsgNilPointerOccured);
  return RecordPosition1->Compare(*RecordPosition2);
}

// Finds the entry next to a record's place without needing the record's own entry. It starts at
// the near edge of the entries with the same key and passes those whose reference does not lie
// beyond the record's. With entries (20, ID 3), (20, ID 8), (30, ID 1), a forward search for key
// 20 and ID 5 passes ID 3 and stops at ID 8; backward it passes ID 8 and stops at ID 3.
bool TQVTBTreeRecordIndex::FindNeighbour(int32_t SessionID, const uint8_t* RecordBuffer,
                                         TQVTPageItemID RecordID, bool Forward,
                                         TQVTKeyPath& Position) {
  const uint8_t* key = MakeKey(RecordBuffer);
  const TQVTEncodedID ref(RecordID);
  TQVTBTree tree = Tree();
  if (!tree.FindByCondition(SessionID, Forward, key, Forward ? scGreaterEqual : scLowerEqual,
                            Position))
    return false;
  uint8_t entryRef[TQVTPageItemID::kEncodedLength];
  for (;;) {
    tree.ReadEntry(SessionID, Position, FEntryKey.data(), entryRef, kErrReadEmptyPosition);
    const int32_t c =
        FKeyRef->CompareShortKeys(key, FEntryKey.data(), true, SessionID, nullptr, entryRef);
    if (c != 0) return true;  // the entry's key lies beyond the record's
    const int32_t r =
        TQVTBTreeKeyRef::CompareReferences(entryRef, ref.Bytes, TQVTPageItemID::kEncodedLength);
    // An equal reference is the record's own entry and is passed over too, so the result is a true
    // neighbour.
    if (Forward ? r > 0 : r < 0) return true;
    const bool stepped =
        Forward
            ? tree.NextPosition(SessionID, Position, kErrStepEmptyPosition, kErrNextLinkMissing)
            : tree.PriorPosition(SessionID, Position, kErrStepEmptyPosition, kErrPriorLinkMissing);
    // The index ended while still among entries with the same key, so there is no neighbour on
    // this side.
    if (!stepped) return false;
  }
}

// Finds where a walk goes on from the caller's record. If its entry exists, the position is on it
// and the caller must still step. If the entry is gone, for example because the record was
// deleted, the position is already on the neighbour, and a further step would skip that one.
bool TQVTBTreeRecordIndex::PositionAtCurrent(int32_t SessionID, TQVTPageItemID RecordID,
                                             const uint8_t* RecordBuffer, bool Forward,
                                             TQVTKeyPath& Position, bool& NeedStep) {
  FKeyRef->ResetCompareState();
  const uint8_t* key = MakeKey(RecordBuffer);
  const TQVTEncodedID ref(RecordID);
  if (Tree().FindEntry(SessionID, key, ref.Bytes, Position)) {
    NeedStep = true;
    return true;
  }
  NeedStep = false;
  return FindNeighbour(SessionID, RecordBuffer, RecordID, Forward, Position);
}

// --- navigation --------------------------------------------------------------------------

bool TQVTBTreeRecordIndex::CacheStandsFor(const TQVTNavigationInfo& Info,
                                          const TQVTIndexPositionCache* Cache,
                                          int32_t TableState) const {
  if (Cache == nullptr || !Cache->Position) return false;
  const TQVTKeyPath& path = *Cache->Position;
  // The tree stamp stays the same when single entries come and go, so a match here does not prove
  // that the entry still names the record. TakeCachedPosition checks that on the page,
  // SnapshotNamesCachedRecord in the snapshot.
  return Cache->IndexID == FIndexDef->ObjectID() && Cache->RecordID == Info.RecordID &&
         Cache->TableState == TableState && path.Count > 0 && path.IndexState == FTreeStamp;
}

bool TQVTBTreeRecordIndex::SnapshotNamesCachedRecord(int32_t SessionID,
                                                     const TQVTNavigationInfo& Info,
                                                     const TQVTIndexPositionCache& Cache,
                                                     int32_t TableState) const {
  const TQVTKeyPath& path = *Cache.Position;
  const TQVTKeyPathItem& last = path.Items[path.Count - 1];
  const TQVTLeafSnapshot& snap = FLeafSnapshot;
  // Comparing the change stamp rules out a copy made before an entry was added or removed. The
  // entry number is checked against the count before it is used as an offset into References.
  return snap.Valid && snap.SessionID == SessionID && snap.TableState == TableState &&
         snap.TreeStamp == FTreeStamp && snap.ChangeStamp == FChangeStamp &&
         snap.PageNo == last.PageNo && snap.EntryCount == last.EntryCount && last.EntryNo >= 0 &&
         last.EntryNo < snap.EntryCount &&
         TQVTPageItemID::DecodeFrom(snap.References.data() +
                                    last.EntryNo * TQVTPageItemID::kEncodedLength) == Info.RecordID;
}

// Answers from memory, without reading a page. False means only that the cache and the snapshot do
// not prove it; the record may still be in the index.
bool TQVTBTreeRecordIndex::KnowsCurrentRecord(int32_t SessionID, const TQVTNavigationInfo& Info,
                                              const TQVTIndexPositionCache* Cache,
                                              int32_t TableState) {
  return CacheStandsFor(Info, Cache, TableState) &&
         SnapshotNamesCachedRecord(SessionID, Info, *Cache, TableState);
}

// Tries to take the step from the cached path and so spare the search by key. True with Stepped
// set means that Position and NextReference are at the target entry. True without it means that
// Position is on the current entry and the step leads off the leaf. False sends the caller back to
// the search by key, and an EQVTException on the way counts as such a miss.
bool TQVTBTreeRecordIndex::TakeCachedPosition(int32_t SessionID, const TQVTNavigationInfo& Info,
                                              const TQVTIndexPositionCache* Cache,
                                              int32_t TableState, bool Forward,
                                              TQVTKeyPath& Position, uint8_t* NextReference,
                                              bool& Stepped) {
  Stepped = false;
  if (!CacheStandsFor(Info, Cache, TableState)) return false;
  const TQVTKeyPath& path = *Cache->Position;
  // The entry at the cached place must still name the record.
  try {
    int32_t entry;
    auto leaf = Tree().PinPositionLeaf(SessionID, path, kErrReadEmptyPosition, entry);
    // Entries may have shifted since the path was saved. If the record was at entry 3 and another
    // was inserted before it on the leaf, entry 3 now names a different record, and stepping from
    // there would give a wrong neighbour.
    if (!(TQVTPageItemID::DecodeFrom(leaf->GetPReference(entry)) == Info.RecordID)) return false;
    Position.Assign(path);
    const int32_t count = leaf->EntryCount();
    // Copying all references of a leaf pays only if the walk stays on it, so the copy is made when
    // the same leaf is used a second time in a row. The first step on a leaf only notes its
    // number, the second takes the snapshot, and later ones can be served by StepInSnapshot.
    if (leaf->PageNo() == FLastPinnedLeaf) SnapshotLeaf(SessionID, TableState, *leaf);
    FLastPinnedLeaf = leaf->PageNo();
    const int32_t target = entry + (Forward ? 1 : -1);
    // On a leaf of 5 entries, a forward step from entry 4 gives target 5 and a backward one from
    // entry 0 gives -1. Both leave Stepped false, and the caller crosses to the next leaf through
    // the tree.
    if (target >= 0 && target < count) {
      std::memcpy(NextReference, leaf->GetPReference(target), TQVTPageItemID::kEncodedLength);
      TQVTKeyPathItem& item = Position.Items[Position.Count - 1];
      item.EntryNo = target;
      // The count is stored as read just now, because SnapshotNamesCachedRecord compares it with
      // the count in the snapshot.
      item.EntryCount = count;
      Stepped = true;
    }
    TQVTBTreePage::PutIndexPage(leaf);
    return true;
  } catch (const EQVTException&) {
    return false;
  }
}

// Hands the place FindRecord has reached to the navigation cache, so that a following
// GetRecordBuffer need not search by key. A search info of another kind, one not yet started, or
// one from before a change of the tree is passed over without an error, and the cache stays as it
// was.
void TQVTBTreeRecordIndex::CacheFoundPosition(const TQVTIndexSearchInfo& SearchInfo,
                                              TQVTPageItemID RecordID, int32_t TableState,
                                              TQVTIndexPositionCache& IndexPositionCache) {
  if (typeid(SearchInfo) != typeid(TQVTBTreeSearchInfo)) return;
  const auto& info = static_cast<const TQVTBTreeSearchInfo&>(SearchInfo);
  if (!info.Started || info.TreeStamp != FTreeStamp || info.ChangeStamp != FChangeStamp ||
      info.Position.Count <= 0)
    return;
  IndexPositionCache.IndexID = FIndexDef->ObjectID();
  IndexPositionCache.TableState = TableState;
  IndexPositionCache.RecordID = RecordID;
  if (!IndexPositionCache.Position) IndexPositionCache.Position = std::make_unique<TQVTKeyPath>();
  IndexPositionCache.Position->Assign(info.Position);
  IndexPositionCache.Position->IndexState = FTreeStamp;
}

void TQVTBTreeRecordIndex::SnapshotLeaf(int32_t SessionID, int32_t TableState,
                                        const TQVTBTreePage& Leaf) {
  TQVTLeafSnapshot& snap = FLeafSnapshot;
  constexpr int32_t kRef = TQVTPageItemID::kEncodedLength;
  const int32_t count = Leaf.EntryCount();
  // Invalid until all fields are written, so that a failed resize cannot leave a half-filled copy
  // that passes the checks.
  snap.Valid = false;
  snap.References.resize(static_cast<size_t>(count) * kRef);
  for (int32_t i = 0; i < count; ++i)
    std::memcpy(snap.References.data() + i * kRef, Leaf.GetPReference(i), kRef);
  snap.SessionID = SessionID;
  snap.TableState = TableState;
  snap.TreeStamp = FTreeStamp;
  snap.ChangeStamp = FChangeStamp;
  snap.PageNo = Leaf.PageNo();
  snap.EntryCount = count;
  snap.Valid = true;
}

// Returns false when the step cannot be decided from the snapshot, including when the target lies
// off the leaf; Info and Cache are untouched then. True means the step was taken and Info holds
// the outcome, which may be a failed read.
bool TQVTBTreeRecordIndex::StepInSnapshot(int32_t SessionID, TQVTNavigationInfo& Info,
                                          TQVTIndexPositionCache* Cache, int32_t TableState,
                                          bool Forward) {
  if (!CacheStandsFor(Info, Cache, TableState) ||
      !SnapshotNamesCachedRecord(SessionID, Info, *Cache, TableState))
    return false;
  TQVTKeyPath& path = *Cache->Position;
  TQVTKeyPathItem& last = path.Items[path.Count - 1];
  const int32_t target = last.EntryNo + (Forward ? 1 : -1);
  if (target < 0 || target >= FLeafSnapshot.EntryCount) return false;
  ReadRecordOf(SessionID, FLeafSnapshot.References.data() + target * TQVTPageItemID::kEncodedLength,
               Info);
  // The cache's index, table state and tree stamp are those it was checked
  // against; only the entry and record move on.
  if (Info.GetRecordResult == grrOK) {
    last.EntryNo = target;
    Cache->RecordID = Info.RecordID;
  }
  return true;
}

// Fills Info for the record that an entry names. With RecordIDOnly the ID is enough and the record
// itself is not read, so grrOK then says nothing about whether the record can be read.
void TQVTBTreeRecordIndex::ReadRecordOf(int32_t SessionID, const uint8_t* Reference,
                                        TQVTNavigationInfo& Info) {
  Info.FirstPosition = false;
  Info.LastPosition = false;
  Info.RecordID = TQVTPageItemID::DecodeFrom(Reference);
  TQVTBaseRecordManager* records = RecordManager();
  if (records == nullptr) {
    Info.GetRecordResult = grrError;
    return;
  }
  if (Info.RecordIDOnly) {
    Info.GetRecordResult = grrOK;
  } else {
    // The record manager gets a request of its own, with no index and in current mode, so that it
    // reads by ID and does not navigate again. It shares the caller's buffer, so the data arrives
    // there directly.
    TQVTNavigationInfo read;
    read.GetRecordMode = grmCurrent;
    read.IndexID = -1;
    read.RecordID = Info.RecordID;
    read.RecordBuffer = Info.RecordBuffer;
    records->GetRecordBuffer(SessionID, read);
    Info.GetRecordResult = read.GetRecordResult;
  }
}

// Pass Reference when the entry's reference is already at hand; with null it costs another read of
// the entry at Position. The cache is renewed only on grrOK, so it does not move to a record that
// was not delivered.
void TQVTBTreeRecordIndex::ReadRecordAt(int32_t SessionID, const TQVTKeyPath& Position,
                                        TQVTNavigationInfo& Info, TQVTIndexPositionCache* Cache,
                                        int32_t TableState, const uint8_t* Reference) {
  uint8_t ref[TQVTPageItemID::kEncodedLength];
  if (Reference != nullptr)
    std::memcpy(ref, Reference, sizeof ref);
  else
    Tree().ReadEntry(SessionID, Position, nullptr, ref, kErrReadEmptyPosition);
  ReadRecordOf(SessionID, ref, Info);
  if (Info.GetRecordResult == grrOK && Cache != nullptr) {
    Cache->IndexID = FIndexDef->ObjectID();
    Cache->TableState = TableState;
    Cache->RecordID = Info.RecordID;
    if (!Cache->Position) Cache->Position = std::make_unique<TQVTKeyPath>();
    Cache->Position->Assign(Position);
    Cache->Position->IndexState = FTreeStamp;
  }
}

// Steps one record from the place in Info, trying the cheapest way first: the leaf snapshot, then
// the cached path, then a search by key. That last way needs the current record's values in
// Info.RecordBuffer. Any mode other than grmNext that gets past the first check steps backward.
void TQVTBTreeRecordIndex::GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& Info,
                                           TQVTIndexPositionCache* Cache, int32_t TableState) {
  if (Info.GetRecordMode == grmCurrent) QVTRaise(kErrCurrentModeForIndex, kMsgCurrentModeForIndex);
  RequireRoot(kErrNoRootNavigation);
  const bool next = Info.GetRecordMode == grmNext;
  // A step along the leaf of the last snapshot moves the cached place
  // itself: no path is copied, no page pinned.
  if (!Info.FirstPosition && !Info.LastPosition &&
      StepInSnapshot(SessionID, Info, Cache, TableState, next))
    return;
  TQVTBTree tree = Tree();
  // Running off an end is noted in the position flags. After grrEOF LastPosition is set, so the
  // next backward step begins at the last entry; after grrBOF a forward step begins at the first.
  auto atEnd = [&] {
    Info.GetRecordResult = next ? grrEOF : grrBOF;
    Info.FirstPosition = !next;
    Info.LastPosition = next;
  };
  TQVTKeyPath position;
  if (Info.FirstPosition || Info.LastPosition) {
    // From before the first entry only a forward step leads into the index,
    // from after the last only a backward one.
    if (Info.FirstPosition != next) return atEnd();
    const bool found =
        next ? tree.FirstPosition(SessionID, position) : tree.LastPosition(SessionID, position);
    if (!found) return atEnd();
  } else {
    uint8_t nextRef[TQVTPageItemID::kEncodedLength];
    bool steppedOnLeaf = false;
    if (!TakeCachedPosition(SessionID, Info, Cache, TableState, next, position, nextRef,
                            steppedOnLeaf)) {
      // Only this search compares keys (the cached path and the ends do not).
      TQVTKeyStateGuard guard(*FKeyRef);
      const uint8_t* key = MakeKey(Info.RecordBuffer);
      const TQVTEncodedID ref(Info.RecordID);
      if (!tree.FindEntry(SessionID, key, ref.Bytes, position)) {
        // The current record has no entry under the values in its buffer, so there is no place to
        // step from. GetClosestRecordBuffer is the way to go on from such a record.
        Info.GetRecordResult = grrError;
        return;
      }
    }
    if (steppedOnLeaf) return ReadRecordAt(SessionID, position, Info, Cache, TableState, nextRef);
    const bool stepped =
        next ? tree.NextPosition(SessionID, position, kErrStepEmptyPosition, kErrNextLinkMissing)
             : tree.PriorPosition(SessionID, position, kErrStepEmptyPosition, kErrPriorLinkMissing);
    if (!stepped) return atEnd();
  }
  ReadRecordAt(SessionID, position, Info, Cache, TableState, nullptr);
}

// Moves to the neighbour of a record that may no longer have an entry, with grmNext to the one
// after it and otherwise to the one before. The record's key and ID decide the place, so both must
// still be given.
void TQVTBTreeRecordIndex::GetClosestRecordBuffer(int32_t SessionID, TQVTNavigationInfo& Info,
                                                  TQVTIndexPositionCache* Cache,
                                                  int32_t TableState) {
  RequireRoot(kErrNoRootClosest);
  TQVTKeyStateGuard guard(*FKeyRef);
  const bool next = Info.GetRecordMode == grmNext;
  TQVTKeyPath position;
  if (!FindNeighbour(SessionID, Info.RecordBuffer, Info.RecordID, next, position)) {
    Info.GetRecordResult = next ? grrEOF : grrBOF;
    Info.FirstPosition = !next;
    Info.LastPosition = next;
    return;
  }
  ReadRecordAt(SessionID, position, Info, Cache, TableState, nullptr);
}

// --- record numbers ----------------------------------------------------------------------

int64_t TQVTBTreeRecordIndex::GetRecNoByRecordID(int32_t SessionID, TQVTPageItemID RecordID,
                                                 const uint8_t* RecordBuffer) {
  TQVTKeyPath position;
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, &position)) return -1;
  return Tree().CountEntriesBefore(SessionID, position) + 1;
}

// Record numbers count from 1 in index order. The leaves are passed one by one, adding up their
// entry counts, so the cost grows with the number of leaves before the record.
TQVTPageItemID TQVTBTreeRecordIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
  RequireRoot(kErrNoRootPosition);
  TQVTBTree tree = Tree();
  TQVTKeyPath first;
  if (!tree.FirstPosition(SessionID, first)) QVTRaise(kErrRecNoOnEmptyIndex, kMsgRecNoOnEmptyIndex);
  if (RecNo < 1) QVTRaise(kErrInvalidRecNo, kMsgInvalidRecNo, RecNo);
  int64_t before = 0;
  bool found = false;
  TQVTPageItemID result;
  tree.ForEachLeaf(SessionID, true, [&](TQVTBTreePage& leaf) {
    const int32_t count = leaf.EntryCount();
    // With leaves of 3 and 4 entries, RecNo 5 is not within the first 3, so before becomes 3. In
    // the second leaf 5 <= 7 holds, and entry 5 - 3 - 1 = 1, the second one there, is the result.
    if (RecNo <= before + count) {
      result =
          TQVTPageItemID::DecodeFrom(leaf.GetPReference(static_cast<int32_t>(RecNo - before - 1)));
      found = true;
      return false;
    }
    before += count;
    return true;
  });
  if (!found) QVTRaise(kErrRecNoBeyondCount, kMsgRecNoBeyondCount);
  return result;
}

// Goes down from the root by the entry numbers of the path alone; the page numbers stored in it
// are not used.
void TQVTBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t SessionID,
                                                      const TQVTKeyPath& IndexPos,
                                                      TQVTPageItemID& RecordID) {
  RequireRoot(kErrNoRootPosition);
  if (IndexPos.Count <= 0 || IndexPos.Count > TQVTKeyPath::kMaxLevels)
    QVTRaise(kErrReadEmptyPosition, kMsgInvalidPosition);
  TQVTPageManager& manager = IndexPageManager();
  auto page = TQVTBTreePage::GetIndexPage(manager, *FKeyRef, SessionID, FIndexDef->RootPageNo());
  for (int32_t level = 0;; ++level) {
    const int32_t entry = IndexPos.Items[level].EntryNo;
    const bool last = level == IndexPos.Count - 1;
    // Only the last level of the path may be a leaf: for a path of 3 levels, levels 0 and 1 must
    // be inner pages and level 2 a leaf. A path whose depth or entry numbers no longer fit the
    // tree raises here.
    if (page->IsLeaf() != last || entry < 0 || entry >= page->EntryCount())
      QVTRaise(kErrReadEmptyPosition, kMsgInvalidPosition);
    if (last) {
      RecordID = TQVTPageItemID::DecodeFrom(page->GetPReference(entry));
      TQVTBTreePage::PutIndexPage(page);
      return;
    }
    // The child's number is read from the parent, so the parent is given back only after the child
    // has been fetched.
    auto child =
        TQVTBTreePage::GetIndexPage(manager, *FKeyRef, SessionID, page->ChildPageNo(entry));
    TQVTBTreePage::PutIndexPage(page);
    page = std::move(child);
  }
}

int32_t TQVTBTreeRecordIndex::GetMaxEntriesPerPage() {
  if (!FKeyRef) QVTRaise(kErrNoRootPosition, kMsgInvalidPageNumber);
  // The division drops the remainder: 4000 data bytes and 30 bytes for key and reference together
  // give 133.
  return IndexPageManager().PageDataSize() /
         (FKeyRef->ShortKeySize() + TQVTBTreePage::kNodeReferenceSize);
}

// --- distinct ----------------------------------------------------------------------------

void TQVTBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t SessionID,
                                                       TQVTIndexPositionBitmap* Bitmap,
                                                       int32_t DistinctFieldCount) {
  if (Bitmap == nullptr) QVTRaise(kErrDistinctWithoutBitmap, kMsgPointerIsNil);
  RequireRoot(kErrNoRootPosition);
  TQVTKeyStateGuard guard(*FKeyRef);
  // Only the leading key fields take part in the comparison, and a count outside 0 to PartCount is
  // brought into that range. The guard restores the full comparison at the end.
  FKeyRef->SetCompareFieldCount(std::clamp(DistinctFieldCount, 0, FKeyRef->PartCount()));
  TQVTBTree tree = Tree();
  TQVTKeyPath position;
  if (!tree.FirstPosition(SessionID, position)) return;
  const int32_t objectID = FIndexDef->ObjectID();
  std::vector<uint8_t> keptKey(FEntryKey.size());
  uint8_t keptRef[TQVTPageItemID::kEncodedLength];
  uint8_t ref[TQVTPageItemID::kEncodedLength];
  bool haveKept = false;
  do {
    // In a do-while loop, continue goes to the condition, so the step to the next position still
    // takes place.
    if (!Bitmap->IsRecordVisible(objectID, position)) continue;
    tree.ReadEntry(SessionID, position, FEntryKey.data(), ref, kErrReadEmptyPosition);
    // Entries with equal leading fields are neighbours in index order, so comparing with the last
    // kept entry is enough. For one distinct field, (A,1), (A,2), (B,1) keeps the first and third
    // and hides the second. Hidden or filtered entries do not replace the kept one.
    if (haveKept && FKeyRef->CompareShortKeys(keptKey.data(), FEntryKey.data(), true, SessionID,
                                              keptRef, ref) == 0) {
      Bitmap->HideRecord(objectID, position);
    } else {
      std::memcpy(keptKey.data(), FEntryKey.data(), keptKey.size());
      std::memcpy(keptRef, ref, sizeof keptRef);
      haveKept = true;
    }
  } while (tree.NextPosition(SessionID, position, kErrStepEmptyPosition, kErrNextLinkMissing));
}

// --- range walks -------------------------------------------------------------------------

std::unique_ptr<TQVTIndexSearchInfo> TQVTBTreeRecordIndex::CreateSearchInfo() {
  return std::make_unique<TQVTBTreeSearchInfo>();
}

void TQVTBTreeRecordIndex::FreeSearchInfo(std::unique_ptr<TQVTIndexSearchInfo>& SearchInfo) {
  SearchInfo.reset();
}

// Finds the first or last entry that meets a condition. The key is made from the whole record
// buffer, and the field count and partial compare then narrow what is compared. If the search
// raises, the closing reset is skipped, so callers hold a TQVTKeyStateGuard.
bool TQVTBTreeRecordIndex::FindByConditionOf(int32_t SessionID,
                                             const TQVTScanSearchCondition& Condition, bool First,
                                             TQVTKeyPath& Position, uint8_t* FoundReference) {
  // A buffer size of zero or less means that the size is not checked. A positive size has to cover
  // the bytes the key ref reads, or making the key would run past the buffer's end.
  if (Condition.KeyRecordBuffer == nullptr ||
      (Condition.KeyRecordBufferSize > 0 && Condition.KeyRecordBufferSize < FRecordBytesNeeded))
    QVTRaise(kErrInvalidSearchParams, kMsgInvalidSearchParams);
  FKeyRef->ResetCompareState();
  const uint8_t* key = MakeKey(Condition.KeyRecordBuffer);
  FKeyRef->SetCompareFieldCount(std::clamp(Condition.KeyFieldCount, 0, FKeyRef->PartCount()));
  FKeyRef->SetPartialCompare(Condition.KeyRecordBuffer, Condition.PartialCompare);
  const bool found =
      Tree().FindByCondition(SessionID, First, key, Condition.Condition, Position, FoundReference);
  FKeyRef->ResetCompareState();
  return found;
}

// Delivers one record of a range per call and returns false when none is left. SearchInfo carries
// the position, the end bound and the direction between calls. RecordID and RecordBuffer must
// describe the current record when the walk goes on from it, at the first call without Restart or
// after the tree has changed.
bool TQVTBTreeRecordIndex::FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                                      const TQVTScanSearchCondition* Start,
                                      const TQVTScanSearchCondition* End,
                                      const uint8_t* RecordBuffer, TQVTPageItemID& RecordID,
                                      TQVTIndexSearchInfo* SearchInfo) {
  if (SearchInfo == nullptr) QVTRaise(kErrFindWithoutSearchInfo, kMsgPointerIsNil);
  // The search info must be this index kind's (a type test, no cast search).
  auto* info = typeid(*SearchInfo) == typeid(TQVTBTreeSearchInfo)
                   ? static_cast<TQVTBTreeSearchInfo*>(SearchInfo)
                   : nullptr;
  // Restart needs a search info that has not delivered a record yet; a new walk takes a new one.
  if (info == nullptr || (Restart && info->Started))
    QVTRaise(kErrInvalidSearchParams, kMsgInvalidSearchParams);
  RequireRoot(kErrNoRootPosition);
  TQVTKeyStateGuard guard(*FKeyRef);
  TQVTBTree tree = Tree();
  // The direction of the first successful call stays in force, since the saved end bound was
  // looked up for it.
  const bool forward = info->Started ? info->GoForward : GoForward;
  TQVTKeyPath& position = info->Position;
  bool needStep = true;
  // The reference at the range start, copied by the search that found it.
  uint8_t startRef[TQVTPageItemID::kEncodedLength];
  bool haveRef = false;
  // After a change the saved paths may point at other entries, so both the position and the end
  // bound are looked up again.
  const bool moved =
      info->Started && (info->TreeStamp != FTreeStamp || info->ChangeStamp != FChangeStamp);

  // The end bound. An entry found as the first of its own range lies within
  // that range, so the far end of it is only looked for before a step.
  const TQVTScanSearchCondition* endCondition = End != nullptr ? End : Start;
  // Looks for the end from the opposite side. With keys 10, 20, 20, 30 and an equal condition on
  // 20, a forward walk starts at the second entry and ends at the third. False means that no entry
  // meets the end condition.
  auto fixEnd = [&]() -> bool {
    info->EndPending = false;
    info->HasEndPosition = false;
    if (endCondition == nullptr) return true;
    if (!FindByConditionOf(SessionID, *endCondition, !forward, info->EndPosition)) return false;
    info->HasEndPosition = true;
    return true;
  };

  if (!info->Started || moved) {
    // Where the walk starts (or, after a change of the tree, goes on).
    const bool restart = Restart && !info->Started;
    bool atRangeStart = false;
    if (Start != nullptr) {
      TQVTKeyPath rangeStart;
      if (!FindByConditionOf(SessionID, *Start, forward, rangeStart, startRef)) return false;
      if (restart) {
        position.Assign(rangeStart);
        needStep = false;
        atRangeStart = true;
        haveRef = true;
      } else {
        TQVTKeyPath current;
        bool currentStep;
        if (!PositionAtCurrent(SessionID, RecordID, RecordBuffer, forward, current, currentStep))
          return false;
        // A current record outside the near end of the range is moved to its start. In a forward
        // walk over 10 to 20, a record at 5 goes to the start entry, which is delivered without a
        // step; one at 12 keeps its place and the walk goes on from there.
        const int32_t c = current.Compare(rangeStart);
        if (forward ? c >= 0 : c <= 0) {
          position.Assign(current);
          needStep = currentStep;
        } else {
          position.Assign(rangeStart);
          needStep = false;
          atRangeStart = true;
          haveRef = true;
        }
      }
    } else if (restart) {
      const bool found = forward ? tree.FirstPosition(SessionID, position)
                                 : tree.LastPosition(SessionID, position);
      if (!found) return false;
      needStep = false;
    } else if (!PositionAtCurrent(SessionID, RecordID, RecordBuffer, forward, position, needStep)) {
      return false;
    }
    // Putting off the end search spares it when only the first record is wanted. With a separate
    // End the start may already lie beyond it, so that bound is needed at once.
    if (atRangeStart && End == nullptr) {
      info->HasEndPosition = false;
      info->EndPending = true;
    } else if (!fixEnd()) {
      return false;
    }
  } else if (info->EndPending && !fixEnd()) {
    return false;
  }

  if (needStep) {
    const bool stepped =
        forward
            ? tree.NextPosition(SessionID, position, kErrStepEmptyPosition, kErrNextLinkMissing)
            : tree.PriorPosition(SessionID, position, kErrStepEmptyPosition, kErrPriorLinkMissing);
    if (!stepped) return false;
  }
  // The end entry itself still belongs to the range; only a position past it ends the walk.
  if (info->HasEndPosition) {
    const int32_t c = position.Compare(info->EndPosition);
    if (forward ? c > 0 : c < 0) return false;
  }
  // startRef belongs to the range start, so after a step, or when the position came from
  // elsewhere, the reference has to be read again.
  if (needStep || !haveRef)
    tree.ReadEntry(SessionID, position, nullptr, startRef, kErrReadEmptyPosition);
  RecordID = TQVTPageItemID::DecodeFrom(startRef);
  // Set only once a record has been found, so a first call that returns false leaves the search
  // info open to another Restart.
  if (!info->Started) {
    info->GoForward = forward;
    info->Started = true;
  }
  // The position is valid for the tree as it is now; the next call compares these stamps to see
  // whether it still is.
  info->TreeStamp = FTreeStamp;
  info->ChangeStamp = FChangeStamp;
  return true;
}

// --- comparisons and estimates -----------------------------------------------------------

int32_t TQVTBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1,
                                                          const uint8_t* Buffer2,
                                                          int32_t IndexFieldCount) {
  if (!FKeyRef) QVTRaise(kErrNoRootPosition, kMsgInvalidPageNumber);
  TQVTKeyStateGuard guard(*FKeyRef);
  TQVTKeyBuffer key1(FKeyRef->FullKeySize()), key2(FKeyRef->FullKeySize());
  FKeyRef->MakeFullKeyFromRecordBuffer(Buffer1, key1.Data());
  FKeyRef->MakeFullKeyFromRecordBuffer(Buffer2, key2.Data());
  FKeyRef->SetCompareFieldCount(std::clamp(IndexFieldCount, 0, FKeyRef->PartCount()));
  return FKeyRef->CompareFullKeys(key1.Data(), key2.Data());
}

int32_t TQVTBTreeRecordIndex::CompareConditions(const TQVTScanSearchCondition* Condition1,
                                                const TQVTScanSearchCondition* Condition2) {
  if (Condition1 == nullptr) return 0;
  switch (Condition1->Condition) {
    case scGreater:
    case scGreaterEqual:
      return -1;
    case scLower:
    case scLowerEqual:
      return 1;
    default:
      return 0;
  }
}

int64_t TQVTBTreeRecordIndex::GetApproxRangeRecordCount(
    int32_t SessionID, int64_t TableRecordCount, const TQVTScanSearchCondition* RangeCondition1,
    const TQVTScanSearchCondition* RangeCondition2) {
  RequireRoot(kErrNoRootRangeCount);
  if (RangeCondition1 == nullptr) RangeCondition1 = RangeCondition2;
  if (RangeCondition2 == nullptr) RangeCondition2 = RangeCondition1;
  if (RangeCondition1 == nullptr || TableRecordCount <= 0) return 0;
  TQVTKeyStateGuard guard(*FKeyRef);
  const bool firstIsLower = CompareConditions(RangeCondition1, RangeCondition2) < 0;
  const TQVTScanSearchCondition& lower = firstIsLower ? *RangeCondition1 : *RangeCondition2;
  const TQVTScanSearchCondition& upper = firstIsLower ? *RangeCondition2 : *RangeCondition1;
  TQVTKeyPath low, high;
  if (!FindByConditionOf(SessionID, lower, true, low)) return 0;
  if (!FindByConditionOf(SessionID, upper, false, high)) return 0;
  const double f1 = low.GetApproxRecNoInPercents();
  const double f2 = high.GetApproxRecNoInPercents();
  const double estimate = std::round((f2 - f1) * static_cast<double>(TableRecordCount));
  if (!(estimate > 0)) return 0;
  if (estimate >= static_cast<double>(TableRecordCount)) return TableRecordCount;
  return static_cast<int64_t>(estimate);
}

// --- uniqueness --------------------------------------------------------------------------

bool TQVTBTreeRecordIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
  RequireRoot(kErrNoRootUniqueness);
  if (!FIndexDef->Unique() && !FIndexDef->Primary()) return true;
  TQVTKeyStateGuard guard(*FKeyRef);
  const uint8_t* key = MakeKey(RecordBuffer);
  TQVTKeyPath position;
  return !Tree().FindByCondition(SessionID, true, key, scEqual, position);
}

bool TQVTBTreeRecordIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
  if (CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, FKeyRef->PartCount()) == 0)
    return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

// --- maintenance -------------------------------------------------------------------------

void TQVTBTreeRecordIndex::InsertEntry(int32_t SessionID, const uint8_t* RecordBuffer,
                                       TQVTPageItemID RecordID) {
  TQVTKeyStateGuard guard(*FKeyRef);
  const uint8_t* key = MakeKey(RecordBuffer);
  const TQVTEncodedID ref(RecordID);
  Tree().Insert(SessionID, key, ref.Bytes);
  ++FChangeStamp;
}

void TQVTBTreeRecordIndex::InsertRecord(TQVTIndexCursor* Cursor) {
  RequireRoot(kErrNoRootInsert);
  if (Cursor == nullptr) QVTRaise(kErrNilIndexArgument, kMsgNilPointerOccured);
  InsertEntry(Cursor->SessionID(), Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID());
}

void TQVTBTreeRecordIndex::DeleteRecord(TQVTIndexCursor* Cursor) {
  RequireRoot(kErrNoRootInsert);
  if (Cursor == nullptr) QVTRaise(kErrNilIndexArgument, kMsgNilPointerOccured);
  TQVTKeyStateGuard guard(*FKeyRef);
  const uint8_t* key = MakeKey(Cursor->CurrentRecordBuffer());
  const TQVTEncodedID ref(Cursor->CurrentRecordID());
  ++FChangeStamp;
  if (!Tree().Delete(Cursor->SessionID(), key, ref.Bytes))
    QVTRaise(kErrDeleteEntryNotFound, kMsgEntryNotFound);
}

void TQVTBTreeRecordIndex::UpdateRecord(TQVTIndexCursor* Cursor, bool BeforeNewRecordIsStored) {
  RequireRoot(kErrNoRootInsert);
  if (Cursor == nullptr) QVTRaise(kErrNilIndexArgument, kMsgNilPointerOccured);
  {
    // Any difference of the key bytes counts, so that the stored key always
    // holds the record's own bytes.
    FKeyRef->MakeFullKeyFromRecordBuffer(Cursor->EditRecordBuffer(), FOldFullKey.data());
    FKeyRef->MakeFullKeyFromRecordBuffer(Cursor->CurrentRecordBuffer(), FNewFullKey.data());
    if (std::memcmp(FOldFullKey.data(), FNewFullKey.data(),
                    static_cast<size_t>(FKeyRef->FullKeySize())) == 0)
      return;
  }
  if (!BeforeNewRecordIsStored) {
    InsertEntry(Cursor->SessionID(), Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID());
    return;
  }
  TQVTKeyStateGuard guard(*FKeyRef);
  const uint8_t* key = MakeKey(Cursor->EditRecordBuffer());
  const TQVTEncodedID ref(Cursor->CurrentRecordID());
  ++FChangeStamp;
  if (!Tree().Delete(Cursor->SessionID(), key, ref.Bytes))
    QVTRaise(kErrUpdateEntryNotFound, kMsgEntryNotFound);
}

}  // namespace qvt
