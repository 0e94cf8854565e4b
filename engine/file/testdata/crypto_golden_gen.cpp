// Writes the golden encrypted pages of crypto_page_test.cpp.
//
// A second, independent rendering of page encryption from its description:
// the block ciphers run through the library's ECB mode objects (not the raw
// block interface the engine uses), the checksum is computed bit by bit, the
// key sizes are typed in from the algorithm table, and the chaining and the
// three-lane triple DES are written afresh. It shares no code with the engine.
// Build and run by hand when the golden values need to be re-derived:
//   g++ -std=c++20 -O1 engine/file/testdata/crypto_golden_gen.cpp -lcrypto++ -o /tmp/gen &&
//   /tmp/gen
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/modes.h>
#include <crypto++/rijndael.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <crypto++/twofish.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFeedbackFill = 0xA5;
constexpr uint8_t kTripleKeyFill = 0x5A;

uint32_t BitCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

struct Block {
  size_t size;
  std::function<Bytes(const Bytes&)> enc, dec;
};

template <typename C>
Block Ecb(const Bytes& key) {
  auto e = std::make_shared<typename CryptoPP::ECB_Mode<C>::Encryption>(key.data(), key.size());
  auto d = std::make_shared<typename CryptoPP::ECB_Mode<C>::Decryption>(key.data(), key.size());
  return {C::BLOCKSIZE,
          [e](const Bytes& in) {
            Bytes out(in.size());
            e->ProcessData(out.data(), in.data(), in.size());
            return out;
          },
          [d](const Bytes& in) {
            Bytes out(in.size());
            d->ProcessData(out.data(), in.data(), in.size());
            return out;
          }};
}

// Three DES lanes with the middle exchange, from the description.
Block ThreeLane(const Bytes& key) {
  Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.begin() + 16),
      k3(key.begin() + 16, key.end());
  Block d1 = Ecb<CryptoPP::DES>(k1), d2 = Ecb<CryptoPP::DES>(k2), d3 = Ecb<CryptoPP::DES>(k3);
  auto swap = [](Bytes b) {
    for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
    return b;
  };
  // ECB over 24 bytes processes the three lanes independently.
  return {24, [=](const Bytes& in) { return d3.enc(swap(d2.dec(swap(d1.enc(in))))); },
          [=](const Bytes& in) { return d1.dec(swap(d2.enc(swap(d3.dec(in))))); }};
}

Bytes Ripemd(int bits, const std::string& s) {
  Bytes out(bits / 8);
  if (bits == 128)
    CryptoPP::RIPEMD128().CalculateDigest(out.data(), (const uint8_t*)s.data(), s.size());
  else
    CryptoPP::RIPEMD256().CalculateDigest(out.data(), (const uint8_t*)s.data(), s.size());
  return out;
}

Block Cipher(int alg, const std::string& pw) {
  switch (alg) {
    case 0:
      return Ecb<CryptoPP::Rijndael>(Ripemd(128, pw));
    case 1:
      return Ecb<CryptoPP::Rijndael>(Ripemd(256, pw));
    case 2: {
      Bytes d = Ripemd(128, pw);
      d.resize(8);
      return Ecb<CryptoPP::DES>(d);
    }
    case 3: {
      Bytes k(24, kTripleKeyFill), d = Ripemd(128, pw);
      for (int i = 0; i < 16; ++i) k[i] = d[i];
      return ThreeLane(k);
    }
    case 4:
      return Ecb<CryptoPP::Blowfish>(Ripemd(256, pw));
    case 5:
      return Ecb<CryptoPP::Twofish>(Ripemd(128, pw));
    case 6:
      return Ecb<CryptoPP::Twofish>(Ripemd(256, pw));
    default:
      return Ecb<CryptoPP::Square>(Ripemd(128, pw));
  }
}

