// The engine session: one client's connection to one database object.
//
// TQVTBaseSession is the interface every caller uses (the database
// component, cursors, the SQL layer); it keeps the per-session named objects
// (the last generated value of each auto-increment field). TQVTLocalSession
// is its implementation: it finds or creates the shared database object of
// its database name in the process-wide registry (database_registry.h),
// connects to it, and runs transactions on it.
//
// Rules every session keeps:
//   - its change-list key (ChangeListKey) is its own among the sessions of
//     its database object: the pages one session changes are applied,
//     committed or dropped only by that session;
//   - a session that asked for read-only stays read-only, whatever the
//     shared object is;
//   - an exclusive request that cannot be exclusive fails (20500), and a
//     database object held exclusively refuses every other session (20501);
//   - a wrong password (20298) and any failed connect leave the session
//     disconnected and no database object of it behind;
//   - the table list and table-exists lookups connect an unconnected session
//     first (with every check of a connect) or raise;
//   - a session that disconnects inside a transaction is rolled back first;
//   - password records are wiped when they are freed.
//
// States:
//
//     created --SetConnected(true)--> connected --StartTransaction--> in transaction
//   (SessionID -1)  (GetTablesList,       ^    <--Commit / Rollback-----+
//        |           TableExists)         |                             |
//        |                                +--SetConnected(false)--------+ (rolled back)
//        +--CreateDatabase (stays unconnected)
//
// Threads: a session, its named objects and its cursors belong to one thread
// at a time; they are not locked. Database objects are shared between
// threads: the registry lock serialises connect, disconnect, create and
// lookup, and each database object serialises every table and page operation
// under its own lock (held from pin to release). Locks are always taken
// from the outside in: registry, database object, table object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk/disk_database_data.h"
#include "engine/file/crypto_password.h"
#include "engine/meta/auto_increment.h"
#include "engine/table/database_data.h"

namespace qvt {

class TQVTFileDatabase;

// A per-session object keyed by name (ObjectID -1) or by ObjectID (empty
// name).
class TQVTSessionNamedObject {
 public:
  static constexpr size_t kMaxNameLength = 255;
  // Keyed by name (cut to 255 characters).
  explicit TQVTSessionNamedObject(std::string_view Name);
  // Keyed by ObjectID.
  explicit TQVTSessionNamedObject(int32_t ObjectID);
  virtual ~TQVTSessionNamedObject() = default;
  TQVTSessionNamedObject(const TQVTSessionNamedObject&) = delete;
  TQVTSessionNamedObject& operator=(const TQVTSessionNamedObject&) = delete;

  int32_t ObjectID() const { return FObjectID; }
  const std::string& Name() const { return FName; }

 private:
  int32_t FObjectID;
  std::string FName;
};

// The last value an auto-increment field generated or took in this session,
// keyed by the field definition's ObjectID.
class TQVTSessionNamedObjectSequenceValue : public TQVTSessionNamedObject {
 public:
  TQVTSessionNamedObjectSequenceValue(int32_t ObjectID, int64_t Value)
      : TQVTSessionNamedObject(ObjectID), FValue(Value) {}
  int64_t Value() const { return FValue; }
  void SetValue(int64_t Value) { FValue = Value; }

 private:
  int64_t FValue;
};

// Identifies the session component that owns an engine session.
class TQVTSessionComponentManager {};

class TQVTBaseSession : public TQVTDiskDatabaseSession, public TQVTSequenceSession {
 public:
  TQVTBaseSession();
  // Frees every named object. Does not disconnect: the owner disconnects
  // first.
  ~TQVTBaseSession() override;
  TQVTBaseSession(const TQVTBaseSession&) = delete;
  TQVTBaseSession& operator=(const TQVTBaseSession&) = delete;

  // --- virtual operations, in slot order -----------------------------------------
  virtual bool GetConnected() const = 0;                                    // 0
  virtual void SetConnected(bool Value) = 0;                                // 1
  virtual bool GetSuppressDBHeaderErrors() const = 0;                       // 2
  virtual void SetSuppressDBHeaderErrors(bool Value) = 0;                   // 3
  virtual void CreateDatabase() = 0;                                        // 4
  virtual void DeleteDatabase() = 0;                                        // 5
  virtual void RenameDatabase(const std::string& NewDatabaseFileName) = 0;  // 6
  virtual void GetTablesList(std::vector<std::string>& List) = 0;           // 7
  virtual bool TableExists(std::string_view TableName) = 0;                 // 8
  // 9: an object with the same key (name, case-insensitively, when its
  // ObjectID is -1, else the ObjectID) is freed first; the session owns
  // Value from then on.
  virtual void SetObject(std::unique_ptr<TQVTSessionNamedObject> Value);
  // 10: the first object whose name equals ObjectName case-insensitively.
  virtual TQVTSessionNamedObject* GetObjectByName(std::string_view ObjectName) const;
  // 11: the first object of that ObjectID.
  virtual TQVTSessionNamedObject* GetObjectByID(int32_t ObjectID) const;
  // 12: frees the object of that ObjectID; nothing when there is none.
  virtual void DeleteObject(int32_t ObjectID);
  virtual void StartTransaction() = 0;           // 13
  virtual void Commit(bool DoFlushBuffers) = 0;  // 14
  virtual void Rollback() = 0;                   // 15
  virtual void FlushBuffers() = 0;               // 16

