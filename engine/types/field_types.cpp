/*
 * Translates between declared types, storage types, dataset field types and SQL names by scanning
 * one constant table, and works out how many bytes a value needs. Each lookup hands a test to
 * FirstRow and reads one column of the row it gets back. A miss becomes a null pointer, an unknown
 * constant or the name "Unknown", except in FieldTypeToAdvancedFieldType, which raises. The table
 * is never modified, so the functions can be called in any order.
 */
#include "engine/types/field_types.h"

#include <array>
#include <string>

#include "engine/core/exception.h"
#include "engine/types/value_errors.h"

namespace qvt {

namespace {

// Among rows that share a value the upper one answers: FLOAT stands above DOUBLE, so aftDouble is
// named "FLOAT", and GUID stands last, so bftChar leads to aftChar. The array size must equal the
// number of rows: a larger one would leave zeroed rows at the end, which would match aftUnknown
// and an empty name.
constexpr std::array<TSQLFieldType, 62> kTypeTable = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

constexpr std::string_view kUnknownName = "Unknown";

// The length test makes a prefix such as "CHA" fail against "CHAR". Only a to z are folded, so the
// result does not depend on the locale and bytes above 127 must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Every look-up scans the table from the top and takes the first row that
// matches; nullptr when none does.
template <typename Match>
const TSQLFieldType* FirstRow(Match matches) {
  // The loop variable has to be a reference: its address is returned and must point into the
  // static table, not at a local copy.
  for (const TSQLFieldType& row : kTypeTable)
    if (matches(row)) return &row;
  return nullptr;
}
// The enum type of the argument picks the column to compare, which matters because aftChar and
// bftChar are both 1.
const TSQLFieldType* FirstRowOf(TQVTAdvancedFieldType t) {
  return FirstRow([t](const TSQLFieldType& row) { return row.AdvancedFieldType == t; });
}
const TSQLFieldType* FirstRowOf(TQVTBaseFieldType t) {
  return FirstRow([t](const TSQLFieldType& row) { return row.BaseFieldType == t; });
}

}  // namespace

std::span<const TSQLFieldType> SQLFieldTypes() { return kTypeTable; }

const TSQLFieldType* FindSQLFieldType(std::string_view Name) {
  return FirstRow(
      [&](const TSQLFieldType& row) { return EqualsIgnoringAsciiCase(row.SqlName, Name); });
}

// Several declared types share a storage type, so a round trip can change the type: aftGuid gives
// bftChar, which gives back aftChar.
TQVTBaseFieldType AdvancedToBaseFieldType(TQVTAdvancedFieldType AdvancedFieldType) {
  const TSQLFieldType* row = FirstRowOf(AdvancedFieldType);
  return row ? row->BaseFieldType : bftUnknown;
}

TQVTAdvancedFieldType BaseToAdvancedFieldType(TQVTBaseFieldType BaseFieldType) {
  const TSQLFieldType* row = FirstRowOf(BaseFieldType);
  return row ? row->AdvancedFieldType : aftUnknown;
}

TFieldType AdvancedToFieldType(TQVTAdvancedFieldType AdvancedFieldType) {
  const TSQLFieldType* row = FirstRowOf(AdvancedFieldType);
  return row ? row->FieldType : ftUnknown;
}

TQVTAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType FieldType) {
  const TSQLFieldType* row =
      FirstRow([&](const TSQLFieldType& r) { return r.FieldType == FieldType; });
  // The raise leaves the function, so the dereference below only ever sees a row that was found.
  if (!row)
    QVTRaise(kErrUnknownFieldType, kMsgUnknownDataType,
             std::to_string(static_cast<int>(FieldType)));
  return row->AdvancedFieldType;
}

std::string_view AdvancedFieldTypeName(TQVTAdvancedFieldType AdvancedFieldType) {
  const TSQLFieldType* row = FirstRowOf(AdvancedFieldType);
  return row ? row->SqlName : kUnknownName;
}

std::string_view BaseFieldTypeName(TQVTBaseFieldType BaseFieldType) {
  const TSQLFieldType* row = FirstRowOf(BaseFieldType);
  return row ? row->SqlName : kUnknownName;
}

int32_t GetValueSize(TQVTBaseFieldType DataType, int32_t Length) {
  // This check must come first: FixedValueSize returns 0 for these types too, and they would
  // otherwise be sized by Length as if they were text.
  if (!IsValidBaseFieldType(DataType) || DataType == bftUnknown || DataType == bftBFile)
    QVTRaise(kErrUnknownValueSize, kMsgUnknownDataType, BaseFieldTypeName(DataType));
  if (int32_t fixed = FixedValueSize(DataType); fixed != 0) return fixed;
  // Length plays no part for BLOB types: a bftClob of 500 still takes 10.
  if (IsBlobDataType(DataType)) return 10;
  // Text and bytes: Length characters and a terminator.
  int64_t size = Length < 0 ? -1 : int64_t{Length} + 1;
  // The terminator is doubled as well, so 10 wide characters take (10 + 1) * 2 = 22 bytes. A
  // negative Length has become -1 and stays below 1 here.
  if (IsWideStringDataType(DataType)) size *= 2;
  // The sum is kept in 64 bits so that Length INT32_MAX gives 2147483648 and is refused instead of
  // overflowing. The longest wide text accepted is 1073741822 characters, or 2147483646 bytes.
  if (size < 1 || size > INT32_MAX) RaiseInvalidValueSize(Length, DataType);
  return static_cast<int32_t>(size);
}

// GetValueSize passes the caller's Length as Size, so the message shows the requested length and
// not the computed byte count.
void RaiseInvalidValueSize(int64_t Size, TQVTBaseFieldType DataType) {
  QVTRaise(kErrInvalidValueSize, kMsgInvalidValueSize, Size, BaseFieldTypeName(DataType));
}

}  // namespace qvt
