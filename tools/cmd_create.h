// `qvt create FILE [--page-size N] [--extent N] [--max-connections N] [--password TEXT|-]
// [--cipher NAME] [--force]`: makes a new, empty database file, encrypted under
// the algorithm NAME (default Rijndael_128) when a password is given
// (tools/password_option.h: also typed at a prompt, or QVT_PASSWORD).
#pragma once

#include <iosfwd>
#include <memory>

#include "tools/command_line.h"

namespace qvt::tools {

// Exit codes (tools/qvt_cli.h): kExitSuccess created, kExitFailure the file
// could not be made (or exists, without --force; or is not a regular file),
// kExitUsage a wrong command line or an empty password.
int RunCreate(const CommandArgs& args, std::ostream& out, std::ostream& err);
std::unique_ptr<TQvtCommand> MakeCreateCommand();

}  // namespace qvt::tools
