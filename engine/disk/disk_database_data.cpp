/*
 * Binds the connected sessions to one open database file and puts table-lock steps around their
 * commits. ConnectSession opens the files for the first session, settles the mode and gives out
 * the session ID; DisconnectSession rolls back, releases the ID or the single-user claim, and
 * closes the files once the session list is empty. Edits of the table list go through one path:
 * load, change, save. The system files and the table lock manager are built on the page manager
 * that OpenDatabaseFiles creates, so they are dropped before it. The object's lock nests, and the
 * waits in this code give it up completely while they sleep.
 */
#include "engine/disk/disk_database_data.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/disk/disk_engine_errors.h"
#include "engine/disk/disk_table_data.h"
#include "engine/file/system_files.h"
#include "platform/os/clock.h"
#include "platform/os/settings.h"

namespace qvt {

namespace {
// At most 200 tries; LockTables sleeps between tries but not after the last, so a failing call
// sleeps 199 times.
constexpr TQVTRetry kTablesLockRetry{200, 20};

// The cast gives null for a session of another kind, so callers test the result before they use
// it.
TQVTDiskDatabaseSession* DiskSession(TQVTDatabaseSession* Session) {
  return dynamic_cast<TQVTDiskDatabaseSession*>(Session);
}
}  // namespace

TQVTDiskDatabaseData::TQVTDiskDatabaseData(std::string_view DatabaseName,
                                           std::string_view SessionName)
    : TQVTDatabaseData(DatabaseName, SessionName) {}

TQVTDiskDatabaseData::~TQVTDiskDatabaseData() {
  // The table objects reach the files; they go first.
  FreeAllTableData();
  // An exception that leaves a destructor ends the process, so a failing close is dropped here.
  try {
    CloseDatabaseFiles();
  } catch (...) {
  }
}

// --- files -----------------------------------------------------------------------------------

void TQVTDiskDatabaseData::CreateDatabase() {
  TQVTDatabaseLock lock(*this);
  // Both sizes are passed as 16-bit values, so they must lie within 0 to 65535.
  CreateDatabaseFile(FDatabaseName, FPassword, static_cast<uint16_t>(FPageSize),
                     static_cast<uint16_t>(FPageCountInExtent), FMaxSessionCount);
}

bool TQVTDiskDatabaseData::OpenDatabaseFiles(bool Exclusive) {
  TQVTDatabaseLock lock(*this);
  bool repairNeeded = false;
  try {
    FDiskPageManager = std::make_unique<TQVTDiskPageManager>();
    // The open can hand back other values than it was given. Working on copies leaves the members
    // as requested if it throws.
    bool readOnly = FReadOnly;
    bool multiUser = FMultiUser;
    FDiskPageManager->OpenDatabase(FDatabaseName, FPassword, readOnly, repairNeeded, Exclusive,
                                   multiUser);
    FReadOnly = readOnly;
    FMultiUser = multiUser;
    FPageManager = FDiskPageManager.get();
    // From here the file's values replace those set on the object: a page size of 8192 set before
    // the open ends as 4096 if the file was created with 4096.
    FPassword = *FDiskPageManager->Password();
    FPageSize = FDiskPageManager->PageSize();
    FPageCountInExtent = FDiskPageManager->DBHeader()->PageCountInExtent;
    TQVTSystemFiles files = OpenSystemFiles(FDiskPageManager.get());
    FSystemDir = std::move(files.SystemDirectory);
    FActiveSessionsFile = std::move(files.ActiveSessionsFile);
    FTableListFile = std::move(files.TableListFile);
    // The limit comes from the file and must be known before the table lock manager is built with
    // it.
    FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();
    FTableLockManager =
        std::make_unique<TQVTDatabaseTableLockManager>(FMaxSessionCount, FDiskPageManager.get());
    // A wait between lock tries never holds this object's lock.
    FTableLockManager->SetLockWait([this](int64_t DelayMs) {
      // The lock can be held several levels deep, as when ConnectSession calls OpenDatabaseFiles,
      // and giving up one level would still keep other threads out. The depth is kept so that the
      // same number of levels is retaken and the enclosing guards stay balanced.
      const int32_t depth = ReleaseLockFully();
      SleepMs(DelayMs);
      RetakeLock(depth);
    });
  } catch (...) {
    // Closes whatever part was built, so that IsOpen() answers false after a failed open. Members
    // not yet set are null, which the close accepts.
    CloseDatabaseFiles();
    throw;
  }
  return repairNeeded;
}

void TQVTDiskDatabaseData::CloseDatabaseFiles() {
  TQVTDatabaseLock lock(*this);
  FSystemDir.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FTableLockManager.reset();
  // This is a plain pointer to the object FDiskPageManager owns, so it is cleared before the owner
  // lets go.
  FPageManager = nullptr;
  if (FDiskPageManager) {
    FDiskPageManager->CloseDatabase();
    FDiskPageManager.reset();
  }
  FSingleUserConnected = false;
}

void TQVTDiskDatabaseData::TruncateDatabase() {
  TQVTDatabaseLock lock(*this);
  FDiskPageManager->TruncateDatabase();
}

int32_t TQVTDiskDatabaseData::GetDBFileConnectionsCount() {
  TQVTDatabaseLock lock(*this);
  // Needs an open object: the active sessions file exists only between open and close.
  return FActiveSessionsFile->GetDBFileConnectionsCount();
}

void TQVTDiskDatabaseData::FlushBuffers() {
  TQVTDatabaseLock lock(*this);
  // A closed object has nothing to flush and returns quietly, whereas the table list calls raise.
  if (FDiskPageManager && FDiskPageManager->DatabaseFile())
    FDiskPageManager->DatabaseFile()->FlushFileBuffers();
}

// --- sessions --------------------------------------------------------------------------------

void TQVTDiskDatabaseData::ConnectSession(TQVTDatabaseSession* Session) {
  TQVTDatabaseLock lock(*this);
  TQVTDiskDatabaseSession* disk = DiskSession(Session);
  const bool wantMultiUser = disk ? disk->MultiUser() : false;
  const bool openedNow = !IsOpen();
  if (openedNow) {
    FMultiUser = wantMultiUser;
    const bool repair = OpenDatabaseFiles(disk ? disk->Exclusive() : false);
    if (disk) disk->SetRepairNeeded(repair);
  }
  try {
    // An exclusive open keeps the file single-user: the session follows it.
    if (openedNow && disk) disk->SetMultiUser(FMultiUser);
    const bool sessionMultiUser = disk ? disk->MultiUser() : false;
    // The opening disk session has just been given the object's mode and passes. A later one is
    // refused here before it takes an ID or enters the list.
    if (sessionMultiUser != FMultiUser) QVTRaise(kQVTErrModeMismatch, kQVTMsgModeMismatch);
    if (FMultiUser) {
      Session->SetSessionID(FActiveSessionsFile->MultiUserConnect());
    } else {
      Session->SetSessionID(0);
      // One claim on the file serves all single-user sessions of this object, so later sessions
      // skip it once it is held.
      if (!FSingleUserConnected) {
        FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
        // The claim is refused while another object holds the file single-user. The session still
        // connects and can read, but Commit raises if it has changes.
        if (!FSingleUserConnected) FReadOnly = true;
        // No other handle can connect, so none writes: allocations may wait
        // in memory until the commit, as in an exclusive open.
        if (FSingleUserConnected) FDiskPageManager->SetSingleUserWriter(true);
      }
    }
    // Added last, so a session whose connect failed is not in the list. An empty list in the
    // handler then means that this call was the one to open the files.
    FSessionList.push_back(Session);
  } catch (...) {
    if (FSessionList.empty()) CloseDatabaseFiles();
    throw;
  }
}

void TQVTDiskDatabaseData::RollbackSession(TQVTDatabaseSession* Session) {
  TQVTDiskDatabaseSession* disk = DiskSession(Session);
  if (disk == nullptr || !disk->InTransaction()) return;
  // Uses the change-list key rather than the session ID, because single-user sessions share ID 0.
  // If the rollback throws, the session's transaction is not ended.
  Rollback(Session->ChangeListKey());
  disk->EndTransaction();
}

void TQVTDiskDatabaseData::DisconnectSession(TQVTDatabaseSession* Session) {
  TQVTDatabaseLock lock(*this);
  auto it = std::find(FSessionList.begin(), FSessionList.end(), Session);
  if (it == FSessionList.end()) return;
  // A transaction left open is rolled back and its locks cleared before the
  // session's ID can pass to another session.
  std::exception_ptr failure;
  try {
    RollbackSession(Session);
  } catch (...) {
    // Kept and raised at the end, so that the session still leaves the list and the files are
    // still closed when due.
    failure = std::current_exception();
  }
  try {
    if (IsOpen()) {
      if (FMultiUser) {
        FActiveSessionsFile->MultiUserDisconnect(Session->SessionID());
      } else if (FSingleUserConnected && FSessionList.size() == 1) {
        // The session is still in the list, so a size of 1 means it is the last; with two, the
        // first to leave keeps the claim. Writer mode ends before the claim does, because
        // afterwards another handle may connect.
        FDiskPageManager->SetSingleUserWriter(false);
        FActiveSessionsFile->SingleUserDisconnect();
        FSingleUserConnected = false;
      }
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Searched again instead of using the earlier iterator: if a wait during the rollback gave up
  // the object's lock, another thread may have changed the list.
  FSessionList.erase(std::find(FSessionList.begin(), FSessionList.end(), Session));
  if (FSessionList.empty()) {
    FreeAllTableData();
    CloseDatabaseFiles();
  }
  if (failure) std::rethrow_exception(failure);
}

bool TQVTDiskDatabaseData::FreeIfNoSessionsConnected() {
  TQVTDatabaseLock lock(*this);
  // Frees nothing itself; it only tells the caller whether a session remains.
  return FSessionList.empty();
}

// --- tables ------------------------------------------------------------------------------------

void TQVTDiskDatabaseData::GetTablesList(std::vector<std::string>& List) {
  TQVTDatabaseLock lock(*this);
  if (!FTableListFile) QVTRaise(kQVTErrFindTableListNil, kQVTMsgDiskPointerIsNil);
  FTableListFile->GetTablesList(List);
}

TQVTTableData* TQVTDiskDatabaseData::CreateTableData(TQVTTableCursor* Cursor) {
  TQVTDatabaseLock lock(*this);
  auto table = std::make_unique<TQVTDiskTableData>(this);
  table->SetTableName(Cursor->CursorFields().TableName);
  // Ownership passes to the base class, so the returned pointer must not be deleted by the caller.
  return RegisterTableData(std::move(table));
}

TQVTTableData* TQVTDiskDatabaseData::OpenTableData(TQVTTableCursor* Cursor) {
  TQVTDatabaseLock lock(*this);
  TQVTTableData* table = FindOrCreateTableData(Cursor);
  try {
    table->OpenTable(Cursor);
  } catch (...) {
    if (table->CursorList().empty()) FreeTableData(table);
    throw;
  }
  return table;
}

int32_t TQVTDiskDatabaseData::GetNewObjectId() {
  TQVTDatabaseLock lock(*this);
  if (!FDiskPageManager) QVTRaise(kQVTErrDatabaseNotOpen, kQVTMsgDatabaseNotOpen);
  return FDiskPageManager->GetNextObjectID();
}

void TQVTDiskDatabaseData::LockTables() {
  TQVTDatabaseLock lock(*this);
  if (!FDiskPageManager) QVTRaise(kQVTErrDatabaseNotOpen, kQVTMsgDatabaseNotOpen);
  for (int32_t attempt = 1; attempt <= kTablesLockRetry.Tries; ++attempt) {
    if (FDiskPageManager->LockTables()) return;
    if (attempt < kTablesLockRetry.Tries) {
      const int32_t depth = ReleaseLockFully();
      BackOffSleep(attempt, kTablesLockRetry.DelayMs);
      RetakeLock(depth);
      // While the lock was given up, another thread may have disconnected the last session and
      // closed the files, so the page manager is tested before the next try.
      if (!FDiskPageManager) QVTRaise(kQVTErrDatabaseNotOpen, kQVTMsgDatabaseNotOpen);
    }
  }
  QVTRaise(kQVTErrLockTables, kQVTMsgLockTables);
}

void TQVTDiskDatabaseData::UnlockTables() {
  TQVTDatabaseLock lock(*this);
  if (!FDiskPageManager || !FDiskPageManager->UnlockTables())
    QVTRaise(kQVTErrUnlockTables, kQVTMsgUnlockTables);
}

bool TQVTDiskDatabaseData::GetSuppressDBHeaderErrors() {
  TQVTDatabaseLock lock(*this);
  return FDiskPageManager && FDiskPageManager->FreeSpaceManager() &&
         FDiskPageManager->FreeSpaceManager()->SuppressDBHeaderErrors();
}

void TQVTDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
  TQVTDatabaseLock lock(*this);
  if (FDiskPageManager && FDiskPageManager->FreeSpaceManager())
    FDiskPageManager->FreeSpaceManager()->SetSuppressDBHeaderErrors(Value);
}

void TQVTDiskDatabaseData::AddTableToList(int32_t TableID, std::string_view TableName,
                                          int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                          int32_t LocksFilePageNo) {
  TQVTDatabaseLock lock(*this);
  if (!FTableListFile) QVTRaise(kQVTErrFindTableListNil, kQVTMsgDiskPointerIsNil);
  // Loading first makes the edit start from the file's current list. Saving an older copy could
  // drop tables that another process has added.
  FTableListFile->Load();
  FTableListFile->AddTable(TableID, TableName, MetadataFilePageNo, MostUpdatedFilePageNo,
                           LocksFilePageNo);
  FTableListFile->Save();
}

void TQVTDiskDatabaseData::FindTableInList(std::string_view TableName, int32_t& TableID,
                                           int32_t& MetadataFilePageNo,
                                           int32_t& MostUpdatedFilePageNo,
                                           int32_t& LocksFilePageNo) {
  TQVTDatabaseLock lock(*this);
  if (!FTableListFile) QVTRaise(kQVTErrFindTableListNil, kQVTMsgDiskPointerIsNil);
  FTableListFile->Load();
  FTableListFile->OpenTable(TableName, TableID, MetadataFilePageNo, MostUpdatedFilePageNo,
                            LocksFilePageNo);
}

void TQVTDiskDatabaseData::RemoveTableFromList(std::string_view TableName) {
  TQVTDatabaseLock lock(*this);
  if (!FTableListFile) QVTRaise(kQVTErrRemoveTableListNil, kQVTMsgDiskPointerIsNil);
  FTableListFile->Load();
  FTableListFile->RemoveTable(TableName);
  FTableListFile->Save();
}

void TQVTDiskDatabaseData::RenameTableInList(std::string_view TableName,
                                             std::string_view NewTableName) {
  TQVTDatabaseLock lock(*this);
  if (!FTableListFile) QVTRaise(kQVTErrRenameTableListNil, kQVTMsgDiskPointerIsNil);
  FTableListFile->Load();
  FTableListFile->RenameTable(TableName, NewTableName);
  FTableListFile->Save();
}

// --- commit and rollback ---------------------------------------------------------------------

bool TQVTDiskDatabaseData::SharesLocks() const {
  return FTableLockManager != nullptr && (FMultiUser || FSingleUserConnected);
}

void TQVTDiskDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
  TQVTDatabaseLock lock(*this);
  // Only a session with pending changes is refused, so an empty commit passes on a read-only
  // database.
  if (FReadOnly && FDiskPageManager && FDiskPageManager->HasSessionChanges(SessionID))
    QVTRaise(kQVTErrDatabaseReadOnly, kQVTMsgDatabaseReadOnly, FDatabaseName);
  // The locks are taken before anything is committed. On refusal the changes stay pending, and the
  // same commit can be tried again later.
  if (SharesLocks() && !FTableLockManager->AddRWLocksBeforeCommit(SessionID))
    QVTRaise(kQVTErrCommitLocks, kQVTMsgCommitLocks);
  TQVTDatabaseData::Commit(SessionID, DoFlushBuffers);
  // With SyncOnCommit the page manager's commit flushed what it wrote before
  // its commit point; a second flush would find nothing to do but pay for it.
  if (DoFlushBuffers && !Settings().SyncOnCommit) FDiskPageManager->DatabaseFile()->FlushFileBuffers();
  // Cleared only after the base commit returned; if that throws, the transaction locks stay in
  // place.
  if (SharesLocks()) FTableLockManager->ClearTransactionLocks(SessionID);
}

void TQVTDiskDatabaseData::Rollback(int32_t SessionID) {
  TQVTDatabaseLock lock(*this);
  // The argument can be a change-list key: RollbackSession passes one, and it must match the key
  // under which the locks were taken.
  if (SharesLocks()) FTableLockManager->ClearTransactionLocks(SessionID);
  TQVTDatabaseData::Rollback(SessionID);
}

}  // namespace qvt
