/*
 * Keeps the program's sessions and, for each session, the databases registered with it. A session
 * joins the list when constructed, and starting it first starts the default session and then makes
 * its own handle current. Opening a database by name reuses a registered one or makes a temporary
 * one, and RefCount decides when closing releases it. The list guards its vectors with FListLock,
 * while starting, stopping and opening hold one session lock shared by all sessions.
 */
#include "components/session.h"

#include <algorithm>

#include "components/components_errors.h"
#include "components/database.h"
#include "components/dataset.h"
#include "engine/core/exception.h"
#include "platform/data/data_error.h"
#include "platform/text/name_compare.h"

namespace qvt {

// The runtime sets it (runtime.cpp).
extern TQVTSessionList* gQVTSessionList;
TQVTSessionList* gQVTSessionList = nullptr;

TQVTSessionList* SessionsOrNil() { return gQVTSessionList; }

TQVTSessionList& Sessions() {
  if (gQVTSessionList == nullptr) QVTRaise(kErrEngineNotInitialized, kMsgEngineNotInitialized);
  return *gQVTSessionList;
}

TQVTSession& DefaultSession() {
  TQVTSession* s = Sessions().DefaultSession();
  if (s == nullptr) QVTRaise(kErrEngineNotInitialized, kMsgEngineNotInitialized);
  return *s;
}

// The mutex belongs to the list and is recursive, so a method holding it may call another that
// takes it, as OpenDatabase does with FindDatabaseForOwner and FindDatabase.
TQVTSessionLock::TQVTSessionLock() : FLock(&Sessions().SessionLock()) { FLock->lock(); }
TQVTSessionLock::~TQVTSessionLock() { FLock->unlock(); }

// --- the list ------------------------------------------------------------------------------

TQVTSessionList::TQVTSessionList() = default;

TQVTSessionList::~TQVTSessionList() {
  // Sessions held elsewhere are stopped and forgotten; they no longer see a
  // list when they go.
  std::vector<TQVTSession*> others;
  {
    // Only the collecting is done under FListLock. Stopping a session takes the session lock, and
    // SetAutoSessionName takes the session lock before FListLock, so holding them the other way
    // round could deadlock.
    std::lock_guard<std::recursive_mutex> lock(FListLock);
    for (TQVTSession* s : FSessions) {
      bool owned = false;
      for (const auto& o : FOwnedSessions) owned = owned || o.get() == s;
      if (!owned) others.push_back(s);
    }
  }
  for (auto it = others.rbegin(); it != others.rend(); ++it) {
    // A session that fails to stop must not keep the others from being stopped, nor let an
    // exception leave the destructor.
    try {
      (*it)->SetActive(false);
    } catch (...) {
    }
  }
  // The owned sessions, last to first; the default session (the first) goes
  // last.
  while (!FOwnedSessions.empty()) {
    TComponentPtr<TQVTSession> last = std::move(FOwnedSessions.back());
    // The entry is popped before the session is destroyed, so the vector never holds a session
    // that is halfway gone.
    FOwnedSessions.pop_back();
    last.reset();
  }
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  FSessions.clear();
  FDefaultSession = nullptr;
  FDefaultHandle.reset();
}

void TQVTSessionList::AddSession(TQVTSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  // The first session to register while the list is empty becomes the default one.
  if (FSessions.empty()) {
    FDefaultSession = Session;
    Session->FDefault = true;
  }
  FSessions.push_back(Session);
}

void TQVTSessionList::RemoveSession(TQVTSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), Session), FSessions.end());
  // No remaining session is promoted. Until the list has emptied and a new session registers, an
  // empty name finds nothing and starting a non-default session raises.
  if (FDefaultSession == Session) FDefaultSession = nullptr;
}

TQVTSession* TQVTSessionList::FindSession(std::string_view SessionName) const {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  // An empty name stands for the default session, so the result can be null here too.
  if (SessionName.empty()) return FDefaultSession;
  for (TQVTSession* s : FSessions)
    if (SameName(s->SessionName(), SessionName)) return s;
  return nullptr;
}

