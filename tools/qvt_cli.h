// The qvt command-line tool.
//
// `qvt COMMAND [ARGS]`: each command is an object that declares its
// arguments (tools/command_line.h), writes to the given streams and returns
// the process exit code (kExitSuccess, kExitFailure or kExitUsage below).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace qvt::tools {

// Exit codes of the tool and of each command.
constexpr int kExitSuccess = 0;  // done (check: no inconsistency found)
constexpr int kExitFailure = 1;  // failed, or check found inconsistencies; a message on stderr
constexpr int kExitUsage = 2;    // the command line is wrong; the usage on stderr

using CommandArgs = std::vector<std::string>;

class TQvtCommand;

struct Command {
  const char* name;
  // A new command object with its arguments declared.
  std::unique_ptr<TQvtCommand> (*make)();
};

// The commands the tool knows, in the order the usage text lists them.
const std::vector<Command>& Commands();

// Runs the tool on argv; the streams default to std::cout and std::cerr.
int RunQvt(int argc, char** argv);
int RunQvt(const CommandArgs& args, std::ostream& out, std::ostream& err);

}  // namespace qvt::tools
