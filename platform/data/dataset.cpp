/*
 * Keeps a sliding window of records, the ring, over a cursor that descendants move through the
 * Internal calls and GetRecord. FBuffers has one slot more than FBufferCount: the slot at
 * FRecordCount is a spare that the next read fills, and it then joins the window by rotation.
 * FActiveRecord is the slot users see and FCurrentRecord the slot the physical cursor stands on,
 * so cursor work first brings the two together. Opening binds fields, compiles the filter and
 * allocates buffers before the first fetch. Edits change a ring slot, and Post, Cancel and Delete
 * rebuild the window with Resync. State changes and data events go to the attached data sources.
 */
#include "platform/data/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/data/data_source.h"
#include "platform/data/ui_services.h"
#include "platform/data/variant_convert.h"

namespace qvt {

namespace {
// The compiler sits in a function-local static, so it is constructed on first use, even when
// another file's static initialiser installs one. It starts empty, and CreateRecordFilter tests
// for that.
TFilterTextCompiler& FilterCompiler() {
  static TFilterTextCompiler compiler;
  return compiler;
}
}  // namespace

// Returns the previous compiler so that a caller can put it back later. The setting is shared by
// every dataset in the process, and filters already compiled keep working as they are until their
// dataset compiles again.
TFilterTextCompiler SetFilterTextCompiler(TFilterTextCompiler Compiler) {
  TFilterTextCompiler old = std::move(FilterCompiler());
  FilterCompiler() = std::move(Compiler);
  return old;
}

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // BeforeDestruction closed the dataset; what is left is plain data.
}

// Closing happens here and not in the destructor: closing calls virtual methods, and once
// ~TDataSet runs the descendant part is already gone. A std::exception from closing is reported,
// not passed on, so the data sources are still detached.
void TDataSet::BeforeDestruction() {
  if (Active()) {
    try {
      SetActive(false);
    } catch (const std::exception& e) {
      InternalHandleException(e);
    }
  }
  // Each SetDataSet(nullptr) is expected to make the source leave the list through
  // RemoveDataSource; the loop ends only when the list is empty.
  for (;;) {
    // Slots a notification cleared go first (each SetDataSet may clear one).
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), nullptr),
                       FDataSources.end());
    if (FDataSources.empty()) break;
    FDataSources.back()->SetDataSet(nullptr);
  }
  TComponent::BeforeDestruction();
}

void TDataSet::RaiseNotActive() const {
  DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

// --- open and close -----------------------------------------------------------

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    // BeforeOpen runs while the dataset is still inactive, so an exception there leaves nothing to
    // undo.
    Fire(BeforeOpen, *this);
    // The state is set directly instead of through SetState, so data sources hear nothing until
    // the cursor is open and dsBrowse is set.
    FState = dsOpening;
    SyncActiveBuffer();
    try {
      OpenCursor(false);
    } catch (...) {
      FState = dsInactive;
      SyncActiveBuffer();
      // An error while cleaning up is dropped so that the caller gets the one that stopped the
      // open.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    SetState(dsBrowse);
    FBOF = true;
    FEOF = false;
    try {
      First();
    } catch (...) {
      // A dataset that cannot show its first records does not stay open.
      SetState(dsInactive);
      CloseCursor();
      throw;
    }
    Fire(AfterOpen, *this);
  } else {
    // Pending changes are cancelled, not posted. This comes before BeforeClose, so that handler
    // already sees a dataset without an edit in progress.
    if (FState == dsEdit || FState == dsInsert) Cancel();
    Fire(BeforeClose, *this);
    SetState(dsInactive);
    CloseCursor();
    Fire(AfterClose, *this);
  }
}

// The order matters: field layouts need FCalcFieldsOffset, and UpdateBufferCount does nothing
// until FTempBuffer exists. With InfoQuery the method stops after InternalOpen, leaving no
// layouts, filter or buffers.
void TDataSet::OpenCursor(bool InfoQuery) {
  FInternalOpenDone = false;
  InternalOpen();
  FInternalOpenDone = true;
  if (InfoQuery) return;
  // Calculated values follow the record's own bytes in the same buffer, unless InternalOpen has
  // already chosen another offset.
  if (FCalcFieldsOffset < 0) FCalcFieldsOffset = GetRecordSize();
  SetFieldsLayout();
  CompileFilter();
  FTempBuffer = AllocRecordBuffer();
  UpdateBufferCount();
}

// Also cleans up after an open that failed halfway. InternalClose runs only if InternalOpen
// finished or the cursor reports itself open. Default fields are destroyed here, so a TField
// pointer to one of them must not be kept across a close.
void TDataSet::CloseCursor() {
  FreeBuffers();
  FCompiledFilter.reset();
  if (FInternalOpenDone || IsCursorOpen()) InternalClose();
  FInternalOpenDone = false;
  // Default fields belong to the layout they were made for.
  if (FDefaultFields) {
    FFields.FItems.clear();
    FDefaultFields = false;
  }
  // A negative offset makes the next OpenCursor take the record size afresh, since the layout may
  // have changed.
  FCalcFieldsOffset = -1;
  FBOF = FEOF = true;
}

void TDataSet::FreeBuffers() {
  for (uint8_t*& b : FBuffers)
    if (b != nullptr) FreeRecordBuffer(b);
  FBuffers.clear();
  if (FTempBuffer != nullptr) FreeRecordBuffer(FTempBuffer);
  FTempBuffer = nullptr;
  FBufferCount = 0;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  SyncActiveBuffer();
}

