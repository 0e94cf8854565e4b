/*
 * Copies, loads and saves a table's constraint definitions. The list writes a type byte before
 * each item; on load that byte picks the class through NewConstraintDef, and the new object reads
 * its own fields. Each LoadFromStream and SaveToStream calls its base class first, then handles
 * its fields in one fixed order, so the two must change together. Assign also starts with the base
 * part and stops where the source is not of the class at hand.
 */
#include "engine/meta/constraint_defs.h"

#include "engine/core/exception.h"
#include "engine/meta/meta_errors.h"
#include "engine/meta/meta_stream.h"

namespace qvt {

namespace {

constexpr int32_t kErrSaveConstraintType = 10219;
constexpr int32_t kErrLoadConstraintType = 10220;

// Items of a column constraint in stored order: schema object ID, table object
// ID, column object ID, then prefix and text of schema, table and column name.
const TQVTColumnConstraintDef::TItemCodes kNotNullCodes = {
    {10240, 10241, 10242, 10243, 10244, 10245, 10246, 10247, 10248},
    {10249, 10250, 10251, 10252, 10253, 10254, 10255, 10256, 10257}};
// The IDs are stored first but have higher codes (10227 to 10229) than the names (10221 to 10226).
// Position in the array picks the item, so sorting the numbers would report errors under the wrong
// codes.
const TQVTColumnConstraintDef::TItemCodes kCheckCodes = {
    {10227, 10228, 10229, 10221, 10222, 10223, 10224, 10225, 10226},
    {10230, 10231, 10232, 10233, 10234, 10235, 10236, 10237, 10238}};

constexpr int32_t kErrSaveUniqueSchemaID = 30313;
constexpr int32_t kErrSaveUniqueTableID = 30314;
// 30318 is also the code for writing the table name. Between writing and reading, 30317 serves the
// table prefix and the index ID, 30321 the column prefix and the index prefix, and 30322 the
// column name and the index name.
constexpr int32_t kErrSaveUniqueIndexID = 30318;
constexpr int32_t kErrSaveUniqueSchemaPrefix = 30315;
constexpr int32_t kErrSaveUniqueSchemaName = 30316;
constexpr int32_t kErrSaveUniqueTablePrefix = 30317;
constexpr int32_t kErrSaveUniqueTableName = 30318;
constexpr int32_t kErrSaveUniqueIndexPrefix = 30323;
constexpr int32_t kErrSaveUniqueIndexName = 30324;
constexpr int32_t kErrSaveUniqueColumnCount = 30319;
constexpr int32_t kErrSaveUniqueColumnID = 30320;
constexpr int32_t kErrSaveUniqueColumnPrefix = 30321;
constexpr int32_t kErrSaveUniqueColumnName = 30322;
constexpr int32_t kErrLoadUniqueSchemaID = 30303;
constexpr int32_t kErrLoadUniqueTableID = 30304;
constexpr int32_t kErrLoadUniqueIndexID = 30317;
constexpr int32_t kErrLoadUniqueSchemaPrefix = 30305;
constexpr int32_t kErrLoadUniqueSchemaName = 30306;
constexpr int32_t kErrLoadUniqueTablePrefix = 30307;
constexpr int32_t kErrLoadUniqueTableName = 30308;
constexpr int32_t kErrLoadUniqueIndexPrefix = 30321;
constexpr int32_t kErrLoadUniqueIndexName = 30322;
constexpr int32_t kErrLoadUniqueColumnCount = 30309;
constexpr int32_t kErrLoadUniqueColumnID = 30310;
constexpr int32_t kErrLoadUniqueColumnPrefix = 30311;
constexpr int32_t kErrLoadUniqueColumnName = 30312;

// Returns nullptr for ctFK and for values outside the enum; the caller picks the error, 30035 in
// Assign and 30316 in LoadItem. A kind without a case here can be saved but neither copied nor
// loaded.
std::unique_ptr<TQVTConstraintDef> NewConstraintDef(TQVTConstraintType Type) {
  switch (Type) {
    case ctPK:
      return std::make_unique<TQVTConstraintDefPrimary>();
    case ctUnique:
      return std::make_unique<TQVTConstraintDefUnique>();
    case ctNotNull:
      return std::make_unique<TQVTConstraintDefNotNull>();
    case ctCheck:
      return std::make_unique<TQVTConstraintDefCheck>();
    default:
      return nullptr;
  }
}

}  // namespace

// --- TQVTTableConstraintDef ----------------------------------------------------

void TQVTTableConstraintDef::AssignTable(const TQVTTableConstraintDef& Source) {
  FTableSchemaName = Source.FTableSchemaName;
  FTableSchemaObjectID = Source.FTableSchemaObjectID;
  FTableName = Source.FTableName;
  FTableObjectID = Source.FTableObjectID;
}

void TQVTTableConstraintDef::SetTableSchemaName(std::string_view Value) {
  // The limit comes from the constructor: 254 for column constraints, 255 for unique and primary
  // key. A refused name leaves the old one in place.
  CheckNameLength(Value, FMaxNameLength);
  FTableSchemaName = Value;
}

void TQVTTableConstraintDef::SetTableName(std::string_view Value) {
  CheckNameLength(Value, FMaxNameLength);
  FTableName = Value;
}

// --- TQVTColumnConstraintDef ---------------------------------------------------

TQVTColumnConstraintDef::TQVTColumnConstraintDef(TQVTConstraintType ConstraintType,
                                                 const TItemCodes& Codes)
    : TQVTTableConstraintDef(ConstraintType, kMaxPrefixedShortStringLength), FCodes(Codes) {}

void TQVTColumnConstraintDef::Assign(const TQVTMetaObjectDef& Source) {
  if (&Source == this) return;
  TQVTMetaObjectDef::Assign(Source);
  const auto* src = dynamic_cast<const TQVTColumnConstraintDef*>(&Source);
  // A unique source has given only its base part by now, and the column fields stay as they were.
  // A check source passes the cast even for a not-null target; FConstraintType and FCodes do not
  // change.
  if (!src) return;
  AssignTable(*src);
  FColumnName = src->FColumnName;
  FColumnObjectID = src->FColumnObjectID;
}

void TQVTColumnConstraintDef::SetNames(std::string_view ColumnName, std::string_view TableName,
                                       std::string_view SchemaName) {
  // Both lengths are checked before either field is written, so a long table name cannot leave a
  // new column name beside the old table name.
  CheckNameLength(ColumnName, kMaxPrefixedShortStringLength);
  CheckNameLength(TableName, kMaxPrefixedShortStringLength);
  FColumnName = ColumnName;
  FTableName = TableName;
  SetSchemaName(SchemaName);
}

void TQVTColumnConstraintDef::SetColumnName(std::string_view Value) {
  CheckNameLength(Value, kMaxPrefixedShortStringLength);
  FColumnName = Value;
}

void TQVTColumnConstraintDef::LoadFromStream(TQVTStream* Stream) {
  TQVTMetaObjectDef::LoadFromStream(Stream);
  const int32_t* c = FCodes.Load;
  FTableSchemaObjectID = ReadInt32(Stream, c[0]);
  FTableObjectID = ReadInt32(Stream, c[1]);
  FColumnObjectID = ReadInt32(Stream, c[2]);
  FTableSchemaName = ReadBytePrefixedString(Stream, c[3], c[4]);
  FTableName = ReadBytePrefixedString(Stream, c[5], c[6]);
  FColumnName = ReadBytePrefixedString(Stream, c[7], c[8]);
}

void TQVTColumnConstraintDef::SaveToStream(TQVTStream* Stream) const {
  TQVTMetaObjectDef::SaveToStream(Stream);
  const int32_t* c = FCodes.Save;
  WriteInt32(Stream, FTableSchemaObjectID, c[0]);
  WriteInt32(Stream, FTableObjectID, c[1]);
  WriteInt32(Stream, FColumnObjectID, c[2]);
  // The prefix counts the short string's own length byte: Goods, 5 bytes, is stored with prefix 6,
  // and a name of 254 bytes gives 255, the largest value one byte holds.
  WriteBytePrefixedString(Stream, FTableSchemaName, c[3], c[4]);
  WriteBytePrefixedString(Stream, FTableName, c[5], c[6]);
  WriteBytePrefixedString(Stream, FColumnName, c[7], c[8]);
}

TQVTConstraintDefNotNull::TQVTConstraintDefNotNull()
    : TQVTColumnConstraintDef(ctNotNull, kNotNullCodes) {}

TQVTConstraintDefCheck::TQVTConstraintDefCheck() : TQVTColumnConstraintDef(ctCheck, kCheckCodes) {}

void TQVTConstraintDefCheck::Assign(const TQVTMetaObjectDef& Source) {
  if (&Source == this) return;
  TQVTColumnConstraintDef::Assign(Source);
  const auto* src = dynamic_cast<const TQVTConstraintDefCheck*>(&Source);
  if (!src) return;
  // Bounds are copied only from another check constraint; a not-null source leaves them as they
  // are.
  FMinValue.Assign(src->FMinValue, true);
  FMaxValue.Assign(src->FMaxValue, true);
}

void TQVTConstraintDefCheck::LoadFromStream(TQVTStream* Stream) {
  TQVTColumnConstraintDef::LoadFromStream(Stream);
  FMinValue.LoadFromStream(Stream);
  FMaxValue.LoadFromStream(Stream);
}

void TQVTConstraintDefCheck::SaveToStream(TQVTStream* Stream) const {
  TQVTColumnConstraintDef::SaveToStream(Stream);
  FMinValue.SaveToStream(Stream);
  FMaxValue.SaveToStream(Stream);
}

// --- TQVTConstraintDefUnique ---------------------------------------------------

TQVTConstraintDefUnique::TQVTConstraintDefUnique(TQVTConstraintType ConstraintType)
    : TQVTTableConstraintDef(ConstraintType, kMaxShortStringLength) {}

void TQVTConstraintDefUnique::Assign(const TQVTMetaObjectDef& Source) {
  if (&Source == this) return;
  TQVTMetaObjectDef::Assign(Source);
  const auto* src = dynamic_cast<const TQVTConstraintDefUnique*>(&Source);
  if (!src) return;
  AssignTable(*src);
  FIndexName = src->FIndexName;
  FIndexObjectID = src->FIndexObjectID;
  FColumns = src->FColumns;
}

void TQVTConstraintDefUnique::SetIndexName(std::string_view Value) {
  CheckNameLength(Value, kMaxShortStringLength);
  FIndexName = Value;
}

void TQVTConstraintDefUnique::SetColumnCount(int32_t Value) {
  // resize takes an unsigned size, so -1 would turn into a huge number if it got past this test.
  // Growing adds columns with an empty name and ID -1; shrinking drops them from the end.
  if (Value < 0) RaiseListIndex(Value);
  FColumns.resize(Value);
}

void TQVTConstraintDefUnique::AddColumn(std::string_view ColumnName, int32_t ColumnObjectID) {
  CheckNameLength(ColumnName, kMaxShortStringLength);
  FColumns.push_back({std::string(ColumnName), ColumnObjectID});
}

void TQVTConstraintDefUnique::SetColumn(int32_t Index, std::string_view ColumnName,
                                        int32_t ColumnObjectID) {
  // The index is tested before the name, so a call wrong in both raises 10435. With two columns, 2
  // is already outside.
  if (Index < 0 || Index >= ColumnCount()) RaiseListIndex(Index);
  CheckNameLength(ColumnName, kMaxShortStringLength);
  FColumns[Index] = {std::string(ColumnName), ColumnObjectID};
}

void TQVTConstraintDefUnique::SetColumnObjectID(int32_t Index, int32_t ColumnObjectID) {
  if (Index < 0 || Index >= ColumnCount()) RaiseListIndex(Index);
  FColumns[Index].ColumnObjectID = ColumnObjectID;
}

void TQVTConstraintDefUnique::LoadFromStream(TQVTStream* Stream) {
  TQVTMetaObjectDef::LoadFromStream(Stream);
  FTableSchemaObjectID = ReadInt32(Stream, kErrLoadUniqueSchemaID);
  FTableObjectID = ReadInt32(Stream, kErrLoadUniqueTableID);
  FIndexObjectID = ReadInt32(Stream, kErrLoadUniqueIndexID);
  FTableSchemaName =
      ReadInt32PrefixedString(Stream, kErrLoadUniqueSchemaPrefix, kErrLoadUniqueSchemaName);
  FTableName = ReadInt32PrefixedString(Stream, kErrLoadUniqueTablePrefix, kErrLoadUniqueTableName);
  FIndexName = ReadInt32PrefixedString(Stream, kErrLoadUniqueIndexPrefix, kErrLoadUniqueIndexName);
  int32_t count = ReadInt32(Stream, kErrLoadUniqueColumnCount);
  // A count of 0 is valid and leaves no columns. A negative one raises before FColumns is cleared,
  // though the IDs and names read above have already replaced the old ones.
  if (count < 0)
    RaiseInvalidStreamValue(kErrLoadUniqueColumnCount, "constraint column count", count);
  FColumns.clear();
  for (int32_t i = 0; i < count; ++i) {
    TQVTConstraintColumn column;
    column.ColumnObjectID = ReadInt32(Stream, kErrLoadUniqueColumnID);
    column.ColumnName =
        ReadInt32PrefixedString(Stream, kErrLoadUniqueColumnPrefix, kErrLoadUniqueColumnName);
    FColumns.push_back(std::move(column));
  }
}

void TQVTConstraintDefUnique::SaveToStream(TQVTStream* Stream) const {
  TQVTMetaObjectDef::SaveToStream(Stream);
  WriteInt32(Stream, FTableSchemaObjectID, kErrSaveUniqueSchemaID);
  WriteInt32(Stream, FTableObjectID, kErrSaveUniqueTableID);
  WriteInt32(Stream, FIndexObjectID, kErrSaveUniqueIndexID);
  // These names have a 4-byte prefix, so a 255-byte name, whose prefix is 256, still fits; one
  // byte could not hold it.
  WriteInt32PrefixedString(Stream, FTableSchemaName, kErrSaveUniqueSchemaPrefix,
                           kErrSaveUniqueSchemaName);
  WriteInt32PrefixedString(Stream, FTableName, kErrSaveUniqueTablePrefix, kErrSaveUniqueTableName);
  WriteInt32PrefixedString(Stream, FIndexName, kErrSaveUniqueIndexPrefix, kErrSaveUniqueIndexName);
  WriteInt32(Stream, ColumnCount(), kErrSaveUniqueColumnCount);
  for (const auto& column : FColumns) {
    WriteInt32(Stream, column.ColumnObjectID, kErrSaveUniqueColumnID);
    WriteInt32PrefixedString(Stream, column.ColumnName, kErrSaveUniqueColumnPrefix,
                             kErrSaveUniqueColumnName);
  }
}

// --- TQVTConstraintDefs --------------------------------------------------------

void TQVTConstraintDefs::Assign(const TQVTMetaObjectDefs& Source) {
  // Without this test, Clear would empty the source as well and leave nothing to copy.
  if (&Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) {
    const auto* src = dynamic_cast<const TQVTConstraintDef*>(Source.Def(i));
    std::unique_ptr<TQVTConstraintDef> def =
        src ? NewConstraintDef(src->ConstraintType()) : nullptr;
    // Reached for ctFK and for a source item that is no TQVTConstraintDef. The copies made so far
    // stay in the list, whose old contents are already gone.
    if (!def) QVTRaise(kErrNotImplemented, kMsgNotImplemented);
    def->Assign(*src);
    InternalAdd(std::move(def));
  }
}

void TQVTConstraintDefs::LoadItem(TQVTStream* Stream) {
  uint8_t type = ReadUInt8(Stream, kErrLoadConstraintType);
  // The enum's underlying type is uint8_t, so any stored byte can be cast; 1 (ctFK) or 9 gives
  // nullptr.
  std::unique_ptr<TQVTConstraintDef> def = NewConstraintDef(static_cast<TQVTConstraintType>(type));
  if (!def) QVTRaise(kErrUnknownConstraintType, kMsgUnknownConstraintType, type);
  def->LoadFromStream(Stream);
  // Added only after its load returns, so a raise midway frees the object and leaves no half-read
  // item in the list.
  InternalAdd(std::move(def));
}

void TQVTConstraintDefs::SaveItem(TQVTStream* Stream, const TQVTMetaObjectDef& Def) const {
  // The type byte goes first because LoadItem must know the class before it reads the rest; a
  // check constraint starts with 4. Def must be a TQVTConstraintDef, as the static_cast does not
  // test it.
  WriteUInt8(Stream, static_cast<const TQVTConstraintDef&>(Def).ConstraintType(),
             kErrSaveConstraintType);
  Def.SaveToStream(Stream);
}

}  // namespace qvt
