// Cost of comparing values, against the plain byte comparisons of the same
// bytes in the same run: CompareValues on 20-character 8-bit text (ASCII and
// not), case-sensitive and not, and on integers; strcmp and memcmp beside
// them. The ratios between the rows are the figures to watch: they are printed
// at the end from the medians of the repetitions (--benchmark_repetitions=N).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/types/value_compare.h"
#include "platform/text/collation.h"

namespace qvt {
namespace {

// Each benchmark builds its inputs before the timed loop, then cycles through the same 64 pairs,
// comparing one pair per iteration. The BM_ functions are thin wrappers that fix the text kind,
// case handling or right-hand type, giving each measurement its own registered name. Those names
// tie the file together: the initializer at the end pairs an engine benchmark with a byte
// comparison by name, and the ratios are built from these pairs.
constexpr int kPairs = 64;

// Pairs of zero-terminated 20-character texts that differ late, as keys of
// an index often do.
std::vector<std::pair<std::string, std::string>> MakePairs(bool ascii) {
  // The fixed seed gives every benchmark of the same text kind identical pairs, which the ratios
  // between them depend on.
  std::mt19937 rng(42);
  // Letters are strings because half of the non-ASCII set takes two bytes in UTF-8. Twenty picks
  // therefore make 20 bytes of ASCII, but between 20 and 40 bytes of the other text.
  const std::vector<std::string> letters =
      ascii ? std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "A", "B", "1", " "}
            : std::vector<std::string>{"\xC3\xA4", "\xC3\xB6", "\xC3\xBC", "\xC3\xA9", "a", "o",
                                       "u",        "e",        "\xC3\x84", "\xC3\x9F", "n", "s"};
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < kPairs; ++i) {
    std::string a;
    for (int c = 0; c < 20; ++c) a += letters[pick(rng)];
    // For ASCII text, pair 0 ends in "z", which is not in the alphabet and so always differs,
    // while pair 1 ends in "a" and is equal if that was already the last letter. Pair 2 becomes an
    // exact copy on the next line. A comparison thus has to run to the last character to decide.
    std::string b = a.substr(0, a.size() - 1) + (i % 3 == 0 ? "z" : (i % 3 == 1 ? "a" : ""));
    if (i % 3 == 2) b = a;
    pairs.emplace_back(a, b);
  }
  return pairs;
}

// The index wraps with i++ % kPairs, which for 64 and an unsigned counter is a cheap bit mask, and
// the pair is bound by reference, so no string copy enters the timing. DoNotOptimize keeps the
// unused result from being optimized away.
void CompareText(benchmark::State& state, bool ascii, bool caseInsensitive) {
  auto pairs = MakePairs(ascii);
  EngineCollator();  // opened outside the timing
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[i++ % kPairs];
    benchmark::DoNotOptimize(CompareValues(a.c_str(), b.c_str(), bftVarchar, kQVTLocaleUserDefault,
                                           caseInsensitive, -1, false, false, bftVarchar));
  }
}

// Calls the collator directly on the same texts, so its distance from CompareText shows what
// CompareValues adds around it.
void CollatorOnly(benchmark::State& state, bool ascii) {
  auto pairs = MakePairs(ascii);
  const TQVTCollator& c = EngineCollator();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[i++ % kPairs];
    benchmark::DoNotOptimize(c.CompareUtf8WithCollator(a, b, false));
  }
}

void Strcmp(benchmark::State& state, bool ascii) {
  auto pairs = MakePairs(ascii);
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[i++ % kPairs];
    benchmark::DoNotOptimize(std::strcmp(a.c_str(), b.c_str()));
  }
}

void Memcmp(benchmark::State& state, bool ascii) {
  auto pairs = MakePairs(ascii);
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[i++ % kPairs];
    // The extra byte takes in the terminating zero, which std::string guarantees after its data. A
    // text that is a prefix of the other then still compares as different, as with strcmp.
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()) + 1));
  }
}

std::vector<int32_t> MakeIntegers() {
  std::mt19937 rng(7);
  // Two neighbouring values form a pair: iteration 65 wraps to pair 1 and reads elements 2 and 3.
  std::vector<int32_t> v(kPairs * 2);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  return v;
}

// The left value is always passed as signed. Only the declared type of the right one varies, so
// the two integer rows differ by the handling of mixed types over the same bytes.
void CompareIntegers(benchmark::State& state, TQVTBaseFieldType rightType) {
  auto values = MakeIntegers();
  size_t i = 0;
  for (auto _ : state) {
    const int32_t* pair = &values[(i++ % kPairs) * 2];
    benchmark::DoNotOptimize(CompareValues(pair, pair + 1, bftSignedInt32, kQVTLocaleUserDefault,
                                           false, -1, false, false, rightType));
  }
}