// Each real change of state clears FModified and tells the data sources; setting the same state
// again does neither. Code that only needs fields to read another buffer for a moment uses
// SetTempState instead.
void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  SyncActiveBuffer();
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches the state without an event and without touching FModified, so controls never see it.
// The caller keeps the returned state and must hand it to RestoreState on every way out,
// exceptions included.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = FState;
  FState = Value;
  SyncActiveBuffer();
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  SyncActiveBuffer();
}

// Picks the record buffer that belongs to the state. This is what lets the same TField objects
// read the active record, a record being calculated or a record being filtered: the caller sets
// the state and the matching buffer pointer, then reads the fields as usual.
uint8_t* TDataSet::OtherStateBuffer() const {
  switch (FState) {
    case dsBrowse:
      return nullptr;  // no record
    case dsEdit:
    case dsInsert:
      return FBuffers[FActiveRecord];
    case dsCalcFields:
    case dsInternalCalc:
      return FCalcBuffer;
    case dsFilter:
      return FFilterBuffer;
    default:
      return GetStateRecordBuffer(FState);
  }
}

// --- fields -------------------------------------------------------------------

TField& TDataSet::AddField(const std::string& Name, TFieldType DataType, int32_t Size,
                           TFieldKind Kind) {
  CheckInactive();
  if (FFields.Find(Name) != nullptr) DatabaseErrorFmt("Duplicate field name '%s'", {Name}, this);
  if (FDefaultFields) {
    FFields.FItems.clear();
    FDefaultFields = false;
  }
  auto f = std::make_unique<TField>(Name, DataType, Size, Kind);
  f->FDataSet = this;
  f->FIndex = FFields.Count();
  FFields.FItems.push_back(std::move(f));
  return *FFields.FItems.back();
}

// A name that is not found gives a null from Find, which equals no stored field, so the search
// ends at items.end() and raises. Later fields move down one place and get new indexes.
void TDataSet::RemoveField(std::string_view Name) {
  CheckInactive();
  auto& items = FFields.FItems;
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const auto& f) { return f.get() == FFields.Find(Name); });
  if (it == items.end()) DatabaseErrorFmt("Field '%s' not found", {Name}, this);
  items.erase(it);
  for (int i = 0; i < FFields.Count(); ++i) items[i]->FIndex = i;
}

// Builds fields from the definitions only when none exist, so fields added by hand win.
// FDefaultFields marks the generated ones for removal in CloseCursor. Hidden definitions are
// skipped without leaving gaps in FIndex.
void TDataSet::CreateFields() {
  if (FFields.Count() != 0) return;
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& d = FFieldDefs[i];
    if (d.Hidden) continue;
    auto f = std::make_unique<TField>(d.Name, d.DataType, d.Size, fkData);
    f->FDataSet = this;
    f->FIndex = FFields.Count();
    f->Required = d.Required;
    f->ReadOnly = d.ReadOnly;
    FFields.FItems.push_back(std::move(f));
  }
  FDefaultFields = true;
}

// Matches data fields to their definitions by name and type, and places the others one after
// another in the calculated area. Each of those takes one null flag byte plus its data. An integer
// of 4 bytes placed first has its flag at 0 and data at 1 to 4, so the next field starts at 5.
// FOffset counts from the start of that area, not of the record.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  FCalcFieldCount = 0;
  for (auto& f : FFields.FItems) {
    f->SetLayout(TFieldLayout());
    if (!Binding) {
      f->FFieldNo = 0;
      continue;
    }
    if (f->FFieldKind == fkData) {
      TFieldDef* d = FFieldDefs.Find(f->FFieldName);
      if (d == nullptr) DatabaseErrorFmt("Field '%s' not found", {f->FFieldName}, this);
      if (d->DataType != f->FDataType)
        DatabaseErrorFmt("Type mismatch for field '%s'", {f->FFieldName}, this);
      f->FFieldNo = d->FieldNo;
    } else {
      // The data starts one byte after the flag, so wide text needs an odd FOffset. With the area
      // still empty the size goes from 0 to 1, the flag lies at 1 and the text at 2.
      const uint32_t size = f->DataSize();
      if (size == 0)
        DatabaseErrorFmt("Field '%s' cannot be a calculated field", {f->FFieldName}, this);
      // Wide text stays at even offsets.
      if (NativeStorage(f->FDataType) == TFieldStorage::WideZ && FCalcFieldsSize % 2 == 0)
        ++FCalcFieldsSize;
      f->FFieldNo = -1;
      f->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += 1 + static_cast<int>(size);
      ++FCalcFieldCount;
    }
  }
}

// Needs the offsets from BindFields and a valid FCalcFieldsOffset. With calculated values starting
// at 40 and FOffset 5, the null flag lies at 45 and the value at 46. A data field for which
// GetFieldLayout returns false keeps the blank layout BindFields gave it.
void TDataSet::SetFieldsLayout() {
  for (auto& f : FFields.FItems) {
    if (f->FFieldKind == fkData) {
      TFieldLayout layout;
      if (GetFieldLayout(*f, layout)) f->SetLayout(layout);
    } else {
      TFieldLayout l;
      l.Storage = NativeStorage(f->FDataType);
      l.Null = TNullFlag::ByteZero;
      l.NullOffset = static_cast<uint32_t>(FCalcFieldsOffset + f->FOffset);
      l.Offset = l.NullOffset + 1;
      l.Size = f->DataSize();
      f->SetLayout(l);
    }
  }
}

