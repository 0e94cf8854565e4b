// Speed and ratio of the whole-buffer codecs side by side: PPM at every mode,
// bzip2 and zlib (called directly) at their fast and strong settings, over a
// text corpus, 10 MiB of word-like text, table-like records and random bytes.
//
// Each benchmark reports bytes_per_second of uncompressed data and the
// counter "ratio" = compressed size / uncompressed size. Every compressed
// buffer is decompressed once and compared before timing starts, so the run
// also checks the full matrix of modes and inputs. At the end the times of
// PPM at modes 1, 5 and 9 over those of zlib-6 and bzip2-9 on each input, from
// the medians of the repetitions (--benchmark_repetitions=N).
//
//   build/ppm-rel/bench/compression_bench --benchmark_filter='text'
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/compress/ppm.h"

namespace {

using TBytes = std::vector<uint8_t>;

// The licence texts the machine ships, concatenated, else word-like text.
TBytes TextCorpus() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code overload a missing or unreadable directory gives an empty loop instead of
  // an exception, and the word-like fallback below takes over. Symlinks are skipped so that a text
  // reachable under several names is not counted twice.
  for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses", ec))
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the concatenated bytes, and so the ratios, the
  // same from run to run.
  std::sort(files.begin(), files.end());
  TBytes out;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!out.empty()) return out;
  std::mt19937 rng(5);
  // The size is checked only before each word, so the result can pass 1 MiB by up to 9 bytes.
  while (out.size() < (1 << 20)) {
    for (int n = 1 + static_cast<int>(rng() % 9); n > 0; --n)
      out.push_back(static_cast<uint8_t>('a' + rng() % 26));
    out.push_back(' ');
  }
  return out;
}

// Word-like text from a fixed vocabulary with a skewed choice of words.
TBytes SyntheticText(size_t Size) {
  // The fixed seed yields the same text on every run, so ratios can be compared between runs.
  std::mt19937 rng(23);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int n = 1 + static_cast<int>(rng() % 9); n > 0; --n)
      w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  TBytes out;
  while (out.size() < Size) {
    // The scaled product of two uniform draws favours low indexes: a = b = 1500 picks word 750,
    // and the largest draws, 2999 and 2999, give 2998, so the index stays inside the vocabulary.
    const uint64_t a = rng() % 3000, b = rng() % 3000;
    const std::string& w = words[a * b / 3000];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 20 == 0 ? '\n' : ' ');
  }
  out.resize(Size);
  return out;
}

// Rows of four 32-bit fields, 16 bytes each, written low byte first whatever the host's byte
// order. Row 200 holds 200, 400 (1400 % 1000), 20240301 and 0. A Size that is not a multiple of 16
// cuts the last row short.
TBytes Records(size_t Size) {
  TBytes out;
  for (uint32_t id = 0; out.size() < Size; ++id) {
    const uint32_t fields[4] = {id, id * 7 % 1000, 20240101 + id % 365, 0};
    for (uint32_t f : fields)
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(f >> (8 * k)));
  }
  out.resize(Size);
  return out;
}

TBytes Random(size_t Size) {
  std::mt19937 rng(17);
  TBytes out(Size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng() >> 24);
  return out;
}

// Both functions return false on failure and size the output vector themselves. Decompress also
// takes the uncompressed size, because the packed buffer is passed on without a header that
// records it.
struct TCodec {
  std::string Name;
  std::function<bool(const TBytes&, TBytes&)> Compress;
  std::function<bool(const TBytes&, size_t, TBytes&)> Decompress;
};

TCodec PPM(int Mode) {
  return {"ppm" + std::to_string(Mode),
          [Mode](const TBytes& in, TBytes& out) {
            return qvt::PPMCompressBuffer(in.data(), in.size(), out, Mode);
          },
          [](const TBytes& in, size_t size, TBytes& out) {
            return qvt::PPMDecompressBuffer(in.data(), in.size(), out, size);
          }};
}

TCodec Bzip2(int Mode) {
  return {"bzip2-" + std::to_string(Mode),
          [Mode](const TBytes& in, TBytes& out) {
            // Room for bzip2's documented worst case, 1% plus 600 bytes over the input: 1048576
            // bytes of input get 1059661. Less could make incompressible input fail with
            // BZ_OUTBUFF_FULL.
            out.resize(in.size() + in.size() / 100 + 600);
            // Carries the capacity in and the compressed length out; the resize after the call
            // trims the vector to it, and the ratio is taken from that size.
            unsigned int size = static_cast<unsigned int>(out.size());
            // The last two arguments are verbosity (silent) and work factor, where 0 selects the
            // library's default. The const_cast is needed because the API takes a non-const source
            // pointer.
            const int rc = BZ2_bzBuffToBuffCompress(
                reinterpret_cast<char*>(out.data()), &size,
                const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                static_cast<unsigned int>(in.size()), Mode, 0, 0);
            out.resize(size);
            return rc == BZ_OK;
          },
          [](const TBytes& in, size_t size, TBytes& out) {
            out.resize(size);
            unsigned int produced = static_cast<unsigned int>(size);
            const int rc = BZ2_bzBuffToBuffDecompress(
                reinterpret_cast<char*>(out.data()), &produced,
                const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                static_cast<unsigned int>(in.size()), 0, 0);
            // Trimming to the length really produced lets the comparison in Register catch a
            // result that is too short.
            out.resize(produced);
            return rc == BZ_OK;
          }};
}

