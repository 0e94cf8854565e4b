// The internal files section of `qvt info`: the system directory, the active
// sessions list, the table list and each table's files, with their start
// pages, chain lengths and sizes.
#pragma once

#include <iosfwd>
#include <string>

#include "engine/file/crypto_secure.h"

namespace qvt::tools {

// Opens FileName read-only (Password for an encrypted file) and prints the
// section. Returns kExitSuccess when it was printed, kExitFailure when the
// files could not be read (the error goes to err). An encrypted file without
// a password gets a line saying so and kExitSuccess.
int PrintInternalFiles(const std::string& FileName, const TQVTSecureString& Password,
                       bool Encrypted, std::ostream& out, std::ostream& err);

}  // namespace qvt::tools
