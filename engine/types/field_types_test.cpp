/*
 * Checks the type enumerations, the type table, the lookups over it, the classification predicates
 * and the value sizes against expectations written out as literals. Because the expected values do
 * not come from the table, a moved row or a renumbered member shows up as a failure. Most tests
 * walk a list of cases and report the failing one through a trace or a streamed value. Error paths
 * are run in try blocks that check the error number and, for unknown types, the message too. The
 * tests share no state and can run in any order.
 */
#include "engine/types/field_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/exception.h"

namespace qvt {
namespace {

// The ordinals are stored in field definitions: pin every one of them.
TEST(FieldTypesTest, StoredOrdinals) {
  // The expected ordinals are plain numbers, so inserting a member in the middle of the
  // enumeration fails here for every member it shifts. A new storage type belongs at the end, with
  // a row here and a higher kBaseFieldTypeCount.
  const std::vector<std::pair<TQVTBaseFieldType, int>> base = {
      {bftUnknown, 0},     {bftChar, 1},         {bftWideChar, 2},       {bftVarchar, 3},
      {bftWideVarchar, 4}, {bftSignedInt8, 5},   {bftSignedInt16, 6},    {bftSignedInt32, 7},
      {bftSignedInt64, 8}, {bftUnsignedInt8, 9}, {bftUnsignedInt16, 10}, {bftUnsignedInt32, 11},
      {bftSingle, 12},     {bftDouble, 13},      {bftExtended, 14},      {bftDate, 15},
      {bftTime, 16},       {bftDateTime, 17},    {bftBlob, 18},          {bftClob, 19},
      {bftWideClob, 20},   {bftLogical, 21},     {bftCurrency, 22},      {bftBytes, 23},
      {bftVarBytes, 24},   {bftBFile, 25}};
  for (auto [t, v] : base) EXPECT_EQ(static_cast<int>(t), v);
  // Same rule for the declared types: 37 members, 0 to 36, which is the range that
  // kAdvancedFieldTypeCount describes.
  const std::vector<std::pair<TQVTAdvancedFieldType, int>> adv = {{aftUnknown, 0},
                                                                  {aftChar, 1},
                                                                  {aftString, 2},
                                                                  {aftWideChar, 3},
                                                                  {aftWideString, 4},
                                                                  {aftShortint, 5},
                                                                  {aftSmallint, 6},
                                                                  {aftInteger, 7},
                                                                  {aftLargeint, 8},
                                                                  {aftByte, 9},
                                                                  {aftWord, 10},
                                                                  {aftCardinal, 11},
                                                                  {aftAutoInc, 12},
                                                                  {aftAutoIncShortint, 13},
                                                                  {aftAutoIncSmallint, 14},
                                                                  {aftAutoIncInteger, 15},
                                                                  {aftAutoIncLargeint, 16},
                                                                  {aftAutoIncByte, 17},
                                                                  {aftAutoIncWord, 18},
                                                                  {aftAutoIncCardinal, 19},
                                                                  {aftSingle, 20},
                                                                  {aftDouble, 21},
                                                                  {aftExtended, 22},
                                                                  {aftBoolean, 23},
                                                                  {aftCurrency, 24},
                                                                  {aftDate, 25},
                                                                  {aftTime, 26},
                                                                  {aftDateTime, 27},
                                                                  {aftTimeStamp, 28},
                                                                  {aftBytes, 29},
                                                                  {aftVarBytes, 30},
                                                                  {aftBlob, 31},
                                                                  {aftGraphic, 32},
                                                                  {aftMemo, 33},
                                                                  {aftFormattedMemo, 34},
                                                                  {aftWideMemo, 35},
                                                                  {aftGuid, 36}};
  for (auto [t, v] : adv) EXPECT_EQ(static_cast<int>(t), v);
}

// Swapping two rows can change a lookup result without any compile error, so the whole sequence of
// names is compared, duplicates included.
TEST(FieldTypesTest, TypeTableRowsInOrder) {
  // Names in table order; the search order decides every first-match answer.
  const std::vector<std::string> names = {"CHAR",
                                          "FIXEDCHAR",
                                          "STRING",
                                          "VARCHAR",
                                          "VARCHAR2",
                                          "WIDECHAR",
                                          "FIXEDWIDECHAR",
                                          "WIDESTRING",
                                          "WIDEVARCHAR",
                                          "SMALLINT",
                                          "SIGNEDINT16",
                                          "SHORTINT",
                                          "SIGNEDINT8",
                                          "INTEGER",
                                          "SIGNEDINT32",
                                          "LARGEINT",
                                          "INT64",
                                          "SIGNEDINT64",
                                          "WORD",
                                          "UNSIGNEDINT16",
                                          "BYTE",
                                          "UNSIGNEDINT8",
                                          "CARDINAL",
                                          "UNSIGNEDINT32",
                                          "AUTOINC",
                                          "AUTOINCSHORTINT",
                                          "AUTOINCSMALLINT",
                                          "AUTOINCINTEGER",
                                          "AUTOINCLARGEINT",
                                          "AUTOINCBYTE",
                                          "AUTOINCWORD",
                                          "AUTOINCCARDINAL",
                                          "FLOAT",
                                          "FLOAT",
                                          "SINGLE",
                                          "DOUBLE",
                                          "EXTENDED",
                                          "LOGICAL",
                                          "BOOLEAN",
                                          "BOOL",
                                          "BIT",
                                          "CURRENCY",
                                          "MONEY",
                                          "DATE",
                                          "TIME",
                                          "DATETIME",
                                          "TIMESTAMP",
                                          "BYTES",
                                          "VARBYTES",
                                          "BLOB",
                                          "BLOB",
                                          "BLOB",
                                          "BLOB",
                                          "BLOB",
                                          "BLOB",
                                          "GRAPHIC",
                                          "MEMO",
                                          "CLOB",
                                          "FORMATTEDMEMO",
                                          "WIDEMEMO",
                                          "WIDECLOB",
                                          "GUID"};
  auto rows = SQLFieldTypes();
  // This has to be an ASSERT: if the counts differed, the loop below could index names past its
  // end.
  ASSERT_EQ(rows.size(), names.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].SqlName, names[i]) << i;
  // The six BLOB rows each carry their own dataset type; the two FLOAT rows too.
  EXPECT_EQ(rows[32].FieldType, ftFloat);
  // A name search for "FLOAT" stops at row 32, so this second row is checked by its index. It is
  // what lets ftBCD resolve to aftDouble.
  EXPECT_EQ(rows[33].FieldType, ftBCD);
  // The order matters here too: ftBlob comes first, so it is the dataset type that aftBlob and the
  // name "BLOB" resolve to.
  const std::vector<TFieldType> blobs = {ftBlob,     ftParadoxOle, ftTypedBinary,
                                         ftDBaseOle, ftOraBlob,    ftOraClob};
  // The BLOB rows take indexes 49 to 54. A row added above them moves this base, and the 32 and 33
  // used for FLOAT if it goes above those.
  for (size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(rows[49 + i].FieldType, blobs[i]);
}

// One declared type with the answers expected from the three lookups that start from it.
struct AdvancedRow {
  TQVTAdvancedFieldType Advanced;
  TQVTBaseFieldType Base;
  TFieldType Field;
  // Compared with a string_view, so the characters are compared and not the pointers.
  const char* Name;
};

TEST(FieldTypesTest, DeclaredTypeLookups) {
  // Every declared type has a case. aftUnknown has no table row, so its case exercises the
  // fallback of all three lookups. Among the auto-increment types aftAutoIncLargeint stands apart:
  // it maps to ftLargeint, while the other seven map to ftAutoInc.
  const std::vector<AdvancedRow> cases = {
      {aftUnknown, bftUnknown, ftUnknown, "Unknown"},
      {aftChar, bftChar, ftFixedChar, "CHAR"},
      {aftString, bftVarchar, ftString, "STRING"},
      {aftWideChar, bftWideChar, ftWideString, "WIDECHAR"},
      {aftWideString, bftWideVarchar, ftWideString, "WIDESTRING"},
      {aftShortint, bftSignedInt8, ftSmallint, "SHORTINT"},
      {aftSmallint, bftSignedInt16, ftSmallint, "SMALLINT"},
      {aftInteger, bftSignedInt32, ftInteger, "INTEGER"},
      {aftLargeint, bftSignedInt64, ftLargeint, "LARGEINT"},
      {aftByte, bftUnsignedInt8, ftWord, "BYTE"},
      {aftWord, bftUnsignedInt16, ftWord, "WORD"},
      {aftCardinal, bftUnsignedInt32, ftLargeint, "CARDINAL"},
      {aftAutoInc, bftSignedInt32, ftAutoInc, "AUTOINC"},
      {aftAutoIncShortint, bftSignedInt8, ftAutoInc, "AUTOINCSHORTINT"},
      {aftAutoIncSmallint, bftSignedInt16, ftAutoInc, "AUTOINCSMALLINT"},
      {aftAutoIncInteger, bftSignedInt32, ftAutoInc, "AUTOINCINTEGER"},
      {aftAutoIncLargeint, bftSignedInt64, ftLargeint, "AUTOINCLARGEINT"},
      {aftAutoIncByte, bftUnsignedInt8, ftAutoInc, "AUTOINCBYTE"},
      {aftAutoIncWord, bftUnsignedInt16, ftAutoInc, "AUTOINCWORD"},
      {aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc, "AUTOINCCARDINAL"},
      {aftSingle, bftSingle, ftFloat, "SINGLE"},
      {aftDouble, bftDouble, ftFloat, "FLOAT"},
      {aftExtended, bftExtended, ftFloat, "EXTENDED"},
      {aftBoolean, bftLogical, ftBoolean, "LOGICAL"},
      {aftCurrency, bftCurrency, ftCurrency, "CURRENCY"},
      {aftDate, bftDate, ftDate, "DATE"},
      {aftTime, bftTime, ftTime, "TIME"},
      {aftDateTime, bftDateTime, ftDateTime, "DATETIME"},
      {aftTimeStamp, bftDateTime, ftTimeStamp, "TIMESTAMP"},
      {aftBytes, bftBytes, ftBytes, "BYTES"},
      {aftVarBytes, bftVarBytes, ftVarBytes, "VARBYTES"},
      {aftBlob, bftBlob, ftBlob, "BLOB"},
      {aftGraphic, bftBlob, ftGraphic, "GRAPHIC"},
      {aftMemo, bftClob, ftMemo, "MEMO"},
      {aftFormattedMemo, bftClob, ftFmtMemo, "FORMATTEDMEMO"},
      {aftWideMemo, bftWideClob, ftWideMemo, "WIDEMEMO"},
      {aftGuid, bftChar, ftGuid, "GUID"},
  };
  for (const AdvancedRow& c : cases) {
    // The three checks below are shared by all cases, so the trace is what tells which declared
    // type failed.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(AdvancedToBaseFieldType(c.Advanced), c.Base);
    EXPECT_EQ(AdvancedToFieldType(c.Advanced), c.Field);
    EXPECT_EQ(AdvancedFieldTypeName(c.Advanced), c.Name);
  }
}

// Going from storage type to declared type is ambiguous wherever several rows share a storage
// type. For example, bftSignedInt32 appears under INTEGER, SIGNEDINT32, AUTOINC and
// AUTOINCINTEGER, and the INTEGER row wins because it stands highest.
TEST(FieldTypesTest, StorageTypeLookupsTakeFirstRow) {
  // All 26 storage types are listed. bftUnknown and bftBFile appear in no table row, so both are
  // expected to fall back to aftUnknown and "Unknown".
  const std::vector<std::tuple<TQVTBaseFieldType, TQVTAdvancedFieldType, const char*>> cases = {
      {bftUnknown, aftUnknown, "Unknown"},
      {bftChar, aftChar, "CHAR"},
      {bftWideChar, aftWideChar, "WIDECHAR"},
      {bftVarchar, aftString, "STRING"},
      {bftWideVarchar, aftWideString, "WIDESTRING"},
      {bftSignedInt8, aftShortint, "SHORTINT"},
      {bftSignedInt16, aftSmallint, "SMALLINT"},
      {bftSignedInt32, aftInteger, "INTEGER"},
      {bftSignedInt64, aftLargeint, "LARGEINT"},
      {bftUnsignedInt8, aftByte, "BYTE"},
      {bftUnsignedInt16, aftWord, "WORD"},
      {bftUnsignedInt32, aftCardinal, "CARDINAL"},
      {bftSingle, aftSingle, "SINGLE"},
      {bftDouble, aftDouble, "FLOAT"},
      {bftExtended, aftExtended, "EXTENDED"},
      {bftDate, aftDate, "DATE"},
      {bftTime, aftTime, "TIME"},
      {bftDateTime, aftDateTime, "DATETIME"},
      {bftBlob, aftBlob, "BLOB"},
      {bftClob, aftMemo, "MEMO"},
      {bftWideClob, aftWideMemo, "WIDEMEMO"},
      {bftLogical, aftBoolean, "LOGICAL"},
      {bftCurrency, aftCurrency, "CURRENCY"},
      {bftBytes, aftBytes, "BYTES"},
      {bftVarBytes, aftVarBytes, "VARBYTES"},
      {bftBFile, aftUnknown, "Unknown"},
  };
  for (auto [base, adv, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(BaseToAdvancedFieldType(base), adv);
    EXPECT_EQ(BaseFieldTypeName(base), name);
  }
}

// Covers both outcomes of the reverse lookup: a dataset type found in the table gives the declared
// type of its first row, and one that is absent raises. ftLargeint, for instance, is also carried
// by CARDINAL and AUTOINCLARGEINT but yields aftLargeint, because LARGEINT stands above them.
TEST(FieldTypesTest, DatasetTypeToDeclaredType) {
  // First match loses information: every dataset type maps to its first row.
  const std::vector<std::pair<TFieldType, TQVTAdvancedFieldType>> cases = {
      {ftFixedChar, aftChar},
      {ftString, aftString},
      {ftWideString, aftWideChar},
      {ftSmallint, aftSmallint},
      {ftInteger, aftInteger},
      {ftLargeint, aftLargeint},
      {ftWord, aftWord},
      {ftAutoInc, aftAutoInc},
      {ftFloat, aftDouble},
      {ftBCD, aftDouble},
      {ftBoolean, aftBoolean},
      {ftCurrency, aftCurrency},
      {ftDate, aftDate},
      {ftTime, aftTime},
      {ftDateTime, aftDateTime},
      {ftTimeStamp, aftTimeStamp},
      {ftBytes, aftBytes},
      {ftVarBytes, aftVarBytes},
      {ftBlob, aftBlob},
      {ftOraClob, aftBlob},
      {ftGraphic, aftGraphic},
      {ftMemo, aftMemo},
      {ftFmtMemo, aftFormattedMemo},
      {ftWideMemo, aftWideMemo},
      {ftGuid, aftGuid}};
  for (auto [ft, adv] : cases) EXPECT_EQ(FieldTypeToAdvancedFieldType(ft), adv) << int(ft);

  // None of these dataset types appears in a table row. Here a miss is an error and not
  // aftUnknown, unlike in BaseToAdvancedFieldType.
  for (TFieldType missing : {ftUnknown, ftCursor, ftADT, ftVariant, ftFixedWideChar}) {
    try {
      FieldTypeToAdvancedFieldType(missing);
      // Reached only if the call returned. The failure is recorded without ending the test, so the
      // remaining types are still tried.
      ADD_FAILURE() << "no error for " << int(missing);
    } catch (const EQVTException& e) {
      // The number is written out instead of using kErrUnknownFieldType, so a change to that
      // constant is noticed.
      EXPECT_EQ(e.NativeError(), 30289);
      // The message carries the ordinal, since a dataset type without a row has no SQL name to
      // show.
      EXPECT_EQ(e.Message(), "Unknown DataType: '" + std::to_string(int(missing)) + "'");
    }
  }
}

TEST(FieldTypesTest, SqlNameSearchIgnoresCase) {
  // Lower and mixed case must both match the upper-case table names. "Float" and "blob" have
  // several rows, so they also check that the first one is returned: ftFloat and not ftBCD, ftBlob
  // and not ftOraClob.
  const std::vector<std::tuple<const char*, TQVTAdvancedFieldType, TFieldType>> cases = {
      {"varchar", aftString, ftString},
      {"Float", aftDouble, ftFloat},
      {"int64", aftLargeint, ftLargeint},
      {"bit", aftBoolean, ftBoolean},
      {"blob", aftBlob, ftBlob},
      {"WideClob", aftWideMemo, ftWideMemo},
      {"timestamp", aftTimeStamp, ftTimeStamp}};
  for (auto [name, adv, ft] : cases) {
    const TSQLFieldType* row = FindSQLFieldType(name);
    // A fatal check, because the lines below dereference row.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->AdvancedFieldType, adv) << name;
    EXPECT_EQ(row->FieldType, ft) << name;
  }
  EXPECT_EQ(FindSQLFieldType("NUMBER"), nullptr);
  // No row has an empty name, so an empty search must find nothing. This would fail if the table
  // array were declared larger than its list of rows.
  EXPECT_EQ(FindSQLFieldType(""), nullptr);
  // A prefix of "CHAR" must not match: the lengths 3 and 4 differ, and the comparison stops there.
  EXPECT_EQ(FindSQLFieldType("CHA"), nullptr);
}

TEST(FieldTypesTest, StorageTypeClasses) {
  // Columns: text, wide, variable, numeric, date/time, BLOB.
  struct Row {
    TQVTBaseFieldType t;
    bool text, wide, variable, numeric, datetime, blob;
  };
  // Most of the predicates are range tests on the ordinal, so the rows include both ends of each
  // range and the types just outside. bftLogical (21) directly follows the BLOB range of 18 to 20
  // and belongs to no class, while bftCurrency (22) is numeric although it lies outside the
  // numeric range of 5 to 14.
  const std::vector<Row> rows = {
      {bftUnknown, 0, 0, 0, 0, 0, 0},     {bftChar, 1, 0, 0, 0, 0, 0},
      {bftWideChar, 1, 1, 0, 0, 0, 0},    {bftVarchar, 1, 0, 1, 0, 0, 0},
      {bftWideVarchar, 1, 1, 1, 0, 0, 0}, {bftSignedInt8, 0, 0, 0, 1, 0, 0},
      {bftSignedInt64, 0, 0, 0, 1, 0, 0}, {bftUnsignedInt32, 0, 0, 0, 1, 0, 0},
      {bftSingle, 0, 0, 0, 1, 0, 0},      {bftExtended, 0, 0, 0, 1, 0, 0},
      {bftDate, 0, 0, 0, 0, 1, 0},        {bftTime, 0, 0, 0, 0, 1, 0},
      {bftDateTime, 0, 0, 0, 0, 1, 0},    {bftBlob, 0, 0, 0, 0, 0, 1},
      {bftClob, 0, 0, 0, 0, 0, 1},        {bftWideClob, 0, 0, 0, 0, 0, 1},
      {bftLogical, 0, 0, 0, 0, 0, 0},     {bftCurrency, 0, 0, 0, 1, 0, 0},
      {bftBytes, 0, 0, 0, 0, 0, 0},       {bftVarBytes, 0, 0, 0, 0, 0, 0},
      {bftBFile, 0, 0, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    // The cast makes the trace show the ordinal as a number.
    SCOPED_TRACE(int(r.t));
    EXPECT_EQ(IsStringDataType(r.t), r.text);
    EXPECT_EQ(IsWideStringDataType(r.t), r.wide);
    EXPECT_EQ(IsVariableStringDataType(r.t), r.variable);
    EXPECT_EQ(IsNumericDataType(r.t), r.numeric);
    EXPECT_EQ(IsDateTimeDataType(r.t), r.datetime);
    EXPECT_EQ(IsBlobDataType(r.t), r.blob);
  }
}

// Runs through every ordinal and states the expected classes as number ranges. Reordering the
// enumeration would therefore fail here even if the predicates, written with member names, still
// looked consistent.
TEST(FieldTypesTest, DeclaredTypeClasses) {
  for (int i = 0; i < kAdvancedFieldTypeCount; ++i) {
    auto t = static_cast<TQVTAdvancedFieldType>(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(IsAutoIncFieldType(t), i >= 12 && i <= 19);
    // 36 is aftGuid, which counts as text although it lies far from the other text types at 1 to
    // 4.
    EXPECT_EQ(IsStringFieldType(t), (i >= 1 && i <= 4) || i == 36);
    EXPECT_EQ(IsBytesFieldType(t), i == 29 || i == 30);
    EXPECT_EQ(IsBlobFieldType(t), i >= 31 && i <= 35);
    // The same set as text and bytes together but without 36: aftGuid is a string type whose
    // columns have no size of their own.
    EXPECT_EQ(IsSizedFieldType(t), (i >= 1 && i <= 4) || i == 29 || i == 30);
  }
}

TEST(FieldTypesTest, ValueSizes) {
  // Each case gives the type, the Length passed in and the bytes expected. Text and bytes add one
  // unit for the terminator, so bftChar of 10 gives 11 and bftWideChar of 10 gives 22, and even
  // Length 0 needs 1 or 2 bytes. The 99 for bftSignedInt8 and the 500 for bftClob show that Length
  // is ignored for fixed-size and BLOB types.
  const std::vector<std::tuple<TQVTBaseFieldType, int32_t, int32_t>> cases = {
      {bftChar, 10, 11},       {bftChar, 0, 1},          {bftWideChar, 10, 22},
      {bftVarchar, 255, 256},  {bftWideVarchar, 0, 2},   {bftSignedInt8, 99, 1},
      {bftSignedInt16, 0, 2},  {bftSignedInt32, 0, 4},   {bftSignedInt64, 0, 8},
      {bftUnsignedInt8, 0, 1}, {bftUnsignedInt16, 0, 2}, {bftUnsignedInt32, 0, 4},
      {bftSingle, 0, 4},       {bftDouble, 0, 8},        {bftExtended, 0, 10},
      {bftDate, 0, 4},         {bftTime, 0, 4},          {bftDateTime, 0, 8},
      {bftBlob, 0, 10},        {bftClob, 500, 10},       {bftWideClob, 0, 10},
      {bftLogical, 0, 2},      {bftCurrency, 0, 8},      {bftBytes, 16, 17},
      {bftVarBytes, 16, 17}};
  for (auto [t, len, size] : cases) EXPECT_EQ(GetValueSize(t, len), size) << int(t);
  // Fixed sizes: only the types whose size never varies.
  for (auto [t, len, size] : cases)
    EXPECT_EQ(
        FixedValueSize(t),
        IsStringDataType(t) || IsBlobDataType(t) || t == bftBytes || t == bftVarBytes ? 0 : size)
        << int(t);
  // A size of 0 means there is no fixed size. It is not an error at this level; GetValueSize is
  // the one that raises for these two types.
  EXPECT_EQ(FixedValueSize(bftUnknown), 0);
  EXPECT_EQ(FixedValueSize(bftBFile), 0);
  // 200 fits the uint8_t enumeration but lies past the 26 entries of the size array, so the bounds
  // check must answer 0 before the array is indexed.
  EXPECT_EQ(FixedValueSize(static_cast<TQVTBaseFieldType>(200)), 0);

  // Length 1 would be acceptable for text, so only the type itself can cause the error.
  for (TQVTBaseFieldType t : {bftUnknown, bftBFile}) {
    try {
      GetValueSize(t, 1);
      ADD_FAILURE();
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), 30050);
      // Both types give the same text: neither has a table row, so BaseFieldTypeName falls back to
      // "Unknown" even for bftBFile.
      EXPECT_EQ(e.Message(), "Unknown DataType: 'Unknown'");
    }
  }
  // A wide size beyond 32 bits and a negative length are refused.
  for (auto [t, len] : {std::pair{bftWideChar, INT32_MAX / 2}, std::pair{bftChar, -1},
                        std::pair{bftChar, INT32_MAX}}) {
    // INT32_MAX / 2 is 1073741823; with the terminator and two bytes per unit it gives 2147483648,
    // one more than INT32_MAX. bftChar with INT32_MAX reaches the same value through the
    // terminator alone, and -1 is refused for being negative.
    try {
      GetValueSize(t, len);
      ADD_FAILURE() << len;
    } catch (const EQVTException& e) {
      // Only the number is compared, which tells this error apart from the 30050 raised for
      // unknown types.
      EXPECT_EQ(e.NativeError(), 30135);
    }
  }
}

}  // namespace
}  // namespace qvt
