/*
 * Checks the structure of a database file and gathers what it finds in a report instead of
 * stopping at the first fault. It reads the page headers and the free space map, follows the
 * chains of the system and table files, lets a callback check table storage, and finally compares
 * the pages reached with the pages marked in use. The stages share arrays indexed by page number,
 * and later stages depend on what earlier ones filled in, so their order matters.
 */
#include "engine/file/database_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/format.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/free_space_map.h"
#include "engine/file/internal_file.h"
#include "engine/file/system_directory.h"
#include "engine/file/table_list_file.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/text/name_compare.h"

namespace qvt {
namespace {

// Falls back to the unformatted text when formatting yields no value, so a finding is still
// reported.
std::string Text(std::string_view Format, std::initializer_list<FormatArg> Args) {
  return FormatMessage(Format, Args).value_or(std::string(Format));
}

// A damaged page can hold any type number, so the exception for an unknown one is turned into text
// here; otherwise it would end the whole check.
std::string TypeName(uint16_t Type) {
  try {
    return PageTypeName(Type);
  } catch (const EQVTException&) {
    return Text("unknown type %d", {Type});
  }
}

// Holds the state of one check run. A page is owned either by a walked file chain (FOwner) or by
// table storage (FTableOwner), not both, because the chains are walked first and Claim refuses
// pages they own. The class is its own TQVTPageClaims, handed to the table callback.
class TChecker : private TQVTPageClaims {
 public:
  TChecker(TQVTDiskPageManager* PageManager, const TQVTTableStorageChecker& CheckTable,
           TQVTDatabaseCheckReport& Report)
      : FPM(PageManager), FCheckTable(CheckTable), FReport(Report) {}

  void Run(bool RepairNeeded) {
    // The page count is read once; it sizes the per-page arrays and bounds every later page number
    // check.
    FTotal = FPM->GetCurrentPageCount();
    FDataSize = FPM->PageDataSize();
    FReport.PageSize = FPM->PageSize();
    FReport.PageCountInExtent = FPM->DBHeader()->PageCountInExtent;
    FReport.TotalPageCount = FTotal;
    FReport.LastUsedPageNo = FPM->DBHeader()->LastUsedPageNo;
    FGeometry = TQVTFreeSpaceGeometry::For(FReport.PageSize, FReport.PageCountInExtent);
    // An interrupted commit is only recorded; the remaining stages still run.
    if (RepairNeeded)
      Problem("the file is marked as being written: a commit was interrupted (repair needed)");
    ReadHeaders();
    CheckMap();
    // Both owner arrays must be filled with -1 before the walks, which read them to detect pages
    // that are already taken.
    FOwner.assign(FTotal, -1);
    FTableOwner.assign(FTotal, -1);
    WalkSystemFiles();
    CheckTables();
    CheckReachability();
  }

 private:
  void Problem(std::string Line) { FReport.Problems.push_back(std::move(Line)); }

  bool IsMapPage(int64_t n) const { return FGeometry.IsSystemPage(n); }

  // Page headers straight from the file (they are never encrypted).
  void ReadHeaders() {
    FTypes.assign(FTotal, 0);
    FNext.assign(FTotal, -1);
    uint8_t header[kPageHeaderSize];
    for (int32_t n = 0; n < FTotal; ++n) {
      FPM->ReadPageRegion(header, n, 0, kPageHeaderSize);
      FTypes[n] = GetPageType(header);
      FNext[n] = GetNextPageNo(header);
    }
  }

