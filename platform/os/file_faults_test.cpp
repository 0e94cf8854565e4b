/*
 * Drives one open file through the file layer while a plan is armed on its name, and checks both
 * the errors returned and the bytes the file ends up holding. The fixture creates the file before
 * a plan exists, so a plan's counts start with the test's own calls. Write returns the errno of
 * one positioned write, and Content rereads the file through a second handle, which the plan also
 * matches. Plans are locals, so leaving their scope disarms them before TearDown closes the file
 * and removes the directory.
 */
#include "platform/os/file_faults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/file.h"
#include "platform/os/temp_file.h"

namespace qvt {
namespace {

class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TemporaryDirectory() + "/QVTfaultXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    Dir = buffer.data();
    Name = Dir + "/db";
    ASSERT_EQ(File.Create(Name, TQVTFileShare::fsDenyNone, TQVTCreateMode::cmNew), 0);
  }
  void TearDown() override {
    File.Close();
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  int Write(const std::string& text, int64_t position) {
    int64_t done = 0;
    return File.WriteAt(text.data(), static_cast<int64_t>(text.size()), position, &done);
  }
  // The file's content through a fresh handle.
  std::string Content() {
    // This open, size query and read count as calls of a plan armed on Name, so a rule for one of
    // those operations would hit them too; the write counts stay untouched.
    TQVTFile reader;
    if (reader.Open(Name, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone) != 0) return "?";
    int64_t size = 0;
    reader.GetSize(&size);
    std::string text(static_cast<size_t>(size), '\0');
    int64_t done = 0;
    reader.ReadAt(text.data(), size, 0, &done);
    return text;
  }

  std::string Dir;
  std::string Name;
  TQVTFile File;
};

TEST_F(FileFaultsTest, FailsTheNthWriteAndOnlyIt) {
  TQVTFileFaults faults(Name);
  faults.Fail(TQVTFileOp::foWrite, 3, ENOSPC);
  EXPECT_EQ(Write("aa", 0), 0);
  EXPECT_EQ(Write("bb", 2), 0);
  EXPECT_EQ(Write("cc", 4), ENOSPC);
  EXPECT_EQ(Write("dd", 6), 0);
  // The failed third write stores nothing, so the fourth at offset 6 leaves bytes 4 and 5 as a gap
  // of zeros. The explicit length 8 keeps the string from ending at the first of them.
  EXPECT_EQ(Content(), std::string("aabb\0\0dd", 8));
  EXPECT_EQ(faults.Calls(TQVTFileOp::foWrite), 4);
  EXPECT_EQ(faults.Injected(), 1);
}

TEST_F(FileFaultsTest, RulesCoverARunOfCalls) {
  // A rule covers calls At to At + Times - 1: At 2 with Times 3 fails calls 2, 3 and 4. At 0 fails
  // none even with Times -1, since calls are counted from 1.
  struct Case {
    int64_t At;
    int64_t Times;
    std::vector<bool> Fails;  // calls 1..6
  } cases[] = {
      {2, 1, {false, true, false, false, false, false}},
      {2, 3, {false, true, true, true, false, false}},
      {4, -1, {false, false, false, true, true, true}},
      {0, -1, {false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    TQVTFileFaults faults(Name);
    faults.Fail(TQVTFileOp::foFlush, c.At, EIO, c.Times);
    for (size_t call = 0; call < c.Fails.size(); ++call)
      EXPECT_EQ(File.Flush(), c.Fails[call] ? EIO : 0) << "At " << c.At << " call " << call + 1;
  }
  EXPECT_EQ(File.Flush(), 0);  // every plan is disarmed now
}

TEST_F(FileFaultsTest, TornWriteStoresItsFirstBytes) {
  ASSERT_EQ(Write("........", 0), 0);
  TQVTFileFaults faults(Name);
  faults.Fail(TQVTFileOp::foWrite, 1, EIO).TearFailedWrites(3);
  int64_t done = 0;
  EXPECT_EQ(File.WriteAt("ABCDEF", 6, 1, &done), EIO);
  // Three bytes stored from offset 1 turn "........" into ".ABC....", and done reports them
  // although the call returned an error.
  EXPECT_EQ(done, 3);
  EXPECT_EQ(Content(), ".ABC....");
}

TEST_F(FileFaultsTest, CrashPointFreezesTheFile) {
  TQVTFileFaults faults(Name);
  faults.CrashAfterWrites(2);
  EXPECT_EQ(Write("11", 0), 0);
  EXPECT_FALSE(faults.Crashed());
  EXPECT_EQ(Write("22", 2), 0);
  // The crash point is reached as soon as the second write is stored, not when a third one is
  // tried.
  EXPECT_TRUE(faults.Crashed());
  // Everything after the crash point reports success and changes nothing.
  EXPECT_EQ(Write("33", 4), 0);
  EXPECT_EQ(File.SetSize(1), 0);
  EXPECT_EQ(File.Flush(), 0);
  EXPECT_EQ(Content(), "1122");
}

TEST_F(FileFaultsTest, ShortAndInterruptedTransfersStillMoveEverything) {
  TQVTFileFaults faults(Name);
  // The 19 bytes need at least seven transfers of 3, and the first four attempts end in EINTR, so
  // the write must both retry and continue from where it stopped.
  faults.LimitTransfer(3).Interrupt(4);
  const std::string text = "the quick brown fox";
  int64_t done = 0;
  ASSERT_EQ(File.WriteAt(text.data(), static_cast<int64_t>(text.size()), 0, &done), 0);
  EXPECT_EQ(done, static_cast<int64_t>(text.size()));
  std::string back(text.size(), '\0');
  ASSERT_EQ(File.ReadAt(back.data(), static_cast<int64_t>(back.size()), 0, &done), 0);
  EXPECT_EQ(back, text);
  EXPECT_EQ(faults.Calls(TQVTFileOp::foWrite), 1);  // one call of the file layer each
  EXPECT_EQ(faults.Calls(TQVTFileOp::foRead), 1);
}

TEST_F(FileFaultsTest, LockCallsFailWithTheChosenError) {
  TQVTFileFaults faults(Name);
  faults.Fail(TQVTFileOp::foLock, 1, EBADF).Fail(TQVTFileOp::foTestLock, 1, EIO);
  EXPECT_EQ(File.LockRange(5, 1), EBADF);
  EXPECT_TRUE(File.HeldRanges().empty());
  bool locked = true;
  EXPECT_EQ(File.TestRange(5, 1, &locked), EIO);
  ASSERT_EQ(File.LockRange(5, 1), 0);
  // No unlock has been tried under this plan yet, so call 1 is the next UnlockRange, although lock
  // calls have already been counted.
  faults.Fail(TQVTFileOp::foUnlock, 1, EIO);
  EXPECT_EQ(File.UnlockRange(5, 1), EIO);
  EXPECT_EQ(File.HeldRanges().size(), 1u);  // still held
  EXPECT_EQ(File.UnlockRange(5, 1), 0);
}

TEST_F(FileFaultsTest, APlanTouchesOnlyItsFile) {
  TQVTFile other;
  const std::string otherName = Dir + "/other";
  ASSERT_EQ(other.Create(otherName, TQVTFileShare::fsDenyNone, TQVTCreateMode::cmNew), 0);
  TQVTFileFaults faults(Name);
  faults.Fail(TQVTFileOp::foWrite, 1, EIO, -1);
  int64_t done = 0;
  EXPECT_EQ(other.WriteAt("x", 1, 0, &done), 0);
  EXPECT_EQ(Write("x", 0), EIO);
  EXPECT_EQ(faults.Calls(TQVTFileOp::foWrite), 1);
}

TEST_F(FileFaultsTest, OpenCloseAndSizeCanFail) {
  TQVTFileFaults faults(Name);
  // Each operation has its own counter, so all three rules can name call 1 and each hits the first
  // call of its kind.
  faults.Fail(TQVTFileOp::foOpen, 1, EMFILE)
      .Fail(TQVTFileOp::foGetSize, 1, ESTALE)
      .Fail(TQVTFileOp::foClose, 1, EIO);
  TQVTFile second;
  EXPECT_EQ(second.Open(Name, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone), EMFILE);
  EXPECT_FALSE(second.IsOpen());
  ASSERT_EQ(second.Open(Name, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone), 0);
  int64_t size = 0;
  EXPECT_EQ(second.GetSize(&size), ESTALE);
  EXPECT_EQ(second.GetSize(&size), 0);
  EXPECT_EQ(second.Close(), EIO);
  EXPECT_FALSE(second.IsOpen());  // the descriptor is released all the same
  EXPECT_EQ(faults.Calls(TQVTFileOp::foOpen), 2);
}

}  // namespace
}  // namespace qvt

namespace qvt {
namespace {

// A power loss keeps what the last flush made durable, and of the later
// changes only those the chooser keeps, in order, whole or torn.
TEST_F(FileFaultsTest, APowerLossKeepsTheFlushedStateAndAChosenSubsetOfLaterChanges) {
  struct TCase {
    const char* Name;
    std::vector<TQVTLostChange> Choice;  // per change since the flush
    std::string Expected;
  };
  const TCase cases[] = {
      {"all lost",
       {TQVTLostChange::lcLost, TQVTLostChange::lcLost, TQVTLostChange::lcLost},
       "durable-"},
      {"all kept",
       {TQVTLostChange::lcKept, TQVTLostChange::lcKept, TQVTLostChange::lcKept},
       "DURABLE"},
      // The overwrite is lost, the cut and the append are kept.
      {"a subset",
       {TQVTLostChange::lcLost, TQVTLostChange::lcKept, TQVTLostChange::lcKept},
       "duraBLE"},
      // The first write tears after two of its bytes.
      {"torn",
       {TQVTLostChange::lcTorn, TQVTLostChange::lcLost, TQVTLostChange::lcLost},
       "DUrable-"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Done before the plan is armed, so neither change is tracked or takes an index.
    ASSERT_EQ(File.SetSize(0), 0);
    ASSERT_EQ(Write("ignored-", 0), 0);
    TQVTFileFaults faults(Name);
    faults.TrackUnflushed();
    ASSERT_EQ(Write("durable-", 0), 0);
    ASSERT_EQ(File.Flush(), 0);  // nothing before this flush can be lost
    ASSERT_EQ(Write("DURAB", 0), 0);
    ASSERT_EQ(File.SetSize(4), 0);
    ASSERT_EQ(Write("BLE", 4), 0);
    EXPECT_EQ(faults.UnflushedChanges(), 3);
    EXPECT_EQ(Content(), "DURABLE");
    // Index 0 went to the flushed "durable-" write, so the three later changes come as 1 to 3 and
    // the table is read at i - 1. In the subset case, losing "DURAB" leaves "durable-", the cut
    // gives "dura" and the append "duraBLE".
    faults.PowerLoss([&](int64_t i) { return c.Choice.at(static_cast<size_t>(i) - 1); },
                     [](int64_t) { return 2; });
    EXPECT_EQ(Content(), c.Expected);
    EXPECT_EQ(faults.UnflushedChanges(), 0);
  }
}

}  // namespace
}  // namespace qvt
