/*
 * Drives a temporary stream around its memory limit and checks where the bytes live, the size, the
 * position and the files on disk. The first tests use the default limit of 1048576 bytes, the
 * later ones limits of 16 and 8 bytes. A failing spill is provoked by changing the temporary
 * directory in the shared settings, which must be put back before the retry.
 */
#include "engine/core/temporary_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using ::qvt::testing::TempDir;

// Mixing in i >> 9 keeps the bytes from simply repeating every 256: index 0 gives 0, but index 512
// gives 512 ^ 1, stored as 1. A block copied to the wrong place is then likelier to show.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i ^ (i >> 9));
  return v;
}

// Reads from the start and then restores the position, so it can be called in the middle of a test
// without disturbing later position checks.
std::vector<uint8_t> ReadAll(TQVTStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  int64_t keep = s.GetPosition();
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  s.SetPosition(keep);
  return out;
}

TEST(TemporaryStreamTest, TheLimitItselfStaysInMemory) {
  TempDir dir(/*UseAsTempDirectory=*/true);
  TQVTTemporaryStream s;
  EXPECT_EQ(s.MemoryLimit(), 1048576);
  auto data = Pattern(1048576);
  ASSERT_EQ(s.Write(data.data(), 1048576), 1048576);
  EXPECT_TRUE(s.InMemory());
  EXPECT_NE(s.MemoryStream(), nullptr);
  EXPECT_EQ(s.FileStream(), nullptr);
  EXPECT_EQ(s.FileName(), "");
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(ReadAll(s), data);
}

TEST(TemporaryStreamTest, OneByteMoreSpillsToAFileKeepingPositionAndContents) {
  TempDir dir(/*UseAsTempDirectory=*/true);
  auto data = Pattern(1048576);
  // Declared outside the block so that the file's removal can be checked after the stream is
  // destroyed.
  std::string fileName;
  {
    TQVTTemporaryStream s;
    s.Write(data.data(), 1048576);
    // An overwrite of one byte at position 100: the size plus the count goes
    // over the limit, so the stream moves to a file first.
    s.SetPosition(100);
    const uint8_t x = 0xA5;
    ASSERT_EQ(s.Write(&x, 1), 1);
    // The expected bytes get the same overwrite, so the comparison covers both the spilled
    // contents and the new byte.
    data[100] = x;
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.MemoryStream(), nullptr);
    ASSERT_NE(s.FileStream(), nullptr);
    fileName = s.FileName();
    EXPECT_EQ(fileName.rfind(dir.Path() + "/QVT", 0), 0u) << fileName;
    EXPECT_TRUE(TempDir::Exists(fileName));
    EXPECT_EQ(dir.Files().size(), 1u);
    EXPECT_EQ(s.GetPosition(), 101);
    EXPECT_EQ(s.GetSize(), 1048576);
    EXPECT_EQ(ReadAll(s), data);
    // Appending goes on in the file.
    s.Seek(0, soEnd);
    s.Write("end", 3);
    EXPECT_EQ(s.GetSize(), 1048579);
  }
  EXPECT_FALSE(TempDir::Exists(fileName));
  EXPECT_TRUE(dir.Files().empty());
}

TEST(TemporaryStreamTest, AppendPastTheLimitSpills) {
  TempDir dir(/*UseAsTempDirectory=*/true);
  TQVTTemporaryStream s;
  auto data = Pattern(1048577);
  s.Write(data.data(), 1048576);
  EXPECT_TRUE(s.InMemory());
  // Here the byte really is appended: 1048576 + 1 passes the limit.
  s.Write(data.data() + 1048576, 1);
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.GetPosition(), 1048577);
  EXPECT_EQ(ReadAll(s), data);
}

TEST(TemporaryStreamTest, SmallLimitCases) {
  TempDir dir(/*UseAsTempDirectory=*/true);
  struct Case {
    const char* name;
    bool disable;
    std::function<void(TQVTTemporaryStream&)> act;
    bool inMemory;
    int64_t size, position;
  };
  const Case cases[] = {
      {"write up to the limit", false,
       [](TQVTTemporaryStream& s) { s.Write("0123456789abcdef", 16); }, true, 16, 16},
      {"write past the limit", false,
       [](TQVTTemporaryStream& s) { s.Write("0123456789abcdefg", 17); }, false, 17, 17},
      {"seek past the end, then write", false,
       [](TQVTTemporaryStream& s) {
         // The stream is still empty but stands at 20, so the write would reach 21, over 16. The
         // spill must carry position 20 into the file for the byte to land there.
         s.Seek(20, soBeginning);
         s.Write("x", 1);
       },
       false, 21, 21},
      {"size beyond the limit", false,
       [](TQVTTemporaryStream& s) {
         s.Write("abc", 3);
         // The size change spills but leaves the position at 3, behind the three bytes written.
         s.SetSize(40);
       },
       false, 40, 3},
      {"temporary files disabled", true,
       [](TQVTTemporaryStream& s) {
         // 100 bytes are far over the limit of 16, yet the stream stays in memory because its
         // files are disabled.
         for (int i = 0; i < 10; ++i) s.Write("0123456789", 10);
         s.SetSize(500);
       },
       true, 500, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The stream lives only in this inner block, so the directory must be empty again after it.
      TQVTTemporaryStream s(c.disable);
      s.SetMemoryLimit(16);
      c.act(s);
      EXPECT_EQ(s.InMemory(), c.inMemory);
      EXPECT_EQ(s.GetSize(), c.size);
      EXPECT_EQ(s.GetPosition(), c.position);
      EXPECT_EQ(dir.Files().size(), c.inMemory ? 0u : 1u);
    }
    EXPECT_TRUE(dir.Files().empty());
  }
}

TEST(TemporaryStreamTest, AFailedSpillLosesNothing) {
  TempDir dir(/*UseAsTempDirectory=*/true);
  TQVTTemporaryStream s;
  s.SetMemoryLimit(8);
  s.Write("12345678", 8);
  // The next write needs a file in a directory that is not there, so the spill fails before the
  // byte is written.
  Settings().TempDirectory = dir.File("missing");
  try {
    s.Write("9", 1);
    FAIL() << "the spill did not fail";
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 10104);
  }
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.GetSize(), 8);
  EXPECT_EQ(s.GetPosition(), 8);
  auto all = ReadAll(s);
  EXPECT_EQ(std::string(all.begin(), all.end()), "12345678");
  Settings().TempDirectory = dir.Path();
  // The same stream must still be able to spill once the directory is usable again.
  s.Write("9", 1);
  EXPECT_FALSE(s.InMemory());
  all = ReadAll(s);
  EXPECT_EQ(std::string(all.begin(), all.end()), "123456789");
}

}  // namespace
}  // namespace qvt
