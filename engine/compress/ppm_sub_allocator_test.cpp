#include "engine/compress/ppm_sub_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace qvt {
namespace {

constexpr uint32_t kMiB = 1u << 20;

TEST(PPMSubAllocatorTest, HasThirtyEightSizeClassesOfTwelveByteUnits) {
  const int expected[kPPMIndexCount] = {1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
                                        32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
                                        84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  TQVTPPMSubAllocator allocator;
  EXPECT_EQ(kPPMUnitSize, 12u);
  for (int i = 0; i < kPPMIndexCount; ++i) EXPECT_EQ(allocator.IndexToUnits(i), expected[i]);
  // Every request maps to the smallest class that holds it.
  for (int units = 1; units <= 128; ++units) {
    const int index = allocator.UnitsToIndex(units);
    EXPECT_GE(allocator.IndexToUnits(index), units) << units;
    if (index > 0) {
      EXPECT_LT(allocator.IndexToUnits(index - 1), units) << units;
    }
  }
}

// The units area is 7/8 of the arena in whole units, at its top; the text
// area below starts right after the leading guard unit.
TEST(PPMSubAllocatorTest, SplitsTheArenaIntoTextAndUnits) {
  struct TCase {
    uint32_t Size;
    uint32_t UnitsStart;
  };
  // 1 MiB: 1048576 / 8 / 12 = 10922 -> 76454 units = 917448 bytes.
  // 2 MiB: 2097152 / 8 / 12 = 21845 -> 152915 units = 1834980 bytes.
  const TCase cases[] = {{kMiB, 12 + kMiB - 917448}, {2 * kMiB, 12 + 2 * kMiB - 1834980}};
  for (const TCase& c : cases) {
    TQVTPPMSubAllocator allocator;
    ASSERT_TRUE(allocator.Start(c.Size));
    EXPECT_EQ(allocator.TextStart(), 12u);
    EXPECT_EQ(allocator.Text(), 12u);
    EXPECT_EQ(allocator.UnitsStart(), c.UnitsStart);
    EXPECT_EQ(allocator.LoUnit(), c.UnitsStart);
    EXPECT_EQ(allocator.HiUnit(), 12 + c.Size);
    // Contexts come from the top, lists from the bottom.
    EXPECT_EQ(allocator.AllocContext(), 12 + c.Size - 12);
    EXPECT_EQ(allocator.AllocUnits(3), c.UnitsStart);
    EXPECT_EQ(allocator.LoUnit(), c.UnitsStart + 36);
  }
}

// A freed block is handed out again for its size class; expanding moves a
// block only when its class changes and keeps its content.
TEST(PPMSubAllocatorTest, ReusesFreedBlocksAndKeepsContentWhenResizing) {
  TQVTPPMSubAllocator allocator;
  ASSERT_TRUE(allocator.Start(kMiB));
  uint8_t* base = allocator.Base();
  const uint32_t a = allocator.AllocUnits(5);  // class of 6 units
  allocator.FreeUnits(a, 6);
  EXPECT_EQ(allocator.AllocUnits(6), a);

  const uint32_t b = allocator.AllocUnits(4);
  for (int i = 0; i < 48; ++i) base[b + i] = static_cast<uint8_t>(i);
  const uint32_t same = allocator.ExpandUnits(b, 5);  // 5 -> 6 units: same class
  EXPECT_EQ(same, b);
  const uint32_t moved = allocator.ExpandUnits(b, 4);  // 4 -> 5 units: class of 6
  ASSERT_NE(moved, 0u);
  EXPECT_NE(moved, b);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(base[moved + i], i);
  // The old block went back to its free list.
  EXPECT_EQ(allocator.AllocUnits(4), b);

  const uint32_t shrunk = allocator.ShrinkUnits(moved, 6, 2);
  ASSERT_NE(shrunk, 0u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(base[shrunk + i], i);
}

// Random allocations, resizes and frees: every block lies inside the arena,
// above the text, never overlaps another live block, and keeps its content.
TEST(PPMSubAllocatorTest, LiveBlocksNeverOverlap) {
  TQVTPPMSubAllocator allocator;
  ASSERT_TRUE(allocator.Start(kMiB));
  uint8_t* base = allocator.Base();
  struct TBlock {
    int Units;
    uint8_t Fill;
  };
  std::map<uint32_t, TBlock> live;
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto fill = [&](uint32_t at, const TBlock& b) {
    std::memset(base + at, b.Fill, b.Units * kPPMUnitSize);
  };
  auto check = [&](uint32_t at, const TBlock& b) {
    for (uint32_t i = 0; i < b.Units * kPPMUnitSize; ++i)
      if (base[at + i] != b.Fill) return false;
    return true;
  };
  int failures = 0;
  for (int step = 0; step < 60000; ++step) {
    const uint32_t op = next() % 10;
    if (op < 5 || live.empty()) {
      const int units = op == 0 ? 1 + next() % 128 : 1 + next() % 4;
      const uint32_t at =
          units == 1 && op == 1 ? allocator.AllocContext() : allocator.AllocUnits(units);
      if (at == 0) {
        ++failures;
        // Give memory back so that the walk goes on through the glue path.
        for (int k = 0; k < 200 && !live.empty(); ++k) {
          auto it = live.begin();
          std::advance(it, next() % live.size());
          ASSERT_TRUE(check(it->first, it->second));
          allocator.FreeUnits(it->first, it->second.Units);
          live.erase(it);
        }
        continue;
      }
      ASSERT_GE(at, allocator.Text());
      ASSERT_LE(at + units * kPPMUnitSize, allocator.TextStart() + allocator.Size());
      auto after = live.lower_bound(at);
      if (after != live.end()) {
        ASSERT_LE(at + units * kPPMUnitSize, after->first);
      }
      if (after != live.begin()) {
        auto before = std::prev(after);
        ASSERT_LE(before->first + before->second.Units * kPPMUnitSize, at);
      }
      const TBlock b{units, static_cast<uint8_t>(next())};
      live[at] = b;
      fill(at, b);
    } else {
      auto it = live.begin();
      std::advance(it, next() % live.size());
      const uint32_t at = it->first;
      TBlock b = it->second;
      ASSERT_TRUE(check(at, b)) << "block at " << at << " was overwritten";
      live.erase(it);
      if (op < 8) {
        allocator.FreeUnits(at, b.Units);
      } else if (op == 8 && b.Units < 128) {
        const uint32_t grown = allocator.ExpandUnits(at, b.Units);
        if (grown == 0) {
          allocator.FreeUnits(at, b.Units);
          continue;
        }
        ++b.Units;
        ASSERT_TRUE(grown == at || !live.count(grown));
        live[grown] = b;
        fill(grown, b);
      } else if (b.Units > 1) {
        const int units = 1 + static_cast<int>(next() % (b.Units - 1));
        const uint32_t kept = allocator.ShrinkUnits(at, b.Units, units);
        b.Units = units;
        ASSERT_TRUE(check(kept, b));
        live[kept] = b;
      } else {
        allocator.FreeUnits(at, b.Units);
      }
    }
  }
  EXPECT_GT(failures, 0) << "the walk never exhausted the arena";
  for (const auto& [at, b] : live) EXPECT_TRUE(check(at, b));
}

// Small freed blocks are glued together: after filling the arena with 1-unit
// blocks and freeing them all, nearly all of it is available again in blocks
// of 128 units.
TEST(PPMSubAllocatorTest, GluesFreedBlocksForLargeRequests) {
  TQVTPPMSubAllocator allocator;
  ASSERT_TRUE(allocator.Start(kMiB));
  std::vector<uint32_t> small;
  for (uint32_t at; (at = allocator.AllocUnits(1)) != 0;) small.push_back(at);
  // The units area and (as a last resort) the unused text area were used up.
  EXPECT_GT(small.size(), (kMiB / kPPMUnitSize) * 9 / 10);
  for (uint32_t at : small) allocator.FreeUnits(at, 1);
  // Gluing is rate-limited: it runs when the counter of last-resort attempts
  // runs out (at most 255 failed requests later).
  size_t largeUnits = 0;
  for (int failed = 0; failed < 300;) {
    if (allocator.AllocUnits(128) != 0)
      largeUnits += 128;
    else
      ++failed;
  }
  EXPECT_GE(largeUnits, small.size() * 95 / 100);
  EXPECT_LE(largeUnits, small.size());
}

}  // namespace
}  // namespace qvt

namespace qvt {
namespace {

// Started again with its size, the allocator keeps its arena and hands it
// out all zero, whatever the last run wrote where (text, both ends of the
// units area, blocks from the text area's top, the gluing's list head).
TEST(PPMSubAllocatorTest, AKeptArenaStartsAllZero) {
  constexpr uint32_t kSize = 12 * 4096;
  TQVTPPMSubAllocator a;
  ASSERT_TRUE(a.Start(kSize));
  const uint8_t* base = a.Base();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    std::vector<std::pair<uint32_t, int>> blocks;
    for (int i = 0; i < 200; ++i) a.PutText(static_cast<uint8_t>(i | 1));
    // Fill the units area from both ends, free every other block (gluing
    // follows), then take the rest from the text area's top.
    for (int i = 0;; ++i) {
      const int units = 1 + (i * 7 + run) % 40;
      const uint32_t b = i % 3 == 0 ? a.AllocContext() : a.AllocUnits(units);
      if (b == 0) break;
      const int n = i % 3 == 0 ? 1 : units;
      std::memset(a.Base() + b, 0xA5, n * kPPMUnitSize);
      blocks.emplace_back(b, n);
    }
    for (size_t i = 0; i < blocks.size(); i += 2) a.FreeUnits(blocks[i].first, blocks[i].second);
    while (a.AllocUnits(128) != 0) {
    }
    EXPECT_GT(a.TouchedBytes(), 0u);
    if (run == 1) a.Init();  // a restart of the model inside a run
    ASSERT_TRUE(a.Start(kSize));
    EXPECT_EQ(a.Base(), base) << "the arena is kept";
    size_t dirty = 0;
    for (uint32_t i = 0; i < kSize + 2 * kPPMUnitSize; ++i) dirty += base[i] != 0;
    EXPECT_EQ(dirty, 0u);
  }
}

}  // namespace
}  // namespace qvt
