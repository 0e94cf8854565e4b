/*
 * Keeps the definitions of a table's indexes: their columns, their stored form and the search for
 * an index that fits a list of columns. An index definition is filled either from a stream or from
 * three parallel lists of names, sort orders and case rules, and the same three lists drive the
 * search. Loading must read the values in exactly the order in which saving writes them. Temporary
 * indexes belong to one session: they are left out when the list is saved, and the search passes
 * over those of other sessions.
 */
#include "engine/meta/index_def.h"

#include "engine/core/exception.h"
#include "engine/meta/field_def.h"
#include "engine/meta/meta_errors.h"
#include "engine/meta/meta_stream.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {
// Each stored value has one code for saving and one for loading, so an error tells which value
// failed and in which direction.
constexpr int32_t kErrSaveIndexType = 10344;
constexpr int32_t kErrSaveUnique = 10345;
constexpr int32_t kErrSavePrimary = 10346;
constexpr int32_t kErrSaveColumnCount = 10347;
constexpr int32_t kErrSaveRootPageNo = 10348;
constexpr int32_t kErrLoadIndexType = 10349;
constexpr int32_t kErrLoadUnique = 10350;
constexpr int32_t kErrLoadPrimary = 10351;
constexpr int32_t kErrLoadColumnCount = 10352;
constexpr int32_t kErrLoadRootPageNo = 10353;
constexpr int32_t kErrSaveColumnNameLength = 10354;
constexpr int32_t kErrSaveColumnName = 10355;
constexpr int32_t kErrSaveDescending = 10356;
constexpr int32_t kErrSaveCaseInsensitive = 10357;
constexpr int32_t kErrLoadColumnNameLength = 10358;
constexpr int32_t kErrLoadColumnName = 10359;
constexpr int32_t kErrLoadDescending = 10360;
constexpr int32_t kErrLoadCaseInsensitive = 10361;
constexpr int32_t kErrSaveMaxIndexedSize = 20169;
constexpr int32_t kErrLoadMaxIndexedSize = 20168;

// The size of a short key's value when AssignByNames makes the columns.
constexpr int32_t kDefaultMaxIndexedSize = 20;

// Types for which the leading bytes of a value can serve as a key. A number cut short would lose
// its meaning, so CheckMaxIndexedSize refuses that.
bool IsCuttableDataType(TQVTBaseFieldType t) {
  return IsStringDataType(t) || t == bftBytes || t == bftVarBytes;
}

[[noreturn]] void RaiseInvalidMaxIndexedSize(int32_t Size, std::string_view FieldName) {
  QVTRaise(kErrInvalidMaxIndexedSize, kMsgInvalidMaxIndexedSize, Size, FieldName);
}

}  // namespace

// --- TQVTIndexColumn -----------------------------------------------------------

void TQVTIndexColumn::SetFieldName(std::string_view Value) {
  // The check comes before the assignment, so a refused name leaves the old one in place.
  CheckNameLength(Value, kMaxShortStringLength);
  FFieldName = Value;
}

void TQVTIndexColumn::SetMaxIndexedSize(int32_t Value) {
  // 0 is accepted; only negative sizes are refused, and the old size then stays.
  if (Value < 0) RaiseInvalidMaxIndexedSize(Value, FFieldName);
  FMaxIndexedSize = Value;
}

void TQVTIndexColumn::LoadFromStream(TQVTStream* Stream) {
  FFieldName = ReadName(Stream, kErrLoadColumnNameLength, kErrLoadColumnName);
  FDescending = ReadBool(Stream, kErrLoadDescending);
  FCaseInsensitive = ReadBool(Stream, kErrLoadCaseInsensitive);
  // A stored size bypasses SetMaxIndexedSize, so the same limit is checked here, with the load
  // error code.
  FMaxIndexedSize = ReadInt32(Stream, kErrLoadMaxIndexedSize);
  if (FMaxIndexedSize < 0)
    RaiseInvalidStreamValue(kErrLoadMaxIndexedSize, "maximum indexed size", FMaxIndexedSize);
}

void TQVTIndexColumn::SaveToStream(TQVTStream* Stream) const {
  WriteName(Stream, FFieldName, kErrSaveColumnNameLength, kErrSaveColumnName);
  WriteBool(Stream, FDescending, kErrSaveDescending);
  WriteBool(Stream, FCaseInsensitive, kErrSaveCaseInsensitive);
  WriteInt32(Stream, FMaxIndexedSize, kErrSaveMaxIndexedSize);
}

