// The record manager of a memory table: fixed-size slots in one array.
//
// Slot i of FRecordBuffer (at byte i * RecordBufferSize, computed in 64 bits)
// holds the record with identifier (i, 0). Bit i mod 8 of byte i div 8 of
// FDeleteFlagBuffer is set when slot i holds no record. A new record always
// goes into the slot after FLastRecordID (slot 0 when the table is empty);
// slots of deleted records below it are not reused, and slots are freed only
// by Empty. The array grows by FAllocRecordsBy slots at a time.
//
// Invariants: FFirstRecordID and FLastRecordID are the lowest and highest
// slots holding a record (both 0 when the table is empty); every slot at or
// beyond FLastRecordID + 1 is flagged as deleted; while FNoRecordsDeleted
// (true until the first delete, never set back) slot i holds record number
// i + 1. Record numbers are counted from the flags eight slots at a time
// through FBitsTable.
//
// BLOB fields (when SetBLOBFields named them) hold handles into the table's
// TQVTMemoryBLOBStore; the manager keeps the store's count of stored
// references in step with its slots and refuses a record whose BLOB handle
// no longer has a block. It never frees a block itself.
//
// AddRecord, UpdateRecord and DeleteRecord report failure by result. No lock
// of its own: callers hold the database object's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/index/record_manager.h"
#include "engine/memtemp/memory_blob_store.h"

namespace qvt {

class TQVTMemoryRecordManager : public TQVTBaseRecordManager {
 public:
  // A RecordBufferSize of 0 raises 10011 "Invalid record size = 0" (unless
  // Settings().DesignTimeMode is on; a negative size always raises). An
  // AllocRecordsBy below 1 counts as 1.
  TQVTMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy);
  ~TQVTMemoryRecordManager() override;

  void Empty(int32_t SessionID) override;
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVTPageItemID& RecordID) override;
  // False also for a slot that holds no record.
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TQVTPageItemID RecordID) override;
  bool DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo) override;
  int32_t CompareRecordID(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) override;
  int64_t GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) override;

  // The BLOB fields' memory offsets and their null-flag numbers; Store is not
  // owned and outlives the manager.
  void SetBLOBFields(TQVTMemoryBLOBStore* Store, std::vector<int32_t> FieldNos,
                     std::vector<int32_t> Offsets);
  // Takes back the AddRecord that stored RecordID, which must be the last one
  // made: the slot, counts and first / last slots are as before it (used when
  // a later step of an insert fails). The table state still advances.
  void CancelAddRecord(TQVTPageItemID RecordID);

  // Record numbers (1-based, in slot order).
  // -1 for a slot outside the allocated slots.
  int64_t RecNoOfSlot(int64_t Slot) const;
  // The slot of record number RecNo; -1 when RecNo is below 1 or above RecordCount.
  int64_t SlotOfRecNo(int64_t RecNo) const;

  bool IsDeleted(int64_t Slot) const;
  // The bytes of a slot; nil outside the allocated slots.
  const uint8_t* SlotData(int64_t Slot) const;
  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
  int32_t FirstRecordID() const { return FFirstRecordID; }
  int32_t LastRecordID() const { return FLastRecordID; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }

 private:
  uint8_t* Slot(int64_t SlotNo) const {
    return FRecordBuffer + SlotNo * static_cast<int64_t>(FRecordBufferSize);
  }
  void SetDeleted(int64_t SlotNo, bool Value);
  void FreeBuffers();
  // Every BLOB handle of a record with a value has a block.
  bool BLOBsPresent(const uint8_t* Record) const;
  void AddBLOBRefs(const uint8_t* Record);
  void ReleaseBLOBRefs(const uint8_t* Record);

  uint8_t* FRecordBuffer = nullptr;
  uint8_t* FDeleteFlagBuffer = nullptr;
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  uint8_t FBitsTable[256];
  bool FNoRecordsDeleted = true;

  TQVTMemoryBLOBStore* FBLOBStore = nullptr;
  std::vector<int32_t> FBLOBFieldNos;
  std::vector<int32_t> FBLOBOffsets;
};

}  // namespace qvt
