/*
 * Implements a table component on top of an engine cursor: opening it, choosing its index order,
 * key searches, ranges, master-detail linking and operations on the table's definition. Searches
 * and ranges share one mechanism: values are entered into key buffers, each paired with a trailer
 * in FTrailers, and GotoKey, GotoNearest or ApplyRange then hands them to the cursor. The range in
 * force is kept beside the range being entered, so an unchanged range costs no re-read. A master
 * link feeds the same range code, with both bounds equal to the master's values. Definition
 * operations mostly work through a short-lived exclusive cursor while a database hold is in place.
 */
#include "components/table.h"

#include <cstring>

#include "components/components_errors.h"
#include "components/database.h"
#include "components/table_errors.h"
#include "engine/core/exception.h"
#include "engine/disk/lock_type.h"
#include "engine/meta/default_value_expression.h"
#include "platform/data/data_error.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {

// Strips spaces and tabs at both ends, no other white space: "  a b " gives "a b". A text of
// blanks gives an empty string, which is how the name checks below recognise a missing name.
std::string Trimmed(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = Text.find_last_not_of(" \t");
  return Text.substr(first, last - first + 1);
}

// A per-field list, or Fill for every field when it is empty.
std::vector<std::string> ListOr(const std::vector<std::string>& List, size_t Count,
                                const char* Fill) {
  // For two columns and an empty list, Fill "ASC" gives {"ASC", "ASC"}. A list with entries is
  // passed on as it is, whatever its length.
  return List.empty() ? std::vector<std::string>(Count, Fill) : List;
}

// Flag numbers of the database hold (SetDBFlag).
constexpr int kHoldDefinition = 3;
constexpr int kHoldFieldDefs = 4;
constexpr int kHoldIndex = 5;

// Releases a database hold when the scope ends.
class TDatabaseHold {
 public:
  // If setting the flag throws, the object was never constructed, so its destructor does not run
  // and no release follows.
  TDatabaseHold(TQVTDataSet& DataSet, int Flag) : FDataSet(DataSet), FFlag(Flag) {
    FDataSet.SetDBFlag(FFlag, true);
  }
  ~TDatabaseHold() {
    try {
      FDataSet.SetDBFlag(FFlag, false);
    } catch (...) {
      // A failure to let go of the database must not hide the operation's.
    }
  }
  TDatabaseHold(const TDatabaseHold&) = delete;
  TDatabaseHold& operator=(const TDatabaseHold&) = delete;

 private:
  TQVTDataSet& FDataSet;
  int FFlag;
};

// A table lock of a cursor, released when the scope ends.
class TTableLock {
 public:
  // Being refused the lock does not throw here: FHeld stays false, the destructor then unlocks
  // nothing, and a caller that cannot go on without the lock tests Held(), as AddIndex does.
  TTableLock(TQVTCursor& Cursor, TQVTLockType Type, int32_t Tries, int32_t DelayMs)
      : FCursor(Cursor), FType(Type), FHeld(Cursor.LockTable(Type, Tries, DelayMs, true)) {}
  // An exception leaving a destructor would end the process, so a failed unlock is swallowed.
  ~TTableLock() {
    if (FHeld) {
      try {
        FCursor.UnlockTable(FType, true);
      } catch (...) {
      }
    }
  }
  TTableLock(const TTableLock&) = delete;
  TTableLock& operator=(const TTableLock&) = delete;
  bool Held() const { return FHeld; }

 private:
  TQVTCursor& FCursor;
  TQVTLockType FType;
  bool FHeld;
};

}  // namespace

// The link reports through these two callbacks: a changed master record moves the range, a
// disabled master lifts it. Both capture this, so the link must not outlive the table or call back
// after it.
TQVTTable::TQVTTable() : FMasterLink(this) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

// Detaches the link while the table's members still exist, since its callbacks use them.
TQVTTable::~TQVTTable() { FMasterLink.SetDataSource(nullptr); }

// --- the table ---------------------------------------------------------------------------

void TQVTTable::SetTableName(const std::string& Value) {
  // Assigning the name it already has is accepted even while the table is open. The comparison is
  // case-sensitive, so a change of case alone needs a closed table.
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
}

void TQVTTable::SetExclusive(bool Value) {
  CheckInactive();
  FExclusive = Value;
}

void TQVTTable::SetTemporary(bool Value) {
  if (Value == FTemporary) return;
  CheckInactive();
  FTemporary = Value;
  // Turning the flag on also moves the table to the database "TEMP"; turning it off leaves the
  // database name as it stands.
  if (Value) SetDatabaseName("TEMP");
}

// An open table answers true without asking the engine. Otherwise a missing session or any
// exception counts as false, so a caller cannot tell an absent table from an unreachable database.
bool TQVTTable::Exists() {
  try {
    if (Active()) return true;
    TDatabaseHold hold(*this, kHoldFieldDefs);
    TQVTLocalSession* session = Database() != nullptr ? Database()->Handle() : nullptr;
    return session != nullptr && session->TableExists(FTableName);
  } catch (...) {
    return false;
  }
}

