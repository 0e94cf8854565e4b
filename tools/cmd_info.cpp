/*
 * Scans a database file once and prints its header, a count of pages by type, a free space summary
 * and then the internal files. ReadFileInfo does the scan under the header lock and returns plain
 * data in a TFileInfo; its file object and lock are gone before Print writes anything, so a file
 * that fails the scan produces an error and no partial report. TInfoCommand::Run fixes the order:
 * path check, scan, password if the header says encrypted, then Print and PrintInternalFiles,
 * which gets the file by path again.
 */
#include "tools/cmd_info.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/file/crypto_algorithm.h"
#include "engine/file/database_file.h"
#include "engine/file/db_header.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/free_space_map.h"
#include "engine/pages/page_header.h"
#include "platform/os/settings.h"
#include "tools/command_line.h"
#include "tools/database_path.h"
#include "tools/info_internal_files.h"
#include "tools/password_option.h"

namespace qvt::tools {
namespace {

// Pages are read in runs of about this many bytes.
constexpr int64_t kChunkBytes = int64_t{1} << 20;

// Result of one scan. It holds values and no reference to the file, so it stays usable after
// ReadFileInfo has closed up. The ordered map makes Print list page types by ascending type
// number.
struct TFileInfo {
  int64_t Base = 0;
  TQVTHeaderArea Area;
  std::map<uint16_t, int64_t> PageTypes;
  int64_t PFSPages = 0;
  int64_t EAMPages = 0;
  int64_t PagesInUse = 0;  // PFS bits set for pages of the file, map pages included
};

// Releases the header lock byte of the file on every path.
class TLockGuard {
 public:
  // Takes over a lock the caller already holds; nothing is locked here. The file is kept by
  // reference, so it must be declared before the guard and outlive it.
  TLockGuard(TQVTDatabaseFile& File, int64_t Offset) : FFile(File), FOffset(Offset) {}
  // May run while an exception from the scan is unwinding the stack. A second exception leaving a
  // destructor would end the process, so a failed unlock is dropped.
  ~TLockGuard() {
    try {
      FFile.UnlockByte(FOffset, 1);
    } catch (...) {
    }
  }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TQVTDatabaseFile& FFile;
  int64_t FOffset;
};

// Each step clears the lowest set bit, so the loop runs once per set bit: 7 becomes 6, then 4,
// then 0, which gives 3.
int CountBits(uint8_t byte) {
  int count = 0;
  for (; byte != 0; byte &= static_cast<uint8_t>(byte - 1)) ++count;
  return count;
}

// Throws on an unavailable lock, a bad header or a map page of the wrong type; a TFileInfo is
// returned just for a complete scan.
TFileInfo ReadFileInfo(const std::string& FileName) {
  TFileInfo info;
  TQVTDatabaseFile file;
  file.OpenFile(FileName, amReadOnly, smShareDenyNone);
  // Without a signature the header is still read, from position 0, so that the checks that follow
  // can reject the file with a message quoting the bytes found there.
  if (!file.FindSignature(info.Base)) info.Base = 0;
  const int64_t lockAt = info.Base + kOffsetToDBHeaderByte;
  if (!TQVTDiskPageManager::TryLockWithRetries([&] { return file.LockByte(lockAt, 1); },
                                               Settings().HeaderLock))
    QVTRaise(kQVTErrOpenLocked, "Database is locked");
  // Created once the lock is held, so a failed attempt above unlocks nothing. Being declared after
  // file, it is destroyed first and unlocks through a live object.
  TLockGuard unlock(file, lockAt);

  uint8_t area[TQVTHeaderArea::kEncodedLength] = {};
  file.ReadBuffer(area, sizeof area, info.Base, kQVTErrReadDBHeader);
  info.Area = TQVTHeaderArea::DecodeFrom(area);
  // Must come before the header fields are used: PageSize is a divisor and sizes the buffer below,
  // and TotalPageCount bounds the loop.
  CheckHeaderArea(info.Area, file.GetSize(), info.Base);

  const TQVTDBHeader& header = info.Area.DBHeader;
  const int32_t pageSize = header.PageSize;
  const int64_t total = header.TotalPageCount;
  const TQVTFreeSpaceGeometry map = TQVTFreeSpaceGeometry::For(pageSize, header.PageCountInExtent);
  const int64_t firstPage = info.Base + kOffsetToFirstPage;
  // With 4096-byte pages a run is 1048576 / 4096 = 256 pages. The lower bound of 1 keeps the loop
  // advancing if a page were larger than a whole run.
  const int64_t pagesPerChunk = std::max<int64_t>(1, kChunkBytes / pageSize);
  std::vector<uint8_t> chunk(static_cast<size_t>(pagesPerChunk * pageSize));
  for (int64_t start = 0; start < total; start += pagesPerChunk) {
    // The last run may be shorter: 300 pages are read as 256 and then 44.
    const int64_t count = std::min(pagesPerChunk, total - start);
    file.ReadBuffer(chunk.data(), count * pageSize, firstPage + start * pageSize,
                    kQVTErrReadDBHeader);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t n = start + i;
      const uint8_t* page = chunk.data() + i * pageSize;
      const uint16_t type = GetPageType(page);
      ++info.PageTypes[type];
      // Map pages are recognised by their page number, not by their type. The stored type must
      // then agree, or the scan ends with an error instead of counting bits from a page that is no
      // map.
      if (map.IsPFSPage(n)) {
        CheckPageType(type, ptPFS, kQVTErrFSMUsagePageType);
        ++info.PFSPages;
        // Bits of pages beyond the end of the file describe no page.
        const int64_t described = std::min<int64_t>(map.PFSPagesAddressed, total - n);
        const uint8_t* bits = page + kPageHeaderSize;
        // Whole bytes first, then the bits left over, lowest bit first. For 13 described pages
        // this counts byte 0 and then bits 8 to 12.
        for (int64_t b = 0; b < described / 8; ++b) info.PagesInUse += CountBits(bits[b]);
        for (int64_t b = described / 8 * 8; b < described; ++b)
          info.PagesInUse += bits[b / 8] >> (b % 8) & 1;
      } else if (map.IsEAMPage(n)) {
        CheckPageType(type, ptEAM, kQVTErrFSMUsagePageType);
        ++info.EAMPages;
      }
    }
  }
  return info;
}

// A type number above the known range is shown as a number, so one odd page does not stop the
// report.
std::string TypeName(uint16_t Type) {
  if (Type <= kMaxPageType) return PageTypeName(Type);
  return "unknown type " + std::to_string(Type);
}

// The leading digits are literals, so they have to be kept in step with the two constants.
std::string WriteChangesStateText(uint8_t State) {
  if (State == kWriteChangesIdle) return "2 (consistent)";
  if (State == kWriteChangesInProgress) return "1 (a commit was interrupted)";
  return std::to_string(State) + " (unknown)";
}

// The width applies to the label alone, since setw lasts for one output. A 9-character label gets
// 13 spaces.
void Line(std::ostream& out, const std::string& Label, const std::string& Value) {
  // Labels longer than the column still keep a space before their value.
  out << "  " << std::left << std::setw(22) << Label << (Label.size() >= 22 ? " " : "") << Value
      << "\n";
}

void Print(std::ostream& out, const std::string& FileName, const TFileInfo& info) {
  const TQVTDBHeader& h = info.Area.DBHeader;
  std::ostringstream version;
  version << h.Version;
  out << "file " << FileName << "\n";
  Line(out, "signature", std::string(h.Signature, sizeof h.Signature));
  Line(out, "base offset", std::to_string(info.Base));
  Line(out, "version", version.str());
  Line(out, "page size", std::to_string(h.PageSize) + " bytes");
  Line(out, "extent size", std::to_string(h.PageCountInExtent) + " pages");
  Line(out, "total pages", std::to_string(h.TotalPageCount));
  Line(out, "last used page", std::to_string(h.LastUsedPageNo));
  Line(out, "state", std::to_string(h.State));
  Line(out, "write-changes state", WriteChangesStateText(h.WriteChangesState));
  Line(out, "repair needed", IsRepairNeeded(h) ? "yes" : "no");
  Line(out, "encrypted",
       h.IsEncrypted() ? "yes (" + CryptoAlgorithmName(info.Area.CryptoHeader.CryptoAlgorithm) + ")"
                       : "no");
  Line(out, "last object id", std::to_string(info.Area.LastObjectID.Value));
  out << "page types\n";
  if (info.PageTypes.empty()) Line(out, "(no pages)", "");
  for (const auto& [type, count] : info.PageTypes) Line(out, TypeName(type), std::to_string(count));
  out << "free space map\n";
  Line(out, "pages in use", std::to_string(info.PagesInUse));
  // Works as a plain difference because the scan ignored bits past the last page; 6 pages with 3
  // in use leave 3 free.
  Line(out, "free pages", std::to_string(h.TotalPageCount - info.PagesInUse));
  Line(out, "PFS pages", std::to_string(info.PFSPages));
  Line(out, "EAM pages", std::to_string(info.EAMPages));
}

class TInfoCommand : public TQvtCommand {
 public:
  TInfoCommand()
      : TQvtCommand("info", "show the header, page types, free space map and internal files") {
    FLine.AddPositional("FILE", file, "the database file");
    password.Declare(FLine);
  }

