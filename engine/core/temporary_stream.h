// An engine stream that stays in memory up to a limit and then moves itself
// to a temporary file.
//
// While in memory every operation goes to a TQVTMemoryStream. When a write
// (or a size change) would make the stream larger than MemoryLimit bytes,
// the stream spills: a temporary file "QVT..." is created exclusively in the
// temporary directory, the bytes are copied into it, the position is kept,
// the memory is released, and from then on every operation goes to the file.
// The file is removed when the stream is destroyed. With DisableTempFiles
// the stream never spills. A failed spill leaves the stream in memory, whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/file_stream.h"
#include "engine/core/memory_stream.h"
#include "engine/core/stream.h"

namespace qvt {

class TQVTTemporaryStream : public TQVTStream {
 public:
  static constexpr int32_t kDefaultMemoryLimit = 1048576;

  // Starts in memory, empty.
  explicit TQVTTemporaryStream(bool DisableTempFiles = false);
  ~TQVTTemporaryStream() override;

  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // The stream in use: the memory stream while InMemory, else the file stream.
  TQVTMemoryStream* MemoryStream() const { return FMemoryStream.get(); }
  TQVTFileStream* FileStream() const { return FFileStream.get(); }
  // The temporary file's name once spilled, else empty.
  const std::string& FileName() const { return FFileName; }
  bool InMemory() const { return FInMemory; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  int32_t MemoryLimit() const { return FMemoryLimit; }
  // Takes effect at the next write or size change.
  void SetMemoryLimit(int32_t Value) { FMemoryLimit = Value; }

 private:
  TQVTStream* Current() const;
  // Moves the bytes to a temporary file when a stream of NewSize bytes would
  // go over the limit.
  void SpillIfNeeded(int64_t NewSize);

  int32_t FMemoryLimit = kDefaultMemoryLimit;
  std::unique_ptr<TQVTMemoryStream> FMemoryStream;
  std::unique_ptr<TQVTFileStream> FFileStream;
  std::string FFileName;
  bool FInMemory = true;
  bool FDisableTempFiles = false;
};

}  // namespace qvt
