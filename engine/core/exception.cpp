/*
 * Builds the complete error text during construction, so what() only returns a pointer into the
 * exception object.
 */
#include "engine/core/exception.h"

namespace qvt {

EQVTException::EQVTException(int32_t nativeError, std::string_view message)
    : FNativeError(nativeError), FMessage(message) {
  FText = FMessage + " - Native error: " + FormatOrKeep("%.5d", {nativeError});
}

EQVTException::EQVTException(int32_t nativeError, std::string_view format,
                             std::initializer_list<FormatArg> args)
    : FNativeError(nativeError) {
  // A failed format yields no value; the fallback text lets the exception still carry its native
  // code instead of losing the original error.
  auto filled = FormatMessage(format, args);
  FMessage = filled ? *filled : std::string(format) + " Arguments are invalid!";
  FText = FMessage + " - Native error: " + FormatOrKeep("%5d", {nativeError});
}

void QVTRaisePlain(int32_t nativeError, std::string_view message) {
  throw EQVTException(nativeError, message);
}

}  // namespace qvt
