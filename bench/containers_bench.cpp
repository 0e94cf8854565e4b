// Cost of the engine's basic building blocks: memory-manager blocks, bit
// array rank, select and find, and appends to memory streams.
//
// Rank and select walk whole words of bits, so their cost grows with the
// bit number asked (linearly, at 64 bits a step) and falls to a constant
// when every bit is set; the runs over 1 Ki to 1 Mi bits show both, and the
// ratios at the end (from the medians of the repetitions,
// --benchmark_repetitions=N) put the largest against the smallest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/memory_manager.h"
#include "engine/core/memory_stream.h"
#include "engine/types/bits_array.h"

namespace qvt {
namespace {

void BM_GetMemFreeMem(benchmark::State& state) {
  const int64_t size = state.range(0);
  for (auto _ : state) {
    void* p = MemoryManager().GetMem(size);
    benchmark::DoNotOptimize(p);
    MemoryManager().FreeMem(p);
  }
}
BENCHMARK(BM_GetMemFreeMem)->Arg(16)->Arg(4096)->Arg(65536);

void FillHalf(TQVTBitsArray& bits, int32_t n) {
  bits.SetSize(n);
  std::mt19937 rng(7);
  for (int32_t i = 0; i < n; ++i) bits.SetBit(i, rng() & 1);
}

void BM_BitsRank(benchmark::State& state) {
  TQVTBitsArray bits;
  const int32_t n = static_cast<int32_t>(state.range(0));
  FillHalf(bits, n);
  if (state.range(1) != 0) bits.SetAllBits();
  std::mt19937 rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(bits.GetBitPositionByBitNo(rng() % n));
}
BENCHMARK(BM_BitsRank)->ArgsProduct({{1 << 10, 1 << 16, 1 << 20}, {0, 1}});

void BM_BitsSelect(benchmark::State& state) {
  TQVTBitsArray bits;
  const int32_t n = static_cast<int32_t>(state.range(0));
  FillHalf(bits, n);
  const int32_t set = bits.NonZeroBitCount();
  std::mt19937 rng(2);
  for (auto _ : state) benchmark::DoNotOptimize(bits.GetBitNoByBitPosition(rng() % set));
}
BENCHMARK(BM_BitsSelect)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

// Stepping through a sparse bitmap, as a filtered cursor does.
void BM_BitsFindSparse(benchmark::State& state) {
  TQVTBitsArray bits;
  const int32_t n = 1 << 20;
  bits.SetSize(n);
  for (int32_t i = 0; i < n; i += static_cast<int32_t>(state.range(0))) bits.SetBit(i, true);
  int32_t cur = -1;
  for (auto _ : state) {
    int32_t found;
    if (!bits.Find(false, true, found, cur)) found = -1;
    cur = found;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BitsFindSparse)->Arg(64)->Arg(4096);

void BM_MemoryStreamAppend(benchmark::State& state) {
  std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    TQVTMemoryStream s;
    for (int i = 0; i < 1000; ++i) s.Write(chunk.data(), static_cast<int32_t>(chunk.size()));
    benchmark::DoNotOptimize(s.Buffer());
  }
  state.SetBytesProcessed(state.iterations() * 1000 * state.range(0));
}
BENCHMARK(BM_MemoryStreamAppend)->Arg(16)->Arg(1024);

const bool kRatios = [] {
  bench::AddRatio("BitsRank 1 Mi bits over 1 Ki bits, half set", "BM_BitsRank/1048576/0",
                  "BM_BitsRank/1024/0");
  bench::AddRatio("BitsRank 1 Mi bits over 1 Ki bits, all set", "BM_BitsRank/1048576/1",
                  "BM_BitsRank/1024/1");
  bench::AddRatio("BitsSelect 1 Mi bits over 1 Ki bits", "BM_BitsSelect/1048576",
                  "BM_BitsSelect/1024");
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
