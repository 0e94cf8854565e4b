// Decimal rounding of SQL's ROUND function.
//
// RoundDecimal rounds a double to a number of decimal digits in one of nine
// modes. Negative digits round to tens, hundreds and so on. The value is
// scaled by the power of ten and rounded in extended precision (long double)
// with a small relative tolerance, so that a value which prints as a decimal
// tie is rounded as that tie: 2.675 (held as 2.67499999999999982...) rounds
// to 2.68 at 2 digits half-even, and 0.285 to 0.29 half-up. The tolerance
// is |value| * 5.481726184209375E-16 at the scale of the rounding step,
// never more than a quarter step, so a whole multiple of the step never
// moves (2E15 stays 2E15 under RNDNEG).
//
// Guarantees: NaN and infinities come back unchanged, as does any value in
// mode rmNone; a finite result is never a negative zero; a result beyond the
// double range (ROUND(1E308, -308, RNDUP)) raises 30122 "Numeric overflow in
// operator '%s'" with "ROUND". Free of global state (the floating-point
// environment is not read or changed).
#pragma once

#include <cstdint>

namespace qvt {

// The rounding modes, numbered as the ROUND function's third argument names
// them: the mode of the reserved word HALFEVEN ... RNDUP is
// 1 + (its reserved-word ordinal - the ordinal of HALFEVEN).
enum TQVTRoundingMode : uint8_t {
  rmNone = 0,  // no rounding: the value is returned as it is
  rmHalfEven,  // HALFEVEN: to nearest, ties to the even neighbour
  rmHalfPos,   // HALFPOS:  to nearest, ties towards +infinity
  rmHalfNeg,   // HALFNEG:  to nearest, ties towards -infinity
  rmHalfDown,  // HALFDOWN: to nearest, ties towards zero
  rmHalfUp,    // HALFUP:   to nearest, ties away from zero
  rmRndNeg,    // RNDNEG:   towards -infinity (floor)
  rmRndPos,    // RNDPOS:   towards +infinity (ceiling)
  rmRndDown,   // RNDDOWN:  towards zero (truncation)
  rmRndUp,     // RNDUP:    away from zero
};
inline constexpr int kRoundingModeCount = 10;

// The mode's reserved word ("HALFEVEN" ...), "" for rmNone.
const char* RoundingModeName(TQVTRoundingMode Mode);

// Value rounded to Digits decimal digits in Mode (see above). Digits beyond
// +-4000 behave as +-4000 (which already leaves every double unchanged, or
// rounds it to zero or beyond the double range).
double RoundDecimal(double Value, int32_t Digits, TQVTRoundingMode Mode);

// ROUND with one argument: Value rounded half-even to an integer. A result
// outside the 32-bit range, NaN and infinities raise 30122 with "ROUND".
int32_t RoundToInteger(double Value);

}  // namespace qvt
