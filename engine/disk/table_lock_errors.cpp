/*
 * Raises the table lock errors, each raiser joining one error code to its message text.
 */
#include "engine/disk/table_lock_errors.h"

#include "engine/core/exception.h"

namespace qvt {

void RaiseTableLockSession() { QVTRaise(kQVTErrTableLockSession, kQVTMsgTableLockSession); }
void RaiseTableLocksExist() { QVTRaise(kQVTErrTableLocksExist, kQVTMsgTableLocksExist); }
void RaiseTableLockNotFound() { QVTRaise(kQVTErrTableLockNotFound, kQVTMsgTableLockNotFound); }
void RaiseSetTableLock() { QVTRaise(kQVTErrSetTableLock, kQVTMsgSetTableLock); }
void RaiseUnlockTable() { QVTRaise(kQVTErrUnlockTable, kQVTMsgUnlockTable); }
void RaiseLockRecord() { QVTRaise(kQVTErrLockRecord, kQVTMsgLockRecord); }
void RaiseUnlockRecord() { QVTRaise(kQVTErrUnlockRecord, kQVTMsgUnlockRecord); }
void RaiseCommitLocksRemain() { QVTRaise(kQVTErrCommitLocksRemain, kQVTMsgCommitLocksRemain); }
// Seven operations of a closed locks file share this message, so the caller passes the code that
// tells them apart.
void RaiseLocksFileClosed(int32_t Code) { QVTRaise(Code, kQVTMsgNilPointer); }

}  // namespace qvt
