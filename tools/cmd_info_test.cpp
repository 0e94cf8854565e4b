/*
 * Runs the info command in-process on files made in a temporary directory and checks the exit code
 * and both output streams. MakeDatabase writes a real file with the page manager; the damage tests
 * then replace it with altered bytes through WriteAll. Most tests call RunInfo through Info, while
 * one goes through RunQvt to cover dispatch and help. The report is compared word for word, so a
 * changed label or column width has to be changed here as well.
 */
#include "tools/cmd_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_ref.h"
#include "testing/temp_dir.h"

namespace qvt::tools {
namespace {

// Binary mode and the stream buffer iterators, which skip no whitespace, give back the bytes
// unchanged.
std::vector<char> ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the
// bytes are written out before the command opens the file.
void WriteAll(const std::string& Path, const std::vector<char>& Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc).write(Bytes.data(), Bytes.size());
}

struct TRun {
  int code;
  std::string out, err;
};

TRun Info(const CommandArgs& Args) {
  std::ostringstream out, err;
  const int code = RunInfo(Args, out, err);
  return TRun{code, out.str(), err.str()};
}

// The framework builds a new fixture for each test, so each has its own directory. FPath is
// initialised from FDir and must stay declared after it.
class InfoTest : public ::testing::Test {
 protected:
  // A new 4096/8 file holding one committed record page (page 2).
  void MakeDatabase(bool AddPage) {
    // Local to this method, so the manager is destroyed before a test runs the command on the same
    // path.
    TQVTDiskPageManager pm;
    pm.CreateAndOpenDatabase(FPath, TQVTPassword{}, 4096, 8);
    if (!AddPage) return;
    TQVTPageRef page = TQVTPageRef::Add(pm, 0, ptTableRecord);
    page.Reset();
    pm.ApplyChanges(0);
    // Moves the object counter on, so that the report has a last object id of 1 to show.
    pm.GetNextObjectID();
  }

  testing::TempDir FDir;
  std::string FPath = FDir.File("info.qvt");
};

// The figures have to add up: one PFS page, one EAM page, one record page and three pages of type
// "Unknown Page" make the 6 total pages. The first three are in use, which leaves 6 - 3 = 3 free
// and makes 2 the last used page.
TEST_F(InfoTest, DescribesAFile) {
  MakeDatabase(true);
  const TRun run = Info({FPath});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "file " + FPath +
                         "\n"
                         "  signature             QU0RVANTDATABASE\n"
                         "  base offset           0\n"
                         "  version               7.61\n"
                         "  page size             4096 bytes\n"
                         "  extent size           8 pages\n"
                         "  total pages           6\n"
                         "  last used page        2\n"
                         "  state                 1\n"
                         "  write-changes state   2 (consistent)\n"
                         "  repair needed         no\n"
                         "  encrypted             no\n"
                         "  last object id        1\n"
                         "page types\n"
                         "  Unknown Page          3\n"
                         "  EAM Page              1\n"
                         "  PFS Page              1\n"
                         "  TableRecord Page      1\n"
                         "free space map\n"
                         "  pages in use          3\n"
                         "  free pages            3\n"
                         "  PFS pages             1\n"
                         "  EAM pages             1\n"
                         "internal files\n"
                         "  none (page 2 holds no system directory)\n");
}

// With a total of 0 the page loop never runs, so this covers the empty type map, its "(no pages)"
// line and the last used page of -1.
TEST_F(InfoTest, DescribesANewEmptyFile) {
  MakeDatabase(false);
  const TRun run = Info({FPath});
  EXPECT_EQ(run.code, 0) << run.err;
  for (const char* line : {"  total pages           0\n", "  last used page        -1\n",
                           "  (no pages)            \n", "  pages in use          0\n",
                           "  free pages            0\n", "  PFS pages             0\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

// Each case swaps in a complete file image, so the cases don't depend on each other. The cut file
// keeps 380 + 3 * 4096 = 12668 bytes, three of its six pages, while its header still claims 6.
TEST_F(InfoTest, DamagedFilesGiveAClearError) {
  MakeDatabase(true);
  const std::vector<char> good = ReadAll(FPath);
  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::string error;
  } cases[] = {
      {"not a database", std::vector<char>(500, 'x'),
       "Invalid file format. Found signature: 'xxxxxxxxxxxxxxxx', expected: 'QU0RVANTDATABASE'"},
      {"cut short", std::vector<char>(good.begin(), good.begin() + 380 + 4096 * 3),
       "Invalid database format. TotalPageCount = 6 does not fit the file size = 12668"},
      {"PFS page overwritten", good,
       "Wrong page type. Found 'Unknown Page', but expecting: 'PFS Page' - Native error: 30430"},
  };
  // The first page starts at byte 380. Zeroing its first 40 bytes leaves the header area valid but
  // wipes the page type, so the error comes from the page scan and not from the header check.
  std::memset(cases[2].bytes.data() + 380, 0, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(FPath, c.bytes);
    const TRun run = Info({FPath});
    EXPECT_EQ(run.code, 1);
    // Nothing may be printed for a damaged file, even when the fault is found in the middle of the
    // scan.
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
    EXPECT_EQ(run.err.rfind("qvt info: " + FPath + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  const TRun missing = Info({FDir.File("missing.qvt")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("Cannot open file"), std::string::npos) << missing.err;
}

TEST_F(InfoTest, IsACommandOfTheTool) {
  MakeDatabase(true);
  std::ostringstream out, err;
  EXPECT_EQ(RunQvt({"info", FPath}, out, err), 0) << err.str();
  EXPECT_EQ(out.str().rfind("file " + FPath + "\n", 0), 0u) << out.str();
  // 500 zero bytes carry no signature, so the failure must also travel through RunQvt as exit code
  // 1.
  WriteAll(FPath, std::vector<char>(500, 0));
  std::ostringstream out2, err2;
  EXPECT_EQ(RunQvt({"info", FPath}, out2, err2), 1);
  EXPECT_NE(err2.str().find("Invalid file format"), std::string::npos) << err2.str();
  std::ostringstream help, none;
  RunQvt({"--help"}, help, none);
  EXPECT_NE(help.str().find("info FILE"), std::string::npos) << help.str();
}

// The command line is refused before any file is touched, so "a" and "b" need not exist. Each
// error is followed by the same usage line.
TEST_F(InfoTest, Usage) {
  struct Case {
    CommandArgs args;
    std::string err;
  } cases[] = {{{}, "qvt info: no file named\n"},
               {{"a", "b"}, "qvt info: more than one file named\n"},
               {{"--fast", "a"}, "qvt info: unknown option '--fast'\n"}};
  for (const Case& c : cases) {
    const TRun run = Info(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, c.err + "usage: qvt info FILE [--password TEXT|-]\n");
  }
}

}  // namespace
}  // namespace qvt::tools
