#include "engine/file/active_sessions_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/file/disk_page_manager.h"
#include "engine/file/internal_file_test_support.h"
#include "engine/file/system_files.h"
#include "platform/os/file_faults.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectEngineError;
using testing::TempDir;
using testing::TQVTShortWaits;

// One process's view of a database: its own handle of the file (a page
// manager) and its active sessions list. Two of them in one test behave as
// two processes: byte locks of one handle are refused to the other.
struct Handle {
  explicit Handle(const std::string& Path, bool MultiUser = true) {
    bool readOnly = false, repair = false, multiUser = MultiUser;
    pm.OpenDatabase(Path, TQVTPassword{}, readOnly, repair, false, multiUser);
    files = OpenSystemFiles(&pm);
  }
  TQVTActiveSessionsFile& sessions() { return *files.ActiveSessionsFile; }

  TQVTDiskPageManager pm;
  TQVTSystemFiles files;
};

class ActiveSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateDatabaseFile(path_, TQVTPassword{}, 128, 4, 20); }

  TQVTShortWaits waits_;
  TempDir dir_;
  std::string path_ = dir_.File("sessions.qvt");
};

TEST_F(ActiveSessionsTest, SessionIDsAreTheFirstFreeBytes) {
  Handle a(path_), b(path_);
  EXPECT_EQ(a.sessions().MaxSessionCount(), 20);
  EXPECT_EQ(a.sessions().MultiUserConnect(), 0);
  EXPECT_EQ(b.sessions().MultiUserConnect(), 1);
  EXPECT_EQ(a.sessions().GetDBFileConnectionsCount(), 2);
  a.sessions().MultiUserDisconnect(0);
  EXPECT_EQ(b.sessions().GetDBFileConnectionsCount(), 1);
  // A third connection gets the byte given back.
  Handle c(path_);
  EXPECT_EQ(c.sessions().MultiUserConnect(), 0);
  // Sessions of one handle exclude each other too.
  EXPECT_EQ(c.sessions().MultiUserConnect(), 2);
  EXPECT_EQ(a.sessions().GetDBFileConnectionsCount(), 3);
  ExpectEngineError([&] { a.sessions().MultiUserDisconnect(5); }, 20095,
                    "Cannot disconnect session - Native error: 20095");
  ExpectEngineError([&] { a.sessions().MultiUserDisconnect(20); }, 20095,
                    "Cannot disconnect session - Native error: 20095");
}

