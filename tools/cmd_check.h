// `qvt check FILE [--password TEXT|-]`: checks the free space map, every
// internal file chain and every table's storage (its metadata, its B-trees and
// the record and BLOB pages they reach) of a database file and reports what
// does not fit: one line per table with its trees, pages and entries and its
// first inconsistency, then every problem. The password of an encrypted file
// may also be typed at a prompt or come from QVT_PASSWORD
// (tools/password_option.h).
#pragma once

#include <iosfwd>

#include "tools/qvt_cli.h"

namespace qvt::tools {

// Exit codes: 0 consistent, 1 inconsistencies found or the file cannot be
// opened, 2 usage error.
int RunCheck(const CommandArgs& args, std::ostream& out, std::ostream& err);

}  // namespace qvt::tools
