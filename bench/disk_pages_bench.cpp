// Writing pages to a database file through the commit, against writing the
// same bytes with plain pwrite.
//
// 100 MB of 4096-byte pages (25600 pages) per iteration:
//   BM_PlainPwrite            the bytes at the positions of the pages, one
//                             pwrite per page, then one fdatasync (arg 1) or
//                             none (arg 0);
//   BM_ApplyChanges           one commit of 25600 changed pages of a file that
//                             holds them already: marker, pages in ascending
//                             order, marker, with the commit's two flushes
//                             (arg 1) or without them (arg 0); only the commit
//                             is timed;
//   BM_AddPagesAndApplyChanges the same with the allocation of every page
//                             through the free space map included.
// The "ratio" counters of the commit runs are their time over the time of the
// plain run of the same arg measured in this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

constexpr uint16_t kPageSize = 4096;
constexpr int32_t kPages = 25600;  // 100 MB

std::string BenchFile(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qvt_bench_" + name;
}

// Seconds per iteration of the plain runs, by arg, for the ratio counters.
std::map<int64_t, double>& PlainSeconds() {
  static std::map<int64_t, double> seconds;
  return seconds;
}

void SetRatio(benchmark::State& state, double seconds) {
  auto plain = PlainSeconds().find(state.range(0));
  if (plain != PlainSeconds().end() && plain->second > 0)
    state.counters["ratio"] = seconds / plain->second;
}

void BM_PlainPwrite(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const std::string path = BenchFile("plain");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  std::vector<uint8_t> page(kPageSize, 0x5A);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t n = 0; n < kPages; ++n) {
      page[44] = static_cast<uint8_t>(n);
      const off_t at = 380 + static_cast<off_t>(n) * kPageSize;
      if (::pwrite(fd, page.data(), kPageSize, at) != kPageSize) state.SkipWithError("pwrite");
    }
    if (sync) ::fdatasync(fd);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  PlainSeconds()[state.range(0)] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
  ::close(fd);
  ::unlink(path.c_str());
}
BENCHMARK(BM_PlainPwrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pins every page of `pages` for the session, changes it and releases it.
void ChangeAll(TQVTDiskPageManager& pm, const std::vector<int32_t>& pages, uint8_t fill) {
  for (int32_t pageNo : pages) {
    TQVTPageRef page = TQVTPageRef::Get(pm, 0, pageNo, ptTableRecord, false);
    std::memset(page->PageData(), fill, page->PageDataSize());
    page->SetIsDirty(true);
  }
}

void BM_ApplyChanges(benchmark::State& state) {
  const bool saved = Settings().SyncCommits;
  Settings().SyncCommits = state.range(0) != 0;
  const std::string path = BenchFile("commit");
  TQVTDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, TQVTPassword{}, kPageSize, 8);
  std::vector<int32_t> pages;
  for (int32_t i = 0; i < kPages; ++i) {
    TQVTPageRef page = TQVTPageRef::Add(pm, 0, ptTableRecord);
    pages.push_back(page->PageNo());
  }
  pm.ApplyChanges(0);
  double total = 0;
  uint8_t fill = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeAll(pm, pages, ++fill);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    pm.ApplyChanges(0);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  SetRatio(state, total / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
  pm.CloseDatabase();
  ::unlink(path.c_str());
  Settings().SyncCommits = saved;
}
BENCHMARK(BM_ApplyChanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddPagesAndApplyChanges(benchmark::State& state) {
  const bool saved = Settings().SyncCommits;
  Settings().SyncCommits = state.range(0) != 0;
  const std::string path = BenchFile("add");
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pm = std::make_unique<TQVTDiskPageManager>();
    pm->CreateAndOpenDatabase(path, TQVTPassword{}, kPageSize, 8);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kPages; ++i) {
      TQVTPageRef page = TQVTPageRef::Add(*pm, 0, ptTableRecord);
      std::memset(page->PageData(), 0x5A, page->PageDataSize());
    }
    pm->ApplyChanges(0);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    pm.reset();
    state.ResumeTiming();
  }
  SetRatio(state, total / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
  ::unlink(path.c_str());
  Settings().SyncCommits = saved;
}
BENCHMARK(BM_AddPagesAndApplyChanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qvt

BENCHMARK_MAIN();
