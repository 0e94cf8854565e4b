// `qvt import FILE TABLE --csv PATH [--fields "NAME TYPE[(SIZE)] [NOT NULL], ..."]
// [--batch N] [--password TEXT|-]`: adds the records of a CSV file to a
// table.
//
// The CSV (tools/csv.h) begins with a header line of field names; each
// column goes to the table's field of that name (letter case aside), fields
// without a column get their defaults. A table that does not exist is made
// from --fields (tools/field_list.h) first; --fields is refused for a table
// that exists. Values convert by the engine's rules (tools/value_text.h); a
// null is an empty field without quotes. BLOB fields are written through
// the cursor's BLOB streams.
//
// The records go in through a cursor's edit cycle (insert, post), so every
// constraint holds: NOT NULL, unique indexes, value ranges. By default the
// whole import is one transaction; the first record that fails (a bad
// number, a constraint) stops it with its line and the engine's message, and
// the table is left as it was (a table the import made is deleted again).
// With --batch N a commit follows every N records, and a failure keeps what
// was committed and says how much that is.
#pragma once

#include <iosfwd>
#include <memory>

#include "tools/command_line.h"

namespace qvt::tools {

// Exit codes (tools/qvt_cli.h): kExitSuccess imported ("imported N records
// into TABLE" on standard output), kExitFailure nothing (or, with --batch,
// the committed part) imported and the reason on standard error,
// kExitUsage a wrong command line.
int RunImport(const CommandArgs& args, std::ostream& out, std::ostream& err);
std::unique_ptr<TQvtCommand> MakeImportCommand();

}  // namespace qvt::tools
