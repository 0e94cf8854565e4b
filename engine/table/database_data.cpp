/*
 * Keeps the connected sessions and the owned table objects of one open database, and hands a
 * session's commit or rollback to the page manager if an engine has set one. The methods that
 * touch the lists hold the object's lock; it is re-entrant, so they can call one another while
 * holding it.
 */
#include "engine/table/database_data.h"

#include <algorithm>

#include "engine/pages/page_manager.h"
#include "engine/table/table_cursor.h"
#include "engine/table/table_data.h"
#include "platform/text/name_compare.h"

namespace qvt {

TQVTDatabaseData::TQVTDatabaseData(std::string_view DatabaseName, std::string_view SessionName)
    : FDatabaseName(DatabaseName), FSessionName(SessionName) {}

// Done explicitly so that the tables go last first and under the lock, while the members are still
// alive.
TQVTDatabaseData::~TQVTDatabaseData() { FreeAllTableData(); }

void TQVTDatabaseData::ConnectSession(TQVTDatabaseSession* Session) {
  TQVTDatabaseLock lock(*this);
  FSessionList.push_back(Session);
  Session->SetSessionID(0);
}

// A session that is not in the list is ignored.
void TQVTDatabaseData::DisconnectSession(TQVTDatabaseSession* Session) {
  TQVTDatabaseLock lock(*this);
  auto it = std::find(FSessionList.begin(), FSessionList.end(), Session);
  if (it != FSessionList.end()) FSessionList.erase(it);
}

bool TQVTDatabaseData::FreeIfNoSessionsConnected() {
  TQVTDatabaseLock lock(*this);
  return FSessionList.empty();
}

void TQVTDatabaseData::GetTablesList(std::vector<std::string>& List) {
  TQVTDatabaseLock lock(*this);
  for (const auto& table : FTableDataList) List.push_back(table->TableName());
}

void TQVTDatabaseData::CreateDatabase() {}

TQVTTableData* TQVTDatabaseData::FindTableData(TQVTTableCursor* Cursor) {
  TQVTDatabaseLock lock(*this);
  const std::string& name = Cursor->CursorFields().TableName;
  for (const auto& table : FTableDataList)
    if (SameName(table->TableName(), name)) return table.get();
  return nullptr;
}

// The lock spans both steps; otherwise two threads could each miss the table and create it twice.
TQVTTableData* TQVTDatabaseData::FindOrCreateTableData(TQVTTableCursor* Cursor) {
  TQVTDatabaseLock lock(*this);
  TQVTTableData* table = FindTableData(Cursor);
  return table != nullptr ? table : CreateTableData(Cursor);
}

void TQVTDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
  TQVTDatabaseLock lock(*this);
  if (FPageManager != nullptr) FPageManager->ApplyChanges(SessionID);
}

void TQVTDatabaseData::Rollback(int32_t SessionID) {
  TQVTDatabaseLock lock(*this);
  if (FPageManager != nullptr) FPageManager->CancelChanges(SessionID);
  for (const auto& table : FTableDataList) table->Rollback(SessionID);
}

void TQVTDatabaseData::FlushBuffers() {}

// Compares against a copy of the names after the lock is released, so a caller that acts on the
// answer must hold the lock itself.
bool TQVTDatabaseData::TableExists(std::string_view TableName) {
  std::vector<std::string> names;
  GetTablesList(names);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameName(n, TableName); });
}

// The pointer stays valid when the list grows, because the list moves only the owning pointers.
TQVTTableData* TQVTDatabaseData::RegisterTableData(std::unique_ptr<TQVTTableData> TableData) {
  TQVTDatabaseLock lock(*this);
  FTableDataList.push_back(std::move(TableData));
  return FTableDataList.back().get();
}

void TQVTDatabaseData::FreeTableData(TQVTTableData* TableData) {
  TQVTDatabaseLock lock(*this);
  auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                         [&](const auto& t) { return t.get() == TableData; });
  if (it == FTableDataList.end()) return;
  // Out of the list first, so that nothing finds it while it goes.
  std::unique_ptr<TQVTTableData> owned = std::move(*it);
  FTableDataList.erase(it);
  owned.reset();
}

void TQVTDatabaseData::FreeAllTableData() {
  TQVTDatabaseLock lock(*this);
  // Each table leaves the list before it is freed, and the list is read afresh every round, so a
  // destructor that calls back finds only live tables.
  while (!FTableDataList.empty()) {
    std::unique_ptr<TQVTTableData> owned = std::move(FTableDataList.back());
    FTableDataList.pop_back();
    owned.reset();
  }
}

}  // namespace qvt
