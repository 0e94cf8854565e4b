/*
 * Wraps a file descriptor for positioned reads and writes, share modes between openers and
 * byte-range locks, reporting results as 0 or an errno value. Opening goes through OpenDescriptor,
 * which refuses anything but regular files, and then AcquireShareTokens, which settles share modes
 * with locks on bytes past the range callers may lock. Reads and writes end in Transfer. Many
 * operations first ask DecideFault, so that a test plan can fail, shorten or drop them. Range
 * locks live both in the system and in FLockTable, and FLockTableGuard keeps the two in step.
 */
#include "platform/os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/file_faults.h"
#include "platform/os/os_error.h"

namespace qvt {
namespace {

// The share-mode tokens, one byte each.
constexpr int64_t kTokenOpen = TQVTFile::kReservedLockOffset + 0;
// Taken by an exclusive opener; every other opener looks for it.
constexpr int64_t kTokenExclusive = TQVTFile::kReservedLockOffset + 1;
// Taken by a read-write opener; an opener that denies writing looks for it.
constexpr int64_t kTokenWrite = TQVTFile::kReservedLockOffset + 2;
// Taken by an opener that denies writing; a read-write opener looks for it.
constexpr int64_t kTokenDenyWrite = TQVTFile::kReservedLockOffset + 3;
// The tokens are adjacent, so one unlock of this length from kTokenOpen withdraws them together.
constexpr int64_t kTokenCount = 4;

// Tries of an open whose tokens met another opener's.
constexpr int kShareTries = 3;

// The largest amount one system transfer call is asked to move.
constexpr int64_t kMaxSystemTransfer = int64_t{1} << 30;

TQVTFaultDecision DecideFault(const std::string& name, TQVTFileOp op) {
  if (!file_faults::Armed()) return {};
  return file_faults::Decide(name, op);
}

// One fcntl lock call on an open file description; 0 or the errno value.
int LockCall(int fd, int command, short type, int64_t offset, int64_t length,
             short* conflicting = nullptr) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  // The system rejects open-file-description lock calls whose l_pid is not 0.
  lock.l_pid = 0;
  int result;
  do {
    result = fcntl(fd, command, &lock);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return errno;
  // After F_OFD_GETLK the structure describes a lock in the way, or has type F_UNLCK when there is
  // none.
  if (conflicting != nullptr) *conflicting = lock.l_type;
  return 0;
}

// Whether a handle other than fd's holds any lock on the range.
int OtherHandleHolds(int fd, int64_t offset, int64_t length, bool* held) {
  short type = F_UNLCK;
  // Probes with a write lock because it conflicts with read and write locks alike. Locks of fd's
  // own description do not conflict and so are not reported.
  int error = LockCall(fd, F_OFD_GETLK, F_WRLCK, offset, length, &type);
  if (error != 0) return error;
  *held = type != F_UNLCK;
  return 0;
}

// A conflict can be reported under more than one errno value; folding them lets callers test for
// EAGAIN alone.
int NormalizeConflict(int error) {
  return error == EACCES || error == EWOULDBLOCK ? EAGAIN : error;
}

// Moves Count bytes between Buffer and the file at Position, looping over
// short transfers and interrupted calls. A read stops at the end of the file.
int Transfer(bool write, int fd, const std::string& name, void* buffer, int64_t count,
             int64_t position, int64_t maxTransfer, int64_t* done) {
  int64_t total = 0;
  int error = 0;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  while (total < count) {
    int64_t chunk = std::min(count - total, kMaxSystemTransfer);
    // A maxTransfer of 0 sets no limit; a positive one forces short transfers, so that the loop
    // itself gets exercised.
    if (maxTransfer > 0) chunk = std::min(chunk, maxTransfer);
    ssize_t n;
    // A planned interruption takes the same path as a real one and moves no bytes.
    if (file_faults::Armed() && file_faults::TakeInterrupt(name)) {
      n = -1;
      errno = EINTR;
    } else if (write) {
      n = pwrite(fd, bytes + total, static_cast<size_t>(chunk), position + total);
    } else {
      // The explicit position leaves the descriptor's own offset unused, so transfers do not
      // disturb each other's place.
      n = pread(fd, bytes + total, static_cast<size_t>(chunk), position + total);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      if (write) error = EIO;  // a write that moves nothing cannot finish
      break;                   // a read that moves nothing is the end of the file
    }
    // After a short transfer the loop goes on from there: if 3000 of 8192 bytes moved, the next
    // call asks for 5192 at position + 3000.
    total += n;
  }
  *done = total;
  // The count is stored even with an error, so the caller learns how much moved before it.
  return error;
}

// Power-loss tracking (file_faults.h): what [Position, Position + Count) of
// the file holds now, below its current size, and that size.
bool CaptureBefore(int fd, int64_t position, int64_t count, std::vector<uint8_t>* before,
                   int64_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  // Only bytes that exist can be captured: with a size of 100, position 90 and count 20 give 10
  // bytes, and a position past the end gives none.
  const int64_t end = std::min(*size, position + count);
  before->assign(static_cast<size_t>(std::max<int64_t>(0, end - position)), 0);
  for (size_t done = 0; done < before->size();) {
    const ssize_t n = pread(fd, before->data() + done, before->size() - done,
                            static_cast<off_t>(position + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    // Also covers a file that shrank after fstat: the capture is incomplete, so it counts as
    // failed.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes through Transfer and reports the stored bytes to a tracking plan.
int TrackedTransfer(int fd, const std::string& name, const void* buffer, int64_t count,
                    int64_t position, int64_t maxTransfer, int64_t* done) {
  std::vector<uint8_t> before;
  int64_t oldSize = 0;
  // The old bytes must be read before the transfer overwrites them. If that fails, the write still
  // goes ahead, untracked.
  const bool track = file_faults::Armed() && file_faults::Tracking(name) &&
                     CaptureBefore(fd, position, count, &before, &oldSize);
  const int error =
      Transfer(true, fd, name, const_cast<void*>(buffer), count, position, maxTransfer, done);
  if (track && *done > 0) {
    // After a short write only the overwritten part counts: 100 captured bytes with 40 written are
    // cut to 40.
    before.resize(
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(before.size()), *done)));
    file_faults::NoteWrite(name, position, buffer, *done, before.data(),
                           static_cast<int64_t>(before.size()), oldSize);
  }
  return error;
}

// A null buffer is accepted only for a count of 0. The end of the range must fit in int64_t, since
// Transfer adds the two.
bool TransferArgumentsValid(const void* buffer, int64_t count, int64_t position) {
  if (count < 0 || position < 0) return false;
  if (position > std::numeric_limits<int64_t>::max() - count) return false;
  return count == 0 || buffer != nullptr;
}

}  // namespace

// The result is dropped here; a caller that needs the error of closing must call Close itself.
TQVTFile::~TQVTFile() { Close(); }

// Does not close the descriptor, only forgets it; the callers close it first, which also releases
// its system locks.
void TQVTFile::Reset() {
  FHandle = -1;
  FPosition = 0;
  std::lock_guard<std::mutex> guard(FLockTableGuard);
  FLockTable.Clear();
}

int TQVTFile::OpenDescriptor(const std::string& FileName, int Flags, mode_t Permissions) {
  if (FileName.empty()) return ENOENT;
  // Non-blocking, so that a FIFO planted at the name cannot stall the open.
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor, and the locks tied to it, from passing to a program started
    // later.
    fd = open(FileName.c_str(), Flags | O_CLOEXEC | O_NONBLOCK, Permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // Checks the opened descriptor, not the name, so the file examined is the one that will be used.
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else {
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode served only the open; it is taken off again before use.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) error = errno;
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  // The members change only here, after every check has passed, so a failed open leaves the object
  // closed.
  FHandle = fd;
  FFileName = FileName;
  FPosition = 0;
  return 0;
}

// Places this opener's own tokens first and looks for hostile ones second. Two openers racing each
// other thus cannot both miss the conflict, though both may see it and withdraw, which is why
// there are several tries. Tokens are read locks, so openers can share one; the refusal comes from
// the checks. Reads FAccess and FShare, which must be set before the call.
int TQVTFile::AcquireShareTokens() {
  const bool exclusive = FShare == TQVTFileShare::fsExclusive;
  const bool writer = FAccess == TQVTFileAccess::faReadWrite;
  const bool denyWrite = FShare == TQVTFileShare::fsDenyWrite;
  for (int attempt = 0; attempt < kShareTries; ++attempt) {
    if (attempt > 0) SleepMs(1);  // lets the other opener finish or withdraw
    int error = LockCall(FHandle, F_OFD_SETLK, F_RDLCK, kTokenOpen, 1);
    if (error == 0 && exclusive)
      error = LockCall(FHandle, F_OFD_SETLK, F_RDLCK, kTokenExclusive, 1);
    if (error == 0 && writer) error = LockCall(FHandle, F_OFD_SETLK, F_RDLCK, kTokenWrite, 1);
    if (error == 0 && denyWrite)
      error = LockCall(FHandle, F_OFD_SETLK, F_RDLCK, kTokenDenyWrite, 1);
    // Returns with tokens possibly still placed; the callers close the descriptor, and that drops
    // them.
    if (error != 0 && !IsLockConflictError(error)) return error;
    bool conflict = error != 0;
    // Tokens of other handles that this open cannot live with.
    const int64_t checks[] = {kTokenExclusive, exclusive ? kTokenOpen : -1,
                              writer ? kTokenDenyWrite : -1, denyWrite ? kTokenWrite : -1};
    // For example, a read-only opener that denies writing checks kTokenExclusive and kTokenWrite.
    // If a read-write handle is open, the second is held and the try fails.
    for (int64_t token : checks) {
      // A -1 marks a check that does not apply to this opener; once a conflict is known the rest
      // are skipped.
      if (conflict || token < 0) continue;
      bool held = false;
      error = OtherHandleHolds(FHandle, token, 1, &held);
      if (error != 0) return error;
      conflict = held;
    }
    if (!conflict) return 0;
    // Withdraws before waiting, as tokens left in place would make the other opener fail as well.
    LockCall(FHandle, F_OFD_SETLK, F_UNLCK, kTokenOpen, kTokenCount);
  }
  return EBUSY;
}

int TQVTFile::Open(const std::string& FileName, TQVTFileAccess Access, TQVTFileShare Share,
                   uint32_t Hints) {
  // An open object must be closed first, or its descriptor would be lost.
  if (IsOpen()) return EINVAL;
  TQVTFaultDecision fault = DecideFault(FileName, TQVTFileOp::foOpen);
  if (fault.Error != 0) return fault.Error;
  const int flags = Access == TQVTFileAccess::faReadWrite ? O_RDWR : O_RDONLY;
  int error = OpenDescriptor(FileName, flags, 0);
  if (error != 0) return error;
  // AcquireShareTokens chooses its tokens from these two.
  FAccess = Access;
  FShare = Share;
  error = AcquireShareTokens();
  if (error != 0) {
    close(FHandle);
    Reset();
    return error;
  }
  // Only advice to the system about read-ahead, so its result is not checked.
  if ((Hints & kHintSequential) != 0) posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

int TQVTFile::Create(const std::string& FileName, TQVTFileShare Share, TQVTCreateMode Mode,
                     mode_t Permissions) {
  if (IsOpen()) return EINVAL;
  TQVTFaultDecision fault = DecideFault(FileName, TQVTFileOp::foCreate);
  if (fault.Error != 0) return fault.Error;
  // O_NOFOLLOW makes the call fail when the last part of the name is a symbolic link, instead of
  // creating or emptying the link's target.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW;
  // With O_EXCL an existing file is an error, and the system makes test and creation one step.
  if (Mode == TQVTCreateMode::cmNew) flags |= O_EXCL;
  int error = OpenDescriptor(FileName, flags, Permissions);
  if (error != 0) return error;
  FAccess = TQVTFileAccess::faReadWrite;
  FShare = Share;
  error = AcquireShareTokens();
  // Empties the file only once the share tokens are won. O_TRUNC in the open would wipe a file
  // that another handle has in use before the refusal came.
  if (error == 0 && Mode == TQVTCreateMode::cmAlways) {
    while (ftruncate(FHandle, 0) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
  }
  // Closes the handle but does not delete the file, so one just created stays on disk.
  if (error != 0) {
    close(FHandle);
    Reset();
  }
  return error;
}

int TQVTFile::Close() {
  if (!IsOpen()) return 0;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foClose);
  // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
  // a number that another thread was just given. A planned fault does not prevent the real close
  // either; it only replaces the result.
  int error = close(FHandle) == 0 || errno == EINTR ? 0 : errno;
  Reset();
  return fault.Error != 0 ? fault.Error : error;
}

int TQVTFile::ReadAt(void* Buffer, int64_t Count, int64_t Position, int64_t* Done) {
  *Done = 0;
  if (!IsOpen()) return EBADF;
  if (!TransferArgumentsValid(Buffer, Count, Position)) return EINVAL;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foRead);
  if (fault.Error != 0) return fault.Error;
  // Reaching the end of the file is not an error: the result is 0 with *Done below Count.
  return Transfer(false, FHandle, FFileName, Buffer, Count, Position, fault.MaxTransfer, Done);
}

int TQVTFile::WriteAt(const void* Buffer, int64_t Count, int64_t Position, int64_t* Done) {
  *Done = 0;
  if (!IsOpen()) return EBADF;
  if (!TransferArgumentsValid(Buffer, Count, Position)) return EINVAL;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foWrite);
  void* bytes = const_cast<void*>(Buffer);  // Transfer only reads it when writing
  if (fault.Error != 0) {
    // Plays a torn write: with a Count of 4096 and StoreBytes of 512, 512 bytes reach the file,
    // *Done is 512 and the call still fails.
    if (fault.StoreBytes > 0) {
      int64_t stored = 0;
      TrackedTransfer(FHandle, FFileName, bytes, std::min(Count, fault.StoreBytes), Position,
                      fault.MaxTransfer, &stored);
      *Done = stored;
    }
    return fault.Error;
  }
  // Plays a lost write: full success is reported and nothing is stored.
  if (fault.Discard) {
    *Done = Count;
    return 0;
  }
  return TrackedTransfer(FHandle, FFileName, bytes, Count, Position, fault.MaxTransfer, Done);
}

int TQVTFile::Seek(int64_t Position) {
  if (!IsOpen()) return EBADF;
  if (Position < 0) return EINVAL;
  // Only remembers the position, without a system call, so a place beyond the end is accepted.
  FPosition = Position;
  return 0;
}

int TQVTFile::Read(void* Buffer, int64_t Count, int64_t* Done) {
  int error = ReadAt(Buffer, Count, FPosition, Done);
  // Moves by what was really read, also after an error. ReadAt zeroes *Done first, so a refused
  // call leaves the position alone. FPosition has no lock, so threads sharing the object need
  // ReadAt or their own ordering.
  FPosition += *Done;
  return error;
}

int TQVTFile::Write(const void* Buffer, int64_t Count, int64_t* Done) {
  int error = WriteAt(Buffer, Count, FPosition, Done);
  FPosition += *Done;
  return error;
}

int TQVTFile::GetSize(int64_t* Size) {
  *Size = -1;
  if (!IsOpen()) return EBADF;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foGetSize);
  if (fault.Error != 0) return fault.Error;
  struct stat st {};
  if (fstat(FHandle, &st) != 0) return errno;
  *Size = static_cast<int64_t>(st.st_size);
  return 0;
}

int TQVTFile::SetSize(int64_t Size) {
  if (!IsOpen()) return EBADF;
  if (Size < 0) return EINVAL;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foSetSize);
  if (fault.Error != 0) return fault.Error;
  if (fault.Discard) return 0;
  std::vector<uint8_t> cut;
  int64_t oldSize = 0;
  // Saves the bytes about to be cut off, from Size to the old end; when the file grows there are
  // none. The count passed makes position + count exactly the int64_t maximum, so the sum does not
  // overflow.
  const bool track =
      file_faults::Armed() && file_faults::Tracking(FFileName) &&
      CaptureBefore(FHandle, Size, std::numeric_limits<int64_t>::max() - Size, &cut, &oldSize);
  while (ftruncate(FHandle, static_cast<off_t>(Size)) != 0) {
    if (errno != EINTR) return errno;
  }
  if (track)
    file_faults::NoteSetSize(FFileName, oldSize, Size, cut.data(),
                             static_cast<int64_t>(cut.size()));
  return 0;
}

int TQVTFile::Flush() {
  if (!IsOpen()) return EBADF;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foFlush);
  if (fault.Error != 0) return fault.Error;
  if (fault.Discard) return 0;
  // fdatasync covers the data and the metadata needed to read it back, such as the size, but not
  // the file's directory entry; SyncParentDirectory serves for that.
  while (fdatasync(FHandle) != 0) {
    if (errno != EINTR) return errno;
  }
  // Noted only after the system call succeeded, so a failed flush does not count as having stored
  // anything.
  if (file_faults::Armed()) file_faults::NoteFlush(FFileName);
  return 0;
}

