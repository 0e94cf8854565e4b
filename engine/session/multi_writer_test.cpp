// Several writer processes on one multi-user database file: each on a table
// of its own, and all on one table writing distinct records. Afterwards every
// row is there once, auto-increment values are distinct, and the file checks
// clean.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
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

// Forks real writer processes, so that the file is shared between processes and not just between
// threads of one. Each test builds its tables in a single-user session, empties the registry and
// lets RunWriters start one child per entry of its list; a child runs Writer and reports through
// its exit code. The parent waits for the children before it reads the rows back and checks the
// file. The pair (WRITER, N) names a row whatever ID it was given, which keeps lost rows, doubled
// rows and repeated IDs apart.
constexpr int kWriters = 4;
constexpr int kTransactions = 1000;
// Each writer adds 1000 * 3 = 3000 rows with N from 0 to 2999, so four writers on one table leave
// 12000.
constexpr int kInsertsPerTx = 3;

class MultiWriterTest : public testing::TQVTSessionEngineFixture {
 protected:
  TQVTFileDatabaseFactory FileFactory() override { return CreateDiskFileDatabaseData; }

  std::unique_ptr<TQVTLocalSession> Session(bool MultiUser) {
    auto s = std::make_unique<TQVTLocalSession>();
    s->SetDatabaseName("Writers");
    s->SetDatabaseFileName(FPath);
    s->SetMultiUser(MultiUser);
    return s;
  }

