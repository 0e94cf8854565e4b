// TQVTDataSet: the dataset framework's record-buffer contract over one
// engine cursor, the common base of the table and query components.
//
// The dataset opens its database through its session (SetDBFlag), lets the
// subclass create the cursor (CreateHandle), and uses the cursor's record
// buffers as its own:
//
//   0                 BookmarkOffset   +6     +7 = RecordSize
//   | null flags,     | bookmark       | flag | calculated fields
//   | field values    | (TQVTPageItemID)      | (CalcFieldsSize bytes)
//
// so a record the cursor reads is the record the fields see: every field of
// a common type is read in place (GetFieldLayout), with no copy and no
// conversion per row. The bookmark the framework keeps is the 6-byte record
// identifier plus its flag byte (7 bytes).
//
// Navigation, bookmarks, record numbers, filters (the filter text is parsed
// and applied by the cursor; OnFilterRecord runs as the cursor's per-record
// callback), Locate and the key buffers of key search and ranges all go to
// the cursor. Dates and times cross as the framework's native forms: a date
// is the same day number, a time the same milliseconds, a date-time the
// milliseconds since the start of year 1.
//
// The database is held (SetDBFlag bit 0) from the open of the cursor to its
// close; the session lock is taken while it is released.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/adv_defs.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_def.h"
#include "engine/meta/index_def.h"
#include "engine/session/cursor.h"
#include "engine/session/local_blob_stream.h"
#include "engine/types/search_condition.h"
#include "engine/types/variant.h"
#include "platform/data/dataset.h"

namespace qvt {

class TQVTDatabase;
class TQVTSession;

// The six key buffers of key search and ranges.
enum TQVTKeyIndex : uint8_t {
  kiLookup,
  kiRangeStart,
  kiRangeEnd,
  kiCurRangeStart,
  kiCurRangeEnd,
  kiSave,
};
inline constexpr int kQVTKeyBufferCount = 6;

class TQVTDataSet : public TDataSet {
 public:
  TQVTDataSet();
  ~TQVTDataSet() override;

  // --- properties ---
  // The cursor while open: an external one (projection, query results) or
  // the dataset's own.
  TQVTCursor* Handle() const {
    return FExternalHandle != nullptr ? FExternalHandle : FHandle.get();
  }
  TQVTDatabase* Database() const { return FDatabase; }
  // The database's session, else the session of SessionName, else the
  // default session.
  TQVTSession* DBSession() const;
  const std::string& DatabaseName() const { return FDatabaseName; }
  // "MEMORY" (any letter case) puts the dataset on the memory database.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool InMemory() const { return FInMemory; }
  // True sets DatabaseName to "MEMORY".
  void SetInMemory(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool StoreDefs = false;
  const std::string& CurrentVersion() const;
  int32_t KeySize() const { return FKeySize; }
  int32_t IndexFieldCount() const { return static_cast<int32_t>(FIndexFieldMap.size()); }
  // For each field of the current index, its number in the cursor's field
  // definitions + 1.
  const std::vector<uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }

  TQVTAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
  TQVTAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
  TQVTAdvFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
  TQVTAdvIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }
  const TQVTFieldDefs& QVTFieldDefs() const { return FQVTFieldDefs; }
  const TQVTIndexDefs& QVTIndexDefs() const { return FQVTIndexDefs; }
  TQVTConstraintDefs& QVTConstraintDefs() { return FQVTConstraintDefs; }

  // --- filters and search ---
  void ActivateFilters();
  void DeactivateFilters();
  void SetFilterData(const std::string& Text, TFilterOptions Options);
  bool Locate(const std::string& KeyFields, const TKeyValues& KeyValues,
              TLocateOptions Options) override;
  bool IsDistinctApplied() const { return Handle() != nullptr && Handle()->IsDistinctApplied(); }
  // The owner's per-record filter, called by the table object for every
  // candidate record while OnFilterRecord is set.
  bool InternalFilterRecord(const uint8_t* Buffer);

