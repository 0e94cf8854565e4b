/*
 * Raises the array size and item number errors, each message filled with the offending 64-bit
 * numbers.
 */
#include "engine/types/value_errors.h"

#include "engine/core/exception.h"

namespace qvt {

void RaiseInvalidArraySize(int64_t Size) {
  QVTRaise(kErrInvalidArraySize, kMsgInvalidArraySize, Size);
}

void RaiseInvalidItemNo(int64_t ItemNo, int64_t ItemCount) {
  QVTRaise(kErrInvalidItemNo, kMsgInvalidItemNo, ItemNo, ItemCount);
}

}  // namespace qvt
