/*
 * Connects the framework's dataset protocol to an engine cursor. Opening takes hold of the
 * database, makes the cursor and then derives field definitions, index map and key buffers from
 * it; closing releases them before the cursor, and the cursor before the database. The cursor
 * works on the record buffer last handed to it, so methods set that buffer, and where needed the
 * position, before they call it. Field access maps a visible field number to a table column and
 * converts between the record form and the framework's native form. Edits report failures through
 * the cursor's error code, which is turned into an exception here.
 */
#include "components/dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "components/blob_stream.h"
#include "components/components_errors.h"
#include "components/database.h"
#include "components/engine_error.h"
#include "components/session.h"
#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/page_item_id.h"
#include "engine/meta/record_layout.h"
#include "engine/types/datetime.h"
#include "engine/types/extended.h"
#include "platform/data/date_time.h"
#include "platform/os/settings.h"
#include "platform/text/name_compare.h"
#include "platform/text/utf.h"

namespace qvt {

namespace {

// Copies the bytes instead of casting the pointer, because values in a record or key buffer may
// stand at offsets unsuited to T. T must be trivially copyable, and sizeof(T) bytes must be
// readable at p.
template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Counterpart of Load, with the same demands on T and on the room at p.
template <class T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The storage form in which the fields read a value of this type in place;
// None where the record form is not one of the framework's forms.
TFieldStorage RecordStorage(TQVTBaseFieldType Type) {
  switch (Type) {
    case bftChar:
    case bftVarchar:
      return TFieldStorage::AnsiZ;
    case bftWideChar:
    case bftWideVarchar:
      return TFieldStorage::WideZ;
    case bftSignedInt8:
      return TFieldStorage::Int8;
    case bftSignedInt16:
      return TFieldStorage::Int16;
    case bftSignedInt32:
      return TFieldStorage::Int32;
    case bftSignedInt64:
      return TFieldStorage::Int64;
    case bftUnsignedInt8:
      return TFieldStorage::UInt8;
    case bftUnsignedInt16:
      return TFieldStorage::UInt16;
    case bftUnsignedInt32:
      return TFieldStorage::UInt32;
    case bftSingle:
      return TFieldStorage::Single;
    case bftDouble:
    // Currency columns are kept as a double in the record, so both types share one form.
    case bftCurrency:
      return TFieldStorage::Double;
    case bftDate:
      return TFieldStorage::Date;
    case bftTime:
      return TFieldStorage::Time;
    case bftDateTime:
      return TFieldStorage::DateTimePair;
    case bftLogical:
      return TFieldStorage::Bool16;
    case bftBytes:
    case bftVarBytes:
      return TFieldStorage::Bytes;
    // Extended numbers end up here, among others. GetFieldLayout then reports no layout, and the
    // value is read through GetFieldData, which decodes it in RecordToNative.
    default:
      return TFieldStorage::None;
  }
}

// Milliseconds since the start of year 1 of a day number and a time.
double MSecsOf(int32_t Date, int32_t Time) {
  // The product is formed in double because it exceeds 32 bits: day 738000 gives
  // 63,763,200,000,000. That is still far below 2^53, so each millisecond stays exact.
  return static_cast<double>(Date) * static_cast<double>(kMSecsPerDay) + Time;
}

// Time counts milliseconds from midnight, and Fractions keeps milliseconds. Example: 45296789
// gives hour 12, minute 754 % 60 = 34, second 45296 % 60 = 56 and fractions 789.
TSQLTimeStamp SQLStampOf(int32_t Date, int32_t Time) {
  TSQLTimeStamp s;
  int64_t year = 0;
  int month = 0, day = 0;
  DaysToCivil(Date, year, month, day);
  s.Year = static_cast<int16_t>(year);
  s.Month = static_cast<uint16_t>(month);
  s.Day = static_cast<uint16_t>(day);
  s.Hour = static_cast<uint16_t>(Time / 3600000);
  s.Minute = static_cast<uint16_t>(Time / 60000 % 60);
  s.Second = static_cast<uint16_t>(Time / 1000 % 60);
  s.Fractions = static_cast<uint32_t>(Time % 1000);
  return s;
}

// A record value as the framework's native form of Field's type.
void RecordToNative(const TQVTFieldDef& Def, const uint8_t* Src, const TField& Field,
                    uint8_t* Dst) {
  // The framework field decides the target form and size, the engine column the source form and
  // size. The two can differ, so each copy below is limited by both. The caller has already dealt
  // with null and BLOB columns.
  const TFieldStorage native = NativeStorage(Field.DataType());
  const uint32_t size = Field.DataSize();
  const TQVTBaseFieldType type = Def.BaseFieldType();
  const uint32_t mem = static_cast<uint32_t>(Def.MemoryDataSize());
  // Clearing first gives short texts and byte values a zero tail, whatever the caller's buffer
  // held before.
  std::memset(Dst, 0, size);
  switch (native) {
    case TFieldStorage::AnsiZ:
    case TFieldStorage::WideZ:
    case TFieldStorage::Bytes:
      std::memcpy(Dst, Src, std::min(size, mem));
      // The terminator is forced at the very end, since a value that fills the buffer would
      // otherwise run on without one. Wide text clears the last two bytes for the same reason.
      if (native == TFieldStorage::AnsiZ && size > 0) Dst[size - 1] = 0;
      if (native == TFieldStorage::WideZ && size > 1) Dst[size - 1] = Dst[size - 2] = 0;
      return;
    case TFieldStorage::VarBytes: {
      // The native form starts with a two-byte length, so size - 2 bytes remain for data. The
      // length written is the column's room, not the extent of the data: with mem 11 and size 12
      // it is 10.
      const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(mem, size - 2));
      Store<uint16_t>(Dst, n);
      std::memcpy(Dst + 2, Src, n);
      return;
    }
    case TFieldStorage::Date:
    case TFieldStorage::Time:
      Store<int32_t>(Dst, Load<int32_t>(Src));
      return;
    case TFieldStorage::DateTimeMSecs:
      // A date-time in the record is two 32-bit numbers: the day at offset 0 and the milliseconds
      // of the day at offset 4. NativeToRecord writes the same pair.
      Store<double>(Dst, MSecsOf(Load<int32_t>(Src), Load<int32_t>(Src + 4)));
      return;
    case TFieldStorage::SQLTimeStamp:
      Store<TSQLTimeStamp>(Dst, SQLStampOf(Load<int32_t>(Src), Load<int32_t>(Src + 4)));
      return;
    case TFieldStorage::Bool16:
      // Any nonzero value becomes -1, all bits set, so that readers see one form of true.
      Store<int16_t>(Dst, Load<int16_t>(Src) != 0 ? -1 : 0);
      return;
    default:
      break;
  }
  // Numbers.
  int64_t i = 0;
  // Numbers are converted in two steps: the column's type is widened into i or f, then the native
  // form is stored from there. This avoids a branch for each pair of types. A 64-bit i holds the
  // full range of the integer types listed, unsigned 32-bit included.
  double f = 0;
  bool isFloat = false;
  switch (type) {
    case bftSignedInt8:
      i = Load<int8_t>(Src);
      break;
    case bftSignedInt16:
      i = Load<int16_t>(Src);
      break;
    case bftSignedInt32:
      i = Load<int32_t>(Src);
      break;
    case bftSignedInt64:
      i = Load<int64_t>(Src);
      break;
    case bftUnsignedInt8:
      i = Load<uint8_t>(Src);
      break;
    case bftUnsignedInt16:
      i = Load<uint16_t>(Src);
      break;
    case bftUnsignedInt32:
      i = Load<uint32_t>(Src);
      break;
    case bftSingle:
      f = Load<float>(Src);
      isFloat = true;
      break;
    case bftDouble:
    case bftCurrency:
      f = Load<double>(Src);
      isFloat = true;
      break;
    case bftExtended:
      f = DecodeExtended(Src);
      isFloat = true;
      break;
    default:
      DatabaseErrorFmt("Field '%s' cannot be read", {Field.FieldName()}, Field.DataSet());
  }
  switch (native) {
    case TFieldStorage::Int16:
      Store<int16_t>(Dst, static_cast<int16_t>(i));
      break;
    case TFieldStorage::UInt16:
      Store<uint16_t>(Dst, static_cast<uint16_t>(i));
      break;
    case TFieldStorage::Int32:
      Store<int32_t>(Dst, static_cast<int32_t>(i));
      break;
    case TFieldStorage::Int64:
      Store<int64_t>(Dst, i);
      break;
    case TFieldStorage::Double:
      // An integer column may be shown by a floating-point field, so i is converted when no float
      // was loaded.
      Store<double>(Dst, isFloat ? f : static_cast<double>(i));
      break;
    default:
      DatabaseErrorFmt("Field '%s' cannot be read", {Field.FieldName()}, Field.DataSet());
  }
}

// Writes a native value of Field's type into the record; an empty text is
// stored as null. Numbers that do not fit the column raise the value
// conversion's error.
void NativeToRecord(TQVTCursor& Cursor, int32_t FieldNo, const TQVTFieldDef& Def,
                    const TField& Field, const uint8_t* Src, uint8_t* Record) {
  // Two routes lead into the record. Texts, bytes and dates are written in place here together
  // with their null bit; numbers and logicals are packed into a variant and written by the cursor
  // at the end.
  uint8_t* dst = Record + Def.MemoryOffset();
  const uint32_t mem = static_cast<uint32_t>(Def.MemoryDataSize());
  const TFieldStorage native = NativeStorage(Field.DataType());
  const uint32_t size = Field.DataSize();
  // The data bytes are cleared along with setting the null bit, so no remains of the former value
  // stay in the record.
  auto setNull = [&] {
    std::memset(dst, 0, mem);
    SetFieldNull(Record, FieldNo, true);
  };
  if (Src == nullptr) return setNull();
  switch (native) {
    case TFieldStorage::AnsiZ: {
      const char* text = reinterpret_cast<const char*>(Src);
      // The search for the terminator stops at the field's size, so text that fills its buffer
      // without one is not read past the end.
      const size_t len = strnlen(text, size);
      // The test for mem == 0 also protects the unsigned mem - 1 below, which would wrap to a huge
      // limit.
      if (len == 0 || mem == 0) return setNull();
      std::memset(dst, 0, mem);
      // One byte is held back for the terminator already written by the clearing: a column of 11
      // bytes takes at most 10 bytes of text.
      std::memcpy(dst, text, Utf8PrefixLength(std::string_view(text, len), mem - 1));
      SetFieldNull(Record, FieldNo, false);
      return;
    }
    case TFieldStorage::WideZ: {
      size_t len = 0;
      while (len < size / 2 && Load<char16_t>(Src + 2 * len) != 0) ++len;
      // As with narrow text, the size test keeps mem / 2 - 1 from wrapping when there is no room
      // for even one unit.
      if (len == 0 || mem < 2) return setNull();
      std::u16string text(len, u'\0');
      std::memcpy(text.data(), Src, len * 2);
      std::memset(dst, 0, mem);
      // The limit counts 16-bit units: 22 bytes allow 10 units, that is 20 bytes, and leave a zero
      // unit at the end.
      std::memcpy(dst, text.data(), Utf16PrefixLength(text, mem / 2 - 1) * 2);
      SetFieldNull(Record, FieldNo, false);
      return;
    }
    case TFieldStorage::Bytes:
      // Unlike text, a byte value made up of zeros only is a value and not null; only a null Src
      // makes the column null.
      std::memset(dst, 0, mem);
      std::memcpy(dst, Src, std::min(mem, size));
      SetFieldNull(Record, FieldNo, false);
      return;
    case TFieldStorage::VarBytes: {
      // The length word comes from the caller, so it is capped by the room behind it: with size 12
      // a length of 50 is taken as 10. The copy is then capped again by the column.
      const uint16_t n = std::min<uint16_t>(Load<uint16_t>(Src), static_cast<uint16_t>(size - 2));
      std::memset(dst, 0, mem);
      std::memcpy(dst, Src + 2, std::min<uint32_t>(n, mem));
      SetFieldNull(Record, FieldNo, false);
      return;
    }
    case TFieldStorage::Date:
    case TFieldStorage::Time:
      Store<int32_t>(dst, Load<int32_t>(Src));
      SetFieldNull(Record, FieldNo, false);
      return;
    case TFieldStorage::DateTimeMSecs: {
      const TTimeStamp t = MSecsToTimeStamp(Load<double>(Src));
      Store<int32_t>(dst, t.Date);
      Store<int32_t>(dst + 4, t.Time);
      SetFieldNull(Record, FieldNo, false);
      return;
    }
    case TFieldStorage::SQLTimeStamp: {
      // The stamp is converted by way of a date-time value to reach the same day and millisecond
      // pair as the other date-time form.
      const TTimeStamp t = DateTimeToTimeStamp(SQLTimeStampToDateTime(Load<TSQLTimeStamp>(Src)));
      Store<int32_t>(dst, t.Date);
      Store<int32_t>(dst + 4, t.Time);
      SetFieldNull(Record, FieldNo, false);
      return;
    }
    default:
      break;
  }
  // Numbers and logicals go through the engine's value conversion, which
  // refuses a value the column cannot hold.
  TQVTVariant v;
  switch (native) {
    case TFieldStorage::Int16:
      v.SetAsSmallint(Load<int16_t>(Src));
      break;
    case TFieldStorage::UInt16:
      v.SetAsWord(Load<uint16_t>(Src));
      break;
    case TFieldStorage::Int32:
      v.SetAsInteger(Load<int32_t>(Src));
      break;
    case TFieldStorage::Int64:
      v.SetAsInt64(Load<int64_t>(Src));
      break;
    case TFieldStorage::Double:
      // Both column types arrive as a double; the currency variant tells the engine's conversion
      // which of the two it deals with.
      if (Def.BaseFieldType() == bftCurrency)
        v.SetAsCurrency(Load<double>(Src));
      else
        v.SetAsDouble(Load<double>(Src));
      break;
    case TFieldStorage::Bool16:
      v.SetAsBoolean(Load<int16_t>(Src) != 0);
      break;
    default:
      DatabaseErrorFmt("Field '%s' cannot be assigned a value", {Field.FieldName()},
                       Field.DataSet());
  }
  Cursor.SetFieldValue(FieldNo, v, Record);
}

}  // namespace

