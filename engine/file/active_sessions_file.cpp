/*
 * Hands out database connections as byte locks, one byte per session, using lock state rather than
 * stored data. OpenFile must run first: it takes the session limit from the file size, and that
 * limit bounds the scans and range checks here. Each locking operation takes the file lock, works
 * on session bytes, then releases the file lock and only afterwards reports its own failure.
 * FSingleUserLocked carries the single-user claim from SingleUserConnect to whichever of
 * disconnect, close or destruction gives it back.
 */
#include "engine/file/active_sessions_file.h"

#include "engine/core/exception.h"
#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_header.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseDisconnectSession() {
  QVTRaise(kQVTErrDisconnectSession, kQVTMsgDisconnectSession);
}

}  // namespace

void RaiseInvalidMaxSessionCount(int32_t Count) {
  QVTRaise(kQVTErrInvalidMaxSessionCount, kQVTMsgInvalidMaxSessionCount, Count, kMaxSessionCount);
}

TQVTActiveSessionsFile::TQVTActiveSessionsFile(TQVTDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptActiveSessionList) {}

TQVTActiveSessionsFile::~TQVTActiveSessionsFile() {
  if (FHandle.IsOpen()) UnlockFirstBytes(FSingleUserLocked);
}

int32_t TQVTActiveSessionsFile::CreateFile(int32_t aMaxSessionCount) {
  if (aMaxSessionCount < 1 || aMaxSessionCount > kMaxSessionCount)
    RaiseInvalidMaxSessionCount(aMaxSessionCount);
  // A local file object does the creation, so FHandle stays unopened and this object still needs
  // OpenFile with the returned page.
  TQVTInternalDBDirectAccessFile file(LPageManager, ptActiveSessionList);
  file.CreateFile(aMaxSessionCount);
  return file.StartPageNo();
}

void TQVTActiveSessionsFile::OpenFile(int32_t aStartPageNo) {
  FHandle.OpenFile(aStartPageNo);
  const int32_t count = FHandle.FileSize();
  if (count < 1 || count > kMaxSessionCount) {
    // Must come before the raise, which does not return; otherwise the handle would stay open with
    // no valid session limit.
    FHandle.CloseFile();
    RaiseInvalidMaxSessionCount(count);
  }
  FMaxSessionCount = count;
  FSingleUserLocked = 0;
}

void TQVTActiveSessionsFile::CloseFile() {
  // The bytes are unlocked through FHandle, so this has to precede its CloseFile.
  if (FHandle.IsOpen()) UnlockFirstBytes(FSingleUserLocked);
  FSingleUserLocked = 0;
  FMaxSessionCount = 0;
  FHandle.CloseFile();
}

bool TQVTActiveSessionsFile::LockSessionsFile() {
  return TQVTDiskPageManager::TryLockWithRetries([this] { return FHandle.LockFile(); },
                                                 Settings().ActiveSessionsLock);
}

bool TQVTActiveSessionsFile::UnlockSessionsFile(bool Locked) {
  // Having nothing to release counts as success, so callers that went on without the file lock do
  // not raise an unlock error.
  if (!Locked) return true;
  try {
    return FHandle.UnlockFile();
  } catch (const EQVTException&) {
    return false;
  }
}

bool TQVTActiveSessionsFile::UnlockSessionByte(int32_t SessionID) {
  try {
    return FHandle.UnlockByte(SessionID);
  } catch (const EQVTException&) {
    return false;
  }
}

bool TQVTActiveSessionsFile::UnlockFirstBytes(int32_t Count) {
  bool ok = true;
  for (int32_t n = Count - 1; n >= 0; --n)
    if (!UnlockSessionByte(n)) ok = false;
  return ok;
}

int32_t TQVTActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager->MultiUser()) return 0;
  const bool locked = LockSessionsFile();
  int32_t sessionID = -1;
  try {
    for (int32_t n = 0; n < FMaxSessionCount; ++n) {
      if (FHandle.LockByte(n)) {
        sessionID = n;
        break;
      }
    }
  } catch (...) {
    // The result is dropped so that the original exception reaches the caller.
    UnlockSessionsFile(locked);
    throw;
  }
  if (!UnlockSessionsFile(locked)) {
    if (sessionID >= 0) UnlockSessionByte(sessionID);
    QVTRaise(kQVTErrUnlockSessionsFileMultiConnect, kQVTMsgUnlockSessionsFile);
  }
  if (sessionID < 0) QVTRaise(kQVTErrMaxConnections, kQVTMsgMaxConnections);
  return sessionID;
}

void TQVTActiveSessionsFile::MultiUserDisconnect(int32_t SessionID) {
  if (!LPageManager->MultiUser()) return;
  const bool locked = LockSessionsFile();
  bool done = false;
  try {
    // The range test runs first, so with 20 sessions an ID of 20 or -1 leaves done false without
    // touching a lock.
    done = SessionID >= 0 && SessionID < FMaxSessionCount && FHandle.UnlockByte(SessionID);
  } catch (...) {
    UnlockSessionsFile(locked);
    throw;
  }
  if (!UnlockSessionsFile(locked))
    QVTRaise(kQVTErrUnlockSessionsFileMultiDisconnect, kQVTMsgUnlockSessionsFile);
  if (!done) RaiseDisconnectSession();
}

bool TQVTActiveSessionsFile::SingleUserConnect() {
  // Without this early return, the region check below would see this object's own locks and answer
  // false.
  if (FSingleUserLocked > 0) return true;
  const bool locked = LockSessionsFile();
  int32_t taken = 0;
  bool all = false;
  try {
    if (!FHandle.IsRegionLocked(0, FMaxSessionCount)) {
      while (taken < FMaxSessionCount && FHandle.LockByte(taken)) ++taken;
      all = taken == FMaxSessionCount;
    }
  } catch (...) {
    // Only bytes already locked are counted: if locking byte 5 throws, taken is 5 and bytes 0 to 4
    // are released.
    UnlockFirstBytes(taken);
    UnlockSessionsFile(locked);
    throw;
  }
  if (!all) {
    UnlockFirstBytes(taken);
    // Zeroed so that the failure path below does not unlock the same bytes again and
    // FSingleUserLocked records no claim.
    taken = 0;
  }
  if (!UnlockSessionsFile(locked)) {
    UnlockFirstBytes(taken);
    QVTRaise(kQVTErrUnlockSessionsFileSingleConnect, kQVTMsgUnlockSessionsFile);
  }
  FSingleUserLocked = taken;
  return all;
}

void TQVTActiveSessionsFile::SingleUserDisconnect() {
  const bool locked = LockSessionsFile();
  const bool unlocked = UnlockFirstBytes(FSingleUserLocked);
  // Cleared even when an unlock failed, so a later close or destructor does not try these bytes
  // again.
  FSingleUserLocked = 0;
  if (!UnlockSessionsFile(locked))
    QVTRaise(kQVTErrUnlockSessionsFileSingleDisconnect, kQVTMsgUnlockSessionsFile);
  if (!unlocked) RaiseDisconnectSession();
}

int32_t TQVTActiveSessionsFile::GetDBFileConnectionsCount() {
  const bool locked = LockSessionsFile();
  int32_t count = 0;
  try {
    for (int32_t n = 0; n < FMaxSessionCount; ++n)
      if (FHandle.IsByteLocked(n)) ++count;
  } catch (...) {
    UnlockSessionsFile(locked);
    throw;
  }
  if (!UnlockSessionsFile(locked))
    QVTRaise(kQVTErrUnlockSessionsFileCount, kQVTMsgUnlockSessionsFile);
  return count;
}

}  // namespace qvt
