/*
 * Finds a command's password and words the reason when it is refused. Parsing the command line
 * only records what --password was given; Resolve later picks the source, fills the password and
 * remembers where it came from, and EmptyProblem relies on that memory for its message. The calls
 * therefore go in the order Declare, parse, Resolve, EmptyProblem. Typed or piped passwords are
 * read straight from the descriptor, with a scoped object keeping a terminal's echo off meanwhile.
 */
#include "tools/password_option.h"

#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace qvt::tools {
namespace {

// Switches echo off on a terminal for its lifetime.
class TEchoOff {
 public:
  explicit TEchoOff(int Fd) : FFd(Fd) {
    // FActive stays false here, so the destructor will not write back settings that were never
    // read.
    if (::tcgetattr(Fd, &FSaved) != 0) return;
    termios quiet = FSaved;
    // ECHONL has to go as well, since it echoes the line end even when ECHO is off. The caller
    // writes that line end itself.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    // TCSAFLUSH also drops unread input, so anything typed while echo was still on does not become
    // part of the password.
    FActive = ::tcsetattr(Fd, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (FActive) ::tcsetattr(FFd, TCSAFLUSH, &FSaved);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int FFd;
  termios FSaved{};
  bool FActive = false;
};

}  // namespace

bool ReadPasswordLine(int Fd, const char* Prompt, std::ostream& PromptOut, TQVTSecureString& Line,
                      std::string& Problem) {
  // Cleared first, so that each failing return leaves Line empty.
  Line.Clear();
  const bool terminal = ::isatty(Fd) == 1;
  if (terminal) PromptOut << Prompt << std::flush;
  // Room for the longest password and one byte more, so that the buffer is
  // never moved (every block it had would be wiped anyway).
  std::vector<char, TQVTSecureAllocator<char>> bytes;
  bytes.reserve(kMaxPasswordLength + 1);
  bool tooLong = false;
  int error = 0;
  {
    // Lives only in this block, so echo is back on before the line end is printed. It stays null
    // for a pipe or file.
    std::unique_ptr<TEchoOff> quiet;
    if (terminal) quiet = std::make_unique<TEchoOff>(Fd);
    for (;;) {
      char c = 0;
      // One byte at a time: a larger read could take bytes of the next line, which a later reader
      // of the same input would then miss.
      const ssize_t got = ::read(Fd, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // Saved at once, because restoring the terminal and writing to the stream may change errno
        // before the message is made.
        error = errno;
        break;
      }
      if (got == 0 || c == '\n') break;
      if (bytes.size() >= kMaxPasswordLength) {
        tooLong = true;
        continue;  // read the rest of the line, keep none of it
      }
      bytes.push_back(c);
    }
  }
  if (terminal) PromptOut << "\n" << std::flush;
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (error != 0) {
    Problem = std::string("cannot read the password: ") + std::strerror(error);
    return false;
  }
  if (tooLong) {
    Problem = "the password is longer than " + std::to_string(kMaxPasswordLength) + " bytes";
    return false;
  }
  Line.Assign(std::string_view(bytes.data(), bytes.size()));
  return true;
}

void TPasswordOption::Declare(TCommandLine& Line) {
  Line.App()
      .add_option_function<std::string>(
          "--password",
          [this](const std::string& Value) {
            FGiven = true;
            FAsk = Value == "-";
            FText = FAsk ? std::string_view() : std::string_view(Value);
          },
          "the password of an encrypted file; - reads it from standard input (a prompt "
          "without echo on a terminal); else " +
              std::string(kPasswordEnvironmentVariable) + " when set")
      ->type_name("TEXT|-");
  Line.SetMissingValueText("--password",
                           "--password needs a value (the password, or - to type it)");
}

bool TPasswordOption::ResolveForCommand(TQVTSecureString& Password, std::string& Problem,
                                        int& Code) {
  if (!Resolve(Password, Problem)) {
    Code = kExitFailure;
    return false;
  }
  Problem = EmptyProblem(Password);
  // Set even when the password is accepted, so callers may use Code only after a false result.
  Code = kExitUsage;
  return Problem.empty();
}

bool TPasswordOption::Resolve(TQVTSecureString& Password, std::string& Problem, int InputFd) {
  // --password is looked at before the environment, so even an empty text given there wins over a
  // filled variable.
  if (FGiven && FAsk) {
    FSource = TPasswordSource::kTyped;
    return ReadPasswordLine(InputFd, "Password: ", FPromptOut ? *FPromptOut : std::cerr, Password,
                            Problem);
  }
  if (FGiven) {
    FSource = TPasswordSource::kText;
    Password = FText;
    return true;
  }
  const char* env = std::getenv(kPasswordEnvironmentVariable);
  // A variable set to nothing still counts as a source; this is how EmptyProblem tells it from an
  // unset one, which is not refused.
  FSource = env != nullptr ? TPasswordSource::kEnvironment : TPasswordSource::kNone;
  Password = env != nullptr ? std::string_view(env) : std::string_view();
  return true;
}

std::string TPasswordOption::EmptyProblem(const TQVTSecureString& Password) const {
  if (!Password.Empty()) return "";
  switch (FSource) {
    case TPasswordSource::kNone:
      return "";
    case TPasswordSource::kEnvironment:
      return std::string(kPasswordEnvironmentVariable) +
             " is set but empty (unset it for a file without encryption)";
    case TPasswordSource::kText:
    case TPasswordSource::kTyped:
      break;
  }
  return "the password is empty (leave --password out for a file without encryption)";
}

bool TPasswordOption::Resolve(TQVTPassword& Password, std::string& Problem, int InputFd) {
  return Resolve(Password.Password, Problem, InputFd);
}

}  // namespace qvt::tools
