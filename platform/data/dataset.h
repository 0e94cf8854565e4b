// The generic dataset: states, the record-buffer ring, bookmarks, navigation,
// the edit cycle, fields, filters, Locate/Lookup and the events.
//
// A dataset implementation overrides the internal virtuals (the contract):
//   AllocRecordBuffer / FreeRecordBuffer / GetRecordSize    buffer geometry
//   InternalOpen / InternalClose / IsCursorOpen / InternalInitFieldDefs
//   GetRecord(Buffer, gmCurrent|gmNext|gmPrior, DoCheck)    fill one buffer
//   InternalFirst / InternalLast                            cursor to BOF/EOF
//   Get/SetBookmarkData, Get/SetBookmarkFlag, InternalGotoBookmark,
//   InternalSetToRecord                                     positions
//   InternalInitRecord, InternalEdit/Insert/Post/Cancel/Delete/AddRecord
//   GetFieldLayout (read fields in place) or GetFieldData/SetFieldData
// and the base drives everything else: which buffers hold which records, where
// the cursor must be before each call, the states and the events.
//
// An implementation's duties, in short:
//   InternalOpen: fill FieldDefs, CreateFields, BindFields(true),
//     SetBookmarkSize, SetCalcFieldsOffset (buffers then hold
//     GetRecordSize + bookmark + flag + CalcFieldsSize bytes, as it allocates).
//   GetRecord: move the cursor, fill the buffer, write its bookmark and flag
//     bfCurrent, call GetCalcFields(Buffer); while FilterActive(), skip the
//     records RecordPassesFilter(Buffer) rejects.
//   InternalPost/InternalDelete: store or remove the active buffer's record
//     (the flag and bookmark of an inserted buffer say where) and leave the
//     cursor on the stored record (on the next one after a delete).
//   Field values: describe each data field's bytes with GetFieldLayout, or
//     exchange native values through GetFieldData/SetFieldData.
//
// The ring. FBuffers holds BufferCount + 1 buffers; slots 0..FRecordCount-1
// hold consecutive records in display order, FActiveRecord is the current one,
// the slot after the last filled one is the spare that the next read goes
// into. FCurrentRecord is the slot whose record the implementation's cursor is
// on (-1: unknown; the base repositions with InternalSetToRecord first).
// Reading on past a full ring rotates slots (pointers only; no copy). The
// calculation buffer and the temporary buffers of Locate/Lookup are separate.
// FBrowseBuffer repeats the active slot's buffer while browsing (nullptr for
// an empty ring and in every other state) so that a field read while
// browsing is one load and one test; every change of the ring or of the
// state ends with SyncActiveBuffer, and debug builds check the copy on each
// read.
//
// States:
//
//     dsInactive --Open--> dsBrowse --Close--> dsInactive
//                            |  ^  ^
//               Edit         |  |  |  Post / Cancel
//          +-----------------+  |  +----------------+
//          v                    |                   |
//       dsEdit ---Post/Cancel---+     Insert/Append-+-> dsInsert
//
//   Temporary states, entered and left around one step (SetTempState /
//   RestoreState) from any open state: dsCalcFields (computing calculated
//   fields of a buffer), dsFilter (a filter handler or Locate looking at a
//   candidate buffer), dsInternalCalc; dsSetKey, dsNewValue, dsOldValue and
//   dsCurValue are entered by implementations that have such buffers
//   (GetStateRecordBuffer).
//
// Events: Before/After Open, Close, Insert, Edit, Post, Cancel, Delete,
// Scroll, Refresh; OnNewRecord, OnCalcFields, OnFilterRecord and the error
// events; data events go to the data sources (and their links) unless the
// controls are disabled.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/data_error.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/platform_variant.h"

namespace qvt {

class TDataSource;

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// The stream over one BLOB value that a dataset hands out. Releasing a write
// stream stores what was written into the record being edited.
class TBlobStream {
 public:
  virtual ~TBlobStream() = default;
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Origin: 0 from the start, 1 from the position, 2 from the end.
  virtual int64_t Seek(int64_t Offset, int Origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t NewSize) = 0;
};

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deDisabledStateChange,
};

enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncModes = uint8_t;

using TBookmark = std::vector<uint8_t>;
using TKeyValues = std::vector<TPlatformVariant>;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& Accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;

// A compiled filter text: tells whether the record of the dataset's current
// state buffer passes.
class IRecordFilter {
 public:
  virtual ~IRecordFilter() = default;
  virtual bool Accept(TDataSet& DataSet) = 0;
};
// Compiles filter text for a dataset (the expression layer installs one).
using TFilterTextCompiler =
    std::function<std::unique_ptr<IRecordFilter>(TDataSet&, const std::string&, TFilterOptions)>;
// Installs the process-wide compiler used by datasets that do not compile
// filter text themselves; an empty function removes it. Returns the previous.
TFilterTextCompiler SetFilterTextCompiler(TFilterTextCompiler Compiler);

class TDataSet : public TComponent {
 public:
  TDataSet();
  ~TDataSet() override;

  // --- open and close ---
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  virtual void SetActive(bool Value);
  TDataSetState State() const { return FState; }
  void CheckActive() const {
    if (!Active()) RaiseNotActive();
  }
  void CheckInactive() const;

  // --- navigation ---
  void First();
  void Last();
  void Next();  // MoveBy(1)
  void Prior() { MoveBy(-1); }
  int MoveBy(int Distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return Active() && FRecordCount == 0 && FState != dsInsert; }
  void Refresh();
  void Resync(TResyncModes Mode);
  // Sends deCheckBrowseMode, then posts or cancels a pending edit (posts a
  // key entry). Runs before every move, so the test is inline.
  void CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) EndEditForBrowse();
  }
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }

  // --- editing ---
  void Edit();
  void Insert();
  void Append();
  // Virtual so that a dataset with more states (key entry) can finish them.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Insert or Append, then set the fields in order (a null value leaves it),
  // then Post.
  void InsertRecord(const TKeyValues& Values);
  void AppendRecord(const TKeyValues& Values);
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool CanModify() { return GetCanModify(); }
  // Sends deUpdateRecord so that controls write pending values.
  void UpdateRecord();

  // --- bookmarks and record numbers ---
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  virtual int CompareBookmarks(const TBookmark& Left, const TBookmark& Right);
  int BookmarkSize() const { return FBookmarkSize; }
  int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNoValue(int Value) { SetRecNo(Value); }

  // --- fields ---
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  TFields& Fields() { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TField* FindField(std::string_view Name) const { return FFields.Find(Name); }
  TField& FieldByName(std::string_view Name) const { return FFields.ByName(Name); }
  // Adds a persistent field (dataset closed). Persistent fields replace the
  // default ones made from FieldDefs; calculated and lookup fields exist only
  // as persistent fields.
  TField& AddField(const std::string& Name, TFieldType DataType, int32_t Size = 0,
                   TFieldKind Kind = fkData);
  void RemoveField(std::string_view Name);
  bool DefaultFields() const { return FDefaultFields; }
  // Refreshes FieldDefs (and IndexDefs) from the implementation.
  virtual void InitFieldDefs() {
    InternalInitFieldDefs();
    FFieldDefs.Updated = true;
  }
  virtual void UpdateIndexDefs() { FIndexDefs.Updated = true; }
  TPlatformVariant FieldValue(std::string_view Name) const;
  void SetFieldValue(std::string_view Name, const TPlatformVariant& Value);
  void ClearFields();
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  bool AutoCalcFields = true;

  // --- filters, searching ---
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& Value) { SetFilterText(Value); }
  bool Filtered() const { return FFiltered; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetFiltered(bool Value);
  virtual void SetFilterText(const std::string& Value);
  virtual void SetFilterOptions(TFilterOptions Value);
  virtual void SetOnFilterRecord(TFilterRecordEvent Value);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const { return FFound; }
  // KeyFields: names separated by ";"; one value per key field.
  virtual bool Locate(const std::string& KeyFields, const TKeyValues& KeyValues,
                      TLocateOptions Options);
  // The value of the first of ResultFields ("A;B") in the record found, null
  // when none is found; with Results, all their values in order. The position
  // does not move.
  virtual TPlatformVariant Lookup(const std::string& KeyFields, const TKeyValues& KeyValues,
                                  const std::string& ResultFields, TKeyValues* Results = nullptr);

  // --- data sources and controls ---
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  int DataSourceCount() const;
  // The master source of a detail dataset (none in the base).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when Source (or the dataset behind it, transitively) is this one.
  bool IsLinkedTo(const TDataSource* Source) const;

  // --- buffers of the current state (fields read from these) ---
  uint8_t* ActiveBuffer() const {
    return FRecordCount > 0 || FState == dsInsert ? FBuffers[FActiveRecord] : nullptr;
  }
  uint8_t* StateBuffer() const {
    if (FBrowseBuffer != nullptr) [[likely]] {
      assert(FState == dsBrowse && FRecordCount > 0 && FBrowseBuffer == FBuffers[FActiveRecord]);
      return FBrowseBuffer;
    }
    return OtherStateBuffer();
  }
  int ActiveRecord() const { return FActiveRecord; }
  int BufferRecordCount() const { return FRecordCount; }
  int BufferCount() const { return FBufferCount; }

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ======== the contract ========
  virtual uint8_t* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(uint8_t*& Buffer) = 0;
  virtual TGetResult GetRecord(uint8_t* Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const uint8_t* Bookmark) = 0;
  virtual void InternalSetToRecord(uint8_t* Buffer) = 0;
  virtual void GetBookmarkData(const uint8_t* Buffer, uint8_t* Data) = 0;
  virtual void SetBookmarkData(uint8_t* Buffer, const uint8_t* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* Buffer) = 0;
  virtual void SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Value) = 0;
  virtual void InternalInitRecord(uint8_t* Buffer) = 0;
  virtual void InternalDelete() = 0;
  // Leaves the new or changed record of the active buffer stored, with the
  // cursor on it. The base checks required fields; overrides call it first.
  virtual void InternalPost();
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalAddRecord(uint8_t* Buffer, bool Append);
  virtual void InternalRefresh() {}
  virtual void InternalHandleException(const std::exception& Error);
  // Base: InternalInitRecord, clear the calculated fields, flag bfInserted.
  virtual void InitRecord(uint8_t* Buffer);
  virtual void ClearCalcFields(uint8_t* Buffer);
  // Lookup fields, then OnCalcFields, in dsCalcFields state.
  virtual void CalculateFields(uint8_t* Buffer);
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int Value) {}
  virtual bool FindRecord(bool Restart, bool GoForward);
  virtual void DoOnNewRecord();
  // Bytes of a data field in a record buffer, for in-place reads and writes;
  // false: the field goes through GetFieldData/SetFieldData.
  virtual bool GetFieldLayout(const TField& Field, TFieldLayout& Layout) { return false; }
  // Native value of a data field without a layout; false when null.
  virtual bool GetFieldData(const TField& Field, void* Buffer);
  // Writes a native value (nullptr: null) into the current state's buffer.
  // The base writes in place through the layout, then marks the record
  // modified and sends deFieldChange (except while calculating or filtering).
  virtual void SetFieldData(TField& Field, const void* Buffer);
  // The buffer of a state the base does not keep (dsSetKey, dsOldValue, ...).
  virtual uint8_t* GetStateRecordBuffer(TDataSetState State) const { return nullptr; }
  // Tells the data sources (and through them the controls) of Event; a
  // field change first marks the record modified and calls the field's
  // OnChange. Sent on every scroll and every CheckBrowseMode, so with no data
  // source and no field change it costs two tests.
  void DataEvent(TDataEvent Event, intptr_t Info) {
    if (Event == deFieldChange) FieldDataChanged(reinterpret_cast<TField*>(Info));
    if (!FDataSources.empty()) NotifyDataSources(Event, Info);
  }
  virtual bool GetIsIndexField(const TField& Field) { return false; }
  // Re-reads the active record into Buffer; false when there is none.
  virtual bool GetCurrentRecord(uint8_t* Buffer) { return false; }
  // BLOB fields are read and written through streams; the base has none.
  virtual std::unique_ptr<TBlobStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode);
  // Called after a BLOB stream of Field was released.
  virtual void CloseBlob(TField& Field) {}
  // Opening and closing around InternalOpen/InternalClose.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  // Locate/Lookup search; with SyncCursor the cursor ends on the record found.
  // An override leaves the record found in TempBuffer() (Lookup reads it
  // there).
  virtual bool LocateRecord(const std::string& KeyFields, const TKeyValues& KeyValues,
                            TLocateOptions Options, bool SyncCursor);
  // The filter of the current settings (Filtered, Filter, FilterOptions,
  // OnFilterRecord), called whenever they change and at open; nil when
  // nothing is left to check per record. The base compiles the filter text
  // with the process's compiler; an implementation whose cursor filters
  // itself applies the settings there and returns nil.
  virtual std::unique_ptr<IRecordFilter> CreateRecordFilter();
  void BeforeDestruction() override;

  // ======== helpers for implementations ========
  void SetBookmarkSize(int Value) { FBookmarkSize = Value; }
  // The calculated-field area starts at this offset of each record buffer
  // (default: GetRecordSize()); set in InternalOpen after BindFields.
  void SetCalcFieldsOffset(int Value) { FCalcFieldsOffset = Value; }
  int CalcFieldsOffset() const { return FCalcFieldsOffset; }
  // Makes one field per definition when there are no persistent fields.
  void CreateFields();
  // Binds fields to definitions (FieldNo) and lays out the calculated fields.
  void BindFields(bool Binding);
  // Computes calculated fields of a buffer just read (cheap when none exist).
  void GetCalcFields(uint8_t* Buffer) {
    if (FCalcFieldCount > 0) RunCalcFields(Buffer);
  }
  // Whether a candidate record passes the filter text and OnFilterRecord;
  // called by GetRecord implementations while Filtered. An exception in the
  // handler goes to InternalHandleException and rejects the record.
  bool RecordPassesFilter(uint8_t* Buffer);
  bool FilterActive() const { return FFiltered && (FCompiledFilter || FOnFilterRecord); }
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetState(TDataSetState Value);
  // The scratch buffer of Locate, Lookup and FindRecord (owned by the base).
  uint8_t* TempBuffer() const { return FTempBuffer; }
  uint8_t* FFilterBuffer = nullptr;  // the candidate buffer while dsFilter
  uint8_t* FCalcBuffer = nullptr;    // the buffer being calculated

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void UpdateBufferCount();
  void SetBufferCount(int Value);
  // Follows every change of FRecordCount, FActiveRecord or the slots of
  // FBuffers, before anything outside the ring code can run.
  void SyncActiveBuffer() {
    FBrowseBuffer = FState == dsBrowse && FRecordCount > 0 ? FBuffers[FActiveRecord] : nullptr;
  }
  // StateBuffer past its browse test: an empty ring or another state.
  uint8_t* OtherStateBuffer() const;
  void ClearBuffers();
  // Read the record after the last slot (before the first) into the ring;
  // the caller then calls SyncActiveBuffer.
  bool GetNextRecord();
  bool GetPriorRecord();
  // Slot i + 1 becomes slot i, slot 0 the spare.
  [[gnu::noinline]] void RotateSlotsDown();
  // Makes the record after the active one active, reading it into the ring
  // when needed; false at the end (FEOF set).
  bool StepForward();
  void GetNextRecords();
  void PositionCursorOn(uint8_t* Buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent);
  void CheckRequiredFields();
  void DoAfterScroll();
  void DoBeforeScroll();
  void RunCalcFields(uint8_t* Buffer);
  [[noreturn, gnu::cold]] void RaiseNotActive() const;
  void EndEditForBrowse();
  // The parts of DataEvent past its two tests.
  [[gnu::noinline]] void FieldDataChanged(TField* Field);
  [[gnu::noinline]] void NotifyDataSources(TDataEvent Event, intptr_t Info);
  void CompileFilter();
  void ApplyFilterChange();
  void FreeBuffers();
  void SetFieldsLayout();
  std::vector<TField*> KeyFieldList(const std::string& Names) const;
  static void Fire(const TDataSetNotifyEvent& Event, TDataSet& DataSet) {
    if (Event) Event(DataSet);
  }

  TDataSetState FState = dsInactive;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FFiltered = false;
  bool FInternalOpenDone = false;
  int FBookmarkSize = 0;
  int FCalcFieldsOffset = -1;
  int FCalcFieldsSize = 0;
  int FCalcFieldCount = 0;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  int FDisableCount = 0;
  TDataEvent FPendingEvent = deDataSetChange;
  bool FEventPending = false;
  std::vector<uint8_t*> FBuffers;  // owned through FreeRecordBuffer
  // FBuffers[FActiveRecord] while browsing a ring that holds records, else
  // nullptr: the buffer fields read while browsing, so that a read looks
  // neither at the state nor at the ring (SyncActiveBuffer).
  uint8_t* FBrowseBuffer = nullptr;
  uint8_t* FTempBuffer = nullptr;  // owned; Locate/Lookup/FindRecord scratch
  TFieldDefs FFieldDefs;
  TIndexDefs FIndexDefs;
  TFields FFields;
  // Not owned; each unregisters itself. A source that leaves during a
  // notification leaves a null slot until the walk ends (NotifyDataSources).
  std::vector<TDataSource*> FDataSources;
  int FNotifyDepth = 0;
  std::string FFilterText;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
  std::unique_ptr<IRecordFilter> FCompiledFilter;
};

