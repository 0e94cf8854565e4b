// Errors of the disk database and the disk tables: the database object, the
// table object, the record manager and the record page. Each error has one
// raiser.
#pragma once

#include <cstdint>

namespace qvt {

inline constexpr char kQVTMsgDiskPointerIsNil[] = "Pointer is nil";
inline constexpr char kQVTMsgDiskNilPointer[] = "Nil pointer occured";
inline constexpr char kQVTMsgDiskRecordNotFound[] = "Record not found";
inline constexpr char kQVTMsgDiskTableIsLocked[] = "Table is locked";

// --- the database object ----------------------------------------------------------------
// The table list is not open: FindTableInList, RemoveTableFromList,
// RenameTableInList.
inline constexpr int32_t kQVTErrFindTableListNil = 20129;
inline constexpr int32_t kQVTErrRemoveTableListNil = 20130;
inline constexpr int32_t kQVTErrRenameTableListNil = 20131;
inline constexpr int32_t kQVTErrLockTables = 20210;
inline constexpr char kQVTMsgLockTables[] = "Database tables are locked";
inline constexpr int32_t kQVTErrUnlockTables = 20211;
inline constexpr char kQVTMsgUnlockTables[] = "Cannot unlock database tables";
inline constexpr int32_t kQVTErrCommitLocks = 20233;
inline constexpr char kQVTMsgCommitLocks[] =
    "Cannot commit changes. Locks of modified tables failed";
inline constexpr int32_t kQVTErrModeMismatch = 20235;
inline constexpr char kQVTMsgModeMismatch[] =
    "Cannot open database in multi-user and signle-user mode at the same time";
// A session asked for a database object that is not open (no page manager).
inline constexpr int32_t kQVTErrDatabaseNotOpen = 20384;
inline constexpr char kQVTMsgDatabaseNotOpen[] = "Database file is not opened";

// --- the record page --------------------------------------------------------------------
inline constexpr int32_t kQVTErrRecordPageCapacity = 20140;
inline constexpr char kQVTMsgRecordPageCapacity[] = "Invalid number of records on page";
inline constexpr int32_t kQVTErrRecordPageFull = 20141;
inline constexpr char kQVTMsgRecordPageFull[] = "Cannot add record to page. Page is full";
inline constexpr int32_t kQVTErrRecordPageNoFirst = 20143;
inline constexpr char kQVTMsgRecordPageNoFirst[] =
    "Record not found. PageNo=%d, PageRecordCount=%d";
inline constexpr int32_t kQVTErrRecordPageNoLast = 20144;
// Reading an occupied slot failed: first, last, next / prior, current.
inline constexpr int32_t kQVTErrReadFirstRecord = 20145;
inline constexpr int32_t kQVTErrRecordPageNoRecNo = 20146;
inline constexpr int32_t kQVTErrReadStepRecord = 20147;
inline constexpr int32_t kQVTErrReadCurrentRecord = 20148;

// --- the table object -------------------------------------------------------------------
inline constexpr int32_t kQVTErrCreateTableNoFields = 20128;
inline constexpr char kQVTMsgCreateTableNoFields[] =
    "Error creating table - no fields were specified";
inline constexpr int32_t kQVTErrInsertNilRecordManager = 20135;
inline constexpr int32_t kQVTErrInsertNilBuffer = 20136;
inline constexpr int32_t kQVTErrDeleteNil = 20137;
inline constexpr int32_t kQVTErrUpdateNilRecordManager = 20138;
inline constexpr int32_t kQVTErrUpdateNilBuffer = 20139;
inline constexpr int32_t kQVTErrMostUpdatedData = 20164;
inline constexpr char kQVTMsgMostUpdatedData[] = "Invalid table header data";
inline constexpr int32_t kQVTErrRecordTooLarge = 20174;
inline constexpr char kQVTMsgRecordTooLarge[] =
    "Cannot create table. Record is too large to fit in current database page. Please increase "
    "page size of database file or decrease record size";
inline constexpr int32_t kQVTErrMostUpdatedNotOpen = 20176;
inline constexpr int32_t kQVTErrOpenExclusiveByUser = 20208;
inline constexpr char kQVTMsgOpenExclusiveByUser[] =
    "Cannot access table '%s' in exclusive mode. Table is open by another user";
inline constexpr int32_t kQVTErrOpenTableLocked = 20209;
inline constexpr char kQVTMsgOpenTableLocked[] = "Cannot open table '%s'. Table is locked";
inline constexpr int32_t kQVTErrLocateLocked = 20214;
inline constexpr int32_t kQVTErrFindKeyLocked = 20215;
inline constexpr int32_t kQVTErrSetRecNoLocked = 20216;
inline constexpr int32_t kQVTErrGetRecNoLocked = 20217;
inline constexpr int32_t kQVTErrRecordCountLocked = 20218;
inline constexpr int32_t kQVTErrInternalSetRecNoLocked = 20219;
inline constexpr int32_t kQVTErrInternalGetRecNoLocked = 20220;
inline constexpr int32_t kQVTErrOpenExclusiveByCursors = 20242;
inline constexpr char kQVTMsgOpenExclusiveByCursors[] =
    "Cannot access table '%s' in exclusive mode. Table is open by another cursors";
inline constexpr int32_t kQVTErrRepairLargeTable = 10512;
inline constexpr char kQVTMsgRepairLargeTable[] =
    "Cannot repair page index for large table. Table name: \"%s\"";
// An edit in multi-user mode could not take its table lock.
inline constexpr int32_t kQVTErrEditTableLocked = 20386;
inline constexpr char kQVTMsgEditTableLocked[] = "Cannot change table '%s'. Table is locked";
// A change of a database this process opened read-only: asked for, a file
// it may not write, or one another process holds in single-user mode.
inline constexpr int32_t kQVTErrDatabaseReadOnly = 20521;
inline constexpr char kQVTMsgDatabaseReadOnly[] =
    "Cannot change database '%s'. It is open read-only";

}  // namespace qvt
