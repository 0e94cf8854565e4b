/*
 * Manages the table objects of the temporary database and hands out object numbers. Creating a
 * table, numbering an object and clearing the list hold the database lock. A new table gets its
 * name and spill options before it is registered.
 */
#include "engine/memtemp/temporary_database_data.h"

#include <memory>

#include "engine/core/exception.h"
#include "engine/memtemp/temporary_errors.h"
#include "engine/memtemp/temporary_table_data.h"
#include "engine/table/table_cursor.h"

namespace qvt {

TQVTTemporaryDatabaseData::TQVTTemporaryDatabaseData(std::string_view SessionName)
    : TQVTDatabaseData(kDatabaseName, SessionName) {}

// No exception may leave a destructor. FreeAllTableData then frees what Destroy did not reach.
TQVTTemporaryDatabaseData::~TQVTTemporaryDatabaseData() {
  try {
    Destroy();
  } catch (...) {
  }
  FreeAllTableData();
}

void TQVTTemporaryDatabaseData::Destroy() {
  TQVTDatabaseLock lock(*this);
  while (TableDataCount() > 0) {
    // Each pass must shorten the list, through DeleteTable or, when that raises, FreeTableData;
    // otherwise the loop would not end.
    TQVTTableData* table = TableDataItem(TableDataCount() - 1);
    if (table == nullptr) QVTRaise(kErrTempTableListEntryNil, kMsgTempNilPointer);
    try {
      table->DeleteTable(nullptr, false);
    } catch (...) {
      FreeTableData(table);
    }
  }
}

void TQVTTemporaryDatabaseData::ConnectSession(TQVTDatabaseSession* Session) {
  Session->SetSessionID(0);
  TQVTDatabaseData::ConnectSession(Session);
}

TQVTTableData* TQVTTemporaryDatabaseData::CreateTableData(TQVTTableCursor* Cursor) {
  TQVTDatabaseLock lock(*this);
  auto table = std::make_unique<TQVTTemporaryTableData>(this);
  table->SetTableName(Cursor->CursorFields().TableName);
  // Taken once, here: a later SetSpillOptions on the database does not change this table.
  table->SetSpillOptions(FDisableTempFiles, FEncryptSpillFiles);
  return RegisterTableData(std::move(table));
}

int32_t TQVTTemporaryDatabaseData::GetNewObjectId() {
  TQVTDatabaseLock lock(*this);
  return ++FLastObjectID;
}

std::unique_ptr<TQVTDatabaseData> CreateTemporaryDatabaseData() {
  return std::make_unique<TQVTTemporaryDatabaseData>();
}

}  // namespace qvt
