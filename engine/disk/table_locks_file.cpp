/*
 * Maps a lock type and a session number to one byte of the internal file behind FHandle, and
 * locks, unlocks or probes that byte. The table and record operations first check that the file is
 * open, because FMaxSessionCount, a factor in each position, is 0 while it is closed. Tests
 * against other sessions probe the bytes on either side of the asker's own. Record tests then read
 * the identifier stored for each session whose record byte is locked. Testing and locking are
 * separate calls, so a caller that needs them as one step must hold the file lock across both.
 */
#include "engine/disk/table_locks_file.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/core/exception.h"
#include "engine/disk/table_lock_errors.h"
#include "engine/file/active_sessions_file.h"
#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_header.h"

namespace qvt {

// Every position of the largest file a session count may give fits the
// internal file's byte numbers.
static_assert(int64_t{kMaxSessionCount} * TQVTTableLocksFile::kBytesPerSession <=
              std::numeric_limits<int32_t>::max());

namespace {

// Both limits are valid counts. CreateFile relies on this check before it multiplies, since the
// product is proved to fit 32 bits only for counts in this range.
void CheckSessionCount(int64_t Count) {
  if (Count < 1 || Count > kMaxSessionCount)
    QVTRaise(kQVTErrInvalidMaxSessionCount, kQVTMsgInvalidMaxSessionCount, Count, kMaxSessionCount);
}

// Loses nothing only while the count came from CreateFile or OpenFile and the session lies inside
// the file.
int32_t ByteNo(int64_t Position) { return static_cast<int32_t>(Position); }

}  // namespace

TQVTTableLocksFile::TQVTTableLocksFile(TQVTDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptTableLocks) {}

int64_t TQVTTableLocksFile::LockBytePosition(int32_t MaxSessionCount, TQVTLockType LockType,
                                             int32_t SessionID) {
  // The braces widen the type before the multiplication. With 20 sessions, ltRW (4) and session 19
  // give 4 x 20 + 19 = 99.
  return int64_t{LockType} * MaxSessionCount + SessionID;
}

int64_t TQVTTableLocksFile::RecordIDPosition(int32_t MaxSessionCount, int32_t SessionID) {
  // Six one-byte regions, ltIS to ltU, come first; for 20 sessions, session 5's identifier starts
  // at 120 + 30 = 150.
  return int64_t{6} * MaxSessionCount + int64_t{6} * SessionID;
}

int32_t TQVTTableLocksFile::CreateFile(int32_t aMaxSessionCount) {
  CheckSessionCount(aMaxSessionCount);
  FHandle.CreateFile(aMaxSessionCount * kBytesPerSession);
  const int32_t start = FHandle.StartPageNo();
  FHandle.CloseFile();
  FMaxSessionCount = 0;
  return start;
}

void TQVTTableLocksFile::OpenFile(int32_t aStartPageNo) {
  // Resets the count as well, so an error from FHandle.OpenFile leaves no value of the previous
  // file behind.
  CloseFile();
  FHandle.OpenFile(aStartPageNo);
  const int64_t count = FHandle.FileSize() / kBytesPerSession;
  // Tested here so that the handle is closed before CheckSessionCount raises; with such a count
  // that call does not return.
  if (count < 1 || count > kMaxSessionCount) {
    FHandle.CloseFile();
    CheckSessionCount(count);
  }
  FMaxSessionCount = static_cast<int32_t>(count);
}

void TQVTTableLocksFile::CloseFile() {
  FHandle.CloseFile();
  FMaxSessionCount = 0;
}

void TQVTTableLocksFile::DeleteFile() {
  FHandle.DeleteFile();
  FMaxSessionCount = 0;
}

int32_t TQVTTableLocksFile::StartPageNo() const {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileStartPageNo);
  return FHandle.StartPageNo();
}

bool TQVTTableLocksFile::IsRangeLocked(int64_t Start, int32_t First, int32_t Last) {
  if (First >= Last) return false;
  return FHandle.IsRegionLocked(ByteNo(Start + First), Last - First);
}

bool TQVTTableLocksFile::IsOtherSessionLocked(int64_t Start, int32_t SessionID) {
  const int32_t m = FMaxSessionCount;
  // Sessions below 0 become -1 and those past the end become M, so the two ranges then cover the
  // whole region. Session 4 of 20 gives [0, 4) and [5, 20); session 0 gives an empty first range.
  const int32_t own = std::clamp(SessionID, -1, m);
  return IsRangeLocked(Start, 0, std::max(own, 0)) || IsRangeLocked(Start, own + 1, m);
}

void TQVTTableLocksFile::FindLockedSessions(int64_t Start, int32_t First, int32_t Last,
                                            std::vector<int32_t>& Sessions) {
  if (!IsRangeLocked(Start, First, Last)) return;
  // A single locked byte ends the recursion. With only session 2 locked in [0, 4), the probes are
  // [0, 4), [0, 2), [2, 4), [2, 3) and [3, 4), and 2 is appended.
  if (Last - First == 1) {
    Sessions.push_back(First);
    return;
  }
  const int32_t middle = First + (Last - First) / 2;
  FindLockedSessions(Start, First, middle, Sessions);
  FindLockedSessions(Start, middle, Last, Sessions);
}