TQVTDataSet::TQVTDataSet() : FAdvIndexDefs(this), FRestructureIndexDefs(this) {}

TQVTDataSet::~TQVTDataSet() = default;

// The edit copy and key buffers go before the cursor, because freeing them tells the cursor to let
// go of them. The database is released last, after the cursor that works on it.
void TQVTDataSet::BeforeDestruction() {
  TDataSet::BeforeDestruction();
  FreeEditCopy();
  FreeKeyBuffers();
  FHandle.reset();
  if (FDBFlags != 0) {
    // Collapsing the flags to bit 0 makes the next call the one that releases the database,
    // whatever was held: 3 becomes 1, then 0. Exceptions are swallowed, since destruction has to
    // continue.
    FDBFlags = 1;
    try {
      SetDBFlag(0, false);
    } catch (...) {
    }
  }
}

const std::string& TQVTDataSet::CurrentVersion() const { return QVTCurrentVersion(); }

// Common guard for methods that cannot work without a cursor. The caller passes its own error
// code, so the code tells which operation found none.
TQVTCursor& TQVTDataSet::Cursor(int32_t NilCode) const {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(NilCode, kMsgNilPointer);
  return *c;
}

// --- properties ----------------------------------------------------------------------------

TQVTSession* TQVTDataSet::DBSession() const {
  // A linked database decides, so an open dataset stays with the session that holds its database.
  // Otherwise the session name is looked up, and an unknown name falls back to the default session
  // instead of raising.
  if (FDatabase != nullptr && FDatabase->Session() != nullptr) return FDatabase->Session();
  TQVTSessionList& list = Sessions();
  TQVTSession* s = list.FindSession(FSessionName);
  return s != nullptr ? s : list.DefaultSession();
}

void TQVTDataSet::SetDatabaseName(const std::string& Value) {
  // An unchanged value returns before the check, so assigning the same name to an open dataset is
  // no error. The other setters below follow the same pattern.
  if (Value == FDatabaseName) return;
  CheckInactive();
  FDatabaseName = Value;
  // The in-memory flag follows from the name, in any letter case.
  FInMemory = SameName(Value, "MEMORY");
}

void TQVTDataSet::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
}

void TQVTDataSet::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  CheckInactive();
  FInMemory = Value;
  // Only switching on rewrites the name; switching off leaves DatabaseName as it is.
  if (Value) FDatabaseName = "MEMORY";
}

