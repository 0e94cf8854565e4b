/*
 * Checks the comparison of values through tables of operand pairs and expected results. Check runs
 * a row in both orders and expects the mirrored answer for the second, which tests symmetry along
 * with the result. Error cases and TQVTVariant::Compare use tables of their own, because they need
 * the exception details or the three-valued flag, and CompareValuesOrder is called directly.
 */
#include "engine/types/value_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/variant.h"
#include "testing/value_samples.h"

namespace qvt {
namespace {

using namespace testing_values;

// One operand. Braces around a sample alone leave Null false; the function Null below makes a null
// side that keeps its type but has no bytes.
struct Side {
  TValue Value;
  bool Null = false;
};
Side Null(TQVTBaseFieldType t) { return {TValue{t, {}}, true}; }

// Rows are aggregates filled in this order, so a row that sets Length has to state CaseInsensitive
// before it, as in false, 3.
struct CompareRow {
  Side Left, Right;
  TQVTCompareResult Expected;
  bool CaseInsensitive = false;
  int32_t Length = -1;
};

// Swapping the operands swaps lower with greater and left null with right null; equal and both
// null stay as they are.
TQVTCompareResult Mirror(TQVTCompareResult r) {
  switch (r) {
    case cmprLower:
      return cmprGreater;
    case cmprGreater:
      return cmprLower;
    case cmprLeftNull:
      return cmprRightNull;
    case cmprRightNull:
      return cmprLeftNull;
    default:
      return r;
  }
}

TQVTCompareResult Run(const Side& l, const Side& r, bool ci, int32_t length) {
  // A null side passes a null pointer and size -1, so the comparison has to go by its flag.
  // CompareValues takes the flag of the right side before that of the left.
  return CompareValues(l.Null ? nullptr : l.Value.Bytes.data(),
                       r.Null ? nullptr : r.Value.Bytes.data(), l.Value.Type, kQVTLocaleUserDefault,
                       ci, length, r.Null, l.Null, r.Value.Type,
                       l.Null ? -1 : static_cast<int32_t>(l.Value.Bytes.size()),
                       r.Null ? -1 : static_cast<int32_t>(r.Value.Bytes.size()));
}

// Every row is checked in both orders: the answer must not depend on it.
void Check(const std::vector<CompareRow>& rows) {
  for (const CompareRow& r : rows) {
    SCOPED_TRACE(Describe(r.Left.Value) + (r.Left.Null ? "(null)" : "") + " vs " +
                 Describe(r.Right.Value) + (r.Right.Null ? "(null)" : "") +
                 (r.CaseInsensitive ? " ci" : "") + " len " + std::to_string(r.Length));
    EXPECT_EQ(Run(r.Left, r.Right, r.CaseInsensitive, r.Length), r.Expected);
    EXPECT_EQ(Run(r.Right, r.Left, r.CaseInsensitive, r.Length), Mirror(r.Expected));
  }
}

TEST(CompareValuesTest, NumbersOfMixedTypesAndSigns) {
  // 16777217 is 2^24 + 1 and would round to 16777216 as a single, so that row fails if the integer
  // is converted first. INT64_MAX would likewise round up to 2^63 as a double and look equal. For
  // INT64_MIN the double is exact and equality is right.
  Check({
      {{I32(1)}, {I32(2)}, cmprLower},
      {{I8(-1)}, {U16(5)}, cmprLower},  // compares numbers, not their unsigned bits
      {{I8(-1)}, {U32(5)}, cmprLower},
      {{I16(-1)}, {U16(65535)}, cmprLower},
      {{I64(-1)}, {U32(4294967295u)}, cmprLower},
      {{U32(4000000000u)}, {I32(-1)}, cmprGreater},
      {{U8(200)}, {I8(-56)}, cmprGreater},
      {{U16(7)}, {I64(7)}, cmprEqual},
      {{I32(16777217)}, {Sg(16777216.0f)}, cmprGreater},  // exact, not in single precision
      {{I64(INT64_MAX)}, {Db(9223372036854775808.0)}, cmprLower},
      {{I64(INT64_MIN)}, {Db(-9223372036854775808.0)}, cmprEqual},
      {{I32(0)}, {Db(0.5)}, cmprLower},
      {{I32(-1)}, {Db(-0.5)}, cmprLower},
      {{U8(3)}, {Cu(2.5)}, cmprGreater},
      {{Cu(0.1)}, {Sg(0.1f)}, cmprLower},  // the single is slightly above 0.1
      {{Ex(1.5)}, {Db(1.5)}, cmprEqual},
      {{Db(-0.0)}, {Db(0.0)}, cmprEqual},
      {{Db(NAN)}, {Db(1e308)}, cmprGreater},  // NaN after every number ...
      {{Db(NAN)}, {I64(INT64_MAX)}, cmprGreater},
      {{Db(NAN)}, {Sg(NAN)}, cmprEqual},  // ... and equal to NaN
      {{Db(-INFINITY)}, {I64(INT64_MIN)}, cmprLower},
      {{Lg(-1)}, {I8(1)}, cmprEqual},  // true counts as 1
      {{Lg(0)}, {Db(0.5)}, cmprLower},
  });
}

// 738945 is the day of 2024-02-29, and noon is 12 * 3600 * 1000 = 43200000 ms. A date against a
// date-time counts as midnight of its day, so it equals time 0 and comes before time 1.
TEST(CompareValuesTest, DatesTimesAndLogical) {
  Check({
      {{Da(738945)}, {Da(738946)}, cmprLower},
      {{Da(INT32_MIN)}, {Da(1)}, cmprLower},
      {{Ti(0)}, {Ti(1)}, cmprLower},
      {{DT(738945, 86399999)}, {DT(738946, 0)}, cmprLower},
      {{DT(738945, 5)}, {DT(738945, 4)}, cmprGreater},
      {{Da(738945)}, {DT(738945, 1)}, cmprLower},
      {{Da(738945)}, {DT(738945, 0)}, cmprEqual},
      {{Da(738945)}, {I32(738945)}, cmprEqual},
      // Text against a date compares as dates.
      {{VC("2024-02-29")}, {Da(738945)}, cmprEqual},
      {{WVC(u"2024-03-01")}, {Da(738945)}, cmprGreater},
      {{VC("12:00:00")}, {Ti(43200000)}, cmprEqual},
      {{Lg(0)}, {Lg(-1)}, cmprLower},
      {{Lg(1)}, {Lg(-1)}, cmprEqual},  // any two true values are equal
  });
}

// With length 0 both texts are cut to nothing, so "abc" equals "xyz". With length 1 the two-byte
// first character does not fit and is dropped whole, leaving an empty text before "e"; with length
// 2 it fits and the differing letters after it are cut off.
TEST(CompareValuesTest, Text) {
  Check({
      {{VC("a")}, {VC("B")}, cmprLower},
      {{VC("a")}, {VC("A")}, cmprLower},
      {{VC("abc")}, {VC("ABC")}, cmprEqual, true},
      {{VC("\xC3\x84"
           "BC")},
       {VC("\xC3\xA4"
           "bc")},
       cmprEqual,
       true},  // ÄBC / äbc
      {{VC("\xC3\xA4"
           "bc")},
       {VC("abc")},
       cmprGreater,
       true},  // accents still count
      {{Ch("abc")}, {VC("abd")}, cmprLower},
      {{VC("")}, {VC("a")}, cmprLower},
      // Numbers against text compare as text: "10" sorts before "9".
      {{VC("10")}, {I32(9)}, cmprLower},
      // Wide against 8-bit text.
      {{WVC(u"\u00E4bc")},
       {VC("\xC3\xA4"
           "bc")},
       cmprEqual},
      {{WVC(u"b")}, {Ch("a")}, cmprGreater},
      {{WCh(u"ABC")}, {VC("abc")}, cmprEqual, true},
      // Clobs compare as text over exactly their bytes.
      {{Cl("abc")}, {VC("abc")}, cmprEqual},
      {{Cl("abd")}, {Cl("abc")}, cmprGreater},
      {{WCl(u"abc")}, {VC("abc")}, cmprEqual},
      // Partial keys: the first Length characters.
      {{VC("abcdef")}, {VC("abc")}, cmprEqual, false, 3},
      {{VC("abd")}, {VC("abc")}, cmprGreater, false, 3},
      {{VC("ab")}, {VC("abc")}, cmprLower, false, 3},
      {{VC("ABCx")}, {VC("abcy")}, cmprEqual, true, 3},
      {{WVC(u"abcdef")}, {WVC(u"abc")}, cmprEqual, false, 3},
      {{VC("abc")}, {VC("xyz")}, cmprEqual, false, 0},
      // A length never splits a character: "é" is two bytes.
      {{VC("\xC3\xA9"
           "a")},
       {VC("e")},
       cmprLower,
       false,
       1},
      {{VC("\xC3\xA9"
           "a")},
       {VC("\xC3\xA9"
           "b")},
       cmprEqual,
       false,
       2},
      // Text ends at its terminator, whatever follows in its area.
      {{TValue{bftChar, {'a', 'b', 0, 'x', 'y'}}},
       {TValue{bftChar, {'a', 'b', 0, 'z', 0}}},
       cmprEqual},
      // Bytes compare byte by byte: a collation would take control
      // characters as nothing.
      {{By("a\x01")}, {By("a")}, cmprGreater},
      {{By("a\x01")}, {By("a\x02")}, cmprLower},
      {{By("\xFF")}, {By("a")}, cmprGreater},
  });
}

TEST(CompareValuesTest, Nulls) {
  Check({
      {Null(bftSignedInt32), Null(bftVarchar), cmprBothNull},
      {Null(bftSignedInt32), {I32(1)}, cmprLeftNull},
      {Null(bftBlob), {VC("x")}, cmprLeftNull},  // nulls decide before types
  });
  // The calls below are decided by the flags or the missing pointer, so these bytes are not read.
  const uint8_t one[4] = {1, 0, 0, 0};
  // The pair false, true means right not null, left null. The sizes are left at their default of
  // -1.
  EXPECT_EQ(CompareValuesOrder(nullptr, one, bftSignedInt32, kQVTLocaleUserDefault, false, -1,
                               false, true, bftSignedInt32),
            -1);
  EXPECT_EQ(CompareValuesOrder(one, nullptr, bftSignedInt32, kQVTLocaleUserDefault, false, -1, true,
                               false, bftSignedInt32),
            1);
  EXPECT_EQ(CompareValuesOrder(nullptr, nullptr, bftSignedInt32, kQVTLocaleUserDefault, false, -1,
                               true, true, bftSignedInt32),
            0);
  // A value that is not null but has no bytes.
  try {
    // With both flags false the null pointer is an error and not a null value.
    CompareValues(nullptr, one, bftSignedInt32, kQVTLocaleUserDefault, false, -1, false, false,
                  bftSignedInt32);
    ADD_FAILURE();
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 30140);
    EXPECT_EQ(e.Message(), "Value is Null");
  }
}

// Unlike types without a common operation type give 30044, and a blob against a blob gives 30047
// because the types match but have no comparer. The last row gets as far as the conversion, where
// "abc" is no date, hence 30051.
TEST(CompareValuesTest, TypesWithoutOrder) {
  struct Row {
    TValue Left, Right;
    int32_t Error;
    std::string Message;
  };
  const std::vector<Row> rows = {
      {Bl("a"), I32(1), 30044, "Cannot compare Incompatible DataTypes: 'BLOB' and 'INTEGER'"},
      {I32(1), Bl("a"), 30044, "Cannot compare Incompatible DataTypes: 'INTEGER' and 'BLOB'"},
      {Da(1), Lg(0), 30044, "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL'"},
      {Cl("a"), I32(1), 30044, "Cannot compare Incompatible DataTypes: 'MEMO' and 'INTEGER'"},
      {Bl("a"), Bl("a"), 30047, "Unknown DataType: 'BLOB'"},
      {VB("a"), Bl("a"), 30044, "Cannot compare Incompatible DataTypes: 'VARBYTES' and 'BLOB'"},
      {VC("abc"), Da(1), 30051, "Cannot cast from 'STRING' to 'DATE'"},
  };
  for (const Row& r : rows) {
    try {
      CompareValues(r.Left.Bytes.data(), r.Right.Bytes.data(), r.Left.Type, kQVTLocaleUserDefault,
                    false, -1, false, false, r.Right.Type,
                    static_cast<int32_t>(r.Left.Bytes.size()),
                    static_cast<int32_t>(r.Right.Bytes.size()));
      // Reached only if nothing was raised; without it such a row would pass unnoticed.
      ADD_FAILURE() << r.Message;
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), r.Error);
      EXPECT_EQ(e.Message(), r.Message);
    }
  }
}

