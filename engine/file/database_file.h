// The database file: the one system file that holds a disk database.
//
// TQVTDatabaseFile opens, creates and closes the file, reads and writes byte
// ranges at 64-bit positions, reports and changes its size, flushes it,
// places and tests the byte-range locks that separate the sessions and
// processes sharing the file, and finds the database header inside a larger
// file (a database stored behind an executable stub). Every failure is
// raised as EQVTException with the file name, the system's error number and
// its text in the message.
//
// States:
//
//             CreateAndOpenFile / OpenFile
//   Closed  ------------------------------>  Opened
//           <------------------------------
//                      CloseFile
//
// Operations that need an open file raise 30376 naming themselves, those
// that need a closed one 30377. A failed open or create leaves the object
// Closed with the new name and modes stored; a failed close leaves it Opened.
//
// Lost handles. A handle can fail under a live object (a network share that
// dropped its connection). Every failing operation is therefore tried once
// more after ReopenDatabaseFile, which keeps a handle that still answers a
// size query and otherwise opens the file again by name (Settings().ReopenFile
// gives the attempts and the sleep between them). A reopen never continues
// with less than the old handle had:
//   - the name must still lead to the same file (device and inode); a name
//     that now leads to another file is a failed attempt;
//   - every byte range the old handle held locked is locked again through
//     the new handle; when one cannot be, the attempt fails, the handle is
//     left closed and the ranges stay owed: every later reopen must take all
//     of them again before the file is used.
// A critical error of a lock call (bad handle, I/O or network failure) is a
// failure like any other; it is remembered in WasCriticalError and answered
// with a reopen and one more try, never with a reported success.
//
// Locks are exclusive, never wait and belong to the handle: a range held
// through this object is refused to every other handle, in this process too,
// and cannot be locked again through this one; an unlock must name exactly a
// held range. IsByteLocked and IsRegionLocked only ask, so they never disturb
// a lock held through this object for another session.
//
// Concurrency: no lock of its own; the disk page manager serialises its use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/byte_range_table.h"
#include "platform/os/file.h"

