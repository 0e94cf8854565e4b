#include "engine/file/crypto_chaining.h"

#include <algorithm>
#include <cstring>

#include "engine/file/crypto_secure.h"

namespace qvt {
namespace {

// Blocks decrypted together.
constexpr size_t kChunkBlocks = 16;

void XorInto(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

// XORs the tail with E(F).
void XorTail(const TQVTBlockCipher& cipher, const uint8_t* feedback, uint8_t* tail, size_t n,
             uint8_t* scratch) {
  if (n == 0) return;
  cipher.EncryptBlock(feedback, scratch);
  XorInto(tail, scratch, n);
}

// Wipes the register and scratch block on every path: they hold key stream
// and plain-text-dependent bytes.
struct TQVTChainState {
  uint8_t Feedback[kMaxCipherBlockSize];
  uint8_t Scratch[kMaxCipherBlockSize];
  explicit TQVTChainState(size_t blockSize) {
    std::memset(Feedback, kCryptoFeedbackFill, blockSize);
  }
  ~TQVTChainState() {
    SecureZero(Feedback, sizeof Feedback);
    SecureZero(Scratch, sizeof Scratch);
  }
};

}  // namespace

void ChainEncrypt(const TQVTBlockCipher& cipher, uint8_t* buffer, size_t size) {
  const size_t b = cipher.BlockSize();
  if (size == 0 || b == 0 || b > kMaxCipherBlockSize) return;
  TQVTChainState state(b);
  const size_t whole = size - size % b;
  for (size_t pos = 0; pos < whole; pos += b) {
    uint8_t* block = buffer + pos;
    XorInto(block, state.Feedback, b);  // P xor F
    cipher.EncryptBlock(block, block);  // Q
    XorInto(state.Feedback, block, b);  // F := Q xor F
  }
  XorTail(cipher, state.Feedback, buffer + whole, size - whole, state.Scratch);
}

void ChainDecrypt(const TQVTBlockCipher& cipher, uint8_t* buffer, size_t size) {
  const size_t b = cipher.BlockSize();
  if (size == 0 || b == 0 || b > kMaxCipherBlockSize) return;
  TQVTChainState state(b);
  const size_t whole = size - size % b;
  // The register depends on cipher text only, so the blocks of a chunk are
  // decrypted together and the register is applied afterwards; the chunk
  // keeps the cipher text that the register needs.
  uint8_t chunk[kChunkBlocks * kMaxCipherBlockSize];
  for (size_t pos = 0; pos < whole;) {
    const size_t count = std::min(kChunkBlocks, (whole - pos) / b);
    std::memcpy(chunk, buffer + pos, count * b);
    cipher.DecryptBlocks(chunk, buffer + pos, count);  // D(Q)
    for (size_t i = 0; i < count; ++i, pos += b) {
      XorInto(buffer + pos, state.Feedback, b);   // P := D(Q) xor F
      XorInto(state.Feedback, chunk + i * b, b);  // F := Q xor F
    }
  }
  SecureZero(chunk, sizeof chunk);
  XorTail(cipher, state.Feedback, buffer + whole, size - whole, state.Scratch);
}

}  // namespace qvt