void TQVTTable::CheckTableName() const {
  if (Trimmed(FTableName).empty()) DatabaseError(kMsgMissingTableName, this);
}

// Raises the caller's own error code when a transaction is running, and fails too when there is no
// engine session to ask. The callers take their database hold first, so the session is looked up
// while the hold is in place.
void TQVTTable::CheckNotInTransaction(int32_t Code, const char* Operation) {
  TQVTLocalSession* session = Database() != nullptr ? Database()->Handle() : nullptr;
  if (session == nullptr) QVTRaise(kErrTableNoSession, kMsgNilPointer);
  if (session->InTransaction()) QVTRaise(Code, kMsgOperationInTransaction, Operation);
}

// Makes, configures and opens the cursor for the data set. Until it is returned the unique_ptr
// owns it, so a failure at any step, including an index that cannot be resolved, frees it again.
std::unique_ptr<TQVTCursor> TQVTTable::CreateHandle() {
  CheckTableName();
  TQVTDatabase* db = Database();
  if (db == nullptr || db->Handle() == nullptr) QVTRaise(kErrTableNoDatabase, kMsgNilPointer);
  auto cursor = std::make_unique<TQVTCursor>(db->Handle());
  cursor->SetTableName(FTableName);
  cursor->SetExclusive(FExclusive);
  // Either side can make the cursor read-only: the table's own setting or that of its database
  // component.
  cursor->SetReadOnly(ReadOnly() || db->ReadOnly());
  cursor->SetInMemory(InMemory());
  cursor->SetTemporary(FTemporary);
  // The memory database never spills; a table of a temporary database
  // component says for itself; otherwise the database component decides.
  cursor->SetDisableTempFiles(InMemory() ||
                              (db->Temporary() ? DisableTempFiles : db->DisableTempFiles()));
  cursor->SetIsRepairing(IsRepairing);
  if (InMemory() || FTemporary) {
    // Memory and temporary tables are made from the definitions when they
    // do not exist yet.
    TQVTFieldDefs fields;
    TQVTIndexDefs indexes;
    TQVTConstraintDefs constraints;
    BuildEngineDefs(fields, indexes, constraints);
    if (fields.Count() > 0) {
      cursor->SetIsDesignMode(true);
      cursor->OpenTableByFieldDefs(&fields, &indexes, &constraints);
    } else {
      // Without any field definitions there is nothing to create a table from, so it has to exist
      // already.
      cursor->OpenTable();
    }
  } else {
    cursor->OpenTable();
  }
  // Takes back the mode the cursor ended up with, so that the component reports what is really in
  // force, for instance when the database was the read-only side.
  SetReadOnly(cursor->ReadOnly());
  // Has to follow the opening, because field names are matched against the index definitions of
  // the open cursor.
  const std::string index = ResolveIndex(*cursor);
  cursor->SetIndexName(index);
  return cursor;
}

// A fresh cursor has no keys or ranges, so all trailers start blank. The master's range is only
// noted here, because MasterChanged does nothing until the table is active; SetActive applies it.
void TQVTTable::AfterOpenCursor() {
  FTrailers = {};
  FMasterRangePending = FMasterLink.Active() && !FMasterLink.Fields().empty();
}

void TQVTTable::SetActive(bool Value) {
  TQVTDataSet::SetActive(Value);
  if (Value && Active() && FMasterRangePending) {
    // Cleared before the call, so a failure or a nested activation does not apply the pending
    // range a second time.
    FMasterRangePending = false;
    MasterChanged();
  }
}

template <typename F>
void TQVTTable::WithInfoCursor(F&& Action) {
  // Lends the data set a temporary cursor as its handle while Action runs, so the base class can
  // read definitions of a closed table. The handle is reset on both the normal and the failing
  // path before the cursor is freed; otherwise the data set would keep a dangling pointer.
  CheckTableName();
  std::unique_ptr<TQVTCursor> cursor = DefinitionCursor(false);
  // DefinitionCursor prepares for exclusive writing. Reading definitions needs neither, so both
  // settings are reversed, which is why the cursor is requested unopened.
  cursor->SetExclusive(false);
  cursor->SetReadOnly(true);
  cursor->OpenTable();
  SetExternalHandle(cursor.get());
  try {
    Action();
  } catch (...) {
    SetExternalHandle(nullptr);
    throw;
  }
  SetExternalHandle(nullptr);
}

void TQVTTable::InitFieldDefs() {
  // An open table already has a cursor to read from, so no second one is made.
  if (Handle() != nullptr) {
    TQVTDataSet::InitFieldDefs();
    return;
  }
  TDatabaseHold hold(*this, kHoldFieldDefs);
  WithInfoCursor([this] { TQVTDataSet::InitFieldDefs(); });
}

void TQVTTable::UpdateIndexDefs() {
  // The Updated flag makes repeated calls cheap; the index operations below clear it to force a
  // new read.
  if (IndexDefs().Updated) return;
  if (Handle() != nullptr) {
    TQVTDataSet::UpdateIndexDefs();
    return;
  }
  TDatabaseHold hold(*this, kHoldIndex);
  WithInfoCursor([this] { TQVTDataSet::UpdateIndexDefs(); });
}

