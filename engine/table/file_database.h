// What the engine session needs of a database object kept in a file.
//
// The disk database object implements TQVTFileDatabase beside
// TQVTDatabaseData; the session layer reaches it only through this face (a
// dynamic_cast of the database object), so that it does not depend on the
// disk engine. The process-wide registry creates file database objects with
// a factory that the disk engine registers, from TQVTFileDatabaseParams.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file/crypto_password.h"

namespace qvt {

// How a new file database object is configured before its first connect
// (or before CreateDatabase).
struct TQVTFileDatabaseParams {
  // Full path of the database file.
  std::string FileName;
  // The session component's name in multi-user mode, else empty.
  std::string SessionName;
  bool ReadOnly = false;
  int32_t MaxSessionCount = 500;
  TQVTPassword Password;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;
};

class TQVTFileDatabase {
 public:
  virtual ~TQVTFileDatabase() = default;
  // The password record: after the first connect it carries the file's
  // algorithm.
  virtual const TQVTPassword& GetPassword() const = 0;
  virtual bool GetEncrypted() const = 0;
  virtual int32_t PageSize() const = 0;
  virtual int32_t PageCountInExtent() const = 0;
  virtual int32_t MaxSessionCount() const = 0;
  virtual bool GetSuppressDBHeaderErrors() const = 0;
  virtual void SetSuppressDBHeaderErrors(bool Value) = 0;
  // Cuts the unused tail off the file.
  virtual void TruncateDatabase() = 0;
  // The connections to the file (of every process).
  virtual int32_t GetDBFileConnectionsCount() = 0;
};

}  // namespace qvt
