// The components runtime: one object that owns start-up and shutdown of the
// engine as the components use it.
//
// Constructing it, in this order: makes the process-wide registry hold the
// permanent database objects "MEMORY" (the memory engine) and "TEMP" (the
// temporary engine) and the factory of file databases (the disk engine);
// installs the expression parser that cursors use for filters and Locate
// and the parser of expression default values; makes the session list and
// the default session "Default". Destroying it undoes this in the reverse
// order: the session list goes with every session, database component and
// engine session, then every database object still in the registry. No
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
