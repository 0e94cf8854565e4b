// `qvt check FILE [--password TEXT|-]`: checks the free space map and every
// internal file chain of a database file and reports what does not fit. The
// password of an encrypted file may also be typed at a prompt or come from
// QVT_PASSWORD (tools/password_option.h).
#pragma once

#include <iosfwd>

#include "tools/qvt_cli.h"

namespace qvt::tools {

// Exit codes: 0 consistent, 1 inconsistencies found or the file cannot be
// opened, 2 usage error.
int RunCheck(const CommandArgs& args, std::ostream& out, std::ostream& err);

}  // namespace qvt::tools
