/*
 * Checks whole-buffer compression from the caller's side: data goes through CompressBuffer and
 * back through DecompressBuffer, and the result flag, sizes, bytes and error text are compared
 * with what is expected. Helpers build inputs from fixed seeds or repeated text, so a failing case
 * can be run again with the same bytes. Other tests feed hand-built, truncated or altered streams,
 * where a failure must also leave the output empty and the size 0. Two pieces of state outlive a
 * call: the last error text, kept per thread, and the limit in Settings(), which one test changes
 * and puts back.
 */
#include "engine/compress/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/os/settings.h"

namespace qvt {
namespace {

// The generator's output sequence is fixed by the C++ standard, so a given seed yields the same
// bytes on every platform. Such bytes hardly compress, which makes the packed stream about as long
// as the input.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Appends whole copies of the sentence until there is enough, then cuts the surplus. The sizeof -
// 1 leaves out the literal's terminating zero, so the result is plain repeating text that
// compresses well.
std::vector<uint8_t> Text(size_t size) {
  static const char kWords[] =
      "The engine keeps a whole database in one file of fixed-size pages; large values are cut "
      "into blocks and each block is compressed on its own. ";
  std::vector<uint8_t> v;
  while (v.size() < size) v.insert(v.end(), kWords, kWords + sizeof(kWords) - 1);
  v.resize(size);
  return v;
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct Input {
  const char* name;
  std::vector<uint8_t> data;
};

const std::vector<Input>& Inputs() {
  // Built on the first call and shared by the parameterised tests after that, so the 1 MiB random
  // block is generated once per process.
  static const std::vector<Input> inputs = {
      {"one byte", {0x5A}},
      {"4 KiB of zeros", std::vector<uint8_t>(4096, 0)},
      {"text", Text(50000)},
      {"1 MiB random", RandomBytes(1 << 20, 7)},
  };
  return inputs;
}

// Whether a codec accepts a mode: zlib takes levels 0 to 9, bzip2 block
// sizes 1 to 9, PPM any mode (clamped to 1 to 9).
bool Accepts(TQVTCompressionAlgorithm algorithm, uint8_t mode) {
  if (algorithm == acaZLIB) return mode <= 9;
  if (algorithm == acaBZIP) return mode >= 1 && mode <= 9;
  return algorithm == acaPPM;
}

// One test per algorithm and mode, so that the slow rows run side by side.
class CompressionRoundTripTest
    : public testing::TestWithParam<std::tuple<TQVTCompressionAlgorithm, uint8_t>> {};

TEST_P(CompressionRoundTripTest, EveryInput) {
  const auto [algorithm, mode] = GetParam();
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    std::vector<uint8_t> packed;
    // Starts at a value no call should leave behind, so the check for 0 after a rejected mode
    // proves that CompressBuffer wrote it.
    int64_t packedSize = -1;
    const bool ok = CompressBuffer(algorithm, mode, input.data.data(),
                                   static_cast<int64_t>(input.data.size()), packed, packedSize);
    ASSERT_EQ(ok, Accepts(algorithm, mode));
    if (!ok) {
      EXPECT_TRUE(packed.empty());
      EXPECT_EQ(packedSize, 0);
      continue;
    }
    ASSERT_GT(packedSize, 0);
    ASSERT_EQ(packedSize, static_cast<int64_t>(packed.size()));

    // With the expected size, and (zlib and bzip2) with the size unknown.
    std::vector<int64_t> expectations = {static_cast<int64_t>(input.data.size())};
    // A PPM stream does not record its length, so an expected size of 0 cannot work for it and is
    // tried with the other two codecs alone.
    if (algorithm != acaPPM) expectations.push_back(0);
    for (int64_t expected : expectations) {
      std::vector<uint8_t> out;
      // This variable is both input and output: it carries the expectation in and the real size
      // out, so it has to be set afresh for each call.
      int64_t outSize = expected;
      ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, outSize, out))
          << "expected " << expected << ": " << LastCompressionError();
      EXPECT_EQ(outSize, static_cast<int64_t>(input.data.size()));
      EXPECT_TRUE(out == input.data);
    }
  }
}

// Three codecs by five modes give 15 tests. Modes 0 and 12 lie outside 1 to 9 and exercise
// rejection: bzip2 refuses both, zlib refuses 12, and PPM clamps both.
INSTANTIATE_TEST_SUITE_P(
    AllCodecs, CompressionRoundTripTest,
    testing::Combine(testing::Values(acaZLIB, acaBZIP, acaPPM),
                     testing::Values<uint8_t>(0, 1, 5, 9, 12)),
    [](const testing::TestParamInfo<CompressionRoundTripTest::ParamType>& info) {
      // GoogleTest allows only letters, digits and underscores in these names, and they must be
      // unique. The uint8_t mode is promoted to int by std::to_string, giving for example
      // ZLIB_mode5.
      return std::string(CompressionAlgorithmName(std::get<0>(info.param))) + "_mode" +
             std::to_string(std::get<1>(info.param));
    });

