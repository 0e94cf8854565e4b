// The stream a temporary table hands out for one BLOB value: a value BLOB
// stream (engine/compress/value_blob_stream.h) of a kind of its own, so the
// table knows the streams it made. Its compressed form lives in a spill
// stream (memory, then a spill file).
#pragma once

#include "engine/compress/value_blob_stream.h"
#include "engine/memtemp/temporary_spill_stream.h"

namespace qvt {

struct TQVTTemporaryBLOBStreamKind {};
using TQVTTemporaryBLOBStream = TQVTValueBLOBStream<TQVTSpillStream, TQVTTemporaryBLOBStreamKind>;

}  // namespace qvt
