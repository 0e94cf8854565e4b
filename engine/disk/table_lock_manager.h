// The table lock manager of one open disk database: the table and record
// locks of every session of this process on the database's tables.
//
// A lock is held between processes as a byte-range lock in the table's locks
// file (table_locks_file.h) and, in this process, as an entry of the
// session's lock list (table_lock_list.h), indexed by the session's
// lock-protocol ID. Requests the list can answer (a repeat, or a type that a
// stronger lock of the session on that table covers) touch no file; all
// others test and set the lock bytes under the locks file's file lock.
//
// Invariants, whenever no operation is inside FCSect:
//   1. A session's list has at most one entry per lock type and table, and
//      every entry's Count is at least 1; at most one ltU entry (record lock)
//      per session and table.
//   2. A physical entry's byte is locked in the table's locks file through
//      this process's handle (ltX: the locks file's file lock); a virtual
//      entry's byte is not locked.
//   3. A virtual entry is covered: the session holds, on the same table, an
//      entry of another type that is at least as strong (a virtual ltU: ltX,
//      or ltXIRW taken without AllowXIRWAfterSIRW). Releasing the last lock
//      that covers a virtual entry first locks that entry's byte in the file
//      (a record lock with its record), so that other processes never see a
//      held lock disappear.
//   4. A session holding ltX on a table holds that table's file lock, and no
//      other session holds a lock byte of the table.
//   5. No thread sleeps inside FCSect: between tries a waiting operation
//      leaves it, waits (Wait proc, by default a scaled sleep), enters it
//      again and looks at the list afresh before the next try.
//
// Life of one lock of a session on a table (ltU: LockRecord / UnlockRecord):
//
//                       LockTable: allowed, byte locked in the file
//          +----------------------------------------------------------+
//          |                                                          v
//     [not held] --LockTable: a stronger lock covers it--> [virtual]  [physical]
//       ^    ^                                                |  |         |
//       |    +---------- UnlockTable, last count -------------+  |         |
//       |                                                        |         |
//       |        the covering lock's last UnlockTable:           |         |
//       |        byte locked before the cover goes  -------------+-------->|
//       |                                                                  |
//       +---- UnlockTable, last count: the weaker virtual locks of the ----+
//             table made physical, then the byte (ltX: file lock) unlocked
//
//   A repeated LockTable raises Count in either state (a second ltSIRW is
//   refused); UnlockTable lowers it and keeps the state while Count > 0.
//
// Multi-user commit: AddRWLocksBeforeCommit adds ltRW on every table the
// session holds ltXIRW on (before the pages are applied); on failure it gives
// back exactly the ltRW locks it took. ClearTransactionLocks keeps every
// table with a record still locked under ltSIRW, then drops all ltXIRW and
// ltRW locks of the session.
//
// An exclusively opened database (no other handle) grants every table lock
// and release at once, without entries.
//
// Thread safety: every operation runs under FCSect, except LockTable with
// NoThreadLock, whose caller serialises its use of the manager itself. The
// locks files passed in must belong to the manager's page manager, and the
// manager's file operations (byte locks, reading and writing record IDs,
// opening locks files) must not overlap other use of that page manager: a
// caller that uses the page manager under a lock of its own takes that lock
// around its calls here and releases it in the Wait proc (SetLockWait).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/page_item_id.h"
#include "engine/disk/lock_type.h"
#include "engine/disk/table_lock_list.h"
#include "engine/disk/table_locks_file.h"
#include "platform/os/critical_section.h"

namespace qvt {

class TQVTDiskPageManager;

class TQVTDatabaseTableLockManager {
 public:
  // The wait between two tries; it runs on the waiting thread, outside
  // FCSect, and must take about DelayMs (scaled as SleepMs scales it).
  using TQVTLockWait = std::function<void(int64_t DelayMs)>;

  // One empty lock list per session ID 0 to MaxSessionCount - 1. Raises
  // 20327 for a count outside 1 to kMaxSessionCount. The page manager must
  // outlive the object.
  TQVTDatabaseTableLockManager(int32_t MaxSessionCount, TQVTDiskPageManager* PageManager);
  TQVTDatabaseTableLockManager(const TQVTDatabaseTableLockManager&) = delete;
  TQVTDatabaseTableLockManager& operator=(const TQVTDatabaseTableLockManager&) = delete;
  // Silent: the byte locks end with the database's handle anyway.
  ~TQVTDatabaseTableLockManager();

  // Raises 20201 when a session still holds locks (nothing is changed).
  void Free();

  // Every operation below raises 20200 for a SessionID outside 0 to
  // MaxSessionCount - 1, and 10483 for a locks file that is not open.

