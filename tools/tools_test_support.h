// Helpers for the tests of the qvt commands: a pipe to feed a command's
// input, standard input taken from such a pipe, and an environment variable
// set for one test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qvt::tools::tool_test {

// A pipe whose write end takes what a test types (up to the pipe's buffer,
// which holds far more than the tests write).
class TPipe {
 public:
  TPipe() {
    if (::pipe2(FFds, O_CLOEXEC) != 0) FFds[0] = FFds[1] = -1;
  }
  ~TPipe() {
    CloseWriteEnd();
    if (FFds[0] >= 0) ::close(FFds[0]);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;

  void Write(const std::string& Text) {
    size_t done = 0;
    while (done < Text.size()) {
      const ssize_t n = ::write(FFds[1], Text.data() + done, Text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void CloseWriteEnd() {
    if (FFds[1] >= 0) ::close(FFds[1]);
    FFds[1] = -1;
  }
  int ReadFd() const { return FFds[0]; }

 private:
  int FFds[2];
};

// Standard input reads Input while the object lives.
class TStdinFrom {
 public:
  explicit TStdinFrom(const std::string& Input) : FSaved(::dup(STDIN_FILENO)) {
    FPipe.Write(Input);
    FPipe.CloseWriteEnd();
    ::dup2(FPipe.ReadFd(), STDIN_FILENO);
  }
  ~TStdinFrom() {
    if (FSaved >= 0) {
      ::dup2(FSaved, STDIN_FILENO);
      ::close(FSaved);
    }
  }
  TStdinFrom(const TStdinFrom&) = delete;
  TStdinFrom& operator=(const TStdinFrom&) = delete;

 private:
  TPipe FPipe;
  int FSaved;
};

// Sets (Value non-null) or removes an environment variable; the old state
// comes back when the object is destroyed.
class TEnvironmentGuard {
 public:
  TEnvironmentGuard(const char* Name, const char* Value) : FName(Name) {
    if (const char* old = std::getenv(Name)) FSaved = old;
    if (Value != nullptr)
      ::setenv(Name, Value, 1);
    else
      ::unsetenv(Name);
  }
  ~TEnvironmentGuard() {
    if (FSaved)
      ::setenv(FName.c_str(), FSaved->c_str(), 1);
    else
      ::unsetenv(FName.c_str());
  }
  TEnvironmentGuard(const TEnvironmentGuard&) = delete;
  TEnvironmentGuard& operator=(const TEnvironmentGuard&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FSaved;
};

}  // namespace qvt::tools::tool_test
