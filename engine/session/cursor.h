// The cursor: one open view of one table through one engine session.
//
// A cursor holds the position and the current record buffer, the index order
// in use, the range, the filters, a distinct restriction and a column
// projection. It does not walk records itself: the table object
// (engine/table) does, reading the cursor's fields (TQVTCursorFields) and
// writing its position back. The cursor keeps the record-buffer geometry,
// decides what the table object sees, and routes the table-level operations
// (create, delete, empty, rename, indexes) to the database and table objects
// of its session.
//
// Record buffer (RecordBufferSize bytes):
//
//   0                    FieldValuesOffset          BookmarkOffset  +6    +7 = RecordSize
//   | null flags (1 bit   | field values at their    | bookmark     | flag | owner's
//   | per field, set =    | memory offsets           | (PageNo i32, |      | calculated
//   | null)               |                          |  ItemNo u16) |      | fields
//
// A key buffer is the same layout up to and including the bookmark
// (KeyBufferSize bytes).
//
// Position states (the table object moves the cursor between them):
//
//              InternalFirst                                  InternalLast
//                   |                                              |
//                   v                                              v
//   FirstPosition --GetRecordBuffer(grmNext)--> on CurrentRecordID <--(grmPrior)-- LastPosition
//        ^                                       |         |  SetRecNo, FindKey,  ^
//        +---------------grmPrior before start---+         |  Locate (found)      |
//                                                          +--grmNext past end----+
//
// FirstPosition and LastPosition are never both set; a failed Locate or
// FindKey leaves the position as it was.
//
// Buffers: the current and edit buffers are the cursor's own unless the
// owner points them at its own (SetCurrentRecordBuffer, SetEditRecordBuffer);
// range bounds stay the caller's.
//
// Locks: the database object's lock around table-level changes and opening
// and closing, the table object's lock around every read; database object
// first. A cursor belongs to one thread at a time, like its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compress/compression.h"
#include "engine/disk/lock_type.h"
#include "engine/file/crypto_password.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_def.h"
#include "engine/meta/index_def.h"
#include "engine/pages/index_position_cache.h"
#include "engine/session/local_blob_stream.h"
#include "engine/table/record_bitmap.h"
#include "engine/table/table_cursor.h"
#include "engine/table/table_data.h"
#include "engine/types/search_condition.h"
#include "engine/types/variant.h"

namespace qvt {

class TQVTBaseSession;
class TQVTCursor;
class TQVTLockingTable;
class TQVTDatabaseData;

// What the cursor needs of the expression parser (engine/sql implements it
// and installs it with SetCursorExpressionParser).
class TQVTCursorExpressionParser {
 public:
  virtual ~TQVTCursorExpressionParser() = default;
  // A filter over Cursor's fields.
  virtual std::unique_ptr<TQVTSearchExpression> ParseForFilter(TQVTCursor& Cursor,
                                                               std::string_view FilterText,
                                                               bool CaseInsensitive,
                                                               bool PartialKey) = 0;
  // KeyFields (names split at ';') equal to KeyValues, one value per name.
  virtual std::unique_ptr<TQVTSearchExpression> ParseForLocate(
      TQVTCursor& Cursor, std::string_view KeyFields,
      const std::vector<const TQVTVariant*>& KeyValues, bool CaseInsensitive, bool PartialKey) = 0;
  // FieldName compared to Value by Operator (a TQVTDataOperator value).
  virtual std::unique_ptr<TQVTSearchExpression> ParseForIsAnyRecordMatchCondition(
      TQVTCursor& Cursor, std::string_view FieldName, uint8_t Operator,
      const TQVTVariant& Value) = 0;
};
// Installs the parser of the process (not owned; nil removes it).
void SetCursorExpressionParser(TQVTCursorExpressionParser* Parser);
TQVTCursorExpressionParser* CursorExpressionParser();

class TQVTCursor : public TQVTTableCursor {
 public:
  // Closed, natural order, no restrictions. Session is not owned.
  explicit TQVTCursor(TQVTBaseSession* Session = nullptr);
  // Closes the table (errors are not raised).
  ~TQVTCursor() override;
  TQVTCursor(const TQVTCursor&) = delete;
  TQVTCursor& operator=(const TQVTCursor&) = delete;

