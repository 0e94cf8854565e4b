/*
 * Creates temporary files and ties each one's life to an owning object. Both public ways of
 * creating a file go through one exclusive-create helper; they differ in whether the handle stays
 * open and who removes the file. An open handle marks ownership: closing removes the file, while
 * moving or releasing passes that duty on.
 */
#include "platform/os/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/os/settings.h"

namespace qvt {
namespace {

// Creates the file exclusively from the template; returns the handle or -1.
int CreateExclusive(const std::string& prefix, const std::string& directory, std::string* name) {
  std::string dir = directory.empty() ? TemporaryDirectory() : directory;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string path = (dir == "/" ? dir : dir + "/") + prefix + "XXXXXX";
  // mkostemp writes the final name over the X characters, so it needs a writable copy ending in
  // zero.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600, so an existing name
  // or a symbolic link in its place is never used.
  int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  *name = std::string(buffer.data());
  return fd;
}

}  // namespace

std::string TemporaryDirectory() {
  std::string dir = Settings().TempDirectory;
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && env[0] != '\0') dir = env;
  }
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

TQVTTempFile::~TQVTTempFile() { Close(); }

TQVTTempFile::TQVTTempFile(TQVTTempFile&& Other) noexcept
    : FHandle(std::exchange(Other.FHandle, -1)), FFileName(std::move(Other.FFileName)) {
  // A moved-from string has no specified content, so it is cleared; the handle of -1 keeps the
  // other destructor from touching the file.
  Other.FFileName.clear();
}

TQVTTempFile& TQVTTempFile::operator=(TQVTTempFile&& Other) noexcept {
  if (this != &Other) {
    // The file held so far is closed and removed first; overwriting the handle would leak both.
    Close();
    FHandle = std::exchange(Other.FHandle, -1);
    FFileName = std::move(Other.FFileName);
    Other.FFileName.clear();
  }
  return *this;
}

int TQVTTempFile::Create(const std::string& Prefix, const std::string& Directory) {
  if (IsOpen()) return EBUSY;
  std::string name;
  int fd = CreateExclusive(Prefix, Directory, &name);
  // 0 means success to the caller, so a failure must never return it.
  if (fd < 0) return errno != 0 ? errno : EIO;
  FHandle = fd;
  FFileName = std::move(name);
  return 0;
}

void TQVTTempFile::Close() {
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
    ::unlink(FFileName.c_str());
  }
  // Cleared last, because unlink above still needs the name.
  FFileName.clear();
}

int TQVTTempFile::Release() {
  // With the handle at -1 a later Close or the destructor leaves the file alone.
  int fd = std::exchange(FHandle, -1);
  FFileName.clear();
  return fd;
}

std::string MakeUniqueTempFileName(const std::string& Prefix, const std::string& Directory) {
  std::string name;
  int fd = CreateExclusive(Prefix, Directory, &name);
  if (fd < 0) return std::string();
  ::close(fd);
  return name;
}

}  // namespace qvt
