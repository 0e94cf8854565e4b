// Speed of a disk table against SQLite, side by side in one run.
//
// One table of QVT_BENCH_ROWS rows (default 1,000,000) of (integer key,
// 20-character text, double) with an index on the key, in a database file of
// 4096-byte pages. Both engines run five phases in this order, each phase one
// transaction committed durably:
//   insert   every row, keys in random order;
//   lookup   100,000 point lookups by key, reading the row;
//   scan     one walk of every row in key order, reading each row;
//   update   100,000 rows found by key get a new double;
//   delete   100,000 rows found by key are deleted.
// Each phase is one benchmark run with manual timing (the phases build on
// each other, so each runs once per program run); the ratios at the end are
// this engine's time over SQLite's (below 1: this engine is faster).
//
// This engine: a TQVTDiskDatabaseData with one single-user session and a
// table cursor over the table object (the one the tests use), records on
// record pages, the key in a B-tree record index. SQLite: a rowid table with
// an index on the key, prepared statements.
//
// Build and run:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQVT_BUILD_BENCH=ON -DQVT_BUILD_TESTS=OFF
//   ninja -C build/bench disk_table_bench
//   build/bench/bench/disk_table_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/disk/disk_database_data.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/page_manager.h"
#include "platform/os/settings.h"
#include "testing/disk_test_engine.h"
#include "testing/table_test_engine.h"

namespace qvt {
namespace {

using Clock = std::chrono::steady_clock;

int64_t Rows() {
  const char* v = std::getenv("QVT_BENCH_ROWS");
  return v != nullptr && std::atoll(v) > 0 ? std::atoll(v) : 1000000;
}
constexpr int64_t kPicks = 100000;
constexpr int kPageSize = 4096;

// The rows: key i holds the text of 20 letters drawn from i and the double i / 7.
std::string TextOf(int64_t Key) {
  std::string s(20, 'a');
  uint64_t x = static_cast<uint64_t>(Key) * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : s) {
    c = static_cast<char>('a' + x % 26);
    x = x * 6364136223846793005ull + 1442695040888963407ull;
  }
  return s;
}

struct TWorkload {
  std::vector<int32_t> InsertOrder;                // a permutation of 0..Rows-1
  std::vector<int32_t> Lookups, Updates, Deletes;  // distinct within each list
  TWorkload() {
    const int64_t n = Rows();
    InsertOrder.resize(static_cast<size_t>(n));
    std::iota(InsertOrder.begin(), InsertOrder.end(), 0);
    std::mt19937_64 rng(42);
    std::shuffle(InsertOrder.begin(), InsertOrder.end(), rng);
    std::vector<int32_t> picks = InsertOrder;
    std::shuffle(picks.begin(), picks.end(), rng);
    const size_t k = static_cast<size_t>(std::min<int64_t>(kPicks, n / 2));
    Lookups.assign(picks.begin(), picks.begin() + static_cast<long>(k));
    Updates.assign(picks.begin(), picks.begin() + static_cast<long>(k));
    Deletes.assign(picks.begin() + static_cast<long>(k), picks.begin() + static_cast<long>(2 * k));
  }
};
const TWorkload& Work() {
  static const TWorkload w;
  return w;
}

// --- this engine -----------------------------------------------------------------------------

struct TOurs {
  std::string Path = bench::RunDir().File("table.qvt");
  TQVTFieldDefs Fields;
  TQVTIndexDefs Indexes;
  std::unique_ptr<TQVTDiskDatabaseData> Db;
  testing::TQVTTestDiskSession Session;
  std::unique_ptr<testing::TQVTTestCursor> Cursor;

