#include "engine/file/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "engine/core/checksum.h"
#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/file/database_file.h"
#include "engine/file/db_header.h"
#include "platform/os/os_error.h"

namespace qvt {

namespace {

uint64_t NewNonce() {
  static std::mt19937_64 generator([] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }());
  uint64_t nonce = 0;
  while (nonce == 0) nonce = generator();
  return nonce;
}

uint32_t RecordChecksum(uint64_t Nonce, const uint8_t* Head, const uint8_t* Bytes, int64_t Length) {
  uint8_t nonce[8];
  EncodeFixed64(nonce, Nonce);
  uint32_t crc = QVTCrc32(nonce, sizeof nonce);
  crc = QVTCrc32(Head, 12, crc);
  return QVTCrc32(Bytes, static_cast<size_t>(Length), crc);
}

// Reads exactly Count bytes at Position; false at the end of the file.
int ReadExactly(TQVTFile& File, void* Buffer, int64_t Count, int64_t Position, bool* Complete) {
  int64_t done = 0;
  const int error = File.ReadAt(Buffer, Count, Position, &done);
  *Complete = error == 0 && done == Count;
  return error;
}

}  // namespace

// --- header slot --------------------------------------------------------------------

void TQVTJournalHeader::EncodeTo(uint8_t* Out) const {
  std::memset(Out, 0, kEncodedLength);
  std::memcpy(Out, kMagic, 8);
  EncodeFixed32(Out + 8, kVersion);
  EncodeFixed32(Out + 12, Sequence);
  EncodeFixed64(Out + 16, Nonce);
  EncodeFixed64(Out + 24, Device);
  EncodeFixed64(Out + 32, Inode);
  EncodeInt64(Out + 40, BaseOffset);
  EncodeInt64(Out + 48, OriginalSize);
  EncodeFixed16(Out + 56, PageSize);
  EncodeFixed32(Out + 60, RecordCount);
  EncodeFixed64(Out + 64, RecordsEnd);
  EncodeFixed32(Out + 72, RecordsChecksum);
  EncodeFixed32(Out + 76, QVTCrc32(Out, 76));
}

bool TQVTJournalHeader::DecodeFrom(const uint8_t* In, TQVTJournalHeader* Header,
                                   bool* UnknownVersion) {
  if (UnknownVersion != nullptr) *UnknownVersion = false;
  if (std::memcmp(In, kMagic, 8) != 0) return false;
  const uint32_t version = DecodeFixed32(In + 8);
  TQVTJournalHeader h;
  h.Version = version;
  if (version == 1) {
    if (DecodeFixed32(In + 72) != QVTCrc32(In, 72)) return false;
  } else if (version == 2) {
    if (DecodeFixed32(In + 76) != QVTCrc32(In, 76)) return false;
    h.RecordsChecksum = DecodeFixed32(In + 72);
  } else {
    if (UnknownVersion != nullptr) *UnknownVersion = true;
    return false;
  }
  h.Sequence = DecodeFixed32(In + 12);
  h.Nonce = DecodeFixed64(In + 16);
  h.Device = DecodeFixed64(In + 24);
  h.Inode = DecodeFixed64(In + 32);
  h.BaseOffset = DecodeInt64(In + 40);
  h.OriginalSize = DecodeInt64(In + 48);
  h.PageSize = DecodeFixed16(In + 56);
  h.RecordCount = DecodeFixed32(In + 60);
  h.RecordsEnd = DecodeFixed64(In + 64);
  if (h.OriginalSize < 0 || h.BaseOffset < 0) return false;
  if (h.RecordsEnd < static_cast<uint64_t>(TQVTJournal::kRecordsOffset)) return false;
  *Header = h;
  return true;
}

// --- life cycle ---------------------------------------------------------------------

TQVTJournal::TQVTJournal(TQVTDatabaseFile* File, int64_t Base, uint16_t PageSize)
    : FFile(File), FBase(Base), FPageSize(PageSize), FFileName(FileNameFor(File->FileName())) {}

