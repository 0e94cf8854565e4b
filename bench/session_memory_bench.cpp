// What one uncommitted transaction holds in memory: one session inserts
// QVT_BENCH_KEYS keys (default 1,000,000) into a B-tree record index of a
// database file, and before the commit the bench reads
//   dirty pages   the session's changed pages (every page the inserts
//                 touched; nothing reaches the file before the commit);
//   spilled       how many of them wait in the page manager's spill file;
//   page mem MB   the engine memory manager's bytes in use (page buffers,
//                 nearly all of it), and "mem/cache", that over the bytes of
//                 a full shared cache (capacity x 4096);
// then times the inserts and the commit. Each workload runs twice: with the
// spill file ("spill"), and with the temporary directory pointed at a path
// that does not exist, so that the spill file cannot be made and every
// changed page stays in memory ("memory"), as before spilling existed.
// Workloads: random 32-bit integers and random 20-character texts; the
// records themselves sit in a flat block of this bench, outside the figures.
// Each figure is the median of 3 runs, each in its own fresh mkdtemp
// directory (under $TMPDIR or /tmp); pages are 4096 bytes, extent 64, the
// cache capacity the engine's default (Settings().PageCacheCapacity 0).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/file/disk_page_manager.h"
#include "engine/index/btree_record_index.h"
#include "engine/index/index_manager.h"
#include "engine/index/index_table.h"
#include "engine/index/record_manager.h"
#include "engine/meta/field_def.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/record_layout.h"
#include "platform/os/settings.h"

namespace {

using namespace qvt;

// Four rows come from two key types, each run in memory and spill mode. Report calls RunOnce for
// each repetition and prints medians. RunOnce builds a fresh database and a TBenchTable, which
// hands the index manager its fields, records, pages and cursors through the TQVTIndexTable
// interface. Each key goes into the cursor's buffer, then into TBenchRecords, which assigns the
// record ID, and then into the index. The page figures have to be read between the last insert and
// ApplyChanges(kSession), while the changes are still pending.
constexpr int32_t kSession = 0;
constexpr int kRepetitions = 3;

int64_t KeyCount() {
  if (const char* v = std::getenv("QVT_BENCH_KEYS")) {
    // atoll stops at the first character that is not part of a number, so "500k" means 500. Text
    // without a leading number gives 0 and, like a negative value, falls back to the default.
    const long long n = std::atoll(v);
    if (n > 0) return n;
  }
  return 1000000;
}

// Owns the directory of one run. The file is unlinked before rmdir, which removes only empty
// directories. In RunOnce it is declared first and so destroyed last, after the page manager that
// has the file open.
class TBenchDir {
 public:
  TBenchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qvt_bench_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer,
    // and the final name is known only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    FPath = pattern;
  }
  ~TBenchDir() {
    ::unlink(File().c_str());
    ::rmdir(FPath.c_str());
  }
  std::string File() const { return FPath + "/memory.qvt"; }

