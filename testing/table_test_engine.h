// A test engine for the database and table objects: records in a vector,
// index pages in a map-backed page manager, and a cursor over plain fields.
//
// TQVTVectorRecordManager keeps record n in slot n (record ID (n, 0)); a
// deleted slot stays empty, so IDs are never reused. It keeps an undo log per
// session that the table object's ApplyChanges / CancelChanges and the
// database object's Commit / Rollback settle, so that records follow the same
// commit and rollback as the index pages. TQVTTestTableData fills every pure
// slot of TQVTTableData with it (BLOB values kept in a map) and can force the
// planner to a full scan or an index range. TQVTTestDatabaseData owns the
// page manager. TQVTTestCursor implements the cursor face with its own
// buffers, bitmap and position cache; it works over any engine's table
// objects, so the contract suite uses it for every engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/index_position_cache.h"
#include "engine/table/database_data.h"
#include "engine/table/record_bitmap.h"
#include "engine/table/scan_conditions.h"
#include "engine/table/table_data.h"
#include "engine/table/table_errors.h"
#include "testing/map_page_manager.h"

namespace qvt::testing {

// Each edit saves the slot's earlier content first, then changes the slot, then calls Changed.
// Keep that order in a new edit method, or Undo will restore the wrong bytes.
class TQVTVectorRecordManager : public TQVTBaseRecordManager {
 public:
  explicit TQVTVectorRecordManager(int32_t RecordBufferSize) {
    // This many bytes are copied from the caller's buffer on each add and update, so buffers
    // passed in must be at least this long.
    FRecordBufferSize = RecordBufferSize;
  }