void TQVTDataSet::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

void TQVTDataSet::SetActive(bool Value) {
  // Closing discards an unfinished edit or insert. Cancel has to run while the cursor still
  // exists.
  if (!Value && (State() == dsEdit || State() == dsInsert)) Cancel();
  TDataSet::SetActive(Value);
}

// --- the database -----------------------------------------------------------------------------

TQVTDatabase* TQVTDataSet::OpenDatabase() {
  TQVTSession* session = DBSession();
  TQVTSession& def = DefaultSession();
  // A database component of this name that is still in the default session
  // moves to the dataset's session.
  if (session != &def && session->FindDatabase(FDatabaseName) == nullptr) {
    if (TQVTDatabase* db = def.FindDatabase(FDatabaseName)) {
      // Temporary components are not moved; they stay with the session that made them.
      if (!db->Temporary()) {
        db->SetSessionName(session->SessionName());
        // The new session name is bound at once and the session activated, so that the lookup in
        // the final call already finds the component there.
        db->CheckSessionName(true);
      }
    }
  }
  // The session counts this open, so each success needs one CloseDatabase. SetDBFlag keeps the two
  // in balance.
  return &session->OpenDatabase(FDatabaseName, Owner());
}

void TQVTDataSet::CloseDatabase(TQVTDatabase* Database) {
  if (Database == nullptr) return;
  TQVTSession* session = Database->Session();
  if (session != nullptr) session->CloseDatabase(Database);
}

void TQVTDataSet::GetDatabaseNameList(std::vector<std::string>& List) const {
  DBSession()->GetDatabaseNames(List);
}

// The bits are independent reasons for holding the database: bit 0 for the open cursor, bit 1 for
// a running projection. The first bit set opens it, the last one cleared releases it. During a
// projection of an open dataset the flags go 1, 3, 2, 3, 1, so the database is never let go in
// between.
void TQVTDataSet::SetDBFlag(int Flag, bool Value) {
  const uint32_t bit = 1u << Flag;
  if (Value) {
    if (FDBFlags == 0) {
      FDatabase = OpenDatabase();
      FDatabase->AddDataSet(this);
    }
    // The bit is set only after the open has succeeded; if OpenDatabase raises, the flags stay 0
    // and the next attempt starts afresh.
    FDBFlags |= bit;
    return;
  }
  // Clearing a bit that is not set does nothing, so closing twice cannot release the database
  // twice.
  if ((FDBFlags & bit) == 0) return;
  FDBFlags &= ~bit;
  if (FDBFlags != 0 || FDatabase == nullptr) return;
  TQVTSessionLock lock;
  TQVTDatabase* db = FDatabase;
  // The member is cleared before the release, because closing a temporary database may free the
  // component. The local pointer is used for the last two calls only.
  FDatabase = nullptr;
  db->RemoveDataSet(this);
  CloseDatabase(db);
}

// --- opening and closing -----------------------------------------------------------------------

void TQVTDataSet::OpenCursor(bool InfoQuery) {
  // The order matters: the database must be held before a cursor can be made, and the base class
  // comes last because InternalOpen raises without a cursor.
  if (FDatabaseName.empty()) DatabaseError(kMsgDatabaseNameBlank, this);
  SetDBFlag(0, true);
  // A cursor that is already there, such as the external one during a projection, is used as it
  // is.
  if (Handle() == nullptr) FHandle = CreateHandle();
  if (Handle() == nullptr) QVTRaise(kErrCreateHandle, kMsgCreateHandle);
  TDataSet::OpenCursor(InfoQuery);
}

// Runs opposite to OpenCursor. The cursor goes before the database, whose engine session may end
// with its last user.
void TQVTDataSet::CloseCursor() {
  TDataSet::CloseCursor();
  DestroyHandle();
  SetDBFlag(0, false);
}

void TQVTDataSet::DestroyHandle() { FHandle.reset(); }

void TQVTDataSet::InternalOpen() {
  TQVTCursor& c = Cursor(kErrCreateHandle);
  // A bookmark is the record identifier followed by one byte for the bookmark flag. The accessors
  // below rely on this layout.
  SetBookmarkSize(TQVTPageItemID::kEncodedLength + 1);
  InitFieldDefs();
  BuildIndexFieldMap();
  FreeEditCopy();
  // A GUID is shown as text with braces: 32 digits, 4 hyphens and 2 braces make 38 characters. The
  // size must be set before the fields are created from the definitions.
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i].DataType == ftGuid) FieldDefs()[i].Size = 38;
  CreateFields();
  BindFields(true);
  // Buffers the cursor makes hold the calculated fields too. Their area
  // starts at an even offset, so that wide text in it is aligned.
  const int32_t pad = c.CalculatedFieldsOffset() % 2;
  // Example: if the area would start at offset 101, pad is 1. With 20 bytes of calculated fields
  // the cursor is asked for 21, and the fields start at 102.
  if (CalcFieldsSize() > 0) {
    c.SetCalculatedFieldsSize(CalcFieldsSize() + pad);
    c.InternalInitFieldDefs();
  }
  // The offset is read again after the cursor has been initialised anew, so that it matches the
  // buffers it makes from now on.
  SetCalcFieldsOffset(c.CalculatedFieldsOffset() + (CalcFieldsSize() > 0 ? pad : 0));
  AllocateKeyBuffers();
  c.ResetRange();
  AfterOpenCursor();
}

void TQVTDataSet::InternalClose() {
  // CloseCursor destroys the cursor only after this method, so the buffers can still be detached
  // from it here. The restructure definitions are not cleared and keep describing the table last
  // opened.
  FreeEditCopy();
  FreeKeyBuffers();
  BindFields(false);
  FQVTFieldDefs.Clear();
  FQVTIndexDefs.Clear();
  FAdvFieldDefs.Clear();
  FAdvIndexDefs.Clear();
  FIndexFieldMap.clear();
  FKeySize = 0;
}

void TQVTDataSet::InternalInitFieldDefs() {
  TQVTCursor& c = Cursor(kErrCreateHandle);
  FieldDefs().Clear();
  c.InternalInitFieldDefs();
  FQVTFieldDefs.Assign(c.VisibleFieldDefs());
  // The reference from a visible field to its table column is carried over by hand after the copy.
  // It matters when the visible fields are a selection or stand in another order.
  for (int32_t i = 0; i < FQVTFieldDefs.Count(); ++i)
    FQVTFieldDefs.Items(i)->SetFieldNoReference(c.VisibleFieldDefs().Items(i)->FieldNoReference());
  FQVTConstraintDefs.Assign(c.ConstraintDefs());
  ConvertEngineFieldDefsToFieldDefs(c.VisibleFieldDefs(), c.ConstraintDefs(), FieldDefs());
  // Field numbers in the framework start at 1 and follow the visible order; FieldDefOf subtracts
  // the 1 again.
  for (int i = 0; i < FieldDefs().Count(); ++i) FieldDefs()[i].FieldNo = i + 1;
  ConvertEngineFieldDefsToAdv(FQVTFieldDefs, c.FieldDefs(), c.ConstraintDefs(), FAdvFieldDefs);
  // The restructure definitions begin as a copy of the current ones, so changes to them do not
  // touch the description of the open table.
  FRestructureFieldDefs.Assign(FAdvFieldDefs);
  UpdateIndexDefs();
}

// Each list is derived from the one before: engine definitions, advanced ones, then the
// framework's. Without a cursor the lists stay as they are and no error is raised.
void TQVTDataSet::UpdateIndexDefs() {
  TQVTCursor* c = Handle();
  if (c == nullptr) return;
  FQVTIndexDefs.Assign(c->GetIndexDefs());
  ConvertEngineIndexDefsToAdv(FQVTIndexDefs, FAdvIndexDefs);
  FRestructureIndexDefs.Assign(FAdvIndexDefs);
  ConvertAdvIndexDefsToIndexDefs(FAdvIndexDefs, IndexDefs());
  IndexDefs().Updated = true;
}

