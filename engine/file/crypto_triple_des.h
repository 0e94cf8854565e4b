// The three-lane triple DES of craDES_Triple.
//
// A block is 24 bytes made of three standard DES blocks ("lanes"): bytes 0-7,
// 8-15 and 16-23. With the key K1 K2 K3 (8 bytes each), encryption is
//   every lane DES-encrypted under K1; bytes 4-7 exchanged with bytes 8-11;
//   every lane DES-decrypted under K2; the same exchange;
//   every lane DES-encrypted under K3,
// and decryption runs these steps backwards with the inverse operations. The
// exchange mixes lanes 0 and 1 only, so lane 2 alone is ordinary triple DES
// (encrypt-decrypt-encrypt) under K1, K2, K3. The DES parity bits of the key
// are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/file/crypto_cipher.h"

namespace qvt {

constexpr size_t kTripleDESBlockSize = 24;
constexpr size_t kTripleDESKeySize = 24;

// The three-lane cipher under `key` (K1 K2 K3); nullptr unless keySize is 24.
std::unique_ptr<TQVTBlockCipher> CreateThreeLaneTripleDES(const uint8_t* key, size_t keySize);

}  // namespace qvt
