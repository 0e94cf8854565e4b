#include "platform/os/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace qvt {
namespace {

// How the file layer sorts each error a lock or file call can report. A lock
// conflict is an ordinary refusal and never critical: treating one as
// critical would make the database file try to reopen on every refused lock.
TEST(OsError, ConflictsAndCriticalErrors) {
  struct Case {
    int Error;
    bool Conflict;
    bool Critical;
  } cases[] = {
      {EAGAIN, true, false},     {EACCES, true, false},       {EWOULDBLOCK, true, false},
      {EBADF, false, true},      {EIO, false, true},          {ESTALE, false, true},
      {ENETDOWN, false, true},   {ENETUNREACH, false, true},  {ENETRESET, false, true},
      {ECONNRESET, false, true}, {ECONNABORTED, false, true}, {ENOTCONN, false, true},
      {EHOSTDOWN, false, true},  {EHOSTUNREACH, false, true}, {ENOLINK, false, true},
      {ECOMM, false, true},      {0, false, false},           {ENOLCK, false, false},
      {EINVAL, false, false},    {ENOENT, false, false},      {ENOSPC, false, false},
      {EINTR, false, false},     {EBUSY, false, false},       {EPERM, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    EXPECT_EQ(IsLockConflictError(c.Error), c.Conflict);
    EXPECT_EQ(IsCriticalFileError(c.Error), c.Critical);
  }
}

TEST(OsError, TextsAreTheSystemsAndNeverEmpty) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(EIO), "Input/output error");
  EXPECT_EQ(SystemErrorText(ENOSPC), "No space left on device");
  // A number the system has no text for still gets one that names it.
  const std::string unknown = SystemErrorText(987654);
  EXPECT_FALSE(unknown.empty());
  EXPECT_NE(unknown.find("987654"), std::string::npos) << unknown;
}

}  // namespace
}  // namespace qvt
