// Several writer processes on one database file, against SQLite in WAL mode,
// side by side in one run.
//
// P writer processes (P = 1, 2, 4, 8) start together on one file and each
// runs QVT_BENCH_TX transactions (default 2,000) of 50 inserts, durable at
// commit. Two shapes:
//   0  tables   each writer inserts into a table of its own;
//   1  records  all writers insert distinct records into one table.
// A row is (WRITER integer, N integer, TEXT 20 characters) with an index on
// (WRITER, N). Each run starts from a new file holding the empty tables.
//
// This engine: one engine session per process in multi-user mode, a cursor
// on the table, each transaction StartTransaction, 50 inserts, Commit with
// flushing (SyncOnCommit on: journal and file flushed at commit). SQLite:
// one connection per process, journal_mode=WAL, synchronous=FULL, a busy
// timeout of 60 s, each transaction BEGIN IMMEDIATE, 50 prepared inserts,
// COMMIT (busy answers are retried).
//
// The time of a run is the wall time from the start signal until the last
// writer has finished; the counter tx_per_s is the aggregate rate. The
// ratios are this engine's time over SQLite's for the same work (0.5 means
// twice SQLite's aggregate rate).
//
// Build and run:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQVT_BUILD_BENCH=ON -DQVT_BUILD_TESTS=OFF
//   ninja -C build/bench multi_writer_bench
//   build/bench/bench/multi_writer_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/disk/disk_file_database.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

using Clock = std::chrono::steady_clock;

int Transactions() {
  const char* v = std::getenv("QVT_BENCH_TX");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 2000;
}
constexpr int kInsertsPerTx = 50;
constexpr int kMaxWriters = 8;

std::string TableName(int Shape, int Writer) {
  return Shape == 0 ? "w" + std::to_string(Writer) : std::string("shared");
}

std::string RowText(int Writer, int N) {
  std::string text(20, 'a');
  unsigned v = static_cast<unsigned>(Writer * 1000003 + N);
  for (char& c : text) {
    c = static_cast<char>('a' + v % 26);
    v = v * 1103515245u + 12345u;
  }
  return text;
}

