/*
 * Tests the block-wise copying that streams share, using memory streams as source and target. The
 * copies are checked for contents, for the positions both streams keep, for the progress they
 * report and for the code and text of each failure. A stream that cuts one chosen transfer short
 * provokes the read and write errors in both directions. Helpers fill a stream with known letters
 * and turn it back into text for comparison.
 */
#include "engine/core/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/memory_stream.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using ::qvt::testing::Raised;

std::string Text(TQVTMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Buffer()), static_cast<size_t>(s.GetSize()));
}

// The alphabet repeats after 26 letters, so Letters(30) ends in "abcd" and its last byte, at index
// 29, is 'd'.
std::string Letters(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Emptied first so that a shorter text leaves no old tail. The write goes through the virtual
// Write, so filling a ShortStream also raises its call counter.
void Fill(TQVTMemoryStream& s, const std::string& text) {
  s.SetSize(0);
  s.Write(text.data(), static_cast<int32_t>(text.size()));
}

// A memory stream that transfers at most Limit bytes in its call number
// FailAt (counting from 1) of Read or Write.
class ShortStream : public TQVTMemoryStream {
 public:
  int readFailAt = 0, writeFailAt = 0, limit = 0;
  int reads = 0, writes = 0;
  // Count is cut before the base call, so the position advances only by the bytes really moved and
  // the caller sees a short count, not an exception.
  int32_t Read(void* Buffer, int32_t Count) override {
    ++reads;
    if (reads == readFailAt && Count > limit) Count = limit;
    return TQVTMemoryStream::Read(Buffer, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    ++writes;
    if (writes == writeFailAt && Count > limit) Count = limit;
    return TQVTMemoryStream::Write(Buffer, Count);
  }
};

TEST(StreamTest, SaveToStreamCopiesInBlocksAndKeepsBothPositions) {
  // The sizes surround the block size of 7: 0 needs no block, 1, 6 and 7 need one, 8 needs two and
  // 50 needs eight.
  for (size_t size : {0u, 1u, 6u, 7u, 8u, 50u}) {
    SCOPED_TRACE(size);
    TQVTMemoryStream source, target;
    Fill(source, Letters(size));
    Fill(target, "HEAD----");
    source.SetPosition(size / 2);
    target.SetPosition(4);  // the copy lands here
    source.SetBlockSize(7);
    std::vector<double> progress;
    int64_t bufferBytes = -1;
    // Taken after both streams are filled, so their starting contents do not count towards
    // bufferBytes.
    const int64_t before = MemoryManager().TotalMemAllocated();
    source.SetOnProgress([&](TQVTStream* sender, double p) {
      EXPECT_EQ(sender, &source);
      progress.push_back(p);
      // Sampled once, at the first report inside the copy, while the buffer must still exist. A
      // copy of one block jumps from 0 to 100 and leaves the value at -1, which is why it is
      // checked only for several blocks.
      if (bufferBytes < 0 && p > 0 && p < 100)
        bufferBytes = MemoryManager().TotalMemAllocated() - before;
    });
    source.SaveToStream(&target);
    // The source stood at size / 2, yet its whole contents are expected in the target, so the copy
    // must start at the source's beginning and put the position back afterwards.
    EXPECT_EQ(source.GetPosition(), static_cast<int64_t>(size / 2));
    EXPECT_EQ(target.GetPosition(), 4);
    std::string expected = "HEAD" + Letters(size);
    // A copy shorter than the 4 dashes overwrites only some of them: size 1 leaves "HEADa---".
    if (expected.size() < 8) expected += std::string("----").substr(size);
    EXPECT_EQ(Text(target), expected);
    // 0, one report per block, then 100.
    const size_t blocks = (size + 6) / 7;
    ASSERT_EQ(progress.size(), blocks + 2);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
    if (blocks > 0) {
      // The first block moves 7 bytes, which is 14 percent of 50. For sizes below 7 the formula
      // passes 100, so the expectation is capped there.
      EXPECT_DOUBLE_EQ(progress[1], 700.0 / size > 100 ? 100 : 700.0 / size);
      EXPECT_DOUBLE_EQ(progress[blocks], 100);
    }
    // The copy buffer is a memory-manager block of BlockSize bytes.
    if (blocks > 1) {
      EXPECT_GE(bufferBytes, 7);
    }
  }
}

TEST(StreamTest, LoadFromStreamWithPositionReplacesTheContents) {
  struct Case {
    int64_t from, size;
    std::string expected;
  };
  const std::string source = Letters(30);
  // Covers the whole source, a middle part, the last byte, and empty ranges at the end and in the
  // middle.
  for (const Case& c : {Case{0, 30, source}, Case{5, 10, source.substr(5, 10)}, Case{29, 1, "d"},
                        Case{30, 0, ""}, Case{3, 0, ""}}) {
    SCOPED_TRACE(c.from * 100 + c.size);
    TQVTMemoryStream from, into;
    Fill(from, source);
    Fill(into, "old contents of the target");
    from.SetPosition(12);
    into.SetPosition(3);
    into.SetBlockSize(4);
    std::vector<double> progress;
    into.SetOnProgress([&](TQVTStream*, double p) { progress.push_back(p); });
    into.LoadFromStreamWithPosition(&from, c.from, c.size);
    EXPECT_EQ(Text(into), c.expected);
    EXPECT_EQ(from.GetPosition(), 12);
    // The target keeps position 3 even when the new contents are shorter than that, as with sizes
    // 0 and 1.
    EXPECT_EQ(into.GetPosition(), 3);
    // Rounds up to whole blocks of 4: 10 bytes take (10 + 3) / 4 = 3 blocks.
    const size_t blocks = static_cast<size_t>((c.size + 3) / 4);
    ASSERT_EQ(progress.size(), blocks + 2);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    // Each block reports the source's position against the source's size.
    if (blocks > 0) {
      // Loading 10 bytes from offset 5 ends at 15 of 30, so the last block reports 50 before the
      // closing 100.
      EXPECT_DOUBLE_EQ(progress[blocks], static_cast<double>(c.from + c.size) / 30 * 100);
    }
  }
  // LoadFromStream takes the whole source.
  TQVTMemoryStream from, into;
  Fill(from, source);
  // Fill left the source at its end, so a full copy shows that its position does not limit the
  // load.
  into.LoadFromStream(&from);
  EXPECT_EQ(Text(into), source);
}

TEST(StreamTest, ZeroBlockSizeIsRefused) {
  TQVTMemoryStream a, b;
  Fill(a, "abc");
  // A block size of -1 is refused too, with the same fixed text that names 0.
  for (int32_t blockSize : {0, -1}) {
    a.SetBlockSize(blockSize);
    auto save = Raised([&] { a.SaveToStream(&b); });
    ASSERT_TRUE(save);
    EXPECT_EQ(save->NativeError(), 10418);
    EXPECT_STREQ(save->what(), "Stream block size = 0 is not allowed - Native error: 10418");
    auto load = Raised([&] { a.LoadFromStream(&b); });
    ASSERT_TRUE(load);
    EXPECT_EQ(load->NativeError(), 10419);
    EXPECT_STREQ(load->what(), "Stream block size = 0 is not allowed - Native error: 10419");
  }
  // The refused load must come before any change to its target: b is empty, yet the contents of a
  // survive.
  EXPECT_EQ(Text(a), "abc");
  EXPECT_EQ(b.GetSize(), 0);
}

TEST(StreamTest, ShortTransfersRaiseTheirCodes) {
  struct Case {
    const char* name;
    bool save;       // SaveToStream from the short stream, else LoadFromStream into it
    bool shortRead;  // the short stream reads short, else writes short
    int32_t code;
    const char* text;
  };
  // In each case the first block of 7 passes whole and the second stops after 3 bytes. The read
  // messages give the position where that block began, 7, while the write messages give the
  // position after the partial write, 7 + 3 = 10.
  const Case cases[] = {
      {"save, short read", true, true, 10146,
       "Cannot read from stream. Position = 7, Stream size = 20, Block size = 7, Bytes Read = 3 - "
       "Native error: 10146"},
      {"save, short write", true, false, 10147,
       "Cannot write to stream. Position = 10, Stream size = 10, Block size = 7, Bytes Write = 3 - "
       "Native error: 10147"},
      {"load, short read", false, true, 10148,
       "Cannot read from stream. Position = 7, Stream size = 20, Block size = 7, Bytes Read = 3 - "
       "Native error: 10148"},
      {"load, short write", false, false, 10149,
       "Cannot write to stream. Position = 10, Stream size = 10, Block size = 7, Bytes Write = 3 - "
       "Native error: 10149"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortStream faulty;
    TQVTMemoryStream plain;
    faulty.limit = 3;
    // The bytes go from source to target: the short stream is the source when
    // it reads short, the target when it writes short.
    TQVTMemoryStream& source = c.shortRead ? faulty : plain;
    TQVTMemoryStream& target = c.shortRead ? plain : faulty;
    Fill(source, Letters(20));
    // Both copies move 20 bytes in blocks of 7 (a save in the blocks of the
    // stream saved, a load in those of the stream loaded); the second
    // transfer is short.
    (c.save ? source : target).SetBlockSize(7);
    // Fill may already have counted a write, so the counters restart here and call 2 is the second
    // block of the copy.
    faulty.reads = faulty.writes = 0;
    (c.shortRead ? faulty.readFailAt : faulty.writeFailAt) = 2;
    auto e = Raised([&] {
      if (c.save)
        source.SaveToStream(&target);
      else
        target.LoadFromStream(&source);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_STREQ(e->what(), c.text);
  }
}

TEST(StreamTest, LoadBeyondTheSourceIsAReadErrorAndKeepsTheTarget) {
  TQVTMemoryStream from, into;
  Fill(from, Letters(10));
  Fill(into, "kept");
  struct Case {
    int64_t from, size;
    const char* text;
  };
  // The bytes reported are those the source holds from the start position: 10 - 8 = 2, none for a
  // start of -1, and 10 - 2 = 8 for the negative size.
  for (Case c :
       {Case{8, 5,
             "Cannot read from stream. Position = 8, Stream size = 10, Block size = 5, Bytes Read "
             "= 2 - Native error: 10148"},
        Case{-1, 4,
             "Cannot read from stream. Position = -1, Stream size = 10, Block size = 4, Bytes Read "
             "= 0 - Native error: 10148"},
        Case{2, -4,
             "Cannot read from stream. Position = 2, Stream size = 10, Block size = -4, Bytes Read "
             "= 8 - Native error: 10148"}}) {
    SCOPED_TRACE(c.from);
    into.SetBlockSize(2);
    auto e = Raised([&] { into.LoadFromStreamWithPosition(&from, c.from, c.size); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), 10148);
    EXPECT_STREQ(e->what(), c.text);
    // The range has to be checked before the target is resized, or its old contents would be lost.
    EXPECT_EQ(Text(into), "kept");
  }
}

// The second Lock comes from the same thread, so a lock that is not reentrant would block here.
// The rest checks the state of a fresh stream: unmodified, with blocks of 102400 bytes.
TEST(StreamTest, LockIsReentrant) {
  TQVTMemoryStream s;
  s.Lock();
  s.Lock();
  s.Unlock();
  s.Unlock();
  EXPECT_FALSE(s.Modified());
  s.SetModified(true);
  EXPECT_TRUE(s.Modified());
  EXPECT_EQ(s.BlockSize(), 102400);
}

}  // namespace
}  // namespace qvt
