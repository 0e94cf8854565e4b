// The memory database: the process-wide database object named "MEMORY" that
// holds the memory tables.
//
// There is one per process, created at start-up and registered with the
// database objects of the process (CreateMemoryDatabaseData is the factory
// the registry calls). Every session connected to it gets session ID 0. It
// has no page manager of its own: each table keeps its index pages in its
// own memory page manager.
//
// Memory tables are not transactional. Their changes take effect at once and
// a Rollback keeps them: it only rebuilds the temporary indexes of the
// session's cursors. Commit has nothing to write.
//
// Lifetime: the table objects live until they are deleted or this object
// goes; closing the last cursor of a table keeps it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/table/database_data.h"

namespace qvt {

class TQVTMemoryDatabaseData : public TQVTDatabaseData {
 public:
  static constexpr const char* kDatabaseName = "MEMORY";

  // FLastObjectID 0, no page manager.
  explicit TQVTMemoryDatabaseData(std::string_view SessionName = "Default");
  // Destroy (errors swallowed), then the base.
  ~TQVTMemoryDatabaseData() override;

  // Session's SessionID := 0, then the base behaviour.
  void ConnectSession(TQVTDatabaseSession* Session) override;
  // A new memory table object (1000 slots per growth step) named after the
  // cursor's table name, appended to the table list.
  TQVTTableData* CreateTableData(TQVTTableCursor* Cursor) override;
  // Under the lock: FLastObjectID + 1.
  int32_t GetNewObjectId() override;

  // Deletes every table object through its DeleteTable (no cursor, not in
  // design mode); an empty entry in the table list raises 10258 "Nil pointer
  // occured". A table still open by a cursor is freed all the same.
  void Destroy();

 private:
  int32_t FLastObjectID = 0;
};

// The factory of the "MEMORY" database object for the process-wide registry.
std::unique_ptr<TQVTDatabaseData> CreateMemoryDatabaseData();

}  // namespace qvt