TQVTSession& TQVTSessionList::GetSession(std::string_view SessionName) const {
  TQVTSession* s = FindSession(SessionName);
  if (s == nullptr)
    QVTRaise(kErrInvalidSessionName, kMsgInvalidSessionName, std::string(SessionName));
  return *s;
}

TQVTSession& TQVTSessionList::CreateOwnedSession(std::string_view SessionName) {
  TComponentPtr<TQVTSession> session = MakeComponent<TQVTSession>();
  TQVTSession* raw = session.get();
  // The constructor has already registered the session. If the name is taken this raises, and the
  // local pointer destroys the new session, which then leaves the list again.
  if (!SessionName.empty()) raw->SetSessionName(std::string(SessionName));
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  FOwnedSessions.push_back(std::move(session));
  return *raw;
}

TQVTSession& TQVTSessionList::OpenSession(std::string_view SessionName) {
  // An empty name opens the default session; an unknown name creates a session that the list owns.
  TQVTSession* s = FindSession(SessionName);
  if (s == nullptr) s = &CreateOwnedSession(SessionName);
  s->SetActive(true);
  return *s;
}

void TQVTSessionList::GetSessionNames(std::vector<std::string>& List) const {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  List.clear();
  for (TQVTSession* s : FSessions) List.push_back(s->SessionName());
}

int32_t TQVTSessionList::Count() const {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  return static_cast<int32_t>(FSessions.size());
}

TQVTSession* TQVTSessionList::Session(int32_t Index) const {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  // A negative Index becomes a huge size_t, so at() throws std::out_of_range for it just as for an
  // index past the end.
  return FSessions.at(static_cast<size_t>(Index));
}

TQVTSession* TQVTSessionList::CurrentSession() const {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  // Stopped sessions have a null handle, so without this test the first of them would be returned
  // as current.
  if (FCurrentHandle == nullptr) return nullptr;
  for (TQVTSession* s : FSessions)
    if (s->Handle() == FCurrentHandle) return s;
  return nullptr;
}

void TQVTSessionList::SetCurrentSession(TQVTSession* Value) {
  // GetHandle starts the session if it is stopped. Null leaves the current session as it is.
  if (Value != nullptr) FCurrentHandle = Value->GetHandle();
}

TQVTSessionComponentManager* TQVTSessionList::DefaultHandle() const {
  if (!FDefaultHandle) QVTRaise(kErrEngineNotInitialized, kMsgEngineNotInitialized);
  return FDefaultHandle.get();
}

TQVTSessionComponentManager* TQVTSessionList::TakeDefaultHandle() {
  // Made on first use and then handed out again; the list keeps ownership and the default session
  // only borrows the pointer.
  if (!FDefaultHandle) FDefaultHandle = std::make_unique<TQVTSessionComponentManager>();
  return FDefaultHandle.get();
}

void TQVTSessionList::FreeDefaultHandle() {
  // Cleared first so that FCurrentHandle does not point at a freed object; another session's
  // handle stays current.
  if (FCurrentHandle == FDefaultHandle.get()) FCurrentHandle = nullptr;
  FDefaultHandle.reset();
}

// Hands out the lowest free number: with flags true, false, true it returns 1, and with all three
// in use it grows the vector and returns 3.
int32_t TQVTSessionList::TakeSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  for (size_t i = 0; i < FSessionNumbers.size(); ++i) {
    if (!FSessionNumbers[i]) {
      FSessionNumbers[i] = true;
      return static_cast<int32_t>(i);
    }
  }
  FSessionNumbers.push_back(true);
  return static_cast<int32_t>(FSessionNumbers.size() - 1);
}

void TQVTSessionList::ReleaseSessionNumber(int32_t Number) {
  std::lock_guard<std::recursive_mutex> lock(FListLock);
  // Numbers out of range, such as the -1 of a session without one, are ignored.
  if (Number >= 0 && static_cast<size_t>(Number) < FSessionNumbers.size())
    FSessionNumbers[static_cast<size_t>(Number)] = false;
}

// --- the session ---------------------------------------------------------------------------

