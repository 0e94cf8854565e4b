/*
 * Keeps one system file usable while the handle under it may fail. Reads, writes, size, flush and
 * lock calls go to FHandle first and, after a failure, through ReopenDatabaseFile to another try;
 * FLastError keeps the system's error number. FIsOpened is the object's own state and differs from
 * FHandle.IsOpen(): after a failed reopen the object is Opened with a closed handle, and calls
 * then use EBADF as their error so that they take the same path to a new reopen. FOwedRanges
 * carries the byte-range locks from a dropped handle to its successor.
 */
#include "engine/file/database_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "platform/os/clock.h"
#include "platform/os/os_error.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

TQVTFileAccess MapAccessMode(TQVTAccessMode mode) {
  switch (mode) {
    case amReadOnly:
      return TQVTFileAccess::faRead;
    case amReadWrite:
      return TQVTFileAccess::faReadWrite;
  }
  // Reached by a value cast from outside the enumeration. It leaves OpenHandle as an exception,
  // not as an errno value, so OpenFile does not turn it into its own open error.
  QVTRaise(kQVTErrDatabaseFileAccessMode, kQVTMsgDatabaseFileAccessMode,
           static_cast<int32_t>(mode));
}

TQVTFileShare MapShareMode(TQVTShareMode mode) {
  switch (mode) {
    case smExclusive:
      return TQVTFileShare::fsExclusive;
    case smShareDenyNone:
      return TQVTFileShare::fsDenyNone;
    case smShareDenyWrite:
      return TQVTFileShare::fsDenyWrite;
  }
  QVTRaise(kQVTErrDatabaseFileShareMode, kQVTMsgDatabaseFileShareMode, static_cast<int32_t>(mode));
}

// An empty name counts as blank too, since all_of is true for no characters. The range '\t' to
// '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool IsBlank(const std::string& name) {
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The full path of a name: relative names are taken against the working
// directory, so that a reopen finds the same file after a change of it.
std::string FullPath(const std::string& name) {
  // An empty name stays empty instead of being resolved against the working directory.
  if (name.empty() || name[0] == '/') return name;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(name, error);
  return error ? name : full.string();
}

}  // namespace

TQVTDatabaseFile::TQVTDatabaseFile() = default;

TQVTDatabaseFile::~TQVTDatabaseFile() {
  // Closes the handle directly: CloseFile can raise, and an exception leaving a destructor would
  // end the program.
  if (FIsOpened) FHandle.Close();
}

void TQVTDatabaseFile::CheckOpened(const char* Operation) const {
  if (!FIsOpened) QVTRaise(kQVTErrDatabaseFileClosed, kQVTMsgDatabaseFileClosed, Operation);
}

void TQVTDatabaseFile::CheckClosed(const char* Operation) const {
  if (FIsOpened) QVTRaise(kQVTErrDatabaseFileOpened, kQVTMsgDatabaseFileOpened, Operation);
}

// ---------------------------------------------------------------------------
// Opening and closing

void TQVTDatabaseFile::CreateAndOpenFile(const std::string& FileName) {
  // Checked before any field changes, because a reopen relies on the name, modes and identity of
  // the file that is open.
  CheckClosed("CreateFile");
  if (IsBlank(FileName)) QVTRaise(kQVTErrDatabaseFileBlankName, kQVTMsgDatabaseFileBlankName);
  FFileName = FullPath(FileName);
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  int error = 0;
  if (FileExists(FFileName)) {
    // A file another handle has open is never removed under it. Otherwise
    // the old file goes; a failure to remove it shows in the create below.
    if (IsFileInUse(FFileName))
      error = EBUSY;
    else
      DeleteFile(FFileName);
  }
  // A new name only: whatever appears at the name in between (a planted
  // link) makes the create fail instead of being followed.
  if (error == 0)
    error = FHandle.Create(FFileName, TQVTFileShare::fsExclusive, TQVTCreateMode::cmNew);
  if (error != 0) {
    FLastError = error;
    QVTRaise(kQVTErrDatabaseFileCreate, kQVTMsgDatabaseFileCreate, FFileName, error,
             SystemErrorText(error));
  }
  // The identity is optional: when the system gives none, the file is opened all the same and a
  // later reopen skips the comparison.
  FHasIdentity = FHandle.GetIdentity(&FIdentity) == 0;
  FOwedRanges.clear();
  FWasCriticalError = false;
  // Set last, so that a raise further up leaves the object Closed.
  FIsOpened = true;
}

