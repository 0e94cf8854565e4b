// An engine stream of a temporary table that keeps its bytes in memory while
// they are few and in a spill file beyond that.
//
// It holds the BLOB store of a temporary table and the compressed form of a
// BLOB value while a stream over it is open. The bytes stay in memory up to
// MemoryLimit (1 MiB by default), taken from the process-wide budget of
// temporary tables (temporary_spill_file.h); a write or size change past the
// limit, or past what the budget grants, moves them into a spill file: a
// TQVTSpillFile, created unlinked with mode 0600 and encrypted with AES-256
// in CTR mode when the stream is, so that data of an encrypted database never
// reaches the disk in the clear. The memory is given back once the bytes are
// in the file. With DisableTempFiles the stream never spills: it grows in
// memory while the budget allows and a write past it raises 10690.
//
// Positions and sizes are 64-bit; positions are never negative (Seek refuses
// a target below 0 and stays where it was). A write past the end fills the
// gap with zero bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/stream.h"
#include "engine/memtemp/temporary_spill_file.h"

namespace qvt {

class TQVTSpillStream : public TQVTStream {
 public:
  static constexpr int64_t kDefaultMemoryLimit = int64_t{1} << 20;

  TQVTSpillStream(bool DisableTempFiles, bool Encrypted, int64_t MemoryLimit = kDefaultMemoryLimit);
  ~TQVTSpillStream() override;

  int64_t GetSize() override { return FSize; }
  // 10690 (DisableTempFiles, budget spent) or 10691 (the spill file refuses).
  void SetSize(int64_t NewSize) override;
  // Up to Count bytes from the position; 0 at or past the end.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Count bytes at the position; fewer only when the spill file refuses.
  // Raises 10690 as SetSize.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // --- inspection ----------------------------------------------------------------------
  bool InMemory() const { return FFile == nullptr; }
  int64_t Capacity() const { return FCapacity; }
  bool Encrypted() const { return FEncrypted; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  const TQVTSpillFile* SpillFile() const { return FFile.get(); }
  int64_t ReservedMemory() const { return FReservation.Bytes(); }

 private:
  // Makes room for a stream of NewSize bytes: in memory when that stays
  // within the limit and the budget, else in the spill file.
  void Prepare(int64_t NewSize);
  // Grows the memory block to hold NewSize bytes; false when the budget
  // refuses (nothing changes then).
  bool GrowMemory(int64_t NewSize);
  void MoveToFile();
  void FreeMemory();

  // The bytes while in memory (a memory-manager block of FCapacity bytes;
  // those past FSize are zero).
  uint8_t* FBuffer = nullptr;
  int64_t FCapacity = 0;
  std::unique_ptr<TQVTSpillFile> FFile;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FMemoryLimit;
  bool FDisableTempFiles;
  bool FEncrypted;
  TQVTTemporaryMemoryReservation FReservation;
};

}  // namespace qvt
