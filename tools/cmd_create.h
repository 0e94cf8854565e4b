// `qvt create FILE [--page-size N] [--extent N] [--max-connections N] [--password TEXT]
// [--force]`: makes a new, empty database file.
#pragma once

#include <iosfwd>

#include "tools/qvt_cli.h"

namespace qvt::tools {

// Exit codes: 0 created, 1 the file could not be made (or exists, without
// --force), 2 usage error.
int RunCreate(const CommandArgs& args, std::ostream& out, std::ostream& err);

}  // namespace qvt::tools