TEST(CompressionTest, StreamsCarryTheCodecParameters) {
  const std::vector<uint8_t> data = Text(10000);
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    SCOPED_TRACE(int(mode));
    std::vector<uint8_t> packed;
    int64_t size = 0;
    // zlib wrapper: CM 8 with a 32 KiB window (CMF 0x78), a valid check
    // value, no preset dictionary.
    ASSERT_TRUE(CompressBuffer(acaZLIB, mode, data.data(), data.size(), packed, size));
    EXPECT_EQ(packed[0], 0x78);
    // The first two zlib bytes, read as a big-endian number, must be a multiple of 31. For 78 01
    // that is 120 * 256 + 1 = 30721 = 31 * 991.
    EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
    EXPECT_EQ(packed[1] & 0x20, 0);
    // bzip2: "BZh" and the block size in hundreds of kilobytes.
    ASSERT_TRUE(CompressBuffer(acaBZIP, mode, data.data(), data.size(), packed, size));
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4),
              std::string("BZh") + static_cast<char>('0' + mode));
  }
}

TEST(CompressionTest, ReadsAHandWrittenZlibStream) {
  // A stored deflate block holding "hello" in the zlib wrapper: CMF/FLG 78 01,
  // final stored block 01, LEN 0005, NLEN FFFA, the bytes, Adler-32
  // 062C0215 (most significant byte first).
  const std::vector<uint8_t> stream = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 'h',
                                       'e',  'l',  'l',  'o',  0x06, 0x2C, 0x02, 0x15};
  // The exact size, an unknown size and one larger than the content must all report the real 5
  // bytes.
  for (int64_t expected : {5, 0, 9}) {
    std::vector<uint8_t> out;
    int64_t outSize = expected;
    ASSERT_TRUE(DecompressBuffer(acaZLIB, stream.data(), stream.size(), outSize, out)) << expected;
    EXPECT_EQ(outSize, 5);
    EXPECT_EQ(out, Bytes("hello"));
  }
  // A wrong check value is a damaged stream.
  std::vector<uint8_t> damaged = stream;
  // Turns the final 0x15 into 0x14. The block itself still decodes to "hello", so the empty output
  // checked below shows that bytes already decoded are dropped when the trailer does not match.
  damaged.back() ^= 1;
  std::vector<uint8_t> out;
  int64_t outSize = 5;
  EXPECT_FALSE(DecompressBuffer(acaZLIB, damaged.data(), damaged.size(), outSize, out));
  EXPECT_EQ(outSize, 0);
  EXPECT_TRUE(out.empty());
}

