// BLOB values of a disk table: write and read throughput of 1 MiB values
// against SQLite BLOBs in the same run, and the cost of reading many small
// values under every compression algorithm and mode.
//
// Large values: 64 values of 1 MiB (half text-like, half random bytes), each
// side writes each value in a transaction of its own committed durably, then
// reads every value whole. (One transaction of all 64 MiB is left out: past
// the page cache's capacity the disk page manager's spill and journal paths
// flush per page, which measures them, not the BLOB storage.) This engine stores them uncompressed
// (algorithm 0) or with zlib at mode 6 (algorithm 1), 256 KiB blocks; SQLite stores the raw bytes
// in a BLOB column of a rowid table (it has no compression).
//
// Small values: a table of 10,000 records holding a 100-byte value each
// (text-like) per algorithm and mode; the run reads every value through the
// table's BLOB stream (record walk included). BM_SmallDecode decodes the same
// 10,000 compressed values with the codec alone. The ratios at the end give
// each codec's time over zlib's at the same mode.
//
//   build/bench/bench/blob_bench --benchmark_filter='Large'
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/compress/compression.h"
#include "engine/disk/disk_database_data.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/page_manager.h"
#include "testing/disk_test_engine.h"
#include "testing/table_test_engine.h"

namespace qvt {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Measures how fast BLOB values move in and out of a disk table, next to SQLite for 1 MiB values
// and across compression algorithms and modes for 100-byte ones. TOurs owns one temporary database
// and gives the benchmarks a begin, insert, commit and read-all path over it. The large-value runs
// come in pairs: the write run leaves its database in a function-level static and the read run
// after it scans that database, so registration order matters. Value makes the data from a seed,
// so both engines store the same bytes. Runs are timed by hand, which keeps database creation out
// of the figures.
constexpr int kLargeCount = 64;
constexpr size_t kLargeSize = size_t{1} << 20;
constexpr int kSmallCount = 10000;
constexpr size_t kSmallSize = 100;
constexpr int32_t kData = 1;

// The clock is steady, so a change of the system time during a run cannot distort or negate the
// result. The value goes straight to SetIterationTime, which expects seconds.
double Seconds(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

// Text-like bytes, with random bytes in the second half when Mixed.
Bytes Value(size_t Size, uint32_t Seed, bool Mixed) {
  // The trailing blanks are part of the words, so the output reads as running text without
  // separate separators.
  static const char* kWords[] = {"record ", "value ", "table ", "of ",     "the ",
                                 "page ",   "index ", "field ", "stored ", "and "};
  Bytes b;
  b.reserve(Size);
  // Unsigned arithmetic wraps, and the multiplier spreads neighbouring seeds far apart: seed 0
  // starts at 7, seed 1 at 2654435768.
  uint32_t x = Seed * 2654435761u + 7;
  while (b.size() < Size) {
    x = x * 1103515245u + 12345u;
    // From the midpoint on, each step yields one random byte. For 1 MiB that is the last 524,288
    // bytes, which leaves a compressor only the first half to shrink.
    if (Mixed && b.size() >= Size / 2) {
      b.push_back(static_cast<uint8_t>(x >> 24));
      continue;
    }
    // The higher bits choose the word because the low bits of such a generator repeat quickly.
    // Seed 0 gives x = 3429651764, then 52332, then index 2, "table ". The size test cuts the last
    // word short, so the result has exactly Size bytes.
    for (const char* c = kWords[(x >> 16) % 10]; *c != '\0' && b.size() < Size; ++c)
      b.push_back(static_cast<uint8_t>(*c));
  }
  return b;
}

// --- this engine -----------------------------------------------------------------------------

struct TOurs {
  std::string Path;
  TQVTFieldDefs Fields;
  // Cursor is built on Db and on the session's ID, so it is declared after both and would be
  // destroyed before them if the constructor threw.
  std::unique_ptr<TQVTDiskDatabaseData> Db;
  testing::TQVTTestDiskSession Session;
  std::unique_ptr<testing::TQVTTestCursor> Cursor;

  TOurs(const std::string& Name, TQVTCompressionAlgorithm Algorithm, uint8_t Mode,
        int32_t BlockSize, bool Exclusive = false)
      : Path(bench::RunDir().File(Name)) {
    // Set before ConnectSession receives the session, so the database sees the chosen sharing mode
    // from the start.
    Session.FExclusive = Exclusive;
    // Clears a file left by an earlier run of the same name; a missing file only makes remove
    // return an error, which is ignored.
    std::remove(Path.c_str());
    TQVTFieldDef* k = Fields.AddCreated();
    k->SetName("K");
    k->SetFieldDefDataType(aftInteger, 0);
    // The second definition has index 1, which is what kData refers to; adding a field before it
    // would shift that index.
    TQVTFieldDef* v = Fields.AddCreated();
    v->SetName("V");
    v->SetFieldDefDataType(aftBlob, 0);
    v->SetBLOBCompressionAlgorithm(Algorithm);
    v->SetBLOBCompressionMode(Mode);
    v->SetBLOBBlockSize(BlockSize);
    // Has to follow the last change to the definitions, since Insert relies on the resulting
    // offsets and record buffer size.
    Fields.RecalcFieldOffsets();
    Db = std::make_unique<TQVTDiskDatabaseData>(Path, "Default");
    // Chosen before the file is created, and equal to the page size set on the SQLite side.
    Db->SetPageSize(4096);
    Db->CreateDatabase();
    Db->ConnectSession(&Session);
    Cursor = std::make_unique<testing::TQVTTestCursor>(*Db, "t", Session.SessionID());
    Cursor->CreateAndOpen(Fields, TQVTIndexDefs(), TQVTConstraintDefs());
  }
  ~TOurs() {
    // The cursor refers to the database, so it goes first. The session is disconnected while the
    // database object still exists, and the file is removed only after that object is gone.
    Cursor.reset();
    Db->FreeAllTableData();
    Db->DisconnectSession(&Session);
    Db.reset();
    std::remove(Path.c_str());
  }
  // Cursor and session each carry a transaction flag, and the two must agree. Begin only raises
  // them; the database itself is first called upon by the inserts.
  void Begin() { Cursor->Transaction = Session.Transaction = true; }
  void Commit() {
    // The flags drop only after the commit has returned, so an exception from it leaves them
    // raised.
    Db->Commit(Session.SessionID(), true);
    Cursor->Transaction = Session.Transaction = false;
  }
  // Stores one record in a fixed order: fill the buffer, write the value to a BLOB stream, put
  // that stream's field into the buffer, then insert the buffer. Callers wrap it in Begin and
  // Commit, which lets one transaction hold a single value or all 10,000.
  void Insert(int32_t Key, const Bytes& Data) {
    testing::TQVTTestCursor& c = *Cursor;
    uint8_t* b = c.CursorFields().CurrentRecordBuffer;
    // The buffer is reused between inserts, so it is cleared to keep bytes of the previous record
    // out of this one.
    std::memset(b, 0, static_cast<size_t>(Fields.GetMemoryRecordBufferSize()));
    SetFieldNull(b, kData, true);
    WriteRecordInteger(b + Fields.Items(0)->MemoryOffset(), 4, Key);
    // The stream stays alive until the function returns, which is after the record that takes its
    // field from it has been inserted.
    std::unique_ptr<TQVTStream> s = c.Table().InternalCreateBlobStream(&c, true, kData, bomWrite);
    s->Write(Data.data(), static_cast<int32_t>(Data.size()));
    c.Table().WriteBLOBFieldToRecordBuffer(&c, kData, s.get());
    // A refused insert ends the run instead of passing as a fast one.
    if (!c.Table().EditRecord(&c, TQVTEditKind::Insert)) throw std::runtime_error("insert");
  }
  // Reads every value; answers the bytes read.
  int64_t ReadAll(Bytes& Into) {
    testing::TQVTTestCursor& c = *Cursor;
    int64_t total = 0;
    c.First();
    // Walks the records in the cursor's order. Callers compare the returned total with count times
    // size, so a skipped or repeated record fails the benchmark.
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      std::unique_ptr<TQVTStream> s = c.Table().InternalCreateBlobStream(&c, false, kData, bomRead);
      const int64_t size = s->GetSize();
      // The buffer belongs to the caller and is reused. With values of equal size only the first
      // resize has to allocate.
      Into.resize(static_cast<size_t>(size));
      if (s->Read(Into.data(), static_cast<int32_t>(size)) != size)
        throw std::runtime_error("short read");
      total += size;
    }
    return total;
  }
};

// Built by the first call and then shared as a constant, so both engines store identical bytes.
// The index doubles as the seed, which makes the 64 values differ.
const std::vector<Bytes>& LargeValues() {
  static const std::vector<Bytes> values = [] {
    std::vector<Bytes> v;
    for (int i = 0; i < kLargeCount; ++i) v.push_back(Value(kLargeSize, i, true));
    return v;
  }();
  return values;
}

// range(0): 0 uncompressed, 1 zlib at mode 6; range(1): 0 write, 1 read;
// range(2): 1 the file opened exclusively, 0 shared.
void BM_LargeQvt(benchmark::State& state) {
  const bool zlib = state.range(0) == 1;
  const bool exclusive = state.range(2) == 1;
  // Outlives a single call so that the read run finds what the preceding write run stored. A read
  // run therefore needs the write run with the same algorithm directly before it.
  static std::unique_ptr<TOurs> ours;
  for (auto _ : state) {
    if (state.range(1) == 0) {
      // The old object must go before the new one is built. Both use the same path, and the old
      // destructor would otherwise delete the file just created.
      ours.reset();
      ours = std::make_unique<TOurs>("large.qvt", zlib ? acaZLIB : acaNone, zlib ? 6 : 0, 262144,
                                     exclusive);
    }
    // Started after the database has been created, so only the transactions or the scan are
    // counted.
    const auto start = Clock::now();
    if (state.range(1) == 0) {
      for (int i = 0; i < kLargeCount; ++i) {
        ours->Begin();
        ours->Insert(i, LargeValues()[i]);
        ours->Commit();
      }
    } else {
      Bytes buffer;
      // The expected total is 64 * 1,048,576 = 67,108,864 bytes.
      if (ours->ReadAll(buffer) != int64_t{kLargeCount} * kLargeSize)
        throw std::runtime_error("read");
    }
    state.SetIterationTime(Seconds(start));
  }
  state.SetBytesProcessed(state.iterations() * kLargeCount * static_cast<int64_t>(kLargeSize));
  // The read run is the last user of the pair's database, so it closes it and removes its file.
  if (state.range(1) == 1) ours.reset();
}

// --- SQLite ------------------------------------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The text belongs to SQLite, so it is copied before being freed. SQLite may also leave the
    // pointer null, hence the fallback.
    const std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }
}

