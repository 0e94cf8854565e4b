// Fault injection for the file layer.
//
// Commit, repair and recovery paths must be tested against a file system that
// fails at the worst moment. A TQVTFileFaults object arms a plan of failures
// for the files opened through TQVTFile (platform/os/file.h) under one name,
// or for every file; the plan is disarmed when the object is destroyed.
// Files are matched by the name given to TQVTFile::Open or ::Create, so arm
// the plan with the same (absolute) name the engine uses.
//
// A plan can
//   - fail the N-th call of an operation (and the calls after it) with a
//     chosen errno: Fail(foWrite, 3, ENOSPC) fails the third write;
//   - tear the failing writes: they store their first bytes, then fail;
//   - stop the file at a crash point: after N stored writes every later
//     write, size change and flush is reported done but is not performed,
//     as if the process had been killed there; what a later open sees is
//     exactly what the file held at that point;
//   - hold a writer before its N-th write (a hook of the test's own);
//   - make every system transfer short (at most N bytes per call), and
//     interrupt system calls with EINTR, to exercise the transfer loops;
//   - count the calls of each operation, so that a test can first count the
//     writes of a commit and then fail each one in turn;
//   - simulate a power loss: while tracking, every write and size change
//     keeps what it replaced until the next flush of its file; PowerLoss then
//     puts each tracked file back to what its last flush made durable and
//     replays only a chosen subset of the later changes, each whole or torn
//     (only its first bytes stored), as a disk may do when the power fails.
//
// Calls are counted per plan over all files it matches, from the moment the
// plan is armed. With no plan armed the file layer pays one atomic load per
// operation. Plans may be armed and changed from any thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qvt {

// The operations of the file layer a plan can fail.
enum class TQVTFileOp : int {
  foCreate = 0,
  foOpen,
  foClose,
  foRead,
  foWrite,
  foGetSize,
  foSetSize,
  foFlush,
  foLock,
  foUnlock,
  foTestLock,
  foDelete,
};
inline constexpr int kFileOpCount = 12;

// What a power loss does to one change made since the last flush.
enum class TQVTLostChange : uint8_t { lcKept, lcLost, lcTorn };

class TQVTFileFaults {
 public:
  // Arms an empty plan for files named FileName (empty: every file).
  explicit TQVTFileFaults(std::string FileName = std::string());
  // Disarms the plan.
  ~TQVTFileFaults();
  TQVTFileFaults(const TQVTFileFaults&) = delete;
  TQVTFileFaults& operator=(const TQVTFileFaults&) = delete;

  // The At-th call of Op (1-based, counted since arming) fails with Error,
  // and so do the Times - 1 calls after it; Times = -1 fails every call from
  // At on. Replaces an earlier rule for Op. A failed call does nothing else
  // (except a torn write). A failed close still releases the descriptor, as
  // the system does.
  TQVTFileFaults& Fail(TQVTFileOp Op, int64_t At, int Error = EIO, int64_t Times = 1);
  // Removes the rule for Op.
  TQVTFileFaults& Clear(TQVTFileOp Op);
  // A write failed by a rule first stores its first Bytes bytes.
  TQVTFileFaults& TearFailedWrites(int64_t Bytes);
  // After Writes more stored writes (0: at once), the file stops changing:
  // later writes, size changes and flushes succeed without effect.
  TQVTFileFaults& CrashAfterWrites(int64_t Writes);
  // Hook runs (on the writing thread, with no lock of the plan held) before
  // the At-th write is performed: a test holds a writer there to look at
  // the files from elsewhere meanwhile. Replaces an earlier hook.
  TQVTFileFaults& BeforeWrite(int64_t At, std::function<void()> Hook);
  // Every system read or write call moves at most Bytes (> 0) bytes.
  TQVTFileFaults& LimitTransfer(int64_t Bytes);
  // The next Count system read or write calls are interrupted (EINTR) before
  // they transfer anything.
  TQVTFileFaults& Interrupt(int64_t Count);
  // From now on, every write and size change of a matching file is kept
  // (with the bytes it replaced) until that file's next flush.
  TQVTFileFaults& TrackUnflushed();
  // Changes since the last flush, over all tracked files.
  int64_t UnflushedChanges() const;
  // The power fails: every tracked file is put back to what its last flush
  // made durable, then its later changes are replayed in order, each as
  // Choose(index) says (index counts the changes of all files from 0, in the
  // order they were made); a torn write stores its first Choose-given
  // TornBytes(index) bytes, at most all but one. The files are changed with
  // system calls of their own, whatever the plan says; call it after the
  // engine stopped writing (at a crash point, or with its files closed).
  // The tracked changes are forgotten afterwards.
  void PowerLoss(const std::function<TQVTLostChange(int64_t)>& Choose,
                 const std::function<int64_t(int64_t)>& TornBytes = {});

  // Calls of Op seen since arming, failed ones included.
  int64_t Calls(TQVTFileOp Op) const;
  // Failures injected so far (interruptions not included).
  int64_t Injected() const;
  // True once the crash point was reached.
  bool Crashed() const;

  struct TState;

 private:
  std::shared_ptr<TState> FState;
};

// What the file layer must do for one operation; the file layer's side of
// the plans, not for tests.
struct TQVTFaultDecision {
  int Error = 0;            // fail with this errno (0: do not fail)
  int64_t StoreBytes = -1;  // a failing write stores this many bytes first
  bool Discard = false;     // the change is reported done but not performed
  int64_t MaxTransfer = 0;  // per system call limit (0: none)
};

namespace file_faults {

// True when any plan is armed.
bool Armed();
// Counts the call in every plan matching FileName and says what to do.
TQVTFaultDecision Decide(const std::string& FileName, TQVTFileOp Op);
// True when the next system transfer for FileName is to be interrupted.
bool TakeInterrupt(const std::string& FileName);
// True when a plan matching FileName tracks unflushed changes.
bool Tracking(const std::string& FileName);
// The file layer reports a change it made: Count bytes at Position
// (Count < 0: the size went from OldSize to Position), what the range held
// before (the bytes below OldSize) and OldSize; and a flush that succeeded.
void NoteWrite(const std::string& FileName, int64_t Position, const void* Bytes, int64_t Count,
               const void* Before, int64_t BeforeCount, int64_t OldSize);
void NoteSetSize(const std::string& FileName, int64_t OldSize, int64_t NewSize, const void* Cut,
                 int64_t CutCount);
void NoteFlush(const std::string& FileName);

}  // namespace file_faults

}  // namespace qvt
