// A database file opened through an engine session, for the qvt commands
// that read and write tables (export, import).
//
// REQUIRES: the engine is set up (engine/runtime/engine_runtime.h: the
// program's main holds a TQVTEngineRuntime), so that the file reaches the
// disk engine and filters reach the expression parser. The session is
// connected for the object's lifetime and disconnected (rolled back, when a
// transaction is still open) when it goes.
#pragma once

#include <string>

#include "engine/file/crypto_secure.h"
#include "engine/session/session.h"

namespace qvt::tools {

class TToolDatabase {
 public:
  // Connects to File with Password (empty: a file without encryption);
  // ReadOnly opens it for reading only. Raises the engine's errors.
  TToolDatabase(const std::string& File, const TQVTSecureString& Password, bool ReadOnly);
  ~TToolDatabase();
  TToolDatabase(const TToolDatabase&) = delete;
  TToolDatabase& operator=(const TToolDatabase&) = delete;

  TQVTLocalSession& Session() { return FSession; }

 private:
  TQVTLocalSession FSession;
};

}  // namespace qvt::tools
