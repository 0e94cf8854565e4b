/*
 * Lists the tables of a database file with their record counts and, with the verbose flag, their
 * definitions. Run opens the file through the page manager, takes the table list from the system
 * files and, for each entry, reads two internal files found by their start page: the metadata and
 * the most-updated file. StoredRecordCount decodes the count from the latter, and PrintDetails
 * formats the former. Tables are printed as they are read, so an engine error at a later table
 * comes after the lines of the earlier ones.
 */
#include "tools/cmd_tables.h"

#include <ostream>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/disk/table_metadata.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_files.h"
#include "engine/file/transacted_internal_file.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/index_def.h"
#include "engine/pages/page_header.h"
#include "engine/types/field_types.h"
#include "tools/command_line.h"
#include "tools/database_path.h"
#include "tools/password_option.h"

namespace qvt::tools {
namespace {

constexpr int32_t kSystemSession = -2;

// The RecordCount word of a most-updated file; -1 when the file does not
// hold one.
int64_t StoredRecordCount(TQVTDiskPageManager& PM, int32_t StartPageNo) {
  TQVTInternalDBTransactedAccessFile file(&PM, ptTableMostUpdated);
  file.OpenFile(StartPageNo);
  const int32_t size = file.GetSize(kSystemSession, false);
  // A size of zero or less gives an empty buffer, which the length test below turns into -1.
  std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
  if (size > 0) file.ReadFile(kSystemSession, bytes.data(), size, false);
  if (bytes.size() < 4) return -1;
  const int64_t n = DecodeInt32(bytes.data());
  // n is held in 64 bits, so a huge value from a damaged file cannot overflow the product and slip
  // past the length test.
  if (n < 0 || 4 + 8 * n + 8 > static_cast<int64_t>(bytes.size())) return -1;
  return DecodeFixed32(bytes.data() + 4 + 8 * n + 4);
}

bool HasNotNull(const TQVTConstraintDefs& Constraints, const std::string& Field) {
  for (int32_t i = 0; i < Constraints.Count(); ++i) {
    const TQVTConstraintDef* c = Constraints.Items(i);
    // The type is tested before the cast, because the column name is read through the derived
    // class.
    if (c->ConstraintType() == ctNotNull &&
        static_cast<const TQVTConstraintDefNotNull*>(c)->ColumnName() == Field)
      return true;
  }
  return false;
}

// A size of 0 means no parentheses: SMALLINT, but STRING(8).
std::string TypeText(const TQVTFieldDef& Field) {
  std::string text(AdvancedFieldTypeName(Field.AdvancedFieldType()));
  if (Field.FieldSize() > 0) text += "(" + std::to_string(Field.FieldSize()) + ")";
  return text;
}

// NOT NULL is kept as a constraint and not in the field, so such a column shows it twice: on its
// field line, by way of HasNotNull, and again among the constraints.
void PrintDetails(const TQVTTableMetadata& Meta, std::ostream& out) {
  const TQVTFieldDefs& fields = Meta.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQVTFieldDef& f = *fields.Items(i);
    out << "  field " << f.Name() << " " << TypeText(f);
    if (HasNotNull(Meta.ConstraintDefs(), f.Name())) out << " NOT NULL";
    if (!f.DefaultValue().IsNull()) out << " DEFAULT " << f.DefaultValue().AsAnsiString();
    out << "\n";
  }
  const TQVTIndexDefs& indexes = Meta.IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQVTIndexDef& x = *indexes.Items(i);
    out << "  index " << x.Name() << " (";
    for (int32_t k = 0; k < x.ColumnCount(); ++k) {
      const TQVTIndexColumn& c = x.Column(k);
      out << (k ? ", " : "") << c.FieldName() << (c.Descending() ? " DESC" : "")
          << (c.CaseInsensitive() ? " NOCASE" : "");
    }
    out << ")" << (x.Primary() ? " PRIMARY" : "") << (x.Unique() ? " UNIQUE" : "") << "\n";
  }
  const TQVTConstraintDefs& constraints = Meta.ConstraintDefs();
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TQVTConstraintDef* c = constraints.Items(i);
    out << "  constraint " << c->Name() << " ";
    // The type decides which class the pointer is cast to, so each case must match its class. A
    // newly added constraint type needs its own case, or it would be printed as a foreign key.
    switch (c->ConstraintType()) {
      case ctPK:
      case ctUnique: {
        const auto* u = static_cast<const TQVTConstraintDefUnique*>(c);
        // Primary keys and unique constraints share one class; the wording is the one difference.
        out << (c->ConstraintType() == ctPK ? "PRIMARY KEY (" : "UNIQUE (");
        for (int32_t k = 0; k < u->ColumnCount(); ++k)
          out << (k ? ", " : "") << u->Columns()[static_cast<size_t>(k)].ColumnName;
        out << ")";
        break;
      }
      case ctNotNull:
        out << "NOT NULL (" << static_cast<const TQVTConstraintDefNotNull*>(c)->ColumnName() << ")";
        break;
      case ctCheck:
        out << "CHECK (" << static_cast<const TQVTConstraintDefCheck*>(c)->ColumnName() << ")";
        break;
      default:
        out << "FOREIGN KEY";
        break;
    }
    out << "\n";
  }
}

