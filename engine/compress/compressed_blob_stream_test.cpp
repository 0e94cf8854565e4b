/*
 * Exercises TQVTCompressedBLOBStream together with the stored forms of its descriptor and block
 * headers. The usual path writes a generated pattern through the stream into an underlying stream
 * and checks the result twice: by reading it back, and by walking the raw bytes with WalkBlocks,
 * which does not use the stream class. Failure tests either damage a stored three-block image and
 * reopen it, normally and in repair mode, or run over FaultyStream, whose faults are switched on
 * once the value has been written. Expected errors go through Raised, which hands the exception
 * back so that its code and text can be compared.
 */
#include "engine/compress/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/checksum.h"
#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/core/temporary_stream.h"

namespace qvt {
namespace {

// An underlying stream over a byte vector that can be told to fail: writes
// stop after a budget of bytes, SetSize can be refused, and so can a seek to
// one position (the stream stays where it is and answers -1).
class FaultyStream : public TQVTStream {
 public:
  std::vector<uint8_t> Data;
  int64_t WriteBudget = -1;  // bytes still writable; -1 = no limit
  bool RefuseSetSize = false;
  int64_t RefuseSeekTo = -1;  // a seek from the beginning to here fails; -1 = none

  int64_t GetSize() override { return static_cast<int64_t>(Data.size()); }
  void SetSize(int64_t NewSize) override {
    // The refusal is silent: nothing is thrown, so a caller notices it only by asking for the size
    // afterwards.
    if (RefuseSetSize) return;
    Data.resize(static_cast<size_t>(NewSize));
    // Cutting pulls the position back to the new end; growing leaves it where it is.
    Pos = std::min(Pos, NewSize);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    // A position past the end makes the difference negative, which the clamp turns into a read of
    // 0 bytes.
    const int64_t n = std::clamp<int64_t>(GetSize() - Pos, 0, Count);
    std::memcpy(Buffer, Data.data() + Pos, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    int64_t n = Count;
    if (WriteBudget >= 0) {
      // The write is cut short rather than refused. With a budget of 5, a 20-byte header leaves
      // its first 5 bytes in Data and the caller gets 5 back; later writes then store nothing.
      n = std::min(n, WriteBudget);
      WriteBudget -= n;
    }
    // Writing behind the end grows the vector, and resize fills the gap with zeros.
    if (Pos + n > GetSize()) Data.resize(static_cast<size_t>(Pos + n));
    std::memcpy(Data.data() + Pos, Buffer, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Only seeks from the beginning are refused, so asking for the position or moving relative to
    // it or to the end still works while a refusal is set.
    if (Origin == soBeginning && Offset == RefuseSeekTo) return -1;
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? Pos : GetSize();
    // A negative target is ignored and the old position is returned, unlike the -1 of a refused
    // seek.
    if (base + Offset >= 0) Pos = base + Offset;
    return Pos;
  }

 private:
  int64_t Pos = 0;
};

// The same size and seed give the same bytes on every run. Each byte is a random 0 to 15 plus an
// offset of 0 to 6 that changes every 4096 bytes, so values lie between 0 and 21 and still carry
// about four random bits each.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
  // Compressible but not trivial: runs of small random values.
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((gen() % 16) + (i / 4096) % 7);
  return v;
}

// Leaves NumBlocks and UncompressedSize at their defaults, which suits creating a value. A test
// that opens a stored value has to set NumBlocks itself or take the descriptor from the stream
// that wrote it.
TQVTBLOBDescriptor Descriptor(TQVTCompressionAlgorithm algorithm, uint8_t mode,
                              int32_t blockSize = 0, int64_t start = 0) {
  TQVTBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.StartPosition = start;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = mode;
  return d;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, so the
// calling test carries on after a short write.
void WriteAll(TQVTStream& s, const std::vector<uint8_t>& data) {
  ASSERT_EQ(s.Write(data.data(), static_cast<int32_t>(data.size())),
            static_cast<int32_t>(data.size()));
}

// Moves the position to the start and leaves it behind the bytes read. Exceptions from Read pass
// through, which lets callers wrap this in Raised.
std::vector<uint8_t> ReadAll(TQVTStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  s.Seek(0, soBeginning);
  const int32_t got = s.Read(out.data(), static_cast<int32_t>(out.size()));
  // A short read shortens the result, so a comparison fails on the length instead of seeing zeros
  // left over from the allocation. The max keeps a negative result from turning into a huge size.
  out.resize(std::max(got, 0));
  return out;
}

// Runs f and returns a copy of the EQVTException it throws; other exception types pass through.
// When nothing is thrown the test is marked failed and code 0 comes back, so the caller's check of
// the code fails as well.
template <typename F>
EQVTException Raised(F&& f) {
  try {
    f();
  } catch (const EQVTException& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return EQVTException(0, "none");
}

// One block as found by walking the underlying bytes by hand.
struct StoredBlock {
  int64_t position;
  int32_t compressedSize;
  int32_t uncompressedSize;
  uint32_t crc;
  // Counted from the start of this block's own header, so it should equal compressedSize + 20.
  int64_t offsetToNext;
};

// Walks the block sequence in raw bytes from `start`, checks each block's
// data against its header and returns the blocks and the decoded value.
std::vector<StoredBlock> WalkBlocks(const std::vector<uint8_t>& raw, int64_t start,
                                    TQVTCompressionAlgorithm algorithm,
                                    std::vector<uint8_t>* value) {
  std::vector<StoredBlock> blocks;
  int64_t at = start;
  while (at < static_cast<int64_t>(raw.size())) {
    StoredBlock b;
    b.position = at;
    // The header fields sit at offsets 0, 4, 8 and 12 with 4, 4, 4 and 8 bytes, which makes 20;
    // the compressed data follows directly.
    b.compressedSize = DecodeInt32(&raw[at]);
    b.uncompressedSize = DecodeInt32(&raw[at + 4]);
    b.crc = DecodeFixed32(&raw[at + 8]);
    b.offsetToNext = DecodeInt64(&raw[at + 12]);
    std::vector<uint8_t> out;
    // Goes in as the size the header claims and comes back as the size really produced, hence the
    // comparison after the call.
    int64_t outSize = b.uncompressedSize;
    EXPECT_TRUE(DecompressBuffer(algorithm, &raw[at + 20], b.compressedSize, outSize, out));
    EXPECT_EQ(outSize, b.uncompressedSize);
    EXPECT_EQ(QVTCrc32(out.data(), out.size()), b.crc);
    // Blocks are appended without clearing first, so the caller must pass an empty vector to get
    // just this value.
    value->insert(value->end(), out.begin(), out.end());
    blocks.push_back(b);
    // Steps by the compressed size and not by the stored offset, so a wrong OffsetToNextHeader
    // does not lead the walk astray and can be checked separately.
    at += 20 + b.compressedSize;
  }
  // The loop runs until the bytes are used up, so this catches a last block that claims more than
  // is there. Stale bytes behind the value would instead be taken for one more block and fail the
  // checks above or the caller's comparison.
  EXPECT_EQ(at, static_cast<int64_t>(raw.size())) << "blocks do not end with the stream";
  return blocks;
}

// Returns a copy, so it can serve as a "before" image that later writes to the stream do not
// change.
std::vector<uint8_t> Raw(TQVTMemoryStream& s) {
  return std::vector<uint8_t>(s.Buffer(), s.Buffer() + s.GetSize());
}

// --- stored forms --------------------------------------------------------------

TEST(BLOBDescriptorTest, GoldenBytes) {
  TQVTBLOBDescriptor d;
  d.BlockSize = 0x00080000;          // 524288
  // A value above 32 bits shows that both halves are stored, low half first.
  d.NumBlocks = 0x0000000100000003;  // high half set
  d.UncompressedSize = 0x0000000012345678;
  d.StartPosition = -2;  // all bits set but the lowest
  d.CompressionAlgorithm = acaBZIP;
  d.CompressionMode = 9;
  const uint8_t golden[32] = {
      0x00, 0x00, 0x08, 0x00,                          // BlockSize
      0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // NumBlocks
      0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00,  // UncompressedSize
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // StartPosition
      0x02,                                            // CompressionAlgorithm
      0x09,                                            // CompressionMode
      0x00, 0x00,                                      // Reserved
  };
  uint8_t encoded[32];
  // The filler makes any byte the encoder fails to set stand out, the two reserved zero bytes in
  // particular.
  std::memset(encoded, 0xCC, sizeof encoded);
  d.EncodeTo(encoded);
  EXPECT_EQ(0, std::memcmp(encoded, golden, 32));
  // Decoding starts from the golden bytes and not from the encoder's output, so matching mistakes
  // in the two directions cannot cancel out.
  EXPECT_EQ(TQVTBLOBDescriptor::DecodeFrom(golden), d);
  EXPECT_EQ(TQVTBLOBDescriptor::kEncodedLength, 32u);
}

TEST(BlockHeaderTest, GoldenBytes) {
  TQVTCompressedStreamBlockHeader h;
  h.CompressedSize = 1234;  // 0x04D2
  h.UncompressedSize = 102400;
  h.Crc32 = 0xCA6598D0;
  // 1234 bytes of data plus the 20-byte header, which is 0x04E6 in the golden bytes.
  h.OffsetToNextHeader = 1254;
  const uint8_t golden[20] = {
      0xD2, 0x04, 0x00, 0x00,                          // CompressedSize
      0x00, 0x90, 0x01, 0x00,                          // UncompressedSize
      0xD0, 0x98, 0x65, 0xCA,                          // Crc32
      0xE6, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // OffsetToNextHeader
  };
  uint8_t encoded[20];
  h.EncodeTo(encoded);
  EXPECT_EQ(0, std::memcmp(encoded, golden, 20));
  EXPECT_EQ(TQVTCompressedStreamBlockHeader::DecodeFrom(golden), h);
}

TEST(BlockHeaderTest, DefaultBlockSizes) {
  // The pairs sit on both edges of each step: mode 0 gives 100 KiB, 1 to 3 give 512 KiB, 4 to 6
  // give 1 MiB, and 7 upwards 1.5 MiB. Modes 12 and 255 show that values above 9 stay on the last
  // step.
  const std::pair<int, int32_t> cases[] = {{0, 102400},  {1, 524288},   {3, 524288},
                                           {4, 1048576}, {6, 1048576},  {7, 1572864},
                                           {9, 1572864}, {12, 1572864}, {255, 1572864}};
  for (auto [mode, size] : cases) EXPECT_EQ(DefaultCompressedBlockSize(mode), size) << mode;
}

TEST(BlockHeadersArrayTest, FindPositionAndGrowth) {
  TQVTCompressedStreamBlockHeadersArray a;
  // An empty array answers 0 although there is no item 0, so a caller has to look at Count before
  // using the index.
  EXPECT_EQ(a.FindPosition(0), 0);
  EXPECT_EQ(a.FindPosition(500), 0);
  TQVTCompressedStreamBlockHeader h;
  h.UncompressedSize = 100;
  // The second argument is the header's position in the underlying stream. It is independent of
  // the uncompressed offsets that FindPosition searches, which here end at 100, 200 and 300.
  for (int i = 0; i < 3; ++i) a.AppendItem(h, 1000 + i * 50);
  h.UncompressedSize = 40;
  a.AppendItem(h, 1150);
  EXPECT_EQ(a.Capacity(), 10);
  // A block's first offset belongs to it and its end to the next one: 199 is in block 1, 200 in
  // block 2. The value ends at 340, and offsets from there on answer the last block instead of an
  // index out of range.
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},   {99, 0},  {100, 1}, {199, 1}, {200, 2},
                                               {300, 3}, {339, 3}, {340, 3}, {9999, 3}};
  for (auto [pos, index] : cases) EXPECT_EQ(a.FindPosition(pos), index) << pos;
  EXPECT_EQ(a.UncompressedEnd(), 340);
  EXPECT_EQ(a.Position(3), 1150);
  // After the cut the search must ignore the dropped items: 250 used to be in block 2 and now
  // falls to the last remaining block, 1.
  a.SetSize(2);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.UncompressedEnd(), 200);
  EXPECT_EQ(a.FindPosition(250), 1);