// --- index order ------------------------------------------------------------------------------

std::string TQVTTable::ResolveIndex(TQVTCursor& Cursor) {
  // With a plain index name there is nothing to look up. With field names, the first index having
  // exactly those columns in that order wins: names A and B match an index on A, B but neither one
  // on B, A nor one on A, B, C.
  if (!FFieldsIndex) return FIndexName;
  // The index whose columns are the names, in order.
  const std::vector<std::string> names = SplitFieldNames(FIndexName);
  if (names.empty()) return {};
  const TQVTIndexDefs& defs = Cursor.GetIndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQVTIndexDef* def = defs.Items(i);
    if (def->ColumnCount() != static_cast<int32_t>(names.size())) continue;
    bool same = true;
    for (int32_t k = 0; k < def->ColumnCount() && same; ++k)
      same = SameName(def->Column(k).FieldName(), names[static_cast<size_t>(k)]);
    if (same) return def->Name();
  }
  DatabaseErrorFmt(kMsgNoIndexForFields, {FIndexName}, this);
}

// Changes the index and restores the old setting if the cursor refuses it. On a closed table the
// value is merely stored, and a wrong name shows up when CreateHandle resolves it at the next
// opening.
void TQVTTable::SwitchIndex(const std::string& Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  // Both parts must match, because the same text can mean an index name or a list of fields.
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  const std::string oldName = FIndexName;
  const bool oldFields = FFieldsIndex;
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (!Active()) return;
  try {
    TQVTCursor* c = Handle();
    if (c == nullptr) QVTRaise(kErrTableNoCursorForIndex, kMsgNilPointer);
    SetCursorIndex(ResolveIndex(*c));
  } catch (...) {
    FIndexName = oldName;
    FFieldsIndex = oldFields;
    throw;
  }
  // The applied range belonged to the old index. Blanking its trailers makes SetCursorRange see
  // the master's range as new and apply it under the new order.
  FTrailers[kiCurRangeStart] = {};
  FTrailers[kiCurRangeEnd] = {};
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    SetMasterRange();
    SetCursorRange();
  }
  // The current record has a different neighbourhood in the new order, so the buffers are read
  // again.
  Resync(0);
}

void TQVTTable::SetIndexName(const std::string& Value) { SwitchIndex(Value, false); }

// An empty value switches field-name mode off, so it has the same effect as SetIndexName with an
// empty name.
void TQVTTable::SetIndexFieldNames(const std::string& Value) { SwitchIndex(Value, !Value.empty()); }

std::string TQVTTable::FindOrCreateIndex(const std::vector<std::string>& FieldNamesList,
                                         const std::vector<std::string>& AscDescList,
                                         const std::vector<std::string>& CaseSensitivityList) {
  // Returns the name of an index with these columns, which the cursor makes when there is none.
  // Leaving out a list means ascending or case-sensitive for each column. Whether the index was
  // new is not passed on, and the table's own order does not change.
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForIndex, kMsgNilPointer);
  bool created = false;
  return c->FindOrCreateIndex(FieldNamesList, ListOr(AscDescList, FieldNamesList.size(), "ASC"),
                              ListOr(CaseSensitivityList, FieldNamesList.size(), "CASE"), created);
}

bool TQVTTable::IndexExists(const std::vector<std::string>& FieldNamesList,
                            const std::vector<std::string>& AscDescList,
                            const std::vector<std::string>& CaseSensitivityList) {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForIndex, kMsgNilPointer);
  return c->IndexExists(FieldNamesList, ListOr(AscDescList, FieldNamesList.size(), "ASC"),
                        ListOr(CaseSensitivityList, FieldNamesList.size(), "CASE"));
}

void TQVTTable::ApplyDistinct(TQVTTable& DataSet) {
  TQVTCursor* c = Handle();
  TQVTCursor* other = DataSet.Handle();
  // Both tables must be open: the index name and the distinct field count are taken from the other
  // table's cursor.
  if (c == nullptr || other == nullptr) QVTRaise(kErrTableNoCursorForDistinct, kMsgNilPointer);
  CheckBrowseMode();
  FIndexName = other->IndexName();
  // FIndexName now holds a real index name, so ResolveIndex must not treat it as a list of fields.
  FFieldsIndex = false;
  SetCursorIndex(FIndexName);
  c->CursorFields().DistinctFieldCount = other->DistinctFieldCount();
  c->DisableRecordBitmap();
  First();
}

void TQVTTable::ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                              const std::vector<std::string>& AscDescList,
                              const std::vector<std::string>& CaseSensitivityList) {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForDistinct, kMsgNilPointer);
  CheckBrowseMode();
  c->ApplyDistinct(FieldNamesList, ListOr(AscDescList, FieldNamesList.size(), "ASC"),
                   ListOr(CaseSensitivityList, FieldNamesList.size(), "CASE"));
  // The view now runs in the order of the index the distinct uses.
  FIndexName = c->IndexName();
  FFieldsIndex = false;
  SetCursorIndex(FIndexName);
  First();
}

