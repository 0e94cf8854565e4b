// Which cached table pages are still current for a session in multi-user mode.
//
// While a session holds a shared (ltS) or read-write (ltRW) lock on a table,
// no other process can change that table, so the pages the session cached
// under the table state it loaded stay valid without asking the file. The
// disk table reports its lock and unlock calls, the loading of the table's
// most-updated data and every navigation or search it starts and ends; the
// disk page manager asks GetWorkTableState whether a cached page may be used
// as it is (IsPageTableStateValid) and records the state on pages it reads
// (SavePageTableState).
//
// Sessions are kept at index SessionID + 2, so the engine's own session -2
// is entry 0; entries up to the requested one are created on first use.
// Session -1 and identifiers below -2 raise 20186 "Invalid Session ID".
#pragma once

#include <cstdint>
#include <vector>

namespace qvt {

// What one session knows about one table.
struct TQVTDTPCTableInfo {
  int32_t TableID = 0;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;  // -1 when unknown

  // Forgets the loaded state: IsMostUpdatedLoaded false, TableState -1.
  void Reset() {
    IsMostUpdatedLoaded = false;
    TableState = -1;
  }
};

// The tables of one session and the stack of tables it is working with.
class TQVTDTPCSessionInfo {
 public:
  // The entry of TableID, appended on first use.
  TQVTDTPCTableInfo& TableInfo(int32_t TableID);
  // The entry of TableID, or nil when the session never used it.
  const TQVTDTPCTableInfo* FindTableInfo(int32_t TableID) const;

  std::vector<TQVTDTPCTableInfo> FTableInfo;
  std::vector<int32_t> FWorkTableIDs;  // used as a stack
};

class TQVTDiskTablePagesCacheManager {
 public:
  TQVTDiskTablePagesCacheManager() = default;
  TQVTDiskTablePagesCacheManager(const TQVTDiskTablePagesCacheManager&) = delete;
  TQVTDiskTablePagesCacheManager& operator=(const TQVTDiskTablePagesCacheManager&) = delete;

  // After a shared / read-write table lock was obtained: when the session held
  // neither kind before, the table's loaded state is forgotten; then the
  // count of that kind goes up.
  void TableIsSLocked(int32_t SessionID, int32_t TableID);
  void TableIsRWLocked(int32_t SessionID, int32_t TableID);
  // After the lock was released: the count goes down when positive; when both
  // counts are 0 then, the loaded state is forgotten.
  void TableIsSUnlocked(int32_t SessionID, int32_t TableID);
  void TableIsRWUnlocked(int32_t SessionID, int32_t TableID);
  bool GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID);
  // Records the table state the session loaded, unless one is recorded.
  void SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID, int32_t TableState);
  // Pushes / removes (the latest push of) TableID on the session's work stack.
  void BeginWorkWithTable(int32_t SessionID, int32_t TableID);
  void EndWorkWithTable(int32_t SessionID, int32_t TableID);
  // False when the session works with no table. Otherwise, for the table it
  // started working with last: WorkTableState := its TableState, and the
  // result tells whether that state can be trusted (the session holds a
  // shared or read-write lock on it and loaded its most-updated data).
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableState);

  // For inspection: the entry of SessionID, nil when none was created.
  const TQVTDTPCSessionInfo* FindSessionInfo(int32_t SessionID) const;

 private:
  TQVTDTPCSessionInfo& SessionInfo(int32_t SessionID);

  std::vector<TQVTDTPCSessionInfo> FSessionInfo;  // index SessionID + 2
};

}  // namespace qvt
