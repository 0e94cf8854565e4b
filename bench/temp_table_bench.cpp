// Memory and speed of a temporary table that outgrows its memory budget.
//
// QVT_BENCH_ROWS records (default 10,000,000) of 32 bytes are appended to one
// temporary record manager whose memory is limited to 16 MiB
// (TempTableMemoryLimit; free memory is set ten times higher so that the
// cache takes the whole budget), then read back in order. Everything past
// the first 16 MiB goes through the 10-record spill page into the spill file.
// Arg 0: plain spill file; arg 1: encrypted spill file (AES-256-CTR).
//
// Counters: append_rec_per_s and scan_rec_per_s (records per second), and
// peak_rss_MiB, the process's peak resident memory after the run (it only
// grows, so the plain run comes first), against the 16 MiB limit.
//
// Build and run:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQVT_BUILD_BENCH=ON -DQVT_BUILD_TESTS=OFF
//   ninja -C build/bench temp_table_bench
//   build/bench/bench/temp_table_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench/bench_support.h"
#include "engine/memtemp/temporary_record_manager.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

using Clock = std::chrono::steady_clock;

int64_t Rows() {
  const char* v = std::getenv("QVT_BENCH_ROWS");
  return v != nullptr && std::atoll(v) > 0 ? std::atoll(v) : 10000000;
}
constexpr int32_t kRecordSize = 32;
constexpr int64_t kLimit = int64_t{16} << 20;

double PeakRssMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_TempTableAppendAndScan(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  const int64_t rows = Rows();
  Settings().MaxMemorySize = kLimit * 10;
  Settings().TempTableMemoryLimit = kLimit;
  double appendSeconds = 0;
  double scanSeconds = 0;
  for (auto _ : state) {
    TQVTTemporaryRecordManager records(kRecordSize, 10, 1000, false, encrypted);
    std::vector<uint8_t> record(kRecordSize, 0x5A);
    auto start = Clock::now();
    for (int64_t n = 0; n < rows; ++n) {
      std::memcpy(record.data(), &n, sizeof n);
      TQVTPageItemID id;
      if (!records.AddRecord(0, record.data(), id)) throw std::runtime_error("append refused");
    }
    appendSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    TQVTNavigationInfo info;
    info.RecordBuffer = record.data();
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    int64_t seen = 0;
    for (records.GetRecordBuffer(0, info); info.GetRecordResult == grrOK;
         records.GetRecordBuffer(0, info)) {
      int64_t n;
      std::memcpy(&n, record.data(), sizeof n);
      if (n != seen++) throw std::runtime_error("records out of order");
    }
    if (seen != rows) throw std::runtime_error("records missing");
    scanSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(seen);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["append_rec_per_s"] = static_cast<double>(rows) * iterations / appendSeconds;
  state.counters["scan_rec_per_s"] = static_cast<double>(rows) * iterations / scanSeconds;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["limit_MiB"] = static_cast<double>(kLimit >> 20);
  Settings().MaxMemorySize = 0;
  Settings().TempTableMemoryLimit = 0;
}
BENCHMARK(BM_TempTableAppendAndScan)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