TQVTJournal::~TQVTJournal() { Close(false); }

void TQVTJournal::Close(bool RemoveFile) {
  if (FActive) Abort();
  try {
    FlushInvalidation();
  } catch (...) {
  }
  if (!FJournal.IsOpen()) return;
  struct stat st {};
  const bool ours = ::lstat(FFileName.c_str(), &st) == 0 &&
                    static_cast<uint64_t>(st.st_dev) == FJournalIdentity.Device &&
                    static_cast<uint64_t>(st.st_ino) == FJournalIdentity.Inode;
  uint8_t slots[kRecordsOffset] = {};
  bool complete = false;
  bool invalid = ReadExactly(FJournal, slots, sizeof slots, 0, &complete) == 0;
  TQVTJournalHeader header;
  bool unknownA = false, unknownB = false;
  invalid = invalid && !TQVTJournalHeader::DecodeFrom(slots + kSlotOffset[0], &header, &unknownA) &&
            !TQVTJournalHeader::DecodeFrom(slots + kSlotOffset[1], &header, &unknownB) &&
            !unknownA && !unknownB;
  FJournal.Close();
  if (RemoveFile && ours && invalid) DeleteFile(FFileName);
}

std::string TQVTJournal::FileNameFor(const std::string& DatabaseFileName) {
  return DatabaseFileName + "-journal";
}

void TQVTJournal::RaiseIO(const char* What, int Error) const {
  QVTRaise(kQVTErrJournalIO, kQVTMsgJournalIO, What, FFileName, Error, SystemErrorText(Error));
}