namespace qvt {

enum TQVTAccessMode : int32_t { amReadOnly = 0, amReadWrite = 1 };
enum TQVTShareMode : int32_t { smExclusive = 0, smShareDenyNone = 1, smShareDenyWrite = 2 };

// --- errors -------------------------------------------------------------------
// Modes that name none of the enumeration.
constexpr int32_t kQVTErrDatabaseFileAccessMode = 30366;
constexpr char kQVTMsgDatabaseFileAccessMode[] = "Unknown Access mode: '%d'";
constexpr int32_t kQVTErrDatabaseFileShareMode = 30367;
constexpr char kQVTMsgDatabaseFileShareMode[] = "Unknown Share mode: '%d'";
// An operation that needs an open (closed) file, named in the message.
constexpr int32_t kQVTErrDatabaseFileClosed = 30376;
constexpr char kQVTMsgDatabaseFileClosed[] = "Cannot perform this operation (%s) on a closed file";
constexpr int32_t kQVTErrDatabaseFileOpened = 30377;
constexpr char kQVTMsgDatabaseFileOpened[] = "Cannot perform this operation (%s) on a opened file";
constexpr int32_t kQVTErrDatabaseFileBlankName = 30374;
constexpr char kQVTMsgDatabaseFileBlankName[] = "Cannot create file with blank FileName";
// Failures of the system calls, with the file name, errno and its text.
constexpr int32_t kQVTErrDatabaseFileCreate = 30361;
constexpr char kQVTMsgDatabaseFileCreate[] =
    "Cannot create file: '%s' Error code: %d. ErrorMessage: %s";
constexpr int32_t kQVTErrDatabaseFileOpen = 30364;
constexpr char kQVTMsgDatabaseFileOpen[] = "Cannot open file:'%s' Error code: %d. ErrorMessage: %s";
constexpr int32_t kQVTErrDatabaseFileClose = 30365;
constexpr char kQVTMsgDatabaseFileClose[] =
    "Cannot close file:'%s' Error code: %d. ErrorMessage: %s";
constexpr int32_t kQVTErrDatabaseFileGetPosition = 30373;
constexpr char kQVTMsgDatabaseFileGetPosition[] =
    "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s";
// A failed seek: SetPosition, SetSize, and WriteBuffer called with code 0.
constexpr int32_t kQVTErrDatabaseFileSetPosition = 30372;
constexpr char kQVTMsgDatabaseFileSetPosition[] =
    "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d";
constexpr int32_t kQVTErrDatabaseFileGetSize = 30371;
constexpr char kQVTMsgDatabaseFileGetSize[] =
    "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
constexpr int32_t kQVTErrDatabaseFileTruncate = 30370;
constexpr char kQVTMsgDatabaseFileTruncate[] =
    "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s";
constexpr int32_t kQVTErrDatabaseFileFlush = 30379;
constexpr char kQVTMsgDatabaseFileFlush[] =
    "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
// Reads and writes raise the code their caller names.
constexpr char kQVTMsgDatabaseFileRead[] =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
constexpr char kQVTMsgDatabaseFileWrite[] =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";

class TQVTDatabaseFile {
 public:
  // The 16 signature bytes that start the header area of a database.
  static constexpr char kSignature[] = "QU0RVANTDATABASE";
  static constexpr int kSignatureSize = 16;
  // HeaderSize, the 16-bit value at bytes 16-17 after the signature.
  static constexpr uint16_t kHeaderSize = 76;
  // Chunk of the signature scan; consecutive chunks overlap by kSignatureSize.
  static constexpr int64_t kScanChunkSize = 10000;
  // Error code of a failed read while the header is looked for.
  static constexpr int32_t kFindSignatureReadError = 10464;
  // The open flags and attributes kept in FAttrFlags: the sequential-scan
  // hint and the normal-file attribute. Only the hint has an effect here.
  static constexpr uint32_t kFlagSequentialScan = 0x08000000;
  static constexpr uint32_t kAttributeNormal = 0x00000080;

  // Create: Closed, amReadWrite, smExclusive.
  TQVTDatabaseFile();
  // Destroy: closes the file when it is open (errors are not raised).
  ~TQVTDatabaseFile();
  TQVTDatabaseFile(const TQVTDatabaseFile&) = delete;
  TQVTDatabaseFile& operator=(const TQVTDatabaseFile&) = delete;

  // Replaces whatever file FileName names by a new empty one, opened for
  // reading and writing and not shared. A blank name raises 30374. An
  // existing file is removed first (a symbolic link at the name is removed
  // itself; the new file is never created through a link); one that another
  // handle has open is not touched and the create fails. Failure raises
  // 30361.
  void CreateAndOpenFile(const std::string& FileName);
  // Opens an existing file. An unknown access mode raises 30366, an unknown
  // share mode 30367, any other failure 30364.
  void OpenFile(const std::string& FileName, TQVTAccessMode AccessMode, TQVTShareMode ShareMode);
  // Failure raises 30365 (the system has released the handle all the same;
  // the object stays Opened and a second CloseFile succeeds).
  void CloseFile();
  // Nested opening: the first call opens the file with the stored name and
  // modes, the matching last close closes it.
  void OpenFileForDesignTime();
  void CloseFileForDesignTime();

  // True when the handle is usable afterwards (see the file comment).
  bool ReopenDatabaseFile();

