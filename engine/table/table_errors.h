// Error codes and messages of the database and table objects, the constraint
// manager, the record bitmap and the navigation and search of tables.
#pragma once

#include <cstdint>

namespace qvt {

// The nil texts are shared by many codes, so only the number tells which check failed. In table
// navigation a missing record manager, a missing index manager and a null search expression are
// all raised with this same text.
inline constexpr const char* kMsgTableNilPointer = "Nil pointer occured";
inline constexpr const char* kMsgTablePointerIsNil = "Pointer is nil";
inline constexpr const char* kMsgTableNotImplemented = "Not implemented yet";
// Arguments fill the placeholders in the order they are passed, so a changed text must keep the
// order and kind of its placeholders or every call that raises it has to change too.
inline constexpr const char* kMsgTableFieldNameNotFound = "Field '%s' not found";
inline constexpr const char* kMsgTableFieldNoNotFound = "Field #%d not found";
inline constexpr const char* kMsgTableIndexNameNotFound = "Index '%s' not found";

// --- database and table objects ----------------------------------------------------
// Navigation without record manager, record buffer or index manager.
inline constexpr int32_t kErrFetchWithoutRecordManager = 10015;
inline constexpr int32_t kErrFetchWithoutRecordBuffer = 10016;
// FetchRecord raises this for a cursor in physical order as well, because it asks for both
// managers before it looks at the index ID.
inline constexpr int32_t kErrFetchWithoutIndexManager = 10380;
inline constexpr int32_t kErrRenameOpenTable = 10150;
inline constexpr const char* kMsgRenameOpenTable =
    "Cannot rename table '%s'. Table is open by another dataset";
inline constexpr int32_t kErrCreatedIndexMissing = 10324;
inline constexpr const char* kMsgCreatedIndexMissing = "Cannot find index by ID = %d";
inline constexpr int32_t kErrDeleteOpenTable = 20017;
inline constexpr const char* kMsgDeleteOpenTable =
    "Cannot delete table '%s'. Table is open by another dataset";
// A foreign key or unknown constraint type given to CreateConstraintManager:
// 30058 in the base, 30040 in the engines.
inline constexpr int32_t kErrEngineConstraintType = 30040;
inline constexpr int32_t kErrBaseConstraintType = 30058;
inline constexpr int32_t kErrRenameFieldNotFound = 30343;
inline constexpr int32_t kErrRenameFieldTaken = 30344;
inline constexpr const char* kMsgRenameFieldTaken =
    "Cannot rename field '%s'. Field '%s' already exists";
// An edit without record manager or record buffer (the editing contract; the
// engines pass their own codes).
inline constexpr int32_t kErrEditWithoutRecordManager = 10015;

// --- constraints --------------------------------------------------------------------
inline constexpr int32_t kErrNotNullFieldMissing = 30024;
inline constexpr int32_t kErrNotNullViolated = 30026;
// The constraint name comes first and the field name second. The check messages below keep this
// order and add the limit as a third string.
inline constexpr const char* kMsgNotNullViolated =
    "Constraint '%s' violated. Value in field '%s' cannot be null";
inline constexpr int32_t kErrLinkColumnFieldMissing = 30027;
inline constexpr int32_t kErrCheckFieldMissing = 30028;
inline constexpr int32_t kErrCheckBelowMin = 30029;
inline constexpr const char* kMsgCheckBelowMin =
    "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'";
inline constexpr int32_t kErrCheckAboveMax = 30030;
inline constexpr const char* kMsgCheckAboveMax =
    "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'";
inline constexpr int32_t kErrCheckConstraintType = 30036;
inline constexpr int32_t kErrLinkConstraintType = 30037;
inline constexpr int32_t kErrAutoNameConstraintType = 30038;
inline constexpr int32_t kErrPrimaryKeyDuplicate = 30319;
inline constexpr const char* kMsgPrimaryKeyDuplicate =
    "Primary Key constraint '%s' violated. Duplicate found.";
inline constexpr int32_t kErrUniqueDuplicate = 30320;
inline constexpr const char* kMsgUniqueDuplicate =
    "Constraint unique '%s' violated. Duplicate found.";
inline constexpr int32_t kErrLinkPrimaryIndexMissing = 30325;
inline constexpr int32_t kErrLinkUniqueIndexMissing = 30326;
inline constexpr int32_t kErrPrimaryKeyFieldMissing = 30329;
inline constexpr int32_t kErrPrimaryKeyNull = 30330;
inline constexpr int32_t kErrLinkPrimaryFieldMissing = 30331;
inline constexpr int32_t kErrLinkUniqueFieldMissing = 30332;

// --- record bitmap --------------------------------------------------------------------
inline constexpr int32_t kErrBitmapWithoutTable = 10425;
// Errors of this engine beyond the classic set.
// A record's bit number (or an index position's) beyond the 31-bit range of
// the bitmap's bits.
inline constexpr int32_t kErrBitNoOutOfRange = 10660;
inline constexpr const char* kMsgBitNoOutOfRange =
    "Record bit number %s is beyond the range of a record bitmap";

// --- navigation and search -------------------------------------------------------------
inline constexpr int32_t kErrLocateWithoutExpression = 10272;
// Raised when a chosen condition index is not below the count. Index 3 of 3 conditions gives
// "Invalid condition number = 3, count = 3".
inline constexpr int32_t kErrInvalidConditionNo = 10382;
inline constexpr const char* kMsgInvalidConditionNo = "Invalid condition number = %d, count = %d";
// The cursor's current record was read but has no position in the cursor's index. Codes 10387, for
// a current record that cannot be read, and 10432, for a hit without a position, use the same
// text.
inline constexpr int32_t kErrPositionNotFound = 10386;
inline constexpr int32_t kErrPositionReadFailed = 10387;
inline constexpr int32_t kErrPositionMovedAfterLookup = 10414;
inline constexpr int32_t kErrPositionMovedAfterRead = 10415;
inline constexpr int32_t kErrHitPositionNotFound = 10432;
// Takes the index ID, then the page number and the item number of the record ID. Index 7 with page
// 12 and item 3 ends in "index 7, RecordID = 12 3".
inline constexpr const char* kMsgPositionNotFound =
    "Cannot find record position in index %d, RecordID = %d %d";
inline constexpr int32_t kErrInvalidScanCondition = 10388;
inline constexpr const char* kMsgInvalidScanCondition =
    "Invalid scan condition - indexID = %d, count = %d";
inline constexpr int32_t kErrInvalidConditionItemNo = 10413;
inline constexpr const char* kMsgInvalidConditionItemNo =
    "Invalid item number - ItemNo = %d, ItemCount = %d";
inline constexpr int32_t kErrEmptyConditionSlot = 10414;
// ChosenIndex raises this without an index manager, and the next code when the manager has no
// definition for the ID.
inline constexpr int32_t kErrChosenIndexMissing = 20058;
inline constexpr int32_t kErrChosenIndexDefMissing = 20273;
// Raised for index ID -1, both by FindKey and where a key condition enters the scan conditions.
inline constexpr int32_t kErrKeySearchWithoutIndex = 20258;
inline constexpr const char* kMsgKeySearchWithoutIndex =
    "No active index is set for Key search. Set Table.IndexName to the index on search fields.";

}  // namespace qvt
