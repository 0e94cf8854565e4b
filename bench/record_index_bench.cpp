// Speed of a record index against SQLite, side by side in one process.
//
// Three workloads of QVT_BENCH_KEYS keys each (default 1,000,000): random
// 32-bit integers, ascending 32-bit integers and random 20-character text.
// For each, both engines run four phases, each phase one transaction:
//   insert  every key (ascending keys in order, random ones as drawn);
//   search  one point search per key, in random order;
//   scan    one full walk in key order;
//   delete  every record, in the order of insertion.
// Each workload runs QVT_BENCH_REPS times (default 3) on each side, the two
// sides taking turns; every phase's time is the median of its repetitions,
// and the ratios at the end are ratios of those medians: this engine's time
// divided by SQLite's (below 1: this engine is faster).
//
// What differs between the two sides (printed with the results):
//   - work: the records are (k, v), v the record's number, with an index on
//     k. This engine maintains a B-tree record index (MaxIndexedSize 20)
//     whose records sit in memory (a flat array), so its times are those of
//     index maintenance and index navigation; SQLite maintains a table and an
//     index on it (its inserts and deletes also change the table's B-tree).
//     Point searches: this engine positions a key range walk on the key
//     (FindRecord), SQLite runs "SELECT rowid FROM t WHERE k = ?" from the
//     index; neither reads the record. Scan: both read every record in key
//     order and add up v: this engine steps the index through the index
//     manager and copies each record from memory, SQLite runs "SELECT k, v
//     FROM t ORDER BY k" (the index, then the table row). Key scan: the index
//     alone in key order, no record read: this engine steps the index asking
//     only for each record's ID (answered from the index entry), SQLite runs
//     "SELECT k FROM t ORDER BY k" (the index without the rows). Text: this engine
//     orders by its collator, SQLite by its bytes (BINARY).
//   - durability: both commit each phase with the file flushed to the disk
//     (this engine: SyncOnCommit on; SQLite: synchronous FULL, rollback
//     journal).
//   - cache: both keep QVT_BENCH_CACHE_PAGES pages of 4096 bytes (default
//     65536, 256 MiB: enough that neither evicts at a million keys); SQLite's
//     cache_size is set to this engine's page cache capacity.
//
// Every run writes into its own new temporary directory (made with mkdtemp
// under QVT_BENCH_DIR, else TMPDIR, else /tmp) and removes it afterwards, so
// two runs at once never share files. Build and run:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQVT_BUILD_BENCH=ON -DQVT_BUILD_TESTS=OFF
//   ninja -C build/bench record_index_bench
//   build/bench/bench/record_index_bench [workload name ...]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/index/btree_record_index.h"
#include "engine/index/index_manager.h"
#include "engine/index/index_table.h"
#include "engine/index/record_manager.h"
#include "engine/meta/field_def.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/btree_checker.h"
#include "platform/os/settings.h"

