// The file service: one open file of the system, as the engine needs it.
//
// TQVTFile owns one descriptor (always close-on-exec) and adds what the
// engine expects of a file handle beyond what the system gives:
//
//   Share modes. An open names its access (read, or read and write) and what
//   it allows other handles: exclusive (nothing), deny-write (others may
//   only read) or deny-none. An open that conflicts with a handle that has
//   the file open (in this process or another) fails with EBUSY, and so does
//   a later open that the earlier handle's share mode forbids. The modes are
//   kept with read locks on reserved tokens beyond any data offset (from
//   kReservedLockOffset on): every opener holds "open", an exclusive opener
//   also "exclusive", a writer "write", a deny-write opener "deny-write"; an
//   opener first places its tokens, then checks that no other handle holds a
//   token it conflicts with (the system's lock query), and gives up when one
//   does. Two openers that meet at the same moment may both be refused; one
//   of them never slips past the other. Only read locks are used, so the
//   rules hold for read-only handles too.
//
//   Byte-range locks with these rules: a lock never waits; it is exclusive;
//   it belongs to the handle; every other handle is refused it, in this
//   process too; a held range cannot be locked again, not even through the
//   same handle; an unlock must name exactly a held range (else ENOLCK).
//   They are open-file-description locks of the system (never per-process
//   locks, which any close of the file drops) plus a table of the ranges the
//   handle holds. A refusal is EAGAIN. A read-write handle places write
//   locks. A read-only handle cannot place write locks; it places a read
//   lock and then checks that no other handle holds any lock on the range,
//   and withdraws when one does, which gives the same exclusion (two
//   handles racing for a range may both be refused, never both granted).
//   TestRange asks the system and the table, and never places a lock.
//   Locks end when the handle is closed.
//
//   Transfers. ReadAt and WriteAt move the whole count, looping over short
//   transfers and interrupted calls. A read that reaches the end of the
//   file succeeds with the count it read; the rest of the buffer is left as
//   it was. Read and Write use and advance the handle's position.
//
// Every operation reports 0 or an errno value and changes nothing else on
// failure. Operations can be failed on purpose through file_faults.h.
//
// Thread safety: the lock table is guarded; everything else must be
// serialised by the owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/byte_range_table.h"

namespace qvt {

enum class TQVTFileAccess : uint8_t { faRead, faReadWrite };
enum class TQVTFileShare : uint8_t { fsExclusive, fsDenyNone, fsDenyWrite };
enum class TQVTCreateMode : uint8_t {
  cmNew,     // fails with EEXIST when the name exists (as anything)
  cmAlways,  // creates the file or empties an existing one
};

// Which file a handle has open: device and inode.
struct TQVTFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TQVTFileIdentity&) const = default;
};

class TQVTFile {
 public:
  // Lock offsets from here on are reserved for the share-mode tokens.
  static constexpr int64_t kReservedLockOffset = int64_t{1} << 62;
  // Open hint: the file is mostly read in order.
  static constexpr uint32_t kHintSequential = 1;

  TQVTFile() = default;
  // Closes the file when it is open.
  ~TQVTFile();
  TQVTFile(const TQVTFile&) = delete;
  TQVTFile& operator=(const TQVTFile&) = delete;

  // Opens an existing regular file. REQUIRES: !IsOpen() (else EINVAL).
  int Open(const std::string& FileName, TQVTFileAccess Access, TQVTFileShare Share,
           uint32_t Hints = 0);
  // Creates a regular file for reading and writing, never through a symbolic
  // link at FileName (ELOOP or EEXIST). cmAlways empties an existing file only
  // after the share mode was granted, so a file whose other handles do not
  // allow a writer (or that this create would not share) is never cut short.
  // Permissions is masked by the umask.
  // REQUIRES: !IsOpen() (else EINVAL).
  int Create(const std::string& FileName, TQVTFileShare Share, TQVTCreateMode Mode,
             mode_t Permissions = 0666);
  // Closes the descriptor; its locks end. The handle is closed afterwards even
  // when the system reports an error (the descriptor is released either way).
  // Closing a closed handle does nothing and reports 0.
  int Close();

  bool IsOpen() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }
  TQVTFileAccess Access() const { return FAccess; }
  TQVTFileShare Share() const { return FShare; }

  // Reads up to Count bytes at Position into Buffer; *Done is what was read.
  int ReadAt(void* Buffer, int64_t Count, int64_t Position, int64_t* Done);
  // Writes Count bytes at Position; *Done is what was written (Count on
  // success).
  int WriteAt(const void* Buffer, int64_t Count, int64_t Position, int64_t* Done);
  // The handle's position: Seek sets it (EINVAL when negative), Tell reads it
  // (-1 when closed), Read and Write transfer there and advance it.
  int Seek(int64_t Position);
  int64_t Tell() const { return IsOpen() ? FPosition : -1; }
  int Read(void* Buffer, int64_t Count, int64_t* Done);
  int Write(const void* Buffer, int64_t Count, int64_t* Done);

  int GetSize(int64_t* Size);
  // Cuts or extends the file to Size bytes (new bytes read as zeros).
  int SetSize(int64_t Size);
  // Asks the system to put the file's data (and its size) on the disk.
  int Flush();
  int GetIdentity(TQVTFileIdentity* Identity);

  // Locks [Offset, Offset + Length) without waiting. EAGAIN when another
  // handle or this one holds a byte of it; EINVAL for an empty, negative or
  // reserved range.
  int LockRange(int64_t Offset, int64_t Length);
  // Unlocks exactly a held range; ENOLCK when it is not held as named.
  int UnlockRange(int64_t Offset, int64_t Length);
  // *Locked: whether this handle or another holds any byte of the range.
  int TestRange(int64_t Offset, int64_t Length, bool* Locked);
  // The ranges this handle holds, ascending.
  std::vector<TQVTByteRange> HeldRanges() const;

 private:
  int OpenDescriptor(const std::string& FileName, int Flags, mode_t Permissions);
  int AcquireShareTokens();
  void Reset();

  int FHandle = -1;
  std::string FFileName;
  TQVTFileAccess FAccess = TQVTFileAccess::faRead;
  TQVTFileShare FShare = TQVTFileShare::fsExclusive;
  int64_t FPosition = 0;
  mutable std::mutex FLockTableGuard;
  TQVTByteRangeTable FLockTable;  // guarded by FLockTableGuard
};

// Whether another handle (of this process or another) has FileName open
// through TQVTFile. A name that cannot be opened is not in use.
bool IsFileInUse(const std::string& FileName);

// File name helpers; each reports 0 or an errno value.
int DeleteFile(const std::string& FileName);  // removes the name (a link itself, never its target)
int RenameFile(const std::string& From, const std::string& To);  // replaces To atomically
// Puts the directory entry of FileName on the disk (after a create or rename).
int SyncParentDirectory(const std::string& FileName);
// True when the name exists (as anything, a dangling link included).
bool FileExists(const std::string& FileName);

}  // namespace qvt