  // The database object, connecting first when the session is not
  // connected (with every check of SetConnected(true)).
  virtual TQVTDatabaseData* DatabaseDataForUse() = 0;

  // --- TQVTDatabaseSession ----------------------------------------------------------
  int32_t SessionID() const override { return FSessionID; }
  void SetSessionID(int32_t Value) override { FSessionID = Value; }
  int32_t ChangeListKey() const override { return FChangeListKey; }
  bool Exclusive() const override { return FExclusive; }
  bool MultiUser() const override { return FMultiUser; }
  void SetMultiUser(bool Value) override { FMultiUser = Value; }
  void SetRepairNeeded(bool Value) override { FRepairNeeded = Value; }
  bool InTransaction() const override { return FInTransaction; }
  void EndTransaction() override { FInTransaction = false; }

  // --- TQVTSequenceSession --------------------------------------------------------------
  bool GetMultiUser() const override { return FMultiUser; }
  std::optional<int64_t> GetSequenceValue(int32_t ObjectID) const override;
  void SetSequenceValue(int32_t ObjectID, int64_t Value) override;

  // --- properties ---------------------------------------------------------------------
  bool Connected() const { return GetConnected(); }
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string_view Value) { FDatabaseName = Value; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(std::string_view Value) { FDatabaseFileName = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  // Carried only; nothing checks it, so it authenticates nothing.
  const std::string& Login() const { return FLogin; }
  void SetLogin(std::string_view Value) { FLogin = Value; }
  TQVTSessionComponentManager* SessionComponentManager() const { return FSessionHandle; }
  void SetSessionComponentManager(TQVTSessionComponentManager* Value) { FSessionHandle = Value; }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value) { FMaxSessionCount = Value; }
  bool RepairNeeded() const { return FRepairNeeded; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view Value) { FSessionName = Value; }
  int32_t NamedObjectCount() const { return static_cast<int32_t>(FSessionNamedObjectList.size()); }

 protected:
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  int32_t FSessionID = -1;
  // -1 until connected.
  int32_t FChangeListKey = -1;
  bool FInTransaction = false;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  std::string FLogin;
  // Not owned.
  TQVTSessionComponentManager* FSessionHandle = nullptr;
  std::vector<std::unique_ptr<TQVTSessionNamedObject>> FSessionNamedObjectList;
  int32_t FMaxSessionCount = 500;
  bool FRepairNeeded = false;
  bool FMultiUser = false;
  std::string FSessionName;
};

class TQVTLocalSession : public TQVTBaseSession {
 public:
  TQVTLocalSession();
  // Disconnects when still connected (errors are not raised), then frees the
  // named objects; the password record is wiped.
  ~TQVTLocalSession() override;

  bool GetConnected() const override { return FDatabaseData != nullptr; }
  void SetConnected(bool Value) override;
  bool GetSuppressDBHeaderErrors() const override;
  void SetSuppressDBHeaderErrors(bool Value) override;
  // Creates the database file (a file database only); leaves the session
  // unconnected. 20092 when the file is open in this process or by any other
  // handle.
  void CreateDatabase() override;
  // Nothing at this level: the database component deletes and renames the
  // file itself.
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string& NewDatabaseFileName) override {}
  void GetTablesList(std::vector<std::string>& List) override;
  bool TableExists(std::string_view TableName) override;
  void StartTransaction() override { FInTransaction = true; }
  // 20229 outside a transaction; a failing commit leaves it open.
  void Commit(bool DoFlushBuffers) override;
  void Rollback() override;
  void FlushBuffers() override;
  TQVTDatabaseData* DatabaseDataForUse() override;

  // The file database's TruncateDatabase; nothing for other objects.
  void TruncateDatabase();
  // The file database's connection count; 0 for other objects.
  int32_t GetDBFileConnectionsCount();

  TQVTDatabaseData* DatabaseData() const { return FDatabaseData; }
  TQVTPassword& Password() { return FPassword; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }

 private:
  void Connect();
  void Disconnect();
  // The file database face of the connected object, or nil.
  TQVTFileDatabase* FileDatabase() const;

  // Not owned: the registry owns it.
  TQVTDatabaseData* FDatabaseData = nullptr;
  TQVTPassword FPassword;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
};

}  // namespace qvt
