/*
 * Opens, shares, repairs and closes one database on behalf of a session component. Opening first
 * checks the name and binds and activates the session, then either adopts a handle already shared
 * in that session or builds a new engine session from the properties. That handle serves the
 * table, transaction and flush calls until Close shuts the attached datasets and lets it go. The
 * bound session is told of each open and close, and its removal moves the component to the default
 * session.
 */
#include "components/database.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "components/components_errors.h"
#include "components/dataset.h"
#include "engine/core/exception.h"
#include "engine/file/database_file.h"
#include "engine/file/db_header.h"
#include "platform/data/data_error.h"
#include "platform/data/ui_services.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {

// One slot for the whole process, created on first use, so a repair function can be installed even
// while other static objects are being initialized.
TQVTRepairFunction& RepairFunction() {
  static TQVTRepairFunction function;
  return function;
}

// The names the engine gives the memory and temporary databases, in any
// letter case.
std::string EngineDatabaseName(const std::string& Name) {
  if (SameName(Name, "MEMORY")) return "MEMORY";
  if (SameName(Name, "TEMP")) return "TEMP";
  return Name;
}

}  // namespace

const std::string& QVTCurrentVersion() {
  // The trailing blank is part of the value; an exact comparison with "7.61" fails.
  static const std::string version = "7.61 ";
  return version;
}

// Hands back the previous function so that a caller can restore it later. An empty function makes
// repairs fail with kErrCannotConvertDatabase.
TQVTRepairFunction TQVTDatabase::SetRepairFunction(TQVTRepairFunction Function) {
  TQVTRepairFunction old = std::move(RepairFunction());
  RepairFunction() = std::move(Function);
  return old;
}

TQVTDatabase::TQVTDatabase() {
  TQVTSession& session = DefaultSession();
  FSessionName = session.SessionName();
  BindToSession(&session);
}

TQVTDatabase::~TQVTDatabase() = default;

// Errors from Close are swallowed because destruction has to go on. The session is touched only
// while the session list still exists; without the list the pointer may be stale.
void TQVTDatabase::BeforeDestruction() {
  try {
    Close();
  } catch (...) {
  }
  TComponent::BeforeDestruction();
  if (FSession != nullptr && SessionsOrNil() != nullptr) FSession->RemoveDatabase(this);
  FSession = nullptr;
}

void TQVTDatabase::BindToSession(TQVTSession* Session) {
  if (Session == FSession) return;
  if (FSession != nullptr) {
    FSession->RemoveDatabase(this);
    if (FSession != Owner()) RemoveFreeNotification(FSession);
  }
  FSession = Session;
  if (Session == nullptr) return;
  if (Session == Owner()) FSessionName = Session->SessionName();
  Session->AddDatabase(this);
  // An owner reports its removal to the components it owns anyway, so only a session that is not
  // the owner needs this registration.
  if (Session != Owner()) FreeNotification(Session);
}

void TQVTDatabase::Notification(TComponent* Component, TOperation Operation) {
  TComponent::Notification(Component, Operation);
  if (Operation != opRemove || Component == nullptr || Component != FSession) return;
  // The session goes: this component falls back to the default session.
  try {
    Close();
  } catch (...) {
  }
  TQVTSession* session = static_cast<TQVTSession*>(Component);
  if (session->IsDefault()) {
    FSession = nullptr;
    return;
  }
  FSessionName.clear();
  TQVTSessionList* list = SessionsOrNil();
  TQVTSession* def = list != nullptr ? list->DefaultSession() : nullptr;
  // Cleared before the rebinding, so that BindToSession does not call back into the session that
  // is going away.
  FSession = nullptr;
  if (def != nullptr && def != session) {
    FSessionName = def->SessionName();
    BindToSession(def);
  }
}

void TQVTDatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(kMsgDatabaseNameMissing, this);
}

void TQVTDatabase::CheckActive() const {
  if (!Connected()) DatabaseError(kMsgDatabaseClosed, this);
}

void TQVTDatabase::CheckInactive() const {
  if (Connected()) DatabaseError(kMsgDatabaseOpen, this);
}

// With Activate the session is obtained through GetSession and made active. Without it the session
// is only looked up, and an unknown name leaves the present binding alone.
void TQVTDatabase::CheckSessionName(bool Activate) {
  TQVTSessionList& list = Sessions();
  TQVTSession* session = nullptr;
  if (Activate)
    session = &list.GetSession(FSessionName);
  else
    session = list.FindSession(FSessionName);
  if (session == nullptr) return;
  if (session != FSession) {
    BindToSession(session);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      // The component already belongs to the new session here, so a name that clashes there is
      // dropped before the error goes on.
      FDatabaseName.clear();
      throw;
    }
  }
  if (Activate) session->SetActive(true);
}

