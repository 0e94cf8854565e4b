// Page encryption speed: MB/s of encrypting and decrypting 4096-byte pages
// per algorithm, the way the page manager does it (key schedule kept per open
// file), and the cost of one EncryptBuffer call that derives its key afresh.
// At the end, per algorithm, the time of the fresh-key call over that of an
// encrypted page, from the medians of the repetitions
// (--benchmark_repetitions=N).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "engine/file/crypto_buffer.h"
#include "engine/file/crypto_page.h"

namespace qvt {
namespace {

constexpr int32_t kPageSize = 4096;

std::vector<uint8_t> SamplePage() {
  std::vector<uint8_t> page(kPageSize);
  for (int32_t i = 0; i < kPageSize; ++i) page[i] = static_cast<uint8_t>(i * 131 + 17);
  return page;
}

void BM_EncryptPage(benchmark::State& state) {
  const auto algorithm = static_cast<TQVTCryptoAlgorithm>(state.range(0));
  const TQVTBufferCipher cipher(algorithm, "benchmark password");
  const std::vector<uint8_t> plain = SamplePage();
  std::vector<uint8_t> out(kPageSize);
  for (auto _ : state) {
    EncryptPage(plain.data(), out.data(), kPageSize, 1, cipher);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageSize);
  state.SetLabel(CryptoAlgorithmName(algorithm));
}

void BM_DecryptPage(benchmark::State& state) {
  const auto algorithm = static_cast<TQVTCryptoAlgorithm>(state.range(0));
  const TQVTBufferCipher cipher(algorithm, "benchmark password");
  std::vector<uint8_t> stored(kPageSize), out(kPageSize);
  EncryptPage(SamplePage().data(), stored.data(), kPageSize, 1, cipher);
  for (auto _ : state) {
    DecryptPage(stored.data(), out.data(), kPageSize, 1, cipher, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageSize);
  state.SetLabel(CryptoAlgorithmName(algorithm));
}

// One stateless call over a page's data area: digest, key schedule and
// chaining every time.
void BM_EncryptBufferFreshKey(benchmark::State& state) {
  const auto algorithm = static_cast<TQVTCryptoAlgorithm>(state.range(0));
  std::vector<uint8_t> buffer = SamplePage();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EncryptBuffer(algorithm, buffer.data() + 40, kPageSize - 40, "benchmark password"));
  }
  state.SetBytesProcessed(state.iterations() * (kPageSize - 40));
  state.SetLabel(CryptoAlgorithmName(algorithm));
}

BENCHMARK(BM_EncryptPage)->DenseRange(0, kCryptoAlgorithmCount - 1);
BENCHMARK(BM_DecryptPage)->DenseRange(0, kCryptoAlgorithmCount - 1);
BENCHMARK(BM_EncryptBufferFreshKey)->DenseRange(0, kCryptoAlgorithmCount - 1);

const bool kComparison = [] {
  bench::SetSides("fresh key:", "page:");
  bench::Compared("work",
                  "EncryptBuffer over the 4056-byte data area: digest of the password, key "
                  "schedule and chaining on every call",
                  "EncryptPage: a copy of the 4096-byte page, the CRC32 of its data area and "
                  "the encryption of that area with the key schedule kept");
  for (uint32_t a = 0; a < kCryptoAlgorithmCount; ++a) {
    const std::string arg = std::to_string(a);
    bench::AddRatio("EncryptBufferFreshKey over EncryptPage, " + CryptoAlgorithmName(a),
                    std::string("BM_EncryptBufferFreshKey/").append(arg),
                    std::string("BM_EncryptPage/").append(arg));
  }
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
