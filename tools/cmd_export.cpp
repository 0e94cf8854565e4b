/*
 * Writes the records of one table to the output stream as CSV or as one JSON object per line. Run
 * checks the path, password, table, fields and index in turn, so that a wrong name is reported
 * before any output, and then walks a read-only cursor over the records. Text gathers in a block
 * that is handed on when it is large enough and once more at the end. BLOB fields take their own
 * path through a stream; the other fields go through a variant. Engine exceptions end the export
 * with a message and exit code 1.
 */
#include "tools/cmd_export.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/session/cursor.h"
#include "tools/csv.h"
#include "tools/database_path.h"
#include "tools/password_option.h"
#include "tools/progress_line.h"
#include "tools/tool_database.h"
#include "tools/value_text.h"

namespace qvt::tools {
namespace {

// Output goes out in blocks of about this size.
constexpr size_t kFlushSize = size_t{1} << 16;

// Splits at commas and trims blanks and tabs: "ID, NAME" gives "ID" and "NAME". Empty parts are
// kept, so "a,,b" has an empty second name, which the caller looks up like the others. Text
// without a comma gives one name.
std::vector<std::string> SplitNames(const std::string& Text) {
  std::vector<std::string> names;
  size_t from = 0;
  for (;;) {
    const size_t comma = Text.find(',', from);
    std::string name = Text.substr(from, comma == std::string::npos ? comma : comma - from);
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t");
    names.push_back(first == std::string::npos ? "" : name.substr(first, last - first + 1));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return names;
}

// The stored bytes of BLOB field FieldNo of Cursor's current record, read
// through a BLOB stream; false for a null.
bool ReadBlobField(TQVTCursor& Cursor, int32_t FieldNo, std::string& Bytes) {
  Bytes.clear();
  // Without a buffer, GetFieldData only tells whether there is a value. Testing this first keeps a
  // null apart from an empty BLOB, which returns true with no bytes.
  if (!Cursor.GetFieldData(FieldNo, nullptr)) return false;
  TQVTLocalBLOBStream* stream = Cursor.InternalCreateBlobStream(false, false, FieldNo, bomRead);
  if (stream == nullptr) return false;
  // Closes the BLOB on each way out, an exception included. It is made only after the stream is
  // known to exist.
  struct TClose {
    TQVTCursor& Cursor;
    int32_t FieldNo;
    ~TClose() { Cursor.InternalCloseBLOB(FieldNo); }
  } close{Cursor, FieldNo};
  Bytes.resize(static_cast<size_t>(stream->GetSize()));
  stream->Seek(0, soBeginning);
  const int32_t got = stream->Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // Read may deliver fewer bytes than asked for, or a negative result; the text is cut to what
  // really arrived.
  Bytes.resize(static_cast<size_t>(std::max(got, 0)));
  return true;
}

class TExportCommand : public TQvtCommand {
 public:
  TExportCommand() : TQvtCommand("export", "write a table's records as CSV or JSON") {
    FLine.AddPositional("FILE", FFile, "the database file");
    FLine.AddPositional("TABLE", FTable, "the table");
    CLI::Option* csv =
        FLine.App().add_flag("--csv", FCsv, "CSV, a header line first (the default)");
    CLI::Option* json = FLine.App().add_flag("--json", FJson, "JSON, one object per line");
    // Naming both formats is a command line error. Run looks at FJson alone, so CSV results when
    // neither is given.
    csv->excludes(json);
    FLine.App()
        .add_option("--fields", FFields, "the fields to write, in this order (default: all)")
        ->type_name("a,b");
    FLine.App()
        .add_option("--index", FIndex, "the order of this index (default: as stored)")
        ->type_name("NAME");
    FLine.App()
        .add_option("--filter", FFilter, "only the records for which this SQL condition holds")
        ->type_name("EXPR");
    FPassword.Declare(FLine);
  }

 protected:
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string FFile;
  std::string FTable;
  bool FCsv = false;
  bool FJson = false;
  std::string FFields;
  std::string FIndex;
  std::string FFilter;
  TPasswordOption FPassword;
};

int TExportCommand::Run(std::ostream& out, std::ostream& err) {
  const std::string fileError = "qvt export: " + FFile + ": ";
  if (const std::string problem = DatabasePathProblem(FFile); !problem.empty()) {
    err << fileError << problem << "\n";
    return kExitFailure;
  }
  TQVTSecureString secret;
  std::string problem;
  int code = 0;
  // On failure, code tells a wrong command line, which also gets the usage text, from other
  // problems with the password.
  if (!FPassword.ResolveForCommand(secret, problem, code)) {
    if (code == kExitUsage) return Usage(err, problem);
    err << "qvt export: " << problem << "\n";
    return code;
  }
  int64_t written = 0;
  try {
    TToolDatabase database(FFile, secret, true);
    if (!database.Session().TableExists(FTable)) {
      err << fileError << "no table '" << FTable << "'\n";
      return kExitFailure;
    }
    // Declared after database, so the cursor is destroyed before the session it uses.
    TQVTCursor cursor(&database.Session());
    cursor.SetTableName(FTable);
    cursor.SetReadOnly(true);
    cursor.OpenTable();
    const TQVTFieldDefs& defs = cursor.FieldDefs();
    std::vector<int32_t> fields;
    if (FFields.empty()) {
      for (int32_t i = 0; i < defs.Count(); ++i) fields.push_back(i);
    } else {
      // Fields are written in the order named. A name given twice makes two CSV columns but a
      // single JSON key, because the second assignment replaces the first.
      for (const std::string& name : SplitNames(FFields)) {
        const int32_t no = defs.GetDefNumberByName(name);
        if (no < 0) {
          err << fileError << "table '" << FTable << "' has no field '" << name << "'\n";
          return kExitFailure;
        }
        fields.push_back(no);
      }
    }
    if (!FIndex.empty()) {
      if (cursor.GetIndexDefs().GetDefByName(FIndex) == nullptr) {
        err << fileError << "table '" << FTable << "' has no index '" << FIndex << "'\n";
        return kExitFailure;
      }
      cursor.SetIndexName(FIndex);
    }
    if (!FFilter.empty()) cursor.ActivateFilters(FFilter, false, false);

    // With a filter the number of matching records is not known beforehand, so -1 is passed in
    // place of a total.
    TProgressLine progress(err, "qvt export", FFilter.empty() ? cursor.GetRecordCount() : -1);
    std::string block;
    // A block passes the flush size by up to one record before it is written; the doubled reserve
    // avoids most regrowth.
    block.reserve(kFlushSize * 2);
    if (!FJson) {
      for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) block += ',';
        AppendCsvField(block, defs.Items(fields[k])->Name());
      }
      block += kCsvLineEnd;
    }
    TQVTVariant value;
    std::string text, bytes;
    // One object serves all records. The first record sets the key order, and later ones overwrite
    // each chosen key, so no value is left from the record before.
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) {
      if (FJson) {
        for (const int32_t no : fields) {
          const TQVTFieldDef& field = *defs.Items(no);
          if (field.IsBlob()) {
            text.clear();
            if (ReadBlobField(cursor, no, bytes)) AppendBlobText(field, bytes, text);
            // Asks for null again because text is empty both for a null and for an empty BLOB: the
            // first becomes null, the second "".
            row[field.Name()] = cursor.GetFieldData(no, nullptr) ? nlohmann::ordered_json(text)
                                                                 : nlohmann::ordered_json(nullptr);
            continue;
          }
          cursor.GetFieldValue(no, value);
          row[field.Name()] = ValueJson(field, value);
        }
        try {
          // dump throws on text that is not UTF-8 before anything is appended, so block ends with
          // the last complete record and can still be written out.
          block += row.dump();
        } catch (const nlohmann::json::type_error&) {
          progress.Clear();
          // The number counts exported records from 1, so with a filter or an index it is not the
          // place in the table.
          err << fileError << "record " << written + 1 << " holds text that is not UTF-8\n";
          out << block << std::flush;
          return kExitFailure;
        }
      } else {
        for (size_t k = 0; k < fields.size(); ++k) {
          if (k > 0) block += ',';
          const TQVTFieldDef& field = *defs.Items(fields[k]);
          text.clear();
          if (field.IsBlob()) {
            // The comma is already written, so skipping a null leaves an empty field and the
            // columns stay aligned: 7, null and an empty text give 7,,"".
            if (!ReadBlobField(cursor, fields[k], bytes)) continue;
            AppendBlobText(field, bytes, text);
          } else {
            cursor.GetFieldValue(fields[k], value);
            if (value.IsNull()) continue;
            AppendValueText(field, value, text);
          }
          AppendCsvField(block, text);
        }
      }
      block += FJson ? std::string_view("\n") : kCsvLineEnd;
      progress.Update(++written);
      if (block.size() >= kFlushSize) {
        out << block;
        block.clear();
      }
    }
    out << block << std::flush;
  } catch (const EQVTException& e) {
    // Sends out what was already handed to the stream before the error message follows.
    out.flush();
    err << fileError << e.what() << "\n";
    return kExitFailure;
  }
  // A stream that has failed ignores later writes and stays failed, so one test after the final
  // flush covers the whole export.
  if (!out) {
    err << fileError << "cannot write the output\n";
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

std::unique_ptr<TQvtCommand> MakeExportCommand() { return std::make_unique<TExportCommand>(); }

// Uses a new command object for each call, so options start from their defaults.
int RunExport(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  return TExportCommand().Execute(args, out, err);
}

}  // namespace qvt::tools