// Looks for another database of the same name in the bound session. An unused temporary one that
// has an owner is freed to make room; any other clash raises, unless both share their handle.
void TQVTDatabase::ValidateName(std::string_view Name) {
  if (Name.empty() || FSession == nullptr) return;
  TQVTSessionLock lock;
  for (int32_t i = 0; i < FSession->DatabaseCount(); ++i) {
    TQVTDatabase* other = FSession->Databases(i);
    if (other == this || !SameName(other->DatabaseName(), Name)) continue;
    if (other->HandleShared() && FHandleShared) continue;
    if (other->Temporary() && other->RefCount() == 0 && other->Owner() != nullptr) {
      other->Free();
      // Freeing the other database can change the session's list, so the walk must not continue.
      return;
    }
    DatabaseErrorFmt(kMsgDuplicateDatabaseName, {Name}, this);
  }
}

// --- properties ------------------------------------------------------------------------------

void TQVTDatabase::SetDatabaseName(const std::string& Value) {
  if (Value == FDatabaseName) return;
  CheckInactive();
  ValidateName(Value);
  FDatabaseName = Value;
}

void TQVTDatabase::SetDatabaseFileName(const std::string& Value) {
  if (Value == FDatabaseFileName) return;
  Close();
  FDatabaseFileName = Value;
}

void TQVTDatabase::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
  if (!Destroying()) CheckSessionName(false);
}

void TQVTDatabase::SetKeepConnection(bool Value) {
  FKeepConnection = Value;
  // With no references left there is nothing to wait for, so the connection closes at once.
  if (!Value && FRefCount == 0) Close();
}

void TQVTDatabase::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

void TQVTDatabase::SetConnected(bool Value) {
  if (Loading()) {
    // While loading, other properties may still be unset, so the wish to connect is kept until
    // Loaded.
    FStreamedConnected = Value;
    return;
  }
  if (Value)
    Open();
  else
    Close();
}

void TQVTDatabase::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected)
    Open();
  else
    CheckSessionName(false);
}

bool TQVTDatabase::Exists() const {
  std::error_code ec;
  // The overload with an error code turns a file system failure into false instead of an
  // exception.
  return !FDatabaseFileName.empty() && std::filesystem::exists(FDatabaseFileName, ec);
}

// --- engine sessions -------------------------------------------------------------------------

std::shared_ptr<TQVTLocalSession> TQVTDatabase::CreateEngineSession() const {
  auto s = std::make_shared<TQVTLocalSession>();
  // Only a temporary database has its name mapped, so "memory" becomes "MEMORY" there but stays as
  // written for a file database.
  s->SetDatabaseName(FTemporary ? EngineDatabaseName(FDatabaseName) : FDatabaseName);
  s->SetDatabaseFileName(FDatabaseFileName);
  s->Password().Password = FPassword;
  s->Password().CryptoAlgorithm = FCryptoAlgorithm;
  s->SetPageSize(FPageSize);
  s->SetPageCountInExtent(FPageCountInExtent);
  s->SetMaxSessionCount(FMaxConnections);
  s->SetReadOnly(FReadOnly);
  s->SetExclusive(FExclusive);
  s->SetMultiUser(FMultiUser);
  if (FMultiUser) s->SetSessionName(FSessionName);
  // Identifies the owning session component (SetHandle checks it).
  s->SetSessionComponentManager(FSession != nullptr ? FSession->Handle() : nullptr);
  return s;
}

// Returns 0 when the signature is not found, the header cannot be read or an exception occurs. The
// file is opened read-only and without denying others, since the engine session still has it open
// when AskForRepair calls this.
double TQVTDatabase::FileFormatVersion() const {
  try {
    TQVTDatabaseFile file;
    file.OpenFile(FDatabaseFileName, amReadOnly, smShareDenyNone);
    int64_t offset = 0;
    double version = 0;
    if (file.FindSignature(offset)) {
      uint8_t header[TQVTDBHeader::kEncodedLength] = {};
      if (file.ReadBuffer(header, sizeof header, offset))
        version = TQVTDBHeader::DecodeFrom(header).Version;
    }
    file.CloseFile();
    return version;
  } catch (const std::exception&) {
    return 0;
  }
}

