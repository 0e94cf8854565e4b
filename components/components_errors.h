// Error codes and messages of the data-access components: the session list
// and session components, the database component, the dataset base and the
// user-level field and index definitions.
//
// Misuse of component state raises the framework's EDatabaseError with the
// kMsg... texts that have no code; everything else raises EQVTException with
// the code beside its message.
#pragma once

#include <cstdint>

namespace qvt {

// --- sessions --------------------------------------------------------------------------
inline constexpr int32_t kErrInvalidSessionName = 20002;
// The %s is filled in when the error is raised, so the number and type of arguments at the raise
// must match the text.
inline constexpr const char* kMsgInvalidSessionName = "Invalid session name '%s'";
inline constexpr int32_t kErrEngineNotInitialized = 20007;
inline constexpr const char* kMsgEngineNotInitialized = "Database Engine is not initialized";
// Errors of this engine beyond the classic set.
// A second runtime while one is running.
inline constexpr int32_t kErrRuntimeAlreadyStarted = 20560;
inline constexpr const char* kMsgRuntimeAlreadyStarted =
    "The database components are already started in this process";

inline constexpr const char* kMsgSessionNameMissing = "Session name missing";
inline constexpr const char* kMsgSessionActive =
    "Cannot perform this operation on an active session";
inline constexpr const char* kMsgAutoSessionNameSet =
    "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr const char* kMsgDuplicateSessionName = "Duplicate session name '%s'";
inline constexpr const char* kMsgAutoSessionNameMany =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr const char* kMsgAutoSessionNameOther =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
    "enabled";

// --- database component --------------------------------------------------------------------
inline constexpr int32_t kErrCannotConvertDatabase = 20238;
// OpenEngineSession raises this when no repair function is installed, and also in place of
// whatever other error a repair ended with, so the text does not tell the cause.
inline constexpr const char* kMsgCannotConvertDatabase =
    "Cannot convert database to the new format. Please contact the Quorvant Database "
    "maintainers (see README.md) with this issue";
// Has no text here because the database component only tests for it: OpenEngineSession asks for a
// password on this code and passes other engine errors on.
inline constexpr int32_t kErrWrongPassword = 30445;

// A temporary database may have an empty name and does not raise this.
inline constexpr const char* kMsgDatabaseNameMissing = "Database name missing";
// Takes the file name, not the database name. Open raises it before it creates an engine session;
// a temporary database skips the test.
inline constexpr const char* kMsgDatabaseFileMissing = "Database file '%s' does not exist";
inline constexpr const char* kMsgDatabaseOpenError = "Database open error";
inline constexpr const char* kMsgCannotCreateDatabase = "Cannot create database";
// Guards changes of the database name, session name and read-only setting, and the creation,
// deletion and renaming of the file. Changing the file name property closes the database instead
// of raising this.
inline constexpr const char* kMsgDatabaseOpen = "Cannot perform this operation on an open database";
// Raised by transaction calls, buffer flushing and the connection count, none of which opens the
// database by itself.
inline constexpr const char* kMsgDatabaseClosed =
    "Cannot perform this operation on a closed database";
// StartTransaction refuses to nest: a second start before a commit or rollback ends here.
inline constexpr const char* kMsgAlreadyInTransaction = "Database is already within a transaction";
// A handle given to SetHandle must carry the same session manager as the session this database is
// bound to.
inline constexpr const char* kMsgHandleOtherSession =
    "Database handle owned by a different session";
// Names are compared with SameName within one session. Two databases may still have the same name
// when both share their handle.
inline constexpr const char* kMsgDuplicateDatabaseName = "Duplicate database name '%s'";
// Shown as information, not as a question: once it has been shown, the repair goes ahead.
inline constexpr const char* kMsgOldFormat =
    "Database file you are opening is of old format. It will be converted to the current "
    "Quorvant Database format now. It is recommended to make a backup of the database before "
    "continuing.";
// Asked only for a file whose format is recent enough, and only when no OnNeedRepair handler is
// there to decide.
inline constexpr const char* kMsgAskRepair =
    "Database file was not correctly closed last time. Do you want to repair it?";

// --- dataset base ---------------------------------------------------------------------------
inline constexpr const char* kMsgNilPointer = "Nil pointer occured";
inline constexpr int32_t kErrCreateHandle = 20001;
inline constexpr const char* kMsgCreateHandle = "Error creating table handle";
inline constexpr const char* kMsgDatabaseNameBlank = "DatabaseName property is blank";
inline constexpr int32_t kErrNotEditMode = 10007;
inline constexpr const char* kMsgNotEditMode = "Dataset not in edit or insert mode";
inline constexpr int32_t kErrNotIndexField = 20019;
inline constexpr const char* kMsgNotIndexField = "Field %s is not in the current index";
inline constexpr int32_t kErrCannotRetrieveRecord = 10026;
inline constexpr const char* kMsgCannotRetrieveRecord = "Cannot retrieve record";
// The codes from here to kErrBlobNoCursor, 10041 to 10050, have no text beside them, so each raise
// has to choose a message.
inline constexpr int32_t kErrGetRecordNoCursor = 10041;
inline constexpr int32_t kErrSetRecNoNoCursor = 10042;
inline constexpr int32_t kErrRecNoNoCursor = 10043;
inline constexpr int32_t kErrBookmarkNoCursor = 10044;
inline constexpr int32_t kErrFieldDataNoCursor = 10045;
inline constexpr int32_t kErrFilterNoCursor = 10046;
inline constexpr int32_t kErrFieldValueNoCursor = 10047;
inline constexpr int32_t kErrCopyFieldNoCursor = 10048;
inline constexpr int32_t kErrProjectionNoCursor = 10049;
inline constexpr int32_t kErrBlobNoCursor = 10050;
// Raised with kMsgNilPointer when the field's dataset is not a TQVTDataSet, which includes a field
// without a dataset.
inline constexpr int32_t kErrBlobStreamNoDataSet = 10051;
inline constexpr int32_t kErrEditNoCursor = 10052;
inline constexpr int32_t kErrEditNoActiveBuffer = 10067;
inline constexpr int32_t kErrDeleteClosed = 10068;
inline constexpr const char* kMsgDatasetNotOpened = "Dataset is not opened";
inline constexpr int32_t kErrDeleteReadOnly = 10069;
// Several codes can go with this text. The BLOB stream constructor, for one, raises it with
// kErrBlobReadOnlyDataset, so callers should tell cases apart by code.
inline constexpr const char* kMsgDatasetReadOnly = "Dataset is in read only mode";
// Codes are grouped by subject and not sorted by number. Compare a new one with the whole list, as
// two constants with the same value still compile.
inline constexpr int32_t kErrPostClosed = 10029;
inline constexpr int32_t kErrPostNotEditing = 10030;
inline constexpr const char* kMsgDatasetNotEditing = "Dataset is not in insert or edit mode";
inline constexpr int32_t kErrPostReadOnly = 10032;
inline constexpr int32_t kErrAddRecordClosed = 10075;
inline constexpr int32_t kErrAddRecordNotInserting = 10076;
inline constexpr int32_t kErrAddRecordReadOnly = 10077;
inline constexpr int32_t kErrBlobStreamReadOnly = 10107;
inline constexpr int32_t kErrBlobStreamNotEditing = 10111;
inline constexpr int32_t kErrLocateClosed = 10271;
inline constexpr const char* kMsgLocateClosed = "Cannot perform LOCATE on a closed dataset";
inline constexpr int32_t kErrUnknownIndex = 10325;
// Differs from kMsgAdvIndexNotFound in code, 10325 against 20190, and in leaving the name
// unquoted.
inline constexpr const char* kMsgUnknownIndex = "Cannot find index %s";

// --- user-level definitions and the dataset BLOB stream ------------------------------------
inline constexpr int32_t kErrBlobReadOnlyDataset = 10106;
inline constexpr int32_t kErrInvalidIndexName = 20048;
inline constexpr const char* kMsgInvalidIndexName = "Invalid index name '%s'";
inline constexpr int32_t kErrIndexWithoutFields = 20049;
inline constexpr int32_t kErrIndexFieldMissing = 20050;
inline constexpr const char* kMsgIndexFieldMissing = "Cannot find index field '%s'";
inline constexpr int32_t kErrAdvIndexNotFound = 20190;
inline constexpr const char* kMsgAdvIndexNotFound = "Index '%s' not found";
inline constexpr int32_t kErrCheckColumnMissing = 30031;
inline constexpr int32_t kErrNotNullColumnMissing = 30032;
// Takes an integer, unlike the texts nearby that take a name.
inline constexpr const char* kMsgColumnMissing = "Field #%d not found";
inline constexpr int32_t kErrConstraintNotImplemented = 30039;
inline constexpr const char* kMsgConstraintNotImplemented = "Not implemented yet";
inline constexpr int32_t kErrAdvFieldNotFound = 30349;
inline constexpr const char* kMsgAdvFieldNotFound = "Field '%s' not found";

}  // namespace qvt
