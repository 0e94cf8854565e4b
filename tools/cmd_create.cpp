/*
 * Makes a new database file from the command line. The constructor binds each option to a field,
 * and Run turns those fields into one call of CreateDatabaseFile. Run first settles the cipher,
 * then whether the path may be replaced, then the password; a refusal at any of these steps
 * returns before the file is touched.
 */
#include "tools/cmd_create.h"

#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>

#include "engine/file/crypto_algorithm.h"
#include "engine/file/db_header.h"
#include "engine/file/system_files.h"
#include "tools/command_line.h"
#include "tools/database_path.h"
#include "tools/password_option.h"

namespace qvt::tools {
namespace {

class TCreateCommand : public TQvtCommand {
 public:
  // The parser keeps references to the fields and writes the parsed values into them, so the
  // command object must stay in place while it is used. An option that is not given leaves the
  // default below.
  TCreateCommand() : TQvtCommand("create", "make a new, empty database file") {
    FLine.AddPositional("FILE", file, "the database file to make");
    FLine.AddNumber("--page-size", pageSize, kMinDatabasePageSize, kMaxPageSize, "bytes per page");
    FLine.AddNumber("--extent", extent, 1, 65535, "pages per extent of the free space map");
    FLine.AddNumber("--max-connections", connections, 1, kMaxSessionCount,
                    "sessions that may share the file at once");
    password.Declare(FLine);
    FLine.App()
        .add_option("--cipher", cipher,
                    "the cipher of an encrypted file (" + CryptoAlgorithmNameList() +
                        "; default Rijndael_128)")
        ->type_name("NAME");
    FLine.App().add_flag("--force", force, "replace an existing file");
  }

 protected:
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string file;
  int64_t pageSize = kDefaultPageSize;
  int64_t extent = kDefaultPageCountInExtent;
  int64_t connections = kDefaultMaxSessionCount;
  TPasswordOption password;
  // Empty means that --cipher was not given; Run relies on this to tell the default from a choice.
  std::string cipher;
  bool force = false;
};

int TCreateCommand::Run(std::ostream& out, std::ostream& err) {
  TQVTPassword pass;
  if (!cipher.empty()) {
    const std::optional<TQVTCryptoAlgorithm> algorithm = CryptoAlgorithmFromName(cipher);
    if (!algorithm)
      return Usage(err,
                   "unknown cipher '" + cipher + "' (one of " + CryptoAlgorithmNameList() + ")");
    pass.CryptoAlgorithm = *algorithm;
  }

  struct stat st;
  // lstat looks at the link itself, so even a link whose target is missing counts as existing and
  // needs --force.
  if (::lstat(file.c_str(), &st) == 0) {
    if (!force) {
      err << "qvt create: " << file << " already exists (use --force to replace it)\n";
      return kExitFailure;
    }
    // Only a file is replaced (through a link, the file it names); opening
    // a FIFO would also wait for a reader.
    if (::stat(file.c_str(), &st) == 0) {
      if (const std::string kind = NonRegularKind(st.st_mode); !kind.empty()) {
        err << "qvt create: " << file << ": not a regular file (" << kind
            << "); --force replaces only a file\n";
        return kExitFailure;
      }
    }
  }
  std::string problem;
  if (!password.Resolve(pass, problem)) {
    err << "qvt create: " << problem << "\n";
    return kExitFailure;
  }
  // An empty password is a usage error, not a request for an unencrypted file.
  if (problem = password.EmptyProblem(pass.Password); !problem.empty()) return Usage(err, problem);
  // Without a password the file would not be encrypted, so a named cipher is refused rather than
  // silently ignored.
  if (!cipher.empty() && pass.Password.Empty())
    return Usage(err, "--cipher needs a password (--password, or " +
                          std::string(kPasswordEnvironmentVariable) + ")");
  // The narrowing casts lose nothing, since the option ranges stop at 65535. Values that are valid
  // one by one can still be refused by the engine together, such as 65535-byte pages with 9000
  // pages per extent.
  CreateDatabaseFile(file, pass, static_cast<uint16_t>(pageSize), static_cast<uint16_t>(extent),
                     static_cast<int32_t>(connections));
  out << "created " << file << ": page size " << pageSize << ", " << extent << " pages per extent, "
      << connections << " connections"
      << (pass.Password.Empty() ? ""
                                : ", encrypted (" + CryptoAlgorithmName(pass.CryptoAlgorithm) + ")")
      << "\n";
  return kExitSuccess;
}

}  // namespace

std::unique_ptr<TQvtCommand> MakeCreateCommand() { return std::make_unique<TCreateCommand>(); }

// A new command for each call, so no option value carries over from an earlier run.
int RunCreate(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  return TCreateCommand().Execute(args, out, err);
}

}  // namespace qvt::tools