int TQVTFile::GetIdentity(TQVTFileIdentity* Identity) {
  if (!IsOpen()) return EBADF;
  struct stat st {};
  if (fstat(FHandle, &st) != 0) return errno;
  // Device and inode together identify a file, so two names for the same file give equal
  // identities.
  Identity->Device = static_cast<uint64_t>(st.st_dev);
  Identity->Inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

int TQVTFile::LockRange(int64_t Offset, int64_t Length) {
  if (!IsOpen()) return EBADF;
  // Validity is tested first so that the sum cannot overflow. A range may end exactly at
  // kReservedLockOffset but not pass it, which keeps callers off the share tokens.
  if (!TQVTByteRangeTable::IsValidRange(Offset, Length) || Offset + Length > kReservedLockOffset)
    return EINVAL;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foLock);
  if (fault.Error != 0) return fault.Error;
  // Held across the table check, the system call and the update, so that two threads using this
  // handle cannot both pass the overlap check.
  std::lock_guard<std::mutex> guard(FLockTableGuard);
  if (FLockTable.Overlaps(Offset, Length)) return EAGAIN;
  if (FAccess == TQVTFileAccess::faReadWrite) {
    int error = LockCall(FHandle, F_OFD_SETLK, F_WRLCK, Offset, Length);
    if (error != 0) return NormalizeConflict(error);
  } else {
    // A read-only descriptor cannot hold a write lock: hold a read lock and
    // withdraw when any other handle holds a lock on the range.
    int error = LockCall(FHandle, F_OFD_SETLK, F_RDLCK, Offset, Length);
    // A read lock already fails here against a read-write handle's write lock; the probe below
    // finds read locks of other read-only handles.
    if (error != 0) return NormalizeConflict(error);
    bool held = false;
    error = OtherHandleHolds(FHandle, Offset, Length, &held);
    if (error != 0 || held) {
      // Two read-only handles trying at the same moment may each see the other and both back out,
      // so EAGAIN calls for a retry.
      LockCall(FHandle, F_OFD_SETLK, F_UNLCK, Offset, Length);
      return error != 0 ? error : EAGAIN;
    }
  }
  // Cannot be refused: the range was validated and found free of overlaps under the same guard.
  FLockTable.Add(Offset, Length);
  return 0;
}

