// The qvt command-line tool.
//
// `qvt COMMAND [ARGS]`: each command is a function that writes to the given
// streams and returns the process exit code (kExitSuccess, kExitFailure or
// kExitUsage below).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qvt::tools {

// Exit codes of the tool and of each command.
constexpr int kExitSuccess = 0;  // done (check: no inconsistency found)
constexpr int kExitFailure = 1;  // failed, or check found inconsistencies; a message on stderr
constexpr int kExitUsage = 2;    // the command line is wrong; the usage on stderr

using CommandArgs = std::vector<std::string>;
using CommandFn = int (*)(const CommandArgs& args, std::ostream& out, std::ostream& err);

struct Command {
  const char* name;
  const char* synopsis;  // arguments, shown in the usage text
  const char* summary;   // one line
  CommandFn run;
};

// The commands the tool knows, in the order the usage text lists them.
const std::vector<Command>& Commands();

// Runs the tool on argv; the streams default to std::cout and std::cerr.
int RunQvt(int argc, char** argv);
int RunQvt(const CommandArgs& args, std::ostream& out, std::ostream& err);

}  // namespace qvt::tools