  // --- TQVTTableCursor -----------------------------------------------------------------
  // The session's change-list key (-2 without a session).
  int32_t SessionID() const override;
  const TQVTFieldDefs& FieldDefs() const override { return FFieldDefs; }
  // Under the table object's lock, one step in the cursor's order into the
  // current record buffer.
  TQVTGetRecordResult GetRecordBuffer(TQVTGetRecordMode Mode) override;
  TQVTCursorFields& CursorFields() override { return FFields; }
  bool InTransaction() const override;
  // A zeroed record buffer from the engine memory manager.
  uint8_t* AllocateRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& Buffer) override;

  // --- the table as a whole -----------------------------------------------------------------
  // Creates the table of TableName, replacing a table of that name (the
  // component's create asks for that); the cursor is closed afterwards.
  // 20151 when no table object can be made.
  void CreateTable(const TQVTFieldDefs& FieldDefs, const TQVTIndexDefs& IndexDefs,
                   const TQVTConstraintDefs& ConstraintDefs);
  // 20132 / 10027; the session's sequence values of the table's fields go.
  void DeleteTable();
  // 20133 / 10073.
  void EmptyTable();
  // 20134; 30451 a table of the new name exists (other than a change of
  // letter case); 30452 the same name; 10151.
  void RenameTable(std::string_view NewTableName);

  // --- opening and closing --------------------------------------------------------------
  // Opens TableName: the table object is found or made (a file database
  // makes it; on the memory and temporary databases a missing table raises
  // 10028 unless in design mode, where it is created from the definitions).
  // A failed open frees a table object it made. Then InternalInitFieldDefs
  // is the owner's call.
  void OpenTableByFieldDefs(const TQVTFieldDefs* FieldDefs = nullptr,
                            const TQVTIndexDefs* IndexDefs = nullptr,
                            const TQVTConstraintDefs* ConstraintDefs = nullptr);
  // OpenTableByFieldDefs and InternalInitFieldDefs.
  void OpenTable();
  // Opens the given table object directly (index builds) and runs
  // InternalInitFieldDefs. REQUIRES: TableData is registered with its
  // database object.
  void OpenTable(TQVTTableData* TableData);
  // Copies of the table's definitions and the buffer geometry; allocates the
  // cursor's own buffers.
  void InternalInitFieldDefs();
  void CloseTable();

  void LockTableData();    // 10260 without a table object
  void UnlockTableData();  // 10261
  // A table lock of the session (by its lock-protocol ID) on a table object
  // that locks between sessions; true at once on the others. 20221 / 20222
  // without a table object.
  bool LockTable(TQVTLockType LockType, int32_t TryCount, int32_t Delay, bool AllowXIRWAfterSIRW);
  bool UnlockTable(TQVTLockType LockType, bool IgnoreIfNoLock);

  // --- fields and indexes ------------------------------------------------------------------
  // Open: the table object's RenameField. Closed: renames the definition in
  // FieldDefs (30345 unknown, 30346 taken).
  void RenameField(std::string_view FieldName, std::string_view NewFieldName);
  const TQVTIndexDefs& GetIndexDefs();
  void AddIndex(TQVTIndexDef& IndexDef);    // 20022 when the name exists
  void DeleteIndex(std::string_view Name);  // 20021 when there is none
  void DeleteAllIndexes();
  std::string FindOrCreateIndex(std::vector<std::string> FieldNamesList,
                                const std::vector<std::string>& AscDescList,
                                const std::vector<std::string>& CaseSensitivityList,
                                bool& IsCreated);
  bool IndexExists(std::vector<std::string> FieldNamesList,
                   const std::vector<std::string>& AscDescList,
                   const std::vector<std::string>& CaseSensitivityList);
  // The order of the index of that name; empty or unknown: natural order.
  void SetIndexName(std::string_view Value);

