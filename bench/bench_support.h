// Shared pieces of the benchmarks: a fresh temporary directory per run, ratios
// computed from the medians of the repetitions, and lines that state what the
// two sides of a comparison do.
//
// A benchmark program uses it like this:
//
//   #include "bench/bench_support.h"
//
//   void BM_Ours(benchmark::State& state) {
//     const std::string path = qvt::bench::RunDir().File("ours.qvt");
//     ...
//   }
//   BENCHMARK(BM_Ours)->Arg(1);
//
//   const bool kRatios = (qvt::bench::AddRatio("ours / plain", "BM_Ours/1", "BM_Plain/1"),
//                         qvt::bench::Compared("durability", "one flush", "one fdatasync"),
//                         true);
//
//   QVT_BENCH_MAIN();
//
// A run is named by its function and its arguments, as printed without the
// suffixes ("BM_Ours/1", not "BM_Ours/1/real_time"). "BM_Ours/1" stands for
// the real time per iteration of that run, "BM_Ours/1:name" for its counter
// "name". Only the runs the library reports count (not the runs it makes to
// choose the iteration count), so with --benchmark_repetitions=N every ratio
// is the median of N values over the median of N values. The console shows
// the runs as the library's console reporter does (colour on a terminal);
// --benchmark_out=FILE still writes the library's JSON file.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qvt::bench {

// A directory made by mkdtemp under $TMPDIR (else /tmp), removed with all it
// holds when the object goes.
class TTempDir {
 public:
  explicit TTempDir(const std::string& prefix = "qvt_bench") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory from " + pattern);
    path_ = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of the file `name` in the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The directory of this run of the program: made on first use, removed when
// the program ends.
inline const TTempDir& RunDir() {
  static const TTempDir dir;
  return dir;
}

// --- comparisons ------------------------------------------------------------

struct TComparedLine {
  std::string Setting, Ours, Theirs;
};

struct TRatio {
  std::string Label, Numerator, Denominator;
};

struct TRegistry {
  std::string OurName = "qvt";
  std::string TheirName = "SQLite";
  std::vector<TComparedLine> Compared;
  std::vector<TRatio> Ratios;
  // Values of the reported runs by key ("BM_X/1" or "BM_X/1:counter").
  std::map<std::string, std::vector<double>> Samples;
};

inline TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// Names the two sides of the Compared lines (default "qvt" and "SQLite").
inline void SetSides(const std::string& ours, const std::string& theirs) {
  Registry().OurName = ours;
  Registry().TheirName = theirs;
}

// States one setting of both sides of a comparison: the work each does, its
// durability, its cache size. Printed before the first benchmark and again
// above the ratios, as
//   compared <setting>: <our name> <ours> | <their name> <theirs>
inline void Compared(const std::string& setting, const std::string& ours,
                     const std::string& theirs) {
  Registry().Compared.push_back({setting, ours, theirs});
}

// Prints at the end "<label>: <median of numerator> / <median of
// denominator> = <ratio>" (see the top of this file for the run names); a
// ratio of which only one side ran says so, one of which neither ran is left
// out.
inline void AddRatio(const std::string& label, const std::string& numerator,
                     const std::string& denominator) {
  Registry().Ratios.push_back({label, numerator, denominator});
}

// The SQLite statement that gives its page cache `bytes` bytes, whatever its
// page size.
inline std::string SqliteCacheSizePragma(int64_t bytes) {
  return "PRAGMA cache_size=-" + std::to_string(std::max<int64_t>(1, bytes / 1024));
}

// The median of `values` (the mean of the middle two for an even count); 0 for
// none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The median of the samples under `key`, and their count.
inline std::pair<double, size_t> MedianOf(const std::string& key) {
  auto found = Registry().Samples.find(key);
  if (found == Registry().Samples.end()) return {0, 0};
  return {Median(found->second), found->second.size()};
}

inline std::string ComparedLine(const TComparedLine& line) {
  return "compared " + line.Setting + ": " + Registry().OurName + " " + line.Ours + " | " +
         Registry().TheirName + " " + line.Theirs;
}

// The console reporter, keeping the values of every reported run.
class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  bool ReportContext(const Context& context) override {
    const bool ok = ConsoleReporter::ReportContext(context);
    for (const TComparedLine& line : Registry().Compared)
      GetOutputStream() << ComparedLine(line) << "\n";
    return ok;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      Registry().Samples[key].push_back(run.real_accumulated_time /
                                        static_cast<double>(run.iterations));
      for (const auto& [name, counter] : run.counters)
        Registry().Samples[key + ":" + name].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Prints the Compared lines and the ratios; used by QVT_BENCH_MAIN.
inline void PrintRatios(std::ostream& out) {
  if (Registry().Ratios.empty()) return;
  out << "\nRatios from the medians of the repetitions (times in seconds per iteration):\n";
  for (const TComparedLine& line : Registry().Compared) out << ComparedLine(line) << "\n";
  for (const TRatio& ratio : Registry().Ratios) {
    const auto [num, numCount] = MedianOf(ratio.Numerator);
    const auto [den, denCount] = MedianOf(ratio.Denominator);
    if (numCount == 0 && denCount == 0) continue;  // filtered out
    if (numCount == 0 || denCount == 0 || den == 0) {
      out << ratio.Label << ": not measured ("
          << (numCount == 0 ? ratio.Numerator : ratio.Denominator)
          << (den == 0 && denCount > 0 ? " took no time)\n" : " did not run)\n");
      continue;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%.6g / %.6g = %.3f (medians of %zu and %zu runs)", num, den,
                  num / den, numCount, denCount);
    out << ratio.Label << ": " << text << "\n";
  }
  out.flush();
}

// Runs the benchmarks chosen on the command line, then prints the ratios.
inline int RunMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCollectingReporter reporter(::isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Color
                                                            : benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.GetOutputStream());
  benchmark::Shutdown();
  return 0;
}

}  // namespace qvt::bench

// The main function of a benchmark program that uses this file.
#define QVT_BENCH_MAIN() \
  int main(int argc, char** argv) { return qvt::bench::RunMain(argc, argv); }
