// Decimal rounding of SQL's ROUND function (see sql_round.h).
#include "engine/sql/sql_round.h"

#include <algorithm>
#include <cmath>

#include "engine/core/exception.h"
#include "engine/types/value_errors.h"

namespace qvt {
namespace {

// Relative tolerance: a double's rounding error at the last printed digit
// of its 15-digit text.
constexpr long double kTolerance = 5.481726184209375e-16L;
constexpr long double kMaxTolerance = 0.25L;
constexpr int32_t kMaxDigits = 4000;

// Nearest integer, ties to even; exact for every long double.
long double RoundHalfEven(long double Value) {
  const long double Floor = std::floor(Value);
  const long double Fraction = Value - Floor;  // exact: 0 <= Fraction < 1
  if (Fraction > 0.5L) return Floor + 1;
  if (Fraction < 0.5L) return Floor;
  return std::fmod(Floor, 2.0L) == 0 ? Floor : Floor + 1;
}

long double PowerOfTen(int32_t Exponent) {
  long double Result = 1;
  long double Base = 10;
  for (uint32_t e = static_cast<uint32_t>(Exponent); e != 0; e >>= 1) {
    if (e & 1) Result *= Base;
    Base *= Base;
  }
  return Result;
}

}  // namespace

const char* RoundingModeName(TQVTRoundingMode Mode) {
  static constexpr const char* kNames[kRoundingModeCount] = {
      "",       "HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN",
      "HALFUP", "RNDNEG",   "RNDPOS",  "RNDDOWN", "RNDUP"};
  return Mode < kRoundingModeCount ? kNames[Mode] : "";
}

double RoundDecimal(double Value, int32_t Digits, TQVTRoundingMode Mode) {
  if (!std::isfinite(Value) || Mode == rmNone || Mode >= kRoundingModeCount) return Value;
  Digits = std::clamp(Digits, -kMaxDigits, kMaxDigits);
  const long double X = Value;
  const long double Scale = PowerOfTen(Digits >= 0 ? Digits : -Digits);
  const long double G = Digits >= 0 ? X * Scale : X / Scale;
  // From 2^63 on a long double has no fraction left: nothing to round.
  if (std::fabs(G) >= 0x1p63L) return Value;
  const long double Tol = std::fabs(X * kTolerance);
  // Capped at a quarter step: beyond about 4.6E14 steps the plain tolerance
  // would reach half a step and move whole multiples (2E15 under RNDNEG).
  const long double F = std::min(Digits >= 0 ? Tol * Scale : Tol / Scale, kMaxTolerance);
  const long double H = std::fabs(G);
  long double E = 0;
  bool ByMagnitude = false;
  switch (Mode) {
    case rmHalfEven:
      E = RoundHalfEven(G - F);
      if (std::fmod(E, 2.0L) != 0) E = RoundHalfEven(G + F);
      break;
    case rmHalfPos:
      E = RoundHalfEven(G + F);
      break;
    case rmHalfNeg:
      E = RoundHalfEven(G - F);
      break;
    case rmHalfDown:
      E = RoundHalfEven(H - F);
      ByMagnitude = true;
      break;
    case rmHalfUp:
      E = RoundHalfEven(H + F);
      ByMagnitude = true;
      break;
    // The directed modes: r(y - 0.5) and r(y + 0.5) are floor and ceiling
    // of y except at exact integers, which the tolerance keeps away from;
    // floor and ceiling proper also keep tiny values (1E-30 under RNDUP),
    // which the half offsets would absorb.
    case rmRndNeg:
      E = std::floor(G + F);
      break;
    case rmRndPos:
      E = std::ceil(G - F);
      break;
    case rmRndDown:
      E = std::floor(H + F);
      ByMagnitude = true;
      break;
    case rmRndUp:
      E = std::ceil(H - F);
      ByMagnitude = true;
      break;
    default:
      return Value;
  }
  if (ByMagnitude && Value < 0) E = -E;
  // With E and the power of ten both exact doubles, one double operation
  // gives the double nearest to the decimal result (no double rounding).
  double Result;
  if (std::fabs(E) < 0x1p53L && std::abs(Digits) <= 22) {
    const double e = static_cast<double>(E), s = static_cast<double>(Scale);
    Result = Digits >= 0 ? e / s : e * s;
  } else {
    Result = static_cast<double>(Digits >= 0 ? E / Scale : E * Scale);
  }
  if (!std::isfinite(Result)) QVTRaise(kErrNumericOverflow, kMsgNumericOverflow, "ROUND");
  return Result == 0 ? 0.0 : Result;
}

int32_t RoundToInteger(double Value) {
  const double R = RoundDecimal(Value, 0, rmHalfEven);
  if (!std::isfinite(R) || R < INT32_MIN || R > INT32_MAX)
    QVTRaise(kErrNumericOverflow, kMsgNumericOverflow, "ROUND");
  return static_cast<int32_t>(R);
}

}  // namespace qvt
