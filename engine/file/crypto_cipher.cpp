#include "engine/file/crypto_cipher.h"

#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/rijndael.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include "engine/file/crypto_triple_des.h"

namespace qvt {
namespace {

// A standard cipher of the library: one keyed encryption and one keyed
// decryption object (the library wipes their key schedules when freed).
template <typename TCipher>
class TQVTStandardBlockCipher final : public TQVTBlockCipher {
 public:
  TQVTStandardBlockCipher(const uint8_t* key, size_t keySize)
      : FEncryption(key, keySize), FDecryption(key, keySize) {}

  size_t BlockSize() const override { return TCipher::BLOCKSIZE; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override {
    FEncryption.ProcessBlock(in, out);
  }
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override {
    FDecryption.ProcessBlock(in, out);
  }
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t count) const override {
    // Independent blocks: the library may run them in parallel lanes.
    FDecryption.AdvancedProcessBlocks(in, nullptr, out, count * TCipher::BLOCKSIZE,
                                      CryptoPP::BlockTransformation::BT_AllowParallel);
  }

 private:
  typename TCipher::Encryption FEncryption;
  typename TCipher::Decryption FDecryption;
};

template <typename TCipher>
std::unique_ptr<TQVTBlockCipher> MakeStandard(const uint8_t* key, size_t keySize) {
  // The library raises on a key length the cipher does not take (and would
  // fall back to a default length for some); check first so that nothing is
  // ever set up with a key other than the one given.
  if (TCipher::StaticGetValidKeyLength(keySize) != keySize) return nullptr;
  try {
    return std::make_unique<TQVTStandardBlockCipher<TCipher>>(key, keySize);
  } catch (const CryptoPP::Exception&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<TQVTBlockCipher> CreateBlockCipher(uint32_t algorithm, const uint8_t* key,
                                                   size_t keySize) {
  if (key == nullptr && keySize != 0) return nullptr;
  switch (algorithm) {
    case craRijndael_128:
    case craRijndael_256:
      return MakeStandard<CryptoPP::Rijndael>(key, keySize);
    case craDES_Single:
      return MakeStandard<CryptoPP::DES>(key, keySize);
    case craDES_Triple:
      return CreateThreeLaneTripleDES(key, keySize);
    case craBlowfish:
      return MakeStandard<CryptoPP::Blowfish>(key, keySize);
    case craTwofish_128:
    case craTwofish_256:
      return MakeStandard<CryptoPP::Twofish>(key, keySize);
    case craSquare:
      return MakeStandard<CryptoPP::Square>(key, keySize);
    default:
      return nullptr;
  }
}

}  // namespace qvt
