// The database component: a named database, its file and open options, and
// the engine session it owns while connected.
//
// A database component belongs to one session component (session.h), the
// one that owns it or else the default session. Datasets name it by its
// DatabaseName and reach it through their session, which opens it for them
// and counts their opens (RefCount). While connected it holds one engine
// session (TQVTLocalSession); components of one session with the same name
// and HandleShared set share one engine session, which lives as long as any
// of them holds it (shared ownership: closing the component that opened it
// leaves the other working).
//
// States:
//
//   closed --Open / Connected := true--> open (own or shared engine session)
//     ^                                    |
//     +--Close: datasets closed first -----+
//
// Open runs under the session lock: the file must exist (not checked for a
// temporary component), a file that needs repair is offered to the repair
// function (installed by the maintenance layer), and a wrong password
// (30445) is asked for again through OnPassword or the password prompt while
// the answer changes the password.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/session.h"
#include "engine/file/crypto_algorithm.h"
#include "engine/file/crypto_secure.h"
#include "engine/session/session.h"
#include "platform/data/component.h"

namespace qvt {

class TQVTDataSet;
class TQVTDatabase;

using TQVTPasswordEvent = std::function<void(TQVTDatabase& Sender, bool& Continue)>;
using TQVTProgressEvent =
    std::function<void(TQVTDatabase& Sender, int32_t PercentDone, bool& Continue)>;
using TQVTOnNeedRepairEvent = std::function<void(TQVTDatabase& Sender, bool& DoRepair)>;
using TQVTDatabaseNotify = std::function<void(TQVTDatabase& Sender)>;
// Repairs (or converts) the database file of Database in place; returns the
// repair log ("" when there is nothing to show).
using TQVTRepairFunction = std::function<std::string(TQVTDatabase& Database)>;

// The engine version the components report: "7.61 ".
const std::string& QVTCurrentVersion();

class TQVTDatabase : public TComponent {
 public:
  // Closed; registered with the default session until an owning session
  // takes it (20007 without a runtime).
  TQVTDatabase();
  ~TQVTDatabase() override;

  // --- open and close ---
  void Open();
  void Close();
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);
  // True while Close runs (its datasets are closing).
  bool Closing() const { return FClosing; }

  // --- files ---
  // Writes a new database file with the page geometry, password, algorithm
  // and connection count; the component stays closed.
  void CreateDatabase();
  // Deletes the file; true when it is gone.
  bool DeleteDatabase();
  // Renames the file; DatabaseFileName follows only when the rename
  // succeeded. An existing file of the new name is not replaced. True on
  // success.
  bool RenameDatabase(const std::string& NewDatabaseFileName);
  // Whether the file exists.
  bool Exists() const;

  // --- tables and transactions ---
  // Connects for the call when closed; failures leave List as far as filled.
  void GetTablesList(std::vector<std::string>& List);
  // Connects (and stays connected) when closed.
  bool TableExists(std::string_view TableName);
  void StartTransaction();
  void Commit(bool DoFlushBuffers = true);
  void Rollback();
  bool InTransaction() const;
  void FlushBuffers();
  int32_t GetDBFileConnectionsCount();

  // --- datasets ---
  void CloseDataSets();
  int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  TQVTDataSet* DataSets(int32_t Index) const { return FDataSets.at(Index); }
  void AddDataSet(TQVTDataSet* DataSet);
  void RemoveDataSet(TQVTDataSet* DataSet);

  // Raises "Duplicate database name '%s'" when another component of this
  // session bears Name (unless both share handles); an unreferenced
  // temporary one is freed instead.
  void ValidateName(std::string_view Name);

  // --- properties ---
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  TQVTSession* Session() const { return FSession; }
  // Never streamed, logged or shown; wiped when replaced or freed; the
  // engine session gets a copy.
  std::string_view Password() const { return FPassword.View(); }
  void SetPassword(std::string_view Value) { FPassword = Value; }
  TQVTCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(TQVTCryptoAlgorithm Value) { FCryptoAlgorithm = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t Value) { FMaxConnections = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool Value) { FHandleShared = Value; }
  bool SilentMode() const { return FSilentMode; }
  void SetSilentMode(bool Value) { FSilentMode = Value; }
  bool NoRequestAutoRepair() const { return FNoRequestAutoRepair; }
  void SetNoRequestAutoRepair(bool Value) { FNoRequestAutoRepair = Value; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  int32_t RefCount() const { return FRefCount; }
  void SetRefCount(int32_t Value) { FRefCount = Value; }
  const std::string& CurrentVersion() const { return QVTCurrentVersion(); }

  // The engine session while connected (shared with components that share
  // it), else nil.
  TQVTLocalSession* Handle() const { return FHandle.get(); }
  const std::shared_ptr<TQVTLocalSession>& SharedHandle() const { return FHandle; }
  // Closes, then takes Value (nil: stays closed); its session component
  // manager must be this session's handle.
  void SetHandle(std::shared_ptr<TQVTLocalSession> Value);

  // Binds to the session of SessionName, activating it with Activate.
  void CheckSessionName(bool Activate);
  // Moves the component to Session's database list.
  void BindToSession(TQVTSession* Session);

  // The repair function of the process (nil: repairs are not available and
  // an open that needs one fails with 20238). Returns the previous one.
  static TQVTRepairFunction SetRepairFunction(TQVTRepairFunction Function);

  TQVTPasswordEvent OnPassword;
  TQVTOnNeedRepairEvent OnNeedRepair;
  TQVTDatabaseNotify BeforeRepair, AfterRepair, BeforeCompact, AfterCompact;
  TQVTDatabaseNotify BeforeChangePassword, AfterChangePassword;
  TQVTDatabaseNotify BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
  TQVTProgressEvent OnRepairProgress, OnCompactProgress, OnChangePasswordProgress,
      OnChangeDatabaseSettingsProgress;

 protected:
  void Loaded() override;
  void Notification(TComponent* Component, TOperation Operation) override;
  void BeforeDestruction() override;

 private:
  void CheckDatabaseName() const;
  void CheckActive() const;
  void CheckInactive() const;
  std::shared_ptr<TQVTLocalSession> CreateEngineSession() const;
  void OpenEngineSession();
  // Whether the open should repair the file (asks the user as configured).
  bool AskForRepair(TQVTLocalSession& Session);
  bool RequestPassword();
  // The file's header format version (0 when it cannot be read).
  double FileFormatVersion() const;

  std::vector<TQVTDataSet*> FDataSets;  // not owned; each removes itself
  bool FKeepConnection = true;
  bool FClosing = false;
  bool FTemporary = false;
  bool FStreamedConnected = false;
  bool FAcquiredHandle = false;
  bool FHandleShared = false;
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FRefCount = 0;
  std::shared_ptr<TQVTLocalSession> FHandle;
  TQVTSession* FSession = nullptr;  // not owned; the session outlives its list entry
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  TQVTSecureString FPassword;
  TQVTCryptoAlgorithm FCryptoAlgorithm = craRijndael_128;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
  bool FNoRequestAutoRepair = false;
  bool FSilentMode = false;
  bool FMultiUser = false;
  int32_t FMaxConnections = 500;
  bool FDisableTempFiles = false;
};

}  // namespace qvt