TQVTSession::TQVTSession() { Sessions().AddSession(this); }

TQVTSession::~TQVTSession() = default;

void TQVTSession::BeforeDestruction() {
  try {
    SetActive(false);
  } catch (...) {
  }
  TComponent::BeforeDestruction();
  // A session held elsewhere may outlive the list, hence the lookup that returns null instead of
  // raising.
  if (TQVTSessionList* list = SessionsOrNil()) {
    if (FSessionNumber >= 0) list->ReleaseSessionNumber(FSessionNumber);
    list->RemoveSession(this);
  }
  FSessionNumber = -1;
}

void TQVTSession::SetActive(bool Value) {
  // While the component is being loaded its name and siblings may not be set yet, so the value is
  // only remembered and Loaded acts on it.
  if (Loading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value)
    StartSession();
  else
    StopSession();
}

std::vector<TQVTSession*> TQVTSession::SiblingSessions() const {
  std::vector<TQVTSession*> out;
  if (Owner() == nullptr) return out;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* s = dynamic_cast<TQVTSession*>(Owner()->Components(i));
    if (s != nullptr && s != this) out.push_back(s);
  }
  return out;
}

void TQVTSession::StartSession() {
  TQVTSessionLock lock;
  TQVTSessionList& list = Sessions();
  // A form with an automatically named session holds no second session.
  for (TQVTSession* s : SiblingSessions())
    if (s->FAutoSessionName) DatabaseErrorFmt(kMsgAutoSessionNameOther, {s->Name()}, this);
  // Runs before the name test, so a handler can still supply the session name.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) DatabaseError(kMsgSessionNameMissing, this);
  if (!FDefault) {
    TQVTSession* def = list.DefaultSession();
    if (def == nullptr) QVTRaise(kErrEngineNotInitialized, kMsgEngineNotInitialized);
    // This makes the default handle current, so this session's own handle has to be set as current
    // afterwards, at the end.
    def->SetActive(true);
  }
  if (FDefault) {
    FHandle = list.TakeDefaultHandle();
  } else {
    FOwnHandle = std::make_unique<TQVTSessionComponentManager>();
    FHandle = FOwnHandle.get();
  }
  list.SetCurrentHandle(FHandle);
}

void TQVTSession::StopSession() {
  TQVTSessionLock lock;
  TQVTSessionList& list = Sessions();
  // The databases below are closed with this session's handle as the current one.
  list.SetCurrentHandle(FHandle);
  for (size_t i = FDatabases.size(); i-- > 0;) {
    // Freeing one database may remove more than one entry. If three shrink to one after index 2,
    // index 1 is skipped and index 0 is still handled.
    if (i >= FDatabases.size()) continue;
    TQVTDatabase* db = FDatabases[i];
    // Only temporary databases owned by this session are freed; the others are closed and stay
    // registered.
    if (db->Temporary() && db->Owner() == this)
      db->Free();
    else
      db->Close();
  }
  if (FDefault) {
    list.FreeDefaultHandle();
  } else {
    FOwnHandle.reset();
    TQVTSession* def = list.DefaultSession();
    // The default session becomes current again, or none if it is gone or stopped.
    list.SetCurrentHandle(def != nullptr ? def->Handle() : nullptr);
  }
  FHandle = nullptr;
}

TQVTSessionComponentManager* TQVTSession::GetHandle() {
  if (Active())
    Sessions().SetCurrentHandle(FHandle);
  else
    SetActive(true);
  return FHandle;
}

// The lock stays held on return, so the same thread must call UnlockSession once for each
// successful call. If the session cannot start, the lock is released before the exception goes on.
void TQVTSession::LockSession() {
  std::recursive_mutex& lock = Sessions().SessionLock();
  lock.lock();
  try {
    GetHandle();
  } catch (...) {
    lock.unlock();
    throw;
  }
}

void TQVTSession::UnlockSession() { Sessions().SessionLock().unlock(); }

void TQVTSession::DBNotification(TQVTDatabaseEvent DBEvent, void* Param) {
  if (OnDBNotify) OnDBNotify(DBEvent, Param);
}

