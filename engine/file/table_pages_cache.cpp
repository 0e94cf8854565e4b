/*
 * Keeps, per session and table, lock counts and the table state loaded under those locks, plus a
 * stack of the tables the session is working with. Locking, loading and work calls update these
 * records, and GetWorkTableState combines them for the table on top of the stack. A state counts
 * as known only while a lock is held and after it was recorded, so callers lock first and record
 * the state afterwards.
 */
#include "engine/file/table_pages_cache.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/pages/page.h"

namespace qvt {

// Searches linearly, so a table has one entry per session. Appending can move the vector's
// storage, so a reference from an earlier call must not be kept across a call for another table.
TQVTDTPCTableInfo& TQVTDTPCSessionInfo::TableInfo(int32_t TableID) {
  for (TQVTDTPCTableInfo& info : FTableInfo)
    if (info.TableID == TableID) return info;
  TQVTDTPCTableInfo info;
  info.TableID = TableID;
  FTableInfo.push_back(info);
  return FTableInfo.back();
}

const TQVTDTPCTableInfo* TQVTDTPCSessionInfo::FindTableInfo(int32_t TableID) const {
  for (const TQVTDTPCTableInfo& info : FTableInfo)
    if (info.TableID == TableID) return &info;
  return nullptr;
}

// Session -2 maps to index 0, 0 to 2 and 3 to 5; index 1 belongs to the refused -1 and stays
// unused. Widening to 64 bits before adding 2 keeps the largest identifiers from overflowing. The
// resize may invalidate references to other sessions.
TQVTDTPCSessionInfo& TQVTDiskTablePagesCacheManager::SessionInfo(int32_t SessionID) {
  if (SessionID < -2 || SessionID == -1) RaiseInvalidSessionID();
  const size_t index = static_cast<size_t>(static_cast<int64_t>(SessionID) + 2);
  if (FSessionInfo.size() <= index) FSessionInfo.resize(index + 1);
  return FSessionInfo[index];
}

const TQVTDTPCSessionInfo* TQVTDiskTablePagesCacheManager::FindSessionInfo(
    int32_t SessionID) const {
  if (SessionID < -2 || SessionID == -1) return nullptr;
  const size_t index = static_cast<size_t>(static_cast<int64_t>(SessionID) + 2);
  return index < FSessionInfo.size() ? &FSessionInfo[index] : nullptr;
}

void TQVTDiskTablePagesCacheManager::TableIsSLocked(int32_t SessionID, int32_t TableID) {
  TQVTDTPCTableInfo& info = SessionInfo(SessionID).TableInfo(TableID);
  // Without a lock another process may have changed the table, so a state left from before the
  // first lock is dropped before the count goes up.
  if (info.TableSLockCount == 0 && info.TableRWLockCount == 0) info.Reset();
  ++info.TableSLockCount;
}

void TQVTDiskTablePagesCacheManager::TableIsRWLocked(int32_t SessionID, int32_t TableID) {
  TQVTDTPCTableInfo& info = SessionInfo(SessionID).TableInfo(TableID);
  if (info.TableSLockCount == 0 && info.TableRWLockCount == 0) info.Reset();
  ++info.TableRWLockCount;
}

// A surplus unlock leaves the count at 0 and does not make it negative, which would spoil the sum
// in GetWorkTableState.
void TQVTDiskTablePagesCacheManager::TableIsSUnlocked(int32_t SessionID, int32_t TableID) {
  TQVTDTPCTableInfo& info = SessionInfo(SessionID).TableInfo(TableID);
  if (info.TableSLockCount > 0) --info.TableSLockCount;
  if (info.TableSLockCount == 0 && info.TableRWLockCount == 0) info.Reset();
}

void TQVTDiskTablePagesCacheManager::TableIsRWUnlocked(int32_t SessionID, int32_t TableID) {
  TQVTDTPCTableInfo& info = SessionInfo(SessionID).TableInfo(TableID);
  if (info.TableRWLockCount > 0) --info.TableRWLockCount;
  if (info.TableSLockCount == 0 && info.TableRWLockCount == 0) info.Reset();
}

bool TQVTDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID) {
  return SessionInfo(SessionID).TableInfo(TableID).IsMostUpdatedLoaded;
}

void TQVTDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID,
                                                            int32_t TableState) {
  TQVTDTPCTableInfo& info = SessionInfo(SessionID).TableInfo(TableID);
  // The first state recorded stays until a Reset: recording 17 and then 18 leaves 17.
  if (info.IsMostUpdatedLoaded) return;
  info.IsMostUpdatedLoaded = true;
  info.TableState = TableState;
}

void TQVTDiskTablePagesCacheManager::BeginWorkWithTable(int32_t SessionID, int32_t TableID) {
  SessionInfo(SessionID).FWorkTableIDs.push_back(TableID);
}

void TQVTDiskTablePagesCacheManager::EndWorkWithTable(int32_t SessionID, int32_t TableID) {
  std::vector<int32_t>& stack = SessionInfo(SessionID).FWorkTableIDs;
  auto it = std::find(stack.rbegin(), stack.rend(), TableID);
  // A reverse iterator's base() is one element further on, so next(it).base() points at the
  // element found. With the stack 1, 2, 1, ending work on 1 removes the last entry and leaves 1,
  // 2.
  if (it != stack.rend()) stack.erase(std::next(it).base());
}

// With an empty stack WorkTableState is left untouched; otherwise it is written even when the
// result is false, and is then -1 if nothing was recorded.
bool TQVTDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableState) {
  TQVTDTPCSessionInfo& session = SessionInfo(SessionID);
  if (session.FWorkTableIDs.empty()) return false;
  const TQVTDTPCTableInfo& info = session.TableInfo(session.FWorkTableIDs.back());
  WorkTableState = info.TableState;
  return info.TableSLockCount + info.TableRWLockCount > 0 && info.IsMostUpdatedLoaded;
}

}  // namespace qvt
