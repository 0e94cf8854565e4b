// Errors of the dataset framework.
//
// EDatabaseError is what the framework raises for misuse of component state
// ("Dataset not in edit or insert mode", "Field 'X' not found"); it carries the
// name of the component that raised it, when one did, for the message only.
// EAbort is the silent exception: it unwinds an operation (a handler answered
// "abort") without anything being reported.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qvt {

class TComponent;

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& Message) : std::runtime_error(Message) {}
  std::string Message() const { return what(); }
};

class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// Raises EDatabaseError; with a named component the message is prefixed by
// "<name>: ".
[[noreturn]] void DatabaseError(std::string_view Message, const TComponent* Component = nullptr);
// Replaces each "%s" of Format, in order, by the next argument.
std::string FormatText(std::string_view Format, std::initializer_list<std::string_view> Args);
[[noreturn]] void DatabaseErrorFmt(std::string_view Format,
                                   std::initializer_list<std::string_view> Args,
                                   const TComponent* Component = nullptr);
// Raises EAbort.
[[noreturn]] void Abort();

}  // namespace qvt
