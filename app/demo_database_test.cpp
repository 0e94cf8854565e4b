/*
 * Creates demo databases in a temporary directory and reads them back to see what really reached
 * the file. Rows opens a file in a session of its own and turns each record into one string, so
 * whole tables can be compared with a plain equality. CheckFile goes below the session and
 * examines the file's structure through the page manager.
 */
#include "app/demo_database.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/disk/disk_file_database.h"
#include "engine/disk/table_trees_check.h"
#include "engine/file/disk_page_manager.h"
#include "engine/session/cursor.h"
#include "engine/session/session.h"
#include "testing/session_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

class DemoDatabaseTest : public testing::TQVTSessionEngineFixture {
 protected:
  // CheckFile opens the database by its path, so the fixture is given the factory that works on
  // disk files.
  TQVTFileDatabaseFactory FileFactory() override { return CreateDiskFileDatabaseData; }

  // Every row as one line of its fields' texts, in CustNo order.
  std::vector<std::string> Rows(const std::string& Path) {
    TQVTLocalSession s;
    s.SetDatabaseName("check");
    s.SetDatabaseFileName(Path);
    s.SetConnected(true);
    TQVTCursor c(&s);
    c.SetTableName("customer");
    c.OpenTable();
    const int32_t notes = c.FieldNoByName("Notes");
    std::vector<std::string> rows;
    // Places the cursor ahead of the first record, so that the first grmNext in the loop fetches
    // row one.
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      std::string line;
      for (int32_t f = 0; f < c.FieldDefs().Count(); ++f) {
        // The memo is left out here and read as a stream further down, which puts it at the end of
        // the line.
        if (f == notes) continue;
        TQVTVariant v;
        c.GetFieldValue(f, v);
        // Each value is closed by a bar, so the text before the first bar is the customer number.
        line += (v.IsNull() ? std::string("<null>") : v.AsAnsiString()) + "|";
      }
      // The note, read through its BLOB stream.
      TQVTLocalBLOBStream* stream = c.InternalCreateBlobStream(false, false, notes, bomRead);
      // The string gets its full size first, because Read fills existing memory. Without a stream
      // it stays empty and the read is skipped.
      std::string note(stream != nullptr ? static_cast<size_t>(stream->GetSize()) : 0, '\0');
      if (!note.empty()) stream->Read(note.data(), static_cast<int32_t>(note.size()));
      // Closed before the loop moves on to the next record.
      c.InternalCloseBLOB(notes);
      rows.push_back(line + (note.empty() ? std::string("<no note>") : note));
    }
    return rows;
  }

  // Returns the problems found, one per line; an empty string means the check reported none.
  std::string CheckFile(const std::string& Path) {
    TQVTDiskPageManager pm;
    // Asks for read-only access and no repair, so the check reports on the file as it was written.
    bool readOnly = true, repair = false, multi = false;
    pm.OpenDatabase(Path, TQVTPassword(), readOnly, repair, false, multi);
    const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pm, repair);
    std::string problems;
    for (const std::string& p : report.Problems) problems += p + "\n";
    pm.CloseDatabase();
    return problems;
  }

  testing::TempDir FDir;
};

TEST_F(DemoDatabaseTest, WritesTheCustomerTableTheSameWayEachTime) {
  TQVTDemoDatabaseOptions options;
  options.Rows = 60;
  const std::string a = FDir.File("a.qvt"), b = FDir.File("b.qvt");
  CreateDemoDatabase(a, options);
  CreateDemoDatabase(b, options);
  const std::vector<std::string> rows = Rows(a);
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(Rows(b), rows);
  // Customer numbers 1..60 in order, every company and contact filled in.
  for (size_t i = 0; i < rows.size(); ++i) {
    // Index 0 must start with "1", index 59 with "60".
    EXPECT_EQ(rows[i].substr(0, rows[i].find('|')), std::to_string(i + 1));
    EXPECT_EQ(rows[i].find("|<null>|"), rows[i].rfind("|<null>|")) << "only the note may be null";
  }
  int withNote = 0;
  for (const std::string& row : rows)
    if (row.find("<no note>") == std::string::npos) ++withNote;
  // Three rows in four should carry a note, about 45 of 60, which leaves wide room on both sides
  // of the expected count.
  EXPECT_GT(withNote, 30) << "most rows carry a note";
  EXPECT_LT(withNote, 60) << "some rows have none";
  std::set<std::string> distinct(rows.begin(), rows.end());
  EXPECT_GT(distinct.size(), 50u);
  EXPECT_EQ(CheckFile(a), "");

  options.Seed = 2;
  const std::string c = FDir.File("c.qvt");
  // A third file name is needed, since an existing file is refused.
  CreateDemoDatabase(c, options);
  EXPECT_NE(Rows(c), rows);
}

TEST_F(DemoDatabaseTest, RefusesAnExistingFile) {
  TQVTDemoDatabaseOptions options;
  options.Rows = 1;
  const std::string path = FDir.File("x.qvt");
  CreateDemoDatabase(path, options);
  EXPECT_THROW(CreateDemoDatabase(path, options), std::runtime_error);
  // Reading the file after the refusal shows that it still opens and holds its row.
  EXPECT_EQ(Rows(path).size(), 1u);
}

}  // namespace
}  // namespace qvt