  TOurs() {
    TQVTFieldDef* k = Fields.AddCreated();
    k->SetName("K");
    k->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* s = Fields.AddCreated();
    s->SetName("S");
    s->SetFieldDefDataType(aftString, 20);
    TQVTFieldDef* d = Fields.AddCreated();
    d->SetName("D");
    d->SetFieldDefDataType(aftDouble, 0);
    Fields.RecalcFieldOffsets();
    TQVTIndexDef* byKey = Indexes.AddCreated();
    byKey->SetName("ByKey");
    byKey->SetColumnCount(1);
    byKey->Column(0).SetFieldName("K");
    byKey->Column(0).SetMaxIndexedSize(4);
    Db = std::make_unique<TQVTDiskDatabaseData>(Path, "Default");
    Db->SetPageSize(kPageSize);
    Db->CreateDatabase();
    Db->ConnectSession(&Session);
    Cursor = std::make_unique<testing::TQVTTestCursor>(*Db, "t", Session.SessionID());
    Cursor->CreateAndOpen(Fields, Indexes, TQVTConstraintDefs());
    Cursor->SetIndexName("ByKey");
  }
  ~TOurs() {
    Cursor.reset();
    Db->DisconnectSession(&Session);
  }
  std::vector<uint8_t> Record(int64_t Key, double D) const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    WriteRecordInteger(r.data() + Fields.Items(0)->MemoryOffset(), 4, Key);
    const std::string text = TextOf(Key);
    std::memcpy(r.data() + Fields.Items(1)->MemoryOffset(), text.data(), text.size());
    std::memcpy(r.data() + Fields.Items(2)->MemoryOffset(), &D, sizeof D);
    return r;
  }
  void Begin() { Cursor->Transaction = Session.Transaction = true; }
  void Commit() {
    Db->Commit(Session.SessionID(), true);
    Cursor->Transaction = Session.Transaction = false;
  }
  // Stands on the row of Key; false when there is none.
  bool Find(int64_t Key) {
    Cursor->SetKey(Record(Key, 0), 1);
    return Cursor->Table().FindKey(Cursor.get(), scEqual);
  }
};
TOurs* gOurs = nullptr;

double Seconds(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

void BM_Qvt(benchmark::State& state) {
  const int phase = static_cast<int>(state.range(0));
  const TWorkload& w = Work();
  for (auto _ : state) {
    if (phase == 0) {
      delete gOurs;
      gOurs = new TOurs();
    }
    TOurs& o = *gOurs;
    const auto start = Clock::now();
    int64_t checksum = 0;
    switch (phase) {
      case 0:
        o.Begin();
        for (int32_t key : w.InsertOrder)
          if (!o.Cursor->Insert(o.Record(key, key / 7.0))) throw std::runtime_error("insert");
        o.Commit();
        break;
      case 1:
        for (int32_t key : w.Lookups) {
          if (!o.Find(key)) throw std::runtime_error("lookup");
          TQVTTableLock lock(o.Cursor->Table());
          if (o.Cursor->Table().GetRecordBuffer(o.Cursor.get(), grmCurrent) != grrOK)
            throw std::runtime_error("lookup read");
          checksum += o.Cursor->Current()[1];
        }
        break;
      case 2:
        o.Cursor->First();
        while (o.Cursor->GetRecordBuffer(grmNext) == grrOK) checksum += o.Cursor->Current()[1];
        if (checksum == 0) throw std::runtime_error("scan");
        break;
      case 3:
        o.Begin();
        for (int32_t key : w.Updates) {
          if (!o.Find(key)) throw std::runtime_error("update find");
          {
            TQVTTableLock lock(o.Cursor->Table());
            o.Cursor->Table().GetRecordBuffer(o.Cursor.get(), grmCurrent);
          }
          if (!o.Cursor->Update(o.Record(key, key * 3.0))) throw std::runtime_error("update");
        }
        o.Commit();
        break;
      case 4:
        o.Begin();
        for (int32_t key : w.Deletes) {
          if (!o.Find(key)) throw std::runtime_error("delete find");
          {
            TQVTTableLock lock(o.Cursor->Table());
            o.Cursor->Table().GetRecordBuffer(o.Cursor.get(), grmCurrent);
          }
          if (!o.Cursor->Delete()) throw std::runtime_error("delete");
        }
        o.Commit();
        break;
    }
    benchmark::DoNotOptimize(checksum);
    state.SetIterationTime(Seconds(start));
  }
  if (phase == 4) {
    delete gOurs;
    gOurs = nullptr;
  }
}

// --- SQLite ------------------------------------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }
}

struct TTheirs {
  sqlite3* Db = nullptr;
  TTheirs() {
    const std::string path = bench::RunDir().File("table.sqlite");
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec(Db, "PRAGMA page_size=" + std::to_string(kPageSize));
    Exec(Db, "PRAGMA journal_mode=DELETE");
    Exec(Db, "PRAGMA synchronous=FULL");
    Exec(Db,
         bench::SqliteCacheSizePragma(int64_t{TQVTPageManager::kDefaultCacheCapacity} * kPageSize));
    Exec(Db, "CREATE TABLE t(k INTEGER, s TEXT, d REAL)");
    Exec(Db, "CREATE INDEX t_k ON t(k)");
  }
  ~TTheirs() { sqlite3_close(Db); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(Db, sql, -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(Db));
    return st;
  }
};
TTheirs* gTheirs = nullptr;

