// An engine stream over a file: a named file opened or created with the
// platform's open-mode bits, or an anonymous temporary file.
//
// The file is reached through the file service (platform/os/file.h), so the
// share mode of the open mode holds against every other handle of the file,
// in this process and in others: an open that conflicts with one fails.
// Share bits 0x00 (compatibility), 0x10 (exclusive) and 0x30 (deny read)
// allow no other handle, 0x20 (deny write) allows readers, 0x40 (deny none)
// allows everyone.
//
// A temporary file stream removes its file when it is destroyed. Temporary
// files made by CreateTemporary are created exclusively (never through an
// existing name or a symbolic link) with mode 0600 in the temporary
// directory (see platform/os/temp_file.h).
//
// Positions are never negative: a Seek whose target is below 0 leaves the
// position where it was and returns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/stream.h"
#include "platform/os/file.h"

namespace qvt {

class TQVTFileStream : public TQVTStream {
 public:
  // Open-mode bits: one access mode, optionally or-ed with one share mode.
  static constexpr uint16_t fmOpenRead = 0x0000;
  static constexpr uint16_t fmOpenWrite = 0x0001;
  static constexpr uint16_t fmOpenReadWrite = 0x0002;
  static constexpr uint16_t fmShareCompat = 0x0000;
  static constexpr uint16_t fmShareExclusive = 0x0010;
  static constexpr uint16_t fmShareDenyWrite = 0x0020;
  static constexpr uint16_t fmShareDenyRead = 0x0030;
  static constexpr uint16_t fmShareDenyNone = 0x0040;
  // Create (or truncate) the file, read and write access; no sharing unless
  // share bits are or-ed in.
  static constexpr uint16_t fmCreate = 0xFF00;

  // Mode fmCreate creates the file or empties it (never through a symbolic
  // link; mode 0600 when IsTemporary); a failure raises 10104 "Cannot create
  // file. FileName = %s". Any other Mode opens an existing file for the
  // access of its low bits; a failure (an invalid access or share mode, a
  // share conflict) raises 10105 "Cannot open file. FileName = %s, Mode = %d".
  // With IsTemporary the file is removed when the stream is destroyed.
  TQVTFileStream(const std::string& FileName, uint16_t Mode, bool IsTemporary = false);
  // A new temporary file <temporary directory>/<Prefix>XXXXXX, created
  // exclusively, read and write, no sharing, removed when the stream is
  // destroyed. A failure raises 10104.
  static std::unique_ptr<TQVTFileStream> CreateTemporary(const std::string& Prefix = "QVT");
  ~TQVTFileStream() override;

  int64_t GetSize() override;
  // Sets the end of the file at NewSize, then the position to the smaller of
  // the old position and NewSize. A negative size raises 10610, a failure of
  // the system 10611 "Cannot set file size. FileName = %s, Size = %d, Error = %s".
  void SetSize(int64_t NewSize) override;
  // The bytes transferred; fewer than Count at the end of the file or when
  // the system reports an error (0 when nothing was transferred, and always
  // for a transfer the access mode does not allow).
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  int Handle() const { return FFile.Handle(); }
  const std::string& FileName() const { return FFileName; }
  uint16_t Mode() const { return FMode; }
  bool IsTemporary() const { return FIsTemporary; }

 private:
  TQVTFileStream() = default;

  TQVTFile FFile;
  std::string FFileName;
  uint16_t FMode = fmCreate;
  bool FIsTemporary = false;
};

}  // namespace qvt