namespace {

using namespace qvt;

constexpr int32_t kSession = 0;

enum class TKind { kRandomInt, kAscendingInt, kRandomText };

const char* KindName(TKind Kind) {
  switch (Kind) {
    case TKind::kRandomInt:
      return "random_int32";
    case TKind::kAscendingInt:
      return "ascending_int32";
    default:
      return "random_text20";
  }
}

int64_t KeyCount() {
  if (const char* v = std::getenv("QVT_BENCH_KEYS")) {
    const long long n = std::atoll(v);
    if (n > 0) return n;
  }
  return 1000000;
}

int64_t EnvNumber(const char* Name, int64_t Default) {
  if (const char* v = std::getenv(Name)) {
    const long long n = std::atoll(v);
    if (n > 0) return n;
  }
  return Default;
}

int64_t Repetitions() { return EnvNumber("QVT_BENCH_REPS", 3); }
int64_t CachePages() { return EnvNumber("QVT_BENCH_CACHE_PAGES", 65536); }

// A new directory of this run's own, removed when the run ends.
class TRunDir {
 public:
  TRunDir() {
    std::filesystem::path base = "/tmp";
    for (const char* name : {"QVT_BENCH_DIR", "TMPDIR"})
      if (const char* v = std::getenv(name); v != nullptr && *v != 0) {
        base = v;
        break;
      }
    std::string pattern = (base / "qvt_record_index_bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a directory under " + base.string());
    FPath = pattern;
  }
  ~TRunDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

// The keys of a workload, and the order of the point searches.
struct TKeys {
  std::vector<int32_t> Ints;
  std::vector<std::string> Texts;
  std::vector<int64_t> SearchOrder;
  size_t Size() const { return Ints.empty() ? Texts.size() : Ints.size(); }
};

TKeys MakeKeys(TKind Kind, int64_t Count) {
  TKeys keys;
  std::mt19937_64 rng(42);
  if (Kind == TKind::kRandomText) {
    keys.Texts.resize(static_cast<size_t>(Count));
    for (std::string& s : keys.Texts) {
      s.resize(20);
      for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    }
  } else {
    keys.Ints.resize(static_cast<size_t>(Count));
    for (int64_t i = 0; i < Count; ++i)
      keys.Ints[i] =
          Kind == TKind::kAscendingInt ? static_cast<int32_t>(i) : static_cast<int32_t>(rng());
  }
  keys.SearchOrder.resize(static_cast<size_t>(Count));
  for (int64_t i = 0; i < Count; ++i) keys.SearchOrder[i] = i;
  std::shuffle(keys.SearchOrder.begin(), keys.SearchOrder.end(), rng);
  return keys;
}

// Seconds per phase of one run, and the index pages used after the inserts.
struct TResult {
  double Insert = 0, Search = 0, Scan = 0, Delete = 0;
  // SQLite only: the scan of the keys alone, served by the index without the
  // table rows ("SELECT k FROM t ORDER BY k").
  double KeyScan = 0;
  int64_t Pages = 0;
};

// Seconds taken by Body.
double Seconds(const std::function<void()>& Body) {
  const auto start = std::chrono::steady_clock::now();
  Body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- this engine ----------------------------------------------------------------------

// Records in one flat block, one slot per record, identifiers (slot, 0).
class TBenchRecords : public TQVTBaseRecordManager {
 public:
  explicit TBenchRecords(int32_t RecordSize) { FRecordBufferSize = RecordSize; }
  void Empty(int32_t) override {
    FData.clear();
    FAlive.clear();
    FRecordCount = 0;
    ++FTableState;
  }
  bool AddRecord(int32_t, const uint8_t* RecordBuffer, TQVTPageItemID& RecordID) override {
    RecordID = TQVTPageItemID(static_cast<int32_t>(FAlive.size()), 0);
    FData.insert(FData.end(), RecordBuffer, RecordBuffer + FRecordBufferSize);
    FAlive.push_back(true);
    ++FRecordCount;
    ++FTableState;
    return true;
  }
  bool UpdateRecord(int32_t, const uint8_t* RecordBuffer, TQVTPageItemID RecordID) override {
    if (!Alive(RecordID)) return false;
    std::memcpy(Slot(RecordID), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    ++FTableState;
    return true;
  }
  bool DeleteRecord(int32_t, TQVTPageItemID& RecordID) override {
    if (!Alive(RecordID)) return false;
    FAlive[static_cast<size_t>(RecordID.PageNo)] = false;
    --FRecordCount;
    ++FTableState;
    return true;
  }
  void GetRecordBuffer(int32_t, TQVTNavigationInfo& Info) override {
    int64_t slot = Info.RecordID.PageNo;
    if (Info.GetRecordMode == grmNext) {
      slot = Info.FirstPosition ? 0 : slot + 1;
      while (slot < static_cast<int64_t>(FAlive.size()) && !FAlive[slot]) ++slot;
      if (slot >= static_cast<int64_t>(FAlive.size())) {
        Info.GetRecordResult = grrEOF;
        Info.LastPosition = true;
        return;
      }
      Info.RecordID = TQVTPageItemID(static_cast<int32_t>(slot), 0);
    } else if (Info.GetRecordMode == grmPrior) {
      Info.GetRecordResult = grrBOF;  // not needed here
      return;
    }
    if (!Alive(Info.RecordID)) {
      Info.GetRecordResult = grrError;
      return;
    }
    std::memcpy(Info.RecordBuffer, Slot(Info.RecordID), static_cast<size_t>(FRecordBufferSize));
    Info.FirstPosition = Info.LastPosition = false;
    Info.GetRecordResult = grrOK;
  }
  int32_t CompareRecordID(TQVTPageItemID a, TQVTPageItemID b) override {
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  int64_t GetApproximateRecNo(int32_t, TQVTPageItemID RecordID) override {
    return RecordID.PageNo + 1;
  }

 private:
  bool Alive(TQVTPageItemID ID) const {
    return ID.PageNo >= 0 && static_cast<size_t>(ID.PageNo) < FAlive.size() && FAlive[ID.PageNo];
  }
  uint8_t* Slot(TQVTPageItemID ID) {
    return FData.data() + static_cast<size_t>(ID.PageNo) * FRecordBufferSize;
  }
  std::vector<uint8_t> FData;
  std::vector<bool> FAlive;
};

class TBenchTable;

class TBenchCursor : public TQVTIndexCursor {
 public:
  TBenchCursor(TBenchTable& Table, int32_t RecordSize);
  int32_t SessionID() const override { return kSession; }
  uint8_t* CurrentRecordBuffer() const override { return FBuffer.data(); }
  const uint8_t* EditRecordBuffer() const override { return FBuffer.data(); }
  TQVTPageItemID CurrentRecordID() const override { return RecordID; }
  const TQVTFieldDefs& FieldDefs() const override;
  TQVTGetRecordResult GetRecordBuffer(TQVTGetRecordMode Mode) override;

  TQVTPageItemID RecordID;
  bool First = true;

 private:
  TBenchTable& FTable;
  mutable std::vector<uint8_t> FBuffer;
};

class TBenchTable : public TQVTIndexTable {
 public:
  TBenchTable(TQVTPageManager* Pages, TQVTAdvancedFieldType Type, int32_t Size)
      : FPages(Pages), FFields(nullptr) {
    TQVTFieldDef* def = FFields.FieldDefs().AddCreated();
    def->SetName("k");
    def->SetFieldDefDataType(Type, Size);
    TQVTFieldDef* value = FFields.FieldDefs().AddCreated();
    value->SetName("v");
    value->SetFieldDefDataType(aftInteger, 0);
    FFields.RecalcFieldOffsets();
    FRecords = std::make_unique<TBenchRecords>(FFields.FieldDefs().GetMemoryRecordBufferSize());
    FIndexes = std::make_unique<TQVTBaseIndexManager>(this, nullptr);
  }
  ~TBenchTable() override { FIndexes.reset(); }
  TQVTBaseFieldManager* FieldManager() const override {
    return const_cast<TQVTBaseFieldManager*>(&FFields);
  }
  TQVTBaseRecordManager* RecordManager() const override { return FRecords.get(); }
  TQVTPageManager* PageManager() const override { return FPages; }
  int32_t GetNewObjectId() override { return ++FLastID; }
  std::unique_ptr<TQVTIndexCursor> OpenPrivateCursor(int32_t) override {
    return std::make_unique<TBenchCursor>(*this, RecordSize());
  }
  int32_t RecordSize() const { return FRecords->RecordBufferSize(); }
  const TQVTFieldDefs& Fields() const { return FFields.FieldDefs(); }
  TQVTBaseIndexManager& Indexes() { return *FIndexes; }
  TBenchRecords& Records() { return *FRecords; }

 private:
  TQVTPageManager* FPages;
  TQVTBaseFieldManager FFields;
  std::unique_ptr<TBenchRecords> FRecords;
  std::unique_ptr<TQVTBaseIndexManager> FIndexes;
  int32_t FLastID = 0;
};

TBenchCursor::TBenchCursor(TBenchTable& Table, int32_t RecordSize)
    : FTable(Table), FBuffer(static_cast<size_t>(RecordSize), 0) {}
const TQVTFieldDefs& TBenchCursor::FieldDefs() const { return FTable.Fields(); }
TQVTGetRecordResult TBenchCursor::GetRecordBuffer(TQVTGetRecordMode Mode) {
  TQVTNavigationInfo info;
  info.GetRecordMode = Mode;
  info.RecordID = RecordID;
  info.RecordBuffer = FBuffer.data();
  info.FirstPosition = First;
  FTable.Records().GetRecordBuffer(kSession, info);
  RecordID = info.RecordID;
  First = info.FirstPosition;
  return info.GetRecordResult;
}

void Check(bool Condition, const char* What) {
  if (!Condition) throw std::runtime_error(What);
}

TResult RunQuorvant(TKind Kind, const TKeys& keys, const std::filesystem::path& Dir) {
  const int64_t count = static_cast<int64_t>(keys.Size());
  const bool text = Kind == TKind::kRandomText;
  const std::filesystem::path file = Dir / "qvt_btree_bench.qvt";
  TResult r;
  {
    {
      TQVTDiskPageManager pages;
      pages.CreateAndOpenDatabase(file.string(), TQVTPassword{}, 4096, 64);
      TBenchTable table(&pages, text ? aftString : aftInteger, text ? 20 : 0);
      TQVTIndexDef def;
      def.SetName("k_index");
      def.SetColumnCount(1);
      def.Column(0).SetFieldName("k");
      def.Column(0).SetMaxIndexedSize(20);
      const int32_t indexID = table.Indexes().CreateIndex(nullptr, def);
      pages.ApplyChanges(-2);
      TBenchCursor cursor(table, table.RecordSize());
      const int32_t offset = table.Fields().Items(0)->MemoryOffset();
      const int32_t valueOffset = table.Fields().Items(1)->MemoryOffset();
      std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()), 0);
      auto setKey = [&](int64_t i) {
        std::memset(record.data(), 0, record.size());
        if (text)
          std::memcpy(record.data() + offset, keys.Texts[i].data(), 20);
        else
          WriteRecordInteger(record.data() + offset, 4, keys.Ints[i]);
        WriteRecordInteger(record.data() + valueOffset, 4, i);
      };
      std::vector<TQVTPageItemID> ids(static_cast<size_t>(count));

      r.Insert = Seconds([&] {
        for (int64_t i = 0; i < count; ++i) {
          setKey(i);
          std::memcpy(cursor.CurrentRecordBuffer(), record.data(), record.size());
          table.Records().AddRecord(kSession, cursor.CurrentRecordBuffer(), cursor.RecordID);
          table.Indexes().InsertRecord(&cursor);
          ids[i] = cursor.RecordID;
        }
        pages.ApplyChanges(kSession);
      });
      auto& index = static_cast<TQVTBTreeRecordIndex&>(*table.Indexes().OpenIndex(indexID));
      const TQVTBTreeCheckReport report =
          CheckBTree(pages, *index.KeyRef(), kSession, index.IndexDef().RootPageNo());
      Check(report.Ok() && report.EntryCount == count, "the index does not hold every key");
      r.Pages = static_cast<int64_t>(report.PageNumbers.size());

      TQVTScanSearchCondition cond;
      cond.AllocKeyRecordBuffer(static_cast<int32_t>(record.size()));
      cond.Condition = scEqual;
      cond.KeyFieldCount = 1;
      r.Search = Seconds([&] {
        int64_t found = 0;
        for (int64_t i : keys.SearchOrder) {
          setKey(i);
          std::memcpy(cond.KeyRecordBuffer, record.data(), record.size());
          TQVTBTreeSearchInfo info;
          TQVTPageItemID rid;
          found += index.FindRecord(kSession, true, true, &cond, nullptr, nullptr, rid, &info);
        }
        Check(found == count, "a point search missed its key");
      });

      r.Scan = Seconds([&] {
        std::vector<uint8_t> buffer(record.size());
        TQVTIndexPositionCache cache;
        TQVTNavigationInfo nav;
        nav.IndexID = indexID;
        nav.RecordBuffer = buffer.data();
        nav.FirstPosition = true;
        int64_t seen = 0, sum = 0;
        for (;;) {
          nav.GetRecordMode = grmNext;
          table.Indexes().GetRecordBuffer(kSession, nav, &cache, table.Records().TableState());
          if (nav.GetRecordResult != grrOK) break;
          ++seen;
          sum += ReadRecordInteger(buffer.data() + valueOffset, 4, true);
        }
        Check(seen == count, "the scan missed records");
        Check(sum == count * (count - 1) / 2, "the scan read wrong records");
      });

      // The index alone, in key order: each step answers the record ID from
      // its entry and reads no record.
      r.KeyScan = Seconds([&] {
        std::vector<uint8_t> buffer(record.size());
        TQVTIndexPositionCache cache;
        TQVTNavigationInfo nav;
        nav.IndexID = indexID;
        nav.RecordBuffer = buffer.data();
        nav.FirstPosition = true;
        nav.RecordIDOnly = true;
        int64_t seen = 0;
        for (;;) {
          nav.GetRecordMode = grmNext;
          table.Indexes().GetRecordBuffer(kSession, nav, &cache, table.Records().TableState());
          if (nav.GetRecordResult != grrOK) break;
          ++seen;
        }
        Check(seen == count, "the key scan missed records");
      });

      r.Delete = Seconds([&] {
        for (int64_t i = 0; i < count; ++i) {
          cursor.RecordID = ids[i];
          table.Indexes().DeleteRecord(&cursor);
          table.Records().DeleteRecord(kSession, cursor.RecordID);
        }
        pages.ApplyChanges(kSession);
      });
    }
  }
  std::filesystem::remove(file);
  return r;
}

// --- SQLite ---------------------------------------------------------------------------

class TSQLite {
 public:
  explicit TSQLite(const std::string& File) {
    std::filesystem::remove(File);
    if (sqlite3_open(File.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite open");
  }
  ~TSQLite() { sqlite3_close(FDb); }
  void Exec(const char* Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql, -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    return stmt;
  }
  sqlite3* Db() const { return FDb; }

 private:
  sqlite3* FDb = nullptr;
};

TResult RunSQLite(TKind Kind, const TKeys& keys, const std::filesystem::path& Dir,
                  int32_t CachePages) {
  const int64_t count = static_cast<int64_t>(keys.Size());
  const bool text = Kind == TKind::kRandomText;
  const std::filesystem::path file = Dir / "qvt_btree_bench.sqlite";
  TResult r;
  {
    {
      TSQLite db(file.string());
      db.Exec("PRAGMA page_size = 4096");
      db.Exec(("PRAGMA cache_size = " + std::to_string(CachePages)).c_str());
      db.Exec("PRAGMA synchronous = FULL");
      db.Exec("PRAGMA journal_mode = DELETE");
      db.Exec(text ? "CREATE TABLE t(k TEXT, v INTEGER)" : "CREATE TABLE t(k INTEGER, v INTEGER)");
      db.Exec("CREATE INDEX k_index ON t(k)");
      auto bind = [&](sqlite3_stmt* stmt, int64_t i) {
        if (text)
          sqlite3_bind_text(stmt, 1, keys.Texts[i].data(), 20, SQLITE_STATIC);
        else
          sqlite3_bind_int(stmt, 1, keys.Ints[i]);
      };
      std::vector<sqlite3_int64> rowids(static_cast<size_t>(count));

      sqlite3_stmt* insert = db.Prepare("INSERT INTO t(k, v) VALUES(?, ?)");
      r.Insert = Seconds([&] {
        db.Exec("BEGIN");
        for (int64_t i = 0; i < count; ++i) {
          bind(insert, i);
          sqlite3_bind_int64(insert, 2, i);
          Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
          sqlite3_reset(insert);
          rowids[i] = sqlite3_last_insert_rowid(db.Db());
        }
        db.Exec("COMMIT");
      });
      sqlite3_finalize(insert);
      if (sqlite3_stmt* pages = db.Prepare("SELECT count(*) FROM dbstat WHERE name = 'k_index'")) {
        if (sqlite3_step(pages) == SQLITE_ROW) r.Pages = sqlite3_column_int64(pages, 0);
        sqlite3_finalize(pages);
      } else {
        r.Pages = -1;  // the library has no dbstat table
      }

      sqlite3_stmt* search = db.Prepare("SELECT rowid FROM t WHERE k = ?");
      r.Search = Seconds([&] {
        db.Exec("BEGIN");
        int64_t found = 0;
        for (int64_t i : keys.SearchOrder) {
          bind(search, i);
          found += sqlite3_step(search) == SQLITE_ROW;
          sqlite3_reset(search);
        }
        db.Exec("COMMIT");
        Check(found == count, "a sqlite point search missed its key");
      });
      sqlite3_finalize(search);

      sqlite3_stmt* scan = db.Prepare("SELECT k, v FROM t ORDER BY k");
      r.Scan = Seconds([&] {
        db.Exec("BEGIN");
        int64_t seen = 0, sum = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
          ++seen;
          sum += sqlite3_column_int64(scan, 1);
        }
        sqlite3_reset(scan);
        db.Exec("COMMIT");
        Check(seen == count, "the sqlite scan missed rows");
        Check(sum == count * (count - 1) / 2, "the sqlite scan read wrong rows");
      });
      sqlite3_finalize(scan);

      sqlite3_stmt* keyScan = db.Prepare("SELECT k FROM t ORDER BY k");
      r.KeyScan = Seconds([&] {
        db.Exec("BEGIN");
        int64_t seen = 0;
        while (sqlite3_step(keyScan) == SQLITE_ROW) ++seen;
        sqlite3_reset(keyScan);
        db.Exec("COMMIT");
        Check(seen == count, "the sqlite key scan missed rows");
      });
      sqlite3_finalize(keyScan);

      sqlite3_stmt* remove = db.Prepare("DELETE FROM t WHERE rowid = ?");
      r.Delete = Seconds([&] {
        db.Exec("BEGIN");
        for (int64_t i = 0; i < count; ++i) {
          sqlite3_bind_int64(remove, 1, rowids[i]);
          Check(sqlite3_step(remove) == SQLITE_DONE, "sqlite delete");
          sqlite3_reset(remove);
        }
        db.Exec("COMMIT");
      });
      sqlite3_finalize(remove);
    }
  }
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-journal");
  return r;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t n = Values.size();
  return n == 0 ? 0 : (n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2);
}

// The medians of each phase over the repetitions.
TResult Medians(const std::vector<TResult>& Runs) {
  auto of = [&](double TResult::*Field) {
    std::vector<double> v;
    for (const TResult& r : Runs) v.push_back(r.*Field);
    return Median(v);
  };
  TResult m;
  m.Insert = of(&TResult::Insert);
  m.Search = of(&TResult::Search);
  m.Scan = of(&TResult::Scan);
  m.Delete = of(&TResult::Delete);
  m.KeyScan = of(&TResult::KeyScan);
  m.Pages = Runs.empty() ? 0 : Runs.front().Pages;
  return m;
}

void PrintRuns(const char* Side, TKind Kind, const std::vector<TResult>& Runs, int64_t Count) {
  for (size_t i = 0; i < Runs.size(); ++i) {
    const TResult& r = Runs[i];
    std::printf(
        "%-9s %-16s run %zu: insert %7.3f s  search %7.3f s  scan %7.3f s  delete %7.3f s"
        "  (%.0f / %.0f / %.0f / %.0f per second)  index pages %lld",
        Side, KindName(Kind), i + 1, r.Insert, r.Search, r.Scan, r.Delete, Count / r.Insert,
        Count / r.Search, Count / r.Scan, Count / r.Delete, static_cast<long long>(r.Pages));
    if (r.KeyScan > 0) std::printf("  key scan %7.3f s", r.KeyScan);
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t count = KeyCount();
  const int64_t reps = Repetitions();
  const int32_t cachePages = static_cast<int32_t>(CachePages());
  Settings().PageCacheCapacity = cachePages;
  std::vector<TKind> kinds;
  for (TKind kind : {TKind::kRandomInt, TKind::kAscendingInt, TKind::kRandomText}) {
    bool wanted = argc <= 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::string(argv[i]) == KindName(kind);
    if (wanted) kinds.push_back(kind);
  }
  TRunDir dir;
  std::printf("record index against SQLite: %lld keys, %lld repetitions, directory %s\n",
              static_cast<long long>(count), static_cast<long long>(reps), dir.Path().c_str());
  std::printf(
      "differences: records (k, v) indexed on k. This engine maintains the index only\n"
      "  (records in memory), SQLite a table and its index; searches read no record on either\n"
      "  side; both scans read every record in key order (this engine copies it from memory,\n"
      "  SQLite reads the table row); text is ordered by the collator here, by its bytes in\n"
      "  SQLite. Durability: both flush each phase's commit (SyncOnCommit on / synchronous FULL,\n"
      "  rollback journal). Cache: %d pages of 4096 bytes on both sides (page cache capacity /\n"
      "  PRAGMA cache_size).\n\n",
      cachePages);
  struct TSides {
    std::vector<TResult> Ours, Theirs;
  };
  std::map<TKind, TSides> results;
  for (TKind kind : kinds) {
    const TKeys keys = MakeKeys(kind, count);
    TSides& sides = results[kind];
    for (int64_t rep = 0; rep < reps; ++rep) {
      sides.Ours.push_back(RunQuorvant(kind, keys, dir.Path()));
      sides.Theirs.push_back(RunSQLite(kind, keys, dir.Path(), cachePages));
    }
    PrintRuns("quorvant", kind, sides.Ours, count);
    PrintRuns("sqlite", kind, sides.Theirs, count);
  }

  std::printf(
      "\nthis engine's time / SQLite's, from the medians of %lld runs (below 1: this engine is\n"
      "faster; key scan: the index alone in key order on both sides, reading no table row;\n"
      "pages: index pages used, this engine / SQLite)\n",
      static_cast<long long>(reps));
  std::printf("%-16s %8s %8s %8s %8s %8s %8s\n", "workload", "insert", "search", "scan", "key scan",
              "delete", "pages");
  for (TKind kind : kinds) {
    const TResult q = Medians(results[kind].Ours), s = Medians(results[kind].Theirs);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-16s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", KindName(kind),
                ratio(q.Insert, s.Insert), ratio(q.Search, s.Search), ratio(q.Scan, s.Scan),
                ratio(q.KeyScan, s.KeyScan), ratio(q.Delete, s.Delete),
                ratio(static_cast<double>(q.Pages), static_cast<double>(s.Pages)));
  }
  return 0;
}
