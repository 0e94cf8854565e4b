// Re-entrant locks of the engine.
//
// A TQVTCriticalSection may be entered again by the thread that holds it; it
// is free when every Enter has been matched by a Leave. The engine takes
// these locks from the outside in (session list, registry, database object,
// table object) and never the reverse. Prefer the guard, which leaves on
// every path.
#pragma once

#include <mutex>

namespace qvt {

class TQVTCriticalSection {
 public:
  TQVTCriticalSection() = default;
  TQVTCriticalSection(const TQVTCriticalSection&) = delete;
  TQVTCriticalSection& operator=(const TQVTCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  // Enters when that is possible without waiting.
  bool TryEnter() { return FMutex.try_lock(); }
  // REQUIRES: the calling thread has entered.
  void Leave() { FMutex.unlock(); }

  // For std::lock_guard and std::unique_lock.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};

// Holds a critical section for its lifetime.
class TQVTCriticalSectionGuard {
 public:
  explicit TQVTCriticalSectionGuard(TQVTCriticalSection& Section) : FSection(Section) {
    FSection.Enter();
  }
  ~TQVTCriticalSectionGuard() { FSection.Leave(); }
  TQVTCriticalSectionGuard(const TQVTCriticalSectionGuard&) = delete;
  TQVTCriticalSectionGuard& operator=(const TQVTCriticalSectionGuard&) = delete;

 private:
  TQVTCriticalSection& FSection;
};

}  // namespace qvt
