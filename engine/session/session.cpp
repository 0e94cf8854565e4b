/*
 * Ties a session to a database object that other sessions may share. Connect finds or creates the
 * object under the registry lock, joins it, then copies the object's settings back and picks a
 * change-list key; Disconnect rolls back an open transaction, leaves the object and drops it if
 * unused. A non-null FDatabaseData is the mark of being connected. File name, password and page
 * sizes must be set before connecting or creating, since they are copied into the parameters
 * there. The named objects live apart from this, in a list searched from the front.
 */
#include "engine/session/session.h"

#include <algorithm>
#include <exception>

#include "engine/core/exception.h"
#include "engine/file/crypto_secure.h"
#include "engine/session/database_registry.h"
#include "engine/session/session_errors.h"
#include "engine/table/encrypted_databases.h"
#include "engine/table/file_database.h"
#include "platform/os/file.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {

constexpr std::string_view kMemoryDatabaseName = "MEMORY";
constexpr std::string_view kTemporaryDatabaseName = "TEMP";

// The match is exact, so "memory" in small letters is treated as an ordinary file database.
// Connect only looks permanent objects up and does not create them.
bool IsPermanentName(std::string_view Name) {
  return Name == kMemoryDatabaseName || Name == kTemporaryDatabaseName;
}

}  // namespace

// --- named objects -------------------------------------------------------------------

TQVTSessionNamedObject::TQVTSessionNamedObject(std::string_view Name)
    : FObjectID(-1), FName(Name.substr(0, std::min(Name.size(), kMaxNameLength))) {}

TQVTSessionNamedObject::TQVTSessionNamedObject(int32_t ObjectID) : FObjectID(ObjectID) {}

TQVTBaseSession::TQVTBaseSession() = default;

TQVTBaseSession::~TQVTBaseSession() { FSessionNamedObjectList.clear(); }

void TQVTBaseSession::SetObject(std::unique_ptr<TQVTSessionNamedObject> Value) {
  if (Value == nullptr) return;
  TQVTSessionNamedObject* old =
      Value->ObjectID() == -1 ? GetObjectByName(Value->Name()) : GetObjectByID(Value->ObjectID());
  if (old != nullptr) {
    auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(),
                           [&](const auto& o) { return o.get() == old; });
    FSessionNamedObjectList.erase(it);
  }
  FSessionNamedObjectList.push_back(std::move(Value));
}

TQVTSessionNamedObject* TQVTBaseSession::GetObjectByName(std::string_view ObjectName) const {
  for (const auto& o : FSessionNamedObjectList)
    if (SameName(o->Name(), ObjectName)) return o.get();
  return nullptr;
}

TQVTSessionNamedObject* TQVTBaseSession::GetObjectByID(int32_t ObjectID) const {
  for (const auto& o : FSessionNamedObjectList)
    if (o->ObjectID() == ObjectID) return o.get();
  return nullptr;
}

void TQVTBaseSession::DeleteObject(int32_t ObjectID) {
  auto it = std::find_if(FSessionNamedObjectList.begin(), FSessionNamedObjectList.end(),
                         [&](const auto& o) { return o->ObjectID() == ObjectID; });
  if (it != FSessionNamedObjectList.end()) FSessionNamedObjectList.erase(it);
}

std::optional<int64_t> TQVTBaseSession::GetSequenceValue(int32_t ObjectID) const {
  auto* value = dynamic_cast<TQVTSessionNamedObjectSequenceValue*>(GetObjectByID(ObjectID));
  if (value == nullptr) return std::nullopt;
  return value->Value();
}

void TQVTBaseSession::SetSequenceValue(int32_t ObjectID, int64_t Value) {
  // Replaces the stored object instead of changing it, so a pointer taken earlier from
  // GetObjectByID for this ObjectID is dead afterwards.
  SetObject(std::make_unique<TQVTSessionNamedObjectSequenceValue>(ObjectID, Value));
}

// --- the engine session ------------------------------------------------------------------

TQVTLocalSession::TQVTLocalSession() = default;

TQVTLocalSession::~TQVTLocalSession() {
  // The owner disconnects first; a session freed while connected still
  // leaves its database object, so that no object keeps a freed session.
  if (FDatabaseData != nullptr) {
    // Disconnect raises a failed rollback again, and an exception leaving a destructor would end
    // the process.
    try {
      Disconnect();
    } catch (...) {
    }
  }
}

TQVTFileDatabase* TQVTLocalSession::FileDatabase() const {
  return dynamic_cast<TQVTFileDatabase*>(FDatabaseData);
}

void TQVTLocalSession::SetConnected(bool Value) {
  if (Value)
    Connect();
  else
    Disconnect();
}