// --- key entry --------------------------------------------------------------------------------

TQVTTable::TKeyTrailer& TQVTTable::EditedTrailer() { return FTrailers[FEditedKey]; }

const TQVTTable::TKeyTrailer& TQVTTable::EditedTrailer() const { return FTrailers[FEditedKey]; }

// Starts the user's entry of a lookup key or range bound. There is a single kiSave slot, so one
// entry can be undone at a time; CheckBrowseMode comes first to settle any entry or edit still
// open.
void TQVTTable::BeginKeyEdit(TQVTKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForKey, kMsgNilPointer);
  const size_t size = static_cast<size_t>(c->KeyBufferSize());
  // The key as it was, for Cancel.
  std::memcpy(KeyBuffer(kiSave), KeyBuffer(Index), size);
  FTrailers[kiSave] = FTrailers[Index];
  FEditedKey = Index;
  EditKeyBuffer(Index, Clear);
  // The trailer is cleared along with the buffer; an old Exclusive flag or field count would
  // otherwise apply to the new values.
  if (Clear) FTrailers[Index] = {};
  // During key entry the data set's Modified flag speaks for the key. It is loaded from the
  // trailer here and LeaveKeyEdit stores it back.
  SetModified(FTrailers[Index].Modified);
  DataEvent(deDataSetChange, 0);
}

void TQVTTable::LeaveKeyEdit(bool Commit) {
  // Doing nothing outside key entry lets GotoKey, ApplyRange and CancelRange call this without
  // testing the state.
  if (State() != dsSetKey) return;
  if (Commit) {
    EditedTrailer().Modified = Modified();
  } else {
    TQVTCursor* c = Handle();
    if (c != nullptr)
      std::memcpy(KeyBuffer(FEditedKey), KeyBuffer(kiSave),
                  static_cast<size_t>(c->KeyBufferSize()));
    // Buffer and trailer are restored together, since the field count and flags describe those
    // very bytes.
    FTrailers[FEditedKey] = FTrailers[kiSave];
  }
  EndKeyEdit();
  DataEvent(deDataSetChange, 0);
}

void TQVTTable::Post() {
  if (State() == dsSetKey) {
    // Must run while the key entry is still open: LeaveKeyEdit takes over the Modified flag and
    // ends the state.
    UpdateRecord();
    LeaveKeyEdit(true);
    return;
  }
  TQVTDataSet::Post();
}

void TQVTTable::Cancel() {
  if (State() == dsSetKey) {
    LeaveKeyEdit(false);
    return;
  }
  TQVTDataSet::Cancel();
}

// The Set methods start from a blank key, the Edit methods from the values entered before, so one
// field of an earlier key can be changed without entering the others again.
void TQVTTable::SetKey() { BeginKeyEdit(kiLookup, true); }
void TQVTTable::EditKey() { BeginKeyEdit(kiLookup, false); }
void TQVTTable::SetRangeStart() { BeginKeyEdit(kiRangeStart, true); }
void TQVTTable::SetRangeEnd() { BeginKeyEdit(kiRangeEnd, true); }
void TQVTTable::EditRangeStart() { BeginKeyEdit(kiRangeStart, false); }
void TQVTTable::EditRangeEnd() { BeginKeyEdit(kiRangeEnd, false); }

// Refers to whichever key is being entered, lookup or range bound, and therefore raises outside
// key entry. The same holds for the three accessors that follow.
bool TQVTTable::KeyExclusive() const {
  if (State() != dsSetKey) DatabaseError(kMsgNotEditing, this);
  return EditedTrailer().Exclusive;
}

void TQVTTable::SetKeyExclusive(bool Value) {
  if (State() != dsSetKey) DatabaseError(kMsgNotEditing, this);
  EditedTrailer().Exclusive = Value;
}

int32_t TQVTTable::KeyFieldCount() const {
  if (State() != dsSetKey) DatabaseError(kMsgNotEditing, this);
  return EditedTrailer().FieldCount;
}

void TQVTTable::SetKeyFieldCount(int32_t Value) {
  if (State() != dsSetKey) DatabaseError(kMsgNotEditing, this);
  // Zero or less stands for all columns of the index; FieldCountOf interprets the value when a
  // search or range uses it.
  EditedTrailer().FieldCount = Value;
}

int32_t TQVTTable::FieldCountOf(const TKeyTrailer& Trailer) const {
  // On an index of three columns a count of 2 gives 2, while 0 gives 3.
  return Trailer.FieldCount > 0 ? Trailer.FieldCount : IndexFieldCount();
}