// Silent mode refuses first. An old format is then announced and accepted without calling
// OnNeedRepair. For a newer format the handler decides if there is one, and the user is asked only
// without it.
bool TQVTDatabase::AskForRepair(TQVTLocalSession& Session) {
  if (FSilentMode) return false;
  if (FileFormatVersion() < kDBMinVersionWithoutRepair) {
    if (FNoRequestAutoRepair) return false;
    UiServices().ShowInfo(kMsgOldFormat);
    return true;
  }
  if (OnNeedRepair) {
    bool doRepair = false;
    OnNeedRepair(*this, doRepair);
    return doRepair;
  }
  if (FNoRequestAutoRepair) return false;
  return UiServices().Confirm(kMsgAskRepair);
}

bool TQVTDatabase::RequestPassword() {
  // A handler is called even in silent mode, which only suppresses the password dialog. The
  // handler has to change the password itself, as OpenEngineSession compares the values before and
  // after.
  if (OnPassword) {
    bool retry = false;
    OnPassword(*this, retry);
    return retry;
  }
  if (FSilentMode) return false;
  std::string password;
  if (!UiServices().AskPassword("Password for database '" + FDatabaseName + "'", password))
    return false;
  FPassword = password;
  std::fill(password.begin(), password.end(), '\0');
  return true;
}

void TQVTDatabase::OpenEngineSession() {
  // Each turn builds a fresh engine session, so a changed password is picked up. The loop ends by
  // storing a connected handle or by throwing.
  for (;;) {
    std::shared_ptr<TQVTLocalSession> s;
    try {
      s = CreateEngineSession();
      s->SetConnected(true);
      if (s->RepairNeeded() && AskForRepair(*s)) {
        // The file must be let go before the repair function works on it.
        s.reset();  // disconnects
        const bool oldNoRequest = FNoRequestAutoRepair;
        // Keeps the built-in repair prompts away if the repair function opens this same database.
        // The old value is restored on every way out.
        FNoRequestAutoRepair = true;
        std::string log;
        try {
          if (!RepairFunction()) QVTRaise(kErrCannotConvertDatabase, kMsgCannotConvertDatabase);
          log = RepairFunction()(*this);
        } catch (const EQVTException& e) {
          FNoRequestAutoRepair = oldNoRequest;
          // Other errors are replaced, so a wrong password met during the repair does not start
          // the password retry below.
          if (e.NativeError() == kErrCannotConvertDatabase) throw;
          QVTRaise(kErrCannotConvertDatabase, kMsgCannotConvertDatabase);
        } catch (...) {
          FNoRequestAutoRepair = oldNoRequest;
          QVTRaise(kErrCannotConvertDatabase, kMsgCannotConvertDatabase);
        }
        FNoRequestAutoRepair = oldNoRequest;
        if (!log.empty()) UiServices().ShowWarning(log);
        // Connects again to the repaired file and does not test RepairNeeded a second time in this
        // turn.
        s = CreateEngineSession();
        s->SetConnected(true);
      }
      FHandle = std::move(s);
      return;
    } catch (const EQVTException& e) {
      s.reset();
      if (e.NativeError() != kErrWrongPassword) throw;
      // Asked again only while the answer changes the password, so that a
      // handler answering "retry" with the same password cannot loop.
      const std::string before(FPassword.View());
      // The password is compared after the request has run: going from "a" to "b" tries again,
      // while leaving "a" in place throws the original error.
      const bool retry = RequestPassword() && before != FPassword.View();
      if (!retry) throw;
    }
  }
}

// --- open and close -------------------------------------------------------------------------

void TQVTDatabase::Open() {
  if (FHandle) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (FHandleShared) {
    // A shared handle skips the file test and the engine open. The settings below are not read
    // back from it either.
    std::shared_ptr<TQVTLocalSession> shared = FSession->FindSharedHandle(FDatabaseName);
    if (shared) {
      FHandle = std::move(shared);
      FAcquiredHandle = true;
      FSession->DBNotification(dbOpen, this);
      return;
    }
  }
  TQVTSessionLock lock;
  if (!FTemporary && !Exists())
    DatabaseErrorFmt(kMsgDatabaseFileMissing, {FDatabaseFileName}, this);
  OpenEngineSession();
  FAcquiredHandle = false;
  // The values in force in the engine session replace the requested ones, so the properties
  // describe the open database.
  FReadOnly = FHandle->ReadOnly();
  FCryptoAlgorithm = FHandle->Password().CryptoAlgorithm;
  FPageSize = FHandle->PageSize();
  FPageCountInExtent = FHandle->PageCountInExtent();
  FMaxConnections = FHandle->MaxSessionCount();
  FSession->DBNotification(dbOpen, this);
}

