#include "engine/file/crypto_secure.h"

#include <string.h>

namespace qvt {

void SecureZero(void* data, size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

bool SecureEquals(const void* a, size_t aSize, const void* b, size_t bSize) noexcept {
  if (aSize != bSize) return false;
  const auto* pa = static_cast<const volatile uint8_t*>(a);
  const auto* pb = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < aSize; ++i) diff |= static_cast<uint8_t>(pa[i] ^ pb[i]);
  return diff == 0;
}

void TQVTSecureString::Assign(std::string_view text) {
  // A fresh block for the new value; swapping hands the old block to the
  // wiping allocator when `fresh` goes out of scope.
  std::vector<char, TQVTSecureAllocator<char>> fresh(text.begin(), text.end());
  FBytes.swap(fresh);
}

void TQVTSecureString::Clear() noexcept {
  std::vector<char, TQVTSecureAllocator<char>> empty;
  FBytes.swap(empty);
}

}  // namespace qvt