  // Loads one in-use bit per page from the PFS pages, then tests the EAM pages against those bits,
  // so the PFS loop has to come first. If a PFS page has the wrong type, its range stays marked
  // free in FUsed, and files owning pages there are later reported as using free pages.
  void CheckMap() {
    FUsed.assign(FTotal, false);
    std::vector<uint8_t> data(FDataSize);
    const int64_t perPFS = FGeometry.PFSPagesAddressed;
    for (int64_t k = 0; FGeometry.PFSPageNo(k) < FTotal; ++k) {
      const int32_t pageNo = static_cast<int32_t>(FGeometry.PFSPageNo(k));
      if (FTypes[pageNo] != ptPFS) {
        Problem(Text("page %d: PFS page expected, found %s", {pageNo, TypeName(FTypes[pageNo])}));
        continue;
      }
      FPM->ReadPageRegion(data.data(), pageNo, kPageHeaderSize, static_cast<uint16_t>(FDataSize));
      for (int64_t i = 0; i < perPFS; ++i) {
        // Bits run from the lowest upwards: i = 13 is bit 5 of byte 1. Bit 0 describes the PFS
        // page itself, as n starts at pageNo.
        const bool bit = (data[i / 8] >> (i % 8) & 1) != 0;
        const int64_t n = pageNo + i;
        if (n < FTotal) {
          FUsed[n] = bit;
        } else if (bit) {
          // One stray bit is enough to report the map page, so the scan stops here. The page
          // number is computed in 64 bits and capped to fit the message.
          Problem(Text("PFS page %d marks page %d in use, beyond the end of the file (%d pages)",
                       {pageNo, static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)), FTotal}));
          break;
        }
      }
    }
    const int64_t x = FGeometry.PageCountInExtent;
    for (int64_t m = 0; FGeometry.EAMPageNo(m) < FTotal; ++m) {
      const int32_t pageNo = static_cast<int32_t>(FGeometry.EAMPageNo(m));
      if (FTypes[pageNo] != ptEAM) {
        Problem(Text("page %d: EAM page expected, found %s", {pageNo, TypeName(FTypes[pageNo])}));
        continue;
      }
      FPM->ReadPageRegion(data.data(), pageNo, kPageHeaderSize, static_cast<uint16_t>(FDataSize));
      for (int64_t j = 0; j < FGeometry.EAMExtentsAddressed; ++j) {
        const int64_t extent = m * FGeometry.EAMExtentsAddressed + j;
        const int64_t first = extent * x;
        if (first >= FTotal) break;
        // Each extent has two bits, and the upper one means full: j = 5 is in byte 1 at shift 2 *
        // 1 + 1 = 3. The lower bit is not examined.
        const bool full = (data[j / 4] >> (2 * (j % 4) + 1) & 1) != 0;
        if (!full) continue;
        // The last extent may be cut short by the end of the file, hence the second bound. The
        // first free page settles the matter for the extent.
        for (int64_t n = first; n < first + x && n < FTotal; ++n) {
          if (!FUsed[n]) {
            Problem(Text("EAM page %d marks extent %d full, but its page %d is free",
                         {pageNo, static_cast<int32_t>(extent), static_cast<int32_t>(n)}));
            break;
          }
        }
      }
    }
    int32_t highest = -1;
    for (int32_t n = 0; n < FTotal; ++n) {
      if (IsMapPage(n)) {
        ++FReport.MapPages;
        // A map page of the wrong type was already reported above, so a missing mark is reported
        // only when the type is right.
        if (!FUsed[n] && FTypes[n] == (FGeometry.IsPFSPage(n) ? ptPFS : ptEAM))
          Problem(Text("map page %d is not marked in use", {n}));
      } else if (FUsed[n]) {
        ++FReport.UsedPages;
        highest = n;
      }
    }
    // Map pages do not count towards the highest page, so the header value is compared with
    // ordinary pages only; with none in use, -1 is expected.
    if (highest != FReport.LastUsedPageNo)
      Problem(Text("LastUsedPageNo is %d, but the highest page in use is %d",
                   {FReport.LastUsedPageNo, highest}));
  }

