// Fuzz target for the consistency check of a table's storage.
//
// A small database with one complete table (testing/table_storage_builder.h:
// metadata, record pages, BLOB values, record page index, BLOB page index and
// two index trees) is built once. Each input is a list of patches of four
// bytes: page (one byte, counted from the first page after the system files),
// offset in the page (two bytes) and the byte to store there. The patched file
// is checked with CheckDatabase, which must report damage as problem lines:
// it may not raise, crash, hang or leave a page pinned.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/disk/table_trees_check.h"
#include "engine/file/database_check.h"
#include "engine/file/disk_page_manager.h"
#include "fuzz/fuzz_support.h"
#include "testing/table_storage_builder.h"

namespace {

using namespace qvt;

constexpr uint16_t kPageSize = 512;
// Pages 0 to 4 are the map and the system files of a new database.
constexpr int32_t kFirstTablePage = 5;

std::vector<uint8_t> ReadBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

struct TSample {
  std::string Directory;
  std::string Path;
  std::vector<uint8_t> Bytes;
  int32_t Pages = 0;
};

const TSample& Sample() {
  static TSample* sample = [] {
    auto* s = new TSample;
    char pattern[] = "/tmp/qvt_fuzz_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    s->Directory = pattern;
    s->Path = s->Directory + "/sample.qvt";
    testing::TQVTSampleOptions options;
    options.PageSize = kPageSize;
    options.RecordCount = 120;
    testing::BuildSampleDatabase(s->Path, options);
    s->Bytes = ReadBytes(s->Path);
    s->Pages = static_cast<int32_t>((s->Bytes.size() - 380) / kPageSize);
    return s;
  }();
  return *sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TSample& sample = Sample();
  std::vector<uint8_t> bytes = sample.Bytes;
  const int32_t tablePages = sample.Pages - kFirstTablePage;
  if (tablePages <= 0) return 0;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const int32_t page = kFirstTablePage + data[i] % tablePages;
    const size_t offset = DecodeFixed16(data + i + 1) % kPageSize;
    bytes[380 + static_cast<size_t>(page) * kPageSize + offset] = data[i + 3];
  }
  const std::string path = sample.Directory + "/input.qvt";
  WriteBytes(path, bytes);
  fuzz::Try([&] {
    TQVTDiskPageManager pm;
    bool readOnly = true, repair = false, multiUser = false;
    pm.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
    const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pm, repair);
    fuzz::Require(pm.PinnedPageCount() == 0);
    fuzz::Require(!report.Problems.empty() || report.TableChecks.size() == 1);
    pm.CloseDatabase();
  });
  return 0;
}