int TQVTFile::UnlockRange(int64_t Offset, int64_t Length) {
  if (!IsOpen()) return EBADF;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foUnlock);
  if (fault.Error != 0) return fault.Error;
  std::lock_guard<std::mutex> guard(FLockTableGuard);
  if (!FLockTable.Contains(Offset, Length)) return ENOLCK;
  // The system lock goes first; if that fails, the table still lists the range as held and the
  // unlock can be tried again.
  int error = LockCall(FHandle, F_OFD_SETLK, F_UNLCK, Offset, Length);
  if (error != 0) return error;
  FLockTable.Remove(Offset, Length);
  return 0;
}

int TQVTFile::TestRange(int64_t Offset, int64_t Length, bool* Locked) {
  *Locked = false;
  if (!IsOpen()) return EBADF;
  if (!TQVTByteRangeTable::IsValidRange(Offset, Length) || Offset + Length > kReservedLockOffset)
    return EINVAL;
  TQVTFaultDecision fault = DecideFault(FFileName, TQVTFileOp::foTestLock);
  if (fault.Error != 0) return fault.Error;
  std::lock_guard<std::mutex> guard(FLockTableGuard);
  // The system probe does not report this handle's own locks, so they are looked up in the table.
  // A range held here therefore counts as locked.
  if (FLockTable.Overlaps(Offset, Length)) {
    *Locked = true;
    return 0;
  }
  return OtherHandleHolds(FHandle, Offset, Length, Locked);
}

