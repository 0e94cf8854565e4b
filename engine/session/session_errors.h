// Error codes and messages of the engine sessions, the registry of database
// objects and the cursors.
#pragma once

#include <cstdint>

namespace qvt {

// --- sessions and the registry ------------------------------------------------------
inline constexpr int32_t kErrSessionInvalidPassword = 20298;
inline constexpr const char* kMsgSessionInvalidPassword = "Database password is invalid.";
inline constexpr int32_t kErrSessionDatabaseAlreadyOpen = 20092;
inline constexpr const char* kMsgSessionDatabaseAlreadyOpen =
    "Cannot create database. Database is already open";
inline constexpr int32_t kErrSessionNotInTransaction = 20229;
inline constexpr const char* kMsgSessionNotInTransaction =
    "Database is not within a transaction. Cannot perform operation";
// Errors of this engine beyond the classic set.
// An exclusive open of a database object that other sessions of this process
// use already.
inline constexpr int32_t kErrSessionCannotOpenExclusive = 20500;
inline constexpr const char* kMsgSessionCannotOpenExclusive =
    "Cannot open database '%s' exclusively. It is open by another session";
// An open of a database object that another session of this process holds
// exclusively.
inline constexpr int32_t kErrSessionOpenExclusively = 20501;
inline constexpr const char* kMsgSessionOpenExclusively =
    "Cannot open database '%s'. It is open exclusively by another session";
// No engine has registered the database object asked for.
inline constexpr int32_t kErrSessionNoEngine = 20502;
inline constexpr const char* kMsgSessionNoEngine = "No database engine is registered for '%s'";
// A cursor used without an engine session.
inline constexpr int32_t kErrCursorWithoutSession = 20503;
inline constexpr const char* kMsgCursorWithoutSession = "Cursor has no session";
// A cursor operation that needs an open table.
inline constexpr int32_t kErrCursorNotOpen = 20504;
inline constexpr const char* kMsgCursorNotOpen = "Table '%s' is not open";
// A filter or locate text while no expression parser is registered.
inline constexpr int32_t kErrCursorNoExpressionParser = 20505;
inline constexpr const char* kMsgCursorNoExpressionParser =
    "No expression parser is registered for filters and Locate";

// --- cursors -------------------------------------------------------------------------
inline constexpr const char* kMsgCursorPointerIsNil = "Pointer is nil";
inline constexpr const char* kMsgCursorNilPointer = "Nil pointer occured";
inline constexpr int32_t kErrCursorCreateNoTableData = 20151;
inline constexpr int32_t kErrCursorDeleteTableNotFound = 20132;
inline constexpr const char* kMsgCursorTableNotFoundQuoted = "Table '%s' not found";
inline constexpr int32_t kErrCursorDeleteNoTableData = 10027;
inline constexpr const char* kMsgCursorTableNotFoundName = "Table not found, table name = %s";
inline constexpr int32_t kErrCursorEmptyTableNotFound = 20133;
inline constexpr int32_t kErrCursorEmptyNoTableData = 10073;
inline constexpr int32_t kErrCursorRenameTableNotFound = 20134;
inline constexpr int32_t kErrCursorRenameTargetExists = 30451;
inline constexpr const char* kMsgCursorRenameTargetExists = "Table %s already exists";
inline constexpr int32_t kErrCursorRenameIntoItself = 30452;
inline constexpr const char* kMsgCursorRenameIntoItself = "Cannot rename table '%s' into itself";
inline constexpr int32_t kErrCursorRenameNoTableData = 10151;
inline constexpr int32_t kErrCursorOpenMemoryTableNotFound = 10028;
inline constexpr int32_t kErrCursorLockTableData = 10260;
inline constexpr int32_t kErrCursorUnlockTableData = 10261;
inline constexpr int32_t kErrCursorLockTable = 20221;
inline constexpr int32_t kErrCursorUnlockTable = 20222;
inline constexpr int32_t kErrCursorRenameFieldNotFound = 30345;
inline constexpr const char* kMsgCursorFieldNotFound = "Field '%s' not found";
inline constexpr int32_t kErrCursorRenameFieldTaken = 30346;
inline constexpr const char* kMsgCursorRenameFieldTaken =
    "Cannot rename field '%s'. Field '%s' already exists";
inline constexpr int32_t kErrCursorIndexExists = 20022;
inline constexpr const char* kMsgCursorIndexExists =
    "Cannot create index '%s'. Index already exists";
inline constexpr int32_t kErrCursorIndexNotFound = 20021;
inline constexpr const char* kMsgCursorIndexNotFound = "Cannot delete index '%s'. Index not found";
inline constexpr int32_t kErrCursorProjectionLengths = 10321;
inline constexpr const char* kMsgCursorProjectionLengths =
    "Error - different list lengths. L1 = %d, L2 = %d";
inline constexpr int32_t kErrCursorProjectionEmpty = 10322;
inline constexpr const char* kMsgCursorProjectionEmpty =
    "No fields were specified while setting projection";
inline constexpr int32_t kErrCursorProjectionField = 10323;
inline constexpr const char* kMsgCursorProjectionField = "Cannot find field %s";
// Field access by number or name (the field exchange of the edit cycle uses
// the same texts).
inline constexpr int32_t kErrCursorFieldNoNotFound = 20506;
inline constexpr const char* kMsgCursorFieldNoNotFound = "Field #%d not found";
inline constexpr int32_t kErrCursorFieldNameNotFound = 20507;

// --- field data, edit cycle and BLOB streams -------------------------------------------
inline constexpr const char* kMsgInvalidFieldNo =
    "Invalid field number - FieldNo = %d, FieldCount = %d";
// GetFieldData / SetFieldData: against the visible fields, then all fields.
inline constexpr int32_t kErrGetFieldDataVisibleNo = 10005;
inline constexpr int32_t kErrSetFieldDataVisibleNo = 10006;
inline constexpr int32_t kErrGetFieldDataFieldNo = 10000;
inline constexpr int32_t kErrSetFieldDataFieldNo = 10004;
inline constexpr int32_t kErrGetFieldDataNoBuffer = 10001;
inline constexpr int32_t kErrSetFieldDataNoBuffer = 10003;
inline constexpr int32_t kErrGetFieldDataCopy = 10002;
inline constexpr const char* kMsgGetFieldDataCopy =
    "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
// GetFieldValue / SetFieldValue by number: direct, then visible.
inline constexpr int32_t kErrGetFieldValueDirectNo = 20191;
inline constexpr int32_t kErrSetFieldValueDirectNo = 20192;
inline constexpr int32_t kErrGetFieldValueVisibleNo = 10317;
inline constexpr int32_t kErrSetFieldValueVisibleNo = 20193;
// CopyFieldValue: source, destination field number; no destination.
inline constexpr int32_t kErrCopyFieldSourceNo = 10501;
inline constexpr int32_t kErrCopyFieldDestNo = 10502;
inline constexpr int32_t kErrCopyFieldNoDestination = 10121;
// An edit step or constraint check without a table object or manager.
inline constexpr int32_t kErrEditNoTableData = 10122;
inline constexpr int32_t kErrCheckConstraintsNoManager = 10123;
// BLOB streams.
inline constexpr int32_t kErrCreateBLOBFieldNo = 10110;
inline constexpr int32_t kErrCreateBLOBNoList = 10113;
inline constexpr int32_t kErrCreateBLOBNoStream = 10114;
inline constexpr int32_t kErrBLOBFieldAlreadyOpen = 10115;
inline constexpr const char* kMsgBLOBFieldAlreadyOpen =
    "BLOB field already opened. FieldNo = %d, FieldName = %s";
inline constexpr int32_t kErrBLOBStreamWriteReadOnly = 10115;
inline constexpr int32_t kErrBLOBStreamSetSizeReadOnly = 10116;
inline constexpr const char* kMsgBLOBStreamReadOnly = "Cannot write to read only stream";
inline constexpr int32_t kErrCloseBLOBFieldNo = 10118;
inline constexpr int32_t kErrCloseBLOBNoList = 10119;
inline constexpr int32_t kErrBLOBStreamNoTemporaryStream = 10120;
// Errors of this engine beyond the classic set.
// CancelBatchUpdate inside a transaction: the batch's changes and the
// transaction's share one change list, so only a rollback can drop them.
inline constexpr int32_t kErrCancelBatchInTransaction = 20508;
inline constexpr const char* kMsgCancelBatchInTransaction =
    "Cannot cancel a batch update inside a transaction. Roll the transaction back instead";

// Outcome codes of the edit cycle (ErrorCode), never raised.
inline constexpr int32_t kEditOK = 0;
inline constexpr int32_t kEditInsertFailed = -1;
inline constexpr int32_t kEditUpdateFailed = -2;
inline constexpr int32_t kEditDeleteFailed = -3;
inline constexpr int32_t kEditUpdateChangedByOther = -4;
inline constexpr int32_t kEditDeleteChangedByOther = -5;
inline constexpr int32_t kEditUpdateDeletedByOther = -6;
inline constexpr int32_t kEditDeleteDeletedByOther = -7;
inline constexpr int32_t kEditConstraintFailed = -8;
inline constexpr int32_t kEditTemporaryTable = -9;
inline constexpr int32_t kEditDeleteTemporaryTable = -10;
inline constexpr int32_t kEditRecordLocked = -12;
inline constexpr int32_t kEditTableLocked = -13;

}  // namespace qvt