void TQVTDatabaseFile::OpenFile(const std::string& FileName, TQVTAccessMode AccessMode,
                                TQVTShareMode ShareMode) {
  CheckClosed("OpenFile");
  // FileName may be a reference to FFileName itself, as in OpenFileForDesignTime. FullPath returns
  // a new string, so the assignment does not disturb its own source.
  FFileName = FullPath(FileName);
  FAccessMode = AccessMode;
  FShareMode = ShareMode;
  int error = OpenHandle();
  if (error != 0) {
    FLastError = error;
    QVTRaise(kQVTErrDatabaseFileOpen, kQVTMsgDatabaseFileOpen, FFileName, error,
             SystemErrorText(error));
  }
  FHasIdentity = FHandle.GetIdentity(&FIdentity) == 0;
  FOwedRanges.clear();
  FWasCriticalError = false;
  FIsOpened = true;
}

// Used by the first open and by each reopen, so both work with the same modes. After
// CreateAndOpenFile a reopen therefore opens the existing file read-write and exclusive and does
// not create it again. The modes are mapped before the handle is touched.
int TQVTDatabaseFile::OpenHandle() {
  TQVTFileAccess access = MapAccessMode(FAccessMode);
  TQVTFileShare share = MapShareMode(FShareMode);
  uint32_t hints = (FAttrFlags & kFlagSequentialScan) != 0 ? TQVTFile::kHintSequential : 0;
  return FHandle.Open(FFileName, access, share, hints);
}

void TQVTDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  // A handle lost to a failed reopen has nothing left to close.
  int error = FHandle.Close();
  // Cleared before the error is looked at: the locks end with the handle even when the close
  // reports a failure.
  FOwedRanges.clear();
  if (error != 0) {
    FLastError = error;
    QVTRaise(kQVTErrDatabaseFileClose, kQVTMsgDatabaseFileClose, FFileName, error,
             SystemErrorText(error));
  }
  FIsOpened = false;
}

void TQVTDatabaseFile::OpenFileForDesignTime() {
  // The count rises after OpenFile has returned, so an open that raises is not counted and the
  // next call tries again.
  if (DesignOpenCount == 0) OpenFile(FFileName, FAccessMode, FShareMode);
  ++DesignOpenCount;
}

void TQVTDatabaseFile::CloseFileForDesignTime() {
  // A surplus close is ignored, which keeps the count from going below zero.
  if (DesignOpenCount < 1) return;
  --DesignOpenCount;
  if (DesignOpenCount == 0) CloseFile();
}

// ---------------------------------------------------------------------------
// Reopening

void TQVTDatabaseFile::DropHandle() {
  if (FHandle.IsOpen()) {
    // The ranges must be copied before Close, which ends the locks. They are appended, so that
    // ranges already owed stay in the list.
    std::vector<TQVTByteRange> held = FHandle.HeldRanges();
    FOwedRanges.insert(FOwedRanges.end(), held.begin(), held.end());
    FHandle.Close();
  }
}

// Stops at the first refusal and leaves the list whole. With three ranges owed and the second
// refused, the first is locked but all three stay listed; the caller then closes the handle, which
// frees the first, and the next attempt starts over with all three.
int TQVTDatabaseFile::RetakeOwedRanges() {
  for (const TQVTByteRange& range : FOwedRanges) {
    int error = FHandle.LockRange(range.Offset, range.Length);
    if (error != 0) return error;
  }
  FOwedRanges.clear();
  return 0;
}

bool TQVTDatabaseFile::ReopenDatabaseFile() {
  if (!FIsOpened) return false;
  // The size query serves as a probe. A handle that answers it is kept with its locks, whatever
  // made the caller's operation fail, and the caller simply repeats its call on it.
  if (FHandle.IsOpen()) {
    int64_t size = 0;
    int error = FHandle.GetSize(&size);
    if (error == 0) return true;
    FLastError = error;
    DropHandle();
  }
  const TQVTRetry retry = Settings().ReopenFile;
  // At least one attempt is made even when the setting is zero or negative. The sleep comes
  // between attempts: 3 tries sleep twice.
  const int32_t tries = std::max<int32_t>(1, retry.Tries);
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) SleepMs(retry.DelayMs);
    int error = OpenHandle();
    // The identity is compared before the locks are retaken, so that no range is locked in a file
    // that merely took over the name.
    if (error == 0 && FHasIdentity) {
      TQVTFileIdentity identity;
      error = FHandle.GetIdentity(&identity);
      // The name leads to another file now (replaced or renamed over).
      if (error == 0 && !(identity == FIdentity)) error = ESTALE;
    }
    if (error == 0) error = RetakeOwedRanges();
    if (error == 0) return true;
    FLastError = error;
    FHandle.Close();  // the owed ranges stay owed
  }
  return false;
}

