/*
 * Exercises TQVTDatabaseFile on real files: error codes with their full texts, retries, share
 * modes, byte locks, recovery of lost handles and the search for the header. The fixture gives a
 * test its own directory and saves and restores the process-wide settings around it. System
 * failures are produced by TQVTFileFaults, an object tied to a file name whose faults last for its
 * scope, so the blocks around it decide which calls fail. Conflicts are staged between two objects
 * of this process and, through child processes, between processes. Much of the checking is done
 * after the failure, on the state it left behind.
 */
#include "engine/file/database_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "platform/os/file_faults.h"
#include "platform/os/settings.h"
#include "platform/os/temp_file.h"
#include "testing/child_process.h"

namespace qvt {
namespace {

// The header area starts with these 18 bytes: the 16-byte signature and the
// 16-bit HeaderSize 76, little-endian.
const std::string kHeaderStart = std::string("QU0RVANTDATABASE") + std::string("\x4C\x00", 2);

using ::qvt::testing::ChildProcess;
using ::qvt::testing::RunInChild;

// Name is only a path after SetUp; no file exists there until a test writes or creates one, and
// both kinds of start are used.
class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TemporaryDirectory() + "/QVTdbfXXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
    // copy of the pattern. Dir is then read back from that same buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    Dir = buffer.data();
    Name = Dir + "/test.qvt";
    // Settings() returns shared state, so the values are copied before the next lines change them,
    // and TearDown writes the copy back. Without that, the values set here would leak into later
    // tests of the same process.
    SavedSettings = Settings();
    Settings().SleepScalePercent = 0;
    Settings().ReopenFile = {3, 1000};
  }
  void TearDown() override {
    Settings() = SavedSettings;
    // With an error_code, remove_all reports a file system failure through the argument instead of
    // throwing, so a failed cleanup cannot turn a passed test into a failed one.
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }

  static void WriteFile(const std::string& path, const std::string& content) {
    // Binary mode and the explicit size keep NUL bytes intact, which the header tests need since a
    // HeaderSize contains one. An existing file is cut to nothing first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The marker keeps a missing file apart from an empty one, which would otherwise both compare
    // equal to an empty string.
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Opens a file of the given content shared, for reading and writing.
  void OpenShared(TQVTDatabaseFile& file, const std::string& content = std::string(200, 'x')) {
    // The content is used only by the first caller for a name. A second handle on the same file
    // must not truncate it under the first, so its content argument is ignored.
    if (!FileExists(Name)) WriteFile(Name, content);
    file.OpenFile(Name, amReadWrite, smShareDenyNone);
  }

  std::string Dir;
  std::string Name;
  TQVTSettings SavedSettings;
};

// Runs Body and checks that it raises Code with exactly Text.
void ExpectError(const std::function<void()>& Body, int32_t Code, const std::string& Text) {
  try {
    Body();
    // Reached only when Body returns normally. Without this line a call that fails to raise would
    // pass unnoticed. An exception of another type is not caught here and fails the test by
    // itself.
    ADD_FAILURE() << "nothing raised; expected " << Code << ": " << Text;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), Code);
    EXPECT_EQ(e.Text(), Text);
  }
}

// --- state checks and error texts --------------------------------------------

