// Paths that cannot be a database file are refused by info and check before
// they are opened, with the file named as every message of the commands
// names it; create --force replaces only a file.
#include "tools/database_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "testing/temp_dir.h"
#include "tools/qvt_cli.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;

void WriteZeros(const std::string& Path, size_t Count) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << std::string(Count, '\0');
}

struct Outcome {
  int code;
  std::string out, err;
};

Outcome Qvt(const CommandArgs& Args) {
  std::ostringstream out, err;
  const int code = RunQvt(Args, out, err);
  return {code, out.str(), err.str()};
}

TEST(DatabasePath, InfoAndCheckRefuseWhatCannotHoldADatabase) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<std::string()> make;  // returns the path
    std::string problem;                // the message after "qvt CMD: PATH: "
  } cases[] = {
      {"a directory", [&] { return dir.Path(); }, "not a regular file (a directory)"},
      // Opening a FIFO for reading would wait for a writer: the test would hang.
      {"a FIFO",
       [&] {
         const std::string path = dir.File("fifo");
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       "not a regular file (a FIFO)"},
      {"a character device", [] { return std::string("/dev/null"); },
       "not a regular file (a character device)"},
      {"an empty file",
       [&] {
         WriteZeros(dir.File("empty"), 0);
         return dir.File("empty");
       },
       "file too short to hold a database header: 0 bytes, at least 380 needed"},
      {"one byte",
       [&] {
         WriteZeros(dir.File("one"), 1);
         return dir.File("one");
       },
       "file too short to hold a database header: 1 byte, at least 380 needed"},
      {"one byte short of the header",
       [&] {
         WriteZeros(dir.File("short"), 379);
         return dir.File("short");
       },
       "file too short to hold a database header: 379 bytes, at least 380 needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.make();
    EXPECT_EQ(DatabasePathProblem(path), c.problem);
    for (const std::string command : {"info", "check"}) {
      SCOPED_TRACE(command);
      const Outcome r = Qvt({command, path});
      EXPECT_EQ(r.code, kExitFailure);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "qvt " + command + ": " + path + ": " + c.problem + "\n");
    }
  }
}

TEST(DatabasePath, AFileOfAHeaderAndAMissingPathGoToTheEngine) {
  TempDir dir;
  // 380 bytes can hold the header area: what is wrong with it is the
  // engine's to say.
  WriteZeros(dir.File("header"), 380);
  EXPECT_EQ(DatabasePathProblem(dir.File("header")), "");
  const Outcome r = Qvt({"check", dir.File("header")});
  EXPECT_EQ(r.code, kExitFailure);
  EXPECT_EQ(r.err.rfind("qvt check: " + dir.File("header") + ": Invalid file format", 0), 0u)
      << r.err;
  EXPECT_EQ(DatabasePathProblem(dir.File("missing")), "");
  const Outcome missing = Qvt({"check", dir.File("missing")});
  EXPECT_EQ(missing.code, kExitFailure);
  EXPECT_EQ(missing.err.rfind("qvt check: " + dir.File("missing") + ": Cannot open file", 0), 0u)
      << missing.err;
}

TEST(DatabasePath, CreateForceReplacesOnlyAFile) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.File("link");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  for (const auto& [path, kind] : {std::pair<std::string, std::string>{dir.Path(), "a directory"},
                                   {fifo, "a FIFO"},
                                   {link, "a FIFO"}}) {
    SCOPED_TRACE(path);
    const Outcome r = Qvt({"create", path, "--force"});
    EXPECT_EQ(r.code, kExitFailure);
    EXPECT_EQ(r.err, "qvt create: " + path + ": not a regular file (" + kind +
                         "); --force replaces only a file\n");
  }
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // A file is replaced.
  WriteZeros(dir.File("old"), 10);
  EXPECT_EQ(Qvt({"create", dir.File("old"), "--force"}).code, kExitSuccess);
  EXPECT_EQ(DatabasePathProblem(dir.File("old")), "");
}

}  // namespace
}  // namespace qvt::tools
