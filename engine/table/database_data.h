// The database object: one per open database, shared by every session
// connected to it.
//
// TQVTDatabaseData holds the connected sessions, owns the table objects of
// the database and the link to its page manager, and commits and rolls back
// a session's page changes. Every engine (disk, memory, temporary) derives
// its database object from it and fills the pure slots; the virtual
// operations below, in slot order, are the contract the sessions, cursors and
// the SQL layer call.
//
// One re-entrant lock per database object (Lock / Unlock, or
// TQVTDatabaseLock) serialises all work on the object, its table objects and
// their managers. The operations that say so take it themselves; table
// operations take it around each call.
//
// Table names compare by the engine's one name rule (SameName: case-
// insensitive by simple case mapping) in FindTableData, TableExists and the
// table list alike.
//
// Lifetime: the process-wide registry owns the database objects. When
// FreeIfNoSessionsConnected answers true, the owner frees the object; nothing
// here deletes itself. Table objects are owned by FTableDataList and freed
// through FreeTableData or the destructor, never by themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qvt {

class TQVTPageManager;
class TQVTTableCursor;
class TQVTTableData;

// A session as the database object sees it.
class TQVTDatabaseSession {
 public:
  virtual ~TQVTDatabaseSession() = default;
  // The lock-protocol identifier: 0 in single-user mode and for the memory
  // and temporary databases, the active-sessions slot in multi-user mode.
  virtual int32_t SessionID() const = 0;
  virtual void SetSessionID(int32_t Value) = 0;
  // The key of the session's page changes in the page cache. No two
  // sessions connected to one database object share it (in multi-user mode
  // it equals SessionID); Commit, Rollback and the cursors' SessionID() use
  // it, so one session's apply, commit or rollback never touches another's
  // pending pages.
  virtual int32_t ChangeListKey() const { return SessionID(); }
  // What a file database reads and sets on the first connect.
  virtual bool Exclusive() const { return false; }
  virtual bool MultiUser() const { return false; }
  virtual void SetMultiUser(bool Value) {}
  virtual void SetRepairNeeded(bool Value) {}
};

class TQVTDatabaseData {
 public:
  // Create: the defaults (20 lock attempts, 50 ms apart, single-user,
  // writable, no page manager).
  TQVTDatabaseData(std::string_view DatabaseName, std::string_view SessionName);
  // Destroy: frees every table object, then the lists. REQUIRES: an engine
  // whose table objects call back into engine parts frees them first
  // (FreeAllTableData) in its own destructor.
  virtual ~TQVTDatabaseData();
  TQVTDatabaseData(const TQVTDatabaseData&) = delete;
  TQVTDatabaseData& operator=(const TQVTDatabaseData&) = delete;

  // --- virtual operations, in slot order -------------------------------------
  // Slot 0: under the lock, appends Session; its SessionID := 0.
  virtual void ConnectSession(TQVTDatabaseSession* Session);
  // Slot 1: under the lock, removes Session.
  virtual void DisconnectSession(TQVTDatabaseSession* Session);
  // Slot 2: true when no session is connected: the owner then frees the
  // object. The object never frees itself.
  virtual bool FreeIfNoSessionsConnected();
  // Slot 3: under the lock, appends the name of every open table object.
  virtual void GetTablesList(std::vector<std::string>& List);
  // Slot 4: nothing.
  virtual void CreateDatabase();
  // Slot 5: a new table object for Cursor's table name, registered in the
  // table list (RegisterTableData).
  virtual TQVTTableData* CreateTableData(TQVTTableCursor* Cursor) = 0;
  // Slot 6: under the lock, the first table object whose name is Cursor's
  // table name by the name rule; nil when there is none.
  virtual TQVTTableData* FindTableData(TQVTTableCursor* Cursor);
  // Slot 7: under the lock, FindTableData, else CreateTableData.
  virtual TQVTTableData* FindOrCreateTableData(TQVTTableCursor* Cursor);
  // Slot 8: a new database-wide object identifier.
  virtual int32_t GetNewObjectId() = 0;
  // Slot 9: under the lock, the page manager's ApplyChanges(SessionID).
  virtual void Commit(int32_t SessionID, bool DoFlushBuffers);
  // Slot 10: under the lock, the page manager's CancelChanges(SessionID),
  // then Rollback(SessionID) of every table object in list order.
  virtual void Rollback(int32_t SessionID);
  // Slot 11: nothing.
  virtual void FlushBuffers();

  // --- non-virtual operations ----------------------------------------------------
  void Lock() {
    FCSect.lock();
    ++FLockDepth;
  }
  void Unlock() {
    --FLockDepth;
    FCSect.unlock();
  }
  // For a wait that must not hold the lock: releases every hold of the
  // calling thread and answers how many it had (0 when it held none);
  // RetakeLock takes them again.
  int32_t ReleaseLockFully() {
    // Held by another thread: this one holds nothing. Otherwise the depth is
    // this thread's own (or 0 when the lock was free).
    if (!FCSect.try_lock()) return 0;
    const int32_t depth = FLockDepth;
    FCSect.unlock();
    for (int32_t i = 0; i < depth; ++i) Unlock();
    return depth;
  }
  void RetakeLock(int32_t Depth) {
    for (int32_t i = 0; i < Depth; ++i) Lock();
  }
  // GetTablesList and a match by the name rule.
  bool TableExists(std::string_view TableName);
  // Appends an owned table object (CreateTableData's registration); answers it.
  TQVTTableData* RegisterTableData(std::unique_ptr<TQVTTableData> TableData);
  // Frees one table object and removes it from the list.
  void FreeTableData(TQVTTableData* TableData);
  // Frees every table object, last first.
  void FreeAllTableData();
  int32_t TableDataCount() const { return static_cast<int32_t>(FTableDataList.size()); }
  TQVTTableData* TableDataItem(int32_t Index) const { return FTableDataList.at(Index).get(); }

  // --- properties ----------------------------------------------------------------
  const std::string& DatabaseName() const { return FDatabaseName; }
  TQVTPageManager* PageManager() const { return FPageManager; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  const std::vector<TQVTDatabaseSession*>& SessionList() const { return FSessionList; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  const std::string& SessionName() const { return FSessionName; }
  int32_t TryCount() const { return FTryCount; }
  int32_t DelayMS() const { return FDelayMS; }

 protected:
  std::recursive_mutex FCSect;
  // Holds of FCSect by its owning thread (changed only under it).
  int32_t FLockDepth = 0;
  // Not owned.
  std::vector<TQVTDatabaseSession*> FSessionList;
  std::vector<std::unique_ptr<TQVTTableData>> FTableDataList;
  std::string FDatabaseName;
  // Not owned by the base; an engine that creates it owns it.
  TQVTPageManager* FPageManager = nullptr;
  bool FReadOnly = false;
  int32_t FTryCount = 20;
  int32_t FDelayMS = 50;
  bool FMultiUser = false;
  std::string FSessionName;
};

// Holds a database object's lock for a scope.
class TQVTDatabaseLock {
 public:
  explicit TQVTDatabaseLock(TQVTDatabaseData& DatabaseData) : FDatabaseData(DatabaseData) {
    FDatabaseData.Lock();
  }
  ~TQVTDatabaseLock() { FDatabaseData.Unlock(); }
  TQVTDatabaseLock(const TQVTDatabaseLock&) = delete;
  TQVTDatabaseLock& operator=(const TQVTDatabaseLock&) = delete;

 private:
  TQVTDatabaseData& FDatabaseData;
};

}  // namespace qvt