void TQVTDataSet::BuildIndexFieldMap() {
  TQVTCursor& c = Cursor(kErrCreateHandle);
  FIndexFieldMap.clear();
  FKeySize = 0;
  // Without an active index the map stays empty, and GetIsIndexField then answers false for each
  // field.
  if (c.IndexName().empty()) return;
  const TQVTIndexDef* index = c.IndexDefs().GetIndexDefByName(c.IndexName());
  if (index == nullptr) QVTRaise(kErrUnknownIndex, kMsgUnknownIndex, c.IndexName());
  for (const TQVTIndexColumn& col : index->IndexColumns()) {
    const int32_t no = c.FieldDefs().GetDefNumberByName(col.FieldName());
    if (no < 0) QVTRaise(kErrUnknownIndex, kMsgUnknownIndex, c.IndexName());
    // Column numbers are stored from 1, so the first table column is entered as 1. GetIsIndexField
    // adds the same 1 before it searches.
    FIndexFieldMap.push_back(static_cast<uint16_t>(no + 1));
    FKeySize += c.FieldDefs().Items(no)->MemoryDataSize();
  }
}

void TQVTDataSet::FreeEditCopy() {
  if (FEditRecordBuffer == nullptr) return;
  // The cursor is told first, so that it does not keep a pointer to freed memory.
  if (TQVTCursor* c = Handle()) c->SetEditRecordBuffer(nullptr);
  // The memory manager takes a void pointer by reference, so a local one is passed and the member
  // is cleared separately.
  void* block = FEditRecordBuffer;
  MemoryManager().FreeAndNillMem(block);
  FEditRecordBuffer = nullptr;
}

void TQVTDataSet::AllocateKeyBuffers() {
  TQVTCursor& c = Cursor(kErrCreateHandle);
  // Old buffers go first, so the method can be called again. If one allocation fails, those
  // already made are freed before the error goes on.
  FreeKeyBuffers();
  try {
    for (uint8_t*& b : FKeyBuffers) {
      b = c.AllocateKeyRecordBuffer();
      c.InternalInitKeyBuffer(b);
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
}

void TQVTDataSet::FreeKeyBuffers() {
  if (TQVTCursor* c = Handle()) {
    // ApplyCursorRange hands the cursor pointers to these buffers, so an active range has to be
    // lifted before they are freed.
    if (c->IsOpen()) c->ResetRange();
  }
  for (uint8_t*& b : FKeyBuffers) {
    if (b == nullptr) continue;
    void* block = b;
    MemoryManager().FreeAndNillMem(block);
    b = nullptr;
  }
  // FKeyBuffer only points at one of the buffers above and would be left dangling.
  FKeyBuffer = nullptr;
}

// --- buffers --------------------------------------------------------------------------------

uint8_t* TQVTDataSet::AllocRecordBuffer() {
  return Cursor(kErrCreateHandle).AllocateRecordBuffer();
}

void TQVTDataSet::FreeRecordBuffer(uint8_t*& Buffer) {
  if (Buffer == nullptr) return;
  if (TQVTCursor* c = Handle()) {
    // The cursor must not go on using a buffer that is about to disappear as its current one.
    if (c->CurrentRecordBuffer() == Buffer) c->SetCurrentRecordBuffer(nullptr);
    c->FreeRecordBuffer(Buffer);
    return;
  }
  // Buffers can outlive the cursor; they are then returned to the memory manager directly.
  void* block = Buffer;
  MemoryManager().FreeAndNillMem(block);
  Buffer = nullptr;
}

// The record size given to the framework ends where the bookmark begins, so bookmark and flag are
// not counted.
int TQVTDataSet::GetRecordSize() { return Cursor(kErrCreateHandle).BookmarkOffset(); }

void TQVTDataSet::InternalInitRecord(uint8_t* Buffer) {
  Cursor(kErrCreateHandle).InternalInitRecord(Buffer, true);
}

void TQVTDataSet::InitRecord(uint8_t* Buffer) {
  TDataSet::InitRecord(Buffer);
  // The bookmark is overwritten with a fixed identifier after the base initialisation, so a fresh
  // buffer does not carry the identifier of a record it held earlier.
  TQVTPageItemID{-1, 65535}.EncodeTo(Buffer + Cursor(kErrCreateHandle).BookmarkOffset());
}

uint8_t* TQVTDataSet::GetStateRecordBuffer(TDataSetState State) const {
  switch (State) {
    // Key values are read from the key buffer being edited, and old values from the copy
    // InternalEdit made. That copy is null when no edit is under way. For other states null is
    // returned.
    case dsSetKey:
      return FKeyBuffer;
    case dsOldValue:
      return FEditRecordBuffer;
    default:
      return nullptr;
  }
}

// --- navigation -----------------------------------------------------------------------------

// The framework's modes and results are the cursor's, value for value.
static_assert(int{gmCurrent} == int{grmCurrent} && int{gmNext} == int{grmNext} &&
              int{gmPrior} == int{grmPrior});
static_assert(int{grOK} == int{grrOK} && int{grBOF} == int{grrBOF} && int{grEOF} == int{grrEOF});

TGetResult TQVTDataSet::GetRecord(uint8_t* Buffer, TGetMode GetMode, bool DoCheck) {
  TQVTCursor* c = Handle();
  if (c == nullptr) QVTRaise(kErrGetRecordNoCursor, kMsgNilPointer);
  // The cursor reads into this buffer and it stays the current one afterwards.
  c->SetCurrentRecordBuffer(Buffer);
  const TQVTGetRecordResult r = c->GetRecordBuffer(static_cast<TQVTGetRecordMode>(GetMode));
  if (r == grrOK) {
    // The cursor wrote the record's identifier as the bookmark.
    Buffer[c->BookmarkOffset() + TQVTPageItemID::kEncodedLength] = bfCurrent;
    // Calculated fields are cleared before they are computed, because the buffer may have held
    // another record.
    if (CalcFieldsSize() > 0) {
      ClearCalcFields(Buffer);
      GetCalcFields(Buffer);
    }
    return grOK;
  }
  // Reaching either end is an ordinary result. For other failures DoCheck chooses between an
  // exception and grError.
  if (r == grrBOF || r == grrEOF) return static_cast<TGetResult>(r);
  if (DoCheck) QVTRaise(kErrCannotRetrieveRecord, kMsgCannotRetrieveRecord);
  return grError;
}

bool TQVTDataSet::GetCurrentRecord(uint8_t* Buffer) {
  if (!Active() || IsEmpty() || State() == dsInsert) return false;
  uint8_t* active = ActiveBuffer();
  // A buffer that is not marked as current, such as one at the start or end crack, has no stored
  // record to read.
  if (active == nullptr || GetBookmarkFlag(active) != bfCurrent) return false;
  UpdateCursorPos();
  // The cursor is placed on the active record and reads it again without moving, so Buffer
  // receives the stored state of the record.
  InternalSetToRecord(active);
  return GetRecord(Buffer, gmCurrent, false) == grOK;
}

void TQVTDataSet::InternalFirst() { Cursor(kErrGetRecordNoCursor).InternalFirst(); }
void TQVTDataSet::InternalLast() { Cursor(kErrGetRecordNoCursor).InternalLast(); }

void TQVTDataSet::GetBookmarkData(const uint8_t* Buffer, uint8_t* Data) {
  // Only the identifier is copied. The flag byte behind it has accessors of its own.
  std::memcpy(Data, Buffer + Cursor(kErrBookmarkNoCursor).BookmarkOffset(),
              TQVTPageItemID::kEncodedLength);
}

void TQVTDataSet::SetBookmarkData(uint8_t* Buffer, const uint8_t* Data) {
  std::memcpy(Buffer + Cursor(kErrBookmarkNoCursor).BookmarkOffset(), Data,
              TQVTPageItemID::kEncodedLength);
}

TBookmarkFlag TQVTDataSet::GetBookmarkFlag(const uint8_t* Buffer) {
  return static_cast<TBookmarkFlag>(
      Buffer[Cursor(kErrBookmarkNoCursor).BookmarkOffset() + TQVTPageItemID::kEncodedLength]);
}

void TQVTDataSet::SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Value) {
  Buffer[Cursor(kErrBookmarkNoCursor).BookmarkOffset() + TQVTPageItemID::kEncodedLength] = Value;
}

void TQVTDataSet::InternalGotoBookmark(const uint8_t* Bookmark) {
  // Just sets the position: nothing is read, and whether the record still exists is not checked.
  // Both end marks are cleared so that the next move starts from this record.
  TQVTCursorFields& f = Cursor(kErrBookmarkNoCursor).CursorFields();
  f.CurrentRecordID = TQVTPageItemID::DecodeFrom(Bookmark);
  f.FirstPosition = false;
  f.LastPosition = false;
}

void TQVTDataSet::InternalSetToRecord(uint8_t* Buffer) {
  InternalGotoBookmark(Buffer + Cursor(kErrBookmarkNoCursor).BookmarkOffset());
}

int TQVTDataSet::CompareBookmarks(const TBookmark& Left, const TBookmark& Right) {
  if (Left.empty() && Right.empty()) return 0;
  // An empty bookmark sorts after one that is set. Two set bookmarks are compared by the cursor's
  // record order, not by their bytes.
  if (Right.empty()) return -1;
  if (Left.empty()) return 1;
  if (Left.size() < TQVTPageItemID::kEncodedLength || Right.size() < TQVTPageItemID::kEncodedLength)
    DatabaseError("Invalid bookmark", this);
  return Cursor(kErrBookmarkNoCursor)
      .CompareRecordsOrder(TQVTPageItemID::DecodeFrom(Left.data()),
                           TQVTPageItemID::DecodeFrom(Right.data()));
}

bool TQVTDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (!Active() || static_cast<int>(Bookmark.size()) != BookmarkSize()) return false;
  TQVTCursor& c = Cursor(kErrBookmarkNoCursor);
  TQVTCursorFields& f = c.CursorFields();
  // The record is looked up by really reading it, so the position is saved first and restored on
  // success and on failure alike. The read goes into the temporary buffer, so no visible record is
  // overwritten.
  const TQVTCursorFields saved = f;
  uint8_t* const current = c.CurrentRecordBuffer();
  f.CurrentRecordID = TQVTPageItemID::DecodeFrom(Bookmark.data());
  f.FirstPosition = f.LastPosition = false;
  c.SetCurrentRecordBuffer(TempBuffer());
  bool found = false;
  try {
    found = c.GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    // Only the three position fields changed here are put back, not the whole structure.
    f.CurrentRecordID = saved.CurrentRecordID;
    f.FirstPosition = saved.FirstPosition;
    f.LastPosition = saved.LastPosition;
    c.SetCurrentRecordBuffer(current);
    throw;
  }
  f.CurrentRecordID = saved.CurrentRecordID;
  f.FirstPosition = saved.FirstPosition;
  f.LastPosition = saved.LastPosition;
  c.SetCurrentRecordBuffer(current);
  return found;
}