  // Capacity doubles from 10, then grows 10000 at a time.
  TQVTCompressedStreamBlockHeadersArray big;
  std::vector<int64_t> capacities;
  for (int i = 0; i < 30000; ++i) {
    big.AppendItem(h, i);
    // Records a capacity only when it changes. Ten doublings of 10 reach 10240; two steps of 10000
    // then give 30240, the first capacity that holds 30000 items.
    if (capacities.empty() || capacities.back() != big.Capacity())
      capacities.push_back(big.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int64_t>{10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120,
                                              10240, 20240, 30240}));
}

// --- layout of written values ------------------------------------------------------

TEST(CompressedBLOBStreamTest, BlockLayoutBySizeAndMode) {
  // The sizes cover a value shorter than one block, one that spills a single byte into a new block
  // (1048577 = 1048576 + 1), and exact multiples, which must not leave an empty block at the end.
  // Non-zero starts check that positions count from StartPosition.
  struct Case {
    TQVTCompressionAlgorithm algorithm;
    uint8_t mode;
    int32_t blockSize;  // 0 = default for the mode
    int64_t start;
    size_t size;
    // Expected uncompressed size of each block, in order.
    std::vector<int32_t> blocks;
  } cases[] = {
      {acaZLIB, 1, 0, 0, 300000, {300000}},
      {acaZLIB, 0, 0, 0, 300000, {102400, 102400, 95200}},
      {acaBZIP, 5, 0, 0, 300000, {300000}},
      {acaZLIB, 5, 0, 0, 1048577, {1048576, 1}},
      {acaZLIB, 7, 0, 0, 1572864, {1572864}},
      {acaBZIP, 1, 1000, 16, 2500, {1000, 1000, 500}},
      {acaPPM, 2, 1000, 0, 2001, {1000, 1000, 1}},
      {acaZLIB, 9, 4096, 5, 4096 * 3, {4096, 4096, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << CompressionAlgorithmName(c.algorithm) << " mode "
                                    << int(c.mode) << " size " << c.size);
    TQVTMemoryStream under;
    // Foreign bytes in front of the value; they are compared again at the end to show that writing
    // left them alone.
    const std::vector<uint8_t> prefix(c.start, 0xAB);
    if (c.start > 0) under.Write(prefix.data(), static_cast<int32_t>(prefix.size()));
    const std::vector<uint8_t> data = Pattern(c.size);
    {
      TQVTCompressedBLOBStream blob(&under, Descriptor(c.algorithm, c.mode, c.blockSize, c.start),
                                    true, false);
      WriteAll(blob, data);
      const TQVTBLOBDescriptor& d = blob.BLOBDescriptor();
      EXPECT_EQ(d.BlockSize, c.blockSize ? c.blockSize : DefaultCompressedBlockSize(c.mode));
      EXPECT_EQ(d.NumBlocks, static_cast<int64_t>(c.blocks.size()));
      EXPECT_EQ(d.UncompressedSize, static_cast<int64_t>(c.size));
      EXPECT_EQ(d.StartPosition, c.start);
      EXPECT_EQ(blob.GetSize(), static_cast<int64_t>(c.size));
      EXPECT_EQ(blob.GetPosition(), static_cast<int64_t>(c.size));
      EXPECT_EQ(blob.CompressedSize(), under.GetSize());
      // What remains of the underlying stream after taking off the prefix and one header per
      // block. With a start of 16 and three blocks that is 16 + 60 = 76 bytes less.
      EXPECT_EQ(blob.BlocksCompressedSize(),
                under.GetSize() - c.start - 20 * static_cast<int64_t>(c.blocks.size()));
      EXPECT_DOUBLE_EQ(
          blob.CompressionRate(),
          (1.0 - static_cast<double>(blob.BlocksCompressedSize()) / static_cast<double>(c.size)) *
              100.0);
    }
    // The underlying bytes, read without the stream class.
    const std::vector<uint8_t> raw = Raw(under);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), raw.begin()));
    std::vector<uint8_t> value;
    const auto blocks = WalkBlocks(raw, c.start, c.algorithm, &value);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].uncompressedSize, c.blocks[i]) << i;
      // WalkBlocks reads this field but does not judge it, so the link between headers is checked
      // here.
      EXPECT_EQ(blocks[i].offsetToNext, blocks[i].compressedSize + 20) << i;
    }
    EXPECT_TRUE(value == data);
  }
}