std::unique_ptr<TBlobStream> TDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  DatabaseErrorFmt("Field '%s' has no BLOB stream", {Field.FieldName()}, this);
}

bool TDataSet::GetFieldData(const TField& Field, void* Buffer) {
  DatabaseErrorFmt("Field '%s' cannot be read", {Field.FieldName()}, this);
}

// Writes a native value, or null when Buffer is null, straight into the buffer of the current
// state. It refuses a field whose stored form differs from its native form, because the bytes are
// copied without conversion.
void TDataSet::SetFieldData(TField& Field, const void* Buffer) {
  const TDataSetState st = FState;
  if (st != dsEdit && st != dsInsert && st != dsSetKey && st != dsCalcFields && st != dsFilter &&
      st != dsNewValue && st != dsInternalCalc)
    DatabaseError("Dataset not in edit or insert mode", this);
  uint8_t* buf = StateBuffer();
  const TFieldLayout& l = Field.FLayout;
  if (buf == nullptr || l.Storage == TFieldStorage::None)
    DatabaseErrorFmt("Field '%s' cannot be modified", {Field.FieldName()}, this);
  if (l.Storage != NativeStorage(Field.FDataType))
    DatabaseErrorFmt("Field '%s' cannot be written in place", {Field.FieldName()}, this);
  // The two flag kinds have opposite senses: a set bit means null, while a zero byte means null. A
  // layout without a flag cannot hold null at all.
  switch (l.Null) {
    case TNullFlag::BitSet:
      if (Buffer == nullptr)
        buf[l.NullOffset] |= l.NullMask;
      else
        buf[l.NullOffset] &= static_cast<uint8_t>(~l.NullMask);
      break;
    case TNullFlag::ByteZero:
      buf[l.NullOffset] = Buffer == nullptr ? 0 : 1;
      break;
    case TNullFlag::None:
      if (Buffer == nullptr)
        DatabaseErrorFmt("Field '%s' cannot be null", {Field.FieldName()}, this);
      break;
  }
  if (Buffer != nullptr)
    std::memcpy(buf + l.Offset, Buffer, std::min(l.Size, Field.DataSize()));
  else
    std::memset(buf + l.Offset, 0, l.Size);
  // Writes made while calculating, filtering or setting new values send no event. Otherwise the
  // value a calculation stores would count as a change by the user.
  if (st != dsCalcFields && st != dsFilter && st != dsNewValue && st != dsInternalCalc)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
}

TPlatformVariant TDataSet::FieldValue(std::string_view Name) const {
  return FieldByName(Name).AsVariant();
}

void TDataSet::SetFieldValue(std::string_view Name, const TPlatformVariant& Value) {
  FieldByName(Name).SetAsVariant(Value);
}

void TDataSet::ClearFields() {
  if (FState != dsEdit && FState != dsInsert)
    DatabaseError("Dataset not in edit or insert mode", this);
  for (auto& f : FFields.FItems)
    if (f->FFieldKind == fkData && !f->ReadOnly) f->Clear();
}

// A zero flag byte means null for calculated fields, so clearing the area makes each of them null
// before a calculation fills it.
void TDataSet::ClearCalcFields(uint8_t* Buffer) {
  if (FCalcFieldsSize > 0 && Buffer != nullptr)
    std::memset(Buffer + FCalcFieldsOffset, 0, static_cast<size_t>(FCalcFieldsSize));
}

// Points the fields at Buffer for the length of the calculation. The earlier state and calculation
// buffer are put back on both ways out, so a call made from within another temporary state leaves
// that one intact.
void TDataSet::RunCalcFields(uint8_t* Buffer) {
  const TDataSetState old = SetTempState(dsCalcFields);
  uint8_t* oldCalc = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
    ClearCalcFields(Buffer);
    CalculateFields(Buffer);
  } catch (...) {
    FCalcBuffer = oldCalc;
    RestoreState(old);
    throw;
  }
  FCalcBuffer = oldCalc;
  RestoreState(old);
}

// Lookup fields are filled before OnCalcFields fires, so the handler can use them. They are worked
// out in field order, so a lookup keyed on another lookup field needs that one to come earlier.
// The key values come from the record being calculated, because the state is dsCalcFields.
void TDataSet::CalculateFields(uint8_t* Buffer) {
  for (auto& f : FFields.FItems) {
    if (f->FFieldKind != fkLookup || f->LookupDataSet == nullptr) continue;
    if (!f->LookupDataSet->Active()) continue;  // stays null
    TKeyValues keys;
    for (TField* k : KeyFieldList(f->KeyFields)) keys.push_back(k->AsVariant());
    const TPlatformVariant v =
        f->LookupDataSet->Lookup(f->LookupKeyFields, keys, f->LookupResultField);
    f->SetAsVariant(v);
  }
  Fire(OnCalcFields, *this);
}

std::vector<TField*> TDataSet::KeyFieldList(const std::string& Names) const {
  std::vector<TField*> out;
  for (const std::string& n : SplitFieldNames(Names)) out.push_back(&FieldByName(n));
  return out;
}

// --- the ring -----------------------------------------------------------------

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

// During a notification the slot is only set to null, since erasing it would shift the positions
// the walk still has to visit.
void TDataSet::RemoveDataSource(TDataSource* Source) {
  if (FNotifyDepth > 0)
    std::replace(FDataSources.begin(), FDataSources.end(), Source,
                 static_cast<TDataSource*>(nullptr));
  else
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source),
                       FDataSources.end());
  UpdateBufferCount();
}

