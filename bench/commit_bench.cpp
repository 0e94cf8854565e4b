// Commit latency through the rollback journal, against SQLite with a
// rollback journal too (journal_mode=DELETE).
//
//   Small: one transaction changes one 4096-byte page of a 200-page file and
//          commits; SQLite updates one row of 3000 bytes (one leaf page) in
//          autocommit.
//   Large: one transaction changes 2000 pages (8 MB) and commits; SQLite
//          updates 2000 such rows in one transaction.
// Arg 1: flushing (SyncOnCommit on; SQLite synchronous=FULL). Arg 0: no
// flush (SyncOnCommit off; synchronous=OFF).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

// Compares the time to make changed pages durable through the engine's rollback journal with the
// same amount of work in SQLite. TOurFile and TSqliteFile each create and populate a database up
// front, so the loops only modify existing data and commit. For the engine, flushing follows a
// global setting that TSyncSetting switches for the length of a run; for SQLite it is chosen when
// the file is opened. Each benchmark takes that choice as its argument.
constexpr uint16_t kPageSize = 4096;
constexpr int32_t kSmallFilePages = 200;
constexpr int32_t kLargePages = 2000;
// Two such rows need 6000 bytes and cannot share a 4096-byte page, so changing one row changes one
// leaf page.
constexpr int kRowBytes = 3000;

std::string BenchFile(const std::string& name) { return bench::RunDir().File(name); }

// A database whose pages are allocated and committed once.
struct TOurFile {
  TQVTDiskPageManager Manager;
  std::vector<int32_t> Pages;
  std::string Path;

  TOurFile(const std::string& name, int32_t count) : Path(BenchFile(name)) {
    Manager.CreateAndOpenDatabase(Path, TQVTPassword{}, kPageSize, 8);
    for (int32_t i = 0; i < count; ++i) {
      // The page reference lives for one pass of the loop; only the page number is kept, and
      // Change uses it to fetch the page again.
      TQVTPageRef page = TQVTPageRef::Add(Manager, 0, ptTableRecord);
      Pages.push_back(page->PageNo());
    }
    // Commits the new pages, so the benchmark loops change existing pages instead of allocating
    // them.
    Manager.ApplyChanges(0);
  }
  ~TOurFile() {
    // The database is closed before its file is unlinked.
    Manager.CloseDatabase();
    ::unlink(Path.c_str());
  }
  // Overwrites the whole data area of one page with a single byte value. Nothing reaches a commit
  // until the caller runs ApplyChanges.
  void Change(int32_t pageNo, uint8_t fill) {
    TQVTPageRef page = TQVTPageRef::Get(Manager, 0, pageNo, ptTableRecord, false);
    std::memset(page->PageData(), fill, page->PageDataSize());
    // Marks the page as changed, since writing through the raw data pointer cannot do so by
    // itself.
    page->SetIsDirty(true);
  }
};