void TQVTDatabase::Close() {
  if (!FHandle || FClosing) return;
  // Sent while the handle is still there, so that listeners can use it.
  if (FSession != nullptr) FSession->DBNotification(dbClose, this);
  // The datasets release the database while it closes: the session must not
  // close or free it under this call.
  FClosing = true;
  try {
    CloseDataSets();
  } catch (...) {
    // When a dataset fails to close, the handle stays and the database remains open, so Close can
    // be called again.
    FClosing = false;
    throw;
  }
  FClosing = false;
  // An acquired engine session is only forgotten; the last holder of an
  // engine session disconnects it.
  FHandle.reset();
  FAcquiredHandle = false;
  FRefCount = 0;
}

void TQVTDatabase::CloseDataSets() {
  // Query datasets first: their results may rest on the tables.
  for (bool found = true; found;) {
    found = false;
    for (TQVTDataSet* ds : FDataSets) {
      if (!ds->IsQuery()) continue;
      ds->Close();
      // Without this, a dataset still listed after its Close would be found again forever.
      RemoveDataSet(ds);
      found = true;
      break;
    }
  }
  while (!FDataSets.empty()) {
    TQVTDataSet* ds = FDataSets.back();
    ds->Close();
    // Closing releases the database; make sure the walk moves on.
    RemoveDataSet(ds);
  }
}

void TQVTDatabase::AddDataSet(TQVTDataSet* DataSet) {
  // Adding a dataset twice leaves one entry.
  if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end())
    FDataSets.push_back(DataSet);
}

void TQVTDatabase::RemoveDataSet(TQVTDataSet* DataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), DataSet), FDataSets.end());
}

// An empty Value just closes the database. The old handle is let go before the new one is checked,
// so a refused handle also leaves the database closed.
void TQVTDatabase::SetHandle(std::shared_ptr<TQVTLocalSession> Value) {
  if (Connected()) Close();
  if (!Value) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (Value->SessionComponentManager() != FSession->Handle())
    DatabaseError(kMsgHandleOtherSession, this);
  FHandle = std::move(Value);
  FSession->DBNotification(dbOpen, this);
  FAcquiredHandle = true;
}

// --- files ----------------------------------------------------------------------------------

void TQVTDatabase::CreateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  TQVTSessionLock lock;
  std::shared_ptr<TQVTLocalSession> s = CreateEngineSession();
  if (!s) DatabaseError(kMsgCannotCreateDatabase, this);
  // The session here is local and never becomes the handle, so the database is still closed after
  // its file is created.
  s->CreateDatabase();
}

bool TQVTDatabase::DeleteDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  // Gives false if the file could not be removed, a missing file included.
  return ::unlink(FDatabaseFileName.c_str()) == 0;
}

bool TQVTDatabase::RenameDatabase(const std::string& NewDatabaseFileName) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  // Never replaces a file of the new name.
  if (::renameat2(AT_FDCWD, FDatabaseFileName.c_str(), AT_FDCWD, NewDatabaseFileName.c_str(),
                  RENAME_NOREPLACE) != 0)
    return false;
  // Changed only after the rename worked, so a failure leaves the property on the old file.
  FDatabaseFileName = NewDatabaseFileName;
  return true;
}

// --- tables and transactions --------------------------------------------------------------------

void TQVTDatabase::GetTablesList(std::vector<std::string>& List) {
  // Remembered so that a database opened just for this list is closed again. Errors are swallowed,
  // so an empty list can also mean that the open failed.
  const bool wasConnected = Connected();
  try {
    if (!wasConnected) Open();
    FHandle->GetTablesList(List);
  } catch (...) {
  }
  if (!wasConnected) {
    try {
      Close();
    } catch (...) {
    }
  }
}

bool TQVTDatabase::TableExists(std::string_view TableName) {
  // Unlike GetTablesList, this leaves the database open afterwards.
  if (!Connected()) Open();
  return FHandle->TableExists(TableName);
}

void TQVTDatabase::StartTransaction() {
  CheckActive();
  if (FHandle->InTransaction()) DatabaseError(kMsgAlreadyInTransaction, this);
  FHandle->StartTransaction();
}

void TQVTDatabase::Commit(bool DoFlushBuffers) {
  CheckActive();
  FHandle->Commit(DoFlushBuffers);
}

void TQVTDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}

// A closed database answers false here instead of raising.
bool TQVTDatabase::InTransaction() const { return FHandle && FHandle->InTransaction(); }

void TQVTDatabase::FlushBuffers() {
  CheckDatabaseName();
  CheckSessionName(true);
  // Comes after the session has been activated, which does not open the database; a closed one
  // still raises here.
  CheckActive();
  FHandle->FlushBuffers();
}

int32_t TQVTDatabase::GetDBFileConnectionsCount() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckActive();
  return FHandle->GetDBFileConnectionsCount();
}

}  // namespace qvt