// Argument 0 creates the database and writes the values; argument 1 reads them back through the
// same static connection and then closes it. The read run depends on the write run before it.
void BM_LargeSQLite(benchmark::State& state) {
  static sqlite3* db = nullptr;
  const std::string path = bench::RunDir().File("large.sqlite");
  for (auto _ : state) {
    if (state.range(0) == 0) {
      // The previous connection is closed before its file is removed and recreated.
      if (db != nullptr) sqlite3_close(db);
      std::remove(path.c_str());
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
      // The page size must be set before the first table is created, because it is fixed once the
      // database has content.
      Exec(db, "PRAGMA page_size=4096");
      Exec(db, "PRAGMA journal_mode=DELETE");
      Exec(db, "PRAGMA synchronous=FULL");
      // The capacity counts pages, so multiplying by 4096 gives bytes, and both engines get a
      // cache of the same size.
      Exec(db,
           bench::SqliteCacheSizePragma(int64_t{TQVTPageManager::kDefaultCacheCapacity} * 4096));
      Exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)");
    }
    const auto start = Clock::now();
    if (state.range(0) == 0) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO t(k, v) VALUES (?, ?)", -1, &st, nullptr);
      for (int i = 0; i < kLargeCount; ++i) {
        Exec(db, "BEGIN");
        sqlite3_bind_int(st, 1, i);
        // SQLITE_STATIC makes SQLite use the caller's memory without copying it. That holds here
        // because the values live in a static vector that does not change.
        sqlite3_bind_blob(st, 2, LargeValues()[i].data(), static_cast<int>(kLargeSize),
                          SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert");
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(st);
        Exec(db, "COMMIT");
      }
      sqlite3_finalize(st);
    } else {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &st, nullptr);
      int64_t total = 0;
      Bytes buffer;
      while (sqlite3_step(st) == SQLITE_ROW) {
        const int n = sqlite3_column_bytes(st, 0);
        buffer.resize(static_cast<size_t>(n));
        // SQLite's pointer is valid only until the next step. Copying also puts each value into a
        // caller's buffer, the same end state ReadAll produces.
        std::memcpy(buffer.data(), sqlite3_column_blob(st, 0), static_cast<size_t>(n));
        total += n;
      }
      sqlite3_finalize(st);
      if (total != int64_t{kLargeCount} * kLargeSize) throw std::runtime_error("read");
    }
    state.SetIterationTime(Seconds(start));
  }
  state.SetBytesProcessed(state.iterations() * kLargeCount * static_cast<int64_t>(kLargeSize));
  if (state.range(0) == 1) {
    sqlite3_close(db);
    // Cleared so that a later write run does not close the connection a second time.
    db = nullptr;
  }
}