  // Walks one chain and records its pages; returns the file's index.
  int32_t WalkChain(const std::string& Name, int32_t Start, uint16_t Type, bool Direct) {
    TQVTInternalFileInfo info;
    info.Name = Name;
    info.PageType = Type;
    info.Direct = Direct;
    info.StartPageNo = Start;
    const int32_t index = static_cast<int32_t>(FReport.Files.size());
    FReport.Files.push_back(info);
    // This reference stays valid only while nothing is appended to FReport.Files, so the rest of
    // the walk must not add another file.
    TQVTInternalFileInfo& file = FReport.Files.back();

    std::vector<int32_t> pages;
    std::set<int32_t> seen;
    int32_t from = -1;
    // Follows the next-page links until -1 or the first bad link. The range test must come first
    // because the later tests index arrays with n. Pages accepted before a bad link stay owned by
    // this file.
    for (int32_t n = Start; n != -1;) {
      const std::string where = from == -1 ? Text("%s: start page %d", {Name, n})
                                           : Text("%s: page %d links to page %d", {Name, from, n});
      if (n < 0 || n >= FTotal) {
        Problem(where + Text(", outside the file (%d pages)", {FTotal}));
        break;
      }
      if (IsMapPage(n)) {
        Problem(where + ", a free space map page");
        break;
      }
      // Tested before the owner, because pages of this chain already carry its index and a cycle
      // would otherwise be blamed on a foreign file.
      if (!seen.insert(n).second) {
        Problem(where + ", already in the chain (a cycle)");
        break;
      }
      if (FOwner[n] != -1) {
        Problem(where + ", which belongs to the " + FReport.Files[FOwner[n]].Name);
        break;
      }
      if (FTypes[n] != Type) {
        Problem(where + Text(", of type %s instead of %s", {TypeName(FTypes[n]), TypeName(Type)}));
        break;
      }
      // Ownership is recorded only after all tests pass, so a page reached by two chains stays
      // with the first.
      FOwner[n] = index;
      pages.push_back(n);
      from = n;
      n = FNext[n];
    }
    file.ChainPages = static_cast<int32_t>(pages.size());
    FReport.InternalFilePages += file.ChainPages;
    // If even the start page was rejected, there is no header to read.
    if (pages.empty()) return index;

    uint8_t bytes[kInternalFileHeaderSize];
    if (!ReadStartOfData(Name, Start, Direct, bytes)) return index;
    const TQVTInternalFileHeader header = TQVTInternalFileHeader::DecodeFrom(bytes);
    file.HeaderRead = true;
    file.Size = header.Size;
    file.DecompressedSize = header.DecompressedSize;
    file.CompressionAlgorithm = header.CompressionAlgorithm;
    // Direct files need only the right header length and a non-negative Size. For the others the
    // decompressed size and algorithm must also make sense, and an uncompressed file must have
    // equal sizes.
    bool valid = header.HeaderLength == kInternalFileHeaderSize && header.Size >= 0;
    if (valid && !Direct)
      valid = header.DecompressedSize >= 0 && header.CompressionAlgorithm <= acaPPM &&
              (header.CompressionAlgorithm != acaNone || header.DecompressedSize == header.Size);
    if (!valid) {
      Problem(
          Text("%s: invalid file header (length %d, Size %d, DecompressedSize %d, "
               "algorithm %d)",
               {Name, header.HeaderLength, header.Size, header.DecompressedSize,
                header.CompressionAlgorithm}));
      // HeaderRead also serves as the verdict on the file: WalkSystemFiles does not load a
      // directory or table list for which it is false.
      file.HeaderRead = false;
      return index;
    }
    const int64_t needed = InternalFilePageCount(header.Size, FDataSize);
    // Too few pages means data is missing, which is a problem. Too many is only a note: a file
    // needing 3 pages with 5 in its chain is noted with 2 extra.
    if (needed > file.ChainPages) {
      Problem(Text("%s: Size %d needs %d pages, but the chain has %d",
                   {Name, header.Size, needed, file.ChainPages}));
      file.HeaderRead = false;
    } else if (needed < file.ChainPages) {
      FReport.Notes.push_back(
          Text("%s: %d pages linked beyond the file's size", {Name, file.ChainPages - needed}));
    }
    return index;
  }

  // The first 10 data bytes of a file's start page: straight from the file
  // for direct-access files, through the cache (decrypted) for the others.
  bool ReadStartOfData(const std::string& Name, int32_t Start, bool Direct, uint8_t* Bytes) {
    try {
      if (Direct) {
        FPM->ReadPageRegion(Bytes, Start, kPageHeaderSize, kInternalFileHeaderSize);
      } else {
        // WalkChain has already compared the page type with the expected one, so any type is
        // accepted here.
        TQVTPageRef page =
            TQVTPageRef::Get(*FPM, kSystemSessionID, Start, TQVTPageManager::kAnyPageType, false);
        std::copy(page->PageData(), page->PageData() + kInternalFileHeaderSize, Bytes);
      }
      return true;
    } catch (const EQVTException& e) {
      Problem(Name + ": cannot read the start page: " + e.Message());
      return false;
    }
  }

