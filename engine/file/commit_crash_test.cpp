// Crash tests of the commit: a commit cut short at any of its writes, by a
// crash of the process or a power loss, and a process killed at random
// moments while it commits, leave the file with every committed transaction
// and nothing of the interrupted one, and the file check finds it clean.
//
// The transactions change the data areas of the pages of the active
// sessions list (a direct-access file whose data bytes are only ever lock
// targets, never read for values), so that every page they write is reached
// by the file check. Page contents encode the number of the transaction
// that wrote them last.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/file/database_check.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/disk_test_support.h"
#include "engine/file/journal.h"
#include "engine/file/system_files.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/file_faults.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::TQVTRawDatabase;
using testing::WriteFileBytes;

constexpr int32_t kSession = 0;
constexpr uint16_t kPageSize = 512;
constexpr int32_t kSessionCount = 3000;  // seven pages of lock bytes
// Data bytes before this offset are left alone (the first page starts with
// the internal file's header).
constexpr int32_t kFirstByte = 16;

// Page state after each prefix of a run of transactions.
using TPageState = std::map<int32_t, uint32_t>;  // page -> transaction (0: none)

uint8_t PatternByte(uint32_t Tx, int32_t PageNo, int32_t i) {
  return static_cast<uint8_t>(Tx * 31u + static_cast<uint32_t>(PageNo) * 7u +
                              static_cast<uint32_t>(i));
}

// The transactions of one run, drawn from Seed: each changes a random
// non-empty subset of the pages.
struct TWorkload {
  std::vector<int32_t> Pages;

  std::vector<int32_t> PagesOf(uint32_t Tx, uint64_t Seed) const {
    std::mt19937_64 random(Seed * 1000003u + Tx);
    std::vector<int32_t> chosen;
    for (int32_t page : Pages)
      if (random() % 2 == 0) chosen.push_back(page);
    if (chosen.empty()) chosen.push_back(Pages[random() % Pages.size()]);
    return chosen;
  }

  TPageState After(uint32_t Prefix, uint64_t Seed) const {
    TPageState state;
    for (int32_t page : Pages) state[page] = 0;
    for (uint32_t tx = 1; tx <= Prefix; ++tx)
      for (int32_t page : PagesOf(tx, Seed)) state[page] = tx;
    return state;
  }

  // Changes the pages of transaction Tx and commits them.
  void Commit(TQVTDiskPageManager& Manager, uint32_t Tx, uint64_t Seed, bool Flush = true) const {
    for (int32_t pageNo : PagesOf(Tx, Seed)) {
      TQVTPageRef page = TQVTPageRef::Get(Manager, kSession, pageNo, ptActiveSessionList, true);
      uint8_t* data = page->PageData();
      EncodeFixed32(data + kFirstByte, Tx);
      for (int32_t i = kFirstByte + 4; i < page->PageDataSize(); ++i)
        data[i] = PatternByte(Tx, pageNo, i);
      page->SetIsDirty(true);
    }
    Manager.ApplyChanges(kSession, Flush);
  }

  // What the file holds: the transaction of each page, or an explanation of
  // a page that is no transaction's.
  static std::string Read(const std::string& Path, const std::vector<int32_t>& Pages,
                          TPageState* State) {
    const TQVTRawDatabase db = TQVTRawDatabase::Load(Path);
    for (int32_t pageNo : Pages) {
      const uint8_t* data = db.PageData(pageNo);
      const uint32_t tx = DecodeFixed32(data + kFirstByte);
      for (int32_t i = kFirstByte + 4; i < db.DataSize(); ++i) {
        const uint8_t expected = tx == 0 ? 0 : PatternByte(tx, pageNo, i);
        if (data[i] != expected)
          return "page " + std::to_string(pageNo) + " byte " + std::to_string(i) +
                 " is of no transaction";
      }
      (*State)[pageNo] = tx;
    }
    return "";
  }
};

std::string Describe(const TPageState& State) {
  std::string text;
  for (const auto& [page, tx] : State)
    text += std::to_string(page) + ":" + std::to_string(tx) + " ";
  return text;
}

class CommitCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = FDir.File("crash.qvt");
    FJournalPath = TQVTJournal::FileNameFor(FPath);
    CreateDatabaseFile(FPath, TQVTPassword{}, kPageSize, 8, kSessionCount);
    const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
    for (int32_t n = 0; n < db.TotalPageCount(); ++n)
      if (db.PageType(n) == ptActiveSessionList) FWork.Pages.push_back(n);
    ASSERT_GE(FWork.Pages.size(), 5u);
    FTemplate = ReadFileBytes(FPath);
  }

  void OpenWritable(TQVTDiskPageManager& Manager, bool* Repair = nullptr) {
    bool readOnly = false, repair = false, multiUser = false;
    Manager.OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    ASSERT_FALSE(readOnly);
    if (Repair) *Repair = repair;
  }

  // Reopens the file (rolling back what needs it), then expects one of the
  // states Allowed, a clean check, no repair flag and no hot journal.
  void ExpectOneOf(const std::vector<TPageState>& Allowed, const std::string& Trace) {
    SCOPED_TRACE(Trace);
    TQVTDiskPageManager reader;
    bool repair = true;
    OpenWritable(reader, &repair);
    EXPECT_FALSE(repair);
    const TQVTDatabaseCheckReport report = CheckDatabase(&reader, repair);
    for (const std::string& problem : report.Problems) ADD_FAILURE() << problem;
    reader.CloseDatabase();
    TPageState state;
    const std::string damage = TWorkload::Read(FPath, FWork.Pages, &state);
    ASSERT_TRUE(damage.empty()) << damage;
    bool found = false;
    for (const TPageState& allowed : Allowed) found = found || allowed == state;
    EXPECT_TRUE(found) << "found " << Describe(state) << "; expected " << Describe(Allowed[0]);
    if (TempDir::Exists(FJournalPath)) {
      // What stays is an invalid journal, never a hot one.
      const std::vector<uint8_t> journal = ReadFileBytes(FJournalPath);
      TQVTJournalHeader header;
      EXPECT_FALSE(journal.size() >= 1024 &&
                   (TQVTJournalHeader::DecodeFrom(journal.data(), &header) ||
                    TQVTJournalHeader::DecodeFrom(journal.data() + 512, &header)));
    }
  }

  TempDir FDir;
  std::string FPath;
  std::string FJournalPath;
  TWorkload FWork;
  std::vector<uint8_t> FTemplate;
};

// How a commit is cut short at a write point.
enum class TCut { ctProcessCrash, ctPowerLossAllLost, ctPowerLossAllKept, ctPowerLossRandom };

