// The check of one table's storage: its metadata file, every B-tree the
// metadata names, and the record and BLOB pages those trees and the records
// reach.
//
// CheckTableStorage reads a table's metadata file (table_metadata.h) through
// the page manager in session -2, without changing anything, and checks:
//   - the record page index, the BLOB page index and every index tree with
//     CheckBTree (order of entries, depths, level links, entry counts that fit
//     their pages, separators); the first inconsistency of each tree is
//     reported with the table's and the tree's name;
//   - the record pages the record page index names: inside the file, of type
//     TableRecord with the table's ObjectID, holding exactly as many records
//     as listed; all listed records together against the RecordCount of the
//     table's most-updated file;
//   - the shared BLOB pages the BLOB page index names: of type TableBlob, their
//     entries inside the data area and using exactly as many bytes as listed;
//   - every record index: one entry per record, each naming an occupied slot
//     of a listed record page;
//   - the BLOB values the records name: a small value's entry lies on a page
//     the BLOB page index lists, a large value's data pages and page list
//     pages are BLOB pages of a size that fits the value.
// Every page reached is claimed through TQVTPageClaims, which the database
// check uses to compare what is reached with the free space map and to find
// pages that two owners reach.
//
// Record indexes whose keys are cut to MaxIndexedSize are ordered here by
// their short keys alone (no record is read for a full key): entries whose
// order only the full keys could decide are accepted in any order, and the
// tree's note says so.
//
// Damage never raises: every finding is one problem line, and each kind of
// finding is reported once per tree or page group, with a count of the
// further ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/disk/table_list_file.h"

namespace qvt {

class TQVTDiskPageManager;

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

// Checks the table of Item in the database open in PageManager. Findings go
// to Info (each problem line starts with "table '<name>'").
void CheckTableStorage(TQVTDiskPageManager* PageManager, const TQVTTableListItem& Item,
                       TQVTPageClaims& Claims, TQVTTableCheckInfo& Info);

}  // namespace qvt
