// The stream a disk table hands out for one BLOB value: a value BLOB stream
// (engine/compress/value_blob_stream.h) of a kind of its own, so the table
// knows the streams it made. A written value goes into the record buffer
// when the stream is closed (WriteBLOBFieldToRecordBuffer).
#pragma once

#include "engine/compress/value_blob_stream.h"
#include "engine/core/temporary_stream.h"

namespace qvt {

struct TQVTDiskBLOBStreamKind {};
using TQVTDiskBLOBStream = TQVTValueBLOBStream<TQVTTemporaryStream, TQVTDiskBLOBStreamKind>;

}  // namespace qvt