// ---------------------------------------------------------------------------
// Position and size

int64_t TQVTDatabaseFile::SizeForMessage() {
  int64_t size = -1;
  // A failed query may have left something in size, so it is set to -1 again. No reopen is tried
  // here: the message describes the file as the failure left it.
  if (FHandle.IsOpen() && FHandle.GetSize(&size) != 0) size = -1;
  return size;
}

int64_t TQVTDatabaseFile::PositionForMessage() const { return FHandle.Tell(); }

void TQVTDatabaseFile::RaiseSeekError(int32_t ErrorCode, int64_t Position) {
  // Read into a local before the size is queried, because the order in which call arguments are
  // evaluated is unspecified.
  const int64_t current = PositionForMessage();
  QVTRaise(ErrorCode, kQVTMsgDatabaseFileSetPosition, Position, FFileName, current,
           SizeForMessage());
}

bool TQVTDatabaseFile::Seek(int64_t Position) {
  CheckOpened("Seek");
  int error = FHandle.IsOpen() ? FHandle.Seek(Position) : EBADF;
  if (error == 0) return true;
  FLastError = error;
  if (Position < 0) return false;  // no handle can seek there
  if (ReopenDatabaseFile()) {
    error = FHandle.Seek(Position);
    if (error == 0) return true;
    FLastError = error;
  }
  return false;
}

int64_t TQVTDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  // No reopen here: the position is lost with its handle, and a new handle would answer with its
  // own.
  int64_t position = FHandle.Tell();
  if (position < 0) {
    FLastError = EBADF;
    QVTRaise(kQVTErrDatabaseFileGetPosition, kQVTMsgDatabaseFileGetPosition, FFileName, EBADF,
             SystemErrorText(EBADF));
  }
  return position;
}

void TQVTDatabaseFile::SetPosition(int64_t Value) {
  CheckOpened("SetPosition");
  if (!Seek(Value)) RaiseSeekError(kQVTErrDatabaseFileSetPosition, Value);
}

int64_t TQVTDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = 0;
  int error = FHandle.IsOpen() ? FHandle.GetSize(&size) : EBADF;
  // When the reopen fails, error still holds the first failure. That one is raised and replaces
  // whatever the attempts left in FLastError.
  if (error != 0 && ReopenDatabaseFile()) error = FHandle.GetSize(&size);
  if (error != 0) {
    FLastError = error;
    QVTRaise(kQVTErrDatabaseFileGetSize, kQVTMsgDatabaseFileGetSize, FFileName, error,
             SystemErrorText(error));
  }
  return size;
}

void TQVTDatabaseFile::SetSize(int64_t Value) {
  CheckOpened("SetSize");
  // Seeking first rejects a negative size with the position error before the file's length is
  // touched.
  if (!Seek(Value)) RaiseSeekError(kQVTErrDatabaseFileSetPosition, Value);
  int error = FHandle.IsOpen() ? FHandle.SetSize(Value) : EBADF;
  if (error != 0 && ReopenDatabaseFile()) {
    // The new handle does not inherit the position, so the seek is repeated to leave it at the new
    // end, as on the first path.
    error = FHandle.Seek(Value);
    if (error == 0) error = FHandle.SetSize(Value);
  }
  if (error != 0) {
    FLastError = error;
    QVTRaise(kQVTErrDatabaseFileTruncate, kQVTMsgDatabaseFileTruncate, FFileName, Value, error,
             SystemErrorText(error));
  }
}

// ---------------------------------------------------------------------------
// Reading, writing, flushing

bool TQVTDatabaseFile::TryRead(void* Buffer, int64_t Count, int64_t Position) {
  // Each try seeks for itself, so it depends neither on the position an earlier try left nor on a
  // handle opened in between. The byte count in done is not examined: 40 bytes asked at position
  // 80 of a 100-byte file deliver 20 and still return true.
  int error = FHandle.IsOpen() ? FHandle.Seek(Position) : EBADF;
  int64_t done = 0;
  if (error == 0) error = FHandle.Read(Buffer, Count, &done);
  if (error == 0) return true;
  FLastError = error;
  return false;
}

bool TQVTDatabaseFile::TryWrite(const void* Buffer, int64_t Count, int64_t Position) {
  int error = FHandle.IsOpen() ? FHandle.Seek(Position) : EBADF;
  int64_t done = 0;
  if (error == 0) error = FHandle.Write(Buffer, Count, &done);
  if (error == 0) return true;
  FLastError = error;
  return false;
}