int TDataSet::DataSourceCount() const {
  return static_cast<int>(FDataSources.size() -
                          std::count(FDataSources.begin(), FDataSources.end(), nullptr));
}

// The ring gets the largest BufferCount among the links, and at least 1 with no links. Calls made
// while the dataset is closed, or before OpenCursor has its temporary buffer, do nothing;
// OpenCursor calls this again itself.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen() || FTempBuffer == nullptr) return;
  int count = 1;
  for (TDataSource* s : FDataSources)
    if (s != nullptr)
      for (TDataLink* l : s->FDataLinks) count = std::max(count, l->BufferCount());
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int Value) {
  if (Value == FBufferCount) return;
  // Growing keeps the records; shrinking drops the ones furthest from the
  // active record, keeping it within the ring.
  if (Value > FBufferCount) {
    // The extra slot is the spare that GetNextRecord and GetPriorRecord read into, so a failed
    // read leaves the shown records untouched.
    FBuffers.resize(static_cast<size_t>(Value) + 1, nullptr);
    for (auto& b : FBuffers)
      if (b == nullptr) b = AllocRecordBuffer();
    FBufferCount = Value;
    // New slots are filled only while browsing, since fetching would move the cursor under an
    // edit.
    if (FRecordCount > 0 && FState == dsBrowse) GetNextRecords();
  } else {
    // Going from 5 to 3 with 5 records and active record 4 gives a drop of 2: the slots rotate
    // left by two, the active record becomes 2 and the same record stays active. The dropped
    // buffers end up at the back, where the loop below frees them until 4 remain, three for
    // records and one spare.
    int drop = std::max(0, FActiveRecord - (Value - 1));
    if (drop > 0) {
      std::rotate(FBuffers.begin(), FBuffers.begin() + drop, FBuffers.end());
      FActiveRecord -= drop;
      FRecordCount -= drop;
      if (FCurrentRecord >= 0) FCurrentRecord = FCurrentRecord >= drop ? FCurrentRecord - drop : -1;
    }
    FRecordCount = std::min(FRecordCount, Value);
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
    SyncActiveBuffer();
    while (static_cast<int>(FBuffers.size()) > Value + 1) {
      FreeRecordBuffer(FBuffers.back());
      FBuffers.pop_back();
    }
    FBufferCount = Value;
  }
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  SyncActiveBuffer();
  FBOF = FEOF = false;
}

// Slots flagged bfBOF or bfEOF stand for a place before the first or after the last record, such
// as a new record in an empty or appended ring, so the cursor goes to that end instead of to a
// record.
void TDataSet::PositionCursorOn(uint8_t* Buffer) {
  switch (GetBookmarkFlag(Buffer)) {
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
    default:
      InternalSetToRecord(Buffer);
      break;
  }
}

// Fetching leaves the cursor at one end of the ring, not on the active record. This brings it
// back, and must run before an operation that acts on the cursor's record. It costs nothing when
// the cursor is already there.
void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0 && FCurrentRecord != FActiveRecord) {
    PositionCursorOn(FBuffers[FActiveRecord]);
    FCurrentRecord = FActiveRecord;
  }
}

// Turns the whole vector, spare included, so it is meant for a full ring: A B C with D just read
// into the spare becomes B C D, and A's buffer is the new spare.
void TDataSet::RotateSlotsDown() {
  std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
}

