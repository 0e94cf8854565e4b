/*
 * Dispatches a command line through one fixed table of commands. The argv overload of RunQvt drops
 * the program name and calls the stream overload, which answers the version and help words itself,
 * then looks the name up in Commands(), makes that command and returns what its Execute gives.
 * PrintUsage walks the same table, so an entry added there is both runnable and listed.
 */
#include "tools/qvt_cli.h"

#include <iostream>

#include "engine/core/exception.h"
#include "tools/cmd_check.h"
#include "tools/cmd_create.h"
#include "tools/cmd_export.h"
#include "tools/cmd_import.h"
#include "tools/cmd_info.h"
#include "tools/cmd_tables.h"
#include "tools/command_line.h"

#ifndef QVT_VERSION
#define QVT_VERSION "0.0.0"
#endif

namespace qvt::tools {
namespace {

void PrintUsage(std::ostream& out) {
  out << "Quorvant Database " << QVT_VERSION << "\n"
      << "usage: qvt COMMAND [ARGS]\n"
      << "       qvt --version\n"
      << "       qvt --help\n";
  if (!Commands().empty()) {
    out << "\ncommands:\n";
    for (const Command& c : Commands()) {
      // Made only to read its declared name, synopsis and summary; it is not executed.
      const std::unique_ptr<TQvtCommand> command = c.make();
      const TCommandLine& line = command->CommandLine();
      std::string head = line.Name() + " " + line.Synopsis();
      out << "  " << head;
      // Summaries start in one column: a head of 30 characters gets 10 spaces, while one of 40 or
      // more sends its summary to the next line, indented to match.
      if (head.size() < 40)
        out << std::string(40 - head.size(), ' ');
      else
        out << "\n  " << std::string(40, ' ');
      out << line.Summary() << "\n";
    }
    out << "\n'qvt COMMAND --help' describes the options of a command.\n";
  }
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      // clang-format off
      {"create", MakeCreateCommand},
      {"check", MakeCheckCommand},
      {"info", MakeInfoCommand},
      {"tables", MakeTablesCommand},
      {"export", MakeExportCommand},
      {"import", MakeImportCommand},
      // clang-format on
  };
  return commands;
}

int RunQvt(int argc, char** argv) {
  CommandArgs args(argv + 1, argv + argc);
  return RunQvt(args, std::cout, std::cerr);
}

int RunQvt(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    PrintUsage(err);
    return kExitUsage;
  }
  const std::string& name = args[0];
  if (name == "--version" || name == "-V") {
    out << "qvt " << QVT_VERSION << "\n";
    return kExitSuccess;
  }
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(out);
    return kExitSuccess;
  }
  for (const Command& c : Commands()) {
    if (name != c.name) continue;
    try {
      // The temporary command object lives until Execute has returned. It gets the arguments
      // without the command name: "tables -h" passes just "-h".
      return c.make()->Execute(CommandArgs(args.begin() + 1, args.end()), out, err);
    } catch (const EQVTException& e) {
      err << "qvt " << name << ": " << e.what() << "\n";
      return kExitFailure;
    } catch (const std::exception& e) {
      err << "qvt " << name << ": " << e.what() << "\n";
      return kExitFailure;
    }
  }
  err << "qvt: unknown command '" << name << "'\n";
  PrintUsage(err);
  return kExitUsage;
}

}  // namespace qvt::tools
