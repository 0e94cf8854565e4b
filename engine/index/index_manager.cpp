/*
 * Manages the indexes of one table: a list of definitions, and a list of open index objects that
 * are made from those definitions on first use. Callers name an index by object ID; OpenIndex
 * turns the ID into an object, and navigation, maintenance, emptying and dropping go through it.
 * Each open object works on its own copy of the definition, so a root page change or a field
 * rename has to reach both copies. Every definition also carries a table state, which
 * SynchronizeTemporaryIndexes compares with the record manager's to find temporary indexes that
 * must be rebuilt.
 */
#include "engine/index/index_manager.h"

#include "engine/core/exception.h"
#include "engine/index/btree_record_index.h"
#include "engine/index/index_errors.h"
#include "engine/index/index_table.h"
#include "engine/index/record_manager.h"
#include "engine/meta/field_def.h"
#include "platform/os/guid.h"
#include "platform/text/name_compare.h"

namespace qvt {
namespace {

// Names of temporary indexes are this prefix followed by a new GUID string.
constexpr const char* kTemporaryIndexPrefix = "TEMPORARY_INDEX_";

}  // namespace

// A null table is accepted and leaves the page manager null; the operations that need the table or
// its records test for it themselves.
TQVTBaseIndexManager::TQVTBaseIndexManager(TQVTIndexTable* aTableData,
                                           TQVTPageManager* TempPageManager)
    : FTableData(aTableData),
      FIndexDefs(std::make_unique<TQVTIndexDefs>()),
      FPageManager(aTableData ? aTableData->PageManager() : nullptr),
      FTemporaryPageManager(TempPageManager) {}

// Closes the open indexes one by one, last opened first, while the manager they point back to
// still has its members.
TQVTBaseIndexManager::~TQVTBaseIndexManager() {
  while (!FOpenIndexList.empty()) FOpenIndexList.pop_back();
}

// --- metadata ----------------------------------------------------------------------------

void TQVTBaseIndexManager::LoadMetadata(TQVTStream* Stream) { FIndexDefs->LoadFromStream(Stream); }

void TQVTBaseIndexManager::SaveMetadata(TQVTStream* Stream) const {
  FIndexDefs->SaveToStream(Stream);
}

// Replaces the definitions only; no index is built until CreateIndexesByIndexDefs or a similar
// call does so.
void TQVTBaseIndexManager::CreateIndexDefs(const TQVTIndexDefs& aIndexDefs) {
  FIndexDefs->Assign(aIndexDefs);
}

// Pages of a temporary index go to the temporary page manager when there is one. Other indexes, an
// index without a definition yet, and temporary ones lacking that manager use the table's page
// manager.
TQVTPageManager* TQVTBaseIndexManager::GetPageManager(const TQVTIndex& Index) const {
  if (Index.HasIndexDef() && Index.IndexDef().Temporary() && FTemporaryPageManager != nullptr)
    return FTemporaryPageManager;
  return FPageManager;
}

// Gives 0 when there is no table or no record manager, so a temporary index created then is
// stamped with 0.
int32_t TQVTBaseIndexManager::RecordManagerTableState() const {
  TQVTBaseRecordManager* records = FTableData ? FTableData->RecordManager() : nullptr;
  return records ? records->TableState() : 0;
}

// --- finding and creating ----------------------------------------------------------------

int32_t TQVTBaseIndexManager::FindIndex(const std::vector<std::string>* FieldNames,
                                        const std::vector<std::string>* AscDescList,
                                        const std::vector<std::string>* CaseSensitivityList,
                                        int32_t SessionID, const TQVTFieldDefs& FieldDefs) const {
  return FIndexDefs->FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs);
}

bool TQVTBaseIndexManager::IsIndexExists(const std::vector<std::string>* FieldNames,
                                         const std::vector<std::string>* AscDescList,
                                         const std::vector<std::string>* CaseSensitivityList,
                                         int32_t SessionID, const TQVTFieldDefs& FieldDefs) const {
  return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs) != -1;
}

