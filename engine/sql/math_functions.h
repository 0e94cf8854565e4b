// The numeric functions of SQL expressions: ABS, SQR, CEIL, FLOOR, SIGN,
// RAND and the double functions ACOS, ASIN, ATAN, COS, SIN, EXP, LOG, SQRT
// and POWER. ROUND is in sql_round.h.
//
// The double functions compute in double precision and never return NaN or
// an infinity made from finite arguments: an argument outside the
// function's domain (or NaN) raises 30509 "Argument out of range in function
// '%s'", a result beyond the double range 30122 "Numeric overflow in
// operator '%s'", each with the function's name.
//
// Nulls are the caller's, except for ABS and SQR, which leave a null value
// null. Free of global state: RAND draws from a generator that its owner
// keeps.
#pragma once

#include <cstdint>

namespace qvt {

class TQVTVariant;

// An argument outside a function's domain: the square root of a negative
// number, the logarithm of zero, RAND of a count below 1, NaN.
inline constexpr int32_t kErrMathArgumentDomain = 30509;
inline constexpr const char* kMsgMathArgumentDomain = "Argument out of range in function '%s'";
// ABS or SQR of a value that is not a number.
inline constexpr int32_t kErrNotNumericFunctionArgument = 30169;
inline constexpr const char* kMsgNotNumericFunctionArgument =
    "Not numeric argument in function '%s'";

// ABS: the value itself when not negative, else its negation, in the
// value's own type (unsigned values are never negative). SQR: the value
// times itself in its own type. A numeric type is required (else 30169); a
// result that does not fit the type raises 30122 ("ABS" of the smallest
// integer, "SQR" of a large one).
void SqlAbs(TQVTVariant& Value);
void SqlSqr(TQVTVariant& Value);

// CEIL and FLOOR: the smallest integer not below, the largest not above X.
// SIGN: -1, 0 or 1. A result outside 32 bits raises 30122, NaN 30509.
int32_t SqlCeil(double X);
int32_t SqlFloor(double X);
int32_t SqlSign(double X);

// ACOS and ASIN need -1 <= X <= 1; SQRT X >= 0; LOG (natural) X > 0; COS
// and SIN a finite X. POWER(Base, Exponent) needs a non-negative base or an
// integer exponent, and a non-zero base for a negative exponent.
double SqlAcos(double X);
double SqlAsin(double X);
double SqlAtan(double X);
double SqlCos(double X);
double SqlSin(double X);
double SqlExp(double X);
double SqlLog(double X);
double SqlSqrt(double X);
double SqlPower(double Base, double Exponent);

// The generator behind RAND: xoshiro256** seeded by SplitMix64. The same
// seed gives the same sequence.
class TQVTRandom {
 public:
  explicit TQVTRandom(uint64_t Seed);
  // A generator seeded from the system's entropy source.
  static TQVTRandom FromEntropy();

  // RAND(N): an integer from 0 to N - 1, every one equally likely. N below 1
  // raises 30509 with "RAND".
  int32_t Next(int32_t N);
  uint64_t NextBits();

 private:
  uint64_t FState[4];
};

}  // namespace qvt
