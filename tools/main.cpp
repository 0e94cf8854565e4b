// Program start of the qvt command-line tool.
#include "engine/runtime/engine_runtime.h"
#include "tools/qvt_cli.h"

int main(int argc, char** argv) {
  // The engines are registered for the whole run and freed before main ends.
  qvt::TQVTEngineRuntime engine;
  return qvt::tools::RunQvt(argc, argv);
}