// Compares the column's size in bytes with the field's size in memory. For a 4-byte integer, 20
// passes because the value is kept whole, while 2 is refused. A 10-character wide text takes 22
// bytes: 20 passes, 7 would split a two-byte character and is refused.
void CheckMaxIndexedSize(const TQVTIndexColumn& Column, const TQVTFieldDef& Field) {
  int32_t size = Column.MaxIndexedSize();
  if (size >= Field.MemoryDataSize() || size == 0) return;  // kept whole, or no bytes kept
  bool valid = IsCuttableDataType(Field.BaseFieldType()) && size >= 1 &&
               !(IsWideStringDataType(Field.BaseFieldType()) && size % 2 != 0);
  if (!valid) RaiseInvalidMaxIndexedSize(size, Field.Name());
}

// --- TQVTIndexDef --------------------------------------------------------------

void TQVTIndexDef::Assign(const TQVTMetaObjectDef& Source) {
  if (&Source == this) return;
  TQVTMetaObjectDef::Assign(Source);
  const auto* src = dynamic_cast<const TQVTIndexDef*>(&Source);
  // A source of another kind shares only the base part, which has been copied by now; the index
  // members then keep their values.
  if (!src) return;
  FIndexType = src->FIndexType;
  FIndexColumns = src->FIndexColumns;
  FUnique = src->FUnique;
  FPrimary = src->FPrimary;
  FRootPageNo = src->FRootPageNo;
  FTemporary = src->FTemporary;
  FSessionID = src->FSessionID;
  FTableState = src->FTableState;
  FNeedRebuild = src->FNeedRebuild;
}

// Entry i of each list describes column i. Only the exact texts "DESC" and "NO_CASE" have an
// effect; anything else, "desc" included, gives an ascending, case-sensitive column.
void TQVTIndexDef::AssignByNames(const std::vector<std::string>& FieldNames,
                                 const std::vector<std::string>& AscDescList,
                                 const std::vector<std::string>& CaseSensitivityList) {
  if (AscDescList.size() != FieldNames.size())
    QVTRaise(kErrAssignByNamesSortListLength, kMsgDifferentListLengths, FieldNames.size(),
             AscDescList.size());
  if (CaseSensitivityList.size() != FieldNames.size())
    QVTRaise(kErrAssignByNamesCaseListLength, kMsgDifferentListLengths, FieldNames.size(),
             CaseSensitivityList.size());
  // The columns are built aside and moved in at the end, so an error on a later name leaves the
  // present columns untouched.
  std::vector<TQVTIndexColumn> columns(FieldNames.size());
  for (size_t i = 0; i < FieldNames.size(); ++i) {
    columns[i].SetFieldName(FieldNames[i]);
    columns[i].SetDescending(AscDescList[i] == "DESC");
    columns[i].SetCaseInsensitive(CaseSensitivityList[i] == "NO_CASE");
    columns[i].SetMaxIndexedSize(kDefaultMaxIndexedSize);
  }
  FIndexColumns = std::move(columns);
}

void TQVTIndexDef::CheckMaxIndexedSizes(const TQVTFieldDefs& FieldDefs) const {
  // A column whose name matches no field is passed over without an error.
  for (const auto& column : FIndexColumns)
    if (const TQVTFieldDef* field = FieldDefs.GetFieldDefByName(column.FieldName()))
      CheckMaxIndexedSize(column, *field);
}

void TQVTIndexDef::SetColumnCount(int32_t Value) {
  // resize takes an unsigned size, so a negative count would turn into a huge one. A smaller count
  // drops columns from the end.
  if (Value < 0) RaiseListIndex(Value);
  FIndexColumns.resize(Value);
}

TQVTIndexColumn& TQVTIndexDef::Column(int32_t Index) {
  if (Index < 0 || Index >= ColumnCount()) RaiseListIndex(Index);
  return FIndexColumns[Index];
}

const TQVTIndexColumn& TQVTIndexDef::Column(int32_t Index) const {
  if (Index < 0 || Index >= ColumnCount()) RaiseListIndex(Index);
  return FIndexColumns[Index];
}

void TQVTIndexDef::LoadFromStream(TQVTStream* Stream) {
  TQVTMetaObjectDef::LoadFromStream(Stream);
  uint8_t type = ReadUInt8(Stream, kErrLoadIndexType);
  // The byte is checked before the cast, so FIndexType never gets a number beyond the last
  // enumerator.
  if (type > itAnotherOne) RaiseInvalidStreamValue(kErrLoadIndexType, "index type", type);
  FIndexType = static_cast<TQVTIndexType>(type);
  FUnique = ReadBool(Stream, kErrLoadUnique);
  FPrimary = ReadBool(Stream, kErrLoadPrimary);
  int32_t count = ReadInt32(Stream, kErrLoadColumnCount);
  if (count < 0) RaiseInvalidStreamValue(kErrLoadColumnCount, "index column count", count);
  FRootPageNo = ReadInt32(Stream, kErrLoadRootPageNo);
  // -1 is the one negative page number accepted.
  if (FRootPageNo < -1) RaiseInvalidStreamValue(kErrLoadRootPageNo, "root page", FRootPageNo);
  FIndexColumns.clear();
  for (int32_t i = 0; i < count; ++i) {
    TQVTIndexColumn column;
    column.LoadFromStream(Stream);
    // Columns are added as they are read, so memory grows with the data found and not with the
    // stored count.
    FIndexColumns.push_back(std::move(column));
  }
  // The flag is not part of the stored form, and the list saves no temporary index, so whatever is
  // loaded is permanent.
  FTemporary = false;
}

