// The stream a memory table hands out for one BLOB value: a value BLOB stream
// (engine/compress/value_blob_stream.h) of a kind of its own, so the table
// knows the streams it made. Its compressed form stays in memory.
#pragma once

#include "engine/compress/value_blob_stream.h"
#include "engine/core/temporary_stream.h"

namespace qvt {

struct TQVTMemoryBLOBStreamKind {};
using TQVTMemoryBLOBStream = TQVTValueBLOBStream<TQVTTemporaryStream, TQVTMemoryBLOBStreamKind>;

}  // namespace qvt
