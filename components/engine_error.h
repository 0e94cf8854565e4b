// EQVTEngineError: the outcome of a record operation that the cursor refused.
//
// The cursor's edit cycle leaves a negative outcome code (-1 to -13) instead
// of raising; the dataset turns it into this exception, whose text is
// "Quorvant Engine Error # <code> <message for the code>". It is a database
// error of the framework, so the dataset's error events (OnPostError, ...) see
// it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/data_error.h"

namespace qvt {

class EQVTEngineError : public EDatabaseError {
 public:
  // ErrMessage is used for code -8 only; the other codes have fixed texts.
  EQVTEngineError(int32_t ErrorCode, std::string_view ErrMessage = {});
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

  // The fixed text of an outcome code (empty for codes without one).
  static std::string MessageForCode(int32_t ErrorCode, std::string_view ErrMessage);

 private:
  int32_t FErrorCode;
  std::string FErrorMessage;
};

}  // namespace qvt