// Gives the definition a new object ID, lists a copy of it and builds the index. Returns the new
// ID; on failure the list is left without the entry and the exception goes on to the caller.
int32_t TQVTBaseIndexManager::CreateIndex(TQVTIndexCursor* Cursor, TQVTIndexDef& IndexDef) {
  if (FTableData == nullptr) QVTRaise(kErrKeyWithoutFieldManager, kMsgPointerIsNil);
  IndexDef.SetObjectID(FTableData->GetNewObjectId());
  auto copy = std::make_unique<TQVTIndexDef>();
  copy->Assign(IndexDef);
  // The raw pointer stays usable after ownership moves into the list, and identifies this entry
  // for the update or removal below.
  TQVTIndexDef* listed = copy.get();
  FIndexDefs->InternalAdd(std::move(copy));
  try {
    // This object serves only the build and is not put in the open list; a later OpenIndex makes
    // its own from the listed definition.
    TQVTBTreeRecordIndex index(this);
    index.CreateIndex(Cursor, IndexDef);
    // The build takes IndexDef by reference and may change it, so the listed copy is refreshed
    // afterwards.
    listed->Assign(IndexDef);
  } catch (...) {
    // Searches by pointer rather than by a remembered position, so only the entry added here is
    // removed.
    for (int32_t i = FIndexDefs->Count() - 1; i >= 0; --i)
      if (FIndexDefs->Items(i) == listed) FIndexDefs->Delete(i);
    throw;
  }
  return IndexDef.ObjectID();
}

int32_t TQVTBaseIndexManager::CreateTemporaryIndex(
    TQVTIndexCursor* Cursor, const std::vector<std::string>& FieldNamesList,
    const std::vector<std::string>& AscDescList,
    const std::vector<std::string>& CaseSensitivityList) {
  TQVTIndexDef def;
  std::string name;
  // Draws another GUID for as long as a listed definition already has the name.
  do {
    name = kTemporaryIndexPrefix + NewGuidString();
  } while (FIndexDefs->GetDefByName(name) != nullptr);
  def.SetName(name);
  def.SetTemporary(true);
  def.SetIndexType(itBTree);
  def.SetUnique(false);
  def.SetPrimary(false);
  def.AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
  // The session matters later: SynchronizeTemporaryIndexes rebuilds an index only for a cursor of
  // the same session. Without a cursor the definition gets session -2.
  def.SetSessionID(Cursor ? Cursor->SessionID() : -2);
  // Stamped before CreateIndex copies the definition, so the listed entry starts at the state of
  // the records it is built from.
  def.SetTableState(RecordManagerTableState());
  return CreateIndex(Cursor, def);
}

int32_t TQVTBaseIndexManager::FindOrCreateIndex(TQVTIndexCursor* Cursor,
                                                const std::vector<std::string>& FieldNamesList,
                                                const std::vector<std::string>& AscDescList,
                                                const std::vector<std::string>& CaseSensitivityList,
                                                bool& IsCreated) {
  // Set to true only after the creation has succeeded, so it stays false if an exception leaves
  // this method.
  IsCreated = false;
  if (Cursor == nullptr) QVTRaise(kErrNilIndexArgument, kMsgNilPointerOccured);
  int32_t id = FindIndex(&FieldNamesList, &AscDescList, &CaseSensitivityList, Cursor->SessionID(),
                         Cursor->FieldDefs());
  if (id == -1) {
    id = CreateTemporaryIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList);
    IsCreated = true;
  }
  return id;
}

void TQVTBaseIndexManager::CreateIndexesByIndexDefs(TQVTIndexCursor* Cursor) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TQVTBTreeRecordIndex index(this);
    // The listed definition itself is passed, so whatever the build changes in it lands in the
    // list. Object IDs are kept, unlike in CreateIndex.
    index.CreateIndex(Cursor, *FIndexDefs->Items(i));
  }
}

// --- open, close, drop, empty --------------------------------------------------------------

TQVTIndex* TQVTBaseIndexManager::FindOpenIndex(int32_t IndexID) const {
  for (const auto& index : FOpenIndexList)
    if (index->IndexDef().ObjectID() == IndexID) return index.get();
  return nullptr;
}

