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

}  // namespace qvt