  void Empty(int32_t SessionID) override {
    // The live slots are logged before the reset below; logged afterwards, their before images
    // would be empty and Undo could not bring the records back.
    for (size_t i = 0; i < Slots.size(); ++i)
      if (Slots[i]) Log(SessionID, static_cast<int32_t>(i));
    // Only the contents go. The vector keeps its length, so the next added record still gets a
    // fresh number.
    for (auto& slot : Slots) slot.reset();
    Changed();
  }
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                 TQVTPageItemID& RecordID) override {
    // Refusal comes before anything is stored or logged, so a refused call leaves no trace to
    // undo.
    if (RefuseAdd) return false;
    // The ID is the slot count before the append: with three slots, deleted ones included, the new
    // record becomes (3, 0).
    RecordID = TQVTPageItemID(static_cast<int32_t>(Slots.size()), 0);
    Slots.emplace_back(std::vector<uint8_t>(RecordBuffer, RecordBuffer + FRecordBufferSize));
    // The before image is empty, so Undo clears the slot again. Log would not do here, as it would
    // save the record just added.
    FUndo[SessionID].push_back({RecordID.PageNo, std::nullopt});
    Changed();
    return true;
  }
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TQVTPageItemID RecordID) override {
    if (RefuseUpdate || !Live(RecordID)) return false;
    Log(SessionID, RecordID.PageNo);
    Slots[RecordID.PageNo]->assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    Changed();
    return true;
  }
  bool DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) override {
    if (RefuseDelete || !Live(RecordID)) return false;
    Log(SessionID, RecordID.PageNo);
    Slots[RecordID.PageNo].reset();
    Changed();
    return true;
  }
  // Moves by slot number, so the starting record need not be live any more. The result starts as
  // grrError, which is what a grmCurrent read of a dead record returns.
  void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& Info) override {
    Info.GetRecordResult = grrError;
    const int32_t n = static_cast<int32_t>(Slots.size());
    int32_t found = -1;
    switch (Info.GetRecordMode) {
      case grmCurrent:
        if (!Live(Info.RecordID)) return;
        found = Info.RecordID.PageNo;
        break;
      case grmNext: {
        // With LastPosition set there is nothing further, and the answer is grrEOF again.
        // Otherwise the search starts after the current slot: with slots 0 and 2 live and the
        // cursor on 0, it starts at 1 and finds 2. The max turns a negative start into 0.
        if (!Info.LastPosition) {
          const int32_t from = Info.FirstPosition ? 0 : std::max(Info.RecordID.PageNo + 1, 0);
          for (int32_t i = from; i < n && found < 0; ++i)
            if (Slots[i]) found = i;
        }
        // The flags now say "behind the last record", so a following grmPrior starts at the
        // highest slot. RecordID and the buffer keep their former values.
        if (found < 0) {
          Info.GetRecordResult = grrEOF;
          Info.LastPosition = true;
          Info.FirstPosition = false;
          return;
        }
        break;
      }
      case grmPrior: {
        if (!Info.FirstPosition) {
          // The min keeps the start inside the vector: a record ID with page 10 and only four
          // slots starts the search at slot 3.
          const int32_t from =
              Info.LastPosition ? n - 1 : std::min(Info.RecordID.PageNo - 1, n - 1);
          for (int32_t i = from; i >= 0 && found < 0; --i)
            if (Slots[i]) found = i;
        }
        // Mirror of the end case: FirstPosition makes a following grmNext start at slot 0.
        if (found < 0) {
          Info.GetRecordResult = grrBOF;
          Info.FirstPosition = true;
          Info.LastPosition = false;
          return;
        }
        break;
      }
    }
    // Standing on a record clears both flags, so the next step is taken relative to RecordID.
    Info.RecordID = TQVTPageItemID(found, 0);
    Info.FirstPosition = false;
    Info.LastPosition = false;
    std::memcpy(Info.RecordBuffer, Slots[found]->data(), Slots[found]->size());
    Info.GetRecordResult = grrOK;
  }
  int32_t CompareRecordID(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) override {
    return RecordID1 < RecordID2 ? -1 : (RecordID1 == RecordID2 ? 0 : 1);
  }
  int64_t GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) override {
    // Counts empty slots too, hence approximate: with slots 0 and 1 deleted, the record in slot 2
    // answers 3 although it is the first live one. TQVTTestTableData::InternalGetRecNo gives the
    // exact number.
    return std::max<int64_t>(RecordID.PageNo + 1, 0);
  }

  // --- settling the undo log ------------------------------------------------------------
  void Commit(int32_t SessionID) { FUndo.erase(SessionID); }
  // Walks the log backwards, because a slot may occur several times. Adding A to slot 5 and
  // updating it to B logs "empty" and then A; backwards the slot goes to A and ends empty, while
  // forwards it would end as A. A session without a log changes nothing, not even the table state.
  void Undo(int32_t SessionID) {
    auto it = FUndo.find(SessionID);
    if (it == FUndo.end()) return;
    for (auto u = it->second.rbegin(); u != it->second.rend(); ++u) Slots[u->Slot] = u->Before;
    FUndo.erase(it);
    Changed();
  }
  bool HasPending(int32_t SessionID) const { return FUndo.count(SessionID) != 0; }

  // The range checks must precede the access to Slots. PageItemNo has to be 0, since a slot holds
  // a single record.
  bool Live(TQVTPageItemID ID) const {
    return ID.PageNo >= 0 && ID.PageNo < static_cast<int32_t>(Slots.size()) && ID.PageItemNo == 0 &&
           Slots[ID.PageNo].has_value();
  }
  // The live record IDs in physical order.
  std::vector<TQVTPageItemID> LiveIDs() const {
    std::vector<TQVTPageItemID> ids;
    for (size_t i = 0; i < Slots.size(); ++i)
      if (Slots[i]) ids.emplace_back(static_cast<int32_t>(i), 0);
    return ids;
  }

  std::vector<std::optional<std::vector<uint8_t>>> Slots;
  bool RefuseAdd = false, RefuseUpdate = false, RefuseDelete = false;

 private:
  // An empty Before means that the slot held no record at that moment.
  struct TUndo {
    int32_t Slot;
    std::optional<std::vector<uint8_t>> Before;
  };
  // Stores a full copy of the slot, so call it before the change and only with an existing slot
  // number.
  void Log(int32_t SessionID, int32_t Slot) { FUndo[SessionID].push_back({Slot, Slots[Slot]}); }
  // Recounts the slots instead of adjusting a counter, so the count is also right after Undo or
  // Empty. Undo raises the state as well: a rolled back table does not return to its earlier state
  // number.
  void Changed() {
    int64_t count = 0;
    for (const auto& s : Slots) count += s.has_value();
    FRecordCount = count;
    ++FTableState;  // only ever grows
  }
  std::map<int32_t, std::vector<TUndo>> FUndo;
};

