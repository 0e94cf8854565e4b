/*
 * Adapts the free page encryption functions to the page hook interface. One cipher is built from
 * the algorithm and password at construction, and both page methods pass it on with the page size
 * and number.
 */
#include "engine/file/page_crypto.h"

#include "engine/file/crypto_buffer.h"
#include "engine/file/crypto_page.h"

namespace qvt {

namespace {

class TQVTPasswordPageCrypto : public TQVTPageCrypto {
 public:
  TQVTPasswordPageCrypto(TQVTCryptoAlgorithm algorithm, std::string_view password)
      : FCipher(algorithm, password) {}

  TQVTCryptoAlgorithm Algorithm() const override { return FCipher.Algorithm(); }

  void EncryptPage(const uint8_t* plain, uint8_t* out, int32_t pageSize,
                   int32_t pageNo) const override {
    // The qvt:: qualifier is needed because the member of the same name hides the free function
    // here.
    qvt::EncryptPage(plain, out, pageSize, pageNo, FCipher);
  }

  void DecryptPage(uint8_t* page, int32_t pageSize, int32_t pageNo,
                   bool ignoreCRCErrors) const override {
    // Passing page as both source and destination is what makes this in place.
    qvt::DecryptPage(page, page, pageSize, pageNo, FCipher, ignoreCRCErrors);
  }

 private:
  TQVTBufferCipher FCipher;
};

}  // namespace

std::unique_ptr<TQVTPageCrypto> MakePasswordPageCrypto(TQVTCryptoAlgorithm algorithm,
                                                       std::string_view password) {
  return std::make_unique<TQVTPasswordPageCrypto>(algorithm, password);
}

}  // namespace qvt