TEST(CompressedBLOBStreamTest, ReopenFromStoredDescriptor) {
  for (TQVTCompressionAlgorithm algorithm : {acaZLIB, acaBZIP, acaNone}) {
    SCOPED_TRACE(CompressionAlgorithmName(algorithm));
    TQVTMemoryStream under;
    const std::vector<uint8_t> data = Pattern(250000, 5);
    uint8_t stored[32];
    {
      // 250000 bytes in blocks of 102400 give 102400, 102400 and 45200, the three blocks expected
      // below. Without compression there are no blocks and the count stays 0.
      TQVTCompressedBLOBStream blob(&under, Descriptor(algorithm, 1, 102400), true, false);
      WriteAll(blob, data);
      // Only these 32 bytes are carried over to the second stream, so the descriptor must already
      // be complete when the write returns.
      blob.BLOBDescriptor().EncodeTo(stored);
    }
    under.Seek(0, soEnd);  // Create moves the stream itself
    TQVTCompressedBLOBStream again(&under, TQVTBLOBDescriptor::DecodeFrom(stored), false, false);
    EXPECT_EQ(again.GetSize(), 250000);
    EXPECT_EQ(again.BLOBDescriptor().NumBlocks, algorithm == acaNone ? 0 : 3);
    EXPECT_TRUE(ReadAll(again) == data);
  }
}

TEST(CompressedBLOBStreamTest, ReadsAcrossBlockBoundaries) {
  // Three blocks: 102400, 102400, 95200.
  TQVTMemoryStream under;
  const std::vector<uint8_t> data = Pattern(300000, 9);
  {
    TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0), true, false);
    WriteAll(blob, data);
  }
  // Built by hand with the block size and count but no UncompressedSize, so the 300000 bytes read
  // below have to be found through the block headers.
  TQVTBLOBDescriptor d = Descriptor(acaZLIB, 0, 102400);
  d.NumBlocks = 3;
  TQVTCompressedBLOBStream blob(&under, d, false, false);
  struct Case {
    // The current block is the one holding the position after the read. Reading 10 bytes from
    // 102395 crosses into block 1, and reading exactly 102400 bytes from 0 also ends on block 1,
    // because its first byte comes next. At or past the end it stays on the last block.
    int64_t position;
    int32_t count;
    int32_t expected;
    int64_t block;  // current block after the read
  } cases[] = {
      {102395, 10, 10, 1},    {0, 102400, 102400, 1}, {102400, 1, 1, 1},         {204799, 2, 2, 2},
      {0, 300000, 300000, 2}, {299990, 100, 10, 2},   {300000, 5, 0, 2},         {400000, 5, 0, 2},
      {5, 0, 0, 0},           {5, -3, 0, 0},          {204800, 95200, 95200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " + " << c.count);
    ASSERT_EQ(blob.Seek(c.position, soBeginning), c.position);
    // One byte more than asked for, filled with a marker. The check of out[expected] shows that
    // Read touched nothing behind the bytes it reported, also when the count is 0 or negative.
    std::vector<uint8_t> out(std::max(c.count, 0) + 1, 0xEE);
    ASSERT_EQ(blob.Read(out.data(), c.count), c.expected);
    if (c.expected > 0) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.expected, data.begin() + c.position));
    }
    EXPECT_EQ(out[c.expected], 0xEE);
    EXPECT_EQ(blob.GetPosition(), c.position + c.expected);
    EXPECT_EQ(blob.CurrentHeader(), c.block);
  }
}

TEST(CompressedBLOBStreamTest, SeekOrigins) {
  TQVTMemoryStream under;
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0), true, false);
  WriteAll(blob, Pattern(250000));
  EXPECT_EQ(blob.Seek(-10, soEnd), 249990);
  // 249990 - 100000 = 149990, which lies in block 1 (102400 to 204799). The current block follows
  // a seek without any read.
  EXPECT_EQ(blob.Seek(-100000, soCurrent), 149990);
  EXPECT_EQ(blob.CurrentHeader(), 1);
  // 9 stands for no known origin: the offset of 7 is ignored and the current position is returned.
  EXPECT_EQ(blob.Seek(7, static_cast<TSeekOrigin>(9)), 149990);
  EXPECT_EQ(blob.Seek(10, soEnd), 250010);  // past the end is allowed

  struct Case {
    // The three offsets all aim at -1: 250010 - 250011 from the current position, 250000 - 250001
    // from the end. That is why the texts agree, and the position must survive each refusal for
    // the next case to hold.
    int64_t offset;
    TSeekOrigin origin;
    const char* message;
  } refused[] = {
      {-1, soBeginning, "Cannot set stream position to -1. Position = 250010, Size = 250000"},
      {-250011, soCurrent, "Cannot set stream position to -1. Position = 250010, Size = 250000"},
      {-250001, soEnd, "Cannot set stream position to -1. Position = 250010, Size = 250000"},
  };
  for (const Case& c : refused) {
    EQVTException e = Raised([&] { blob.Seek(c.offset, c.origin); });
    EXPECT_EQ(e.NativeError(), 10091);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(blob.GetPosition(), 250010);
  }
}

// --- writing ------------------------------------------------------------------------

