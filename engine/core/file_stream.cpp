/*
 * Maps open-mode bits to the file service's share, access and create choices, and carries stream
 * calls over to one file handle. Opening, creating and resizing raise on failure, whereas reads,
 * writes and seeks report it through their return value. The handle holds the current position,
 * which resizing restores or clamps. The base stream's load and save by file name are built on
 * this class.
 */
#include "engine/core/file_stream.h"

#include <cerrno>
#include <cstring>

#include "engine/core/core_errors.h"
#include "engine/core/exception.h"
#include "platform/os/os_error.h"
#include "platform/os/temp_file.h"

namespace qvt {
namespace {

// The share mode of the share bits; false for bits that name none.
bool ShareOf(uint16_t mode, TQVTFileShare* share) {
  // Only bits 4 to 7 count. Plain fmCreate has none of them set and so becomes exclusive; 0x50
  // names no mode and is refused.
  switch (mode & 0x00F0) {
    case TQVTFileStream::fmShareCompat:
    case TQVTFileStream::fmShareExclusive:
    case TQVTFileStream::fmShareDenyRead:
      *share = TQVTFileShare::fsExclusive;
      return true;
    case TQVTFileStream::fmShareDenyWrite:
      *share = TQVTFileShare::fsDenyWrite;
      return true;
    case TQVTFileStream::fmShareDenyNone:
      *share = TQVTFileShare::fsDenyNone;
      return true;
    default:
      return false;
  }
}

[[noreturn]] void RaiseCannotCreate(const std::string& FileName) {
  QVTRaise(kQVTErrFileStreamCreate, kQVTMsgFileStreamCreate, FileName);
}

bool Creates(uint16_t mode) {
  // All eight high bits must be set, so 0xFF20 creates with readers allowed, but 0x0100 does not
  // create.
  return (mode & TQVTFileStream::fmCreate) == TQVTFileStream::fmCreate;
}

}  // namespace

TQVTFileStream::TQVTFileStream(const std::string& FileName, uint16_t Mode, bool IsTemporary)
    : FFileName(FileName), FMode(Mode), FIsTemporary(IsTemporary) {
  TQVTFileShare share;
  const bool shareValid = ShareOf(Mode, &share);
  if (Creates(Mode)) {
    // The share check comes first, so a bad mode raises before Create can empty an existing file.
    if (!shareValid ||
        FFile.Create(FileName, share, TQVTCreateMode::cmAlways, IsTemporary ? 0600 : 0666) != 0)
      RaiseCannotCreate(FileName);
    return;
  }
  const uint16_t access = Mode & 0x0003;
  const bool accessValid =
      access == fmOpenRead || access == fmOpenWrite || access == fmOpenReadWrite;
  // The mask lets access value 3 through, and it is refused here. Write-only files are opened for
  // reading too; Read enforces the restriction from FMode.
  if (!accessValid || !shareValid ||
      FFile.Open(FileName,
                 access == fmOpenRead ? TQVTFileAccess::faRead : TQVTFileAccess::faReadWrite,
                 share) != 0)
    QVTRaise(kQVTErrFileStreamOpen, kQVTMsgFileStreamOpen, FileName, Mode);
}

std::unique_ptr<TQVTFileStream> TQVTFileStream::CreateTemporary(const std::string& Prefix) {
  std::unique_ptr<TQVTFileStream> stream(new TQVTFileStream());
  stream->FIsTemporary = true;
  // The name maker reserves a fresh name; the file is then made anew under
  // it with an exclusive create, so that nothing put there in between is
  // ever opened. A name taken in between is given up for another.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = MakeUniqueTempFileName(Prefix);
    if (name.empty()) break;
    // The reserved file has to go first, or the exclusive create below would fail with EEXIST each
    // time.
    DeleteFile(name);
    int error = stream->FFile.Create(name, TQVTFileShare::fsExclusive, TQVTCreateMode::cmNew, 0600);
    if (error == 0) {
      stream->FFileName = name;
      return stream;
    }
    // Only a taken name is worth another try; other errors would likely recur under a new name.
    if (error != EEXIST) break;
  }
  RaiseCannotCreate(TemporaryDirectory() + "/" + Prefix);
}

TQVTFileStream::~TQVTFileStream() {
  // Asked before Close, while the handle still tells whether a file was opened. When
  // CreateTemporary fails, no file is open and nothing is deleted.
  const bool remove = FIsTemporary && FFile.IsOpen();
  FFile.Close();
  if (remove) DeleteFile(FFileName);
}

int64_t TQVTFileStream::GetSize() {
  int64_t size = 0;
  if (FFile.GetSize(&size) != 0) return 0;
  return size;
}

void TQVTFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) RaiseInvalidStreamSize(NewSize);
  // Taken before the resize: position 100 becomes 40 when the size is set to 40, and stays 100 for
  // size 500.
  const int64_t position = FFile.Tell();
  const int error = FFile.SetSize(NewSize);
  if (error != 0)
    QVTRaise(kQVTErrFileStreamSetSize, kQVTMsgFileStreamSetSize, FFileName, NewSize,
             SystemErrorText(error));
  FFile.Seek(position < NewSize ? position : NewSize);
}

int32_t TQVTFileStream::Read(void* Buffer, int32_t Count) {
  // Creation is tested first because a created file is readable even if its low bits say
  // write-only, as in 0xFF01.
  if (Count < 1 || (!Creates(FMode) && (FMode & 0x0003) == fmOpenWrite)) return 0;
  int64_t done = 0;
  // The error code is dropped; done alone tells the caller how much arrived.
  FFile.Read(Buffer, Count, &done);
  return static_cast<int32_t>(done);
}

int32_t TQVTFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count < 1) return 0;
  int64_t done = 0;
  FFile.Write(Buffer, Count, &done);
  return static_cast<int32_t>(done);
}

int64_t TQVTFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t now = FFile.Tell();
  const auto size = [this] { return GetSize(); };
  int64_t target = now;
  // A refused target never reaches the file, and either failure returns the old position.
  if (!SeekTarget(Offset, Origin, now, size, target) || FFile.Seek(target) != 0) return now;
  return target;
}

void TQVTStream::LoadFromFile(const std::string& FileName) {
  // Other readers may hold the file during the load, but a writer makes the open fail.
  TQVTFileStream file(FileName, TQVTFileStream::fmOpenRead | TQVTFileStream::fmShareDenyWrite);
  LoadFromStream(&file);
}

void TQVTStream::SaveToFile(const std::string& FileName) {
  // The file is emptied before copying starts, so a copy that raises leaves the old content lost.
  TQVTFileStream file(FileName, TQVTFileStream::fmCreate);
  SaveToStream(&file);
}

}  // namespace qvt
