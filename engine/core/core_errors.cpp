/*
 * Throws the shared size error with the rejected size in its text.
 */
#include "engine/core/core_errors.h"

#include "engine/core/exception.h"

namespace qvt {

void RaiseInvalidStreamSize(int64_t Size) {
  QVTRaise(kQVTErrInvalidStreamSize, kQVTMsgInvalidStreamSize, Size);
}

}  // namespace qvt
