// The active sessions list: a direct-access internal file (page type 5) of
// MaxSessionCount bytes, one lock target per possible connection.
//
// Its bytes are never written with values. In multi-user mode byte n is
// locked by the process whose engine session has session ID n; a process
// working in single-user mode locks every byte, so that no other process can
// connect at all. This is a protocol between processes: the byte positions
// follow from the file's page chain (internal_file.h).
//
// Every operation first takes the file lock (byte 0 of the start page) with
// Settings().ActiveSessionsLock retries, so that connects and disconnects of
// different processes do not interleave, and proceeds also when it was not
// obtained (a process that stopped while holding it has lost it anyway, but a
// slow one may still hold it). Locks are released exactly as they were taken:
//   - the file lock is released only when it was obtained; a failing release
//     raises "Cannot unlock sessions file" (20093 MultiUserConnect, 20096
//     MultiUserDisconnect, 20240 SingleUserConnect, 20241
//     SingleUserDisconnect, 30484 GetDBFileConnectionsCount), after the
//     operation's own locks were put back in order: a MultiUserConnect whose
//     release fails gives its session byte back before raising, a
//     SingleUserConnect gives back every byte;
//   - SingleUserConnect locks the bytes one by one and, when any of them is
//     refused (another process connected meanwhile), unlocks the ones it took
//     and answers false, so it never leaves a partial set behind;
//   - SingleUserDisconnect unlocks exactly the bytes SingleUserConnect locked.
//
// REQUIRES: callers serialise on the lock of the database object.
#pragma once

#include <cstdint>

#include "engine/file/direct_internal_file.h"

namespace qvt {

class TQVTDiskPageManager;

constexpr int32_t kQVTErrUnlockSessionsFileMultiConnect = 20093;
constexpr int32_t kQVTErrUnlockSessionsFileMultiDisconnect = 20096;
constexpr int32_t kQVTErrUnlockSessionsFileSingleConnect = 20240;
constexpr int32_t kQVTErrUnlockSessionsFileSingleDisconnect = 20241;
constexpr int32_t kQVTErrUnlockSessionsFileCount = 30484;
constexpr char kQVTMsgUnlockSessionsFile[] = "Cannot unlock sessions file";
constexpr int32_t kQVTErrMaxConnections = 20094;
constexpr char kQVTMsgMaxConnections[] =
    "Cannot connect session. Maximum connections quantity exceeded or database is open in "
    "single-user mode";
constexpr int32_t kQVTErrDisconnectSession = 20095;
constexpr char kQVTMsgDisconnectSession[] = "Cannot disconnect session";
// A maximum number of connections outside 1 to kMaxSessionCount.
constexpr int32_t kQVTErrInvalidMaxSessionCount = 20327;
constexpr char kQVTMsgInvalidMaxSessionCount[] =
    "Invalid maximum number of connections: %d. It must be 1 to %d";
[[noreturn]] void RaiseInvalidMaxSessionCount(int32_t Count);

// The default maximum number of connections of a new database.
constexpr int32_t kDefaultMaxSessionCount = 500;
// The most connections a database may allow. The lock file of each table
// holds 12 bytes per connection, addressed in 32 bits.
constexpr int32_t kMaxSessionCount = 65535;

class TQVTActiveSessionsFile {
 public:
  // Create: closed. The page manager must outlive the object.
  explicit TQVTActiveSessionsFile(TQVTDiskPageManager* PageManager);
  TQVTActiveSessionsFile(const TQVTActiveSessionsFile&) = delete;
  TQVTActiveSessionsFile& operator=(const TQVTActiveSessionsFile&) = delete;
  // Gives back what SingleUserConnect took (errors are not raised).
  ~TQVTActiveSessionsFile();

  // Creates the list (aMaxSessionCount bytes) in session -2 and returns its
  // start page; the object stays closed. Raises 20327 for a count outside 1
  // to kMaxSessionCount.
  int32_t CreateFile(int32_t aMaxSessionCount);
  // Opens the list; MaxSessionCount := the file's Size, but not more than its
  // page chain holds. Raises 20327 when that is outside 1 to kMaxSessionCount
  // (the object stays closed), and
  // what the direct-access file's OpenFile raises.
  void OpenFile(int32_t aStartPageNo);
  // Gives back what SingleUserConnect took, then closes.
  void CloseFile();

  // Multi-user: locks the first lockable byte n and returns n as the session
  // ID (20094 when none can be locked). Not multi-user: 0 at once.
  int32_t MultiUserConnect();
  // Multi-user: unlocks byte SessionID (20095 when that fails or SessionID is
  // not a byte of the list). Not multi-user: nothing.
  void MultiUserDisconnect(int32_t SessionID);
  // True after locking every byte when none was locked (by anyone, this
  // process included); false, holding nothing, otherwise.
  bool SingleUserConnect();
  // Unlocks the bytes SingleUserConnect locked (20095 when an unlock fails;
  // every byte is tried).
  void SingleUserDisconnect();
  // The number of locked bytes, those of this process included.
  int32_t GetDBFileConnectionsCount();

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  int32_t StartPageNo() const { return FHandle.StartPageNo(); }
  bool IsOpen() const { return FHandle.IsOpen(); }
  // Whether this object holds every byte (SingleUserConnect succeeded).
  bool SingleUserConnected() const { return FSingleUserLocked > 0; }
  TQVTInternalDBDirectAccessFile& Handle() { return FHandle; }

 private:
  // Takes the file lock with retries; whether it was obtained.
  bool LockSessionsFile();
  // Releases the file lock when Locked; false when that release failed
  // (an error of the release counts as a failure).
  bool UnlockSessionsFile(bool Locked);
  // Unlocks session byte SessionID; false when that failed or raised.
  bool UnlockSessionByte(int32_t SessionID);
  // Unlocks bytes 0 to Count - 1; false when any unlock failed.
  bool UnlockFirstBytes(int32_t Count);

  TQVTDiskPageManager* LPageManager;  // not owned
  TQVTInternalDBDirectAccessFile FHandle;
  int32_t FMaxSessionCount = 0;
  // Bytes 0 to FSingleUserLocked - 1 are held for single-user mode.
  int32_t FSingleUserLocked = 0;
};

}  // namespace qvt