// Starts Writers children that wait for a start signal, run Body(writer) and
// exit with its answer; returns the seconds from the signal until the last
// has exited. Throws when a child failed.
double RunWriters(int Writers, const std::function<int(int)>& Body) {
  int go[2];
  if (pipe(go) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> children;
  for (int w = 0; w < Writers; ++w) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(90);  // the parent closes the pipe to start
      int code = 1;
      try {
        code = Body(w);
      } catch (const std::exception& Error) {
        std::fprintf(stderr, "writer %d: %s\n", w, Error.what());
        code = 2;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // Give every child time to reach its read.
  usleep(100000);
  const Clock::time_point start = Clock::now();
  close(go[1]);
  bool failed = false;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      failed = true;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) throw std::runtime_error("a writer failed");
  return seconds;
}

// --- this engine ---

std::unique_ptr<TQVTLocalSession> Session(const std::string& Path, bool MultiUser) {
  auto s = std::make_unique<TQVTLocalSession>();
  s->SetDatabaseName("writers");
  s->SetDatabaseFileName(Path);
  s->SetMultiUser(MultiUser);
  return s;
}

void RowDefs(TQVTFieldDefs& Fields, TQVTIndexDefs& Indexes) {
  const struct {
    const char* Name;
    TQVTAdvancedFieldType Type;
    int32_t Size;
  } columns[] = {{"WRITER", aftInteger, 0}, {"N", aftInteger, 0}, {"TEXT", aftString, 20}};
  for (const auto& column : columns) {
    TQVTFieldDef* f = Fields.AddCreated();
    f->SetName(column.Name);
    f->SetFieldDefDataType(column.Type, column.Size);
  }
  Fields.RecalcFieldOffsets();
  TQVTIndexDef* index = Indexes.AddCreated();
  index->SetName("ByWriter");
  index->SetColumnCount(2);
  index->Column(0).SetFieldName("WRITER");
  index->Column(1).SetFieldName("N");
}

void CreateOurs(const std::string& Path, int Shape, int Writers) {
  std::remove(Path.c_str());
  auto s = Session(Path, false);
  s->CreateDatabase();
  s->SetConnected(true);
  TQVTFieldDefs fields;
  TQVTIndexDefs indexes;
  RowDefs(fields, indexes);
  for (int w = 0; w < (Shape == 0 ? Writers : 1); ++w) {
    TQVTCursor c(s.get());
    c.SetTableName(TableName(Shape, w));
    c.CreateTable(fields, indexes, TQVTConstraintDefs());
  }
  s->SetConnected(false);
}

int OurWriter(const std::string& Path, int Shape, int Writer) {
  auto s = Session(Path, true);
  s->SetConnected(true);
  TQVTCursor c(s.get());
  c.SetTableName(TableName(Shape, Writer));
  c.OpenTable();
  TQVTVariant writer, n, text;
  writer.SetAsInteger(Writer);
  int next = 0;
  for (int t = 0; t < Transactions(); ++t) {
    s->StartTransaction();
    for (int i = 0; i < kInsertsPerTx; ++i, ++next) {
      c.InternalInitRecord(c.CurrentRecordBuffer(), true);
      n.SetAsInteger(next);
      text.SetAsAnsiString(RowText(Writer, next));
      c.SetFieldValue(0, writer);
      c.SetFieldValue(1, n);
      c.SetFieldValue(2, text);
      if (!c.TableData()->EditRecord(&c, TQVTEditKind::Insert)) return 3;
    }
    s->Commit(true);
  }
  c.CloseTable();
  s->SetConnected(false);
  return 0;
}

void BM_Ours(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  const int shape = static_cast<int>(state.range(1));
  DatabaseDataRegistry().RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);
  const std::string path = bench::RunDir().File("ours.qvt");
  for (auto _ : state) {
    CreateOurs(path, shape, writers);
    double seconds = 0;
    try {
      seconds = RunWriters(writers, [&](int Writer) { return OurWriter(path, shape, Writer); });
    } catch (const std::exception& Error) {
      state.SkipWithError(Error.what());
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["tx_per_s"] = writers * Transactions() / seconds;
  }
}

// --- SQLite ---

void Exec(sqlite3* Db, const char* Sql) {
  char* error = nullptr;
  for (;;) {
    const int rc = sqlite3_exec(Db, Sql, nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return;
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    error = nullptr;
    if (rc != SQLITE_BUSY) throw std::runtime_error(std::string(Sql) + ": " + message);
  }
}

sqlite3* OpenSQLite(const std::string& Path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(Path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  sqlite3_busy_timeout(db, 60000);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "PRAGMA page_size=4096");
  return db;
}

void CreateSQLite(const std::string& Path, int Shape, int Writers) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((Path + suffix).c_str());
  sqlite3* db = OpenSQLite(Path);
  for (int w = 0; w < (Shape == 0 ? Writers : 1); ++w) {
    const std::string name = TableName(Shape, w);
    Exec(db, ("CREATE TABLE " + name + " (writer INTEGER, n INTEGER, text TEXT)").c_str());
    Exec(db, ("CREATE INDEX " + name + "_by_writer ON " + name + " (writer, n)").c_str());
  }
  sqlite3_close(db);
}

int SQLiteWriter(const std::string& Path, int Shape, int Writer) {
  sqlite3* db = OpenSQLite(Path);
  sqlite3_stmt* insert = nullptr;
  const std::string sql = "INSERT INTO " + TableName(Shape, Writer) + " VALUES (?, ?, ?)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) return 4;
  int next = 0;
  for (int t = 0; t < Transactions(); ++t) {
    Exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kInsertsPerTx; ++i, ++next) {
      const std::string text = RowText(Writer, next);
      sqlite3_bind_int(insert, 1, Writer);
      sqlite3_bind_int(insert, 2, next);
      sqlite3_bind_text(insert, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) return 5;
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return 0;
}

void BM_SQLite(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  const int shape = static_cast<int>(state.range(1));
  const std::string path = bench::RunDir().File("sqlite.db");
  for (auto _ : state) {
    CreateSQLite(path, shape, writers);
    double seconds = 0;
    try {
      seconds = RunWriters(writers, [&](int Writer) { return SQLiteWriter(path, shape, Writer); });
    } catch (const std::exception& Error) {
      state.SkipWithError(Error.what());
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["tx_per_s"] = writers * Transactions() / seconds;
  }
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1})
    for (int writers = 1; writers <= kMaxWriters; writers *= 2) b->Args({writers, shape});
  b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Ours)->Apply(Shapes);
BENCHMARK(BM_SQLite)->Apply(Shapes);

const bool kRatios = [] {
  for (int shape : {0, 1})
    for (int writers = 1; writers <= kMaxWriters; writers *= 2) {
      const std::string run = std::to_string(writers) + "/" + std::to_string(shape);
      bench::AddRatio(std::string(shape == 0 ? "tables" : "records") +
                          ", P=" + std::to_string(writers) + ": ours / SQLite",
                      "BM_Ours/" + run, "BM_SQLite/" + run);
    }
  bench::Compared("durability", "journal and file flushed at each commit (SyncOnCommit)",
                  "WAL, synchronous=FULL");
  bench::Compared("concurrency", "multi-user mode, table and record locks",
                  "BEGIN IMMEDIATE, busy timeout 60 s");
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
