// Helpers shared by the fuzz targets.
#pragma once

#include "engine/core/exception.h"

namespace qvt::fuzz {

// Stops the run (a crash the fuzzer reports) when Condition does not hold.
inline void Require(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Runs F; an engine error is an accepted outcome of damaged input, anything
// else escapes to the fuzzer.
template <typename F>
void Try(F&& Body) {
  try {
    Body();
  } catch (const EQVTException&) {
  }
}

}  // namespace qvt::fuzz
