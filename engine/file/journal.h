// The rollback journal of a database file.
//
// A commit overwrites pages, page regions and header bytes in place. To make
// it all-or-nothing, the bytes it is about to overwrite (their pre-images)
// are first written to a journal file beside the database,
// "<database file>-journal", and only then is the database changed. A
// journal left behind by a commit that did not finish ("hot") is rolled back
// by the next process that takes the header lock: the pre-images are written
// back and the file gets its old size again.
//
// Invariants:
//   - A unit (one commit, or one free-space-map change outside a commit)
//     runs under the header lock of the database, and the journal's owner
//     holds the journal lock byte (base + 361, a reserved byte of the lock
//     bytes record) from the first journal write until the journal is
//     invalidated. A journal whose lock byte another handle holds is never
//     rolled back.
//   - Each byte range of the database is journaled at most once per unit,
//     with the bytes it held when the unit began; bytes beyond the size the
//     file had then are never journaled (a rollback cuts the file back to
//     that size).
//   - No byte is written in place, and the file is never cut, before the
//     journal records covering it and a header slot naming them are on the
//     disk: the journal is sealed first (records and slot written, one
//     flush). The slot carries the checksum of the records it names, so a
//     slot whose records did not reach the disk is known for a seal that did
//     not finish.
//   - Records carry the unit's random nonce in their checksum, so records of
//     an earlier unit left in the file never pass for this unit's.
//   - The journal is invalidated (both header slots zeroed, then flushed) only
//     after every in-place write of the unit was flushed; the unit is then
//     complete in the file. A journal without a valid header slot was never
//     sealed: nothing was written in place, and it is discarded; so is one
//     whose only seal did not finish, while the database holds what its
//     valid records journaled. A sealed journal whose records up to the
//     sealed count do not check out, or whose unfinished seal's ranges were
//     changed, is damaged and is neither used nor discarded (20371).
//
// Journal file layout (all integers little-endian):
//   0     header slot A (TQVTJournalHeader, 80 bytes; 76 in version 1)
//   512   header slot B
//   1024  records, one after another: offset (8), length (4), checksum (4),
//         then the length bytes. The checksum is the engine checksum over the
//         nonce (8), offset and length, then the bytes.
// Sealing writes the slot the previous seal did not use, with a higher
// sequence number, so that a torn seal leaves the earlier one readable. A
// rollback takes the valid slot with the highest sequence whose records match
// its records checksum and restores every record that checks out, the sealed
// count at least: records beyond the count that check out belong to a seal
// that did not finish, whose ranges were never written, and restoring a range
// never written is harmless.
//
// The unit as a state machine (TQVTJournal's functions in brackets):
//
//   idle --Begin--> open --Protect*--> open (records in memory or appended)
//    ^                |
//    |                +--BeforeWrite / BeforeResize--> sealed (Seal: records
//    |                |      and slot written, flushed; the lock byte is
//    |                |      held from the first record on)
//    |                v
//    +----Commit--- writing (in-place writes; each new range: append, Seal)
//    |   (database flushed, both slots zeroed and flushed, lock released;
//    |   with DeferFlush the last flush waits for FlushInvalidation)
//    +----Abort---- writing: the records are written back, the file cut to
//                   its old size and flushed, the journal invalidated; if
//                   that fails too, the journal stays hot for the next one
//   Recover (no unit open): a hot journal of a dead owner is rolled back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/file.h"

namespace qvt {

class TQVTDatabaseFile;

// Errors of the journal.
constexpr int32_t kQVTErrJournalReadOnly = 20370;
constexpr char kQVTMsgJournalReadOnly[] =
    "Database file '%s' holds an interrupted commit: its journal '%s' must be rolled back by a "
    "read-write open before the file can be read";
constexpr int32_t kQVTErrJournalDamaged = 20371;
constexpr char kQVTMsgJournalDamaged[] =
    "Journal '%s' of an interrupted commit is damaged (%s); the database file '%s' was not "
    "changed";
constexpr int32_t kQVTErrJournalForeign = 20372;
constexpr char kQVTMsgJournalForeign[] =
    "Journal '%s' holds an interrupted commit of another file than '%s'; move it away to open "
    "the database";
constexpr int32_t kQVTErrJournalIO = 20373;
constexpr char kQVTMsgJournalIO[] = "Cannot %s journal '%s'. ErrorCode:%d. ErrorMessage: %s";
constexpr int32_t kQVTErrJournalOwned = 20374;
constexpr char kQVTMsgJournalOwned[] = "Journal '%s' is in use by another connection";
constexpr int32_t kQVTErrJournalVersion = 20375;
constexpr char kQVTMsgJournalVersion[] =
    "Journal '%s' of an interrupted commit has the unknown layout version %d; the database file "
    "'%s' was not changed";

// One header slot of a journal file. Version 2 (written): 80 bytes, with the
// checksum of the sealed records; version 1 (an older engine's, still
// recovered): 76 bytes, without it.
struct TQVTJournalHeader {
  static constexpr int64_t kEncodedLength = 80;
  static constexpr int64_t kEncodedLengthV1 = 76;
  static constexpr char kMagic[9] = "QVTJOURN";
  static constexpr uint32_t kVersion = 2;

