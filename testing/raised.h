// The engine error an action raises, for tests that look at its code and text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/exception.h"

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

// The native code and whole text (with its " - Native error: " suffix) of
// the EQVTException an action raised; code 0 and no text when it raised none.
struct TQVTRaisedError {
  int32_t Code = 0;
  std::string Text;
};

inline TQVTRaisedError RaisedBy(const std::function<void()>& Action) {
  const std::optional<EQVTException> e = Raised(Action);
  if (!e) return {};
  return {e->NativeError(), e->what()};
}

}  // namespace qvt::testing