 private:
  std::string FPath;
};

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
  // The next slot number is the current length of FAlive, so the third record gets ID (2, 0) and
  // its bytes start at 2 * FRecordBufferSize. Slots are only appended until Empty, so a deleted
  // record's ID is not handed out again.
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
    // Only the mark changes. The bytes stay in FData, because removing them would shift later
    // records away from the offsets that Slot computes from their IDs.
    FAlive[static_cast<size_t>(RecordID.PageNo)] = false;
    --FRecordCount;
    ++FTableState;
    return true;
  }
  // For grmNext the position comes from FirstPosition or the slot after RecordID, skipping deleted
  // slots: with slot 1 deleted, a step from slot 0 lands on slot 2. Modes other than grmNext and
  // grmPrior read the record that RecordID already names.
  void GetRecordBuffer(int32_t, TQVTNavigationInfo& Info) override {
    int64_t slot = Info.RecordID.PageNo;
    if (Info.GetRecordMode == grmNext) {
      slot = Info.FirstPosition ? 0 : slot + 1;
      while (slot < static_cast<int64_t>(FAlive.size()) && !FAlive[slot]) ++slot;
      if (slot >= static_cast<int64_t>(FAlive.size())) {
        // At the end, RecordID and the caller's buffer keep their previous contents.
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
    // Clearing FirstPosition makes the following grmNext continue after this slot. If it stayed
    // set, each call would return the first live record again.
    Info.FirstPosition = Info.LastPosition = false;
    Info.GetRecordResult = grrOK;
  }
  int32_t CompareRecordID(TQVTPageItemID a, TQVTPageItemID b) override {
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  int64_t GetApproximateRecNo(int32_t, TQVTPageItemID RecordID) override {
    // Deleted slots are counted too, so the number equals the record's true position only while
    // nothing before it has been deleted.
    return RecordID.PageNo + 1;
  }

 private:
  // The range tests must come before the FAlive lookup, which does no bounds check of its own.
  bool Alive(TQVTPageItemID ID) const {
    return ID.PageNo >= 0 && static_cast<size_t>(ID.PageNo) < FAlive.size() && FAlive[ID.PageNo];
  }
  // Does no checking, so callers test Alive first. The pointer holds only until the next AddRecord
  // or Empty, since growing FData can move the block.
  uint8_t* Slot(TQVTPageItemID ID) {
    return FData.data() + static_cast<size_t>(ID.PageNo) * FRecordBufferSize;
  }
  std::vector<uint8_t> FData;
  std::vector<bool> FAlive;
};

class TBenchTable;

// One buffer serves as both the current and the edit record. RecordID is public so that RunOnce
// can let AddRecord fill it directly, leaving key and ID together in the cursor for the index
// insert.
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
  // Mutable because CurrentRecordBuffer is const in the interface yet returns a writable pointer.
  mutable std::vector<uint8_t> FBuffer;
};

class TBenchTable : public TQVTIndexTable {
 public:
  TBenchTable(TQVTPageManager* Pages, TQVTAdvancedFieldType Type, int32_t Size)
      : FPages(Pages), FFields(nullptr) {
    TQVTFieldDef* def = FFields.FieldDefs().AddCreated();
    def->SetName("k");
    def->SetFieldDefDataType(Type, Size);
    // Offsets have to be computed before the next line, which takes the record size from the field
    // definitions.
    FFields.RecalcFieldOffsets();
    FRecords = std::make_unique<TBenchRecords>(FFields.FieldDefs().GetMemoryRecordBufferSize());
    FIndexes = std::make_unique<TQVTBaseIndexManager>(this, nullptr);
  }
  // The index manager was given a pointer to this table, so it goes first, while the fields and
  // records reachable through that pointer still exist.
  ~TBenchTable() override { FIndexes.reset(); }
  TQVTBaseFieldManager* FieldManager() const override {
    return const_cast<TQVTBaseFieldManager*>(&FFields);
  }
  TQVTBaseRecordManager* RecordManager() const override { return FRecords.get(); }
  TQVTPageManager* PageManager() const override { return FPages; }
  // IDs start at 1 and are kept only in this object, which suffices because every run creates a
  // new database and table.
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
// Copies the cursor's position into a navigation request and back, so RecordID and First carry the
// scan from one call to the next.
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

struct TRun {
  double DirtyPages = 0, Spilled = 0, CachePages = 0, PageMemoryMB = 0, InsertSeconds = 0,
         CommitSeconds = 0;
};

// One complete measurement. The declaration order matters: the table is destroyed before the page
// manager it points to, and the page manager before the directory.
TRun RunOnce(bool Text, int64_t Count, bool Spill) {
  TBenchDir dir;
  TRun run;
  const std::string savedTemp = Settings().TempDirectory;
  if (!Spill) Settings().TempDirectory = "/nonexistent/qvt_no_spill";
  TQVTDiskPageManager pages;
  pages.CreateAndOpenDatabase(dir.File(), TQVTPassword{}, 4096, 64);
  TBenchTable table(&pages, Text ? aftString : aftInteger, Text ? 20 : 0);
  TQVTIndexDef def;
  def.SetName("k_index");
  def.SetColumnCount(1);
  def.Column(0).SetFieldName("k");
  def.Column(0).SetMaxIndexedSize(20);
  table.Indexes().CreateIndex(nullptr, def);
  // Setup is applied under session number -2 before either timer starts, so creating the index
  // counts in neither the insert nor the commit time.
  pages.ApplyChanges(-2);
  TBenchCursor cursor(table, table.RecordSize());
  const int32_t offset = table.Fields().Items(0)->MemoryOffset();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()), 0);
  // The fixed seed gives every repetition and both spill modes the same keys in the same order, so
  // their rows can be compared.
  std::mt19937_64 rng(42);
  // The baseline is taken after setup, so the memory figure is the growth during the inserts, not
  // the total.
  const int64_t memoryBefore = MemoryManager().TotalMemAllocated();
  const auto insertStart = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < Count; ++i) {
    std::memset(record.data(), 0, record.size());
    if (Text) {
      for (int c = 0; c < 20; ++c) record[offset + c] = static_cast<uint8_t>('a' + rng() % 26);
    } else {
      // The cast keeps the low 32 bits. Repeats are expected: 1,000,000 such keys hold about 116
      // equal pairs on average, so the index also meets equal keys with different record IDs.
      WriteRecordInteger(record.data() + offset, 4, static_cast<int32_t>(rng()));
    }
    std::memcpy(cursor.CurrentRecordBuffer(), record.data(), record.size());
    // Must precede InsertRecord, because it sets the cursor's RecordID; otherwise the index would
    // be given the previous record's ID.
    table.Records().AddRecord(kSession, cursor.CurrentRecordBuffer(), cursor.RecordID);
    table.Indexes().InsertRecord(&cursor);
  }
  // The insert time includes generating the keys and copying them into the flat block, a cost that
  // both spill modes share.
  run.InsertSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - insertStart).count();
  const TQVTSessionPageInfo* session = pages.FindSession(kSession);
  run.DirtyPages = session != nullptr ? session->DirtyPages.Count() : 0;
  run.Spilled = pages.SpilledPageCount();
  run.CachePages = pages.CacheCapacity();
  run.PageMemoryMB = (MemoryManager().TotalMemAllocated() - memoryBefore) / 1048576.0;
  const auto start = std::chrono::steady_clock::now();
  pages.ApplyChanges(kSession);
  run.CommitSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Settings().TempDirectory = savedTemp;
  return run;
}