// How the test engine's planner is forced.
enum class TQVTForcedPlan : uint8_t { None, FullScan, IndexRange };

// Records live in the vector manager, BLOB bytes in FBlobs and temporary index pages in
// FTempPages. ApplyChanges, CancelChanges and Rollback have to settle records and temporary pages
// together. Records() is usable only once CreateRecordManager has run.
class TQVTTestTableData : public TQVTTableData {
 public:
  TQVTTestTableData(TQVTDatabaseData* Database, std::string_view Name)
      : TQVTTableData(Database), FTempPages(std::make_unique<TQVTMapPageManager>(256)) {
    FTableName = Name;
  }
  // The managers are freed here because the index manager holds a raw pointer to FTempPages, which
  // is destroyed before the base destructor runs.
  ~TQVTTestTableData() override { FreeManagers(); }
  TQVTMapPageManager& TempPages() { return *FTempPages; }

  void CreateRecordManager() override {
    FRecordManager = std::make_unique<TQVTVectorRecordManager>(
        FFieldManager->FieldDefs().GetMemoryRecordBufferSize());
  }
  // Temporary indexes keep their pages in a page manager of their own, whose
  // changes are applied at once: they are not transactional, a rollback
  // rebuilds them from the records instead.
  void CreateIndexManager(const TQVTIndexDefs& IndexDefs) override {
    FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, FTempPages.get());
    TQVTTableData::CreateIndexManager(IndexDefs);
  }
  // The order matters: the record manager takes its buffer size from the field manager, and the
  // index manager must exist before its indexes can be created. FActive is set last, after each
  // step has succeeded.
  void CreateTable(TQVTTableCursor* Cursor, const TQVTFieldDefs& FieldDefs,
                   const TQVTIndexDefs& IndexDefs,
                   const TQVTConstraintDefs& ConstraintDefs) override {
    TQVTTableLock lock(*this);
    CreateFieldManager(FieldDefs);
    CreateRecordManager();
    CreateIndexManager(IndexDefs);
    FIndexManager->CreateIndexesByIndexDefs(nullptr);
    CreateConstraintManager(ConstraintDefs);
    if (FPageManager != nullptr) FPageManager->ApplyChanges(-2);
    FActive = true;
  }
  void DeleteTable(TQVTTableCursor* Cursor, bool DesignMode) override {
    TQVTTableData::DeleteTable(Cursor, DesignMode);
    // Emptying is logged for the cursor's session, so the records can still be brought back until
    // that log is dropped.
    Records().Empty(SessionOf(Cursor));
    DeleteAllIndexes(nullptr);
  }
  void EmptyTable(TQVTTableCursor* Cursor) override {
    TQVTTableData::EmptyTable(Cursor);
    Records().Empty(SessionOf(Cursor));
  }
  int64_t GetRecordBitmapSize(int32_t SessionID) override {
    // Counts slots, not live records, since a bit number follows from the slot number. It ignores
    // BitStride: four slots and a stride of 10 give size 4, while slot 3 maps to bit 30.
    return static_cast<int64_t>(Records().Slots.size());
  }
  int64_t RecordIDToBitNo(TQVTPageItemID RecordID) override {
    // Widened to 64 bits before the multiplication, so a large page number times the stride does
    // not overflow 32 bits. BitNoToRecordID reverses this as long as PageItemNo is below
    // BitStride.
    return int64_t{RecordID.PageNo} * BitStride + RecordID.PageItemNo;
  }
  TQVTPageItemID BitNoToRecordID(int64_t BitNo) override {
    return TQVTPageItemID(static_cast<int32_t>(BitNo / BitStride),
                          static_cast<uint16_t>(BitNo % BitStride));
  }
  // The record itself stores only a handle, encoded as record ID (handle, 0) at the field's
  // offset. Each write takes a new handle and leaves the old bytes in FBlobs, so a before image
  // restored by Undo still finds its former value.
  void WriteBLOBFieldToRecordBuffer(TQVTTableCursor* Cursor, int32_t FieldNo,
                                    TQVTStream* BLOBStream) override {
    std::vector<uint8_t> bytes(static_cast<size_t>(BLOBStream->GetSize()));
    // The stream may stand anywhere, for instance at its end after writing, so it is rewound
    // before the read.
    BLOBStream->Seek(0, TSeekOrigin::soBeginning);
    if (!bytes.empty()) BLOBStream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    const int32_t handle = FNextBlob++;
    FBlobs[handle] = std::move(bytes);
    uint8_t* record = Cursor->CursorFields().CurrentRecordBuffer;
    TQVTPageItemID(handle, 0).EncodeTo(record + Field(FieldNo).MemoryOffset());
    SetFieldNull(record, FieldNo, false);
  }
  // The stream holds a copy: writing to it does not change the stored value until
  // WriteBLOBFieldToRecordBuffer is called. With bomWrite, or for a null or empty field, it starts
  // empty.
  std::unique_ptr<TQVTStream> InternalCreateBlobStream(TQVTTableCursor* Cursor, bool ToInsert,
                                                       int32_t FieldNo,
                                                       TQVTBLOBOpenMode OpenMode) override {
    auto stream = std::make_unique<TQVTMemoryStream>();
    const std::vector<uint8_t>* value = BlobOf(Cursor->CursorFields().CurrentRecordBuffer, FieldNo);
    if (OpenMode != bomWrite && value != nullptr && !value->empty()) {
      stream->Write(value->data(), static_cast<int32_t>(value->size()));
      // Writing left the position at the end; without the rewind the first read would find no
      // data.
      stream->Seek(0, TSeekOrigin::soBeginning);
    }
    return stream;
  }
  // Lends a pointer into FBlobs instead of a copy. Adding other BLOBs does not move it, because
  // map entries stay in place. A null or empty field gives size 0 and a null pointer.
  void GetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override {
    std::vector<uint8_t>* value = BlobOf(RecordBuffer, FieldNo);
    BLOBDescriptor = TQVTBLOBDescriptor();
    BLOBDescriptor.UncompressedSize = value ? static_cast<int64_t>(value->size()) : 0;
    pBlobData = value && !value->empty() ? value->data() : nullptr;
  }
  // Copies UncompressedSize bytes, so pBlobData must point to at least that many; the caller keeps
  // its own memory.
  void SetDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override {
    const int32_t handle = FNextBlob++;
    const auto size = static_cast<size_t>(BLOBDescriptor.UncompressedSize);
    FBlobs[handle].assign(pBlobData, pBlobData + size);
    TQVTPageItemID(handle, 0).EncodeTo(RecordBuffer + Field(FieldNo).MemoryOffset());
    SetFieldNull(RecordBuffer, FieldNo, false);
  }
  void FreeDirectBlobData(TQVTTableCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                          TQVTBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override {
    // The bytes belong to FBlobs and were only lent by GetDirectBlobData, so the pointer is
    // dropped and not deleted.
    pBlobData = nullptr;
  }
  bool InsertRecord(TQVTTableCursor* Cursor) override {
    return BaseInsertRecord(Cursor, kErrEditWithoutRecordManager);
  }
  bool DeleteRecord(TQVTTableCursor* Cursor) override {
    return BaseDeleteRecord(Cursor, kErrEditWithoutRecordManager);
  }
  bool UpdateRecord(TQVTTableCursor* Cursor) override {
    return BaseUpdateRecord(Cursor, kErrEditWithoutRecordManager);
  }
  // RecNo counts live records from 1: with slots 0, 2 and 5 live, number 2 selects (2, 0). Number
  // 0 or one above the live count makes at() throw std::out_of_range.
  void InternalSetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) override {
    const std::vector<TQVTPageItemID> ids = Records().LiveIDs();
    Cursor->CursorFields().CurrentRecordID = ids.at(static_cast<size_t>(RecNo - 1));
  }
  // Reverse of InternalSetRecNo; -1 means the cursor's record ID is not live, for example after
  // its deletion.
  int64_t InternalGetRecNo(TQVTTableCursor* Cursor) override {
    const std::vector<TQVTPageItemID> ids = Records().LiveIDs();
    const TQVTPageItemID id = Cursor->CursorFields().CurrentRecordID;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return static_cast<int64_t>(i) + 1;
    return -1;
  }
  int64_t InternalGetRecordCount(TQVTTableCursor* Cursor) override {
    return FRecordManager ? FRecordManager->RecordCount() : 0;
  }
  // Temporary pages are settled in either case. Inside a transaction the record log must survive,
  // as a later Rollback needs it; the database object's Commit drops it then.
  void ApplyChanges(int32_t SessionID, bool InTransaction) override {
    TQVTTableData::ApplyChanges(SessionID, InTransaction);
    FTempPages->ApplyChanges(SessionID);
    if (!InTransaction) Records().Commit(SessionID);
  }
  void CancelChanges(int32_t SessionID, bool InTransaction) override {
    TQVTTableData::CancelChanges(SessionID, InTransaction);
    // Inside a transaction the records and temporary pages are left alone here, and the undo log
    // waits for Rollback or Commit.
    if (!InTransaction) {
      FTempPages->CancelChanges(SessionID);
      Records().Undo(SessionID);
    }
  }
  void Rollback(int32_t SessionID) override {
    ++RollbackCalls;
    // The pages are gone already when this runs (the database object cancels
    // them first); a table state read now is the one after the cancel.
    PagesPendingAtRollback = FPageManager != nullptr && FPageManager->HasSessionChanges(SessionID);
    FTempPages->ApplyChanges(SessionID);
    // Records are restored before the base Rollback runs, so that what is rebuilt from them sees
    // the old contents.
    Records().Undo(SessionID);
    TQVTTableData::Rollback(SessionID);
  }

  // The cast relies on CreateRecordManager being the one that filled FRecordManager; before that
  // the pointer is null and must not be dereferenced.
  TQVTVectorRecordManager& Records() const {
    return static_cast<TQVTVectorRecordManager&>(*FRecordManager);
  }

  // Bits per record ID page (a stride above 1 spreads the bit numbers, so
  // that the bit range check can be reached).
  int64_t BitStride = 1;
  TQVTForcedPlan ForcedPlan = TQVTForcedPlan::None;
  int RollbackCalls = 0;
  bool PagesPendingAtRollback = false;

 protected:
  // The base class plans first and its choice is then overridden. FullScan discards it, IndexRange
  // steps in only where the base chose no condition, and None keeps it as it is.
  void ChooseScanConditions(int32_t SessionID, TQVTScanSearchConditionArray& Conditions,
                            int32_t& ScanEndConditionNo, int32_t& ScanConditionNo,
                            bool HasFilterRecord, bool GoForward, TQVTPageItemID CurrentRecordID,
                            int32_t CursorIndexID) override {
    TQVTTableData::ChooseScanConditions(SessionID, Conditions, ScanEndConditionNo, ScanConditionNo,
                                        HasFilterRecord, GoForward, CurrentRecordID, CursorIndexID);
    if (ForcedPlan == TQVTForcedPlan::FullScan) {
      // -1 stands for "no condition" in both numbers.
      ScanConditionNo = ScanEndConditionNo = -1;
    } else if (ForcedPlan == TQVTForcedPlan::IndexRange && ScanConditionNo == -1) {
      // Takes the first condition that is not an expression, and its direct neighbour as the other
      // end if both use the same index and neither is a partial compare. For an expression
      // followed by two conditions on one index, this gives 1 and 2.
      for (int32_t i = 0; i < Conditions.Count(); ++i) {
        const TQVTTableScanCondition& c = *Conditions.Items(i);
        if (c.IsExpressionItem()) continue;
        ScanConditionNo = i;
        if (i + 1 < Conditions.Count() && !Conditions.Items(i + 1)->IsExpressionItem() &&
            Conditions.Items(i + 1)->IndexID == c.IndexID && !c.PartialCompare &&
            !Conditions.Items(i + 1)->PartialCompare)
          ScanEndConditionNo = i + 1;
        break;
      }
      if (ScanEndConditionNo != -1) {
        TQVTIndex* index = FIndexManager->OpenIndex(Conditions.Items(ScanConditionNo)->IndexID);
        const int32_t order = index->CompareConditions(Conditions.Items(ScanConditionNo),
                                                       Conditions.Items(ScanEndConditionNo));
        // Puts the pair in scan direction. If condition 1 compares greater than condition 2, a
        // forward scan starts from 2 and ends with 1, while a backward scan keeps 1 and 2.
        if (GoForward ? order > 0 : order < 0) std::swap(ScanConditionNo, ScanEndConditionNo);
      }
    }
  }

 private:
  const TQVTFieldDef& Field(int32_t FieldNo) const {
    return *FFieldManager->FieldDefs().Items(FieldNo);
  }
  // Gives null for a missing buffer, a null field or an unknown handle. The null flag is tested
  // first, because only a non-null field is expected to hold a handle.
  std::vector<uint8_t>* BlobOf(const uint8_t* Record, int32_t FieldNo) {
    if (Record == nullptr || IsFieldNull(Record, FieldNo)) return nullptr;
    const TQVTPageItemID ref = TQVTPageItemID::DecodeFrom(Record + Field(FieldNo).MemoryOffset());
    auto it = FBlobs.find(ref.PageNo);
    return it == FBlobs.end() ? nullptr : &it->second;
  }
  // Owned here and borrowed by the index manager.
  std::unique_ptr<TQVTMapPageManager> FTempPages;
  // Keyed by the handle found as PageNo in the record; entries are not removed while the table
  // object lives.
  std::map<int32_t, std::vector<uint8_t>> FBlobs;
  int32_t FNextBlob = 1;
};

