// Four processes with two threads each (one session per thread) take and
// release random table and record locks on two tables, and check every lock
// they are granted against a model of who holds what, kept in memory that
// all processes share:
//   - a lock enters the model after the manager granted it, and leaves it
//     before the manager is asked to release it, so the model's holdings are
//     always a subset of the real ones: two incompatible holders in the
//     model are two incompatible holders in the file;
//   - ltXIRW taken with AllowXIRWAfterSIRW and another session's ltSIRW
//     count as compatible in either order (that a new ltSIRW is refused
//     beside such an ltXIRW is checked by the two-handle tests);
//   - sessions lock records as the edit cycle does: only while they hold
//     ltSIRW or ltXIRW on the table, and they keep that lock until the
//     record is released.
// At the end every session releases everything; no process may hold a byte
// of the database file afterwards.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_test_support.h"
#include "platform/os/clock.h"

namespace qvt {
namespace {

using testing::TQVTLocksDatabase;
using testing::TQVTLocksHandle;
using testing::TQVTTableLockWaits;

constexpr int kProcesses = 4;
constexpr int kThreads = 2;
constexpr int kSessions = kProcesses * kThreads;
constexpr int kTables = 2;
constexpr int kRecords = 3;
constexpr int kOperations = 1500;
constexpr int64_t kRunMs = 3000;

// The model, in memory shared by all processes.
struct TSharedModel {
  pthread_mutex_t Mutex;
  int32_t Counts[kTables][kSessions][kLockTypeCount];
  bool XIRWAllowed[kTables][kSessions];
  int32_t Records[kTables][kSessions];  // record number, -1: none
  int32_t Violations;
  char Message[512];
  int64_t Granted;
  int64_t Refused;
};

class TModelLock {
 public:
  explicit TModelLock(TSharedModel* Model) : FModel(Model) { pthread_mutex_lock(&Model->Mutex); }
  ~TModelLock() { pthread_mutex_unlock(&FModel->Mutex); }

 private:
  TSharedModel* FModel;
};

TQVTPageItemID RecordID(int32_t Record) {
  return TQVTPageItemID(100, static_cast<uint16_t>(Record));
}

// One session, run by one thread of a process.
class TSessionRun {
 public:
  TSessionRun(TSharedModel* Model, TQVTLocksHandle& Handle, int32_t Session)
      : FModel(Model), FHandle(Handle), FSession(Session), FRandom(Session * 7919 + getpid()) {}

  void Run() {
    const int64_t deadline = GetTickCount64() + kRunMs;
    for (int n = 0; n < kOperations && GetTickCount64() < deadline; ++n) Step();
    ReleaseEverything();
  }

 private:
  TQVTDatabaseTableLockManager& Manager() { return *FHandle.Manager; }
  int Pick(int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(FRandom); }

  int TableOf(int32_t Page) {
    for (int t = 0; t < kTables; ++t)
      if (FHandle.Table(t).StartPageNo() == Page) return t;
    return -1;
  }

  void Violation(const char* What, int t, int Other, TQVTLockType Held, TQVTLockType New) {
    if (FModel->Violations++ == 0)
      snprintf(FModel->Message, sizeof FModel->Message,
               "%s: table %d, session %d gained %s while session %d held %s", What, t, FSession,
               LockTypeName(New), Other, LockTypeName(Held));
  }

