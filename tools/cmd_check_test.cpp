/*
 * Runs the check command in-process on a small database, first as created and then with single
 * bytes or numbers changed, and compares exit code, summary and problem lines with exact texts.
 * The fixture makes one good file and keeps its bytes; each damage starts from a copy of them, is
 * written over the file and is checked again. The byte positions used assume the default page size
 * of 4096 and the page order of a new file. The last test adds a table through the engine instead,
 * to see that the check follows the files the table list names.
 */
#include "tools/cmd_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/file/direct_internal_file.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_files.h"
#include "platform/os/settings.h"
#include "testing/table_storage_builder.h"
#include "testing/temp_dir.h"
#include "tools/qvt_cli.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;
using Bytes = std::vector<uint8_t>;

struct Outcome {
  int code;
  std::string out, err;
};

// Calls the same RunQvt entry point with string streams, so no process is started and the two
// outputs stay separate.
Outcome Qvt(const CommandArgs& args) {
  std::ostringstream out, err;
  const int code = RunQvt(args, out, err);
  return {code, out.str(), err.str()};
}

// istreambuf_iterator takes the raw bytes without skipping white space. A file that cannot be
// opened gives an empty vector, not an error.
Bytes FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trunc drops the old content, so nothing of a longer earlier file remains. The stream closes on
// return, which puts the bytes in the file before the next check reads it.
void WriteBytes(const std::string& Path, const Bytes& Data) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// Writes the value lowest byte first: 5000 (0x1388) becomes 88 13 00 00. The shift works on the
// unsigned form, so -1 gives four 0xFF bytes, and at() throws if the position lies outside the
// file.
void PutInt32(Bytes& b, size_t At, int32_t Value) {
  for (int i = 0; i < 4; ++i)
    b.at(At + i) = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
}

// Position of page n in a file of 4096-byte pages.
constexpr size_t Page(int n) { return 380 + static_cast<size_t>(n) * 4096; }

// The inconsistencies a check of Path wrote to standard error, in order,
// without their prefix "qvt check: Path: " and without the count line.
std::vector<std::string> Problems(const std::string& Err, const std::string& Path) {
  const std::string prefix = "qvt check: " + Path + ": ";
  std::vector<std::string> lines;
  std::istringstream in(Err);
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  // The last line is the count, which the caller compares itself. The test for empty is needed
  // because pop_back on an empty vector is undefined.
  if (!lines.empty()) lines.pop_back();
  return lines;
}

class QvtCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings() is shared beyond this fixture, so the old values are saved first. TearDown also
    // runs when the ASSERT below fails, and it must have them to restore.
    saved_ = Settings();
    Settings().SleepScalePercent = 0;
    Settings().HeaderLock = TQVTRetry{3, 1};
    Settings().ActiveSessionsLock = TQVTRetry{3, 1};
    ASSERT_EQ(Qvt({"create", path_}).code, 0);
    good_ = FileBytes(path_);
  }
  void TearDown() override { Settings() = saved_; }

  TQVTSettings saved_;
  TempDir dir_;
  std::string path_ = dir_.File("db.qvt");
  Bytes good_;
};

TEST_F(QvtCheckTest, NewFileIsConsistent) {
  const Outcome r = Qvt({"check", path_});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Pages 0 and 1 are the maps, 2 the system directory, 3 the active sessions list, 4 the table
  // list, and 5 is free: 2 + 3 + 1 = 6. The damage cases build on this layout.
  EXPECT_EQ(r.out, "checked " + path_ +
                       ": 6 pages of 4096 bytes (2 map pages, 3 in use, 1 free), 3 internal files "
                       "in 3 pages, 0 tables\nno problems found\n");
}

