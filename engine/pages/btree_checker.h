// A full consistency check of one B-tree, for tests and for database checks.
//
// CheckBTree walks the whole tree once, in key order, and reports the first
// inconsistency it meets as text instead of raising. It checks:
//   - every page: readable as a page of this tree (layout, key size, entries
//     that fit), reached only once, no deeper than TQVTKeyPath::kMaxLevels,
//     HasKeys set, IsRoot set on the root only;
//   - shape: all leaves on one level, a node below the root with at least one
//     entry, a root node with at least two (a leaf may have none);
//   - order: all leaf entries in strictly rising (key, reference) order across
//     the whole leaf level (keys compared with full keys allowed);
//   - separators: the key of node entry i > 0 is not above the lowest key of
//     child i's subtree and not below the highest key of child i-1's subtree;
//     entry 0 of the leftmost node of each level is all zero bytes;
//   - level links: on every level the pages, in key order, form one list with
//     LeftPageNo / RightPageNo agreeing and -1 at both ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pages/btree_key_ref.h"
#include "engine/pages/page_manager.h"

namespace qvt {

struct TQVTBTreeCheckReport {
  // The first inconsistency found ("PageNo=%d EntryNo=%d: ..."); empty when
  // the tree is sound.
  std::string Problem;
  // Levels of the tree (1 for a root leaf).
  int32_t Depth = 0;
  // Leaf entries.
  int64_t EntryCount = 0;
  // Every page reached, in the order of the walk.
  std::vector<int32_t> PageNumbers;

  bool Ok() const { return Problem.empty(); }
};

// Checks the tree whose root is RootPageNo, reading its pages in SessionID.
// Pins are released before it returns.
TQVTBTreeCheckReport CheckBTree(TQVTPageManager& PageManager, TQVTBTreeKeyRef& KeyRef,
                                int32_t SessionID, int32_t RootPageNo);

}  // namespace qvt
