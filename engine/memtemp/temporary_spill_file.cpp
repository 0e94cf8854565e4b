/*
 * Accounts for the memory that temporary tables hold and stores their overflow in unlinked files.
 * The budget is one atomic counter: reservations add to it by compare-and-swap and releases
 * subtract, so no lock is needed. A spill file does positioned I/O through one handle; when it is
 * encrypted, WriteAt enciphers into a scratch buffer first and ReadAt deciphers in place, both
 * through ApplyKeyStream. The cipher position and that buffer belong to the object, so calls on
 * one encrypted file must not run at the same time.
 */
#include "engine/memtemp/temporary_spill_file.h"

#include <crypto++/aes.h>
#include <crypto++/modes.h>
#include <crypto++/osrng.h>
#include <crypto++/secblock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/memtemp/temporary_errors.h"
#include "engine/table/encrypted_databases.h"
#include "platform/os/memory_status.h"
#include "platform/os/settings.h"

namespace qvt {

namespace {
std::atomic<int64_t> gTemporaryMemoryInUse{0};
std::atomic<int64_t> gSpillFilesCreated{0};
}  // namespace

int64_t TemporaryTableMemoryLimit() {
  const int64_t set = Settings().TempTableMemoryLimit;
  if (set > 0) return set;
  // With 6 GiB free the budget is 1.5 GiB; with 16 GiB free the quarter would be 4 GiB and the cap
  // holds it at 2 GiB.
  return std::min(GetFreeMemorySize() / 4, kDefaultTempTableMemoryCap);
}

bool ReserveTemporaryMemory(int64_t Bytes) {
  if (Bytes <= 0) return true;
  const int64_t limit = TemporaryTableMemoryLimit();
  int64_t used = gTemporaryMemoryInUse.load();
  do {
    // Subtracting avoids the overflow that used + Bytes could meet, and it also refuses when the
    // limit has sunk below what is in use. A failed exchange reloads used, so the test is repeated
    // against the current figure.
    if (Bytes > limit - used) return false;
  } while (!gTemporaryMemoryInUse.compare_exchange_weak(used, used + Bytes));
  return true;
}

void ReleaseTemporaryMemory(int64_t Bytes) {
  if (Bytes > 0) gTemporaryMemoryInUse.fetch_sub(Bytes);
}

int64_t TemporaryMemoryInUse() { return gTemporaryMemoryInUse.load(); }

bool TQVTTemporaryMemoryReservation::ResizeTo(int64_t Bytes) {
  Bytes = std::max<int64_t>(Bytes, 0);
  // Only the difference goes to the budget: growing from 4096 to 12288 reserves 8192. FBytes
  // changes after the budget agrees, so a refusal leaves both in step.
  if (Bytes > FBytes) {
    if (!ReserveTemporaryMemory(Bytes - FBytes)) return false;
  } else {
    ReleaseTemporaryMemory(FBytes - Bytes);
  }
  FBytes = Bytes;
  return true;
}

int64_t SpillFilesCreated() { return gSpillFilesCreated.load(); }

struct TQVTSpillFile::TCipher {
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption Mode;
};

TQVTSpillFile::TQVTSpillFile(bool Encrypted) : FEncrypted(Encrypted || EncryptedDatabaseOpened()) {
  const int err = FFile.Create("QVT");
  if (err != 0) QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "create", std::strerror(err));
  // No name stays behind: the open handle is the only way to the file.
  ::unlink(FFile.FileName().c_str());
  ++gSpillFilesCreated;
  if (FEncrypted) {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::SecByteBlock key(CryptoPP::AES::MAX_KEYLENGTH);
    CryptoPP::SecByteBlock nonce(CryptoPP::AES::BLOCKSIZE);
    random.GenerateBlock(key, key.size());
    random.GenerateBlock(nonce, nonce.size());
    // The counter's low 8 bytes start at 0 so that a file offset never
    // wraps the nonce.
    std::memset(nonce.data() + 8, 0, 8);
    FCipher = std::make_unique<TCipher>();
    FCipher->Mode.SetKeyWithIV(key, key.size(), nonce, nonce.size());
  }
}

// Defined here because destroying FCipher needs the complete TCipher, which the header only
// declares.
TQVTSpillFile::~TQVTSpillFile() = default;

int64_t TQVTSpillFile::Size() const {
  struct stat st;
  if (::fstat(FFile.Handle(), &st) != 0) return -1;
  return st.st_size;
}

void TQVTSpillFile::SetSize(int64_t NewSize) {
  if (NewSize < 0 || ::ftruncate(FFile.Handle(), NewSize) != 0)
    QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "set size",
             NewSize < 0 ? "negative size" : std::strerror(errno));
}

void TQVTSpillFile::ApplyKeyStream(int64_t Offset, const uint8_t* In, uint8_t* Out, int64_t Count) {
  // Counter mode XORs the data with the key stream, so the same call enciphers and deciphers.
  // Offset 20 starts at byte 4 of block 1, without processing the bytes before it.
  FCipher->Mode.Seek(static_cast<CryptoPP::lword>(Offset));
  FCipher->Mode.ProcessData(Out, In, static_cast<size_t>(Count));
}

int64_t TQVTSpillFile::ReadAt(int64_t Offset, void* Buffer, int64_t Count) {
  if (Offset < 0 || Count < 0) return -1;
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pread(FFile.Handle(), out + done, static_cast<size_t>(Count - done),
                              static_cast<off_t>(Offset + done));
    if (n < 0) {
      // An interrupted call is repeated for the same range; another error gives up the bytes read
      // so far and returns -1 before they are deciphered.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  if (FEncrypted && done > 0) ApplyKeyStream(Offset, out, out, done);
  return done;
}

int64_t TQVTSpillFile::WriteAt(int64_t Offset, const void* Buffer, int64_t Count) {
  if (Offset < 0 || Count < 0) return -1;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  if (FEncrypted) {
    FScratch.resize(static_cast<size_t>(Count));
    ApplyKeyStream(Offset, in, FScratch.data(), Count);
    in = FScratch.data();
  }
  int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pwrite(FFile.Handle(), in + done, static_cast<size_t>(Count - done),
                               static_cast<off_t>(Offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done == 0 && Count > 0 ? -1 : done;
}

void EncryptIfRequired(std::unique_ptr<TQVTSpillFile>& File) {
  if (File == nullptr || File->Encrypted() || !EncryptedDatabaseOpened()) return;
  auto copy = std::make_unique<TQVTSpillFile>(true);
  const int64_t size = File->Size();
  if (size < 0) QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "encrypt", std::strerror(errno));
  // The size first: a file set longer than its data keeps its length.
  copy->SetSize(size);
  // Copies in pieces of at most 1 MiB: 2.5 MiB goes as 1, 1 and 0.5. A size of 0 makes an empty
  // chunk and skips the loop.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, int64_t{1} << 20)));
  for (int64_t done = 0; done < size;) {
    const int64_t want = std::min<int64_t>(size - done, static_cast<int64_t>(chunk.size()));
    if (File->ReadAt(done, chunk.data(), want) != want ||
        copy->WriteAt(done, chunk.data(), want) != want)
      QVTRaise(kErrTempSpillFile, kMsgTempSpillFile, "encrypt", "short transfer");
    done += want;
  }
  // Replaced only after the last chunk, so an exception on the way destroys the copy and leaves
  // File untouched.
  File = std::move(copy);
}

}  // namespace qvt