// Each damage of a new file, and the exact report it gets.
TEST_F(QvtCheckTest, DamageIsReportedPrecisely) {
  // Byte 40 of page 0 starts a bit map, lowest bit first; pages 0 to 4 in use make 0x1F. So 0x3F
  // adds page 5, 0x0F drops page 4 and 0x1E drops page 0. The map on page 1 has two bits for an
  // extent, and 0x03 sets both for extent 0.
  struct Case {
    const char* name;
    // Positions within a page: the type is at 8, the number of the next page at 10, and an
    // internal file's Size and DecompressedSize are at 41 and 45 of its first page. A Size of 5000
    // needs 2 pages because a page has only 4096 - 40 = 4056 bytes after its first 40.
    std::function<void(Bytes&)> damage;
    // The full list, in the order reported. One change can give two problems: a file that is no
    // longer reached leaves its page marked in use without an owner.
    std::vector<std::string> problems;
  } cases[] = {
      {"page marked used that no file reaches",
       [](Bytes& b) { b[Page(0) + 40] = 0x3F; },
       {"LastUsedPageNo is 4, but the highest page in use is 5",
        "page 5 (Unknown Page) is marked in use, but no file reaches it"}},
      {"reachable page marked free",
       [](Bytes& b) { b[Page(0) + 40] = 0x0F; },
       {"LastUsedPageNo is 4, but the highest page in use is 3",
        "page 4 of the table list is marked free"}},
      {"map page not marked in use",
       [](Bytes& b) { b[Page(0) + 40] = 0x1E; },
       {"map page 0 is not marked in use"}},
      {"extent marked full with a free page",
       [](Bytes& b) { b[Page(1) + 40] = 0x03; },
       {"EAM page 1 marks extent 0 full, but its page 5 is free"}},
      {"wrong page type in a chain",
       [](Bytes& b) { b[Page(3) + 8] = 6; },
       {"active sessions list: start page 3, of type TableList Page instead of ActiveSessionList "
        "Page",
        "page 3 (TableList Page) is marked in use, but no file reaches it"}},
      {"cycle",
       [](Bytes& b) { PutInt32(b, Page(4) + 10, 4); },
       {"table list: page 4 links to page 4, already in the chain (a cycle)"}},
      {"cross-linked chains",
       [](Bytes& b) { PutInt32(b, Page(4) + 10, 2); },
       {"table list: page 4 links to page 2, which belongs to the system directory"}},
      {"link to a map page",
       [](Bytes& b) { PutInt32(b, Page(2) + 10, 1); },
       {"system directory: page 2 links to page 1, a free space map page"}},
      {"link beyond the file",
       [](Bytes& b) { PutInt32(b, Page(3) + 10, 99); },
       {"active sessions list: page 3 links to page 99, outside the file (6 pages)"}},
      {"size beyond the chain",
       [](Bytes& b) { PutInt32(b, Page(3) + 41, 5000); },
       {"active sessions list: Size 5000 needs 2 pages, but the chain has 1"}},
      {"damaged file header",
       [](Bytes& b) {
         PutInt32(b, Page(4) + 41, -1);
         PutInt32(b, Page(4) + 45, -1);
       },
       {"table list: invalid file header (length 10, Size -1, DecompressedSize -1, algorithm 0)"}},
      {"directory without the table list",
       [](Bytes& b) {
         // Both sizes become 5, so the header still passes and the directory is cut short in its
         // content instead; the table list's page is then unreached.
         PutInt32(b, Page(2) + 41, 5);
         PutInt32(b, Page(2) + 45, 5);
       },
       {"system directory: names no table list",
        "page 4 (TableList Page) is marked in use, but no file reaches it"}},
      {"interrupted commit",
       [](Bytes& b) { b[42] = 1; },
       {"the file is marked as being written: a commit was interrupted (repair needed)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damages do not add up.
    Bytes damaged = good_;
    c.damage(damaged);
    WriteBytes(path_, damaged);
    const Outcome r = Qvt({"check", path_});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(Problems(r.err, path_), c.problems) << r.err;
    // The count closes standard error; standard output keeps the summary.
    const std::string count = "qvt check: " + path_ + ": " + std::to_string(c.problems.size()) +
                              (c.problems.size() == 1 ? " problem" : " problems") + " found\n";
    // The sizes are compared first because the unsigned subtraction would wrap on a shorter text.
    EXPECT_TRUE(r.err.size() >= count.size() &&
                r.err.compare(r.err.size() - count.size(), count.size(), count) == 0)
        << r.err;
    EXPECT_EQ(r.out.rfind("checked " + path_ + ": ", 0), 0u) << r.out;
    // This also rules out the "no problems found" line of a sound file.
    EXPECT_EQ(r.out.find("problem"), std::string::npos) << r.out;
  }
}

TEST_F(QvtCheckTest, FileThatCannotBeOpenedFails) {
  Bytes damaged = good_;
  // A changed byte at the start of the file makes opening fail, so there is no summary at all. The
  // exit code is still 1; only the wrong command lines below give 2.
  damaged[3] = 'X';
  WriteBytes(path_, damaged);
  const Outcome r = Qvt({"check", path_});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("qvt check: " + path_ + ": Invalid file format", 0), 0u) << r.err;
  EXPECT_EQ(Qvt({"check"}).code, 2);
  EXPECT_EQ(Qvt({"check", path_, "--frob"}).code, 2);
}

// A table's three files, made through the engine, are followed from the table list.
TEST_F(QvtCheckTest, TableFilesAreFollowed) {
  int32_t metadata = -1, locks = -1;
  {
    TQVTDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path_, TQVTPassword{}, readOnly, repair, false, multiUser);
    TQVTSystemFiles files = OpenSystemFiles(&pm);
    TQVTInternalDBTransactedAccessFile meta(&pm, ptTableMetaData), most(&pm, ptTableMostUpdated);
    meta.CreateFile(kSystemSessionID);
    most.CreateFile(kSystemSessionID);
    TQVTInternalDBDirectAccessFile lock(&pm, ptTableLocks);
    // 6000 bytes do not fit the 4056 of one page, so this file takes 2 pages. With one page each
    // for the other two and the 3 of a new file, that makes the 7 pages expected below.
    lock.CreateFile(500 * 12);
    qvt::testing::WriteEmptyTableFiles(pm, meta, most);
    metadata = meta.StartPageNo();
    locks = lock.StartPageNo();
    files.TableListFile->AddTable(1, "customer", metadata, most.StartPageNo(), locks);
    files.TableListFile->Save();
    // Commits the session's writes, so it has to follow the last of them, the saved table list.
    pm.ApplyChanges(kSystemSessionID);
  }
  Outcome r = Qvt({"check", path_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("6 internal files in 7 pages, 1 tables"), std::string::npos) << r.out;

  // The metadata chain wanders into the locks file.
  Bytes damaged = FileBytes(path_);
  // The table list still names the locks file, so its pages stay reached and the wrong link is the
  // only problem.
  PutInt32(damaged, Page(metadata) + 10, locks);
  WriteBytes(path_, damaged);
  r = Qvt({"check", path_});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Problems(r.err, path_),
            std::vector<std::string>({"metadata file of table 'customer': page " +
                                      std::to_string(metadata) + " links to page " +
                                      std::to_string(locks) +
                                      ", of type TableLocks Page instead of TableMetaData Page"}))
      << r.err;
}

}  // namespace
}  // namespace qvt::tools
