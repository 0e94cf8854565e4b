// Fixtures of the table lock tests: a database with hand-made locks files,
// one process's view of it (its own handle, lock manager and open locks
// files), short lock waits, and a peer that holds locks either through a
// second handle in this process or in a forked child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_file.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/disk_test_support.h"
#include "engine/file/system_directory.h"
#include "engine/file/system_files.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace qvt::testing {

// Short lock waits for the whole test; restored afterwards.
class TQVTTableLockWaits : public TQVTDiskSettingsGuard {
 public:
  TQVTTableLockWaits() {
    Settings().ActiveSessionsLock = TQVTRetry{3, 1};
    Settings().TableLocksFileLock = TQVTRetry{3, 1};
    Settings().CommitTableLock = TQVTRetry{3, 1};
  }
};

// A database of 128-byte pages (88 data bytes each, so that a locks file
// spans several pages) for kSessions sessions, with kTables locks files made
// for all of them and one made for kSmallSessions.
class TQVTLocksDatabase {
 public:
  static constexpr int32_t kSessions = 20;
  static constexpr int32_t kSmallSessions = 10;
  static constexpr int kTables = 3;

  TQVTLocksDatabase() : FPath(FDir.File("locks.qvt")) {
    CreateDatabaseFile(FPath, TQVTPassword{}, 128, 4, kSessions);
    TQVTDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = true;
    pm.OpenDatabase(FPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    for (int t = 0; t < kTables; ++t) FTablePages.push_back(CreateLocksFile(pm, kSessions));
    FSmallTablePage = CreateLocksFile(pm, kSmallSessions);
  }

  static int32_t CreateLocksFile(TQVTDiskPageManager& PageManager, int32_t Sessions) {
    TQVTTableLocksFile file(&PageManager);
    const int32_t start = file.CreateFile(Sessions);
    PageManager.ApplyChanges(kSystemSessionID);
    return start;
  }

  const std::string& Path() const { return FPath; }
  int32_t TablePage(int t) const { return FTablePages.at(t); }
  int32_t SmallTablePage() const { return FSmallTablePage; }

 private:
  TempDir FDir;
  std::string FPath;
  std::vector<int32_t> FTablePages;
  int32_t FSmallTablePage = -1;
};

// One process's view of the database: its handle (a page manager opened for
// multi-user use), its lock manager and the locks files of every table.
struct TQVTLocksHandle {
  explicit TQVTLocksHandle(const TQVTLocksDatabase& Database, bool Exclusive = false) {
    bool readOnly = false, repair = false, multiUser = !Exclusive;
    PageManager.OpenDatabase(Database.Path(), TQVTPassword{}, readOnly, repair, Exclusive,
                             multiUser);
    Manager =
        std::make_unique<TQVTDatabaseTableLockManager>(TQVTLocksDatabase::kSessions, &PageManager);
    for (int t = 0; t < TQVTLocksDatabase::kTables; ++t) {
      Tables.push_back(std::make_unique<TQVTTableLocksFile>(&PageManager));
      Tables.back()->OpenFile(Database.TablePage(t));
    }
    Small.OpenFile(Database.SmallTablePage());
  }

  TQVTTableLocksFile& Table(int t) { return *Tables.at(t); }

  // LockTable with one try and no wait.
  bool Lock(int32_t Session, TQVTLockType Type, int t = 0, bool AllowXIRWAfterSIRW = false) {
    return Manager->LockTable(Session, Type, Table(t), 1, 0, false, AllowXIRWAfterSIRW);
  }
  bool Unlock(int32_t Session, TQVTLockType Type, int t = 0) {
    return Manager->UnlockTable(Session, Type, Table(t), false, false);
  }
  bool LockRecord(int32_t Session, TQVTPageItemID Record, int t = 0) {
    return Manager->LockRecord(Session, Table(t), Record, 1, 0);
  }
  // The session's entry of Type on table t; Count 0 when there is none.
  TQVTTableLockItem Entry(int32_t Session, TQVTLockType Type, int t = 0) {
    for (const TQVTTableLockItem& item : Manager->SessionLocks(Session))
      if (item.LockType == Type && item.LocksFilePageNo == Table(t).StartPageNo()) return item;
    return TQVTTableLockItem{};
  }

  TQVTDiskPageManager PageManager;
  std::unique_ptr<TQVTDatabaseTableLockManager> Manager;
  std::vector<std::unique_ptr<TQVTTableLocksFile>> Tables;
  TQVTTableLocksFile Small{&PageManager};
};

enum class TQVTPeerKind { pkSecondHandle, pkChildProcess };

inline void PrintTo(TQVTPeerKind Kind, std::ostream* Out) {
  *Out << (Kind == TQVTPeerKind::pkSecondHandle ? "second handle" : "child process");
}

inline std::string PeerKindName(const ::testing::TestParamInfo<TQVTPeerKind>& Info) {
  return Info.param == TQVTPeerKind::pkSecondHandle ? "SecondHandle" : "ChildProcess";
}

// Another party that holds locks on the database: a second handle in this
// process, or a child process with its own handle, which keeps what its
// set-up took until the peer is destroyed. Setup answers 0 when everything
// went as expected, otherwise a number naming the step that did not.
class TQVTLocksPeer {
 public:
  TQVTLocksPeer(TQVTPeerKind Kind, const TQVTLocksDatabase& Database,
                const std::function<int(TQVTLocksHandle&)>& Setup) {
    if (Kind == TQVTPeerKind::pkSecondHandle) {
      FHandle = std::make_unique<TQVTLocksHandle>(Database);
      FReady = Setup(*FHandle);
      return;
    }
    FChild = std::make_unique<ChildProcess>([&] {
      // Kept alive until the child exits.
      auto* handle = new TQVTLocksHandle(Database);
      try {
        return Setup(*handle);
      } catch (const std::exception&) {
        return 99;
      }
    });
    FReady = FChild->Ready();
  }
  ~TQVTLocksPeer() {
    if (FChild) FChild->Finish();
  }

  // The set-up's answer.
  int Ready() const { return FReady; }

 private:
  std::unique_ptr<TQVTLocksHandle> FHandle;
  std::unique_ptr<ChildProcess> FChild;
  int FReady = -1;
};

}  // namespace qvt::testing
