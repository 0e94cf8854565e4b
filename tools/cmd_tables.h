// `qvt tables FILE [--password TEXT|-] [--verbose]`: the tables of a database
// file, one line each with its record count ("NAME: N records"). With
// --verbose each table's line is followed by its fields (name, SQL type name
// with its size, NOT NULL, default), its indexes (columns, order, UNIQUE,
// PRIMARY) and its constraints. The file is only read, in the engine's own
// session; the record count is the one of the table's most-updated file. A
// path that is not a regular file or is too short for a header is refused
// before it is opened (tools/database_path.h); the password of an encrypted
// file may also be typed at a prompt or come from QVT_PASSWORD.
#pragma once

#include <iosfwd>
#include <memory>

#include "tools/command_line.h"

namespace qvt::tools {

// Exit codes (tools/qvt_cli.h): kExitSuccess the tables were listed,
// kExitFailure the file or a table's files cannot be read ("qvt tables:
// FILE: ..."), kExitUsage a wrong command line or an empty password.
int RunTables(const CommandArgs& args, std::ostream& out, std::ostream& err);
std::unique_ptr<TQvtCommand> MakeTablesCommand();

}  // namespace qvt::tools