  // Adds what the session's list holds beyond the model, checking each new
  // holding against every other session's.
  void Sync() {
    const std::vector<TQVTTableLockItem> locks = Manager().SessionLocks(FSession);
    TModelLock lock(FModel);
    int32_t counts[kTables][kLockTypeCount] = {};
    int32_t records[kTables];
    bool allowed[kTables] = {};
    for (int t = 0; t < kTables; ++t) records[t] = -1;
    for (const TQVTTableLockItem& item : locks) {
      const int t = TableOf(item.LocksFilePageNo);
      counts[t][item.LockType] = item.Count;
      if (item.LockType == ltU) records[t] = item.RecordID.PageItemNo;
      if (item.LockType == ltXIRW) allowed[t] = item.IsXIRWAfterSIRWAllowed;
    }
    for (int t = 0; t < kTables; ++t) {
      for (int type = 0; type < kLockTypeCount; ++type) {
        const TQVTLockType gained = static_cast<TQVTLockType>(type);
        int32_t& model = FModel->Counts[t][FSession][type];
        if (counts[t][type] < model)
          Violation("a lock left the list without leaving the model first", t, FSession, gained,
                    gained);
        if (counts[t][type] > 0 && model == 0) {
          for (int other = 0; other < kSessions; ++other) {
            if (other == FSession) continue;
            for (int h = 0; h < kLockTypeCount; ++h) {
              if (FModel->Counts[t][other][h] == 0) continue;
              const TQVTLockType held = static_cast<TQVTLockType>(h);
              // ltXIRW taken with AllowXIRWAfterSIRW beside ltSIRW, in
              // either order: a lock gained inside a commit step (an ltSIRW
              // covered by the session's own ltXIRW) enters the model only
              // after the step, possibly after the other session's ltXIRW.
              const bool beside =
                  (gained == ltXIRW && held == ltSIRW && allowed[t]) ||
                  (gained == ltSIRW && held == ltXIRW && FModel->XIRWAllowed[t][other]);
              if (!IsLockCompatible(held, gained) && !beside)
                Violation("incompatible holders", t, other, held, gained);
            }
          }
          if (gained == ltXIRW) FModel->XIRWAllowed[t][FSession] = allowed[t];
        }
        model = counts[t][type];
      }
      if (records[t] != FModel->Records[t][FSession]) {
        if (records[t] < 0) {
          Violation("a record lock left the list without leaving the model", t, FSession, ltU, ltU);
        } else {
          for (int other = 0; other < kSessions; ++other)
            if (other != FSession && FModel->Records[t][other] == records[t])
              Violation("one record locked by two sessions", t, other, ltU, ltU);
        }
        FModel->Records[t][FSession] = records[t];
      }
    }
  }

  // Takes a release out of the model before the manager performs it.
  void Forget(int t, TQVTLockType Type, bool AllCounts) {
    TModelLock lock(FModel);
    int32_t& count = FModel->Counts[t][FSession][Type];
    count = AllCounts || count == 0 ? 0 : count - 1;
    if (Type == ltU && count == 0) FModel->Records[t][FSession] = -1;
  }

  void Count(bool Granted) {
    TModelLock lock(FModel);
    ++(Granted ? FModel->Granted : FModel->Refused);
  }

  TQVTTableLockItem Entry(int t, TQVTLockType Type) { return FHandle.Entry(FSession, Type, t); }
  bool Holds(int t, TQVTLockType Type) { return Entry(t, Type).Count > 0; }

  void Step() {
    const int t = Pick(kTables);
    const int choice = Pick(100);
    // An exclusive lock is kept only briefly.
    if (Holds(t, ltX) && choice < 60) return Release(t, ltX);
    if (choice < 45) return Take(t);
    if (choice < 70) return ReleaseRandom(t);
    if (choice < 85) return TakeRecord(t);
    if (choice < 95) return ReleaseRecord(t);
    Commit();
  }

  void Take(int t) {
    static constexpr TQVTLockType kTypes[] = {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltIS, ltS, ltX};
    const TQVTLockType type = kTypes[Pick(8)];
    const bool allow = Pick(2) == 0;
    const bool granted = Manager().LockTable(FSession, type, FHandle.Table(t), 2, 2, false, allow);
    Count(granted);
    Sync();
  }

  // Whether releasing Type on t keeps the record discipline.
  bool MayRelease(int t, TQVTLockType Type) {
    if (!Holds(t, ltU) || (Type != ltSIRW && Type != ltXIRW)) return true;
    if (Entry(t, Type).Count > 1) return true;
    return Holds(t, Type == ltSIRW ? ltXIRW : ltSIRW);
  }

  void Release(int t, TQVTLockType Type) {
    if (!MayRelease(t, Type)) return;
    Forget(t, Type, false);
    if (!Manager().UnlockTable(FSession, Type, FHandle.Table(t), false, false))
      Fail("UnlockTable refused");
    Sync();
  }

  void ReleaseRandom(int t) {
    std::vector<TQVTLockType> held;
    for (const TQVTTableLockItem& item : Manager().SessionLocks(FSession))
      if (TableOf(item.LocksFilePageNo) == t && item.LockType != ltU) held.push_back(item.LockType);
    if (!held.empty()) Release(t, held[Pick(static_cast<int>(held.size()))]);
  }

  void TakeRecord(int t) {
    if (Holds(t, ltU) || !(Holds(t, ltSIRW) || Holds(t, ltXIRW))) return;
    const bool granted =
        Manager().LockRecord(FSession, FHandle.Table(t), RecordID(Pick(kRecords)), 2, 2);
    Count(granted);
    Sync();
  }

  void ReleaseRecord(int t) {
    if (!Holds(t, ltU)) return;
    Forget(t, ltU, true);
    if (!Manager().UnlockRecord(FSession, FHandle.Table(t), Entry(t, ltU).RecordID))
      Fail("UnlockRecord refused");
    Sync();
  }