// Returns the open object for the ID, opening it on first use; an ID without a definition raises
// an error. The manager owns the result, and the pointer is valid until CloseIndex is called for
// that ID.
TQVTIndex* TQVTBaseIndexManager::OpenIndex(int32_t IndexID) {
  if (TQVTIndex* open = FindOpenIndex(IndexID)) return open;
  TQVTIndexDef* def = static_cast<TQVTIndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
  if (def == nullptr) QVTRaise(kErrIndexNotFound, kMsgIndexNotFound);
  auto index = std::make_unique<TQVTBTreeRecordIndex>(this);
  index->OpenIndex(*def);
  FOpenIndexList.push_back(std::move(index));
  return FOpenIndexList.back().get();
}

void TQVTBaseIndexManager::CloseIndex(int32_t IndexID) {
  for (auto it = FOpenIndexList.begin(); it != FOpenIndexList.end(); ++it) {
    if ((*it)->IndexDef().ObjectID() == IndexID) {
      // Taken out of the list before it is destroyed, so the list no longer holds the object when
      // its destructor runs.
      std::unique_ptr<TQVTIndex> closing = std::move(*it);
      FOpenIndexList.erase(it);
      return;
    }
  }
}

// The pages are released first, since that needs the open object and its definition; only then are
// the object and the listed definition removed.
void TQVTBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
  OpenIndex(IndexID)->DropIndex(SessionID);
  CloseIndex(IndexID);
  const int32_t number = FIndexDefs->GetDefNumberByObjectId(IndexID);
  if (number >= 0) FIndexDefs->Delete(number);
}

// DropIndex removes the definition it handles, so the first entry is a different index on each
// pass until the list is empty.
void TQVTBaseIndexManager::DropAllIndexes(int32_t SessionID) {
  while (FIndexDefs->Count() > 0) DropIndex(SessionID, FIndexDefs->Items(0)->ObjectID());
}

// The definition stays listed, and the next use opens a new object from it.
void TQVTBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
  OpenIndex(IndexID)->EmptyIndex(SessionID);
  CloseIndex(IndexID);
}

void TQVTBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i)
    EmptyIndex(SessionID, FIndexDefs->Items(i)->ObjectID());
}

// --- navigation ----------------------------------------------------------------------------

void TQVTBaseIndexManager::GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                                           TQVTIndexPositionCache* IndexPositionCache,
                                           int32_t TableState) {
  TQVTIndex* index = OpenIndex(NavigationInfo.IndexID);
  // The current record is read to learn whether it still exists (else the
  // walk goes on from the closest entry) and for its key; a step the index
  // takes from a cached entry that still names the record needs neither.
  if (!NavigationInfo.FirstPosition && !NavigationInfo.LastPosition &&
      !index->KnowsCurrentRecord(SessionID, NavigationInfo, IndexPositionCache, TableState)) {
    TQVTBaseRecordManager* records = FTableData ? FTableData->RecordManager() : nullptr;
    if (records == nullptr) QVTRaise(kErrCannotReadRecordForKey, kMsgCannotReadRecordForKey);
    // The probe uses a copy so that the caller's step direction and index ID survive for the real
    // step below.
    TQVTNavigationInfo current = NavigationInfo;
    current.GetRecordMode = grmCurrent;
    // An index ID of -1 asks the record manager for the record itself rather than for a step in an
    // index.
    current.IndexID = -1;
    current.FirstPosition = false;
    current.LastPosition = false;
    records->GetRecordBuffer(SessionID, current);
    if (current.GetRecordResult == grrError) {
      index->GetClosestRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
      return;
    }
  }
  index->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
}

// --- maintenance ---------------------------------------------------------------------------

void TQVTBaseIndexManager::InsertRecord(TQVTIndexCursor* Cursor) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TQVTIndexDef* def = FIndexDefs->Items(i);
    TQVTIndex* index = OpenIndex(def->ObjectID());
    index->InsertRecord(Cursor);
    def->SetTableState(def->TableState() + 1);
    // An insert can give the tree a new root, which the index records in its own copy. The listed
    // definition must follow, or an index reopened from it would start at the old root.
    if (index->IndexDef().RootPageNo() != def->RootPageNo())
      def->SetRootPageNo(index->IndexDef().RootPageNo());
  }
}

