// Key derivation of page encryption.
//
// A key is made afresh from the password on every use: the algorithm's digest
// (RIPEMD-128 or RIPEMD-256) of the password's bytes, no terminator, an empty
// password giving the digest of zero bytes; the key is the first
// min(digest length, the cipher's largest key) bytes of it. For craDES_Triple
// the 16 digest bytes are placed at the start of a 24-byte key buffer that was
// first filled with kTripleDESKeyFill, so K1 and K2 come from the digest and
// K3 keeps the fill value. There is no salt and no iteration: the same
// password always gives the same key.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/file/crypto_algorithm.h"
#include "engine/file/crypto_secure.h"

namespace qvt {

// The fill byte of the triple-DES key buffer. Part of the file format: files
// written with one value can only be read with the same value. Never change.
constexpr uint8_t kTripleDESKeyFill = 0x5A;

// The digest of `data` (16 bytes for RIPEMD-128, 32 for RIPEMD-256).
TQVTSecureBytes DigestBytes(TQVTKeyDigest digest, std::string_view data);

// The key of `algorithm` for `password`. Empty for an unknown algorithm.
TQVTSecureBytes DeriveCryptoKey(uint32_t algorithm, std::string_view password);

}  // namespace qvt
