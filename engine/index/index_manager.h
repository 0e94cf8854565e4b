// The index manager of a table.
//
// Every table object owns one TQVTBaseIndexManager. It holds the table's index
// definitions (permanent ones, stored with the table's metadata, and the
// session-private temporary ones that sorting, distinct and searches ask for),
// opens index objects on demand and keeps every index in step with the
// records. All engines use this one class; they differ only in the two page
// managers they hand it: the table's page manager holds the pages of the
// permanent indexes, the temporary page manager those of the temporary ones.
//
// Index objects are opened lazily, one per ObjectID, and stay in the open
// list until CloseIndex, DropIndex or the manager's destruction; emptying an
// index closes its object, so that the next use reopens it from the
// definition.
//
// Change counting. The record manager advances its TableState once per
// stored change; index maintenance advances the TableState of every
// definition it updates. A temporary definition whose TableState equals the
// record manager's has seen every change; SynchronizeTemporaryIndexes
// rebuilds the others.
//
// All operations run under the lock of the database object that owns the
// table. FSynchronizingTemporaryIndexes guards against re-entrance from within
// a rebuild, not against threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index.h"
#include "engine/index/navigation_info.h"
#include "engine/meta/index_def.h"

namespace qvt {

class TQVTFieldDefs;
class TQVTIndexCursor;
class TQVTIndexPositionCache;
class TQVTIndexTable;
class TQVTPageManager;
class TQVTStream;

class TQVTBaseIndexManager {
 public:
  // Create: empty lists; the permanent indexes' pages live in aTableData's
  // page manager, the temporary ones' in TempPageManager (the table's page
  // manager when nil). Neither argument is owned; both must outlive the
  // manager.
  TQVTBaseIndexManager(TQVTIndexTable* aTableData, TQVTPageManager* TempPageManager);
  // Destroy: closes every open index, then frees the lists.
  virtual ~TQVTBaseIndexManager();
  TQVTBaseIndexManager(const TQVTBaseIndexManager&) = delete;
  TQVTBaseIndexManager& operator=(const TQVTBaseIndexManager&) = delete;

  // --- virtual operations, in slot order -------------------------------------
  // Slot 0: reads the index definitions (index_def.h).
  virtual void LoadMetadata(TQVTStream* Stream);
  // Slot 1: writes the index definitions; temporary ones are not written.
  virtual void SaveMetadata(TQVTStream* Stream) const;
  // Slot 2: the definitions become copies of aIndexDefs.
  virtual void CreateIndexDefs(const TQVTIndexDefs& aIndexDefs);

