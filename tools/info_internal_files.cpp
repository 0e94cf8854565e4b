/*
 * Opens a database read-only, lets the engine's check collect a report on its internal files,
 * closes it and prints the report as an indented listing. An engine error goes to the error stream
 * and gives a failure code. A missing password or problems found by the check are only noted in
 * the listing and still count as success.
 */
#include "tools/info_internal_files.h"

#include <ostream>

#include "engine/compress/compression.h"
#include "engine/core/exception.h"
#include "engine/disk/table_trees_check.h"
#include "engine/file/database_check.h"
#include "engine/file/disk_page_manager.h"
#include "tools/qvt_cli.h"

namespace qvt::tools {

int PrintInternalFiles(const std::string& FileName, const TQVTSecureString& Password,
                       bool Encrypted, std::ostream& out, std::ostream& err) {
  out << "internal files\n";
  if (Encrypted && Password.Empty()) {
    out << "  (the file is encrypted: give --password to list them)\n";
    return kExitSuccess;
  }
  // Declared outside the try block because it is printed after the database is closed.
  TQVTDatabaseCheckReport report;
  try {
    TQVTPassword pass;
    pass.Password = Password;
    TQVTDiskPageManager pm;
    bool readOnly = true, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(FileName, pass, readOnly, repairNeeded, false, multiUser);
    report = CheckDatabaseAndTables(&pm, repairNeeded);
    pm.CloseDatabase();
  } catch (const EQVTException& e) {
    err << "qvt info: " << FileName << ": " << e.what() << "\n";
    return kExitFailure;
  }
  // An empty report and a first entry without pages are treated alike: there is no directory to
  // list from.
  if (report.Files.empty() || report.Files[0].ChainPages == 0) {
    out << "  none (page 2 holds no system directory)\n";
    return kExitSuccess;
  }
  for (const TQVTInternalFileInfo& f : report.Files) {
    out << "  " << f.Name << ": start page " << f.StartPageNo << ", " << f.ChainPages
        << (f.ChainPages == 1 ? " page" : " pages");
    // Size and compression are printed only if the file's header could be read; the start page and
    // chain length are printed either way.
    if (f.HeaderRead) {
      out << ", " << f.Size << " bytes";
      if (f.CompressionAlgorithm != acaNone)
        out << " ("
            << CompressionAlgorithmName(
                   static_cast<TQVTCompressionAlgorithm>(f.CompressionAlgorithm))
            << ", " << f.DecompressedSize << " bytes decompressed)";
    }
    out << (f.Direct ? ", direct access" : "") << "\n";
  }
  out << "  tables: " << report.Tables.size() << "\n";
  if (!report.Consistent())
    out << "  " << report.Problems.size()
        << (report.Problems.size() == 1 ? " problem" : " problems") << " found: run qvt check\n";
  return kExitSuccess;
}

}  // namespace qvt::tools