TEST(CompressedBLOBStreamTest, SmallAppendsEqualOneWrite) {
  const std::vector<uint8_t> data = Pattern(230001, 4);
  for (TQVTCompressionAlgorithm algorithm : {acaZLIB, acaBZIP}) {
    SCOPED_TRACE(CompressionAlgorithmName(algorithm));
    TQVTMemoryStream one, many;
    // 230001 bytes make four full blocks and one of 30001.
    TQVTCompressedBLOBStream a(&one, Descriptor(algorithm, 1, 50000), true, false);
    TQVTCompressedBLOBStream b(&many, Descriptor(algorithm, 1, 50000), true, false);
    WriteAll(a, data);
    std::mt19937 gen(3);
    size_t at = 0;
    // Pieces one byte below, equal to and one byte above the block size make appends stop just
    // short of a block's end, on it and behind it. The smaller ones make the partial last block be
    // rewritten many times.
    const size_t pieces[] = {1, 7, 999, 4096, 49999, 50000, 50001, 12345};
    while (at < data.size()) {
      const size_t n = std::min(pieces[gen() % 8], data.size() - at);
      ASSERT_EQ(b.Write(data.data() + at, static_cast<int32_t>(n)), static_cast<int32_t>(n));
      at += n;
    }
    EXPECT_EQ(b.BLOBDescriptor(), a.BLOBDescriptor());
    ASSERT_EQ(b.Headers().Count(), a.Headers().Count());
    // Compares only what depends on the value: the checksum covers the uncompressed bytes, so
    // equal checksums and sizes mean the blocks were cut at the same places.
    for (int64_t i = 0; i < a.Headers().Count(); ++i) {
      EXPECT_EQ(b.Headers().Header(i).UncompressedSize, a.Headers().Header(i).UncompressedSize);
      EXPECT_EQ(b.Headers().Header(i).Crc32, a.Headers().Header(i).Crc32);
    }
    EXPECT_TRUE(ReadAll(b) == data);
    // The raw walk shows that rewriting the last block again and again left no old bytes between
    // or behind the blocks.
    std::vector<uint8_t> value;
    WalkBlocks(Raw(many), 0, algorithm, &value);
    EXPECT_TRUE(value == data);
  }
}

TEST(CompressedBLOBStreamTest, WritesOnlyAtTheEnd) {
  TQVTMemoryStream under;
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0, 1000), true, false);
  const std::vector<uint8_t> data = Pattern(2500);
  WriteAll(blob, data);
  const std::vector<uint8_t> image = Raw(under);
  const uint8_t bytes[3] = {1, 2, 3};
  // The start, the last byte of the first block and the last byte of the value: one byte before
  // the end is already too early for an append.
  for (int64_t position : {0, 999, 2499}) {
    blob.Seek(position, soBeginning);
    EXPECT_EQ(blob.Write(bytes, 3), 0) << position;
    EXPECT_EQ(blob.GetPosition(), position);
  }
  blob.Seek(0, soEnd);
  EXPECT_EQ(blob.Write(bytes, 0), 0);
  EXPECT_EQ(blob.Write(bytes, -1), 0);
  EXPECT_TRUE(Raw(under) == image);
  EXPECT_TRUE(ReadAll(blob) == data);

  // Past the end: the gap reads as zeros.
  blob.Seek(3100, soBeginning);
  EXPECT_EQ(blob.Write(bytes, 3), 3);
  EXPECT_EQ(blob.GetSize(), 3103);
  EXPECT_EQ(blob.GetPosition(), 3103);
  std::vector<uint8_t> expected = data;
  expected.resize(3100, 0);
  expected.insert(expected.end(), bytes, bytes + 3);
  EXPECT_TRUE(ReadAll(blob) == expected);
  EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 4);
}

TEST(CompressedBLOBStreamTest, SetSizeBothWays) {
  const std::vector<uint8_t> data = Pattern(300000, 2);
  // The sizes cut inside a block, on a block boundary, one byte behind it, down to nothing, not at
  // all, and grow the value, once to exactly fill the last block (307200 = 3 * 102400). The
  // position moves only when it would lie behind the new end: 250000 becomes 204800, while 10
  // stays.
  struct Case {
    int64_t newSize;
    int64_t position;  // before SetSize
    std::vector<int32_t> blocks;
    int64_t positionAfter;
  } cases[] = {
      {150000, 10, {102400, 47600}, 10},
      {204800, 250000, {102400, 102400}, 204800},
      {102401, 0, {102400, 1}, 0},
      {1, 300000, {1}, 1},
      {0, 5, {}, 0},
      {300000, 7, {102400, 102400, 95200}, 7},
      {450000, 300000, {102400, 102400, 102400, 102400, 40400}, 300000},
      {307200, 0, {102400, 102400, 102400}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newSize);
    TQVTMemoryStream under;
    const std::vector<uint8_t> prefix(3, 0x11);
    under.Write(prefix.data(), 3);
    TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0, 0, 3), true, false);
    WriteAll(blob, data);
    blob.Seek(c.position, soBeginning);
    blob.SetSize(c.newSize);
    EXPECT_EQ(blob.GetSize(), c.newSize);
    EXPECT_EQ(blob.GetPosition(), c.positionAfter);
    EXPECT_EQ(blob.BLOBDescriptor().UncompressedSize, c.newSize);
    EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, static_cast<int64_t>(c.blocks.size()));

    std::vector<uint8_t> expected = data;
    // The same call models both directions: it drops the tail or adds zeros.
    expected.resize(c.newSize, 0);
    EXPECT_TRUE(ReadAll(blob) == expected);
    // The image holds exactly the remaining blocks, nothing stale behind them.
    std::vector<uint8_t> value;
    const std::vector<uint8_t> raw = Raw(under);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), raw.begin()));
    const auto blocks = WalkBlocks(raw, 3, acaZLIB, &value);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].uncompressedSize, c.blocks[i]);
    EXPECT_TRUE(value == expected);

    // Appending after the change continues the value.
    blob.Seek(0, soEnd);
    WriteAll(blob, std::vector<uint8_t>(5, 0x42));
    expected.insert(expected.end(), 5, 0x42);
    EXPECT_TRUE(ReadAll(blob) == expected);
  }

  TQVTMemoryStream under;
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 1), true, false);
  EQVTException e = Raised([&] { blob.SetSize(-1); });
  EXPECT_EQ(e.NativeError(), 10092);
  EXPECT_EQ(e.Message(), "Invalid stream size = -1. Should be = 0");
}

TEST(CompressedBLOBStreamTest, CompressionRate) {
  TQVTMemoryStream under;
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 9), true, false);
  // An empty value has no ratio to compute, so the rate is defined as 0; the same holds again
  // after SetSize(0) below.
  EXPECT_EQ(blob.CompressionRate(), 0);
  WriteAll(blob, std::vector<uint8_t>(100000, 0));
  const double expected =
      (1.0 - static_cast<double>(blob.BlocksCompressedSize()) / 100000.0) * 100.0;
  EXPECT_DOUBLE_EQ(blob.CompressionRate(), expected);
  // Above 99 means that 100000 zero bytes took fewer than 1000 bytes of block data.
  EXPECT_GT(blob.CompressionRate(), 99.0);
  blob.SetSize(0);
  EXPECT_EQ(blob.CompressionRate(), 0);
  // This is the size of the underlying stream, so 0 shows that the block's header went along with
  // its data.
  EXPECT_EQ(blob.CompressedSize(), 0);
}

// --- damaged and short underlying streams ----------------------------------------------