// TQVTVariant.Compare: nulls first unless three-valued, and partial keys
// over the length of the right value's text.
TEST(VariantCompareTest, NullModesAndPartialKeys) {
  // A variant built from a type alone is null until a value is set, as SetAsInteger does for one.
  TQVTVariant null1(bftSignedInt32), null2(bftVarchar), one(bftSignedInt32);
  one.SetAsInteger(1);
  struct Row {
    const TQVTVariant* Left;
    const TQVTVariant* Right;
    bool ThreeValued;
    TQVTCompareResult Expected;
  };
  // Without the three-valued flag null results fold into lower, greater and equal, as in
  // CompareValuesOrder; with it they keep their own codes.
  const std::vector<Row> rows = {
      {&null1, &one, false, cmprLower},    {&one, &null1, false, cmprGreater},
      {&null1, &null2, false, cmprEqual},  {&null1, &one, true, cmprLeftNull},
      {&one, &null1, true, cmprRightNull}, {&null1, &null2, true, cmprBothNull},
      {&one, &one, false, cmprEqual},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.Left->Compare(*r.Right, r.ThreeValued, false, false), r.Expected);

  auto text = [](std::string_view s) {
    TQVTVariant v;
    v.SetAsAnsiString(s);
    return v;
  };
  auto wide = [](std::u16string_view s) {
    TQVTVariant v;
    v.SetAsWideString(s);
    return v;
  };
  TQVTVariant abcdef = text("abcdef"), abc = text("abc"), ABC = text("ABC"), abd = text("abd");
  // The last argument turns on the partial key: "abcdef" is cut to the 3 characters of "abc" and
  // is equal, while the next call without it compares the whole texts.
  EXPECT_EQ(abcdef.Compare(abc, false, false, true), cmprEqual);
  EXPECT_EQ(abcdef.Compare(abc, false, false, false), cmprGreater);
  EXPECT_EQ(abcdef.Compare(ABC, false, true, true), cmprEqual);
  EXPECT_EQ(abd.Compare(abc, false, false, true), cmprGreater);
  // A wide value against an 8-bit partial key counts the key in UTF-16 units.
  TQVTVariant wideKey = wide(u"\u00E9a"), eAcute = text("\xC3\xA9");
  // The key is 2 bytes in UTF-8 but 1 UTF-16 unit; a limit of 2 would keep the "a" of the left
  // side and give cmprGreater.
  EXPECT_EQ(wideKey.Compare(eAcute, false, false, true), cmprEqual);
  // A linked key area longer than its text still compares as a partial key.
  uint8_t area[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
  TQVTVariant linked;
  linked.SetData(area, 8, bftChar, false);
  // The limit must be the 2 characters of "ab", not the area's 8 bytes, which would leave "abcdef"
  // uncut and greater.
  EXPECT_EQ(abcdef.Compare(linked, false, false, true), cmprEqual);
}

}  // namespace
}  // namespace qvt
