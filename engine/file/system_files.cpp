/*
 * Builds a new database file and opens the system files of an existing one. Creation checks its
 * arguments, has a page manager make the file, then writes directory, sessions list and table list
 * as one commit; a failure there removes the file. Opening loads the directory first, since it
 * tells where the other two files start.
 */
#include "engine/file/system_files.h"

#include <unistd.h>

#include "engine/core/exception.h"
#include "engine/file/crypto_algorithm.h"
#include "engine/file/crypto_errors.h"
#include "engine/file/db_header.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/internal_file.h"
#include "engine/file/journal.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseSystemFileMissing(const char* Name) {
  QVTRaise(kQVTErrSystemFileMissing, kQVTMsgSystemFileMissing, Name);
}

}  // namespace

void CreateDatabaseFile(const std::string& FileName, const TQVTPassword& Password,
                        uint16_t PageSize, uint16_t PageCountInExtent, int32_t MaxSessionCount) {
  CheckPageGeometry(PageSize, PageCountInExtent);
  // The data area is the page less its header: 4096 bytes leave 4056, while 49 leave 9, too few
  // for an internal file's 10-byte header.
  CheckInternalFilePageSize(PageSize, static_cast<int32_t>(PageSize) - kPageHeaderSize);
  if (MaxSessionCount < 1 || MaxSessionCount > kMaxSessionCount)
    RaiseInvalidMaxSessionCount(MaxSessionCount);
  if (!Password.Password.Empty() && !IsKnownCryptoAlgorithm(Password.CryptoAlgorithm))
    RaiseUnknownCryptoAlgorithm(static_cast<int32_t>(Password.CryptoAlgorithm));

  TQVTDiskPageManager pageManager;
  try {
    pageManager.CreateAndOpenDatabase(FileName, Password, PageSize, PageCountInExtent);
  } catch (const EQVTException& e) {
    // Every argument was checked above: only a refused create (the name is
    // taken by a file another handle has open, or cannot be made) fails
    // before the new file exists, and then whatever stands at the name stays.
    if (e.NativeError() != kQVTErrDatabaseFileCreate) ::unlink(FileName.c_str());
    throw;
  }
  try {
    TQVTSystemDirectory directory(&pageManager);
    TQVTActiveSessionsFile sessions(&pageManager);
    TQVTTableListFile tables(&pageManager);
    // Creation order fixes the page numbers: by default directory 2, sessions 3, tables 4. With
    // 128-byte pages and 100 sessions the lock bytes need pages 3 and 4, so the table list starts
    // at 5.
    directory.CreateDirectory();
    directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(MaxSessionCount));
    directory.CreateFile(dbftTablesList, tables.CreateFile());
    directory.SaveDirectory();
    pageManager.ApplyChanges(kSystemSessionID);
    pageManager.CloseDatabase();
  } catch (...) {
    // A failing cancel is swallowed so that the error that started the cleanup is the one rethrown
    // below.
    try {
      pageManager.CancelChanges(kSystemSessionID);
    } catch (...) {
    }
    pageManager.CloseDatabase();
    ::unlink(FileName.c_str());
    // A journal of the file that never was: nothing may roll it back later.
    ::unlink(TQVTJournal::FileNameFor(FileName).c_str());
    throw;
  }
}

TQVTSystemFiles OpenSystemFiles(TQVTDiskPageManager* PageManager) {
  TQVTSystemFiles files;
  files.SystemDirectory = std::make_unique<TQVTSystemDirectory>(PageManager);
  files.SystemDirectory->LoadDirectory();

  const int32_t sessionsPage = files.SystemDirectory->GetFileFirstPageNo(dbftActiveSessionsList);
  if (sessionsPage == -1) RaiseSystemFileMissing("active sessions list");
  const int32_t tablesPage = files.SystemDirectory->GetFileFirstPageNo(dbftTablesList);
  if (tablesPage == -1) RaiseSystemFileMissing("table list");

  files.ActiveSessionsFile = std::make_unique<TQVTActiveSessionsFile>(PageManager);
  files.ActiveSessionsFile->OpenFile(sessionsPage);
  files.TableListFile = std::make_unique<TQVTTableListFile>(PageManager);
  files.TableListFile->OpenFile(tablesPage);
  // OpenFile leaves the item list empty; without this load lookups would miss existing tables and
  // a Save would write an empty list.
  files.TableListFile->Load();
  return files;
}

}  // namespace qvt