 protected:
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string file;
  TPasswordOption password;
};

}  // namespace

int TInfoCommand::Run(std::ostream& out, std::ostream& err) {
  if (const std::string problem = DatabasePathProblem(file); !problem.empty()) {
    err << "qvt info: " << file << ": " << problem << "\n";
    return kExitFailure;
  }
  TFileInfo info;
  try {
    info = ReadFileInfo(file);
  } catch (const EQVTException& e) {
    err << "qvt info: " << file << ": " << e.what() << "\n";
    return kExitFailure;
  }
  // Only an encrypted file asks for its password, before anything is shown.
  const bool encrypted = info.Area.DBHeader.IsEncrypted();
  // Stays empty for an unencrypted file and is passed on together with the flag that says so.
  TQVTSecureString secret;
  if (encrypted) {
    std::string problem;
    if (!password.Resolve(secret, problem)) {
      err << "qvt info: " << problem << "\n";
      return kExitFailure;
    }
    // An empty password counts as a wrong command line and gives the usage exit code, while a
    // password that cannot be obtained is a failure.
    if (problem = password.EmptyProblem(secret); !problem.empty()) return Usage(err, problem);
  }
  // Output starts here, so a problem with the internal files shows up after the header report,
  // through the exit code of the next call.
  Print(out, file, info);
  return PrintInternalFiles(file, secret, encrypted, out, err);
}

std::unique_ptr<TQvtCommand> MakeInfoCommand() { return std::make_unique<TInfoCommand>(); }

int RunInfo(const CommandArgs& args, std::ostream& out, std::ostream& err) {
  return TInfoCommand().Execute(args, out, err);
}

}  // namespace qvt::tools
