// Raw block ciphers of page encryption.
//
// A TQVTBlockCipher is one keyed cipher: it encrypts or decrypts exactly one
// block, with no mode of its own (the chaining is crypto_chaining.h). The
// standard ciphers come from the cryptographic library and give the results
// of their published standards; the three-lane triple DES is our own
// construction (crypto_triple_des.h). A cipher object keeps its key schedule
// and wipes it when freed; it holds no other state, so one object may be used
// from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/file/crypto_algorithm.h"

namespace qvt {

class TQVTBlockCipher {
 public:
  TQVTBlockCipher() = default;
  TQVTBlockCipher(const TQVTBlockCipher&) = delete;
  TQVTBlockCipher& operator=(const TQVTBlockCipher&) = delete;
  virtual ~TQVTBlockCipher() = default;

  // Bytes per block.
  virtual size_t BlockSize() const = 0;
  // REQUIRES: `in` and `out` each hold BlockSize() bytes; they may be the
  // same block but must not overlap otherwise.
  virtual void EncryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  virtual void DecryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  // Decrypts `count` consecutive blocks, each on its own, as DecryptBlock
  // would; a cipher may do several at once.
  // REQUIRES: `in` and `out` each hold count * BlockSize() bytes and do not overlap.
  virtual void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const {
    const size_t b = BlockSize();
    for (size_t i = 0; i < count; ++i) DecryptBlock(in + i * b, out + i * b);
  }
};

// Sets up the block cipher of `algorithm` with `keySize` key bytes, as the
// cipher's standard prescribes for that key length (for craDES_Triple: a
// 24-byte key K1 K2 K3). Returns nullptr when the algorithm is unknown or the
// cipher refuses the key (a length it does not take); never raises for that.
std::unique_ptr<TQVTBlockCipher> CreateBlockCipher(uint32_t algorithm, const uint8_t* key,
                                                   size_t keySize);

}  // namespace qvt
