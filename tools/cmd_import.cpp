/*
 * Adds the records of a CSV file to a database table, making the table first when a field list is
 * given for a new one. Run checks both paths and the password, opens the database, maps the CSV
 * header to field numbers and hands over to InsertRecords, which posts the records through a
 * cursor inside transactions. A failure comes back to Run as an exception; Run rolls back, removes
 * a table it made if nothing was committed into it, and reports. FInserted and FCommitted carry
 * the progress between the two methods and decide what the final message says.
 */
#include "tools/cmd_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/session/cursor.h"
#include "engine/session/session_errors.h"
#include "tools/csv.h"
#include "tools/database_path.h"
#include "tools/field_list.h"
#include "tools/password_option.h"
#include "tools/progress_line.h"
#include "tools/tool_database.h"
#include "tools/tool_errors.h"
#include "tools/value_text.h"

namespace qvt::tools {
namespace {

// Why a record failed, for the message that stops the import.
class TRecordFailure {
 public:
  // The class has no base, so the handlers for EQVTException inside InsertRecords let it pass and
  // a failure that already has its line isn't wrapped a second time.
  TRecordFailure(int64_t Line, std::string Text) : FLine(Line), FText(std::move(Text)) {}
  int64_t Line() const { return FLine; }
  const std::string& Text() const { return FText; }

 private:
  int64_t FLine;
  std::string FText;
};

// Covers a post that ends without an exception but leaves an outcome other than kEditOK in the
// cursor. Only a constraint failure uses the cursor's own message; an outcome without a case here
// is reported by its number.
std::string OutcomeText(const TQVTCursor& Cursor) {
  switch (Cursor.ErrorCode()) {
    case kEditConstraintFailed:
      return Cursor.ErrorMessage();
    case kEditInsertFailed:
      return "the table did not take the record";
    case kEditTableLocked:
      return "the table is locked by another session";
    default:
      return "the insert failed (outcome " + std::to_string(Cursor.ErrorCode()) + ")";
  }
}

// Serves one run: both counters start at 0 and nothing sets them back, so a second Run on the same
// object would count on from the first.
class TImportCommand : public TQvtCommand {
 public:
  TImportCommand() : TQvtCommand("import", "add the records of a CSV file to a table") {
    FLine.AddPositional("FILE", FFile, "the database file");
    FLine.AddPositional("TABLE", FTable, "the table (made from --fields when it does not exist)");
    FLine.App()
        .add_option("--csv", FCsv, "the CSV file: a header line of field names, then the records")
        ->type_name("PATH")
        ->required();
    FLine.App()
        .add_option("--fields", FFields,
                    "the fields of a new table: \"NAME TYPE[(SIZE)] [NOT NULL], ...\" with SQL "
                    "type names (INTEGER, VARCHAR(40), DOUBLE, DATE, ...)")
        ->type_name("LIST");
    FLine.AddNumber("--batch", FBatch, 1, INT64_MAX,
                    "commit every N records (default: one transaction for all)");
    // The default text is left empty because FBatch starts at 0, a value below the option's own
    // minimum of 1, which stands for a single transaction.
    FLine.App().get_option("--batch")->default_str("");
    FPassword.Declare(FLine);
  }

 protected:
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  // Inserts the records of Reader (past its header) through Cursor, whose
  // fields Columns names (-1: a column nobody reads); commits every FBatch
  // records. Raises TRecordFailure for a record that fails.
  void InsertRecords(TToolDatabase& Database, TQVTCursor& Cursor, TCsvReader& Reader,
                     const std::vector<int32_t>& Columns, TProgressLine& Progress);