TEST(CompressionTest, NothingToDoGivesFalse) {
  const uint8_t one = 1;
  struct Case {
    TQVTCompressionAlgorithm algorithm;
    int64_t size;
  } cases[] = {
      {acaNone, 1}, {static_cast<TQVTCompressionAlgorithm>(7), 1},
      {acaZLIB, 0}, {acaBZIP, 0},
      {acaPPM, 0},  {acaZLIB, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.algorithm) << " size " << c.size);
    // Filled beforehand so that the checks after the call prove it cleared the vector and reset
    // the size, not that they happened to be empty already.
    std::vector<uint8_t> out = {9, 9};
    int64_t size = 77;
    // Mode 1 is valid for all three codecs, so the false result can come only from the algorithm
    // or the size.
    EXPECT_FALSE(CompressBuffer(c.algorithm, 1, &one, c.size, out, size));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(size, 0);
    out = {9, 9};
    size = 1;
    EXPECT_FALSE(DecompressBuffer(c.algorithm, &one, c.size, size, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(size, 0);
  }
}

TEST(CompressionTest, ExpectedSizeBoundsTheResult) {
  // 100 000 bytes fit the first output buffer; 3 000 000 bytes make zlib's
  // and bzip2's grow.
  for (int64_t size : {100000, 3000000}) {
    const std::vector<uint8_t> data = Text(static_cast<size_t>(size));
    for (TQVTCompressionAlgorithm algorithm : {acaZLIB, acaBZIP, acaPPM}) {
      if (algorithm == acaPPM && size > 100000) continue;
      SCOPED_TRACE(testing::Message() << CompressionAlgorithmName(algorithm) << " " << size);
      std::vector<uint8_t> packed;
      int64_t packedSize = 0;
      ASSERT_TRUE(CompressBuffer(algorithm, 5, data.data(), data.size(), packed, packedSize));
      // A stream holding more than expected: zlib and bzip2 report its real
      // size (keeping only the expected bytes), so that the caller reports a
      // result larger than expected; PPM cannot read on and fails.
      const bool larger = algorithm != acaPPM;
      // For 100 000 bytes the expectations are 99 999, 1, 100 000, 100 001, 150 000 and 2^30. The
      // first two fall short of the content and separate the codecs; the rest must succeed with
      // the real size.
      struct Case {
        int64_t expected;
        bool ok;
      } cases[] = {{size - 1, larger}, {1, larger},          {size, true},
                   {size + 1, true},   {size * 3 / 2, true}, {int64_t{1} << 30, true}};
      for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<uint8_t> out;
        int64_t outSize = c.expected;
        EXPECT_EQ(DecompressBuffer(algorithm, packed.data(), packedSize, outSize, out), c.ok);
        if (c.ok) {
          EXPECT_EQ(outSize, size);
          // Expecting 1 byte of 100 000 keeps 1 while outSize still says 100 000; expecting 150
          // 000 keeps 100 000. The size assertion has to precede std::equal, which does not check
          // the end of data and would read past it if out were longer.
          const size_t kept = static_cast<size_t>(std::min<int64_t>(size, c.expected));
          ASSERT_EQ(out.size(), kept);
          EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        } else {
          EXPECT_EQ(outSize, 0);
          EXPECT_TRUE(out.empty());
          if (algorithm != acaPPM) {
            EXPECT_NE(LastCompressionError().find("larger than"), std::string::npos)
                << LastCompressionError();
          }
        }
      }
    }
  }
}

TEST(CompressionTest, UnknownSizeIsBoundedBySettings) {
  const std::vector<uint8_t> zeros(1 << 20, 0);
  // Kept for the restore at the end: other tests that pass an expected size of 0 depend on the
  // same setting.
  const int64_t saved = Settings().MaxUnknownDecompressedSize;
  for (TQVTCompressionAlgorithm algorithm : {acaZLIB, acaBZIP}) {
    SCOPED_TRACE(CompressionAlgorithmName(algorithm));
    std::vector<uint8_t> packed;
    int64_t packedSize = 0;
    ASSERT_TRUE(CompressBuffer(algorithm, 9, zeros.data(), zeros.size(), packed, packedSize));
    // The content is exactly 1 048 576 bytes, so a limit of 1 048 575 must fail and one of 1 048
    // 576 must pass: the limit is inclusive.
    struct Case {
      int64_t limit;
      bool ok;
    } cases[] = {{(1 << 20) - 1, false}, {1 << 20, true}, {int64_t{1} << 30, true}};
    for (const Case& c : cases) {
      Settings().MaxUnknownDecompressedSize = c.limit;
      std::vector<uint8_t> out;
      // Must be 0 for each case, since a positive expectation would bound the output itself and
      // the setting would not be what decides.
      int64_t outSize = 0;
      EXPECT_EQ(DecompressBuffer(algorithm, packed.data(), packedSize, outSize, out), c.ok)
          << c.limit;
      EXPECT_EQ(outSize, c.ok ? (1 << 20) : 0);
    }
  }
  Settings().MaxUnknownDecompressedSize = saved;
}

TEST(CompressionTest, DictionaryStreamFails) {
  // A valid zlib stream made with a preset dictionary: inflate asks for the
  // dictionary, which the engine never has.
  const std::string dictionary = "quorvant dictionary words";
  const std::vector<uint8_t> data = Bytes("quorvant dictionary words and more words");
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 6), Z_OK);
  // The dictionary has to be set after deflateInit and before the first deflate call, because the
  // zlib header written by that call carries the dictionary flag and its checksum.
  ASSERT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 dictionary.size()),
            Z_OK);
  // Ample for 40 input bytes, so a single deflate call with Z_FINISH can reach Z_STREAM_END.
  std::vector<uint8_t> packed(256);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = data.size();
  s.next_out = packed.data();
  s.avail_out = packed.size();
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  packed.resize(s.total_out);
  deflateEnd(&s);
  ASSERT_NE(packed[1] & 0x20, 0);  // FDICT set

  for (int64_t expected : {static_cast<int64_t>(data.size()), int64_t{0}}) {
    std::vector<uint8_t> out;
    int64_t outSize = expected;
    EXPECT_FALSE(DecompressBuffer(acaZLIB, packed.data(), packed.size(), outSize, out));
    EXPECT_EQ(outSize, 0);
    EXPECT_EQ(LastCompressionError(), "Inflate error: the stream needs a preset dictionary");
  }
}

