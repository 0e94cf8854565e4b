// The locks file of one table: the byte-range locks through which every
// session of every process sees the table and record locks of the others.
//
// It is a direct-access internal file (page type 7, "TableLocks Page") of
// M x 12 bytes, made with the table, where M is the number of sessions it
// has bytes for (the database's MaxSessionCount when the table was made; on
// opening, the file size div 12). Byte positions are positions in the file's
// content; s is a session ID, 0 to M - 1:
//
//   t x M + s, t = 0..4   1 byte   lock byte of type t (ltIS, ltS, ltSIRW,
//                                  ltXIRW, ltRW) held by session s
//   5 x M + s             1 byte   record lock byte of session s (also the
//                                  byte of type ltU)
//   6 x M + 6 x s         6 bytes  the record session s locked last: page
//                                  number (int32) and item number (uint16),
//                                  little-endian; written when the record
//                                  lock is taken, never cleared
//
// The lock bytes carry no data; only their lock state counts. ltX has no
// byte: it is held as the file lock, the one-byte lock of the internal file
// (byte 0 of its start page). Every process takes the file lock for the short
// time in which it tests and sets a lock byte; a session holding ltX keeps it
// for as long as it holds ltX.
//
// Positions are computed in 64 bits. An opened file must give 1 to
// kMaxSessionCount sessions (20327 otherwise), so that every position fits
// the internal file's 32-bit byte numbers.
//
// Session IDs: locking a byte for a session outside 0 to M - 1 raises 20200
// (its byte would be another session's or another type's); unlocking one
// answers false; the tests of other sessions' bytes treat every session of
// the file as another one.
//
// REQUIRES: callers serialise the use of one object and of the page manager
// (the lock manager does, under its lock).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/page_item_id.h"
#include "engine/disk/lock_type.h"
#include "engine/file/direct_internal_file.h"

namespace qvt {

class TQVTDiskPageManager;

class TQVTTableLocksFile {
 public:
  static constexpr int32_t kBytesPerSession = 12;

  // Create: closed. The page manager must outlive the object.
  explicit TQVTTableLocksFile(TQVTDiskPageManager* PageManager);
  TQVTTableLocksFile(const TQVTTableLocksFile&) = delete;
  TQVTTableLocksFile& operator=(const TQVTTableLocksFile&) = delete;

  // Adds a locks file for aMaxSessionCount sessions to session -2 and
  // returns its start page; the object stays closed (open it once session
  // -2 was applied). Raises 20327 for a count outside 1 to kMaxSessionCount
  // and what the internal file raises (20157 when the object is open).
  int32_t CreateFile(int32_t aMaxSessionCount);
  // Opens the locks file at aStartPageNo; M := its size div 12. Raises 20327
  // (the object stays closed) when that is outside 1 to kMaxSessionCount,
  // and what the internal file's OpenFile raises.
  void OpenFile(int32_t aStartPageNo);
  void CloseFile();
  // Releases the file's pages in session -2 and closes the object.
  void DeleteFile();

  // Locks / unlocks the byte of LockType for SessionID. ltX: false, nothing
  // done. Raise 10489 / 10494 when closed; LockTable raises 20200 for a
  // session outside the file.
  bool LockTable(int32_t SessionID, TQVTLockType LockType);
  bool UnlockTable(int32_t SessionID, TQVTLockType LockType);
  // Whether a byte of LockType is locked for a session other than
  // SessionID (the session's own byte is never tested). ltX: false. Raises
  // 10490 when closed.
  bool IsTableLockedByAnyOtherSession(int32_t SessionID, TQVTLockType LockType);
  // Whether no other session holds a type incompatible with LockType; with
  // AllowXIRWAfterSIRW, ltXIRW is also granted beside other sessions' ltSIRW.
  // Raises 10490 when closed.
  bool IsTableLockAllowed(int32_t SessionID, TQVTLockType LockType, bool AllowXIRWAfterSIRW);

  // Locks the session's record lock byte and, when that succeeds, writes
  // RecordID as the session's last locked record. A failed write gives the
  // byte back and passes the error on. Raises 10491 when closed and 20200
  // for a session outside the file.
  bool LockRecord(int32_t SessionID, const TQVTPageItemID& RecordID);
  // Unlocks the session's record lock byte. Raises 10492 when closed.
  bool UnlockRecord(int32_t SessionID, const TQVTPageItemID& RecordID);
  // Whether another session holds its record lock byte with RecordID as its
  // last locked record. Raises 10493 when closed.
  bool IsRecordLockedByAnyOtherSession(int32_t SessionID, const TQVTPageItemID& RecordID);

  // The file lock. Raise 20156 when closed.
  bool LockFile();
  bool UnlockFile();

  // --- properties -------------------------------------------------------------
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  // Raises 10483 when closed.
  int32_t StartPageNo() const;
  bool IsOpen() const { return FHandle.IsOpen(); }
  TQVTDiskPageManager* PageManager() const { return LPageManager; }

  // --- byte map -----------------------------------------------------------------
  // Position of the lock byte of LockType (ltIS to ltU) for SessionID in a
  // file of MaxSessionCount sessions.
  static int64_t LockBytePosition(int32_t MaxSessionCount, TQVTLockType LockType,
                                  int32_t SessionID);
  // Position of the last locked record of SessionID.
  static int64_t RecordIDPosition(int32_t MaxSessionCount, int32_t SessionID);

 private:
  bool IsSessionOfFile(int32_t SessionID) const {
    return SessionID >= 0 && SessionID < FMaxSessionCount;
  }
  // Whether a byte of the M-byte region at Start is locked for a session
  // other than SessionID.
  bool IsOtherSessionLocked(int64_t Start, int32_t SessionID);
  // Whether a byte of sessions [First, Last) of the region at Start is locked.
  bool IsRangeLocked(int64_t Start, int32_t First, int32_t Last);
  // Appends every session of [First, Last) whose byte in the region at Start
  // is locked, halving locked ranges so that free stretches cost one test.
  void FindLockedSessions(int64_t Start, int32_t First, int32_t Last,
                          std::vector<int32_t>& Sessions);

  TQVTDiskPageManager* LPageManager;  // not owned
  TQVTInternalDBDirectAccessFile FHandle;
  int32_t FMaxSessionCount = 0;
};

}  // namespace qvt
