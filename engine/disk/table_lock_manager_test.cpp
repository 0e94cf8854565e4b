#include "engine/disk/table_lock_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/disk/table_lock_errors.h"
#include "engine/disk/table_locks_test_support.h"
#include "platform/os/file_faults.h"
#include "testing/expect_raised.h"

namespace qvt {
namespace {

using testing::ExpectRaised;
using testing::TQVTLocksDatabase;
using testing::TQVTLocksHandle;
using testing::TQVTLocksPeer;
using testing::TQVTPeerKind;
using testing::TQVTTableLockWaits;

constexpr TQVTLockType kAll[] = {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX};
const TQVTPageItemID kR1(40, 1), kR2(40, 2), kR3(41, 1);

// --- another handle or another process holds locks ------------------------------------
//
// Session 1 of the peer holds locks; session 0 of this handle asks.

class TableLockPeerTest : public ::testing::TestWithParam<TQVTPeerKind> {
 protected:
  TQVTTableLockWaits waits_;
  TQVTLocksDatabase database_;
  TQVTLocksHandle own_{database_};
};

TEST_P(TableLockPeerTest, ConflictingLocksAreRefusedAndCompatibleOnesGranted) {
  TQVTLocksPeer peer(GetParam(), database_,
                     [](TQVTLocksHandle& h) { return h.Lock(1, ltRW) ? 0 : 1; });
  ASSERT_EQ(peer.Ready(), 0);
  struct Case {
    TQVTLockType Type;
    bool Granted;
  } cases[] = {{ltIS, true},    {ltS, false},  {ltSIRW, true},
               {ltXIRW, false}, {ltRW, false}, {ltX, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(own_.Lock(0, c.Type), c.Granted) << LockTypeName(c.Type);
    if (c.Granted) {
      EXPECT_TRUE(own_.Unlock(0, c.Type));
    }
  }
  // With retries as well; other tables are free.
  EXPECT_FALSE(own_.Manager->LockTable(0, ltS, own_.Table(0), 3, 2, false, false));
  EXPECT_TRUE(own_.Lock(0, ltX, 1));
  EXPECT_TRUE(own_.Unlock(0, ltX, 1));
  own_.Manager->Free();
}

TEST_P(TableLockPeerTest, TheSameLockTwiceCountsUp) {
  TQVTLocksPeer peer(GetParam(), database_, [](TQVTLocksHandle& h) {
    if (!h.Lock(1, ltS) || !h.Lock(1, ltS)) return 1;
    if (h.Entry(1, ltS).Count != 2) return 2;
    if (!h.Unlock(1, ltS) || h.Entry(1, ltS).Count != 1) return 3;
    // A second ltSIRW is refused, not counted.
    if (!h.Lock(1, ltSIRW) || h.Lock(1, ltSIRW) || h.Entry(1, ltSIRW).Count != 1) return 4;
    return 0;
  });
  ASSERT_EQ(peer.Ready(), 0);
  // One count of ltS is left, so its byte is still locked.
  EXPECT_FALSE(own_.Lock(0, ltRW));
  EXPECT_TRUE(own_.Table(0).IsTableLockedByAnyOtherSession(0, ltS));
  EXPECT_TRUE(own_.Table(0).IsTableLockedByAnyOtherSession(0, ltSIRW));
}

TEST_P(TableLockPeerTest, ExclusiveLockBlocksOthersWhileTheHoldersSharedLockIsVirtual) {
  TQVTLocksPeer peer(GetParam(), database_, [](TQVTLocksHandle& h) {
    if (!h.Lock(1, ltX)) return 1;
    if (!h.Lock(1, ltS) || h.Entry(1, ltS).HasPhysicalLock) return 2;
    if (!h.LockRecord(1, kR1) || h.Entry(1, ltU).HasPhysicalLock) return 3;
    return 0;
  });
  ASSERT_EQ(peer.Ready(), 0);
  for (TQVTLockType t : kAll)
    if (t != ltU) {
      EXPECT_FALSE(own_.Lock(0, t)) << LockTypeName(t);
    }
  EXPECT_FALSE(own_.LockRecord(0, kR2));
  EXPECT_FALSE(own_.Manager->LockTable(0, ltIS, own_.Table(0), 3, 2, false, false));
  // Neither the shared lock nor the record lock is in the file.
  EXPECT_FALSE(own_.Table(0).IsTableLockedByAnyOtherSession(0, ltS));
  EXPECT_FALSE(own_.Table(0).IsTableLockedByAnyOtherSession(0, ltU));
  EXPECT_TRUE(own_.Lock(0, ltIS, 1));
  EXPECT_TRUE(own_.Unlock(0, ltIS, 1));
}

TEST_P(TableLockPeerTest, XIRWBesideSIRWOnlyWhenAskedFor) {
  TQVTLocksPeer peer(GetParam(), database_,
                     [](TQVTLocksHandle& h) { return h.Lock(1, ltSIRW) ? 0 : 1; });
  ASSERT_EQ(peer.Ready(), 0);
  EXPECT_FALSE(own_.Lock(0, ltXIRW, 0, false));
  ASSERT_TRUE(own_.Lock(0, ltXIRW, 0, true));
  EXPECT_TRUE(own_.Entry(0, ltXIRW).IsXIRWAfterSIRWAllowed);
  // The exception goes one way only: no new ltSIRW beside that ltXIRW.
  EXPECT_FALSE(own_.Lock(2, ltSIRW));
  // Taken beside another session's edit, it does not cover record locks.
  ASSERT_TRUE(own_.LockRecord(0, kR1));
  EXPECT_TRUE(own_.Entry(0, ltU).HasPhysicalLock);
  EXPECT_TRUE(own_.Manager->UnlockRecord(0, own_.Table(0), kR1));
  EXPECT_TRUE(own_.Unlock(0, ltXIRW));
  own_.Manager->Free();
}

TEST_P(TableLockPeerTest, ALockedRecordIsRefusedWhileAnotherIsGranted) {
  TQVTLocksPeer peer(GetParam(), database_, [](TQVTLocksHandle& h) {
    return h.Lock(1, ltSIRW) && h.LockRecord(1, kR1) ? 0 : 1;
  });
  ASSERT_EQ(peer.Ready(), 0);
  ASSERT_TRUE(own_.Lock(0, ltSIRW));
  EXPECT_FALSE(own_.LockRecord(0, kR1));
  EXPECT_FALSE(own_.Manager->LockRecord(0, own_.Table(0), kR1, 3, 1));
  EXPECT_TRUE(own_.Manager->IsRecordLocked(0, own_.Table(0), kR1));
  EXPECT_FALSE(own_.Manager->IsRecordLocked(0, own_.Table(0), kR2));
  ASSERT_TRUE(own_.LockRecord(0, kR2));
  // One record per table and session.
  EXPECT_FALSE(own_.LockRecord(0, kR3));
  // The same record of another table is another record.
  EXPECT_TRUE(own_.LockRecord(0, kR1, 1));
  EXPECT_TRUE(own_.Manager->UnlockRecord(0, own_.Table(1), kR1));
  EXPECT_TRUE(own_.Manager->UnlockRecord(0, own_.Table(0), kR2));
  EXPECT_FALSE(own_.Manager->UnlockRecord(0, own_.Table(0), kR2));
  EXPECT_TRUE(own_.Unlock(0, ltSIRW));
  own_.Manager->Free();
}

TEST_P(TableLockPeerTest, ReleasingAPhysicalRWLeavesTheVirtualSLockedInTheFile) {
  TQVTLocksPeer peer(GetParam(), database_, [](TQVTLocksHandle& h) {
    if (!h.Lock(1, ltRW)) return 1;
    if (!h.Lock(1, ltS) || h.Entry(1, ltS).HasPhysicalLock) return 2;
    if (!h.Unlock(1, ltRW)) return 3;
    return h.Entry(1, ltS).HasPhysicalLock && h.Entry(1, ltRW).Count == 0 ? 0 : 4;
  });
  ASSERT_EQ(peer.Ready(), 0);
  EXPECT_TRUE(own_.Table(0).IsTableLockedByAnyOtherSession(0, ltS));
  EXPECT_FALSE(own_.Table(0).IsTableLockedByAnyOtherSession(0, ltRW));
  EXPECT_FALSE(own_.Lock(0, ltRW));
  EXPECT_TRUE(own_.Lock(0, ltXIRW));
  EXPECT_TRUE(own_.Unlock(0, ltXIRW));
}

TEST_P(TableLockPeerTest, ASessionBeyondTheLocksFileRaises20200) {
  TQVTLocksPeer peer(GetParam(), database_, [](TQVTLocksHandle& h) {
    try {
      h.Manager->LockTable(10, ltIS, h.Small, 1, 0, false, false);
      return 1;
    } catch (const EQVTException& e) {
      if (e.NativeError() != 20200) return 2;
    }
    return h.Manager->LockTable(9, ltIS, h.Small, 1, 0, false, false) ? 0 : 3;
  });
  ASSERT_EQ(peer.Ready(), 0);
  EXPECT_TRUE(own_.Small.IsTableLockedByAnyOtherSession(0, ltIS));
  EXPECT_FALSE(own_.Manager->LockTable(0, ltX, own_.Small, 1, 0, false, false));
}

TEST_P(TableLockPeerTest, AFailedCommitLockGivesBackOnlyTheRWLocksItTook) {
  TQVTLocksPeer peer(GetParam(), database_,
                     [](TQVTLocksHandle& h) { return h.Lock(1, ltS, 1) ? 0 : 1; });
  ASSERT_EQ(peer.Ready(), 0);
  // A transaction changed tables 0 and 1; table 2 holds an ltRW of a post
  // outside it.
  ASSERT_TRUE(own_.Lock(0, ltXIRW, 0));
  ASSERT_TRUE(own_.Lock(0, ltXIRW, 1));
  ASSERT_TRUE(own_.Lock(0, ltRW, 2));
  EXPECT_FALSE(own_.Manager->AddRWLocksBeforeCommit(0));
  EXPECT_EQ(own_.Entry(0, ltRW, 0).Count, 0);
  EXPECT_EQ(own_.Entry(0, ltRW, 1).Count, 0);
  EXPECT_EQ(own_.Entry(0, ltRW, 2).Count, 1);
  EXPECT_EQ(own_.Entry(0, ltXIRW, 0).Count, 1);
  EXPECT_EQ(own_.Entry(0, ltXIRW, 1).Count, 1);
  // In the file as well: session 1's view of tables 0 and 2.
  EXPECT_FALSE(own_.Table(0).IsTableLockedByAnyOtherSession(1, ltRW));
  EXPECT_TRUE(own_.Table(0).IsTableLockedByAnyOtherSession(1, ltXIRW));
  EXPECT_TRUE(own_.Table(2).IsTableLockedByAnyOtherSession(1, ltRW));
}

INSTANTIATE_TEST_SUITE_P(Peers, TableLockPeerTest,
                         ::testing::Values(TQVTPeerKind::pkSecondHandle,
                                           TQVTPeerKind::pkChildProcess),
                         testing::PeerKindName);

// --- one process ------------------------------------------------------------------------

class TableLockManagerTest : public ::testing::Test {
 protected:
  TQVTTableLockWaits waits_;
  TQVTLocksDatabase database_;
  TQVTLocksHandle a_{database_};
  TQVTLocksHandle b_{database_};
};

TEST_F(TableLockManagerTest, CommitTakesRWAndClearingKeepsLockedRecordsUnderSIRW) {
  ASSERT_TRUE(a_.Lock(0, ltXIRW, 0));
  ASSERT_TRUE(a_.LockRecord(0, kR1, 0));  // covered by the ltXIRW
  EXPECT_FALSE(a_.Entry(0, ltU, 0).HasPhysicalLock);
  ASSERT_TRUE(a_.Lock(0, ltXIRW, 1));
  ASSERT_TRUE(a_.Manager->AddRWLocksBeforeCommit(0));
  EXPECT_TRUE(a_.Entry(0, ltRW, 0).HasPhysicalLock);
  EXPECT_TRUE(a_.Entry(0, ltRW, 1).HasPhysicalLock);
  EXPECT_FALSE(b_.Lock(1, ltS, 1));

  ASSERT_TRUE(a_.Manager->ClearTransactionLocks(0));
  const std::vector<TQVTTableLockItem> left = a_.Manager->SessionLocks(0);
  ASSERT_EQ(left.size(), 2u);
  // The record stays locked, now in the file, and its table under ltSIRW.
  EXPECT_TRUE(a_.Entry(0, ltSIRW, 0).HasPhysicalLock);
  EXPECT_TRUE(a_.Entry(0, ltU, 0).HasPhysicalLock);
  EXPECT_TRUE(b_.Table(0).IsRecordLockedByAnyOtherSession(1, kR1));
  EXPECT_TRUE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltSIRW));
  EXPECT_FALSE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltXIRW));
  EXPECT_FALSE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltRW));
  EXPECT_TRUE(b_.Lock(1, ltX, 1));
  EXPECT_TRUE(b_.Unlock(1, ltX, 1));

  // An empty list commits at once.
  EXPECT_TRUE(a_.Manager->AddRWLocksBeforeCommit(3));
  EXPECT_TRUE(a_.Manager->ClearTransactionLocks(3));
}

