// The page encryption hook of the disk page manager.
//
// The disk page manager stores the pages of an encrypted file through a
// TQVTPageCrypto: on the way to the file a plain page is copied into a scratch
// buffer in its stored form (CRC32 and Cipherype in the header, data area
// encrypted); on the way back the stored page is turned plain in the buffer it
// was read into. A cached page is never encrypted in place. A file without
// encryption has no hook, and its pages are stored as they are. Map pages
// (PFS, EAM) and pages whose EncryptionEnabled is false never pass the hook.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/file/crypto_algorithm.h"

namespace qvt {

class TQVTPageCrypto {
 public:
  virtual ~TQVTPageCrypto() = default;

  // The algorithm stored in the pages' Cipherype.
  virtual TQVTCryptoAlgorithm Algorithm() const = 0;
  // Writes the stored form of the plain page `plain` to `out`; `plain` is not
  // changed. REQUIRES: both hold pageSize bytes and do not overlap.
  virtual void EncryptPage(const uint8_t* plain, uint8_t* out, int32_t pageSize,
                           int32_t pageNo) const = 0;
  // Turns the stored page in `page` plain, in place. Raises 30446 when the
  // page fails its check (unless ignoreCRCErrors).
  virtual void DecryptPage(uint8_t* page, int32_t pageSize, int32_t pageNo,
                           bool ignoreCRCErrors) const = 0;
};

// The hook of a file encrypted with `algorithm` under `password`, built on the
// page encryption of crypto_page.h; the key schedule is made once, here.
std::unique_ptr<TQVTPageCrypto> MakePasswordPageCrypto(TQVTCryptoAlgorithm algorithm,
                                                       std::string_view password);

}  // namespace qvt
