#include "tools/cmd_check.h"

#include <ostream>
#include <string>

#include "engine/disk/table_trees_check.h"
#include "engine/file/database_check.h"
#include "engine/file/disk_page_manager.h"
#include "tools/password_option.h"

namespace qvt::tools {
namespace {

int Usage(std::ostream& err, const std::string& Problem) {
  err << "qvt check: " << Problem << "\n"
      << "usage: qvt check FILE [--password TEXT|-]\n";
  return 2;
}

// One line per table: its trees and pages and its first inconsistency; then
// its notes.
void PrintTable(const TQVTTableCheckInfo& Table, std::ostream& out) {
  out << "table '" << Table.Name << "': " << Table.TreesChecked() << " trees checked in "
      << Table.TreePages() << " pages with " << Table.TreeEntries() << " entries, "
      << Table.RecordPages << " record pages";
  if (Table.RecordCount >= 0) out << " (" << Table.RecordCount << " records)";
  out << ", " << Table.BlobPages << " shared BLOB pages, " << Table.LargeBlobPages
      << " pages of large BLOB values; ";
  if (Table.Problems.empty())
    out << "no inconsistency\n";
  else
    out << "first inconsistency: " << Table.FirstProblem() << "\n";
  for (const std::string& note : Table.Notes)
    out << "note: table '" << Table.Name << "': " << note << "\n";
}

}  // namespace

int RunCheck(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  std::string file;
  TPasswordOption password;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    if (password.Take(args, i, problem)) {
      if (!problem.empty()) return Usage(err, problem);
    } else if (!a.empty() && a[0] == '-') {
      return Usage(err, "unknown option '" + a + "'");
    } else if (!file.empty()) {
      return Usage(err, "more than one file named");
    } else {
      file = a;
    }
  }
  if (file.empty()) return Usage(err, "no file named");

  TQVTPassword pass;
  std::string problem;
  if (!password.Resolve(pass, problem)) {
    err << "qvt check: " << problem << "\n";
    return 1;
  }
  TQVTDiskPageManager pm;
  bool readOnly = true, repairNeeded = false, multiUser = false;
  pm.OpenDatabase(file, pass, readOnly, repairNeeded, false, multiUser);
  const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pm, repairNeeded);
  pm.CloseDatabase();

  out << "checked " << file << ": " << report.TotalPageCount << " pages of " << report.PageSize
      << " bytes (" << report.MapPages << " map pages, " << report.UsedPages << " in use, "
      << report.TotalPageCount - report.MapPages - report.UsedPages << " free), "
      << report.Files.size() << " internal files in " << report.InternalFilePages << " pages, "
      << report.Tables.size() << " tables\n";
  for (const TQVTTableCheckInfo& table : report.TableChecks) PrintTable(table, out);
  for (const std::string& note : report.Notes) out << "note: " << note << "\n";
  for (const std::string& problem : report.Problems) out << "problem: " << problem << "\n";
  if (report.Consistent()) {
    out << "no problems found\n";
    return 0;
  }
  out << report.Problems.size() << (report.Problems.size() == 1 ? " problem" : " problems")
      << " found\n";
  return 1;
}

}  // namespace qvt::tools