TEST_F(CommitCrashTest, ACommitCutShortAtAnyWriteKeepsTheCommittedAndNothingOfTheRest) {
  testing::TQVTDiskSettingsGuard settings;
  constexpr uint64_t kSeed = 7;
  constexpr uint32_t kCommitted = 3;  // transactions committed before the cut one
  const uint32_t cut = kCommitted + 1;
  struct TMode {
    const char* Name;
    bool Sync;
    std::vector<TCut> Cuts;
  };
  const TMode modes[] = {
      // With flushing, a power loss at any point keeps the commit atomic.
      {"flushing",
       true,
       {TCut::ctProcessCrash, TCut::ctPowerLossAllLost, TCut::ctPowerLossAllKept,
        TCut::ctPowerLossRandom}},
      // Without, a crash of the process still does.
      {"not flushing", false, {TCut::ctProcessCrash}},
  };
  for (const TMode& mode : modes) {
    Settings().SyncOnCommit = mode.Sync;
    // The writes of the cut commit, both files together.
    int64_t writes = 0;
    {
      WriteFileBytes(FPath, FTemplate);
      TQVTDiskPageManager pm;
      OpenWritable(pm);
      for (uint32_t tx = 1; tx <= kCommitted; ++tx) FWork.Commit(pm, tx, kSeed);
      TQVTFileFaults count;
      FWork.Commit(pm, cut, kSeed);
      writes = count.Calls(TQVTFileOp::foWrite);
    }
    ASSERT_GE(writes, 5) << "header, pages, header and the journal";
    const TPageState before = FWork.After(kCommitted, kSeed);
    const TPageState after = FWork.After(cut, kSeed);
    for (int64_t point = 0; point <= writes; ++point) {
      for (const TCut how : mode.Cuts) {
        for (uint64_t variant = 0; variant < (how == TCut::ctPowerLossRandom ? 4u : 1u);
             ++variant) {
          const std::string trace = std::string(mode.Name) + ", cut after write " +
                                    std::to_string(point) + " of " + std::to_string(writes) +
                                    ", how " + std::to_string(static_cast<int>(how)) +
                                    ", variant " + std::to_string(variant);
          WriteFileBytes(FPath, FTemplate);
          ::unlink(FJournalPath.c_str());
          {
            TQVTFileFaults faults;
            faults.TrackUnflushed();
            {
              TQVTDiskPageManager pm;
              OpenWritable(pm);
              for (uint32_t tx = 1; tx <= kCommitted; ++tx) FWork.Commit(pm, tx, kSeed);
              faults.CrashAfterWrites(point);
              try {
                FWork.Commit(pm, cut, kSeed);
              } catch (const EQVTException&) {
              }
            }  // the dead process's handles close; nothing more reaches the files
            std::mt19937_64 random(variant * 7919 + static_cast<uint64_t>(point));
            switch (how) {
              case TCut::ctProcessCrash:
                faults.PowerLoss([](int64_t) { return TQVTLostChange::lcKept; });
                break;
              case TCut::ctPowerLossAllLost:
                faults.PowerLoss([](int64_t) { return TQVTLostChange::lcLost; });
                break;
              case TCut::ctPowerLossAllKept:
                faults.PowerLoss([](int64_t) { return TQVTLostChange::lcKept; });
                break;
              case TCut::ctPowerLossRandom:
                faults.PowerLoss([&](int64_t) { return static_cast<TQVTLostChange>(random() % 3); },
                                 [&](int64_t) { return static_cast<int64_t>(random() % 600); });
                break;
            }
          }
          // The commit point is its last write: before it, nothing of the
          // cut transaction may remain; after it, a power loss may still
          // take the unflushed invalidation and with it the transaction.
          if (point < writes)
            ExpectOneOf({before}, trace);
          else
            ExpectOneOf({after, before}, trace);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// The ordinary pages the free space map of the file at Path marks in use.
std::set<int32_t> MarkedPages(const std::string& Path) {
  const TQVTRawDatabase db = TQVTRawDatabase::Load(Path);
  std::set<int32_t> marked;
  for (int32_t n = 0; n < db.TotalPageCount(); ++n)
    if (!db.IsMapPage(n) && db.PFSBit(n)) marked.insert(n);
  return marked;
}

// On a file opened exclusively, allocations write nothing: their map and
// header changes wait in memory, and the next commit writes them first,
// inside its own journaled unit. Such a commit, carrying the allocations of
// its own session (pages it then writes, past the end of the file, so that
// the file grows) and of another session that never commits, is cut short
// at each of its writes: the file then holds the committed transactions and
// either all of the cut one, its map changes included, or nothing of it,
// the map included; the map matches and the check finds nothing but the
// allocated pages that no file reaches yet.
TEST_F(CommitCrashTest, ACutCommitCarryingWaitingMapChangesOfAnExclusiveFile) {
  testing::TQVTDiskSettingsGuard settings;
  constexpr uint64_t kSeed = 11;
  constexpr uint32_t kCommitted = 2;
  const uint32_t cut = kCommitted + 1;
  constexpr int32_t kOtherSession = 1;
  constexpr int kOwnPages = 20;
  constexpr int kOtherPages = 5;
  constexpr uint8_t kOwnFill = 0x5A;
  const std::set<int32_t> baseMarked = MarkedPages(FPath);
  std::set<int32_t> own, other;
  // Opens exclusively, commits the first transactions, allocates, then
  // (after Arm) commits the cut one.
  const auto run = [&](const std::function<void()>& Arm) {
    TQVTDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, /*Exclusive=*/true, multiUser);
    ASSERT_TRUE(pm.IsSoleWriter());
    for (uint32_t tx = 1; tx <= kCommitted; ++tx) FWork.Commit(pm, tx, kSeed);
    own.clear();
    other.clear();
    for (int i = 0; i < kOwnPages; ++i) {
      TQVTPageRef page = TQVTPageRef::Add(pm, kSession, ptTableRecord);
      std::memset(page->PageData(), kOwnFill, page->PageDataSize());
      own.insert(page->PageNo());
      if (i < kOtherPages)
        other.insert(TQVTPageRef::Add(pm, kOtherSession, ptTableRecord)->PageNo());
    }
    Arm();
    try {
      FWork.Commit(pm, cut, kSeed);
    } catch (const EQVTException&) {
    }
  };
  struct TMode {
    const char* Name;
    bool Sync;
    std::vector<TCut> Cuts;
  };
  const TMode modes[] = {
      {"flushing",
       true,
       {TCut::ctProcessCrash, TCut::ctPowerLossAllLost, TCut::ctPowerLossAllKept,
        TCut::ctPowerLossRandom}},
      {"not flushing", false, {TCut::ctProcessCrash}},
  };
  for (const TMode& mode : modes) {
    Settings().SyncOnCommit = mode.Sync;
    int64_t writes = 0;
    {
      WriteFileBytes(FPath, FTemplate);
      ::unlink(FJournalPath.c_str());
      std::unique_ptr<TQVTFileFaults> count;
      run([&] { count = std::make_unique<TQVTFileFaults>(); });
      writes = count->Calls(TQVTFileOp::foWrite);
    }
    ASSERT_GE(writes, 2 + kOwnPages) << "journal, map, header and the pages";
    const TPageState before = FWork.After(kCommitted, kSeed);
    const TPageState after = FWork.After(cut, kSeed);
    for (int64_t point = 0; point <= writes; ++point) {
      for (const TCut how : mode.Cuts) {
        for (uint64_t variant = 0; variant < (how == TCut::ctPowerLossRandom ? 3u : 1u);
             ++variant) {
          SCOPED_TRACE(std::string(mode.Name) + ", cut after write " + std::to_string(point) +
                       " of " + std::to_string(writes) + ", how " +
                       std::to_string(static_cast<int>(how)) + ", variant " +
                       std::to_string(variant));
          WriteFileBytes(FPath, FTemplate);
          ::unlink(FJournalPath.c_str());
          {
            TQVTFileFaults faults;
            faults.TrackUnflushed();
            run([&] { faults.CrashAfterWrites(point); });
            std::mt19937_64 random(variant * 7919 + static_cast<uint64_t>(point));
            if (how == TCut::ctPowerLossAllLost)
              faults.PowerLoss([](int64_t) { return TQVTLostChange::lcLost; });
            else if (how == TCut::ctPowerLossRandom)
              faults.PowerLoss([&](int64_t) { return static_cast<TQVTLostChange>(random() % 3); },
                               [&](int64_t) { return static_cast<int64_t>(random() % 600); });
            else
              faults.PowerLoss([](int64_t) { return TQVTLostChange::lcKept; });
          }
          TQVTDiskPageManager reader;
          bool repair = true;
          OpenWritable(reader, &repair);
          EXPECT_FALSE(repair);
          const TQVTDatabaseCheckReport report = CheckDatabase(&reader, repair);
          reader.CloseDatabase();
          TPageState state;
          const std::string damage = TWorkload::Read(FPath, FWork.Pages, &state);
          ASSERT_TRUE(damage.empty()) << damage;
          const bool done = state == after;
          if (!done) ASSERT_EQ(state, before) << Describe(state);
          if (point < writes) ASSERT_FALSE(done) << "the commit point is the last write";
          // All of the map changes or none of them.
          std::set<int32_t> marked = baseMarked;
          if (done) {
            marked.insert(own.begin(), own.end());
            marked.insert(other.begin(), other.end());
          }
          testing::ExpectMapMatches(FPath, marked);
          std::set<int32_t> unreached;
          for (const std::string& problem : report.Problems) {
            const std::string tail = "is marked in use, but no file reaches it";
            int pageNo = -1;
            if (std::sscanf(problem.c_str(), "page %d (", &pageNo) == 1 &&
                problem.size() > tail.size() &&
                problem.compare(problem.size() - tail.size(), tail.size(), tail) == 0)
              unreached.insert(pageNo);
            else
              ADD_FAILURE() << problem;
          }
          std::set<int32_t> allocated;
          if (done) {
            allocated.insert(own.begin(), own.end());
            allocated.insert(other.begin(), other.end());
          }
          EXPECT_EQ(unreached, allocated);
          if (done) {
            const TQVTRawDatabase db = TQVTRawDatabase::Load(FPath);
            for (int32_t pageNo : own) ASSERT_EQ(db.PageData(pageNo)[0], kOwnFill) << pageNo;
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

TEST_F(CommitCrashTest, ACommitThatFailsIsRolledBackAndTheNextOneWorks) {
  testing::TQVTDiskSettingsGuard settings;
  TQVTDiskPageManager pm;
  OpenWritable(pm);
  FWork.Commit(pm, 1, 3);
  {
    TQVTFileFaults faults(FPath);
    // A page write of the commit, and its retry after a reopen.
    faults.Fail(TQVTFileOp::foWrite, 3, ENOSPC, 2);
    EXPECT_THROW(FWork.Commit(pm, 2, 3), EQVTException);
  }
  TPageState state;
  ASSERT_EQ(TWorkload::Read(FPath, FWork.Pages, &state), "");
  EXPECT_EQ(state, FWork.After(1, 3));
  EXPECT_EQ(TQVTRawDatabase::Load(FPath).WriteChangesState(), 2);
  // The session's transaction is gone; the file takes the next one.
  pm.CancelChanges(kSession);
  FWork.Commit(pm, 3, 3);
  pm.CloseDatabase();
  TPageState expected = FWork.After(1, 3);
  for (int32_t page : FWork.PagesOf(3, 3)) expected[page] = 3;
  ExpectOneOf({expected}, "after the failed commit");
}

// A read-only connection cannot roll a commit back. It refuses a file that
// the interrupted commit changed, and reads one that it left as it was (the
// journal sealed, nothing written in place yet), leaving the journal for the
// next writer.
TEST_F(CommitCrashTest, AReadOnlyOpenRefusesAFileWithAnInterruptedCommit) {
  testing::TQVTDiskSettingsGuard settings;
  struct TCase {
    const char* Name;
    int64_t Writes;  // of the cut commit
    bool Opens;
  };
  const TCase cases[] = {
      {"sealed, nothing written in place", 2, true},  // records, slot
      {"the header marked", 3, false},
      {"the header and one page written", 4, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(FPath, FTemplate);
    std::remove(FJournalPath.c_str());
    {
      TQVTFileFaults faults;
      TQVTDiskPageManager pm;
      OpenWritable(pm);
      FWork.Commit(pm, 1, 5);
      faults.CrashAfterWrites(c.Writes);
      FWork.Commit(pm, 2, 5);
    }
    TQVTDiskPageManager reader;
    bool readOnly = true, repair = false, multiUser = false;
    try {
      reader.OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
      EXPECT_TRUE(c.Opens) << "opened a half-written file read-only";
      EXPECT_FALSE(repair);
      reader.CloseDatabase();
      TPageState state;
      ASSERT_EQ(TWorkload::Read(FPath, FWork.Pages, &state), "");
      EXPECT_EQ(state, FWork.After(1, 5));
      EXPECT_TRUE(TempDir::Exists(FJournalPath));
    } catch (const EQVTException& e) {
      EXPECT_FALSE(c.Opens) << e.what();
      EXPECT_EQ(e.NativeError(), kQVTErrJournalReadOnly) << e.what();
      EXPECT_NE(e.Message().find("must be rolled back by a read-write open"), std::string::npos)
          << e.Message();
      EXPECT_FALSE(reader.IsOpened());
    }
    ExpectOneOf({FWork.After(1, 5)}, "read-write open after the read-only one");
  }
}

// A connection that already has the file open rolls back the commit of
// another that died, as soon as it takes the header lock.
TEST_F(CommitCrashTest, AnOpenConnectionRollsBackTheCommitOfOneThatDied) {
  testing::TQVTDiskSettingsGuard settings;
  const auto open = [&](TQVTDiskPageManager& Manager) {
    bool readOnly = false, repair = false, multiUser = true;
    Manager.OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    ASSERT_TRUE(multiUser);
  };
  TQVTDiskPageManager survivor;
  open(survivor);
  {
    TQVTFileFaults faults;  // outlives the dying connection
    TQVTDiskPageManager dying;
    open(dying);
    FWork.Commit(dying, 1, 9);
    faults.CrashAfterWrites(4);  // records, slot, header, one page
    FWork.Commit(dying, 2, 9);
  }  // its handles close, and its locks go with them
  TPageState state;
  ASSERT_EQ(TWorkload::Read(FPath, FWork.Pages, &state), "");
  ASSERT_NE(state, FWork.After(1, 9)) << "the cut commit wrote nothing";
  survivor.GetCurrentPageCount();  // takes the header lock
  ASSERT_EQ(TWorkload::Read(FPath, FWork.Pages, &state), "");
  EXPECT_EQ(state, FWork.After(1, 9));
  EXPECT_FALSE(TempDir::Exists(FJournalPath));
  FWork.Commit(survivor, 3, 9);
  survivor.CloseDatabase();
  TPageState expected = FWork.After(1, 9);
  for (int32_t page : FWork.PagesOf(3, 9)) expected[page] = 3;
  ExpectOneOf({expected}, "after the survivor's commit");
}

// A child commits transactions in a loop and reports each on a pipe; it is
// killed at a random moment. The parent reopens the file and finds the state
// after the reported transactions, or after one more (killed after its
// commit point, before its report).
TEST_F(CommitCrashTest, AProcessKilledWhileItCommitsLeavesACommittedPrefix) {
  int runs = 200;
  if (const char* env = std::getenv("QVT_CRASH_TEST_RUNS")) runs = std::atoi(env);
  std::mt19937_64 random(12345);
  int killedInside = 0;
  for (int run = 0; run < runs; ++run) {
    const uint64_t seed = 1000 + static_cast<uint64_t>(run);
    WriteFileBytes(FPath, FTemplate);
    ::unlink(FJournalPath.c_str());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      Settings().SleepScalePercent = 0;
      TQVTDiskPageManager pm;
      bool readOnly = false, repair = false, multiUser = false;
      pm.OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
      for (uint32_t tx = 1;; ++tx) {
        FWork.Commit(pm, tx, seed);
        if (write(report[1], &tx, sizeof tx) != sizeof tx) _exit(3);
      }
    }
    close(report[1]);
    // Wait for the first report, then kill within the next few commits.
    uint32_t committed = 0;
    uint32_t tx = 0;
    if (read(report[0], &tx, sizeof tx) == sizeof tx) committed = tx;
    usleep(static_cast<useconds_t>(random() % 4000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(report[0], &tx, sizeof tx) == sizeof tx) committed = tx;
    close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped by itself: " << status;
    {
      const std::vector<uint8_t> journal = ReadFileBytes(FJournalPath);
      TQVTJournalHeader header;
      if (journal.size() >= 1024 && (TQVTJournalHeader::DecodeFrom(journal.data(), &header) ||
                                     TQVTJournalHeader::DecodeFrom(journal.data() + 512, &header)))
        ++killedInside;
    }
    ExpectOneOf(
        {FWork.After(committed, seed), FWork.After(committed + 1, seed)},
        "run " + std::to_string(run) + ", " + std::to_string(committed) + " transactions reported");
    if (::testing::Test::HasFailure()) return;
  }
  // Some kills must have left a hot journal for the test to mean anything.
  if (runs >= 50) EXPECT_GT(killedInside, 0);
  RecordProperty("KilledWithAHotJournal", killedInside);
}

}  // namespace
}  // namespace qvt
