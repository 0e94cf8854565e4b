// Fuzz target for reading and rewriting internal files from arbitrary pages.
//
// The input is taken as a page size (first byte) followed by the images of
// the pages of a small database kept in a page manager over memory. The
// target reads a transacted file at every page, loads the system directory at
// page 2 and a table list at page 1, rewrites a file in a session and deletes
// one, rolling every change back. It traps when a pin is left behind, when a
// successful rewrite does not read back as written, or when anything other
// than an engine error escapes (a crash, a hang or an over-allocation is
// reported by the fuzzer itself).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/file/system_directory.h"
#include "engine/file/table_list_file.h"
#include "engine/file/transacted_internal_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/os/settings.h"
#include "testing/map_page_manager.h"

namespace {

using qvt::fuzz::Require;
using qvt::fuzz::Try;

class TFuzzPageManager : public qvt::testing::TQVTMapPageManager {
 public:
  using TQVTMapPageManager::TQVTMapPageManager;
  int32_t GetPageCount() override { return NextNumber; }
};

constexpr int32_t kSession = 1;

void Exercise(TFuzzPageManager& pm, int32_t pageCount, uint16_t type, int32_t start,
              const uint8_t* extra, size_t extraSize) {
  qvt::TQVTInternalDBTransactedAccessFile file(&pm, type);
  file.OpenFile(start);
  Try([&] {
    const int32_t size = file.GetSize(kSession);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    file.ReadFile(kSession, out.data(), size, true);
  });
  Require(pm.PinnedPageCount() == 0);

  // A rewrite over whatever chain is there: when it succeeds it reads back.
  const std::vector<uint8_t> data(extra, extra + extraSize);
  const qvt::TQVTCompressionAlgorithm algorithm =
      extraSize > 0 ? static_cast<qvt::TQVTCompressionAlgorithm>(extra[0] % 3) : qvt::acaNone;
  bool written = false;
  Try([&] {
    file.WriteFile(kSession, data.data(), static_cast<int32_t>(data.size()), algorithm, 6);
    written = true;
  });
  Require(pm.PinnedPageCount() == 0);
  if (written) {
    std::vector<uint8_t> back(data.size());
    bool read = false;
    Try([&] {
      file.ReadFile(kSession, back.data(), static_cast<int32_t>(back.size()), false);
      read = true;
    });
    Require(read && back == data);
  }
  Try([&] { file.DeleteFile(kSession); });
  Require(pm.PinnedPageCount() == 0);
  pm.CancelChanges(kSession);
  (void)pageCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qvt::Settings().MaxInternalFileSize = 1 << 20;
  qvt::Settings().PageCacheCapacity = 8;
  const uint16_t pageSize = static_cast<uint16_t>(48 + data[0] % 80);  // 48 to 127
  ++data;
  --size;
  const size_t pageCount = std::min<size_t>(size / pageSize, 64);
  if (pageCount == 0) return 0;

  TFuzzPageManager pm(pageSize);
  for (size_t n = 0; n < pageCount; ++n) {
    pm.SeedPage(static_cast<int32_t>(n), 0, 0);
    std::memcpy(pm.Images[static_cast<int32_t>(n)].data(), data + n * pageSize, pageSize);
  }
  const uint8_t* extra = data + pageCount * pageSize;
  const size_t extraSize = std::min<size_t>(size - pageCount * pageSize, 4096);

  for (size_t n = 0; n < pageCount; ++n) {
    const uint8_t* page = pm.Images[static_cast<int32_t>(n)].data();
    const uint16_t type = qvt::GetPageType(page);
    Exercise(pm, static_cast<int32_t>(pageCount), type, static_cast<int32_t>(n), extra, extraSize);
  }

  Try([&] {
    qvt::TQVTSystemDirectory directory(&pm);
    directory.LoadDirectory();
    (void)directory.GetFileFirstPageNo(qvt::dbftTablesList);
  });
  Require(pm.PinnedPageCount() == 0);
  Try([&] {
    qvt::TQVTTableListFile list(&pm);
    list.OpenFile(1);
    std::vector<std::string> names;
    list.GetTablesList(names);
    for (const std::string& name : names) Require(name.size() <= 255);
  });
  Require(pm.PinnedPageCount() == 0);
  pm.CancelChanges(qvt::kSystemSessionID);
  return 0;
}