  // Tables (ID auto-increment, WRITER integer, N integer) with an index on
  // ID, one per name.
  void MakeDatabase(const std::vector<std::string>& Tables) {
    auto s = Session(false);
    s->CreateDatabase();
    s->SetConnected(true);
    TQVTFieldDefs fields;
    const std::pair<const char*, TQVTAdvancedFieldType> columns[] = {
        {"ID", aftAutoInc}, {"WRITER", aftInteger}, {"N", aftInteger}};
    for (const auto& [name, type] : columns) {
      TQVTFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, 0);
    }
    fields.RecalcFieldOffsets();
    TQVTIndexDefs indexes;
    TQVTIndexDef* byId = indexes.AddCreated();
    byId->SetName("ById");
    byId->SetColumnCount(1);
    byId->Column(0).SetFieldName("ID");
    for (const std::string& table : Tables) {
      TQVTCursor c(s.get());
      c.SetTableName(table);
      c.CreateTable(fields, indexes, TQVTConstraintDefs());
    }
  }

  // The body of one writer process: kTransactions transactions of
  // kInsertsPerTx rows (WRITER, N) into Table, committed with flushing.
  int Writer(const std::string& Table, int WriterNo) {
    auto s = Session(true);
    s->SetConnected(true);
    TQVTCursor c(s.get());
    c.SetTableName(Table);
    c.OpenTable();
    TQVTVariant writer, n;
    writer.SetAsInteger(WriterNo);
    // Runs on across transactions: transaction t writes N from 3t to 3t + 2, so the last one (t =
    // 999) writes 2997 to 2999.
    int next = 0;
    for (int t = 0; t < kTransactions; ++t) {
      s->StartTransaction();
      for (int i = 0; i < kInsertsPerTx; ++i) {
        c.InternalInitRecord(c.CurrentRecordBuffer(), true);
        n.SetAsInteger(next++);
        c.SetFieldValue(1, writer);
        c.SetFieldValue(2, n);
        // Field 0 is left unset so that ID is generated. Returning 3 here leaves the transaction
        // open, and the session's destructor then rolls it back.
        if (!c.TableData()->EditRecord(&c, TQVTEditKind::Insert)) return 3;
      }
      s->Commit(true);
    }
    c.CloseTable();
    s->SetConnected(false);
    return 0;
  }

  // Starts the writers together (each waits until the start pipe closes)
  // and waits for them; answers their exit codes.
  std::vector<int> RunWriters(const std::vector<std::string>& TableOfWriter) {
    int go[2];
    if (pipe(go) != 0) return {};
    std::vector<pid_t> pids;
    for (size_t w = 0; w < TableOfWriter.size(); ++w) {
      const pid_t pid = fork();
      if (pid == 0) {
        // A read sees end of file only when every write end is closed, so a child must give up its
        // inherited copy or it would wait for itself.
        close(go[1]);
        char c;
        // Zero bytes means the pipe has closed and the writer may start; 1 is only a placeholder
        // that Writer's result or the 2 below replaces.
        int code = read(go[0], &c, 1) == 0 ? 1 : 90;
        if (code == 1) try {
            code = Writer(TableOfWriter[w], static_cast<int>(w));
          } catch (const std::exception& Error) {
            std::fprintf(stderr, "writer %zu: %s\n", w, Error.what());
            code = 2;
          }
        // Leaves at once, so the child neither goes on with the parent's test nor runs its exit
        // handlers.
        _exit(code);
      }
      pids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    std::vector<int> codes;
    for (pid_t pid : pids) {
      int status = 0;
      // A failed fork stored -1, which must not reach waitpid, where it would mean any child. A
      // writer killed by a signal also gives -1.
      const bool exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
      codes.push_back(exited ? WEXITSTATUS(status) : -1);
    }
    return codes;
  }

  // (WRITER, N) -> ID of every row of Table.
  std::map<std::pair<int, int>, int64_t> Rows(const std::string& Table) {
    auto s = Session(false);
    s->SetConnected(true);
    TQVTCursor c(s.get());
    c.SetTableName(Table);
    c.OpenTable();
    std::map<std::pair<int, int>, int64_t> rows;
    TQVTVariant id, writer, n;
    c.InternalFirst();
    // Anything but grrOK ends the loop, so a read that fails early shows up as missing rows.
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      c.GetFieldValue(0, id);
      c.GetFieldValue(1, writer);
      c.GetFieldValue(2, n);
      const auto key = std::make_pair(writer.AsInteger(), n.AsInteger());
      EXPECT_TRUE(rows.emplace(key, id.AsInt64()).second)
          << "row " << key.first << "/" << key.second << " twice";
    }
    return rows;
  }

  std::string CheckFile() {
    TQVTDiskPageManager pm;
    bool readOnly = true, repair = false, multi = false;
    pm.OpenDatabase(FPath, TQVTPassword(), readOnly, repair, false, multi);
    const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pm, repair);
    std::string problems;
    for (const std::string& p : report.Problems) problems += p + "\n";
    pm.CloseDatabase();
    return problems;
  }

  void ExpectAllRows(const std::string& Table, const std::vector<int>& Writers) {
    const auto rows = Rows(Table);
    EXPECT_EQ(rows.size(), Writers.size() * kTransactions * kInsertsPerTx) << Table;
    std::set<int64_t> ids;
    for (const auto& [key, id] : rows) ids.insert(id);
    EXPECT_EQ(ids.size(), rows.size()) << "auto-increment values repeat in " << Table;
    // Stops at the first missing row, so that a lost writer gives one message and not 3000.
    for (int w : Writers)
      for (int n = 0; n < kTransactions * kInsertsPerTx; ++n)
        if (rows.count({w, n}) == 0) {
          ADD_FAILURE() << Table << ": row " << w << "/" << n << " is missing";
          return;
        }
  }

  testing::TempDir FDir;
  // Must be declared after FDir, whose File method its initialiser calls.
  std::string FPath = FDir.File("writers.qvt");
};

TEST_F(MultiWriterTest, WritersOnTablesOfTheirOwnLoseNothing) {
  const std::vector<std::string> tables = {"t0", "t1", "t2", "t3"};
  MakeDatabase(tables);
  DatabaseDataRegistry().Clear();  // the children open the file afresh
  // Run again by hand once the registry is empty, and before the fork, so that the children
  // inherit what it sets up.
  SetUp();
  EXPECT_EQ(RunWriters(tables), std::vector<int>(kWriters, 0));
  for (int w = 0; w < kWriters; ++w) ExpectAllRows(tables[static_cast<size_t>(w)], {w});
  EXPECT_EQ(CheckFile(), "");
}

TEST_F(MultiWriterTest, WritersOnOneTableLoseNothing) {
  MakeDatabase({"shared"});
  DatabaseDataRegistry().Clear();
  SetUp();
  EXPECT_EQ(RunWriters(std::vector<std::string>(kWriters, "shared")),
            std::vector<int>(kWriters, 0));
  ExpectAllRows("shared", {0, 1, 2, 3});
  EXPECT_EQ(CheckFile(), "");
}

}  // namespace
}  // namespace qvt