bool TQVTJournal::DatabaseIdentity(uint64_t* Device, uint64_t* Inode) const {
  struct stat st {};
  if (::stat(FFile->FileName().c_str(), &st) != 0) return false;
  *Device = static_cast<uint64_t>(st.st_dev);
  *Inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

// --- recovery -----------------------------------------------------------------------

bool TQVTJournal::LooksSealed() {
  struct stat st {};
  if (::lstat(FFileName.c_str(), &st) != 0) return false;
  const bool ours = FJournal.IsOpen() &&
                    static_cast<uint64_t>(st.st_dev) == FJournalIdentity.Device &&
                    static_cast<uint64_t>(st.st_ino) == FJournalIdentity.Inode;
  TQVTFile other;
  if (!ours && other.Open(FFileName, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone) != 0)
    return true;  // the header lock will tell
  TQVTFile& journal = ours ? FJournal : other;
  uint8_t slots[kRecordsOffset] = {};
  bool complete = false;
  if (ReadExactly(journal, slots, sizeof slots, 0, &complete) != 0) return true;
  for (const int64_t at : kSlotOffset) {
    TQVTJournalHeader header;
    bool unknown = false;
    if (TQVTJournalHeader::DecodeFrom(slots + at, &header, &unknown) || unknown) return true;
  }
  return false;
}

std::vector<TQVTRestoredRange> TQVTJournal::Recover() {
  struct stat st {};
  if (::lstat(FFileName.c_str(), &st) != 0) return {};
  TQVTFile other;
  const bool ours = FJournal.IsOpen() &&
                    static_cast<uint64_t>(st.st_dev) == FJournalIdentity.Device &&
                    static_cast<uint64_t>(st.st_ino) == FJournalIdentity.Inode;
  TQVTFile& journal = ours ? FJournal : other;
  if (!ours) {
    const bool writable = FFile->AccessMode() == amReadWrite;
    int error =
        other.Open(FFileName, writable ? TQVTFileAccess::faReadWrite : TQVTFileAccess::faRead,
                   TQVTFileShare::fsDenyNone);
    // A journal this handle may not write cannot be invalidated after a
    // rollback; it can still be read to see whether it matters.
    if (error == EACCES && writable)
      error = other.Open(FFileName, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone);
    if (error == ENOENT) return {};
    if (error != 0) RaiseIO("open", error);
  }
  uint8_t slots[kRecordsOffset] = {};
  bool complete = false;
  int error = ReadExactly(journal, slots, sizeof slots, 0, &complete);
  if (error != 0) RaiseIO("read", error);
  // The valid slots, the newest (highest sequence) first.
  std::vector<TQVTJournalHeader> found;
  bool unknownVersion = false;
  int32_t version = 0;
  for (const int64_t at : kSlotOffset) {
    TQVTJournalHeader slot;
    bool unknown = false;
    if (TQVTJournalHeader::DecodeFrom(slots + at, &slot, &unknown)) {
      found.push_back(slot);
    } else if (unknown) {
      unknownVersion = true;
      version = static_cast<int32_t>(DecodeFixed32(slots + at + 8));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const TQVTJournalHeader& A, const TQVTJournalHeader& B) {
              return A.Sequence > B.Sequence;
            });
  // Never sealed: nothing was written in place. The name is left for the
  // next unit, which replaces it.
  if (found.empty() && !unknownVersion) return {};
  // A live owner is in the middle of its unit.
  if (FFile->IsByteLocked(FBase + kOffsetToJournalByte)) return {};
  // A layout this engine cannot read is never taken for an empty journal.
  if (found.empty())
    QVTRaise(kQVTErrJournalVersion, kQVTMsgJournalVersion, FFileName, version, FFile->FileName());
  uint64_t device = 0;
  uint64_t inode = 0;
  const TQVTJournalHeader& newest = found.front();
  if (!DatabaseIdentity(&device, &inode) || device != newest.Device || inode != newest.Inode ||
      newest.BaseOffset != FBase || (FPageSize != 0 && newest.PageSize != FPageSize))
    QVTRaise(kQVTErrJournalForeign, kQVTMsgJournalForeign, FFileName, FFile->FileName());
  // Version 2 seals with one flush: a slot counts once the records it names
  // check out as a whole (RecordsChecksum). A newer slot whose records do not
  // is a seal the flush did not finish, and the slot before it holds; a
  // version 1 slot was written after its records were flushed.
  // Zeroes both slots (flushed), so that no slot is taken for a seal later;
  // a journal file of another connection is then removed.
  const auto invalidate = [&] {
    uint8_t zeros[kRecordsOffset] = {};
    int64_t done = 0;
    int failure = journal.WriteAt(zeros, sizeof zeros, 0, &done);
    if (failure == 0) failure = journal.Flush();
    if (failure != 0) RaiseIO("invalidate", failure);
    if (!ours) {
      other.Close();
      DeleteFile(FFileName);
    }
  };
  TQVTJournalHeader header;
  bool sealed = false;
  for (const TQVTJournalHeader& slot : found) {
    if (slot.Version == 1 || SealedRecordsCheckOut(journal, slot)) {
      header = slot;
      sealed = true;
      break;
    }
  }
  if (!sealed) {
    // No seal finished, so nothing was written in place: the database still
    // holds what each record that checks out journaled, at its old size.
    // Anything else is a journal damaged after its unit wrote in place.
    bool unchanged = false;
    RollBack(journal, newest, false, &unchanged, true);
    if (!unchanged)
      QVTRaise(kQVTErrJournalDamaged, kQVTMsgJournalDamaged, FFileName,
               std::string("its newest seal does not check out, and the database no longer holds "
                           "the bytes it journaled"),
               FFile->FileName());
    // Discarded: a connection that can write invalidates it, so that no
    // slot of it is taken for a seal later.
    if (FFile->AccessMode() == amReadWrite && journal.Access() == TQVTFileAccess::faReadWrite)
      invalidate();
    return {};
  }
  // Every record is checked before the database is touched.
  bool unchanged = false;
  RollBack(journal, header, false, &unchanged);
  if (FFile->AccessMode() != amReadWrite || journal.Access() != TQVTFileAccess::faReadWrite) {
    // A connection that cannot write may still read a file that the dead
    // commit never changed: every byte its journal holds is still in the
    // database, which has its old size. The journal stays for a writer.
    if (unchanged) return {};
    QVTRaise(kQVTErrJournalReadOnly, kQVTMsgJournalReadOnly, FFile->FileName(), FFileName);
  }
  std::vector<TQVTRestoredRange> restored = RollBack(journal, header, true);
  // The database holds its old bytes on the disk: the journal may go.
  invalidate();
  return restored;
}

bool TQVTJournal::SealedRecordsCheckOut(TQVTFile& Journal, const TQVTJournalHeader& Header) {
  int64_t journalSize = 0;
  const int error = Journal.GetSize(&journalSize);
  if (error != 0) RaiseIO("read", error);
  if (Header.RecordsEnd > static_cast<uint64_t>(journalSize)) return false;
  std::vector<uint8_t> chunk(static_cast<size_t>(kMaxRecordLength));
  uint32_t crc = 0;
  for (int64_t at = kRecordsOffset; at < static_cast<int64_t>(Header.RecordsEnd);) {
    const int64_t count = std::min<int64_t>(kMaxRecordLength, Header.RecordsEnd - at);
    bool complete = false;
    const int read = ReadExactly(Journal, chunk.data(), count, at, &complete);
    if (read != 0) RaiseIO("read", read);
    if (!complete) return false;
    crc = QVTCrc32(chunk.data(), static_cast<size_t>(count), crc);
    at += count;
  }
  return crc == Header.RecordsChecksum;
}

std::vector<TQVTRestoredRange> TQVTJournal::RollBack(TQVTFile& Journal,
                                                     const TQVTJournalHeader& Header, bool Apply,
                                                     bool* Unchanged, bool Lenient) {
  if (Unchanged != nullptr) *Unchanged = !Apply && FFile->GetSize() == Header.OriginalSize;
  std::vector<uint8_t> current;
  int64_t journalSize = 0;
  int error = Journal.GetSize(&journalSize);
  if (error != 0) RaiseIO("read", error);
  const auto damaged = [&](const std::string& what) {
    QVTRaise(kQVTErrJournalDamaged, kQVTMsgJournalDamaged, FFileName, what, FFile->FileName());
  };
  if (!Lenient && Header.RecordsEnd > static_cast<uint64_t>(journalSize))
    damaged("the sealed records reach beyond the end of the journal");
  std::vector<TQVTRestoredRange> restored;
  std::vector<uint8_t> bytes;
  int64_t at = kRecordsOffset;
  for (uint32_t index = 0;; ++index) {
    const bool sealedRecord = index < Header.RecordCount;
    uint8_t head[kRecordHeadLength];
    bool complete = false;
    error = ReadExactly(Journal, head, sizeof head, at, &complete);
    if (error != 0) RaiseIO("read", error);
    const int64_t offset = DecodeInt64(head);
    const int64_t length = DecodeFixed32(head + 8);
    const bool sane = complete && offset >= 0 && length > 0 && length <= kMaxRecordLength &&
                      offset <= Header.OriginalSize - length;
    if (sane) {
      bytes.resize(static_cast<size_t>(length));
      error = ReadExactly(Journal, bytes.data(), length, at + kRecordHeadLength, &complete);
      if (error != 0) RaiseIO("read", error);
    }
    if (!sane || !complete ||
        RecordChecksum(Header.Nonce, head, bytes.data(), length) != DecodeFixed32(head + 12)) {
      // Past the sealed records, the first record that does not check out
      // is where the unit stopped appending.
      if (sealedRecord && !Lenient)
        damaged("record " + std::to_string(index) + " does not check out");
      break;
    }
    if (Apply) {
      FFile->WriteBuffer(bytes.data(), length, offset, kQVTErrJournalIO);
      restored.push_back({offset, length});
    } else if (Unchanged != nullptr && *Unchanged) {
      current.assign(static_cast<size_t>(length), 0);
      FFile->ReadBuffer(current.data(), length, offset, kQVTErrJournalIO);
      *Unchanged = current == bytes;
    }
    at += kRecordHeadLength + length;
  }
  if (Apply) {
    if (FFile->GetSize() != Header.OriginalSize) FFile->SetSize(Header.OriginalSize);
    // Always flushed: the journal is invalidated next.
    FFile->FlushFileBuffers();
  }
  return restored;
}

// --- units --------------------------------------------------------------------------

void TQVTJournal::Begin(bool Sync) {
  // The flush an earlier unit left owed is done before anything else.
  FlushInvalidation();
  if (FHot) {
    Recover();
    FHot = false;
  }
  FActive = true;
  FSync = Sync;
  FStarted = false;
  FWritten = false;
  FRecordCount = 0;
  FAppendAt = kRecordsOffset;
  FSealedEnd = kRecordsOffset;
  FPending.clear();
  FCovered.clear();
  FRecordsCrc = 0;
  FHeader = TQVTJournalHeader{};
  FHeader.OriginalSize = FFile->GetSize();
}

void TQVTJournal::EnsureJournalFile() {
  struct stat st {};
  const bool present = ::lstat(FFileName.c_str(), &st) == 0;
  if (FJournal.IsOpen()) {
    if (present && static_cast<uint64_t>(st.st_dev) == FJournalIdentity.Device &&
        static_cast<uint64_t>(st.st_ino) == FJournalIdentity.Inode)
      return;
    FJournal.Close();  // another process replaced or removed it
  }
  // What stands at the name now is no hot journal (Recover ran under the
  // same header lock and found no valid header slot in it): an invalid
  // journal of another connection, or junk. A regular file this handle can
  // write is taken over as it is, which spares every connection the creation
  // of its own file (and the flush of the directory) each time another one
  // committed; anything else is replaced.
  if (present && S_ISREG(st.st_mode) &&
      FJournal.Open(FFileName, TQVTFileAccess::faReadWrite, TQVTFileShare::fsDenyNone) == 0) {
    uint8_t slots[kRecordsOffset] = {};
    bool complete = false;
    TQVTJournalHeader header;
    bool unknownA = false, unknownB = false;
    const bool invalid =
        ReadExactly(FJournal, slots, sizeof slots, 0, &complete) == 0 &&
        !TQVTJournalHeader::DecodeFrom(slots + kSlotOffset[0], &header, &unknownA) &&
        !TQVTJournalHeader::DecodeFrom(slots + kSlotOffset[1], &header, &unknownB) &&
        !unknownA && !unknownB;
    if (invalid && FJournal.GetIdentity(&FJournalIdentity) == 0 &&
        FJournalIdentity.Device == static_cast<uint64_t>(st.st_dev) &&
        FJournalIdentity.Inode == static_cast<uint64_t>(st.st_ino))
      return;
    FJournal.Close();
  }
  if (present) {
    const int error = DeleteFile(FFileName);
    if (error != 0 && error != ENOENT) RaiseIO("remove", error);
  }
  struct stat db {};
  mode_t mode = 0600;
  if (::stat(FFile->FileName().c_str(), &db) == 0) mode = db.st_mode & 0666;
  int error = FJournal.Create(FFileName, TQVTFileShare::fsDenyNone, TQVTCreateMode::cmNew, mode);
  if (error != 0) RaiseIO("create", error);
  error = FJournal.GetIdentity(&FJournalIdentity);
  if (error == 0 && FSync) error = SyncParentDirectory(FFileName);
  if (error != 0) {
    FJournal.Close();
    DeleteFile(FFileName);
    RaiseIO("create", error);
  }
}

void TQVTJournal::AppendRecord(int64_t Offset, int64_t Length) {
  const size_t start = FPending.size();
  FPending.resize(start + static_cast<size_t>(kRecordHeadLength + Length));
  uint8_t* head = FPending.data() + start;
  uint8_t* bytes = head + kRecordHeadLength;
  FFile->ReadBuffer(bytes, Length, Offset, kQVTErrJournalIO);
  EncodeInt64(head, Offset);
  EncodeFixed32(head + 8, static_cast<uint32_t>(Length));
  // One pass over the bytes serves the record's checksum and the records'.
  const uint32_t bytesCrc = QVTCrc32(bytes, static_cast<size_t>(Length));
  uint8_t nonce[8];
  EncodeFixed64(nonce, FHeader.Nonce);
  const uint32_t headCrc = QVTCrc32(head, 12, QVTCrc32(nonce, sizeof nonce));
  EncodeFixed32(head + 12, QVTCrc32Combine(headCrc, bytesCrc, static_cast<uint64_t>(Length)));
  FRecordsCrc = QVTCrc32Combine(QVTCrc32(head, kRecordHeadLength, FRecordsCrc), bytesCrc,
                                static_cast<uint64_t>(Length));
  ++FRecordCount;
  if (FPending.size() >= static_cast<size_t>(kMaxRecordLength)) WritePending();
}

void TQVTJournal::WritePending() {
  if (FPending.empty()) return;
  int64_t done = 0;
  const int error =
      FJournal.WriteAt(FPending.data(), static_cast<int64_t>(FPending.size()), FAppendAt, &done);
  if (error != 0) RaiseIO("write", error);
  FAppendAt += static_cast<int64_t>(FPending.size());
  FPending.clear();
}

void TQVTJournal::Protect(int64_t Offset, int64_t Length) { Cover(Offset, Length, true); }

void TQVTJournal::Exclude(int64_t Offset, int64_t Length) { Cover(Offset, Length, false); }

void TQVTJournal::Cover(int64_t Offset, int64_t Length, bool Record) {
  if (!FActive || Length <= 0) return;
  if (Record && !FStarted) {
    if (!FFile->LockByte(FBase + kOffsetToJournalByte, 1))
      QVTRaise(kQVTErrJournalOwned, kQVTMsgJournalOwned, FFileName);
    FLockHeld = true;
    EnsureJournalFile();
    FStarted = true;
    ++FJournaledUnits;
    FHeader.Nonce = NewNonce();
    if (!DatabaseIdentity(&FHeader.Device, &FHeader.Inode)) RaiseIO("identify", errno);
    FHeader.BaseOffset = FBase;
    FHeader.PageSize = FPageSize;
  }
  const int64_t end = std::min(Offset + Length, FHeader.OriginalSize);
  int64_t at = std::max<int64_t>(Offset, 0);
  while (at < end) {
    // The covered range that reaches over `at`, or the next one after it.
    auto next = FCovered.upper_bound(at);
    if (next != FCovered.begin()) {
      auto prev = std::prev(next);
      if (prev->second > at) {
        at = prev->second;
        continue;
      }
    }
    const int64_t gapEnd = next == FCovered.end() ? end : std::min(end, next->first);
    if (Record)
      for (int64_t piece = at; piece < gapEnd; piece += kMaxRecordLength)
        AppendRecord(piece, std::min(kMaxRecordLength, gapEnd - piece));
    // Merge [at, gapEnd) with its neighbours.
    int64_t start = at;
    int64_t stop = gapEnd;
    auto it = FCovered.upper_bound(start);
    if (it != FCovered.begin() && std::prev(it)->second == start) {
      --it;
      start = it->first;
      it = FCovered.erase(it);
    }
    if (it != FCovered.end() && it->first == stop) {
      stop = it->second;
      FCovered.erase(it);
    }
    FCovered[start] = stop;
    at = gapEnd;
  }
}

void TQVTJournal::FlushJournal() {
  if (!FSync) return;
  const int error = FJournal.Flush();
  if (error != 0) RaiseIO("flush", error);
}

void TQVTJournal::Seal() {
  if (!FStarted) return;
  if (FPending.empty() && FAppendAt == FSealedEnd) return;
  // Records and slot go to the disk with one flush: the slot's checksum of
  // the records tells a finished seal from one the flush did not finish.
  WritePending();
  FHeader.Sequence += 1;
  FHeader.RecordCount = FRecordCount;
  FHeader.RecordsEnd = static_cast<uint64_t>(FAppendAt);
  FHeader.RecordsChecksum = FRecordsCrc;
  uint8_t slot[TQVTJournalHeader::kEncodedLength];
  FHeader.EncodeTo(slot);
  int64_t done = 0;
  const int error = FJournal.WriteAt(slot, sizeof slot, kSlotOffset[FNextSlot], &done);
  if (error != 0) RaiseIO("write", error);
  FNextSlot = 1 - FNextSlot;
  FlushJournal();
  FSealedEnd = FAppendAt;
}

void TQVTJournal::BeforeWrite(int64_t Offset, int64_t Length) {
  if (!FActive) return;
  Protect(Offset, Length);
  Seal();
  FWritten = true;
}

void TQVTJournal::BeforeResize(int64_t NewSize) {
  if (!FActive) return;
  // Growing needs no pre-image (a rollback cuts the file back), but the
  // journal must exist to say so: the header is journaled at least.
  Protect(FBase, TQVTDBHeader::kEncodedLength);
  const int64_t size = FFile->GetSize();
  if (NewSize < size) Protect(NewSize, size - NewSize);
  Seal();
  FWritten = true;
}

void TQVTJournal::Invalidate(bool DeferFlush) {
  uint8_t zeros[kRecordsOffset] = {};
  int64_t done = 0;
  const int error = FJournal.WriteAt(zeros, sizeof zeros, 0, &done);
  if (error != 0) RaiseIO("invalidate", error);
  // A journal cut back is flushed first: a slot that outlived a cut of its
  // records would make the journal look damaged.
  if (DeferFlush && FSync && FAppendAt <= kKeptJournalSize) {
    FFlushOwed = true;
    return;
  }
  FlushJournal();
  if (FAppendAt > kKeptJournalSize) FJournal.SetSize(kRecordsOffset);
}

void TQVTJournal::FlushInvalidation() {
  if (!FFlushOwed) return;
  FFlushOwed = false;
  if (!FJournal.IsOpen()) return;
  const int error = FJournal.Flush();
  if (error != 0) RaiseIO("flush", error);
}

void TQVTJournal::ReleaseLockByte() {
  if (!FLockHeld) return;
  FLockHeld = false;
  try {
    FFile->UnlockByte(FBase + kOffsetToJournalByte, 1);
  } catch (...) {
  }
}

void TQVTJournal::EndUnit() {
  FActive = false;
  FStarted = false;
  FWritten = false;
  FPending.clear();
  FPending.shrink_to_fit();
  FCovered.clear();
}

void TQVTJournal::Commit(bool DeferFlush) {
  if (!FActive) return;
  try {
    if (FStarted) {
      if (FWritten && FSync) FFile->FlushFileBuffers();
      Invalidate(DeferFlush);
    }
  } catch (...) {
    Abort();
    throw;
  }
  ReleaseLockByte();
  EndUnit();
}

std::vector<TQVTRestoredRange> TQVTJournal::Abort() {
  std::vector<TQVTRestoredRange> restored;
  if (!FActive) return restored;
  try {
    // Only sealed records can have been written in place.
    if (FStarted && FWritten) restored = RollBack(FJournal, FHeader, true);
    if (FStarted) Invalidate(false);
  } catch (...) {
    // The journal stays hot; whoever takes the header lock next rolls it back.
    FHot = FStarted && FWritten;
    restored.clear();
  }
  ReleaseLockByte();
  EndUnit();
  return restored;
}

}  // namespace qvt
