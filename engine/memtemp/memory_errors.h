// Error codes and messages of the memory engine: its database, table, record
// and page managers and the BLOB values of memory tables.
#pragma once

#include <cstdint>

namespace qvt {

inline constexpr const char* kMsgMemNilPointer = "Nil pointer occured";
inline constexpr const char* kMsgMemPageNotReleased = "Page allocation not released";

// --- database object ------------------------------------------------------------------
// An empty entry in the table list while the database object goes.
inline constexpr int32_t kErrMemTableListEntryNil = 10258;

// --- table object ---------------------------------------------------------------------
inline constexpr int32_t kErrMemRecordCountNoManager = 10009;
inline constexpr int32_t kErrMemInsertNoManager = 10010;
inline constexpr int32_t kErrMemDeleteNoManager = 10013;
inline constexpr int32_t kErrMemUpdateNoManager = 10014;
inline constexpr int32_t kErrMemUpdateNoBuffer = 10017;
inline constexpr int32_t kErrMemInsertNoBuffer = 10018;
inline constexpr int32_t kErrMemGetRecNoNoManager = 10033;
inline constexpr int32_t kErrMemSetRecNoNoManager = 10074;
inline constexpr int32_t kErrMemNoFields = 10025;
inline constexpr const char* kMsgMemNoFields = "Error creating table - no fields were specified";

// --- record manager -------------------------------------------------------------------
inline constexpr int32_t kErrMemInvalidRecordSize = 10011;
inline constexpr const char* kMsgMemInvalidRecordSize = "Invalid record size = 0";
inline constexpr int32_t kErrMemRetrievingRecord = 10019;
inline constexpr const char* kMsgMemRetrievingRecord = "Error retrieving record";

// --- BLOB values ----------------------------------------------------------------------
inline constexpr int32_t kErrMemBLOBStreamNil = 10112;
inline constexpr int32_t kErrMemBLOBReadShort = 10117;
inline constexpr int32_t kErrMemBLOBClearNil = 10118;
inline constexpr int32_t kErrMemBLOBBlockSizeZero = 10420;
inline constexpr const char* kMsgMemBLOBBlockSizeZero = "Stream block size = 0 is not allowed";
inline constexpr int32_t kErrMemDirectBLOBNil = 10511;

// --- page manager ---------------------------------------------------------------------
inline constexpr int32_t kErrMemPageAllocation = 20037;
inline constexpr int32_t kErrMemReadUnallocatedPage = 10392;
inline constexpr int32_t kErrMemWriteUnallocatedPage = 10393;
// Short writes of the saved stream, items 1 to 6 and the page buffers.
inline constexpr int32_t kErrMemSaveAllocatedPageCount = 10362;
inline constexpr int32_t kErrMemSaveLastAllocatedPageNo = 10363;
inline constexpr int32_t kErrMemSaveAllocateBy = 10364;
inline constexpr int32_t kErrMemSavePageSize = 10365;
inline constexpr int32_t kErrMemSavePageHeaderSize = 10366;
inline constexpr int32_t kErrMemSavePageCount = 10367;
inline constexpr int32_t kErrMemSavePages = 10368;
// Short reads of the saved stream, the same items.
inline constexpr int32_t kErrMemLoadAllocatedPageCount = 10369;
inline constexpr int32_t kErrMemLoadLastAllocatedPageNo = 10370;
inline constexpr int32_t kErrMemLoadAllocateBy = 10371;
inline constexpr int32_t kErrMemLoadPageSize = 10372;
inline constexpr int32_t kErrMemLoadPageHeaderSize = 10373;
inline constexpr int32_t kErrMemLoadPageCount = 10374;
inline constexpr int32_t kErrMemLoadPages = 10375;

// --- errors of this engine beyond the classic set ---------------------------------------
// A saved page stream whose items contradict each other (outside input: it is
// refused before anything is replaced).
inline constexpr int32_t kErrMemPageStreamInvalid = 10680;
inline constexpr const char* kMsgMemPageStreamInvalid = "Invalid memory page stream: %s = %d";
// A record buffer whose BLOB value is no longer stored: another cursor
// replaced or deleted the record since the buffer was read.
inline constexpr int32_t kErrMemBLOBValueGone = 10681;
inline constexpr const char* kMsgMemBLOBValueGone =
    "BLOB value of field '%s' no longer exists. The record was changed or deleted by another "
    "cursor; read it again";

}  // namespace qvt
