// Laying out a new database file and opening the system files of an
// existing one.
//
// A new database holds, after the header area:
//   page 0  PFS page of the free space map
//   page 1  EAM page of the free space map
//   page 2  the system directory, naming the two files below in this order
//   page 3… the active sessions list (MaxSessionCount lock bytes)
//   next    the table list (empty)
// and, with the default geometry (4096-byte pages, 8 pages per extent, 500
// connections), one free page 5: six pages in all. Every page of the system
// files is written by one commit of the system session -2.
//
// These routines are what the disk database and the tools use to create a
// file and to find the system files of an open one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/file/active_sessions_file.h"
#include "engine/file/crypto_password.h"
#include "engine/file/system_directory.h"
#include "engine/file/table_list_file.h"

namespace qvt {

class TQVTDiskPageManager;

// The system directory does not name one of the system files.
constexpr int32_t kQVTErrSystemFileMissing = 20328;
constexpr char kQVTMsgSystemFileMissing[] =
    "Invalid system directory. It names no %s file. Probably database is corrupted and needs "
    "repair.";

constexpr uint16_t kDefaultPageSize = 4096;
constexpr uint16_t kDefaultPageCountInExtent = 8;
// The smallest page size a database can be created with: the data area must
// hold the 10-byte header of an internal file.
constexpr int32_t kMinDatabasePageSize = 40 + 10;

// Creates the database file FileName (replacing a file of that name that no
// other handle has open) and writes its system files; the file is closed
// again afterwards. An empty password gives an unencrypted file. The page
// size, extent size, connection count and encryption algorithm are checked
// before any file is touched (20310, 20311, 20322, 20327, 10479). When the
// file cannot be created (30361), whatever stands at the name stays; when a
// later step fails, the new file is removed. The error passes on.
void CreateDatabaseFile(const std::string& FileName, const TQVTPassword& Password,
                        uint16_t PageSize = kDefaultPageSize,
                        uint16_t PageCountInExtent = kDefaultPageCountInExtent,
                        int32_t MaxSessionCount = kDefaultMaxSessionCount);

// The system files of an open database, each open.
struct TQVTSystemFiles {
  std::unique_ptr<TQVTSystemDirectory> SystemDirectory;
  std::unique_ptr<TQVTActiveSessionsFile> ActiveSessionsFile;
  std::unique_ptr<TQVTTableListFile> TableListFile;
};

// Loads the system directory of the database open in PageManager, opens the
// active sessions list at its page and opens and loads the table list, all in
// session -2. Raises 20328 when the directory names no such file, and what
// the files raise for damage; nothing stays open after a failure.
TQVTSystemFiles OpenSystemFiles(TQVTDiskPageManager* PageManager);

}  // namespace qvt
