// Cost of the shared page cache: a hit, a miss and an eviction, at 100 and at
// 1000 cached pages.
//
// The storage is in memory (no files, so no temporary directory is used), so
// that the times are those of the cache:
//   hit         GetPage + PutPage of a cached page; the cache holds N pages
//               and the accesses cycle through them;
//   miss+evict  GetPage + PutPage when 2N pages are cycled through a cache of
//               capacity N: every GetPage misses (the storage read, a 4 KB
//               copy of one image that stays in the processor cache, is
//               included) and every PutPage evicts the least
//               recently used page;
//   miss        the GetPage of that cycle alone: lookup, new page, read, insert;
//   evict       the PutPage of that cycle alone: the eviction and the freeing
//               of the evicted page.
// miss and evict are timed call by call (the clock's own cost, measured
// beforehand, is taken off); hit and miss+evict over whole runs. Each figure
// is the median of 9 repetitions. The ratio column is the time at 1000 pages
// over the time at 100 pages: about 1 when the cost does not grow with the
// cache.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/pages/page_header.h"
#include "engine/pages/page_manager.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

constexpr uint16_t kPageSize = 4096;
constexpr int kRepetitions = 9;
constexpr int64_t kOpsPerRepetition = 200000;

// Storage that serves one image for every page number (its first data byte
// set to the number), so that a miss copies from memory the processor caches
// whatever the cache size: the figures are those of the page cache, not of
// memory bandwidth.
class TVectorPageManager : public TQVTPageManager {
 public:
  TVectorPageManager() {
    SetPageGeometry(kPageSize, kPageHeaderSize);
    FImage.assign(kPageSize, 0x5A);
    InitPageBuffer(FImage.data(), kPageSize);
    SetPageType(FImage.data(), ptTableRecord);
  }
  void InternalAddPage(TQVTPage*) override {}
  void InternalRemovePage(int32_t) override {}
  bool InternalReadPage(TQVTPage* aPage) override {
    if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
    std::memcpy(aPage->PageBuffer(), FImage.data(), kPageSize);
    aPage->PageData()[0] = static_cast<uint8_t>(aPage->PageNo());
    return true;
  }
  void InternalWritePage(TQVTPage*) override {}

 private:
  std::vector<uint8_t> FImage;
};

std::unique_ptr<TVectorPageManager> MakeManager(int32_t Capacity) {
  const int64_t saved = Settings().PageCacheCapacity;
  Settings().PageCacheCapacity = Capacity;
  auto manager = std::make_unique<TVectorPageManager>();
  Settings().PageCacheCapacity = saved;
  return manager;
}

volatile uint8_t gSink;

void Touch(TQVTPageManager& Manager, int32_t PageNo) {
  TQVTPage* page = Manager.GetPage(0, PageNo, ptTableRecord, false);
  gSink = page->PageData()[0];
  Manager.PutPage(page);
}

using Clock = std::chrono::steady_clock;

double NanosPerOp(Clock::duration Elapsed, int64_t Ops) {
  return std::chrono::duration<double, std::nano>(Elapsed).count() / static_cast<double>(Ops);
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

// Nanoseconds per access over Pages cycled through a cache of Capacity that
// was warmed with them first.
double CycleCost(int32_t Pages, int32_t Capacity) {
  auto manager = MakeManager(Capacity);
  for (int32_t no = 0; no < Pages; ++no) Touch(*manager, no);
  const auto start = Clock::now();
  int32_t no = 0;
  for (int64_t i = 0; i < kOpsPerRepetition; ++i) {
    Touch(*manager, no);
    if (++no == Pages) no = 0;
  }
  return NanosPerOp(Clock::now() - start, kOpsPerRepetition);
}

// The clock's own cost: the median of back-to-back readings.
double ClockCost() {
  std::vector<double> readings;
  for (int i = 0; i < 10001; ++i) {
    const auto a = Clock::now();
    const auto b = Clock::now();
    readings.push_back(std::chrono::duration<double, std::nano>(b - a).count());
  }
  return Median(readings);
}

// Miss and evict timed apart, nanoseconds per call: 2N pages cycled through
// a cache of capacity N.
void SplitCost(int32_t N, double ClockNs, double& Miss, double& Evict) {
  auto manager = MakeManager(N);
  for (int32_t no = 0; no < 2 * N; ++no) Touch(*manager, no);
  Clock::duration get{}, put{};
  int32_t no = 0;
  for (int64_t i = 0; i < kOpsPerRepetition; ++i) {
    const auto t0 = Clock::now();
    TQVTPage* page = manager->GetPage(0, no, ptTableRecord, false);
    const auto t1 = Clock::now();
    gSink = page->PageData()[0];
    const auto t2 = Clock::now();
    manager->PutPage(page);
    const auto t3 = Clock::now();
    get += t1 - t0;
    put += t3 - t2;
    if (++no == 2 * N) no = 0;
  }
  Miss = NanosPerOp(get, kOpsPerRepetition) - ClockNs;
  Evict = NanosPerOp(put, kOpsPerRepetition) - ClockNs;
}

struct TFigures {
  double Hit, MissEvict, Miss, Evict;
};

TFigures Measure(int32_t N, double ClockNs) {
  std::vector<double> hit, missEvict, miss, evict;
  for (int r = 0; r < kRepetitions; ++r) {
    hit.push_back(CycleCost(N, N));
    missEvict.push_back(CycleCost(2 * N, N));
    double m = 0, e = 0;
    SplitCost(N, ClockNs, m, e);
    miss.push_back(m);
    evict.push_back(e);
  }
  return TFigures{Median(hit), Median(missEvict), Median(miss), Median(evict)};
}

}  // namespace
}  // namespace qvt

int main() {
  using qvt::TFigures;
  const double clock = qvt::ClockCost();
  const TFigures small = qvt::Measure(100, clock);
  const TFigures large = qvt::Measure(1000, clock);
  std::printf(
      "page cache: GetPage/PutPage of 4096-byte pages over in-memory storage, no files; "
      "median of %d repetitions of %lld accesses; ns per access (clock cost %.1f ns taken "
      "off the split figures)\n",
      qvt::kRepetitions, static_cast<long long>(qvt::kOpsPerRepetition), clock);
  std::printf("%-12s %12s %12s %18s\n", "", "100 pages", "1000 pages", "ratio 1000/100");
  auto row = [](const char* name, double a, double b) {
    std::printf("%-12s %12.1f %12.1f %18.2f\n", name, a, b, a > 0 ? b / a : 0.0);
  };
  row("hit", small.Hit, large.Hit);
  row("miss+evict", small.MissEvict, large.MissEvict);
  row("miss", small.Miss, large.Miss);
  row("evict", small.Evict, large.Evict);
  return 0;
}
