// Speed of `qvt import` against the sqlite3 shell's `.import` of the same
// CSV file, in one run.
//
// The file: QVT_BENCH_ROWS records (default 1,000,000) of (ID integer,
// NAME text of 8 to 24 characters, every fifth one quoted with a comma or
// doubled quotes inside, PRICE double, QTY integer, BORN date), a header
// line first, CR LF line ends, about 50 bytes a record. Each side imports
// it once per repetition into a table of those five columns made before the
// clock starts, in a new database file, as one transaction committed
// durably.
//
// qvt: the qvt tool of this build as a child process, `qvt import FILE t
// --csv PATH`: the CSV reader, the engine's conversion of each value to its
// column's type and an insert through the cursor's edit cycle (constraint
// checks included).
// SQLite: the sqlite3 shell as a child process, `.import --csv --skip 1
// PATH t` into (ID INTEGER, NAME TEXT, PRICE REAL, QTY INTEGER, BORN TEXT),
// which stores the texts with the column affinity's conversion.
//
// Build and run:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQVT_BUILD_BENCH=ON -DQVT_BUILD_TESTS=OFF
//   ninja -C build/bench import_bench
//   build/bench/bench/import_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"

extern char** environ;

namespace qvt {
namespace {

using Clock = std::chrono::steady_clock;

int64_t Rows() {
  const char* v = std::getenv("QVT_BENCH_ROWS");
  return v != nullptr && std::atoll(v) > 0 ? std::atoll(v) : 1000000;
}

double Seconds(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

// The CSV file of the run, written once.
const std::string& CsvPath() {
  static const std::string path = [] {
    const std::string p = bench::RunDir().File("records.csv");
    std::ofstream out(p, std::ios::binary);
    std::string block = "ID,NAME,PRICE,QTY,BORN\r\n";
    static const char* const kWords[] = {"pear", "apple", "plum", "quince", "medlar", "fig"};
    char line[160];
    for (int64_t i = 0; i < Rows(); ++i) {
      const char* a = kWords[i % 6];
      const char* b = kWords[(i / 6) % 6];
      std::string name;
      if (i % 5 == 0)
        name = std::string("\"") + a + ", " + b + "\"";
      else if (i % 5 == 1)
        name = std::string("\"say \"\"") + a + "\"\"\"";
      else
        name = std::string(a) + " " + b + " " + std::to_string(i % 1000);
      const int day = static_cast<int>(i % 28) + 1, month = static_cast<int>(i % 12) + 1;
      std::snprintf(line, sizeof line, "%lld,%s,%lld.%02lld,%lld,%04lld-%02d-%02d\r\n",
                    static_cast<long long>(i), name.c_str(), static_cast<long long>(i % 10000),
                    static_cast<long long>(i % 100), static_cast<long long>(i % 500),
                    static_cast<long long>(1950 + i % 70), month, day);
      block += line;
      if (block.size() > (1 << 20)) {
        out << block;
        block.clear();
      }
    }
    out << block;
    return p;
  }();
  return path;
}

// Runs a program with Args (the first is the program, found on PATH when it
// has no slash), its output left quiet; its exit code, -1 when it did not run.
int RunProgram(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  ::posix_spawn_file_actions_init(&quiet);
  ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_QvtImport(benchmark::State& state) {
  const std::string csv = CsvPath();
  // The table is made before the clock starts: an import of no records.
  const std::string header = bench::RunDir().File("header.csv");
  std::ofstream(header, std::ios::binary) << "ID\r\n";
  int run = 0;
  for (auto _ : state) {
    const std::string db = bench::RunDir().File("qvt" + std::to_string(run++) + ".qvt");
    if (RunProgram({QVT_TOOL_PATH, "create", db}) != 0 ||
        RunProgram({QVT_TOOL_PATH, "import", db, "t", "--csv", header, "--fields",
                    "ID INTEGER, NAME VARCHAR(24), PRICE DOUBLE, QTY INTEGER, BORN DATE"}) != 0) {
      state.SkipWithError("qvt could not make the table");
      return;
    }
    const auto start = Clock::now();
    if (RunProgram({QVT_TOOL_PATH, "import", db, "t", "--csv", csv}) != 0) {
      state.SkipWithError("qvt import failed");
      return;
    }
    state.SetIterationTime(Seconds(start));
    std::remove(db.c_str());
  }
}

void BM_SqliteShellImport(benchmark::State& state) {
  const std::string csv = CsvPath();
  int run = 0;
  for (auto _ : state) {
    const std::string db = bench::RunDir().File("sqlite" + std::to_string(run++) + ".db");
    if (RunProgram(
            {"sqlite3", db,
             "CREATE TABLE t (ID INTEGER, NAME TEXT, PRICE REAL, QTY INTEGER, BORN TEXT)"}) != 0) {
      state.SkipWithError("the sqlite3 shell did not run (is it installed?)");
      return;
    }
    const auto start = Clock::now();
    if (RunProgram({"sqlite3", db, ".import --csv --skip 1 " + csv + " t"}) != 0) {
      state.SkipWithError("sqlite3 .import failed");
      return;
    }
    state.SetIterationTime(Seconds(start));
    std::remove(db.c_str());
  }
}

BENCHMARK(BM_QvtImport)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SqliteShellImport)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

const bool kComparison = [] {
  bench::SetSides("qvt import", "sqlite3 .import");
  bench::Compared("work",
                  "the CSV file of " + std::to_string(Rows()) +
                      " records into a new table of 5 typed columns (no index), each value "
                      "converted to its column's type, constraints checked per record",
                  "the same file into a table of the same 5 columns (affinity conversion)");
  bench::Compared("durability", "one transaction, Commit with flushing (SyncOnCommit)",
                  "one transaction, journal_mode=DELETE, synchronous=FULL (the shell's default)");
  bench::Compared("process", "a child process (the qvt tool)",
                  "a child process (the sqlite3 shell)");
  bench::AddRatio("import qvt / sqlite3", "BM_QvtImport", "BM_SqliteShellImport");
  return true;
}();

}  // namespace
}  // namespace qvt

QVT_BENCH_MAIN();
