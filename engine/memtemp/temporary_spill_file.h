// Spill files and the memory budget of temporary tables.
//
// A spill file holds the records or index pages of a temporary table that do
// not fit in the memory the table may use. It is created exclusively with
// mode 0600 in the temporary directory and unlinked at once, so that no other
// process can open it by name and nothing is left behind when the process
// ends. When the spill file belongs to an encrypted database it is encrypted
// with AES-256 in CTR mode under a random key and nonce made for this file.
// Since temporary tables cannot tell which database their data came from,
// every spill file is encrypted once an encrypted database has been opened
// in the process (engine/table/encrypted_databases.h), whatever its owner
// asked for, and a plain one made before is replaced by an encrypted copy
// before it is written again (EncryptIfRequired);
// the key lives only in this object's memory (wiped when it goes) and is
// never written or logged. CTR mode lets every byte range be read and written
// on its own: the key stream at byte offset o is block o / 16 of the counter.
//
// The memory budget: all temporary tables of the process together keep at
// most TemporaryTableMemoryLimit() bytes of records and pages in memory:
// Settings().TempTableMemoryLimit when set, else a quarter of the free memory
// and at most 2 GiB. Each record or page manager reserves what its memory
// cache grows by and gives it back when it empties or goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/temp_file.h"

namespace qvt {

inline constexpr int64_t kDefaultTempTableMemoryCap = int64_t{2} << 30;

// The budget of all temporary tables of the process, in bytes (computed in
// 64 bits from the free memory at the time of the call).
int64_t TemporaryTableMemoryLimit();
// Takes Bytes from the budget; false (and nothing taken) when that would pass
// the limit. Bytes <= 0 always succeed.
bool ReserveTemporaryMemory(int64_t Bytes);
void ReleaseTemporaryMemory(int64_t Bytes);
// Bytes taken from the budget now, over every temporary table of the process.
int64_t TemporaryMemoryInUse();

// A part of the budget held by one manager; given back when it goes.
class TQVTTemporaryMemoryReservation {
 public:
  TQVTTemporaryMemoryReservation() = default;
  ~TQVTTemporaryMemoryReservation() { ReleaseAll(); }
  TQVTTemporaryMemoryReservation(const TQVTTemporaryMemoryReservation&) = delete;
  TQVTTemporaryMemoryReservation& operator=(const TQVTTemporaryMemoryReservation&) = delete;

  // Grows the reservation to Bytes in all; false when the budget refuses
  // (the reservation stays as it was). Shrinking always succeeds.
  bool ResizeTo(int64_t Bytes);
  void ReleaseAll() { ResizeTo(0); }
  int64_t Bytes() const { return FBytes; }

 private:
  int64_t FBytes = 0;
};

class TQVTSpillFile {
 public:
  // Creates the file now (10691 on failure). Encrypted (asked, or required
  // by an encrypted database in the process): AES-256-CTR under a fresh
  // random key.
  explicit TQVTSpillFile(bool Encrypted);
  ~TQVTSpillFile();
  TQVTSpillFile(const TQVTSpillFile&) = delete;
  TQVTSpillFile& operator=(const TQVTSpillFile&) = delete;

  bool Encrypted() const { return FEncrypted; }
  // Size in bytes; -1 when the system cannot tell.
  int64_t Size() const;
  // Sets the size; 10691 on failure.
  void SetSize(int64_t NewSize);
  // The bytes read at Offset (fewer at the end of the file), -1 on a failure.
  int64_t ReadAt(int64_t Offset, void* Buffer, int64_t Count);
  // The bytes written at Offset (fewer only on a failure), -1 when nothing was.
  int64_t WriteAt(int64_t Offset, const void* Buffer, int64_t Count);
  // The open handle, for inspection by tests (the file has no name).
  int Handle() const { return FFile.Handle(); }

 private:
  void ApplyKeyStream(int64_t Offset, const uint8_t* In, uint8_t* Out, int64_t Count);

  TQVTTempFile FFile;
  bool FEncrypted;
  struct TCipher;
  std::unique_ptr<TCipher> FCipher;
  std::vector<uint8_t> FScratch;
};

// Replaces File by an encrypted copy of its bytes when it is plain and an
// encrypted database has been opened in the process since it was made; the
// plain file goes. Nothing for a nil File. 10691 when the copy fails (File
// stays as it was).
void EncryptIfRequired(std::unique_ptr<TQVTSpillFile>& File);

// Spill files created by this process so far (tests read differences).
int64_t SpillFilesCreated();

}  // namespace qvt