// An ltSIRW that an ltX covers is not asked for twice when the transaction
// locks are cleared: that would be refused and leave the ltXIRW and ltRW
// locks behind.
TEST_F(TableLockManagerTest, ClearingUnderAnExclusiveLockReleasesTheTransactionLocks) {
  ASSERT_TRUE(a_.Lock(0, ltX, 0));
  ASSERT_TRUE(a_.Lock(0, ltSIRW, 0));
  ASSERT_TRUE(a_.Lock(0, ltXIRW, 0));
  ASSERT_TRUE(a_.LockRecord(0, kR1, 0));
  ASSERT_TRUE(a_.Manager->AddRWLocksBeforeCommit(0));  // ltX covers ltRW: nothing taken
  EXPECT_EQ(a_.Entry(0, ltRW, 0).Count, 0);
  ASSERT_TRUE(a_.Manager->ClearTransactionLocks(0));
  EXPECT_EQ(a_.Entry(0, ltXIRW, 0).Count, 0);
  EXPECT_EQ(a_.Entry(0, ltSIRW, 0).Count, 1);
  EXPECT_TRUE(a_.Manager->UnlockRecord(0, a_.Table(0), kR1));
  EXPECT_TRUE(a_.Unlock(0, ltSIRW, 0));
  EXPECT_TRUE(a_.Unlock(0, ltX, 0));
  a_.Manager->Free();
  EXPECT_TRUE(b_.Lock(1, ltX, 0));
}

