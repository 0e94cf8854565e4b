// Expectation on the engine error an action raises, by code and full text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "testing/raised.h"

namespace qvt::testing {

// Expects Action to raise an EQVTException with native code Code whose whole
// text (the message with its " - Native error: " suffix) is Text.
inline void ExpectRaised(const std::function<void()>& Action, int32_t Code,
                         const std::string& Text) {
  const std::optional<EQVTException> e = Raised(Action);
  if (!e) {
    ADD_FAILURE() << "expected native error " << Code;
    return;
  }
  EXPECT_EQ(e->NativeError(), Code);
  EXPECT_EQ(std::string(e->what()), Text);
}

// Expects Action to raise an EQVTException with native code Code whose
// message (the text without its native error suffix) is Message.
inline void ExpectRaisedMessage(const std::function<void()>& Action, int32_t Code,
                                const std::string& Message) {
  const std::optional<EQVTException> e = Raised(Action);
  if (!e) {
    ADD_FAILURE() << "expected native error " << Code;
    return;
  }
  EXPECT_EQ(e->NativeError(), Code) << e->what();
  EXPECT_EQ(e->Message(), Message);
}

}  // namespace qvt::testing
