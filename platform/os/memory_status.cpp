/*
 * Works out how many bytes the process may still use as the smallest of several bounds. The
 * meminfo figure, or sysinfo in its place, comes first; control group room and the configured cap
 * can then only lower it. The helpers answer -1 for "unknown or unlimited", which must stay
 * distinct from 0, "nothing left". The sources and the cap are read again on each call, so two
 * calls may differ.
 */
#include "platform/os/memory_status.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/os/settings.h"

namespace qvt {
namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// The whole of a small text file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A decimal number at the start of text (after blanks); -1 when there is
// none or it does not fit.
int64_t ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Leaves room for any next digit up to 9, so the multiplication and addition below cannot
    // overflow.
    if (value > (kMaxInt64 - 9) / 10) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// limit - usage of one group directory, or -1 when it sets no limit.
int64_t GroupRoom(const std::string& dir, const char* limitFile, const char* usageFile) {
  std::string limitText = ReadSmallFile(dir + "/" + limitFile);
  int64_t limit = ParseNumber(limitText);  // "max" (no limit) parses as -1
  int64_t usage = ParseNumber(ReadSmallFile(dir + "/" + usageFile));
  // A file that cannot be read yields empty text and so -1 as well: a directory without these
  // files counts as one without a limit.
  if (limit < 0 || usage < 0) return -1;
  // Version 1 reports "no limit" as a huge page-rounded number.
  if (limit >= kMaxInt64 / 2) return -1;
  // Usage can exceed the limit. A limit of 4000 with 5000 used must give 0, because a negative
  // result would be taken for "no limit".
  return std::max<int64_t>(0, limit - usage);
}

// The smallest room over the group at Path below Root and its ancestors.
int64_t HierarchyRoom(const std::string& root, std::string path, const char* limitFile,
                      const char* usageFile) {
  int64_t room = -1;
  while (true) {
    // The group "/" is the root directory itself, so its path adds nothing to the name.
    std::string dir = root + (path == "/" ? std::string() : path);
    int64_t here = GroupRoom(dir, limitFile, usageFile);
    // The first real answer replaces the -1; taking the minimum with -1 would lose it.
    if (here >= 0) room = room < 0 ? here : std::min(room, here);
    // The test stands after the lookup so that the root group is examined too before the walk
    // ends.
    if (path.empty() || path == "/") break;
    size_t slash = path.rfind('/');
    // Drops the last component: "/app/worker" becomes "/app", then "/".
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return room;
}

}  // namespace

int64_t ParseMemAvailable(std::string_view MemInfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  size_t at = MemInfo.find(kKey);
  if (at == std::string_view::npos) return -1;
  int64_t kib = ParseNumber(MemInfo.substr(at + kKey.size()));
  // The figure is in units of 1024 bytes; a value whose product would overflow counts as no
  // answer.
  if (kib < 0 || kib > kMaxInt64 / 1024) return -1;
  return kib * 1024;
}

int64_t ControlGroupHeadroom(const TQVTMemorySources& Sources) {
  std::string self = ReadSmallFile(Sources.SelfCgroupPath);
  int64_t room = -1;
  std::istringstream lines(self);
  std::string line;
  while (std::getline(lines, line)) {
    // Each line is "hierarchy-id:controllers:path".
    size_t first = line.find(':');
    // Only the first two colons separate fields, so a path may contain colons of its own.
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string id = line.substr(0, first);
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    int64_t here = -1;
    // Version 2 lines have id 0 and no controller names, as in "0::/app/worker".
    if (id == "0" && controllers.empty()) {
      here = HierarchyRoom(Sources.CgroupRoot, path, "memory.max", "memory.current");
    } else {
      bool memory = false;
      std::istringstream names(controllers);
      std::string name;
      while (std::getline(names, name, ',')) memory = memory || name == "memory";
      // The name must match a whole list entry. Version 1 files are looked up under the "memory"
      // directory of the root.
      if (memory)
        here = HierarchyRoom(Sources.CgroupRoot + "/memory", path, "memory.limit_in_bytes",
                             "memory.usage_in_bytes");
    }
    // Both versions can appear in one file; the tightest answer wins.
    if (here >= 0) room = room < 0 ? here : std::min(room, here);
  }
  return room;
}

int64_t GetFreeMemorySize(const TQVTMemorySources& Sources) {
  int64_t available = ParseMemAvailable(ReadSmallFile(Sources.MemInfoPath));
  if (available < 0 && Sources.UseSysinfo) {
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
      // 128 bits hold the product of page counts and unit size before it is clamped to the int64_t
      // range.
      unsigned __int128 bytes =
          (static_cast<unsigned __int128>(info.freeram) + info.bufferram) * info.mem_unit;
      available = bytes > static_cast<unsigned __int128>(kMaxInt64) ? kMaxInt64
                                                                    : static_cast<int64_t>(bytes);
    }
  }
  // Without any figure the answer is 0, so callers see no memory to spend, and the bounds below
  // cannot raise it.
  if (available < 0) available = 0;
  int64_t room = ControlGroupHeadroom(Sources);
  if (room >= 0) available = std::min(available, room);
  int64_t cap = Settings().MaxMemorySize;
  if (cap > 0) available = std::min(available, cap);
  return available;
}

int64_t GetFreeMemorySize() { return GetFreeMemorySize(TQVTMemorySources()); }

}  // namespace qvt