// Releasing the last lock that covers others puts those in the file first:
// ltX its shared and record locks (the record under its own identifier),
// and a record lock the ltIS it covered.
TEST_F(TableLockManagerTest, ReleasingACoverPutsTheCoveredLocksInTheFile) {
  ASSERT_TRUE(a_.Lock(2, ltX));
  ASSERT_TRUE(a_.Lock(2, ltS));
  ASSERT_TRUE(a_.LockRecord(2, kR2));
  ASSERT_TRUE(a_.Unlock(2, ltX));
  EXPECT_TRUE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltS));
  EXPECT_TRUE(b_.Table(0).IsRecordLockedByAnyOtherSession(1, kR2));
  EXPECT_FALSE(b_.Table(0).IsRecordLockedByAnyOtherSession(1, kR1));
  EXPECT_TRUE(a_.Manager->UnlockRecord(2, a_.Table(0), kR2));
  EXPECT_TRUE(a_.Unlock(2, ltS));

  ASSERT_TRUE(a_.LockRecord(2, kR1));
  ASSERT_TRUE(a_.Lock(2, ltIS));  // covered by the record lock
  EXPECT_FALSE(a_.Entry(2, ltIS).HasPhysicalLock);
  EXPECT_FALSE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltIS));
  ASSERT_TRUE(a_.Manager->UnlockRecord(2, a_.Table(0), kR1));
  EXPECT_TRUE(a_.Entry(2, ltIS).HasPhysicalLock);
  EXPECT_TRUE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltIS));
  EXPECT_FALSE(b_.Lock(1, ltX));
  EXPECT_TRUE(a_.Unlock(2, ltIS));
  a_.Manager->Free();
}

