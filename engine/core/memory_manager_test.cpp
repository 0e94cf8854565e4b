/*
 * Runs the memory manager on real allocations and reads the raw bytes around each block, so the
 * layout itself is under test: size and head guard before the pointer, tail guard after the last
 * byte. Calls expected to fail run inside Raised, which hands the exception back for checks on its
 * code and text. Except for the last test, which measures differences on the shared manager, each
 * test builds its own, so totals can be compared with exact numbers.
 */
#include "engine/core/memory_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/exception.h"
#include "platform/os/settings.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using ::qvt::testing::Raised;

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

TEST(MemoryManagerTest, BlocksAreAlignedAndCarryTheirPrefix) {
  TQVTMemoryManager mm;
  // The sizes lie on both sides of the 16-byte alignment (13, 16, 17), and 65537 is 0x00010001,
  // the one size here with a nonzero third byte.
  for (int64_t size : {1, 2, 7, 13, 16, 17, 100, 4096, 65537}) {
    SCOPED_TRACE(size);
    void* p = mm.GetMem(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), size);
    const uint8_t* b = Bytes(p);
    // p-9: size, signed 32-bit little-endian; p-5: method 0; p-4: head guard.
    const uint8_t expectedPrefix[9] = {static_cast<uint8_t>(size),
                                       static_cast<uint8_t>(size >> 8),
                                       static_cast<uint8_t>(size >> 16),
                                       0,
                                       0,
                                       0xAC,
                                       0xCC,
                                       0xCA,
                                       0xAC};
    EXPECT_EQ(std::memcmp(b - 9, expectedPrefix, 9), 0);
    // p-13: high half of the size, zero for blocks below 4 GiB.
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b - 13, zero, 4), 0);
    const uint8_t tail[4] = {0xCE, 0xAC, 0xCE, 0xAC};
    // The tail guard follows the last requested byte with no padding, so at size 13 it occupies
    // p+13 to p+16.
    EXPECT_EQ(std::memcmp(b + size, tail, 4), 0);
    std::memset(p, 0x5A, static_cast<size_t>(size));  // the whole block is usable
    mm.FreeAndNillMem(p);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, TotalsFollowEveryOperation) {
  TQVTMemoryManager mm;
  void* a = mm.GetMem(100);
  void* b = mm.AllocMem(50);
  EXPECT_EQ(mm.TotalMemAllocated(), 150);
  mm.ReallocMem(a, 300);
  EXPECT_EQ(mm.TotalMemAllocated(), 350);
  mm.ReallocMem(a, 10);
  EXPECT_EQ(mm.TotalMemAllocated(), 60);
  mm.FreeMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 10);
  mm.FreeAndNillMem(a);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  // Null pointers are accepted where the engine frees or grows empty buffers.
  void* none = nullptr;
  mm.FreeAndNillMem(none);
  mm.FreeMem(nullptr);
  // With no old block the whole new one counts as tail, so all 8 bytes must come back zero.
  mm.ReallocMemAndClearTail(none, 8);
  EXPECT_EQ(mm.GetMemoryBufferSize(none), 8);
  EXPECT_EQ(std::memcmp(none, "\0\0\0\0\0\0\0\0", 8), 0);
  mm.FreeAndNillMem(none);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, AllocMemZeroes) {
  TQVTMemoryManager mm;
  for (int64_t size : {1, 33, 5000}) {
    void* p = mm.AllocMem(size);
    std::vector<uint8_t> zero(static_cast<size_t>(size), 0);
    EXPECT_EQ(std::memcmp(p, zero.data(), zero.size()), 0);
    mm.FreeMem(p);
  }
}