void TQVTBaseIndexManager::UpdateRecord(TQVTIndexCursor* Cursor, bool BeforeNewRecordIsStored) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TQVTIndexDef* def = FIndexDefs->Items(i);
    OpenIndex(def->ObjectID())->UpdateRecord(Cursor, BeforeNewRecordIsStored);
    // An update can arrive as two calls, before and after the new record is stored. Only the
    // second advances the state: from 7, the first call leaves 7 and the second makes it 8, so one
    // update counts once.
    if (!BeforeNewRecordIsStored) def->SetTableState(def->TableState() + 1);
  }
}

// Reads the record through the cursor's own buffer before any index is touched, because the
// indexes find their entries by the record's key values. If the record cannot be read, no index
// and no table state changes.
void TQVTBaseIndexManager::DeleteRecord(TQVTIndexCursor* Cursor) {
  if (Cursor == nullptr) QVTRaise(kErrNilIndexArgument, kMsgNilPointerOccured);
  TQVTBaseRecordManager* records = FTableData ? FTableData->RecordManager() : nullptr;
  if (records == nullptr) return;
  TQVTNavigationInfo current;
  current.GetRecordMode = grmCurrent;
  current.IndexID = -1;
  current.RecordID = Cursor->CurrentRecordID();
  current.RecordBuffer = Cursor->CurrentRecordBuffer();
  records->GetRecordBuffer(Cursor->SessionID(), current);
  if (current.GetRecordResult == grrError) return;
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TQVTIndexDef* def = FIndexDefs->Items(i);
    OpenIndex(def->ObjectID())->DeleteRecord(Cursor);
    def->SetTableState(def->TableState() + 1);
  }
}

// Rebuilds the temporary indexes of the cursor's session whose state differs from the table's.
// With the table at 7, an index stamped 5 is rebuilt and stamped 7, while one already at 7 is
// skipped. IsChanged tells whether any was rebuilt.
void TQVTBaseIndexManager::SynchronizeTemporaryIndexes(TQVTIndexCursor* Cursor, bool& IsChanged) {
  IsChanged = false;
  // A rebuild reads the table through the cursor and could lead back here; the flag makes such a
  // nested call return at once with IsChanged false.
  if (FSynchronizingTemporaryIndexes || Cursor == nullptr) return;
  const int32_t state = RecordManagerTableState();
  FSynchronizingTemporaryIndexes = true;
  try {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
      TQVTIndexDef* def = FIndexDefs->Items(i);
      if (!def->Temporary() || def->SessionID() != Cursor->SessionID() ||
          def->TableState() == state)
        continue;
      TQVTIndex* index = OpenIndex(def->ObjectID());
      index->RebuildTemporaryIndex(Cursor);
      // The rebuild drops and refills the tree, so its root may have moved; the listed definition
      // takes it over before being stamped as current.
      def->SetRootPageNo(index->IndexDef().RootPageNo());
      def->SetTableState(state);
      IsChanged = true;
    }
  } catch (...) {
    // Cleared on failure too, otherwise every later call would return without doing anything.
    FSynchronizingTemporaryIndexes = false;
    throw;
  }
  FSynchronizingTemporaryIndexes = false;
}

// Renames matching columns in the listed definitions and in the private copies of open indexes, so
// the latter need not be closed and reopened to see the new name.
void TQVTBaseIndexManager::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  auto rename = [&](TQVTIndexDef& def) {
    for (int32_t c = 0; c < def.ColumnCount(); ++c)
      if (SameName(def.Column(c).FieldName(), FieldName)) def.Column(c).SetFieldName(NewFieldName);
  };
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) rename(*FIndexDefs->Items(i));
  for (const auto& index : FOpenIndexList) rename(index->IndexDef());
}

}  // namespace qvt