bool TQVTDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position) {
  CheckOpened("ReadBuffer");
  if (TryRead(Buffer, Count, Position)) return true;
  // The second read is made when the reopen reports a usable handle, which may be the old one.
  return ReopenDatabaseFile() && TryRead(Buffer, Count, Position);
}

void TQVTDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position,
                                  int32_t ErrorCode) {
  // The quiet overload already includes a reopen and a second try. A read that keeps failing on a
  // handle that still answers its size is thus tried eight times: two in each of four calls.
  if (ReadBuffer(Buffer, Count, Position) || ReadBuffer(Buffer, Count, Position)) return;
  if (ReopenDatabaseFile() &&
      (ReadBuffer(Buffer, Count, Position) || ReadBuffer(Buffer, Count, Position)))
    return;
  const int error = FLastError;
  const int64_t current = PositionForMessage();
  QVTRaise(ErrorCode, kQVTMsgDatabaseFileRead, FFileName, Position, Count, current,
           SizeForMessage(), error, SystemErrorText(error));
}

void TQVTDatabaseFile::WriteBuffer(const void* Buffer, int64_t Count, int64_t Position,
                                   int32_t ErrorCode) {
  CheckOpened("WriteBuffer");
  // This seek gives a lost handle its chance to be replaced before the write and reports a bad
  // position as a seek error. TryWrite seeks again on its own.
  if (!Seek(Position))
    RaiseSeekError(ErrorCode != 0 ? ErrorCode : kQVTErrDatabaseFileSetPosition, Position);
  if (TryWrite(Buffer, Count, Position)) return;
  // The second try writes the whole range again from its start, which also covers a first try that
  // got part of the way.
  if (ReopenDatabaseFile() && TryWrite(Buffer, Count, Position)) return;
  const int error = FLastError;
  const int64_t current = PositionForMessage();
  QVTRaise(ErrorCode, kQVTMsgDatabaseFileWrite, FFileName, Position, Count, current,
           SizeForMessage(), error, SystemErrorText(error));
}

void TQVTDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  int error = FHandle.IsOpen() ? FHandle.Flush() : EBADF;
  if (error != 0 && ReopenDatabaseFile()) error = FHandle.Flush();
  if (error != 0) {
    FLastError = error;
    QVTRaise(kQVTErrDatabaseFileFlush, kQVTMsgDatabaseFileFlush, FFileName, error,
             SystemErrorText(error));
  }
}

// ---------------------------------------------------------------------------
// Locks

bool TQVTDatabaseFile::TryLockCall(bool Lock, int64_t Offset, int32_t Count) {
  int error = EBADF;
  if (FHandle.IsOpen())
    error = Lock ? FHandle.LockRange(Offset, Count) : FHandle.UnlockRange(Offset, Count);
  if (error == 0) return true;
  FLastError = error;
  // Remembered for the caller; a critical error is a failure all the same.
  FWasCriticalError = IsCriticalFileError(error);
  return false;
}

bool TQVTDatabaseFile::LockByte(int64_t Offset, int32_t Count) {
  CheckOpened("LockByte");
  // A range that is not valid can never be locked, so it is refused here without a reopen and a
  // second try.
  if (!TQVTByteRangeTable::IsValidRange(Offset, Count)) {
    FLastError = EINVAL;
    return false;
  }
  if (TryLockCall(true, Offset, Count)) return true;
  // A range held by someone else comes this way too: the handle answers the size query, the reopen
  // returns at once without sleeping, and the lock is tried a second time.
  if (!ReopenDatabaseFile()) return false;
  // Cleared so that the flag speaks for the second try alone.
  FWasCriticalError = false;
  return TryLockCall(true, Offset, Count);
}

bool TQVTDatabaseFile::UnlockByte(int64_t Offset, int32_t Count) {
  CheckOpened("UnlockByte");
  if (TryLockCall(false, Offset, Count)) return true;
  // In design-time mode the file is closed between operations, which ends
  // its locks; a range no longer held is then as good as unlocked.
  if (Settings().DesignTimeMode && FLastError == ENOLCK) return true;
  // If the handle was lost, the reopen locks the owed ranges again through the new one, the range
  // to be released among them, so the second try finds it held.
  if (!ReopenDatabaseFile()) return false;
  FWasCriticalError = false;
  return TryLockCall(false, Offset, Count);
}

