#include "tools/cmd_create.h"

#include <sys/stat.h>

#include <charconv>
#include <optional>
#include <ostream>
#include <string>

#include "engine/file/crypto_algorithm.h"
#include "engine/file/db_header.h"
#include "engine/file/system_files.h"
#include "tools/database_path.h"
#include "tools/password_option.h"

namespace qvt::tools {
namespace {

// Parses a whole decimal number in [Min, Max].
bool ParseNumber(const std::string& Text, int64_t Min, int64_t Max, int64_t& Value) {
  const char* end = Text.data() + Text.size();
  auto [ptr, ec] = std::from_chars(Text.data(), end, Value);
  return ec == std::errc() && ptr == end && !Text.empty() && Value >= Min && Value <= Max;
}

int Usage(std::ostream& err, const std::string& Problem) {
  err << "qvt create: " << Problem << "\n"
      << "usage: qvt create FILE [--page-size N] [--extent N] [--max-connections N] "
         "[--password TEXT|-] [--cipher NAME] [--force]\n";
  return kExitUsage;
}

}  // namespace

int RunCreate(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  std::string file;
  int64_t pageSize = kDefaultPageSize;
  int64_t extent = kDefaultPageCountInExtent;
  int64_t connections = kDefaultMaxSessionCount;
  TPasswordOption password;
  std::string cipher;
  bool force = false;
  struct Option {
    const char* name;
    int64_t* value;
    int64_t min, max;
  } options[] = {{"--page-size", &pageSize, kMinDatabasePageSize, kMaxPageSize},
                 {"--extent", &extent, 1, 65535},
                 {"--max-connections", &connections, 1, kMaxSessionCount}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force") {
      force = true;
      continue;
    }
    std::string problem;
    if (password.Take(args, i, problem)) {
      if (!problem.empty()) return Usage(err, problem);
      continue;
    }
    if (a == "--cipher") {
      if (i + 1 >= args.size()) return Usage(err, "--cipher needs a value");
      cipher = args[++i];
      continue;
    }
    bool matched = false;
    for (const Option& o : options) {
      if (a != o.name) continue;
      matched = true;
      if (i + 1 >= args.size()) return Usage(err, std::string(o.name) + " needs a value");
      if (!ParseNumber(args[i + 1], o.min, o.max, *o.value))
        return Usage(err, std::string(o.name) + " must be a number from " + std::to_string(o.min) +
                              " to " + std::to_string(o.max) + ", not '" + args[i + 1] + "'");
      ++i;
    }
    if (matched) continue;
    if (!a.empty() && a[0] == '-') return Usage(err, "unknown option '" + a + "'");
    if (!file.empty()) return Usage(err, "more than one file named");
    file = a;
  }
  if (file.empty()) return Usage(err, "no file named");
  TQVTPassword pass;
  if (!cipher.empty()) {
    const std::optional<TQVTCryptoAlgorithm> algorithm = CryptoAlgorithmFromName(cipher);
    if (!algorithm)
      return Usage(err,
                   "unknown cipher '" + cipher + "' (one of " + CryptoAlgorithmNameList() + ")");
    pass.CryptoAlgorithm = *algorithm;
  }

  struct stat st;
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
  if (problem = password.EmptyProblem(pass.Password); !problem.empty()) return Usage(err, problem);
  if (!cipher.empty() && pass.Password.Empty())
    return Usage(err, "--cipher needs a password (--password, or " +
                          std::string(kPasswordEnvironmentVariable) + ")");
  CreateDatabaseFile(file, pass, static_cast<uint16_t>(pageSize), static_cast<uint16_t>(extent),
                     static_cast<int32_t>(connections));
  out << "created " << file << ": page size " << pageSize << ", " << extent << " pages per extent, "
      << connections << " connections"
      << (pass.Password.Empty() ? ""
                                : ", encrypted (" + CryptoAlgorithmName(pass.CryptoAlgorithm) + ")")
      << "\n";
  return kExitSuccess;
}

}  // namespace qvt::tools
