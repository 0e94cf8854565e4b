// What a cursor needs of a table object whose tables are locked between
// sessions and processes (the disk tables).
//
// A table object that implements TQVTLockingTable beside TQVTTableData
// places and releases table locks for a session named by its lock-protocol
// identifier; for every other table object a cursor grants each lock at once.
#pragma once

#include <cstdint>

#include "engine/core/page_item_id.h"

namespace qvt {

class TQVTTableCursor;

class TQVTLockingTable {
 public:
  virtual ~TQVTLockingTable() = default;
  // LockType is a TQVTLockType value (engine/disk/lock_type.h). Retries
  // TryCount times, Delay ms apart, never holding the database object's lock
  // while it sleeps.
  virtual bool LockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType,
                         int32_t TryCount, int32_t Delay, bool AllowXIRWAfterSIRW) = 0;
  virtual bool UnlockTable(TQVTTableCursor* Cursor, int32_t LockSessionID, uint8_t LockType,
                           bool IgnoreIfNoLock) = 0;
  // The record lock of the session on RecordID (at most one per session and
  // table), retried like LockTable. The defaults grant it at once.
  virtual bool LockRecord(TQVTTableCursor* Cursor, int32_t LockSessionID, TQVTPageItemID RecordID,
                          int32_t TryCount, int32_t Delay) {
    return true;
  }
  virtual bool UnlockRecord(TQVTTableCursor* Cursor, int32_t LockSessionID,
                            TQVTPageItemID RecordID) {
    return true;
  }
  // Whether another session holds RecordID locked.
  virtual bool IsRecordLocked(TQVTTableCursor* Cursor, int32_t LockSessionID,
                              TQVTPageItemID RecordID) {
    return false;
  }
  // Reloads the table's most recent counts and sequence values that other
  // sessions wrote (before an insert draws auto-increment values).
  // REQUIRES: Cursor's session holds a write lock on the table.
  virtual void ReloadMostUpdated(TQVTTableCursor* Cursor) {}
};

}  // namespace qvt
