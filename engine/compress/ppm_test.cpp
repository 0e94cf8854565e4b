#include "engine/compress/ppm.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/compress/ppm_model.h"
#include "engine/compress/ppm_range_coder.h"

namespace qvt {
namespace {

using TBytes = std::vector<uint8_t>;

// Word-like text from a fixed vocabulary with a skewed choice of words.
TBytes SyntheticText(size_t Size, uint32_t Seed) {
  std::mt19937 rng(Seed);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int n = 1 + static_cast<int>(rng() % 9); n > 0; --n)
      w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  TBytes out;
  out.reserve(Size + 16);
  while (out.size() < Size) {
    const uint64_t a = rng() % 3000, b = rng() % 3000;
    const std::string& w = words[a * b / 3000];
    out.insert(out.end(), w.begin(), w.end());
    const uint32_t sep = rng() % 20;
    const char* s = sep == 0 ? ".\n" : sep < 3 ? ", " : " ";
    out.insert(out.end(), s, s + std::char_traits<char>::length(s));
  }
  out.resize(Size);
  return out;
}

TBytes RandomBytes(size_t Size, uint32_t Seed) {
  std::mt19937 rng(Seed);
  TBytes out(Size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng() >> 24);
  return out;
}

// Fixed-size records with counters and small integers: typical table data.
TBytes RecordBytes(size_t Size) {
  TBytes out;
  out.reserve(Size);
  for (uint32_t id = 0; out.size() < Size; ++id) {
    const uint32_t fields[4] = {id, id * 7 % 1000, 20240101 + id % 365, 0};
    for (uint32_t f : fields)
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(f >> (8 * k)));
  }
  out.resize(Size);
  return out;
}

// The licence texts the machine ships, concatenated (regular files in name
// order); empty when there are none.
TBytes LicenceCorpus() {
  namespace fs = std::filesystem;
  const fs::path dir = "/usr/share/common-licenses";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  TBytes out;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TBytes Compress(const TBytes& In, int Mode) {
  TBytes out;
  EXPECT_TRUE(PPMCompressBuffer(In.data(), In.size(), out, Mode));
  return out;
}

TBytes Header(uint32_t Value) {
  return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8),
          static_cast<uint8_t>(Value >> 16), static_cast<uint8_t>(Value >> 24)};
}

// Compresses, checks the header and decompresses; returns the stream.
TBytes ExpectRoundTrip(const TBytes& In, int Mode) {
  SCOPED_TRACE(::testing::Message() << "mode " << Mode << ", " << In.size() << " bytes");
  TBytes packed = Compress(In, Mode);
  if (packed.size() < kPPMHeaderSize + 4) {
    ADD_FAILURE() << "stream too short";
    return packed;
  }
  EXPECT_EQ(TBytes(packed.begin(), packed.begin() + 4),
            Header(PPMEncodeHeader(PPMParametersForMode(Mode))));
  TBytes unpacked;
  EXPECT_TRUE(PPMDecompressBuffer(packed.data(), packed.size(), unpacked, In.size()));
  EXPECT_TRUE(unpacked == In);
  return packed;
}

TEST(PPMTest, HeaderOfEachMode) {
  struct TCase {
    int Mode;
    int Order;
    int MemoryMB;
    uint32_t Header;
  };
  const TCase cases[] = {
      {-5, 2, 2, 0x00006011},    {0, 2, 2, 0x00006011},      {1, 2, 2, 0x00006011},
      {2, 3, 3, 0x00006022},     {3, 4, 7, 0x00006063},      {4, 5, 16, 0x000060F4},
      {5, 7, 22, 0x00006156},    {6, 8, 25, 0x00006187},     {7, 10, 40, 0x00006279},
      {8, 13, 100, 0x0000663C},  {9, 16, 100, 0x0000663F},   {10, 16, 100, 0x0000663F},
      {12, 16, 100, 0x0000663F}, {255, 16, 100, 0x0000663F},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    const TQVTPPMParameters p = PPMParametersForMode(c.Mode);
    EXPECT_EQ(p.Order, c.Order);
    EXPECT_EQ(p.MemoryMB, c.MemoryMB);
    EXPECT_EQ(PPMEncodeHeader(p), c.Header);
    // Stored little-endian at the start of the stream.
    const TBytes packed = Compress(TBytes{'x'}, c.Mode);
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(TBytes(packed.begin(), packed.begin() + 4), Header(c.Header));
  }
}