void Step(sqlite3_stmt* st, int want) {
  if (sqlite3_step(st) != want) throw std::runtime_error("sqlite step");
  sqlite3_reset(st);
}

void BM_SQLite(benchmark::State& state) {
  const int phase = static_cast<int>(state.range(0));
  const TWorkload& w = Work();
  for (auto _ : state) {
    if (phase == 0) {
      delete gTheirs;
      ::unlink(bench::RunDir().File("table.sqlite").c_str());
      gTheirs = new TTheirs();
    }
    TTheirs& t = *gTheirs;
    const auto start = Clock::now();
    int64_t checksum = 0;
    switch (phase) {
      case 0: {
        sqlite3_stmt* st = t.Prepare("INSERT INTO t(k, s, d) VALUES (?, ?, ?)");
        Exec(t.Db, "BEGIN");
        for (int32_t key : w.InsertOrder) {
          const std::string text = TextOf(key);
          sqlite3_bind_int(st, 1, key);
          sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
          sqlite3_bind_double(st, 3, key / 7.0);
          Step(st, SQLITE_DONE);
        }
        Exec(t.Db, "COMMIT");
        sqlite3_finalize(st);
        break;
      }
      case 1: {
        sqlite3_stmt* st = t.Prepare("SELECT k, s, d FROM t WHERE k = ?");
        for (int32_t key : w.Lookups) {
          sqlite3_bind_int(st, 1, key);
          if (sqlite3_step(st) != SQLITE_ROW) throw std::runtime_error("lookup");
          checksum += sqlite3_column_text(st, 1)[0];
          sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        break;
      }
      case 2: {
        sqlite3_stmt* st = t.Prepare("SELECT k, s, d FROM t ORDER BY k");
        while (sqlite3_step(st) == SQLITE_ROW) checksum += sqlite3_column_text(st, 1)[0];
        sqlite3_finalize(st);
        break;
      }
      case 3: {
        sqlite3_stmt* st = t.Prepare("UPDATE t SET d = ? WHERE k = ?");
        Exec(t.Db, "BEGIN");
        for (int32_t key : w.Updates) {
          sqlite3_bind_double(st, 1, key * 3.0);
          sqlite3_bind_int(st, 2, key);
          Step(st, SQLITE_DONE);
        }
        Exec(t.Db, "COMMIT");
        sqlite3_finalize(st);
        break;
      }
      case 4: {
        sqlite3_stmt* st = t.Prepare("DELETE FROM t WHERE k = ?");
        Exec(t.Db, "BEGIN");
        for (int32_t key : w.Deletes) {
          sqlite3_bind_int(st, 1, key);
          Step(st, SQLITE_DONE);
        }
        Exec(t.Db, "COMMIT");
        sqlite3_finalize(st);
        break;
      }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetIterationTime(Seconds(start));
  }
  if (phase == 4) {
    delete gTheirs;
    gTheirs = nullptr;
  }
}

void Phases(benchmark::internal::Benchmark* b) {
  for (int phase = 0; phase < 5; ++phase) b->Arg(phase);
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Qvt)->Apply(Phases);
BENCHMARK(BM_SQLite)->Apply(Phases);

const bool kComparison = [] {
  bench::Compared("work",
                  std::to_string(Rows()) +
                      " rows of (integer key, 20-character text, double), an index on the key; "
                      "phases 0 insert (random key order), 1 100,000 lookups, 2 ordered scan, "
                      "3 100,000 updates, 4 100,000 deletes, each one transaction",
                  "the same rows, table and index (a rowid table with an index on k), the same "
                  "statements' work through prepared statements");
  bench::Compared("durability",
                  "Commit with flushing: journaled, fdatasync at each step (SyncOnCommit)",
                  "journal_mode=DELETE, synchronous=FULL");
  bench::Compared("page size", "4096", "4096");
  bench::Compared("cache",
                  std::to_string(TQVTPageManager::kDefaultCacheCapacity) +
                      " pages (the default page cache), changed pages held until the commit",
                  "cache_size of the same bytes");
  const char* names[] = {"insert", "lookup", "scan", "update", "delete"};
  for (int phase = 0; phase < 5; ++phase)
    bench::AddRatio(std::string(names[phase]) + " qvt / SQLite", "BM_Qvt/" + std::to_string(phase),
                    "BM_SQLite/" + std::to_string(phase));
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
