// Error codes and messages of the temporary engine: its record and page
// managers, spill files and the memory budget of temporary tables.
#pragma once

#include <cstdint>

namespace qvt {

// --- record manager -------------------------------------------------------------------
inline constexpr int32_t kErrTempInvalidRecordSize = 10124;
inline constexpr const char* kMsgTempInvalidRecordSize = "Invalid record size = 0";
inline constexpr int32_t kErrTempWriteStream = 10125;
inline constexpr const char* kMsgTempWriteStream = "Error writing to stream";
inline constexpr int32_t kErrTempInvalidRecordCount = 10126;
inline constexpr const char* kMsgTempInvalidRecordCount = "Invalid record count = %d. Limit is %d";
inline constexpr int32_t kErrTempRetrievingRecord = 10127;
inline constexpr const char* kMsgTempRetrievingRecord = "Error retrieving record";
inline constexpr int32_t kErrTempWriteSeek = 10128;
inline constexpr int32_t kErrTempReadSeek = 10129;
inline constexpr const char* kMsgTempSeek =
    "Cannot set stream position to %d. Position = %d, Size = %d";
inline constexpr int32_t kErrTempReadShort = 10130;
inline constexpr const char* kMsgTempReadShort =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";

// --- table object ---------------------------------------------------------------------
inline constexpr const char* kMsgTempNilPointer = "Nil pointer occured";
inline constexpr int32_t kErrTempNoFields = 10132;
inline constexpr const char* kMsgTempNoFields = "Error creating table - no fields were specified";
inline constexpr int32_t kErrTempRecordCountNoManager = 10133;
inline constexpr int32_t kErrTempInsertNoManager = 10134;
inline constexpr int32_t kErrTempInsertNoBuffer = 10135;
inline constexpr int32_t kErrTempGetRecNoNoManager = 10136;
inline constexpr int32_t kErrTempSetRecNoNoManager = 10137;

// --- BLOB values ----------------------------------------------------------------------
// The field is not a BLOB field of the table (the table has no BLOB store).
inline constexpr int32_t kErrTempBLOBStreamNoStore = 10140;
inline constexpr int32_t kErrTempBLOBWriteNoStore = 10144;
inline constexpr int32_t kErrTempDirectBLOBNoStore = 10506;
// The stored position names no entry of the BLOB store.
inline constexpr int32_t kErrTempBLOBStreamSeek = 10141;
inline constexpr int32_t kErrTempDirectBLOBSeek = 10509;
inline constexpr const char* kMsgTempBLOBSeek =
    "Cannot set stream position to %d. Position = %d, Size = %d";
// An entry of the BLOB store is cut short or its sizes do not fit the store.
inline constexpr int32_t kErrTempBLOBStreamRead = 10142;
inline constexpr int32_t kErrTempDirectBLOBRead = 10510;
inline constexpr const char* kMsgTempBLOBRead =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
// A short write of an entry of the BLOB store.
inline constexpr int32_t kErrTempBLOBWrite = 10145;
inline constexpr int32_t kErrTempDirectBLOBWriteDescriptor = 10507;
inline constexpr int32_t kErrTempDirectBLOBWriteData = 10508;
inline constexpr const char* kMsgTempBLOBWrite =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// --- database object ------------------------------------------------------------------
inline constexpr int32_t kErrTempTableListEntryNil = 10379;

// --- page manager ---------------------------------------------------------------------
inline constexpr int32_t kErrTempReadUnallocatedPage = 10396;
inline constexpr int32_t kErrTempWriteUnallocatedPage = 10397;
inline constexpr const char* kMsgTempPageNotReleased = "Page allocation not released";
inline constexpr int32_t kErrTempNoSpillFile = 30482;
inline constexpr const char* kMsgTempNoSpillFile = "Invalid pointer";

// --- errors of this engine beyond the classic set ---------------------------------------
// Temporary files are disabled and the temporary tables of the process hold
// all the memory they may use.
inline constexpr int32_t kErrTempMemoryLimit = 10690;
inline constexpr const char* kMsgTempMemoryLimit =
    "Temporary table memory limit reached (Limit = %d bytes) and temporary files are disabled";
// A spill file could not be created, or a transfer on it failed.
inline constexpr int32_t kErrTempSpillFile = 10691;
inline constexpr const char* kMsgTempSpillFile = "Temporary spill file error: %s (%s)";

}  // namespace qvt