// Extends the ring at its end. The cursor must stand on the last record for gmNext to give its
// successor, so it is moved there first if needed. On failure the ring is unchanged.
inline bool TDataSet::GetNextRecord() {
  if (FRecordCount > 0 && FCurrentRecord != FRecordCount - 1) {
    PositionCursorOn(FBuffers[FRecordCount - 1]);
    FCurrentRecord = FRecordCount - 1;
  }
  uint8_t* target = FBuffers[FRecordCount];
  if (GetRecord(target, gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // Full: the first record leaves; the slots move down by one.
    if (FRecordCount == 1)
      std::swap(FBuffers[0], FBuffers[1]);
    else
      RotateSlotsDown();
    // The records moved down one slot, so the index follows to stay on the same record. If the
    // active record was in slot 0 it has left the ring, and slot 0 now holds its successor.
    if (FActiveRecord > 0) --FActiveRecord;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Moves within the ring when it can and reads only at its end. FEOF is set when a step fails, not
// on arriving at the last record, so a scan loop still visits that record.
inline bool TDataSet::StepForward() {
  if (FActiveRecord < FRecordCount - 1) {
    ++FActiveRecord;
  } else if (GetNextRecord()) {
    FActiveRecord = FRecordCount - 1;
  } else {
    FEOF = true;
    return false;
  }
  SyncActiveBuffer();
  return true;
}

// Mirror of GetNextRecord. With A B C full and Z just read into the spare, the rotation gives Z A
// B and C's buffer becomes the spare. An active record in slot 1 moves to slot 2 with its record;
// one already in slot 2 stays there and now shows B.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0 && FCurrentRecord != 0) {
    PositionCursorOn(FBuffers[0]);
    FCurrentRecord = 0;
  }
  uint8_t* target = FBuffers[FRecordCount];
  if (GetRecord(target, gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  // The new record goes to slot 0; a full ring drops its last record.
  std::rotate(FBuffers.begin(), FBuffers.begin() + FRecordCount,
              FBuffers.begin() + FRecordCount + 1);
  if (FRecordCount < FBufferCount) {
    if (FRecordCount > 0) ++FActiveRecord;
    ++FRecordCount;
  } else if (FActiveRecord < FRecordCount - 1) {
    ++FActiveRecord;
  }
  FCurrentRecord = 0;
  return true;
}

void TDataSet::GetNextRecords() {
  while (FRecordCount < FBufferCount && GetNextRecord()) SyncActiveBuffer();
}

void TDataSet::DoBeforeScroll() { Fire(BeforeScroll, *this); }
void TDataSet::DoAfterScroll() { Fire(AfterScroll, *this); }

// The ring is emptied before InternalFirst, so GetNextRecord does not move the cursor back to an
// old record. If reading fails, the controls are told about the records that did arrive before the
// error passes on.
void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    FEOF = FRecordCount == 0;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Fills the ring backwards from the end, then makes the last slot active. While filling,
// GetPriorRecord raises FActiveRecord with each record after the first, and the final assignment
// settles it at FRecordCount - 1.
void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  while (FRecordCount < FBufferCount && GetPriorRecord()) SyncActiveBuffer();
  FActiveRecord = std::max(0, FRecordCount - 1);
  SyncActiveBuffer();
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// MoveBy(1), the step of every scan. Browsing a ring that holds records with
// nobody to tell (no data source, no scroll handler), MoveBy comes down to
// the step itself.
void TDataSet::Next() {
  if (FBrowseBuffer != nullptr && !FEOF && FDataSources.empty() && !BeforeScroll &&
      !AfterScroll) [[likely]] {
    // Cleared even when the step fails, just as in MoveBy, so both ways leave the same flags.
    FBOF = false;
    StepForward();
    return;
  }
  MoveBy(1);
}

// Returns the signed number of records really moved. From slot 1 of a full ring of 3 with one more
// record behind it, MoveBy(5) moves to slot 2, fetches one record, then fails: it returns 2 with
// FEOF set. Starting at the end in question returns 0 without any scroll event.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int moved = 0;
  if ((Distance > 0 && FEOF) || (Distance < 0 && FBOF) || Distance == 0) return 0;
  DoBeforeScroll();
  FBOF = FEOF = false;
  if (FRecordCount == 0) {
    FBOF = FEOF = true;
    DoAfterScroll();
    return 0;
  }
  for (; Distance > 0 && StepForward(); --Distance) ++moved;
  while (Distance < 0) {
    if (FActiveRecord > 0) {
      --FActiveRecord;
    } else if (GetPriorRecord()) {
      FActiveRecord = 0;
    } else {
      FBOF = true;
      break;
    }
    SyncActiveBuffer();
    ++Distance;
    --moved;
  }
  if (moved != 0) DataEvent(deDataSetScroll, moved);
  DoAfterScroll();
  return moved;
}

// Rebuilds the ring around the record under the cursor, so the caller must position the cursor
// first. With rmExact that record must exist; otherwise the next one or else the prior one takes
// its place, which is how the window recovers after a delete. When none can be read the dataset
// becomes empty.
void TDataSet::Resync(TResyncModes Mode) {
  uint8_t* spare = FBuffers[FRecordCount];
  if ((Mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found", this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK && GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    FBOF = FEOF = true;
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records wanted above the active one. With rmCenter a ring of 10 asks for (10 -
  // 1) / 2 = 4; without it the active record keeps its row where enough earlier records exist.
  const int before =
      (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : std::min(FActiveRecord, FBufferCount - 1);
  // The record just read becomes the only one in the ring; the old records are dropped by count
  // and their buffers reused.
  std::swap(FBuffers[0], FBuffers[FRecordCount]);
  FRecordCount = 1;
  FActiveRecord = 0;
  SyncActiveBuffer();
  FCurrentRecord = 0;
  FBOF = FEOF = false;
  for (int i = 0; i < before && GetPriorRecord(); ++i) SyncActiveBuffer();
  GetNextRecords();
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh, *this);
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh, *this);
}

// UpdateRecord comes first so that controls can hand over what the user typed. Only then does
// FModified tell whether there is something to post or the edit can be cancelled.
void TDataSet::EndEditForBrowse() {
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// --- editing ------------------------------------------------------------------

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord, 0);
}

// Runs a cursor operation until it succeeds or the error handler gives up. An action other than
// daFail or daAbort tries again, and the cursor is put on the active record before each attempt
// because a failed one may have moved it.
void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& Event) {
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*Operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (Event) Event(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

// Editing an empty dataset starts an insert, as there is no record to change. InternalEdit runs
// before the state changes, so a failure leaves the dataset browsing.
void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  Fire(BeforeEdit, *this);
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(FBuffers[FActiveRecord]);
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit, *this);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  Fire(BeforeInsert, *this);
  DoBeforeScroll();
}

// Both ways of adding a record end here once the new slot is in place. If OnNewRecord raises, the
// dataset returns to browsing and Resync takes the unfinished record out of the ring.
void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults set by OnNewRecord do not count as changes, so leaving a new record nobody touched
  // cancels it instead of posting it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert, *this);
  DoAfterScroll();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord, *this); }