std::vector<TQVTByteRange> TQVTFile::HeldRanges() const {
  // Returns a copy made under the guard; it can be out of date as soon as the guard is released.
  std::lock_guard<std::mutex> guard(FLockTableGuard);
  return FLockTable.Ranges();
}

// Looks for the open token that share-mode openers hold. The descriptor used takes no token itself
// and so does not disturb them. Handles of this process are found too, as each open has its own
// description. A file that cannot be opened or probed reads as not in use.
bool IsFileInUse(const std::string& FileName) {
  if (FileName.empty()) return false;
  int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (OtherHandleHolds(fd, kTokenOpen, 1, &held) != 0) held = false;
  }
  // Closing leaves the locks of other handles on the file intact, because they belong to their own
  // open descriptions, not to the process.
  close(fd);
  return held;
}

int DeleteFile(const std::string& FileName) {
  TQVTFaultDecision fault = DecideFault(FileName, TQVTFileOp::foDelete);
  if (fault.Error != 0) return fault.Error;
  // Plays a lost deletion: success is reported and the file stays.
  if (fault.Discard) return 0;
  return unlink(FileName.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& From, const std::string& To) {
  // An existing file at To is replaced in one step. Both names must be on the same file system, or
  // the call fails with EXDEV.
  return rename(From.c_str(), To.c_str()) == 0 ? 0 : errno;
}

// Makes a creation, rename or deletion in the directory durable; flushing the file itself does not
// promise that its name survives a power loss.
int SyncParentDirectory(const std::string& FileName) {
  size_t slash = FileName.rfind('/');
  // "dir/a" gives "dir", "/a" gives "/" and a bare "a" gives ".".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : FileName.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  close(fd);
  return error;
}

bool FileExists(const std::string& FileName) {
  struct stat st {};
  // lstat does not follow links, so a link with a missing target still counts as existing. A
  // failure of another kind, such as a directory that may not be searched, reads as absent.
  return lstat(FileName.c_str(), &st) == 0;
}

}  // namespace qvt
