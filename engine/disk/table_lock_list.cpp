/*
 * Counts the locks of one session in a flat list that is searched by lock type and locks file
 * page. AddLock keeps that pair unique by raising the count of an entry already there, which is
 * why IndexOf can stop at its first match. The list itself touches no file: it records in
 * HasPhysicalLock what the caller says, and RemoveLock hands that flag back when the entry goes.
 */
#include "engine/disk/table_lock_list.h"

#include "engine/disk/table_lock_errors.h"

namespace qvt {

void TQVTTableLockList::Free() const {
  if (!FLockList.empty()) RaiseTableLocksExist();
}

int32_t TQVTTableLockList::IndexOf(TQVTLockType LockType, int32_t LocksFilePageNo) const {
  for (size_t i = 0; i < FLockList.size(); ++i)
    if (FLockList[i].LockType == LockType && FLockList[i].LocksFilePageNo == LocksFilePageNo)
      return static_cast<int32_t>(i);
  return -1;
}

void TQVTTableLockList::AddLock(TQVTLockType LockType, int32_t LocksFilePageNo,
                                bool HasPhysicalLock, bool IsXIRWAfterSIRWAllowed,
                                const TQVTPageItemID& RecordID) {
  const int32_t i = IndexOf(LockType, LocksFilePageNo);
  // A repeat also drops the RecordID passed in; the entry keeps the one it was created with.
  if (i >= 0) {
    ++FLockList[i].Count;
    return;
  }
  TQVTTableLockItem item;
  item.LockType = LockType;
  item.LocksFilePageNo = LocksFilePageNo;
  item.Count = 1;
  item.HasPhysicalLock = HasPhysicalLock;
  item.IsXIRWAfterSIRWAllowed = IsXIRWAfterSIRWAllowed;
  item.RecordID = RecordID;
  FLockList.push_back(item);
}

void TQVTTableLockList::RemoveLock(TQVTLockType LockType, int32_t LocksFilePageNo,
                                   bool& HasPhysicalLock, bool IgnoreCount) {
  const int32_t i = IndexOf(LockType, LocksFilePageNo);
  if (i < 0) RaiseTableLockNotFound();
  HasPhysicalLock = false;
  // The count falls before the test: from 2 it becomes 1 and the entry stays, from 1 it becomes 0
  // and the entry goes. Erasing shifts later entries down, so item numbers taken before are stale.
  if (--FLockList[i].Count > 0 && !IgnoreCount) return;
  HasPhysicalLock = FLockList[i].HasPhysicalLock;
  FLockList.erase(FLockList.begin() + i);
}

bool TQVTTableLockList::LockExists(TQVTLockType LockType, int32_t LocksFilePageNo) const {
  return IndexOf(LockType, LocksFilePageNo) >= 0;
}

bool TQVTTableLockList::LockExists(TQVTLockType LockType, int32_t LocksFilePageNo,
                                   bool IsXIRWAfterSIRWAllowed) const {
  const int32_t i = IndexOf(LockType, LocksFilePageNo);
  return i >= 0 && FLockList[i].IsXIRWAfterSIRWAllowed == IsXIRWAfterSIRWAllowed;
}

bool TQVTTableLockList::StrongerLockExists(TQVTLockType LockType, int32_t LocksFilePageNo) const {
  // Virtual entries count too, as HasPhysicalLock is not looked at.
  for (const TQVTTableLockItem& item : FLockList)
    if (item.LocksFilePageNo == LocksFilePageNo && item.LockType != LockType &&
        IsLockAtLeastAsStrong(item.LockType, LockType))
      return true;
  return false;
}

void TQVTTableLockList::SetPhysicalLock(int32_t ItemNo) {
  FLockList.at(ItemNo).HasPhysicalLock = true;
}

bool TQVTTableLockList::IsWeakerNonPhysicalLock(int32_t ItemNo, TQVTLockType LockType) const {
  const TQVTTableLockItem& item = FLockList.at(ItemNo);
  return !item.HasPhysicalLock && IsLockAtLeastAsStrong(LockType, item.LockType);
}

}  // namespace qvt
