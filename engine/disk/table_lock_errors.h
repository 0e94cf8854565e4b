// Errors of the table locks: the locks file, the per-session lock lists and
// the lock manager. Each error has one raiser.
#pragma once

#include <cstdint>

namespace qvt {

// A session ID outside the sessions a table's locks file has bytes for.
constexpr int32_t kQVTErrTableLockSession = 20200;
constexpr char kQVTMsgTableLockSession[] =
    "Cannot set table lock. Try to repair database or to increase number of allowed connections";
// A session lock list freed while it still holds entries.
constexpr int32_t kQVTErrTableLocksExist = 20201;
constexpr char kQVTMsgTableLocksExist[] = "Some table locks still exist";
// A release of a lock the session does not hold.
constexpr int32_t kQVTErrTableLockNotFound = 20202;
constexpr char kQVTMsgTableLockNotFound[] = "Cannot remove table lock. Lock not found";
// A permitted lock byte could not be locked.
constexpr int32_t kQVTErrSetTableLock = 20203;
constexpr char kQVTMsgSetTableLock[] = "Cannot set table lock";
// A lock byte could not be unlocked.
constexpr int32_t kQVTErrUnlockTable = 20204;
constexpr char kQVTMsgUnlockTable[] = "Cannot unlock table";
// The record lock byte could not be locked or unlocked.
constexpr int32_t kQVTErrLockRecord = 20205;
constexpr char kQVTMsgLockRecord[] = "Cannot lock record";
constexpr int32_t kQVTErrUnlockRecord = 20206;
constexpr char kQVTMsgUnlockRecord[] = "Cannot unlock record";
// A write lock taken for a failed commit could not be given back.
constexpr int32_t kQVTErrCommitLocksRemain = 20234;
constexpr char kQVTMsgCommitLocksRemain[] = "Some table locks still exist";
// Operations of a locks file object that is not open.
constexpr int32_t kQVTErrLocksFileStartPageNo = 10483;
constexpr int32_t kQVTErrLocksFileLockTable = 10489;
constexpr int32_t kQVTErrLocksFileIsTableLocked = 10490;
constexpr int32_t kQVTErrLocksFileLockRecord = 10491;
constexpr int32_t kQVTErrLocksFileUnlockRecord = 10492;
constexpr int32_t kQVTErrLocksFileIsRecordLocked = 10493;
constexpr int32_t kQVTErrLocksFileUnlockTable = 10494;
constexpr char kQVTMsgNilPointer[] = "Nil pointer occured";

[[noreturn]] void RaiseTableLockSession();
[[noreturn]] void RaiseTableLocksExist();
[[noreturn]] void RaiseTableLockNotFound();
[[noreturn]] void RaiseSetTableLock();
[[noreturn]] void RaiseUnlockTable();
[[noreturn]] void RaiseLockRecord();
[[noreturn]] void RaiseUnlockRecord();
[[noreturn]] void RaiseCommitLocksRemain();
// Code: one of the kQVTErrLocksFile... codes.
[[noreturn]] void RaiseLocksFileClosed(int32_t Code);

}  // namespace qvt
