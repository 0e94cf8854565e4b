// Encryption of one page's data area, at the boundary between cache and file.
//
// A page is a 40-byte header followed by its data area (bytes 40 to
// PageSize - 1). The header is never encrypted. Writing an encrypted page
// stores, in the header, the engine checksum of the plain data area (CRC32,
// offset 14) and the algorithm used (Cipherype, offset 20), then encrypts the
// data area. Reading it decrypts the data area and compares the checksum.
//
// Both functions write into a separate output buffer: the plain page (a cache
// buffer) is never encrypted in place, so no failure can leave an encrypted or
// half-encrypted page in the cache. They never produce a plain page that
// claims to be encrypted, and they accept only pages encrypted with the
// file's own algorithm: a page header naming another code (an unknown one
// included) is refused as damaged, so that a plain page cannot be planted in
// an encrypted file without the password.
#pragma once

#include <cstdint>

#include "engine/file/crypto_buffer.h"

namespace qvt {

// Copies the page `plain` to `out` with CRC32 := checksum of the plain data
// area, Cipherype := cipher.Algorithm(), and the data area encrypted. `plain`
// is not changed.
// REQUIRES: pageSize >= 40; `plain` and `out` hold pageSize bytes and do not
// overlap. Raises 10478 when these do not hold, 10479 when the cipher's
// algorithm is unknown, 30440 when the cipher is not set up (the data area of
// `out` is zeroed then, so it never holds a plain page meant to be encrypted).
void EncryptPage(const uint8_t* plain, uint8_t* out, int32_t pageSize, int32_t pageNo,
                 const TQVTBufferCipher& cipher);

// Copies the stored page `stored` to `out` with the data area decrypted under
// `cipher` (the file's algorithm and password). `out` may be `stored` itself
// (a buffer just read from the file) but must not overlap it otherwise.
// Raises 30446 "Decrypt page error. Check CRC failed. PageNo: %d" when the
// page's Cipherype is not the cipher's algorithm or the decrypted data area
// does not match CRC32. With `ignoreCRCErrors` neither raises: the data area
// is decrypted with the file's algorithm and delivered as it comes out.
// Raises 10478 for unusable buffers, 10479 for an unknown cipher algorithm and
// 30440 when the cipher is not set up.
void DecryptPage(const uint8_t* stored, uint8_t* out, int32_t pageSize, int32_t pageNo,
                 const TQVTBufferCipher& cipher, bool ignoreCRCErrors);

}  // namespace qvt
