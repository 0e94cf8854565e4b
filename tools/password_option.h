// The password of a qvt command, and where it comes from.
//
// A command that opens or creates an encrypted file takes its password from,
// in this order:
//   --password TEXT   the text itself (it stands in the process's arguments
//                     and the shell's history);
//   --password -      a line read from standard input: on a terminal with a
//                     prompt on standard error and echo off, otherwise the
//                     first line of the input (a pipe, a file);
//   QVT_PASSWORD      the environment variable, when --password is not given.
// Without any of them the password is empty. A password given but empty (an
// empty --password, an empty typed line, QVT_PASSWORD set to nothing) is
// refused by the commands (EmptyProblem). The password is kept only in wiped
// memory (engine/file/crypto_secure.h) and never appears in a message.
#pragma once

#include <unistd.h>

#include <iosfwd>
#include <string>

#include "engine/file/crypto_password.h"
#include "engine/file/crypto_secure.h"
#include "tools/command_line.h"

namespace qvt::tools {

constexpr char kPasswordEnvironmentVariable[] = "QVT_PASSWORD";
// The longest password a line may give, in bytes.
constexpr size_t kMaxPasswordLength = 1024;

// Reads one line from Fd (without its line end; a final "\r" is dropped
// too). When Fd is a terminal, Prompt is shown on PromptOut first, echo is
// off while the line is typed (and restored afterwards, also on failure), and
// a line end is written to PromptOut after it. End of input ends the line.
// Returns false with Problem set when reading fails or the line is longer
// than kMaxPasswordLength bytes; Line is then empty.
bool ReadPasswordLine(int Fd, const char* Prompt, std::ostream& PromptOut, TQVTSecureString& Line,
                      std::string& Problem);

// Where a resolved password came from.
enum class TPasswordSource { kNone, kText, kTyped, kEnvironment };

class TPasswordOption {
 public:
  // Declares --password TEXT|- on Line, bound to this object (which must
  // outlive the parse).
  void Declare(TCommandLine& Line);

  // True when --password was given.
  bool Given() const { return FGiven; }

  // The password, from --password, from InputFd for "--password -", or from
  // QVT_PASSWORD; empty when none is given. False with Problem set when the
  // line cannot be read (see ReadPasswordLine).
  bool Resolve(TQVTSecureString& Password, std::string& Problem, int InputFd = STDIN_FILENO);
  // The same into a password record (its algorithm is left as it is).
  bool Resolve(TQVTPassword& Password, std::string& Problem, int InputFd = STDIN_FILENO);
  // Resolve and EmptyProblem together, worded for a command: false with
  // Code the exit code (kExitFailure, the line cannot be read; kExitUsage,
  // the password is refused) and Problem the message.
  bool ResolveForCommand(TQVTSecureString& Password, std::string& Problem, int& Code);

  // Where the last Resolve found the password (kNone before it).
  TPasswordSource Source() const { return FSource; }

  // After Resolve: why Password, as resolved, is refused (it was given but
  // is empty), worded for its source; empty when it is not refused.
  std::string EmptyProblem(const TQVTSecureString& Password) const;

  // Where a terminal prompt goes (standard error unless set).
  void SetPromptStream(std::ostream* Out) { FPromptOut = Out; }

 private:
  bool FGiven = false;
  bool FAsk = false;
  TPasswordSource FSource = TPasswordSource::kNone;
  TQVTSecureString FText;
  std::ostream* FPromptOut = nullptr;
};

}  // namespace qvt::tools
