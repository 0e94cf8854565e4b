// qvt check over a file with a table: one line per table with its trees,
// pages and entries and its first inconsistency on standard output, every
// inconsistency on standard error; exit 1 when there is any.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/disk_test_support.h"
#include "engine/file/transacted_internal_file.h"
#include "testing/table_storage_builder.h"
#include "testing/temp_dir.h"
#include "tools/qvt_cli.h"

namespace qvt::tools {
namespace {

using qvt::testing::ReadFileBytes;
using qvt::testing::TempDir;
using qvt::testing::TQVTDiskSettingsGuard;
using qvt::testing::TQVTSampleTable;
using qvt::testing::WriteFileBytes;

// Exit code and both output streams of one run, so that a test can check each apart and print the
// streams when an expectation fails.
struct Outcome {
  int code;
  std::string out, err;
};

// rfind with position 0 can match only at the very start of a line, so Start found further in does
// not count. No match gives an empty list, so the tests assert the size before they index the
// result.
std::vector<std::string> LinesStartingWith(const std::string& Out, const std::string& Start) {
  std::vector<std::string> lines;
  std::istringstream in(Out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(Start, 0) == 0) lines.push_back(line);
  return lines;
}

class QvtCheckTablesTest : public ::testing::Test {
 protected:
  // good_ is read before a test touches the file, so that damage can be made in a copy and written
  // back.
  void SetUp() override {
    table_ = qvt::testing::BuildSampleDatabase(path_);
    good_ = ReadFileBytes(path_);
  }
  Outcome Check() {
    std::ostringstream out, err;
    const int code = RunQvt({"check", path_}, out, err);
    return {code, out.str(), err.str()};
  }
  // File offset of the byte 40 past the start of page PageNo; page 0 starts at offset 380. With
  // 4096-byte pages, page 3 gives 380 + 12288 + 40 = 12708.
  size_t Data(int32_t PageNo) const {
    return 380 + static_cast<size_t>(PageNo) * table_.PageSize + 40;
  }

  // Members are built in this order and destroyed in reverse: path_ needs dir_ built before it,
  // and settings_ outlives the rest.
  TQVTDiskSettingsGuard settings_;
  TempDir dir_;
  std::string path_ = dir_.File("customers.qvt");
  TQVTSampleTable table_;
  std::vector<uint8_t> good_;
};

TEST_F(QvtCheckTablesTest, SoundTableGetsItsLineAndExitZero) {
  const Outcome r = Check();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::vector<std::string> lines = LinesStartingWith(r.out, "table 'customer': ");
  ASSERT_EQ(lines.size(), 1u) << r.out;
  // The total depends on how many record pages the builder made: 20 of them would give 20 + 1 +
  // 800 + 800 = 1621 entries.
  const std::string entries = std::to_string(table_.RecordPages.size() + 1 + 800 + 800);
  // Only the head and the tail of the line are compared; the number of tree pages between them is
  // left open.
  EXPECT_EQ(lines[0].rfind("table 'customer': 4 trees checked in ", 0), 0u) << lines[0];
  const std::string tail = " pages with " + entries + " entries, " +
                           std::to_string(table_.RecordPages.size()) +
                           " record pages (800 records), 1 shared BLOB pages, 3 pages of large "
                           "BLOB values; no inconsistency";
  // With a line shorter than tail, the unsigned difference below would wrap and substr would
  // throw.
  ASSERT_GE(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  const std::vector<std::string> notes = LinesStartingWith(r.out, "note: table 'customer': ");
  ASSERT_EQ(notes.size(), 1u) << r.out;
  EXPECT_NE(notes[0].find("index 'ByName': keys are cut to MaxIndexedSize, so entries are "
                          "ordered by their short keys only (no record is read)"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nno problems found\n"), std::string::npos);
}

TEST_F(QvtCheckTablesTest, DamagedIndexGivesTheTablesFirstInconsistencyAndExitOne) {
  std::vector<uint8_t> b = good_;
  const int32_t leaf = table_.ByID.LeafPages.at(0);
  const size_t at = Data(leaf) + 18;
  const size_t entry = table_.ByID.KeySize + table_.ByID.ReferenceSize;
  // Exchanges two neighbouring entries of equal size. Both stay whole and only their order is
  // wrong: keys 1, 2, 3 would become 2, 1, 3, which shows at the second entry, EntryNo 1 when
  // counted from 0.
  std::swap_ranges(b.begin() + at, b.begin() + at + entry, b.begin() + at + entry);
  WriteFileBytes(path_, b);
  const Outcome r = Check();
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string first = "index 'ByID': PageNo=" + std::to_string(leaf) +
                            " EntryNo=1: the entry does not come after the entry before it in "
                            "key order";
  const std::vector<std::string> lines = LinesStartingWith(r.out, "table 'customer': ");
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_NE(lines[0].find("; first inconsistency: " + first), std::string::npos) << lines[0];
  const std::string prefix = "qvt check: " + path_ + ": ";
  const std::vector<std::string> problems = LinesStartingWith(r.err, prefix);
  ASSERT_GE(problems.size(), 2u) << r.err;  // the problem, then the count
  EXPECT_EQ(problems[0], prefix + "table 'customer': " + first);
  // The count line carries the same prefix, so it is the last one collected; its final 6
  // characters must be " found".
  EXPECT_EQ(problems.back().rfind(" found"), problems.back().size() - 6) << problems.back();
}

TEST_F(QvtCheckTablesTest, GarbageMetadataGetsAClearLine) {
  {
    // The page manager lives in its own block so that it is gone before Check opens the same file.
    TQVTDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path_, TQVTPassword{}, readOnly, repair, false, multiUser);
    TQVTInternalDBTransactedAccessFile file(&pm, ptTableMetaData);
    file.OpenFile(table_.MetadataPageNo);
    const uint8_t garbage[] = {'n', 'o', 't', ' ', 'm', 'e', 't', 'a', 'd', 'a', 't', 'a'};
    // Writing through the engine leaves the page chain and the compression valid, so that only the
    // decoded content is wrong. ApplyChanges must name the same session, -2, to commit this write.
    file.WriteFile(-2, garbage, sizeof garbage, acaZLIB, 1);
    pm.ApplyChanges(-2);
    pm.CloseDatabase();
  }
  const Outcome r = Check();
  EXPECT_EQ(r.code, 1) << r.out;
  // "not " is a field count of 544501614: the first field's name is cut.
  const std::vector<std::string> lines = LinesStartingWith(r.out, "table 'customer': ");
  ASSERT_EQ(lines.size(), 1u) << r.out;
  // After the 4-byte count, 'm' (109) is taken as the length of the name. That leaves the position
  // at 5 and only 12 - 5 = 7 bytes to read. Decoding stops there, before a tree is looked at, so
  // the counts are all 0.
  EXPECT_EQ(lines[0],
            "table 'customer': 0 trees checked in 0 pages with 0 entries, 0 record pages, 0 "
            "shared BLOB pages, 0 pages of large BLOB values; first inconsistency: the metadata "
            "file cannot be decoded: Cannot read from stream. Position = 5, Stream size = 12, "
            "Block size = 109, Bytes Read = 7 - Native error: 10167");
}

}  // namespace
}  // namespace qvt::tools