  // Finds files from the top down: the directory names the sessions list and table list, and the
  // table list names three files per table. Where a level cannot be read, the walk ends, and the
  // in-use pages below it later show up as reached by no file.
  void WalkSystemFiles() {
    if (FTotal <= kSystemDirectoryPageNo) {
      Problem("the file has no system directory page");
      return;
    }
    const int32_t dirIndex =
        WalkChain("system directory", kSystemDirectoryPageNo, ptFileSystemDirectory, false);
    // Loading relies on a sound header and a long enough chain, so it is skipped when the walk
    // found otherwise.
    if (!FReport.Files[dirIndex].HeaderRead) return;
    TQVTSystemDirectory directory(FPM);
    try {
      directory.LoadDirectory();
    } catch (const EQVTException& e) {
      Problem("system directory: cannot be read: " + e.Message());
      return;
    }
    // A partial item at the end shows as a remainder: Size 12 with 5-byte items leaves 2.
    if (FReport.Files[dirIndex].Size % TQVTSystemDirectoryListItem::kEncodedLength != 0)
      Problem(Text("system directory: Size %d is not a whole number of 5-byte items",
                   {FReport.Files[dirIndex].Size}));
    for (const TQVTSystemDirectoryListItem& item : directory.FileList())
      if (item.FileID != dbftTablesList && item.FileID != dbftActiveSessionsList)
        Problem(Text("system directory: item of unknown file type %d (first page %d)",
                     {item.FileID, item.FirstPageNo}));

    const int32_t sessions = directory.GetFileFirstPageNo(dbftActiveSessionsList);
    // A missing sessions list does not stop the walk, since the table list is found independently
    // of it.
    if (sessions == -1)
      Problem("system directory: names no active sessions list");
    else
      WalkChain("active sessions list", sessions, ptActiveSessionList, true);

    const int32_t tables = directory.GetFileFirstPageNo(dbftTablesList);
    if (tables == -1) {
      Problem("system directory: names no table list");
      return;
    }
    const int32_t listIndex = WalkChain("table list", tables, ptTableList, false);
    if (!FReport.Files[listIndex].HeaderRead) return;
    TQVTTableListFile list(FPM);
    try {
      list.OpenFile(tables);
      list.Load();
    } catch (const EQVTException& e) {
      Problem("table list: cannot be read: " + e.Message());
      return;
    }
    if (FReport.Files[listIndex].Size % TQVTTableListItem::kEncodedLength != 0)
      Problem(Text("table list: Size %d is not a whole number of 272-byte items",
                   {FReport.Files[listIndex].Size}));
    for (size_t i = 0; i < list.TableList().size(); ++i) {
      const TQVTTableListItem& item = list.TableList()[i];
      // Comparing only with earlier items reports each pair once; three equal names give 1 + 2 = 3
      // problems. A duplicate is still walked like the others.
      for (size_t j = 0; j < i; ++j)
        if (SameName(list.TableList()[j].TableName, item.TableName))
          Problem("table list: the name '" + item.TableName + "' is listed twice");
      FReport.Tables.push_back(item.TableName);
      FTableItems.push_back(item);
      const std::string of = " of table '" + item.TableName + "'";
      // If two items share a start page, the second walk stops there and names the file that owns
      // it.
      WalkChain("metadata file" + of, item.MetaDataFilePageNo, ptTableMetaData, false);
      WalkChain("most-updated file" + of, item.MostUpdatedFilePageNo, ptTableMostUpdated, false);
      WalkChain("locks file" + of, item.LocksFilePageNo, ptTableLocks, true);
    }
  }

  // The storage of each table whose files were walked.
  void CheckTables() {
    // Without a callback nobody claims record, blob or index pages, so these kinds are exempted
    // from the reachability check. With no tables listed they are not exempted, and any such page
    // in use is reported.
    if (!FCheckTable) {
      if (!FTableItems.empty()) {
        FReport.Notes.push_back("the storage of the tables was not checked");
        for (uint16_t type : {ptTableRecord, ptTableBlob, ptTableIndex}) FUnchecked.insert(type);
      }
      return;
    }
    for (const TQVTTableListItem& item : FTableItems) {
      TQVTTableCheckInfo info;
      // The callback claims pages through *this as it walks the table. Its problems are copied
      // into the main list, while the full info is kept per table.
      FCheckTable(FPM, item, *this, info);
      for (const std::string& line : info.Problems) Problem(line);
      FReport.TableChecks.push_back(std::move(info));
    }
  }

  // --- TQVTPageClaims --------------------------------------------------------

  int32_t AddOwner(std::string Name) override {
    // The returned index is what Claim expects as Owner, and its name appears in later messages.
    FOwnerNames.push_back(std::move(Name));
    return static_cast<int32_t>(FOwnerNames.size()) - 1;
  }

