// The disk page manager: the page storage of a disk database.
//
// TQVTDiskPageManager is the page manager (engine/pages/page_manager.h) of a
// database file. The base class keeps the page cache, the pins and each
// session's changes; this class supplies the storage underneath:
//   - it creates and opens the file (database_file.h) and its header area
//     (db_header.h), checking the header before any value of it is used;
//   - it reads and writes whole pages and page regions at their positions,
//     through the page encryption hook of encrypted files (page_crypto.h);
//   - it allocates and releases page numbers through the free space map
//     (free_space_map.h);
//   - it hands out object identifiers;
//   - it places the byte-range locks that coordinate processes sharing the
//     file: the header byte at base + 360 (guards the header, the free space
//     map and commits; nested within one manager), the tables byte at
//     base + 359, the last-object-identifier byte at base + 376, and one-byte
//     locks inside pages for the internal lock files;
//   - it writes a session's changes under the header lock, with the header's
//     write-state marker around them.
//
// Commit (ApplyChanges) with its rollback journal (journal.h), as the two
// files see it. Every step but the last flush runs under the header lock; with flushing on
// (Settings().SyncOnCommit and the commit's Flush) each "flush" puts the
// file on the disk, with flushing off none happens.
//
//   consistent (no hot journal)
//     | TWriteUnit: journal Begin; ProtectCommit: pre-images of the header,
//     | the map pages whose changes wait in memory, the released pages and
//     | their map pages, the changed pages (not the ones the session
//     | allocated; spilled ones too: always the database's bytes) into the
//     | journal
//     v
//   journal sealed      <- BeforeOverwrite before the first write: records
//     |                    and header slot written, one flush (TQVTJournal::Seal)
//     | ReadDBHeader: the map changes waiting in memory written, then read
//     | WriteDBHeader: WriteChangesState 1 (kept from older readers' view)
//     | TQVTPageManager::ApplyChanges: released pages (State 0x7FFFFFFF,
//     |   free space map), changed pages in ascending order, the map
//     |   changes of the releases before the first of them; a range not
//     |   journaled yet is journaled and sealed before it is written
//     | WriteDBHeader: State + 1, WriteChangesState 2
//     v
//   written in place    -- TWriteUnit::Commit -> journal Commit: flush the
//     |                    database (the transaction is complete in the file),
//     |                    zero the journal's header slots; then the header
//     |                    lock goes and the slots are flushed: the commit
//     |                    returns
//     v
//   consistent
//
//   failure before the commit point: TWriteUnit's destructor -> journal
//     Abort: the pre-images are written back, the file gets its old size and
//     is flushed, the journal is invalidated; the cached images of those
//     pages are forgotten. If that fails too, or the process dies, the
//     journal stays hot: the next LockDBHeader of any process (RecoverJournal)
//     or OpenDatabase rolls it back before anything is read, and a read-only
//     open refuses the file (20370).
//
// Changes of the free space map outside a commit (the growth of the file
// for an allocation, a release in CancelChanges, TruncateDatabase) are
// units of their own with the same protocol. On a file other handles may
// write (ReservesPages), an allocation only reserves its page (ReservePage:
// a lock, nothing in the map); the commit marks the transaction's reserved
// pages in the map inside its own unit (after its changed pages, before
// its final header) and then drops the reservations, and a rollback drops
// them without writing. On a file this handle alone has open (IsSoleWriter) an
// allocation writes nothing: its map and header changes wait in memory
// (free_space_map.h) and are written, always inside a unit
// (WritePendingMapChanges), when a commit starts (the first thing its unit
// writes, after ProtectCommit journaled their pre-images with the rest, so
// that the journal is sealed once), before a page of the commit, before its
// final header, before a cut of the file and at close. A unit that is rolled
// back puts the waiting changes back as they were when it began, as the file
// is put back: a failed commit drops its own session's allocations through
// the rollback of the transaction, and keeps the other sessions' waiting.
// The growth of the file for such an allocation is not journaled: a larger
// file with the old header is a valid file, and the next unit's rollback
// cuts back to the size the file had when that unit began.
//
// A file already marked 1 when a commit starts (a commit written without a
// journal failed, and the file was opened anyway) stays marked 1: the
// commit does not clear what it did not set. A session with
// nothing to commit touches nothing. Not journaled: the creation of a file,
// and the last object identifier (4 bytes, written under its own lock, never
// part of a commit).
//
// Lock bytes are always locked and unlocked at the same offset, base offset
// included, also for a database stored behind an executable stub.
//
// Concurrency: no lock of its own for page operations; callers hold the
// database object's lock. The header lock byte excludes other processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/core/memory_manager.h"
#include "engine/file/crypto_password.h"
#include "engine/file/database_file.h"
#include "engine/file/db_header.h"
#include "engine/file/free_space_map.h"
#include "engine/file/journal.h"
#include "engine/file/page_crypto.h"
#include "engine/file/table_pages_cache.h"
#include "engine/pages/page_manager.h"
#include "platform/os/clock.h"
#include "platform/os/settings.h"