  // --- definitions and index objects ------------------------------------------------
  // The page manager of Index's pages: the temporary one for a temporary
  // definition, else the table's.
  TQVTPageManager* GetPageManager(const TQVTIndex& Index) const;
  // The ObjectID of the first index whose leading columns serve the request
  // (TQVTIndexDefs::FindIndex), -1 when none does.
  int32_t FindIndex(const std::vector<std::string>* FieldNames,
                    const std::vector<std::string>* AscDescList,
                    const std::vector<std::string>* CaseSensitivityList, int32_t SessionID,
                    const TQVTFieldDefs& FieldDefs) const;
  bool IsIndexExists(const std::vector<std::string>* FieldNames,
                     const std::vector<std::string>* AscDescList,
                     const std::vector<std::string>* CaseSensitivityList, int32_t SessionID,
                     const TQVTFieldDefs& FieldDefs) const;
  // Gives IndexDef a new ObjectID, appends a copy of it to the definitions,
  // builds the index (and fills it from the table's records when a cursor is
  // given) and records the root page number in both. On failure the copy is
  // removed again and the error passed on. Answers the ObjectID.
  int32_t CreateIndex(TQVTIndexCursor* Cursor, TQVTIndexDef& IndexDef);
  // Creates a temporary index of the cursor's session named
  // "TEMPORARY_INDEX_" and a new GUID, over the named fields (AssignByNames:
  // "DESC" entries descending, "NO_CASE" entries case-insensitive,
  // MaxIndexedSize 20). Answers its ObjectID.
  int32_t CreateTemporaryIndex(TQVTIndexCursor* Cursor,
                               const std::vector<std::string>& FieldNamesList,
                               const std::vector<std::string>& AscDescList,
                               const std::vector<std::string>& CaseSensitivityList);
  // FindIndex with the cursor's field definitions and session; when no index
  // matches, CreateTemporaryIndex and IsCreated := true.
  int32_t FindOrCreateIndex(TQVTIndexCursor* Cursor, const std::vector<std::string>& FieldNamesList,
                            const std::vector<std::string>& AscDescList,
                            const std::vector<std::string>& CaseSensitivityList, bool& IsCreated);
  // Builds the tree of every definition in list order (the definitions keep
  // their ObjectIDs).
  void CreateIndexesByIndexDefs(TQVTIndexCursor* Cursor);
  // The open index object of IndexID, or nil.
  TQVTIndex* FindOpenIndex(int32_t IndexID) const;
  // The open index object of IndexID, opened now when it is not; a missing
  // definition raises 20018 "Index not found".
  TQVTIndex* OpenIndex(int32_t IndexID);
  // Removes and frees the open object of IndexID, if any.
  void CloseIndex(int32_t IndexID);
  // Releases all pages of the index, closes it and deletes its definition.
  void DropIndex(int32_t SessionID, int32_t IndexID);
  // Drops the first definition until none is left.
  void DropAllIndexes(int32_t SessionID);
  // Removes every entry of the index and closes its object.
  void EmptyIndex(int32_t SessionID, int32_t IndexID);
  void EmptyAllIndexes(int32_t SessionID);

  // --- navigation ----------------------------------------------------------------------
  // One step in the order of index NavigationInfo.IndexID. Unless the step
  // starts at FirstPosition or LastPosition, the current record is read again
  // into NavigationInfo.RecordBuffer first; when it is gone, the step is
  // taken relative to the key still in the buffer (GetClosestRecordBuffer).
  void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                       TQVTIndexPositionCache* IndexPositionCache, int32_t TableState);

  // --- maintenance ---------------------------------------------------------------------
  // Run over every definition, permanent and temporary, in list order, each
  // advancing the definition's TableState (UpdateRecord after the store only).
  void InsertRecord(TQVTIndexCursor* Cursor);
  void UpdateRecord(TQVTIndexCursor* Cursor, bool BeforeNewRecordIsStored);
  // Reads the record (CurrentRecordID) again into the cursor's current
  // record buffer first; when it cannot be read, no index is touched.
  void DeleteRecord(TQVTIndexCursor* Cursor);
  // Rebuilds every temporary index of the cursor's session whose TableState
  // differs from the record manager's; IsChanged tells whether one was.
  // Nothing happens while a synchronisation is already running.
  void SynchronizeTemporaryIndexes(TQVTIndexCursor* Cursor, bool& IsChanged);
  // Renames the field in every index column that names it (names compared
  // ignoring case), in the definitions and in the open indexes' copies.
  void RenameField(std::string_view FieldName, std::string_view NewFieldName);

  // --- properties ----------------------------------------------------------------------
  TQVTIndexDefs& IndexDefs() const { return *FIndexDefs; }
  TQVTIndexTable* TableData() const { return FTableData; }
  TQVTPageManager* PageManager() const { return FPageManager; }
  TQVTPageManager* TemporaryPageManager() const { return FTemporaryPageManager; }
  int32_t OpenIndexCount() const { return static_cast<int32_t>(FOpenIndexList.size()); }

 private:
  // The record manager's TableState (0 without a record manager).
  int32_t RecordManagerTableState() const;

  // Owner; not owned.
  TQVTIndexTable* FTableData;
  std::unique_ptr<TQVTIndexDefs> FIndexDefs;
  std::vector<std::unique_ptr<TQVTIndex>> FOpenIndexList;
  // Not owned.
  TQVTPageManager* FPageManager;
  TQVTPageManager* FTemporaryPageManager;
  bool FSynchronizingTemporaryIndexes = false;
};

}  // namespace qvt
