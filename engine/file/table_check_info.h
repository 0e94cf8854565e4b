// What the check of a database file reports about the tables it lists, and
// what a check of one table's storage gets from it.
//
// The file structures (free space map, internal files, table list) are
// checked by database_check.h; the storage of each table (its trees, record
// and BLOB pages) belongs to the layers that know how tables are stored. Those
// layers hand their check in as a TQVTTableStorageChecker, and every page it
// reaches is claimed through TQVTPageClaims.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvt {

class TQVTDiskPageManager;
struct TQVTTableListItem;

// What the table check needs from the check of the whole database: the
// owner of every page.
class TQVTPageClaims {
 public:
  virtual ~TQVTPageClaims() = default;
  // A new owner of pages ("index 'ByName' of table 'T'"); answers its number.
  virtual int32_t AddOwner(std::string Name) = 0;
  // Records that Owner reaches PageNo. Answers an empty string, or why the page
  // cannot be Owner's ("outside the file (12 pages)", "a free space map page",
  // "which belongs to the table list", "which the record page index of table
  // 'T' reaches"); the page is then not recorded for Owner.
  virtual std::string Claim(int32_t PageNo, int32_t Owner) = 0;
  // Marks the walk of a kind of table page (ptTableRecord, ptTableBlob,
  // ptTableIndex) as incomplete: a damaged tree or record stopped it, so pages
  // of that kind that nothing reaches are not each a finding of their own.
  virtual void WalkIncomplete(uint16_t PageType) = 0;
};

// One tree of a table, as checked.
struct TQVTTreeCheckInfo {
  std::string Name;  // "record page index", "BLOB page index", "index 'ByName'"
  int32_t RootPageNo = -1;
  bool Checked = false;  // CheckBTree ran over it
  int32_t Depth = 0;
  int32_t Pages = 0;
  int64_t Entries = 0;
  // The keys are cut: entries whose order only full keys decide were
  // accepted in any order (UndecidedPairs of them).
  bool ShortKeysOnly = false;
  int64_t UndecidedPairs = 0;
  // The first inconsistency of the tree (or of what it lists); empty when
  // none.
  std::string Problem;
};

// One table, as checked.
struct TQVTTableCheckInfo {
  std::string Name;
  int32_t TableID = -1;
  bool MetadataRead = false;
  int32_t FieldCount = 0;
  std::vector<TQVTTreeCheckInfo> Trees;
  int32_t RecordPages = 0;     // record pages listed and checked
  int32_t BlobPages = 0;       // shared BLOB pages listed and checked
  int32_t LargeBlobPages = 0;  // pages of large BLOB values reached from records
  int64_t RecordCount = -1;    // records the record page index lists; -1 unknown
  // Every finding about the table, in order; the first is the table's first
  // inconsistency.
  std::vector<std::string> Problems;
  std::vector<std::string> Notes;

  // The first problem without the "table '<name>': " that starts every
  // line; empty when there is none.
  std::string FirstProblem() const;
  int32_t TreesChecked() const;
  int32_t TreePages() const;
  int64_t TreeEntries() const;
};

// Checks the storage of the table of Item in the database open in
// PageManager; findings go to Info (each problem line starts with
// "table '<name>'").
using TQVTTableStorageChecker =
    std::function<void(TQVTDiskPageManager* PageManager, const TQVTTableListItem& Item,
                       TQVTPageClaims& Claims, TQVTTableCheckInfo& Info)>;

}  // namespace qvt