// Puts the new record in front of the active one. With A B C in a ring of 4 and B active, the
// spare X gives A X B C; in a full ring of 3 it gives A X B and C drops out. FActiveRecord does
// not change, as the new record takes that slot.
void TDataSet::Insert() {
  BeginInsertAppend();
  // The new record borrows the bookmark of the record it displaces. PositionCursorOn can then
  // bring the cursor back to that place, which Cancel relies on.
  TBookmark current;
  const bool empty = FRecordCount == 0;
  if (!empty) {
    current.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(FBuffers[FActiveRecord], current.data());
  }
  // The spare slot moves to the active position; later slots move up and a
  // full ring drops its last record.
  std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FRecordCount,
              FBuffers.begin() + FRecordCount + 1);
  SyncActiveBuffer();
  uint8_t* buffer = FBuffers[FActiveRecord];
  InitRecord(buffer);
  if (empty)
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, current.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  SyncActiveBuffer();
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

// Starts with an empty ring holding just the new record, flagged bfEOF so that positioning on it
// means going to the end.
void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  uint8_t* buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FActiveRecord = 0;
  SyncActiveBuffer();
  InternalLast();
  // The cursor past the last record counts as standing on the new slot. GetPriorRecord therefore
  // reads backwards from there without moving it, and each record it adds pushes the new one down
  // a slot.
  FCurrentRecord = 0;
  // Show the last records before the new one.
  while (FRecordCount < FBufferCount && GetPriorRecord()) SyncActiveBuffer();
  FEOF = true;
  InternalInsert();
  EndInsertAppend();
}

// Sets the bookmark flag last, so Insert and Append must put their own flag or bookmark in after
// this call, not before it.
void TDataSet::InitRecord(uint8_t* Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::CheckRequiredFields() {
  for (auto& f : FFields.FItems)
    if (f->Required && !f->ReadOnly && f->FFieldKind == fkData && f->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayName()}, this);
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::InternalAddRecord(uint8_t* Buffer, bool Append) {
  DatabaseError("Adding records is not supported", this);
}

// In dsSetKey this only collects the controls' values and returns. BeforePost fires once, while a
// retry chosen by OnPostError repeats InternalPost alone. When the error passes on, the state is
// unchanged and the user's entries stay in the buffer.
void TDataSet::Post() {
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost, *this);
  // Only an edited record has a place of its own to return to; for an insert the cursor is left
  // where InternalInsert put it.
  if (FState == dsEdit) UpdateCursorPos();
  for (;;) {
    try {
      InternalPost();
      break;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (OnPostError) OnPostError(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterPost, *this);
}

// The ring is rebuilt from the cursor, which discards the changed or new buffer. Leaving an insert
// also moves the user to another record, so only that case fires the scroll events.
void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel, *this);
  const bool scroll = FState == dsInsert;
  if (scroll) DoBeforeScroll();
  CursorPosChanged();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterCancel, *this);
  if (scroll) DoAfterScroll();
}

// A record still being inserted is not stored yet, so deleting it is the same as cancelling.
// Otherwise Resync shows the following record, or the prior one if the last was deleted.
void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete, *this);
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterDelete, *this);
  DoAfterScroll();
}

// Values go to the fields by position. Null values are skipped, which keeps what OnNewRecord put
// there, and values beyond the last field are ignored. If a value cannot be set or the post fails,
// the dataset is still in insert state.
void TDataSet::InsertRecord(const TKeyValues& Values) {
  Insert();
  for (size_t i = 0; i < Values.size() && i < static_cast<size_t>(FFields.Count()); ++i)
    if (!VarIsNull(Values[i])) FFields[static_cast<int>(i)].SetAsVariant(Values[i]);
  Post();
}

void TDataSet::AppendRecord(const TKeyValues& Values) {
  Append();
  for (size_t i = 0; i < Values.size() && i < static_cast<size_t>(FFields.Count()); ++i)
    if (!VarIsNull(Values[i])) FFields[static_cast<int>(i)].SetAsVariant(Values[i]);
  Post();
}

// --- bookmarks ----------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark out;
  if (!Active() || FRecordCount == 0 || FState == dsInsert) return out;
  if (GetBookmarkFlag(FBuffers[FActiveRecord]) != bfCurrent) return out;
  out.resize(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(FBuffers[FActiveRecord], out.data());
  return out;
}

// A bookmark of the right size whose record cannot be read raises in Resync, because rmExact
// accepts no neighbour.
void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  if (static_cast<int>(Bookmark.size()) != FBookmarkSize) DatabaseError("Invalid bookmark", this);
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// Tests by going there: the cursor moves, but the record is read into FTempBuffer, so the ring and
// the active record stay as they were.
bool TDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (!Active() || static_cast<int>(Bookmark.size()) != FBookmarkSize) return false;
  CursorPosChanged();
  InternalGotoBookmark(Bookmark.data());
  return GetRecord(FTempBuffer, gmCurrent, false) == grOK;
}