// Fills one key buffer from a list of values without the user's entry steps, pairing value i with
// column i of the index. Values {10, "A"} on a three-column index set FieldCount to 2, so a search
// compares the first two columns.
void TQVTTable::SetKeyFields(TQVTKeyIndex Index, const TKeyValues& Values) {
  if (IndexFieldCount() == 0) DatabaseError(kMsgNoIndexActive, this);
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForKey, kMsgNilPointer);
  // A temporary key entry: the state comes back whatever happens.
  const TDataSetState saved = State();
  const TQVTKeyIndex savedKey = FEditedKey;
  FEditedKey = Index;
  EditKeyBuffer(Index, true);
  try {
    FTrailers[Index] = {};
    for (size_t i = 0; i < Values.size(); ++i) {
      // More values than index columns is an error, and the test must precede the access to the
      // map below.
      if (i >= IndexFieldMap().size()) DatabaseError(kMsgFieldIndexOutOfRange, this);
      // The map holds field numbers counted from 1, while Items counts from 0.
      const std::string& name = c->FieldDefs().Items(IndexFieldMap()[i] - 1)->Name();
      TField* field = FindField(name);
      if (field == nullptr) DatabaseErrorFmt(kMsgCannotAccessIndexField, {name}, this);
      field->SetAsVariant(Values[i]);
    }
    FTrailers[Index].FieldCount = static_cast<int32_t>(Values.size());
    FTrailers[Index].Modified = Modified();
  } catch (...) {
    // The key entry is closed on failure too; otherwise the table would stay in key state with
    // FEditedKey pointing at this buffer.
    EndKeyEdit();
    FEditedKey = savedKey;
    throw;
  }
  EndKeyEdit();
  FEditedKey = savedKey;
  (void)saved;
}

void TQVTTable::ResyncUnderSharedLock(bool First) {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForKey, kMsgNilPointer);
  // Up to 900 tries with a delay of 100 ms come to about 90 seconds of waiting.
  TTableLock lock(*c, ltS, 900, 100);
  // The parameter hides the method of that name, so the call is qualified; this also picks
  // TDataSet's version without virtual dispatch.
  if (First)
    TDataSet::First();
  else
    Resync(rmExact | rmCenter);
}

bool TQVTTable::GotoKey() {
  // Commits an entry still open, so SetKey, field assignments and GotoKey work without a Post
  // between them.
  LeaveKeyEdit(true);
  CheckBrowseMode();
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForKey, kMsgNilPointer);
  const TKeyTrailer& key = FTrailers[kiLookup];
  // The search is for equality whatever the trailer's Exclusive flag says; that flag matters to
  // GotoNearest and to ranges.
  const TQVTSearchCondition condition = scEqual;
  // The search and the re-read of the buffers see one state of the table.
  TTableLock lock(*c, ltS, 900, 100);
  return GotoKeyBuffer(kiLookup, FieldCountOf(key), condition);
}

void TQVTTable::GotoNearest() {
  LeaveKeyEdit(true);
  CheckBrowseMode();
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForKey, kMsgNilPointer);
  const TKeyTrailer& key = FTrailers[kiLookup];
  TTableLock lock(*c, ltS, 900, 100);
  if (key.Exclusive) {
    // With ascending keys 10, 20, 30, an exclusive 20 goes to 30. An exclusive 30 finds nothing
    // greater, so the table moves to its last record.
    if (!GotoKeyBuffer(kiLookup, FieldCountOf(key), scGreater)) Last();
    return;
  }
  GotoNearestKeyBuffer(kiLookup, FieldCountOf(key));
}

