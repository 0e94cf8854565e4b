// Buffer encryption under a password: key derivation, cipher and chaining.
//
// EncryptBuffer and DecryptBuffer are the whole scheme in one call: they
// derive the key from the password (crypto_key.h), set up the algorithm's
// block cipher (crypto_cipher.h) and run the chaining over the buffer in place
// (crypto_chaining.h). They keep nothing between calls, so they may run on any
// thread at the same time.
//
// TQVTBufferCipher is the same work with the key schedule kept: one object per
// password and algorithm, made once (for example when a file is opened) and
// used for every page. Each call still starts its chaining at the initial
// feedback value, so the results are byte for byte those of EncryptBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/file/crypto_algorithm.h"
#include "engine/file/crypto_cipher.h"

namespace qvt {

class TQVTBufferCipher {
 public:
  // Derives the key of `algorithm` from `password` and sets up its cipher.
  // Neither the password nor the key is kept beyond the cipher's schedule.
  TQVTBufferCipher(TQVTCryptoAlgorithm algorithm, std::string_view password);
  // Uses a cipher set up by the caller; nullptr stands for a cipher whose
  // set-up failed.
  TQVTBufferCipher(TQVTCryptoAlgorithm algorithm, std::unique_ptr<TQVTBlockCipher> cipher);
  TQVTBufferCipher(const TQVTBufferCipher&) = delete;
  TQVTBufferCipher& operator=(const TQVTBufferCipher&) = delete;
  ~TQVTBufferCipher();

  TQVTCryptoAlgorithm Algorithm() const { return FAlgorithm; }
  // True when Algorithm() is one of the codes 0 to 7.
  bool IsKnownAlgorithm() const { return IsKnownCryptoAlgorithm(FAlgorithm); }
  // True when the algorithm is known and its cipher is set up.
  bool IsReady() const { return FCipher != nullptr; }

  // Encrypts `size` bytes in place. An unknown algorithm leaves the buffer as
  // it is and returns true; a cipher that could not be set up leaves it as it
  // is and returns false.
  bool Encrypt(uint8_t* buffer, size_t size) const;
  // The inverse of Encrypt, with the same results for unknown algorithms and
  // failed ciphers.
  bool Decrypt(uint8_t* buffer, size_t size) const;

 private:
  TQVTCryptoAlgorithm FAlgorithm;
  std::unique_ptr<TQVTBlockCipher> FCipher;  // owned; nullptr when unknown or failed
};

// Encrypts Size bytes of Buffer in place with a key derived from Password;
// the length does not change. Returns false only when the cipher fails (or
// Size is negative, or Buffer is null with a non-zero Size); an algorithm code
// above 7 leaves the buffer untouched and returns true.
bool EncryptBuffer(TQVTCryptoAlgorithm algorithm, uint8_t* buffer, int32_t size,
                   std::string_view password);
// The inverse of EncryptBuffer with the same algorithm and password.
bool DecryptBuffer(TQVTCryptoAlgorithm algorithm, uint8_t* buffer, int32_t size,
                   std::string_view password);

}  // namespace qvt