  // --- records ---------------------------------------------------------------------------------
  // All fields null, the rest zero; defaults (this session's) in insert mode
  // unless the cursor is temporary.
  void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode);
  uint8_t* AllocateKeyRecordBuffer();
  void InternalInitKeyBuffer(uint8_t* Buffer);
  void ClearStringFieldsGarbage(uint8_t* RecordBuffer);

  // --- navigation -------------------------------------------------------------------------------
  int64_t GetRecordCount();
  void SetRecNo(int64_t Value);
  // -1 off a record.
  int64_t GetRecNo();
  void InternalFirst();
  void InternalLast();
  // -1, 0 or 1: the current index's order, then record IDs.
  int32_t CompareRecordsOrder(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2);
  // The bookmark of the current record buffer.
  TQVTPageItemID Bookmark() const;
  // Positions on the record of Bookmark and reads it; false (position kept)
  // when it is gone or outside the view.
  bool GotoBookmark(TQVTPageItemID Bookmark);

  // --- restrictions and search ----------------------------------------------------------------
  void ApplyRange(const uint8_t* StartBuffer, const uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                  int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive);
  void ResetRange();
  void ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                     const std::vector<std::string>& AscDescList,
                     const std::vector<std::string>& CaseSensitivityList);
  // The parsed filter text (20505 without a parser).
  void ActivateFilters(std::string_view FilterText, bool CaseInsensitive, bool PartialKey);
  // An expression as filter (owned).
  void ActivateFilterExpression(std::unique_ptr<TQVTSearchExpression> Expression);
  void DeactivateFilters();
  // The owner's per-record callback (none: no callback filter).
  void SetFilterRecord(TQVTFilterRecordFunc FilterRecord, void* Dataset);
  // An SQL operator's filter (not owned).
  void SetSQLFilter(TQVTSearchExpression* FilterExpr);
  // The first record of the view that passes Expression; found: the cursor
  // stands on it with its buffer read; else the position is kept.
  bool Locate(TQVTSearchExpression* Expression);
  // KeyFields equal to KeyValues, through the parser (20505 without one).
  bool Locate(std::string_view KeyFields, const std::vector<const TQVTVariant*>& KeyValues,
              bool CaseInsensitive, bool PartialKey);
  // Locates the first record whose FieldName compares to Value by Operator
  // (a TQVTDataOperator value), through the parser (20505 without one).
  bool IsAnyRecordMatchCondition(std::string_view FieldName, uint8_t Operator,
                                 const TQVTVariant& Value);
  // The key buffer (KeyBuffer, KeyFieldCount fields) searched in the current
  // index; found: the cursor stands on the record (buffer not read).
  bool FindKey(TQVTSearchCondition SearchCondition);
  // The first record whose key is at least the key buffer, read into the
  // current buffer; none: the cursor stands after the last record.
  bool FindNearest();
  void SetKeyFieldCount(int32_t Value) { FFields.KeyFieldCount = Value; }
  void DisableRecordBitmap();
  // Only the named fields are visible, under their aliases (10321, 10322,
  // 10323).
  void ApplyProjection(const std::vector<std::string>& FieldNamesList,
                       const std::vector<std::string>& AliasList);
  int64_t LastAutoincValue(int32_t FieldNo);

  bool IsIndexApplied() const { return FFields.IndexID != -1; }
  bool IsDistinctApplied() const { return FFields.IsDistinctApplied(); }
  bool IsFilterApplied() const { return FFields.IsFilterApplied(); }
  bool IsRangeApplied() const { return FFields.IsRangeApplied(); }
  bool IsViewRestricted() const { return FFields.IsViewRestricted(); }

  // --- field access -----------------------------------------------------------------------------
  // The number of the field of that name in FieldDefs (20507 none).
  int32_t FieldNoByName(std::string_view FieldName) const;
  // The value of field FieldNo (of FieldDefs) in Buffer (the current record
  // buffer by default); a null field gives a null of the field's type.
  // 20506 for an unknown number. BLOB fields go through the BLOB streams.
  void GetFieldValue(int32_t FieldNo, TQVTVariant& Value, const uint8_t* Buffer = nullptr) const;
  void GetFieldValue(std::string_view FieldName, TQVTVariant& Value,
                     const uint8_t* Buffer = nullptr) const;
  // Writes Value (cast to the field's type; null clears the field).
  void SetFieldValue(int32_t FieldNo, const TQVTVariant& Value, uint8_t* Buffer = nullptr);
  void SetFieldValue(std::string_view FieldName, const TQVTVariant& Value,
                     uint8_t* Buffer = nullptr);
  // Writes the 8-bit Text converted to the field's type, as SetFieldValue of
  // a bftVarchar variant holding Text does (without the variants): the text
  // ends at a zero character; an empty one makes the field null; one that
  // does not convert raises the conversion's error and leaves the field as
  // it was. Not for BLOB fields, which go through the BLOB streams.
  void SetFieldText(int32_t FieldNo, std::string_view Text, uint8_t* Buffer = nullptr);

  // --- field data for the owner (cursor_edit.cpp) -------------------------------------
  // The platform's buffer form of a field (FieldNo counts in VisibleFieldDefs
  // and is translated through FieldNoReference), by declared type:
  //   aftShortint           16-bit signed, sign-extended (written back: low byte)
  //   aftByte               16-bit unsigned, zero-extended (low byte)
  //   aftCardinal           64-bit signed, high half zero (low 32 bits)
  //   aftAutoIncShortint,   32-bit, sign-extended (signed types) or zero-
  //   ...Smallint, ...Byte, extended (unsigned types); written back as the
  //   ...Word               low bytes
  //   aftSingle, aftExtended  64-bit float
  //   other non-BLOB types  the bytes of the record field (its memory size);
  //                         text written back is cut at a character boundary
  //                         and keeps its terminator
  //   BLOB types            nothing (the owner uses BLOB streams)
  // The bytes a platform buffer of the field needs (0 for BLOB fields);
  // 10005 for an unknown visible number, 10000 for a bad reference.
  int32_t GetFieldDataSize(int32_t FieldNo) const;
  // Reads the field of RecordBuffer (nil: the current record buffer) into
  // Buffer (nil: only the answer). False for a null field, which leaves
  // Buffer untouched, except with Settings().ReadNullStringsAsEmpty for text
  // (aftChar to aftWideString) and aftMemo to aftGuid: true, and a non-BLOB
  // buffer zero-filled. 10005 / 10000 bad numbers, 10001 no record buffer,
  // 10002 a field outside the record.
  bool GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer = nullptr) const;
  // Writes Buffer into the field of RecordBuffer (nil: the current buffer).
  // Null, and nothing else written, when Buffer is nil, or the field is
  // 8-bit text or aftGuid and Buffer starts with a zero character, or wide
  // text starting with a zero 16-bit character (an empty string is null).
  // 10006 / 10004 bad numbers, 10003 no record buffer.
  void SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer = nullptr);
  // The field of the current record buffer as a variant of the field's
  // storage type (null when the field is null). FieldNo counts in FieldDefs
  // with DirectAccess (20191), else in VisibleFieldDefs (10317).
  void GetFieldValue(TQVTVariant& Value, int32_t FieldNo, bool DirectAccess) const;
  // Writes Value (cast to the field's storage type, text cut at a character
  // boundary with its terminator; null sets the null flag) into RecordBuffer
  // (nil: the current buffer). 20192 direct, 20193 visible numbers.
  void SetFieldValue(const TQVTVariant& Value, int32_t FieldNo, bool DirectAccess,
                     uint8_t* RecordBuffer = nullptr);
  // Copies field SrcFieldNo of this cursor's current record (in FieldDefs
  // with DirectAccess, else visible; 10501) into visible field DestFieldNo
  // (10502) of DestCursor's current record: null as null; equal storage
  // type and size as bytes; BLOB to BLOB as the stored form, without
  // decoding; anything else through a variant (a BLOB read or written
  // through the table objects' BLOB operations).
  void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                      TQVTCursor& DestCursor);

  // --- edit cycle (cursor_edit.cpp) --------------------------------------------------------
  // Outcomes go to ErrorCode (and ErrorMessage for -8), never raised:
  //    0 done                         -7 delete: deleted by another session
  //   -1 insert failed                -8 constraint or preparation failure
  //   -2 update failed                -9 edit of a temporary table
  //   -3 delete failed               -10 delete on a temporary table
  //   -4 update: changed by another  -12 record lock not obtained
  //   -5 delete: changed by another  -13 table lock not obtained
  //   -6 update: deleted by another
  // Other failures raise. Every step runs under the table object's lock; a
  // retry never sleeps holding it (or the database object's lock).
  //
  // Multi-user session on a shared (disk) table:
  //
  //   browse --InternalEdit: table lock ltSIRW (ltXIRW in a transaction),
  //     |      record lock, re-read equal to the buffer--> editing (both held)
  //     |                                                 |  InternalPost(false):
  //     |                                                 |    ltRW (ltXIRW) for
  //     |                                                 |    the write, re-read,
  //     |                                                 |    update; locks go
  //     |                                                 |    (kept on -8)
  //     |                                                 |  InternalCancel(false):
  //     |                                                 v    locks go
  //     +--InternalDelete: ltRW (ltXIRW) + record lock for the delete only
  //     +--InternalInsert, InternalPost(true): ltRW (ltXIRW) for the write
  //   ltXIRW stays until the transaction ends. Single-user sessions and other
  //   tables take no locks.
  //
  // The owner keeps in EditRecordBuffer the record as it was when the edit
  // began (InternalEdit copies it there while the cursor's own edit buffer is
  // in use); post compares the stored record with it.
  // Nothing (the owner initialises the buffer with InternalInitRecord).
  void InternalInsert() {}
  // Edit of the record of the current buffer's bookmark (it becomes
  // CurrentRecordID). -9, -13, -12, -6, -4.
  void InternalEdit();
  // Posts the current buffer: inserting, auto-increment values are drawn;
  // write-mode BLOB streams are closed into the buffer, constraints checked
  // (-8, the message in ErrorMessage); inserting, the record is
  // inserted (-1) and its ID written as the buffer's bookmark with flag 3;
  // updating, the stored record must still equal EditRecordBuffer (-6, -4),
  // then it is updated (-2). -13 when the write lock is not had.
  void InternalPost(bool ToInsert);
  // Deletes the record of the current buffer's bookmark when the stored record
  // still equals the buffer (-7, -5, -3, -10, -12, -13).
  void InternalDelete();
  // Closes the write-mode BLOB streams, drops BLOB data the edit wrote (an
  // insert's BLOB fields are cleared) and releases an edit's locks.
  void InternalCancel(bool ToInsert);
  // Whether another session holds the record lock of the current buffer's
  // record (false for tables without record locks).
  bool IsRecordLocked();
  // Batch-update mode (outside a transaction only): posts keep their page
  // changes until EndBatchUpdate applies or CancelBatchUpdate drops them.
  // Memory tables apply every change at once and keep it (not transactional).
  void BeginBatchUpdate();
  void EndBatchUpdate();
  // Inside a transaction the batch's changes share the transaction's change
  // list: 20508, and the batch stays on (a rollback drops both).
  void CancelBatchUpdate();
  // The constraints of the current buffer against EditRecordBuffer, unique
  // keys included, without raising (10123 without a constraint manager).
  bool CheckConstraints(bool ToInsert);

  // --- BLOB streams (cursor_edit.cpp) --------------------------------------------------------
  // A stream over the BLOB field FieldNo (visible) of the current record,
  // owned by the cursor (valid until its field is closed). A multi-user
  // session on a shared table reads under ltS and, when neither inserting
  // nor editing and no stream is open, re-reads the record first (nil when
  // the lock or the re-read fails). 10113 closed, 10110 bad number, 10115 a
  // second write-mode stream on the field, 10114 no stream made.
  TQVTLocalBLOBStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                TQVTBLOBOpenMode OpenMode,
                                                bool CanDoGetRecordBuffer = true);
  // Closes every stream of visible field FieldNo in list order: write-mode
  // streams write their value into the current buffer first; the owner's
  // wrapper is told, then the stream freed. 10119 closed, 10118 bad number.
  void InternalCloseBLOB(int32_t FieldNo);
  // Closes the fields of every stream (only of write-mode streams with
  // WriteOnly) as InternalCloseBLOB does.
  void ClearBLOBStreams(bool WriteOnly);
  const std::vector<std::unique_ptr<TQVTLocalBLOBStream>>& BLOBStreams() const {
    return FBLOBStreams;
  }

  // --- properties
  // -----------------------------------------------------------------------------------
  TQVTBaseSession* Session() const { return FSession; }
  void SetSession(TQVTBaseSession* Value) { FSession = Value; }
  TQVTTableData* TableData() const { return FTableData; }
  TQVTDatabaseData* DatabaseData() const { return FDatabaseData; }
  const std::string& TableName() const { return FFields.TableName; }
  void SetTableName(std::string_view Value) { FFields.TableName = Value; }
  const std::string& IndexName() const { return FIndexName; }
  int32_t IndexID() const { return FFields.IndexID; }
  bool IsOpen() const { return FIsOpen; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FFields.Exclusive; }
  void SetExclusive(bool Value) { FFields.Exclusive = Value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  bool Temporary() const { return FFields.Temporary; }
  void SetTemporary(bool Value) { FFields.Temporary = Value; }
  // A temporary table this cursor creates never spills to a file.
  bool DisableTempFiles() const { return FFields.DisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FFields.DisableTempFiles = Value; }
  bool IsDesignMode() const { return FIsDesignMode; }
  void SetIsDesignMode(bool Value) { FIsDesignMode = Value; }
  bool IsRepairing() const { return FIsRepairing; }
  void SetIsRepairing(bool Value) { FIsRepairing = Value; }
  bool InBatchUpdate() const { return FFields.BatchUpdate; }
  TQVTPassword& Password() { return FPassword; }
  TQVTCompression& BLOBCompression() { return FBLOBCompression; }
  const TQVTFieldDefs& VisibleFieldDefs() const { return FVisibleFieldDefs; }
  const TQVTIndexDefs& IndexDefs() const { return FIndexDefs; }
  const TQVTConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }
  TQVTRecordBitmap* RecordBitmap() const { return FRecordBitmap.get(); }
  TQVTIndexPositionCache& IndexPositionCache() { return FIndexPositionCache; }
  TQVTSearchExpression* FilterExpression() const { return FFilterExpression.get(); }
  TQVTSearchExpression* SQLFilterExpression() const { return FFields.SQLFilterExpression; }
  int32_t DistinctFieldCount() const { return FFields.DistinctFieldCount; }

  int32_t RecordBufferSize() const { return FFields.RecordBufferSize; }
  int32_t RecordSize() const { return FFields.RecordSize; }
  int32_t FieldValuesOffset() const { return FFields.FieldValuesOffset; }
  int32_t CalculatedFieldsOffset() const { return FCalculatedFieldsOffset; }
  int32_t BookmarkOffset() const { return FFields.BookmarkOffset; }
  int32_t KeyOffset() const { return FKeyOffset; }
  int32_t KeyBufferSize() const { return FFields.KeyBufferSize; }
  // The owner's calculated-field area, added to RecordBufferSize by the next
  // InternalInitFieldDefs.
  void SetCalculatedFieldsSize(int32_t Value) { FCalculatedFieldsSize = Value; }

  uint8_t* CurrentRecordBuffer() const override { return FFields.CurrentRecordBuffer; }
  void SetCurrentRecordBuffer(uint8_t* Value) { FFields.CurrentRecordBuffer = Value; }
  void SetEditRecordBuffer(uint8_t* Value) { FFields.EditRecordBuffer = Value; }
  uint8_t* EditRecordBufferForWrite() const { return FFields.EditRecordBuffer; }
  uint8_t* KeyBuffer() const { return FFields.KeyBuffer; }
  int32_t KeyFieldCount() const { return FFields.KeyFieldCount; }

  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  // The session's database object (connecting an unconnected session);
  // 20503 without a session.
  TQVTDatabaseData& TakeDatabaseData();
  TQVTTableData& OpenTableData(int32_t Code) const;
  void RefreshDefinitions();
  // Steps shared by the openings once the table object opened the table.
  void AttachOpenedTable(TQVTTableData* Table);
  // Replaces names that are only visible (projected or aliased) by the
  // names of their fields.
  void MapVisibleNames(std::vector<std::string>& FieldNamesList) const;
  void FreeOwnBuffers();
  // Writes the current record's identifier as the bookmark of the current
  // record buffer (after a successful read).
  void StampBookmark();
  uint8_t* BufferOr(const uint8_t* Buffer) const;
  const TQVTFieldDef& FieldOf(int32_t FieldNo) const;

  // --- edit cycle helpers (cursor_edit.cpp)
  // The number in FieldDefs of visible field FieldNo (VisibleCode when it is
  // not visible, RefCode when its reference is outside FieldDefs).
  int32_t VisibleToFieldNo(int32_t FieldNo, int32_t VisibleCode, int32_t RefCode) const;
  // The table object and the lock interface of a multi-user session's
  // shared table (nil otherwise).
  TQVTLockingTable* SharedLockingTable() const;
  bool IsFileTable() const;
  // LockTable one try at a time, Retry.Tries times, the table and database
  // object's locks released while it sleeps Retry.DelayMs between tries.
  bool LockTableInShortTries(TQVTLockType LockType, int32_t Tries, int32_t DelayMs);
  // Reads the stored record RecordID into Buffer, whatever the view's
  // restrictions; the position and the current buffer stay as they are.
  bool ReReadRecord(TQVTPageItemID RecordID, uint8_t* Buffer);
  // The post and delete bodies.
  void PostBody(bool ToInsert);
  void DeleteBody();
  // Releases the record and table locks an edit took (nothing when none).
  void ReleaseEditLocks();
  // Closes every stream of field FieldNo (of FieldDefs).
  void CloseBLOBField(int32_t FieldNo);
  // Frees every stream without writing (the table is closing).
  void DiscardBLOBStreams();
  void CopyBLOBField(int32_t SrcFieldNo, int32_t DestFieldNo, TQVTCursor& DestCursor);

  TQVTCursorFields FFields;
  bool FSettingProjection = false;
  std::string FIndexName;
  bool FReadOnly = false;
  bool FInMemory = false;
  // Not owned.
  TQVTBaseSession* FSession;
  bool FIsOpen = false;
  TQVTPassword FPassword;
  TQVTConstraintDefs FConstraintDefs;
  TQVTCompression FBLOBCompression;
  TQVTFieldDefs FFieldDefs;
  TQVTFieldDefs FVisibleFieldDefs;
  TQVTIndexDefs FIndexDefs;
  std::unique_ptr<TQVTRecordBitmap> FRecordBitmap;
  TQVTIndexPositionCache FIndexPositionCache;
  bool FIsRepairing = false;
  int32_t FErrorCode = 0;
  std::string FErrorMessage;
  bool FIsDesignMode = false;
  int32_t FKeyOffset = 0;
  int32_t FCalculatedFieldsOffset = 0;
  int32_t FCalculatedFieldsSize = 0;
  std::unique_ptr<TQVTSearchExpression> FFilterExpression;
  // Not owned: the table object and database object of the open table.
  TQVTTableData* FTableData = nullptr;
  TQVTDatabaseData* FDatabaseData = nullptr;
  // The cursor's own buffers (memory manager blocks), nil when not made.
  uint8_t* FOwnCurrentBuffer = nullptr;
  uint8_t* FOwnEditBuffer = nullptr;
  uint8_t* FOwnKeyBuffer = nullptr;
  // The open BLOB streams of the current record.
  std::vector<std::unique_ptr<TQVTLocalBLOBStream>> FBLOBStreams;
  // The locks InternalEdit holds until post or cancel.
  bool FEditTableLocked = false;
  TQVTLockType FEditTableLockType = ltSIRW;
  bool FEditRecordLocked = false;
  TQVTPageItemID FEditRecordID;
};

}  // namespace qvt
