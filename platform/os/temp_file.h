// Temporary files.
//
// The engine keeps spilled streams and intermediate results in temporary
// files. Every such file is created exclusively (never through a name that
// already exists, never through a symbolic link), readable and writable by
// the owner only (mode 0600), closed on exec, in the temporary directory and
// with a name that starts with a fixed prefix ("QVT" for the engine). It is
// removed when it is closed.
//
// This layer reports failures through errno values; the engine turns them
// into its own errors.
#pragma once

#include <string>

namespace qvt {

// The directory for temporary files: Settings().TempDirectory when set, else
// $TMPDIR when set, else /tmp. Never ends with a slash (except "/").
std::string TemporaryDirectory();

// One temporary file, owned: an open read/write handle and its name. The
// file is removed when the object is closed or destroyed.
class TQVTTempFile {
 public:
  TQVTTempFile() = default;
  ~TQVTTempFile();
  TQVTTempFile(TQVTTempFile&& Other) noexcept;
  TQVTTempFile& operator=(TQVTTempFile&& Other) noexcept;
  TQVTTempFile(const TQVTTempFile&) = delete;
  TQVTTempFile& operator=(const TQVTTempFile&) = delete;

  // Creates a new empty file <Directory>/<Prefix>XXXXXX (Directory empty =
  // TemporaryDirectory()). Returns 0, or the errno value of the failure.
  // REQUIRES: !IsOpen().
  int Create(const std::string& Prefix = "QVT", const std::string& Directory = std::string());

  bool IsOpen() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }

  // Closes the handle and removes the file. Nothing happens when not open.
  void Close();
  // Hands the open handle over to the caller, who becomes responsible for
  // closing it and removing the file (read FileName() first); this object is
  // then empty.
  int Release();

 private:
  int FHandle = -1;
  std::string FFileName;
};

// Makes a unique file name <Directory>/<Prefix>XXXXXX and reserves it by
// creating the file, empty, as TQVTTempFile::Create does, then closing it.
// The caller removes the file. Returns an empty name on failure and sets
// errno.
std::string MakeUniqueTempFileName(const std::string& Prefix = "QVT",
                                   const std::string& Directory = std::string());

}  // namespace qvt
