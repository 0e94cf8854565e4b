// Error codes and messages of the table component.
#pragma once

#include <cstdint>

#include "components/components_errors.h"

namespace qvt {

// Definition operations inside a transaction; the operation's name goes in.
inline constexpr const char* kMsgOperationInTransaction =
    "Cannot perform '%s' operation on a database in transaction";
// All seven refusals share the message above, so the operation's name and the code tell them
// apart. The codes skip 20176 and 20180, so none can be worked out from a base number; use the
// constant.
inline constexpr int32_t kErrAddIndexInTransaction = 20175;
inline constexpr int32_t kErrDeleteIndexInTransaction = 20177;
inline constexpr int32_t kErrDeleteAllIndexesInTransaction = 20178;
inline constexpr int32_t kErrRenameFieldInTransaction = 20179;
inline constexpr int32_t kErrRenameTableInTransaction = 20181;
inline constexpr int32_t kErrCreateTableInTransaction = 20182;
inline constexpr int32_t kErrDeleteTableInTransaction = 20183;

// The messages are those of the index definitions (components_errors.h).
inline constexpr int32_t kErrAddIndexNoName = 20046;
inline constexpr int32_t kErrAddIndexNoFields = 20047;
// AddIndex reports this both when another session's transaction holds the table and when another
// process merely has it open.
inline constexpr int32_t kErrTableExclusive = 20228;
inline constexpr const char* kMsgTableExclusive =
    "Cannot access table '%s' in exclusive mode. Table is open by another user";

// Validation of a new table's definitions.
inline constexpr int32_t kErrMissingFieldName = 30499;
// The field number comes first and the table name second; the arguments must follow that order,
// because one is an integer and the other a string.
inline constexpr const char* kMsgMissingFieldName = "Missing field name. FieldNo=%d, table '%s'";
inline constexpr int32_t kErrBadFieldSize = 30453;
// The table name comes first, then two strings, then the integer shown in parentheses. A string
// field of size 0 is refused with this code.
inline constexpr const char* kMsgBadFieldSize = "Cannot create table '%s' with field: %s %s(%d)";
inline constexpr int32_t kErrBadBlobCompressionMode = 20257;
// Here the field name precedes the table name, the reverse of the field size message.
inline constexpr const char* kMsgBadBlobCompressionMode =
    "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
    "table '%s'";

// Internal objects missing ("Nil pointer occured").
inline constexpr int32_t kErrTableNoCursorForKey = 10282;
// These share one text, so only the code shows which object was absent and where.
inline constexpr int32_t kErrTableNoCursorForRange = 10283;
inline constexpr int32_t kErrTableNoCursorForIndex = 10284;
inline constexpr int32_t kErrTableNoDatabase = 10285;
inline constexpr int32_t kErrTableNoSession = 10286;
inline constexpr int32_t kErrTableNoCursorForDistinct = 10287;

// Raised as the framework's database error.
inline constexpr const char* kMsgMissingTableName = "Missing TableName property";
// No code is paired with these texts. The tests recognise each error by comparing the caught
// message with the constant, so both sides must use the same one.
inline constexpr const char* kMsgCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* kMsgNoIndexActive = "No index currently active";
inline constexpr const char* kMsgFieldIndexOutOfRange = "Field index out of range";
inline constexpr const char* kMsgCannotAccessIndexField = "Cannot access index field '%s'";
inline constexpr const char* kMsgNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kMsgNoIndexForFields = "No index for fields '%s'";

}  // namespace qvt