void TQVTSession::AddDatabase(TQVTDatabase* Database) {
  // A repeated add is ignored, so OnDBNotify fires once per registration.
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) != FDatabases.end()) return;
  FDatabases.push_back(Database);
  DBNotification(dbAdd, Database);
}

void TQVTSession::RemoveDatabase(TQVTDatabase* Database) {
  TQVTSessionLock lock;
  auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
  if (it == FDatabases.end()) return;
  FDatabases.erase(it);
  DBNotification(dbRemove, Database);
}

TQVTDatabase* TQVTSession::FindDatabase(std::string_view DatabaseName) const {
  TQVTSessionLock lock;
  for (TQVTDatabase* db : FDatabases) {
    // An unnamed database that is not temporary cannot match, even when DatabaseName is empty.
    if (db->DatabaseName().empty() && !db->Temporary()) continue;
    if (SameName(db->DatabaseName(), DatabaseName)) return db;
  }
  return nullptr;
}

TQVTDatabase* TQVTSession::FindDatabaseForOwner(std::string_view DatabaseName,
                                                const TComponent* Owner) const {
  TQVTSessionLock lock;
  // A shared database with the same owner wins over one registered earlier; otherwise the search
  // covers the whole session.
  if (Owner != nullptr) {
    for (TQVTDatabase* db : FDatabases)
      if (db->Owner() == Owner && db->HandleShared() && SameName(db->DatabaseName(), DatabaseName))
        return db;
  }
  return FindDatabase(DatabaseName);
}

TQVTDatabase& TQVTSession::OpenDatabase(std::string_view DatabaseName, const TComponent* Owner) {
  TQVTSessionLock lock;
  TQVTDatabase* db = FindDatabaseForOwner(DatabaseName, Owner);
  bool created = false;
  if (db == nullptr) {
    db = Create<TQVTDatabase>();
    created = true;
    try {
      db->SetTemporary(true);
      db->SetSilentMode(true);
      db->SetKeepConnection(FKeepConnections);
      db->SetDatabaseName(std::string(DatabaseName));
    } catch (...) {
      db->Free();
      throw;
    }
  }
  try {
    db->Open();
  } catch (...) {
    // Only a database made by this call is freed; one that was found belongs to someone else.
    if (created) db->Free();
    throw;
  }
  // Counted only after a successful open, so each return needs one CloseDatabase. Two opens give
  // 2; the first close leaves 1 and the database open, the second reaches 0 and may release it.
  db->SetRefCount(db->RefCount() + 1);
  return *db;
}

void TQVTSession::CloseDatabase(TQVTDatabase* Database) {
  if (Database == nullptr) return;
  TQVTSessionLock lock;
  if (Database->RefCount() > 0) Database->SetRefCount(Database->RefCount() - 1);
  // With KeepConnection set, a database stays open at count 0; DropConnections can later free it
  // if it is temporary.
  if (Database->RefCount() != 0 || Database->KeepConnection() || Database->Closing()) return;
  if (!Database->Temporary())
    Database->Close();
  else if (!Database->Destroying() && Database->Owner() != nullptr)
    Database->Free();
}

void TQVTSession::DropConnections() {
  TQVTSessionLock lock;
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TQVTDatabase* db = FDatabases[i];
    if (db->Temporary() && db->RefCount() == 0 && db->Owner() != nullptr) db->Free();
  }
}

void TQVTSession::GetDatabaseNames(std::vector<std::string>& List) const {
  TQVTSessionLock lock;
  List.clear();
  for (TQVTDatabase* db : FDatabases) List.push_back(db->DatabaseName());
  std::sort(List.begin(), List.end());
}

void TQVTSession::GetTableNames(std::string_view DatabaseName, std::vector<std::string>& List) {
  List.clear();
  if (DatabaseName.empty()) return;
  TQVTDatabase& db = OpenDatabase(DatabaseName);
  // The database may be freed by CloseDatabase; keep no reference after it.
  try {
    if (db.Handle() != nullptr) db.Handle()->GetTablesList(List);
  } catch (...) {
    // Balances the open above on the failure path; a temporary database may be gone after this
    // call.
    CloseDatabase(&db);
    throw;
  }
  CloseDatabase(&db);
}

