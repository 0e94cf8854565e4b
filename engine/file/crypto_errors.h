// Error codes and messages of page encryption.
#pragma once

#include <cstdint>

#include "engine/file/database_format_error.h"

namespace qvt {

// The decrypted control block does not match its checksum: wrong password.
constexpr int32_t kQVTErrIncorrectPassword = 30445;
constexpr char kQVTMsgIncorrectPassword[] = "Cannot open database - incorrect password";

// A decrypted page's data area does not match its checksum, or the page names
// another algorithm than the file's.
constexpr int32_t kQVTErrDecryptPageCRC = 30446;
constexpr char kQVTMsgDecryptPageCRC[] = "Decrypt page error. Check CRC failed. PageNo: %d";

// The control block record names no known algorithm: 20237
// kQVTErrDBHeaderFormat "Invalid database format" (database_format_error.h).

// A cipher could not be set up: nothing is written, no page is delivered.
constexpr int32_t kQVTErrCipherFailed = 30440;
constexpr char kQVTMsgEncryptPageCipherFailed[] = "Encrypt page error. Cipher failed. PageNo: %d";
constexpr char kQVTMsgDecryptPageCipherFailed[] = "Decrypt page error. Cipher failed. PageNo: %d";
constexpr char kQVTMsgControlBlockCipherFailed[] = "Encryption control block error. Cipher failed.";

// A page buffer handed to encryption is unusable (too small a page, missing or
// overlapping buffers).
constexpr int32_t kQVTErrInvalidPageBuffer = 10478;
constexpr char kQVTMsgInvalidPageBuffer[] = "Invalid page buffer for encryption. PageSize: %d";

// Encryption was asked for with an algorithm code that names none.
constexpr int32_t kQVTErrUnknownCryptoAlgorithm = 10479;
constexpr char kQVTMsgUnknownCryptoAlgorithm[] = "Unknown encryption algorithm: %d";
[[noreturn]] void RaiseUnknownCryptoAlgorithm(int32_t Algorithm);

}  // namespace qvt