// Owns a SQLite database filled with rows of fixed size and one prepared UPDATE. Update commits on
// its own in autocommit mode, or joins a transaction the caller has opened through Exec.
class TSqliteFile {
 public:
  TSqliteFile(const std::string& name, int rows, bool sync) : FPath(BenchFile(name)) {
    if (sqlite3_open(FPath.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite open");
    // Comes before the table is created, because the page size is fixed once the database has
    // content.
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=DELETE");
    Exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(bench::SqliteCacheSizePragma(int64_t{64} << 20));
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
    // Loading all rows in one transaction avoids a commit for each of them.
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES(?, zeroblob(?))");
    for (int i = 0; i < rows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, kRowBytes);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    // Prepared once, after the table exists, so the timed loops do not pay for parsing SQL.
    FUpdate = Prepare("UPDATE t SET v=? WHERE id=?");
    FRow.assign(kRowBytes, 0);
  }
  ~TSqliteFile() {
    // The statement must be finalized first; sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(FUpdate);
    sqlite3_close(FDb);
    ::unlink(FPath.c_str());
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  void Update(int id, uint8_t fill) {
    std::memset(FRow.data(), fill, FRow.size());
    // SQLite reads the row from FRow without a copy. The buffer stays unchanged until the next
    // Update, by which time the statement has been reset.
    sqlite3_bind_blob(FUpdate, 1, FRow.data(), kRowBytes, SQLITE_STATIC);
    sqlite3_bind_int(FUpdate, 2, id);
    if (sqlite3_step(FUpdate) != SQLITE_DONE) throw std::runtime_error("sqlite update");
    // Ends this execution, so the next call may bind new values.
    sqlite3_reset(FUpdate);
  }

 private:
  // The caller owns the returned statement and has to finalize it. A failure throws, so the result
  // needs no check.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
    return statement;
  }
  std::string FPath;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
  std::vector<uint8_t> FRow;
};

// Sets the global flush option for a scope and restores the earlier value on exit, also when an
// exception ends the run.
class TSyncSetting {
 public:
  explicit TSyncSetting(bool on) : FSaved(Settings().SyncOnCommit) { Settings().SyncOnCommit = on; }
  ~TSyncSetting() { Settings().SyncOnCommit = FSaved; }

 private:
  bool FSaved;
};

void BM_OurSmallCommit(benchmark::State& state) {
  // Declared before the file, so the setting is in force while the file is populated and is
  // restored only after the file is closed.
  TSyncSetting sync(state.range(0) != 0);
  TOurFile file("small.qvt", kSmallFilePages);
  uint8_t fill = 0;
  size_t next = 0;
  for (auto _ : state) {
    // Cycles through the 200 pages while the fill byte wraps at 256. A page revisited after 200
    // commits gets a different byte, for example 1 and then 201, so its content really changes.
    file.Change(file.Pages[next++ % file.Pages.size()], ++fill);
    file.Manager.ApplyChanges(0);
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time is reported because a commit spends much of its time waiting for the disk, which CPU
// time would miss.
BENCHMARK(BM_OurSmallCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SqliteSmallCommit(benchmark::State& state) {
  TSqliteFile file("small.sqlite", kSmallFilePages, state.range(0) != 0);
  uint8_t fill = 0;
  int next = 0;
  // Without an open transaction each update commits by itself, so one iteration is one commit.
  for (auto _ : state) file.Update(next++ % kSmallFilePages, ++fill);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteSmallCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OurLargeCommit(benchmark::State& state) {
  TSyncSetting sync(state.range(0) != 0);
  TOurFile file("large.qvt", kLargePages);
  uint8_t fill = 0;
  for (auto _ : state) {
    // One new fill byte per iteration makes all 2000 pages differ from what the last commit
    // stored.
    ++fill;
    for (int32_t pageNo : file.Pages) file.Change(pageNo, fill);
    file.Manager.ApplyChanges(0);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kLargePages} * kPageSize);
}
BENCHMARK(BM_OurLargeCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteLargeCommit(benchmark::State& state) {
  TSqliteFile file("large.sqlite", kLargePages, state.range(0) != 0);
  uint8_t fill = 0;
  for (auto _ : state) {
    ++fill;
    // The explicit transaction turns the 2000 updates into a single commit, matching the one
    // ApplyChanges on the other side.
    file.Exec("BEGIN");
    for (int id = 0; id < kLargePages; ++id) file.Update(id, fill);
    file.Exec("COMMIT");
  }
  // Counts whole pages as the engine's benchmark does, 2000 * 4096 = 8,192,000 bytes, although the
  // rows themselves hold 6,000,000.
  state.SetBytesProcessed(state.iterations() * int64_t{kLargePages} * kPageSize);
}
BENCHMARK(BM_SqliteLargeCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Initialized before main, which is how the descriptions and ratios are registered ahead of the
// run.
const bool kComparison = [] {
  bench::SetSides("qvt:", "SQLite:");
  bench::Compared("work",
                  "pages changed through the page cache (no records, no B-tree): 1 page per "
                  "small commit, 2000 per large one; the time includes changing the pages",
                  "UPDATE of 3000-byte rows by rowid in a table B-tree: 1 row (one leaf page) "
                  "per autocommit, 2000 rows in one transaction");
  bench::Compared("journal",
                  "<db>-journal kept between commits, pre-images of the changed pages and the "
                  "header; invalidated by zeroing its two header slots",
                  "journal_mode=DELETE: <db>-journal created per commit and deleted");
  bench::Compared("durability",
                  "arg 1: SyncOnCommit, three fdatasync per commit (records with their seal, "
                  "database, invalidated journal): all flushed before the call returns; "
                  "arg 0: none",
                  "arg 1: synchronous=FULL, journal synced before and after its header, database "
                  "synced, the journal's deletion not synced; arg 0: synchronous=OFF, none");
  bench::Compared("layout", "pages at 380 + n * 4096: each spans two 4 KiB blocks of the file",
                  "pages at n * 4096, block-aligned");
  bench::Compared("cache", "changed pages held until the commit", "cache_size 64 MiB");
  // Pairs runs with the same flush argument, so a flushing commit is never set against one without
  // flushing.
  for (const std::string arg : {"0", "1"}) {
    bench::AddRatio("small commit/" + arg, "BM_OurSmallCommit/" + arg,
                    "BM_SqliteSmallCommit/" + arg);
    bench::AddRatio("large commit/" + arg, "BM_OurLargeCommit/" + arg,
                    "BM_SqliteLargeCommit/" + arg);
  }
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