// The holder of ltX holds the file lock; releasing its other locks of the
// table must not wait for that lock.
TEST_F(TableLockManagerTest, TheExclusiveHolderReleasesItsOtherLocksAtOnce) {
  ASSERT_TRUE(a_.Lock(0, ltIS));
  ASSERT_TRUE(a_.LockRecord(0, kR1));
  ASSERT_TRUE(a_.Lock(0, ltX));
  EXPECT_TRUE(a_.Unlock(0, ltIS));
  EXPECT_TRUE(a_.Manager->UnlockRecord(0, a_.Table(0), kR1));
  EXPECT_TRUE(a_.Unlock(0, ltX));
  a_.Manager->Free();
  EXPECT_TRUE(b_.Lock(1, ltX));
}

TEST_F(TableLockManagerTest, ReleasesOfLocksNotHeld) {
  ExpectRaised([&] { a_.Unlock(0, ltS); }, 20202,
               "Cannot remove table lock. Lock not found - Native error: 20202");
  EXPECT_TRUE(a_.Manager->UnlockTable(0, ltS, a_.Table(0), true, false));
  EXPECT_FALSE(a_.Manager->UnlockRecord(0, a_.Table(0), kR1));
  // IgnoreCount drops every count at once.
  ASSERT_TRUE(a_.Lock(0, ltRW));
  ASSERT_TRUE(a_.Lock(0, ltRW));
  EXPECT_TRUE(a_.Manager->UnlockTable(0, ltRW, a_.Table(0), false, true));
  EXPECT_FALSE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltRW));
  ASSERT_TRUE(a_.Lock(0, ltIS));
  ExpectRaised([&] { a_.Manager->Free(); }, 20201,
               "Some table locks still exist - Native error: 20201");
  EXPECT_TRUE(a_.Unlock(0, ltIS));
  a_.Manager->Free();
}

