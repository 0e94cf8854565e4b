// The command line of one qvt command.
//
// Each command declares its arguments once, on the CLI::App of a
// TCommandLine; the same declarations parse the arguments, write the
// command's help text (`qvt COMMAND --help`) and its one-line synopsis (the
// usage line after an error and the command list of `qvt --help`).
//
// Usage errors keep the tool's own wording, whatever the parser says:
//   "no file named"                  a required positional is missing
//   "more than one file named"       a positional too many
//   "unknown option '--x'"           an option the command does not know
//   "--x needs a value"              an option given without its value
//   "--x must be ..."                a value its check refused
// each printed as "qvt COMMAND: PROBLEM" followed by the usage line.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

#include "tools/qvt_cli.h"

namespace qvt::tools {

class TCommandLine {
 public:
  TCommandLine(std::string Name, std::string Summary);
  TCommandLine(const TCommandLine&) = delete;
  TCommandLine& operator=(const TCommandLine&) = delete;

  CLI::App& App() { return FApp; }
  const std::string& Name() const { return FName; }
  const std::string& Summary() const { return FSummary; }

  // A required positional (its missing form: "no NAME named", in lower
  // case).
  CLI::Option* AddPositional(const std::string& Name, std::string& Value,
                             const std::string& Description);
  // A whole decimal number in [Min, Max]; anything else is refused with
  // "must be a number from Min to Max, not 'TEXT'".
  CLI::Option* AddNumber(const std::string& Name, int64_t& Value, int64_t Min, int64_t Max,
                         const std::string& Description);
  // What an option given without its value says (default "NAME needs a
  // value"); Option is named by its long name ("--password").
  void SetMissingValueText(const std::string& Option, std::string Text);

  // "FILE [--page-size N] [--force]": the positionals, then each option
  // with its value's type name, in declaration order.
  std::string Synopsis() const;

  // Parses Args (the arguments after the command's name). Nothing when the
  // command is to run; otherwise the exit code: kExitSuccess after the help
  // text went to Out, kExitUsage after a usage error went to Err.
  std::optional<int> Parse(const CommandArgs& Args, std::ostream& Out, std::ostream& Err);

  // Writes "qvt NAME: Problem" and the usage line to Err; kExitUsage.
  int Usage(std::ostream& Err, const std::string& Problem) const;

 private:
  std::string ProblemOf(const CLI::ParseError& Error, const std::string& Text);

  std::string FName;
  std::string FSummary;
  CLI::App FApp;
  std::map<std::string, std::string> FMissingValue;
};

// A qvt command: the options it declares on its command line, bound to its
// own members, and what it does with them.
class TQvtCommand {
 public:
  TQvtCommand(std::string Name, std::string Summary) : FLine(std::move(Name), std::move(Summary)) {}
  virtual ~TQvtCommand() = default;
  TQvtCommand(const TQvtCommand&) = delete;
  TQvtCommand& operator=(const TQvtCommand&) = delete;

  // Parses Args and runs the command; the exit code.
  int Execute(const CommandArgs& Args, std::ostream& Out, std::ostream& Err);
  const TCommandLine& CommandLine() const { return FLine; }

 protected:
  // Runs once the arguments are parsed.
  virtual int Run(std::ostream& Out, std::ostream& Err) = 0;
  int Usage(std::ostream& Err, const std::string& Problem) const {
    return FLine.Usage(Err, Problem);
  }

  TCommandLine FLine;
};

}  // namespace qvt::tools
