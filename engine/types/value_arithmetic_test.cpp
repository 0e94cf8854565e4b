#include "engine/types/value_arithmetic.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/variant.h"
#include "testing/value_samples.h"

namespace qvt {
namespace {

using namespace testing_values;

TQVTVariant Make(const TValue& v) {
  TQVTVariant var;
  var.SetData(v.Bytes.data(), static_cast<int32_t>(v.Bytes.size()), v.Type, true);
  return var;
}

TValue Held(const TQVTVariant& v) {
  return {v.DataType(), std::vector<uint8_t>(v.pData(), v.pData() + v.DataSize())};
}

struct ArithmeticRow {
  TValue Left;
  char Operator;
  TValue Right;
  std::optional<TValue> Expected;  // nothing: Error with Message
  int32_t Error = 0;
  std::string Message;
};

ArithmeticRow Gives(TValue l, char op, TValue r, TValue result) {
  return {std::move(l), op, std::move(r), std::move(result), 0, ""};
}
ArithmeticRow Raises(TValue l, char op, TValue r, int32_t error, std::string message) {
  return {std::move(l), op, std::move(r), std::nullopt, error, std::move(message)};
}

void Apply(TQVTVariant& left, char op, const TQVTVariant& right) {
  switch (op) {
    case '+':
      left.Add(right);
      break;
    case '-':
      left.Sub(right);
      break;
    case '*':
      left.Mul(right);
      break;
    default:
      left.Division(right);
      break;
  }
}

TEST(ArithmeticTest, ResultsOverflowAndDivisionByZero) {
  const std::vector<ArithmeticRow> rows = {
      // Integers in the result type of the pair.
      Gives(I8(100), '+', I8(27), I8(127)),
      Gives(I8(-1), '+', U16(5), U16(4)),
      Gives(U16(5), '+', I8(-1), I32(4)),
      Gives(I32(7), '/', I32(2), I32(3)),  // integer division truncates
      Gives(I32(-7), '/', I32(2), I32(-3)),
      Gives(U32(4000000000u), '-', I32(1), I64(3999999999)),
      Gives(I64(3), '*', I64(-4), I64(-12)),
      // Exact results that do not fit the result type.
      Raises(I8(100), '+', I8(100), 30122, "Numeric overflow in operator '+'"),
      Raises(I32(INT32_MAX), '+', I32(1), 30122, "Numeric overflow in operator '+'"),
      Raises(I64(INT64_MIN), '-', I64(1), 30122, "Numeric overflow in operator '-'"),
      Raises(I64(INT64_MAX), '*', I64(2), 30122, "Numeric overflow in operator '*'"),
      Raises(I64(INT64_MIN), '/', I64(-1), 30122, "Numeric overflow in operator '/'"),
      Raises(I8(-10), '+', U16(5), 30122, "Numeric overflow in operator '+'"),
      Raises(U8(1), '-', U8(2), 30122, "Numeric overflow in operator '-'"),
      Raises(I32(1), '/', I32(0), 30128, "Division error: Division by zero"),
      // Floats and currency.
      Gives(Db(1.5), '+', I32(2), Db(3.5)),
      Gives(I32(1), '/', Db(4), Db(0.25)),
      Gives(Sg(1.5f), '*', I8(2), Sg(3.0f)),
      Gives(Ex(1.5), '-', Db(0.5), Ex(1.0)),
      Gives(Cu(10.5), '*', I32(3), Cu(31.5)),
      Gives(Cu(1), '/', Db(4), Db(0.25)),
      Raises(Db(1), '/', Db(0), 30128, "Division error: Floating point division by zero"),
      Raises(Db(0), '/', I32(0), 30128, "Division error: Invalid floating point operation"),
      Raises(Db(1e308), '*', Db(10), 30122, "Numeric overflow in operator '*'"),
      Raises(Sg(3e38f), '+', Sg(3e38f), 30122, "Numeric overflow in operator '+'"),
      Gives(Db(INFINITY), '+', Db(1), Db(INFINITY)),  // not an overflow of this operation
      // Text: concatenation by the result type, only for "+".
      Gives(VC("ab"), '+', VC("cd"), VC("abcd")),
      Gives(VC("ab"), '+', I32(5), VC("ab5")),
      Gives(I32(5), '+', Ch("x"), Ch("5x")),
      Gives(VC("\xC3\xA4"), '+', WVC(u"b"), WVC(u"\u00E4b")),
      Raises(VC("a"), '-', VC("b"), 30125, "Not numeric argument in numeric operator '-'"),
      Raises(VC("a"), '*', I32(1), 30126, "Not numeric argument in numeric operator '*'"),
      Raises(I32(1), '/', VC("2"), 30127, "Not numeric argument in numeric operator '/'"),
      // Dates and times on day numbers and milliseconds.
      Gives(Da(738945), '+', I32(1), Da(738946)),
      Gives(Da(738945), '-', Da(738940), Da(5)),
      Gives(Ti(1000), '+', Ti(500), Ti(1500)),
      Raises(Da(1), '/', Da(0), 30128, "Division error: Division by zero"),
      Raises(Da(INT32_MAX), '+', I32(1), 30122, "Numeric overflow in operator '+'"),
      // Date-times: milliseconds beyond a day carry into the days ...
      Gives(DT(0, 2000), '+', DT(738945, 86399000), DT(738946, 1000)),
      // ... and below zero borrow from them.
      Gives(DT(738945, 1000), '-', DT(0, 2000), DT(738944, 86399000)),
      // A date plus a time is that date at that time: an empty date adds no days.
      Gives(Da(738945), '+', Ti(3600000), DT(738945, 3600000)),
      Gives(DT(738945, 0), '+', I32(2), DT(738947, 0)),
      // Logical: OR for every operator.
      Gives(Lg(0), '+', Lg(-1), Lg(-1)),
      Gives(Lg(-1), '*', Lg(0), Lg(-1)),
      Gives(Lg(0), '-', Lg(0), Lg(0)),
      Gives(Lg(0), '/', Lg(0), Lg(0)),
      // Pairs without a result type.
      Raises(Bl("a"), '+', I32(1), 30124, "Not numeric argument in numeric operator '+'"),
      Raises(Da(1), '+', Lg(0), 30124, "Not numeric argument in numeric operator '+'"),
      Raises(Cu(1), '-', Da(1), 30125, "Not numeric argument in numeric operator '-'"),
  };
  for (const ArithmeticRow& r : rows) {
    SCOPED_TRACE(Describe(r.Left) + " " + r.Operator + " " + Describe(r.Right));
    TQVTVariant left = Make(r.Left);
    TQVTVariant right = Make(r.Right);
    if (r.Expected) {
      EXPECT_NO_THROW(Apply(left, r.Operator, right));
      EXPECT_FALSE(left.IsNull());
      EXPECT_EQ(Describe(Held(left)), Describe(*r.Expected));
    } else {
      try {
        Apply(left, r.Operator, right);
        ADD_FAILURE() << "no error";
      } catch (const EQVTException& e) {
        EXPECT_EQ(e.NativeError(), r.Error);
        EXPECT_EQ(e.Message(), r.Message);
      }
      // A failed operation leaves the value as it was.
      EXPECT_EQ(Describe(Held(left)), Describe(r.Left));
    }
  }
}

TEST(ArithmeticTest, NullOperands) {
  struct Row {
    std::optional<TValue> Left;  // nothing: a null of LeftType
    TQVTBaseFieldType LeftType;
    char Operator;
    std::optional<TValue> Right;
    std::optional<TValue> Expected;  // nothing: the result is null
  };
  const std::vector<Row> rows = {
      // Add: a null right makes a number null and leaves text alone.
      {I32(5), bftSignedInt32, '+', std::nullopt, std::nullopt},
      {VC("ab"), bftVarchar, '+', std::nullopt, VC("ab")},
      // A null text takes a copy of the right value; other nulls stay null.
      {std::nullopt, bftVarchar, '+', I32(5), I32(5)},
      {std::nullopt, bftSignedInt32, '+', I32(5), std::nullopt},
      {std::nullopt, bftVarchar, '+', std::nullopt, std::nullopt},
      // The others: either null gives null.
      {I32(5), bftSignedInt32, '-', std::nullopt, std::nullopt},
      {std::nullopt, bftSignedInt32, '-', I32(5), std::nullopt},
      {VC("ab"), bftVarchar, '*', std::nullopt, std::nullopt},
      {std::nullopt, bftDouble, '/', Db(1), std::nullopt},
  };
  for (const Row& r : rows) {
    TQVTVariant left = r.Left ? Make(*r.Left) : TQVTVariant(r.LeftType);
    TQVTVariant right = r.Right ? Make(*r.Right) : TQVTVariant(bftSignedInt32);
    Apply(left, r.Operator, right);
    if (r.Expected) {
      ASSERT_FALSE(left.IsNull());
      EXPECT_EQ(Describe(Held(left)), Describe(*r.Expected));
    } else {
      EXPECT_TRUE(left.IsNull());
    }
  }
}

TEST(ArithmeticTest, InvertValue) {
  const std::vector<std::pair<TValue, std::optional<TValue>>> ok = {
      {I8(5), I8(-5)},
      {I64(-7), I64(7)},
      {U8(100), I8(-100)},  // unsigned values become signed of the same width
      {U16(32768), I16(-32768)},
      {U32(5), I32(-5)},
      {Db(1.5), Db(-1.5)},
      {Sg(-2.0f), Sg(2.0f)},
      {Ex(3.25), Ex(-3.25)},
      {Cu(0.5), Cu(-0.5)},
      {Da(738945), Da(-738945)},
      {Lg(-1), Lg(0)},
      {Lg(7), Lg(0)},
      {Lg(0), Lg(-1)},
  };
  for (const auto& [in, out] : ok) {
    TQVTVariant v = Make(in);
    v.InvertValue();
    EXPECT_EQ(Describe(Held(v)), Describe(*out));
  }
  // Results that do not fit the signed type, and types without a negation.
  const std::vector<std::tuple<TValue, int32_t, std::string>> bad = {
      {I8(-128), 30122, "Numeric overflow in operator '-'"},
      {U8(200), 30122, "Numeric overflow in operator '-'"},
      {U32(3000000000u), 30122, "Numeric overflow in operator '-'"},
      {Da(INT32_MIN), 30122, "Numeric overflow in operator '-'"},
      {Ti(5), 30123, "Cannot invert value with not numeric type 'TIME'"},
      {DT(1, 1), 30123, "Cannot invert value with not numeric type 'DATETIME'"},
      {VC("1"), 30123, "Cannot invert value with not numeric type 'STRING'"},
      {Bl("1"), 30123, "Cannot invert value with not numeric type 'BLOB'"},
  };
  for (const auto& [in, code, message] : bad) {
    TQVTVariant v = Make(in);
    try {
      v.InvertValue();
      ADD_FAILURE() << message;
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), code);
      EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(Describe(Held(v)), Describe(in));
  }
  TQVTVariant null(bftSignedInt32);
  null.InvertValue();
  EXPECT_TRUE(null.IsNull());
}

}  // namespace
}  // namespace qvt
