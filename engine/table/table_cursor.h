// What the table objects need from a cursor, and from the expressions a
// cursor filters or searches with.
//
// The table object walks, searches and edits a table on behalf of one cursor
// at a time: it reads the cursor's order, restrictions and buffers and writes
// its position back. The cursor (engine/session) implements
// TQVTTableCursor over these fields; tests implement it over a plain record.
// The table object reads and writes TQVTCursorFields directly and calls the
// virtual operations only for what needs the cursor's own resources.
//
// Position states of a cursor (the table object moves it between them):
//
//      FirstPosition ---grmNext---> on CurrentRecordID <---grmPrior--- LastPosition
//          ^                         |            |                        ^
//          +-----grmPrior past start-+            +--grmNext past end------+
//
// FirstPosition and LastPosition are never both set; when neither is, the
// cursor stands on CurrentRecordID (which may have been deleted since).
//
// Expressions are reached through TQVTSearchExpression, which the expression
// code (engine/sql) implements; until then tests and the components filter
// with the predicate callback FilterRecord.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/page_item_id.h"
#include "engine/index/index_table.h"

namespace qvt {

class TQVTExpressionNode;
class TQVTIndexDef;
class TQVTIndexDefs;
class TQVTIndexPositionCache;
class TQVTRecordBitmap;
class TQVTScanSearchConditionArray;
class TQVTTableScanCondition;

// The per-record filter callback of a cursor's owner: (a cursor record buffer
// holding the record and its bookmark, the owner) -> the record is visible.
using TQVTFilterRecordFunc = std::function<bool(const uint8_t* RecordBuffer, void* Dataset)>;

// A boolean expression over the records of one table, as the planner uses it.
class TQVTSearchExpression {
 public:
  virtual ~TQVTSearchExpression() = default;
  // Binds the expression's field references to Buffer, an in-memory record
  // of the table (not owned; it outlives every GetResult that follows).
  virtual void AssignCursorBuffer(const uint8_t* Buffer) = 0;
  // The value of the expression for the record in the bound buffer.
  virtual bool GetResult() = 0;
  // The expression has no node left to evaluate (every node was extracted).
  virtual bool IsEmpty() const = 0;
  // Appends one condition per indexable node, each marked
  // CreatedFromExpression with this expression and its node as parent.
  virtual void CreateIndexScanConditions(TQVTScanSearchConditionArray& Conditions,
                                         const TQVTIndexDefs& IndexDefs, int32_t SessionID) = 0;
  // Extends Condition (on an index of two or more columns, IndexDef) by one
  // further column when a node of the expression fixes it; true when it did.
  virtual bool ExtendMultiFieldIndexCondition(TQVTTableScanCondition& Condition,
                                              const TQVTIndexDef& IndexDef) = 0;
  // Takes Node out of the expression, so that it is not evaluated; true when
  // the node belonged to it.
  virtual bool RemoveExtractedNode(TQVTExpressionNode* Node) = 0;
  // Puts back a node taken out by RemoveExtractedNode.
  virtual void AddNode(TQVTExpressionNode* Node) = 0;
};

// The fields of a cursor the table object reads and writes. Buffers are not
// owned by this record: the cursor's owner allocates them.
struct TQVTCursorFields {
  std::string TableName;
  // ObjectID of the index that orders the cursor; -1 for physical order.
  int32_t IndexID = -1;
  // The cursor is a temporary one (index builds, SQL operators): no
  // constraint follows its index changes.
  bool Temporary = false;
  // Batch-update mode: changes are applied when the batch ends.
  bool BatchUpdate = false;
  // The cursor asks for exclusive use of its table (engines with table locks).
  bool Exclusive = false;
  // A temporary table the cursor creates keeps everything in memory.
  bool DisableTempFiles = false;
  // The cursor's open-time table lock is held (engines with table locks).
  bool TableLockedByCursor = false;

  uint8_t* CurrentRecordBuffer = nullptr;
  uint8_t* EditRecordBuffer = nullptr;
  // Scratch buffer of a distinct step; nil outside GetRecordBuffer.
  uint8_t* DistinctRecordBuffer = nullptr;

  TQVTPageItemID CurrentRecordID;
  bool FirstPosition = true;
  bool LastPosition = false;

