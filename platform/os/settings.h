// Process-wide settings of the engine.
//
// Every retry count, delay and limit the engine uses lives here with its
// default, so that an application can tune them and tests can shorten them.
// Settings are plain values: set them before the engine is used, from one
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace qvt {

// A bounded wait: try up to Tries times, sleeping DelayMs after each failure.
struct TQVTRetry {
  int32_t Tries;
  int32_t DelayMs;
};

struct TQVTSettings {
  // --- memory -------------------------------------------------------------
  // Upper bound of what the engine treats as free system memory; 0 = none.
  int64_t MaxMemorySize = 0;
  // Largest output of a decompression whose expected size is not known;
  // a stream that would produce more is treated as damaged.
  int64_t MaxUnknownDecompressedSize = int64_t{1} << 30;
  // Bytes of records and index pages that all temporary tables of the
  // process together keep in memory before they spill to temporary files;
  // 0 = a quarter of the free memory, at most 2 GiB.
  int64_t TempTableMemoryLimit = 0;

  // --- database file ------------------------------------------------------
  // Attempts to reopen a database file whose handle failed, and the sleep
  // between attempts.
  TQVTRetry ReopenFile{3, 1000};

  // --- page cache ---------------------------------------------------------
  // Number of pages the shared page cache keeps; 0 = the engine's default.
  int64_t PageCacheCapacity = 0;

  // --- lock waits ---------------------------------------------------------
  // Header lock of a commit and of the free space map.
  TQVTRetry HeaderLock{4500, 20};
  // File lock of the active sessions list.
  TQVTRetry ActiveSessionsLock{4500, 20};
  // Lock of the last object identifier of a database file.
  TQVTRetry LastObjectIDLock{4500, 20};
  // File lock of a table's locks file when a table or record lock is
  // released (the weaker locks it covered are first locked in the file).
  TQVTRetry TableLocksFileLock{4500, 20};
  // Table locks a multi-user commit takes: the write lock of every table the
  // transaction changed, and after the commit the shared edit lock of every
  // table where a record is still locked.
  TQVTRetry CommitTableLock{900, 100};
  // The cursor's edit cycle on a shared table: the table lock an edit takes
  // (and a delete retries one try at a time), the record lock of an edit or
  // delete, the write lock a post retries one try at a time, and the shared
  // lock a BLOB stream is opened under.
  TQVTRetry EditTableLock{900, 100};
  TQVTRetry EditRecordLock{15, 100};
  TQVTRetry PostTableLock{2250, 40};
  TQVTRetry BLOBStreamTableLock{2250, 40};

  // --- commits ------------------------------------------------------------
  // A commit puts its journal and then the database file on the disk at each
  // point of the commit protocol (engine/file/journal.h), so that a commit
  // that returned survives a power loss and one cut short is rolled back
  // whole. Off: no flush at all; a commit stays all-or-nothing against a
  // crash of the process, not of the system (docs/durability.md).
  bool SyncOnCommit = true;

  // --- internal files -----------------------------------------------------
  // Largest byte count an internal file may claim (stored or decompressed);
  // a file header claiming more is treated as damaged.
  int64_t MaxInternalFileSize = int64_t{1} << 30;

  // All sleeps of retry loops are scaled by this percentage (tests use 0).
  int32_t SleepScalePercent = 100;

  // --- text ---------------------------------------------------------------
  // Locale of the collator that orders text values and index keys. Part of
  // what a file means: do not change it for existing files.
  std::string CollationLocale = "root";

  // --- temporary files ----------------------------------------------------
  // Directory for temporary files; empty = $TMPDIR, else /tmp.
  std::string TempDirectory;

  // --- table metadata -----------------------------------------------------
  // Block size a new BLOB field definition starts with.
  int32_t DefaultBLOBBlockSize = 102400;

  // --- values -------------------------------------------------------------
  bool ReadNullStringsAsEmpty = false;
  bool CheckUniqueIndexesInBatchUpdate = true;
  bool IgnoreStreamedActivation = false;
  // Always false: there is no visual designer.
  bool DesignTimeMode = false;
};

// The one settings structure of the process.
TQVTSettings& Settings();

}  // namespace qvt