// Creates TQVTTestTableData for each table name asked for; the cast in Commit depends on no other
// table type being registered here.
class TQVTTestDatabaseData : public TQVTDatabaseData {
 public:
  explicit TQVTTestDatabaseData(uint16_t PageSize = 256)
      : TQVTDatabaseData("TESTDB", "Default"),
        FPages(std::make_unique<TQVTMapPageManager>(PageSize)) {
    // The base class gets a borrowed pointer; FPages stays the owner.
    FPageManager = FPages.get();
  }
  // Tables are freed while FPages still exists, since members are destroyed only after this body
  // has run.
  ~TQVTTestDatabaseData() override { FreeAllTableData(); }

  TQVTTableData* CreateTableData(TQVTTableCursor* Cursor) override {
    TQVTDatabaseLock lock(*this);
    return RegisterTableData(
        std::make_unique<TQVTTestTableData>(this, Cursor->CursorFields().TableName));
  }
  int32_t GetNewObjectId() override { return ++FLastObjectId; }
  void Commit(int32_t SessionID, bool DoFlushBuffers) override {
    TQVTDatabaseLock lock(*this);
    // The base commit goes first, so if it throws, the record logs are still there for a rollback.
    // The lock covers both steps.
    TQVTDatabaseData::Commit(SessionID, DoFlushBuffers);
    for (int32_t i = 0; i < TableDataCount(); ++i)
      static_cast<TQVTTestTableData*>(TableDataItem(i))->Records().Commit(SessionID);
  }
  TQVTMapPageManager& Pages() { return *FPages; }

