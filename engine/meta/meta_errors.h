// Native error codes and message formats of table metadata and the field manager.
//
// Definitions, their lists, the record layout and auto-increment values raise
// EQVTException with these codes. Every item of a stored definition has its own
// pair of codes (write / read); those pairs live next to the code that writes
// the item.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvt {

// --- definitions and lists --------------------------------------------------
// The count that starts every stored list (write / read).
inline constexpr int32_t kErrDefsSaveCount = 10158;
inline constexpr int32_t kErrDefsLoadCount = 10159;
inline constexpr int32_t kErrUnsupportedAdvancedType = 30007;
inline constexpr int32_t kErrUnsupportedBaseType = 30008;
inline constexpr int32_t kErrFindIndexSortListLength = 10276;
inline constexpr int32_t kErrFindIndexCaseListLength = 10277;
inline constexpr int32_t kErrAssignByNamesSortListLength = 10278;
inline constexpr int32_t kErrAssignByNamesCaseListLength = 10279;
inline constexpr int32_t kErrFindIndexNilFieldNames = 10389;
inline constexpr int32_t kErrFindIndexNilSortList = 10390;
inline constexpr int32_t kErrFindIndexNilCaseList = 10391;
inline constexpr int32_t kErrDuplicateDefName = 10424;
inline constexpr int32_t kErrNotImplemented = 30035;
inline constexpr int32_t kErrUnknownConstraintType = 30316;
inline constexpr int32_t kErrMethodNotOverridden = 30339;

// A name longer than its stored length field can hold.
inline constexpr int32_t kErrNameTooLong = 10433;
// A most-updated area that does not fit its buffer.
inline constexpr int32_t kErrMostUpdatedArea = 10434;
// A list position outside the list.
inline constexpr int32_t kErrListIndex = 10435;
// Raises kErrListIndex with kMsgListIndex.
[[noreturn]] void RaiseListIndex(int64_t Index);
// A record whose size passes the 32-bit range.
inline constexpr int32_t kErrRecordTooLarge = 10437;
// A maximum indexed size that would cut numbers or split wide characters.
inline constexpr int32_t kErrInvalidMaxIndexedSize = 20163;

// --- field manager ------------------------------------------------------------
inline constexpr int32_t kErrAutoincFieldNo = 30402;
inline constexpr int32_t kErrAutoincValueNo = 30403;
inline constexpr int32_t kErrAutoincMaxExceeded = 20160;
// A generated auto-increment value below the range of its storage type.
inline constexpr int32_t kErrAutoincOutOfRange = 30417;
inline constexpr int32_t kErrNoSequenceLastValue = 30012;
inline constexpr int32_t kErrBlobBlockSize = 10421;

inline constexpr const char* kMsgUnsupportedDataType = "Unsupported data type '%s'";
inline constexpr const char* kMsgDifferentListLengths =
    "Error - different list lengths. L1 = %d, L2 = %d";
inline constexpr const char* kMsgNilPointer = "Nil pointer occured";
inline constexpr const char* kMsgDuplicateFieldName = "Duplicate field name %s";
inline constexpr const char* kMsgNotImplemented = "Not implemented yet";
inline constexpr const char* kMsgUnknownConstraintType = "Unknown Constraint Type: '%d'";
inline constexpr const char* kMsgMethodNotOverridden =
    "The method '%s' not overrided in class '%s'";
inline constexpr const char* kMsgNameTooLong = "Name '%s' is too long: %d bytes, at most %d";
inline constexpr const char* kMsgInvalidStreamValue = "Invalid %s read from stream: %d";
inline constexpr const char* kMsgMostUpdatedArea =
    "Invalid most updated area: offset = %d, count = %d, buffer size = %d";
inline constexpr const char* kMsgListIndex = "List index out of bounds (%d)";
inline constexpr const char* kMsgRecordTooLarge = "Record size exceeds %d bytes";
inline constexpr const char* kMsgInvalidMaxIndexedSize =
    "Invalid maximum indexed size %d for field '%s'";
inline constexpr const char* kMsgFieldNotFound = "Field #%d not found";
inline constexpr const char* kMsgAutoincMaxExceeded = "Autoinc max value exceeded for field '%s'";
inline constexpr const char* kMsgAutoincOutOfRange =
    "Autoinc value is out of the range of field '%s'";
inline constexpr const char* kMsgNoSequenceLastValue =
    "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
inline constexpr const char* kMsgBlobBlockSize = "BLOB block size should be > 0 for field %s";

// Longest name a one-byte length can hold, and the longest that a one-byte
// "length + 1" prefix can hold (names of not-null and check constraints).
inline constexpr int32_t kMaxShortStringLength = 255;
inline constexpr int32_t kMaxPrefixedShortStringLength = 254;

}  // namespace qvt
