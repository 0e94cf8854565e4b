/*
 * Drives TQVTFileStream, and the file calls of TQVTMemoryStream, against real files in a TempDir
 * that each test creates for itself. Calls expected to raise run in a lambda passed to Raised,
 * which yields the native error and message to compare. Inner braces are part of the tests: they
 * close one handle before the next opens, since share modes and temporary-file removal depend on
 * when a stream is destroyed.
 */
#include "engine/core/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "platform/os/file_faults.h"
#include "testing/raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using ::qvt::testing::Raised;
using ::qvt::testing::TempDir;

// Uses std::ifstream, not the stream under test, so the check is independent. A file that cannot
// be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileStreamTest, CreateWriteReadAndReopen) {
  TempDir dir;
  const std::string name = dir.File("data.bin");
  // 28 bytes, against the 11 written below: had fmCreate kept them, the size check and the final
  // text would show the leftover tail.
  WriteFile(name, "old contents that are longer");
  {
    TQVTFileStream f(name, TQVTFileStream::fmCreate);  // truncates
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.FileName(), name);
    EXPECT_EQ(f.Mode(), TQVTFileStream::fmCreate);
    EXPECT_FALSE(f.IsTemporary());
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_EQ(f.GetSize(), 11);
    // The end is 11, so -5 lands on 6. The next read asks for 8 bytes and gets the 5 that remain;
    // the one after returns 0 at the end.
    EXPECT_EQ(f.Seek(-5, soEnd), 6);
    char out[8] = {};
    EXPECT_EQ(f.Read(out, 8), 5);
    EXPECT_EQ(std::string(out, 5), "world");
    EXPECT_EQ(f.Read(out, 8), 0);
    // A negative target is refused and the position stays.
    EXPECT_EQ(f.Seek(-1, soBeginning), 11);
    EXPECT_EQ(f.Seek(3, soBeginning), 3);
    EXPECT_EQ(f.Seek(2, soCurrent), 5);
  }
  EXPECT_EQ(ReadFile(name), "hello world");
  {
    TQVTFileStream f(name, TQVTFileStream::fmOpenRead | TQVTFileStream::fmShareDenyWrite);
    char out[11];
    EXPECT_EQ(f.Read(out, 11), 11);
    EXPECT_EQ(f.Write("x", 1), 0);  // read-only: the failure reads as 0 bytes
  }
  {
    TQVTFileStream f(name, TQVTFileStream::fmOpenWrite);
    EXPECT_EQ(f.Write("J", 1), 1);
    char out[1];
    EXPECT_EQ(f.Read(out, 1), 0);  // write-only
  }
  {
    TQVTFileStream f(name, TQVTFileStream::fmOpenReadWrite);
    // Without this seek "!" would replace the "J" just written instead of extending the file to 12
    // bytes.
    f.Seek(0, soEnd);
    EXPECT_EQ(f.Write("!", 1), 1);
  }
  EXPECT_EQ(ReadFile(name), "Jello world!");
}