  // An empty result means the claim succeeded; otherwise the text is the rest of a sentence about
  // the page. A refused claim leaves the earlier owner in place, and claiming a page twice is
  // refused even for the same owner.
  std::string Claim(int32_t PageNo, int32_t Owner) override {
    if (PageNo < 0 || PageNo >= FTotal) return Text("lies outside the file (%d pages)", {FTotal});
    if (IsMapPage(PageNo)) return "is a free space map page";
    if (FOwner[PageNo] != -1) return "belongs to the " + FReport.Files[FOwner[PageNo]].Name;
    if (FTableOwner[PageNo] != -1)
      return "is also reached by the " + FOwnerNames[FTableOwner[PageNo]];
    FTableOwner[PageNo] = Owner;
    return std::string();
  }

  void WalkIncomplete(uint16_t PageType) override { FIncomplete.insert(PageType); }

  // ----------------------------------------------------------------------------

  void CheckReachability() {
    // Compares ownership with the map in both directions: owned pages must be marked in use, and
    // pages in use must have an owner. It needs every walk and claim to be finished.
    std::map<uint16_t, std::vector<int32_t>> unreached;  // of kinds whose walk stopped
    for (int32_t n = 0; n < FTotal; ++n) {
      if (IsMapPage(n)) continue;
      if (FOwner[n] != -1) {
        if (!FUsed[n])
          Problem(Text("page %d of the %s is marked free", {n, FReport.Files[FOwner[n]].Name}));
        continue;
      }
      if (FTableOwner[n] != -1) {
        ++FReport.TablePages;
        if (!FUsed[n])
          Problem(Text("page %d of the %s is marked free", {n, FOwnerNames[FTableOwner[n]]}));
        continue;
      }
      if (!FUsed[n]) continue;
      const uint16_t type = FTypes[n];
      // Kinds that were not checked are skipped silently. Kinds whose walk stopped early are
      // collected into one line per type, so a single damaged table does not cause a problem line
      // for each page.
      if (FUnchecked.count(type) != 0) continue;
      if (FIncomplete.count(type) != 0) {
        unreached[type].push_back(n);
        continue;
      }
      Problem(Text("page %d (%s) is marked in use, but no file reaches it", {n, TypeName(type)}));
    }
    for (const auto& [type, pages] : unreached) {
      std::string list;
      // Lists at most eight page numbers: ten pages give the first eight followed by ", ...".
      for (size_t i = 0; i < pages.size() && i < 8; ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(pages[i]);
      if (pages.size() > 8) list += ", ...";
      const bool one = pages.size() == 1;
      Problem(
          Text("%d %s of type %s %s marked in use, but nothing reaches %s (a damaged table "
               "above stopped the walk): %s",
               {static_cast<int64_t>(pages.size()), one ? "page" : "pages", TypeName(type),
                one ? "is" : "are", one ? "it" : "them", list}));
    }
  }

  TQVTDiskPageManager* FPM;
  // This and FReport are references, so the callback and the report must outlive the checker.
  const TQVTTableStorageChecker& FCheckTable;
  TQVTDatabaseCheckReport& FReport;
  TQVTFreeSpaceGeometry FGeometry;
  int32_t FTotal = 0;
  int32_t FDataSize = 0;
  std::vector<uint16_t> FTypes;
  std::vector<int32_t> FNext;
  std::vector<bool> FUsed;
  std::vector<int32_t> FOwner;  // index into FReport.Files, -1 = none
  // Table pages: index into FOwnerNames, -1 = none.
  std::vector<int32_t> FTableOwner;
  std::vector<std::string> FOwnerNames;
  // Kinds of table pages whose walk a damaged table stopped.
  std::set<uint16_t> FIncomplete;
  // Kinds of table pages nothing was asked to reach (no table check given).
  std::set<uint16_t> FUnchecked;
  std::vector<TQVTTableListItem> FTableItems;
};

}  // namespace

// An EQVTException from any stage ends the check but not the call: the findings so far are
// returned with a last problem saying why it stopped. Other exceptions pass to the caller.
TQVTDatabaseCheckReport CheckDatabase(TQVTDiskPageManager* PageManager, bool RepairNeeded,
                                      const TQVTTableStorageChecker& CheckTable) {
  TQVTDatabaseCheckReport report;
  TChecker checker(PageManager, CheckTable, report);
  try {
    checker.Run(RepairNeeded);
  } catch (const EQVTException& e) {
    report.Problems.push_back(std::string("the check stopped: ") + e.Message());
  }
  return report;
}

}  // namespace qvt
