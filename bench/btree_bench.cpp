// Cost of B-tree operations over 4096-byte pages with record-identifier
// references: inserting N keys in random order, finding an exact entry,
// a condition search, and a step along the leaf level. The trees live in a
// map-backed page manager whose cache holds them whole, so the numbers are
// the tree's own work (binary searches, block moves, pins).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/page_item_id.h"
#include "engine/pages/btree.h"
#include "engine/pages/page_key_ref.h"
#include "platform/os/settings.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

// Times single B-tree operations on trees filled with shuffled distinct integers. Each benchmark
// builds a TreeFixture, which ties together a page manager held in memory, the key description and
// the tree, and supplies the key order. The lookup and stepping benchmarks fill the tree before
// their loop and then only read it. Nothing is committed: the changes are cancelled at the end.
constexpr int32_t kSession = 0;

struct TreeFixture {
  explicit TreeFixture(int32_t count) {
    const int64_t saved = Settings().PageCacheCapacity;
    // The capacity is a global setting, raised only while the page manager is constructed and then
    // put back so other code keeps the old value.
    Settings().PageCacheCapacity = 100000;
    manager = std::make_unique<testing::TQVTMapPageManager>(4096);
    Settings().PageCacheCapacity = saved;
    // Set before the tree is built on this key description.
    keyRef.SetReferenceSize(TQVTPageItemID::kEncodedLength);
    tree = std::make_unique<TQVTBTree>(*manager, keyRef);
    tree->CreateTree(kSession);
    keys.resize(count);
    std::iota(keys.begin(), keys.end(), 0);
    // The fixed seed gives the same permutation of 0 to count - 1 in each run, so timings stay
    // comparable.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  }
  // The reference is derived from the key, so BM_FindEntry can rebuild the exact pair later
  // without storing it.
  void Insert(int32_t k) {
    uint8_t key[4], ref[6];
    EncodeInt32(key, k);
    TQVTPageItemID(k, 0).EncodeTo(ref);
    tree->Insert(kSession, key, ref);
  }

  // The tree is constructed from the manager and the key description, so both are declared before
  // it and destroyed after it.
  TQVTPageKeyRef keyRef;
  std::unique_ptr<testing::TQVTMapPageManager> manager;
  std::unique_ptr<TQVTBTree> tree;
  std::vector<int32_t> keys;
};

void BM_InsertRandomKeys(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // Building the fixture and shuffling its keys are kept out of the measured time.
    state.PauseTiming();
    TreeFixture f(count);
    state.ResumeTiming();
    for (int32_t k : f.keys) f.Insert(k);
    state.PauseTiming();
    // Discards the uncommitted pages before the fixture goes away, again with the clock stopped.
    f.manager->CancelChanges(kSession);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InsertRandomKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Every lookup is a hit, and the keys come in insertion order, which is random relative to the
// tree, so successive searches land on unrelated leaves.
void BM_FindEntry(benchmark::State& state) {
  TreeFixture f(static_cast<int32_t>(state.range(0)));
  for (int32_t k : f.keys) f.Insert(k);
  size_t i = 0;
  TQVTKeyPath position;
  for (auto _ : state) {
    const int32_t k = f.keys[i];
    uint8_t key[4], ref[6];
    EncodeInt32(key, k);
    TQVTPageItemID(k, 0).EncodeTo(ref);
    benchmark::DoNotOptimize(f.tree->FindEntry(kSession, key, ref, position));
    // Wraps to the first key, because the number of iterations is independent of the number of
    // keys.
    if (++i == f.keys.size()) i = 0;
  }
  f.manager->CancelChanges(kSession);
}
BENCHMARK(BM_FindEntry)->Arg(10000)->Arg(100000);

void BM_FindByConditionGreaterEqual(benchmark::State& state) {
  TreeFixture f(static_cast<int32_t>(state.range(0)));
  for (int32_t k : f.keys) f.Insert(k);
  size_t i = 0;
  TQVTKeyPath position;
  for (auto _ : state) {
    uint8_t key[4];
    EncodeInt32(key, f.keys[i]);
    // Keeps the compiler from dropping a search whose result is otherwise unused.
    benchmark::DoNotOptimize(
        f.tree->FindByCondition(kSession, true, key, scGreaterEqual, position));
    if (++i == f.keys.size()) i = 0;
  }
  f.manager->CancelChanges(kSession);
}
BENCHMARK(BM_FindByConditionGreaterEqual)->Arg(100000);

void BM_NextPosition(benchmark::State& state) {
  TreeFixture f(100000);
  for (int32_t k : f.keys) f.Insert(k);
  TQVTKeyPath position;
  f.tree->FirstPosition(kSession, position);
  for (auto _ : state) {
    // A false result means the end was reached, so the walk restarts at the first entry. With
    // 100,000 entries that restart hardly affects the average step.
    if (!f.tree->NextPosition(kSession, position, 20069, 20070))
      f.tree->FirstPosition(kSession, position);
  }
  f.manager->CancelChanges(kSession);
}
BENCHMARK(BM_NextPosition);

}  // namespace
}  // namespace qvt

BENCHMARK_MAIN();