int TQVTDataSet::GetRecordCount() {
  TQVTCursor* c = Handle();
  if (!Active() || c == nullptr) return 0;
  const int64_t n = c->GetRecordCount();
  // The engine counts in 64 bits and the framework in int, so 3,000,000,000 records are reported
  // as 2147483647.
  return static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max()));
}

int TQVTDataSet::GetRecNo() {
  if (State() == dsInsert) return -1;
  // While calculated fields are computed, the record in question is in the calculation buffer and
  // need not be the active one.
  const uint8_t* buffer = State() == dsCalcFields ? FCalcBuffer : ActiveBuffer();
  if (buffer == nullptr || !Active()) return -1;
  TQVTCursor& c = Cursor(kErrRecNoNoCursor);
  if (GetBookmarkFlag(buffer) != bfCurrent) return -1;
  TQVTCursorFields& f = c.CursorFields();
  // The cursor is moved to the buffer's record only for the question, because its own position may
  // be elsewhere in the table. It is put back even when the count raises.
  const TQVTPageItemID id = f.CurrentRecordID;
  const bool first = f.FirstPosition, last = f.LastPosition;
  f.CurrentRecordID = TQVTPageItemID::DecodeFrom(buffer + c.BookmarkOffset());
  f.FirstPosition = f.LastPosition = false;
  int64_t n = -1;
  try {
    n = c.GetRecNo();
  } catch (...) {
    f.CurrentRecordID = id;
    f.FirstPosition = first;
    f.LastPosition = last;
    throw;
  }
  f.CurrentRecordID = id;
  f.FirstPosition = first;
  f.LastPosition = last;
  return static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max()));
}

void TQVTDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  TQVTCursor& c = Cursor(kErrSetRecNoNoCursor);
  if (BeforeScroll) BeforeScroll(*this);
  c.SetRecNo(Value);
  // The framework must learn that the cursor moved before Resync, which then refills its buffers
  // around the new record.
  CursorPosChanged();
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

void TQVTDataSet::InternalRefresh() {
  TQVTCursor* c = Handle();
  // The result of a filter handler can change without the cursor noticing, so a refresh drops the
  // record bitmap when a handler is in use.
  if (c != nullptr && Filtered() && OnFilterRecord()) c->DisableRecordBitmap();
}

// --- fields ---------------------------------------------------------------------------------

const TQVTFieldDef* TQVTDataSet::FieldDefOf(int32_t FieldNo, int32_t& TableFieldNo) const {
  const TQVTCursor* c = Handle();
  // Translates a visible number counted from 1 into a column number counted from 0. If a
  // projection shows the third column first, FieldNo 1 gives TableFieldNo 2. Numbers outside the
  // range give null, and callers decide whether that is an error.
  if (c == nullptr || FieldNo < 1 || FieldNo > c->VisibleFieldDefs().Count()) return nullptr;
  TableFieldNo = c->VisibleFieldDefs().Items(FieldNo - 1)->FieldNoReference();
  if (TableFieldNo < 0 || TableFieldNo >= c->FieldDefs().Count()) return nullptr;
  return c->FieldDefs().Items(TableFieldNo);
}

bool TQVTDataSet::GetFieldLayout(const TField& Field, TFieldLayout& Layout) {
  int32_t no = 0;
  const TQVTFieldDef* def = FieldDefOf(Field.FieldNo(), no);
  if (def == nullptr) return false;
  const TFieldStorage storage = RecordStorage(def->BaseFieldType());
  // Returning false means that the value cannot be read in place; it has to be fetched through
  // GetFieldData.
  if (storage == TFieldStorage::None) return false;
  // Wide text is read in place only at an even offset (record buffers start
  // aligned).
  if (storage == TFieldStorage::WideZ && def->MemoryOffset() % 2 != 0) return false;
  Layout.Storage = storage;
  Layout.Null = TNullFlag::BitSet;
  // Null flags are bits at the start of the record, one for each table column. Column 10 is in
  // byte 1 with mask 1 << 2 = 4.
  Layout.NullOffset = static_cast<uint32_t>(no / 8);
  Layout.NullMask = static_cast<uint8_t>(1u << (no % 8));
  Layout.Offset = static_cast<uint32_t>(def->MemoryOffset());
  Layout.Size = static_cast<uint32_t>(def->MemoryDataSize());
  // A bytes value is the column's size (the record keeps one byte more).
  if (storage == TFieldStorage::Bytes)
    Layout.Size = std::min<uint32_t>(Layout.Size, static_cast<uint32_t>(std::max(0, Field.Size())));
  return true;
}

bool TQVTDataSet::GetFieldData(const TField& Field, void* Buffer) {
  const uint8_t* record = StateBuffer();
  if (record == nullptr) return false;
  int32_t no = 0;
  const TQVTFieldDef* def = FieldDefOf(Field.FieldNo(), no);
  if (def == nullptr) QVTRaise(kErrFieldDataNoCursor, kMsgNilPointer);
  if (IsFieldNull(record, no)) {
    const TQVTAdvancedFieldType t = def->AdvancedFieldType();
    // The text types are found by their position in the enumeration, so inserting or moving types
    // there changes the outcome.
    const bool textLike = (t >= aftChar && t <= aftWideString) || (t >= aftMemo && t <= aftGuid);
    // With this setting a null text counts as an empty one: the buffer is zeroed and the result is
    // true. Nulls of other types still return false.
    if (!Settings().ReadNullStringsAsEmpty || !textLike) return false;
    if (Buffer != nullptr && !def->IsBlob()) std::memset(Buffer, 0, Field.DataSize());
    return true;
  }
  // A null Buffer only asks whether there is a value. BLOB contents are not copied here; they are
  // read through a stream.
  if (Buffer == nullptr || def->IsBlob()) return true;
  RecordToNative(*def, record + def->MemoryOffset(), Field, static_cast<uint8_t*>(Buffer));
  return true;
}