namespace qvt {

// Errors of the disk page manager.
constexpr char kQVTMsgFileNotOpened[] = "Error - database file is not opened.";
constexpr char kQVTMsgFileInUse[] = "Error - database file %s is in use.";
constexpr int32_t kQVTErrCreateFileInUse = 10461;
constexpr int32_t kQVTErrOpenFileInUse = 10462;
constexpr char kQVTMsgInvalidPageOffset[] = "Error - invalid page offset = %d, page size = %d";
constexpr int32_t kQVTErrReadRegionOffset = 10476;
constexpr int32_t kQVTErrWriteRegionOffset = 10477;
constexpr int32_t kQVTErrCommitLocked = 20213;
constexpr int32_t kQVTErrOpenLocked = 20230;
constexpr int32_t kQVTErrPageCountLocked = 20236;
constexpr int32_t kQVTErrObjectIDLocked = 30401;
constexpr char kQVTMsgObjectIDLocked[] = "Cannot get NextObjectID. File area is Locked.";
// The object identifier counter reached the end of the signed 32-bit range.
constexpr int32_t kQVTErrObjectIDRange = 30435;
constexpr char kQVTMsgObjectIDRange[] =
    "Cannot get NextObjectID. The last object identifier %d is the largest possible";
// File error codes of the header area and page I/O.
constexpr int32_t kQVTErrReadDBHeader = 10464;
constexpr int32_t kQVTErrWriteDBHeader = 10462;
constexpr int32_t kQVTErrReadCryptoHeader = 30439;
constexpr int32_t kQVTErrWriteCryptoHeader = 30438;
constexpr int32_t kQVTErrReadLockedBytes = 30442;
constexpr int32_t kQVTErrWriteLockedBytes = 30444;
constexpr int32_t kQVTErrWritePage = 10469;
constexpr int32_t kQVTErrReadRegion = 10474;
constexpr int32_t kQVTErrWriteRegion = 10475;
constexpr int32_t kQVTErrReadPageState = 20197;
constexpr int32_t kQVTErrWritePageState = 20198;
constexpr int32_t kQVTErrReadObjectID = 30400;
constexpr int32_t kQVTErrWriteObjectID = 30404;
constexpr int32_t kQVTErrInitObjectID = 30406;
// "Error - database file is not opened." (kQVTMsgFileNotOpened), by the step
// that found the file closed.
constexpr int32_t kQVTErrReadDBHeaderClosed = 10459;  // also page allocation and release
constexpr int32_t kQVTErrWriteDBHeaderClosed = 10460;
constexpr int32_t kQVTErrReadCryptoHeaderClosed = 30436;
constexpr int32_t kQVTErrWriteCryptoHeaderClosed = 30437;
constexpr int32_t kQVTErrReadLockedBytesClosed = 30441;
constexpr int32_t kQVTErrWriteLockedBytesClosed = 30443;
constexpr int32_t kQVTErrObjectIDClosed = 30399;

class TQVTDiskPageManager : public TQVTPageManager {
 public:
  // Create: closed; the new-header defaults (signature, HeaderSize 76,
  // Version 7.61, TotalPageCount 0, LastUsedPageNo -1, WriteChangesState 2),
  // LockedByteSize 20, CryptoHeaderSize 280, offsets 0/76/356/376/380.
  TQVTDiskPageManager();
  // Destroy: closes the database (errors are not raised).
  ~TQVTDiskPageManager() override;

  // --- opening and closing --------------------------------------------------

