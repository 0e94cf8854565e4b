/*
 * Keeps the memory tables of the process in the base class's table list, from CreateTableData
 * until teardown. Destroy, CreateTableData and GetNewObjectId take the database lock before they
 * touch the list or the ID counter.
 */
#include "engine/memtemp/memory_database_data.h"

#include <memory>

#include "engine/core/exception.h"
#include "engine/memtemp/memory_errors.h"
#include "engine/memtemp/memory_table_data.h"
#include "engine/table/table_cursor.h"

namespace qvt {

TQVTMemoryDatabaseData::TQVTMemoryDatabaseData(std::string_view SessionName)
    : TQVTDatabaseData(kDatabaseName, SessionName) {}

TQVTMemoryDatabaseData::~TQVTMemoryDatabaseData() {
  // Destroy raises on an empty list entry, and an exception must not leave a destructor.
  // FreeAllTableData then takes whatever is still listed.
  try {
    Destroy();
  } catch (...) {
  }
  FreeAllTableData();
}

void TQVTMemoryDatabaseData::Destroy() {
  TQVTDatabaseLock lock(*this);
  // The loop ends only if each pass takes its entry off the list, through DeleteTable or, when
  // that raises, FreeTableData.
  while (TableDataCount() > 0) {
    TQVTTableData* table = TableDataItem(TableDataCount() - 1);
    if (table == nullptr) QVTRaise(kErrMemTableListEntryNil, kMsgMemNilPointer);
    try {
      table->DeleteTable(nullptr, false);
    } catch (...) {
      // Refused (a cursor still has it open): the process is ending, it goes
      // all the same.
      FreeTableData(table);
    }
  }
}

void TQVTMemoryDatabaseData::ConnectSession(TQVTDatabaseSession* Session) {
  Session->SetSessionID(0);
  TQVTDatabaseData::ConnectSession(Session);
}

TQVTTableData* TQVTMemoryDatabaseData::CreateTableData(TQVTTableCursor* Cursor) {
  TQVTDatabaseLock lock(*this);
  auto table =
      std::make_unique<TQVTMemoryTableData>(this, TQVTMemoryTableData::kDefaultAllocRecordsBy);
  table->SetTableName(Cursor->CursorFields().TableName);
  return RegisterTableData(std::move(table));
}

int32_t TQVTMemoryDatabaseData::GetNewObjectId() {
  TQVTDatabaseLock lock(*this);
  // Incremented before it is returned, so the first ID is 1.
  return ++FLastObjectID;
}

std::unique_ptr<TQVTDatabaseData> CreateMemoryDatabaseData() {
  return std::make_unique<TQVTMemoryDatabaseData>();
}

}  // namespace qvt
