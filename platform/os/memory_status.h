// How much memory the engine may still use.
//
// The engine sizes its caches and spill thresholds from the free memory of
// the machine: the kernel's estimate of memory available without swapping
// (MemAvailable of /proc/meminfo, else free plus buffer memory), capped by
// the headroom of the process's control group (its limit minus its usage,
// over the group and every ancestor that has a limit; version 2, else the
// version 1 memory controller) and by Settings().MaxMemorySize when that is
// not 0, so that tests do not depend on the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvt {

// Where the figures are read; the defaults are the system's, tests point
// them at a fixture tree.
struct TQVTMemorySources {
  std::string MemInfoPath = "/proc/meminfo";
  std::string SelfCgroupPath = "/proc/self/cgroup";
  std::string CgroupRoot = "/sys/fs/cgroup";
  bool UseSysinfo = true;  // fall back on sysinfo when meminfo has no answer
};

// Free memory in bytes as described above (never negative).
int64_t GetFreeMemorySize();
int64_t GetFreeMemorySize(const TQVTMemorySources& Sources);

// The pieces, exposed for tests. Each answers -1 when it has no answer.
// MemAvailable (in bytes) from the text of /proc/meminfo.
int64_t ParseMemAvailable(std::string_view MemInfo);
// What the control group still allows.
int64_t ControlGroupHeadroom(const TQVTMemorySources& Sources);

}  // namespace qvt
