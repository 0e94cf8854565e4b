// The encryption control block: how a password is checked at open.
//
// An encrypted file keeps, in its 280-byte crypto header record, a 256-byte
// control block of random bytes (each 0 to 254) stored encrypted, and the
// engine checksum of the plain block. Opening the file decrypts the block with
// the caller's password under the file's algorithm; a checksum mismatch means
// a wrong password (30445), found before any page is read. Nothing derived
// from the password is stored.
//
// Crypto header record (280 bytes, little-endian):
//   0   2  CryptoHeaderSize  280
//   2   1  CryptoAlgorithm   the file's TQVTCryptoAlgorithm; 0 when not encrypted
//   3   1  CryptoMode        0, not read
//   4 256  ControlBlock      encrypted control block; zeros when not encrypted
// 260   4  ControlBlockCRC   checksum of the plain block; 0 when not encrypted
// 264  16  reserved          zeros
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/file/crypto_buffer.h"
#include "engine/file/crypto_password.h"

namespace qvt {

constexpr size_t kCryptoHeaderSize = 280;
constexpr size_t kControlBlockSize = 256;
constexpr size_t kCryptoHeaderSizeOffset = 0;
constexpr size_t kCryptoAlgorithmOffset = 2;
constexpr size_t kCryptoModeOffset = 3;
constexpr size_t kControlBlockOffset = 4;
constexpr size_t kControlBlockCRCOffset = 260;

// Fills `size` bytes with random bytes.
using TQVTRandomSource = std::function<void(uint8_t* data, size_t size)>;

// Random bytes from the operating system.
void SystemRandomBytes(uint8_t* data, size_t size);

// Fills the 256-byte `block` with bytes drawn uniformly from 0 to 254 (255
// never occurs), taking raw bytes from `random` and dropping every 255.
void FillControlBlock(uint8_t* block, const TQVTRandomSource& random);

// Makes a new control block in `block` (256 bytes): random content, its
// checksum, then the block encrypted with `cipher`. Returns the checksum of
// the plain block. Raises 10479 for an unknown algorithm and 30440 when the
// cipher is not set up; `block` is zeroed then.
uint32_t CreateControlBlock(const TQVTBufferCipher& cipher, uint8_t* block,
                            const TQVTRandomSource& random = SystemRandomBytes);

// Writes the 280-byte crypto header record of a new file to `header`. With a
// non-empty password: the password's algorithm, CryptoMode 0, a new control
// block and its checksum. With an empty password: the record of an unencrypted
// file (size 280, everything else zero). Raises as CreateControlBlock.
void CreateCryptoHeader(const TQVTPassword& password, uint8_t* header,
                        const TQVTRandomSource& random = SystemRandomBytes);

// Checks `password` against the 280-byte crypto header record `header` of an
// encrypted file, under the algorithm the record names (never the caller's).
// Returns that algorithm, which the caller's password record must take.
// Raises 30445 "Cannot open database - incorrect password" when the decrypted
// block does not match its checksum, and 20237 "Invalid database format" when
// the record names no known algorithm (a damaged or forged record must not
// let every password pass). Pure: reads nothing else and changes nothing.
TQVTCryptoAlgorithm CheckPassword(const uint8_t* header, std::string_view password);

}  // namespace qvt
