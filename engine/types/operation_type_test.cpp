/*
 * Checks the result types of binary operations against a second copy of the table, written with
 * enumerators instead of text. Arithmetic must match it cell by cell, and comparison must match it
 * too, except where text meets a date or time. The remaining tests cover types that have no row or
 * column, and the choice of a declared type for a result. A deliberate change to a cell in the
 * engine's table has to be made in kResultTable as well, or two of the tests fail.
 */
#include "engine/types/operation_type.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qvt {
namespace {

// The abbreviations of the table.
constexpr TQVTBaseFieldType __ = bftUnknown, Ch = bftChar, WCh = bftWideChar, VC = bftVarchar,
                            WVC = bftWideVarchar, I8 = bftSignedInt8, I16 = bftSignedInt16,
                            I32 = bftSignedInt32, I64 = bftSignedInt64, U8 = bftUnsignedInt8,
                            U16 = bftUnsignedInt16, U32 = bftUnsignedInt32, Sg = bftSingle,
                            Db = bftDouble, Ex = bftExtended, Da = bftDate, Ti = bftTime,
                            DT = bftDateTime, Cl = bftClob, WCl = bftWideClob, Lg = bftLogical,
                            Cu = bftCurrency;

// The result types of arithmetic: one row per left type, one cell per right
// type in the column order of kColumns.
const std::vector<TQVTBaseFieldType> kColumns = {Ch, WCh, VC, WVC, I8, I16, I32, I64, U8, U16, U32,
                                                 Sg, Db,  Ex, Da,  Ti, DT,  Cl,  WCl, Lg, Cu};
// clang-format off
const std::vector<std::pair<TQVTBaseFieldType, std::vector<TQVTBaseFieldType>>> kResultTable = {
    {Ch,  {Ch , WCh, VC , WVC, Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , Ch , WCh, Ch , Ch }},
    {WCh, {WCh, WCh, WCh, WVC, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh}},
    {VC,  {VC , WCh, VC , WVC, VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , VC , WVC, VC , VC }},
    {WVC, {WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC, WVC}},
    {I8,  {Ch , WCh, VC , WVC, I8 , I16, I32, I64, I16, U16, U32, Sg , Db , Ex , Da , Ti , DT , __ , __ , I8 , Cu }},
    {I16, {Ch , WCh, VC , WVC, I16, I16, I32, I64, I16, U16, U32, Sg , Db , Ex , Da , Ti , DT , __ , __ , I16, Cu }},
    {I32, {Ch , WCh, VC , WVC, I32, I32, I32, I64, I32, I32, I64, Sg , Db , Ex , Da , Ti , DT , __ , __ , I32, Cu }},
    {I64, {Ch , WCh, VC , WVC, I64, I64, I64, I64, I64, I64, I64, Sg , Db , Ex , Da , Ti , DT , __ , __ , I64, Cu }},
    {U8,  {Ch , WCh, VC , WVC, I16, I16, I32, I64, U8 , U16, U32, Sg , Db , Ex , Da , Ti , DT , __ , __ , U8 , Cu }},
    {U16, {Ch , WCh, VC , WVC, I32, I32, I32, I64, U16, U16, U32, Sg , Db , Ex , Da , Ti , DT , __ , __ , U16, Cu }},
    {U32, {Ch , WCh, VC , WVC, I64, I64, I64, I64, U32, U32, U32, Sg , Db , Ex , Da , Ti , DT , __ , __ , U32, Cu }},
    {Sg,  {Ch , WCh, VC , WVC, Sg , Sg , Sg , Sg , Sg , Sg , Sg , Sg , Db , Ex , Da , Ti , DT , __ , __ , Sg , Cu }},
    {Db,  {Ch , WCh, VC , WVC, Db , Db , Db , Db , Db , Db , Db , Db , Db , Ex , Da , Ti , DT , __ , __ , Db , Cu }},
    {Ex,  {Ch , WCh, VC , WVC, Ex , Ex , Ex , Ex , Ex , Ex , Ex , Ex , Ex , Ex , Da , Ti , DT , __ , __ , Ex , Cu }},
    {Da,  {Ch , WCh, VC , WVC, Da , Da , Da , Da , Da , Da , Da , Da , Da , Da , Da , DT , DT , __ , __ , __ , __ }},
    {Ti,  {Ch , WCh, VC , WVC, Ti , Ti , Ti , Ti , Ti , Ti , Ti , Ti , Ti , Ti , DT , Ti , DT , __ , __ , __ , __ }},
    {DT,  {Ch , WCh, VC , WVC, DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , __ , __ , __ , __ }},
    {Cl,  {Ch , WCh, VC , WVC, __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , Ch , WCh, __ , __ }},
    {WCl, {WCh, WCh, WVC, WVC, __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , __ , WCh, WCh, __ , __ }},
    {Lg,  {Ch , WCh, VC , WVC, I8 , I16, I32, I64, U8 , U16, U32, Sg , Db , Ex , __ , __ , __ , __ , __ , Lg , __ }},
    {Cu,  {Ch , WCh, VC , WVC, Cu , Cu , Cu , Cu , Cu , Cu , Cu , Sg , Db , Ex , __ , __ , __ , __ , __ , __ , Cu }},
};
// clang-format on

TEST(OperationTypeTest, ArithmeticResultTable) {
  // Each row names its own left type, so the order of the rows does not matter here. The count
  // shows a missing row, which the loop alone would pass over.
  ASSERT_EQ(kResultTable.size(), 21u);
  for (const auto& [left, cells] : kResultTable) {
    // The loop indexes kColumns by cell position, so a row of another length would compare the
    // wrong types or read past the end. ASSERT stops the test before that.
    ASSERT_EQ(cells.size(), kColumns.size());
    for (size_t i = 0; i < cells.size(); ++i)
      EXPECT_EQ(GetOperationDataType(left, kColumns[i], false), cells[i])
          << BaseFieldTypeName(left) << " with " << BaseFieldTypeName(kColumns[i]);
  }
}

TEST(OperationTypeTest, ComparisonTurnsTextWithDatesIntoDates) {
  const std::vector<TQVTBaseFieldType> text = {bftChar, bftWideChar, bftVarchar, bftWideVarchar};
  const std::vector<TQVTBaseFieldType> dates = {bftDate, bftTime, bftDateTime};
  for (TQVTBaseFieldType t : text) {
    for (TQVTBaseFieldType d : dates) {
      // In a comparison the date or time type wins from either side. For bftChar with bftTime both
      // orders give bftTime.
      EXPECT_EQ(GetOperationDataType(t, d, true), d);
      EXPECT_EQ(GetOperationDataType(d, t, true), d);
      // In arithmetic the same pairs keep the text type, again in both orders, so bftTime with
      // bftChar gives bftChar.
      EXPECT_EQ(GetOperationDataType(t, d, false), t);
      EXPECT_EQ(GetOperationDataType(d, t, false), t);
    }
  }
  // Everywhere else comparison and arithmetic agree.
  for (const auto& [left, cells] : kResultTable) {
    for (size_t i = 0; i < cells.size(); ++i) {
      // True for the pairs checked above, whose comparison result differs from their cell. Both
      // orders are needed, since the table has a separate cell for each.
      bool textWithDate = (IsStringDataType(left) && IsDateTimeDataType(kColumns[i])) ||
                          (IsDateTimeDataType(left) && IsStringDataType(kColumns[i]));
      // The other pairs, including text with text and dates with dates, must give the plain cell.
      // This catches a comparison rule that reaches too far, for instance one that also changed
      // numbers paired with dates.
      if (!textWithDate) {
        EXPECT_EQ(GetOperationDataType(left, kColumns[i], true), cells[i]);
      }
    }
  }
}

TEST(OperationTypeTest, TypesWithoutOperations) {
  for (TQVTBaseFieldType none : {bftUnknown, bftBlob, bftBytes, bftVarBytes, bftBFile}) {
    // Walks the base types by their numeric value, so each of the five is also paired with itself
    // and with the others.
    for (int t = 0; t < kBaseFieldTypeCount; ++t) {
      auto other = static_cast<TQVTBaseFieldType>(t);
      for (bool comparison : {false, true}) {
        // As left operand the type finds no row, as right operand no column. Either miss alone
        // must give bftUnknown, whatever the other type is and with or without ForComparison.
        EXPECT_EQ(GetOperationDataType(none, other, comparison), bftUnknown);
        EXPECT_EQ(GetOperationDataType(other, none, comparison), bftUnknown);
      }
    }
  }
  // A value that matches no entry of kColumns is refused by the search and never used as an index,
  // even though bftChar on the right is valid.
  EXPECT_EQ(GetOperationDataType(static_cast<TQVTBaseFieldType>(200), bftChar, false), bftUnknown);
}

TEST(OperationTypeTest, DeclaredTypes) {
  // Both operands, the kind of operation and the declared type expected from
  // GetOperationAdvancedType.
  struct Row {
    TQVTAdvancedFieldType Left, Right;
    bool Comparison;
    TQVTAdvancedFieldType Expected;
  };
  // The groups follow the order in which the function decides. For aftDate with aftTime the result
  // is a date and time, which neither operand is, so the answer comes from the result alone.
  // aftMemo with itself also falls through, because two bftClob values combine to bftChar. The
  // aftString and aftDate pair appears twice to show that ForComparison reaches the inner lookup.
  const std::vector<Row> rows = {
      // The left type when its storage type is the result.
      {aftAutoInc, aftShortint, false, aftAutoInc},
      {aftTimeStamp, aftDate, false, aftTimeStamp},
      // Else the right type.
      {aftShortint, aftAutoIncInteger, false, aftAutoIncInteger},
      {aftGuid, aftWideString, false, aftWideString},
      // Else the first declared type of the result.
      {aftShortint, aftByte, false, aftSmallint},
      {aftWord, aftShortint, false, aftInteger},
      {aftDate, aftTime, false, aftDateTime},
      {aftMemo, aftMemo, false, aftChar},
      {aftString, aftDate, true, aftDate},
      {aftString, aftDate, false, aftString},
      {aftBlob, aftInteger, false, aftUnknown},
  };
  for (const Row& r : rows)
    EXPECT_EQ(GetOperationAdvancedType(r.Left, r.Right, r.Comparison), r.Expected)
        << AdvancedFieldTypeName(r.Left) << " " << AdvancedFieldTypeName(r.Right);
}

}  // namespace
}  // namespace qvt
