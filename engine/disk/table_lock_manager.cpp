/*
 * Grants and releases the table and record locks of this process's sessions, keeping one list per
 * session in step with each table's locks file. A request that repeats a listed lock or is covered
 * by a stronger one is settled in the list; otherwise the locks file is locked, the request is
 * checked against it, and the lock is written there and then listed. FCSect guards the lists but
 * is left during waits, so entries are looked up again after each one. AddRWLocksBeforeCommit adds
 * ltRW to the tables held under ltXIRW, and ClearTransactionLocks drops both kinds.
 */
#include "engine/disk/table_lock_manager.h"

#include <algorithm>
#include <random>

#include "engine/core/exception.h"
#include "engine/disk/table_lock_errors.h"
#include "engine/file/active_sessions_file.h"
#include "engine/file/disk_page_manager.h"
#include "platform/os/clock.h"
#include "platform/os/settings.h"

namespace qvt {

// Holds FCSect for one public operation (or, with NoThreadLock, nothing), and
// leaves it for the waits between tries.
class TQVTDatabaseTableLockManager::TScope {
 public:
  TScope(TQVTCriticalSection& Section, bool Enter) : FSection(Section), FHeld(Enter) {
    if (FHeld) FSection.Enter();
  }
  ~TScope() {
    if (FHeld) FSection.Leave();
  }
  TScope(const TScope&) = delete;
  TScope& operator=(const TScope&) = delete;

  // Runs WaitFn with the section left, then enters it again even if WaitFn throws, because the
  // destructor leaves it once more whenever FHeld is set.
  template <typename TWaitFn>
  void Outside(TWaitFn&& WaitFn) {
    if (FHeld) FSection.Leave();
    try {
      WaitFn();
    } catch (...) {
      if (FHeld) FSection.Enter();
      throw;
    }
    if (FHeld) FSection.Enter();
  }

 private:
  TQVTCriticalSection& FSection;
  bool FHeld;
};

namespace {

// The file lock of a locks file, released on every path unless kept.
class TFileLockHold {
 public:
  // Held says the caller has already locked the file; nothing is locked here. With false the
  // destructor leaves the file lock alone.
  TFileLockHold(TQVTTableLocksFile& File, bool Held) : FFile(File), FHeld(Held) {}
  ~TFileLockHold() {
    if (FHeld) FFile.UnlockFile();
  }
  TFileLockHold(const TFileLockHold&) = delete;
  TFileLockHold& operator=(const TFileLockHold&) = delete;
  void Keep() { FHeld = false; }

