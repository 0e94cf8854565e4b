// One navigation request and its answer.
//
// Every step through a table, from the cursor down to the record managers and
// the indexes, is described by a TQVTNavigationInfo: the mode of the step, the
// order it walks (an index or the physical order), the position it starts from
// and the buffer that receives the record found. The same record carries the
// outcome back.
//
// Conventions every answer keeps:
//   - grmNext from FirstPosition gives the first record, grmPrior from
//     LastPosition the last one;
//   - moving past the end gives grrEOF with LastPosition set, moving before
//     the start gives grrBOF with FirstPosition set.
#pragma once

#include <cstdint>

#include "engine/core/page_item_id.h"

namespace qvt {

// The kind of step. Stored as one byte.
enum TQVTGetRecordMode : uint8_t {
  grmCurrent = 0,
  grmNext = 1,
  grmPrior = 2,
};

// The outcome of a step. Stored as one byte.
enum TQVTGetRecordResult : uint8_t {
  grrOK = 0,
  grrBOF = 1,
  grrEOF = 2,
  grrError = 3,
};

struct TQVTNavigationInfo {
  // In: current, next or prior.
  TQVTGetRecordMode GetRecordMode = grmCurrent;
  // In: ObjectID of the index that orders the walk; -1 for physical order.
  int32_t IndexID = -1;
  // In: the position to move from. Out: the record found.
  TQVTPageItemID RecordID;
  // In: where the record found is copied, in the in-memory record layout. Not
  // owned.
  uint8_t* RecordBuffer = nullptr;
  // In, out: the position is before the first record.
  bool FirstPosition = false;
  // In, out: the position is after the last record.
  bool LastPosition = false;
  // In: a step along an index that only needs the ID of the record it
  // reaches: the index may answer from its entry without reading the record
  // into RecordBuffer (which then holds anything).
  bool RecordIDOnly = false;
  // Out: the outcome.
  TQVTGetRecordResult GetRecordResult = grrError;
};

}  // namespace qvt