void Encrypt(const Block& c, uint8_t* p, size_t n) {
  Bytes f(c.size, kFeedbackFill);
  size_t i = 0;
  for (; i + c.size <= n; i += c.size) {
    Bytes x(c.size);
    for (size_t k = 0; k < c.size; ++k) x[k] = p[i + k] ^ f[k];
    Bytes q = c.enc(x);
    for (size_t k = 0; k < c.size; ++k) {
      p[i + k] = q[k];
      f[k] ^= q[k];
    }
  }
  if (i < n) {
    Bytes s = c.enc(f);
    for (size_t k = 0; i + k < n; ++k) p[i + k] ^= s[k];
  }
}

Bytes Page(size_t pageSize) {
  Bytes p(pageSize, 0);
  const uint8_t head[40] = {'Q',  'V',  'T', 'P', 5, 0, 0, 0, 10, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                            0,    0,    0,   0,   0, 0, 0, 0, 7,  0, 0,    0,    0xFF, 0xFF,
                            0xFF, 0xFF, 0,   0,   0, 0, 0, 0, 0,  0, 0,    0};
  for (int i = 0; i < 40; ++i) p[i] = head[i];
  for (size_t i = 0; i + 40 < pageSize; ++i) p[40 + i] = static_cast<uint8_t>(i * 31 + 7);
  return p;
}

Bytes EncryptedPage(int alg, size_t pageSize, const std::string& pw) {
  Bytes p = Page(pageSize);
  uint32_t crc = BitCrc(p.data() + 40, pageSize - 40);
  for (int k = 0; k < 4; ++k) p[14 + k] = static_cast<uint8_t>(crc >> (8 * k));
  p[20] = static_cast<uint8_t>(alg);
  Encrypt(Cipher(alg, pw), p.data() + 40, pageSize - 40);
  return p;
}

void Hex(const uint8_t* p, size_t n, const char* indent) {
  for (size_t i = 0; i < n; ++i) {
    if (i % 16 == 0) std::printf("%s\"", indent);
    std::printf("%02X", p[i]);
    if (i % 16 == 15 || i + 1 == n) std::printf("\"\n");
  }
}

int main() {
  const std::string pw = "Quorvant golden page";
  std::printf("// 128-byte pages\n");
  for (int alg = 0; alg < 8; ++alg) {
    Bytes p = EncryptedPage(alg, 128, pw);
    std::printf("  {%d,\n", alg);
    Hex(p.data(), p.size(), "   ");
    std::printf("  },\n");
  }
  std::printf(
      "// 4096-byte pages: CRC32 field, data bytes 0-23, last 24 data bytes, crc of page\n");
  for (int alg = 0; alg < 8; ++alg) {
    Bytes p = EncryptedPage(alg, 4096, pw);
    const Bytes plain = Page(4096);
    std::printf("  {%d, 0x%08X,\n", alg, BitCrc(plain.data() + 40, 4056));
    Hex(p.data() + 40, 24, "   ");
    Hex(p.data() + 4096 - 24, 24, "   ");
    std::printf("   0x%08X},\n", BitCrc(p.data(), 4096));
  }
  // Crypto header of a new file: algorithm 0, password "secret", random bytes
  // counting 0, 1, 2, ... so the plain block is 0..254 followed by 0.
  Bytes block(256);
  for (int i = 0; i < 255; ++i) block[i] = static_cast<uint8_t>(i);
  block[255] = 0;
  uint32_t crc = BitCrc(block.data(), 256);
  Encrypt(Cipher(0, "secret"), block.data(), 256);
  std::printf("// crypto header: crc 0x%08X, encrypted block\n", crc);
  Hex(block.data(), 256, "    ");
  // The 256-byte control block under the three-lane triple DES: 10 blocks and
  // a 16-byte tail.
  Bytes cb(256);
  for (int i = 0; i < 256; ++i) cb[i] = static_cast<uint8_t>(255 - i);
  Encrypt(Cipher(3, "secret"), cb.data(), 256);
  std::printf("// triple DES over 255..0\n");
  Hex(cb.data(), 256, "    ");
}
