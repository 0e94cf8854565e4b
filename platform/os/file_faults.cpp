/*
 * Makes file operations fail, run short, be interrupted or be dropped on purpose, and simulates
 * what a power loss leaves on the disk. Each TQVTFileFaults object registers its state in one
 * process-wide list, and its setters change that state. Decide walks the list in order of
 * construction, counts the operation in each matching plan and says how it is to end. The Note
 * functions record changes until NoteFlush forgets them; PowerLoss undoes what is still recorded
 * and replays what its caller picks. One mutex guards the list and the states; hooks and the
 * PowerLoss callbacks run with it released.
 */
#include "platform/os/file_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace qvt {

struct TQVTFileFaults::TState {
  struct TRule {
    int64_t At = 0;  // 0: no rule
    // A negative value keeps the rule failing from call At on, without end.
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
  int64_t HookAt = 0;  // 0: no hook
  std::function<void()> Hook;
  // One change made since the last flush of its file.
  struct TChange {
    int64_t Serial = 0;           // order over all files of the plan
    bool Resize = false;          // a size change (else a write)
    int64_t Position = 0;         // write: where; resize: the new size
    std::vector<uint8_t> Bytes;   // write: what was written
    std::vector<uint8_t> Before;  // what [Position, ...) held below OldSize
    int64_t OldSize = 0;
  };
  bool Tracking = false;
  int64_t NextSerial = 0;
  // Keyed by the name given to the Note functions. Each list runs oldest first, which both the
  // undo and the replay in PowerLoss rely on.
  std::map<std::string, std::vector<TChange>> Unflushed;
};

namespace {

// Lock guards the contents of each plan's state too, not just Plans. ArmedCount repeats
// Plans.size() so that Armed can answer without taking Lock.
struct TRegistry {
  std::mutex Lock;
  std::vector<std::shared_ptr<TQVTFileFaults::TState>> Plans;
  std::atomic<int> ArmedCount{0};
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry();  // never destroyed: used until exit
  return *registry;
}

// A plan with an empty name applies to every file. Otherwise the names are compared as text, so
// two spellings of one path do not match.
bool Matches(const TQVTFileFaults::TState& state, const std::string& name) {
  return state.FileName.empty() || state.FileName == name;
}

// The operations a crashed plan discards. A flush counts as one because after the crash it must
// not make anything durable.
bool IsMutation(TQVTFileOp op) {
  return op == TQVTFileOp::foWrite || op == TQVTFileOp::foSetSize || op == TQVTFileOp::foFlush ||
         op == TQVTFileOp::foDelete;
}

// Raw transfers of the power-loss replay, outside the file layer.
void RawWrite(int fd, const uint8_t* bytes, size_t count, int64_t position) {
  // pwrite may store less than asked, so the loop goes on from where it stopped. An interrupted
  // call is repeated; another error or a zero result ends the loop, which could otherwise spin.
  while (count > 0) {
    const ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
    position += n;
  }
}

void RawResize(int fd, int64_t size) {
  while (ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
  }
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
  // Compares pointers, not names, so another plan for the same file stays registered.
  plans.erase(std::remove(plans.begin(), plans.end(), FState), plans.end());
  registry.ArmedCount.store(static_cast<int>(plans.size()), std::memory_order_release);
}

TQVTFileFaults& TQVTFileFaults::Fail(TQVTFileOp Op, int64_t At, int Error, int64_t Times) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  // At counts from the plan's creation, not from this call: after five writes, At = 6 hits the
  // next one. A negative At is stored as 0, which turns the rule off.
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
  // With Writes = 2 two writes go through and later mutations are discarded; with 0 or less the
  // plan is crashed at once. A positive value also lifts an earlier crash.
  FState->CrashCountdown = Writes < 0 ? 0 : Writes;
  FState->Crashed = FState->CrashCountdown == 0;
  return *this;
}

TQVTFileFaults& TQVTFileFaults::BeforeWrite(int64_t At, std::function<void()> Hook) {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  FState->HookAt = At;
  FState->Hook = std::move(Hook);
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

TQVTFileFaults& TQVTFileFaults::TrackUnflushed() {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  // Changes made before this are not recorded, so PowerLoss treats them as already durable.
  FState->Tracking = true;
  return *this;
}

int64_t TQVTFileFaults::UnflushedChanges() const {
  std::lock_guard<std::mutex> guard(Registry().Lock);
  int64_t count = 0;
  for (const auto& [name, changes] : FState->Unflushed)
    count += static_cast<int64_t>(changes.size());
  return count;
}

void TQVTFileFaults::PowerLoss(const std::function<TQVTLostChange(int64_t)>& Choose,
                               const std::function<int64_t(int64_t)>& TornBytes) {
  std::map<std::string, std::vector<TState::TChange>> unflushed;
  {
    std::lock_guard<std::mutex> guard(Registry().Lock);
    // Taking the lists out lets Choose and TornBytes run without the lock, so they may call this
    // plan's methods. It also leaves the plan with nothing pending.
    unflushed.swap(FState->Unflushed);
  }
  for (auto& [name, changes] : unflushed) {
    const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // the file is gone: nothing of it survives anyway
    // Back to the durable image: undo every change, newest first.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      // A cut from 100 to 40 puts its lost bytes back at 40, the new size. A growth from 40 to 100
      // also gives 40, the old end.
      const int64_t at = it->Resize ? std::min(it->Position, it->OldSize) : it->Position;
      RawWrite(fd, it->Before.data(), it->Before.size(), at);
      // Must follow the write above. For 50 bytes written at 80 into a 100-byte file, Before
      // restores the 20 overwritten bytes and this removes the 30 added ones.
      RawResize(fd, it->OldSize);
    }
    // Replay the chosen changes in their order.
    for (const TState::TChange& change : changes) {
      const TQVTLostChange what = Choose(change.Serial);
      if (what == TQVTLostChange::lcLost) continue;
      if (change.Resize) {
        // A size change has no halves: lcTorn applies it in full, like a kept one.
        RawResize(fd, change.Position);
        continue;
      }
      size_t count = change.Bytes.size();
      if (what == TQVTLostChange::lcTorn && count > 0) {
        const int64_t torn = TornBytes ? TornBytes(change.Serial) : int64_t(count / 2);
        // A torn write always lacks at least its last byte: of 4096 bytes at most 4095 are stored,
        // and of a single byte none.
        count = static_cast<size_t>(std::clamp<int64_t>(torn, 0, int64_t(count) - 1));
      }
      RawWrite(fd, change.Bytes.data(), count, change.Position);
    }
    fsync(fd);
    close(fd);
  }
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

// Decide's work under the registry lock; the hooks due are run after it.
static TQVTFaultDecision DecideLocked(const std::string& FileName, TQVTFileOp Op,
                                      std::vector<std::function<void()>>& Hooks);

TQVTFaultDecision Decide(const std::string& FileName, TQVTFileOp Op) {
  std::vector<std::function<void()>> hooks;
  TQVTFaultDecision decision = DecideLocked(FileName, Op, hooks);
  // Runs after DecideLocked has released the registry lock, which is not recursive, so a hook may
  // itself use files or plans. The decision is already made and a hook cannot alter it.
  for (const auto& hook : hooks) hook();
  return decision;
}

static TQVTFaultDecision DecideLocked(const std::string& FileName, TQVTFileOp Op,
                                      std::vector<std::function<void()>>& Hooks) {
  TQVTFaultDecision decision;
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  const int op = static_cast<int>(Op);
  for (const auto& plan : registry.Plans) {
    TQVTFileFaults::TState& state = *plan;
    if (!Matches(state, FileName)) continue;
    // Counted before any decision, so a call that fails or is discarded still has its number, and
    // plans later in the list keep counting after an earlier one has decided.
    const int64_t call = ++state.Calls[op];
    if (Op == TQVTFileOp::foWrite && state.HookAt == call && state.Hook)
      Hooks.push_back(state.Hook);
    // The smallest limit among the matching plans wins; 0 means no limit.
    if (state.MaxTransfer > 0 &&
        (decision.MaxTransfer == 0 || state.MaxTransfer < decision.MaxTransfer))
      decision.MaxTransfer = state.MaxTransfer;
    // The first plan to fail or discard the call settles it. Later plans then neither use their
    // rules nor advance their crash countdown.
    if (decision.Error != 0 || decision.Discard) continue;
    const auto& rule = state.Rules[op];
    // With At = 3 and Times = 2, calls 3 and 4 fail and call 5 passes, as 5 - 3 is no longer below
    // 2. The rule is tried before the crash state, so it still reports its error after a crash.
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
        // The write that brings the countdown to 0 is itself still carried out; discarding starts
        // with the next mutation. Writes failed by a rule never get here and are not counted down.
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
    // Each call uses up one interrupt of one plan, so the counts of several matching plans add up.
    if (!Matches(*plan, FileName) || plan->Interrupts <= 0) continue;
    --plan->Interrupts;
    return true;
  }
  return false;
}

bool Tracking(const std::string& FileName) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (const auto& plan : registry.Plans)
    if (plan->Tracking && Matches(*plan, FileName)) return true;
  return false;
}

namespace {

void Note(const std::string& FileName, TQVTFileFaults::TState::TChange change) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (const auto& plan : registry.Plans) {
    if (!plan->Tracking || !Matches(*plan, FileName)) continue;
    // Each plan numbers changes by itself, across its files, and stores its own copy of the
    // change.
    change.Serial = plan->NextSerial++;
    plan->Unflushed[FileName].push_back(change);
  }
}

}  // namespace