 private:
  TQVTTableLocksFile& FFile;
  bool FHeld;
};

int32_t Tries(int32_t Count) { return std::max(Count, 1); }

int32_t CountOf(const TQVTTableLockList& List, TQVTLockType LockType, int32_t Page) {
  const int32_t i = List.IndexOf(LockType, Page);
  return i < 0 ? 0 : List.Item(i).Count;
}

}  // namespace

TQVTDatabaseTableLockManager::TQVTDatabaseTableLockManager(int32_t MaxSessionCount,
                                                           TQVTDiskPageManager* PageManager)
    : FMaxSessionCount(MaxSessionCount), LPageManager(PageManager) {
  if (MaxSessionCount < 1 || MaxSessionCount > kMaxSessionCount)
    QVTRaise(kQVTErrInvalidMaxSessionCount, kQVTMsgInvalidMaxSessionCount, MaxSessionCount,
             kMaxSessionCount);
  FSessionLockList.reserve(MaxSessionCount);
  // The index in this vector is the session ID, so valid IDs run from 0 to MaxSessionCount - 1.
  for (int32_t i = 0; i < MaxSessionCount; ++i)
    FSessionLockList.push_back(std::make_unique<TQVTTableLockList>());
}

TQVTDatabaseTableLockManager::~TQVTDatabaseTableLockManager() = default;

void TQVTDatabaseTableLockManager::Free() {
  TScope scope(FCSect, true);
  for (const auto& list : FSessionLockList) list->Free();
}

TQVTTableLockList& TQVTDatabaseTableLockManager::ListOf(int32_t SessionID) {
  if (SessionID < 0 || SessionID >= FMaxSessionCount) RaiseTableLockSession();
  return *FSessionLockList[SessionID];
}

std::vector<TQVTTableLockItem> TQVTDatabaseTableLockManager::SessionLocks(int32_t SessionID) {
  TScope scope(FCSect, true);
  // Copied while the section is held, so the caller can walk the result without it.
  return ListOf(SessionID).Items();
}

bool TQVTDatabaseTableLockManager::HoldsTableLock(int32_t SessionID, TQVTLockType LockType,
                                                  const TQVTTableLocksFile& TableLocksFile) {
  TScope scope(FCSect, true);
  return ListOf(SessionID).LockExists(LockType, TableLocksFile.StartPageNo());
}

int64_t TQVTDatabaseTableLockManager::RandomDelay(int32_t aDelayMS) {
  // Half the delay is fixed and the rest random, which keeps waiting sessions from retrying in
  // step: 100 gives 50 to 99 ms, 3 gives 1, and 0 or 1 gives no delay.
  const int32_t half = aDelayMS / 2;
  if (half < 1) return 0;
  thread_local std::minstd_rand random(std::random_device{}());
  return half + std::uniform_int_distribution<int32_t>(0, half - 1)(random);
}

void TQVTDatabaseTableLockManager::Wait(TScope& Scope, int64_t DelayMs) {
  Scope.Outside([&] {
    if (FLockWait)
      FLockWait(DelayMs);
    else
      SleepMs(DelayMs);
  });
}

// --- table locks --------------------------------------------------------------------

bool TQVTDatabaseTableLockManager::LockTable(int32_t SessionID, TQVTLockType LockType,
                                             TQVTTableLocksFile& TableLocksFile, int32_t aTryCount,
                                             int32_t aDelayMS, bool NoThreadLock,
                                             bool AllowXIRWAfterSIRW) {
  if (LPageManager->Exclusive()) return true;
  // With NoThreadLock the section is neither entered nor left for waits, so the caller has to
  // serialise the use of the lists.
  TScope scope(FCSect, !NoThreadLock);
  return DoLockTable(scope, SessionID, LockType, TableLocksFile, aTryCount, aDelayMS,
                     AllowXIRWAfterSIRW);
}

bool TQVTDatabaseTableLockManager::DoLockTable(TScope& Scope, int32_t SessionID,
                                               TQVTLockType LockType, TQVTTableLocksFile& File,
                                               int32_t aTryCount, int32_t aDelayMS,
                                               bool AllowXIRWAfterSIRW) {
  if (LPageManager->Exclusive()) return true;
  TQVTTableLockList& list = ListOf(SessionID);
  const int32_t page = File.StartPageNo();
  const int32_t tries = Tries(aTryCount);
  for (int32_t attempt = 1; attempt <= tries; ++attempt) {
    // The list answers repeats and covered requests (again after each wait:
    // another thread of the session may have changed it meanwhile).
    if (list.LockExists(LockType, page)) {
      // ltSIRW is not counted: a second request is refused at once, without a retry.
      if (LockType == ltSIRW) return false;
      list.AddLock(LockType, page, false, true);
      return true;
    }
    if (list.StrongerLockExists(LockType, page)) {
      // The file knows nothing of this lock. RestoreWeakerLocks writes it there when the covering
      // lock is released.
      list.AddLock(LockType, page, false, true);
      return true;
    }
    // The file lock is held over both the check and the write, so that another session cannot slip
    // a conflicting lock in between. The hold ends with this block, before the wait below.
    if (File.LockFile()) {
      TFileLockHold hold(File, true);
      if (File.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) {
        if (LockType == ltX) {
          // ltX is the file lock itself, kept until ltX is released.
          list.AddLock(ltX, page, true, AllowXIRWAfterSIRW);
          hold.Keep();
          return true;
        }
        if (!File.LockTable(SessionID, LockType)) RaiseSetTableLock();
        list.AddLock(LockType, page, true, AllowXIRWAfterSIRW);
        return true;
      }
    }
    Wait(Scope, RandomDelay(aDelayMS));
  }
  return false;
}

bool TQVTDatabaseTableLockManager::UnlockTable(int32_t SessionID, TQVTLockType LockType,
                                               TQVTTableLocksFile& TableLocksFile,
                                               bool IgnoreIfNoLock, bool IgnoreCount) {
  if (LPageManager->Exclusive()) return true;
  TScope scope(FCSect, true);
  return DoUnlockTable(scope, SessionID, LockType, TableLocksFile, IgnoreIfNoLock, IgnoreCount);
}

bool TQVTDatabaseTableLockManager::DoUnlockTable(TScope& Scope, int32_t SessionID,
                                                 TQVTLockType LockType, TQVTTableLocksFile& File,
                                                 bool IgnoreIfNoLock, bool IgnoreCount) {
  if (LPageManager->Exclusive()) return true;
  TQVTTableLockList& list = ListOf(SessionID);
  const int32_t page = File.StartPageNo();
  const int32_t i = list.IndexOf(LockType, page);
  if (i < 0) {
    if (IgnoreIfNoLock) return true;
    RaiseTableLockNotFound();
  }
  const TQVTTableLockItem& item = list.Item(i);
  // Only the list changes for a virtual lock or one of several counts. A physical lock taken twice
  // stays in the file at the first release, and the second goes on to ReleasePhysical.
  if (!item.HasPhysicalLock || (item.Count > 1 && !IgnoreCount)) {
    bool physical = false;
    list.RemoveLock(LockType, page, physical, IgnoreCount);
    return true;
  }
  return ReleasePhysical(Scope, SessionID, File, i, IgnoreCount);
}

bool TQVTDatabaseTableLockManager::ReleasePhysical(TScope& Scope, int32_t SessionID,
                                                   TQVTTableLocksFile& File, int32_t ItemNo,
                                                   bool IgnoreCount) {
  TQVTTableLockList& list = ListOf(SessionID);
  // Copied, since the entry may move or vanish while the section is left during a wait.
  const TQVTLockType lockType = list.Item(ItemNo).LockType;
  const int32_t page = list.Item(ItemNo).LocksFilePageNo;
  const TQVTRetry retry = Settings().TableLocksFileLock;
  const int32_t tries = Tries(retry.Tries);
  for (int32_t attempt = 1;; ++attempt) {
    // The entry is looked up afresh after every wait.
    const int32_t i = list.IndexOf(lockType, page);
    if (i < 0) return true;
    if (!list.Item(i).HasPhysicalLock || (list.Item(i).Count > 1 && !IgnoreCount)) {
      // Another thread of the session changed the entry while this one waited.
      bool physical = false;
      list.RemoveLock(lockType, page, physical, IgnoreCount);
      return true;
    }
    // A session holding ltX holds the file lock already.
    const bool ownsFileLock = list.LockExists(ltX, page);
    if (ownsFileLock || File.LockFile()) {
      // With ltX held, the hold starts as not held, so the file lock outlives the release of other
      // locks; only releasing ltX itself unlocks the file.
      TFileLockHold hold(File, !ownsFileLock);
      // Covered locks go into the file before the covering one leaves it, so that the granted
      // protection has no gap. On failure the entry stays listed and there is no further try.
      if (!RestoreWeakerLocks(list, SessionID, File, i)) return false;
      bool released = true;
      // For ltX the file lock is the lock. A failed unlock is tried again after a wait, while
      // failures of the other two kinds raise.
      if (lockType == ltX) {
        released = File.UnlockFile();
      } else if (lockType == ltU) {
        if (!File.UnlockRecord(SessionID, list.Item(i).RecordID)) RaiseUnlockRecord();
      } else if (!File.UnlockTable(SessionID, lockType)) {
        RaiseUnlockTable();
      }
      if (released) {
        bool physical = false;
        list.RemoveLock(lockType, page, physical, true);
        return true;
      }
    }
    if (attempt >= tries) return false;
    Wait(Scope, retry.DelayMs);
  }
}

// Writes the session's virtual locks on the table that the released lock covers. With ltRW
// physical and ltS virtual, releasing ltRW first puts ltS in the file and marks it physical.
// Entries marked in an earlier try are skipped when ReleasePhysical tries again.
bool TQVTDatabaseTableLockManager::RestoreWeakerLocks(TQVTTableLockList& List, int32_t SessionID,
                                                      TQVTTableLocksFile& File, int32_t ItemNo) {
  const TQVTLockType released = List.Item(ItemNo).LockType;
  const int32_t page = List.Item(ItemNo).LocksFilePageNo;
  for (int32_t j = 0; j < List.Count(); ++j) {
    if (j == ItemNo || List.Item(j).LocksFilePageNo != page) continue;
    if (!List.IsWeakerNonPhysicalLock(j, released)) continue;
    const TQVTTableLockItem& weaker = List.Item(j);
    const bool locked = weaker.LockType == ltU ? File.LockRecord(SessionID, weaker.RecordID)
                                               : File.LockTable(SessionID, weaker.LockType);
    if (!locked) return false;
    List.SetPhysicalLock(j);
  }
  return true;
}

// --- record locks -------------------------------------------------------------------

bool TQVTDatabaseTableLockManager::LockRecord(int32_t SessionID, TQVTTableLocksFile& TableLocksFile,
                                              const TQVTPageItemID& RecordID, int32_t aTryCount,
                                              int32_t aDelayMS) {
  // Waiting ends at the number of tries or at this time limit, whichever comes first: 5 tries of
  // 100 ms give 500 ms. The product is formed in 64 bits so that large arguments do not overflow.
  // The clock starts before the section is entered, so time spent waiting for it counts.
  const int64_t budget = int64_t{aTryCount} * aDelayMS;
  const int64_t start = GetTickCount64();
  TScope scope(FCSect, true);
  TQVTTableLockList& list = ListOf(SessionID);
  const int32_t page = TableLocksFile.StartPageNo();
  const int32_t tries = Tries(aTryCount);
  for (int32_t attempt = 1;; ++attempt) {
    // A session locks at most one record per table at a time.
    if (list.LockExists(ltU, page)) return false;
    // ltX, or ltXIRW taken with AllowXIRWAfterSIRW false, covers the record lock, which is then
    // listed as virtual with its RecordID.
    if (list.LockExists(ltX, page) || list.LockExists(ltXIRW, page, false)) {
      list.AddLock(ltU, page, false, true, RecordID);
      return true;
    }
    if (TableLocksFile.LockFile()) {
      TFileLockHold hold(TableLocksFile, true);
      if (!TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) {
        if (!TableLocksFile.LockRecord(SessionID, RecordID)) RaiseLockRecord();
        list.AddLock(ltU, page, true, true, RecordID);
        return true;
      }
    }
    if (attempt >= tries) return false;
    Wait(scope, aDelayMS);
    if (GetTickCount64() - start >= budget) return false;
  }
}

bool TQVTDatabaseTableLockManager::UnlockRecord(int32_t SessionID,
                                                TQVTTableLocksFile& TableLocksFile,
                                                const TQVTPageItemID& RecordID) {
  TScope scope(FCSect, true);
  TQVTTableLockList& list = ListOf(SessionID);
  const int32_t i = list.IndexOf(ltU, TableLocksFile.StartPageNo());
  // A missing lock is reported as false here, where UnlockTable would raise unless told not to.
  // The type and table are enough to find the entry, since LockRecord allows one record per table.
  if (i < 0) return false;
  return ReleasePhysical(scope, SessionID, TableLocksFile, i, false);
}

bool TQVTDatabaseTableLockManager::IsRecordLocked(int32_t SessionID,
                                                  TQVTTableLocksFile& TableLocksFile,
                                                  const TQVTPageItemID& RecordID) {
  TScope scope(FCSect, true);
  ListOf(SessionID);
  return TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

// --- commit -------------------------------------------------------------------------

bool TQVTDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t SessionID) {
  TScope scope(FCSect, true);
  TQVTTableLockList& list = ListOf(SessionID);
  if (list.IsEmpty()) return true;
  // Collected first because DoLockTable appends to the list, which would invalidate the loop over
  // its items.
  std::vector<int32_t> pages;
  for (const TQVTTableLockItem& item : list.Items())
    if (item.LockType == ltXIRW) pages.push_back(item.LocksFilePageNo);

  const TQVTRetry retry = Settings().CommitTableLock;
  std::vector<TTakenLock> taken;
  bool granted = true;
  try {
    for (int32_t page : pages) {
      if (!list.LockExists(ltXIRW, page) || list.StrongerLockExists(ltRW, page)) continue;
      TQVTTableLocksFile file(LPageManager);
      file.OpenFile(page);
      // The count before locking lets UndoCommitLocks tell a lock taken here from ltRW the session
      // already held: if it was 1, it becomes 2 and has to return to 1.
      const TTakenLock lock{page, CountOf(list, ltRW, page)};
      if (!DoLockTable(scope, SessionID, ltRW, file, retry.Tries, retry.DelayMs, true)) {
        granted = false;
        break;
      }
      taken.push_back(lock);
    }
  } catch (...) {
    UndoCommitLocks(scope, SessionID, taken);
    throw;
  }
  if (!granted) UndoCommitLocks(scope, SessionID, taken);
  return granted;
}

void TQVTDatabaseTableLockManager::UndoCommitLocks(TScope& Scope, int32_t SessionID,
                                                   const std::vector<TTakenLock>& Taken) {
  TQVTTableLockList& list = ListOf(SessionID);
  for (const TTakenLock& lock : Taken) {
    // Each table is tried; one that fails is reported below.
    try {
      TQVTTableLocksFile file(LPageManager);
      file.OpenFile(lock.LocksFilePageNo);
      DoUnlockTable(Scope, SessionID, ltRW, file, true, false);
    } catch (const EQVTException&) {
    }
  }
  // Judged by counts and not by the results above, so a release that returned false and one that
  // raised are both found: a count of 1 where it was 0 raises.
  for (const TTakenLock& lock : Taken)
    if (CountOf(list, ltRW, lock.LocksFilePageNo) > lock.CountBefore) RaiseCommitLocksRemain();
}

bool TQVTDatabaseTableLockManager::ClearTransactionLocks(int32_t SessionID) {
  TScope scope(FCSect, true);
  TQVTTableLockList& list = ListOf(SessionID);
  const TQVTRetry retry = Settings().CommitTableLock;

  // A record still locked keeps its table under ltSIRW.
  std::vector<int32_t> recordTables;
  for (const TQVTTableLockItem& item : list.Items())
    if (item.LockType == ltU) recordTables.push_back(item.LocksFilePageNo);
  for (int32_t page : recordTables) {
    // A table already under ltSIRW is skipped, also because DoLockTable would refuse the repeat.
    if (!list.LockExists(ltU, page) || list.LockExists(ltSIRW, page)) continue;
    TQVTTableLocksFile file(LPageManager);
    file.OpenFile(page);
    // Taken before the transaction locks are dropped, so a failure returns with none of them
    // released here. Where ltRW covers it, ltSIRW is only virtual at first and reaches the file
    // when ltRW is released.
    if (!DoLockTable(scope, SessionID, ltSIRW, file, retry.Tries, retry.DelayMs, true))
      return false;
  }

  std::vector<std::pair<TQVTLockType, int32_t>> transactionLocks;
  for (const TQVTTableLockItem& item : list.Items())
    if (item.LockType == ltXIRW || item.LockType == ltRW)
      transactionLocks.emplace_back(item.LockType, item.LocksFilePageNo);
  bool released = true;
  for (const auto& [lockType, page] : transactionLocks) {
    if (!list.LockExists(lockType, page)) continue;
    TQVTTableLocksFile file(LPageManager);
    file.OpenFile(page);
    // The count is ignored, so a lock obtained several times goes at once. A failure is remembered
    // but does not stop the other releases.
    if (!DoUnlockTable(scope, SessionID, lockType, file, false, true)) released = false;
  }
  return released;
}

}  // namespace qvt