// The constructor registers the members as targets of the command line, so they hold the parsed
// values by the time Run uses them.
class TTablesCommand : public TQvtCommand {
 public:
  TTablesCommand()
      : TQvtCommand("tables", "list the tables with their record counts (and their definitions)") {
    FLine.AddPositional("FILE", file, "the database file");
    password.Declare(FLine);
    FLine.App().add_flag("--verbose,-v", verbose,
                         "also each table's fields, indexes and constraints");
  }

 protected:
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string file;
  TPasswordOption password;
  bool verbose = false;
};

}  // namespace

int TTablesCommand::Run(std::ostream& out, std::ostream& err) {
  // Prefix for errors about the file. A password problem is reported without it, as it doesn't
  // concern the file.
  const std::string fileError = "qvt tables: " + file + ": ";
  if (const std::string problem = DatabasePathProblem(file); !problem.empty()) {
    err << fileError << problem << "\n";
    return kExitFailure;
  }
  TQVTPassword pass;
  std::string problem;
  // Resolved before the file is opened, since OpenDatabase takes the password as an argument.
  if (!password.Resolve(pass, problem)) {
    err << "qvt tables: " << problem << "\n";
    return kExitFailure;
  }
  if (problem = password.EmptyProblem(pass.Password); !problem.empty()) return Usage(err, problem);
  try {
    TQVTDiskPageManager pm;
    bool readOnly = true, repairNeeded = false, multiUser = false;
    pm.OpenDatabase(file, pass, readOnly, repairNeeded, false, multiUser);
    // Built on a pointer to pm, so it is declared after pm and destroyed before it.
    TQVTSystemFiles system = OpenSystemFiles(&pm);
    for (const TQVTTableListItem& item : system.TableListFile->TableList()) {
      TQVTTableMetadata meta;
      TQVTInternalDBTransactedAccessFile metaFile(&pm, ptTableMetaData);
      metaFile.OpenFile(item.MetaDataFilePageNo);
      // Read even without the verbose flag, so a table whose metadata cannot be read ends the
      // plain listing too.
      meta.ReadFile(metaFile, kSystemSession);
      const int64_t count = StoredRecordCount(pm, item.MostUpdatedFilePageNo);
      out << item.TableName << ": ";
      // A negative count is the mark of StoredRecordCount for a file it could not decode. That
      // table gets a note and the listing goes on, unlike an engine exception, which ends it.
      if (count < 0)
        out << "record count unreadable\n";
      else
        out << count << (count == 1 ? " record\n" : " records\n");
      if (verbose) PrintDetails(meta, out);
    }
    pm.CloseDatabase();
  } catch (const EQVTException& e) {
    err << fileError << e.what() << "\n";
    return kExitFailure;
  }
  return kExitSuccess;
}

std::unique_ptr<TQvtCommand> MakeTablesCommand() { return std::make_unique<TTablesCommand>(); }

// Each call uses a fresh command object, so no option carries over from one run to the next.
int RunTables(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  return TTablesCommand().Execute(args, out, err);
}

}  // namespace qvt::tools