void NoteWrite(const std::string& FileName, int64_t Position, const void* Bytes, int64_t Count,
               const void* Before, int64_t BeforeCount, int64_t OldSize) {
  TQVTFileFaults::TState::TChange change;
  change.Position = Position;
  const auto* bytes = static_cast<const uint8_t*>(Bytes);
  const auto* before = static_cast<const uint8_t*>(Before);
  change.Bytes.assign(bytes, bytes + Count);
  change.Before.assign(before, before + BeforeCount);
  change.OldSize = OldSize;
  Note(FileName, std::move(change));
}

void NoteSetSize(const std::string& FileName, int64_t OldSize, int64_t NewSize, const void* Cut,
                 int64_t CutCount) {
  TQVTFileFaults::TState::TChange change;
  change.Resize = true;
  change.Position = NewSize;
  const auto* cut = static_cast<const uint8_t*>(Cut);
  change.Before.assign(cut, cut + CutCount);
  change.OldSize = OldSize;
  Note(FileName, std::move(change));
}

void NoteFlush(const std::string& FileName) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Drops the pending changes of this file alone. NextSerial is not reset, so serials stay unique
  // within the plan.
  for (const auto& plan : registry.Plans)
    if (plan->Tracking && Matches(*plan, FileName)) plan->Unflushed.erase(FileName);
}

}  // namespace file_faults

}  // namespace qvt
