// Failure of the text services (collation, conversion).
//
// The text layer sits below the engine's error type; the engine turns this
// into its own error with the code of the operation that failed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qvt {

class ETextServiceError : public std::runtime_error {
 public:
  ETextServiceError(const std::string& What, int32_t Code)
      : std::runtime_error(What), FCode(Code) {}
  // The text service's own error number.
  int32_t Code() const noexcept { return FCode; }

 private:
  int32_t FCode;
};

}  // namespace qvt
