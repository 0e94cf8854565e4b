// What the index code needs from the table object and from a cursor.
//
// The index manager (index_manager.h), the record indexes and the record key
// layout (record_key_ref.h) reach the table that owns them, and the cursor an
// edit comes from, only through these two faces. The table objects and the
// cursors of the engines implement them; tests implement them over records
// kept in memory.
//
// Everything here runs under the lock of the database object that owns the
// table.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/page_item_id.h"
#include "engine/index/navigation_info.h"

namespace qvt {

class TQVTBaseFieldManager;
class TQVTBaseRecordManager;
class TQVTFieldDefs;
class TQVTPageManager;
class TQVTIndexCursor;

// The table object as its index manager and indexes see it.
class TQVTIndexTable {
 public:
  virtual ~TQVTIndexTable() = default;

  // The table's field manager; nil while the table has none.
  virtual TQVTBaseFieldManager* FieldManager() const = 0;
  // The table's record manager; nil while the table has none.
  virtual TQVTBaseRecordManager* RecordManager() const = 0;
  // The page manager that holds the table's pages (and its permanent
  // indexes).
  virtual TQVTPageManager* PageManager() const = 0;
  // A new database-wide object identifier, from the table's database object.
  virtual int32_t GetNewObjectId() = 0;
  // A private cursor on this table in SessionID: physical order, no range,
  // filter or distinct restriction, standing before the first record, with
  // its own current record buffer. It is closed when the pointer is freed.
  virtual std::unique_ptr<TQVTIndexCursor> OpenPrivateCursor(int32_t SessionID) = 0;
};

// A cursor as index maintenance sees it. The record buffers are in the
// in-memory record layout and belong to the cursor's owner.
class TQVTIndexCursor {
 public:
  virtual ~TQVTIndexCursor() = default;

  // The cursor's session.
  virtual int32_t SessionID() const = 0;
  // The current record buffer (FCurrentRecordBuffer): the record being
  // inserted, the new values of an update, the record being deleted.
  virtual uint8_t* CurrentRecordBuffer() const = 0;
  // The copy of the record taken when editing began (FEditRecordBuffer): the
  // old values of an update.
  virtual const uint8_t* EditRecordBuffer() const = 0;
  // The identifier of the current record (CurrentRecordID).
  virtual TQVTPageItemID CurrentRecordID() const = 0;
  // The cursor's field definitions.
  virtual const TQVTFieldDefs& FieldDefs() const = 0;
  // One step in the cursor's order into the current record buffer (grmNext,
  // grmPrior or grmCurrent); the cursor's position follows the answer.
  virtual TQVTGetRecordResult GetRecordBuffer(TQVTGetRecordMode Mode) = 0;
};

}  // namespace qvt
