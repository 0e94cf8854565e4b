/*
 * Finds the result type of a binary operation by table lookup. The table is written as text in
 * kRows, and BuildTable turns it into kTable during compilation, so a lookup at run time parses
 * nothing. GetOperationDataType maps both operands to indexes with ColumnOf, handles comparisons
 * of text with dates, and otherwise reads the cell. GetOperationAdvancedType converts declared
 * types to storage types, asks GetOperationDataType, and converts back. The rows, the cells in a
 * row and the abbreviations must all keep the order of kColumns.
 */
#include "engine/types/operation_type.h"

#include <array>
#include <string_view>

namespace qvt {

namespace {

// The 21 types of the table, in column order.
constexpr std::array<TQVTBaseFieldType, 21> kColumns = {
    bftChar,          bftWideChar,    bftVarchar,     bftWideVarchar,  bftSignedInt8,
    bftSignedInt16,   bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16,
    bftUnsignedInt32, bftSingle,      bftDouble,      bftExtended,     bftDate,
    bftTime,          bftDateTime,    bftClob,        bftWideClob,     bftLogical,
    bftCurrency};

// One row per left type, one cell per right type, in the order of kColumns.
constexpr std::array<std::string_view, 21> kRows = {
    /* Ch  */ "Ch WCh VC WVC Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch WCh Ch Ch",
    /* WCh */ "WCh WCh WCh WVC WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh",
    /* VC  */ "VC WCh VC WVC VC VC VC VC VC VC VC VC VC VC VC VC VC VC WVC VC VC",
    /* WVC */ "WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC WVC",
    /* I8  */ "Ch WCh VC WVC I8 I16 I32 I64 I16 U16 U32 Sg Db Ex Da Ti DT - - I8 Cu",
    /* I16 */ "Ch WCh VC WVC I16 I16 I32 I64 I16 U16 U32 Sg Db Ex Da Ti DT - - I16 Cu",
    /* I32 */ "Ch WCh VC WVC I32 I32 I32 I64 I32 I32 I64 Sg Db Ex Da Ti DT - - I32 Cu",
    /* I64 */ "Ch WCh VC WVC I64 I64 I64 I64 I64 I64 I64 Sg Db Ex Da Ti DT - - I64 Cu",
    /* U8  */ "Ch WCh VC WVC I16 I16 I32 I64 U8 U16 U32 Sg Db Ex Da Ti DT - - U8 Cu",
    /* U16 */ "Ch WCh VC WVC I32 I32 I32 I64 U16 U16 U32 Sg Db Ex Da Ti DT - - U16 Cu",
    /* U32 */ "Ch WCh VC WVC I64 I64 I64 I64 U32 U32 U32 Sg Db Ex Da Ti DT - - U32 Cu",
    /* Sg  */ "Ch WCh VC WVC Sg Sg Sg Sg Sg Sg Sg Sg Db Ex Da Ti DT - - Sg Cu",
    /* Db  */ "Ch WCh VC WVC Db Db Db Db Db Db Db Db Db Ex Da Ti DT - - Db Cu",
    /* Ex  */ "Ch WCh VC WVC Ex Ex Ex Ex Ex Ex Ex Ex Ex Ex Da Ti DT - - Ex Cu",
    /* Da  */ "Ch WCh VC WVC Da Da Da Da Da Da Da Da Da Da Da DT DT - - - -",
    /* Ti  */ "Ch WCh VC WVC Ti Ti Ti Ti Ti Ti Ti Ti Ti Ti DT Ti DT - - - -",
    /* DT  */ "Ch WCh VC WVC DT DT DT DT DT DT DT DT DT DT DT DT DT - - - -",
    /* Cl  */ "Ch WCh VC WVC - - - - - - - - - - - - - Ch WCh - -",
    /* WCl */ "WCh WCh WVC WVC - - - - - - - - - - - - - WCh WCh - -",
    /* Lg  */ "Ch WCh VC WVC I8 I16 I32 I64 U8 U16 U32 Sg Db Ex - - - - - Lg -",
    /* Cu  */ "Ch WCh VC WVC Cu Cu Cu Cu Cu Cu Cu Sg Db Ex - - - - - - Cu",
};

// The list of names runs parallel to kColumns: the index of a match in one is the index of the
// type in the other.
constexpr TQVTBaseFieldType FromAbbreviation(std::string_view a) {
  constexpr std::array<std::string_view, 21> names = {
      "Ch", "WCh", "VC", "WVC", "I8", "I16", "I32", "I64", "U8", "U16", "U32",
      "Sg", "Db",  "Ex", "Da",  "Ti", "DT",  "Cl",  "WCl", "Lg", "Cu"};
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == a) return kColumns[i];
  // "-" is not among the names, so a pair marked with it becomes bftUnknown.
  return bftUnknown;
}

// Serves for rows and columns alike, as both use the order of kColumns. A type outside the table
// gives -1, which the caller must test before indexing.
constexpr int ColumnOf(TQVTBaseFieldType t) {
  for (size_t i = 0; i < kColumns.size(); ++i)
    if (kColumns[i] == t) return static_cast<int>(i);
  return -1;
}

using Table = std::array<std::array<TQVTBaseFieldType, 21>, 21>;

constexpr Table BuildTable() {
  Table t{};
  for (size_t row = 0; row < kRows.size(); ++row) {
    std::string_view line = kRows[row];
    size_t col = 0;
    // The bound on col keeps writes inside the row whatever the length of the line.
    while (!line.empty() && col < 21) {
      size_t space = line.find(' ');
      std::string_view cell = line.substr(0, space);
      t[row][col++] = FromAbbreviation(cell);
      // At the last cell find returns npos: substr has already taken the whole rest, and the
      // emptied line ends the loop.
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
  }
  return t;
}

constexpr Table kTable = BuildTable();

// Every row has its 21 cells and only known abbreviations.
constexpr bool TableIsComplete() {
  for (std::string_view line : kRows) {
    int cells = 1;
    // Cells are parted by single spaces, so 20 spaces mean 21 cells. A doubled space would count
    // as one cell more.
    for (char c : line) cells += c == ' ';
    if (cells != 21) return false;
  }
  return true;
}
// A row with a cell too few or too many stops the build; in the table its later cells would fall
// under the wrong types.
static_assert(TableIsComplete());

}  // namespace

TQVTBaseFieldType GetOperationDataType(TQVTBaseFieldType LeftType, TQVTBaseFieldType RightType,
                                       bool ForComparison) {
  const int row = ColumnOf(LeftType), col = ColumnOf(RightType);
  if (row < 0 || col < 0) return bftUnknown;
  // For these pairs the table holds the text type, which is the arithmetic result. bftVarchar with
  // bftDate is bftVarchar there but bftDate in a comparison.
  if (ForComparison) {
    if (IsStringDataType(LeftType) && IsDateTimeDataType(RightType)) return RightType;
    if (IsDateTimeDataType(LeftType) && IsStringDataType(RightType)) return LeftType;
  }
  return kTable[row][col];
}

TQVTAdvancedFieldType GetOperationAdvancedType(TQVTAdvancedFieldType LeftType,
                                               TQVTAdvancedFieldType RightType,
                                               bool ForComparison) {
  const TQVTBaseFieldType left = AdvancedToBaseFieldType(LeftType);
  const TQVTBaseFieldType right = AdvancedToBaseFieldType(RightType);
  const TQVTBaseFieldType result = GetOperationDataType(left, right, ForComparison);
  // The left type is tried first, so when both operands have the result's storage type the left
  // declaration wins.
  if (left == result) return LeftType;
  if (right == result) return RightType;
  // Reached when neither operand has the result type, as with a date and a time, which combine to
  // bftDateTime.
  return BaseToAdvancedFieldType(result);
}

}  // namespace qvt
