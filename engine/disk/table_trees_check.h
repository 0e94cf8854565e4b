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
//   - the most-updated file: one last auto-increment value per field, and no
//     record holding an auto-increment value above its field's last value;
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

#include "engine/file/database_check.h"
#include "engine/file/table_list_file.h"

namespace qvt {

class TQVTDiskPageManager;

// Checks the table of Item in the database open in PageManager. Findings go
// to Info (each problem line starts with "table '<name>'").
void CheckTableStorage(TQVTDiskPageManager* PageManager, const TQVTTableListItem& Item,
                       TQVTPageClaims& Claims, TQVTTableCheckInfo& Info);

// The whole check of a database file (database_check.h) with the storage of
// every table checked by CheckTableStorage.
TQVTDatabaseCheckReport CheckDatabaseAndTables(TQVTDiskPageManager* PageManager, bool RepairNeeded);

}  // namespace qvt