 private:
  std::unique_ptr<TQVTMapPageManager> FPages;
  int32_t FLastObjectId = 0;
};

// A cursor over one table of any engine, with its own buffers.
class TQVTTestCursor : public TQVTTableCursor {
 public:
  TQVTTestCursor(TQVTDatabaseData& Database, std::string_view TableName, int32_t SessionID = 0)
      : FDatabase(Database), FSessionID(SessionID) {
    FFields.TableName = TableName;
    // FFields points into this object, here and for the buffers set in Open, so the cursor has to
    // stay at its address.
    FFields.IndexPositionCache = &FCache;
  }
  // Calls the table object if one is still open, so the database must outlive the cursor. After
  // Close or ForgetTable it does nothing.
  ~TQVTTestCursor() override { Close(); }

  // --- TQVTTableCursor -----------------------------------------------------------------
  int32_t SessionID() const override { return FSessionID; }
  const TQVTFieldDefs& FieldDefs() const override { return FTable->FieldManager()->FieldDefs(); }
  TQVTGetRecordResult GetRecordBuffer(TQVTGetRecordMode Mode) override {
    TQVTTableLock lock(*FTable);
    return FTable->GetRecordBuffer(this, Mode);
  }
  TQVTCursorFields& CursorFields() override { return FFields; }
  // Reports the flag a test has set; setting it does not start a transaction in the database
  // object.
  bool InTransaction() const override { return Transaction; }
  uint8_t* AllocateRecordBuffer() override {
    // The trailing parentheses zero the buffer. Its size is set by Open, and it must be released
    // through FreeRecordBuffer.
    return new uint8_t[static_cast<size_t>(FFields.RecordBufferSize)]();
  }
  void FreeRecordBuffer(uint8_t*& Buffer) override {
    if (Buffer == nullptr) return;
    // Cached BLOB data is reached through the buffer, so it is cleared before the buffer is
    // deleted.
    if (FTable) FTable->ClearBlobsCacheInRecordBuffer(Buffer);
    delete[] Buffer;
    Buffer = nullptr;
  }