// Takes a copy so that sorting leaves the caller's order alone. The list must not be empty; three
// values give index 1, and an even count gives the upper of the two middle values.
double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

// Each column's median is taken separately, so the figures of one row can come from different
// runs.
void Report(const char* Name, bool Text, int64_t Count, bool Spill) {
  std::vector<double> dirty, spilled, cache, memory, insert, commit;
  for (int r = 0; r < kRepetitions; ++r) {
    const TRun run = RunOnce(Text, Count, Spill);
    dirty.push_back(run.DirtyPages);
    spilled.push_back(run.Spilled);
    cache.push_back(run.CachePages);
    memory.push_back(run.PageMemoryMB);
    insert.push_back(run.InsertSeconds);
    commit.push_back(run.CommitSeconds);
  }
  // 4096 must match the page size passed to CreateAndOpenDatabase. A capacity of 1024 pages makes
  // 4 MB, so 6 MB of page memory would print as 1.50.
  const double cacheMB = Median(cache) * 4096 / 1048576.0;
  // The column widths repeat those of the header in main and have to change together with them.
  std::printf("%-14s %-7s %9lld %11.0f %9.0f %11.0f %12.1f %10.2f %9.2f %9.2f\n", Name,
              Spill ? "spill" : "memory", static_cast<long long>(Count), Median(dirty),
              Median(spilled), Median(cache), Median(memory),
              cacheMB > 0 ? Median(memory) / cacheMB : 0.0, Median(insert), Median(commit));
}

}  // namespace

int main() {
  const int64_t count = KeyCount();
  std::printf(
      "one session inserts the keys into a B-tree record index, uncommitted; medians of %d "
      "runs in fresh mkdtemp directories; 4096-byte pages\n",
      kRepetitions);
  std::printf("%-14s %-7s %9s %11s %9s %11s %12s %10s %9s %9s\n", "keys", "changed", "count",
              "dirty pages", "spilled", "cache pages", "page mem MB", "mem/cache", "insert s",
              "commit s");
  for (bool text : {false, true})
    for (bool spill : {false, true})
      Report(text ? "random_text20" : "random_int32", text, count, spill);
  return 0;
}