TEST_F(TableLockManagerTest, RequestsTheListAnswersTouchNoFile) {
  ASSERT_TRUE(a_.Lock(0, ltRW));
  ASSERT_TRUE(a_.Lock(0, ltIS));
  {
    TQVTFileFaults faults(database_.Path());
    for (TQVTFileOp op : {TQVTFileOp::foRead, TQVTFileOp::foWrite, TQVTFileOp::foLock,
                          TQVTFileOp::foUnlock, TQVTFileOp::foTestLock})
      faults.Fail(op, 1, EIO, -1);
    EXPECT_TRUE(a_.Lock(0, ltRW));    // repeat
    EXPECT_TRUE(a_.Lock(0, ltS));     // covered
    EXPECT_TRUE(a_.Lock(0, ltSIRW));  // covered
    EXPECT_TRUE(a_.Unlock(0, ltSIRW));
    EXPECT_TRUE(a_.Unlock(0, ltRW));
    for (int op = 0; op < kFileOpCount; ++op)
      EXPECT_EQ(faults.Calls(static_cast<TQVTFileOp>(op)), 0) << op;
  }
  EXPECT_TRUE(a_.Unlock(0, ltS));
  EXPECT_TRUE(a_.Unlock(0, ltRW));
  EXPECT_TRUE(a_.Unlock(0, ltIS));
  a_.Manager->Free();
}

