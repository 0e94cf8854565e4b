// The engine error an action raises, for tests that look at its code and text.
#pragma once

#include <functional>
#include <optional>

#include "engine/types/exception.h"

namespace qvt::testing {

// Runs Action and returns the EQVTException it raised, or nothing when it
// returned normally. Other exceptions pass through to the test.
inline std::optional<EQVTException> Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EQVTException& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace qvt::testing