class DamagedValueTest : public testing::Test {
 protected:
  // A three-block value (102400, 102400, 95200) at position 0 of Under.
  void SetUp() override {
    Data = Pattern(300000, 8);
    TQVTCompressedBLOBStream blob(&Under, Descriptor(acaZLIB, 0), true, false);
    WriteAll(blob, Data);
    // The descriptor and the header positions are copied out because the stream that wrote them
    // ends with SetUp. Under keeps the image, which each test then damages.
    Stored = blob.BLOBDescriptor();
    for (int i = 0; i < 3; ++i) Positions.push_back(blob.Headers().Position(i));
  }
  std::unique_ptr<TQVTCompressedBLOBStream> Open(bool repair = false) {
    // Leaves the underlying position away from the value's start, so opening has to seek on its
    // own. Errors from the constructor pass through to the caller.
    Under.Seek(0, soEnd);
    return std::make_unique<TQVTCompressedBLOBStream>(&Under, Stored, false, repair);
  }
  // Reads block i through the stream.
  void ReadBlock(TQVTCompressedBLOBStream& blob, int i) {
    std::vector<uint8_t> out(10);
    blob.Seek(i * 102400 + 5, soBeginning);
    ASSERT_EQ(blob.Read(out.data(), 10), 10);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), Data.begin() + i * 102400 + 5));
  }
  // Writing through this pointer changes stored bytes behind the stream's back. A blob opened
  // earlier has already loaded its headers, so damage is done before Open.
  uint8_t* At(int64_t position) { return Under.Buffer() + position; }

  TQVTMemoryStream Under;
  std::vector<uint8_t> Data;
  TQVTBLOBDescriptor Stored;
  // Positions of the three block headers; a block's compressed data starts 20 bytes further on.
  std::vector<int64_t> Positions;
};

TEST_F(DamagedValueTest, FlippedDataByteFailsOnlyThatBlock) {
  // Flips one bit 40 bytes into the block's data. The headers stay intact, so opening succeeds and
  // the damage shows only on reading.
  At(Positions[1] + 20 + 40)[0] ^= 0x04;
  auto blob = Open();
  ReadBlock(*blob, 0);
  ReadBlock(*blob, 2);
  std::vector<uint8_t> out(10);
  blob->Seek(102400 + 5, soBeginning);
  EQVTException e = Raised([&] { blob->Read(out.data(), 10); });
  // Depending on what the bit meant to the decompressor, it either gives up (10087) or produces
  // bytes that fail the checksum (10089); both are accepted.
  EXPECT_TRUE(e.NativeError() == 10087 || e.NativeError() == 10089) << e.what();
  // Reads the good blocks again after the failure, to show that a failed block does not spoil the
  // state the next read starts from.
  ReadBlock(*blob, 0);
  ReadBlock(*blob, 2);
}

