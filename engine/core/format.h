// Message formatting in the engine's style.
//
// Engine messages are written as printf-like formats ("Invalid PageNo = %d").
// FormatMessage fills them from a typed argument list and reports failure,
// instead of misbehaving, when a conversion does not match its argument or an
// argument is missing. Supported conversions: %d %u %x %X %s %f %e %g %n %c %%,
// with the flags "-", "0", a width and a precision ("%.5d", "%5d", "%-10s",
// "%8.2f"); "*" takes the width or precision from the next integer argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qvt {

// One argument of a message format.
class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kFloat, kText };

  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                             !std::is_same_v<T, bool> && !std::is_same_v<T, char>,
                                         int> = 0>
  FormatArg(T v) : kind_(Kind::kSigned), i_(static_cast<int64_t>(v)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                             !std::is_same_v<T, bool>,
                                         int> = 0>
  FormatArg(T v) : kind_(Kind::kUnsigned), u_(static_cast<uint64_t>(v)) {}
  FormatArg(bool v) : kind_(Kind::kSigned), i_(v ? 1 : 0) {}
  FormatArg(char c) : kind_(Kind::kText), text_(1, c) {}
  FormatArg(double v) : kind_(Kind::kFloat), f_(v) {}
  FormatArg(float v) : kind_(Kind::kFloat), f_(v) {}
  FormatArg(const char* s) : kind_(Kind::kText), text_(s ? s : "") {}
  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}

  Kind kind() const { return kind_; }
  int64_t AsSigned() const { return kind_ == Kind::kUnsigned ? static_cast<int64_t>(u_) : i_; }
  uint64_t AsUnsigned() const { return kind_ == Kind::kUnsigned ? u_ : static_cast<uint64_t>(i_); }
  double AsFloat() const { return f_; }
  const std::string& AsText() const { return text_; }
  bool IsInteger() const { return kind_ == Kind::kSigned || kind_ == Kind::kUnsigned; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string text_;
};

// Fills `format` from `args`. Returns nothing when a conversion is unknown,
// does not fit its argument's kind, or an argument is missing.
std::optional<std::string> FormatMessage(std::string_view format,
                                         std::initializer_list<FormatArg> args);

// Like FormatMessage, but a failed format yields the format text itself.
std::string FormatOrKeep(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace qvt