  // Record-buffer geometry (a cursor record buffer is the in-memory record,
  // then the 6-byte bookmark at BookmarkOffset, a flag byte and the owner's
  // calculated fields).
  int32_t RecordBufferSize = 0;
  int32_t RecordSize = 0;
  int32_t FieldValuesOffset = 0;
  int32_t BookmarkOffset = 0;
  int32_t KeyBufferSize = 0;

  // FindKey: the key (a key buffer) over KeyFieldCount fields of the index.
  uint8_t* KeyBuffer = nullptr;
  int32_t KeyFieldCount = 0;

  // The range, each bound a key buffer over its own field count, or nil.
  uint8_t* RangeStartBuffer = nullptr;
  uint8_t* RangeEndBuffer = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t RangeStartKeyFieldCount = 0;
  int32_t RangeEndKeyFieldCount = 0;

  // Leading fields of the index that must differ between visible records; 0
  // for no distinct restriction.
  int32_t DistinctFieldCount = 0;

  // Filters; none are owned.
  TQVTSearchExpression* FilterExpression = nullptr;
  TQVTSearchExpression* SQLFilterExpression = nullptr;
  TQVTFilterRecordFunc FilterRecord;
  void* Dataset = nullptr;

  // Owned by the cursor; nil when the cursor keeps none.
  TQVTRecordBitmap* RecordBitmap = nullptr;
  TQVTIndexPositionCache* IndexPositionCache = nullptr;

  bool IsRangeApplied() const { return RangeStartBuffer != nullptr || RangeEndBuffer != nullptr; }
  bool IsFilterApplied() const {
    return FilterExpression != nullptr || SQLFilterExpression != nullptr ||
           static_cast<bool>(FilterRecord);
  }
  bool IsDistinctApplied() const { return DistinctFieldCount > 0; }
  bool IsViewRestricted() const {
    return IsRangeApplied() || IsFilterApplied() || IsDistinctApplied();
  }
};

// A saved cursor position.
struct TQVTCursorPosition {
  bool FirstPosition = true;
  bool LastPosition = false;
  TQVTPageItemID CurrentRecordID;
};

class TQVTTableCursor : public TQVTIndexCursor {
 public:
  virtual TQVTCursorFields& CursorFields() = 0;
  const TQVTCursorFields& CursorFields() const {
    return const_cast<TQVTTableCursor*>(this)->CursorFields();
  }
  // The cursor's session is inside a transaction.
  virtual bool InTransaction() const = 0;
  // A zeroed cursor record buffer of RecordBufferSize bytes, owned by the
  // caller until FreeRecordBuffer.
  virtual uint8_t* AllocateRecordBuffer() = 0;
  // Drops the BLOB caches held in Buffer, frees it and clears the pointer.
  virtual void FreeRecordBuffer(uint8_t*& Buffer) = 0;

  // TQVTIndexCursor over the fields.
  uint8_t* CurrentRecordBuffer() const override { return CursorFields().CurrentRecordBuffer; }
  const uint8_t* EditRecordBuffer() const override { return CursorFields().EditRecordBuffer; }
  TQVTPageItemID CurrentRecordID() const override { return CursorFields().CurrentRecordID; }

  TQVTCursorPosition SavePosition() const {
    const TQVTCursorFields& f = CursorFields();
    return {f.FirstPosition, f.LastPosition, f.CurrentRecordID};
  }
  void RestorePosition(const TQVTCursorPosition& Position) {
    TQVTCursorFields& f = CursorFields();
    f.FirstPosition = Position.FirstPosition;
    f.LastPosition = Position.LastPosition;
    f.CurrentRecordID = Position.CurrentRecordID;
  }
};

// Restores a cursor's saved position when the scope ends, unless released.
class TQVTCursorPositionGuard {
 public:
  explicit TQVTCursorPositionGuard(TQVTTableCursor* Cursor)
      : FCursor(Cursor), FPosition(Cursor ? Cursor->SavePosition() : TQVTCursorPosition{}) {}
  ~TQVTCursorPositionGuard() {
    if (FCursor) FCursor->RestorePosition(FPosition);
  }
  TQVTCursorPositionGuard(const TQVTCursorPositionGuard&) = delete;
  TQVTCursorPositionGuard& operator=(const TQVTCursorPositionGuard&) = delete;
  // Keeps the position the cursor has now.
  void Release() { FCursor = nullptr; }

 private:
  TQVTTableCursor* FCursor;
  TQVTCursorPosition FPosition;
};

}  // namespace qvt