// Serves as a time baseline only: on a little-endian machine the sign of memcmp does not follow
// the numeric order of the integers.
void MemcmpIntegers(benchmark::State& state) {
  auto values = MakeIntegers();
  size_t i = 0;
  for (auto _ : state) {
    const int32_t* pair = &values[(i++ % kPairs) * 2];
    benchmark::DoNotOptimize(std::memcmp(pair, pair + 1, 4));
  }
}

void BM_CompareValues_Ascii20(benchmark::State& s) { CompareText(s, true, false); }
void BM_CompareValues_Ascii20_CaseInsensitive(benchmark::State& s) { CompareText(s, true, true); }
void BM_Collator_Ascii20(benchmark::State& s) { CollatorOnly(s, true); }
void BM_Strcmp_Ascii20(benchmark::State& s) { Strcmp(s, true); }
void BM_Memcmp_Ascii20(benchmark::State& s) { Memcmp(s, true); }
void BM_CompareValues_NonAscii20(benchmark::State& s) { CompareText(s, false, false); }
void BM_CompareValues_NonAscii20_CaseInsensitive(benchmark::State& s) {
  CompareText(s, false, true);
}
void BM_Strcmp_NonAscii20(benchmark::State& s) { Strcmp(s, false); }
void BM_Memcmp_NonAscii20(benchmark::State& s) { Memcmp(s, false); }
void BM_CompareValues_Int32(benchmark::State& s) { CompareIntegers(s, bftSignedInt32); }
void BM_CompareValues_Int32_UInt32(benchmark::State& s) { CompareIntegers(s, bftUnsignedInt32); }
void BM_Memcmp_Int32(benchmark::State& s) { MemcmpIntegers(s); }

BENCHMARK(BM_CompareValues_Ascii20);
BENCHMARK(BM_CompareValues_Ascii20_CaseInsensitive);
BENCHMARK(BM_Collator_Ascii20);
BENCHMARK(BM_Strcmp_Ascii20);
BENCHMARK(BM_Memcmp_Ascii20);
BENCHMARK(BM_CompareValues_NonAscii20);
BENCHMARK(BM_CompareValues_NonAscii20_CaseInsensitive);
BENCHMARK(BM_Strcmp_NonAscii20);
BENCHMARK(BM_Memcmp_NonAscii20);
BENCHMARK(BM_CompareValues_Int32);
BENCHMARK(BM_CompareValues_Int32_UInt32);
BENCHMARK(BM_Memcmp_Int32);

// The constant exists for its initializer, which registers the descriptions and ratios during
// static initialization, before the benchmarks run. The value itself carries no information.
const bool kComparison = [] {
  bench::SetSides("CompareValues:", "strcmp / memcmp:");
  bench::Compared("work",
                  "the engine's comparison of two values of a type: text through the collator "
                  "(case-sensitive or not), integers by value and type",
                  "byte comparison of the same bytes, no collation");
  // The strings must match the registered function names exactly; renaming a benchmark means
  // changing its entries here.
  const std::pair<const char*, const char*> ratios[] = {
      {"BM_CompareValues_Ascii20", "BM_Strcmp_Ascii20"},
      {"BM_CompareValues_Ascii20_CaseInsensitive", "BM_Strcmp_Ascii20"},
      {"BM_Collator_Ascii20", "BM_Strcmp_Ascii20"},
      {"BM_CompareValues_Ascii20", "BM_Memcmp_Ascii20"},
      {"BM_CompareValues_NonAscii20", "BM_Strcmp_NonAscii20"},
      {"BM_CompareValues_NonAscii20_CaseInsensitive", "BM_Strcmp_NonAscii20"},
      {"BM_CompareValues_NonAscii20", "BM_Memcmp_NonAscii20"},
      {"BM_CompareValues_Int32", "BM_Memcmp_Int32"},
      {"BM_CompareValues_Int32_UInt32", "BM_Memcmp_Int32"},
  };
  // Adding 3 to each pointer skips the "BM_" prefix, so the first label reads
  // "CompareValues_Ascii20 over Strcmp_Ascii20". Every name in the table therefore needs that
  // prefix.
  for (const auto& [ours, plain] : ratios)
    bench::AddRatio(std::string(ours + 3) + " over " + (plain + 3), ours, plain);
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
