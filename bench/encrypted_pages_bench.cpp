// Page writes and reads of the disk page manager in encrypted files, against
// the same in a plain file.
//
// 16 MB of 4096-byte pages (4096 pages) per iteration, all in one file that
// holds them already (so the system's file cache serves the transfers and the
// cost of encryption shows):
//   BM_WritePages   InternalWritePage of every page: State, then for an
//                   encrypted file checksum and encryption into the scratch
//                   page, then the write;
//   BM_ReadPages    InternalReadPage of every page: the read, then for an
//                   encrypted file decryption in place and the checksum test;
//   BM_CommitPages  one commit (ApplyChanges) of every page changed through
//                   the cache, without the commit's flushes.
// Arg -1 is the plain file, 0 to 7 the algorithms (the label names them).
// Bytes per second count whole pages. At the end the time of each algorithm
// over that of the plain file for the same benchmark, from the medians of the
// repetitions (--benchmark_repetitions=N). The files go to a fresh directory
// of the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/file/crypto_algorithm.h"
#include "engine/file/disk_page_manager.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

constexpr uint16_t kPageSize = 4096;
constexpr int32_t kPages = 4096;  // 16 MB

std::string BenchFile(const char* name) { return bench::RunDir().File(name); }

TQVTPassword PasswordFor(int64_t arg) {
  TQVTPassword password;
  if (arg < 0) return password;
  password.Password = "benchmark password";
  password.CryptoAlgorithm = static_cast<TQVTCryptoAlgorithm>(arg);
  return password;
}

std::string SideName(int64_t arg) {
  return arg < 0 ? "plain" : CryptoAlgorithmName(static_cast<uint32_t>(arg));
}

// Ends a run: bytes and label.
void Finish(benchmark::State& state) {
  state.SetLabel(SideName(state.range(0)));
  state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kPageSize);
}

// A file of kPages committed record pages with varied data; returns their
// numbers. The manager stays open.
std::vector<int32_t> MakeFile(TQVTDiskPageManager& pm, const std::string& path, int64_t arg) {
  pm.CreateAndOpenDatabase(path, PasswordFor(arg), kPageSize, 8);
  std::vector<int32_t> pages;
  for (int32_t i = 0; i < kPages; ++i) {
    TQVTPageRef page = TQVTPageRef::Add(pm, 0, ptTableRecord);
    for (int32_t k = 0; k < page->PageDataSize(); ++k)
      page->PageData()[k] = static_cast<uint8_t>(i * 7 + k * 13);
    pages.push_back(page->PageNo());
  }
  pm.ApplyChanges(0);
  return pages;
}

void BM_WritePages(benchmark::State& state) {
  const bool saved = Settings().SyncOnCommit;
  Settings().SyncOnCommit = false;
  const std::string path = BenchFile("encrypted_write");
  TQVTDiskPageManager pm;
  const std::vector<int32_t> pages = MakeFile(pm, path, state.range(0));
  TQVTPage page(&pm);
  page.AllocPageBuffer();
  InitPageBuffer(page.PageBuffer(), kPageSize);
  std::memset(page.PageData(), 0x5A, page.PageDataSize());
  for (auto _ : state) {
    for (int32_t pageNo : pages) {
      page.SetPageNo(pageNo);
      page.PageData()[0] = static_cast<uint8_t>(pageNo);
      pm.InternalWritePage(&page);
    }
  }
  Finish(state);
  pm.CloseDatabase();
  ::unlink(path.c_str());
  Settings().SyncOnCommit = saved;
}
BENCHMARK(BM_WritePages)->Arg(-1)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadPages(benchmark::State& state) {
  const bool saved = Settings().SyncOnCommit;
  Settings().SyncOnCommit = false;
  const std::string path = BenchFile("encrypted_read");
  TQVTDiskPageManager pm;
  const std::vector<int32_t> pages = MakeFile(pm, path, state.range(0));
  TQVTPage page(&pm);
  page.AllocPageBuffer();
  for (auto _ : state) {
    for (int32_t pageNo : pages) {
      page.SetPageNo(pageNo);
      if (!pm.InternalReadPage(&page)) state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(page.PageBuffer()[kPageSize - 1]);
  }
  Finish(state);
  pm.CloseDatabase();
  ::unlink(path.c_str());
  Settings().SyncOnCommit = saved;
}
BENCHMARK(BM_ReadPages)->Arg(-1)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommitPages(benchmark::State& state) {
  const bool saved = Settings().SyncOnCommit;
  Settings().SyncOnCommit = false;
  const std::string path = BenchFile("encrypted_commit");
  TQVTDiskPageManager pm;
  const std::vector<int32_t> pages = MakeFile(pm, path, state.range(0));
  uint8_t fill = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++fill;
    for (int32_t pageNo : pages) {
      TQVTPageRef page = TQVTPageRef::Get(pm, 0, pageNo, ptTableRecord, false);
      std::memset(page->PageData(), fill, page->PageDataSize());
      page->SetIsDirty(true);
    }
    state.ResumeTiming();
    pm.ApplyChanges(0);
  }
  Finish(state);
  pm.CloseDatabase();
  ::unlink(path.c_str());
  Settings().SyncOnCommit = saved;
}
BENCHMARK(BM_CommitPages)->Arg(-1)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the two sides do, and the ratios printed at the end.
const bool kComparison = [] {
  bench::SetSides("encrypted (arg 0-7):", "plain (arg -1):");
  bench::Compared("work",
                  "the same 4096 pages of the same file layout; a checksum and encryption per "
                  "page written, decryption and the checksum test per page read",
                  "the pages as they are");
  bench::Compared("durability", "SyncOnCommit off: no flush", "SyncOnCommit off: no flush");
  bench::Compared("cache",
                  "files held in the system's file cache; commit: page cache of up to " +
                      std::to_string(TQVTPageManager::kDefaultCacheCapacity) + " pages",
                  "the same");
  for (const char* name : {"WritePages", "ReadPages", "CommitPages"})
    for (int64_t arg = 0; arg <= 7; ++arg) {
      const std::string bm = std::string("BM_") + name + "/";
      bench::AddRatio(std::string(name) + " " + SideName(arg) + " over plain",
                      bm + std::to_string(arg), bm + "-1");
    }
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
