/*
 * Sets up and takes down the engine's process-wide state: the database registrations, the two
 * expression parsers and a flag telling whether setup was done. All three functions take the
 * registry's lock, so the flag is not read halfway through a setup or teardown.
 */
#include "engine/runtime/engine_runtime.h"

#include "engine/disk/disk_file_database.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/meta/default_value_expression.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/sql/cursor_expression_parser.h"
#include "engine/sql/expression.h"

namespace qvt {

namespace {
// Guarded by the registry's lock.
bool gInitialized = false;
}  // namespace

void InitializeEngine() {
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  TQVTRegistryLock lock(registry);
  // Order of the permanent members: the memory database, then the
  // temporary one.
  registry.RegisterPermanentDatabase(TQVTMemoryDatabaseData::kDatabaseName,
                                     [] { return CreateMemoryDatabaseData(); });
  registry.RegisterPermanentDatabase(TQVTTemporaryDatabaseData::kDatabaseName,
                                     [] { return CreateTemporaryDatabaseData(); });
  registry.RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);
  InstallCursorExpressionParser();
  InstallSQLDefaultValueParser();
  // Set last, so a registration that throws does not mark the engine as initialised.
  gInitialized = true;
}

void FinalizeEngine() {
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  TQVTRegistryLock lock(registry);
  registry.Clear();
  // With no parser installed, a cursor raises an error on a filter text instead of calling into
  // the SQL layer.
  SetCursorExpressionParser(nullptr);
  SetDefaultValueExpressionParser(nullptr);
  gInitialized = false;
}

bool EngineInitialized() {
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  TQVTRegistryLock lock(registry);
  return gInitialized;
}

}  // namespace qvt
