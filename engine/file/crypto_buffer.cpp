/*
 * Runs password-based encryption over a buffer in place, in two layers. The free functions check
 * the pointer and signed size, then build a temporary TQVTBufferCipher for one buffer; a kept
 * object goes straight to the chaining and spares the key derivation. Both layers treat an unknown
 * algorithm as success with nothing changed.
 */
#include "engine/file/crypto_buffer.h"

#include "engine/file/crypto_chaining.h"
#include "engine/file/crypto_key.h"

namespace qvt {
namespace {

std::unique_ptr<TQVTBlockCipher> SetUpCipher(TQVTCryptoAlgorithm algorithm,
                                             std::string_view password) {
  if (!IsKnownCryptoAlgorithm(algorithm)) return nullptr;
  const TQVTSecureBytes key = DeriveCryptoKey(algorithm, password);
  return CreateBlockCipher(algorithm, key.data(), key.size());
}

// Rejects a negative size before the callers cast it to size_t, where -1 would become a huge
// length.
bool CheckArguments(const uint8_t* buffer, int32_t size) {
  return size >= 0 && (buffer != nullptr || size == 0);
}

}  // namespace

TQVTBufferCipher::TQVTBufferCipher(TQVTCryptoAlgorithm algorithm, std::string_view password)
    : FAlgorithm(algorithm), FCipher(SetUpCipher(algorithm, password)) {}

TQVTBufferCipher::TQVTBufferCipher(TQVTCryptoAlgorithm algorithm,
                                   std::unique_ptr<TQVTBlockCipher> cipher)
    : FAlgorithm(algorithm), FCipher(std::move(cipher)) {}

TQVTBufferCipher::~TQVTBufferCipher() = default;

bool TQVTBufferCipher::Encrypt(uint8_t* buffer, size_t size) const {
  // Must precede the null test: SetUpCipher also gives nullptr for an unknown algorithm, which
  // would then be reported as a failure.
  if (!IsKnownAlgorithm()) return true;
  if (FCipher == nullptr || FCipher->BlockSize() > kMaxCipherBlockSize) return false;
  ChainEncrypt(*FCipher, buffer, size);
  return true;
}

bool TQVTBufferCipher::Decrypt(uint8_t* buffer, size_t size) const {
  if (!IsKnownAlgorithm()) return true;
  // ChainDecrypt returns silently on a block size above the limit, so only this test turns that
  // into false.
  if (FCipher == nullptr || FCipher->BlockSize() > kMaxCipherBlockSize) return false;
  ChainDecrypt(*FCipher, buffer, size);
  return true;
}

bool EncryptBuffer(TQVTCryptoAlgorithm algorithm, uint8_t* buffer, int32_t size,
                   std::string_view password) {
  if (!CheckArguments(buffer, size)) return false;
  if (!IsKnownCryptoAlgorithm(algorithm)) return true;
  return TQVTBufferCipher(algorithm, password).Encrypt(buffer, static_cast<size_t>(size));
}

bool DecryptBuffer(TQVTCryptoAlgorithm algorithm, uint8_t* buffer, int32_t size,
                   std::string_view password) {
  // Checked before the algorithm, so a bad size fails even for an unknown code.
  if (!CheckArguments(buffer, size)) return false;
  if (!IsKnownCryptoAlgorithm(algorithm)) return true;
  return TQVTBufferCipher(algorithm, password).Decrypt(buffer, static_cast<size_t>(size));
}

}  // namespace qvt
