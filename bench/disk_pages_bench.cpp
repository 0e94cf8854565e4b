// Writing pages to a database file through the commit, against writing the
// same bytes with plain pwrite.
//
// 100 MB of 4096-byte pages (25600 pages) per iteration:
//   BM_PlainPwrite            the bytes at the positions of the pages, one
//                             pwrite per page, then one fdatasync (first arg
//                             1) or none (first arg 0); into a file that holds
//                             them already (second arg 0) or into a file
//                             emptied before each iteration (second arg 1);
//   BM_ApplyChanges           one commit of 25600 changed pages of a file that
//                             holds them already: marker, pages in ascending
//                             order, marker, with the commit's two flushes
//                             (arg 1) or without them (arg 0); only the commit
//                             is timed;
//   BM_AddPagesAndApplyChanges the same in a new file, with the allocation
//                             of every page through the free space map
//                             included.
// At the end the ratios of the commit runs to the plain run of the same
// flushes into the same kind of file (held pages, or a growing file),
// from the medians of the repetitions (--benchmark_repetitions=N), and what
// the two sides do differently. The files go to a fresh directory of the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

constexpr uint16_t kPageSize = 4096;
constexpr int32_t kPages = 25600;  // 100 MB

std::string BenchFile(const char* name) { return bench::RunDir().File(name); }

// Writes every page at its position; false when a write fails.
bool WriteAllPages(int fd, std::vector<uint8_t>& page) {
  for (int32_t n = 0; n < kPages; ++n) {
    page[44] = static_cast<uint8_t>(n);
    const off_t at = 380 + static_cast<off_t>(n) * kPageSize;
    if (::pwrite(fd, page.data(), kPageSize, at) != kPageSize) return false;
  }
  return true;
}

void BM_PlainPwrite(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const bool growing = state.range(1) != 0;
  const std::string path = BenchFile("plain");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  std::vector<uint8_t> page(kPageSize, 0x5A);
  if (!growing && (!WriteAllPages(fd, page) || ::fdatasync(fd) != 0))
    state.SkipWithError("cannot fill the file");
  for (auto _ : state) {
    if (growing) {
      state.PauseTiming();
      if (::ftruncate(fd, 0) != 0 || ::fdatasync(fd) != 0) state.SkipWithError("ftruncate");
      state.ResumeTiming();
    }
    if (!WriteAllPages(fd, page)) state.SkipWithError("pwrite");
    if (sync) ::fdatasync(fd);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
  ::close(fd);
  ::unlink(path.c_str());
}
BENCHMARK(BM_PlainPwrite)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pins every page of `pages` for the session, changes it and releases it.
void ChangeAll(TQVTDiskPageManager& pm, const std::vector<int32_t>& pages, uint8_t fill) {
  for (int32_t pageNo : pages) {
    TQVTPageRef page = TQVTPageRef::Get(pm, 0, pageNo, ptTableRecord, false);
    std::memset(page->PageData(), fill, page->PageDataSize());
    page->SetIsDirty(true);
  }
}

void BM_ApplyChanges(benchmark::State& state) {
  const bool saved = Settings().SyncOnCommit;
  Settings().SyncOnCommit = state.range(0) != 0;
  const std::string path = BenchFile("commit");
  TQVTDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, TQVTPassword{}, kPageSize, 8);
  std::vector<int32_t> pages;
  for (int32_t i = 0; i < kPages; ++i) {
    TQVTPageRef page = TQVTPageRef::Add(pm, 0, ptTableRecord);
    pages.push_back(page->PageNo());
  }
  pm.ApplyChanges(0);
  uint8_t fill = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeAll(pm, pages, ++fill);
    state.ResumeTiming();
    pm.ApplyChanges(0);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
  pm.CloseDatabase();
  ::unlink(path.c_str());
  Settings().SyncOnCommit = saved;
}
BENCHMARK(BM_ApplyChanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddPagesAndApplyChanges(benchmark::State& state) {
  const bool saved = Settings().SyncOnCommit;
  Settings().SyncOnCommit = state.range(0) != 0;
  const std::string path = BenchFile("add");
  for (auto _ : state) {
    state.PauseTiming();
    auto pm = std::make_unique<TQVTDiskPageManager>();
    pm->CreateAndOpenDatabase(path, TQVTPassword{}, kPageSize, 8);
    state.ResumeTiming();
    for (int32_t i = 0; i < kPages; ++i) {
      TQVTPageRef page = TQVTPageRef::Add(*pm, 0, ptTableRecord);
      std::memset(page->PageData(), 0x5A, page->PageDataSize());
    }
    pm->ApplyChanges(0);
    state.PauseTiming();
    pm.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
  ::unlink(path.c_str());
  Settings().SyncOnCommit = saved;
}
BENCHMARK(BM_AddPagesAndApplyChanges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the two sides do, and the ratios printed at the end.
const bool kComparison = [] {
  bench::SetSides("commit:", "plain pwrite:");
  bench::Compared("work",
                  "25600 pages through the page cache, written in ascending order between "
                  "two writes of the commit marker (Add: each page also allocated in the free "
                  "space map)",
                  "25600 pwrite calls of 4096 bytes at the same positions, into a file that "
                  "holds them already (against ApplyChanges) or into an emptied file (against "
                  "AddPagesAndApplyChanges)");
  bench::Compared("durability",
                  "arg 1: SyncOnCommit on, three fdatasync per commit (journal records with "
                  "their seal, database, journal invalidated); arg 0: SyncOnCommit off, none",
                  "arg 1: one fdatasync; arg 0: none");
  bench::Compared("cache",
                  "page cache of up to " + std::to_string(TQVTPageManager::kDefaultCacheCapacity) +
                      " pages (the default), changed pages held until the commit",
                  "none");
  for (const std::string arg : {"0", "1"}) {
    bench::AddRatio("ApplyChanges/" + arg + " over PlainPwrite/" + arg + "/0",
                    "BM_ApplyChanges/" + arg, "BM_PlainPwrite/" + arg + "/0");
    bench::AddRatio("AddPagesAndApplyChanges/" + arg + " over PlainPwrite/" + arg + "/1",
                    "BM_AddPagesAndApplyChanges/" + arg, "BM_PlainPwrite/" + arg + "/1");
  }
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
