// Navigation and search of a table object: stepping, record numbers and
// counts, Locate, FindKey and the search planner behind them.
//
// A cursor in physical order (IndexID -1) walks the record manager; one with
// an index walks the index manager. A restricted view (range, filter or
// distinct) is walked by searching: each step asks ScanForRecord for the next
// record in cursor order that passes every restriction. ScanForRecord turns
// the restrictions into scan conditions, intersects the conditions of each
// index, chooses an index range (or a full scan) and walks it with one of
// four strategies:
//   - full scan: every record in cursor order, each checked;
//   - index range in cursor order: the chosen index is the cursor's;
//   - index range in physical order: the cursor has no index, the best hit
//     is the nearest by record ID;
//   - index range re-ordered: the best hit is the nearest by position in
//     the cursor's index.
// A complete search can be kept in the cursor's record bitmap, which then
// answers later steps, counts and record numbers until the table changes.
//
// Conventions kept on every path (restricted or not, bitmap or not): grmNext
// from FirstPosition gives the first record and grmPrior from LastPosition
// the last; grmNext past the end (or at LastPosition) answers grrEOF with
// LastPosition set, grmPrior before the start (or at FirstPosition) grrBOF
// with FirstPosition set; grrError leaves the position as it was.
//
// Distinct views show the first record, in cursor order, of each run of
// records whose distinct fields are equal, among the records that pass the
// other restrictions; every path (steps in both directions, the bitmap)
// answers the same representative.
//
// Scratch state (condition arrays, scan buffers, search infos, positions, the
// distinct buffer) lives for one call and is freed on every path.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/exception.h"
#include "engine/index/index_errors.h"
#include "engine/pages/index_position_cache.h"
#include "engine/pages/page_manager.h"
#include "engine/table/record_bitmap.h"
#include "engine/table/scan_conditions.h"
#include "engine/table/table_data.h"
#include "engine/table/table_errors.h"

namespace qvt {
namespace {

// Frees a cursor record buffer when the scope ends.
class TQVTCursorBuffer {
 public:
  // The cursor must outlive this object, since the destructor hands the buffer back to it.
  explicit TQVTCursorBuffer(TQVTTableCursor* Cursor)
      : FCursor(Cursor), FBuffer(Cursor->AllocateRecordBuffer()) {}
  ~TQVTCursorBuffer() {
    if (FBuffer) FCursor->FreeRecordBuffer(FBuffer);
  }
  // A copy would free the same buffer a second time.
  TQVTCursorBuffer(const TQVTCursorBuffer&) = delete;
  TQVTCursorBuffer& operator=(const TQVTCursorBuffer&) = delete;
  uint8_t* Get() const { return FBuffer; }

 private:
  TQVTTableCursor* FCursor;
  uint8_t* FBuffer;
};

// Installs a temporary record bitmap on a cursor without one, for the
// duration of a count or a record-number request of a restricted view.
class TQVTTemporaryBitmap {
 public:
  // A bitmap the cursor already has is left in place, and the destructor then does nothing. Nested
  // use is therefore harmless: inside SetRecNo the guard of GetRecordCount finds the outer bitmap
  // and neither replaces nor removes it. The new bitmap is still empty, so CheckRecordBitmap has
  // to fill it before it is asked anything.
  TQVTTemporaryBitmap(TQVTTableData* Table, TQVTCursorFields& Fields) : FFields(Fields) {
    if (Fields.RecordBitmap == nullptr && Fields.IsViewRestricted()) {
      FBitmap = std::make_unique<TQVTRecordBitmap>(Table);
      Fields.RecordBitmap = FBitmap.get();
    }
  }
  ~TQVTTemporaryBitmap() {
    // Clears the cursor's pointer before the member destructor deletes the bitmap, so the cursor
    // is not left with a dangling pointer.
    if (FBitmap) FFields.RecordBitmap = nullptr;
  }
  TQVTTemporaryBitmap(const TQVTTemporaryBitmap&) = delete;
  TQVTTemporaryBitmap& operator=(const TQVTTemporaryBitmap&) = delete;

 private:
  TQVTCursorFields& FFields;
  std::unique_ptr<TQVTRecordBitmap> FBitmap;
};

// Equal distinct fields form runs only in index order, so a cursor in physical order (-1) has no
// distinct step.
bool DistinctApplies(const TQVTCursorFields& f) { return f.IsDistinctApplied() && f.IndexID != -1; }

}  // namespace

// --- reading and stepping ---------------------------------------------------------------------

TQVTIndex* TQVTTableData::ChosenIndex(int32_t IndexID) {
  // Raises instead of returning null for a missing manager or definition, which is why callers use
  // the result without a check.
  if (!FIndexManager) QVTRaise(kErrChosenIndexMissing, kMsgTablePointerIsNil);
  if (FIndexManager->IndexDefs().GetDefByObjectId(IndexID) == nullptr)
    QVTRaise(kErrChosenIndexDefMissing, kMsgTablePointerIsNil);
  return FIndexManager->OpenIndex(IndexID);
}

void TQVTTableData::FetchRecord(int32_t SessionID, TQVTNavigationInfo& NavigationInfo,
                                int32_t TableState, TQVTIndexPositionCache* IndexPositionCache) {
  // Both managers and a record buffer are required before the mode is looked at, whichever manager
  // then serves the call.
  if (!FRecordManager) QVTRaise(kErrFetchWithoutRecordManager, kMsgTableNilPointer);
  if (!FIndexManager) QVTRaise(kErrFetchWithoutIndexManager, kMsgTableNilPointer);
  if (NavigationInfo.RecordBuffer == nullptr)
    QVTRaise(kErrFetchWithoutRecordBuffer, kMsgTableNilPointer);
  // Only a step needs the index. A grmCurrent read is answered from the record ID alone, so it
  // goes to the record manager even when an index ID is set.
  if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent)
    FIndexManager->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
  else
    FRecordManager->GetRecordBuffer(SessionID, NavigationInfo);
}

// Reads one record by its ID into Buffer and leaves the cursor's position alone, so searches can
// use it for scratch reads. FRecordManager must exist, because its table state is read before
// FetchRecord makes its own checks.
bool TQVTTableData::ReadRecord(int32_t SessionID, TQVTPageItemID RecordID, uint8_t* Buffer) {
  TQVTNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = RecordID;
  info.RecordBuffer = Buffer;
  info.FirstPosition = false;
  info.LastPosition = false;
  FetchRecord(SessionID, info, FRecordManager->TableState(), nullptr);
  // An answer for a different record ID counts as a failed read.
  return info.GetRecordResult == grrOK && info.RecordID == RecordID;
}

