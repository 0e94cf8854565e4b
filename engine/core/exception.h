// The engine's error type.
//
// Every failure the engine detects is raised as EQVTException: a 32-bit native
// error code and a message. Codes are grouped: 10xxx internal consistency and
// argument errors, 20xxx errors a user meets in table and file operations,
// 30xxx file, memory, stream and SQL syntax errors.
//
// Two message forms exist and both are kept exactly:
//   plain:      "<message> - Native error: " + code as "%.5d"
//   formatted:  "<formatted message> - Native error: " + code as "%5d"
// When the formatted form cannot fill its format, the text is the format
// followed by " Arguments are invalid!".
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/format.h"

namespace qvt {

class EQVTException : public std::exception {
 public:
  // Plain form: the message is used as it stands.
  EQVTException(int32_t nativeError, std::string_view message);
  // Formatted form: the message is `format` filled from `args`.
  EQVTException(int32_t nativeError, std::string_view format,
                std::initializer_list<FormatArg> args);

  int32_t NativeError() const noexcept { return FNativeError; }
  // The message without the native-error suffix.
  const std::string& Message() const noexcept { return FMessage; }
  // The full text, suffix included.
  const char* what() const noexcept override { return FText.c_str(); }
  const std::string& Text() const noexcept { return FText; }

 private:
  int32_t FNativeError;
  std::string FMessage;
  std::string FText;
};

// Raises the plain form.
[[noreturn]] void QVTRaisePlain(int32_t nativeError, std::string_view message);

// Raises an engine error. A message with arguments takes the formatted form,
// QVTRaise(30004, "Memory limit exceeded (Limit = %d bytes)", limit); a
// message without arguments takes the plain form, QVTRaise(30001, "Invalid pointer").
template <typename... Args>
[[noreturn]] void QVTRaise(int32_t nativeError, std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0)
    QVTRaisePlain(nativeError, format);
  else
    throw EQVTException(nativeError, format, {FormatArg(args)...});
}

}  // namespace qvt