void TQVTDataSet::SetFieldData(TField& Field, const void* Buffer) {
  const TDataSetState st = State();
  if (st != dsEdit && st != dsInsert && st != dsSetKey && st != dsCalcFields && st != dsFilter &&
      st != dsNewValue && st != dsInternalCalc)
    QVTRaise(kErrNotEditMode, kMsgNotEditMode);
  // While a key is being edited only columns of the active index may be set, because the values go
  // into the key buffer.
  if (st == dsSetKey && !Field.Calculated() && !GetIsIndexField(Field))
    QVTRaise(kErrNotIndexField, kMsgNotIndexField, Field.FieldName());
  if (Field.Calculated()) {
    TDataSet::SetFieldData(Field, Buffer);
    return;
  }
  uint8_t* record = StateBuffer();
  int32_t no = 0;
  const TQVTFieldDef* def = FieldDefOf(Field.FieldNo(), no);
  if (record == nullptr || def == nullptr) QVTRaise(kErrFieldDataNoCursor, kMsgNilPointer);
  // A null Buffer is still accepted for a BLOB and sets the column to null.
  if (def->IsBlob() && Buffer != nullptr)
    DatabaseErrorFmt("Field '%s' is written through a BLOB stream", {Field.FieldName()}, this);
  NativeToRecord(Cursor(kErrFieldDataNoCursor), no, *def, Field,
                 static_cast<const uint8_t*>(Buffer), record);
  // No change event is sent for values written during calculation or filtering or as new values.
  // Edit, insert and key editing do send it.
  if (st != dsCalcFields && st != dsFilter && st != dsNewValue && st != dsInternalCalc)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
}

bool TQVTDataSet::GetIsIndexField(const TField& Field) {
  if (Field.Calculated()) return false;
  int32_t no = 0;
  if (FieldDefOf(Field.FieldNo(), no) == nullptr) return false;
  return std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), static_cast<uint16_t>(no + 1)) !=
         FIndexFieldMap.end();
}

// The visible number (0-based) of field FieldNo, and its number in all
// fields.
static void ResolveFieldNo(const TQVTCursor& c, int32_t FieldNo, bool DirectAccess,
                           int32_t& Visible, int32_t& All) {
  // With direct access the number counts all table columns, otherwise only the visible ones. With
  // visible fields that refer to columns 2 and 0, FieldNo 0 means column 2, while direct number 2
  // gives Visible 0. A hidden column keeps Visible at -1.
  if (DirectAccess) {
    All = FieldNo;
    Visible = -1;
    for (int32_t i = 0; i < c.VisibleFieldDefs().Count(); ++i)
      if (c.VisibleFieldDefs().Items(i)->FieldNoReference() == FieldNo) Visible = i;
    if (FieldNo < 0 || FieldNo >= c.FieldDefs().Count())
      QVTRaise(kErrFieldValueNoCursor, kMsgNilPointer);
    return;
  }
  if (FieldNo < 0 || FieldNo >= c.VisibleFieldDefs().Count())
    QVTRaise(kErrFieldValueNoCursor, kMsgNilPointer);
  Visible = FieldNo;
  All = c.VisibleFieldDefs().Items(FieldNo)->FieldNoReference();
}

void TQVTDataSet::GetFieldValue(TQVTVariant& Value, int32_t FieldNo, bool DirectAccess) {
  TQVTCursor& c = Cursor(kErrFieldValueNoCursor);
  const uint8_t* record = StateBuffer();
  if (record == nullptr) QVTRaise(kErrFieldValueNoCursor, kMsgNilPointer);
  int32_t visible = -1, all = -1;
  ResolveFieldNo(c, FieldNo, DirectAccess, visible, all);
  const TQVTFieldDef& def = *c.FieldDefs().Items(all);
  // A hidden column has no field object. The pointer is then null and the value goes through the
  // cursor, even for a BLOB.
  TField* field = visible >= 0 ? Fields().ByNumber(visible + 1) : nullptr;
  if (def.IsBlob() && field != nullptr) {
    if (IsFieldNull(record, all)) {
      // The null value still carries the column's type.
      Value.Clear(def.BaseFieldType());
      return;
    }
    const std::string bytes = field->AsBytes();
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), def.BaseFieldType(), true);
    return;
  }
  c.GetFieldValue(all, Value, record);
}

void TQVTDataSet::SetFieldValue(TQVTVariant& Value, int32_t FieldNo, bool DirectAccess) {
  TQVTCursor& c = Cursor(kErrFieldValueNoCursor);
  uint8_t* record = StateBuffer();
  if (record == nullptr) QVTRaise(kErrFieldValueNoCursor, kMsgNilPointer);
  int32_t visible = -1, all = -1;
  ResolveFieldNo(c, FieldNo, DirectAccess, visible, all);
  const TQVTFieldDef& def = *c.FieldDefs().Items(all);
  TField* field = visible >= 0 ? Fields().ByNumber(visible + 1) : nullptr;
  // Setting a BLOB to null needs no stream and is left to the cursor at the end.
  if (def.IsBlob() && !Value.IsNull() && field != nullptr) {
    // Text goes into a memo as its characters; other values as the storage
    // form of the BLOB type.
    if (IsStringDataType(Value.DataType()) && !IsBlobDataType(Value.DataType())) {
      if (def.BaseFieldType() == bftWideClob)
        field->SetAsWideString(Value.AsWideString());
      else
        field->SetAsBytes(Value.AsAnsiString());
      return;
    }
    // The conversion works on a copy, so the caller's Value keeps its type and contents.
    TQVTVariant bytes;
    bytes.Assign(Value, true);
    if (bytes.DataType() != def.BaseFieldType()) bytes.Cast(def.BaseFieldType());
    field->SetAsBytes(std::string_view(reinterpret_cast<const char*>(bytes.pData()),
                                       static_cast<size_t>(bytes.DataSize())));
    return;
  }
  c.SetFieldValue(all, Value, record);
}

void TQVTDataSet::CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo,
                                 TQVTDataSet& DestDataSet) {
  TQVTCursor& src = Cursor(kErrCopyFieldNoCursor);
  TQVTCursor& dst = DestDataSet.Cursor(kErrCopyFieldNoCursor);
  uint8_t* srcRecord = StateBuffer();
  uint8_t* dstRecord = DestDataSet.StateBuffer();
  if (srcRecord == nullptr || dstRecord == nullptr) QVTRaise(kErrCopyFieldNoCursor, kMsgNilPointer);
  // Each cursor is given its dataset's buffer first, so the copy works on the records the two
  // datasets currently show, unposted changes included.
  src.SetCurrentRecordBuffer(srcRecord);
  dst.SetCurrentRecordBuffer(dstRecord);
  src.CopyFieldValue(SrcFieldNo, UseDirectFieldAccess, DestFieldNo, dst);
}

void TQVTDataSet::SetSQLFilter(TQVTSearchExpression* FilterExpr) {
  Cursor(kErrFilterNoCursor).SetSQLFilter(FilterExpr);
}

bool TQVTDataSet::GetCanModify() {
  const TQVTCursor* c = Handle();
  // Without a cursor only the dataset's own setting and the base class decide. Once open, a cursor
  // that is read-only rules out changes as well.
  return TDataSet::GetCanModify() && !FReadOnly && (c == nullptr || !c->ReadOnly());
}

// --- filters ----------------------------------------------------------------------------------

std::unique_ptr<IRecordFilter> TQVTDataSet::CreateRecordFilter() {
  // Filtering is done by the cursor, so null is returned in every case and the call serves only to
  // switch the cursor's filters on or off.
  if (Handle() == nullptr) return nullptr;
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  return nullptr;
}

void TQVTDataSet::ActivateFilters() {
  TQVTCursor& c = Cursor(kErrFilterNoCursor);
  // Filter text and handler are independent, so each is set or removed on its own; otherwise one
  // left from an earlier call would stay active. The partial-compare option is worded negatively
  // and therefore inverted.
  if (!Filter().empty())
    c.ActivateFilters(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                      (FilterOptions() & foNoPartialCompare) == 0);
  else
    c.DeactivateFilters();
  // The callback is a plain function with a data pointer, so the lambda captures nothing and gets
  // the dataset through its second argument.
  if (OnFilterRecord())
    c.SetFilterRecord(
        [](const uint8_t* Buffer, void* DataSet) {
          return static_cast<TQVTDataSet*>(DataSet)->InternalFilterRecord(Buffer);
        },
        this);
  else
    c.SetFilterRecord(nullptr, nullptr);
}

void TQVTDataSet::DeactivateFilters() {
  TQVTCursor& c = Cursor(kErrFilterNoCursor);
  c.DeactivateFilters();
  c.SetFilterRecord(nullptr, nullptr);
}