TEST_F(DamagedValueTest, BlockErrorsAndTheirTexts) {
  // Each case overwrites one byte. The size case has to use the last block, because a middle block
  // with any size but 102400 is refused on opening. There 95200 is 0x173E0, and replacing its low
  // byte by 0x10 gives 0x17310 = 94992, less than the data really holds.
  struct Case {
    const char* name;
    int block;
    int64_t offset;  // into the block's header
    uint8_t value;
    int32_t code;
    std::string message;
  };
  // Read before anything is damaged, because the expected texts need the original numbers. The
  // checksum case changes only the lowest byte, which is the first one stored.
  const int32_t compressed1 = DecodeInt32(At(Positions[1]));
  const uint32_t crc1 = DecodeFixed32(At(Positions[1] + 8));
  const Case cases[] = {
      {"checksum", 1, 8, static_cast<uint8_t>(crc1 ^ 0xFF), 10089,
       "Decompress buffer failed. CheckSum = " + std::to_string(crc1) +
           ", Header.Crc32 = " + std::to_string(crc1 ^ 0xFF)},
      // The stream holds more than the header claims: a size mismatch.
      {"uncompressed size of the last block", 2, 4, 0x10, 10088,
       "Decompress buffer failed. UncompSize = 95200, Header.UncompSize = " +
           std::to_string((95200 & ~0xFF) | 0x10)},
      {"first data byte", 1, 20, 0x00, 10087,
       "Decompress buffer failed. CompAlg = 1, InSize = " + std::to_string(compressed1) +
           ", OutSize = 102400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages the shared image and puts it back at the end, so that the cases stay
    // independent of each other.
    const std::vector<uint8_t> saved(Under.Buffer(), Under.Buffer() + Under.GetSize());
    At(Positions[c.block] + c.offset)[0] = c.value;
    auto blob = Open();
    for (int other = 0; other < 3; ++other)
      if (other != c.block) ReadBlock(*blob, other);
    std::vector<uint8_t> out(10);
    blob->Seek(c.block * 102400, soBeginning);
    EQVTException e = Raised([&] { blob->Read(out.data(), 10); });
    EXPECT_EQ(e.NativeError(), c.code);
    EXPECT_EQ(e.Message(), c.message);
    std::memcpy(Under.Buffer(), saved.data(), saved.size());
  }
}

TEST_F(DamagedValueTest, ShortenedResultIsASizeMismatch) {
  // The last block re-stored with fewer bytes behind a header that still
  // claims 95200: the result is shorter than the header says.
  std::vector<uint8_t> shorter(Data.begin() + 204800, Data.begin() + 204800 + 95000);
  std::vector<uint8_t> packed;
  int64_t size = 0;
  ASSERT_TRUE(CompressBuffer(acaZLIB, 0, shorter.data(), shorter.size(), packed, size));
  Under.SetSize(Positions[2] + 20);
  Under.Seek(Positions[2] + 20, soBeginning);
  Under.Write(packed.data(), static_cast<int32_t>(size));
  // The compressed size and the offset are brought in line with the new data, so the chain is
  // valid and opening succeeds; only the claim of 95200 bytes is left wrong. The stored checksum
  // belongs to the old bytes too, so the expected 10088 also fixes that the size is compared
  // before the checksum.
  EncodeInt32(At(Positions[2]), static_cast<int32_t>(size));
  EncodeInt64(At(Positions[2] + 12), size + 20);
  auto blob = Open();
  ReadBlock(*blob, 1);
  std::vector<uint8_t> out(10);
  blob->Seek(204800, soBeginning);
  EQVTException e = Raised([&] { blob->Read(out.data(), 10); });
  EXPECT_EQ(e.NativeError(), 10088);
  EXPECT_EQ(e.Message(), "Decompress buffer failed. UncompSize = 95000, Header.UncompSize = 95200");
}

TEST_F(DamagedValueTest, HeaderClaimingMoreThanTheStreamHolds) {
  const int64_t size = Under.GetSize();
  // 2147483392 is close to the largest 32-bit size. The offset is changed to match, so the header
  // agrees with itself and opening does not object; the shortage appears when the block is read.
  EncodeInt32(At(Positions[2]), 0x7FFFFF00);
  EncodeInt64(At(Positions[2] + 12), int64_t{0x7FFFFF00} + 20);
  auto blob = Open();
  ReadBlock(*blob, 0);
  ReadBlock(*blob, 1);
  std::vector<uint8_t> out(10);
  blob->Seek(204800, soBeginning);
  EQVTException e = Raised([&] { blob->Read(out.data(), 10); });
  EXPECT_EQ(e.NativeError(), 10086);
  // The text names where the data starts, behind the 20-byte header, and how many bytes were
  // really there: all that is left of the stream from that point.
  EXPECT_EQ(
      e.Message(),
      "Cannot read from stream. Position = " + std::to_string(Positions[2] + 20) +
          ", Stream size = " + std::to_string(size) +
          ", Block size = 2147483392, Bytes Read = " + std::to_string(size - Positions[2] - 20));

  // In repair mode the incomplete block is dropped.
  auto repaired = Open(true);
  EXPECT_EQ(repaired->GetSize(), 204800);
  EXPECT_EQ(repaired->BLOBDescriptor().NumBlocks, 2);
  EXPECT_TRUE(ReadAll(*repaired) == std::vector<uint8_t>(Data.begin(), Data.begin() + 204800));
}

TEST_F(DamagedValueTest, BrokenChainsAreRefusedWhenOpened) {
  // Offsets 0, 4 and 12 hit the compressed size, the uncompressed size and the offset to the next
  // header. A broken link gives 10083, a size that does not fit the block size 10092. Repair keeps
  // the blocks in front of the one it cannot accept, so damage in block 0 leaves nothing.
  struct Case {
    const char* name;
    int block;
    int64_t offset;
    int64_t value;  // written as 32 or 64 bits by offset
    int32_t code;
    int64_t blocksInRepair;
    int64_t sizeInRepair;
  } cases[] = {
      {"offset to next header", 0, 12, 12345, 10083, 0, 0},
      {"negative compressed size", 1, 0, -5, 10083, 1, 102400},
      {"uncompressed size above the block size", 1, 4, 102401, 10092, 1, 102400},
      // Repair cannot tell which of the two headers is wrong: it keeps the
      // first, whose data then holds more than its header says (a size
      // mismatch when read).
      {"short middle block", 1, 4, 102399, 10092, 2, 204799},
      {"zero uncompressed size", 2, 4, 0, 10092, 2, 204800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> saved(Under.Buffer(), Under.Buffer() + Under.GetSize());
    // The field at offset 12 is 64 bits wide, the others 32.
    if (c.offset == 12)
      EncodeInt64(At(Positions[c.block] + 12), c.value);
    else
      EncodeInt32(At(Positions[c.block] + c.offset), static_cast<int32_t>(c.value));
    EQVTException e = Raised([&] { Open(); });
    EXPECT_EQ(e.NativeError(), c.code) << e.what();
    auto repaired = Open(true);
    EXPECT_EQ(repaired->BLOBDescriptor().NumBlocks, c.blocksInRepair);
    EXPECT_EQ(repaired->GetSize(), c.sizeInRepair);
    // Only the short middle block ends off a block boundary, at 102400 + 102399 = 204799. There
    // the first block still reads, while reading the whole value fails on the second.
    if (c.sizeInRepair % 102400 == 0) {
      EXPECT_TRUE(ReadAll(*repaired) ==
                  std::vector<uint8_t>(Data.begin(), Data.begin() + c.sizeInRepair));
    } else {
      ReadBlock(*repaired, 0);
      EXPECT_EQ(Raised([&] { ReadAll(*repaired); }).NativeError(), 10088);
    }
    std::memcpy(Under.Buffer(), saved.data(), saved.size());
  }
  // The texts of the two kinds.
  EncodeInt64(At(Positions[0] + 12), 12345);
  // Block 0 starts at position 0, so the place the chain points to is the damaged offset itself.
  EQVTException e = Raised([&] { Open(); });
  EXPECT_EQ(e.Message(), "Cannot set stream position to 12345. Position = 0, Size = " +
                             std::to_string(Under.GetSize()));
}

TEST_F(DamagedValueTest, TruncatedStream) {
  struct Case {
    const char* name;
    // Added to a point 10 bytes into the last header: 0 cuts that header in half, 100 keeps it and
    // 90 bytes of its data. -1 is a marker for a cut 7 bytes into the second header.
    int64_t cutAt;
    int32_t code;  // when opened normally; 0 = opens
    int64_t blocksInRepair;
  } cases[] = {
      {"inside the last header", 0, 10082, 2},
      {"inside the last block's data", 100, 0, 2},
      {"inside the second header", -1, 10082, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQVTMemoryStream copy;
    copy.Write(Under.Buffer(), static_cast<int32_t>(Under.GetSize()));
    const int64_t cut = c.cutAt == -1 ? Positions[1] + 7 : Positions[2] + 10 + c.cutAt;
    copy.SetSize(cut);
    if (c.code != 0) {
      // A header must be complete to be loaded, so the required size is the position of the cut
      // header plus 20, whatever data should follow it.
      EQVTException e = Raised([&] { TQVTCompressedBLOBStream s(&copy, Stored, false, false); });
      EXPECT_EQ(e.NativeError(), c.code);
      const int64_t header = c.cutAt == -1 ? Positions[1] : Positions[2];
      EXPECT_EQ(e.Message(), "Stream size = " + std::to_string(cut) +
                                 " too small. Should be at least = " + std::to_string(header + 20));
    } else {
      // With its header complete the last block passes on opening, although its data is short; the
      // read reports it.
      TQVTCompressedBLOBStream blob(&copy, Stored, false, false);
      std::vector<uint8_t> out(10);
      blob.Seek(204800, soBeginning);
      EXPECT_EQ(Raised([&] { blob.Read(out.data(), 10); }).NativeError(), 10086);
    }
    TQVTCompressedBLOBStream repaired(&copy, Stored, false, true);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, c.blocksInRepair);
    EXPECT_TRUE(ReadAll(repaired) ==
                std::vector<uint8_t>(Data.begin(), Data.begin() + c.blocksInRepair * 102400));
  }
}

TEST_F(DamagedValueTest, BlockCountsTheStreamCannotHold) {
  const int64_t size = Under.GetSize();
  struct Case {
    // Before any header is read, the count is held against the room the headers alone would need.
    // For 2^40 blocks that is 2^40 * 20; for the largest count the product would overflow, so the
    // limit itself is reported. Four headers need just 80 bytes and pass, and the walk then fails
    // on the fourth.
    int64_t numBlocks;
    std::string should;
  } cases[] = {
      {int64_t{1} << 40, std::to_string((int64_t{1} << 40) * 20)},
      {std::numeric_limits<int64_t>::max(), std::to_string(std::numeric_limits<int64_t>::max())},
      {-1, "0"},
      {4, "no"},  // enough room for four headers, but the fourth is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numBlocks);
    TQVTBLOBDescriptor d = Stored;
    d.NumBlocks = c.numBlocks;
    Under.Seek(0, soEnd);
    EQVTException e = Raised([&] { TQVTCompressedBLOBStream s(&Under, d, false, false); });
    EXPECT_EQ(e.NativeError(), 10082);
    // The third block ends with the stream, so a fourth header would start at the end and need 20
    // bytes more.
    const std::string should = c.numBlocks == 4 ? std::to_string(size + 20) : c.should;
    EXPECT_EQ(e.Message(), "Stream size = " + std::to_string(size) +
                               " too small. Should be at least = " + should);
    // Repair takes the blocks it finds, up to the stated count: three for a count that is too
    // high, none for a negative one. It must not cut the underlying stream, since the case after
    // -1 still finds all three blocks.
    TQVTCompressedBLOBStream repaired(&Under, d, false, true);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, c.numBlocks < 0 ? 0 : 3);
  }
}

TEST(CompressedBLOBStreamTest, OpeningErrors) {
  TQVTMemoryStream under;
  under.Write("abcdef", 6);
  // A start position the stream refuses.
  EQVTException e = Raised(
      [&] { TQVTCompressedBLOBStream s(&under, Descriptor(acaZLIB, 1, 0, -4), true, false); });
  EXPECT_EQ(e.NativeError(), 10103);
  EXPECT_EQ(e.Message(), "Cannot set stream position to -4. Position = 6, Size = 6");
  // A start behind the end of the stream.
  for (bool create : {true, false}) {
    e = Raised(
        [&] { TQVTCompressedBLOBStream s(&under, Descriptor(acaZLIB, 1, 0, 7), create, false); });
    EXPECT_EQ(e.NativeError(), 10103);
    EXPECT_EQ(e.Message(), "Cannot set stream position to 7. Position = 6, Size = 6");
  }
  // Starting exactly at the end is allowed; it is how a value is placed behind existing data.
  TQVTCompressedBLOBStream atEnd(&under, Descriptor(acaZLIB, 1, 0, 6), true, false);
  EXPECT_EQ(atEnd.Write("xyz", 3), 3);
  // A stored value without a block size cannot be read.
  TQVTBLOBDescriptor d = Descriptor(acaZLIB, 1, 0, 0);
  d.NumBlocks = 1;
  e = Raised([&] { TQVTCompressedBLOBStream s(&under, d, false, false); });
  EXPECT_EQ(e.NativeError(), 10092);
  EXPECT_EQ(e.Message(), "Invalid stream size = 0. Should be = 524288");
  // An empty stored value takes the default.
  d.NumBlocks = 0;
  TQVTCompressedBLOBStream empty(&under, d, false, false);
  EXPECT_EQ(empty.BLOBDescriptor().BlockSize, 524288);
  EXPECT_EQ(empty.GetSize(), 0);
}

TEST(CompressedBLOBStreamTest, CompressionFailureKeepsTheValue) {
  // bzip2 refuses mode 0: nothing is written and the value stays as it was.
  TQVTMemoryStream under;
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaBZIP, 0, 1000), true, false);
  EQVTException e = Raised([&] { blob.Write("hello", 5); });
  EXPECT_EQ(e.NativeError(), 10085);
  EXPECT_EQ(e.Message(),
            "Compress buffer failed. CompAlg = 2, CompMode = 0, InSize = 5, OutSize = 0");
  // Size, count and underlying stream are all unchanged, so compression has to succeed before
  // anything is written or recorded.
  EXPECT_EQ(blob.GetSize(), 0);
  EXPECT_EQ(under.GetSize(), 0);
  EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 0);
}