  void Commit() {
    const bool granted = Manager().AddRWLocksBeforeCommit(FSession);
    Count(granted);
    Sync();
    for (int t = 0; t < kTables; ++t) {
      Forget(t, ltXIRW, true);
      Forget(t, ltRW, true);
    }
    const bool cleared = Manager().ClearTransactionLocks(FSession);
    Sync();
    for (const TQVTTableLockItem& item : Manager().SessionLocks(FSession))
      if (cleared && (item.LockType == ltXIRW || item.LockType == ltRW))
        Fail("a transaction lock stayed after clearing");
  }

  void ReleaseEverything() {
    for (int t = 0; t < kTables; ++t) {
      if (Holds(t, ltU)) ReleaseRecord(t);
    }
    for (int round = 0; round < 20; ++round) {
      const std::vector<TQVTTableLockItem> locks = Manager().SessionLocks(FSession);
      if (locks.empty()) return;
      const TQVTTableLockItem& item = locks.front();
      const int t = TableOf(item.LocksFilePageNo);
      Forget(t, item.LockType, true);
      if (!Manager().UnlockTable(FSession, item.LockType, FHandle.Table(t), false, true))
        Fail("final UnlockTable refused");
    }
    Fail("locks left after releasing everything");
  }

  void Fail(const char* What) {
    TModelLock lock(FModel);
    if (FModel->Violations++ == 0)
      snprintf(FModel->Message, sizeof FModel->Message, "session %d: %s", FSession, What);
  }

  TSharedModel* FModel;
  TQVTLocksHandle& FHandle;
  int32_t FSession;
  std::mt19937 FRandom;
};

// One process: its own handle and lock manager, two sessions on two threads.
int RunProcess(TSharedModel* Model, const TQVTLocksDatabase& Database, int Process) {
  try {
    TQVTLocksHandle handle(Database);
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
      threads.emplace_back([&, k] {
        try {
          TSessionRun(Model, handle, Process * kThreads + k).Run();
        } catch (const std::exception& e) {
          TModelLock lock(Model);
          if (Model->Violations++ == 0)
            snprintf(Model->Message, sizeof Model->Message, "process %d: %s", Process, e.what());
          ++errors;
        }
      });
    for (std::thread& thread : threads) thread.join();
    if (errors > 0) return 2;
    handle.Manager->Free();
    // No byte of the database file is held once every lock is released.
    return handle.PageManager.DatabaseFile()->HeldRanges().empty() ? 0 : 3;
  } catch (const std::exception& e) {
    TModelLock lock(Model);
    if (Model->Violations++ == 0)
      snprintf(Model->Message, sizeof Model->Message, "process %d: %s", Process, e.what());
    return 4;
  }
}

TEST(TableLockStressTest, ProcessesAndThreadsNeverHoldIncompatibleLocks) {
  TQVTTableLockWaits waits;
  // Real, short waits: the sessions do wait for each other.
  Settings().SleepScalePercent = 100;
  Settings().TableLocksFileLock = TQVTRetry{500, 1};
  Settings().CommitTableLock = TQVTRetry{4, 2};
  // The commit steps open each table's locks file, which reads the page
  // count under the header lock that the other processes take as well.
  Settings().HeaderLock = TQVTRetry{500, 1};
  TQVTLocksDatabase database;

  void* memory = mmap(nullptr, sizeof(TSharedModel), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* model = static_cast<TSharedModel*>(memory);
  std::memset(model, 0, sizeof *model);
  std::memset(model->Records, 0xFF, sizeof model->Records);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&model->Mutex, &attributes);

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) _exit(RunProcess(model, database, p));
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(model->Violations, 0) << model->Message;
  // The run did contend: many grants and some refusals.
  EXPECT_GT(model->Granted, 1000);
  EXPECT_GT(model->Refused, 10);
  for (int t = 0; t < kTables; ++t)
    for (int s = 0; s < kSessions; ++s) {
      EXPECT_EQ(model->Records[t][s], -1);
      for (int type = 0; type < kLockTypeCount; ++type) EXPECT_EQ(model->Counts[t][s][type], 0);
    }

  // Nothing is left in the locks files.
  TQVTLocksHandle after(database);
  for (int t = 0; t < kTables; ++t) {
    EXPECT_TRUE(after.Lock(0, ltX, t));
    EXPECT_TRUE(after.Unlock(0, ltX, t));
  }
  pthread_mutex_destroy(&model->Mutex);
  munmap(memory, sizeof(TSharedModel));
}

}  // namespace
}  // namespace qvt