void TQVTLocalSession::Connect() {
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  TQVTRegistryLock registryLock(registry);
  if (FDatabaseData != nullptr) return;
  TQVTDatabaseData* data = nullptr;
  if (IsPermanentName(FDatabaseName)) {
    data = registry.FindPermanent(FDatabaseName);
    if (data == nullptr) QVTRaise(kErrSessionNoEngine, kMsgSessionNoEngine, FDatabaseName);
  } else {
    const TQVTDatabaseFileKey key = DatabaseFileKeyOf(FDatabaseFileName);
    data = registry.FindFileDatabase(key, FSessionName);
    if (data != nullptr) {
      TQVTDatabaseLock dataLock(*data);
      // Exclusive use matters only while someone is connected. The holder's claim is tested first,
      // so a second exclusive request gets the open-exclusively error.
      if (!data->SessionList().empty()) {
        if (registry.IsExclusive(data))
          QVTRaise(kErrSessionOpenExclusively, kMsgSessionOpenExclusively, key.Label);
        if (FExclusive)
          QVTRaise(kErrSessionCannotOpenExclusive, kMsgSessionCannotOpenExclusive, key.Label);
      }
    } else {
      // The session's own settings shape the object only here, where it creates one; a session
      // that joins an existing file database takes over that object's values below.
      TQVTFileDatabaseParams params;
      params.FileName = FDatabaseFileName;
      params.SessionName = FSessionName;
      params.ReadOnly = FReadOnly;
      params.MaxSessionCount = FMaxSessionCount;
      params.Password = FPassword;
      params.PageSize = FPageSize;
      params.PageCountInExtent = FPageCountInExtent;
      data = registry.CreateFileDatabase(key, params, FExclusive);
    }
  }

  try {
    data->ConnectSession(this);
  } catch (...) {
    // A failed first connect leaves no object behind.
    FSessionID = -1;
    // The permanence test comes first so that a permanent object is never asked to free itself.
    if (!registry.IsPermanent(data) && data->FreeIfNoSessionsConnected()) registry.Remove(data);
    throw;
  }
  // Set before the checks below, because FileDatabase reads it and the Disconnect in the handler
  // returns at once while it is null.
  FDatabaseData = data;

  try {
    // The object's state is read under its lock: other threads' sessions
    // work on it meanwhile.
    TQVTDatabaseLock dataLock(*data);
    // A session that asked for read-only stays read-only.
    FReadOnly = FReadOnly || data->ReadOnly();
    if (TQVTFileDatabase* file = FileDatabase()) {
      const TQVTPassword& stored = file->GetPassword();
      const std::string_view storedText = stored.Password.View();
      const std::string_view ownText = FPassword.Password.View();
      if (file->GetEncrypted() && !storedText.empty() &&
          !SecureEquals(storedText.data(), storedText.size(), ownText.data(), ownText.size()))
        QVTRaise(kErrSessionInvalidPassword, kMsgSessionInvalidPassword);
      // Temporary tables spill encrypted from here on (encrypted_databases.h).
      if (file->GetEncrypted()) NoteEncryptedDatabaseOpened();
      // From here the session holds what is in force, not what it asked for: one that asked for a
      // page size of 8192 and joined an object with 4096 now has 4096.
      FPassword = stored;
      FPageSize = file->PageSize();
      FPageCountInExtent = file->PageCountInExtent();
      FMaxSessionCount = file->MaxSessionCount();
    }
    // The change-list key: the lock-protocol ID where that is unique (multi-
    // user), else the lowest key no other session of the object uses.
    if (data->MultiUser()) {
      FChangeListKey = FSessionID;
    } else {
      int32_t key = 0;
      // The key grows only while it is taken: with other sessions on 0, 1 and 3, it passes 0 and 1
      // and stops at 2. The result is stored under the same locks, so two sessions connecting at
      // once cannot pick the same number.
      for (bool taken = true; taken; ++key) {
        taken = false;
        for (const TQVTDatabaseSession* s : data->SessionList())
          if (s != this && s->ChangeListKey() == key) taken = true;
        if (!taken) break;
      }
      FChangeListKey = key;
    }
  } catch (...) {
    // The object's lock is released by now, but the registry lock is still held and Disconnect
    // takes it again, so that lock has to be re-entrant. An error from Disconnect is dropped so
    // that the caller gets the one that made the connect fail.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TQVTLocalSession::Disconnect() {
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  TQVTRegistryLock registryLock(registry);
  if (FDatabaseData == nullptr) return;
  TQVTDatabaseData* data = FDatabaseData;
  std::exception_ptr failure;
  if (FInTransaction) {
    // Rolled back whether or not it is the last session of the object.
    try {
      data->Rollback(FChangeListKey);
    } catch (...) {
      // Held back until the session has left the object; raising now would skip DisconnectSession
      // and leave the session attached.
      failure = std::current_exception();
    }
    FInTransaction = false;
  }
  // Leaving first is what lets the last session out find the object unused and remove it below.
  data->DisconnectSession(this);
  FDatabaseData = nullptr;
  FSessionID = -1;
  FChangeListKey = -1;
  if (!registry.IsPermanent(data) && data->FreeIfNoSessionsConnected()) registry.Remove(data);
  if (failure) std::rethrow_exception(failure);
}

bool TQVTLocalSession::GetSuppressDBHeaderErrors() const {
  TQVTFileDatabase* file = FileDatabase();
  if (file == nullptr) return false;
  TQVTDatabaseLock lock(*FDatabaseData);
  return file->GetSuppressDBHeaderErrors();
}

void TQVTLocalSession::SetSuppressDBHeaderErrors(bool Value) {
  TQVTFileDatabase* file = FileDatabase();
  if (file == nullptr) return;
  TQVTDatabaseLock lock(*FDatabaseData);
  file->SetSuppressDBHeaderErrors(Value);
}

// The object exists only while the file is being made: it is taken from the registry on success
// and on failure alike, and the registry lock held throughout keeps other threads from connecting
// to it meanwhile.
void TQVTLocalSession::CreateDatabase() {
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  TQVTRegistryLock registryLock(registry);
  if (IsPermanentName(FDatabaseName))
    QVTRaise(kErrSessionDatabaseAlreadyOpen, kMsgSessionDatabaseAlreadyOpen);
  const TQVTDatabaseFileKey key = DatabaseFileKeyOf(FDatabaseFileName);
  // Open in this process (under any session name), or by any other handle
  // of this or another process: never replaced under its users.
  if (registry.IsFileRegistered(key) || IsFileInUse(key.Label))
    QVTRaise(kErrSessionDatabaseAlreadyOpen, kMsgSessionDatabaseAlreadyOpen);
  TQVTFileDatabaseParams params;
  params.FileName = FDatabaseFileName;
  params.SessionName = FSessionName;
  params.ReadOnly = FReadOnly;
  params.MaxSessionCount = FMaxSessionCount;
  params.Password = FPassword;
  params.PageSize = FPageSize;
  params.PageCountInExtent = FPageCountInExtent;
  TQVTDatabaseData* data = registry.CreateFileDatabase(key, params, false);
  try {
    data->CreateDatabase();
  } catch (...) {
    registry.Remove(data);
    throw;
  }
  registry.Remove(data);
}

TQVTDatabaseData* TQVTLocalSession::DatabaseDataForUse() {
  if (FDatabaseData == nullptr) Connect();
  return FDatabaseData;
}

void TQVTLocalSession::GetTablesList(std::vector<std::string>& List) {
  DatabaseDataForUse()->GetTablesList(List);
}

bool TQVTLocalSession::TableExists(std::string_view TableName) {
  return DatabaseDataForUse()->TableExists(TableName);
}

void TQVTLocalSession::Commit(bool DoFlushBuffers) {
  if (!FInTransaction) QVTRaise(kErrSessionNotInTransaction, kMsgSessionNotInTransaction);
  DatabaseDataForUse()->Commit(FChangeListKey, DoFlushBuffers);
  // Reached only when the object's commit succeeded, so after a failure the caller can still
  // commit again or roll back.
  FInTransaction = false;
}

void TQVTLocalSession::Rollback() {
  if (!FInTransaction) QVTRaise(kErrSessionNotInTransaction, kMsgSessionNotInTransaction);
  DatabaseDataForUse()->Rollback(FChangeListKey);
  // A rollback that raises leaves the flag set, and Disconnect then tries it again.
  FInTransaction = false;
}

void TQVTLocalSession::FlushBuffers() {
  if (FDatabaseData != nullptr) FDatabaseData->FlushBuffers();
}

void TQVTLocalSession::TruncateDatabase() {
  TQVTFileDatabase* file = FileDatabase();
  if (file == nullptr) return;
  // FileDatabase answers null for an unconnected session too, so past that test FDatabaseData can
  // be dereferenced for the lock.
  TQVTDatabaseLock lock(*FDatabaseData);
  file->TruncateDatabase();
}

int32_t TQVTLocalSession::GetDBFileConnectionsCount() {
  TQVTFileDatabase* file = FileDatabase();
  if (file == nullptr) return 0;
  TQVTDatabaseLock lock(*FDatabaseData);
  return file->GetDBFileConnectionsCount();
}

}  // namespace qvt
