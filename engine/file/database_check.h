// Consistency check of a database file: its free space map against the page
// chains of its internal files.
//
// CheckDatabase reads an open database without changing it and reports what
// does not fit together:
//   - map pages (PFS, EAM) missing from their positions or not marked in use,
//     PFS bits set beyond the end of the file, extents marked full that have
//     a free page, a LastUsedPageNo that is not the highest used page;
//   - every internal file reachable from the system directory (the directory
//     itself, the active sessions list, the table list and each table's
//     metadata, most-updated and locks files): links outside the file or to
//     map pages, pages of the wrong type, cycles, pages shared by two chains,
//     file headers the engine does not write, sizes the chain cannot hold;
//   - the storage of every table of the list, through the TQVTTableStorageChecker
//     handed in (the disk tables supply CheckTableStorage): its metadata file,
//     its record page index, BLOB page index and index trees, the record and
//     BLOB pages they name and the BLOB values the records name;
//   - pages reachable from a file or a table but marked free, pages that two
//     owners reach, and pages marked in use that nothing reaches. Record, BLOB
//     and index pages count as reached only when a table's trees or records
//     reach them; where a damaged tree stopped a walk, the pages of its kind
//     that nothing reached are summed up in one line.
// Damage never raises: each finding is one line of the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file/table_check_info.h"

namespace qvt {

class TQVTDiskPageManager;

struct TQVTInternalFileInfo {
  std::string Name;  // "system directory", "table list", "metadata file of table 'x'", ...
  uint16_t PageType = 0;
  bool Direct = false;  // a direct-access file (else transacted)
  int32_t StartPageNo = -1;
  int32_t ChainPages = 0;   // pages walked along the chain
  bool HeaderRead = false;  // the fields below were read
  int32_t Size = 0;
  int32_t DecompressedSize = 0;
  uint8_t CompressionAlgorithm = 0;
};

struct TQVTDatabaseCheckReport {
  int32_t PageSize = 0;
  int32_t PageCountInExtent = 0;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t MapPages = 0;           // PFS and EAM pages
  int32_t UsedPages = 0;          // ordinary pages marked in use
  int32_t InternalFilePages = 0;  // pages reached along internal file chains
  int32_t TablePages = 0;         // record, BLOB and index pages the tables reach
  std::vector<TQVTInternalFileInfo> Files;
  std::vector<std::string> Tables;
  // One per table of the list, in list order.
  std::vector<TQVTTableCheckInfo> TableChecks;
  std::vector<std::string> Problems;
  std::vector<std::string> Notes;  // facts that are no fault (pages linked beyond a file's size)

  bool Consistent() const { return Problems.empty(); }
};

// Checks the database open in PageManager (a read-only opening is enough).
// RepairNeeded is what the opening reported; it is listed as a problem.
// CheckTable checks each table's storage; without one, the storage of the
// tables is not checked, a note says so, and table pages are not counted as
// unreached.
TQVTDatabaseCheckReport CheckDatabase(TQVTDiskPageManager* PageManager, bool RepairNeeded,
                                      const TQVTTableStorageChecker& CheckTable = {});

}  // namespace qvt
