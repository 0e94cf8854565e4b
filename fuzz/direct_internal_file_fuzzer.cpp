// Fuzz target for the internal files read straight from a database file: the
// direct-access files (active sessions list, table locks files) and the
// system files opened from the system directory.
//
// A small database (128-byte pages, 20 connections) is created once. Each
// input replaces the pages after the free space map (page 2 on; pages that
// the input does not reach keep their bytes) and the file is opened again.
// The target then opens the system files, opens a direct-access file at
// every page with that page's own type, reads it whole, asks for its locks
// and takes and gives back a byte, and connects and disconnects a session.
// It traps when a file that opening accepted cannot be read, written or
// locked in full, when a byte it took stays locked, when a session does not
// connect to a list that opened, or when anything other than an engine error
// escapes (a crash, a hang or an over-allocation is reported by the fuzzer
// itself).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file/direct_internal_file.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_files.h"
#include "engine/pages/page_header.h"
#include "fuzz/fuzz_support.h"
#include "platform/os/settings.h"

namespace {

using namespace qvt;
using qvt::fuzz::Require;
using qvt::fuzz::Try;

constexpr uint16_t kPageSize = 128;
constexpr size_t kPagesOffset = 380;  // page 0 follows the header area
constexpr int32_t kFirstFuzzedPage = 2;

std::string gDir;
std::string gPath;
std::vector<uint8_t> gTemplate;

void RemoveFiles() {
  ::unlink(gPath.c_str());
  ::rmdir(gDir.c_str());
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Require(fd >= 0);
  uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  return bytes;
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  Require(fd >= 0);
  Require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Opens a direct-access file of page PageNo's type there and uses it.
void ExerciseDirectFile(TQVTDiskPageManager& pm, int32_t PageNo) {
  uint8_t header[kPageHeaderSize];
  pm.ReadPageRegion(header, PageNo, 0, kPageHeaderSize);
  TQVTInternalDBDirectAccessFile file(&pm, GetPageType(header));
  bool opened = false;
  Try([&] {
    file.OpenFile(PageNo);
    opened = true;
  });
  if (!opened) return;
  // What opening accepted can be read, locked and written in full.
  const int32_t size = file.FileSize();
  Require(size >= 0 && file.FilePages().ItemCount >= 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  bool read = false;
  Try([&] {
    file.ReadBuffer(bytes.data(), size, 0);
    read = true;
  });
  Require(read);
  Require(!file.IsRegionLocked(0, size));
  if (size > 0) {
    const int32_t last = size - 1;
    Require(file.LockByte(last));
    Require(file.IsByteLocked(last));
    Require(file.UnlockByte(last));
    Require(!file.IsByteLocked(last));
  }
  bool written = false;
  Try([&] {
    file.WriteBuffer(bytes.data(), size, 0);
    written = true;
  });
  Require(written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Settings().SleepScalePercent = 0;
  Settings().HeaderLock = TQVTRetry{2, 1};
  Settings().ActiveSessionsLock = TQVTRetry{2, 1};
  Settings().MaxInternalFileSize = 1 << 20;
  const char* tmp = std::getenv("TMPDIR");
  gDir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/QVTfuzzXXXXXX";
  Require(::mkdtemp(gDir.data()) != nullptr);
  gPath = gDir + "/direct.qvt";
  std::atexit(RemoveFiles);
  CreateDatabaseFile(gPath, TQVTPassword{}, kPageSize, 4, 20);
  gTemplate = ReadWhole(gPath);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = gTemplate;
  const size_t from = kPagesOffset + kFirstFuzzedPage * kPageSize;
  if (from >= bytes.size()) return 0;
  std::memcpy(bytes.data() + from, data, std::min(size, bytes.size() - from));
  WriteWhole(gPath, bytes);

  TQVTDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = true;
  bool open = false;
  Try([&] {
    pm.OpenDatabase(gPath, TQVTPassword{}, readOnly, repair, false, multiUser);
    open = true;
  });
  if (!open) return 0;

  Try([&] {
    TQVTSystemFiles files = OpenSystemFiles(&pm);
    TQVTActiveSessionsFile& sessions = *files.ActiveSessionsFile;
    const int32_t id = sessions.MultiUserConnect();
    Require(id >= 0 && id < sessions.MaxSessionCount());
    Require(sessions.GetDBFileConnectionsCount() == 1);
    sessions.MultiUserDisconnect(id);
    Require(sessions.GetDBFileConnectionsCount() == 0);
    std::vector<std::string> names;
    files.TableListFile->GetTablesList(names);
    for (const std::string& name : names) Require(name.size() <= 255);
  });
  for (int32_t n = kFirstFuzzedPage; n < pm.GetPageCount(); ++n) ExerciseDirectFile(pm, n);
  Require(pm.PinnedPageCount() == 0);
  pm.CancelChanges(kSystemSessionID);
  pm.CloseDatabase();
  return 0;
}
