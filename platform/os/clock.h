// Time for the engine's retry loops and timers.
//
// GetTickCount is a steady millisecond clock (it never goes back, whatever
// the wall clock does). The 32-bit form wraps after about 49.7 days, so
// callers compare ticks by unsigned difference; the 64-bit form does not wrap.
// SleepMs is the sleep of every retry loop: it is scaled by
// Settings().SleepScalePercent, so that tests can run retries without waiting.
#pragma once

#include <cstdint>

namespace qvt {

// Milliseconds of the steady clock, counted from an arbitrary start.
uint32_t GetTickCount();
int64_t GetTickCount64();

// Sleeps Milliseconds * Settings().SleepScalePercent / 100 milliseconds; a
// scaled time of 0 (or less) only yields the processor.
void SleepMs(int64_t Milliseconds);

// The time SleepMs(Milliseconds) sleeps under the current settings.
int64_t ScaledSleepMs(int64_t Milliseconds);

// The wait after the Attempt-th failed try (1, 2, ...) of a retry loop whose
// delay is DelayMs: a short first back-off (kFirstBackOffUs) that doubles with
// each try up to DelayMs, scaled like SleepMs. A lock held for the length of
// a commit is then taken soon after its release, and a long wait still
// sleeps DelayMs per try.
constexpr int64_t kFirstBackOffUs = 50;
int64_t BackOffUs(int32_t Attempt, int64_t DelayMs);
void BackOffSleep(int32_t Attempt, int64_t DelayMs);

}  // namespace qvt