// An empty bookmark sorts after a filled one, and two empty ones are equal. Filled ones are
// compared byte by byte over the shorter length, so the order need not be the record order.
int TDataSet::CompareBookmarks(const TBookmark& Left, const TBookmark& Right) {
  if (Left.empty() && Right.empty()) return 0;
  if (Right.empty()) return -1;
  if (Left.empty()) return 1;
  const int c = std::memcmp(Left.data(), Right.data(), std::min(Left.size(), Right.size()));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- filters ------------------------------------------------------------------

void TDataSet::CompileFilter() {
  FCompiledFilter.reset();
  FCompiledFilter = CreateRecordFilter();
}

std::unique_ptr<IRecordFilter> TDataSet::CreateRecordFilter() {
  if (!FFiltered || FFilterText.empty()) return nullptr;
  if (!FilterCompiler())
    DatabaseError("Filter expressions need an expression parser, and none is installed", this);
  return FilterCompiler()(*this, FFilterText, FFilterOptions);
}

// The handler is asked only about records the expression accepted, and accept is already true when
// it starts. An error in either rejects the record and is reported, so a scan goes on to the next
// record instead of stopping.
bool TDataSet::RecordPassesFilter(uint8_t* Buffer) {
  if (!FFiltered) return true;
  const TDataSetState old = SetTempState(dsFilter);
  uint8_t* oldFilter = FFilterBuffer;
  FFilterBuffer = Buffer;
  bool accept = true;
  try {
    if (FCompiledFilter) accept = FCompiledFilter->Accept(*this);
    if (accept && FOnFilterRecord) FOnFilterRecord(*this, accept);
  } catch (const std::exception& e) {
    accept = false;
    InternalHandleException(e);
  }
  FFilterBuffer = oldFilter;
  RestoreState(old);
  return accept;
}

void TDataSet::ApplyFilterChange() {
  if (!Active()) return;
  CompileFilter();
  First();
}

// Runs Change; when the new filter cannot be compiled, the old settings come
// back and the error passes on.
template <class F>
static void ChangeFilter(TDataSet& ds, bool& filtered, std::string& text, TFilterOptions& options,
                         F&& change, void (TDataSet::*apply)()) {
  const bool oldFiltered = filtered;
  const std::string oldText = text;
  const TFilterOptions oldOptions = options;
  // The three settings are references to the dataset's own members, so the change is live when
  // apply runs. An error while reading the first records restores them just as a compile error
  // does.
  change();
  try {
    (ds.*apply)();
  } catch (...) {
    filtered = oldFiltered;
    text = oldText;
    options = oldOptions;
    // Applying the old settings may fail as well; that second error is dropped so that the first
    // one reaches the caller.
    try {
      (ds.*apply)();
    } catch (...) {
    }
    throw;
  }
}

// While closed the value is only stored, and OpenCursor compiles the filter. Turning the filter on
// goes to the first matching record; turning it off refreshes in place, since the active record is
// still part of the wider set.
void TDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    FFiltered = Value;
    return;
  }
  CheckBrowseMode();
  if (FFiltered == Value) return;
  if (Value) {
    ChangeFilter(
        *this, FFiltered, FFilterText, FFilterOptions, [&] { FFiltered = true; },
        &TDataSet::ApplyFilterChange);
  } else {
    FFiltered = false;
    CompileFilter();
    Refresh();
  }
}

// With the filter off the text is only stored, so a mistake in it shows up when filtering is
// switched on or a FindRecord needs it.
void TDataSet::SetFilterText(const std::string& Value) {
  if (Active()) CheckBrowseMode();
  if (!Active() || !FFiltered) {
    FFilterText = Value;
    return;
  }
  ChangeFilter(
      *this, FFiltered, FFilterText, FFilterOptions, [&] { FFilterText = Value; },
      &TDataSet::ApplyFilterChange);
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Active()) CheckBrowseMode();
  if (!Active() || !FFiltered) {
    FFilterOptions = Value;
    return;
  }
  ChangeFilter(
      *this, FFiltered, FFilterText, FFilterOptions, [&] { FFilterOptions = Value; },
      &TDataSet::ApplyFilterChange);
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (Active()) CheckBrowseMode();
  FOnFilterRecord = std::move(Value);
  if (Active() && FFiltered) {
    CompileFilter();
    First();
  }
}

// Looks for the next or prior record that passes the filter, starting at an end with Restart or
// else at the active record. The match is read into FTempBuffer, so an unsuccessful search leaves
// the ring unchanged.
bool TDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  FFound = false;
  const bool wasFiltered = FFiltered;
  // Searching applies the filter even when the dataset is not filtered.
  if (!wasFiltered) {
    FFiltered = true;
    CompileFilter();
  }
  bool found = false;
  try {
    CursorPosChanged();
    if (Restart) {
      if (GoForward)
        InternalFirst();
      else
        InternalLast();
    } else {
      UpdateCursorPos();
    }
    found = GetRecord(FTempBuffer, GoForward ? gmNext : gmPrior, true) == grOK;
    if (found) InternalSetToRecord(FTempBuffer);
  } catch (...) {
    if (!wasFiltered) {
      FFiltered = false;
      try {
        CompileFilter();
      } catch (...) {
      }
    }
    throw;
  }
  // The filter is off again before Resync, so in an unfiltered dataset the found record appears
  // among all its neighbours, not just matching ones.
  if (!wasFiltered) {
    FFiltered = false;
    CompileFilter();
  }
  if (found) {
    Resync(rmExact | rmCenter);
    FFound = true;
    DoAfterScroll();
  } else {
    CursorPosChanged();
  }
  return FFound;
}

// --- Locate and Lookup --------------------------------------------------------

