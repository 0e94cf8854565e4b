/*
 * Builds a 24-byte block cipher from single DES operations on three 8-byte lanes, with a swap
 * between the rounds that ties lanes 0 and 1 together. The factory checks the key, and the class
 * then keeps one schedule per key part and direction. Both directions work in place on the output
 * buffer.
 */
#include "engine/file/crypto_triple_des.h"

#include <crypto++/des.h>

#include <cstring>

namespace qvt {
namespace {

constexpr size_t kLaneSize = 8;

// Exchanges bytes 4-7 with bytes 8-11 of a 24-byte block.
void ExchangeMiddle(uint8_t* block) {
  // The swap is its own inverse, so decryption uses it unchanged.
  uint8_t tmp[4];
  std::memcpy(tmp, block + 4, 4);
  std::memcpy(block + 4, block + 8, 4);
  std::memcpy(block + 8, tmp, 4);
}

template <typename TDES>
void EachLane(const TDES& des, uint8_t* block) {
  for (size_t lane = 0; lane < 3; ++lane)
    des.ProcessBlock(block + lane * kLaneSize, block + lane * kLaneSize);
}

class TQVTThreeLaneTripleDES final : public TQVTBlockCipher {
 public:
  // Each key part gets both directions because the middle round runs opposite to the outer ones.
  explicit TQVTThreeLaneTripleDES(const uint8_t* key)
      : FEncrypt1(key, kLaneSize),
        FDecrypt1(key, kLaneSize),
        FEncrypt2(key + kLaneSize, kLaneSize),
        FDecrypt2(key + kLaneSize, kLaneSize),
        FEncrypt3(key + 2 * kLaneSize, kLaneSize),
        FDecrypt3(key + 2 * kLaneSize, kLaneSize) {}

  size_t BlockSize() const override { return kTripleDESBlockSize; }

  void EncryptBlock(const uint8_t* in, uint8_t* out) const override {
    // Input and output may be the same buffer, but must not partly overlap, since memcpy does not
    // allow that.
    if (out != in) std::memcpy(out, in, kTripleDESBlockSize);
    EachLane(FEncrypt1, out);
    ExchangeMiddle(out);
    EachLane(FDecrypt2, out);
    ExchangeMiddle(out);
    EachLane(FEncrypt3, out);
  }

  void DecryptBlock(const uint8_t* in, uint8_t* out) const override {
    if (out != in) std::memcpy(out, in, kTripleDESBlockSize);
    EachLane(FDecrypt3, out);
    ExchangeMiddle(out);
    EachLane(FEncrypt2, out);
    ExchangeMiddle(out);
    EachLane(FDecrypt1, out);
  }

 private:
  CryptoPP::DES::Encryption FEncrypt1;
  CryptoPP::DES::Decryption FDecrypt1;
  CryptoPP::DES::Encryption FEncrypt2;
  CryptoPP::DES::Decryption FDecrypt2;
  CryptoPP::DES::Encryption FEncrypt3;
  CryptoPP::DES::Decryption FDecrypt3;
};

}  // namespace

std::unique_ptr<TQVTBlockCipher> CreateThreeLaneTripleDES(const uint8_t* key, size_t keySize) {
  if (key == nullptr || keySize != kTripleDESKeySize) return nullptr;
  return std::make_unique<TQVTThreeLaneTripleDES>(key);
}

}  // namespace qvt
