#include "tools/tool_database.h"

#include "engine/disk/disk_file_database.h"
#include "engine/session/database_registry.h"
#include "engine/sql/cursor_expression_parser.h"
#include "engine/sql/expression.h"

namespace qvt::tools {

TToolDatabase::TToolDatabase(const std::string& File, const TQVTSecureString& Password,
                             bool ReadOnly) {
  TQVTDatabaseDataRegistry& registry = DatabaseDataRegistry();
  if (!registry.HasFileDatabaseFactory())
    registry.RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);
  InstallCursorExpressionParser();
  InstallSQLDefaultValueParser();
  FSession.SetDatabaseName("qvt");
  FSession.SetDatabaseFileName(File);
  FSession.Password().Password = Password;
  FSession.SetReadOnly(ReadOnly);
  FSession.SetConnected(true);
}

TToolDatabase::~TToolDatabase() {
  try {
    FSession.SetConnected(false);
  } catch (...) {
  }
}

}  // namespace qvt::tools