void TQVTDataSet::SetFilterData(const std::string& Text, TFilterOptions Options) {
  // Each setter re-applies the filter while the dataset is open and filtered.
  SetFilterText(Text);
  SetFilterOptions(Options);
}

bool TQVTDataSet::InternalFilterRecord(const uint8_t* Buffer) {
  // True lets the record through, so without a handler nothing is filtered out here.
  if (!Filtered() || !OnFilterRecord()) return true;
  uint8_t* buffer = const_cast<uint8_t*>(Buffer);
  return RecordPassesFilter(buffer);
}

// --- Locate -----------------------------------------------------------------------------------

bool TQVTDataSet::Locate(const std::string& KeyFields, const TKeyValues& KeyValues,
                         TLocateOptions Options) {
  if (!Active()) QVTRaise(kErrLocateClosed, kMsgLocateClosed);
  return TDataSet::Locate(KeyFields, KeyValues, Options);
}

bool TQVTDataSet::LocateRecord(const std::string& KeyFields, const TKeyValues& KeyValues,
                               TLocateOptions Options, bool SyncCursor) {
  if (!Active()) QVTRaise(kErrLocateClosed, kMsgLocateClosed);
  CheckBrowseMode();
  TQVTCursor& c = Cursor(kErrLocateClosed);
  // The vector has its full size from the start. Growing it in the loop could move the values and
  // invalidate the pointers already collected.
  std::vector<TQVTVariant> values(KeyValues.size());
  std::vector<const TQVTVariant*> pointers;
  for (size_t i = 0; i < KeyValues.size(); ++i) {
    values[i].SetAsVariant(KeyValues[i]);
    pointers.push_back(&values[i]);
  }
  // The cursor moves (when it finds the record): the ring repositions.
  CursorPosChanged();
  uint8_t* buffer = TempBuffer();
  // In this state field access reads from FFilterBuffer, so a filter handler called during the
  // search sees the record under test and not the active one. State and buffer pointer are
  // restored on both ways out.
  const TDataSetState old = SetTempState(dsFilter);
  uint8_t* oldFilter = FFilterBuffer;
  FFilterBuffer = buffer;
  c.SetCurrentRecordBuffer(buffer);
  bool found = false;
  try {
    found = c.Locate(KeyFields, pointers, (Options & loCaseInsensitive) != 0,
                     (Options & loPartialKey) != 0);
  } catch (...) {
    FFilterBuffer = oldFilter;
    RestoreState(old);
    throw;
  }
  FFilterBuffer = oldFilter;
  RestoreState(old);
  if (found) {
    // The cursor filled the buffer directly, without GetRecord, so the bookmark flag has to be set
    // here.
    SetBookmarkFlag(buffer, bfCurrent);
    ClearCalcFields(buffer);
  }
  return found;
}

// --- key buffers ------------------------------------------------------------------------------

void TQVTDataSet::EditKeyBuffer(TQVTKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  TQVTCursor& c = Cursor(kErrFieldDataNoCursor);
  FKeyBuffer = FKeyBuffers[Index];
  if (FKeyBuffer == nullptr) QVTRaise(kErrFieldDataNoCursor, kMsgNilPointer);
  // Without Clear the values of an earlier key stay, so single fields can be changed and the rest
  // reused.
  if (Clear) c.InternalInitKeyBuffer(FKeyBuffer);
  FStateBeforeKeyEdit = State();
  SetState(dsSetKey);
}

void TQVTDataSet::EndKeyEdit() {
  // Does nothing outside key editing, so the search and range methods can call it unconditionally.
  if (State() == dsSetKey) SetState(dsBrowse);
}

bool TQVTDataSet::GotoKeyBuffer(TQVTKeyIndex Index, int32_t FieldCount,
                                TQVTSearchCondition Condition) {
  // Key editing has to end before the check, which is about browse mode.
  EndKeyEdit();
  CheckBrowseMode();
  TQVTCursor& c = Cursor(kErrFieldDataNoCursor);
  // The key is copied into the cursor's own buffer, so the dataset keeps its key for a later
  // search. FieldCount tells the cursor how many key fields to use.
  std::memcpy(c.KeyBuffer(), FKeyBuffers[Index], static_cast<size_t>(c.KeyBufferSize()));
  c.SetKeyFieldCount(FieldCount);
  CursorPosChanged();
  if (BeforeScroll) BeforeScroll(*this);
  // When nothing is found the method leaves before Resync and AfterScroll, although BeforeScroll
  // has already run.
  if (!c.FindKey(Condition)) return false;
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

void TQVTDataSet::GotoNearestKeyBuffer(TQVTKeyIndex Index, int32_t FieldCount) {
  EndKeyEdit();
  CheckBrowseMode();
  TQVTCursor& c = Cursor(kErrFieldDataNoCursor);
  std::memcpy(c.KeyBuffer(), FKeyBuffers[Index], static_cast<size_t>(c.KeyBufferSize()));
  c.SetKeyFieldCount(FieldCount);
  CursorPosChanged();
  if (BeforeScroll) BeforeScroll(*this);
  // The search is given the temporary buffer, so that it does not write into a record on display.
  c.SetCurrentRecordBuffer(TempBuffer());
  // If the cursor finds no nearest record, the dataset goes to the last one instead of reporting a
  // failure.
  if (c.FindNearest())
    Resync(rmExact | rmCenter);
  else
    Last();
  if (AfterScroll) AfterScroll(*this);
}

void TQVTDataSet::ApplyCursorRange(int32_t StartFieldCount, int32_t EndFieldCount,
                                   bool StartExclusive, bool EndExclusive) {
  EndKeyEdit();
  CheckBrowseMode();
  TQVTCursor& c = Cursor(kErrFieldDataNoCursor);
  const size_t size = static_cast<size_t>(c.KeyBufferSize());
  // The range being edited and the range in force are kept apart. The cursor gets pointers to the
  // copies, so editing the next range does not disturb the active one.
  std::memcpy(FKeyBuffers[kiCurRangeStart], FKeyBuffers[kiRangeStart], size);
  std::memcpy(FKeyBuffers[kiCurRangeEnd], FKeyBuffers[kiRangeEnd], size);
  // A count of 0 leaves that end open: with 1 and 0 there is a lower bound on the first key field
  // and no upper bound.
  c.ApplyRange(StartFieldCount > 0 ? FKeyBuffers[kiCurRangeStart] : nullptr,
               EndFieldCount > 0 ? FKeyBuffers[kiCurRangeEnd] : nullptr, StartFieldCount,
               EndFieldCount, StartExclusive, EndExclusive);
  First();
}

void TQVTDataSet::SetCursorIndex(const std::string& Name) {
  TQVTCursor& c = Cursor(kErrFieldDataNoCursor);
  // The cursor is first brought to the active record. The range is lifted before the index
  // changes, because its keys were made for the old one, and the field map is rebuilt for the new
  // one.
  UpdateCursorPos();
  c.ResetRange();
  c.SetIndexName(Name);
  BuildIndexFieldMap();
}

void TQVTDataSet::ResetCursorRange() {
  CheckBrowseMode();
  Cursor(kErrFieldDataNoCursor).ResetRange();
  First();
}

// --- projection -------------------------------------------------------------------------------

void TQVTDataSet::ApplyProjection(const std::vector<std::string>& FieldNamesList,
                                  const std::vector<std::string>& AliasList) {
  TQVTCursor& c = Cursor(kErrProjectionNoCursor);
  // The cursor is external while the dataset closes and reopens over it, and
  // its database stays held (bit 1) so that its engine session stays too.
  SetDBFlag(1, true);
  // Close would destroy a cursor held in FHandle, so ownership moves to a local for the duration.
  // If the cursor was external already, own is empty and c is that same external cursor.
  std::unique_ptr<TQVTCursor> own = std::move(FHandle);
  TQVTCursor* const oldExternal = FExternalHandle;
  FExternalHandle = &c;
  const bool wasActive = Active();
  try {
    // The fields are rebuilt by opening again over the changed cursor, so the projection has to be
    // applied between Close and Open.
    Close();
    c.ApplyProjection(FieldNamesList, AliasList);
    Open();
  } catch (...) {
    // Without the projected cursor: a cursor of its own is made anew. The
    // cursor goes before the database is let go.
    try {
      Close();
    } catch (...) {
    }
    FExternalHandle = oldExternal;
    own.reset();
    SetDBFlag(1, false);
    try {
      // The reopening makes a new cursor without the projection. If that fails too, its error is
      // dropped and the first one is passed on.
      if (wasActive) Open();
    } catch (...) {
    }
    throw;
  }
  // Ownership returns to FHandle once the dataset is open. Only then is the extra hold on the
  // database given up.
  if (own) {
    FHandle = std::move(own);
    FExternalHandle = oldExternal;
  }
  SetDBFlag(1, false);
}

// --- the edit cycle ---------------------------------------------------------------------------

void TQVTDataSet::CheckCursorError() {
  // The edit methods call this right after the cursor's work, because a failed operation may only
  // be recorded in its error code.
  TQVTCursor& c = Cursor(kErrEditNoCursor);
  if (c.ErrorCode() != 0) throw EQVTEngineError(c.ErrorCode(), c.ErrorMessage());
}

void TQVTDataSet::InternalEdit() {
  if (FReadOnly) return;
  TQVTCursor& c = Cursor(kErrEditNoCursor);
  uint8_t* active = ActiveBuffer();
  if (active == nullptr) QVTRaise(kErrEditNoActiveBuffer, kMsgNilPointer);
  FreeEditCopy();
  // The copy preserves the record as it was before the edit. It supplies the old values and is
  // handed to the cursor again when the change is posted.
  FEditRecordBuffer = c.AllocateRecordBuffer();
  std::memcpy(FEditRecordBuffer, active, static_cast<size_t>(c.RecordSize()));
  c.SetCurrentRecordBuffer(active);
  c.SetEditRecordBuffer(FEditRecordBuffer);
  c.InternalEdit();
  // The copy is freed before the error is raised, so a refused edit leaves nothing behind.
  if (c.ErrorCode() != 0) {
    FreeEditCopy();
    CheckCursorError();
  }
}

void TQVTDataSet::InternalInsert() {
  if (!FReadOnly) Cursor(kErrEditNoCursor).InternalInsert();
}

void TQVTDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (!Active()) QVTRaise(kErrPostClosed, kMsgDatasetNotOpened);
  if (State() != dsEdit && State() != dsInsert) QVTRaise(kErrPostNotEditing, kMsgDatasetNotEditing);
  if (FReadOnly) QVTRaise(kErrPostReadOnly, kMsgDatasetReadOnly);
  TQVTCursor& c = Cursor(kErrEditNoCursor);
  const bool inserting = State() == dsInsert;
  uint8_t* active = ActiveBuffer();
  c.SetCurrentRecordBuffer(active);
  // Only an edit has a copy of the former record; an insert has nothing to compare with.
  if (!inserting) c.SetEditRecordBuffer(FEditRecordBuffer);
  c.InternalPost(inserting);
  // If this raises, the edit copy is still there, so the user can correct the record and post
  // again.
  CheckCursorError();
  // The cursor stands on the record stored (an insert wrote its bookmark).
  InternalSetToRecord(active);
  if (!inserting) FreeEditCopy();
}

