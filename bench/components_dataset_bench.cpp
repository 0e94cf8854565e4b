// Cost per row of the dataset over the engine cursor: a full scan of a table
// of 1,000,000 rows in the memory engine through TQVTDataSet (First/Next,
// six field reads through the field objects), against the same scan through
// the cursor directly (InternalFirst, GetRecordBuffer(grmNext), the six
// values decoded from the record buffer by hand). Both walk the same table
// object in the same order; the difference is what the dataset adds per row:
// the record-buffer ring, the bookmark flag, and the field accessors.
//
// The counter allocs_per_row counts heap allocations during the timed
// dataset scan (operator new is counted in this program); it must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bench/bench_support.h"
#include "components/database.h"
#include "components/runtime.h"
#include "engine/meta/record_layout.h"
#include "engine/session/cursor.h"
#include "engine/table/table_data.h"
#include "testing/cursor_dataset.h"

namespace {

std::atomic<int64_t> g_allocations{0};

}  // namespace

// The replacements pair malloc with free; the compiler cannot see that new
// and delete here are that pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace qvt;

constexpr int kRows = 1000000;

// "bench" in MEMORY: ID integer, Amount double, Name string(20), Day date,
// Flag boolean, Big largeint (null for every seventh row).
struct TFixture {
  TQVTComponentsRuntime Runtime;
  TComponentPtr<TComponent> Owner = MakeComponent<TComponent>();
  TQVTDatabase* Database = nullptr;
  testing::TQVTCursorDataSet* DataSet = nullptr;
  std::unique_ptr<TQVTCursor> Cursor;

  TFixture() {
    Database = Owner->Create<TQVTDatabase>();
    Database->SetDatabaseName("MEMORY");
    Database->SetTemporary(true);
    Database->Open();
    TQVTFieldDefs fields;
    auto add = [&](const char* Name, TQVTAdvancedFieldType Type, int32_t Size) {
      TQVTFieldDef* f = fields.AddCreated();
      f->SetName(Name);
      f->SetFieldDefDataType(Type, Size);
    };
    add("ID", aftInteger, 0);
    add("Amount", aftDouble, 0);
    add("Name", aftString, 20);
    add("Day", aftDate, 0);
    add("Flag", aftBoolean, 0);
    add("Big", aftLargeint, 0);
    fields.RecalcFieldOffsets();
    Cursor = std::make_unique<TQVTCursor>(Database->Handle());
    Cursor->SetTableName("bench");
    Cursor->CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    Cursor->OpenTable();
    for (int i = 0; i < kRows; ++i) {
      uint8_t* b = Cursor->CurrentRecordBuffer();
      Cursor->InternalInitRecord(b, true);
      auto set = [&](int32_t No, auto&& Fill) {
        TQVTVariant v;
        Fill(v);
        Cursor->SetFieldValue(No, v);
      };
      set(0, [&](TQVTVariant& v) { v.SetAsInteger(i); });
      set(1, [&](TQVTVariant& v) { v.SetAsDouble(i * 0.25); });
      set(2, [&](TQVTVariant& v) { v.SetAsAnsiString("name " + std::to_string(i % 1000)); });
      set(3, [&](TQVTVariant& v) { v.SetAsQVTDate(733000 + i % 3650); });
      set(4, [&](TQVTVariant& v) { v.SetAsBoolean(i % 3 == 0); });
      if (i % 7 != 0) set(5, [&](TQVTVariant& v) { v.SetAsInt64(i * 1000LL); });
      if (!Cursor->TableData()->EditRecord(Cursor.get(), TQVTEditKind::Insert))
        throw std::runtime_error("insert failed");
    }
    DataSet = Owner->Create<testing::TQVTCursorDataSet>();
    DataSet->SetDatabaseName("MEMORY");
    DataSet->TableName = "bench";
    DataSet->Open();
  }
};

TFixture& Fixture() {
  static TFixture* fixture = new TFixture();
  return *fixture;
}

void BM_DataSetScan(benchmark::State& state) {
  TQVTDataSet& ds = *Fixture().DataSet;
  TField& id = ds.FieldByName("ID");
  TField& amount = ds.FieldByName("Amount");
  TField& name = ds.FieldByName("Name");
  TField& day = ds.FieldByName("Day");
  TField& flag = ds.FieldByName("Flag");
  TField& big = ds.FieldByName("Big");
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = g_allocations.load(std::memory_order_relaxed);
    double sum = 0;
    int64_t count = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      sum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsStringView().size()) +
             day.AsDateTime() + (flag.AsBoolean() ? 1 : 0);
      if (!big.IsNull()) sum += static_cast<double>(big.AsLargeInt());
      ++count;
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(sum);
    if (count != kRows) state.SkipWithError("scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocs_per_row"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kRows);
}

// The dataset's navigation alone: First/Next over every row, no field read.
void BM_DataSetNavigate(benchmark::State& state) {
  TQVTDataSet& ds = *Fixture().DataSet;
  for (auto _ : state) {
    int64_t count = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void BM_CursorScan(benchmark::State& state) {
  TQVTCursor& c = *Fixture().Cursor;
  const TQVTFieldDefs& defs = c.FieldDefs();
  int32_t off[6];
  for (int i = 0; i < 6; ++i) off[i] = defs.Items(i)->MemoryOffset();
  for (auto _ : state) {
    double sum = 0;
    int64_t count = 0;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      const uint8_t* r = c.CurrentRecordBuffer();
      const uint8_t nulls = r[0];
      if ((nulls & 1) == 0) sum += Load<int32_t>(r + off[0]);
      if ((nulls & 2) == 0) sum += Load<double>(r + off[1]);
      if ((nulls & 4) == 0)
        sum += static_cast<double>(strnlen(reinterpret_cast<const char*>(r + off[2]), 21));
      if ((nulls & 8) == 0) sum += Load<int32_t>(r + off[3]) - 693594.0;
      if ((nulls & 16) == 0) sum += Load<int16_t>(r + off[4]) != 0 ? 1 : 0;
      if ((nulls & 32) == 0) sum += static_cast<double>(Load<int64_t>(r + off[5]));
      ++count;
    }
    benchmark::DoNotOptimize(sum);
    if (count != kRows) state.SkipWithError("scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_DataSetScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSetNavigate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorScan)->Unit(benchmark::kMillisecond);

const bool kRatios =
    (qvt::bench::SetSides("dataset", "cursor"),
     qvt::bench::Compared("table", "1,000,000 rows of the memory engine, natural order",
                          "the same table object"),
     qvt::bench::Compared("work per row", "First/Next, six field reads through TField",
                          "GetRecordBuffer(grmNext), six values decoded from the buffer"),
     qvt::bench::AddRatio("dataset scan / cursor scan", "BM_DataSetScan", "BM_CursorScan"),
     qvt::bench::AddRatio("dataset navigation / cursor scan", "BM_DataSetNavigate",
                          "BM_CursorScan"),
     true);

}  // namespace

QVT_BENCH_MAIN();
