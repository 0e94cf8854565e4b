// Second processes for tests of what separates processes: byte-range locks
// and share modes held by another process.
//
// RunInChild runs a body in a forked child and waits for its exit code.
// ChildProcess runs a set-up in a forked child that then stays alive, with
// whatever it opened or locked, until the parent has checked what it wants:
//
//   ChildProcess child([&] { return file.LockByte(60, 1) ? 0 : 1; });
//   ASSERT_EQ(child.Ready(), 0);   // the set-up's answer
//   ... the lock is held by another process here ...
//   EXPECT_EQ(child.Finish(), 0);  // the child has exited
//
// Children leave with _exit, so nothing of the parent's state (test
// framework, sanitizer reports, temporary directories) runs again in them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qvt::testing {

// Runs Body in a child process and returns its exit code (-1 when the child
// could not be started or did not exit normally).
inline int RunInChild(const std::function<int()>& Body) {
  pid_t pid = fork();
  if (pid == 0) _exit(Body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ChildProcess {
 public:
  // Starts the child, which runs Setup and waits for Finish.
  explicit ChildProcess(const std::function<int()>& Setup) {
    int ready[2], go[2];
    if (pipe(ready) != 0) return;
    if (pipe(go) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    FPid = fork();
    if (FPid == 0) {
      close(ready[0]);
      close(go[1]);
      char answer = static_cast<char>(Setup());
      if (write(ready[1], &answer, 1) != 1) _exit(90);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(91);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    FReady = ready[0];
    FGo = go[1];
  }
  // A test that stops early still lets its child go.
  ~ChildProcess() {
    if (FGo >= 0) Finish();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The set-up's answer, once it is done (-1 when the child is gone).
  int Ready() {
    char answer;
    return FReady >= 0 && read(FReady, &answer, 1) == 1 ? answer : -1;
  }
  // Lets the child exit and returns its exit code (-1 when it failed).
  int Finish() {
    if (FGo < 0) return -1;
    char c = 'g';
    const bool told = write(FGo, &c, 1) == 1;
    close(FGo);
    close(FReady);
    FGo = FReady = -1;
    int status = 0;
    if (FPid <= 0 || waitpid(FPid, &status, 0) != FPid || !told || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t FPid = -1;
  int FReady = -1;
  int FGo = -1;
};

}  // namespace qvt::testing