TEST(CompressionTest, DamagedStreamsFail) {
  const std::vector<uint8_t> data = Text(60000);
  for (TQVTCompressionAlgorithm algorithm : {acaZLIB, acaBZIP}) {
    SCOPED_TRACE(CompressionAlgorithmName(algorithm));
    std::vector<uint8_t> packed;
    int64_t packedSize = 0;
    ASSERT_TRUE(CompressBuffer(algorithm, 6, data.data(), data.size(), packed, packedSize));

    std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged;
    // Seven bytes take more than the check value from either format: zlib loses its 4-byte
    // Adler-32 and the end of the deflate data, bzip2 its 32-bit CRC and part of the end-of-stream
    // mark before it.
    damaged.emplace_back("truncated", std::vector<uint8_t>(packed.begin(), packed.end() - 7));
    damaged.emplace_back("half",
                         std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2));
    // Four bytes are the whole "BZh6" header for bzip2, but for zlib the two-byte header and the
    // first two bytes of deflate data.
    damaged.emplace_back("header only", std::vector<uint8_t>(packed.begin(), packed.begin() + 4));
    auto flipped = packed;
    flipped[flipped.size() / 2] ^= 0x10;
    damaged.emplace_back("flipped byte", flipped);
    auto trailer = packed;
    // The last byte but one lies within the check value in both formats. The very last byte would
    // not do for bzip2, where its low bits may be padding.
    trailer[trailer.size() - 2] ^= 0x01;
    damaged.emplace_back("bad check value", trailer);
    damaged.emplace_back("random", RandomBytes(5000, 3));

    for (auto& [name, bytes] : damaged) {
      for (int64_t expected : {static_cast<int64_t>(data.size()), int64_t{0}}) {
        SCOPED_TRACE(testing::Message() << name << " expected " << expected);
        std::vector<uint8_t> out;
        int64_t outSize = expected;
        EXPECT_FALSE(DecompressBuffer(algorithm, bytes.data(), bytes.size(), outSize, out));
        EXPECT_EQ(outSize, 0);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(LastCompressionError().empty());
      }
    }
  }
}

TEST(CompressionTest, PPMHeaderAndSizes) {
  const std::vector<uint8_t> data = Text(3000);
  // Header: order - 1 in bits 0-3, MB - 1 in bits 4-11, 6 in bits 12-15.
  const std::pair<uint8_t, uint32_t> headers[] = {
      {0, 0x6011}, {1, 0x6011}, {2, 0x6022}, {5, 0x6156}, {8, 0x663C}, {9, 0x663F}, {12, 0x663F}};
  for (auto [mode, header] : headers) {
    std::vector<uint8_t> packed;
    int64_t size = 0;
    ASSERT_TRUE(CompressBuffer(acaPPM, mode, data.data(), data.size(), packed, size)) << int(mode);
    ASSERT_GE(size, 4);
    // The header is stored low byte first. Mode 5 means order 7 and 22 MiB, so 6 | 21 << 4 | 6 <<
    // 12 = 0x6156 and the stream opens with 56 61 00 00.
    EXPECT_EQ(packed[0] | packed[1] << 8 | packed[2] << 16 | packed[3] << 24, header) << int(mode);
  }

  std::vector<uint8_t> packed;
  int64_t size = 0;
  ASSERT_TRUE(CompressBuffer(acaPPM, 1, data.data(), data.size(), packed, size));
  std::vector<uint8_t> out;
  // The stream does not hold its size: the caller must give it.
  int64_t outSize = 0;
  EXPECT_FALSE(DecompressBuffer(acaPPM, packed.data(), size, outSize, out));
  EXPECT_EQ(LastCompressionError(), "PPM DecpmpressBuf: OutSize must be set");
  // Less room than the data needs.
  outSize = 2999;
  EXPECT_FALSE(DecompressBuffer(acaPPM, packed.data(), size, outSize, out));
  EXPECT_EQ(LastCompressionError(), "PPM Decompression error");
  EXPECT_EQ(outSize, 0);
  // A header of another variant.
  std::vector<uint8_t> foreign = packed;
  // Byte 1 holds bits 8 to 15 of the header: the variant in its high nibble and the top memory
  // bits in its low one. Keeping the low nibble turns 0x6011 into 0x7011, so only the variant
  // differs and PPMDecodeHeader refuses it.
  foreign[1] = (foreign[1] & 0x0F) | 0x70;
  outSize = 3000;
  EXPECT_FALSE(DecompressBuffer(acaPPM, foreign.data(), size, outSize, out));
  // Truncated data.
  outSize = 3000;
  // Only the length is halved. PPMDecompressBuffer accepts a stream only if the end marker is
  // reached without overrun and exactly the given bytes were consumed.
  EXPECT_FALSE(DecompressBuffer(acaPPM, packed.data(), size / 2, outSize, out));
  // More room than needed gives the real size.
  outSize = 5000;
  ASSERT_TRUE(DecompressBuffer(acaPPM, packed.data(), size, outSize, out));
  // The end marker stops the decoder at 3000; the 5000 passed in is just an upper bound.
  EXPECT_EQ(outSize, 3000);
  EXPECT_TRUE(out == data);
}