// --- small values --------------------------------------------------------------------------

const std::vector<Bytes>& SmallValues() {
  static const std::vector<Bytes> values = [] {
    std::vector<Bytes> v;
    for (int i = 0; i < kSmallCount; ++i) v.push_back(Value(kSmallSize, i, false));
    return v;
  }();
  return values;
}

// The index is the algorithm number and must lie between 0 and 3; there is no range check, and the
// registered arguments stay within it.
const char* AlgorithmName(int64_t A) {
  static const char* names[] = {"none", "zlib", "bzip2", "PPM"};
  return names[A];
}

// range(0): algorithm, range(1): mode.
void BM_SmallRead(benchmark::State& state) {
  const auto algorithm = static_cast<TQVTCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  // The table is built and filled before the loop, so its cost stays out of the timings. A block
  // of 65,536 bytes holds a 100-byte value whole.
  TOurs ours("small.qvt", algorithm, mode, 65536);
  // One transaction covers all the inserts, since only reading is measured here.
  ours.Begin();
  for (int i = 0; i < kSmallCount; ++i) ours.Insert(i, SmallValues()[i]);
  ours.Commit();
  Bytes buffer;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (ours.ReadAll(buffer) != int64_t{kSmallCount} * kSmallSize) throw std::runtime_error("read");
    state.SetIterationTime(Seconds(start));
  }
  state.SetItemsProcessed(state.iterations() * kSmallCount);
  state.SetLabel(AlgorithmName(state.range(0)));
}