  // Creates a new database file (replacing any file of that name that no
  // other handle has open) with the given page geometry and, for a non-empty
  // password, encryption under the password's algorithm (the control block
  // is made, the header says Encrypted 0xFF). The file stays open,
  // exclusively. Raises 10461 when a file is open, 20310/20311 for an
  // unusable geometry and 10479 for an unknown algorithm with a non-empty
  // password (both before any file is touched), 30361 when the file cannot be
  // created.
  void CreateAndOpenDatabase(const std::string& DatabaseFileName, const TQVTPassword& Password,
                             uint16_t PageSize, uint16_t ExtentPageCount);
  // Opens an existing database file.
  //   ReadOnly: in, the caller asks for read-only access; out, also true when
  //     the file cannot be written (no write permission at all: then
  //     aMultiUser := false too; or an open for writing is refused).
  //   RepairNeeded: out, an interrupted commit or an old version.
  //   Exclusive: no other handle may have the file open (not multi-user).
  //   aMultiUser: in/out, whether other processes share the file.
  // The header is checked before use (10470 signature, 20237, 20310-20313),
  // the password of an encrypted file against its control block before any
  // page is read (30445; Password() then names the file's algorithm, whatever
  // the caller asked for), the record sizes (20237), and for a plain file
  // that its control block record is empty (20237: a file whose Encrypted
  // byte was cleared is not read as plain).
  // A failure closes the file again. Raises 10462 when a file is open, 30364
  // when the file cannot be opened, 20230 when the header lock is not
  // obtained.
  void OpenDatabase(const std::string& DatabaseFileName, const TQVTPassword& Password,
                    bool& ReadOnly, bool& RepairNeeded, bool Exclusive, bool& aMultiUser);
  // Closes the file if it is open (an error while closing only marks it
  // closed), frees the free space map and wipes the password. Locks of the
  // file end with it. The page cache forgets the file: cached images and
  // uncommitted changes are dropped (pages still pinned are reported and
  // freed by their last PutPage).
  void CloseDatabase();

  // --- virtual slots ----------------------------------------------------------

  // 0: TotalPageCount of the header as last read or written by this handle
  // (no file access): on a file other handles write, a count known lately.
  int32_t GetPageCount() override;
  // TotalPageCount read from the file under the header lock (20236), once per
  // bracket of the header lock; while free space map changes wait in memory,
  // or when this handle alone writes the file, the in-memory count.
  int32_t GetCurrentPageCount() override;
  // 1: single-user: true. Multi-user: true when the session's work table
  // state is known and the page holds the same state for the session.
  bool IsPageTableStateValid(int32_t SessionID, TQVTPage* aPage) override;
  // 2: multi-user: records the session's known work table state on the page.
  void SavePageTableState(int32_t SessionID, TQVTPage* aPage) override;
  // 5: a page number from the free space map and a fresh page buffer.
  void InternalAddPage(TQVTPage* aPage) override;
  // 6: 0x7FFFFFFF into the page's stored State, then the free space map
  // releases the number.
  void InternalRemovePage(int32_t PageNo) override;
  // 7: reads the page (decrypting it when the file is encrypted and the page
  // is not a map page; 30446 on a failed check unless IgnoreCRCErrors). False
  // when the file could not be read: the page's State is then 0x7FFFFFFF.
  // Bytes beyond the end of the file read as zeros.
  bool InternalReadPage(TQVTPage* aPage) override;
  // 8: advances the page's State and writes the page (10469), through a
  // scratch buffer when it is encrypted: the cached page stays plain. Free
  // space map changes waiting in memory are written before an ordinary page.
  void InternalWritePage(TQVTPage* aPage) override;
  // 9, 10: a map page raises 30434; otherwise as the base.
  void RemovePage(int32_t SessionID, int32_t PageNo) override;
  TQVTPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                    bool SynchronizeAllowed) override;
  // 11: the commit drawn in the file comment, flushed when
  // Settings().SyncOnCommit. Raises 20213 when the header lock is not
  // obtained; 20152, 20085, 20086 before the file is touched. A commit that
  // fails is rolled back from the journal: the file holds the state before
  // the commit. When it failed before any page was written, the session's
  // changes stay for a retry; after, the whole transaction is rolled back
  // (as CancelChanges does), so that no retry commits a part of it.
  void ApplyChanges(int32_t SessionID) override;
  // The same; Flush false (a commit without flushing) puts nothing on the
  // disk: the commit stays all-or-nothing against a crash of the process,
  // not against a power loss.
  void ApplyChanges(int32_t SessionID, bool Flush);
  // The base rollback, as one journaled change of the free space map.
  void CancelChanges(int32_t SessionID);
  // Multi-user: the stored State of PageNo (20197 internally); any failure,
  // and single-user mode, give kReleasedPageState.
  int32_t InternalReadPageState(int32_t PageNo) override;
  // Changed pages beyond the cache capacity may wait for their commit in the
  // page manager's temporary spill file, except those of an encrypted file:
  // the spill file is not encrypted, so they stay in memory.
  bool CanSpillChangedPages() override;