bool TDataSet::LocateRecord(const std::string& KeyFields, const TKeyValues& KeyValues,
                            TLocateOptions Options, bool SyncCursor) {
  // A plain scan from the first record, so the cost grows with the position of the match. It works
  // in FTempBuffer and never touches the ring; with SyncCursor the cursor ends on the match, ready
  // for Resync.
  CheckBrowseMode();
  const std::vector<TField*> keys = KeyFieldList(KeyFields);
  if (keys.empty() || keys.size() != KeyValues.size())
    DatabaseError("The number of key values does not match the key fields", this);
  const bool ci = (Options & loCaseInsensitive) != 0;
  const bool partial = (Options & loPartialKey) != 0;
  CursorPosChanged();
  InternalFirst();
  bool found = false;
  // In dsFilter the key fields read FFilterBuffer, here the record just fetched, so AsVariant
  // gives the candidate's values instead of the active record's.
  const TDataSetState old = SetTempState(dsFilter);
  uint8_t* oldFilter = FFilterBuffer;
  FFilterBuffer = FTempBuffer;
  try {
    while (!found && GetRecord(FTempBuffer, gmNext, true) == grOK) {
      found = true;
      // All keys must match; the loop stops at the first that does not, and the scan goes on.
      for (size_t i = 0; i < keys.size() && found; ++i)
        found = VarMatchesKey(keys[i]->AsVariant(), KeyValues[i], ci, partial);
    }
  } catch (...) {
    FFilterBuffer = oldFilter;
    RestoreState(old);
    throw;
  }
  FFilterBuffer = oldFilter;
  RestoreState(old);
  if (found && SyncCursor) InternalSetToRecord(FTempBuffer);
  return found;
}

// BeforeScroll fires even when nothing is found, AfterScroll only after a move. A failed search
// leaves the active record in place.
bool TDataSet::Locate(const std::string& KeyFields, const TKeyValues& KeyValues,
                      TLocateOptions Options) {
  CheckBrowseMode();
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options, true);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// Reads values from a matching record without moving the active one. Returns the first result
// field, or null when nothing matches. Results is emptied first, so it stays empty without a
// match, which tells that case from a found record whose value is null.
TPlatformVariant TDataSet::Lookup(const std::string& KeyFields, const TKeyValues& KeyValues,
                                  const std::string& ResultFields, TKeyValues* Results) {
  if (Results != nullptr) Results->clear();
  if (!LocateRecord(KeyFields, KeyValues, 0, false)) return TPlatformVariant::Null();
  const std::vector<TField*> result = KeyFieldList(ResultFields);
  // Calculated fields of the found record, then its values.
  GetCalcFields(FTempBuffer);
  // The found record is only in FTempBuffer, so the calculation state is used to make the result
  // fields read from there.
  const TDataSetState old = SetTempState(dsCalcFields);
  uint8_t* oldCalc = FCalcBuffer;
  FCalcBuffer = FTempBuffer;
  TPlatformVariant first;
  try {
    for (size_t i = 0; i < result.size(); ++i) {
      TPlatformVariant v = result[i]->AsVariant();
      if (i == 0) first = v;
      if (Results != nullptr) Results->push_back(std::move(v));
    }
  } catch (...) {
    FCalcBuffer = oldCalc;
    RestoreState(old);
    throw;
  }
  FCalcBuffer = oldCalc;
  RestoreState(old);
  return first;
}

// --- data sources and events --------------------------------------------------

void TDataSet::DisableControls() {
  if (FDisableCount == 0) FEventPending = false;
  ++FDisableCount;
}

// The last matching call sends one data set change for everything held back, and nothing if no
// event came. A call without a matching DisableControls is ignored.
void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0 && FEventPending) {
    FEventPending = false;
    DataEvent(FPendingEvent, 0);
  }
}

// Follows the chain from a source to its dataset and on to the source that dataset itself follows.
// With this dataset as master and a detail following it, a source on the detail reaches this
// dataset in the second round. The limit of 1000 rounds ends the search in a chain that loops.
bool TDataSet::IsLinkedTo(const TDataSource* Source) const {
  for (int guard = 0; Source != nullptr && guard < 1000; ++guard) {
    const TDataSet* ds = Source->DataSet();
    if (ds == nullptr) return false;
    if (ds == this) return true;
    Source = ds->GetDataSource();
  }
  return false;
}

// Only a stored field marks the record as modified. Calculated fields are brought up to date
// before Change runs, so code reacting to the change sees values that agree with the new data.
void TDataSet::FieldDataChanged(TField* Field) {
  if (Field->FFieldKind == fkData) {
    FModified = true;
    if (AutoCalcFields && FCalcFieldCount > 0 && (FState == dsEdit || FState == dsInsert))
      RunCalcFields(FBuffers[FActiveRecord]);
  }
  Field->Change();
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info) {
  if (FDisableCount != 0) {
    // Only the state change reaches the controls at once; everything else
    // becomes one data set change when they are enabled again.
    if (Event != deUpdateState && Event != deCheckBrowseMode && Event != deUpdateRecord) {
      FEventPending = true;
      FPendingEvent = deDataSetChange;
      return;
    }
  }
  // A source may leave during the walk (a handler closing a form): the walk
  // goes by position over the sources there at its start, a source that
  // leaves meanwhile only clears its slot (RemoveDataSource), and the
  // outermost walk drops the cleared slots at its end.
  struct TWalk {
    TDataSet& DataSet;
    explicit TWalk(TDataSet& D) : DataSet(D) { ++DataSet.FNotifyDepth; }
    // As a destructor this also runs when a source's handler raises, so the depth goes back down
    // and RemoveDataSource can erase slots again.
    ~TWalk() {
      if (--DataSet.FNotifyDepth == 0) {
        auto& v = DataSet.FDataSources;
        v.erase(std::remove(v.begin(), v.end(), nullptr), v.end());
      }
    }
  } walk(*this);
  const size_t count = FDataSources.size();
  for (size_t i = 0; i < count; ++i)
    if (TDataSource* s = FDataSources[i]) s->DataEvent(Event, Info);
}

void TDataSet::InternalHandleException(const std::exception& Error) {
  UiServices().HandleException(Error);
}

}  // namespace qvt
