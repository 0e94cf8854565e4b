// The numeric functions of SQL expressions (see math_functions.h).
#include "engine/sql/math_functions.h"

#include <cmath>
#include <random>

#include "engine/core/exception.h"
#include "engine/types/value_errors.h"
#include "engine/types/variant.h"

namespace qvt {
namespace {

// Marked noreturn, so a caller's code after it counts as unreachable; QVTRaise must therefore
// always throw and never come back.
[[noreturn]] void RaiseDomain(const char* Name) {
  QVTRaise(kErrMathArgumentDomain, kMsgMathArgumentDomain, Name);
}

[[noreturn]] void RaiseOverflow(const char* Name) {
  QVTRaise(kErrNumericOverflow, kMsgNumericOverflow, Name);
}

// A result of finite arguments must be finite: NaN is a domain error, an
// infinity an overflow.
double Checked(const char* Name, double Result, bool ArgumentsFinite) {
  if (std::isnan(Result)) RaiseDomain(Name);
  // An infinity made from an infinite argument passes through: LOG of infinity is infinity, while
  // EXP of 1000 overflows.
  if (std::isinf(Result) && ArgumentsFinite) RaiseOverflow(Name);
  return Result;
}

// Expects a value already rounded by ceil or floor; the cast at the end would just cut off a
// fraction.
int32_t ToInteger(const char* Name, double X) {
  if (std::isnan(X)) RaiseDomain(Name);
  // The range test must come before the cast, which is undefined for a double outside int32_t.
  // CEIL of 2147483647.5 arrives as 2147483648 and raises here.
  if (!(X >= INT32_MIN && X <= INT32_MAX)) RaiseOverflow(Name);
  return static_cast<int32_t>(X);
}

bool IsNegative(const TQVTVariant& Value) {
  switch (Value.DataType()) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
      return Value.AsInt64() < 0;
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return false;
    case bftCurrency:
      return Value.AsCurrency() < 0;
    default:
      return Value.AsDouble() < 0;  // floats; NaN is not negative
  }
}

// Runs Operation, raising its numeric overflow under Name.
template <typename Fn>
void WithOverflowName(const char* Name, Fn Operation) {
  try {
    Operation();
  } catch (const EQVTException& e) {
    // Only the overflow is replaced by one that carries the SQL function's name; other errors go
    // on unchanged.
    if (e.NativeError() == kErrNumericOverflow) RaiseOverflow(Name);
    throw;
  }
}

// Advances State through the reference, so repeated calls on one variable yield successive values.
uint64_t SplitMix64(uint64_t& State) {
  uint64_t z = (State += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// K must lie from 1 to 63: with 0 the right shift would be by 64 bits, which is undefined.
uint64_t RotateLeft(uint64_t X, int K) { return (X << K) | (X >> (64 - K)); }

}  // namespace

void SqlAbs(TQVTVariant& Value) {
  if (Value.IsNull()) return;
  if (!Value.IsNumericDataType())
    QVTRaise(kErrNotNumericFunctionArgument, kMsgNotNumericFunctionArgument, "ABS");
  if (IsNegative(Value)) WithOverflowName("ABS", [&] { Value.InvertValue(); });
}

void SqlSqr(TQVTVariant& Value) {
  if (Value.IsNull()) return;
  if (!Value.IsNumericDataType())
    QVTRaise(kErrNotNumericFunctionArgument, kMsgNotNumericFunctionArgument, "SQR");
  // The factor is a separate variant, so Value is not its own operand while Mul changes it.
  TQVTVariant factor;
  factor.Assign(Value, true);
  WithOverflowName("SQR", [&] { Value.Mul(factor); });
}

int32_t SqlCeil(double X) { return ToInteger("CEIL", std::ceil(X)); }
int32_t SqlFloor(double X) { return ToInteger("FLOOR", std::floor(X)); }

int32_t SqlSign(double X) {
  if (std::isnan(X)) RaiseDomain("SIGN");
  return X > 0 ? 1 : X < 0 ? -1 : 0;
}

double SqlAcos(double X) {
  // The negated form also rejects NaN, for which each comparison is false. ASIN, LOG and SQRT use
  // the same trick.
  if (!(X >= -1 && X <= 1)) RaiseDomain("ACOS");
  return std::acos(X);
}

double SqlAsin(double X) {
  if (!(X >= -1 && X <= 1)) RaiseDomain("ASIN");
  return std::asin(X);
}

double SqlAtan(double X) { return Checked("ATAN", std::atan(X), std::isfinite(X)); }

double SqlCos(double X) {
  if (!std::isfinite(X)) RaiseDomain("COS");
  return std::cos(X);
}

double SqlSin(double X) {
  if (!std::isfinite(X)) RaiseDomain("SIN");
  return std::sin(X);
}

double SqlExp(double X) { return Checked("EXP", std::exp(X), std::isfinite(X)); }

double SqlLog(double X) {
  if (!(X > 0)) RaiseDomain("LOG");
  return Checked("LOG", std::log(X), std::isfinite(X));
}

double SqlSqrt(double X) {
  if (!(X >= 0)) RaiseDomain("SQRT");
  return std::sqrt(X);
}

double SqlPower(double Base, double Exponent) {
  if (std::isnan(Base) || std::isnan(Exponent)) RaiseDomain("POWER");
  // pow would give an infinity here, which Checked would report as an overflow instead of a domain
  // error.
  if (Base == 0 && Exponent < 0) RaiseDomain("POWER");
  // A negative base needs a whole exponent: -2 to the power 3 passes, -8 to the power 1/3 raises.
  // Infinite exponents skip this test.
  if (Base < 0 && std::isfinite(Exponent) && std::trunc(Exponent) != Exponent) RaiseDomain("POWER");
  return Checked("POWER", std::pow(Base, Exponent), std::isfinite(Base) && std::isfinite(Exponent));
}

TQVTRandom::TQVTRandom(uint64_t Seed) {
  // The four words come from distinct SplitMix64 states and so differ from each other. They can't
  // all be zero, the one state xoshiro never leaves.
  for (uint64_t& s : FState) s = SplitMix64(Seed);
}

TQVTRandom TQVTRandom::FromEntropy() {
  std::random_device device;
  return TQVTRandom((static_cast<uint64_t>(device()) << 32) ^ device());
}

uint64_t TQVTRandom::NextBits() {
  // The result and t are taken from the old FState[1], so both must be computed before the XOR
  // steps change it.
  const uint64_t result = RotateLeft(FState[1] * 5, 7) * 9;
  const uint64_t t = FState[1] << 17;
  FState[2] ^= FState[0];
  FState[3] ^= FState[1];
  FState[1] ^= FState[2];
  FState[0] ^= FState[3];
  FState[2] ^= t;
  FState[3] = RotateLeft(FState[3], 45);
  return result;
}

int32_t TQVTRandom::Next(int32_t N) {
  if (N < 1) RaiseDomain("RAND");
  // Rejection keeps every result equally likely.
  const uint64_t n = static_cast<uint64_t>(N);
  // limit is a multiple of n. For N = 10 it ends in 610 while UINT64_MAX ends in 615, so the six
  // highest draws are repeated.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  uint64_t bits;
  do bits = NextBits();
  while (bits >= limit);
  return static_cast<int32_t>(bits % n);
}

}  // namespace qvt