  std::string FFile;
  std::string FTable;
  std::string FCsv;
  std::string FFields;
  int64_t FBatch = 0;
  TPasswordOption FPassword;
  // Counts records posted, including those of the open transaction that a rollback would still
  // remove.
  int64_t FInserted = 0;
  // Follows FInserted only after a Commit has returned, so it never counts records that a failure
  // can take away.
  int64_t FCommitted = 0;
};

void TImportCommand::InsertRecords(TToolDatabase& Database, TQVTCursor& Cursor, TCsvReader& Reader,
                                   const std::vector<int32_t>& Columns, TProgressLine& Progress) {
  TQVTLocalSession& session = Database.Session();
  // How each column's text reaches its field, settled once.
  enum class TKind { Text, Bytes, Blob };
  struct TColumn {
    int32_t No;
    const TQVTFieldDef* Field;
    TKind Kind;
  };
  std::vector<TColumn> columns;
  // Items needs a real field number. Run raises for a header name that matches no field, so no
  // negative number arrives here.
  for (const int32_t no : Columns) {
    const TQVTFieldDef* field = Cursor.FieldDefs().Items(no);
    const TKind kind = field->IsBlob()                 ? TKind::Blob
                       : IsByteStringField(*field) ? TKind::Bytes
                                                       : TKind::Text;
    columns.push_back({no, field, kind});
  }
  std::vector<TCsvField> record;
  TQVTVariant value;
  const TQVTVariant null;
  // The buffer is fetched once and filled anew for each record, so the cursor must stay open on
  // the same table throughout.
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  // A record that fails leaves this transaction open; the rollback is Run's task.
  session.StartTransaction();
  while (Reader.ReadRecord(record)) {
    const int64_t line = Reader.RecordLine();
    // The count must match before the loop below, which uses the record's index to reach into
    // columns. The record "3" under the header ID,ITEM stops here with 1 field against 2.
    if (record.size() != columns.size())
      QVTRaise(kErrCsvFieldCount, kMsgCsvFieldCount, line, static_cast<int64_t>(record.size()),
               static_cast<int64_t>(columns.size()));
    // Every record starts from an initialised buffer. A table field without a CSV column isn't
    // touched by the loop below, so what it holds is decided here.
    Cursor.InternalInitRecord(buffer, true);
    for (size_t i = 0; i < record.size(); ++i) {
      const TColumn& column = columns[i];
      const TQVTFieldDef& field = *column.Field;
      try {
        if (record[i].IsNull()) {
          Cursor.SetFieldValue(column.No, null);
        } else if (column.Kind == TKind::Text) {
          Cursor.SetFieldText(column.No, record[i].Text);
        } else if (column.Kind == TKind::Blob) {
          // Written through a BLOB stream, which the post closes into the
          // record; an empty value stays null.
          const std::string bytes = BlobBytesFromText(field, record[i].Text);
          if (bytes.empty()) continue;
          TQVTLocalBLOBStream* stream =
              Cursor.InternalCreateBlobStream(true, false, column.No, bomWrite);
          if (stream == nullptr ||
              stream->Write(bytes.data(), static_cast<int32_t>(bytes.size())) !=
                  static_cast<int32_t>(bytes.size()))
            throw TRecordFailure(line, "field " + field.Name() + ": the value cannot be stored");
        } else {
          SetValueFromText(field, record[i].Text, value);
          Cursor.SetFieldValue(column.No, value);
        }
      } catch (const EQVTException& e) {
        throw TRecordFailure(line, "field " + field.Name() + ": " + e.what());
      }
    }
    try {
      // A post can fail in two ways, by an exception or by an outcome left in the cursor, so both
      // are checked before the record counts as inserted.
      Cursor.InternalPost(true);
    } catch (const EQVTException& e) {
      throw TRecordFailure(line, e.what());
    }
    if (Cursor.ErrorCode() != kEditOK) throw TRecordFailure(line, OutcomeText(Cursor));
    Progress.Update(++FInserted);
    // Testing FBatch first also keeps the remainder from dividing by zero. With a batch of 20000
    // and 49,999 good records the commits fall after 20000 and 40000, and a failure then loses the
    // last 9,999.
    if (FBatch > 0 && FInserted % FBatch == 0) {
      session.Commit(true);
      FCommitted = FInserted;
      // The next transaction has to open at once, as both the next post and the commit after the
      // loop rely on one being open.
      session.StartTransaction();
    }
  }
  // Commits the rest after the last full batch, or everything when there are no batches. The
  // transaction may be empty here, as with a CSV that holds only its header.
  session.Commit(true);
  FCommitted = FInserted;
}

int TImportCommand::Run(std::ostream& out, std::ostream& err) {
  // Two prefixes tell the user which file is at fault, the database or the CSV.
  const std::string fileError = "qvt import: " + FFile + ": ";
  const std::string csvError = "qvt import: " + FCsv + ": ";
  if (const std::string problem = DatabasePathProblem(FFile); !problem.empty()) {
    err << fileError << problem << "\n";
    return kExitFailure;
  }
  struct stat st;
  // A failed stat isn't reported here; opening the file below fails as well and gives the reason.
  // A FIFO is let through because it can be read from start to end like a file.
  if (::stat(FCsv.c_str(), &st) == 0) {
    if (const std::string kind = NonRegularKind(st.st_mode); !kind.empty() && kind != "a FIFO") {
      err << csvError << "not a regular file (" << kind << ")\n";
      return kExitFailure;
    }
  }
  std::ifstream csv(FCsv, std::ios::binary);
  if (!csv) {
    err << csvError << "cannot open the CSV file: " << std::strerror(errno) << "\n";
    return kExitFailure;
  }
  TQVTSecureString secret;
  std::string problem;
  int code = 0;
  if (!FPassword.ResolveForCommand(secret, problem, code)) {
    if (code == kExitUsage) return Usage(err, problem);
    err << "qvt import: " << problem << "\n";
    return code;
  }

  try {
    TToolDatabase database(FFile, secret, false);
    TQVTLocalSession& session = database.Session();
    // Declared after the database, so it is destroyed before the session it points to.
    TQVTCursor cursor(&session);
    cursor.SetTableName(FTable);
    bool created = false;
    if (session.TableExists(FTable)) {
      if (!FFields.empty()) {
        err << fileError << "table '" << FTable
            << "' exists; --fields describes a new table only\n";
        return kExitFailure;
      }
    } else {
      if (FFields.empty()) {
        err << fileError << "no table '" << FTable << "' (--fields describes a new one)\n";
        return kExitFailure;
      }
      TQVTFieldDefs fields;
      TQVTConstraintDefs constraints;
      // A malformed field list is a fault of the command line, so it ends as a usage error before
      // any table is made.
      try {
        ParseFieldList(FFields, fields, constraints);
      } catch (const EQVTException& e) {
        return Usage(err, "--fields: " + e.Text());
      }
      // The table is made before InsertRecords starts its transaction, so the rollback below
      // doesn't cover it; created remembers that it has to be deleted separately.
      cursor.CreateTable(fields, TQVTIndexDefs(), constraints);
      created = true;
    }

    std::string failure;
    // From here on errors are gathered in failure instead of leaving Run, so that the cleanup
    // below runs for a bad header as well as for a bad record. An empty string means success.
    try {
      cursor.OpenTable();
      TCsvReader reader(csv);
      std::vector<TCsvField> header;
      if (!reader.ReadRecord(header)) QVTRaise(kErrCsvNoHeader, kMsgCsvNoHeader);
      std::vector<int32_t> columns;
      for (const TCsvField& name : header) {
        const int32_t no = cursor.FieldDefs().GetDefNumberByName(name.Text);
        if (no < 0) QVTRaise(kErrCsvUnknownColumn, kMsgCsvUnknownColumn, name.Text, FTable);
        // Compares field numbers and not names, so the header ID,id counts as the same column
        // twice.
        for (const int32_t other : columns)
          if (other == no) QVTRaise(kErrCsvColumnTwice, kMsgCsvColumnTwice, name.Text);
        columns.push_back(no);
      }
      TProgressLine progress(err, "qvt import", -1);
      InsertRecords(database, cursor, reader, columns, progress);
    } catch (const TRecordFailure& e) {
      failure = "line " + std::to_string(e.Line()) + ": " + e.Text();
    } catch (const EQVTException& e) {
      // The CSV errors name their line themselves.
      failure = e.what();
    }
    if (failure.empty()) {
      out << "imported " << FInserted << (FInserted == 1 ? " record" : " records") << " into "
          << FTable << "\n";
      return kExitSuccess;
    }
    // Nothing of the failed part stays: the open transaction goes, and a
    // table this import made goes too unless a batch was committed into it.
    if (session.InTransaction()) session.Rollback();
    err << csvError << failure << "\n";
    if (created && FCommitted == 0) {
      cursor.CloseTable();
      cursor.DeleteTable();
    }
    if (FBatch > 0)
      err << "qvt import: " << FCommitted << (FCommitted == 1 ? " record" : " records")
          << " committed into " << FTable << " before the failure\n";
    else if (created)
      err << "qvt import: nothing imported; table " << FTable << " was not made\n";
    else
      err << "qvt import: nothing imported; table " << FTable << " is as it was\n";
    return kExitFailure;
  } catch (const EQVTException& e) {
    err << fileError << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace

std::unique_ptr<TQvtCommand> MakeImportCommand() { return std::make_unique<TImportCommand>(); }

// Builds a new command for each call, so the counters start from zero.
int RunImport(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  return TImportCommand().Execute(args, out, err);
}

}  // namespace qvt::tools