bool TQVTTable::FindKey(const TKeyValues& KeyValues) {
  // Ends any open entry or edit before SetKeyFields overwrites the lookup key. Fewer values than
  // index columns search on the leading columns.
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TQVTTable::FindNearest(const TKeyValues& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

// --- ranges --------------------------------------------------------------------------------------

bool TQVTTable::SetCursorRange() {
  // Brings the cursor's range in line with the entered bounds. Returns false when that range is
  // already in force, which tells the caller that no re-read is needed.
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForRange, kMsgNilPointer);
  const size_t size = static_cast<size_t>(c->KeyBufferSize());
  // The buffers are compared byte by byte below, so leftover bytes behind a string's end would
  // make equal keys look different.
  for (TQVTKeyIndex i : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    c->ClearStringFieldsGarbage(KeyBuffer(i));
  const auto sameTrailer = [](const TKeyTrailer& a, const TKeyTrailer& b) {
    return a.Modified == b.Modified && a.Exclusive == b.Exclusive && a.FieldCount == b.FieldCount;
  };
  // The trailers count as well: the same key bytes with another Exclusive flag or field count
  // select other records.
  if (std::memcmp(KeyBuffer(kiRangeStart), KeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(KeyBuffer(kiRangeEnd), KeyBuffer(kiCurRangeEnd), size) == 0 &&
      sameTrailer(FTrailers[kiRangeStart], FTrailers[kiCurRangeStart]) &&
      sameTrailer(FTrailers[kiRangeEnd], FTrailers[kiCurRangeEnd]))
    return false;
  const TKeyTrailer& start = FTrailers[kiRangeStart];
  const TKeyTrailer& end = FTrailers[kiRangeEnd];
  // An unmodified bound does not restrict.
  const int32_t startCount = start.Modified ? FieldCountOf(start) : 0;
  const int32_t endCount = end.Modified ? FieldCountOf(end) : 0;
  // A null buffer with count 0 leaves that side open. If just the end bound was entered, on one
  // column, the call gets nullptr, the end key, 0 and 1.
  c->ApplyRange(startCount > 0 ? KeyBuffer(kiRangeStart) : nullptr,
                endCount > 0 ? KeyBuffer(kiRangeEnd) : nullptr, startCount, endCount,
                start.Exclusive, end.Exclusive);
  // Recorded after the cursor accepted the range. Had ApplyRange thrown, the copies would still
  // describe the former range and the next attempt would not be skipped.
  std::memcpy(KeyBuffer(kiCurRangeStart), KeyBuffer(kiRangeStart), size);
  std::memcpy(KeyBuffer(kiCurRangeEnd), KeyBuffer(kiRangeEnd), size);
  FTrailers[kiCurRangeStart] = start;
  FTrailers[kiCurRangeEnd] = end;
  return true;
}

void TQVTTable::ApplyRange() {
  LeaveKeyEdit(true);
  CheckBrowseMode();
  if (SetCursorRange()) ResyncUnderSharedLock(true);
}

void TQVTTable::CancelRange() {
  LeaveKeyEdit(true);
  CheckBrowseMode();
  // Puts the cursor on the data set's current record before the range goes, so that the re-read
  // can stay on that record.
  UpdateCursorPos();
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForRange, kMsgNilPointer);
  // Must be read before the loop blanks the trailers. Without a restricting bound the visible
  // records do not change and the re-read is skipped.
  const bool restricted = FTrailers[kiCurRangeStart].Modified || FTrailers[kiCurRangeEnd].Modified;
  for (TQVTKeyIndex i : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd}) {
    c->InternalInitKeyBuffer(KeyBuffer(i));
    FTrailers[i] = {};
  }
  c->ResetRange();
  if (restricted) ResyncUnderSharedLock(false);
}

void TQVTTable::SetRange(const TKeyValues& StartValues, const TKeyValues& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  // SetCursorRange ignores an unmodified bound, so both are marked explicitly instead of relying
  // on what the field assignments left in the flag.
  FTrailers[kiRangeStart].Modified = true;
  FTrailers[kiRangeEnd].Modified = true;
  ApplyRange();
}

// --- master-detail -----------------------------------------------------------------------------

void TQVTTable::SetMasterSource(TDataSource* Value) {
  // A table that depends on its own data through the chain of sources would update itself
  // endlessly. Null skips the test and detaches the master.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(kMsgCircularDataLink, this);
  FMasterLink.SetDataSource(Value);
}

// Prepares the bounds without applying them; the caller follows with ApplyRange or SetCursorRange.
// A master value of 42 gives the range 42 to 42, that is, the detail records with that value.
void TQVTTable::SetMasterRange() {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForRange, kMsgNilPointer);
  TKeyValues values;
  for (TField* master : FMasterLink.Fields()) values.push_back(master->AsVariant());
  SetKeyFields(kiRangeStart, values);
  FTrailers[kiRangeStart].Modified = true;
  // Copying the finished start key, and its trailer below, guarantees identical bounds and saves a
  // second conversion of the values.
  std::memcpy(KeyBuffer(kiRangeEnd), KeyBuffer(kiRangeStart),
              static_cast<size_t>(c->KeyBufferSize()));
  FTrailers[kiRangeEnd] = FTrailers[kiRangeStart];
}

void TQVTTable::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  SetMasterRange();
  // When the master moves to a record with the same linking values, the range compares equal and
  // the detail table keeps its position.
  ApplyRange();
}

void TQVTTable::MasterDisabled() {
  if (Active()) CancelRange();
}

void TQVTTable::DoOnNewRecord() {
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    TQVTCursor* c = Handle();
    const std::vector<TField*>& masters = FMasterLink.Fields();
    // Pairs master field i with index column i and stops at the shorter list, so a new detail
    // record falls inside the current range. This happens before the base class's new-record step,
    // which can therefore see the linking values.
    for (size_t i = 0; c != nullptr && i < masters.size() && i < IndexFieldMap().size(); ++i) {
      TField* field = FindField(c->FieldDefs().Items(IndexFieldMap()[i] - 1)->Name());
      if (field != nullptr) field->SetAsVariant(masters[i]->AsVariant());
    }
  }
  TQVTDataSet::DoOnNewRecord();
  // Defaults of BLOB and memo fields are written through their streams.
  TQVTCursor* c = Handle();
  if (c == nullptr) return;
  const TQVTFieldDefs& defs = c->VisibleFieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQVTFieldDef* def = defs.Items(i);
    // Other field types are left alone by this loop.
    if (def->BaseFieldType() != bftBlob && def->BaseFieldType() != bftClob) continue;
    TQVTVariant value;
    bool evaluated = false;
    if (TQVTDefaultValueExpression* expr = def->DefaultValueExpr()) {
      try {
        expr->Evaluate(value);
        evaluated = true;
      } catch (const std::exception&) {
        // The stored default serves when the expression cannot be evaluated.
      }
    }
    // Also reached when there is no expression at all. A default that is null or empty leaves the
    // field untouched.
    if (!evaluated) value.Assign(def->DefaultValue());
    if (value.IsNull()) continue;
    TField* field = FindField(def->Name());
    if (field == nullptr) continue;
    const std::string bytes = value.AsAnsiString();
    if (bytes.empty()) continue;
    // The stream is destroyed at the end of each pass, so one field's stream is gone before the
    // next is opened.
    std::unique_ptr<TBlobStream> stream = CreateBlobStream(*field, bmWrite);
    stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