  uint32_t Version = kVersion;
  uint32_t Sequence = 0;
  uint64_t Nonce = 0;
  uint64_t Device = 0;  // identity of the database file
  uint64_t Inode = 0;
  int64_t BaseOffset = 0;
  int64_t OriginalSize = 0;  // database size when the unit began
  uint16_t PageSize = 0;
  uint32_t RecordCount = 0;  // records sealed
  uint64_t RecordsEnd = 0;   // journal offset after the sealed records
  // Version 2: the engine checksum of the journal's bytes
  // [kRecordsOffset, RecordsEnd), the sealed records.
  uint32_t RecordsChecksum = 0;

  // Writes a version 2 slot.
  void EncodeTo(uint8_t* Out) const;
  // False when the slot holds no valid header (magic, version or checksum).
  // UnknownVersion (optional): set when the slot has the magic but a version
  // this engine does not know.
  static bool DecodeFrom(const uint8_t* In, TQVTJournalHeader* Header,
                         bool* UnknownVersion = nullptr);
};

// A byte range of the database that a rollback restored.
struct TQVTRestoredRange {
  int64_t Offset = 0;
  int64_t Length = 0;
};

class TQVTJournal {
 public:
  static constexpr int64_t kSlotOffset[2] = {0, 512};
  static constexpr int64_t kRecordsOffset = 1024;
  static constexpr int64_t kRecordHeadLength = 16;
  static constexpr int64_t kMaxRecordLength = int64_t{1} << 20;
  // The journal lock byte, from the base offset: the first reserved byte of
  // the lock bytes record.
  static constexpr int64_t kOffsetToJournalByte = 361;
  // A journal file larger than this is cut back when it is invalidated.
  static constexpr int64_t kKeptJournalSize = int64_t{4} << 20;

  // File: the open database file (not owned; must outlive the journal).
  // Base: the base offset of the database in it.
  TQVTJournal(TQVTDatabaseFile* File, int64_t Base, uint16_t PageSize);
  // Aborts an open unit and closes the journal file (never removes it).
  ~TQVTJournal();
  // Aborts an open unit and closes the journal file. RemoveFile: the file
  // is removed when this object created it and left it invalid.
  // REQUIRES for RemoveFile: the header lock is held (so that no other
  // connection replaced the file meanwhile).
  void Close(bool RemoveFile);
  TQVTJournal(const TQVTJournal&) = delete;
  TQVTJournal& operator=(const TQVTJournal&) = delete;

  static std::string FileNameFor(const std::string& DatabaseFileName);
  const std::string& FileName() const { return FFileName; }
  void SetPageSize(uint16_t PageSize) { FPageSize = PageSize; }

  // Rolls back a hot journal. REQUIRES: the header lock is held and no unit
  // is open. Nothing happens when there is no journal, when it was never
  // sealed, or when its owner is alive. Raises 20370 when the database file
  // is open read-only and the interrupted commit changed it (a commit that
  // wrote nothing in place yet leaves a file a reader may use, and the
  // journal stays), 20371 for a damaged journal, 20372 for a journal of
  // another file (nothing is changed in these cases), 20373 for a journal
  // that cannot be read. Returns the ranges restored (empty: no rollback).
  std::vector<TQVTRestoredRange> Recover();
  // Whether a journal at the name may need the header lock: it has a header
  // slot that decodes (sealed, or of an unknown version), or it cannot be
  // read. False when there is none or it is invalid. Needs no lock.
  bool LooksSealed();

