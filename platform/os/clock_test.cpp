/*
 * Tests the scaling of sleeps, the steady tick count and the re-entrant lock. The lock tests probe
 * from a second thread, since the owner would be let in again whatever the state.
 */
#include "platform/os/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/critical_section.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

TEST(Clock, SleepsAreScaledBySettings) {
  // The settings object outlives this test, so the old value is put back at the end.
  const int32_t saved = Settings().SleepScalePercent;
  struct Case {
    int32_t Percent;
    int64_t Asked;
    int64_t Slept;
  } cases[] = {
      {100, 1000, 1000}, {50, 1000, 500}, {0, 1000, 0},  {10, 5, 0},
      {100, 0, 0},       {100, -7, 0},    {200, 20, 40},
  };
  // Covers cutting to whole milliseconds (10 percent of 5 is 0), scales above 100, and zero or
  // negative requests.
  for (const auto& c : cases) {
    Settings().SleepScalePercent = c.Percent;
    EXPECT_EQ(ScaledSleepMs(c.Asked), c.Slept) << c.Percent << "% of " << c.Asked;
  }
  Settings().SleepScalePercent = 0;
  SleepMs(3600 * 1000);  // returns at once: a test that hangs here has found the fault
  Settings().SleepScalePercent = saved;
}

TEST(Clock, TicksNeverGoBack) {
  int64_t previous = GetTickCount64();
  for (int i = 0; i < 1000; ++i) {
    int64_t now = GetTickCount64();
    // Equal ticks are allowed, as many calls fall within one millisecond.
    EXPECT_GE(now, previous);
    previous = now;
  }
}

TEST(CriticalSection, ReentrantForItsOwnerExclusiveForOthers) {
  TQVTCriticalSection section;
  TQVTCriticalSectionGuard outer(section);
  {
    TQVTCriticalSectionGuard inner(section);  // the owner enters again
    // A third hold by the owner; the Leave below pairs with it, and the guards release the other
    // two.
    EXPECT_TRUE(section.TryEnter());
    section.Leave();
  }
  // Starts at -1 so that a probe that did not run cannot pass for a refusal.
  std::atomic<int> otherGot{-1};
  std::thread([&] {
    bool got = section.TryEnter();
    if (got) section.Leave();
    otherGot = got ? 1 : 0;
  }).join();
  EXPECT_EQ(otherGot, 0);
}

TEST(CriticalSection, FreeAgainWhenEveryEnterIsLeft) {
  TQVTCriticalSection section;
  section.Enter();
  section.Enter();
  // One of two holds is given back, so the section must still be closed to others.
  section.Leave();
  std::atomic<int> stillHeld{-1};
  std::thread([&] {
    bool got = section.TryEnter();
    if (got) section.Leave();
    stillHeld = got ? 0 : 1;
  }).join();
  EXPECT_EQ(stillHeld, 1);
  section.Leave();
  std::atomic<int> free{-1};
  std::thread([&] {
    bool got = section.TryEnter();
    if (got) section.Leave();
    free = got ? 1 : 0;
  }).join();
  EXPECT_EQ(free, 1);
}

}  // namespace
}  // namespace qvt
