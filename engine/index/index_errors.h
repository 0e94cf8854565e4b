// Error codes and messages of the index manager, the record indexes and the
// record key layout.
#pragma once

#include <cstdint>

namespace qvt {

// --- index manager -------------------------------------------------------------
inline constexpr int32_t kErrIndexNotFound = 20018;
inline constexpr const char* kMsgIndexNotFound = "Index not found";

// --- key layout ------------------------------------------------------------------
inline constexpr int32_t kErrIndexFieldNotFound = 20043;
inline constexpr const char* kMsgIndexFieldNotFound = "Cannot find index field '%s'";
inline constexpr int32_t kErrKeyWithoutFieldManager = 20044;
inline constexpr const char* kMsgPointerIsNil = "Pointer is nil";
inline constexpr int32_t kErrCannotReadRecordForKey = 20170;
inline constexpr const char* kMsgCannotReadRecordForKey = "Cannot retrieve record for index";
inline constexpr int32_t kErrBlobIndexField = 20295;
inline constexpr const char* kMsgBlobIndexField =
    "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use "
    "CAST(blob_field, string) function to convert BLOB field to a string expression before "
    "indexing.";

// --- record index --------------------------------------------------------------------
inline constexpr int32_t kErrDeleteEntryNotFound = 20027;
inline constexpr int32_t kErrUpdateEntryNotFound = 20250;
inline constexpr const char* kMsgEntryNotFound =
    "Index error: cannot delete entry. Entry not found";
inline constexpr int32_t kErrCurrentModeForIndex = 20053;
inline constexpr const char* kMsgCurrentModeForIndex =
    "Invalid 'get record' mode for index: grmCurrent";
inline constexpr int32_t kErrReadEmptyPosition = 20068;
inline constexpr int32_t kErrStepEmptyPosition = 20069;
inline constexpr const char* kMsgInvalidPosition = "Index error: invalid position";
inline constexpr int32_t kErrNextLinkMissing = 20070;
inline constexpr int32_t kErrPriorLinkMissing = 20071;
inline constexpr int32_t kErrRecNoOnEmptyIndex = 20074;
inline constexpr const char* kMsgRecNoOnEmptyIndex = "Cannot retrieve record from empty index";
inline constexpr int32_t kErrRecNoBeyondCount = 20075;
inline constexpr const char* kMsgRecNoBeyondCount = "Cannot set RecNo greater than RecordCount";
inline constexpr int32_t kErrDistinctWithoutBitmap = 20076;
inline constexpr int32_t kErrFindWithoutSearchInfo = 20077;
inline constexpr int32_t kErrInvalidSearchParams = 20078;
inline constexpr const char* kMsgInvalidSearchParams = "Index error: invalid params";
// An operation on an index without a tree (root page -1).
inline constexpr int32_t kErrNoRootDrop = 20119;
inline constexpr int32_t kErrNoRootEmpty = 20120;
inline constexpr int32_t kErrNoRootFirst = 20121;
inline constexpr int32_t kErrNoRootLast = 20122;
inline constexpr int32_t kErrNoRootNavigation = 20123;
inline constexpr int32_t kErrNoRootPosition = 20124;
inline constexpr int32_t kErrNoRootRangeCount = 20125;
inline constexpr int32_t kErrNoRootUniqueness = 20126;
inline constexpr int32_t kErrNoRootInsert = 20127;
inline constexpr int32_t kErrNoRootClosest = 20293;
inline constexpr const char* kMsgInvalidPageNumber = "Invalid page number";
inline constexpr int32_t kErrNilFirstPosition = 10384;
inline constexpr int32_t kErrNilSecondPosition = 10385;
inline constexpr const char* kMsgNilPointerOccured = "Nil pointer occured";

// Errors of this engine beyond the classic set.
// A cursor or position that an index operation needs is missing.
inline constexpr int32_t kErrNilIndexArgument = 10644;
// A record number below 1.
inline constexpr int32_t kErrInvalidRecNo = 10643;
inline constexpr const char* kMsgInvalidRecNo = "Invalid record number %d";
// A unique or primary index cannot be built over records whose keys repeat.
inline constexpr int32_t kErrUniqueIndexDuplicate = 20360;
inline constexpr const char* kMsgUniqueIndexDuplicate =
    "Cannot create unique index '%s'. Duplicate key found";

}  // namespace qvt