  // Opens a unit. Sync: flush at each point of the protocol. A journal left
  // hot by an Abort of this object is rolled back first (what Recover
  // raises passes on, and no unit is opened).
  // REQUIRES: the header lock is held, no unit is open, Recover ran.
  void Begin(bool Sync);
  bool Active() const { return FActive; }
  // Whether the unit wrote anything in place yet.
  bool Written() const { return FWritten; }
  // Journals the pre-image of [Offset, Offset + Length) without sealing.
  void Protect(int64_t Offset, int64_t Length);
  // Marks [Offset, Offset + Length) as needing no pre-image this unit: bytes
  // that nothing in the file reaches before the unit commits (the pages a
  // transaction allocated), so that writing them later journals and seals
  // nothing. A rollback leaves them as the unit wrote them.
  void Exclude(int64_t Offset, int64_t Length);
  // Call before writing [Offset, Offset + Length) in place: journals what is
  // not journaled yet and seals.
  void BeforeWrite(int64_t Offset, int64_t Length);
  // Call before giving the database the size NewSize.
  void BeforeResize(int64_t NewSize);
  // Ends the unit: flushes the database (with Sync), invalidates the journal.
  // DeferFlush: the flush of the invalidated journal is left to
  // FlushInvalidation (or the next Begin), so that the caller can release the
  // header lock first. Sound because the database was flushed before the
  // journal was invalidated: until the invalidation is on the disk a crash
  // rolls back a commit that has not returned yet, and the next unit of any
  // connection flushes it with its own seal before it writes in place (its
  // journal is this file, or a new one created after this one was removed).
  // A journal that is cut back is flushed at once.
  void Commit(bool DeferFlush = false);
  // The flush Commit(true) left owed, if any (20373 when it fails: the
  // commit stays in the file).
  void FlushInvalidation();
  // Ends a unit that failed: what it wrote in place is rolled back at once.
  // Never raises; when the rollback fails the journal stays hot (and its lock
  // byte is released) for the next one to roll back. Returns the ranges
  // restored.
  std::vector<TQVTRestoredRange> Abort();

  // Counters for tests and benchmarks: units that wrote a journal, flushes
  // of the journal file.
  int64_t JournaledUnits() const { return FJournaledUnits; }

 private:
  void RaiseIO(const char* What, int Error) const;
  void EnsureJournalFile();
  void AppendRecord(int64_t Offset, int64_t Length);
  // Adds [Offset, Offset + Length) to the covered ranges; Record: journals
  // the pieces not covered yet.
  void Cover(int64_t Offset, int64_t Length, bool Record);
  void WritePending();
  void Seal();
  void Invalidate(bool DeferFlush);
  void FlushJournal();
  void ReleaseLockByte();
  void EndUnit();
  // Reads, checks and (when Apply) writes back the records of a journal
  // whose valid slot is Header; the database is then cut to its old size
  // and flushed. Unchanged (not with Apply): set to whether the database
  // still holds every record's bytes and its old size, so that a rollback
  // would change nothing.
  // Lenient: records up to the sealed count that do not check out end the
  // walk instead of raising 20371.
  std::vector<TQVTRestoredRange> RollBack(TQVTFile& Journal, const TQVTJournalHeader& Header,
                                          bool Apply, bool* Unchanged = nullptr,
                                          bool Lenient = false);
  // Whether the journal's bytes [kRecordsOffset, Header.RecordsEnd) match
  // Header.RecordsChecksum (version 2).
  bool SealedRecordsCheckOut(TQVTFile& Journal, const TQVTJournalHeader& Header);
  bool DatabaseIdentity(uint64_t* Device, uint64_t* Inode) const;

  TQVTDatabaseFile* FFile;  // not owned
  int64_t FBase;
  uint16_t FPageSize;
  std::string FFileName;
  TQVTFile FJournal;
  TQVTFileIdentity FJournalIdentity;

  bool FActive = false;
  // An aborted unit could not be rolled back: its journal is hot, and no
  // unit may start (and overwrite it) before a recovery succeeded.
  bool FHot = false;
  bool FSync = true;
  bool FStarted = false;  // a record was written this unit (lock byte held)
  bool FWritten = false;  // something was written in place
  bool FLockHeld = false;
  bool FFlushOwed = false;  // an invalidation waits for its flush
  TQVTJournalHeader FHeader;
  int FNextSlot = 0;
  uint32_t FRecordCount = 0;  // records appended (pending included)
  int64_t FAppendAt = kRecordsOffset;
  int64_t FSealedEnd = kRecordsOffset;
  std::vector<uint8_t> FPending;  // records not yet written to the file
  uint32_t FRecordsCrc = 0;       // checksum of the records appended so far
  // Ranges journaled this unit: start -> end, disjoint, merged.
  std::map<int64_t, int64_t> FCovered;
  int64_t FJournaledUnits = 0;
};

}  // namespace qvt
