#include "platform/os/file_faults.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace qvt {

struct TQVTFileFaults::TState {
  struct TRule {
    int64_t At = 0;  // 0: no rule
    int64_t Times = 1;
    int Error = EIO;
  };
  std::string FileName;
  std::array<TRule, kFileOpCount> Rules{};
  std::array<int64_t, kFileOpCount> Calls{};
  int64_t TornBytes = -1;
  int64_t CrashCountdown = -1;  // -1: no crash point
  bool Crashed = false;
  int64_t MaxTransfer = 0;
  int64_t Interrupts = 0;
  int64_t Injected = 0;
};

namespace {

struct TRegistry {
  std::mutex Lock;
  std::vector<std::shared_ptr<TQVTFileFaults::TState>> Plans;
  std::atomic<int> ArmedCount{0};
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry();  // never destroyed: used until exit
  return *registry;
}

bool Matches(const TQVTFileFaults::TState& state, const std::string& name) {
  return state.FileName.empty() || state.FileName == name;
}

bool IsMutation(TQVTFileOp op) {
  return op == TQVTFileOp::foWrite || op == TQVTFileOp::foSetSize || op == TQVTFileOp::foFlush;
}

}  // namespace

TQVTFileFaults::TQVTFileFaults(std::string FileName) : FState(std::make_shared<TState>()) {
  FState->FileName = std::move(FileName);
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Plans.push_back(FState);
  registry.ArmedCount.store(static_cast<int>(registry.Plans.size()), std::memory_order_release);
}

TQVTFileFaults::~TQVTFileFaults() {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  auto& plans = registry.Plans;
  plans.erase(std::remove(plans.begin(), plans.end(), FState), plans.end());
  registry.ArmedCount.store(static_cast<int>(plans.size()), std::memory_order_release);
}

TQVTFileFaults& TQVTFileFaults::Fail(TQVTFileOp Op, int64_t At, int Error, int64_t Times) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  FState->Rules[static_cast<int>(Op)] = {At < 0 ? 0 : At, Times, Error};
  return *this;
}

TQVTFileFaults& TQVTFileFaults::Clear(TQVTFileOp Op) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  FState->Rules[static_cast<int>(Op)] = {};
  return *this;
}

TQVTFileFaults& TQVTFileFaults::TearFailedWrites(int64_t Bytes) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  FState->TornBytes = Bytes;
  return *this;
}

TQVTFileFaults& TQVTFileFaults::CrashAfterWrites(int64_t Writes) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  FState->CrashCountdown = Writes < 0 ? 0 : Writes;
  FState->Crashed = FState->CrashCountdown == 0;
  return *this;
}

TQVTFileFaults& TQVTFileFaults::LimitTransfer(int64_t Bytes) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  FState->MaxTransfer = Bytes > 0 ? Bytes : 0;
  return *this;
}

TQVTFileFaults& TQVTFileFaults::Interrupt(int64_t Count) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  FState->Interrupts = Count > 0 ? Count : 0;
  return *this;
}

int64_t TQVTFileFaults::Calls(TQVTFileOp Op) const {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  return FState->Calls[static_cast<int>(Op)];
}

int64_t TQVTFileFaults::Injected() const {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  return FState->Injected;
}

bool TQVTFileFaults::Crashed() const {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  return FState->Crashed;
}

namespace file_faults {

bool Armed() { return Registry().ArmedCount.load(std::memory_order_acquire) > 0; }

TQVTFaultDecision Decide(const std::string& FileName, TQVTFileOp Op) {
  TQVTFaultDecision decision;
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  const int op = static_cast<int>(Op);
  for (const auto& plan : registry.Plans) {
    TQVTFileFaults::TState& state = *plan;
    if (!Matches(state, FileName)) continue;
    const int64_t call = ++state.Calls[op];
    if (state.MaxTransfer > 0 &&
        (decision.MaxTransfer == 0 || state.MaxTransfer < decision.MaxTransfer))
      decision.MaxTransfer = state.MaxTransfer;
    if (decision.Error != 0 || decision.Discard) continue;
    const auto& rule = state.Rules[op];
    if (rule.At > 0 && call >= rule.At && (rule.Times < 0 || call - rule.At < rule.Times)) {
      ++state.Injected;
      decision.Error = rule.Error;
      if (Op == TQVTFileOp::foWrite) decision.StoreBytes = state.TornBytes;
      continue;
    }
    if (IsMutation(Op)) {
      if (state.Crashed) {
        decision.Discard = true;
      } else if (Op == TQVTFileOp::foWrite && state.CrashCountdown > 0) {
        if (--state.CrashCountdown == 0) state.Crashed = true;
      }
    }
  }
  return decision;
}

bool TakeInterrupt(const std::string& FileName) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (const auto& plan : registry.Plans) {
    if (!Matches(*plan, FileName) || plan->Interrupts <= 0) continue;
    --plan->Interrupts;
    return true;
  }
  return false;
}

}  // namespace file_faults

}  // namespace qvt
