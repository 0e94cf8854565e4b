// Native error codes and messages of the engine core: the stream base class,
// the file and memory streams, and the memory manager.
//
// Every site raises its own named code; an error that several sites raise
// with the same code and message has one raiser, declared here.
#pragma once

#include <cstdint>

namespace qvt {

// --- streams (stream.h) ----------------------------------------------------------
// A copy between streams with a block size below 1: SaveToStream, and
// LoadFromStreamWithPosition.
constexpr int32_t kQVTErrStreamSaveBlockSize = 10418;
constexpr int32_t kQVTErrStreamLoadBlockSize = 10419;
constexpr char kQVTMsgStreamBlockSize[] = "Stream block size = 0 is not allowed";
// A short read or write while this stream is copied into another (messages
// kMsgCannotReadFromStream and kMsgCannotWriteToStream of stream_io.h).
constexpr int32_t kQVTErrStreamSaveRead = 10146;
constexpr int32_t kQVTErrStreamSaveWrite = 10147;
// A range the source cannot give, or a short read or write, while another
// stream is loaded into this one.
constexpr int32_t kQVTErrStreamLoadRead = 10148;
constexpr int32_t kQVTErrStreamLoadWrite = 10149;

// A negative size, or a write that would pass the 64-bit range, of a file or
// memory stream.
constexpr int32_t kQVTErrInvalidStreamSize = 10610;
constexpr char kQVTMsgInvalidStreamSize[] = "Invalid stream size = %d";
[[noreturn]] void RaiseInvalidStreamSize(int64_t Size);

// --- file streams (file_stream.h) ------------------------------------------------
constexpr int32_t kQVTErrFileStreamCreate = 10104;
constexpr char kQVTMsgFileStreamCreate[] = "Cannot create file. FileName = %s";
constexpr int32_t kQVTErrFileStreamOpen = 10105;
constexpr char kQVTMsgFileStreamOpen[] = "Cannot open file. FileName = %s, Mode = %d";
constexpr int32_t kQVTErrFileStreamSetSize = 10611;
constexpr char kQVTMsgFileStreamSetSize[] =
    "Cannot set file size. FileName = %s, Size = %d, Error = %s";

// --- memory manager (memory_manager.h) ------------------------------------------
constexpr int32_t kQVTErrAllocateZeroBytes = 30286;
constexpr char kQVTMsgAllocateZeroBytes[] = "Cannot allocate 0 bytes";
constexpr int32_t kQVTErrMemoryLimitExceeded = 30004;
constexpr char kQVTMsgMemoryLimitExceeded[] = "Memory limit exceeded (Limit = %d bytes)";
constexpr int32_t kQVTErrGetMem = 30015;
constexpr char kQVTMsgGetMem[] = "GetMem error: %s";
// A block whose head guard is missing: ReallocMem, FreeAndNillMem; and one that
// GetMemoryBufferSize cannot take for any reason.
constexpr int32_t kQVTErrReallocInvalidPointer = 30002;
constexpr int32_t kQVTErrFreeInvalidPointer = 30001;
constexpr int32_t kQVTErrBufferSizeInvalidPointer = 30005;
constexpr char kQVTMsgInvalidPointer[] = "Invalid pointer";
// A block with a damaged size, or a new block that cannot be had.
constexpr int32_t kQVTErrReallocMem = 30014;
constexpr char kQVTMsgReallocMem[] = "ReallocMem error: %s";
constexpr int32_t kQVTErrFreeMem = 30138;
constexpr char kQVTMsgFreeMem[] = "FreeAndNillMem error: %s";
constexpr char kQVTMsgInvalidBlockSize[] = "Invalid block size";
// The tail guard of a freed block was overwritten.
constexpr int32_t kQVTErrMemoryOverrun = 30137;
constexpr char kQVTMsgMemoryOverrun[] = "Memory overrun detected";

}  // namespace qvt
