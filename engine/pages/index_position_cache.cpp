/*
 * Creates the key path once and later resets it in place, field by field, since Clear empties only
 * its levels.
 */
#include "engine/pages/index_position_cache.h"

namespace qvt {

TQVTIndexPositionCache::TQVTIndexPositionCache() : Position(std::make_unique<TQVTKeyPath>()) {}

void TQVTIndexPositionCache::Invalidate() {
  Position->Clear();
  Position->PositionType = kppUnknown;
  Position->IndexState = 0;
  IndexID = -1;
  RecordID = TQVTPageItemID();
  TableState = -1;
}

}  // namespace qvt
