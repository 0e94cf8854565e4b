// Session components and the process's session list.
//
// A session component (TQVTSession) groups database components: it keeps the
// list of the database components that belong to it, resolves a dataset's
// database name to a database component (making a temporary one when no
// component has that name), counts and closes those connections, and
// identifies itself to engine sessions by its handle (a
// TQVTSessionComponentManager, held while the session is active).
//
// All session components of the process are in one session list
// (TQVTSessionList), owned by the components runtime (runtime.h), which also
// makes the default session "Default" at start-up and frees everything at
// shutdown. Components that name no session use the default session.
//
// States of a session:
//
//     inactive --SetActive(true) / GetHandle / LockSession--> active
//        ^                                                    |
//        +--SetActive(false): temporary database components --+
//           are freed, the others closed; the handle goes
//
// Concurrency: one re-entrant, process-wide session lock (TQVTSessionLock)
// serialises session start and stop, automatic numbering, database lookups
// and removals, and the opening and creation of database components. It is
// taken before the registry's lock and before any database object's lock.
// The list guards its own list of sessions with a lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/session.h"
#include "platform/data/component.h"

namespace qvt {

class TQVTDatabase;
class TQVTSession;

enum TQVTDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };
using TQVTDatabaseNotifyEvent = std::function<void(TQVTDatabaseEvent DBEvent, void* Param)>;
using TQVTNotifyEvent = std::function<void(TComponent& Sender)>;

class TQVTSessionList {
 public:
  // Only the components runtime makes the list.
  TQVTSessionList();
  // Frees the sessions it owns (last to first) and stops the others.
  ~TQVTSessionList();
  TQVTSessionList(const TQVTSessionList&) = delete;
  TQVTSessionList& operator=(const TQVTSessionList&) = delete;

  // The first session added becomes the default session.
  void AddSession(TQVTSession* Session);
  void RemoveSession(TQVTSession* Session);
  // Empty name: the default session; else the first session of that name
  // (case-insensitive); nil when none.
  TQVTSession* FindSession(std::string_view SessionName) const;
  // As FindSession; none raises 20002.
  TQVTSession& GetSession(std::string_view SessionName) const;
  // Finds the session or makes a new unowned one of that name (owned by the
  // list), then activates it.
  TQVTSession& OpenSession(std::string_view SessionName);
  void GetSessionNames(std::vector<std::string>& List) const;
  int32_t Count() const;
  TQVTSession* Session(int32_t Index) const;
  // The session whose handle is the current handle, or nil.
  TQVTSession* CurrentSession() const;
  void SetCurrentSession(TQVTSession* Value);
  TQVTSession* DefaultSession() const { return FDefaultSession; }

  // Makes an unowned session owned by the list (the default session, and
  // the sessions OpenSession makes).
  TQVTSession& CreateOwnedSession(std::string_view SessionName);

  // The process-wide session lock.
  std::recursive_mutex& SessionLock() { return FSessionLock; }

  // The default session's handle: made on first use, freed when the default
  // session stops. DefaultHandle() raises 20007 when it was never made.
  TQVTSessionComponentManager* DefaultHandle() const;
  TQVTSessionComponentManager* TakeDefaultHandle();
  void FreeDefaultHandle();
  TQVTSessionComponentManager* CurrentHandle() const { return FCurrentHandle; }
  void SetCurrentHandle(TQVTSessionComponentManager* Value) { FCurrentHandle = Value; }

  // Numbers of automatically named sessions: the lowest free one, marked
  // used; and its release.
  int32_t TakeSessionNumber();
  void ReleaseSessionNumber(int32_t Number);

 private:
  mutable std::recursive_mutex FListLock;
  std::vector<TQVTSession*> FSessions;  // not owned; each removes itself
  std::vector<TComponentPtr<TQVTSession>> FOwnedSessions;
  std::vector<bool> FSessionNumbers;
  std::recursive_mutex FSessionLock;
  TQVTSession* FDefaultSession = nullptr;  // not owned here unless in FOwnedSessions
  std::unique_ptr<TQVTSessionComponentManager> FDefaultHandle;
  TQVTSessionComponentManager* FCurrentHandle = nullptr;  // not owned
};