// --- definition operations ------------------------------------------------------------------

std::unique_ptr<TQVTCursor> TQVTTable::DefinitionCursor(bool Open) {
  // Makes a separate cursor set up for exclusive writing. Open is false when the operation works
  // on an unopened table, or when the caller still has to change settings, as WithInfoCursor does.
  TQVTDatabase* db = Database();
  if (db == nullptr || db->Handle() == nullptr) QVTRaise(kErrTableNoDatabase, kMsgNilPointer);
  auto cursor = std::make_unique<TQVTCursor>(db->Handle());
  cursor->SetTableName(FTableName);
  cursor->SetReadOnly(false);
  cursor->SetExclusive(true);
  cursor->SetInMemory(InMemory());
  cursor->SetTemporary(FTemporary);
  if (Open) cursor->OpenTable();
  return cursor;
}

void TQVTTable::ValidateAdvFieldDefs() const {
  // The cast is needed because the accessor is not const; the definitions are just read.
  const TQVTAdvFieldDefs& defs = const_cast<TQVTTable*>(this)->AdvFieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQVTAdvFieldDef& f = defs[i];
    // There is no name to report, so the message gives the position counted from 1.
    if (Trimmed(f.Name).empty())
      QVTRaise(kErrMissingFieldName, kMsgMissingFieldName, i + 1, FTableName);
    const bool sized = f.DataType == aftString || f.DataType == aftWideString ||
                       f.DataType == aftBytes || f.DataType == aftVarBytes;
    if (sized && f.Size < 1)
      QVTRaise(kErrBadFieldSize, kMsgBadFieldSize, FTableName, f.Name,
               std::string(AdvancedFieldTypeName(f.DataType)), f.Size);
    // The mode is checked just when compression is on: mode 0 passes with acaNone and is refused
    // with any other algorithm, where 1 to 9 are valid.
    if (IsBlobFieldType(f.DataType) && f.BLOBCompressionAlgorithm != acaNone &&
        (f.BLOBCompressionMode < 1 || f.BLOBCompressionMode > 9))
      QVTRaise(kErrBadBlobCompressionMode, kMsgBadBlobCompressionMode, f.Name, FTableName);
  }
}

// Turns the component's definitions into engine definitions. If the advanced list has entries it
// is the source and the plain list is rebuilt from it; if it is empty, it is filled from the plain
// list. A second call therefore starts from the advanced list.
void TQVTTable::BuildEngineDefs(TQVTFieldDefs& Fields, TQVTIndexDefs& Indexes,
                                TQVTConstraintDefs& Constraints) {
  // Persistent fields without a definition get one.
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = TDataSet::Fields()[i];
    if (f.FieldKind() != fkData || FieldDefExists(FieldDefs(), f.FieldName())) continue;
    FieldDefs().Add(f.FieldName(), f.DataType(), f.Size(), f.Required);
  }
  // The size of a GUID field is fixed whatever was defined. It is set here and again in the
  // advanced list, since either may be the source.
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i].DataType == ftGuid) FieldDefs()[i].Size = 38;
  if (AdvFieldDefs().Count() == 0)
    ConvertFieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
  else
    ConvertAdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
  for (int32_t i = 0; i < AdvFieldDefs().Count(); ++i) {
    TQVTAdvFieldDef& f = AdvFieldDefs()[i];
    if (f.DataType == aftGuid) f.Size = 38;
  }
  // Runs after the conversion, so definitions that came from the plain list are checked too.
  ValidateAdvFieldDefs();
  if (AdvIndexDefs().Count() == 0)
    ConvertIndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
  else
    ConvertAdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  ConvertAdvIndexDefsToEngine(AdvIndexDefs(), FieldDefs(), Indexes);
  // Receives Indexes after the explicit ones were added, as field definitions can contribute to it
  // as well as to the constraints.
  ConvertAdvFieldDefsToEngine(AdvFieldDefs(), Fields, Indexes, Constraints);
}

void TQVTTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  TDatabaseHold hold(*this, kHoldDefinition);
  TQVTFieldDefs fields;
  TQVTIndexDefs indexes;
  TQVTConstraintDefs constraints;
  // Definitions are built and validated before the cursor touches storage, so an invalid field
  // leaves an existing table of that name as it was.
  BuildEngineDefs(fields, indexes, constraints);
  CheckNotInTransaction(kErrCreateTableInTransaction, "CreateTable");
  auto cursor = DefinitionCursor(false);
  // An existing table of that name is replaced, as the cursor does it.
  cursor->CreateTable(fields, indexes, constraints);
}