TEST(MemoryManagerTest, ReallocKeepsContentsAndClearsTheTailOnRequest) {
  TQVTMemoryManager mm;
  struct Case {
    int64_t from, to;
    bool clear;
  };
  // The rows grow with and without clearing, shrink, and keep the size. With clear false nothing
  // past byte 10 is checked, because the added bytes then have no promised value.
  for (Case c : {Case{10, 20, true}, Case{10, 20, false}, Case{20, 5, true}, Case{7, 7, true}}) {
    SCOPED_TRACE(c.from * 1000 + c.to);
    void* p = mm.GetMem(c.from);
    for (int64_t i = 0; i < c.from; ++i) Bytes(p)[i] = static_cast<uint8_t>(i + 1);
    mm.ReallocMem(p, c.to, c.clear);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), c.to);
    for (int64_t i = 0; i < std::min(c.from, c.to); ++i)
      ASSERT_EQ(Bytes(p)[i], static_cast<uint8_t>(i + 1)) << i;
    if (c.clear) {
      for (int64_t i = c.from; i < c.to; ++i) ASSERT_EQ(Bytes(p)[i], 0) << i;
    }
    mm.FreeMem(p);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ZeroAndNegativeSizes) {
  TQVTMemoryManager mm;
  // A size of zero gives 30286 from both operations, while the code for a negative size tells
  // which one refused it: 30015 from GetMem, 30014 from ReallocMem.
  auto zero = Raised([&] { mm.GetMem(0); });
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->NativeError(), 30286);
  EXPECT_STREQ(zero->what(), "Cannot allocate 0 bytes - Native error: 30286");

  auto negative = Raised([&] { mm.GetMem(-5); });
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->NativeError(), 30015);
  EXPECT_STREQ(negative->what(), "GetMem error: Invalid argument - Native error: 30015");

  void* p = mm.GetMem(4);
  void* kept = p;
  auto reallocZero = Raised([&] { mm.ReallocMem(p, 0); });
  ASSERT_TRUE(reallocZero);
  EXPECT_EQ(reallocZero->NativeError(), 30286);
  auto reallocNegative = Raised([&] { mm.ReallocMem(p, -1); });
  ASSERT_TRUE(reallocNegative);
  EXPECT_EQ(reallocNegative->NativeError(), 30014);
  EXPECT_STREQ(reallocNegative->what(), "ReallocMem error: Invalid argument - Native error: 30014");
  EXPECT_EQ(p, kept);  // the old block survives a refused change
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 4);
  mm.FreeMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, LimitIsEnforcedAndCountsNothingWhenRefused) {
  TQVTMemoryManager mm(100);
  EXPECT_EQ(mm.MaxMemorySize(), 100);
  void* a = mm.GetMem(60);
  // 60 + 41 = 101 is one byte over the limit of 100; the 40 bytes asked for later make exactly 100
  // and pass.
  auto over = Raised([&] { mm.GetMem(41); });
  ASSERT_TRUE(over);
  EXPECT_EQ(over->NativeError(), 30004);
  EXPECT_STREQ(over->what(), "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
  EXPECT_EQ(mm.TotalMemAllocated(), 60);
  // Growing a block needs room for the new block while the old one lives.
  auto grow = Raised([&] { mm.ReallocMem(a, 50); });
  // Refused although 50 is less than 60: both blocks would count during the move, 60 + 50 = 110
  // against 100.
  ASSERT_TRUE(grow);
  EXPECT_EQ(grow->NativeError(), 30004);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 60);
  void* b = mm.GetMem(40);  // exactly at the limit
  EXPECT_EQ(mm.TotalMemAllocated(), 100);
  mm.FreeMem(a);
  mm.FreeMem(b);
  mm.SetMaxMemorySize(0);
  void* big = mm.GetMem(1000);
  mm.FreeMem(big);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// One row per kind of damage: what is broken, which operation meets it, the
// code and text it raises, and whether the block is freed by it.
struct GuardCase {
  const char* name;
  std::function<void(uint8_t* p, int64_t size)> damage;
  std::function<void(uint8_t* p, int64_t size)> repair;
  int op;  // 0 FreeAndNillMem, 1 ReallocMem, 2 GetMemoryBufferSize
  int32_t code;
  const char* text;
  bool freed;
};

TEST(MemoryManagerTest, DamagedGuardsAreReportedWithTheirCodes) {
  // p[-1] is the last byte of the head guard. XOR with 0xFF turns 0xAC into 0x53 and the same XOR
  // turns it back, so damage and repair share one body.
  auto breakHead = [](uint8_t* p, int64_t) { p[-1] ^= 0xFF; };
  auto fixHead = [](uint8_t* p, int64_t) { p[-1] ^= 0xFF; };
  // p[-7] is the third byte of the stored size, so 24 becomes 0x7F0018, or 8323096. The head guard
  // stays intact, and free and realloc then report a bad size instead of a bad pointer.
  auto breakSize = [](uint8_t* p, int64_t) { p[-7] = 0x7F; };  // size becomes huge
  auto fixSize = [](uint8_t* p, int64_t) { p[-7] = 0; };
  auto overrun = [](uint8_t* p, int64_t size) { p[size] = 0; };  // one byte past the end
  auto nothing = [](uint8_t*, int64_t) {};
  const GuardCase cases[] = {
      {"overrun/free", overrun, nothing, 0, 30137, "Memory overrun detected - Native error: 30137",
       true},
      {"head/free", breakHead, fixHead, 0, 30001, "Invalid pointer - Native error: 30001", false},
      {"head/realloc", breakHead, fixHead, 1, 30002, "Invalid pointer - Native error: 30002",
       false},
      {"head/size", breakHead, fixHead, 2, 30005, "Invalid pointer - Native error: 30005", false},
      {"size/free", breakSize, fixSize, 0, 30138,
       "FreeAndNillMem error: Invalid block size - Native error: 30138", false},
      {"size/realloc", breakSize, fixSize, 1, 30014,
       "ReallocMem error: Invalid block size - Native error: 30014", false},
      {"size/size", breakSize, fixSize, 2, 30005, "Invalid pointer - Native error: 30005", false},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQVTMemoryManager mm;
    const int64_t size = 24;
    void* p = mm.GetMem(size);
    void* original = p;
    c.damage(Bytes(p), size);
    auto e = Raised([&] {
      if (c.op == 0) mm.FreeAndNillMem(p);
      if (c.op == 1) mm.ReallocMem(p, 48);
      if (c.op == 2) mm.GetMemoryBufferSize(p);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_STREQ(e->what(), c.text);
    if (c.freed) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(mm.TotalMemAllocated(), 0);
    } else {
      EXPECT_EQ(p, original);
      EXPECT_EQ(mm.TotalMemAllocated(), size);
      // Without the repair this free would meet the same damage and raise again, this time outside
      // Raised.
      c.repair(Bytes(p), size);
      mm.FreeAndNillMem(p);
      EXPECT_EQ(mm.TotalMemAllocated(), 0);
    }
  }
}

TEST(MemoryManagerTest, ReallocOfAnOverrunBlockKeepsTheNewBlock) {
  TQVTMemoryManager mm;
  void* p = mm.GetMem(8);
  std::memcpy(p, "abcdefgh", 8);
  Bytes(p)[8] = 'X';
  // The error is raised only once the block has been replaced: p already names the new 16-byte
  // block and the old 8 bytes no longer count. The caller therefore still has to free p after the
  // exception.
  auto e = Raised([&] { mm.ReallocMem(p, 16); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->NativeError(), 30137);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 16);
  EXPECT_EQ(std::memcmp(p, "abcdefgh", 8), 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 16);
  mm.FreeMem(p);
}

TEST(MemoryManagerTest, ConcurrentUseKeepsTotalAndLimit) {
  // Each thread alone goes over the limit, so refusals are certain.
  TQVTMemoryManager mm(64 * 100);
  std::atomic<int> refused{0};
  std::atomic<bool> overLimit{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<void*> held;
      for (int i = 0; i < 2000; ++i) {
        // An exception leaving a thread function would end the process, so refusals are caught
        // here. The loop goes on after one, which keeps up the pressure on the limit.
        try {
          held.push_back(mm.GetMem(64));
        } catch (const EQVTException& e) {
          if (e.NativeError() == 30004) ++refused;
        }
        // A total of exactly 6400 is legal. One reading above it, even a brief one in the middle
        // of another thread's allocation, fails the test.
        if (mm.TotalMemAllocated() > 64 * 100) overLimit = true;
        if (held.size() > 300) {
          for (void* p : held) mm.FreeMem(p);
          held.clear();
        }
      }
      for (void* p : held) mm.FreeMem(p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overLimit);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, FreeMemorySizeIsCappedByTheLimits) {
  TQVTMemoryManager mm;
  const int64_t free = mm.GetFreeMemorySize();
  EXPECT_GT(free, 0);
  mm.SetMaxMemorySize(12345);
  EXPECT_EQ(mm.GetFreeMemorySize(), 12345);
  // The manager's own limit is lifted first, so that the 777 below can come only from the global
  // setting.
  mm.SetMaxMemorySize(0);
  const int64_t saved = Settings().MaxMemorySize;
  Settings().MaxMemorySize = 777;
  EXPECT_EQ(mm.GetFreeMemorySize(), 777);
  // The setting outlives this test, so it is put back. The check above is an EXPECT, which carries
  // on after a failure; an ASSERT would return before this line.
  Settings().MaxMemorySize = saved;
}

TEST(MemoryManagerTest, MemoryBlockGuardFreesItsBlock) {
  // Other code in the process may already hold blocks from the shared manager, so only the change
  // of 32 bytes is compared.
  const int64_t before = MemoryManager().TotalMemAllocated();
  {
    TQVTMemoryBlock block(32, true);
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), before + 32);
    EXPECT_EQ(block.Bytes()[31], 0);
  }
  EXPECT_EQ(MemoryManager().TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qvt
