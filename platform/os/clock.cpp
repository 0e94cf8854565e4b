/*
 * Turns requested delays into actual sleeps and reads the steady clock. SleepMs and BackOffSleep
 * both pass through ScaledSleepMs, so one setting governs them, and both yield when nothing is
 * left to wait.
 */
#include "platform/os/clock.h"

#include <chrono>
#include <limits>
#include <thread>

#include "platform/os/settings.h"

namespace qvt {

int64_t GetTickCount64() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the low 32 bits, which is where the wrap comes from.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

int64_t ScaledSleepMs(int64_t Milliseconds) {
  int64_t percent = Settings().SleepScalePercent;
  if (Milliseconds <= 0 || percent <= 0) return 0;
  // Tests by division because the product itself could overflow; such a request is capped.
  if (Milliseconds > std::numeric_limits<int64_t>::max() / percent)
    return std::numeric_limits<int64_t>::max() / 100;
  // Whole milliseconds only: 5 at 10 percent gives 0.
  return Milliseconds * percent / 100;
}

int64_t BackOffUs(int32_t Attempt, int64_t DelayMs) {
  const int64_t full = ScaledSleepMs(DelayMs) * 1000;
  if (full <= 0) return 0;
  int64_t wait = kFirstBackOffUs;
  // With a full delay of 1000 the waits are 50, 100, 200, 400, 800, then 1000. Stopping at full
  // also keeps wait from overflowing on high attempts.
  for (int32_t k = 1; k < Attempt && wait < full; ++k) wait *= 2;
  return wait < full ? wait : full;
}

void BackOffSleep(int32_t Attempt, int64_t DelayMs) {
  const int64_t wait = BackOffUs(Attempt, DelayMs);
  if (wait <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(wait));
}

void SleepMs(int64_t Milliseconds) {
  int64_t scaled = ScaledSleepMs(Milliseconds);
  if (scaled <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

}  // namespace qvt
