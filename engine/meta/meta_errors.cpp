/*
 * Raises the shared error for a position outside a list.
 */
#include "engine/meta/meta_errors.h"

#include "engine/core/exception.h"

namespace qvt {

void RaiseListIndex(int64_t Index) { QVTRaise(kErrListIndex, kMsgListIndex, Index); }

}  // namespace qvt