// The session list of the running components runtime; 20007 when none runs.
TQVTSessionList& Sessions();
// The same, or nil when no runtime runs.
TQVTSessionList* SessionsOrNil();
// The default session (20007 when no runtime runs).
TQVTSession& DefaultSession();

// Holds the process-wide session lock for a scope.
class TQVTSessionLock {
 public:
  TQVTSessionLock();
  ~TQVTSessionLock();
  TQVTSessionLock(const TQVTSessionLock&) = delete;
  TQVTSessionLock& operator=(const TQVTSessionLock&) = delete;

 private:
  std::recursive_mutex* FLock;
};

class TQVTSession : public TComponent {
 public:
  // Inactive; registered in the session list (20007 without a runtime).
  TQVTSession();
  ~TQVTSession() override;

  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  // Active: makes the handle current; inactive: activates. The handle.
  TQVTSessionComponentManager* GetHandle();
  // Enters the session lock and makes the handle current (activating the
  // session); a failure leaves the lock again.
  void LockSession();
  void UnlockSession();

  void AddDatabase(TQVTDatabase* Database);
  void RemoveDatabase(TQVTDatabase* Database);
  // The first database component of that name (case-insensitive); one with
  // an empty name only when temporary.
  TQVTDatabase* FindDatabase(std::string_view DatabaseName) const;
  // With Owner: the first component owned by Owner with HandleShared set and
  // that name, falling back to FindDatabase when Owner has none.
  TQVTDatabase* FindDatabaseForOwner(std::string_view DatabaseName, const TComponent* Owner) const;
  // The database component of that name, opened, with its RefCount
  // incremented; a temporary one is made (and freed again when the open
  // fails) when no component has the name.
  TQVTDatabase& OpenDatabase(std::string_view DatabaseName, const TComponent* Owner = nullptr);
  // Decrements RefCount; at 0 without KeepConnection a non-temporary
  // component is closed and a temporary one freed.
  void CloseDatabase(TQVTDatabase* Database);
  // Frees the unreferenced temporary database components, last to first.
  void DropConnections();
  void GetDatabaseNames(std::vector<std::string>& List) const;
  void GetTableNames(std::string_view DatabaseName, std::vector<std::string>& List);
  // The engine session of the first open component of that name with
  // HandleShared set, or nil.
  std::shared_ptr<TQVTLocalSession> FindSharedHandle(std::string_view DatabaseName) const;

  int32_t DatabaseCount() const { return static_cast<int32_t>(FDatabases.size()); }
  TQVTDatabase* Databases(int32_t Index) const { return FDatabases.at(Index); }
  TQVTSessionComponentManager* Handle() const { return FHandle; }
  bool IsDefault() const { return FDefault; }

  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  void SetName(const std::string& Value) override;

  TQVTDatabaseNotifyEvent OnDBNotify;
  TQVTNotifyEvent OnStartup;

  // Sends a database event to OnDBNotify.
  void DBNotification(TQVTDatabaseEvent DBEvent, void* Param);

 protected:
  void Loaded() override;
  void Notification(TComponent* Component, TOperation Operation) override;
  void BeforeDestruction() override;

 private:
  friend class TQVTSessionList;
  void StartSession();
  void StopSession();
  void UpdateAutoSessionName();
  // Sessions among the owner's components, this one excluded.
  std::vector<TQVTSession*> SiblingSessions() const;

  // The default session's handle is the list's; others own theirs.
  TQVTSessionComponentManager* FHandle = nullptr;
  std::unique_ptr<TQVTSessionComponentManager> FOwnHandle;
  std::vector<TQVTDatabase*> FDatabases;  // not owned; each removes itself
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
};

}  // namespace qvt