  // --- values by field number ---
  // FieldNo counts in the cursor's visible fields (with DirectAccess: in all
  // fields) of the current state's record. BLOB fields are read and written
  // whole through the BLOB stream of the field that shows them.
  void GetFieldValue(TQVTVariant& Value, int32_t FieldNo, bool DirectAccess = false);
  void SetFieldValue(TQVTVariant& Value, int32_t FieldNo, bool DirectAccess = false);
  using TDataSet::SetFieldValue;
  // Copies field SrcFieldNo of this dataset's current record (in all fields
  // with UseDirectFieldAccess, else visible) into visible field DestFieldNo
  // of DestDataSet's current record, through the cursors.
  void CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo,
                      TQVTDataSet& DestDataSet);
  // The filter of an SQL operator (not owned; nil removes it).
  void SetSQLFilter(TQVTSearchExpression* FilterExpr);
  // Applies a projection (field names and aliases) and reopens over it; on
  // failure the dataset reopens without it and the failure passes on.
  void ApplyProjection(const std::vector<std::string>& FieldNamesList,
                       const std::vector<std::string>& AliasList);

  // --- the database ---
  TQVTDatabase* OpenDatabase();
  void CloseDatabase(TQVTDatabase* Database);
  void GetDatabaseNameList(std::vector<std::string>& List) const;
  // Closes the dataset (the query component also releases its statement).
  virtual void Disconnect() { Close(); }
  // Bit 0: the database is held for this dataset.
  virtual void SetDBFlag(int Flag, bool Value);
  bool DBFlag(int Flag) const { return (FDBFlags & (1u << Flag)) != 0; }
  // Query datasets close before tables when their database closes.
  virtual bool IsQuery() const { return false; }

  void SetActive(bool Value) override;
  void UpdateIndexDefs() override;

  // --- BLOB streams (blob_stream.h) ---
  // The engine stream of BLOB field Field of the current state's record
  // (owned by the cursor), or nil when the record cannot be read. Write modes
  // outside edit and insert raise 10111.
  TQVTLocalBLOBStream* CreateEngineBlobStream(TField& Field, TBlobStreamMode Mode);
  // A BLOB stream of Field was released: its engine streams are closed
  // (a written value goes into the record buffer) and, when Modified, the
  // field change is sent (an exception from a handler goes to the
  // application's handler).
  void BlobStreamReleased(TField& Field, bool Modified);

 protected:
  // The subclass makes and opens its cursor (on Database()->Handle()).
  virtual std::unique_ptr<TQVTCursor> CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  // After the open (the table component synchronises master ranges here).
  virtual void AfterOpenCursor() {}
  // A cursor supplied from outside; not freed by the dataset.
  void SetExternalHandle(TQVTCursor* Cursor) { FExternalHandle = Cursor; }

  // --- key buffers (the table component builds key search on these) ---
  uint8_t* KeyBuffer(TQVTKeyIndex Index) const { return FKeyBuffers[Index]; }
  // The key buffer the key-entry state edits.
  uint8_t* EditedKeyBuffer() const { return FKeyBuffer; }
  // Enters key-entry state on key buffer Index (cleared first when Clear).
  void EditKeyBuffer(TQVTKeyIndex Index, bool Clear);
  // Leaves key-entry state (keeps the key).
  void EndKeyEdit();
  // Searches the current index for key buffer Index over its first
  // FieldCount fields; found: the dataset moves there.
  bool GotoKeyBuffer(TQVTKeyIndex Index, int32_t FieldCount, TQVTSearchCondition Condition);
  // The nearest record at or after key buffer Index.
  void GotoNearestKeyBuffer(TQVTKeyIndex Index, int32_t FieldCount);
  // Restricts the cursor to the keys between the current range buffers.
  void ApplyCursorRange(int32_t StartFieldCount, int32_t EndFieldCount, bool StartExclusive,
                        bool EndExclusive);
  void ResetCursorRange();
  // Orders the cursor by the index Name (empty: natural order): the range
  // goes, the position is kept, the index field map follows.
  void SetCursorIndex(const std::string& Name);

  // --- the framework's contract ---
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return Handle() != nullptr; }
  void InternalInitFieldDefs() override;
  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& Buffer) override;
  int GetRecordSize() override;
  void InternalInitRecord(uint8_t* Buffer) override;
  void InitRecord(uint8_t* Buffer) override;
  TGetResult GetRecord(uint8_t* Buffer, TGetMode GetMode, bool DoCheck) override;
  bool GetCurrentRecord(uint8_t* Buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void GetBookmarkData(const uint8_t* Buffer, uint8_t* Data) override;
  void SetBookmarkData(uint8_t* Buffer, const uint8_t* Data) override;
  TBookmarkFlag GetBookmarkFlag(const uint8_t* Buffer) override;
  void SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Value) override;
  void InternalGotoBookmark(const uint8_t* Bookmark) override;
  void InternalSetToRecord(uint8_t* Buffer) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  bool GetFieldLayout(const TField& Field, TFieldLayout& Layout) override;
  bool GetFieldData(const TField& Field, void* Buffer) override;
  void SetFieldData(TField& Field, const void* Buffer) override;
  uint8_t* GetStateRecordBuffer(TDataSetState State) const override;
  bool GetCanModify() override;
  bool GetIsIndexField(const TField& Field) override;
  void InternalRefresh() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(uint8_t* Buffer, bool Append) override;
  bool LocateRecord(const std::string& KeyFields, const TKeyValues& KeyValues,
                    TLocateOptions Options, bool SyncCursor) override;
  std::unique_ptr<IRecordFilter> CreateRecordFilter() override;
  // Write modes on a read-only dataset raise 10107.
  std::unique_ptr<TBlobStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField& Field) override;
  void BeforeDestruction() override;

 public:
  // Bookmark comparison and validity through the cursor.
  int CompareBookmarks(const TBookmark& Left, const TBookmark& Right) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;

 private:
  TQVTCursor& Cursor(int32_t NilCode) const;
  // The cursor's field definition shown as visible field FieldNo (1-based).
  const TQVTFieldDef* FieldDefOf(int32_t FieldNo, int32_t& TableFieldNo) const;
  void BuildIndexFieldMap();
  void FreeEditCopy();
  void FreeKeyBuffers();
  void AllocateKeyBuffers();
  // Raises EQVTEngineError for a negative outcome of the cursor.
  void CheckCursorError();

  std::unique_ptr<TQVTCursor> FHandle;
  TQVTCursor* FExternalHandle = nullptr;  // not owned
  std::string FSessionName;
  std::vector<uint16_t> FIndexFieldMap;
  int32_t FKeySize = 0;
  uint32_t FDBFlags = 0;
  TQVTDatabase* FDatabase = nullptr;  // held through the session while DBFlag(0)
  std::string FDatabaseName;
  bool FInMemory = false;
  bool FReadOnly = false;
  // Copy of the record when editing began (memory manager block).
  uint8_t* FEditRecordBuffer = nullptr;
  TQVTConstraintDefs FQVTConstraintDefs;
  TQVTFieldDefs FQVTFieldDefs;
  TQVTIndexDefs FQVTIndexDefs;
  TQVTAdvFieldDefs FAdvFieldDefs;
  TQVTAdvIndexDefs FAdvIndexDefs;
  TQVTAdvFieldDefs FRestructureFieldDefs;
  TQVTAdvIndexDefs FRestructureIndexDefs;
  std::array<uint8_t*, kQVTKeyBufferCount> FKeyBuffers{};  // memory manager blocks
  uint8_t* FKeyBuffer = nullptr;                           // one of FKeyBuffers
  TDataSetState FStateBeforeKeyEdit = dsBrowse;
  bool FIsRefreshing = false;
};

}  // namespace qvt
