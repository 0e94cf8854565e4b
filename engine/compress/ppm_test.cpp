#include "engine/compress/ppm.h"

#include <bzlib.h>
#include <gtest/gtest.h>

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
