/*
 * Builds the crypto header record for a new file and checks a password against a stored one.
 * Creation runs from CreateCryptoHeader through CreateControlBlock to FillControlBlock, which
 * draws from the random source passed down; the check decrypts the stored block and recomputes its
 * checksum. Both sides must agree on block size, offsets and checksum, or existing files stop
 * opening.
 */
#include "engine/file/crypto_control_block.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "engine/core/checksum.h"
#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/file/crypto_errors.h"
#include "engine/file/crypto_secure.h"

namespace qvt {
namespace {

// Plain control block bytes on the stack, wiped on every path.
struct TQVTPlainBlock {
  uint8_t Bytes[kControlBlockSize];
  ~TQVTPlainBlock() { SecureZero(Bytes, sizeof Bytes); }
};

[[noreturn]] void RaiseControlBlockCipherFailed() {
  QVTRaise(kQVTErrCipherFailed, kQVTMsgControlBlockCipherFailed);
}

}  // namespace

void SystemRandomBytes(uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked or fail with EINTR on a signal, so progress is
    // counted and the rest is asked for again.
    const ssize_t n = getrandom(data + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No system call: the library's device source is the fallback.
      std::random_device device;
      while (done < size) data[done++] = static_cast<uint8_t>(device());
    }
  }
}

void FillControlBlock(uint8_t* block, const TQVTRandomSource& random) {
  uint8_t raw[64];
  size_t filled = 0;
  // One pass yields at most 64 bytes. With a source counting 0, 1, 2 and so on, four passes give
  // 255 bytes because 255 is dropped, and a fifth supplies the last one. A source that yields
  // nothing but 255 would never finish.
  while (filled < kControlBlockSize) {
    random(raw, sizeof raw);
    for (size_t i = 0; i < sizeof raw && filled < kControlBlockSize; ++i)
      if (raw[i] != 255) block[filled++] = raw[i];
  }
  SecureZero(raw, sizeof raw);
}

uint32_t CreateControlBlock(const TQVTBufferCipher& cipher, uint8_t* block,
                            const TQVTRandomSource& random) {
  if (!cipher.IsKnownAlgorithm())
    RaiseUnknownCryptoAlgorithm(static_cast<int32_t>(cipher.Algorithm()));
  FillControlBlock(block, random);
  // The checksum must come before Encrypt, which overwrites the plain bytes in place.
  const uint32_t crc = QVTCrc32(block, kControlBlockSize);
  if (!cipher.Encrypt(block, kControlBlockSize)) {
    std::memset(block, 0, kControlBlockSize);
    RaiseControlBlockCipherFailed();
  }
  return crc;
}

void CreateCryptoHeader(const TQVTPassword& password, uint8_t* header,
                        const TQVTRandomSource& random) {
  std::memset(header, 0, kCryptoHeaderSize);
  EncodeInt16(header + kCryptoHeaderSizeOffset, static_cast<int16_t>(kCryptoHeaderSize));
  if (password.Password.Empty()) return;
  const TQVTBufferCipher cipher(password.CryptoAlgorithm, password.Password.View());
  // Runs before the other fields are written, so an error leaves just the size and zeros in the
  // record.
  const uint32_t crc = CreateControlBlock(cipher, header + kControlBlockOffset, random);
  EncodeFixed8(header + kCryptoAlgorithmOffset, password.CryptoAlgorithm);
  EncodeFixed8(header + kCryptoModeOffset, 0);
  EncodeFixed32(header + kControlBlockCRCOffset, crc);
}

TQVTCryptoAlgorithm CheckPassword(const uint8_t* header, std::string_view password) {
  const uint8_t code = DecodeFixed8(header + kCryptoAlgorithmOffset);
  if (!IsKnownCryptoAlgorithm(code)) RaiseDBHeaderFormat();
  const auto algorithm = static_cast<TQVTCryptoAlgorithm>(code);
  const TQVTBufferCipher cipher(algorithm, password);
  TQVTPlainBlock plain;
  // Decrypt works in place, so a copy keeps the caller's header as it was.
  std::memcpy(plain.Bytes, header + kControlBlockOffset, kControlBlockSize);
  if (!cipher.Decrypt(plain.Bytes, kControlBlockSize)) RaiseControlBlockCipherFailed();
  if (QVTCrc32(plain.Bytes, kControlBlockSize) != DecodeFixed32(header + kControlBlockCRCOffset))
    QVTRaise(kQVTErrIncorrectPassword, kQVTMsgIncorrectPassword);
  return algorithm;
}

}  // namespace qvt
