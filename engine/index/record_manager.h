// The storage of the records of one table.
//
// Every engine (disk, memory, temporary) derives its record manager from
// TQVTBaseRecordManager and fills the virtual slots below, in slot order; the
// table object, the index manager and the indexes use nothing else to reach
// the records. Records travel in the in-memory record layout
// (record_layout.h) in buffers of RecordBufferSize bytes.
//
// TableState is a change counter: the engine advances it once per stored
// change (insert, update, delete, empty). Record bitmaps, temporary index
// definitions and index position caches remember the TableState they were
// built at and count as outdated when it differs.
//
// The record manager has no lock of its own: callers hold the lock of the
// database object that owns the table.
#pragma once

#include <cstdint>

#include "engine/core/page_item_id.h"
#include "engine/index/navigation_info.h"

namespace qvt {

class TQVTBaseRecordManager {
 public:
  TQVTBaseRecordManager() = default;
  virtual ~TQVTBaseRecordManager() = default;
  TQVTBaseRecordManager(const TQVTBaseRecordManager&) = delete;
  TQVTBaseRecordManager& operator=(const TQVTBaseRecordManager&) = delete;

  // --- virtual operations, in slot order -------------------------------------
  // Slot 0: removes all records.
  virtual void Empty(int32_t SessionID) = 0;
  // Slot 1: stores an in-memory record and answers its identifier; false when
  // the record was not stored.
  virtual bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                         TQVTPageItemID& RecordID) = 0;
  // Slot 2: replaces the record RecordID; false when it was not replaced.
  virtual bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                            TQVTPageItemID RecordID) = 0;
  // Slot 3: removes the record; false when it was not removed.
  virtual bool DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) = 0;
  // Slot 4: navigation in physical order, and the fetch of one record by its
  // identifier (grmCurrent reads NavigationInfo.RecordID into
  // NavigationInfo.RecordBuffer; grrError when there is no such record).
  virtual void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo) = 0;
  // Slot 5: negative, 0 or positive as RecordID1 comes before, at or after
  // RecordID2 in physical order.
  virtual int32_t CompareRecordID(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) = 0;
  // Slot 6: the estimated 1-based position of the record in physical order,
  // for cost estimates; monotonic in physical order.
  virtual int64_t GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) = 0;

  // --- properties ---------------------------------------------------------------
  int64_t RecordCount() const { return FRecordCount; }
  int32_t TableState() const { return FTableState; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }

 protected:
  // Records of the table.
  int64_t FRecordCount = 0;
  // The change counter (see above).
  int32_t FTableState = 0;
  // In-memory record size in bytes.
  int32_t FRecordBufferSize = 0;
};

}  // namespace qvt
