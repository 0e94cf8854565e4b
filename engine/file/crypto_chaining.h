// The chaining mode of page encryption.
//
// Every buffer is encrypted on its own, in place, with no padding: the length
// never changes. With b the cipher's block size and a b-byte feedback register
// F that starts at the initial feedback value (b bytes of kCryptoFeedbackFill):
//   each whole block P, in order:  Q := E(P xor F);  F := Q xor F;  Q replaces P
//   the r = size mod b tail bytes: XORed with E(F)
// Decryption mirrors it: P := D(Q) xor F; F := Q xor F (Q being the cipher
// text); the tail is XORed with E(F), the encryption of the final register, in
// both directions. No state survives a call: equal buffers under one key
// always give equal results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file/crypto_cipher.h"

namespace qvt {

// The fill byte of the initial feedback value. Part of the file format: files
// written with one value can only be read with the same value. Never change.
constexpr uint8_t kCryptoFeedbackFill = 0xA5;

// The largest block size of any algorithm (the three-lane triple DES).
constexpr size_t kMaxCipherBlockSize = 24;

// REQUIRES: cipher.BlockSize() <= kMaxCipherBlockSize; `buffer` holds `size` bytes.
void ChainEncrypt(const TQVTBlockCipher& cipher, uint8_t* buffer, size_t size);
void ChainDecrypt(const TQVTBlockCipher& cipher, uint8_t* buffer, size_t size);

}  // namespace qvt