bool TQVTTableLocksFile::LockTable(int32_t SessionID, TQVTLockType LockType) {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileLockTable);
  if (LockType == ltX) return false;
  if (!IsSessionOfFile(SessionID)) RaiseTableLockSession();
  // Nothing here asks whether the type is compatible with other holders; that is
  // IsTableLockAllowed's answer, needed beforehand.
  return FHandle.LockByte(ByteNo(LockBytePosition(FMaxSessionCount, LockType, SessionID)));
}

bool TQVTTableLocksFile::UnlockTable(int32_t SessionID, TQVTLockType LockType) {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileUnlockTable);
  // With 10 sessions, ltIS of session 10 would be byte 10, which is session 0's ltS.
  if (LockType == ltX || !IsSessionOfFile(SessionID)) return false;
  return FHandle.UnlockByte(ByteNo(LockBytePosition(FMaxSessionCount, LockType, SessionID)));
}

bool TQVTTableLocksFile::IsTableLockedByAnyOtherSession(int32_t SessionID, TQVTLockType LockType) {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileIsTableLocked);
  if (LockType == ltX || LockType >= kLockTypeCount) return false;
  return IsOtherSessionLocked(LockBytePosition(FMaxSessionCount, LockType, 0), SessionID);
}

bool TQVTTableLocksFile::IsTableLockAllowed(int32_t SessionID, TQVTLockType LockType,
                                            bool AllowXIRWAfterSIRW) {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileIsTableLocked);
  // Another session's ltX is not noticed by this loop, as it has no byte; it shows only when the
  // file lock cannot be taken.
  for (int t = 0; t < kLockTypeCount; ++t) {
    const TQVTLockType held = static_cast<TQVTLockType>(t);
    if (IsLockCompatible(held, LockType)) continue;
    // Works in one direction only: a new ltSIRW beside a held ltXIRW is still tested.
    if (AllowXIRWAfterSIRW && LockType == ltXIRW && held == ltSIRW) continue;
    if (IsTableLockedByAnyOtherSession(SessionID, held)) return false;
  }
  return true;
}

bool TQVTTableLocksFile::LockRecord(int32_t SessionID, const TQVTPageItemID& RecordID) {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileLockRecord);
  if (!IsSessionOfFile(SessionID)) RaiseTableLockSession();
  // The record lock bytes are those of ltU.
  const int32_t byteNo = ByteNo(LockBytePosition(FMaxSessionCount, ltU, SessionID));
  if (!FHandle.LockByte(byteNo)) return false;
  uint8_t id[TQVTPageItemID::kEncodedLength];
  RecordID.EncodeTo(id);
  try {
    FHandle.WriteBuffer(id, sizeof id, ByteNo(RecordIDPosition(FMaxSessionCount, SessionID)));
  } catch (...) {
    // A byte left locked would present the session as holder of whatever identifier its slot
    // contains.
    FHandle.UnlockByte(byteNo);
    throw;
  }
  return true;
}

bool TQVTTableLocksFile::UnlockRecord(int32_t SessionID, const TQVTPageItemID& RecordID) {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileUnlockRecord);
  if (!IsSessionOfFile(SessionID)) return false;
  // RecordID does not matter: a session has one record byte, so this frees the record it locked
  // last.
  return FHandle.UnlockByte(ByteNo(LockBytePosition(FMaxSessionCount, ltU, SessionID)));
}

bool TQVTTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t SessionID,
                                                         const TQVTPageItemID& RecordID) {
  if (!IsOpen()) RaiseLocksFileClosed(kQVTErrLocksFileIsRecordLocked);
  const int64_t region = LockBytePosition(FMaxSessionCount, ltU, 0);
  // With no other record byte locked, at most two probes answer, without a search or a read.
  if (!IsOtherSessionLocked(region, SessionID)) return false;
  std::vector<int32_t> sessions;
  const int32_t own = std::clamp(SessionID, -1, FMaxSessionCount);
  FindLockedSessions(region, 0, std::max(own, 0), sessions);
  FindLockedSessions(region, own + 1, FMaxSessionCount, sessions);
  for (int32_t other : sessions) {
    uint8_t id[TQVTPageItemID::kEncodedLength];
    // Only slots with a locked byte are read, since an identifier outlives its lock.
    FHandle.ReadBuffer(id, sizeof id, ByteNo(RecordIDPosition(FMaxSessionCount, other)));
    if (TQVTPageItemID::DecodeFrom(id) == RecordID) return true;
  }
  return false;
}

bool TQVTTableLocksFile::LockFile() { return FHandle.LockFile(); }

bool TQVTTableLocksFile::UnlockFile() { return FHandle.UnlockFile(); }

}  // namespace qvt
