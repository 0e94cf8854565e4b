/*
 * Runs the check command: it validates the path, settles the password, opens the database, checks
 * it and prints the report. The stages run in that order, and each failure ends the command with a
 * message on err. The report is printed only after the database is closed, so a file that fails
 * midway yields an error and no partial report. MakeCheckCommand and RunCheck are the two ways in
 * to the same command class.
 */
#include "tools/cmd_check.h"

#include <ostream>
#include <string>

#include "engine/core/exception.h"
#include "engine/disk/table_trees_check.h"
#include "engine/file/database_check.h"
#include "engine/file/disk_page_manager.h"
#include "tools/command_line.h"
#include "tools/database_path.h"
#include "tools/password_option.h"

namespace qvt::tools {
namespace {

// One line per table: its trees and pages and its first inconsistency; then
// its notes.
void PrintTable(const TQVTTableCheckInfo& Table, std::ostream& out) {
  out << "table '" << Table.Name << "': " << Table.TreesChecked() << " trees checked in "
      << Table.TreePages() << " pages with " << Table.TreeEntries() << " entries, "
      << Table.RecordPages << " record pages";
  // A negative count means that the number of records is not known, so it is left out rather than
  // printed.
  if (Table.RecordCount >= 0) out << " (" << Table.RecordCount << " records)";
  out << ", " << Table.BlobPages << " shared BLOB pages, " << Table.LargeBlobPages
      << " pages of large BLOB values; ";
  // FirstProblem is asked for only when the list has an entry.
  if (Table.Problems.empty())
    out << "no inconsistency\n";
  else
    out << "first inconsistency: " << Table.FirstProblem() << "\n";
  for (const std::string& note : Table.Notes)
    out << "note: table '" << Table.Name << "': " << note << "\n";
}

class TCheckCommand : public TQvtCommand {
 public:
  // Ties the command line to the members below, from which Run takes its input.
  TCheckCommand() : TQvtCommand("check", "check the free space map, internal files and B-trees") {
    FLine.AddPositional("FILE", file, "the database file");
    password.Declare(FLine);
  }

 protected:
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string file;
  TPasswordOption password;
};

}  // namespace

int TCheckCommand::Run(std::ostream& out, std::ostream& err) {
  // Messages about the file name it as qvt info does: "qvt check: FILE: ...".
  const std::string fileError = "qvt check: " + file + ": ";
  // Comes before the password step, so that a wrong path is reported without first prompting for a
  // password.
  if (const std::string problem = DatabasePathProblem(file); !problem.empty()) {
    err << fileError << problem << "\n";
    return kExitFailure;
  }
  TQVTPassword pass;
  std::string problem;
  if (!password.Resolve(pass, problem)) {
    // Leaves out the file name, as the trouble is with the password and not with the file.
    err << "qvt check: " << problem << "\n";
    return kExitFailure;
  }
  // An empty password counts as a wrong command line, so it returns through Usage and not with
  // kExitFailure.
  if (problem = password.EmptyProblem(pass.Password); !problem.empty()) return Usage(err, problem);
  // Declared outside the try block because it is printed after pm is gone.
  TQVTDatabaseCheckReport report;
  try {
    TQVTDiskPageManager pm;
    bool readOnly = true, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(file, pass, readOnly, repairNeeded, false, multiUser);
    // repairNeeded is handed on from the open call, so the check must follow it.
    report = CheckDatabaseAndTables(&pm, repairNeeded);
    pm.CloseDatabase();
  } catch (const EQVTException& e) {
    err << fileError << e.what() << "\n";
    return kExitFailure;
  }

  // The free count is what remains: 100 pages with 2 map pages and 90 in use leave 8.
  out << "checked " << file << ": " << report.TotalPageCount << " pages of " << report.PageSize
      << " bytes (" << report.MapPages << " map pages, " << report.UsedPages << " in use, "
      << report.TotalPageCount - report.MapPages - report.UsedPages << " free), "
      << report.Files.size() << " internal files in " << report.InternalFilePages << " pages, "
      << report.Tables.size() << " tables\n";
  for (const TQVTTableCheckInfo& table : report.TableChecks) PrintTable(table, out);
  for (const std::string& note : report.Notes) out << "note: " << note << "\n";
  // Notes alone do not make the command fail; only this test decides the exit code.
  if (report.Consistent()) {
    out << "no problems found\n";
    return kExitSuccess;
  }
  // The inconsistencies are the command's failure: standard error, each on
  // a line of its own, then their count.
  out.flush();
  // With the output flushed first, the summary appears ahead of these lines when both streams go
  // to one terminal.
  for (const std::string& inconsistency : report.Problems)
    err << fileError << inconsistency << "\n";
  err << fileError << report.Problems.size()
      << (report.Problems.size() == 1 ? " problem" : " problems") << " found\n";
  return kExitFailure;
}

std::unique_ptr<TQvtCommand> MakeCheckCommand() { return std::make_unique<TCheckCommand>(); }

// A fresh command object for each call, so no file name or password carries over from an earlier
// one.
int RunCheck(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  return TCheckCommand().Execute(args, out, err);
}

}  // namespace qvt::tools
