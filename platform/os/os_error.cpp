/*
 * Turns errno values into message text and sorts them into lock conflicts and critical failures.
 * The functions keep no state, and an error in neither group makes both tests false.
 */
#include "platform/os/os_error.h"

#include <cerrno>
#include <cstring>

namespace qvt {
namespace {

// strerror_r exists in two forms; these overloads accept either result.
[[maybe_unused]] const char* ErrorTextResult(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorTextResult(const char* result, const char*) { return result; }

}  // namespace

std::string SystemErrorText(int Error) {
  char buffer[256];
  buffer[0] = '\0';
  // The form of strerror_r that returns a pointer may leave buffer unused, so the text is read
  // through the chosen overload's result.
  const char* text = ErrorTextResult(strerror_r(Error, buffer, sizeof buffer), buffer);
  if (text == nullptr || text[0] == '\0') return "Unknown error " + std::to_string(Error);
  return std::string(text);
}

bool IsLockConflictError(int Error) {
  // EAGAIN and EWOULDBLOCK may be the same number, which a switch would reject as duplicate cases.
  return Error == EAGAIN || Error == EACCES || Error == EWOULDBLOCK;
}

bool IsCriticalFileError(int Error) {
  switch (Error) {
    case EBADF:
    case EIO:
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOLINK:
    case ECOMM:
      return true;
    default:
      return false;
  }
}

}  // namespace qvt
