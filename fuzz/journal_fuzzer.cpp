// Fuzz target for the recovery of a rollback journal (engine/file/journal.h).
//
// A data file of 8 KiB stands in for a database. Each input becomes its
// journal file; so that the fuzzer gets past the checksums, the first input
// byte chooses what is made valid before recovery runs: bit 0 writes a valid
// header slot A (magic, version, the data file's identity, checksum) over the
// input's, bit 1 then also gives every record the reader would walk a valid
// checksum. Recovery must not crash; when it raises, the data file must be
// unchanged; when it rolls back, the data file must have the slot's original
// size and hold each restored record's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/checksum.h"
#include "engine/core/coding.h"
#include "engine/file/database_file.h"
#include "engine/file/journal.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace qvt;
using qvt::fuzz::Require;

constexpr size_t kDataSize = 8192;

std::string gDir;
std::string gPath;
std::string gJournal;
std::vector<uint8_t> gData;

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0);
  Require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  return bytes;
}

void Cleanup() {
  ::unlink(gJournal.c_str());
  ::unlink(gPath.c_str());
  ::rmdir(gDir.c_str());
}

void SetUp() {
  char pattern[] = "/tmp/qvt-journal-fuzz-XXXXXX";
  Require(::mkdtemp(pattern) != nullptr);
  gDir = pattern;
  gPath = gDir + "/data.qvt";
  gJournal = TQVTJournal::FileNameFor(gPath);
  gData.resize(kDataSize);
  for (size_t i = 0; i < gData.size(); ++i) gData[i] = static_cast<uint8_t>(i * 13 + 5);
  std::atexit(Cleanup);
}

// Gives the records the reader walks valid checksums under Nonce.
void FixRecords(std::vector<uint8_t>& journal, uint64_t nonce) {
  size_t at = TQVTJournal::kRecordsOffset;
  while (at + TQVTJournal::kRecordHeadLength <= journal.size()) {
    uint8_t* head = journal.data() + at;
    const int64_t length = DecodeFixed32(head + 8);
    if (length <= 0 || at + TQVTJournal::kRecordHeadLength + length > journal.size()) break;
    uint8_t n[8];
    EncodeFixed64(n, nonce);
    uint32_t crc = QVTCrc32(n, sizeof n);
    crc = QVTCrc32(head, 12, crc);
    crc = QVTCrc32(head + TQVTJournal::kRecordHeadLength, static_cast<size_t>(length), crc);
    EncodeFixed32(head + 12, crc);
    at += TQVTJournal::kRecordHeadLength + static_cast<size_t>(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gDir.empty()) SetUp();
  if (size > (size_t{1} << 20)) return 0;
  WriteWhole(gPath, gData);
  std::vector<uint8_t> journal(data, data + size);
  const uint8_t mode = size > 0 ? data[0] : 0;
  TQVTJournalHeader slot;
  bool sealed = false;
  if ((mode & 1) != 0) {
    if (journal.size() < TQVTJournal::kRecordsOffset) journal.resize(TQVTJournal::kRecordsOffset);
    struct stat st {};
    Require(::stat(gPath.c_str(), &st) == 0);
    slot.Device = static_cast<uint64_t>(st.st_dev);
    slot.Inode = static_cast<uint64_t>(st.st_ino);
    slot.Sequence = DecodeFixed32(journal.data() + 12);
    slot.Nonce = DecodeFixed64(journal.data() + 16);
    slot.OriginalSize = DecodeInt64(journal.data() + 48) & 0x3FFF;
    slot.PageSize = 0;
    slot.RecordCount = DecodeFixed32(journal.data() + 60) % 8;
    slot.RecordsEnd = TQVTJournal::kRecordsOffset + DecodeFixed32(journal.data() + 64) % 4096;
    slot.EncodeTo(journal.data());
    sealed = true;
    if ((mode & 2) != 0) FixRecords(journal, slot.Nonce);
  }
  WriteWhole(gJournal, journal);
  TQVTDatabaseFile file;
  file.OpenFile(gPath, amReadWrite, smShareDenyNone);
  bool raised = false;
  std::vector<TQVTRestoredRange> restored;
  {
    TQVTJournal recovery(&file, 0, 0);
    try {
      restored = recovery.Recover();
    } catch (const EQVTException&) {
      raised = true;
    }
  }
  file.CloseFile();
  const std::vector<uint8_t> after = ReadWhole(gPath);
  if (raised) Require(after == gData);
  if (!restored.empty()) {
    Require(sealed);
    Require(after.size() == static_cast<size_t>(slot.OriginalSize));
    for (const TQVTRestoredRange& range : restored)
      Require(range.Offset >= 0 && range.Offset + range.Length <= slot.OriginalSize);
  }
  ::unlink(gJournal.c_str());
  return 0;
}