  // --- page regions and states ------------------------------------------------

  // Count bytes at Offset inside page PageNo, straight from or to the file (no
  // cache, no encryption). Offset + Count above PageSize raises 10476 / 10477;
  // file errors 10474 / 10475.
  void ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  void WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  // Writes the 4 bytes of the page's stored State (20198).
  void InternalWritePageState(int32_t PageNo, int32_t PageState);

  // --- file size ----------------------------------------------------------------

  // Cuts the unused tail (TotalPageCount - 1 - LastUsedPageNo pages) off the
  // file, under the header lock with the header read from the file
  // (20236 when the lock is not obtained).
  void TruncateDatabase();
  // Nothing when PageCount < 1; otherwise the file grows by PageCount pages
  // and the in-memory TotalPageCount with it (the caller writes the header).
  // 30433 when the page count would leave the signed 32-bit range.
  void ExtendFile(int32_t PageCount);
  // Nothing when PageCount < 1 or above TotalPageCount; otherwise the header
  // is written with TotalPageCount - PageCount, then the file is cut, so that
  // the header never counts pages the file does not have.
  void TruncateFile(int32_t PageCount);

  // --- object identifiers ---------------------------------------------------------

  // The next object identifier: the stored counter plus one, stored back
  // under the last-object-identifier lock (30401 when not obtained). 30399
  // when the file is closed; 30435 at the end of the range. A read-only file
  // stores nothing: its identifiers are the stored counter plus a
  // process-wide count of identifiers handed out by read-only files, so they
  // never repeat within the process.
  int32_t GetNextObjectID();
  // Writes 0 as the last object identifier when the lock is obtained and the
  // file is writable (30406); silently nothing otherwise.
  void InitObjectID();

  // --- locks ------------------------------------------------------------------------

