// The locks one session holds, kept by its process: one entry per lock type
// and table, with the number of times the session obtained it.
//
// An entry is physical when the lock is held in the table's locks file, and
// virtual when it was granted without touching the file because a stronger
// lock of the session on the same table covers it. Entries stay in the order
// they were added. Tables are named by the start page of their locks file.
//
// REQUIRES: callers serialise the use of one list (the lock manager does).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/page_item_id.h"
#include "engine/disk/lock_type.h"

namespace qvt {

struct TQVTTableLockItem {
  TQVTLockType LockType = ltIS;
  // StartPageNo of the table's locks file.
  int32_t LocksFilePageNo = -1;
  // Times the session obtained the lock and has not released it.
  int32_t Count = 0;
  // The lock is held in the file; false for a lock covered by a stronger one.
  bool HasPhysicalLock = false;
  // The AllowXIRWAfterSIRW value the lock was taken in the file with; true
  // for virtual locks.
  bool IsXIRWAfterSIRWAllowed = false;
  // ltU entries: the locked record, so that a record lock that is only
  // covered can still be placed in the file under the record it is for.
  TQVTPageItemID RecordID;
};

class TQVTTableLockList {
 public:
  TQVTTableLockList() = default;
  TQVTTableLockList(const TQVTTableLockList&) = delete;
  TQVTTableLockList& operator=(const TQVTTableLockList&) = delete;

  // Raises 20201 when the list still holds entries (they are kept).
  void Free() const;

  // An entry of LockType on the table gets Count + 1, its flags unchanged;
  // otherwise a new entry with Count 1 and the given flags is appended.
  void AddLock(TQVTLockType LockType, int32_t LocksFilePageNo, bool HasPhysicalLock,
               bool IsXIRWAfterSIRWAllowed, const TQVTPageItemID& RecordID = TQVTPageItemID());
  // Count - 1; at 0, or with IgnoreCount, the entry is removed and
  // HasPhysicalLock returns its flag; otherwise HasPhysicalLock is false.
  // Raises 20202 when there is no such entry.
  void RemoveLock(TQVTLockType LockType, int32_t LocksFilePageNo, bool& HasPhysicalLock,
                  bool IgnoreCount);
  bool LockExists(TQVTLockType LockType, int32_t LocksFilePageNo) const;
  // The entry's IsXIRWAfterSIRWAllowed must also equal the argument.
  bool LockExists(TQVTLockType LockType, int32_t LocksFilePageNo,
                  bool IsXIRWAfterSIRWAllowed) const;
  // Whether an entry of another type on the table is at least as strong as
  // LockType.
  bool StrongerLockExists(TQVTLockType LockType, int32_t LocksFilePageNo) const;
  // REQUIRES: 0 <= ItemNo < Count() (std::out_of_range otherwise).
  void SetPhysicalLock(int32_t ItemNo);
  // LockType is at least as strong as the entry's type and the entry is
  // virtual. REQUIRES: 0 <= ItemNo < Count().
  bool IsWeakerNonPhysicalLock(int32_t ItemNo, TQVTLockType LockType) const;

  // Index of the entry of LockType on the table, -1 when none.
  int32_t IndexOf(TQVTLockType LockType, int32_t LocksFilePageNo) const;
  int32_t Count() const { return static_cast<int32_t>(FLockList.size()); }
  bool IsEmpty() const { return FLockList.empty(); }
  const TQVTTableLockItem& Item(int32_t ItemNo) const { return FLockList.at(ItemNo); }
  const std::vector<TQVTTableLockItem>& Items() const { return FLockList; }

 private:
  std::vector<TQVTTableLockItem> FLockList;
};

}  // namespace qvt