  // --- opening ---------------------------------------------------------------------------
  // Creates the table (through the database object) and opens it.
  void CreateAndOpen(const TQVTFieldDefs& Fields, const TQVTIndexDefs& Indexes,
                     const TQVTConstraintDefs& Constraints) {
    TQVTTableData* table = FDatabase.FindOrCreateTableData(this);
    table->CreateTable(this, Fields, Indexes, Constraints);
    Open();
  }
  // Opens the existing table object of the name.
  void Open() {
    FTable = FDatabase.FindTableData(this);
    if (FTable == nullptr) throw std::logic_error("no table object " + FFields.TableName);
    FTable->OpenTable(this);
    FBitmap = std::make_unique<TQVTRecordBitmap>(FTable);
    // The bitmap object is built even when unused, so SetUseBitmap can attach it later without
    // reopening.
    FFields.RecordBitmap = UseBitmap ? FBitmap.get() : nullptr;
    const int32_t size = FieldDefs().GetMemoryRecordBufferSize();
    // The buffer holds the record, then its encoded record ID, then one extra byte. A 100 byte
    // record puts the bookmark at offset 100, and the key buffer ends before the extra byte.
    FFields.BookmarkOffset = size;
    FFields.KeyBufferSize = size + TQVTPageItemID::kEncodedLength;
    FFields.RecordBufferSize = size + TQVTPageItemID::kEncodedLength + 1;
    // Runs before the buffers are allocated, so they get the sizes as the table object leaves
    // them.
    FTable->InitCursorRecordSizes(this);
    FCurrent.assign(static_cast<size_t>(FFields.RecordBufferSize), 0);
    FEdit.assign(FCurrent.size(), 0);
    FKey.assign(FCurrent.size(), 0);
    // Pointers are taken only after the assigns above, which may move the vectors' memory.
    FFields.CurrentRecordBuffer = FCurrent.data();
    FFields.EditRecordBuffer = FEdit.data();
    FFields.KeyBuffer = FKey.data();
    First();
  }
  void Close() {
    if (FTable == nullptr) return;
    // The table object is called while the bitmap is still attached; afterwards the pointer in
    // FFields is cleared before the bitmap is freed.
    FTable->CloseTable(this);
    FFields.RecordBitmap = nullptr;
    FBitmap.reset();
    FTable = nullptr;
  }
  // Drops the link to a table object that freed itself (a memory table's
  // DeleteTable) without calling it again.
  void ForgetTable() {
    FFields.RecordBitmap = nullptr;
    FBitmap.reset();
    FTable = nullptr;
  }
  TQVTTableData& Table() const { return *FTable; }