TEST_F(ActiveSessionsTest, SessionBytesLieWhereTheFormatPutsThem) {
  // 128-byte pages: data size 88. With 100 connections the list has two
  // pages, 3 and 4: byte n lies in page 3 at offset 40 + 10 + n for n < 78,
  // and in page 4 at offset 40 + n - 78 after that.
  const std::string wide = dir_.File("wide.qvt");
  CreateDatabaseFile(wide, TQVTPassword{}, 128, 4, 100);
  Handle a(wide), b(wide);
  ASSERT_EQ(a.sessions().Handle().FilePages().ItemCount, 2);
  EXPECT_EQ(a.sessions().Handle().FilePages()[0], 3);
  EXPECT_EQ(a.sessions().Handle().FilePages()[1], 4);
  for (int n = 0; n < 80; ++n) ASSERT_EQ(a.sessions().MultiUserConnect(), n);
  struct Case {
    int32_t page;
    uint16_t offset;
    bool locked;
  } cases[] = {{3, 49, false}, {3, 50, true}, {3, 127, true}, {4, 39, false},
               {4, 40, true},  {4, 41, true}, {4, 42, false}, {3, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(b.pm.IsPageByteLocked(c.page, c.offset), c.locked)
        << "page " << c.page << " offset " << c.offset;
  EXPECT_EQ(b.sessions().GetDBFileConnectionsCount(), 80);
  EXPECT_TRUE(b.sessions().Handle().IsRegionLocked(70, 20));
  EXPECT_FALSE(b.sessions().Handle().IsRegionLocked(80, 20));
}

TEST_F(ActiveSessionsTest, ConnectionsBeyondTheMaximumAreRefused) {
  Handle a(path_);
  for (int n = 0; n < 20; ++n) EXPECT_EQ(a.sessions().MultiUserConnect(), n);
  ExpectEngineError([&] { a.sessions().MultiUserConnect(); }, 20094,
                    std::string(kQVTMsgMaxConnections) + " - Native error: 20094");
}

TEST_F(ActiveSessionsTest, SingleUserConnectIsRefusedWhileAnotherHandleHoldsAByte) {
  Handle a(path_), b(path_, false);
  // A holds byte 17 only.
  ASSERT_TRUE(a.sessions().Handle().LockByte(17));
  EXPECT_FALSE(b.sessions().SingleUserConnect());
  EXPECT_FALSE(b.sessions().SingleUserConnected());
  // Nothing was left locked by the refused attempt.
  EXPECT_EQ(a.sessions().GetDBFileConnectionsCount(), 1);
  ASSERT_TRUE(a.sessions().Handle().UnlockByte(17));

  EXPECT_TRUE(b.sessions().SingleUserConnect());
  EXPECT_TRUE(b.sessions().SingleUserConnected());
  EXPECT_EQ(a.sessions().GetDBFileConnectionsCount(), 20);
  ExpectEngineError([&] { a.sessions().MultiUserConnect(); }, 20094,
                    std::string(kQVTMsgMaxConnections) + " - Native error: 20094");
  EXPECT_FALSE(a.sessions().SingleUserConnect());
  b.sessions().SingleUserDisconnect();
  EXPECT_EQ(a.sessions().GetDBFileConnectionsCount(), 0);
  EXPECT_EQ(a.sessions().MultiUserConnect(), 0);
}

TEST_F(ActiveSessionsTest, SingleUserBytesAreGivenBackWhenTheListCloses) {
  Handle a(path_, false), b(path_);
  ASSERT_TRUE(a.sessions().SingleUserConnect());
  // A second SingleUserConnect of the holder keeps what it holds.
  EXPECT_TRUE(a.sessions().SingleUserConnect());
  a.sessions().CloseFile();
  EXPECT_EQ(b.sessions().GetDBFileConnectionsCount(), 0);
}

TEST_F(ActiveSessionsTest, NotMultiUserConnectsAsSessionZeroWithoutLocks) {
  Handle a(path_, false), b(path_);
  EXPECT_EQ(a.sessions().MultiUserConnect(), 0);
  a.sessions().MultiUserDisconnect(0);
  EXPECT_EQ(b.sessions().GetDBFileConnectionsCount(), 0);
}

// The file lock is taken around every operation; when another handle holds
// it, the operation proceeds without it and releases nothing it does not own.
TEST_F(ActiveSessionsTest, HeldFileLockDoesNotBreakConnects) {
  Handle a(path_), b(path_);
  ASSERT_TRUE(a.sessions().Handle().LockFile());
  EXPECT_EQ(b.sessions().MultiUserConnect(), 0);
  EXPECT_EQ(b.sessions().GetDBFileConnectionsCount(), 1);
  b.sessions().MultiUserDisconnect(0);
  // A still holds the file lock: B did not release it.
  EXPECT_TRUE(b.pm.IsPageByteLocked(3, 0));
  EXPECT_TRUE(a.sessions().Handle().UnlockFile());
}

// A release of the file lock that fails after a session byte was taken gives
// the byte back before the error is raised, so no slot is lost.
TEST_F(ActiveSessionsTest, FailedFileUnlockGivesTheSessionByteBack) {
  Handle a(path_), b(path_);
  int64_t unlocks = 0;
  {
    TQVTFileFaults faults(path_);
    faults.Fail(TQVTFileOp::foUnlock, 1, EIO, 2);  // the unlock and its retry
    ExpectEngineError([&] { a.sessions().MultiUserConnect(); }, 20093,
                      "Cannot unlock sessions file - Native error: 20093");
    unlocks = faults.Calls(TQVTFileOp::foUnlock);
  }
  EXPECT_EQ(unlocks, 3) << "file lock, its retry, then the session byte";
  EXPECT_FALSE(b.pm.IsPageByteLocked(3, 50)) << "session byte 0 still taken";
  EXPECT_EQ(b.sessions().MultiUserConnect(), 0);
}

// Each operation names itself when the release of the file lock fails, and
// it has put its own locks in order first: no session byte stays taken for
// an operation that failed or ended.
TEST_F(ActiveSessionsTest, FailedFileUnlockNamesTheOperation) {
  struct Case {
    const char* name;
    bool multiUser;
    std::function<void(TQVTActiveSessionsFile&)> before;  // done without faults
    std::function<void(TQVTActiveSessionsFile&)> action;
    int64_t fileUnlock;  // the unlock call that releases the file lock
    int32_t code;
    int64_t unlocks;  // unlock calls in all
  } cases[] = {
      {"MultiUserDisconnect", true,
       [](TQVTActiveSessionsFile& s) { ASSERT_EQ(s.MultiUserConnect(), 0); },
       [](TQVTActiveSessionsFile& s) { s.MultiUserDisconnect(0); }, 2, 20096, 3},
      // The file lock and its retry, then the 20 bytes given back.
      {"SingleUserConnect", false, nullptr,
       [](TQVTActiveSessionsFile& s) { s.SingleUserConnect(); }, 1, 20240, 22},
      // The 20 bytes, then the file lock and its retry.
      {"SingleUserDisconnect", false,
       [](TQVTActiveSessionsFile& s) { ASSERT_TRUE(s.SingleUserConnect()); },
       [](TQVTActiveSessionsFile& s) { s.SingleUserDisconnect(); }, 21, 20241, 22},
      {"GetDBFileConnectionsCount", true, nullptr,
       [](TQVTActiveSessionsFile& s) { s.GetDBFileConnectionsCount(); }, 1, 30484, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle a(path_, c.multiUser), b(path_);
    if (c.before) c.before(a.sessions());
    int64_t unlocks = 0;
    {
      TQVTFileFaults faults(path_);
      faults.Fail(TQVTFileOp::foUnlock, c.fileUnlock, EIO, 2);
      ExpectEngineError([&] { c.action(a.sessions()); }, c.code,
                        "Cannot unlock sessions file - Native error: " + std::to_string(c.code));
      unlocks = faults.Calls(TQVTFileOp::foUnlock);
    }
    EXPECT_EQ(unlocks, c.unlocks);
    EXPECT_FALSE(a.sessions().SingleUserConnected());
    EXPECT_EQ(b.sessions().GetDBFileConnectionsCount(), 0);
  }
}

TEST_F(ActiveSessionsTest, MaximumCountOnOpenComesFromTheFile) {
  Handle a(path_);
  EXPECT_EQ(a.sessions().MaxSessionCount(), 20);
  TQVTActiveSessionsFile other(&a.pm);
  ExpectEngineError([&] { other.CreateFile(0); }, 20327,
                    "Invalid maximum number of connections: 0. It must be 1 to 65535 - Native "
                    "error: 20327");
}

}  // namespace
}  // namespace qvt
