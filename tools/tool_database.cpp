/*
 * Ties a session's connection to the object's lifetime, filling in its settings before connecting.
 */
#include "tools/tool_database.h"

namespace qvt::tools {

TToolDatabase::TToolDatabase(const std::string& File, const TQVTSecureString& Password,
                             bool ReadOnly) {
  FSession.SetDatabaseName("qvt");
  FSession.SetDatabaseFileName(File);
  FSession.Password().Password = Password;
  FSession.SetReadOnly(ReadOnly);
  FSession.SetConnected(true);
}

TToolDatabase::~TToolDatabase() {
  // Destructors are noexcept by default: an exception escaping here would terminate the program.
  try {
    FSession.SetConnected(false);
  } catch (...) {
  }
}

}  // namespace qvt::tools
