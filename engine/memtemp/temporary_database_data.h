// The temporary database: the process-wide database object named "TEMP" that
// holds the temporary tables (query results and tables an application makes
// on "TEMP").
//
// There is one per process, registered with the database objects of the
// process (CreateTemporaryDatabaseData is the factory the registry calls).
// Every session connected to it gets session ID 0. It has no page manager of
// its own: each table keeps its index pages in its own temporary page
// manager. Temporary tables are not transactional.
//
// New tables take the spill options set here (SetSpillOptions); a table's
// own options can be set before its CreateTable. The tables of this one
// object hold rows of whatever databases the process has open, so their
// spill files are encrypted in any case once the process has connected to an
// encrypted database file (engine/table/encrypted_databases.h).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/table/database_data.h"

namespace qvt {

class TQVTTemporaryDatabaseData : public TQVTDatabaseData {
 public:
  static constexpr const char* kDatabaseName = "TEMP";

  explicit TQVTTemporaryDatabaseData(std::string_view SessionName = "Default");
  ~TQVTTemporaryDatabaseData() override;

  void ConnectSession(TQVTDatabaseSession* Session) override;
  // A new temporary table object named after the cursor's table, appended
  // to the table list.
  TQVTTableData* CreateTableData(TQVTTableCursor* Cursor) override;
  // Under the lock: FLastObjectID + 1.
  int32_t GetNewObjectId() override;

  void SetSpillOptions(bool DisableTempFiles, bool EncryptSpillFiles) {
    FDisableTempFiles = DisableTempFiles;
    FEncryptSpillFiles = EncryptSpillFiles;
  }

  // Deletes every table object; an empty entry in the table list raises
  // 10379 "Nil pointer occured". A table still open is freed all the same.
  void Destroy();

 private:
  int32_t FLastObjectID = 0;
  bool FDisableTempFiles = false;
  bool FEncryptSpillFiles = false;
};

// The factory of the "TEMP" database object for the process-wide registry.
std::unique_ptr<TQVTDatabaseData> CreateTemporaryDatabaseData();

}  // namespace qvt
