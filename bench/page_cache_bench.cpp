// Cost of the page cache's hit path: pinning a cached page and releasing it.
//
// Each iteration is one GetPage + PutPage of a page that is already cached,
// over caches of several sizes (the binary search and the LRU stamp are the
// work), and once through TQVTPageRef. A miss-and-evict run shows the cost of
// the LRU walk when the cache is full.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "engine/pages/page_header.h"
#include "engine/pages/page_manager.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

std::unique_ptr<testing::TQVTMapPageManager> MakeWarmCache(int32_t pages, int32_t capacity) {
  const int64_t saved = Settings().PageCacheCapacity;
  Settings().PageCacheCapacity = capacity;
  auto manager = std::make_unique<testing::TQVTMapPageManager>(4096);
  Settings().PageCacheCapacity = saved;
  for (int32_t no = 0; no < pages; ++no) {
    manager->SeedPage(no, ptTableRecord, static_cast<uint8_t>(no));
    manager->PutPage(manager->GetPage(0, no, ptTableRecord, false));
  }
  return manager;
}

void BM_PinUnpinCachedPage(benchmark::State& state) {
  const auto pages = static_cast<int32_t>(state.range(0));
  auto manager = MakeWarmCache(pages, pages);
  int32_t no = 0;
  for (auto _ : state) {
    TQVTPage* page = manager->GetPage(0, no, ptTableRecord, false);
    benchmark::DoNotOptimize(page->PageData());
    manager->PutPage(page);
    if (++no == pages) no = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PinUnpinCachedPage)->Arg(16)->Arg(256)->Arg(1000);

void BM_PinUnpinCachedPageSynchronizeAllowed(benchmark::State& state) {
  auto manager = MakeWarmCache(1000, 1000);
  int32_t no = 0;
  for (auto _ : state) {
    TQVTPage* page = manager->GetPage(0, no, ptTableRecord, true);
    benchmark::DoNotOptimize(page->PageData());
    manager->PutPage(page);
    if (++no == 1000) no = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PinUnpinCachedPageSynchronizeAllowed);

void BM_PageRefCachedPage(benchmark::State& state) {
  auto manager = MakeWarmCache(1000, 1000);
  int32_t no = 0;
  for (auto _ : state) {
    TQVTPageRef page = TQVTPageRef::Get(*manager, 0, no, ptTableRecord, false);
    benchmark::DoNotOptimize(page->PageData());
    if (++no == 1000) no = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageRefCachedPage);

// Every access misses: a storage read plus the eviction of the least
// recently used page of a full cache.
void BM_MissAndEvict(benchmark::State& state) {
  const auto capacity = static_cast<int32_t>(state.range(0));
  const int32_t pages = capacity * 2;
  auto manager = MakeWarmCache(pages, capacity);
  int32_t no = 0;
  for (auto _ : state) {
    TQVTPage* page = manager->GetPage(0, no, ptTableRecord, false);
    benchmark::DoNotOptimize(page->PageData());
    manager->PutPage(page);
    if (++no == pages) {
      no = 0;
      manager->ClearLog();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MissAndEvict)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace qvt

BENCHMARK_MAIN();
