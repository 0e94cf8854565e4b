// The disk database: the database object of one database file.
//
// TQVTDiskDatabaseData creates a new database file with its system files,
// opens the file when the first session connects and closes it when the last
// one disconnects, gives every connecting session its lock-protocol ID (a
// byte of the active sessions list in multi-user mode, 0 in single-user
// mode), keeps the table list, hands out object identifiers, and commits and
// rolls back a session's changes with the multi-user lock steps around them.
// One object exists per database file per process; the session layer's
// registry owns it.
//
// Invariants:
//   - open (a page manager, the three system files and the table lock
//     manager all present) exactly while at least one session is connected;
//     a failed open leaves the object closed;
//   - the multi-user mode is fixed by the first session; a later session
//     asking for the other mode is refused (20235);
//   - a session that disconnects inside a transaction is rolled back and its
//     transaction locks are cleared, whether or not it is the last one;
//   - table and record locks (and the commit's lock steps) separate the
//     sessions of this process as they separate processes: in multi-user
//     mode by their lock-protocol IDs, in single-user mode (where every
//     session's ID is 0) by their change-list keys, as long as this process
//     holds the file; a process that fell back to reading takes none;
//   - the table lock manager's waits between tries release this object's
//     lock, so that another thread of the process can finish the work the
//     waiting one waits for.
//
// Every operation runs under the object's lock (TQVTDatabaseData).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk/table_lock_manager.h"
#include "engine/file/active_sessions_file.h"
#include "engine/file/crypto_password.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_directory.h"
#include "engine/file/table_list_file.h"
#include "engine/table/database_data.h"

namespace qvt {

// What the disk database needs to know of a session beyond its ID. A session
// that is not one connects single-user, not exclusive, outside a transaction.
class TQVTDiskDatabaseSession : public TQVTDatabaseSession {
 public:
  virtual bool MultiUser() const = 0;
  virtual void SetMultiUser(bool Value) = 0;
  virtual bool Exclusive() const = 0;
  // The open found an interrupted commit or an old version.
  virtual void SetRepairNeeded(bool Value) = 0;
  virtual bool InTransaction() const = 0;
  // Ends the session's transaction (after the database rolled it back).
  virtual void EndTransaction() = 0;
};

class TQVTDiskDatabaseData : public TQVTDatabaseData {
 public:
  TQVTDiskDatabaseData(std::string_view DatabaseName, std::string_view SessionName);
  ~TQVTDiskDatabaseData() override;

  // --- slots ---------------------------------------------------------------------------
  void ConnectSession(TQVTDatabaseSession* Session) override;
  void DisconnectSession(TQVTDatabaseSession* Session) override;
  bool FreeIfNoSessionsConnected() override;
  // The names of the table list (reloaded from the file).
  void GetTablesList(std::vector<std::string>& List) override;
  // A new database file with its system files; the object stays closed.
  void CreateDatabase() override;
  TQVTTableData* CreateTableData(TQVTTableCursor* Cursor) override;
  // Finds or creates the table object of Cursor's table and opens it for
  // Cursor. When the open fails and no other cursor has the object open, the
  // object is freed: a failed open leaves no table object behind.
  TQVTTableData* OpenTableData(TQVTTableCursor* Cursor);
  int32_t GetNewObjectId() override;
  void Commit(int32_t SessionID, bool DoFlushBuffers) override;
  void Rollback(int32_t SessionID) override;
  void FlushBuffers() override;

  // --- files ---------------------------------------------------------------------------
  // Opens the file and its system files; returns RepairNeeded.
  bool OpenDatabaseFiles(bool Exclusive);
  void CloseDatabaseFiles();
  bool IsOpen() const { return FDiskPageManager != nullptr; }
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();

  // --- tables lock and table list --------------------------------------------------------
  // The file's tables byte, 200 tries 20 ms apart (20210); its release (20211).
  void LockTables();
  void UnlockTables();
  bool GetSuppressDBHeaderErrors();
  void SetSuppressDBHeaderErrors(bool Value);
  // In session -2; the caller applies it.
  void AddTableToList(int32_t TableID, std::string_view TableName, int32_t MetadataFilePageNo,
                      int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
  void FindTableInList(std::string_view TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                       int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo);
  void RemoveTableFromList(std::string_view TableName);
  void RenameTableInList(std::string_view TableName, std::string_view NewTableName);

  // --- properties ----------------------------------------------------------------------
  TQVTPassword* Password() { return &FPassword; }
  void SetPassword(const TQVTPassword& Value) { FPassword = Value; }
  bool Encrypted() const { return FDiskPageManager && FDiskPageManager->Encrypted(); }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value) { FMaxSessionCount = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  TQVTDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
  TQVTDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  TQVTTableListFile* TableListFile() const { return FTableListFile.get(); }
  bool SingleUserConnected() const { return FSingleUserConnected; }
  // Whether table and record locks are taken between sessions (see above).
  bool SharesLocks() const;

 private:
  // Rolls a session back inside a transaction and clears its locks.
  void RollbackSession(TQVTDatabaseSession* Session);

  std::unique_ptr<TQVTDiskPageManager> FDiskPageManager;
  std::unique_ptr<TQVTSystemDirectory> FSystemDir;
  std::unique_ptr<TQVTActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TQVTTableListFile> FTableListFile;
  TQVTPassword FPassword;
  int32_t FMaxSessionCount = 500;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
  std::unique_ptr<TQVTDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
};

}  // namespace qvt