  // Grants LockType on the table: from the list (repeat or covered), else
  // after up to aTryCount tries of the file, each followed by a random wait
  // of aDelayMS div 2 plus 0 to aDelayMS div 2 - 1 ms (0 below 2 ms). A
  // repeated ltSIRW is refused. Raises 20200 for a session the locks file
  // has no bytes for, 20203 when an allowed byte cannot be locked.
  bool LockTable(int32_t SessionID, TQVTLockType LockType, TQVTTableLocksFile& TableLocksFile,
                 int32_t aTryCount, int32_t aDelayMS, bool NoThreadLock, bool AllowXIRWAfterSIRW);
  // Releases one count (all of them with IgnoreCount). The last release of a
  // physical lock first locks the session's weaker virtual locks of the
  // table in the file, then unlocks the byte; the file lock is taken with
  // Settings().TableLocksFileLock tries (false when it is not had, or a
  // weaker lock cannot be placed; the lock then stays held). A lock the
  // session does not hold: true with IgnoreIfNoLock, else 20202. Raises
  // 20204 when the byte cannot be unlocked (the lock stays listed).
  bool UnlockTable(int32_t SessionID, TQVTLockType LockType, TQVTTableLocksFile& TableLocksFile,
                   bool IgnoreIfNoLock, bool IgnoreCount);
  // Locks RecordID for the session: false when the session already locks a
  // record of the table; virtual under the session's ltX or its ltXIRW taken
  // without AllowXIRWAfterSIRW; else up to aTryCount tries aDelayMS apart,
  // within aTryCount x aDelayMS ms from the call, while another session
  // holds the same record. Raises 20205 when the byte cannot be locked.
  bool LockRecord(int32_t SessionID, TQVTTableLocksFile& TableLocksFile,
                  const TQVTPageItemID& RecordID, int32_t aTryCount, int32_t aDelayMS);
  // Releases the session's record lock of the table (false when it holds
  // none), first locking in the file the weaker virtual locks it covered;
  // file lock and failures as for UnlockTable. Raises 20206 when the record
  // byte cannot be unlocked.
  bool UnlockRecord(int32_t SessionID, TQVTTableLocksFile& TableLocksFile,
                    const TQVTPageItemID& RecordID);
  // Whether another session holds RecordID locked.
  bool IsRecordLocked(int32_t SessionID, TQVTTableLocksFile& TableLocksFile,
                      const TQVTPageItemID& RecordID);

  // Takes ltRW (Settings().CommitTableLock tries) on every table the session
  // holds ltXIRW on, unless a lock at least as strong is held there. On
  // failure (false, or an error, which passes on) the ltRW locks this call
  // took are given back, and only those; 20234 when one of them stays.
  bool AddRWLocksBeforeCommit(int32_t SessionID);
  // Takes ltSIRW (Settings().CommitTableLock tries) on every table with a
  // record still locked where the session holds no ltSIRW, then releases
  // every ltXIRW and ltRW lock of the session (all counts). False when an
  // ltSIRW is not granted (nothing is released then) or a release fails.
  bool ClearTransactionLocks(int32_t SessionID);

  // Replaces the wait between tries (nil: SleepMs). REQUIRES: no operation
  // is running.
  void SetLockWait(TQVTLockWait Wait) { FLockWait = std::move(Wait); }

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  TQVTDiskPageManager* PageManager() const { return LPageManager; }
  // A copy of the session's entries, in list order.
  std::vector<TQVTTableLockItem> SessionLocks(int32_t SessionID);
  // Whether the session's list holds LockType on the table (physical or
  // virtual).
  bool HoldsTableLock(int32_t SessionID, TQVTLockType LockType,
                      const TQVTTableLocksFile& TableLocksFile);

  // The wait of LockTable after a refused try, before scaling.
  static int64_t RandomDelay(int32_t aDelayMS);

 private:
  class TScope;

  TQVTTableLockList& ListOf(int32_t SessionID);
  bool DoLockTable(TScope& Scope, int32_t SessionID, TQVTLockType LockType,
                   TQVTTableLocksFile& File, int32_t aTryCount, int32_t aDelayMS,
                   bool AllowXIRWAfterSIRW);
  bool DoUnlockTable(TScope& Scope, int32_t SessionID, TQVTLockType LockType,
                     TQVTTableLocksFile& File, bool IgnoreIfNoLock, bool IgnoreCount);
  // The last release of the physical entry ItemNo (ltU: the record lock),
  // with the file lock taken as needed; the entry is looked at again after
  // every wait (IgnoreCount as for UnlockTable).
  bool ReleasePhysical(TScope& Scope, int32_t SessionID, TQVTTableLocksFile& File, int32_t ItemNo,
                       bool IgnoreCount);
  // Locks in the file every virtual entry of the table that LockType is at
  // least as strong as (ItemNo, the lock being released, excluded) and marks
  // it physical. False at the first one that cannot be locked.
  bool RestoreWeakerLocks(TQVTTableLockList& List, int32_t SessionID, TQVTTableLocksFile& File,
                          int32_t ItemNo);
  // Gives back the ltRW locks a failed AddRWLocksBeforeCommit took; 20234
  // when one stays.
  struct TTakenLock {
    int32_t LocksFilePageNo;
    int32_t CountBefore;
  };
  void UndoCommitLocks(TScope& Scope, int32_t SessionID, const std::vector<TTakenLock>& Taken);
  void Wait(TScope& Scope, int64_t DelayMs);

  // Fields in declared order.
  std::vector<std::unique_ptr<TQVTTableLockList>> FSessionLockList;  // owned, by session ID
  int32_t FMaxSessionCount;
  TQVTCriticalSection FCSect;
  TQVTDiskPageManager* LPageManager;  // not owned
  TQVTLockWait FLockWait;
};

}  // namespace qvt