  // The header lock, nested: only the outermost lock and unlock touch the
  // lock byte at base + 360. False when the byte is held elsewhere.
  bool LockDBHeader();
  bool UnlockDBHeader();
  // LockDBHeader with Settings().HeaderLock retries.
  bool LockDBHeaderWithRetries();
  bool LockTables();  // base + 359
  bool UnlockTables();
  bool LockLastObjectID();  // base + 376
  bool UnlockLastObjectID();
  // One-byte lock at the page's file position + Offset.
  bool LockPageByte(int32_t PageNo, uint16_t Offset);
  bool UnlockPageByte(int32_t PageNo, uint16_t Offset);
  bool IsPageByteLocked(int32_t PageNo, uint16_t Offset);
  bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count);
  // Calls Lock up to Retry.Tries times, waiting after each failed call but
  // the last: a short first back-off that doubles up to Retry.DelayMs
  // (BackOffSleep, scaled by Settings().SleepScalePercent).
  template <typename TLockFn>
  static bool TryLockWithRetries(TLockFn&& Lock, const TQVTRetry& Retry);

  // --- properties ---------------------------------------------------------------------
  TQVTDatabaseFile* DatabaseFile() { return FDatabaseFile.get(); }
  TQVTDBHeader* DBHeader() { return &FDBHeader; }
  const TQVTCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  const TQVTLockedBytes& LockedBytes() const { return FLockedBytes; }
  TQVTPassword* Password() { return &FPassword; }
  bool IsOpened() const { return FDatabaseFile->IsOpened(); }
  int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  int64_t OffsetToCryptoHeader() const { return FOffsetToCryptoHeader; }
  int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  int64_t OffsetToLastObjectID() const { return FOffsetToLastObjectID; }
  int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  TQVTDatabaseFreeSpaceManager* FreeSpaceManager() { return FDatabaseFreeSpaceManager.get(); }
  TQVTDiskTablePagesCacheManager* TablePagesCacheManager() { return FTablePagesCacheManager.get(); }
  bool Exclusive() const { return FExclusive; }
  // The file is open for writing by this handle alone: a file this manager
  // created, one opened exclusively, or a shared one whose single-user
  // connection this handle holds (SetSingleUserWriter), which keeps every
  // other handle from connecting and so from writing. No other process can
  // change it, so the free space map may keep its changes in memory until
  // the next commit (free_space_map.h), and the header in memory is the
  // file's.
  bool IsSoleWriter() const {
    return FDatabaseFile->IsOpened() && FDatabaseFile->AccessMode() == amReadWrite &&
           (FDatabaseFile->ShareMode() == smExclusive || FSingleUserWriter);
  }
  // Says whether this handle holds the single-user connection of the file.
  // REQUIRES: on while the connection's bytes are locked, off before they
  // are unlocked; turning it off writes the map changes still waiting.
  void SetSingleUserWriter(bool Value);
  // A file other handles may write too (not IsSoleWriter, not read-only):
  // a page a transaction allocates is only reserved until its commit.
  bool ReservesPages() const {
    return FDatabaseFile->IsOpened() && FDatabaseFile->AccessMode() == amReadWrite &&
           !IsSoleWriter();
  }
  // Page reservations (ReservesPages): a page handed out to a transaction
  // on a shared file stays free in the free space map until the commit of
  // that transaction marks it, inside the commit's journaled unit. Until
  // then the page number is held by a one-byte lock at
  // kOffsetToReservationBytes + PageNo, which every handle that allocates
  // honours and which the system drops with the handle: a process that dies
  // before its commit leaves the page free, as the map says.
  static constexpr int64_t kOffsetToReservationBytes = int64_t{1} << 61;
  // Reserves PageNo; false when this or another handle holds it already.
  // REQUIRES: the header lock is held.
  bool ReservePage(int32_t PageNo);
  // Drops a reservation of this handle (nothing when it holds none).
  void ReleaseReservation(int32_t PageNo);
  bool IsReservedHere(int32_t PageNo) const { return FReservedPages.count(PageNo) != 0; }
  // Pages an allocation reserves at once on a shared file: the one it hands
  // out and spares for the next allocations of this handle, which stay
  // reserved (free in the map, kept from every other handle) until they are
  // handed out, the handle becomes the sole writer, or the file is closed.
  static constexpr int32_t kReservedAtOnce = 8;
  int32_t SpareReservationCount() const { return static_cast<int32_t>(FSpareReservations.size()); }
  // Gives the spare reservations back.
  void DropSpareReservations();
  bool HasReservations() const { return !FReservedPages.empty(); }
  // Whether any handle holds a reservation of a page in [First, First + Count).
  bool AnyPageReserved(int32_t First, int32_t Count);
  // Multi-user connections read pages outside the header lock. Before such
  // a connection reads what a table holds (each read bracket and edit of a
  // disk table calls this first), it makes sure that no commit of another
  // connection is half done in the file: when the header says a commit is
  // being written, or a commit happened since the last look and the journal
  // still has a valid slot (TQVTJournal::LooksSealed), it takes the header
  // lock once, which waits for a live commit to end and rolls back
  // the journal of one whose process died (a read-only connection, which
  // cannot roll back, raises 20370 instead). Nothing for other connections,
  // and nothing while this connection's own unit is open. 20213 when the
  // header lock is not obtained.
  void SynchronizeWithCommits();
  bool Encrypted() const { return FDBHeader.Encrypted != 0; }
  bool ReadOnly() const { return FDatabaseFile->AccessMode() == amReadOnly; }
  int32_t LockDBHeaderCount() const { return FLockDBHeaderCount; }
  // The encryption hook in use; nil for a plain file.
  const TQVTPageCrypto* PageCrypto() const { return FPageCrypto.get(); }
  // The header as last read from or written to the file.
  const TQVTDBHeader& StoredDBHeader() const { return FStoredDBHeader; }
  // The rollback journal of the open file; nil while closed.
  TQVTJournal* Journal() { return FJournal.get(); }

  // File position of page PageNo (10471 for a negative number).
  int64_t GetPagePosition(int32_t PageNo) const;

 private:
  friend class TQVTDatabaseFreeSpaceManager;

  // Zeroes the in-memory header and reads it from the file (10459 when
  // closed, 10464), then checks it against the file (db_header.h checks) and,
  // once open, against the page geometry the file was opened with (20237).
  void ReadDBHeader();
  // Writes the in-memory header (10460 when closed, 10462). The check for
  // changes by another program belongs to design-time use, which this engine
  // does not have; CheckExternalChanges is kept for the callers' intent.
  void WriteDBHeader(bool CheckExternalChanges);
  void ReadCryptoHeader();   // 30436 / 30439
  void WriteCryptoHeader();  // 30437 / 30438
  void ReadLockedBytes();    // first 2 bytes; 30441 / 30442
  void WriteLockedBytes();   // 20 bytes; 30443 / 30444
  void CheckOpened(int32_t ErrorCode) const;
  // Sets the page geometry and the header offsets for base offset Base.
  void SetLayout(int64_t Base, uint16_t PageSize);
  // One journaled unit of in-place changes (journal.h): a commit, or a
  // change of the free space map outside a commit. Joins the unit already
  // open; the outermost one takes the header lock (LockErrorCode when not
  // obtained) and ends the unit with Commit, or rolls it back when left
  // without.
  class TWriteUnit;
  // The journal hooks of every path that writes the file in place.
  void BeforeOverwrite(int64_t Offset, int64_t Length);
  void BeforeResize(int64_t NewSize);
  // Rolls back a hot journal under the header lock and forgets the cached
  // images of the pages it restored.
  void RecoverJournal();
  void ForgetRestoredPages(const std::vector<TQVTRestoredRange>& Ranges);
  // ApplyChanges but the last flush of the journal: the part that holds the
  // header lock.
  void CommitUnderHeaderLock(int32_t SessionID, bool Flush);
  // Journals what a commit of SessionID will overwrite, before its first
  // write, so that the journal is sealed once.
  void ProtectCommit(int32_t SessionID);
  // Writes the free space map changes waiting in memory (nothing when none
  // wait), inside a write unit: the one open, or one of their own.
  void WritePendingMapChanges();
  void CheckPageRegion(uint16_t Offset, uint16_t Count, int32_t ErrorCode) const;
  bool LockOneByte(int64_t Offset);
  bool UnlockOneByte(int64_t Offset);

  // Fields in declared order.
  std::unique_ptr<TQVTDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;  // owned
  std::unique_ptr<TQVTDatabaseFile> FDatabaseFile;                          // owned
  TQVTDBHeader FDBHeader;
  TQVTCryptoHeader FCryptoHeader;
  TQVTPassword FPassword;
  TQVTLockedBytes FLockedBytes;
  int32_t FLockDBHeaderCount = 0;
  // The header was read from (or written to) the file in the current bracket
  // of the header lock: FDBHeader is the file's until the lock is released.
  bool FHeaderReadInLock = false;
  bool FExclusive = false;
  bool FSingleUserWriter = false;
  std::unique_ptr<TQVTDiskTablePagesCacheManager> FTablePagesCacheManager;  // owned
  int64_t FOffsetToDBHeader = 0;
  int64_t FOffsetToCryptoHeader = kOffsetToCryptoHeader;
  int64_t FOffsetToLockedBytes = kOffsetToLockedBytes;
  int64_t FOffsetToLastObjectID = kOffsetToLastObjectID;
  int64_t FOffsetToFirstPage = kOffsetToFirstPage;

  // The header as the file holds it, after the last read or write.
  TQVTDBHeader FStoredDBHeader;
  // PageCountInExtent the file was opened with; 0 while no header was read.
  uint16_t FExtentPageCount = 0;
  // Where the outermost header lock was placed; its unlock names the same byte.
  int64_t FLockedDBHeaderByte = -1;
  // Page encryption of an encrypted file, and its scratch page.
  std::unique_ptr<TQVTPageCrypto> FPageCrypto;
  TQVTMemoryBlock FCryptBuffer;
  // The rollback journal of the open file.
  std::unique_ptr<TQVTJournal> FJournal;
  // Pages this handle reserved (ReservePage), for every session.
  std::set<int32_t> FReservedPages;
  // Of those, the ones no allocation handed out yet.
  std::set<int32_t> FSpareReservations;
  // The header State after which SynchronizeWithCommits last found no
  // commit of another connection half done; -1: never looked.
  int64_t FSynchronizedState = -1;
  // TotalPageCount of the header SynchronizeWithCommits last read without
  // the header lock (0: none since the header was last read under it).
  int32_t FSeenPageCount = 0;
};

template <typename TLockFn>
bool TQVTDiskPageManager::TryLockWithRetries(TLockFn&& Lock, const TQVTRetry& Retry) {
  const int32_t tries = Retry.Tries < 1 ? 1 : Retry.Tries;
  for (int32_t attempt = 1; attempt <= tries; ++attempt) {
    if (Lock()) return true;
    if (attempt < tries) BackOffSleep(attempt, Retry.DelayMs);
  }
  return false;
}

}  // namespace qvt
