/*
 * Converts a page between its plain and its stored form. Both directions check the buffers, then
 * the algorithm, then copy the page to the output and run the cipher in place on the part after
 * the header. The checksum ties them together: it is taken before encryption and compared after
 * decryption, so both must cover the same bytes.
 */
#include "engine/file/crypto_page.h"

#include <cstring>
#include <functional>

#include "engine/core/checksum.h"
#include "engine/core/exception.h"
#include "engine/file/crypto_errors.h"
#include "engine/pages/page_header.h"

namespace qvt {
namespace {

bool Overlap(const uint8_t* a, const uint8_t* b, size_t size) {
  // std::less orders pointers into different buffers, where the built-in < guarantees no result.
  // The ranges are half-open: with size 4096, b at a + 4096 does not overlap, but b at a + 100
  // does.
  std::less<const uint8_t*> before;
  return before(a, b + size) && before(b, a + size);
}

void CheckBuffers(const uint8_t* in, const uint8_t* out, int32_t pageSize, bool sameAllowed) {
  // The order matters: the size test must precede the cast to size_t, and the null tests must
  // precede the pointer arithmetic in Overlap.
  const bool usable =
      pageSize >= kPageHeaderSize && in != nullptr && out != nullptr &&
      ((sameAllowed && in == out) || !Overlap(in, out, static_cast<size_t>(pageSize)));
  if (!usable) QVTRaise(kQVTErrInvalidPageBuffer, kQVTMsgInvalidPageBuffer, pageSize);
}

void CheckAlgorithm(const TQVTBufferCipher& cipher) {
  if (!cipher.IsKnownAlgorithm())
    RaiseUnknownCryptoAlgorithm(static_cast<int32_t>(cipher.Algorithm()));
}

[[noreturn]] void RaiseDecryptPageCRC(int32_t pageNo) {
  QVTRaise(kQVTErrDecryptPageCRC, kQVTMsgDecryptPageCRC, pageNo);
}

}  // namespace

void RaiseUnknownCryptoAlgorithm(int32_t Algorithm) {
  QVTRaise(kQVTErrUnknownCryptoAlgorithm, kQVTMsgUnknownCryptoAlgorithm, Algorithm);
}

void EncryptPage(const uint8_t* plain, uint8_t* out, int32_t pageSize, int32_t pageNo,
                 const TQVTBufferCipher& cipher) {
  CheckBuffers(plain, out, pageSize, /*sameAllowed=*/false);
  CheckAlgorithm(cipher);
  const size_t size = static_cast<size_t>(pageSize);
  const size_t dataSize = size - kPageHeaderSize;
  std::memcpy(out, plain, size);
  uint8_t* data = out + kPageHeaderSize;
  SetPageCRC32(out, QVTCrc32(data, dataSize));
  SetPageCipherType(out, cipher.Algorithm());
  if (!cipher.Encrypt(data, dataSize)) {
    std::memset(data, 0, dataSize);
    QVTRaise(kQVTErrCipherFailed, kQVTMsgEncryptPageCipherFailed, pageNo);
  }
}

void DecryptPage(const uint8_t* stored, uint8_t* out, int32_t pageSize, int32_t pageNo,
                 const TQVTBufferCipher& cipher, bool ignoreCRCErrors) {
  CheckBuffers(stored, out, pageSize, /*sameAllowed=*/true);
  CheckAlgorithm(cipher);
  const size_t size = static_cast<size_t>(pageSize);
  const size_t dataSize = size - kPageHeaderSize;
  // A page that names another algorithm than the file's was not written by
  // this file's engine: refuse it before anything is decrypted.
  const bool ownAlgorithm = GetPageCipherType(stored) == cipher.Algorithm();
  if (!ownAlgorithm && !ignoreCRCErrors) RaiseDecryptPageCRC(pageNo);
  // memcpy must not be given overlapping buffers, so decrypting in place skips it.
  if (out != stored) std::memcpy(out, stored, size);
  uint8_t* data = out + kPageHeaderSize;
  if (!cipher.Decrypt(data, dataSize))
    QVTRaise(kQVTErrCipherFailed, kQVTMsgDecryptPageCipherFailed, pageNo);
  // A mismatch is found only after decryption, so out already holds the decrypted bytes; callers
  // must discard them when this raises.
  if (!ignoreCRCErrors && QVTCrc32(data, dataSize) != GetPageCRC32(out))
    RaiseDecryptPageCRC(pageNo);
}

}  // namespace qvt