void TQVTTable::DeleteTable() {
  // Closes an open table itself, where the other whole-table operations insist on a closed one.
  if (Active()) Close();
  CheckTableName();
  TDatabaseHold hold(*this, kHoldDefinition);
  CheckNotInTransaction(kErrDeleteTableInTransaction, "DeleteTable");
  DefinitionCursor(false)->DeleteTable();
}

void TQVTTable::EmptyTable() {
  CheckInactive();
  CheckTableName();
  TDatabaseHold hold(*this, kHoldDefinition);
  DefinitionCursor(false)->EmptyTable();
}

void TQVTTable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  CheckTableName();
  TDatabaseHold hold(*this, kHoldDefinition);
  CheckNotInTransaction(kErrRenameTableInTransaction, "RenameTable");
  DefinitionCursor(false)->RenameTable(NewTableName);
  // The component follows the new name once the engine has renamed the table; after a failure it
  // still refers to the old one.
  FTableName = NewTableName;
}

void TQVTTable::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  CheckInactive();
  CheckTableName();
  TDatabaseHold hold(*this, kHoldDefinition);
  CheckNotInTransaction(kErrRenameFieldInTransaction, "RenameField");
  // Works on an opened table, unlike RenameTable. The temporary cursor dies at the end of this
  // statement, before the hold is released.
  DefinitionCursor(true)->RenameField(FieldName, NewFieldName);
}

void TQVTTable::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                         const std::string& DescFields, const std::string& CaseInsFields) {
  // FillEngineIndexDef needs the field definitions below. For a closed table this uses a shared
  // cursor, which is gone again before IndexCursor opens the table exclusively.
  InitFieldDefs();
  TDatabaseHold hold(*this, kHoldIndex);
  // The declaration order matters: on leaving, the table lock goes first, then this cursor, then
  // the database hold.
  std::unique_ptr<TQVTCursor> own;
  TQVTCursor* c = &IndexCursor(own);
  if (Trimmed(Name).empty()) QVTRaise(kErrAddIndexNoName, kMsgInvalidIndexName, Name);
  if (Trimmed(Fields).empty()) QVTRaise(kErrAddIndexNoFields, kMsgIndexFieldMissing, Fields);
  CheckNotInTransaction(kErrAddIndexInTransaction, "AddIndex");
  TQVTIndexDef index;
  FillEngineIndexDef(index, Name, Fields, FieldDefs(), "", CaseInsFields, DescFields, false,
                     Options);
  // 50 tries with a delay of 100 ms wait about 5 seconds. Changing the indexes without the lock is
  // not acceptable, so a refusal raises an error.
  TTableLock lock(*c, ltX, 50, 100);
  if (!lock.Held()) QVTRaise(kErrTableExclusive, kMsgTableExclusive, FTableName);
  c->AddIndex(index);
  // Makes the next UpdateIndexDefs read the list again, including the new index.
  IndexDefs().Updated = false;
}

// Uses the open table's cursor, after settling pending edits, or else opens an exclusive one into
// Own. The caller must keep Own alive as long as it uses the reference.
TQVTCursor& TQVTTable::IndexCursor(std::unique_ptr<TQVTCursor>& Own) {
  if (TQVTCursor* c = Handle()) {
    CheckBrowseMode();
    return *c;
  }
  Own = DefinitionCursor(true);
  return *Own;
}

void TQVTTable::DeleteIndex(const std::string& Name) {
  TDatabaseHold hold(*this, kHoldIndex);
  std::unique_ptr<TQVTCursor> own;
  TQVTCursor* c = &IndexCursor(own);
  CheckNotInTransaction(kErrDeleteIndexInTransaction, "DeleteIndex");
  c->DeleteIndex(Name);
  // Reached after a successful deletion; a failure leaves the definitions marked as before.
  IndexDefs().Updated = false;
}

void TQVTTable::DeleteAllIndexes() {
  TDatabaseHold hold(*this, kHoldIndex);
  std::unique_ptr<TQVTCursor> own;
  TQVTCursor* c = &IndexCursor(own);
  CheckNotInTransaction(kErrDeleteAllIndexesInTransaction, "DeleteAllIndexes");
  c->DeleteAllIndexes();
  IndexDefs().Updated = false;
}

bool TQVTTable::IsRecordLocked() {
  TQVTCursor* c = Handle();
  // A closed table has no current record, so the answer is false rather than an error.
  return c != nullptr && c->IsRecordLocked();
}

int64_t TQVTTable::LastAutoincValue(int32_t FieldIndex) {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForKey, kMsgNilPointer);
  return c->LastAutoincValue(FieldIndex);
}

int64_t TQVTTable::LastAutoincValue(const std::string& FieldName) {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrTableNoCursorForKey, kMsgNilPointer);
  // Translates the name into the cursor's field number, the form the other overload takes
  // directly.
  return c->LastAutoincValue(c->FieldNoByName(FieldName));
}

}  // namespace qvt