TEST(CompressedBLOBStreamTest, UnderlyingWriteFailures) {
  struct Case {
    const char* name;
    // Counted against the 20-byte header: 5 stops inside it, while 23 and 22 let it through and
    // stop 3 and 2 bytes into the data.
    int64_t budget;  // bytes the underlying stream accepts after the first 2500
    bool truncate;   // fail while cutting to 1500 instead of appending
    int32_t code;
    int64_t sizeAfter;
  } cases[] = {
      {"header of a new block", 5, false, 10100, 3000},
      {"data of a new block", 23, false, 10101, 3000},
      {"header of the rewritten block", 5, true, 10095, 1000},
      {"data of the rewritten block", 22, true, 10096, 1000},
  };
  const std::vector<uint8_t> data = Pattern(2500, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyStream under;
    TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0, 1000), true, false);
    WriteAll(blob, data);
    if (!c.truncate) {
      // Fill the last block (500 -> 1000 bytes) and start a new one.
      const std::vector<uint8_t> more = Pattern(1500, 7);
      // This goes through before the budget is set and brings the value to 3000, a block boundary.
      // The failing write therefore only adds new blocks and does not touch existing ones.
      WriteAll(blob, std::vector<uint8_t>(500, 1));
      under.WriteBudget = c.budget;
      EQVTException e = Raised([&] { blob.Write(more.data(), 1500); });
      EXPECT_EQ(e.NativeError(), c.code) << e.what();
      // The torn block is not counted: size and content stay at the last complete state, even
      // though some of its bytes reached the underlying stream.
      EXPECT_EQ(blob.GetSize(), c.sizeAfter);
      std::vector<uint8_t> expected = data;
      expected.insert(expected.end(), 500, 1);
      EXPECT_TRUE(ReadAll(blob) == expected);
    } else {
      under.WriteBudget = c.budget;
      // 1500 falls inside the second block, which is dropped with the third before its first 500
      // bytes are stored again. When that write fails, the value ends at 1000 with one block and
      // not at its old size.
      EQVTException e = Raised([&] { blob.SetSize(1500); });
      EXPECT_EQ(e.NativeError(), c.code) << e.what();
      EXPECT_EQ(e.Message(), "Error writing to stream");
      EXPECT_EQ(blob.GetSize(), c.sizeAfter);
      EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 1);
      EXPECT_TRUE(ReadAll(blob) == std::vector<uint8_t>(data.begin(), data.begin() + 1000));
    }
  }

  // A stream that does not let itself be cut.
  FaultyStream under;
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0, 1000), true, false);
  WriteAll(blob, data);
  under.RefuseSetSize = true;
  // Where the underlying stream should end after cutting to one block. FaultyStream ignores the
  // cut without a word, so the error can only come from comparing its size afterwards.
  const int64_t secondHeader = blob.Headers().Position(1);
  EQVTException e = Raised([&] { blob.SetSize(1000); });
  EXPECT_EQ(e.NativeError(), 10093);
  EXPECT_EQ(e.Message(), "Invalid stream size = " + std::to_string(under.GetSize()) +
                             ". Should be = " + std::to_string(secondHeader));
}