TEST(PPMTest, DecodesOnlyHeadersOfThisVariantWithinTheMemoryBound) {
  struct TCase {
    uint32_t Header;
    bool Valid;
    int Order;
    int MemoryMB;
  };
  const TCase cases[] = {
      {0x00006011, true, 2, 2},  {0x0000663F, true, 16, 100},
      {0x00006001, true, 2, 1},  {0x00006631, true, 2, 100},
      {0x00005011, false, 0, 0}, {0x00007011, false, 0, 0},
      {0x00016011, false, 0, 0}, {0x80006011, false, 0, 0},
      {0x00006010, false, 0, 0},  // order 1
      {0x0000664F, false, 0, 0},  // 101 MiB
      {0x00006FFF, false, 0, 0},  // 256 MiB
      {0x00000000, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.Header);
    TQVTPPMParameters p{0, 0};
    EXPECT_EQ(PPMDecodeHeader(c.Header, p), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(p.Order, c.Order);
      EXPECT_EQ(p.MemoryMB, c.MemoryMB);
    }
  }
}

// Streams worked out by hand: a fresh model's root knows every byte with
// frequency 1 (total 257). The empty input is just the end marker, an escape
// from the root, [256, 257) of 257. The input "A" is [65, 66) of 257, after
// which 'A' has frequency 5 (total 261), and then the end marker [260, 261)
// of 261.
TEST(PPMTest, ProducesTheDefinedStreamForTinyInputs) {
  EXPECT_EQ(Compress(TBytes{}, 1), (TBytes{0x11, 0x60, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Compress(TBytes{}, 9), (TBytes{0x3F, 0x66, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Compress(TBytes{'A'}, 1),
            (TBytes{0x11, 0x60, 0x00, 0x00, 0x41, 0xBD, 0x47, 0x37, 0x00}));

  TBytes out{1, 2, 3};
  const TBytes one{0x11, 0x60, 0x00, 0x00, 0x41, 0xBD, 0x47, 0x37, 0x00};
  ASSERT_TRUE(PPMDecompressBuffer(one.data(), one.size(), out, 1));
  EXPECT_EQ(out, TBytes{'A'});
  const TBytes empty{0x11, 0x60, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00};
  ASSERT_TRUE(PPMDecompressBuffer(empty.data(), empty.size(), out, 0));
  EXPECT_TRUE(out.empty());
}

// Streams stored by earlier versions: each mode's image of a mixed input
// (words, random bytes, a two-symbol run) decodes to that input, and the
// input still codes to the same image. Any change of the model's arithmetic
// or of its memory use shows here.
TBytes ImageInput() {
  static const char* kWords[] = {"record ", "value ", "table ", "of ",     "the ",
                                 "page ",   "index ", "field ", "stored ", "and "};
  TBytes b;
  uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  while (b.size() < 300)
    for (const char* c = kWords[next() % 10]; *c != '\0'; ++c)
      b.push_back(static_cast<uint8_t>(*c));
  for (int i = 0; i < 60; ++i) b.push_back(static_cast<uint8_t>(next()));
  for (int i = 0; i < 240; ++i) b.push_back(next() % 3 != 0 ? 'a' : 'b');
  return b;
}

TBytes FromHex(const char* Hex) {
  TBytes out;
  for (const char* p = Hex; p[0] != '\0' && p[1] != '\0'; p += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

TEST(PPMTest, DecodesTheStoredImageOfEachMode) {
  const TBytes input = ImageInput();
  ASSERT_EQ(input.size(), 604u);
  const std::pair<int, const char*> images[] = {
      {1,
       "11600000690728b3de7eb30b77c6e0ab390c1f2e20bed459286bba7bb6030633ff3cd32373896b81cdc5c63b"
       "96f1c629549c0d0e2b5ce3f49da2621d94fdd56153a1b748cff0f95ad25eb1996f778d59256a3d4fc0098416"
       "7b2f708587ccbf2460b1dd7253bf6f8aa1499d3f38e1cbe008b14ec0912d28ec67ea5859bcdb8e82ce2d8e2a"
       "78768be1cb1a202dc4be2cdebaf18f3201b3ac38f3d258ce482332445eb94c5cbc7b4f9c566f4db5c627e7e6"
       "0661e65a5b788b4cb78b6d1eb2dddc47c00dfa017700"},
      {2,
       "22600000690728b3de7eb306d6b6e58cd9b46d62275feb65a39f5bb2158c85b6e881540262a76d85729d4aff"
       "be84360c3c1b67ea33f754864ecde2df6d6c92566020438f9c50f3fd4b3f04431bdfb4fe81691cb6b453cd36"
       "aee9519fb3f130a1269a42abf8a792eed453cecc6e628e9f09e0a29d8e7c1d1a55ac67224466e6a466d58876"
       "f7edd36d43190f5d9e8a0e0d0fc39f5f1aaaabee3fae40ecd448b0a68b78f38d1f6f51789ce6fff6a575670d"
       "a2648bf1695588ccdec1288705653ed7335200"},
      {3,
       "63600000690728b3de7eb304c409fa0c270728690c35bd184a941eb449aaaf20848d16ddc7e15ff8157401f1"
       "7415dad7253387f7818179b4cc8ac1f038cbfd60a7472247d4ffd0d1778451356d9ba761a6ef4b3490bb4fe1"
       "26b974de719657123a2f1a8e46c753bae579b352093121ac38ede4dcdc79405245518415a3201998af1f0c56"
       "03a010bdc9bbbff3d62e108a5c245a8006eb8f35f890e805329bed07b9a423955ae60f7191f1f06dc9513064"
       "466b3e1d20a53e46cbac823443efef2cc7a8ab814100"},
      {4,
       "f4600000690728b3de7eb30478e30dcc9828e2113174c4fb40397d9b2c5e860a034ff7a4408afb5fab70b597"
       "8699fe5c69108449e0207240b5b221c77d07bd2ab5c94518f49e4706262eeb8d6dfbc33af936a185382c488e"
       "8cbfaa01078e8c9a9b756a50d7da7f50066e3b18fa40810edb3969d81cbd1484a69e952d8b11eebb02f4ec5b"
       "dfcb4389cb6a19328251cf0d3917fee4609d385458593879c2ac87ed18c81de00daf8aebf96988758f2ecf5e"
       "a8b9299d70acc1a458084e49b3f0949292dfec6b27bf00"},
      {5,
       "56610000690728b3de7eb30478e30dcc9828e2113174c4fb40397d9b2c5e860a0308db5728b7bbc8b2225c9a"
       "2a4add7c29a9b583874e8e2db3719696ddcd6b7957e90d4c5ee66ed16a214f8c8c7d7eaface2dd29beda1124"
       "9320794eb10af6301c4c5161a362b68935767499c649a11f1ca515c70c5d32f4e40e7da538bc180c21e43b3c"
       "e3380da768520b852af0ce7bd673c4f8a34f9dbd174570b0eec9f0ab8b61de8472d17853e3271a7beefa0350"
       "263e9ee0615c244cba25233b00b30c3cccd3d49cb61664ca0000"},
      {6,
       "87610000690728b3de7eb30478e30dcc9828e2113174c4fb40397d9b2c5e860a0308db5728b7bbc8b2225c9a"
       "2a4add7c29a9b583874e8e2db3719696ddcd6b7957e971ddde8a061058c3fac97a588eebc2c7e8a7197c37d7"
       "9b1ba806e0d1ef18e159a8d8f21a8c409cbfc9945e1629a854c0c039220afbef770f619ac28b0a4dd8c868e5"
       "fd7b3532ee24e3bcd2b3dff88e445b95392c2879573f1ff3a7dd8295761616524f28f990886aee93f0be6a03"
       "4b263ae0cdfc3e6fdda27a8af51e95ee40c8ddef97362fb95300"},
      {7,
       "79620000690728b3de7eb30478e30dcc9828e2113174c4fb40397d9b2c5e860a0308db5728b7bbc8b2225c9a"
       "2a4add7c315969db7bf1b6e716d1e24defb749c870e099e5f7be39a736c2a817ac6444746752860cb13db3bc"
       "497fe57ab4bedb113da52a70ab45fe2d453bdc011ac6f213e1409888b89f3cf0f5f1b9e3baaf3bfb0e918903"
       "7db8b17a58a293b43ff62b3390de2aa9aa4515d7051559bc30c5af100a0a4dc63a14f3c0099c7ff4ab496c99"
       "c17c6aed27fffe8941b72c84b532f93efc4fdfd767fe874e23f000"},
      {8,
       "3c660000690728b3de7eb30478e30dcc9828e2113174c4fb40397d9b2c5e860a0308db5728b7bbc8b2225c9a"
       "2a4add7c315969db7bf1b6e716d1e24defb749c870e099e5f7be39a737bcd9bf25e42773f7b1c5eaa35c9374"
       "31c3cddcdcc82509bc47ae286f77352de0f6556d34cc26f6a5e104b257b49aca00d4d91065a4c1669960a425"
       "98aacd051fc7c17b571fec216dedafe43c692b2475a9f9d0a829796af8d20d900d772acb62389ea21f3089cf"
       "5f0ec061fe1b1258a3275dd115cf36896ed2a9b81b5a4a912c1800"},
      {9,
       "3f660000690728b3de7eb30478e30dcc9828e2113174c4fb40397d9b2c5e860a0308db5728b7bbc8b2225c9a"
       "2a4add7c315969db7bf1b6e716d1e24defb749c870e099e5f7be39a737bcd9bf25e42773f7b1c5eaa35c9374"
       "32bfbc82bf5e4064ff00865465dd848e94d17e247ed49b6d900a4d0c909245611ca35ced6264b440a05c09a3"
       "1f5ad37cf25c811cbd0f24c3b4464d23fc7489f69b8a5ba691e997583e7083062d08cf79c41130c4e9ecf303"
       "2267d41cfd6975f56cf9dcffa1422a467938fdd784fac206123e00"},
  };
  for (const auto& [mode, hex] : images) {
    SCOPED_TRACE(mode);
    const TBytes image = FromHex(hex);
    TBytes out;
    ASSERT_TRUE(PPMDecompressBuffer(image.data(), image.size(), out, input.size()));
    EXPECT_TRUE(out == input);
    EXPECT_TRUE(Compress(input, mode) == image);
  }
}

TEST(PPMTest, ModesOutsideOneToNineAreClamped) {
  const TBytes text = SyntheticText(20000, 3);
  const TBytes mode1 = Compress(text, 1);
  const TBytes mode9 = Compress(text, 9);
  EXPECT_NE(mode1, mode9);
  for (int mode : {0, -1, -1000}) EXPECT_EQ(Compress(text, mode), mode1) << mode;
  for (int mode : {10, 12, 1000}) EXPECT_EQ(Compress(text, mode), mode9) << mode;
}

TEST(PPMTest, RoundTripsAtEveryMode) {
  TBytes licences = LicenceCorpus();
  if (licences.empty()) licences = SyntheticText(200000, 5);
  TBytes runs;
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), 1000 + 37 * i, static_cast<uint8_t>(i * 13));
  TBytes allBytes;
  for (int r = 0; r < 64; ++r)
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<uint8_t>(b ^ r));
  const std::vector<std::pair<const char*, TBytes>> inputs = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"run of zeros", TBytes(65536, 0)},
      {"runs", runs},
      {"all byte values", allBytes},
      {"records", RecordBytes(50000)},
      {"random", RandomBytes(16384, 11)},
      {"licence texts", licences},
  };
  for (int mode = 1; mode <= 9; ++mode)
    for (const auto& [name, data] : inputs) {
      SCOPED_TRACE(name);
      ExpectRoundTrip(data, mode);
    }
}

// Random data does not compress; it grows by less than the 5 % (+ 50 bytes)
// a compression buffer is first sized for. (One mode here: the full matrix of
// modes and inputs runs in the compression benchmark.)
TEST(PPMTest, RoundTripsOneMebibyteOfRandomBytes) {
  const TBytes data = RandomBytes(1 << 20, 17);
  const TBytes packed = ExpectRoundTrip(data, 9);
  EXPECT_LE(packed.size(), data.size() + data.size() / 20 + 50);
}

// Ten mebibytes through the smallest model, which restarts many times on the
// way.
TEST(PPMTest, RoundTripsTenMebibytesOfText) {
  const TBytes text = SyntheticText(10 << 20, 23);
  const TBytes packed = ExpectRoundTrip(text, 1);
  EXPECT_LT(packed.size(), text.size() / 2);
}

// A model too small for its input starts again when its memory runs out;
// the decoder restarts at the same point.
TEST(PPMTest, ModelRestartsWhenItsMemoryRunsOut) {
  const TBytes text = SyntheticText(1 << 20, 29);
  TBytes packed;
  int encoderRestarts = 0;
  {
    TQVTPPMModel model;
    ASSERT_TRUE(model.Start(16, 1 << 20));
    TQVTPPMRangeEncoder coder(packed);
    ASSERT_TRUE(model.EncodeBuffer(text.data(), text.size(), coder));
    encoderRestarts = model.RestartCount();
  }
  EXPECT_GE(encoderRestarts, 2);
  // The stream as earlier versions wrote it (rescaled contexts, the root
  // among them, and restarts included).
  EXPECT_EQ(packed.size(), 388166u);
  EXPECT_EQ(crc32(0, packed.data(), static_cast<uInt>(packed.size())), 0x5230ffbcu);
  TQVTPPMModel model;
  ASSERT_TRUE(model.Start(16, 1 << 20));
  TQVTPPMRangeDecoder coder(packed.data(), packed.size());
  TBytes out;
  EXPECT_EQ(model.DecodeBuffer(coder, out, text.size()), TQVTPPMModel::TDecodeResult::drEnd);
  EXPECT_EQ(model.RestartCount(), encoderRestarts);
  EXPECT_EQ(coder.Consumed(), packed.size());
  EXPECT_TRUE(out == text);

  // The same through the public entry with an explicit model.
  TBytes viaEntry, unpacked;
  ASSERT_TRUE(PPMCompressWithParameters(text.data(), text.size(), viaEntry, {16, 1}));
  EXPECT_TRUE(TBytes(viaEntry.begin() + 4, viaEntry.end()) == packed);
  ASSERT_TRUE(PPMDecompressBuffer(viaEntry.data(), viaEntry.size(), unpacked, text.size()));
  EXPECT_TRUE(unpacked == text);
}

TEST(PPMTest, RefusesStreamsOfOtherVariantsAndOversizedModels) {
  const TBytes text = SyntheticText(5000, 31);
  const TBytes packed = Compress(text, 3);
  for (uint32_t header : {0x00005063u, 0x00007063u, 0x00016063u, 0x00006060u, 0x00006FF3u}) {
    SCOPED_TRACE(::testing::Message() << std::hex << header);
    TBytes changed = packed;
    std::copy_n(Header(header).begin(), 4, changed.begin());
    TBytes out{9};
    EXPECT_FALSE(PPMDecompressBuffer(changed.data(), changed.size(), out, text.size()));
    EXPECT_TRUE(out.empty());
  }
  TBytes out;
  EXPECT_FALSE(PPMDecompressBuffer(packed.data(), 3, out, text.size()));
  EXPECT_FALSE(PPMDecompressBuffer(nullptr, 0, out, text.size()));
  // Compression refuses a model it could not decode again.
  EXPECT_FALSE(PPMCompressWithParameters(text.data(), text.size(), out, {1, 2}));
  EXPECT_FALSE(PPMCompressWithParameters(text.data(), text.size(), out, {17, 2}));
  EXPECT_FALSE(PPMCompressWithParameters(text.data(), text.size(), out, {4, 101}));
  EXPECT_TRUE(out.empty());
}

TEST(PPMTest, RefusesTruncatedAndTrailingInput) {
  const TBytes text = SyntheticText(3000, 37);
  const TBytes packed = Compress(text, 1);
  TBytes out;
  for (size_t size = 0; size < packed.size(); size += size < 64 ? 1 : 17)
    EXPECT_FALSE(PPMDecompressBuffer(packed.data(), size, out, text.size())) << size;
  for (size_t cut = 1; cut <= 8; ++cut)
    EXPECT_FALSE(PPMDecompressBuffer(packed.data(), packed.size() - cut, out, text.size())) << cut;
  for (uint8_t extra : {0x00, 0x5A}) {
    TBytes longer = packed;
    longer.push_back(extra);
    EXPECT_FALSE(PPMDecompressBuffer(longer.data(), longer.size(), out, text.size()));
  }
  EXPECT_TRUE(PPMDecompressBuffer(packed.data(), packed.size(), out, text.size()));
  EXPECT_TRUE(out == text);
}

// The decoder never produces more than it may: a stream of N bytes fails
// with room for N - 1 and succeeds with room for N or more.
TEST(PPMTest, NeverDecodesPastTheOutputLimit) {
  const TBytes text = SyntheticText(10000, 41);
  const TBytes packed = Compress(text, 6);
  struct TCase {
    size_t MaxOut;
    bool Ok;
  };
  for (const TCase& c : {TCase{0, false}, TCase{1, false}, TCase{text.size() - 1, false},
                         TCase{text.size(), true}, TCase{text.size() + 1000, true}}) {
    SCOPED_TRACE(c.MaxOut);
    TBytes out;
    EXPECT_EQ(PPMDecompressBuffer(packed.data(), packed.size(), out, c.MaxOut), c.Ok);
    if (c.Ok) {
      EXPECT_TRUE(out == text);
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

// A damaged byte in the first half of a stream derails the decoder, which
// then runs into the output limit, an early end or the end of the input:
// every such stream is refused. Damage anywhere never overruns the limit.
TEST(PPMTest, RefusesDamagedStreams) {
  const TBytes text = SyntheticText(2000, 43);
  const TBytes packed = Compress(text, 1);
  for (size_t at = kPPMHeaderSize; at < packed.size(); at += 5) {
    for (uint8_t mask : {0x01, 0xFF}) {
      TBytes damaged = packed;
      damaged[at] ^= mask;
      TBytes out;
      const bool ok = PPMDecompressBuffer(damaged.data(), damaged.size(), out, text.size());
      EXPECT_LE(out.size(), text.size());
      if (at < packed.size() / 2) {
        EXPECT_FALSE(ok) << "byte " << at << " mask " << int(mask);
      }
    }
  }
}

TEST(PPMTest, ConcurrentCallsGiveTheSameResults) {
  const TBytes text = SyntheticText(50000, 47);
  const TBytes expected = Compress(text, 2);
  std::vector<TBytes> packed(4), unpacked(4);
  // One byte per thread: a vector<bool> packs them into shared words.
  std::vector<char> ok(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ok[t] = static_cast<char>(
          PPMCompressBuffer(text.data(), text.size(), packed[t], 2) &&
          PPMDecompressBuffer(expected.data(), expected.size(), unpacked[t], text.size()));
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_TRUE(ok[t]);
    EXPECT_TRUE(packed[t] == expected);
    EXPECT_TRUE(unpacked[t] == text);
  }
}

// On the licence texts, PPM from mode 5 up compresses better than bzip2 at
// its strongest setting.
TEST(PPMTest, BeatsBzip2OnTheLicenceTexts) {
  TBytes corpus = LicenceCorpus();
  if (corpus.size() < 100000) GTEST_SKIP() << "no licence texts on this machine";
  std::vector<char> bz(corpus.size() + corpus.size() / 100 + 600);
  unsigned int bzSize = static_cast<unsigned int>(bz.size());
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(bz.data(), &bzSize, reinterpret_cast<char*>(corpus.data()),
                                     static_cast<unsigned int>(corpus.size()), 9, 0, 0),
            BZ_OK);
  for (int mode = 5; mode <= 9; ++mode) {
    const size_t ppmSize = Compress(corpus, mode).size();
    EXPECT_LT(ppmSize, bzSize) << "mode " << mode;
  }
}

}  // namespace
}  // namespace qvt

namespace qvt {
namespace {

// A model started again keeps its arena: after a run that filled it (with
// restarts) and after small runs, its output is the output of a new model,
// and through the entry points a value decodes the same with the kept model
// as with a new one.
TEST(PPMTest, AKeptModelCodesAsANewOne) {
  // The first input fills the 512 KiB arena several times over.
  const std::vector<TBytes> inputs = {SyntheticText(300000, 31), SyntheticText(64, 3),
                                      SyntheticText(5000, 4), TBytes{}, SyntheticText(100, 5)};
  constexpr uint32_t kArena = 1 << 19;
  auto encodeNew = [](const TBytes& In) {
    TQVTPPMModel model;
    EXPECT_TRUE(model.Start(16, kArena));
    TBytes out;
    TQVTPPMRangeEncoder coder(out);
    EXPECT_TRUE(model.EncodeBuffer(In.data(), In.size(), coder));
    return out;
  };
  TQVTPPMModel kept;
  for (int round = 0; round < 2; ++round)
    for (const TBytes& in : inputs) {
      SCOPED_TRACE(in.size());
      ASSERT_TRUE(kept.Start(16, kArena));
      TBytes out;
      TQVTPPMRangeEncoder coder(out);
      ASSERT_TRUE(kept.EncodeBuffer(in.data(), in.size(), coder));
      EXPECT_TRUE(out == encodeNew(in));
      EXPECT_TRUE(in.size() < 100000 || kept.RestartCount() >= 2);
      ASSERT_TRUE(kept.Start(16, kArena));
      TQVTPPMRangeDecoder decoder(out.data(), out.size());
      TBytes back;
      EXPECT_EQ(kept.DecodeBuffer(decoder, back, in.size()), TQVTPPMModel::TDecodeResult::drEnd);
      EXPECT_TRUE(back == in);
    }

  // The entry points, modes mixed, against the same calls after the kept
  // model was let go.
  for (int mode : {4, 1, 6, 4, 5, 1}) {
    for (size_t i = 1; i < inputs.size(); ++i) {
      const TBytes& in = inputs[i];
      TBytes packed, again, unpacked;
      ASSERT_TRUE(PPMCompressBuffer(in.data(), in.size(), packed, mode));
      PPMReleaseKeptModel();
      ASSERT_TRUE(PPMCompressBuffer(in.data(), in.size(), again, mode));
      EXPECT_TRUE(packed == again) << mode << " " << in.size();
      ASSERT_TRUE(PPMDecompressBuffer(packed.data(), packed.size(), unpacked, in.size()));
      EXPECT_TRUE(unpacked == in);
    }
  }
}

}  // namespace
}  // namespace qvt
