/*
 * Condenses one table's check results for reporting: its first finding, and totals over its trees.
 */
#include "engine/file/table_check_info.h"

namespace qvt {

std::string TQVTTableCheckInfo::FirstProblem() const {
  if (Problems.empty()) return std::string();
  const std::string prefix = "table '" + Name + "': ";
  const std::string& first = Problems.front();
  // Searching back from position 0 matches only a leading prefix: "table 'T': bad page" gives "bad
  // page"; other lines come back whole.
  return first.rfind(prefix, 0) == 0 ? first.substr(prefix.size()) : first;
}

int32_t TQVTTableCheckInfo::TreesChecked() const {
  int32_t n = 0;
  for (const TQVTTreeCheckInfo& tree : Trees) n += tree.Checked ? 1 : 0;
  return n;
}

int32_t TQVTTableCheckInfo::TreePages() const {
  int32_t n = 0;
  for (const TQVTTreeCheckInfo& tree : Trees) n += tree.Pages;
  return n;
}

int64_t TQVTTableCheckInfo::TreeEntries() const {
  int64_t n = 0;
  for (const TQVTTreeCheckInfo& tree : Trees) n += tree.Entries;
  return n;
}

}  // namespace qvt
