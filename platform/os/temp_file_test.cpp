/*
 * Tests temporary files against the real file system: mode, naming, removal, transfer of ownership
 * and choice of directory. The fixture gives each test a directory of its own and makes it the
 * configured temporary directory, so default calls create their files there. Settings and
 * environment are process-wide and are restored afterwards.
 */
#include "platform/os/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/os/settings.h"

namespace qvt {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so even a symbolic link to nothing counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// A private directory for the files of one test, removed afterwards.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to the literal, because mkdtemp writes the final name into
    // it.
    char pattern[] = "/tmp/qvt_tempfile_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    saved_ = Settings().TempDirectory;
    Settings().TempDirectory = dir_;
  }
  void TearDown() override {
    Settings().TempDirectory = saved_;
    if (DIR* d = ::opendir(dir_.c_str())) {
      // rmdir only removes an empty directory, so the entries go first. unlink is enough because
      // the tests create plain files only.
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") ::unlink((dir_ + "/" + n).c_str());
      }
      ::closedir(d);
    }
    ::rmdir(dir_.c_str());
  }
  int FilesInDir() {
    int n = 0;
    // Names starting with a dot are not counted, which leaves out "." and "..". A directory that
    // cannot be opened counts as 0.
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
      ::closedir(d);
    }
    return n;
  }

  std::string dir_;
  std::string saved_;
};

TEST_F(TempFileTest, CreatesAPrivateFileThatIsRemovedWhenClosed) {
  std::string name;
  {
    TQVTTempFile file;
    ASSERT_EQ(file.Create(), 0);
    ASSERT_TRUE(file.IsOpen());
    name = file.FileName();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind(dir_ + "/QVT", 0), 0u) << name;
    // One slash, three letters of "QVT" and six characters in place of the X's.
    EXPECT_EQ(name.size(), dir_.size() + 1 + 3 + 6);
    struct stat st;
    ASSERT_EQ(::fstat(file.Handle(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(::fcntl(file.Handle(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::write(file.Handle(), "abc", 3), 3);
    EXPECT_TRUE(Exists(name));
    // The refused call must leave the first file owned, so that the end of the block still removes
    // it.
    EXPECT_EQ(file.Create(), EBUSY);  // one file per object
  }
  // No Close was called, so this shows the destructor removing the file.
  EXPECT_FALSE(Exists(name));
  EXPECT_EQ(FilesInDir(), 0);
}

TEST_F(TempFileTest, NamesAreUniqueAndOwnershipMoves) {
  std::set<std::string> names;
  // All twenty stay open together, so each name has to differ from those that already exist.
  TQVTTempFile files[20];
  for (auto& f : files) {
    ASSERT_EQ(f.Create("QVT"), 0);
    names.insert(f.FileName());
  }
  EXPECT_EQ(names.size(), 20u);
  TQVTTempFile moved = std::move(files[0]);
  EXPECT_FALSE(files[0].IsOpen());
  files[0].Close();  // the moved-from object removes nothing
  EXPECT_TRUE(Exists(moved.FileName()));
  std::string name = moved.FileName();
  moved.Close();
  EXPECT_FALSE(Exists(name));

  TQVTTempFile released;
  ASSERT_EQ(released.Create(), 0);
  name = released.FileName();
  int fd = released.Release();
  // Close on the emptied object must not remove the file, although the object created it.
  released.Close();
  EXPECT_TRUE(Exists(name));  // now the caller's
  ::close(fd);
  ::unlink(name.c_str());
}

TEST_F(TempFileTest, UniqueNameReservesAnEmptyFile) {
  std::string a = MakeUniqueTempFileName();
  // The first file still exists at this point, which is what keeps the second name different.
  std::string b = MakeUniqueTempFileName();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  struct stat st;
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
}

TEST_F(TempFileTest, MissingDirectoryFails) {
  TQVTTempFile file;
  EXPECT_EQ(file.Create("QVT", dir_ + "/missing"), ENOENT);
  EXPECT_FALSE(file.IsOpen());
  // Cleared first, so that the ENOENT seen below comes from this call and not from the one above.
  errno = 0;
  EXPECT_EQ(MakeUniqueTempFileName("QVT", dir_ + "/missing"), "");
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(TempFileTest, DirectoryComesFromSettingsThenEnvironment) {
  const char* old = std::getenv("TMPDIR");
  // Copied, because later setenv calls may invalidate the pointer getenv returned.
  std::string oldValue = old ? old : "";
  struct Case {
    const char* setting;
    const char* env;  // nullptr = unset
    const char* expected;
  };
  // The setting wins over the environment, an empty variable counts as unset, and a trailing slash
  // goes except in "/". The directories need not exist, since only the name is worked out.
  for (Case c : {Case{"/var/qvt/", "/envdir", "/var/qvt"}, Case{"", "/envdir/", "/envdir"},
                 Case{"", "", "/tmp"}, Case{"", nullptr, "/tmp"}, Case{"/", nullptr, "/"}}) {
    Settings().TempDirectory = c.setting;
    if (c.env)
      ::setenv("TMPDIR", c.env, 1);
    else
      ::unsetenv("TMPDIR");
    EXPECT_EQ(TemporaryDirectory(), c.expected) << c.setting << " " << (c.env ? c.env : "-");
  }
  // TearDown restores the setting but not the environment, so the variable is put back here, or
  // removed if it was not set before.
  if (old)
    ::setenv("TMPDIR", oldValue.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qvt