TEST(CompressionTest, LastErrorBelongsToTheCallingThread) {
  const std::vector<uint8_t> garbage = RandomBytes(300, 11);
  std::vector<uint8_t> out;
  int64_t outSize = 0;
  ASSERT_FALSE(DecompressBuffer(acaBZIP, garbage.data(), garbage.size(), outSize, out));
  const std::string mine = LastCompressionError();
  EXPECT_EQ(mine, "BZ2 decompression error: -5");  // BZ_DATA_ERROR_MAGIC

  std::string theirs;
  std::thread other([&] {
    std::vector<uint8_t> o;
    int64_t s = 0;
    // Read before this thread makes any call, so it must be empty even though the main thread has
    // already failed.
    theirs = LastCompressionError();
    DecompressBuffer(acaZLIB, garbage.data(), garbage.size(), s, o);
    theirs += "|" + LastCompressionError();
  });
  // The join must come before theirs is read, as the other thread writes it without a lock.
  other.join();
  // A leading bar means that the first read gave an empty string; the next check then finds this
  // thread's own zlib message right behind it.
  EXPECT_EQ(theirs.substr(0, 1), "|");
  EXPECT_EQ(theirs.substr(0, 15), "|Inflate error:");
  EXPECT_EQ(LastCompressionError(), mine);

  // A success leaves the text as it was.
  const std::vector<uint8_t> data = Text(100);
  int64_t packedSize = 0;
  ASSERT_TRUE(CompressBuffer(acaZLIB, 1, data.data(), data.size(), out, packedSize));
  EXPECT_EQ(LastCompressionError(), mine);
}

TEST(CompressionTest, ParallelCallsAreIndependent) {
  std::vector<std::thread> threads;
  // One slot per thread, sized before any thread starts, so the counters need no lock and the
  // vector never moves while it is in use.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing it; good is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([t, &good] {
      const std::vector<uint8_t> data = RandomBytes(20000, 100 + t);
      for (int i = 0; i < 5; ++i) {
        // Odd and even threads start on different codecs and alternate: thread 0 begins with
        // bzip2, thread 1 with zlib. Both codecs can therefore be running at the same time.
        const auto algorithm = (i + t) % 2 ? acaZLIB : acaBZIP;
        std::vector<uint8_t> packed, out;
        int64_t size = 0;
        // A failure ends the thread early and leaves its count below 5, which the comparison after
        // the joins reports.
        if (!CompressBuffer(algorithm, 3, data.data(), data.size(), packed, size)) return;
        int64_t outSize = data.size();
        if (!DecompressBuffer(algorithm, packed.data(), size, outSize, out) || out != data) return;
        ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 5));
}

TEST(CompressionTest, AlgorithmNames) {
  // Matching ignores case but does not trim: "ZLIB " with a trailing space counts as unknown, like
  // the empty name.
  struct Case {
    const char* name;
    TQVTCompressionAlgorithm algorithm;
  } cases[] = {{"NONE", acaNone}, {"ZLIB", acaZLIB}, {"zlib", acaZLIB}, {"BzIp", acaBZIP},
               {"ppm", acaPPM},   {"", acaNone},     {"LZMA", acaNone}, {"ZLIB ", acaNone}};
  for (const Case& c : cases)
    EXPECT_EQ(CompressionAlgorithmFromName(c.name), c.algorithm) << c.name;
  for (TQVTCompressionAlgorithm a : {acaNone, acaZLIB, acaBZIP, acaPPM})
    EXPECT_EQ(CompressionAlgorithmFromName(CompressionAlgorithmName(a)), a);
  EXPECT_STREQ(CompressionAlgorithmName(static_cast<TQVTCompressionAlgorithm>(9)), "NONE");
}

}  // namespace
}  // namespace qvt