std::shared_ptr<TQVTLocalSession> TQVTSession::FindSharedHandle(
    std::string_view DatabaseName) const {
  TQVTSessionLock lock;
  for (TQVTDatabase* db : FDatabases)
    if (db->Connected() && db->HandleShared() && SameName(db->DatabaseName(), DatabaseName))
      return db->SharedHandle();
  return nullptr;
}

void TQVTSession::SetSessionName(const std::string& Value) {
  // Only UpdateAutoSessionName, which sets the flag around its call, may rename an automatically
  // named session.
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(kMsgAutoSessionNameSet, this);
  if (Active()) DatabaseError(kMsgSessionActive, this);
  // An empty name skips the lookup, since FindSession would return the default session and report
  // a false duplicate.
  if (!Value.empty()) {
    TQVTSession* other = Sessions().FindSession(Value);
    if (other != nullptr && other != this)
      DatabaseErrorFmt(kMsgDuplicateSessionName, {Value}, this);
  }
  FSessionName = Value;
}

void TQVTSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Active()) DatabaseError(kMsgSessionActive, this);
  if (Value) {
    if (!SiblingSessions().empty()) DatabaseError(kMsgAutoSessionNameMany, this);
    TQVTSessionLock lock;
    FSessionNumber = Sessions().TakeSessionNumber();
    FAutoSessionName = true;
    UpdateAutoSessionName();
  } else {
    Sessions().ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    // The last generated name stays in FSessionName, but can now be changed directly.
    FAutoSessionName = false;
  }
}

void TQVTSession::UpdateAutoSessionName() {
  if (!FAutoSessionName) return;
  FUpdatingAutoSessionName = true;
  try {
    // Numbers start at 0 but names at 1: a component named Main with number 2 gets Main_3.
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    // The flag must be cleared on failure too, or later direct renames would pass the check in
    // SetSessionName.
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  if (Owner() == nullptr) return;
  // Passes the new name on to datasets and databases with the same owner, skipping those that
  // already have it.
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    TComponent* c = Owner()->Components(i);
    if (auto* ds = dynamic_cast<TQVTDataSet*>(c)) {
      if (!SameName(ds->SessionName(), FSessionName)) ds->SetSessionName(FSessionName);
    } else if (auto* db = dynamic_cast<TQVTDatabase*>(c)) {
      if (!SameName(db->SessionName(), FSessionName)) db->SetSessionName(FSessionName);
    }
  }
}

void TQVTSession::SetName(const std::string& Value) {
  // The base class goes first because the generated name is built from Name().
  TComponent::SetName(Value);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TQVTSession::Loaded() {
  TComponent::Loaded();
  // Naming comes before starting, since an active session refuses a new name and an unnamed one
  // cannot start.
  if (FAutoSessionName) UpdateAutoSessionName();
  if (FStreamedActive) SetActive(true);
}

void TQVTSession::Notification(TComponent* Component, TOperation Operation) {
  TComponent::Notification(Component, Operation);
  auto* db = dynamic_cast<TQVTDatabase*>(Component);
  if (Operation == opInsert) {
    // A database component made by this session belongs to it.
    if (db != nullptr && db->Owner() == this) db->BindToSession(this);
    // Datasets and databases added later to the same owner receive the generated name here.
    if (FAutoSessionName && Component->Owner() == Owner() && Owner() != nullptr) {
      if (auto* ds = dynamic_cast<TQVTDataSet*>(Component)) ds->SetSessionName(FSessionName);
      if (db != nullptr) db->SetSessionName(FSessionName);
    }
  } else if (db != nullptr) {
    // Drops just the pointer; unlike RemoveDatabase, it raises no OnDBNotify event.
    auto it = std::find(FDatabases.begin(), FDatabases.end(), db);
    if (it != FDatabases.end()) FDatabases.erase(it);
  }
}

}  // namespace qvt
