// The components runtime: one object that owns start-up and shutdown of the
// engine as the components use it.
//
// Constructing it, in this order: sets the engine up (InitializeEngine,
// engine/runtime/engine_runtime.h: the permanent database objects "MEMORY"
// and "TEMP", the factory of file databases, the expression parsers of the
// cursors and of default values); makes the session list and
// the default session "Default". Destroying it undoes this in the reverse
// order: the session list goes with every session, database component and
// engine session, then the engine (FinalizeEngine: every database object
// still in the registry). No
// static object of the components is made or freed outside it, so the order
// never depends on the order in which the program's units start or end.
//
// One runtime runs at a time (a second raises 20560). A program makes it at
// the start of main; tests make one per test.
#pragma once

#include <memory>

#include "components/session.h"

namespace qvt {

class TQVTComponentsRuntime {
 public:
  TQVTComponentsRuntime();
  ~TQVTComponentsRuntime();
  TQVTComponentsRuntime(const TQVTComponentsRuntime&) = delete;
  TQVTComponentsRuntime& operator=(const TQVTComponentsRuntime&) = delete;

  TQVTSessionList& SessionList() { return *FSessionList; }

 private:
  std::unique_ptr<TQVTSessionList> FSessionList;
};

}  // namespace qvt