// Takes the algorithm and mode like BM_SmallRead, but compresses into memory first and times the
// decompression without any table. Comparing the two separates codec time from record and stream
// time.
void BM_SmallDecode(benchmark::State& state) {
  const auto algorithm = static_cast<TQVTCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  std::vector<Bytes> packed(kSmallCount);
  for (int i = 0; i < kSmallCount; ++i) {
    int64_t size = 0;
    if (!CompressBuffer(algorithm, mode, SmallValues()[i].data(), kSmallSize, packed[i], size))
      throw std::runtime_error("compress");
  }
  Bytes out;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSmallCount; ++i) {
      // Set afresh for each value to the uncompressed length of 100 bytes.
      int64_t size = kSmallSize;
      if (!DecompressBuffer(algorithm, packed[i].data(), static_cast<int64_t>(packed[i].size()),
                            size, out) ||
          out != SmallValues()[i])
        throw std::runtime_error("decode");
    }
    // The span includes comparing each result with its source, a cost that is the same for every
    // codec.
    state.SetIterationTime(Seconds(start));
  }
  state.SetItemsProcessed(state.iterations() * kSmallCount);
  state.SetLabel(AlgorithmName(state.range(0)));
}

void LargeArgs(benchmark::internal::Benchmark* b) {
  // Yields write then read for no compression, then write then read for zlib, all opened
  // exclusively. The inner loop must stay the phase, because each read uses the database of the
  // write before it.
  for (int zlib = 0; zlib < 2; ++zlib)
    for (int phase = 0; phase < 2; ++phase) b->Args({zlib, phase, 1});
  // Shared: every page a value takes is allocated in a durable unit of its own.
  b->Args({0, 0, 0});
  // One iteration is already a full pass over 64 MiB, and a write iteration rebuilds the database.
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
void SmallArgs(benchmark::internal::Benchmark* b) {
  // Uncompressed storage has no modes, so it runs once; with nine modes for each of three
  // algorithms that makes 28 runs.
  b->Args({0, 0});
  for (int algorithm = 1; algorithm <= 3; ++algorithm)
    for (int mode = 1; mode <= 9; ++mode) b->Args({algorithm, mode});
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}
// Leaves out algorithm 0, as there is nothing to decode, which gives 27 runs.
void DecodeArgs(benchmark::internal::Benchmark* b) {
  for (int algorithm = 1; algorithm <= 3; ++algorithm)
    for (int mode = 1; mode <= 9; ++mode) b->Args({algorithm, mode});
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_LargeQvt)->Apply(LargeArgs);
BENCHMARK(BM_LargeSQLite)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallRead)->Apply(SmallArgs);
BENCHMARK(BM_SmallDecode)->Apply(DecodeArgs);

