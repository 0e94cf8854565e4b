/*
 * Drives the create command through RunQvt in temporary directories and looks at both the messages
 * and the bytes of the resulting file. The tests separate the two kinds of refusal: wrong command
 * lines exit with 2, while an existing file or a geometry the engine rejects exits with 1. Where a
 * refusal is expected, they also check that no file appears or that the old one keeps its size.
 */
#include "tools/cmd_create.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "tools/qvt_cli.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;

struct Outcome {
  int code;
  std::string out, err;
};

Outcome Qvt(const CommandArgs& args) {
  std::ostringstream out, err;
  const int code = RunQvt(args, out, err);
  return {code, out.str(), err.str()};
}

// Reads raw bytes; a file that cannot be opened gives an empty vector, so a missing file shows up
// as a wrong size.
std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(QvtCreate, MakesAFileWithTheChosenGeometry) {
  TempDir dir;
  const std::string path = dir.File("db.qvt");
  Outcome r =
      Qvt({"create", path, "--page-size", "1024", "--extent", "4", "--max-connections", "50"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created " + path + ": page size 1024, 4 pages per extent, 50 connections\n");
  const std::vector<uint8_t> bytes = FileBytes(path);
  // Stops here when the file is shorter than its first 380 bytes, since the reads below index
  // without a bounds check.
  ASSERT_GE(bytes.size(), 380u);
  // Two-byte numbers, low byte first: 1024 is stored as 0 and 4, and 0 | 4 << 8 gives 1024 again.
  EXPECT_EQ(bytes[26] | bytes[27] << 8, 1024);
  EXPECT_EQ(bytes[28] | bytes[29] << 8, 4);
  // The active sessions list (page 3) holds 50 bytes.
  EXPECT_EQ(bytes.at(380 + 3 * 1024 + 41), 50);

  // The defaults.
  const std::string second = dir.File("defaults.qvt");
  r = Qvt({"create", second});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "created " + second + ": page size 4096, 8 pages per extent, 500 connections\n");
  // 380 + 6 * 4096 = 24956 bytes.
  EXPECT_EQ(FileBytes(second).size(), 380u + 6 * 4096);
}

TEST(QvtCreate, RefusesToReplaceAFileUnlessForced) {
  TempDir dir;
  const std::string path = dir.File("db.qvt");
  { std::ofstream(path) << "precious"; }
  Outcome r = Qvt({"create", path});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qvt create: " + path + " already exists (use --force to replace it)\n");
  // Still the 8 bytes of "precious", so the refusal left the file alone.
  EXPECT_EQ(FileBytes(path).size(), 8u);
  r = Qvt({"create", path, "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(FileBytes(path).size(), 380u + 6 * 4096);
}

TEST(QvtCreate, UsageErrors) {
  TempDir dir;
  const std::string path = dir.File("db.qvt");
  // The numbers lie just outside the allowed ranges, 49 below 50 and 65536 above 65535, and "4k"
  // shows that a suffix is not accepted.
  struct Case {
    CommandArgs args;
    const char* err;
  } cases[] = {
      {{"create"}, "qvt create: no file named"},
      {{"create", path, "--page-size"}, "qvt create: --page-size needs a value"},
      {{"create", path, "--page-size", "49"},
       "qvt create: --page-size must be a number from 50 to 65535, not '49'"},
      {{"create", path, "--page-size", "4k"},
       "qvt create: --page-size must be a number from 50 to 65535, not '4k'"},
      {{"create", path, "--extent", "0"},
       "qvt create: --extent must be a number from 1 to 65535, not '0'"},
      {{"create", path, "--max-connections", "65536"},
       "qvt create: --max-connections must be a number from 1 to 65535, not '65536'"},
      {{"create", path, "--frob"}, "qvt create: unknown option '--frob'"},
      {{"create", path, path}, "qvt create: more than one file named"},
  };
  for (const Case& c : cases) {
    const Outcome r = Qvt(c.args);
    EXPECT_EQ(r.code, 2);
    // Only the first line is compared, so text printed after the message does not matter.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    // No case may create the file, which also lets them all share one path.
    EXPECT_FALSE(TempDir::Exists(path));
  }
}

TEST(QvtCreate, EngineRefusalsAreFailures) {
  TempDir dir;
  const std::string path = dir.File("db.qvt");
  // With 65535-byte pages an EAM page covers 261980 extents: 9000 pages each
  // would need page numbers beyond the signed 32-bit range.
  const Outcome r = Qvt({"create", path, "--page-size", "65535", "--extent", "9000"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Invalid extent size"), std::string::npos) << r.err;
  EXPECT_FALSE(TempDir::Exists(path));
}

}  // namespace
}  // namespace qvt::tools
