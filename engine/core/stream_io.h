// Exact-size transfers between buffers and engine streams.
//
// Every item of a stored structure is written and read with these helpers:
// a transfer of fewer bytes than asked raises the caller's native error code,
// so that each item of a stored form reports its own code.
#pragma once

#include <cstdint>

#include "engine/core/stream.h"

namespace qvt {

// The messages of a short transfer, filled with the position before it, the
// stream size, the size asked for and the bytes moved.
inline constexpr const char* kMsgCannotWriteToStream =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr const char* kMsgCannotReadFromStream =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
// The message of a failed seek, filled with the position asked for, the
// position reached and the stream size.
inline constexpr const char* kMsgCannotSetStreamPosition =
    "Cannot set stream position to %d. Position = %d, Size = %d";

// Writes exactly Size bytes; fewer raises ErrorCode with "Cannot write to
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d".
void SaveDataToStream(const void* Buffer, int32_t Size, TQVTStream* Stream, int32_t ErrorCode);
// Reads exactly Size bytes; fewer raises ErrorCode with "Cannot read from
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d".
void LoadDataFromStream(void* Buffer, int32_t Size, TQVTStream* Stream, int32_t ErrorCode);
// Seeks to Position; any other resulting position raises ErrorCode with
// "Cannot set stream position to %d. Position = %d, Size = %d".
void SetStreamPosition(TQVTStream* Stream, int32_t ErrorCode, int64_t Position);

}  // namespace qvt
