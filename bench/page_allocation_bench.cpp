// System calls and time per page added to a database file: one session adds
// N pages of 4096 bytes through the free space map and commits them at once.
//
// Two ways of opening the file are compared:
//   exclusive  the file as CreateAndOpenDatabase leaves it: open by this
//              handle only, so the free space map and header changes of the
//              allocations can wait for the commit;
//   shared     the same file reopened without exclusivity and in multi-user
//              mode: every allocation is a locked operation of its own that
//              reads and writes the map and the header.
// Read and write system calls are the syscr / syscw counters of
// /proc/self/io, split into the allocations (AddPage) and the commit
// (ApplyChanges, with the flushes of Settings().SyncOnCommit). Lock, stat and
// size calls are not in them; `strace -c -f` on this program counts those
// too. The cache capacity is set to 10000 pages, so that no changed page
// goes to the page manager's spill file and the counts are those of the free
// space map, the header and the pages (run it with the argument "exclusive" or "shared" to count
// one way alone; 55000 pages are added then). Each figure is the median of 5 repetitions, each in
// its own fresh temporary directory (mkdtemp under $TMPDIR or /tmp).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

constexpr uint16_t kPageSize = 4096;
constexpr int kRepetitions = 5;

struct TIOCounters {
  int64_t Reads = 0;
  int64_t Writes = 0;
};

TIOCounters ReadIOCounters() {
  TIOCounters counters;
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    if (key == "syscr:") counters.Reads = value;
    if (key == "syscw:") counters.Writes = value;
  }
  return counters;
}

class TBenchDir {
 public:
  TBenchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qvt_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TBenchDir() {
    if (FPath.empty()) return;
    ::unlink(File().c_str());
    ::rmdir(FPath.c_str());
  }
  bool Ok() const { return !FPath.empty(); }
  std::string File() const { return FPath + "/alloc.qvt"; }

 private:
  std::string FPath;
};

struct TRun {
  double AddReads, AddWrites, CommitReads, CommitWrites, Millis;
};

TRun RunOnce(bool Exclusive, int32_t Pages) {
  TBenchDir dir;
  if (!dir.Ok()) {
    std::fprintf(stderr, "cannot make a temporary directory\n");
    std::exit(1);
  }
  auto pm = std::make_unique<TQVTDiskPageManager>();
  pm->CreateAndOpenDatabase(dir.File(), TQVTPassword{}, kPageSize, 8);
  if (!Exclusive) {
    pm->CloseDatabase();
    bool readOnly = false, repair = false, multiUser = true;
    pm->OpenDatabase(dir.File(), TQVTPassword{}, readOnly, repair, false, multiUser);
  }
  const auto start = std::chrono::steady_clock::now();
  const TIOCounters before = ReadIOCounters();
  for (int32_t i = 0; i < Pages; ++i) {
    TQVTPageRef page = TQVTPageRef::Add(*pm, 0, ptTableRecord);
    std::memset(page->PageData(), 0x5A, page->PageDataSize());
  }
  const TIOCounters added = ReadIOCounters();
  pm->ApplyChanges(0);
  const TIOCounters committed = ReadIOCounters();
  const double millis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  pm->CloseDatabase();
  // Reading /proc/self/io is itself one read system call or a few; they are
  // a handful per run, not per page.
  const double n = Pages;
  return TRun{(added.Reads - before.Reads) / n, (added.Writes - before.Writes) / n,
              (committed.Reads - added.Reads) / n, (committed.Writes - added.Writes) / n, millis};
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

void Report(const char* Name, bool Exclusive, int32_t Pages) {
  std::vector<double> addReads, addWrites, commitReads, commitWrites, millis;
  for (int r = 0; r < kRepetitions; ++r) {
    const TRun run = RunOnce(Exclusive, Pages);
    addReads.push_back(run.AddReads);
    addWrites.push_back(run.AddWrites);
    commitReads.push_back(run.CommitReads);
    commitWrites.push_back(run.CommitWrites);
    millis.push_back(run.Millis);
  }
  const double total =
      Median(addReads) + Median(addWrites) + Median(commitReads) + Median(commitWrites);
  std::printf("%-10s %7d %10.2f %10.2f %10.2f %10.2f %10.2f %10.1f %10.2f\n", Name, Pages,
              Median(addReads), Median(addWrites), Median(commitReads), Median(commitWrites), total,
              Median(millis), Median(millis) * 1000.0 / Pages);
}

}  // namespace
}  // namespace qvt

// An argument "exclusive" or "shared" runs that way of opening only (for
// `strace -c -f` of one of them).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  qvt::Settings().PageCacheCapacity = 10000;
  std::printf(
      "pages added in one session and committed at once, 4096-byte pages, extent 8, "
      "cache capacity 10000 pages (no spill file), SyncOnCommit %s; read/write system calls per "
      "added page (syscr/syscw of "
      "/proc/self/io; no lock, stat or size calls), medians of %d runs, each in a fresh "
      "mkdtemp directory\n",
      qvt::Settings().SyncOnCommit ? "on" : "off", qvt::kRepetitions);
  std::printf("%-10s %7s %10s %10s %10s %10s %10s %10s %10s\n", "open", "pages", "add rd", "add wr",
              "commit rd", "commit wr", "total", "ms", "us/page");
  for (int32_t pages : {1000, 10000}) {
    if (only.empty() || only == "exclusive") qvt::Report("exclusive", true, pages);
    if (only.empty() || only == "shared") qvt::Report("shared", false, pages);
  }
  return 0;
}