// --- inline field accessors ----------------------------------------------------

inline const uint8_t* TField::InPlace() const {
  const uint8_t* buf = FDataSet->StateBuffer();
  if (buf == nullptr || ((buf[FNullOffset] & FNullMask) == 0) == FNullIfClear) return nullptr;
  return buf + FLayout.Offset;
}

namespace field_detail {
template <class T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace field_detail

inline bool TField::IsNull() const {
  return FLayout.Storage != TFieldStorage::None ? InPlace() == nullptr : IsNullSlow();
}

inline int64_t TField::AsLargeInt() const {
  if (FLayout.Storage == TFieldStorage::Int32 || FLayout.Storage == TFieldStorage::Int64) {
    const uint8_t* p = InPlace();
    if (p == nullptr) return 0;
    return FLayout.Storage == TFieldStorage::Int32 ? field_detail::Load<int32_t>(p)
                                                   : field_detail::Load<int64_t>(p);
  }
  return AsLargeIntSlow();
}

inline int32_t TField::AsInteger() const {
  if (FLayout.Storage == TFieldStorage::Int32) {
    const uint8_t* p = InPlace();
    return p == nullptr ? 0 : field_detail::Load<int32_t>(p);
  }
  return AsIntegerSlow();
}

inline double TField::AsFloat() const {
  if (FLayout.Storage == TFieldStorage::Double) {
    const uint8_t* p = InPlace();
    return p == nullptr ? 0 : field_detail::Load<double>(p);
  }
  return AsFloatSlow();
}

inline bool TField::AsBoolean() const {
  if (FLayout.Storage == TFieldStorage::Bool16) {
    const uint8_t* p = InPlace();
    return p != nullptr && field_detail::Load<int16_t>(p) != 0;
  }
  return AsBooleanSlow();
}

inline TDateTime TField::AsDateTime() const {
  if (FLayout.Storage == TFieldStorage::Date) {
    const uint8_t* p = InPlace();
    return p == nullptr ? 0 : static_cast<double>(field_detail::Load<int32_t>(p)) - kDateDelta;
  }
  return AsDateTimeSlow();
}

inline std::string_view TField::AsStringView() const {
  if (FLayout.Storage != TFieldStorage::AnsiZ) return std::string_view();
  const uint8_t* p = InPlace();
  if (p == nullptr) return std::string_view();
  const char* c = reinterpret_cast<const char*>(p);
  const void* z = std::memchr(c, 0, FLayout.Size);
  return std::string_view(c, z ? static_cast<const char*>(z) - c : FLayout.Size);
}

}  // namespace qvt
