#include "components/runtime.h"

#include "components/components_errors.h"
#include "engine/core/exception.h"
#include "engine/disk/disk_file_database.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/session/database_registry.h"
#include "engine/sql/cursor_expression_parser.h"
#include "engine/sql/expression.h"

namespace qvt {

extern TQVTSessionList* gQVTSessionList;

TQVTComponentsRuntime::TQVTComponentsRuntime() {
  if (gQVTSessionList != nullptr) QVTRaise(kErrRuntimeAlreadyStarted, kMsgRuntimeAlreadyStarted);
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  registry.RegisterPermanentDatabase("MEMORY", CreateMemoryDatabaseData);
  registry.RegisterPermanentDatabase("TEMP", CreateTemporaryDatabaseData);
  registry.RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);
  InstallCursorExpressionParser();
  InstallSQLDefaultValueParser();
  FSessionList = std::make_unique<TQVTSessionList>();
  gQVTSessionList = FSessionList.get();
  try {
    FSessionList->CreateOwnedSession("Default");
  } catch (...) {
    gQVTSessionList = nullptr;
    FSessionList.reset();
    registry.Clear();
    throw;
  }
}

TQVTComponentsRuntime::~TQVTComponentsRuntime() {
  FSessionList.reset();
  gQVTSessionList = nullptr;
  DatabaseDataRegistry().Clear();
}

}  // namespace qvt