TEST_F(TableLockManagerTest, BytesThatCannotBeLockedOrUnlockedRaise) {
  struct Case {
    const char* Name;
    TQVTFileOp Op;
    int32_t Code;
    std::string Text;
    std::function<void()> Prepare;
    std::function<void()> Action;
  } cases[] = {
      {"lock table", TQVTFileOp::foLock, 20203, "Cannot set table lock - Native error: 20203",
       [] {}, [&] { a_.Lock(0, ltS); }},
      {"unlock table", TQVTFileOp::foUnlock, 20204, "Cannot unlock table - Native error: 20204",
       [&] { ASSERT_TRUE(a_.Lock(0, ltS)); }, [&] { a_.Unlock(0, ltS); }},
      {"lock record", TQVTFileOp::foLock, 20205, "Cannot lock record - Native error: 20205", [] {},
       [&] { a_.LockRecord(0, kR1); }},
      {"unlock record", TQVTFileOp::foUnlock, 20206, "Cannot unlock record - Native error: 20206",
       [&] { ASSERT_TRUE(a_.LockRecord(0, kR1)); },
       [&] { a_.Manager->UnlockRecord(0, a_.Table(0), kR1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    const std::vector<TQVTTableLockItem> before = a_.Manager->SessionLocks(0);
    {
      // The file lock is taken; the byte's lock (or unlock) and its retry
      // after a reopen fail.
      TQVTFileFaults faults(database_.Path());
      faults.Fail(c.Op, c.Op == TQVTFileOp::foLock ? 2 : 1, EIO, 2);
      ExpectRaised(c.Action, c.Code, c.Text);
    }
    // Nothing changed in the list, and the file lock was given back.
    EXPECT_EQ(a_.Manager->SessionLocks(0).size(), before.size());
    EXPECT_TRUE(b_.Table(0).LockFile());
    EXPECT_TRUE(b_.Table(0).UnlockFile());
  }
  EXPECT_TRUE(a_.Manager->UnlockRecord(0, a_.Table(0), kR1));
  EXPECT_TRUE(a_.Unlock(0, ltS));
  a_.Manager->Free();
}

TEST_F(TableLockManagerTest, AnExclusivelyOpenedDatabaseGrantsTableLocksAtOnce) {
  TQVTLocksDatabase other;
  TQVTLocksHandle only(other, true);
  ASSERT_TRUE(only.PageManager.Exclusive());
  EXPECT_TRUE(only.Lock(0, ltX));
  EXPECT_TRUE(only.Lock(1, ltX));
  EXPECT_TRUE(only.Manager->SessionLocks(0).empty());
  EXPECT_TRUE(only.Unlock(0, ltX));
  EXPECT_TRUE(only.Manager->AddRWLocksBeforeCommit(0));
  only.Manager->Free();
}

TEST_F(TableLockManagerTest, TheRandomWaitIsHalfTheDelayPlusUpToHalfAgain) {
  EXPECT_EQ(TQVTDatabaseTableLockManager::RandomDelay(-5), 0);
  EXPECT_EQ(TQVTDatabaseTableLockManager::RandomDelay(0), 0);
  EXPECT_EQ(TQVTDatabaseTableLockManager::RandomDelay(1), 0);
  EXPECT_EQ(TQVTDatabaseTableLockManager::RandomDelay(2), 1);
  EXPECT_EQ(TQVTDatabaseTableLockManager::RandomDelay(3), 1);
  bool low = false, high = false;
  for (int i = 0; i < 400; ++i) {
    const int64_t d = TQVTDatabaseTableLockManager::RandomDelay(100);
    ASSERT_GE(d, 50);
    ASSERT_LE(d, 99);
    low = low || d < 60;
    high = high || d > 89;
  }
  EXPECT_TRUE(low && high);
}

TEST_F(TableLockManagerTest, ARecordLockStopsWaitingWhenItsTimeIsUp) {
  ASSERT_TRUE(b_.LockRecord(1, kR1));
  int waits = 0;
  a_.Manager->SetLockWait([&](int64_t DelayMs) {
    EXPECT_EQ(DelayMs, 5);
    ++waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  // 20 tries 5 ms apart: a budget of 100 ms, which the slow waits use up
  // long before the tries.
  EXPECT_FALSE(a_.Manager->LockRecord(0, a_.Table(0), kR1, 20, 5));
  EXPECT_GE(waits, 1);
  EXPECT_LT(waits, 19);
}

// While one thread waits for a lock, other threads of the process can use
// the manager, so the holder can release what the waiter needs.
TEST_F(TableLockManagerTest, WaitsLeaveTheManagerToOtherThreads) {
  struct Case {
    const char* Name;
    TQVTLockType Held;
    std::function<bool()> Wait;
  } cases[] = {
      {"table lock", ltRW,
       [&] { return a_.Manager->LockTable(0, ltS, a_.Table(0), 50, 2, false, false); }},
      {"commit lock", ltS,
       [&] {
         if (!a_.Lock(0, ltXIRW)) return false;
         const bool granted = a_.Manager->AddRWLocksBeforeCommit(0);
         return a_.Manager->ClearTransactionLocks(0) && granted;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(a_.Lock(1, c.Held));
    Settings().CommitTableLock = TQVTRetry{50, 2};
    std::future<bool> release;
    bool releasedInTime = false;
    a_.Manager->SetLockWait([&](int64_t) {
      if (release.valid()) return;
      release = std::async(std::launch::async, [&] { return a_.Unlock(1, c.Held); });
      releasedInTime = release.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    EXPECT_TRUE(c.Wait());
    EXPECT_TRUE(releasedInTime);
    ASSERT_TRUE(release.valid());
    EXPECT_TRUE(release.get());
    a_.Manager->SetLockWait(nullptr);
    if (c.Held == ltRW) {
      EXPECT_TRUE(a_.Unlock(0, ltS));
    }
  }
  a_.Manager->Free();
}

// A commit lock step whose undo cannot take a table's file lock reports the
// lock that stays.
TEST_F(TableLockManagerTest, AnUndoneCommitLockThatStaysRaises20234) {
  ASSERT_TRUE(b_.Lock(1, ltS, 1));
  ASSERT_TRUE(a_.Lock(0, ltXIRW, 0));
  ASSERT_TRUE(a_.Lock(0, ltXIRW, 1));
  bool taken = false;
  a_.Manager->SetLockWait([&](int64_t) {
    // While session 0 waits for table 1, another process holds table 0's
    // file lock.
    if (!taken) taken = b_.Table(0).LockFile();
  });
  ExpectRaised([&] { a_.Manager->AddRWLocksBeforeCommit(0); }, 20234,
               "Some table locks still exist - Native error: 20234");
  EXPECT_TRUE(taken);
  EXPECT_EQ(a_.Entry(0, ltRW, 0).Count, 1);
  EXPECT_TRUE(b_.Table(0).UnlockFile());
  EXPECT_TRUE(a_.Unlock(0, ltRW, 0));
  EXPECT_FALSE(b_.Table(0).IsTableLockedByAnyOtherSession(1, ltRW));
}

}  // namespace
}  // namespace qvt