bool TQVTDatabaseFile::TestRange(int64_t Offset, int64_t Length) {
  // LockByte refuses such a range, so the answer is "not locked". This differs from a failed query
  // below, which answers true.
  if (!TQVTByteRangeTable::IsValidRange(Offset, Length)) return false;
  bool locked = false;
  int error = FHandle.IsOpen() ? FHandle.TestRange(Offset, Length, &locked) : EBADF;
  if (error != 0 && ReopenDatabaseFile()) error = FHandle.TestRange(Offset, Length, &locked);
  if (error != 0) {
    // No answer: the range is treated as taken, which makes no caller use
    // a byte another one may hold.
    FLastError = error;
    return true;
  }
  return locked;
}

bool TQVTDatabaseFile::IsByteLocked(int64_t Offset) {
  CheckOpened("IsByteLocked");
  return TestRange(Offset, 1);
}

bool TQVTDatabaseFile::IsRegionLocked(int64_t Offset, int32_t Count) {
  CheckOpened("IsRegionLocked");
  // An empty region has no byte that could be locked.
  if (Count <= 0) return false;
  return TestRange(Offset, Count);
}

std::vector<TQVTByteRange> TQVTDatabaseFile::HeldRanges() const {
  // One list or the other is complete: a handle left open by a reopen has retaken all owed ranges,
  // and while it is closed they are all in FOwedRanges.
  if (FHandle.IsOpen()) return FHandle.HeldRanges();
  return FOwedRanges;
}

// ---------------------------------------------------------------------------
// Finding the header area

bool TQVTDatabaseFile::FindSignature(int64_t& Offset) {
  // Taken outside the try block: if the position cannot be read, there is nothing to restore.
  const int64_t saved = GetPosition();
  const uint8_t* signature = reinterpret_cast<const uint8_t*>(kSignature);
  constexpr int64_t kProbeSize = kSignatureSize + 2;  // signature + HeaderSize
  constexpr int64_t kHeaderAreaSize = kSignatureSize + kHeaderSize;
  bool found = false;
  int64_t at = 0;
  try {
    // Zero-filled because a read past the end of a short file leaves the rest of the buffer as it
    // was.
    std::vector<uint8_t> buffer(static_cast<size_t>(kScanChunkSize), 0);
    const int64_t size = GetSize();
    // Is the header at the start of the file?
    ReadBuffer(buffer.data(), kHeaderAreaSize, 0, kFindSignatureReadError);
    // The read asks for 92 bytes, but 18 present are enough to decide: 16 of signature and 2 of
    // HeaderSize.
    if (std::min(size, kHeaderAreaSize) >= kProbeSize &&
        std::memcmp(buffer.data(), signature, kSignatureSize) == 0 &&
        DecodeFixed16(buffer.data() + kSignatureSize) == kHeaderSize) {
      found = true;
    }
    // Otherwise scan the file in overlapping chunks.
    for (int64_t start = 0; !found && start < size; start += kScanChunkSize - kSignatureSize) {
      // Chunks start at 0, 9984, 19968 and so on. A signature at 9990 runs past the end of the
      // first chunk at 10000 and is found whole in the second, at p = 6.
      const int64_t present = std::min(kScanChunkSize, size - start);
      ReadBuffer(buffer.data(), present, start, kFindSignatureReadError);
      for (int64_t p = 0; !found && p + kSignatureSize <= present; ++p) {
        const void* hit =
            memmem(buffer.data() + p, static_cast<size_t>(present - p), signature, kSignatureSize);
        if (hit == nullptr) break;
        // Jumps to the hit; if it is rejected, the loop's increment resumes the search one byte
        // further on.
        p = static_cast<const uint8_t*>(hit) - buffer.data();
        uint8_t headerSize[2];
        if (p + kProbeSize <= present) {
          std::memcpy(headerSize, buffer.data() + p + kSignatureSize, 2);
        } else if (start + p + kProbeSize <= size) {
          // The signature fits in the chunk but HeaderSize does not. For a hit at 9984 the
          // signature ends at 10000, so bytes 10000 and 10001 are read from the file itself.
          ReadBuffer(headerSize, 2, start + p + kSignatureSize, kFindSignatureReadError);
        } else {
          // The file ends before HeaderSize, so this hit cannot start a header area.
          continue;
        }
        // The signature bytes alone may also occur in other data, such as a program's constants;
        // the hit counts when HeaderSize follows it.
        if (DecodeFixed16(headerSize) == kHeaderSize) {
          found = true;
          at = start + p;
        }
      }
    }
  } catch (...) {
    // Goes to the handle directly and ignores the result, because SetPosition could raise and
    // replace the error under way.
    if (FHandle.IsOpen()) FHandle.Seek(saved);
    throw;
  }
  SetPosition(saved);
  // Offset is written on success alone; otherwise the caller's value stays as it was.
  if (found) Offset = at;
  return found;
}

}  // namespace qvt