void TQVTIndexDef::SaveToStream(TQVTStream* Stream) const {
  TQVTMetaObjectDef::SaveToStream(Stream);
  WriteUInt8(Stream, FIndexType, kErrSaveIndexType);
  WriteBool(Stream, FUnique, kErrSaveUnique);
  WriteBool(Stream, FPrimary, kErrSavePrimary);
  WriteInt32(Stream, ColumnCount(), kErrSaveColumnCount);
  WriteInt32(Stream, FRootPageNo, kErrSaveRootPageNo);
  for (const auto& column : FIndexColumns) column.SaveToStream(Stream);
}

// --- TQVTIndexDefs -------------------------------------------------------------

void TQVTIndexDefs::SaveToStream(TQVTStream* Stream) const {
  // The count goes in front of the items, so they are gone through twice. Both loops need the same
  // condition: of three indexes with one temporary, 2 is written and two items follow.
  int32_t count = 0;
  for (const auto& def : FDefsList)
    if (!static_cast<const TQVTIndexDef&>(*def).Temporary()) ++count;
  WriteInt32(Stream, count, kErrDefsSaveCount);
  for (const auto& def : FDefsList)
    if (!static_cast<const TQVTIndexDef&>(*def).Temporary()) SaveItem(Stream, *def);
}

void TQVTIndexDefs::SetItem(int32_t Index, std::unique_ptr<TQVTIndexDef> Def) {
  CheckIndex(Index, GetCount());
  // The list takes ownership, and the definition that was in this place is released, so pointers
  // to it must not be used afterwards.
  FDefsList[Index] = std::move(Def);
}

// Returns the ObjectID of the first index whose leading columns match the request, or -1. An index
// on A, B, C serves a request for A, B but not one for B, C. An empty request matches the first
// index the session may use.
int32_t TQVTIndexDefs::FindIndex(const std::vector<std::string>* FieldNames,
                                 const std::vector<std::string>* AscDescList,
                                 const std::vector<std::string>* CaseSensitivityList,
                                 int32_t SessionID, const TQVTFieldDefs& FieldDefs) const {
  if (!FieldNames) QVTRaise(kErrFindIndexNilFieldNames, kMsgNilPointer);
  if (!AscDescList) QVTRaise(kErrFindIndexNilSortList, kMsgNilPointer);
  if (!CaseSensitivityList) QVTRaise(kErrFindIndexNilCaseList, kMsgNilPointer);
  // Equal lengths are required because the loop below reads all three lists with one subscript.
  if (AscDescList->size() != FieldNames->size())
    QVTRaise(kErrFindIndexSortListLength, kMsgDifferentListLengths, FieldNames->size(),
             AscDescList->size());
  if (CaseSensitivityList->size() != FieldNames->size())
    QVTRaise(kErrFindIndexCaseListLength, kMsgDifferentListLengths, FieldNames->size(),
             CaseSensitivityList->size());

  for (int32_t d = 0; d < Count(); ++d) {
    const TQVTIndexDef* index = Items(d);
    if (static_cast<size_t>(index->ColumnCount()) < FieldNames->size()) continue;
    if (index->Temporary() && index->SessionID() != SessionID) continue;
    bool matches = true;
    for (size_t i = 0; i < FieldNames->size() && matches; ++i) {
      const TQVTIndexColumn& column = index->IndexColumns()[i];
      // Only "ASC" and "DESC" put a condition on the column; another text accepts either
      // direction. The case rule works likewise with "CASE" and "NO_CASE".
      const std::string& sort = (*AscDescList)[i];
      const std::string& cases = (*CaseSensitivityList)[i];
      if (!SameName(column.FieldName(), (*FieldNames)[i])) {
        matches = false;
      } else if ((sort == "ASC" && column.Descending()) ||
                 (sort == "DESC" && !column.Descending())) {
        matches = false;
      } else if (cases == "CASE" && column.CaseInsensitive()) {
        // Case matters only for text. A case-insensitive column over a number still serves a
        // "CASE" request, and so does one whose field is not found.
        const TQVTFieldDef* field = FieldDefs.GetFieldDefByName((*FieldNames)[i]);
        if (field && IsStringDataType(field->BaseFieldType())) matches = false;
      } else if (cases == "NO_CASE" && !column.CaseInsensitive()) {
        matches = false;
      }
    }
    if (matches) return index->ObjectID();
  }
  return -1;
}

}  // namespace qvt
