/*
 * Turns a password into cipher key bytes by hashing it once and cutting or padding the digest to
 * suit the algorithm, with digest and key held in TQVTSecureBytes throughout.
 */
#include "engine/file/crypto_key.h"

#include <crypto++/ripemd.h>

#include <algorithm>

namespace qvt {
namespace {

template <typename THash>
TQVTSecureBytes Digest(std::string_view data) {
  THash hash;
  TQVTSecureBytes out(THash::DIGESTSIZE);
  hash.CalculateDigest(out.data(), reinterpret_cast<const CryptoPP::byte*>(data.data()),
                       data.size());
  return out;
}

}  // namespace

TQVTSecureBytes DigestBytes(TQVTKeyDigest digest, std::string_view data) {
  if (digest == TQVTKeyDigest::kRipemd256) return Digest<CryptoPP::RIPEMD256>(data);
  return Digest<CryptoPP::RIPEMD128>(data);
}

TQVTSecureBytes DeriveCryptoKey(uint32_t algorithm, std::string_view password) {
  const TQVTCryptoAlgorithmInfo* info = CryptoAlgorithmInfo(algorithm);
  if (info == nullptr) return {};
  TQVTSecureBytes digest = DigestBytes(info->Digest, password);
  // For craDES_Single a 16-byte digest meets an 8-byte limit, so 8 bytes are used. For
  // craDES_Triple the limit is 24, so all 16 are used and the last 8 key bytes keep the fill.
  const size_t used = std::min<size_t>(digest.size(), static_cast<size_t>(info->MaxKeySize));
  if (algorithm == craDES_Triple) {
    TQVTSecureBytes key(static_cast<size_t>(info->MaxKeySize), kTripleDESKeyFill);
    std::copy_n(digest.begin(), used, key.begin());
    return key;
  }
  return TQVTSecureBytes(digest.begin(), digest.begin() + static_cast<ptrdiff_t>(used));
}

}  // namespace qvt
