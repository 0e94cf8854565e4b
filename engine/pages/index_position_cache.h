// The last index position a cursor read.
//
// A sequential walk in index order starts each step from the cached key
// path instead of searching the tree again. The cache is an optimisation
// only: index navigation trusts it only while IndexID, RecordID and
// TableState all match what it is about to read, so any change of the table
// (a new table state) invalidates it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/page_item_id.h"
#include "engine/pages/key_path.h"

namespace qvt {

class TQVTIndexPositionCache {
 public:
  // An empty key path, IndexID -1, TableState -1.
  TQVTIndexPositionCache();
  TQVTIndexPositionCache(const TQVTIndexPositionCache&) = delete;
  TQVTIndexPositionCache& operator=(const TQVTIndexPositionCache&) = delete;

  // Back to the state after creation.
  void Invalidate();

  // Key path of the cached entry; owned, never null.
  std::unique_ptr<TQVTKeyPath> Position;
  // ObjectID of the index the position belongs to.
  int32_t IndexID = -1;
  // The record at that position.
  TQVTPageItemID RecordID;
  // The record manager's TableState when the position was taken.
  int32_t TableState = -1;
};

}  // namespace qvt