  // --- order and restrictions --------------------------------------------------------
  void First() {
    FFields.FirstPosition = true;
    FFields.LastPosition = false;
  }
  void Last() {
    FFields.FirstPosition = false;
    FFields.LastPosition = true;
  }
  // The order of the index of that name; empty for physical order.
  void SetIndexName(std::string_view Name) {
    const TQVTMetaObjectDef* def =
        Name.empty() ? nullptr : FTable->IndexManager()->IndexDefs().GetDefByName(Name);
    // -1 selects physical order. The bitmap is cleared because it describes the former view, as in
    // the range, filter and distinct setters below.
    FFields.IndexID = def ? def->ObjectID() : -1;
    DisableRecordBitmap();
  }
  // Bounds are copied, so the caller's vectors may go away. A null Start or End leaves that side
  // open. Call it after Open, which sets the buffer size.
  void SetRange(const std::vector<uint8_t>* Start, int32_t StartCount, bool StartExclusive,
                const std::vector<uint8_t>* End, int32_t EndCount, bool EndExclusive) {
    FRangeStart = Start ? *Start : std::vector<uint8_t>();
    FRangeEnd = End ? *End : std::vector<uint8_t>();
    // Bounds are brought to full buffer length before data() is taken, since a resize can move the
    // memory.
    FRangeStart.resize(FFields.RecordBufferSize);
    FRangeEnd.resize(FFields.RecordBufferSize);
    FFields.RangeStartBuffer = Start ? FRangeStart.data() : nullptr;
    FFields.RangeEndBuffer = End ? FRangeEnd.data() : nullptr;
    FFields.RangeStartKeyFieldCount = StartCount;
    FFields.RangeEndKeyFieldCount = EndCount;
    FFields.RangeStartExclusive = StartExclusive;
    FFields.RangeEndExclusive = EndExclusive;
    DisableRecordBitmap();
  }
  void SetFilter(TQVTFilterRecordFunc Filter) {
    FFields.FilterRecord = std::move(Filter);
    DisableRecordBitmap();
  }
  void SetDistinct(int32_t FieldCount) {
    FFields.DistinctFieldCount = FieldCount;
    DisableRecordBitmap();
  }
  // Leaves the bitmap alone, unlike the setters above: a search key does not change which records
  // are visible.
  void SetKey(const std::vector<uint8_t>& Key, int32_t FieldCount) {
    std::memcpy(FKey.data(), Key.data(), std::min(Key.size(), FKey.size()));
    FFields.KeyFieldCount = FieldCount;
  }
  void DisableRecordBitmap() {
    // Setters may be called before Open, when there is no bitmap yet.
    if (FBitmap) FBitmap->Clear();
  }
  void SetUseBitmap(bool Value) {
    UseBitmap = Value;
    FFields.RecordBitmap = Value ? FBitmap.get() : nullptr;
  }