// An underlying stream that cannot be moved where a block is read or
// written: the step's own error, and the value stays as it was (or, when a
// cut had begun, is left at its full blocks).
TEST(CompressedBLOBStreamTest, UnderlyingSeekFailures) {
  const std::vector<uint8_t> data = Pattern(2500, 6);  // blocks of 1000, 1000 and 500 bytes
  // Offset 20 refuses the block's data, offset 0 its header. Reading and appending leave all 2500
  // bytes in place; cutting to 1500 has already dropped the second and third blocks when the seek
  // fails, so 1000 remain.
  struct Case {
    const char* name;
    int64_t block;   // whose position is refused
    int64_t offset;  // from the block's header
    std::function<void(TQVTCompressedBLOBStream&)> action;
    int32_t code;
    int64_t sizeAfter;
  } cases[] = {
      {"reading a block's data", 1, 20,
       [](TQVTCompressedBLOBStream& b) {
         char out[10];
         b.Seek(1000, soBeginning);
         b.Read(out, 10);
       },
       10102, 2500},
      {"rewriting the partial last block", 2, 0,
       [](TQVTCompressedBLOBStream& b) {
         b.Seek(0, soEnd);
         b.Write("0123456789", 10);
       },
       10099, 2500},
      {"writing the block cut short", 1, 0, [](TQVTCompressedBLOBStream& b) { b.SetSize(1500); },
       10094, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyStream under;
    TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0, 1000), true, false);
    WriteAll(blob, data);
    // Worked out once the value is written, since compressed sizes decide where the blocks lie.
    const int64_t refused = blob.Headers().Position(c.block) + c.offset;
    under.RefuseSeekTo = refused;
    EQVTException e = Raised([&] { c.action(blob); });
    EXPECT_EQ(e.NativeError(), c.code) << e.what();
    // rfind with start 0 tests for a prefix. Only the target is compared, because the position and
    // size that follow differ from case to case.
    EXPECT_EQ(
        e.Message().rfind("Cannot set stream position to " + std::to_string(refused) + ".", 0), 0u)
        << e.Message();
    // Lifted before the value is read back, or that read would meet the same refusal.
    under.RefuseSeekTo = -1;
    EXPECT_EQ(blob.GetSize(), c.sizeAfter);
    EXPECT_EQ(blob.BLOBDescriptor().UncompressedSize, c.sizeAfter);
    EXPECT_TRUE(ReadAll(blob) == std::vector<uint8_t>(data.begin(), data.begin() + c.sizeAfter));
  }

  // The uncompressed window: a refused move, and zero bytes of a gap that
  // cannot be written.
  FaultyStream under;
  under.Data.assign(4, 0x11);
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaNone, 0, 0, 4), true, false);
  WriteAll(blob, std::vector<uint8_t>(6, 0x22));
  // Position 2 of the value is position 6 of the underlying stream, as the window starts at 4. The
  // -1 in the text below is FaultyStream's answer to the refused seek.
  under.RefuseSeekTo = 6;
  char out[4];
  blob.Seek(2, soBeginning);
  EQVTException e = Raised([&] { blob.Read(out, 4); });
  EXPECT_EQ(e.NativeError(), 10079);
  EXPECT_EQ(e.Message(), "Cannot set stream position to 6. Position = -1, Size = 10");
  under.RefuseSeekTo = -1;
  under.WriteBudget = 0;
  // The value ends at 6, which is 10 in the underlying stream, and both calls below have to bridge
  // 6 to 20 with 14 zeros. They share that step, so code and text are the same.
  const std::string noZeros =
      "Cannot write to stream. Position = 10, Stream size = 10, Block size = 14, Bytes Write = 0";
  blob.Seek(20, soBeginning);
  e = Raised([&] { blob.Write("x", 1); });
  EXPECT_EQ(e.NativeError(), 10097);
  EXPECT_EQ(e.Message(), noZeros);
  e = Raised([&] { blob.SetSize(20); });
  EXPECT_EQ(e.NativeError(), 10097);
  EXPECT_EQ(e.Message(), noZeros);
  // Neither failed call may leave a trace in the value or in the underlying stream.
  EXPECT_EQ(blob.GetSize(), 6);
  EXPECT_EQ(under.GetSize(), 10);
}

TEST(CompressedBLOBStreamTest, OverASpillingTemporaryStream) {
  // The engine keeps BLOB images in temporary streams, which move to a file
  // while the value grows.
  TQVTTemporaryStream under;
  // The pattern carries about four random bits per byte, so 400000 bytes cannot shrink below
  // roughly 200000, far above this limit. The move out of memory therefore happens in the middle
  // of the writing.
  under.SetMemoryLimit(64 * 1024);
  const std::vector<uint8_t> data = Pattern(400000, 12);
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaZLIB, 0), true, false);
  for (size_t at = 0; at < data.size(); at += 30000) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(30000, data.size() - at));
    ASSERT_EQ(blob.Write(data.data() + at, n), n);
  }
  EXPECT_FALSE(under.InMemory());
  EXPECT_EQ(blob.CompressedSize(), under.GetSize());
  EXPECT_TRUE(ReadAll(blob) == data);
  blob.SetSize(250000);
  EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 3);
  // The underlying stream ends with the data of the third block, so the cut reached it after it
  // had left memory as well.
  EXPECT_EQ(under.GetSize(),
            blob.Headers().Position(2) + 20 + blob.Headers().Header(2).CompressedSize);

  TQVTCompressedBLOBStream again(&under, blob.BLOBDescriptor(), false, false);
  EXPECT_TRUE(ReadAll(again) == std::vector<uint8_t>(data.begin(), data.begin() + 250000));
}

// --- acaNone: a window onto the underlying stream --------------------------------------

TEST(CompressedBLOBStreamTest, UncompressedWindow) {
  TQVTMemoryStream under;
  under.Write("0123456789", 10);
  // Six bytes already lie behind the start, but a newly created value is empty; they are
  // overwritten and do not count.
  TQVTCompressedBLOBStream blob(&under, Descriptor(acaNone, 0, 0, 4), true, false);
  EXPECT_EQ(blob.GetSize(), 0);
  EXPECT_EQ(blob.Write("abcdefgh", 8), 8);
  EXPECT_EQ(blob.GetSize(), 8);
  EXPECT_EQ(blob.CompressionRate(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(under.Buffer()), 12), "0123abcdefgh");

  char out[16] = {};
  blob.Seek(2, soBeginning);
  // Sixteen bytes are asked for, but only 8 - 2 = 6 lie between the position and the end of the
  // value.
  EXPECT_EQ(blob.Read(out, 16), 6);
  EXPECT_EQ(std::string(out, 6), "cdefgh");
  EXPECT_EQ(blob.GetPosition(), 8);
  // Overwriting inside the window is allowed.
  blob.Seek(1, soBeginning);
  EXPECT_EQ(blob.Write("XY", 2), 2);
  // A write past the end fills the gap with zeros.
  blob.Seek(10, soBeginning);
  EXPECT_EQ(blob.Write("Z", 1), 1);
  EXPECT_EQ(blob.GetSize(), 11);
  // The length is given explicitly because the text contains zero bytes, which would otherwise end
  // it. 4 bytes in front and 11 of the value make 15.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(under.Buffer()), 15),
            std::string("0123aXYdefgh\0\0Z", 15));
  blob.SetSize(3);
  EXPECT_EQ(under.GetSize(), 7);
  EXPECT_EQ(blob.GetPosition(), 3);
  // The value grows over places that held "def" before the cut; they must read as zeros and not
  // bring the old bytes back.
  blob.SetSize(6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(under.Buffer()), 10),
            std::string("0123aXY\0\0\0", 10));
  EXPECT_EQ(blob.BLOBDescriptor().UncompressedSize, 6);
  EXPECT_EQ(Raised([&] { blob.Seek(-7, soEnd); }).NativeError(), 10091);

  // Reopening checks that the stream holds the value.
  TQVTBLOBDescriptor d = blob.BLOBDescriptor();
  TQVTCompressedBLOBStream again(&under, d, false, false);
  EXPECT_EQ(again.GetSize(), 6);
  // One byte more than is stored: 4 + 7 = 11 against a stream of 10. Repair then cuts the value to
  // the 6 bytes that are there.
  d.UncompressedSize = 7;
  EQVTException e = Raised([&] { TQVTCompressedBLOBStream s(&under, d, false, false); });
  EXPECT_EQ(e.NativeError(), 10081);
  EXPECT_EQ(e.Message(), "Stream size = 10 too small. Should be at least = 11");
  TQVTCompressedBLOBStream repaired(&under, d, false, true);
  EXPECT_EQ(repaired.GetSize(), 6);
}

}  // namespace
}  // namespace qvt
