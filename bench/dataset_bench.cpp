// Cost per row of the dataset framework: a full scan of the vector-backed
// dataset reading every field through the field objects, against a plain loop
// over the same rows decoding the same bytes by hand. The difference is what
// the framework adds per row: navigation through the record-buffer ring,
// GetRecord copying the row into a buffer, and the field accessors.
//
// The counter allocs_per_row counts heap allocations during the timed scan
// (operator new is counted in this program); it must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench/bench_support.h"
#include "testing/vector_dataset.h"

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

using qvt::TPlatformVariant;
using qvt::testing::TVectorDataSet;

// ID int32, Amount double, Name string(20), Day date, Flag boolean, Big int64.
struct TFixture {
  qvt::TComponent Owner;
  TVectorDataSet* DataSet = nullptr;

  explicit TFixture(int rows) {
    DataSet = Owner.Create<TVectorDataSet>();
    DataSet->FieldDefs().Add("ID", qvt::ftInteger);
    DataSet->FieldDefs().Add("Amount", qvt::ftFloat);
    DataSet->FieldDefs().Add("Name", qvt::ftString, 20);
    DataSet->FieldDefs().Add("Day", qvt::ftDate);
    DataSet->FieldDefs().Add("Flag", qvt::ftBoolean);
    DataSet->FieldDefs().Add("Big", qvt::ftLargeint);
    DataSet->Open();
    for (int i = 0; i < rows; ++i) {
      DataSet->AddRow({TPlatformVariant::OfInteger(qvt::varInteger, i),
                       TPlatformVariant::OfFloat(qvt::varDouble, i * 0.25),
                       TPlatformVariant::OfString("name " + std::to_string(i % 1000)),
                       TPlatformVariant::OfFloat(qvt::varDate, 40000 + i % 3650),
                       TPlatformVariant::OfBoolean(i % 3 == 0),
                       i % 7 == 0 ? TPlatformVariant::Null()
                                  : TPlatformVariant::OfInteger(qvt::varInt64, i * 1000LL)});
    }
    DataSet->First();
  }
};

TFixture& Fixture(int rows) {
  static TFixture* fixture = nullptr;
  if (fixture == nullptr) fixture = new TFixture(rows);
  return *fixture;
}

void BM_DataSetScan(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TVectorDataSet& ds = *Fixture(rows).DataSet;
  qvt::TField& id = ds.FieldByName("ID");
  qvt::TField& amount = ds.FieldByName("Amount");
  qvt::TField& name = ds.FieldByName("Name");
  qvt::TField& day = ds.FieldByName("Day");
  qvt::TField& flag = ds.FieldByName("Flag");
  qvt::TField& big = ds.FieldByName("Big");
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
    if (count != rows) state.SkipWithError("scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["allocs_per_row"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * rows);
}

// The scan alone: First/Next over every row, no field read.
void BM_DataSetNavigate(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TVectorDataSet& ds = *Fixture(rows).DataSet;
  for (auto _ : state) {
    int64_t count = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void BM_PlainLoop(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TVectorDataSet& ds = *Fixture(rows).DataSet;
  uint32_t off[6];
  for (int i = 0; i < 6; ++i) off[i] = ds.ColumnOffset(i);
  for (auto _ : state) {
    double sum = 0;
    for (const std::vector<uint8_t>& row : ds.Rows()) {
      const uint8_t* r = row.data();
      const uint8_t nulls = r[0];
      if ((nulls & 1) == 0) sum += Load<int32_t>(r + off[0]);
      if ((nulls & 2) == 0) sum += Load<double>(r + off[1]);
      if ((nulls & 4) == 0)
        sum += static_cast<double>(strnlen(reinterpret_cast<const char*>(r + off[2]), 21));
      if ((nulls & 8) == 0) sum += Load<int32_t>(r + off[3]) - qvt::kDateDelta;
      if ((nulls & 16) == 0) sum += Load<int16_t>(r + off[4]) != 0 ? 1 : 0;
      if ((nulls & 32) == 0) sum += static_cast<double>(Load<int64_t>(r + off[5]));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

constexpr int kRows = 1000000;
BENCHMARK(BM_DataSetScan)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSetNavigate)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->Arg(kRows)->Unit(benchmark::kMillisecond);

const bool kRatios =
    (qvt::bench::SetSides("dataset", "plain loop"),
     qvt::bench::Compared("work per row", "First/Next, six field reads through TField",
                          "six values decoded from the row bytes"),
     qvt::bench::AddRatio("dataset scan / plain loop", "BM_DataSetScan/1000000",
                          "BM_PlainLoop/1000000"),
     qvt::bench::AddRatio("navigation only / plain loop", "BM_DataSetNavigate/1000000",
                          "BM_PlainLoop/1000000"),
     true);

}  // namespace

QVT_BENCH_MAIN();
