/*
 * Starts and stops the engine together with the session list, which it publishes through a global
 * pointer.
 */
#include "components/runtime.h"

#include "components/components_errors.h"
#include "engine/core/exception.h"
#include "engine/runtime/engine_runtime.h"

namespace qvt {

extern TQVTSessionList* gQVTSessionList;

TQVTComponentsRuntime::TQVTComponentsRuntime() {
  if (gQVTSessionList != nullptr) QVTRaise(kErrRuntimeAlreadyStarted, kMsgRuntimeAlreadyStarted);
  InitializeEngine();
  FSessionList = std::make_unique<TQVTSessionList>();
  // Must precede the default session, whose constructor registers through this pointer.
  gQVTSessionList = FSessionList.get();
  try {
    FSessionList->CreateOwnedSession("Default");
  } catch (...) {
    gQVTSessionList = nullptr;
    FSessionList.reset();
    FinalizeEngine();
    throw;
  }
}

TQVTComponentsRuntime::~TQVTComponentsRuntime() {
  // The global stays set meanwhile, because sessions being stopped still look the list up.
  FSessionList.reset();
  gQVTSessionList = nullptr;
  FinalizeEngine();
}

}  // namespace qvt
