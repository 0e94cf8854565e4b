// The framework's database error an action raises, for tests of components.
#pragma once

#include <functional>
#include <string>

#include "platform/data/data_error.h"

namespace qvt::testing {

// The message of the EDatabaseError Action raises ("" when it raises none).
inline std::string DatabaseErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "";
}

}  // namespace qvt::testing