TEST(FileStreamTest, SeekFollowsItsOriginAndRefusesWhatLeadsNowhere) {
  TempDir dir;
  TQVTFileStream f(dir.File("seek.bin"), TQVTFileStream::fmCreate);
  f.Write("0123456789", 10);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Each case starts at position 4 in a 10-byte file. From the end, 5 gives 15, which is past the
  // end but allowed; from the current position -4 gives 0, while -5 would give -1 and is refused.
  // Adding the largest int64_t to 4 or 10 would overflow, so it must be refused, not wrapped.
  struct Case {
    int64_t offset;
    int origin;
    int64_t expected;  // 4 (where each case starts): refused
  } cases[] = {
      {3, soBeginning, 3},  {3, soCurrent, 7},    {-2, soEnd, 8},          {5, soEnd, 15},
      {-4, soCurrent, 0},   {-1, soBeginning, 4}, {-5, soCurrent, 4},      {-11, soEnd, 4},
      {kMax, soCurrent, 4}, {kMax, soEnd, 4},     {2, 7 /* unknown */, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
    f.SetPosition(4);
    EXPECT_EQ(f.Seek(c.offset, static_cast<TSeekOrigin>(c.origin)), c.expected);
    EXPECT_EQ(f.GetPosition(), c.expected);
  }
  // A position past the end is kept; a write there grows the file.
  f.Seek(12, soBeginning);
  // One byte at offset 12 makes the size 13. The loop's seek to 15 did not grow the file, or the
  // size would be larger.
  EXPECT_EQ(f.Write("x", 1), 1);
  EXPECT_EQ(f.GetSize(), 13);
}

TEST(FileStreamTest, SetSizeCutsOrExtendsAndClampsThePosition) {
  TempDir dir;
  // fmShareDenyNone lets the reader below open the same file while this stream is still open.
  TQVTFileStream f(dir.File("s.bin"), TQVTFileStream::fmCreate | TQVTFileStream::fmShareDenyNone);
  f.Write("0123456789", 10);
  f.SetPosition(8);
  f.SetSize(5);
  EXPECT_EQ(f.GetSize(), 5);
  EXPECT_EQ(f.GetPosition(), 5);
  f.SetPosition(2);
  f.SetSize(20);
  EXPECT_EQ(f.GetSize(), 20);
  EXPECT_EQ(f.GetPosition(), 2);
  // A negative size has its own code, 10610. A resize that the system refuses, as on the read-only
  // stream below, raises 10611 with the system's error text.
  auto e = Raised([&] { f.SetSize(-3); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->NativeError(), 10610);
  EXPECT_EQ(f.GetSize(), 20);

  TQVTFileStream reader(dir.File("s.bin"),
                        TQVTFileStream::fmOpenRead | TQVTFileStream::fmShareDenyNone);
  auto ro = Raised([&] { reader.SetSize(1); });
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->NativeError(), 10611);
  EXPECT_EQ(std::string(ro->what()),
            "Cannot set file size. FileName = " + dir.File("s.bin") +
                ", Size = 1, Error = Invalid argument - Native error: 10611");
}

TEST(FileStreamTest, OpenAndCreateFailuresRaiseTheirCodes) {
  TempDir dir;
  const std::string missing = dir.File("missing.bin");
  const std::string target = dir.File("target.bin");
  WriteFile(target, "keep me");
  // Creating through this link would empty the target if the link were followed, hence the check
  // after the loop.
  ASSERT_EQ(::symlink(target.c_str(), dir.File("link.bin").c_str()), 0);
  struct Case {
    const char* name;
    std::string file;
    uint16_t mode;
    int32_t code;
    std::string text;
  };
  // A refused open reports 10105 with the mode in decimal, a refused create 10104 without it. Mode
  // 3 fails although the target exists, so the access value itself is rejected.
  const Case cases[] = {
      {"open missing", missing, TQVTFileStream::fmOpenRead, 10105,
       "Cannot open file. FileName = " + missing + ", Mode = 0 - Native error: 10105"},
      {"bad access", target, 0x0003, 10105,
       "Cannot open file. FileName = " + target + ", Mode = 3 - Native error: 10105"},
      {"create in missing dir", dir.File("no/dir.bin"), TQVTFileStream::fmCreate, 10104,
       "Cannot create file. FileName = " + dir.File("no/dir.bin") + " - Native error: 10104"},
      {"create through a link", dir.File("link.bin"), TQVTFileStream::fmCreate, 10104,
       "Cannot create file. FileName = " + dir.File("link.bin") + " - Native error: 10104"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Raised([&] { TQVTFileStream f(c.file, c.mode); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_EQ(std::string(e->what()), c.text);
  }
  EXPECT_EQ(ReadFile(target), "keep me");  // the link did not truncate it
}

TEST(FileStreamTest, TemporaryFilesAreRemovedWhenDestroyed) {
  TempDir dir(/*UseAsTempDirectory=*/true);
  std::string name;
  {
    auto f = TQVTFileStream::CreateTemporary();
    name = f->FileName();
    EXPECT_TRUE(f->IsTemporary());
    // With a start of 0, rfind can match only at the front, so this tests that the path begins
    // with the directory and "/QVT".
    EXPECT_EQ(name.rfind(dir.Path() + "/QVT", 0), 0u) << name;
    EXPECT_TRUE(TempDir::Exists(name));
    struct stat st;
    ASSERT_EQ(::fstat(f->Handle(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(f->Write("abc", 3), 3);
    f->SetPosition(0);
    char out[3];
    EXPECT_EQ(f->Read(out, 3), 3);
  }
  EXPECT_FALSE(TempDir::Exists(name));
  {
    TQVTFileStream named(dir.File("named.tmp"), TQVTFileStream::fmCreate, /*IsTemporary=*/true);
    struct stat st;
    ASSERT_EQ(::fstat(named.Handle(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(TempDir::Exists(dir.File("named.tmp")));
  }
  EXPECT_FALSE(TempDir::Exists(dir.File("named.tmp")));
  EXPECT_TRUE(dir.Files().empty());

  Settings().TempDirectory = dir.File("missing");
  auto e = Raised([] { TQVTFileStream::CreateTemporary(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->NativeError(), 10104);
}

TEST(FileStreamTest, ShareModesHoldAgainstOtherHandles) {
  TempDir dir;
  const std::string name = dir.File("shared.bin");
  WriteFile(name, "shared contents");
  using F = TQVTFileStream;
  // Both handles belong to one process, so share modes must hold between handles, not merely
  // between processes. Compatibility works in both directions: the newcomer's access must be
  // allowed by the first handle, and what the newcomer denies must not already be in use. A
  // deny-write reader therefore fails after a deny-none writer.
  struct Case {
    const char* name;
    uint16_t first;
    uint16_t second;
    bool secondOpens;
  };
  const Case cases[] = {
      {"two deny-write readers", F::fmOpenRead | F::fmShareDenyWrite,
       F::fmOpenRead | F::fmShareDenyWrite, true},
      {"writer after a deny-write reader", F::fmOpenRead | F::fmShareDenyWrite,
       F::fmOpenReadWrite | F::fmShareDenyNone, false},
      {"reader after a deny-none writer", F::fmOpenReadWrite | F::fmShareDenyNone,
       F::fmOpenRead | F::fmShareDenyNone, true},
      {"deny-write reader after a writer", F::fmOpenReadWrite | F::fmShareDenyNone,
       F::fmOpenRead | F::fmShareDenyWrite, false},
      {"anything after an exclusive open", F::fmOpenRead | F::fmShareExclusive,
       F::fmOpenRead | F::fmShareDenyNone, false},
      {"compatibility mode allows no other handle", F::fmOpenRead,
       F::fmOpenRead | F::fmShareDenyNone, false},
      {"exclusive after a deny-none reader", F::fmOpenRead | F::fmShareDenyNone,
       F::fmOpenRead | F::fmShareExclusive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives until the end of the loop body, so the second open meets it and the next case does
    // not.
    TQVTFileStream first(name, c.first);
    auto e = Raised([&] { TQVTFileStream second(name, c.second); });
    EXPECT_EQ(!e.has_value(), c.secondOpens);
    if (e) {
      EXPECT_EQ(e->NativeError(), 10105);
      EXPECT_EQ(std::string(e->what()), "Cannot open file. FileName = " + name + ", Mode = " +
                                            std::to_string(c.second) + " - Native error: 10105");
    }
  }
  {
    // Creating over a file another handle has open fails and cuts nothing.
    TQVTFileStream reader(name, F::fmOpenRead | F::fmShareDenyNone);
    auto create = Raised([&] { TQVTFileStream again(name, F::fmCreate); });
    ASSERT_TRUE(create);
    EXPECT_EQ(create->NativeError(), 10104);
    TQVTMemoryStream target;
    auto load = Raised([&] { target.LoadFromFile(name); });
    EXPECT_FALSE(load.has_value());  // a deny-write reader may join a deny-none reader
  }
  {
    // LoadFromFile opens the file by name, so share modes bind it too, and it gets the open error
    // while this owner lives.
    TQVTFileStream owner(name, F::fmOpenReadWrite | F::fmShareExclusive);
    TQVTMemoryStream target;
    auto load = Raised([&] { target.LoadFromFile(name); });
    ASSERT_TRUE(load);
    EXPECT_EQ(load->NativeError(), 10105);
  }
  EXPECT_EQ(ReadFile(name), "shared contents");
  // No other handle is open by now, so the refusal comes from the mode value and not from a
  // sharing conflict.
  auto bad = Raised([&] { TQVTFileStream f(name, F::fmOpenRead | 0x0050); });
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->NativeError(), 10105);
}

TEST(FileStreamTest, FailingFileOperationsReachTheCaller) {
  TempDir dir;
  const std::string name = dir.File("faulty.bin");
  TQVTMemoryStream source;
  const std::string text(300, 'q');
  source.Write(text.data(), 300);
  // 300 bytes in blocks of 100 need three writes. Failing the second leaves one whole block on
  // disk, hence position 100, size 100 and 0 bytes written in the message.
  source.SetBlockSize(100);
  {
    // The second block's write fails: SaveToFile reports the short write.
    TQVTFileFaults faults(name);
    faults.Fail(TQVTFileOp::foWrite, 2, ENOSPC);
    auto e = Raised([&] { source.SaveToFile(name); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), 10147);
    EXPECT_STREQ(e->what(),
                 "Cannot write to stream. Position = 100, Stream size = 100, Block size = 100, "
                 "Bytes Write = 0 - Native error: 10147");
  }
  {
    TQVTFileStream f(name, TQVTFileStream::fmOpenReadWrite);
    TQVTFileFaults faults(name);
    faults.Fail(TQVTFileOp::foSetSize, 1, ENOSPC);
    auto e = Raised([&] { f.SetSize(5000); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), 10611);
    EXPECT_EQ(std::string(e->what()), "Cannot set file size. FileName = " + name +
                                          ", Size = 5000, Error = No space left on device - "
                                          "Native error: 10611");
    // The failed save above left these 100 bytes; the failed resize must not change them.
    EXPECT_EQ(f.GetSize(), 100);
    // Short system transfers are completed by the file layer.
    faults.Clear(TQVTFileOp::foSetSize).LimitTransfer(7);
    // At no more than 7 bytes per system transfer, 100 bytes take at least 15 transfers, yet one
    // Read must return them all.
    f.SetPosition(0);
    char out[100];
    EXPECT_EQ(f.Read(out, 100), 100);
  }
}

TEST(FileStreamTest, SaveToFileAndLoadFromFile) {
  TempDir dir;
  TQVTMemoryStream source;
  std::vector<uint8_t> data(250000);
  // The i / 256 term keeps the pattern from repeating every 256 bytes: index 0 holds 0, index 256
  // holds 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 256);
  source.Write(data.data(), static_cast<int32_t>(data.size()));
  // Starting away from 0 shows that SaveToFile writes the whole stream, not just the rest, and
  // puts the position back.
  source.SetPosition(17);
  source.SaveToFile(dir.File("out.bin"));
  EXPECT_EQ(source.GetPosition(), 17);
  std::string onDisk = ReadFile(dir.File("out.bin"));
  ASSERT_EQ(onDisk.size(), data.size());
  EXPECT_EQ(0, std::memcmp(onDisk.data(), data.data(), data.size()));

  TQVTMemoryStream loaded;
  loaded.Write("stale", 5);
  loaded.LoadFromFile(dir.File("out.bin"));
  ASSERT_EQ(loaded.GetSize(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(0, std::memcmp(loaded.Buffer(), data.data(), data.size()));

  auto e = Raised([&] { loaded.LoadFromFile(dir.File("none.bin")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->NativeError(), 10105);
  EXPECT_EQ(loaded.GetSize(), static_cast<int64_t>(data.size()));  // nothing lost
}

}  // namespace
}  // namespace qvt