TCodec Zlib(int Level) {
  return {"zlib-" + std::to_string(Level),
          [Level](const TBytes& in, TBytes& out) {
            // compressBound is zlib's upper limit for one compress2 call, so even random bytes
            // fit.
            uLongf size = compressBound(in.size());
            out.resize(size);
            const int rc = compress2(out.data(), &size, in.data(), in.size(), Level);
            out.resize(size);
            return rc == Z_OK;
          },
          [](const TBytes& in, size_t size, TBytes& out) {
            out.resize(size);
            uLongf produced = size;
            const int rc = uncompress(out.data(), &produced, in.data(), in.size());
            out.resize(produced);
            return rc == Z_OK;
          }};
}

// The lambdas keep the input pointer, so the buffer must outlive the benchmark run, while codec
// and packed bytes are copied into them. The input must not be empty, since the ratio divides by
// its size. The round trip runs here, before RunMain gets the command line, so a filter does not
// shorten it.
void Register(const std::string& inputName, const TBytes* input, const TCodec& codec) {
  TBytes packed, unpacked;
  if (!codec.Compress(*input, packed) || !codec.Decompress(packed, input->size(), unpacked) ||
      unpacked != *input) {
    std::fprintf(stderr, "%s on %s: round trip failed\n", codec.Name.c_str(), inputName.c_str());
    std::exit(1);
  }
  const double ratio = static_cast<double>(packed.size()) / static_cast<double>(input->size());
  benchmark::RegisterBenchmark(
      ("compress/" + inputName + "/" + codec.Name).c_str(),
      [input, codec, ratio](benchmark::State& state) {
        // Reused across iterations to keep its capacity. The bzip2 and zlib wrappers still
        // zero-fill the part they grow back on each call, and that is timed too.
        TBytes out;
        for (auto _ : state) {
          codec.Compress(*input, out);
          benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
        state.counters["ratio"] = ratio;
      })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("decompress/" + inputName + "/" + codec.Name).c_str(),
      [input, codec, packed, ratio](benchmark::State& state) {
        TBytes out;
        for (auto _ : state) {
          codec.Decompress(packed, input->size(), out);
          benchmark::DoNotOptimize(out.data());
        }
        // Counts uncompressed output, not packed input, so both directions share one scale.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
        state.counters["ratio"] = ratio;
      })
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  static const TBytes text = TextCorpus();
  static const TBytes records = Records(1 << 20);
  static const TBytes random = Random(1 << 20);
  static const TBytes text10m = SyntheticText(10 << 20);
  std::vector<TCodec> codecs;
  for (int mode = 1; mode <= 9; ++mode) codecs.push_back(PPM(mode));
  codecs.push_back(Bzip2(1));
  codecs.push_back(Bzip2(9));
  codecs.push_back(Zlib(1));
  codecs.push_back(Zlib(6));
  codecs.push_back(Zlib(9));
  // 14 codecs on 4 inputs make 56 round trips and 112 benchmarks. These input names become part of
  // the benchmark names and must match the list used for the ratios below.
  for (const auto& [name, data] : {std::pair<const char*, const TBytes*>{"text", &text},
                                   {"records", &records},
                                   {"random", &random},
                                   {"text10m", &text10m}})
    for (const TCodec& codec : codecs) Register(name, data, codec);

  qvt::bench::SetSides("PPM:", "zlib / bzip2:");
  qvt::bench::Compared("work",
                       "one call over the whole buffer in memory, modes 1 to 9 (model order and "
                       "memory grow with the mode)",
                       "one call over the same buffer (compress2 / BZ2_bzBuffToBuffCompress), at "
                       "the levels named; no files, no streaming");
  qvt::bench::Compared("memory", "the model of the mode, allocated per call",
                       "the library's own state, allocated per call");
  for (const char* direction : {"compress", "decompress"})
    for (const char* input : {"text", "records", "random", "text10m"})
      for (const char* mode : {"ppm1", "ppm5", "ppm9"})
        for (const char* other : {"zlib-6", "bzip2-9"}) {
          const std::string base = std::string(direction) + "/" + input + "/";
          // The last two arguments must spell registered names exactly, such as compress/text/ppm1
          // and compress/text/zlib-6. The loops add 2 * 4 * 3 * 2 = 48 ratios.
          qvt::bench::AddRatio(base + mode + " over " + other, base + mode, base + other);
        }
  return qvt::bench::RunMain(argc, argv);
}
