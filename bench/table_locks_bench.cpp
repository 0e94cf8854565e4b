// Cost of the table lock manager's calls on a database of the default
// geometry (4096-byte pages, 500 sessions), in a directory of its own.
//
//   BM_TableLock/0   a physical ltIS on a table nobody else locks
//   BM_TableLock/1   a physical ltS beside other sessions' ltIS, ltS and
//                    ltSIRW of another handle (the region tests find locked
//                    bytes)
//   BM_TableLock/2   a repeated ltS that the session's list answers (virtual)
//   BM_RecordLock    a record lock beside another session's record lock
//   BM_CommitLocks   AddRWLocksBeforeCommit and ClearTransactionLocks of a
//                    transaction that changed one table
// Counters lock_ns and unlock_ns are the time of one lock call and one
// release call (for BM_CommitLocks: the two commit steps).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_file.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_directory.h"
#include "engine/file/system_files.h"

namespace qvt {
namespace {

using Clock = std::chrono::steady_clock;

// A fresh database with one locks file, removed with its directory.
class TBenchDatabase {
 public:
  TBenchDatabase() {
    char pattern[] = "/tmp/qvt_bench_locks_XXXXXX";
    if (mkdtemp(pattern) != nullptr) FDir = pattern;
    FPath = FDir + "/locks.qvt";
    CreateDatabaseFile(FPath, TQVTPassword{});
    TQVTDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = true;
    pm.OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    TQVTTableLocksFile file(&pm);
    FTablePage = file.CreateFile(kDefaultMaxSessionCount);
    pm.ApplyChanges(kSystemSessionID);
  }
  ~TBenchDatabase() {
    unlink(FPath.c_str());
    rmdir(FDir.c_str());
  }
  const std::string& Path() const { return FPath; }
  int32_t TablePage() const { return FTablePage; }

 private:
  std::string FDir;
  std::string FPath;
  int32_t FTablePage = -1;
};

struct TBenchHandle {
  explicit TBenchHandle(const TBenchDatabase& Database) {
    bool readOnly = false, repair = false, multiUser = true;
    PageManager.OpenDatabase(Database.Path(), TQVTPassword{}, readOnly, repair, false, multiUser);
    Manager = std::make_unique<TQVTDatabaseTableLockManager>(kDefaultMaxSessionCount, &PageManager);
    Table.OpenFile(Database.TablePage());
  }
  TQVTDiskPageManager PageManager;
  std::unique_ptr<TQVTDatabaseTableLockManager> Manager;
  TQVTTableLocksFile Table{&PageManager};
};

double Nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

void Report(benchmark::State& state, double lockNs, double unlockNs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["lock_ns"] = lockNs / n;
  state.counters["unlock_ns"] = unlockNs / n;
}

void BM_TableLock(benchmark::State& state) {
  TBenchDatabase database;
  TBenchHandle own(database), other(database);
  const int mode = static_cast<int>(state.range(0));
  if (mode == 1) {
    for (int32_t s : {3, 250, 499})
      other.Manager->LockTable(s, ltIS, other.Table, 1, 0, false, false);
    other.Manager->LockTable(7, ltS, other.Table, 1, 0, false, false);
    other.Manager->LockTable(8, ltSIRW, other.Table, 1, 0, false, false);
  }
  const TQVTLockType type = mode == 0 ? ltIS : ltS;
  if (mode == 2) own.Manager->LockTable(100, ltS, own.Table, 1, 0, false, false);
  double lockNs = 0, unlockNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool granted = own.Manager->LockTable(100, type, own.Table, 1, 0, false, false);
    const auto t1 = Clock::now();
    const bool released = own.Manager->UnlockTable(100, type, own.Table, false, false);
    const auto t2 = Clock::now();
    if (!granted || !released) state.SkipWithError("lock refused");
    lockNs += Nanos(t1 - t0);
    unlockNs += Nanos(t2 - t1);
  }
  Report(state, lockNs, unlockNs);
}
BENCHMARK(BM_TableLock)->Arg(0)->Arg(1)->Arg(2);

void BM_RecordLock(benchmark::State& state) {
  TBenchDatabase database;
  TBenchHandle own(database), other(database);
  other.Manager->LockRecord(300, other.Table, TQVTPageItemID(9, 1), 1, 0);
  double lockNs = 0, unlockNs = 0;
  const TQVTPageItemID record(9, 2);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool granted = own.Manager->LockRecord(100, own.Table, record, 1, 0);
    const auto t1 = Clock::now();
    const bool released = own.Manager->UnlockRecord(100, own.Table, record);
    const auto t2 = Clock::now();
    if (!granted || !released) state.SkipWithError("record lock refused");
    lockNs += Nanos(t1 - t0);
    unlockNs += Nanos(t2 - t1);
  }
  Report(state, lockNs, unlockNs);
}
BENCHMARK(BM_RecordLock);

void BM_CommitLocks(benchmark::State& state) {
  TBenchDatabase database;
  TBenchHandle own(database);
  double lockNs = 0, unlockNs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    own.Manager->LockTable(100, ltXIRW, own.Table, 1, 0, false, false);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const bool granted = own.Manager->AddRWLocksBeforeCommit(100);
    const auto t1 = Clock::now();
    const bool cleared = own.Manager->ClearTransactionLocks(100);
    const auto t2 = Clock::now();
    if (!granted || !cleared) state.SkipWithError("commit locks refused");
    lockNs += Nanos(t1 - t0);
    unlockNs += Nanos(t2 - t1);
  }
  Report(state, lockNs, unlockNs);
}
BENCHMARK(BM_CommitLocks);

}  // namespace
}  // namespace qvt

BENCHMARK_MAIN();
