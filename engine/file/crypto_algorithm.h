// The encryption algorithms of a database file.
//
// A TQVTCryptoAlgorithm names the block cipher that encrypts page data areas
// and the digest from which its key is made. The value is stored as one byte
// in the file (control block and every encrypted page header), so the numbers
// below are part of the file format. A stored byte may hold any value; codes
// above 7 name no algorithm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvt {

enum TQVTCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,  // AES-128, key from RIPEMD-128
  craRijndael_256 = 1,  // AES-256, key from RIPEMD-256
  craDES_Single = 2,    // DES, key from RIPEMD-128
  craDES_Triple = 3,    // three-lane triple DES, key from RIPEMD-128
  craBlowfish = 4,      // Blowfish with a 32-byte key from RIPEMD-256
  craTwofish_128 = 5,   // Twofish, key from RIPEMD-128
  craTwofish_256 = 6,   // Twofish, key from RIPEMD-256
  craSquare = 7,        // Square, key from RIPEMD-128
};

// Number of algorithms; codes 0 to kCryptoAlgorithmCount - 1 are valid.
constexpr int kCryptoAlgorithmCount = 8;

// The digest a key is derived from.
enum class TQVTKeyDigest : uint8_t { kRipemd128, kRipemd256 };

// What an algorithm is made of.
struct TQVTCryptoAlgorithmInfo {
  TQVTCryptoAlgorithm Algorithm;
  std::string_view Name;  // "Rijndael_128" ...: the name users give on command lines
  int32_t BlockSize;      // bytes per cipher block
  TQVTKeyDigest Digest;
  int32_t DigestSize;  // bytes of the digest
  int32_t MaxKeySize;  // the cipher's largest key in bytes
  int32_t KeySize;     // min(DigestSize, MaxKeySize): digest bytes used as key
};

// True for the codes 0 to 7.
constexpr bool IsKnownCryptoAlgorithm(uint32_t code) { return code < kCryptoAlgorithmCount; }

// The description of `code`, or nullptr for an unknown code.
const TQVTCryptoAlgorithmInfo* CryptoAlgorithmInfo(uint32_t code);

// "Rijndael_128", ..., "Square"; "Unknown (9)" for an unknown code.
std::string CryptoAlgorithmName(uint32_t code);

// The algorithm a user named: the name of CryptoAlgorithmName, with or without
// the "cra" prefix, in any letter case ("rijndael_128", "craSquare").
std::optional<TQVTCryptoAlgorithm> CryptoAlgorithmFromName(std::string_view name);

// All names in code order, separated by ", " (for help texts).
std::string CryptoAlgorithmNameList();

}  // namespace qvt
