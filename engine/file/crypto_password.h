// The password record of an encrypted database.
//
// TQVTPassword travels from the database component through the engine session
// and the disk database to the page manager. An empty Password means the file
// is not encrypted. When an encrypted file is opened, CryptoAlgorithm is
// replaced by the file's algorithm, whatever the caller asked for. The
// password bytes are wiped from memory when the record is freed or assigned,
// and no password, key or digest of one is ever stored in the file or put into
// an error message.
#pragma once

#include "engine/file/crypto_algorithm.h"
#include "engine/file/crypto_secure.h"

namespace qvt {

struct TQVTPassword {
  // 8-bit characters in the system code page, no terminator.
  TQVTSecureString Password;
  TQVTCryptoAlgorithm CryptoAlgorithm = craRijndael_128;

  friend bool operator==(const TQVTPassword& a, const TQVTPassword& b) noexcept {
    return a.CryptoAlgorithm == b.CryptoAlgorithm && a.Password == b.Password;
  }
};

}  // namespace qvt
