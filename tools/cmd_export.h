// `qvt export FILE TABLE [--csv|--json] [--fields a,b] [--index NAME]
// [--filter EXPR] [--password TEXT|-]`: writes a table's records to
// standard output.
//
// CSV (the default): a header line of the field names, then one line per
// record (tools/csv.h; a null is an empty field, an empty text ""). JSON:
// one object per line, field names as keys in field order. Values are in
// the engine locale's forms (tools/value_text.h). --fields picks fields and
// their order, --index walks the table in that index's order (else the
// physical order), --filter keeps the records for which an SQL condition
// over the fields holds (the cursor's filter: "QTY > 2 AND ITEM LIKE 'a%'").
// The file is opened read-only, through an engine session and a cursor.
#pragma once

#include <iosfwd>
#include <memory>

#include "tools/command_line.h"

namespace qvt::tools {

// Exit codes (tools/qvt_cli.h): kExitSuccess written, kExitFailure the file,
// the table, a field, the index or the filter is wrong or the file cannot be
// read ("qvt export: FILE: ..."), kExitUsage a wrong command line.
int RunExport(const CommandArgs& args, std::ostream& out, std::ostream& err);
std::unique_ptr<TQvtCommand> MakeExportCommand();

}  // namespace qvt::tools