// The constant exists for its initializer, which registers the comparison notes and ratios before
// main starts.
const bool kComparison = [] {
  bench::Compared(
      "work",
      "64 values of 1 MiB into a disk table (integer key, BLOB), a transaction "
      "each, then every value read whole through the table's BLOB stream; uncompressed or "
      "zlib mode 6, 256 KiB blocks",
      "the same values into a rowid table (k INTEGER PRIMARY KEY, v BLOB), a "
      "transaction each, then SELECT v of every row; raw bytes, no compression");
  bench::Compared("durability", "Commit with flushing (journaled, fdatasync)",
                  "journal_mode=DELETE, synchronous=FULL");
  bench::Compared("page size", "4096", "4096");
  bench::Compared("file sharing",
                  "opened exclusively (BM_LargeQvt/x/y/1; /0/0/0 opened shared, where each page "
                  "allocation is a durable unit of its own)",
                  "default locking (the file is locked exclusively while a transaction writes)");
  // The names spell the function followed by its arguments in registered order, so changing an
  // argument list means changing these strings too.
  bench::AddRatio("1 MiB write, uncompressed: qvt / SQLite", "BM_LargeQvt/0/0/1",
                  "BM_LargeSQLite/0");
  bench::AddRatio("1 MiB read, uncompressed: qvt / SQLite", "BM_LargeQvt/0/1/1",
                  "BM_LargeSQLite/1");
  bench::AddRatio("1 MiB write, zlib 6: qvt / SQLite raw", "BM_LargeQvt/1/0/1", "BM_LargeSQLite/0");
  bench::AddRatio("1 MiB read, zlib 6: qvt / SQLite raw", "BM_LargeQvt/1/1/1", "BM_LargeSQLite/1");
  bench::AddRatio("1 MiB write, uncompressed, file shared: qvt / SQLite", "BM_LargeQvt/0/0/0",
                  "BM_LargeSQLite/0");
  for (int mode = 1; mode <= 9; ++mode) {
    const std::string m = std::to_string(mode);
    // Each codec is set against zlib at the same mode, for example BM_SmallRead/2/6 over
    // BM_SmallRead/1/6. Two codecs, two benchmarks and nine modes give 36 ratios.
    for (int algorithm : {2, 3}) {
      const std::string a = std::to_string(algorithm);
      bench::AddRatio(std::string("10,000 table reads of 100 bytes, ") + AlgorithmName(algorithm) +
                          " / zlib, mode " + m,
                      "BM_SmallRead/" + a + "/" + m, "BM_SmallRead/1/" + m);
      bench::AddRatio(std::string("10,000 decodes of 100 bytes, ") + AlgorithmName(algorithm) +
                          " / zlib, mode " + m,
                      "BM_SmallDecode/" + a + "/" + m, "BM_SmallDecode/1/" + m);
    }
  }
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