void TQVTDataSet::InternalAddRecord(uint8_t* Buffer, bool Append) {
  if (!Active()) QVTRaise(kErrAddRecordClosed, kMsgDatasetNotOpened);
  if (State() != dsInsert) QVTRaise(kErrAddRecordNotInserting, kMsgDatasetNotEditing);
  if (FReadOnly) QVTRaise(kErrAddRecordReadOnly, kMsgDatasetReadOnly);
  TQVTCursor& c = Cursor(kErrEditNoCursor);
  // Takes the insert path of InternalPost, but with the caller's buffer instead of the active one.
  c.SetCurrentRecordBuffer(Buffer);
  c.InternalPost(true);
  CheckCursorError();
  InternalSetToRecord(Buffer);
}

void TQVTDataSet::InternalCancel() {
  const bool inserting = State() == dsInsert;
  TQVTCursor& c = Cursor(kErrEditNoCursor);
  if (uint8_t* active = ActiveBuffer()) c.SetCurrentRecordBuffer(active);
  c.InternalCancel(inserting);
  // The copy is freed before the error check, so it goes even when the cancel itself fails.
  FreeEditCopy();
  CheckCursorError();
}

void TQVTDataSet::InternalDelete() {
  if (!Active()) QVTRaise(kErrDeleteClosed, kMsgDatasetNotOpened);
  if (FReadOnly) QVTRaise(kErrDeleteReadOnly, kMsgDatasetReadOnly);
  TQVTCursor& c = Cursor(kErrEditNoCursor);
  uint8_t* active = ActiveBuffer();
  if (active == nullptr) QVTRaise(kErrEditNoActiveBuffer, kMsgNilPointer);
  c.SetCurrentRecordBuffer(active);
  c.InternalDelete();
  CheckCursorError();
}

// --- BLOB streams -----------------------------------------------------------------------------

std::unique_ptr<TBlobStream> TQVTDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && FReadOnly) QVTRaise(kErrBlobStreamReadOnly, kMsgDatasetReadOnly);
  auto stream = std::make_unique<TQVTBLOBStream>(Field, Mode);
  // Refresh can lead to further BLOB streams being requested, and FIsRefreshing stops that from
  // calling Refresh again. In other states than browsing no refresh is tried, as unposted values
  // may be at stake.
  if (!stream->HasEngineStream() && !FIsRefreshing && State() == dsBrowse) {
    // The record could not be read again: show what is stored now.
    FIsRefreshing = true;
    try {
      Refresh();
    } catch (...) {
      // Left set, the flag would suppress each later refresh of this dataset.
      FIsRefreshing = false;
      throw;
    }
    FIsRefreshing = false;
  }
  return stream;
}

TQVTLocalBLOBStream* TQVTDataSet::CreateEngineBlobStream(TField& Field, TBlobStreamMode Mode) {
  TQVTCursor& c = Cursor(kErrBlobNoCursor);
  const TDataSetState st = State();
  const bool inserting = st == dsInsert;
  const bool editing = st == dsEdit;
  if (Mode != bmRead && !inserting && !editing && st != dsInternalCalc && st != dsCalcFields)
    QVTRaise(kErrBlobStreamNotEditing, kMsgNotEditMode);
  uint8_t* buffer = StateBuffer();
  // Without a record there is no engine stream, and null is returned instead of an error.
  if (buffer == nullptr) return nullptr;
  const TQVTBLOBOpenMode mode = Mode == bmRead    ? bomRead
                                : Mode == bmWrite ? bomWrite
                                                  : bomReadWrite;
  // The cursor stands on the buffer's record for the call.
  TQVTCursorFields& f = c.CursorFields();
  // The position is restored after the call even when it raises. The current record buffer, in
  // contrast, stays on the buffer set here.
  const TQVTPageItemID id = f.CurrentRecordID;
  const bool first = f.FirstPosition, last = f.LastPosition;
  f.CurrentRecordID = TQVTPageItemID::DecodeFrom(buffer + c.BookmarkOffset());
  f.FirstPosition = f.LastPosition = false;
  c.SetCurrentRecordBuffer(buffer);
  TQVTLocalBLOBStream* stream = nullptr;
  try {
    // The cursor counts fields from 0, hence the subtraction. The last argument is true only while
    // browsing.
    stream =
        c.InternalCreateBlobStream(inserting, editing, Field.FieldNo() - 1, mode, st == dsBrowse);
  } catch (...) {
    f.CurrentRecordID = id;
    f.FirstPosition = first;
    f.LastPosition = last;
    throw;
  }
  f.CurrentRecordID = id;
  f.FirstPosition = first;
  f.LastPosition = last;
  return stream;
}

void TQVTDataSet::CloseBlob(TField& Field) {
  TQVTCursor* c = Handle();
  uint8_t* buffer = StateBuffer();
  // Calculated fields have no BLOB in the engine record, so there is nothing to close for them.
  if (c == nullptr || buffer == nullptr || Field.Calculated()) return;
  c->SetCurrentRecordBuffer(buffer);
  c->InternalCloseBLOB(Field.FieldNo() - 1);
}

void TQVTDataSet::BlobStreamReleased(TField& Field, bool Modified) {
  try {
    // The BLOB is closed before the change is announced, so listeners that read the field do not
    // meet it still open. Standard exceptions are handed to the framework's handler and do not
    // reach the caller from the try block.
    CloseBlob(Field);
    if (Modified) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
  } catch (const std::exception& e) {
    InternalHandleException(e);
  }
}

}  // namespace qvt
