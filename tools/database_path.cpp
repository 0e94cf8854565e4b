/*
 * Judges a path by its stat result alone, first by file kind and then by size, and returns the
 * problem as text or an empty string.
 */
#include "tools/database_path.h"

#include <sys/stat.h>

#include "engine/file/db_header.h"

namespace qvt::tools {

std::string NonRegularKind(uint32_t Mode) {
  if (S_ISREG(Mode)) return "";
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "a file of another kind";
}

std::string DatabasePathProblem(const std::string& Path) {
  struct stat st;
  // stat follows symbolic links, so a link to a FIFO is reported as a FIFO. A failed stat yields
  // no problem and leaves the report to the later open.
  if (::stat(Path.c_str(), &st) != 0) return "";
  if (const std::string kind = NonRegularKind(st.st_mode); !kind.empty())
    return "not a regular file (" + kind + ")";
  if (st.st_size < kOffsetToFirstPage)
    return "file too short to hold a database header: " + std::to_string(st.st_size) +
           (st.st_size == 1 ? " byte" : " bytes") + ", at least " +
           std::to_string(kOffsetToFirstPage) + " needed";
  return "";
}

}  // namespace qvt::tools