TEST_F(DatabaseFileTest, OperationsOnAClosedFileNameThemselves) {
  TQVTDatabaseFile file;
  char buffer[8];
  int64_t offset = 0;
  // Operation is the name expected inside the message, which is not always the method called:
  // FindSignature asks for the position before anything else, so on a closed file the error names
  // GetPosition. Both ReadBuffer overloads raise here, even the one that otherwise reports failure
  // by its result.
  struct Case {
    const char* Operation;
    std::function<void()> Body;
  } cases[] = {
      {"Seek", [&] { file.Seek(0); }},
      {"SetPosition", [&] { file.SetPosition(0); }},
      {"GetPosition", [&] { file.GetPosition(); }},
      {"SetSize", [&] { file.SetSize(0); }},
      {"GetSize", [&] { file.GetSize(); }},
      {"CloseFile", [&] { file.CloseFile(); }},
      {"ReadBuffer", [&] { file.ReadBuffer(buffer, 8, 0); }},
      {"ReadBuffer", [&] { file.ReadBuffer(buffer, 8, 0, 10464); }},
      {"WriteBuffer", [&] { file.WriteBuffer(buffer, 8, 0, 10462); }},
      {"FlushFileBuffers", [&] { file.FlushFileBuffers(); }},
      {"LockByte", [&] { file.LockByte(0, 1); }},
      {"UnlockByte", [&] { file.UnlockByte(0, 1); }},
      {"IsByteLocked", [&] { file.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { file.IsRegionLocked(0, 1); }},
      {"GetPosition", [&] { file.FindSignature(offset); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Operation);
    // All rows share the code 30376, and the text repeats it at its end, so only the operation
    // name differs from row to row.
    ExpectError(c.Body, 30376,
                std::string("Cannot perform this operation (") + c.Operation +
                    ") on a closed file - Native error: 30376");
  }
}

TEST_F(DatabaseFileTest, OpeningAnOpenedFileNamesTheOperation) {
  TQVTDatabaseFile file;
  file.CreateAndOpenFile(Name);
  // The state check comes before the open itself: the file is already open here, and the error is
  // 30377 rather than a sharing conflict.
  ExpectError([&] { file.OpenFile(Name, amReadWrite, smExclusive); }, 30377,
              "Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
  // The message says CreateFile although the method is CreateAndOpenFile; the text is compared
  // whole, so renaming either one needs care.
  ExpectError([&] { file.CreateAndOpenFile(Name); }, 30377,
              "Cannot perform this operation (CreateFile) on a opened file - Native error: 30377");
  // The two refused calls must not have disturbed the handle that was already open.
  EXPECT_TRUE(file.IsOpened());
}

TEST_F(DatabaseFileTest, OpenAndCreateFailures) {
  // The file has to exist so that the two bad-mode cases below fail because of the mode and not
  // because of a missing file.
  WriteFile(Name, "x");
  TQVTDatabaseFile file;
  // A name made only of spaces counts as blank and is refused with its own code, before the system
  // is asked to create anything.
  ExpectError([&] { file.CreateAndOpenFile("  "); }, 30374,
              "Cannot create file with blank FileName - Native error: 30374");
  ExpectError([&] { file.CreateAndOpenFile(Dir + "/missing/new.qvt"); }, 30361,
              "Cannot create file: '" + Dir +
                  "/missing/new.qvt' Error code: 2. ErrorMessage: No such file or directory - "
                  "Native error: 30361");
  ExpectError([&] { file.OpenFile(Dir + "/none.qvt", amReadOnly, smShareDenyNone); }, 30364,
              "Cannot open file:'" + Dir +
                  "/none.qvt' Error code: 2. ErrorMessage: No such file or directory - Native "
                  "error: 30364");
  // The cast makes a value outside the enumerators. It is reported by number, and the access mode
  // has a different code (30366) from the share mode (30367).
  ExpectError([&] { file.OpenFile(Name, static_cast<TQVTAccessMode>(7), smExclusive); }, 30366,
              "Unknown Access mode: '7' - Native error: 30366");
  ExpectError([&] { file.OpenFile(Name, amReadOnly, static_cast<TQVTShareMode>(9)); }, 30367,
              "Unknown Share mode: '9' - Native error: 30367");
  // A failed open stays closed with the new name and modes.
  EXPECT_FALSE(file.IsOpened());
  // The last attempt used Name, amReadOnly and 9, so these are the values expected, not those of
  // the earlier failures or of a default object.
  EXPECT_EQ(file.FileName(), Name);
  EXPECT_EQ(file.AccessMode(), amReadOnly);
  EXPECT_EQ(file.ShareMode(), 9);
}

TEST_F(DatabaseFileTest, RelativeNamesAreKeptAsFullPaths) {
  // The current directory belongs to the whole process. It is put back before the check, so the
  // expected full path can only come from resolving the name while the file was being created.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(Dir);
  TQVTDatabaseFile file;
  file.CreateAndOpenFile("relative.qvt");
  std::filesystem::current_path(saved);
  EXPECT_EQ(file.FileName(), Dir + "/relative.qvt");
}

TEST_F(DatabaseFileTest, PositionAndSizeErrors) {
  TQVTDatabaseFile file;
  file.CreateAndOpenFile(Name);
  // Six bytes written at 0 leave both the position and the size at 6, the numbers quoted in the
  // two messages below.
  file.WriteBuffer("abcdef", 6, 0, 10462);
  ExpectError([&] { file.SetPosition(-5); }, 30372,
              "Cannot Set File Position to -5. FileName='" + Name +
                  "'. FilePosition = 6, FileSize = 6 - Native error: 30372");
  // A negative size is reported as a failed positioning, with the same code and wording as
  // SetPosition, and not as the truncation error 30370 tested next.
  ExpectError([&] { file.SetSize(-1); }, 30372,
              "Cannot Set File Position to -1. FileName='" + Name +
                  "'. FilePosition = 6, FileSize = 6 - Native error: 30372");
  {
    TQVTFileFaults faults(Name);
    // The arguments are the operation, the first call to fail, the errno and the number of
    // failures, where -1 means no end. Failing without end defeats any retry, so the error must
    // reach the caller.
    faults.Fail(TQVTFileOp::foSetSize, 1, EIO, -1);
    ExpectError([&] { file.SetSize(10); }, 30370,
                "Cannot Truncate File '" + Name +
                    "' to 10 bytes. ErrorCode:5. ErrorMessage: Input/output error - Native "
                    "error: 30370");
  }
  {
    TQVTFileFaults faults(Name);
    faults.Fail(TQVTFileOp::foGetSize, 1, EIO, -1);
    ExpectError([&] { file.GetSize(); }, 30371,
                "Cannot Get File Size for file: '" + Name +
                    "'. ErrorCode:5. ErrorMessage: Input/output error - Native error: 30371");
  }
  {
    TQVTFileFaults faults(Name);
    faults.Fail(TQVTFileOp::foFlush, 1, EIO, -1);
    ExpectError([&] { file.FlushFileBuffers(); }, 30379,
                "Cannot flush file buffers for file: '" + Name +
                    "'. ErrorCode:5. ErrorMessage: Input/output error - Native error: 30379");
  }
  // The refused and failed calls changed nothing: the size is still 6, and GetSize works again now
  // that its endless fault has gone out of scope.
  EXPECT_EQ(file.GetSize(), 6);
}

TEST_F(DatabaseFileTest, ReadAndWriteErrorTexts) {
  TQVTDatabaseFile file;
  OpenShared(file);
  TQVTFileFaults faults(Name);
  // Both faults are permanent, so the retries run out and the messages carry the last errno: 5 for
  // EIO on the read and 28 for ENOSPC on the write.
  faults.Fail(TQVTFileOp::foRead, 1, EIO, -1).Fail(TQVTFileOp::foWrite, 1, ENOSPC, -1);
  char buffer[76];
  // FilePosition equals the requested 100 because the seek succeeded and only the transfer failed.
  // In the same way the write below reports 30.
  ExpectError([&] { file.ReadBuffer(buffer, 76, 100, 10464); }, 10464,
              "Cannot Read from file: '" + Name +
                  "' Position = 100, Count = 76, FilePosition = 100, FileSize = 200, ErrorCode:5. "
                  "ErrorMessage: Input/output error - Native error: 10464");
  ExpectError([&] { file.WriteBuffer(buffer, 40, 30, 10462); }, 10462,
              "Cannot Write to file: '" + Name +
                  "' Position = 30, Count = 40, FilePosition = 30, FileSize = 200, ErrorCode:28. "
                  "ErrorMessage: No space left on device - Native error: 10462");
  // A negative position fails at the seek, with the caller's code or 30372.
  ExpectError([&] { file.WriteBuffer(buffer, 1, -3, 10462); }, 10462,
              "Cannot Set File Position to -3. FileName='" + Name +
                  "'. FilePosition = 30, FileSize = 200 - Native error: 10462");
  // An error code of 0 means the caller supplied none, and the seek error falls back to 30372. The
  // position is still the 30 of the failed write, since a refused seek does not move it.
  ExpectError([&] { file.WriteBuffer(buffer, 1, -3, 0); }, 30372,
              "Cannot Set File Position to -3. FileName='" + Name +
                  "'. FilePosition = 30, FileSize = 200 - Native error: 30372");
}

TEST_F(DatabaseFileTest, FailedCloseLeavesTheFileOpened) {
  TQVTDatabaseFile file;
  file.CreateAndOpenFile(Name);
  {
    TQVTFileFaults faults(Name);
    // Left without a count, the fault hits a single call. The close below, outside this block, can
    // therefore succeed.
    faults.Fail(TQVTFileOp::foClose, 1, EIO);
    ExpectError([&] { file.CloseFile(); }, 30365,
                "Cannot close file:'" + Name +
                    "' Error code: 5. ErrorMessage: Input/output error - Native error: 30365");
  }
  EXPECT_TRUE(file.IsOpened());
  // The object must still own its handle after the failure, or this second close would raise the
  // closed-file error 30376.
  file.CloseFile();
  EXPECT_FALSE(file.IsOpened());
  TQVTDatabaseFile other;  // nothing of the first handle is left
  // An exclusive open is refused while another handle has the file open, so its success shows that
  // the second close really released the first one.
  other.OpenFile(Name, amReadWrite, smExclusive);
}

// --- reading, writing, size -------------------------------------------------------

TEST_F(DatabaseFileTest, ReadPastTheEndLeavesTheBufferUnchanged) {
  TQVTDatabaseFile file;
  OpenShared(file, std::string(100, 'd'));
  // The file holds 100 bytes. A read of 76 at position 80 finds 100 - 80 = 20 of them, while reads
  // at 100 and at 500 find none. A short read is not an error in any of these cases.
  struct Case {
    int64_t Position;
    int Changed;  // bytes of the 76-byte buffer that the file fills
  } cases[] = {{500, 0}, {100, 0}, {80, 20}, {0, 76}};
  for (const auto& c : cases) {
    // 0xAB differs from the file's 'd', so an untouched byte can be told from one that was read,
    // and also from one that was zeroed.
    std::vector<uint8_t> buffer(76, 0xAB);
    file.ReadBuffer(buffer.data(), 76, c.Position, 10464);
    // The second overload reads into the same buffer and must fill the same bytes, so the single
    // loop below checks the outcome of both.
    EXPECT_TRUE(file.ReadBuffer(buffer.data(), 76, c.Position));
    for (int i = 0; i < 76; ++i)
      ASSERT_EQ(buffer[i], i < c.Changed ? 'd' : 0xAB)
          << "position " << c.Position << " byte " << i;
  }
}

TEST_F(DatabaseFileTest, WritesReadsSizeAndPosition) {
  TQVTDatabaseFile file;
  file.CreateAndOpenFile(Name);
  EXPECT_EQ(file.AccessMode(), amReadWrite);
  EXPECT_EQ(file.ShareMode(), smExclusive);
  EXPECT_EQ(file.GetSize(), 0);
  // Writing beyond the end of an empty file extends it: 4090 + 10 gives a size and a position of
  // 4100.
  file.WriteBuffer("0123456789", 10, 4090, 10462);
  EXPECT_EQ(file.GetSize(), 4100);
  EXPECT_EQ(file.GetPosition(), 4100);
  char buffer[4] = {};
  // The digit '0' is at 4090, so 4093 holds '3'. Reading four bytes from there moves the position
  // to 4097.
  file.ReadBuffer(buffer, 4, 4093, 10464);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(file.GetPosition(), 4097);
  file.SetPosition(12);
  EXPECT_EQ(file.GetPosition(), 12);
  file.SetSize(8192);  // grows with zeros, the position moves to the new end
  EXPECT_EQ(file.GetSize(), 8192);
  EXPECT_EQ(file.GetPosition(), 8192);
  file.ReadBuffer(buffer, 4, 8000, 10464);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  // Cutting at 4095 keeps the bytes 4090 to 4094, the digits 0 to 4, which the final check finds
  // on disk after the close.
  file.SetSize(4095);
  EXPECT_EQ(file.GetSize(), 4095);
  file.FlushFileBuffers();
  file.CloseFile();
  EXPECT_EQ(ReadFile(Name).substr(4090), "01234");
}

TEST_F(DatabaseFileTest, ReadsAndWritesAreTriedAgain) {
  // The raising read makes two tries, reopens, and makes two more; each try
  // of the non-raising read it uses is itself tried once more after a reopen.
  struct Case {
    TQVTFileOp Op;
    // Reads take 2 rounds of 2 tries with 2 calls each, 8 calls in all, so 7 failures are survived
    // and 8 are not. Writes take 2 calls, so the limit lies between 1 and 2.
    int64_t FailingCalls;
    bool Succeeds;
  } cases[] = {
      {TQVTFileOp::foRead, 7, true},
      {TQVTFileOp::foRead, 8, false},
      {TQVTFileOp::foWrite, 1, true},
      {TQVTFileOp::foWrite, 2, false},
  };
  for (const auto& c : cases) {
    TQVTDatabaseFile file;
    OpenShared(file);
    // Declared after the file, so it is destroyed first and the file's own cleanup runs without
    // injected faults.
    TQVTFileFaults faults(Name);
    faults.Fail(c.Op, 1, EIO, c.FailingCalls);
    char buffer[4] = {};
    bool succeeded = true;
    try {
      if (c.Op == TQVTFileOp::foRead)
        file.ReadBuffer(buffer, 4, 0, 10464);
      else
        file.WriteBuffer("abcd", 4, 0, 10462);
    } catch (const EQVTException&) {
      succeeded = false;
    }
    EXPECT_EQ(succeeded, c.Succeeds) << c.FailingCalls;
    // Success needs one good call after the failing ones, and failure stops at the last failing
    // one. Either way the totals are 8 reads or 2 writes, which also catches extra retries that
    // the result alone would hide.
    EXPECT_EQ(faults.Calls(c.Op), c.Succeeds ? c.FailingCalls + 1 : c.FailingCalls);
  }
}

TEST_F(DatabaseFileTest, NonRaisingReadReportsFailure) {
  TQVTDatabaseFile file;
  OpenShared(file);
  char buffer[4];
  {
    TQVTFileFaults faults(Name);
    // One failure is hidden by the single retry, so the call still returns true. The two failures
    // injected further down use up both calls and give false.
    faults.Fail(TQVTFileOp::foRead, 1, EIO, 1);
    EXPECT_TRUE(file.ReadBuffer(buffer, 4, 0));
  }
  TQVTFileFaults faults(Name);
  faults.Fail(TQVTFileOp::foRead, 1, EIO, 2);
  EXPECT_FALSE(file.ReadBuffer(buffer, 4, 0));
  // With no exception to carry the cause, LastError is where the caller finds the errno.
  EXPECT_EQ(file.LastError(), EIO);
}

// --- creating over what exists ---------------------------------------------------------

TEST_F(DatabaseFileTest, CreateReplacesAReadOnlyFile) {
  WriteFile(Name, "old database");
  // Without write permission the old file could not simply be opened and truncated by an ordinary
  // user; it has to be replaced.
  ASSERT_EQ(chmod(Name.c_str(), 0444), 0);
  TQVTDatabaseFile file;
  file.CreateAndOpenFile(Name);
  EXPECT_EQ(file.GetSize(), 0);
  file.WriteBuffer("new", 3, 0, 10462);
  file.CloseFile();
  // The whole content is compared: had the old bytes survived, the first three would be
  // overwritten and the rest would still follow.
  EXPECT_EQ(ReadFile(Name), "new");
}

TEST_F(DatabaseFileTest, CreateDoesNotFollowALinkPlantedAtTheName) {
  const std::string target = Dir + "/victim";
  WriteFile(target, "someone else's data");
  ASSERT_EQ(symlink(target.c_str(), Name.c_str()), 0);
  TQVTDatabaseFile file;
  file.CreateAndOpenFile(Name);
  file.WriteBuffer("database", 8, 0, 10462);
  file.CloseFile();
  // Had the link been followed, creating would have emptied the target and the write would have
  // landed in it.
  EXPECT_EQ(ReadFile(target), "someone else's data");
  struct stat st {};
  // lstat looks at the name itself. stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(Name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(Name), "database");
}

TEST_F(DatabaseFileTest, CreateDoesNotRemoveAFileInUse) {
  WriteFile(Name, "in use");
  TQVTDatabaseFile user;
  // Even the weakest use, reading while denying nothing to others, must be enough to block the
  // replacement.
  user.OpenFile(Name, amReadOnly, smShareDenyNone);
  TQVTDatabaseFile file;
  ExpectError([&] { file.CreateAndOpenFile(Name); }, 30361,
              "Cannot create file: '" + Name +
                  "' Error code: 16. ErrorMessage: Device or resource busy - Native error: 30361");
  EXPECT_EQ(ReadFile(Name), "in use");
  char buffer[6];
  // Comparing through the name is not enough, since a replaced file could leave this handle on a
  // deleted one. Reading through the handle as well shows that both still lead to the same data.
  user.ReadBuffer(buffer, 6, 0, 10464);
  EXPECT_EQ(std::string(buffer, 6), "in use");
}

// --- share modes ------------------------------------------------------------------------------

TEST_F(DatabaseFileTest, ExclusiveOpenAgainstOtherHandles) {
  WriteFile(Name, "data");
  const std::string busy = "Cannot open file:'" + Name +
                           "' Error code: 16. ErrorMessage: Device or resource busy - Native "
                           "error: 30364";
  // The modes are weighed in both directions. A newcomer denying writes is refused if a writer is
  // already there, while a reader may join a holder that denies writes. Exclusive conflicts with
  // any other handle, whichever came first.
  struct Case {
    TQVTAccessMode FirstAccess;
    TQVTShareMode FirstShare;
    TQVTAccessMode SecondAccess;
    TQVTShareMode SecondShare;
    bool SecondOpens;
  } cases[] = {
      {amReadWrite, smExclusive, amReadOnly, smShareDenyNone, false},
      {amReadOnly, smShareDenyNone, amReadWrite, smExclusive, false},
      {amReadOnly, smShareDenyNone, amReadWrite, smShareDenyNone, true},
      {amReadWrite, smShareDenyNone, amReadOnly, smShareDenyWrite, false},
      {amReadOnly, smShareDenyWrite, amReadOnly, smShareDenyNone, true},
  };
  for (const auto& c : cases) {
    // Both objects end with the row, so the next row starts with no handle on the file.
    TQVTDatabaseFile first, second;
    first.OpenFile(Name, c.FirstAccess, c.FirstShare);
    if (c.SecondOpens) {
      second.OpenFile(Name, c.SecondAccess, c.SecondShare);
      EXPECT_TRUE(second.IsOpened());
    } else {
      ExpectError([&] { second.OpenFile(Name, c.SecondAccess, c.SecondShare); }, 30364, busy);
      // Repeating the identical open after this close shows that the refusal came from the first
      // handle and not from the modes themselves.
      first.CloseFile();
      second.OpenFile(Name, c.SecondAccess, c.SecondShare);  // free once the first is gone
    }
  }
}

TEST_F(DatabaseFileTest, ExclusiveOpenAcrossProcesses) {
  WriteFile(Name, "data");
  const std::string name = Name;
  {
    ChildProcess child([&] {
      // Static storage keeps the file open after the lambda has returned. A local object would be
      // closed before the parent could test against it.
      static TQVTDatabaseFile held;
      try {
        held.OpenFile(name, amReadOnly, smShareDenyNone);
      } catch (const EQVTException&) {
        return 1;
      }
      return 0;
    });
    ASSERT_EQ(child.Ready(), 0);
    TQVTDatabaseFile file;
    EXPECT_THROW(file.OpenFile(Name, amReadWrite, smExclusive), EQVTException);
    // The child ends here and its handle goes with it, so the same exclusive open that was just
    // refused succeeds on the next line.
    EXPECT_EQ(child.Finish(), 0);
    file.OpenFile(Name, amReadWrite, smExclusive);
    // The reverse: our exclusive handle keeps the other process out.
    EXPECT_EQ(RunInChild([&] {
                TQVTDatabaseFile other;
                try {
                  other.OpenFile(name, amReadOnly, smShareDenyNone);
                } catch (const EQVTException& e) {
                  // Three results keep the outcomes apart: 0 for the expected refusal, 2 for an
                  // error with another code and 1 for an open that went through.
                  return e.NativeError() == 30364 ? 0 : 2;
                }
                return 1;
              }),
              0);
  }
}

TEST_F(DatabaseFileTest, DesignTimeOpeningNests) {
  TQVTDatabaseFile file;
  file.CreateAndOpenFile(Name);
  // The design-time calls take no name. They use the one the object still remembers from this
  // create, even though the file is closed.
  file.CloseFile();
  file.OpenFileForDesignTime();
  file.OpenFileForDesignTime();
  EXPECT_TRUE(file.IsOpened());
  EXPECT_EQ(file.GetDesignOpenCount(), 2);
  TQVTDatabaseFile other;
  EXPECT_THROW(other.OpenFile(Name, amReadOnly, smShareDenyNone), EQVTException);  // exclusive
  // The count drops from 2 to 1 and the file stays open; only the close that brings it to 0
  // releases the handle.
  file.CloseFileForDesignTime();
  EXPECT_TRUE(file.IsOpened());
  file.CloseFileForDesignTime();
  EXPECT_FALSE(file.IsOpened());
  file.CloseFileForDesignTime();  // unmatched: nothing happens
  EXPECT_EQ(file.GetDesignOpenCount(), 0);
  // Succeeds only because the exclusive handle is really gone, not merely counted down.
  other.OpenFile(Name, amReadOnly, smShareDenyNone);
}

// --- locks --------------------------------------------------------------------------------------

class DatabaseFileLockTest : public DatabaseFileTest {
 protected:
  void SetUp() override {
    DatabaseFileTest::SetUp();
    // A comes first and creates the file with its 200 bytes of 'x'; B then opens the same file
    // without rewriting it.
    OpenShared(A);
    OpenShared(B);
  }
  TQVTDatabaseFile A, B;
};

TEST_F(DatabaseFileLockTest, LockRules) {
  ASSERT_TRUE(A.LockByte(100, 4));  // holds [100, 104)
  // The rows form a sequence and cannot be reordered. The refused ones must leave the lock on
  // [100, 104) as it was, then the exact unlock frees it, and only after that can B take the same
  // range. Byte 104 is free from the start because the end of a range is exclusive.
  struct Case {
    const char* Name;
    TQVTDatabaseFile* File;
    bool Lock;  // false: unlock
    int64_t Offset;
    int32_t Count;
    bool Result;
  } cases[] = {
      {"same object relocks", &A, true, 100, 4, false},
      {"same object, overlapping byte", &A, true, 103, 1, false},
      {"other object of this process", &B, true, 101, 1, false},
      {"unlock of a range never locked", &A, false, 200, 1, false},
      {"unlock of part of the range", &A, false, 100, 1, false},
      {"unlock through the other object", &B, false, 100, 4, false},
      {"empty lock", &A, true, 300, 0, false},
      {"negative offset", &A, true, -1, 1, false},
      {"neighbour byte", &B, true, 104, 1, true},
      {"exact unlock", &A, false, 100, 4, true},
      {"free again", &B, true, 100, 4, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Lock ? c.File->LockByte(c.Offset, c.Count) : c.File->UnlockByte(c.Offset, c.Count),
              c.Result)
        << c.Name;
  }
  // Ordinary refusals and invalid arguments are normal answers and must not be recorded as
  // critical errors.
  EXPECT_FALSE(A.WasCriticalError());
}

TEST_F(DatabaseFileLockTest, LocksAgainstAnotherProcess) {
  const std::string name = Name;
  ASSERT_TRUE(A.LockByte(50, 2));
  EXPECT_EQ(RunInChild([&] {
              TQVTDatabaseFile file;
              file.OpenFile(name, amReadWrite, smShareDenyNone);
              // Two bytes from 50 cover 50 and 51, so 51 is the last locked byte and 52 the first
              // free one. The exit codes 10 to 13 tell which of the four steps went wrong.
              if (!file.IsByteLocked(51)) return 10;
              if (file.LockByte(51, 1)) return 11;
              if (file.IsByteLocked(52)) return 12;
              return file.LockByte(52, 1) ? 0 : 13;
            }),
            0);
  ChildProcess child([&] {
    // The static object outlives the lambda, so the lock on byte 60 stays in place until Finish
    // ends the child. The handle is read-only, which does not prevent it from taking a lock.
    static TQVTDatabaseFile file;
    file.OpenFile(name, amReadOnly, smShareDenyNone);
    return file.LockByte(60, 1) ? 0 : 1;
  });
  ASSERT_EQ(child.Ready(), 0);
  EXPECT_TRUE(B.IsByteLocked(60));
  EXPECT_FALSE(B.LockByte(60, 1));
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_FALSE(B.IsByteLocked(60));
  EXPECT_TRUE(B.LockByte(60, 1));
}

TEST_F(DatabaseFileLockTest, LockTestsSeeEveryHolderAndPlaceNothing) {
  TQVTDatabaseFile C;
  OpenShared(C);
  ASSERT_TRUE(A.LockByte(10, 1));  // one session of A
  ASSERT_TRUE(A.LockByte(12, 1));  // another session of A
  ASSERT_TRUE(B.LockByte(20, 1));
  // An object's own locks count as locked too. The ranges test the edges: 9 with count 2 reaches
  // 10, 13 with count 7 ends just before 20, and 21 with count 10 begins just after it. A negative
  // count gives false.
  struct Case {
    TQVTDatabaseFile* File;
    int64_t Offset;
    int32_t Count;  // 0: IsByteLocked
    bool Locked;
  } cases[] = {
      {&A, 10, 0, true},   {&A, 11, 0, false}, {&A, 8, 8, true},    {&A, 20, 0, true},
      {&A, 21, 10, false}, {&B, 12, 0, true},  {&B, 9, 2, true},    {&C, 20, 0, true},
      {&C, 13, 7, false},  {&C, 0, 100, true}, {&A, 10, -1, false}, {&A, 30, 0, false},
  };
  // A test that left a lock behind, or dropped one, would change the answers of the second round.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      bool locked =
          c.Count == 0 ? c.File->IsByteLocked(c.Offset) : c.File->IsRegionLocked(c.Offset, c.Count);
      EXPECT_EQ(locked, c.Locked) << c.Offset << "+" << c.Count << " round " << round;
    }
  }
  // The locks are where they were, with their owners, and the free bytes
  // that were tested are free.
  EXPECT_FALSE(C.LockByte(10, 1));
  EXPECT_FALSE(C.LockByte(12, 1));
  EXPECT_FALSE(C.LockByte(20, 1));
  EXPECT_TRUE(C.LockByte(11, 1));
  EXPECT_TRUE(C.LockByte(30, 1));
  // An unlock works only through the object that holds the exact range, so these three results
  // confirm the owners as well as the locks.
  EXPECT_TRUE(A.UnlockByte(10, 1));
  EXPECT_TRUE(A.UnlockByte(12, 1));
  EXPECT_TRUE(B.UnlockByte(20, 1));
}

// --- mended faults: critical errors, lost handles --------------------------------------------

TEST_F(DatabaseFileLockTest, CriticalLockErrorIsAFailureNotASuccess) {
  ASSERT_TRUE(A.LockByte(5, 1));
  {
    // One critical error, then the conflict it hid: the lock is refused.
    TQVTFileFaults faults(Name);
    // The first try fails with EBADF, the file is reopened, and the second try meets A's lock on
    // byte 5. The answer must come from that second try.
    faults.Fail(TQVTFileOp::foLock, 1, EBADF);
    EXPECT_FALSE(B.LockByte(5, 1));
    EXPECT_FALSE(B.WasCriticalError());  // cleared by the try after the reopen
    EXPECT_FALSE(B.LockByte(5, 1));      // and later conflicts are refused too
  }
  {
    // Critical errors on every call: every lock and unlock fails.
    TQVTFileFaults faults(Name);
    faults.Fail(TQVTFileOp::foLock, 1, EIO, -1).Fail(TQVTFileOp::foUnlock, 1, EIO, -1);
    EXPECT_FALSE(B.LockByte(40, 1));
    EXPECT_TRUE(B.WasCriticalError());
    EXPECT_FALSE(B.LockByte(41, 1));
    // A failed unlock leaves the range with its owner. The last two lines rely on this: B is still
    // refused byte 5, and A can release it later.
    EXPECT_FALSE(A.UnlockByte(5, 1));
  }
  // Nothing was locked behind the caller's back, and A still holds its byte.
  EXPECT_TRUE(A.LockByte(40, 1));
  // A could not take bytes 40 and 41 if B's failed attempts had left locks on them.
  EXPECT_TRUE(A.LockByte(41, 1));
  EXPECT_FALSE(B.LockByte(5, 1));
  EXPECT_TRUE(A.UnlockByte(5, 1));
}

TEST_F(DatabaseFileLockTest, HealthyHandleIsNotReopened) {
  // No fault is set up here; the object serves only to count the opens.
  TQVTFileFaults faults(Name);
  EXPECT_TRUE(A.ReopenDatabaseFile());
  EXPECT_EQ(faults.Calls(TQVTFileOp::foOpen), 0);
}

TEST_F(DatabaseFileLockTest, ReopenTakesEveryHeldRangeAgain) {
  ASSERT_TRUE(A.LockByte(5, 1));
  ASSERT_TRUE(A.LockByte(100, 4));
  {
    // The handle stops answering: the read fails, and so does the health check.
    TQVTFileFaults faults(Name);
    // The failed read alone is not enough to replace the handle. The size query used as the health
    // check has to fail too, and failing once each lets the reopened handle work normally.
    faults.Fail(TQVTFileOp::foRead, 1, EIO).Fail(TQVTFileOp::foGetSize, 1, EIO);
    char buffer[4];
    A.ReadBuffer(buffer, 4, 0, 10464);
    EXPECT_EQ(faults.Calls(TQVTFileOp::foOpen), 1);  // it was reopened
  }
  EXPECT_EQ(A.HeldRanges(), (std::vector<TQVTByteRange>{{5, 1}, {100, 4}}));
  EXPECT_FALSE(B.LockByte(5, 1));
  // Byte 102 lies inside [100, 104), so this shows that the range came back with its full length
  // and not just its first byte.
  EXPECT_FALSE(B.LockByte(102, 1));
  EXPECT_TRUE(B.IsRegionLocked(0, 200));
  EXPECT_TRUE(A.UnlockByte(5, 1));
  EXPECT_TRUE(B.LockByte(5, 1));
}

TEST_F(DatabaseFileLockTest, ReopenFailsWhenAHeldRangeWasTakenMeanwhile) {
  ASSERT_TRUE(A.LockByte(5, 1));
  char buffer[4];
  {
    // The handle dies and cannot be reopened for now.
    TQVTFileFaults faults(Name);
    faults.Fail(TQVTFileOp::foRead, 1, EIO)
        .Fail(TQVTFileOp::foGetSize, 1, EIO)
        .Fail(TQVTFileOp::foOpen, 1, ENETDOWN, -1);
    // The endless open fault leaves A without a handle. The non-raising overload is used because
    // this failure is only the setup for what follows.
    EXPECT_FALSE(A.ReadBuffer(buffer, 4, 0));
  }
  // With the handle gone its lock is gone; another handle takes the byte.
  EXPECT_TRUE(B.LockByte(5, 1));
  // A does not carry on without its lock: every use fails while B holds it.
  ExpectError([&] { A.ReadBuffer(buffer, 4, 0, 10464); }, 10464,
              "Cannot Read from file: '" + Name +
                  "' Position = 0, Count = 4, FilePosition = -1, FileSize = -1, ErrorCode:11. "
                  "ErrorMessage: Resource temporarily unavailable - Native error: 10464");
  // Nobody holds byte 6, yet the lock is refused: A must first recover byte 5, and B has it.
  EXPECT_FALSE(A.LockByte(6, 1));
  EXPECT_EQ(A.HeldRanges(), (std::vector<TQVTByteRange>{{5, 1}}));  // still owed
  ExpectError([&] { A.GetPosition(); }, 30373,
              "Cannot Get File Position. FileName='" + Name +
                  "' ErrorCode:9. ErrorMessage: Bad file descriptor - Native error: 30373");
  // Once B lets go, A gets its lock back and works again.
  EXPECT_TRUE(B.UnlockByte(5, 1));
  // No separate recovery call is needed: this read reopens the file and takes byte 5 again before
  // it returns data, as B's refusal afterwards confirms.
  A.ReadBuffer(buffer, 4, 0, 10464);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  EXPECT_FALSE(B.LockByte(5, 1));
  EXPECT_TRUE(A.UnlockByte(5, 1));
}

TEST_F(DatabaseFileTest, ReopenRefusesAnotherFileUnderTheSameName) {
  TQVTDatabaseFile file;
  OpenShared(file, "original");
  // The name is given to another file while the handle is open.
  ASSERT_EQ(rename(Name.c_str(), (Name + ".old").c_str()), 0);
  // Both contents are 8 bytes long, so neither the name nor the size gives the exchange away. The
  // open handle still refers to the renamed original.
  WriteFile(Name, "impostor");
  TQVTFileFaults faults(Name);
  // These two failures force a reopen by name, which finds the other file. It is refused with
  // ESTALE, and the object is left without a handle, hence the -1 for position and size.
  faults.Fail(TQVTFileOp::foRead, 1, EIO).Fail(TQVTFileOp::foGetSize, 1, EIO);
  char buffer[8];
  ExpectError([&] { file.ReadBuffer(buffer, 8, 0, 10464); }, 10464,
              "Cannot Read from file: '" + Name +
                  "' Position = 0, Count = 8, FilePosition = -1, FileSize = -1, ErrorCode:116. "
                  "ErrorMessage: Stale file handle - Native error: 10464");
  EXPECT_EQ(ReadFile(Name), "impostor");
  EXPECT_EQ(ReadFile(Name + ".old"), "original");
}

// --- finding the header ---------------------------------------------------------------------

struct SignatureCase {
  const char* Name;
  // Content is laid out from the position lists, and each entry has to fit within this size,
  // because the test replaces bytes and asserts that the length has not changed.
  int64_t FileSize;
  std::vector<int64_t> ValidAt;    // header starts with HeaderSize 76
  std::vector<int64_t> InvalidAt;  // signature with another HeaderSize
  std::vector<int64_t> BareAt;     // signature only, at the very end of the file
  bool Found;
  // Compared only when Found is true; otherwise the caller's variable must keep its old value.
  int64_t Offset;
};

TEST_F(DatabaseFileTest, FindSignature) {
  // The rows near 10000 test headers split between two reads. A header at 9983 has its signature
  // in 9983 to 9998 and its HeaderSize in 9999 and 10000, so the two parts can fall on different
  // sides of the edge. In the 1016-byte file the signature at 1000 ends exactly with the file,
  // leaving no room for a HeaderSize.
  const SignatureCase cases[] = {
      {"at the start", 4096, {0}, {}, {}, true, 0},
      {"the start of a bare header area", 92, {0}, {}, {}, true, 0},
      {"behind a 5000-byte stub", 20000, {5000}, {}, {}, true, 5000},
      {"straddling the first chunk edge", 20000, {9990}, {}, {}, true, 9990},
      {"where the second chunk starts", 20000, {9984}, {}, {}, true, 9984},
      {"HeaderSize beyond the chunk", 20000, {9983}, {}, {}, true, 9983},
      {"third chunk", 40000, {19973}, {}, {}, true, 19973},
      {"wrong HeaderSize skipped", 20000, {300}, {100}, {}, true, 300},
      {"wrong HeaderSize at the start", 20000, {12000}, {0}, {}, true, 12000},
      {"only a wrong HeaderSize", 20000, {}, {100, 15000}, {}, false, 0},
      {"signature without HeaderSize at the end", 1016, {}, {}, {1000}, false, 0},
      {"absent", 30000, {}, {}, {}, false, 0},
      {"empty file", 0, {}, {}, {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string content(static_cast<size_t>(c.FileSize), 'Q');  // 'Q' starts the signature too
    for (int64_t at : c.ValidAt) content.replace(at, kHeaderStart.size(), kHeaderStart);
    // 0x4D makes the HeaderSize 77 instead of 76. The length 18 is given explicitly because the
    // literal contains a NUL, which would otherwise end the string early.
    for (int64_t at : c.InvalidAt)
      content.replace(at, kHeaderStart.size(), std::string("QU0RVANTDATABASE\x4D\x00", 18));
    for (int64_t at : c.BareAt) content.replace(at, 16, "QU0RVANTDATABASE");
    ASSERT_EQ(content.size(), static_cast<size_t>(c.FileSize));
    WriteFile(Name, content);
    TQVTDatabaseFile file;
    file.OpenFile(Name, amReadOnly, smShareDenyWrite);
    // The search moves the position while it reads, so a value it would hardly end on by itself
    // shows that the old one is put back, whether or not a header is found.
    file.SetPosition(77);
    // A marker that is no possible offset shows whether an unsuccessful search wrote to the
    // variable.
    int64_t offset = -123;
    EXPECT_EQ(file.FindSignature(offset), c.Found);
    EXPECT_EQ(offset, c.Found ? c.Offset : -123);
    EXPECT_EQ(file.GetPosition(), 77);
  }
}

TEST_F(DatabaseFileTest, FindSignatureRestoresThePositionOnError) {
  // The text holds no signature and is too long for the first read to finish the search, so the
  // scan has to go on to the reads that fail.
  WriteFile(Name, std::string(30000, 'z'));
  TQVTDatabaseFile file;
  file.OpenFile(Name, amReadOnly, smShareDenyNone);
  file.SetPosition(1234);
  TQVTFileFaults faults(Name);
  faults.Fail(TQVTFileOp::foRead, 2, EIO, -1);  // the first read works, the scan fails
  int64_t offset = -1;
  try {
    file.FindSignature(offset);
    ADD_FAILURE() << "no error raised";
  } catch (const EQVTException& e) {
    // The search reports read failures under its own code and not under one chosen by the caller,
    // as the raising ReadBuffer does.
    EXPECT_EQ(e.NativeError(), TQVTDatabaseFile::kFindSignatureReadError);
  }
  EXPECT_EQ(offset, -1);
  // Only reads are failing, so the seek back to 1234 can still succeed, and it has to happen on
  // the way out through the exception.
  EXPECT_EQ(file.GetPosition(), 1234);
}

}  // namespace
}  // namespace qvt
