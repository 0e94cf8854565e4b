// `qvt check FILE [--password TEXT|-]`: checks the free space map, every
// internal file chain and every table's storage (its metadata, its B-trees and
// the record and BLOB pages they reach) of a database file and reports what
// does not fit: on standard output a summary line and one line per table with
// its trees, pages and entries and its first inconsistency; on standard error
// every inconsistency as "qvt check: FILE: ...", then their count. A path that
// is not a regular file or is too short for a header is refused before it is
// opened (tools/database_path.h). The password of an encrypted file
// may also be typed at a prompt or come from QVT_PASSWORD
// (tools/password_option.h).
#pragma once

#include <iosfwd>
#include <memory>

#include "tools/command_line.h"

namespace qvt::tools {

// Exit codes (tools/qvt_cli.h): kExitSuccess consistent, kExitFailure
// inconsistencies found or the file cannot be read, kExitUsage a wrong
// command line or an empty password.
int RunCheck(const CommandArgs& args, std::ostream& out, std::ostream& err);
std::unique_ptr<TQvtCommand> MakeCheckCommand();

}  // namespace qvt::tools
