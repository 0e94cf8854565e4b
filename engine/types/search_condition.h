// How a stored key is compared with a search key.
//
// A search for "entries whose key <condition> the given key" names one of
// these; scNone matches every entry. Stored as one byte: the ordinals never
// change.
#pragma once

#include <cstdint>

namespace qvt {

enum TQVTSearchCondition : uint8_t {
  scNone = 0,
  scEqual = 1,
  scLower = 2,
  scGreater = 3,
  scLowerEqual = 4,
  scGreaterEqual = 5,
};

}  // namespace qvt
