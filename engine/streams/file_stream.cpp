/*
 * Implements a stream over a POSIX file descriptor, plus the stream methods that load from and
 * save to a named file. A stream gets its descriptor by creating or opening a path, or by taking
 * over a temporary file, and its destructor closes it. Read, Write, Seek and SetSize all work on
 * the descriptor's own file offset, so each continues where the previous one left it.
 */
#include "engine/streams/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/types/exception.h"
#include "platform/os/temp_file.h"

namespace qvt {
namespace {

std::string ErrnoText(int error) {
  char buffer[256];
  // This depends on the GNU strerror_r, which returns a pointer to the text and may leave buffer
  // unused; the POSIX variant returns an int.
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

TQVTFileStream::TQVTFileStream(const std::string& FileName, uint16_t Mode, bool IsTemporary)
    : FFileName(FileName), FMode(Mode), FIsTemporary(IsTemporary) {
  if ((Mode & fmCreate) == fmCreate) {
    // O_TRUNC empties an existing file, and O_NOFOLLOW makes the call fail when the last path
    // component is a symbolic link. A temporary file is accessible to its owner only; otherwise
    // the process umask narrows 0666.
    FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     IsTemporary ? 0600 : 0666);
    if (FHandle < 0) QVTRaise(10104, "Cannot create file. FileName = %s", FileName);
    return;
  }
  int access;
  switch (Mode & 0x0003) {
    case fmOpenRead:
      access = O_RDONLY;
      break;
    case fmOpenWrite:
      access = O_WRONLY;
      break;
    case fmOpenReadWrite:
      access = O_RDWR;
      break;
    default:
      access = -1;
  }
  if (access >= 0) {
    do {
      FHandle = ::open(FileName.c_str(), access | O_CLOEXEC);
    } while (FHandle < 0 && errno == EINTR);
  }
  if (FHandle < 0) QVTRaise(10105, "Cannot open file. FileName = %s, Mode = %d", FileName, Mode);
}

std::unique_ptr<TQVTFileStream> TQVTFileStream::CreateTemporary(const std::string& Prefix) {
  TQVTTempFile file;
  if (file.Create(Prefix) != 0)
    QVTRaise(10104, "Cannot create file. FileName = %s", TemporaryDirectory() + "/" + Prefix);
  std::unique_ptr<TQVTFileStream> stream(new TQVTFileStream());
  stream->FFileName = file.FileName();
  // The name is copied first, then the descriptor changes hands. With FIsTemporary set, the
  // stream's destructor is what removes the file.
  stream->FHandle = file.Release();
  stream->FIsTemporary = true;
  return stream;
}

TQVTFileStream::~TQVTFileStream() {
  if (FHandle >= 0) ::close(FHandle);
  if (FIsTemporary && FHandle >= 0) ::unlink(FFileName.c_str());
}

int64_t TQVTFileStream::GetSize() {
  struct stat st;
  if (::fstat(FHandle, &st) != 0) return 0;
  return st.st_size;
}

void TQVTFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) QVTRaise(10610, "Invalid stream size = %d", NewSize);
  // ftruncate does not move the file offset, so the position is noted here and clamped at the end.
  // At position 100, shrinking to 40 leaves it at 40, while growing to 200 keeps it at 100.
  const int64_t position = Seek(0, soCurrent);
  int rc;
  do {
    rc = ::ftruncate(FHandle, NewSize);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0)
    QVTRaise(10611, "Cannot set file size. FileName = %s, Size = %d, Error = %s", FFileName,
             NewSize, ErrnoText(errno));
  Seek(position < NewSize ? position : NewSize, soBeginning);
}

int32_t TQVTFileStream::Read(void* Buffer, int32_t Count) {
  int32_t done = 0;
  // One read call may deliver less than asked, so the loop goes on until Count bytes are in. End
  // of file and an error both end it, and the caller sees either one as a short count.
  while (done < Count) {
    ssize_t n = ::read(FHandle, static_cast<uint8_t*>(Buffer) + done, Count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TQVTFileStream::Write(const void* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    ssize_t n = ::write(FHandle, static_cast<const uint8_t*>(Buffer) + done, Count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t TQVTFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence;
  switch (Origin) {
    case soBeginning:
      whence = SEEK_SET;
      break;
    case soCurrent:
      whence = SEEK_CUR;
      break;
    case soEnd:
      whence = SEEK_END;
      break;
    default:
      return ::lseek(FHandle, 0, SEEK_CUR);
  }
  off_t at = ::lseek(FHandle, Offset, whence);
  // A refused seek, for instance to before byte 0, answers the unchanged position, so a caller
  // notices it only by comparing the result with its target.
  if (at < 0) return ::lseek(FHandle, 0, SEEK_CUR);
  return at;
}

void TQVTStream::LoadFromFile(const std::string& FileName) {
  TQVTFileStream file(FileName, TQVTFileStream::fmOpenRead | TQVTFileStream::fmShareDenyWrite);
  LoadFromStream(&file);
}

void TQVTStream::SaveToFile(const std::string& FileName) {
  // Creating the file discards its old contents, so saving a shorter stream leaves no old tail
  // behind.
  TQVTFileStream file(FileName, TQVTFileStream::fmCreate);
  SaveToStream(&file);
}

}  // namespace qvt
