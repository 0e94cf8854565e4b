/*
 * Checks the file layer against a real directory: positioned and sequential transfers, creation
 * and opening, share modes between handles, and byte-range locks, within one process and across
 * processes. Calls return 0 or an errno, which the tests compare directly. The fixture gives a
 * test an empty directory and C library helpers that take no part in share modes, so content can
 * be checked while a TQVTFile holds the file. The lock tests add three handles on one file. With
 * ChildProcess, the parent first waits until the child holds its file or lock, then tries its own.
 */
#include "platform/os/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/temp_file.h"
#include "testing/child_process.h"

namespace qvt {
namespace {

// A fresh directory for one test, removed with everything in it.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TemporaryDirectory() + "/QVTfileXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a NUL,
    // which the vector does not add by itself.
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    Dir = buffer.data();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  std::string Path(const std::string& name) const { return Dir + "/" + name; }
  // Writes a file with the given content through the C library.
  void WriteFile(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  std::string ReadFile(const std::string& path) {
    // Plain C reading ignores share modes, so this also works on a file another handle holds
    // exclusively; CreateAlwaysDoesNotCutAFileAnotherHandleProtects relies on that.
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string content;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    fclose(f);
    return content;
  }

  std::string Dir;
};

using ::qvt::testing::ChildProcess;
using ::qvt::testing::RunInChild;

constexpr auto kRW = TQVTFileAccess::faReadWrite;
constexpr auto kRO = TQVTFileAccess::faRead;
constexpr auto kExclusive = TQVTFileShare::fsExclusive;
constexpr auto kDenyNone = TQVTFileShare::fsDenyNone;
constexpr auto kDenyWrite = TQVTFileShare::fsDenyWrite;

// --- transfers ----------------------------------------------------------------

TEST_F(FileTest, WriteThenReadBackAtPositions) {
  TQVTFile file;
  ASSERT_EQ(file.Create(Path("a"), kExclusive, TQVTCreateMode::cmNew), 0);
  int64_t done = 0;
  // Writing at 3 in an empty file leaves bytes 0 to 2 as zeros and makes the size 3 + 5 = 8.
  ASSERT_EQ(file.WriteAt("hello", 5, 3, &done), 0);
  EXPECT_EQ(done, 5);
  int64_t size = 0;
  ASSERT_EQ(file.GetSize(&size), 0);
  EXPECT_EQ(size, 8);
  char buffer[8];
  ASSERT_EQ(file.ReadAt(buffer, 8, 0, &done), 0);
  EXPECT_EQ(done, 8);
  EXPECT_EQ(std::string(buffer, 8), std::string("\0\0\0hello", 8));
}

TEST_F(FileTest, ReadReachingPastTheEndKeepsTheRestOfTheBuffer) {
  WriteFile(Path("a"), "abcdef");
  TQVTFile file;
  ASSERT_EQ(file.Open(Path("a"), kRO, kDenyNone), 0);
  // Reaching the end is no error: the call returns 0 and Done tells how much arrived. From a
  // 6-byte file, 8 bytes at position 4 give 2, and the other 6 buffer bytes keep their asterisks.
  struct Case {
    int64_t Position;
    int64_t Count;
    int64_t Done;
    const char* After;  // the 8-byte buffer after the read, starting "********"
  } cases[] = {
      {0, 8, 6, "abcdef**"},
      {4, 8, 2, "ef******"},
      {6, 8, 0, "********"},
      {1000, 8, 0, "********"},
  };
  for (const auto& c : cases) {
    char buffer[8];
    std::memset(buffer, '*', sizeof buffer);
    int64_t done = -1;
    EXPECT_EQ(file.ReadAt(buffer, c.Count, c.Position, &done), 0) << c.Position;
    EXPECT_EQ(done, c.Done) << c.Position;
    EXPECT_EQ(std::string(buffer, 8), c.After) << c.Position;
  }
}

TEST_F(FileTest, PositionAdvancesWithReadAndWrite) {
  TQVTFile file;
  ASSERT_EQ(file.Create(Path("a"), kExclusive, TQVTCreateMode::cmNew), 0);
  int64_t done = 0;
  ASSERT_EQ(file.Seek(2), 0);
  ASSERT_EQ(file.Write("xyz", 3, &done), 0);
  EXPECT_EQ(file.Tell(), 5);
  ASSERT_EQ(file.Seek(3), 0);
  char buffer[4] = {};
  // Four bytes are asked for at 3 but the file ends at 5, so the position moves by the 2 bytes
  // read, not by the count requested.
  ASSERT_EQ(file.Read(buffer, 4, &done), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(file.Tell(), 5);
  EXPECT_EQ(std::string(buffer, 2), "yz");
  EXPECT_EQ(file.Seek(-1), EINVAL);
  EXPECT_EQ(file.Tell(), 5);
}

TEST_F(FileTest, SetSizeCutsAndExtendsWithZeros) {
  TQVTFile file;
  ASSERT_EQ(file.Create(Path("a"), kExclusive, TQVTCreateMode::cmNew), 0);
  int64_t done = 0;
  ASSERT_EQ(file.WriteAt("abcdef", 6, 0, &done), 0);
  ASSERT_EQ(file.SetSize(3), 0);
  // Growing again must not bring back the cut "de"; bytes 3 and 4 read as zeros.
  ASSERT_EQ(file.SetSize(5), 0);
  char buffer[5];
  ASSERT_EQ(file.ReadAt(buffer, 5, 0, &done), 0);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0\0", 5));
  EXPECT_EQ(file.SetSize(-1), EINVAL);
  ASSERT_EQ(file.Flush(), 0);
}

TEST_F(FileTest, BadArgumentsAndClosedHandlesAreRefused) {
  TQVTFile file;
  int64_t done = 0;
  char buffer[4];
  EXPECT_EQ(file.ReadAt(buffer, 4, 0, &done), EBADF);
  EXPECT_EQ(file.WriteAt(buffer, 4, 0, &done), EBADF);
  int64_t size = 0;
  EXPECT_EQ(file.GetSize(&size), EBADF);
  EXPECT_EQ(file.LockRange(0, 1), EBADF);
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.Close(), 0);
  ASSERT_EQ(file.Create(Path("a"), kExclusive, TQVTCreateMode::cmNew), 0);
  EXPECT_EQ(file.ReadAt(buffer, -1, 0, &done), EINVAL);
  EXPECT_EQ(file.ReadAt(buffer, 4, -5, &done), EINVAL);
  // The end of this range, INT64_MAX + 2, does not fit in an int64_t, so the arguments are refused
  // as invalid.
  EXPECT_EQ(file.WriteAt(buffer, 2, INT64_MAX, &done), EINVAL);
  EXPECT_EQ(file.Create(Path("b"), kExclusive, TQVTCreateMode::cmNew), EINVAL);  // already open
}

TEST_F(FileTest, DescriptorIsClosedOnExec) {
  TQVTFile file;
  ASSERT_EQ(file.Create(Path("a"), kExclusive, TQVTCreateMode::cmNew), 0);
  // Without this flag a program started by exec would inherit the descriptor and keep the file
  // open.
  int flags = fcntl(file.Handle(), F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

// --- creating and opening -------------------------------------------------------

TEST_F(FileTest, CreateNeverFollowsALinkAtTheName) {
  WriteFile(Path("target"), "precious");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  for (TQVTCreateMode mode : {TQVTCreateMode::cmNew, TQVTCreateMode::cmAlways}) {
    TQVTFile file;
    int error = file.Create(Path("link"), kExclusive, mode);
    // Which error comes back depends on how the link is noticed: EEXIST from an exclusive create,
    // ELOOP from an open that does not follow links.
    EXPECT_TRUE(error == EEXIST || error == ELOOP) << error;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadFile(Path("target")), "precious");
}

TEST_F(FileTest, CreateModes) {
  WriteFile(Path("old"), "old content");
  TQVTFile file;
  EXPECT_EQ(file.Create(Path("old"), kExclusive, TQVTCreateMode::cmNew), EEXIST);
  EXPECT_EQ(ReadFile(Path("old")), "old content");
  ASSERT_EQ(file.Create(Path("old"), kExclusive, TQVTCreateMode::cmAlways), 0);
  int64_t size = -1;
  ASSERT_EQ(file.GetSize(&size), 0);
  EXPECT_EQ(size, 0);
}

TEST_F(FileTest, CreateAlwaysDoesNotCutAFileAnotherHandleProtects) {
  WriteFile(Path("a"), "in use");
  struct Case {
    TQVTFileShare UserShare;
    TQVTFileShare CreatorShare;
    int Error;
  } cases[] = {
      {kDenyWrite, kDenyNone, EBUSY},  // the user allows no writer
      {kDenyNone, kExclusive, EBUSY},  // the creator allows no other handle
      {kExclusive, kDenyNone, EBUSY},
  };
  for (const auto& c : cases) {
    TQVTFile user;
    ASSERT_EQ(user.Open(Path("a"), kRO, c.UserShare), 0);
    EXPECT_TRUE(IsFileInUse(Path("a")));
    TQVTFile file;
    EXPECT_EQ(file.Create(Path("a"), c.CreatorShare, TQVTCreateMode::cmAlways), c.Error);
    // Emptying the file before the share modes are settled would lose the content even though
    // Create reports EBUSY, so the bytes are checked as well as the error.
    EXPECT_EQ(ReadFile(Path("a")), "in use");
    user.Close();
    EXPECT_FALSE(IsFileInUse(Path("a")));
  }
}

TEST_F(FileTest, OpenRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  // Opening a fifo for reading normally blocks until a writer comes, and here none ever does.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string Name;
    TQVTFileAccess Access;
    int Error;
  } cases[] = {
      {"dir", kRO, EISDIR},     {"dir", kRW, EISDIR}, {"fifo", kRO, EINVAL},  // must not hang
      {"missing", kRO, ENOENT}, {"", kRO, ENOENT},
  };
  for (const auto& c : cases) {
    TQVTFile file;
    // The empty name is passed as it is, because Path would turn it into the directory itself and
    // the error would be EISDIR.
    EXPECT_EQ(file.Open(c.Name.empty() ? "" : Path(c.Name), c.Access, kDenyNone), c.Error)
        << c.Name;
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST_F(FileTest, IdentityTellsFilesApart) {
  WriteFile(Path("a"), "a");
  WriteFile(Path("b"), "b");
  TQVTFile a1, a2, b;
  ASSERT_EQ(a1.Open(Path("a"), kRO, kDenyNone), 0);
  ASSERT_EQ(a2.Open(Path("a"), kRO, kDenyNone), 0);
  ASSERT_EQ(b.Open(Path("b"), kRO, kDenyNone), 0);
  TQVTFileIdentity i1, i2, i3;
  ASSERT_EQ(a1.GetIdentity(&i1), 0);
  ASSERT_EQ(a2.GetIdentity(&i2), 0);
  ASSERT_EQ(b.GetIdentity(&i3), 0);
  EXPECT_EQ(i1, i2);
  EXPECT_FALSE(i1 == i3);
}

TEST_F(FileTest, NameHelpers) {
  WriteFile(Path("a"), "x");
  EXPECT_TRUE(FileExists(Path("a")));
  EXPECT_EQ(RenameFile(Path("a"), Path("b")), 0);
  EXPECT_FALSE(FileExists(Path("a")));
  EXPECT_EQ(ReadFile(Path("b")), "x");
  EXPECT_EQ(SyncParentDirectory(Path("b")), 0);
  EXPECT_EQ(DeleteFile(Path("b")), 0);
  EXPECT_EQ(DeleteFile(Path("b")), ENOENT);
  EXPECT_EQ(RenameFile(Path("b"), Path("c")), ENOENT);
}

// --- share modes -------------------------------------------------------------------

struct ShareCase {
  TQVTFileAccess FirstAccess;
  TQVTFileShare FirstShare;
  TQVTFileAccess SecondAccess;
  TQVTFileShare SecondShare;
  bool SecondOpens;
};

// Each open must be allowed by every other's share mode, and allow every
// other's access.
const ShareCase kShareCases[] = {
    {kRW, kExclusive, kRO, kDenyNone, false},  {kRO, kExclusive, kRO, kExclusive, false},
    {kRO, kDenyNone, kRO, kExclusive, false},  {kRO, kDenyNone, kRW, kDenyNone, true},
    {kRW, kDenyNone, kRW, kDenyNone, true},    {kRW, kDenyNone, kRO, kDenyWrite, false},
    {kRO, kDenyWrite, kRW, kDenyNone, false},  {kRO, kDenyWrite, kRO, kDenyWrite, true},
    {kRO, kDenyWrite, kRO, kDenyNone, true},   {kRW, kDenyWrite, kRO, kDenyNone, true},
    {kRW, kDenyWrite, kRO, kDenyWrite, false}, {kRW, kDenyWrite, kRW, kDenyNone, false},
};

TEST_F(FileTest, ShareModesBetweenHandlesOfOneProcess) {
  WriteFile(Path("a"), "data");
  int index = 0;
  for (const auto& c : kShareCases) {
    TQVTFile first, second;
    ASSERT_EQ(first.Open(Path("a"), c.FirstAccess, c.FirstShare), 0) << index;
    // Both directions count. A read-write holder with kDenyNone keeps out a reader asking for
    // kDenyWrite, because the reader's share mode forbids the access already held; with the two
    // share modes swapped the reader gets in.
    EXPECT_EQ(second.Open(Path("a"), c.SecondAccess, c.SecondShare), c.SecondOpens ? 0 : EBUSY)
        << "case " << index;
    EXPECT_EQ(second.IsOpen(), c.SecondOpens) << index;
    // Once the first is closed, nothing stands in the way.
    first.Close();
    second.Close();
    EXPECT_EQ(second.Open(Path("a"), c.SecondAccess, c.SecondShare), 0) << index;
    ++index;
  }
}

TEST_F(FileTest, ShareModesBetweenProcesses) {
  WriteFile(Path("a"), "data");
  const std::string path = Path("a");
  int index = 0;
  for (const auto& c : kShareCases) {
    ChildProcess child([&] {
      // A plain local would be destroyed when the lambda returns, closing the file before the
      // parent tries it.
      static TQVTFile held;  // kept open until the child ends
      return held.Open(path, c.FirstAccess, c.FirstShare);
    });
    // Waiting here ensures that the child's handle is open before the parent tries, otherwise the
    // result would depend on timing.
    ASSERT_EQ(child.Ready(), 0) << index;
    TQVTFile second;
    EXPECT_EQ(second.Open(path, c.SecondAccess, c.SecondShare), c.SecondOpens ? 0 : EBUSY)
        << "case " << index;
    second.Close();
    EXPECT_EQ(child.Finish(), 0);
    ++index;
  }
}

TEST_F(FileTest, AnExclusiveHolderInAnotherProcessKeepsEveryoneOut) {
  WriteFile(Path("a"), "data");
  const std::string path = Path("a");
  TQVTFile mine;
  ASSERT_EQ(mine.Open(path, kRO, kDenyNone), 0);
  // The reverse direction: our open handle keeps an exclusive opener out.
  EXPECT_EQ(RunInChild([&] {
              TQVTFile file;
              return file.Open(path, kRW, kExclusive);
            }),
            EBUSY);
  mine.Close();
  EXPECT_EQ(RunInChild([&] {
              TQVTFile file;
              return file.Open(path, kRW, kExclusive);
            }),
            0);
}

// --- byte-range locks ----------------------------------------------------------------

class LockTest : public FileTest {
 protected:
  // The base SetUp must run first, since Path needs Dir. All three handles use kDenyNone, so they
  // can be open together and only range locks stand between them. Those still open when
  // FileTest::TearDown removes the directory do not hinder it, as POSIX allows unlinking an open
  // file.
  void SetUp() override {
    FileTest::SetUp();
    WriteFile(Path("db"), std::string(100, 'x'));
    ASSERT_EQ(A.Open(Path("db"), kRW, kDenyNone), 0);
    ASSERT_EQ(B.Open(Path("db"), kRW, kDenyNone), 0);
    ASSERT_EQ(ReadOnly.Open(Path("db"), kRO, kDenyNone), 0);
  }
  TQVTFile A, B, ReadOnly;
};

TEST_F(LockTest, LockRulesWithinOneProcess) {
  ASSERT_EQ(A.LockRange(10, 5), 0);  // holds [10, 15)
  // Ranges are half-open: [14, 16) shares byte 14 with [10, 15), while offset 15 is free. A handle
  // is refused its own range too, although system record locks let one owner lock the same bytes
  // again, so the file layer has to notice this itself. The rows run in order and granted ranges
  // stay held.
  struct Case {
    const char* Name;
    TQVTFile* Handle;
    int64_t Offset;
    int64_t Length;
    int Error;
  } cases[] = {
      {"same handle, same range", &A, 10, 5, EAGAIN},
      {"same handle, overlapping", &A, 14, 2, EAGAIN},
      {"same handle, inside", &A, 11, 1, EAGAIN},
      {"other handle, same range", &B, 10, 5, EAGAIN},
      {"other handle, one byte", &B, 14, 1, EAGAIN},
      {"read-only handle, one byte", &ReadOnly, 12, 1, EAGAIN},
      {"beyond the end of the file", &B, 1000, 4, 0},
      {"adjacent, other handle", &B, 15, 1, 0},
      {"adjacent, same handle", &A, 9, 1, 0},
      {"empty range", &A, 50, 0, EINVAL},
      {"negative offset", &A, -1, 1, EINVAL},
      {"reserved offsets", &A, TQVTFile::kReservedLockOffset, 1, EINVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Handle->LockRange(c.Offset, c.Length), c.Error) << c.Name;
  // The list is sorted by offset and keeps neighbours apart: [9, 10) and [10, 15) touch but stay
  // two entries. The ranges granted to B are not in it.
  EXPECT_EQ(A.HeldRanges(), (std::vector<TQVTByteRange>{{9, 1}, {10, 5}}));
}

TEST_F(LockTest, UnlockMustNameExactlyAHeldRange) {
  ASSERT_EQ(A.LockRange(10, 5), 0);
  // A range is released only through the handle that holds it and with its exact offset and
  // length; [10, 11) and [10, 16) are both refused against [10, 15).
  struct Case {
    const char* Name;
    TQVTFile* Handle;
    int64_t Offset;
    int64_t Length;
  } refused[] = {
      {"never locked", &A, 50, 1},
      {"part of it", &A, 10, 1},
      {"more than it", &A, 10, 6},
      {"held by another handle", &B, 10, 5},
  };
  for (const auto& c : refused)
    EXPECT_EQ(c.Handle->UnlockRange(c.Offset, c.Length), ENOLCK) << c.Name;
  EXPECT_EQ(B.LockRange(10, 1), EAGAIN);  // still held after all of them
  EXPECT_EQ(A.UnlockRange(10, 5), 0);
  EXPECT_EQ(A.UnlockRange(10, 5), ENOLCK);
  EXPECT_EQ(B.LockRange(10, 5), 0);
}

TEST_F(LockTest, ALockOfOneRangeSurvivesTheUnlockOfItsNeighbour) {
  // The system merges adjacent ranges of one handle; unlocking one of them
  // must leave the other in force.
  ASSERT_EQ(A.LockRange(10, 1), 0);
  ASSERT_EQ(A.LockRange(11, 1), 0);
  ASSERT_EQ(A.UnlockRange(10, 1), 0);
  EXPECT_EQ(B.LockRange(11, 1), EAGAIN);
  EXPECT_EQ(B.LockRange(10, 1), 0);
}

TEST_F(LockTest, ReadOnlyHandlesLockExclusivelyToo) {
  TQVTFile other;
  ASSERT_EQ(other.Open(Path("db"), kRO, kDenyNone), 0);
  // System record locks grant a write lock only to a descriptor open for writing, and read locks
  // do not exclude each other. Two read-only handles are therefore the hard case, and the next
  // lines check that they still shut each other out.
  ASSERT_EQ(ReadOnly.LockRange(20, 2), 0);
  EXPECT_EQ(other.LockRange(21, 1), EAGAIN);  // read-only against read-only
  EXPECT_EQ(A.LockRange(20, 1), EAGAIN);      // read-write against read-only
  EXPECT_EQ(ReadOnly.LockRange(20, 2), EAGAIN);
  bool locked = false;
  ASSERT_EQ(other.TestRange(20, 1, &locked), 0);
  EXPECT_TRUE(locked);
  ASSERT_EQ(ReadOnly.UnlockRange(20, 2), 0);
  EXPECT_EQ(other.LockRange(21, 1), 0);
  EXPECT_EQ(ReadOnly.LockRange(21, 1), EAGAIN);  // a refused try leaves nothing behind
  EXPECT_EQ(ReadOnly.HeldRanges().size(), 0u);
  EXPECT_EQ(ReadOnly.LockRange(20, 1), 0);
}

TEST_F(LockTest, TestingARangeLeavesEveryLockAsItWas) {
  ASSERT_EQ(A.LockRange(10, 1), 0);  // for one session of A
  ASSERT_EQ(A.LockRange(12, 1), 0);  // for another session of A
  ASSERT_EQ(B.LockRange(30, 1), 0);
  // Locked is true for a lock of the asking handle itself as well as of others, although a plain
  // system query does not report the asker's own locks. A's [8, 16) covers the held bytes 10 and
  // 12; byte 11 between them is free.
  struct Case {
    TQVTFile* Handle;
    int64_t Offset;
    int64_t Length;
    bool Locked;
  } cases[] = {
      {&A, 10, 1, true},        {&A, 8, 8, true},           {&A, 11, 1, false}, {&A, 30, 1, true},
      {&B, 10, 1, true},        {&B, 5, 10, true},          {&B, 30, 1, true},  {&B, 31, 5, false},
      {&ReadOnly, 12, 1, true}, {&ReadOnly, 40, 60, false},
  };
  // The second round would give other answers if a test in the first had taken or dropped a lock.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      // Starts as the opposite of the expected answer, so a result left unset fails the check.
      bool locked = !c.Locked;
      EXPECT_EQ(c.Handle->TestRange(c.Offset, c.Length, &locked), 0);
      EXPECT_EQ(locked, c.Locked) << c.Offset << "+" << c.Length;
    }
  }
  // Every lock is still in force and still owned as before.
  EXPECT_EQ(B.LockRange(10, 1), EAGAIN);
  EXPECT_EQ(B.LockRange(12, 1), EAGAIN);
  EXPECT_EQ(A.LockRange(30, 1), EAGAIN);
  EXPECT_EQ(A.HeldRanges(), (std::vector<TQVTByteRange>{{10, 1}, {12, 1}}));
  EXPECT_EQ(A.LockRange(11, 1), 0);  // the free byte was not left locked by a test
  EXPECT_EQ(B.LockRange(31, 5), 0);
}

TEST_F(LockTest, ClosingAHandleEndsOnlyItsOwnLocks) {
  ASSERT_EQ(A.LockRange(10, 1), 0);
  ASSERT_EQ(B.LockRange(20, 1), 0);
  {
    // Classic POSIX record locks of a process vanish when it closes any descriptor of the file.
    // The locks of A and B must not behave that way, so this handle closes before B finds byte 10
    // still taken.
    TQVTFile passer;  // another handle of the file opened and closed meanwhile
    ASSERT_EQ(passer.Open(Path("db"), kRO, kDenyNone), 0);
  }
  EXPECT_EQ(B.LockRange(10, 1), EAGAIN);
  A.Close();
  EXPECT_EQ(B.LockRange(10, 1), 0);
  EXPECT_EQ(ReadOnly.LockRange(20, 1), EAGAIN);
}

TEST_F(LockTest, LocksAcrossProcesses) {
  const std::string path = Path("db");
  ASSERT_EQ(A.LockRange(10, 2), 0);
  // The other process is refused what we hold, sees it, and can lock the rest.
  EXPECT_EQ(RunInChild([&] {
              TQVTFile file;
              // The values 10 to 13 tell which step failed. The parent holds [10, 12), so byte 11
              // is the last one refused and byte 12 the first one free.
              if (file.Open(path, kRW, kDenyNone) != 0) return 10;
              bool locked = false;
              if (file.TestRange(11, 1, &locked) != 0 || !locked) return 11;
              if (file.LockRange(11, 1) != EAGAIN) return 12;
              if (file.TestRange(12, 1, &locked) != 0 || locked) return 13;
              return file.LockRange(12, 1);
            }),
            0);
  // And we are refused what the other process holds.
  ChildProcess child([&] {
    // Static, so that the lock outlives the lambda and is still held while the parent tries.
    static TQVTFile file;
    if (file.Open(path, kRO, kDenyNone) != 0) return 20;
    return file.LockRange(40, 1);
  });
  ASSERT_EQ(child.Ready(), 0);
  EXPECT_EQ(B.LockRange(40, 1), EAGAIN);
  bool locked = false;
  ASSERT_EQ(B.TestRange(40, 1, &locked), 0);
  EXPECT_TRUE(locked);
  // The child's end closes its handle and with it the lock, which is why the same LockRange now
  // succeeds.
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(B.LockRange(40, 1), 0);
}

}  // namespace
}  // namespace qvt