bool TQVTTableData::IsRecordInRange(TQVTTableCursor* Cursor) {
  // Tests the values in CurrentRecordBuffer, so the record must be loaded there first. A null
  // bound leaves that side open.
  const TQVTCursorFields& f = Cursor->CursorFields();
  if (!f.IsRangeApplied() || f.IndexID == -1) return true;
  TQVTIndex* index = ChosenIndex(f.IndexID);
  if (f.RangeStartBuffer != nullptr) {
    const int c = index->CompareRecordBuffersByIndex(f.CurrentRecordBuffer, f.RangeStartBuffer,
                                                     f.RangeStartKeyFieldCount);
    // With start key 10, a record with key 10 compares as 0: it passes an inclusive start and
    // fails an exclusive one.
    if (f.RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (f.RangeEndBuffer != nullptr) {
    const int c = index->CompareRecordBuffersByIndex(f.CurrentRecordBuffer, f.RangeEndBuffer,
                                                     f.RangeEndKeyFieldCount);
    if (f.RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

// Runs the range first, then the expressions, then the callback, so the callback sees only records
// that passed the rest. All of them test CurrentRecordBuffer, and the callback also gets
// CurrentRecordID, so both must describe the same record.
bool TQVTTableData::IsRecordAccepted(TQVTTableCursor* Cursor) {
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!IsRecordInRange(Cursor)) return false;
  for (TQVTSearchExpression* e : {f.FilterExpression, f.SQLFilterExpression}) {
    if (e == nullptr) continue;
    // Expressions evaluate against the buffer assigned last, so this must come before GetResult.
    e->AssignCursorBuffer(f.CurrentRecordBuffer);
    if (!e->GetResult()) return false;
  }
  if (f.FilterRecord) {
    // The record ID is written behind the record at BookmarkOffset for the callback. The size test
    // keeps the write inside the buffer when it has no room for an encoded ID.
    if (f.RecordBufferSize >= f.BookmarkOffset + TQVTPageItemID::kEncodedLength)
      f.CurrentRecordID.EncodeTo(f.CurrentRecordBuffer + f.BookmarkOffset);
    if (!f.FilterRecord(f.CurrentRecordBuffer, f.Dataset)) return false;
  }
  return true;
}

TQVTGetRecordResult TQVTTableData::GetRecordBuffer(TQVTTableCursor* Cursor,
                                                   TQVTGetRecordMode GetRecordMode) {
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!FRecordManager) QVTRaise(kErrFetchWithoutRecordManager, kMsgTableNilPointer);
  // In an empty table a step sets the flag of the end it ran into and clears the other. grmCurrent
  // answers grrEOF and leaves both flags as they were.
  if (FRecordManager->RecordCount() == 0) {
    if (GetRecordMode == grmPrior) {
      f.FirstPosition = true;
      f.LastPosition = false;
      return grrBOF;
    }
    if (GetRecordMode == grmNext) {
      f.LastPosition = true;
      f.FirstPosition = false;
    }
    return grrEOF;
  }
  // Only a step away from a real record has a run of equal distinct values to leave. From either
  // end the search simply restarts.
  const bool distinctStep =
      DistinctApplies(f) && GetRecordMode != grmCurrent && !f.FirstPosition && !f.LastPosition;
  if (!distinctStep) return StepRecord(Cursor, GetRecordMode, false);

  // This buffer is how the step reaches the search: while it is set, BuildScanConditions adds a
  // condition that skips the current run. It has to be null again once the step is over, also
  // after an exception.
  f.DistinctRecordBuffer = Cursor->AllocateRecordBuffer();
  auto release = [&] {
    Cursor->FreeRecordBuffer(f.DistinctRecordBuffer);
    f.DistinctRecordBuffer = nullptr;
  };
  try {
    TQVTGetRecordResult result = grrError;
    // If the current record can no longer be read there is no run to compare with, so the step
    // answers grrError and the position stays.
    if (ReadRecord(Cursor->SessionID(), f.CurrentRecordID, f.DistinctRecordBuffer))
      result = StepRecord(Cursor, GetRecordMode, false);
    release();
    return result;
  } catch (...) {
    release();
    throw;
  }
}

TQVTGetRecordResult TQVTTableData::StepRecord(TQVTTableCursor* Cursor, TQVTGetRecordMode Mode,
                                              bool BuildBitmap) {
  TQVTCursorFields& f = Cursor->CursorFields();
  const bool restricted = f.IsViewRestricted();
  // Steps of a restricted view go through the search driver. Unrestricted steps and every
  // grmCurrent read take the direct path below.
  if (Mode != grmCurrent && restricted) {
    const bool forward = Mode == grmNext;
    auto passEnd = [&] {
      f.FirstPosition = !forward;
      f.LastPosition = forward;
      return forward ? grrEOF : grrBOF;
    };
    // Already past the end in this direction, so the end is reported again without a search.
    if (forward ? f.LastPosition : f.FirstPosition) return passEnd();
    // A step forward from FirstPosition, or backward from LastPosition, has no current record and
    // searches from that end of the view.
    const bool restart = forward ? f.FirstPosition : f.LastPosition;
    TQVTPageItemID id;
    if (!ScanForRecord(Cursor, nullptr, BuildBitmap, f.RecordBitmap, &id, forward, restart,
                       nullptr))
      return passEnd();
    // The search works in its own buffers, so the record found is read once more into the cursor's
    // buffer. The position moves only if this read succeeds.
    TQVTNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = id;
    info.RecordBuffer = f.CurrentRecordBuffer;
    info.FirstPosition = false;
    info.LastPosition = false;
    FetchRecord(Cursor->SessionID(), info, FRecordManager->TableState(), nullptr);
    if (info.GetRecordResult == grrOK) {
      f.CurrentRecordID = info.RecordID;
      f.FirstPosition = false;
      f.LastPosition = false;
    }
    return info.GetRecordResult;
  }
  TQVTNavigationInfo info;
  info.GetRecordMode = Mode;
  info.IndexID = f.IndexID;
  info.RecordID = f.CurrentRecordID;
  info.RecordBuffer = f.CurrentRecordBuffer;
  info.FirstPosition = f.FirstPosition;
  info.LastPosition = f.LastPosition;
  FetchRecord(Cursor->SessionID(), info, FRecordManager->TableState(), f.IndexPositionCache);
  if (info.GetRecordResult == grrOK && restricted) {
    // IsRecordAccepted passes CurrentRecordID to the filter callback as bookmark, so the ID is
    // switched for the check and then put back. A refused record gives grrError with the old
    // position kept.
    const TQVTPageItemID kept = f.CurrentRecordID;
    f.CurrentRecordID = info.RecordID;
    const bool accepted = IsRecordAccepted(Cursor);
    f.CurrentRecordID = kept;
    if (!accepted) return grrError;
  }
  // grrEOF and grrBOF are taken over too, since they carry the new end flags.
  if (info.GetRecordResult != grrError) {
    f.CurrentRecordID = info.RecordID;
    f.FirstPosition = info.FirstPosition;
    f.LastPosition = info.LastPosition;
  }
  return info.GetRecordResult;
}

// --- the search driver --------------------------------------------------------------------------

bool TQVTTableData::ScanForRecord(TQVTTableCursor* Cursor, TQVTSearchExpression* SearchExpression,
                                  bool BuildBitmap, TQVTRecordBitmap* Bitmap,
                                  TQVTPageItemID* RecordID, bool GoForward, bool Restart,
                                  const TQVTTableScanCondition* KeyCondition) {
  // Callers such as Locate already hold this lock, and FirstOfDistinctRun comes back here while it
  // is held, so the lock has to be re-entrant.
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  const int32_t session = Cursor->SessionID();
  if (!FRecordManager) QVTRaise(kErrFetchWithoutRecordManager, kMsgTableNilPointer);
  if (FRecordManager->RecordCount() == 0) return false;
  // An inactive bitmap holds nothing to keep; it is reset too, so that what
  // this scan marks in it follows the cursor's present order.
  if (Bitmap != nullptr && (BuildBitmap || Bitmap->Outdated() || !Bitmap->Active())) {
    Bitmap->Clear();
    // The table state is stamped before anything is marked, so that a later change of the table
    // can be noticed through Outdated.
    Bitmap->SetTableState(FRecordManager->TableState());
    Bitmap->SetIndexBased(f.IndexID != -1);
    if (f.IndexID == -1 && BuildBitmap) Bitmap->SetSize(GetRecordBitmapSize(session));
  }
  TQVTPageItemID id = f.CurrentRecordID;
  bool found = false;
  // An active bitmap answers for the view's restrictions alone and never looks at SearchExpression
  // or KeyCondition. Calls that pass one of those therefore pass a null bitmap.
  if (Bitmap != nullptr && Bitmap->Active()) {
    found = WalkBitmap(Cursor, Bitmap, id, GoForward, Restart);
  } else {
    // The order matters: conditions are collected, index conditions are derived from the
    // expressions, those on one index are merged, and only then is a range chosen. Choosing
    // earlier would price ranges that merging still narrows or proves empty.
    TQVTScanSearchConditionArray conditions;
    BuildScanConditions(Cursor, conditions, GoForward, SearchExpression, KeyCondition);
    conditions.CreateIndexScanConditionsFromExpressions(FIndexManager->IndexDefs(), session);
    bool empty = false;
    MergeConditions(conditions, empty);
    if (empty) {
      // No record can pass: a build is complete (and empty) at once.
      if (BuildBitmap && Bitmap != nullptr) Bitmap->SetActive(true);
      return false;
    }
    int32_t start = -1, end = -1;
    // The end condition comes before the start condition in this call and in ScanByConditions,
    // while the calls on the condition array take the start first. All are plain int32_t, so the
    // compiler would not notice a swap.
    ChooseScanConditions(session, conditions, end, start, static_cast<bool>(f.FilterRecord),
                         GoForward, f.CurrentRecordID, f.IndexID);
    conditions.RemoveUnusedConditionsCreatedFromExpressions(start, end);
    conditions.ExtractChosenConditionsFromExpressions(start, end);
    // The extracted conditions belong to the expressions and have to go back on every path, or the
    // next search with the same filter would run without them. On failure a second exception from
    // the return is swallowed, so that the caller gets the first one.
    try {
      found = ScanByConditions(Cursor, conditions, BuildBitmap, Bitmap, id, GoForward, Restart, end,
                               start);
    } catch (...) {
      try {
        conditions.ReturnExtractedConditionsToExpressions();
      } catch (...) {
      }
      throw;
    }
    conditions.ReturnExtractedConditionsToExpressions();
    // Set only after a build has run to its end. An exception leaves the bitmap inactive, so a
    // half-filled one is never used for answers.
    if (BuildBitmap && Bitmap != nullptr) Bitmap->SetActive(true);
  }
  // The search marks every record that passes the other restrictions, and this reduces each run to
  // one record. With distinct values A, A, B, B four records are marked and two stay visible.
  if (Restart && Bitmap != nullptr && Bitmap->Active() && DistinctApplies(f) &&
      Bitmap->IndexBased())
    ChosenIndex(f.IndexID)->ApplyDistinctToRecordBitmap(session, Bitmap, f.DistinctFieldCount);
  if (found && DistinctApplies(f)) {
    if (Bitmap != nullptr && Bitmap->Active()) {
      // The bitmap holds the representatives; a hit it hides is answered by
      // the bitmap instead.
      TQVTCursorBuffer scratch(Cursor);
      TQVTKeyPath position;
      TQVTIndex* index = ChosenIndex(f.IndexID);
      // A record that cannot be read or has no index position counts as not visible, and the
      // bitmap is walked instead.
      const bool visible = ReadRecord(session, id, scratch.Get()) &&
                           index->GetIndexPosition(session, id, scratch.Get(), &position) &&
                           Bitmap->IsRecordVisible(f.IndexID, position);
      if (!visible) found = WalkBitmap(Cursor, Bitmap, id, GoForward, Restart);
    } else if (!GoForward) {
      found = FirstOfDistinctRun(Cursor, id);
    }
  }
  // RecordID may be null, as when a bitmap is built, and is written only on a hit.
  if (found && RecordID != nullptr) *RecordID = id;
  return found;
}

// Replaces a backward hit by the first record of its run that passes the view. In the order A1,
// A2, B1, B2 a step back from the end hits B2; the forward search for keys equal to B then gives
// B1.
bool TQVTTableData::FirstOfDistinctRun(TQVTTableCursor* Cursor, TQVTPageItemID& RecordID) {
  TQVTCursorFields& f = Cursor->CursorFields();
  TQVTCursorBuffer key(Cursor);
  if (!ReadRecord(Cursor->SessionID(), RecordID, key.Get())) return false;
  // Equality on the first DistinctFieldCount fields of the cursor's index describes exactly one
  // run. The key buffer has to live until the search below is done.
  TQVTTableScanCondition run(true);
  run.Condition = scEqual;
  run.KeyRecordBuffer = key.Get();
  run.KeyRecordBufferSize = f.RecordBufferSize;
  run.KeyFieldCount = f.DistinctFieldCount;
  run.IndexID = f.IndexID;
  // A forward search from the start, without the distinct step, within the run.
  uint8_t* distinct = f.DistinctRecordBuffer;
  // The inner search reads its start from the cursor's own flags, so the position is borrowed here
  // and restored on both ways out.
  const TQVTCursorPosition position = Cursor->SavePosition();
  f.DistinctRecordBuffer = nullptr;
  f.FirstPosition = true;
  f.LastPosition = false;
  TQVTPageItemID first;
  bool found = false;
  try {
    // Searches forward and without a bitmap, so the call cannot come back into this method and the
    // recursion ends after one level.
    found = ScanForRecord(Cursor, nullptr, false, nullptr, &first, true, true, &run);
  } catch (...) {
    f.DistinctRecordBuffer = distinct;
    Cursor->RestorePosition(position);
    throw;
  }
  f.DistinctRecordBuffer = distinct;
  Cursor->RestorePosition(position);
  // If the inner search finds nothing, the incoming hit is kept and still counts as found.
  if (found) RecordID = first;
  return true;
}

// Answers a step from the marks alone. A physical bitmap is walked by record ID; an index-based
// one by position in the cursor's index, so the current record is first turned into a position and
// the result back into a record ID.
bool TQVTTableData::WalkBitmap(TQVTTableCursor* Cursor, TQVTRecordBitmap* Bitmap,
                               TQVTPageItemID& RecordID, bool GoForward, bool Restart) {
  TQVTCursorFields& f = Cursor->CursorFields();
  const int32_t session = Cursor->SessionID();
  if (!Bitmap->IndexBased())
    return Bitmap->FindRecord(Restart, GoForward, f.CurrentRecordID, RecordID);
  TQVTIndex* index = ChosenIndex(f.IndexID);
  TQVTKeyPath current;
  if (!Restart) {
    // The position is looked up by the record's values as well as its ID, so the record must be
    // read first. If it is gone the walk reports no record.
    TQVTCursorBuffer scratch(Cursor);
    if (!ReadRecord(session, f.CurrentRecordID, scratch.Get())) return false;
    if (!index->GetIndexPosition(session, f.CurrentRecordID, scratch.Get(), &current)) return false;
  }
  TQVTKeyPath found;
  if (!Bitmap->FindRecord(Restart, GoForward, Restart ? nullptr : &current, found, f.IndexID))
    return false;
  index->GetRecordIDByIndexPosition(session, found, RecordID);
  return true;
}

void TQVTTableData::BuildScanConditions(TQVTTableCursor* Cursor,
                                        TQVTScanSearchConditionArray& Conditions, bool GoForward,
                                        TQVTSearchExpression* SearchExpression,
                                        const TQVTTableScanCondition* KeyCondition) {
  const TQVTCursorFields& f = Cursor->CursorFields();
  // Collects everything a record must pass except the filter callback, which cannot become a
  // condition and is run by CheckRecord. A null expression is left out.
  if (KeyCondition != nullptr) {
    if (KeyCondition->IndexID == -1) QVTRaise(kErrKeySearchWithoutIndex, kMsgKeySearchWithoutIndex);
    Conditions.AddCondition(*KeyCondition);
  }
  for (TQVTSearchExpression* e : {SearchExpression, f.FilterExpression, f.SQLFilterExpression})
    if (e != nullptr) Conditions.AddExpression(e);
  if (f.IsRangeApplied() && f.IndexID != -1) {
    // Each bound becomes a condition of its own on the cursor's index. A range from 10 up to but
    // excluding 20 gives scGreaterEqual 10 and scLower 20, which the planner can later pair as the
    // two ends of one index walk.
    auto bound = [&](uint8_t* Buffer, int32_t Count, TQVTSearchCondition Op) {
      TQVTTableScanCondition c(true);
      c.KeyRecordBuffer = Buffer;
      c.KeyRecordBufferSize = f.KeyBufferSize;
      c.KeyFieldCount = Count;
      c.IndexID = f.IndexID;
      c.Condition = Op;
      Conditions.AddCondition(c);
    };
    if (f.RangeStartBuffer != nullptr)
      bound(f.RangeStartBuffer, f.RangeStartKeyFieldCount,
            f.RangeStartExclusive ? scGreater : scGreaterEqual);
    if (f.RangeEndBuffer != nullptr)
      bound(f.RangeEndBuffer, f.RangeEndKeyFieldCount,
            f.RangeEndExclusive ? scLower : scLowerEqual);
  }
  // Leaves the current run in a single condition. With distinct value 5 a forward step asks for
  // values above 5 and a backward one for values below 5, so other records with 5 are not hits. At
  // an end there is no current run and nothing is added.
  if (DistinctApplies(f) && f.DistinctRecordBuffer != nullptr && !f.FirstPosition &&
      !f.LastPosition) {
    TQVTTableScanCondition c(true);
    c.KeyRecordBuffer = f.DistinctRecordBuffer;
    c.KeyRecordBufferSize = f.RecordBufferSize;
    c.KeyFieldCount = f.DistinctFieldCount;
    c.IndexID = f.IndexID;
    c.Condition = GoForward ? scGreater : scLower;
    Conditions.AddCondition(c);
  }
}

void TQVTTableData::MergeConditions(TQVTScanSearchConditionArray& Conditions, bool& IsEmpty) {
  // The index of A compares both keys, so the callback is only valid for two conditions on the
  // same index. Count limits the comparison to the leading key fields.
  Conditions.MergeConditions(
      [this](const TQVTScanSearchCondition& A, const TQVTScanSearchCondition& B, int32_t Count) {
        return ChosenIndex(A.IndexID)->CompareRecordBuffersByIndex(A.KeyRecordBuffer,
                                                                   B.KeyRecordBuffer, Count);
      },
      IsEmpty);
}

// --- the plan ------------------------------------------------------------------------------------

void TQVTTableData::ChooseScanConditions(int32_t SessionID,
                                         TQVTScanSearchConditionArray& Conditions,
                                         int32_t& ScanEndConditionNo, int32_t& ScanConditionNo,
                                         bool HasFilterRecord, bool GoForward,
                                         TQVTPageItemID CurrentRecordID, int32_t CursorIndexID) {
  // Both numbers at -1 mean a full scan. A start alone is a range given by one condition, and with
  // both set the walk runs from the one to the other.
  ScanConditionNo = -1;
  ScanEndConditionNo = -1;
  const int32_t count = Conditions.Count();
  const TQVTIndexDefs& indexDefs = FIndexManager->IndexDefs();
  const TQVTFieldDefs& fieldDefs = FFieldManager->FieldDefs();

  // Obvious choices first.
  int32_t keyConditions = 0, onlyKey = -1;
  for (int32_t i = 0; i < count; ++i) {
    const TQVTTableScanCondition& c = *Conditions.Items(i);
    if (c.IsExpressionItem()) continue;
    ++keyConditions;
    onlyKey = i;
    // A full-key equality on a single-column unique, primary or autoincrement index is taken at
    // once without pricing, because it can be expected to match one record at most.
    if (c.Condition != scEqual || c.PartialCompare) continue;
    const auto* def = static_cast<const TQVTIndexDef*>(indexDefs.GetDefByObjectId(c.IndexID));
    if (def == nullptr || def->ColumnCount() != 1) continue;
    const TQVTFieldDef* field = fieldDefs.GetFieldDefByName(def->Column(0).FieldName());
    if (def->Unique() || def->Primary() || (field != nullptr && field->IsAutoinc())) {
      ScanConditionNo = i;
      return;
    }
  }
  // The only index condition lies on the cursor's own index, so its hits come in cursor order and
  // the walk can stop at the first one that passes. Expressions do not count here; they are still
  // checked for each hit.
  if (keyConditions == 1 && Conditions.Items(onlyKey)->IndexID == CursorIndexID) {
    ScanConditionNo = onlyKey;
    return;
  }

  // Costs in page reads.
  const int64_t recordCount = FRecordManager->RecordCount();
  // Without a page size the divisor is 1, so costs are then plain sums and not page reads.
  const double pageData = FPageManager != nullptr ? FPageManager->PageDataSize() : 0;
  const double divisor = pageData > 0 ? pageData : 1;
  const double diskRecord = fieldDefs.GetDiskRecordBufferSize();
  // Starts at one read per record as the price of a full scan. A range has to be strictly cheaper
  // to be chosen, and on a tie the earlier choice stays.
  double best = static_cast<double>(recordCount);
  for (int32_t i = 0; i < count; ++i) {
    const TQVTTableScanCondition& c = *Conditions.Items(i);
    if (c.IsExpressionItem()) continue;
    int32_t j = -1;
    // Only direct neighbours on the same index are paired as two ends of one range, and a partial
    // compare is never paired.
    if (i + 1 < count) {
      const TQVTTableScanCondition& next = *Conditions.Items(i + 1);
      if (!next.IsExpressionItem() && next.IndexID == c.IndexID && !c.PartialCompare &&
          !next.PartialCompare)
        j = i + 1;
    }
    TQVTIndex* index = ChosenIndex(c.IndexID);
    // A condition without a partner is passed as both ends, so the estimate covers the records
    // matching that one condition.
    const double n = static_cast<double>(index->GetApproxRangeRecordCount(
        SessionID, recordCount, &c, j >= 0 ? Conditions.Items(j) : &c));
    // Average bytes per index entry: a page of 4000 bytes with 100 entries gives 40. The lower
    // limit of 1 prevents a division by zero.
    const double entry = pageData > 0 ? pageData / std::max(1, index->GetMaxEntriesPerPage()) : 1;
    // For 1000 hits with 40-byte entries and 4000-byte pages this is 1000 * 40 / 4000 = 10 pages
    // of index.
    double cost = n * entry / divisor;
    // Tells whether hits must also be read as records: for the filter callback, for a pair of
    // conditions, or for another condition the index walk does not cover. Conditions made from an
    // expression are skipped, since the expression itself is counted.
    bool checks = HasFilterRecord || j >= 0;
    for (int32_t k = 0; k < count && !checks; ++k) {
      if (k == i || k == j) continue;
      const TQVTTableScanCondition& o = *Conditions.Items(k);
      if (o.IsExpressionItem() ? !o.SearchExpression->IsEmpty() : !o.CreatedFromExpression)
        checks = true;
    }
    const bool otherOrder = CursorIndexID != -1 && CursorIndexID != c.IndexID;
    // Reading 1000 records of 200 bytes adds 1000 * 200 / 4000 = 50 pages to the 10 of the index.
    // If the cursor uses another index, looking up each hit's position there adds 10 more, 70 in
    // all.
    if (checks || otherOrder) cost += n * diskRecord / divisor;
    if (otherOrder) cost += n * entry / divisor;
    if (cost < best) {
      best = cost;
      ScanConditionNo = i;
      ScanEndConditionNo = j;
    }
    // The partner was priced as part of this pair, so it is not tried again as a start.
    if (j >= 0) ++i;
  }
  // Compares the best range with a full scan of only the records left after the current one. With
  // 1000 records and the cursor near 900, 100 remain; at 200 bytes and 4000-byte pages that is 5
  // pages, which beats a range costing 10. With a cursor index each remaining record counts as one
  // read. The clamp keeps an estimate outside the table from giving a negative or too large rest.
  if (ScanConditionNo != -1 && pageData != 0) {
    const int64_t approx = FRecordManager->GetApproximateRecNo(SessionID, CurrentRecordID);
    const double m = static_cast<double>(std::clamp<int64_t>(recordCount - approx, 0, recordCount));
    const double full = CursorIndexID == -1 ? m * diskRecord / pageData : m;
    if (full < best) ScanConditionNo = ScanEndConditionNo = -1;
  }
  // The walk begins at the start condition, so the pair is put in walking order: going forward the
  // lower end comes first, going backward the upper one. For "below 20" and "from 10", a forward
  // walk starts at 10.
  if (ScanConditionNo != -1 && ScanEndConditionNo != -1) {
    TQVTIndex* index = ChosenIndex(Conditions.Items(ScanConditionNo)->IndexID);
    const int32_t order = index->CompareConditions(Conditions.Items(ScanConditionNo),
                                                   Conditions.Items(ScanEndConditionNo));
    if (GoForward ? order > 0 : order < 0) std::swap(ScanConditionNo, ScanEndConditionNo);
  }
}

bool TQVTTableData::NeedsRecordChecks(TQVTTableCursor* Cursor,
                                      TQVTScanSearchConditionArray& Conditions,
                                      int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  // False lets an index hit be accepted without reading its record, so anything the index walk
  // does not guarantee must give true here.
  if (Cursor->CursorFields().FilterRecord || ScanEndConditionNo != -1) return true;
  for (int32_t i = 0; i < Conditions.Count(); ++i) {
    // The start condition is met by the index walk itself.
    if (i == ScanConditionNo) continue;
    const TQVTTableScanCondition& c = *Conditions.Items(i);
    if (!c.IsExpressionItem() || !c.SearchExpression->IsEmpty()) return true;
  }
  return false;
}

// Buffer must be the scan buffer that ScanByConditions assigned to the expressions. They evaluate
// that buffer, not this parameter, so any other buffer would be tested against the wrong record.
bool TQVTTableData::CheckRecord(TQVTTableCursor* Cursor, TQVTScanSearchConditionArray& Conditions,
                                int32_t ScanConditionNo, TQVTPageItemID RecordID,
                                const uint8_t* Buffer, int32_t ScanEndConditionNo) {
  for (int32_t i = 0; i < Conditions.Count(); ++i) {
    // A single start condition is guaranteed by the index walk and skipped. With a pair both ends
    // are compared again, and a full scan passes -1 twice so that no condition is left out.
    if (i == ScanConditionNo && ScanEndConditionNo == -1) continue;
    const TQVTTableScanCondition& c = *Conditions.Items(i);
    if (c.IsExpressionItem()) {
      if (!c.SearchExpression->IsEmpty() && !c.SearchExpression->GetResult()) return false;
      continue;
    }
    // The sign of the comparison decides: a record equal to the key gives 0, which meets
    // scGreaterEqual but not scGreater.
    const int cmp = ChosenIndex(c.IndexID)->CompareRecordBuffersByIndex(Buffer, c.KeyRecordBuffer,
                                                                        c.KeyFieldCount);
    if (!ConditionHolds(c.Condition, cmp)) return false;
  }
  TQVTCursorFields& f = Cursor->CursorFields();
  if (!f.FilterRecord) return true;
  // The callback gets its own copy with the record ID at BookmarkOffset, so whatever it writes
  // cannot disturb the scan buffer.
  TQVTCursorBuffer record(Cursor);
  std::memcpy(record.Get(), Buffer, static_cast<size_t>(FRecordManager->RecordBufferSize()));
  RecordID.EncodeTo(record.Get() + f.BookmarkOffset);
  try {
    const bool accepted = f.FilterRecord(record.Get(), f.Dataset);
    // Blob data cached in the copy while the callback ran is cleared before the buffer is freed,
    // also when the callback throws.
    ClearBlobsCacheInRecordBuffer(record.Get());
    return accepted;
  } catch (...) {
    ClearBlobsCacheInRecordBuffer(record.Get());
    throw;
  }
}

// --- the four strategies
// ---------------------------------------------------------------------------

bool TQVTTableData::ScanByConditions(TQVTTableCursor* Cursor,
                                     TQVTScanSearchConditionArray& Conditions, bool BuildBitmap,
                                     TQVTRecordBitmap* Bitmap, TQVTPageItemID& RecordID,
                                     bool GoForward, bool Restart, int32_t ScanEndConditionNo,
                                     int32_t ScanConditionNo) {
  TQVTCursorFields& f = Cursor->CursorFields();
  const int32_t session = Cursor->SessionID();
  const int32_t count = Conditions.Count();
  // Only the upper limit is tested, because -1 is the regular value for no condition.
  if (ScanConditionNo >= count)
    QVTRaise(kErrInvalidConditionNo, kMsgInvalidConditionNo, ScanConditionNo, count);
  if (ScanEndConditionNo >= count)
    QVTRaise(kErrInvalidConditionNo, kMsgInvalidConditionNo, ScanEndConditionNo, count);

  // One buffer serves the whole walk, and every expression is bound to its address. Each read into
  // it changes what the expressions test, so it must not be resized while the walk runs.
  std::vector<uint8_t> scan(static_cast<size_t>(FRecordManager->RecordBufferSize()), 0);
  for (int32_t i = 0; i < count; ++i)
    if (Conditions.Items(i)->IsExpressionItem())
      Conditions.Items(i)->SearchExpression->AssignCursorBuffer(scan.data());
  const TQVTPageItemID current = f.CurrentRecordID;

  if (ScanConditionNo == -1) {
    FLastScanStrategy = TQVTScanStrategy::FullScan;
    // With no condition, no callback and physical order, every record belongs to the view, so the
    // bits are set in one go. False only means that no single record was found; ScanForRecord
    // still activates the bitmap.
    if (BuildBitmap && Bitmap != nullptr && count == 0 && !f.FilterRecord && f.IndexID == -1 &&
        CanSetAllBitsForFullScan()) {
      Bitmap->SetSize(GetRecordBitmapSize(session));
      Bitmap->SetAllBits();
      return false;
    }
    // Carries the position from one fetch to the next. With Restart the end flag stands in for the
    // current record, so the first fetch gives the first or last record.
    TQVTNavigationInfo info;
    info.RecordID = current;
    info.FirstPosition = Restart && GoForward;
    info.LastPosition = Restart && !GoForward;
    info.GetRecordMode = GoForward ? grmNext : grmPrior;
    info.IndexID = f.IndexID;
    info.RecordBuffer = scan.data();
    if (!Restart && f.CurrentRecordBuffer != nullptr)
      std::memcpy(scan.data(), f.CurrentRecordBuffer, scan.size());
    // Lives as long as the walk, so each index step can go on from the entry before it. It also
    // supplies the position that is marked in an index-based bitmap below.
    TQVTIndexPositionCache cache;
    bool found = false;
    for (;;) {
      FetchRecord(session, info, FRecordManager->TableState(), &cache);
      // The end of the table and a failed read both stop the walk.
      if (info.GetRecordResult != grrOK) break;
      if (!CheckRecord(Cursor, Conditions, -1, info.RecordID, scan.data(), -1)) continue;
      if (Bitmap != nullptr) {
        if (Bitmap->IndexBased())
          Bitmap->ShowRecord(f.IndexID, *cache.Position);
        else
          Bitmap->ShowRecord(info.RecordID);
      }
      found = true;
      RecordID = info.RecordID;
      // A step stops at its first hit, while a build goes on to mark all of them.
      if (!BuildBitmap) break;
    }
    return found;
  }

  const TQVTTableScanCondition* start = Conditions.Items(ScanConditionNo);
  const TQVTTableScanCondition* end =
      ScanEndConditionNo >= 0 ? Conditions.Items(ScanEndConditionNo) : nullptr;
  TQVTIndex* index = ChosenIndex(start->IndexID);
  std::unique_ptr<TQVTIndexSearchInfo> search = index->CreateSearchInfo();
  const bool needsChecks =
      NeedsRecordChecks(Cursor, Conditions, ScanConditionNo, ScanEndConditionNo);
  // A hit is read only if something must be checked or the caller needs its values in the scan
  // buffer, as GetIndexPosition does. A record that cannot be read is passed over.
  auto checkHit = [&](TQVTPageItemID hit, bool mustRead) {
    if (!(needsChecks || mustRead)) return true;
    if (!ReadRecord(session, hit, scan.data())) return false;
    return !needsChecks ||
           CheckRecord(Cursor, Conditions, ScanConditionNo, hit, scan.data(), ScanEndConditionNo);
  };

  // The range already runs in the order of the cursor, so the first hit that passes is the answer.
  if (f.IndexID == start->IndexID) {
    // Index range in cursor order.
    FLastScanStrategy = TQVTScanStrategy::IndexRangeInCursorOrder;
    TQVTPageItemID hit = current;
    if (!Restart && !ReadRecord(session, current, scan.data())) {
      // The current record is gone (another cursor deleted it): the walk goes
      // on from the values the cursor still holds, in their key's place.
      if (f.CurrentRecordBuffer == nullptr) return false;
      std::memcpy(scan.data(), f.CurrentRecordBuffer, scan.size());
    }
    bool restart = Restart, found = false;
    TQVTKeyPath position;
    while (index->FindRecord(session, restart, GoForward, start, end, scan.data(), hit,
                             search.get())) {
      // Only the first call places the search; later ones go on from the state kept in the search
      // object. Without this the loop would find the same entry forever.
      restart = false;
      // A bitmap forces the read, because the position to be marked is looked up from the record's
      // values.
      if (!checkHit(hit, Bitmap != nullptr)) continue;
      if (Bitmap != nullptr && index->GetIndexPosition(session, hit, scan.data(), &position))
        Bitmap->ShowRecord(f.IndexID, position);
      found = true;
      RecordID = hit;
      if (!BuildBitmap) break;
    }
    // A step from the record found (the next record after a FindKey, the
    // neighbour of a delete) starts from its entry.
    if (found && !BuildBitmap && f.IndexPositionCache != nullptr)
      index->CacheFoundPosition(*search, RecordID, FRecordManager->TableState(),
                                *f.IndexPositionCache);
    return found;
  }

  if (f.IndexID == -1) {
    // Index range in physical order: the nearest record ID wins.
    FLastScanStrategy = TQVTScanStrategy::IndexRangeInPhysicalOrder;
    // A restart walks the whole range even for a plain step, so its marks can serve as a complete
    // bitmap. It is emptied first, so that nothing but hits of this walk is in it.
    if (Bitmap != nullptr && Restart) {
      Bitmap->Clear();
      Bitmap->SetTableState(FRecordManager->TableState());
      Bitmap->SetIndexBased(false);
      Bitmap->SetSize(GetRecordBitmapSize(session));
    }
    bool have = false, restart = true;
    TQVTPageItemID best, hit;
    // Index order says nothing about record IDs, so the nearest record is known only after every
    // hit in the range has been seen.
    while (index->FindRecord(session, restart, GoForward, start, end, scan.data(), hit,
                             search.get())) {
      restart = false;
      if (!checkHit(hit, false)) continue;
      if (Bitmap != nullptr) Bitmap->ShowRecord(hit);
      if (BuildBitmap) continue;
      if (!Restart) {
        // Leaves only hits strictly beyond the current record in the walking direction. Going
        // forward from record 5 with hits 9, 3 and 7, the 3 is dropped, 9 becomes the best and 7
        // replaces it.
        const int32_t c = FRecordManager->CompareRecordID(hit, current);
        if (GoForward ? c <= 0 : c >= 0) continue;
      }
      const bool better = !have || (GoForward ? FRecordManager->CompareRecordID(hit, best) < 0
                                              : FRecordManager->CompareRecordID(hit, best) > 0);
      if (better) {
        best = hit;
        have = true;
      }
    }
    // After a restart every hit has been marked, so later steps can be answered from the bitmap
    // without another search.
    if (Bitmap != nullptr && !BuildBitmap && Restart) Bitmap->SetActive(true);
    if (have) RecordID = best;
    // A build picks no record, so it reports none and RecordID keeps its value.
    return have && !BuildBitmap;
  }

  // Index range re-ordered by the cursor's index: the nearest position wins.
  FLastScanStrategy = TQVTScanStrategy::IndexRangeReordered;
  TQVTIndex* cursorIndex = ChosenIndex(f.IndexID);
  TQVTKeyPath currentPosition;
  // The current record's position in the cursor's index is the mark every hit is measured against.
  // Without it no nearest hit can be named, so a missing record or position raises here and does
  // not end the walk quietly.
  if (!Restart) {
    const auto raise = [&](int32_t Code) {
      QVTRaise(Code, kMsgPositionNotFound, f.IndexID, current.PageNo, current.PageItemNo);
    };
    TQVTPageItemID read = current;
    if (!ReadRecord(session, read, scan.data())) raise(kErrPositionReadFailed);
    if (!cursorIndex->GetIndexPosition(session, current, scan.data(), &currentPosition))
      raise(kErrPositionNotFound);
  }
  if (Bitmap != nullptr && Restart) {
    Bitmap->Clear();
    Bitmap->SetTableState(FRecordManager->TableState());
    Bitmap->SetIndexBased(true);
  }
  bool have = false, restart = true;
  TQVTPageItemID best, hit;
  TQVTKeyPath bestPosition, position;
  while (
      index->FindRecord(session, restart, GoForward, start, end, scan.data(), hit, search.get())) {
    restart = false;
    // The read is forced even without further checks, since each hit's position in the cursor's
    // index is found from its values.
    if (!checkHit(hit, true)) continue;
    if (!cursorIndex->GetIndexPosition(session, hit, scan.data(), &position))
      QVTRaise(kErrHitPositionNotFound, kMsgPositionNotFound, f.IndexID, hit.PageNo,
               hit.PageItemNo);
    if (Bitmap != nullptr) Bitmap->ShowRecord(f.IndexID, position);
    if (BuildBitmap) continue;
    if (!Restart) {
      // Same selection as in physical order, but by position in the cursor's index: hits at or
      // behind the current position are dropped and the nearest of the others wins.
      const int32_t c = cursorIndex->CompareRecordPositionsInIndex(&position, &currentPosition);
      if (GoForward ? c <= 0 : c >= 0) continue;
    }
    const bool better =
        !have ||
        (GoForward ? cursorIndex->CompareRecordPositionsInIndex(&position, &bestPosition) < 0
                   : cursorIndex->CompareRecordPositionsInIndex(&position, &bestPosition) > 0);
    if (better) {
      // Copied, because the next hit overwrites position.
      bestPosition.Assign(position);
      best = hit;
      have = true;
    }
  }
  if (Bitmap != nullptr && !BuildBitmap && Restart) Bitmap->SetActive(true);
  if (have) RecordID = best;
  return have && !BuildBitmap;
}

// --- bitmap, counts and record numbers ----------------------------------------------------------

void TQVTTableData::CheckRecordBitmap(TQVTTableCursor* Cursor) {
  const TQVTCursorFields& f = Cursor->CursorFields();
  TQVTRecordBitmap* bitmap = f.RecordBitmap;
  if (bitmap == nullptr) return;
  // Rebuilds an active bitmap once the table has changed, and fills an inactive one only for a
  // restricted view. An inactive bitmap of an unrestricted view stays as it is, since nothing asks
  // it.
  if ((bitmap->Active() && bitmap->Outdated()) || (!bitmap->Active() && f.IsViewRestricted()))
    BuildRecordBitmap(Cursor);
}

void TQVTTableData::BuildRecordBitmap(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  TQVTRecordBitmap* bitmap = f.RecordBitmap;
  if (bitmap == nullptr) return;
  bitmap->Clear();
  bitmap->SetSize(GetRecordBitmapSize(Cursor->SessionID()));
  // With no records the bitmap is activated empty, so that counts answer 0 without a search. A
  // missing record manager is stamped as state -1.
  if (!FRecordManager || FRecordManager->RecordCount() == 0) {
    bitmap->SetTableState(FRecordManager ? FRecordManager->TableState() : -1);
    bitmap->SetIndexBased(f.IndexID != -1);
    bitmap->SetActive(true);
    return;
  }
  // The search uses the cursor itself, so its position and record buffer are replaced for the
  // build and put back afterwards, and the user's current record is not disturbed.
  const TQVTCursorPosition saved = Cursor->SavePosition();
  TQVTCursorBuffer scratch(Cursor);
  uint8_t* own = f.CurrentRecordBuffer;
  f.CurrentRecordBuffer = scratch.Get();
  // Starting before the first record also keeps the distinct step condition out, so the build sees
  // all candidates before the runs are reduced.
  f.FirstPosition = true;
  f.LastPosition = false;
  try {
    ScanForRecord(Cursor, nullptr, true, bitmap, nullptr, true, true, nullptr);
  } catch (...) {
    f.CurrentRecordBuffer = own;
    Cursor->RestorePosition(saved);
    throw;
  }
  // The cursor's own buffer must be back before the scratch buffer is freed at the end of the
  // scope.
  f.CurrentRecordBuffer = own;
  Cursor->RestorePosition(saved);
}

int64_t TQVTTableData::GetRecordCount(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  // An unrestricted view is counted without a bitmap. Otherwise the count is the number of visible
  // records in one, which is filled first if needed.
  if (!f.IsViewRestricted()) return InternalGetRecordCount(Cursor);
  TQVTTemporaryBitmap temporary(this, f);
  CheckRecordBitmap(Cursor);
  return f.RecordBitmap->GetRecordCount();
}

void TQVTTableData::SetRecNo(TQVTTableCursor* Cursor, int64_t RecNo) {
  TQVTTableLock lock(*this);
  // Record numbers start at 1.
  if (RecNo < 1) QVTRaise(kErrInvalidRecNo, kMsgInvalidRecNo, RecNo);
  TQVTCursorFields& f = Cursor->CursorFields();
  // Installed before the count is taken, so the bitmap that GetRecordCount fills is still there
  // for the lookup of the record below.
  TQVTTemporaryBitmap temporary(this, f);
  const int64_t count = GetRecordCount(Cursor);
  if (count == 0) return;
  // Numbers past the end go to the last record: 50 in a view of 20 becomes 20. An empty view has
  // returned above with its position unchanged.
  RecNo = std::min(RecNo, count);
  const int32_t session = Cursor->SessionID();
  const bool restricted = f.IsViewRestricted();
  TQVTPageItemID id;
  // The number is resolved where the order of the view is known: by the bitmap when restricted, by
  // the index when only ordered, and by the record manager's order otherwise.
  if (f.IndexID != -1 && restricted) {
    TQVTKeyPath position;
    f.RecordBitmap->GetIndexPosByRecNo(f.IndexID, RecNo, position);
    ChosenIndex(f.IndexID)->GetRecordIDByIndexPosition(session, position, id);
  } else if (f.IndexID != -1) {
    id = ChosenIndex(f.IndexID)->GetRecordIDByRecNo(session, RecNo);
  } else if (restricted) {
    id = f.RecordBitmap->GetRecordIDByRecNo(RecNo);
  } else {
    f.FirstPosition = false;
    f.LastPosition = false;
    InternalSetRecNo(Cursor, RecNo);
    return;
  }
  // Only the position moves. CurrentRecordBuffer still holds the earlier record until the caller
  // reads the current one.
  f.FirstPosition = false;
  f.LastPosition = false;
  f.CurrentRecordID = id;
}

int64_t TQVTTableData::GetRecNo(TQVTTableCursor* Cursor) {
  TQVTTableLock lock(*this);
  TQVTCursorFields& f = Cursor->CursorFields();
  // -1 stands for no record number: at either end, in an empty table or view, or when the current
  // record cannot be read or located in the index.
  if (f.FirstPosition || f.LastPosition) return -1;
  if (!FRecordManager || FRecordManager->RecordCount() == 0) return -1;
  TQVTTemporaryBitmap temporary(this, f);
  CheckRecordBitmap(Cursor);
  const bool restricted = f.IsViewRestricted();
  const int32_t session = Cursor->SessionID();
  if (restricted && f.RecordBitmap->GetRecordCount() == 0) return -1;
  if (f.IndexID != -1) {
    TQVTCursorBuffer scratch(Cursor);
    if (!ReadRecord(session, f.CurrentRecordID, scratch.Get())) return -1;
    TQVTIndex* index = ChosenIndex(f.IndexID);
    // The bitmap counts only the records of the view, while the index would count all its entries,
    // so a restricted view must ask the bitmap.
    if (restricted) {
      TQVTKeyPath position;
      if (!index->GetIndexPosition(session, f.CurrentRecordID, scratch.Get(), &position)) return -1;
      return f.RecordBitmap->GetRecNoByIndexPos(f.IndexID, position);
    }
    return index->GetRecNoByRecordID(session, f.CurrentRecordID, scratch.Get());
  }
  if (restricted) return f.RecordBitmap->GetRecNoByRecordID(f.CurrentRecordID);
  return InternalGetRecNo(Cursor);
}

// --- Locate and FindKey
// ------------------------------------------------------------------------------

bool TQVTTableData::Locate(TQVTTableCursor* Cursor, TQVTSearchExpression* SearchExpression) {
  if (SearchExpression == nullptr) QVTRaise(kErrLocateWithoutExpression, kMsgTableNilPointer);
  TQVTTableLock lock(*this);
  // Puts the cursor back where it was on every exit, exceptions included, unless Release is
  // reached.
  TQVTCursorPositionGuard position(Cursor);
  TQVTPageItemID id;
  // The search always starts at the first record of the view, not at the current one. It passes no
  // bitmap, because an active one would answer without looking at the search expression.
  if (!ScanForRecord(Cursor, SearchExpression, false, nullptr, &id, true, true, nullptr))
    return false;
  TQVTCursorFields& f = Cursor->CursorFields();
  f.CurrentRecordID = id;
  f.FirstPosition = false;
  f.LastPosition = false;
  // Loads the record into the cursor's buffer and checks it against the view once more. If that
  // fails, the guard restores the old position.
  if (GetRecordBuffer(Cursor, grmCurrent) != grrOK) return false;
  position.Release();
  return true;
}

bool TQVTTableData::FindKey(TQVTTableCursor* Cursor, TQVTSearchCondition SearchCondition) {
  TQVTCursorFields& f = Cursor->CursorFields();
  if (f.IndexID == -1) QVTRaise(kErrKeySearchWithoutIndex, kMsgKeySearchWithoutIndex);
  TQVTTableLock lock(*this);
  // The key is searched as one more condition on the cursor's index, so ranges and filters still
  // apply. With keys 10, 20 and 30, scGreaterEqual 15 finds 20.
  TQVTTableScanCondition key(true);
  key.Condition = SearchCondition;
  key.KeyRecordBuffer = f.KeyBuffer;
  key.KeyRecordBufferSize = f.KeyBufferSize;
  key.KeyFieldCount = f.KeyFieldCount;
  key.IndexID = f.IndexID;
  TQVTPageItemID id;
  // A miss returns before anything in the cursor is changed, so no position guard is needed.
  if (!ScanForRecord(Cursor, nullptr, false, nullptr, &id, true, true, &key)) return false;
  // Unlike Locate, this sets only the position. The record itself is not read into the cursor's
  // buffer here, so the caller has to fetch it.
  f.CurrentRecordID = id;
  f.FirstPosition = false;
  f.LastPosition = false;
  return true;
}

}  // namespace qvt
