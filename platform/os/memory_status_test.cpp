/*
 * Tests the free memory calculation in three ways: the meminfo parser on literal strings, the
 * whole calculation on a made-up tree of files, and one run against the real machine. The fixture
 * points every source into its own directory and turns sysinfo off, so its results depend only on
 * the files a test writes. The memory cap is process-wide, so each test that changes it puts the
 * old value back.
 */
#include "platform/os/memory_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/settings.h"
#include "platform/os/temp_file.h"

namespace qvt {
namespace {

TEST(MemoryStatus, ParsesMemAvailable) {
  struct Case {
    const char* Text;
    int64_t Bytes;
  } cases[] = {
      {"MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    2048 kB\n", 2048 * 1024},
      {"MemAvailable:0 kB\n", 0},
      {"MemTotal: 5 kB\n", -1},
      {"MemAvailable: kB\n", -1},
      {"MemAvailable: 99999999999999999999999 kB\n", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMemAvailable(c.Text), c.Bytes) << c.Text;
}

// A fake /proc and cgroup tree.
class MemoryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TemporaryDirectory() + "/QVTmemXXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    Root = buffer.data();
    Sources.MemInfoPath = Root + "/meminfo";
    Sources.SelfCgroupPath = Root + "/self_cgroup";
    Sources.CgroupRoot = Root + "/cgroup";
    Sources.UseSysinfo = false;
    SavedMax = Settings().MaxMemorySize;
  }
  void TearDown() override {
    Settings().MaxMemorySize = SavedMax;
    // With an error code argument remove_all reports a failure instead of throwing, so cleanup
    // cannot end the test run.
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  void Put(const std::string& relative, const std::string& text) {
    std::filesystem::path path = Root + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the code under test reads it. A second Put replaces the old content.
    std::ofstream(path) << text;
  }

  std::string Root;
  TQVTMemorySources Sources;
  int64_t SavedMax = 0;
};

TEST_F(MemoryTreeTest, ControlGroupV2LimitsOfTheGroupAndItsAncestors) {
  Put("meminfo", "MemAvailable: 1000000 kB\n");  // about 1 GB
  Put("self_cgroup", "0::/app/worker\n");
  Put("cgroup/app/worker/memory.max", "max\n");
  Put("cgroup/app/worker/memory.current", "5000\n");
  // The worker group has no limit, so its parent decides: 300000 - 100000 = 200000. The root
  // directory has no such files and adds no bound.
  Put("cgroup/app/memory.max", "300000\n");
  Put("cgroup/app/memory.current", "100000\n");
  EXPECT_EQ(ControlGroupHeadroom(Sources), 200000);
  EXPECT_EQ(GetFreeMemorySize(Sources), 200000);
  // A group over its limit leaves no room, never a negative one.
  Put("cgroup/app/worker/memory.max", "4000\n");
  EXPECT_EQ(GetFreeMemorySize(Sources), 0);
}

TEST_F(MemoryTreeTest, ControlGroupV1MemoryController) {
  Put("meminfo", "MemAvailable: 1000 kB\n");
  // The cpu line names no memory controller and is passed over; only the second line leads to a
  // lookup.
  Put("self_cgroup", "4:cpu,cpuacct:/x\n3:memory:/job\n");
  Put("cgroup/memory/job/memory.limit_in_bytes", "800000\n");
  Put("cgroup/memory/job/memory.usage_in_bytes", "600000\n");
  Put("cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");  // "no limit"
  Put("cgroup/memory/memory.usage_in_bytes", "1\n");
  // The job group leaves 800000 - 600000 = 200000. The root's huge limit is above half of the
  // int64_t maximum and is ignored.
  EXPECT_EQ(ControlGroupHeadroom(Sources), 200000);
  EXPECT_EQ(GetFreeMemorySize(Sources), 200000);
}

TEST_F(MemoryTreeTest, WithoutLimitsTheSystemFigureStandsUnlessCapped) {
  Put("meminfo", "MemAvailable: 1000 kB\n");
  Put("self_cgroup", "0::/\n");
  Put("cgroup/memory.max", "max\n");
  Put("cgroup/memory.current", "77\n");
  EXPECT_EQ(ControlGroupHeadroom(Sources), -1);
  // 1000 kB times 1024 is 1024000 bytes, unchanged because no group sets a limit.
  EXPECT_EQ(GetFreeMemorySize(Sources), 1024000);
  Settings().MaxMemorySize = 4096;
  EXPECT_EQ(GetFreeMemorySize(Sources), 4096);
  Settings().MaxMemorySize = 0;
  Put("meminfo", "garbage");
  EXPECT_EQ(GetFreeMemorySize(Sources), 0);  // no figure at all: nothing to spend
}

TEST(MemoryStatus, TheMachineAnswersSomething) {
  int64_t saved = Settings().MaxMemorySize;
  Settings().MaxMemorySize = 0;
  EXPECT_GT(GetFreeMemorySize(), 0);
  // The machine may have less than the cap free, so the result is only bounded, not equal.
  Settings().MaxMemorySize = 12345;
  EXPECT_LE(GetFreeMemorySize(), 12345);
  Settings().MaxMemorySize = saved;
}

}  // namespace
}  // namespace qvt