  // Reads Count bytes at Position, with two tries, a reopen and two more
  // tries; the last failure raises ErrorCode. A read reaching past the end of
  // the file succeeds and leaves the rest of Buffer as it was.
  void ReadBuffer(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
  // One try, and one more after a successful reopen; reports success.
  bool ReadBuffer(void* Buffer, int64_t Count, int64_t Position);
  // Writes Count bytes at Position; a failure after the retry raises
  // ErrorCode (a failed seek raises ErrorCode, or 30372 when it is 0).
  void WriteBuffer(const void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode);
  // Puts the file's data on the disk; failure raises 30379.
  void FlushFileBuffers();

  // Locks Count bytes at Offset without waiting; false when the range (or a
  // part of it) is held by any handle, this one included, or the lock fails.
  bool LockByte(int64_t Offset, int32_t Count);
  // Unlocks exactly a range locked through this object; false otherwise.
  bool UnlockByte(int64_t Offset, int32_t Count);
  // Whether a lock of the byte (of Count bytes) could not be placed now: true
  // when any handle, this one included, holds one of its bytes. Places no
  // lock. When the system cannot answer, the answer is true.
  bool IsByteLocked(int64_t Offset);
  bool IsRegionLocked(int64_t Offset, int32_t Count);

  // Looks for the header area: at 0, else anywhere in the file (in chunks of
  // kScanChunkSize). On success sets Offset to where the signature starts.
  // The file position is restored, also when a read error is raised.
  bool FindSignature(int64_t& Offset);

  // Moves the file position; false when Position is negative or the handle
  // failed (after the retry).
  bool Seek(int64_t Position);

  const std::string& FileName() const { return FFileName; }
  bool IsOpened() const { return FIsOpened; }
  TQVTAccessMode AccessMode() const { return FAccessMode; }
  TQVTShareMode ShareMode() const { return FShareMode; }
  uint32_t AttrFlags() const { return FAttrFlags; }
  int32_t GetDesignOpenCount() const { return DesignOpenCount; }
  // Whether the last failed lock or unlock failed with a critical error.
  bool WasCriticalError() const { return FWasCriticalError; }
  // The system's error number of the last failed operation.
  int LastError() const { return FLastError; }
  // Ranges the object holds (through the handle, or owed after a failed
  // reopen).
  std::vector<TQVTByteRange> HeldRanges() const;

  // Size: read raises 30371; write moves the position there (30372) and sets
  // the end of the file (30370). New bytes read as zeros.
  int64_t GetSize();
  void SetSize(int64_t Value);
  // Position: read raises 30373; write raises 30372.
  int64_t GetPosition();
  void SetPosition(int64_t Value);

 private:
  void CheckOpened(const char* Operation) const;
  void CheckClosed(const char* Operation) const;
  // Opens FFileName with the stored modes on FHandle; 0 or the errno value.
  int OpenHandle();
  // Closes the handle, keeping the ranges it held as owed.
  void DropHandle();
  // Takes every owed range through the new handle; 0 or the errno value.
  int RetakeOwedRanges();
  // One seek, one read at Position; records FLastError.
  bool TryRead(void* Buffer, int64_t Count, int64_t Position);
  bool TryWrite(const void* Buffer, int64_t Count, int64_t Position);
  // Steps 1 to 3 of a lock or unlock; records FWasCriticalError.
  bool TryLockCall(bool Lock, int64_t Offset, int32_t Count);
  bool TestRange(int64_t Offset, int64_t Length);
  // The size and position for messages, without raising.
  int64_t SizeForMessage();
  int64_t PositionForMessage() const;
  [[noreturn]] void RaiseSeekError(int32_t ErrorCode, int64_t Position);

  std::string FFileName;
  TQVTAccessMode FAccessMode = amReadWrite;
  TQVTShareMode FShareMode = smExclusive;
  uint32_t FAttrFlags = kFlagSequentialScan | kAttributeNormal;
  TQVTFile FHandle;
  bool FIsOpened = false;
  int32_t DesignOpenCount = 0;
  bool FWasCriticalError = false;

  int FLastError = 0;
  // The file the name led to when it was opened; a reopen must find it again.
  TQVTFileIdentity FIdentity;
  bool FHasIdentity = false;
  // Ranges a failed reopen could not take again; only while FHandle is closed.
  std::vector<TQVTByteRange> FOwedRanges;
};

}  // namespace qvt