  // --- editing through the table object --------------------------------------------------
  // Copies Record into the current buffer and inserts it; answers the result.
  bool Insert(const std::vector<uint8_t>& Record) {
    std::memcpy(FCurrent.data(), Record.data(), std::min(Record.size(), FCurrent.size()));
    return FTable->EditRecord(this, TQVTEditKind::Insert);
  }
  // Replaces the current record by Record.
  bool Update(const std::vector<uint8_t>& Record) {
    // The old record must be saved before the next line overwrites it; in the other order both
    // buffers would hold the new values.
    std::memcpy(FEdit.data(), FCurrent.data(), FCurrent.size());
    std::memcpy(FCurrent.data(), Record.data(), std::min(Record.size(), FCurrent.size()));
    return FTable->EditRecord(this, TQVTEditKind::Update);
  }
  bool Delete() { return FTable->EditRecord(this, TQVTEditKind::Delete); }

  // The current record (the in-memory record part of the buffer).
  std::vector<uint8_t> Current() const {
    // Cuts off the record ID and the extra byte, so results can be compared with plain records.
    return std::vector<uint8_t>(FCurrent.begin(),
                                FCurrent.begin() + FieldDefs().GetMemoryRecordBufferSize());
  }
  TQVTRecordBitmap& Bitmap() { return *FBitmap; }

  bool Transaction = false;
  bool UseBitmap = true;

 private:
  TQVTDatabaseData& FDatabase;
  TQVTTableData* FTable = nullptr;
  int32_t FSessionID;
  TQVTCursorFields FFields;
  TQVTIndexPositionCache FCache;
  std::unique_ptr<TQVTRecordBitmap> FBitmap;
  // FFields holds raw pointers into these vectors; code that resizes one must set its pointer
  // again, as Open and SetRange do.
  std::vector<uint8_t> FCurrent, FEdit, FKey, FRangeStart, FRangeEnd;
};

}  // namespace qvt::testing
