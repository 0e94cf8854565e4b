/*
 * Stores fixed-size records in one growing array of slots, with one flag bit per slot that is set
 * when the slot holds no record. A record ID is the slot number in PageNo, with PageItemNo 0. New
 * records go behind the last one and a deletion only sets the flag, so records never move to
 * another slot and gaps stay. FFirstRecordID and FLastRecordID enclose the live slots and bound
 * the scans. Adding, updating and deleting also keep the BLOB store's reference counts in step
 * with the stored handles.
 */
#include "engine/memtemp/memory_record_manager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/memtemp/memory_errors.h"
#include "engine/meta/record_layout.h"
#include "platform/os/settings.h"

namespace qvt {

TQVTMemoryRecordManager::TQVTMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy)
    : FAllocRecordsBy(std::max(AllocRecordsBy, 1)) {
  // A designer may open a table without fields; nothing else may.
  if (RecordBufferSize < 0 || (RecordBufferSize == 0 && !Settings().DesignTimeMode))
    QVTRaise(kErrMemInvalidRecordSize, kMsgMemInvalidRecordSize);
  FRecordBufferSize = RecordBufferSize;
  // Holds the number of clear bits for each byte value, which is the number of live records among
  // eight slots: 0xFF gives 0, 0x05 gives 6.
  for (int v = 0; v < 256; ++v)
    FBitsTable[v] = static_cast<uint8_t>(8 - std::popcount(unsigned(v)));
}

TQVTMemoryRecordManager::~TQVTMemoryRecordManager() {
  try {
    FreeBuffers();
  } catch (...) {
  }
}

void TQVTMemoryRecordManager::FreeBuffers() {
  void* records = FRecordBuffer;
  void* flags = FDeleteFlagBuffer;
  // The members are cleared before the memory is freed, so an exception from the memory manager
  // cannot leave them pointing at freed blocks.
  FRecordBuffer = nullptr;
  FDeleteFlagBuffer = nullptr;
  FAllocatedRecordCount = 0;
  MemoryManager().FreeAndNillMem(records);
  MemoryManager().FreeAndNillMem(flags);
}

void TQVTMemoryRecordManager::SetBLOBFields(TQVTMemoryBLOBStore* Store,
                                            std::vector<int32_t> FieldNos,
                                            std::vector<int32_t> Offsets) {
  // The two lists run in parallel: entry i of each describes the same field. With empty lists the
  // BLOB steps are skipped.
  FBLOBStore = Store;
  FBLOBFieldNos = std::move(FieldNos);
  FBLOBOffsets = std::move(Offsets);
}

bool TQVTMemoryRecordManager::IsDeleted(int64_t SlotNo) const {
  // Slots outside the array count as deleted, so callers can test a record ID without checking its
  // range first.
  if (SlotNo < 0 || SlotNo >= FAllocatedRecordCount) return true;
  // Slot 10 is bit 2 of byte 1.
  return (FDeleteFlagBuffer[SlotNo >> 3] >> (SlotNo & 7)) & 1;
}

void TQVTMemoryRecordManager::SetDeleted(int64_t SlotNo, bool Value) {
  // There is no range check here; the caller must pass an allocated slot.
  uint8_t& b = FDeleteFlagBuffer[SlotNo >> 3];
  const auto bit = static_cast<uint8_t>(1u << (SlotNo & 7));
  b = Value ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
}

const uint8_t* TQVTMemoryRecordManager::SlotData(int64_t SlotNo) const {
  if (SlotNo < 0 || SlotNo >= FAllocatedRecordCount) return nullptr;
  return Slot(SlotNo);
}

// --- BLOB references -------------------------------------------------------------------------

bool TQVTMemoryRecordManager::BLOBsPresent(const uint8_t* Record) const {
  for (size_t i = 0; i < FBLOBFieldNos.size(); ++i) {
    // The handle bytes of a null field are not looked at, and a handle of 0 needs no stored value.
    // One missing value is enough to refuse the record.
    if (IsFieldNull(Record, FBLOBFieldNos[i])) continue;
    const auto h = TQVTMemoryBLOBStore::ReadHandle(Record + FBLOBOffsets[i]);
    if (h != 0 && !FBLOBStore->Contains(h)) return false;
  }
  return true;
}

void TQVTMemoryRecordManager::AddBLOBRefs(const uint8_t* Record) {
  for (size_t i = 0; i < FBLOBFieldNos.size(); ++i) {
    if (IsFieldNull(Record, FBLOBFieldNos[i])) continue;
    // There is no Contains test here: callers run BLOBsPresent on the record first.
    const auto h = TQVTMemoryBLOBStore::ReadHandle(Record + FBLOBOffsets[i]);
    if (h != 0) FBLOBStore->AddStoredRef(h);
  }
}

void TQVTMemoryRecordManager::ReleaseBLOBRefs(const uint8_t* Record) {
  for (size_t i = 0; i < FBLOBFieldNos.size(); ++i) {
    if (IsFieldNull(Record, FBLOBFieldNos[i])) continue;
    const auto h = TQVTMemoryBLOBStore::ReadHandle(Record + FBLOBOffsets[i]);
    // A handle whose value is already gone is passed over, so releasing can go on with the
    // remaining fields.
    if (h != 0 && FBLOBStore->Contains(h)) FBLOBStore->ReleaseStoredRef(h);
  }
}

// --- changes ---------------------------------------------------------------------------------

void TQVTMemoryRecordManager::Empty(int32_t SessionID) {
  FreeBuffers();
  // With the counters at zero the next record starts again in slot 0.
  FRecordCount = 0;
  FFirstRecordID = 0;
  FLastRecordID = 0;
  ++FTableState;
}

bool TQVTMemoryRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                        TQVTPageItemID& RecordID) {
  if (RecordBuffer == nullptr) return false;
  // Tested before anything changes, so a record with a stale handle leaves the table as it was.
  if (!FBLOBFieldNos.empty() && !BLOBsPresent(RecordBuffer)) return false;
  // FLastRecordID is 0 both for an empty table and for a single record in slot 0; the record count
  // tells them apart. The sum is 64-bit so that the limit check below works.
  const int64_t slot = FRecordCount > 0 ? int64_t{FLastRecordID} + 1 : 0;
  if (slot > INT32_MAX) return false;
  try {
    if (slot >= FAllocatedRecordCount) {
      // The first growth with a step of 1000 gives 1000 slots and 125 flag bytes.
      const int64_t count = int64_t{FAllocatedRecordCount} + FAllocRecordsBy;
      if (count > INT32_MAX) return false;
      const int64_t oldFlagBytes = (int64_t{FAllocatedRecordCount} + 7) / 8;
      const int64_t flagBytes = (count + 7) / 8;
      void* records = FRecordBuffer;
      MemoryManager().ReallocMem(records, count * FRecordBufferSize);
      // Stored at once: if growing the flags fails, the old record pointer may no longer be valid.
      // The slot count is still the old one then, so the extra space goes unused.
      FRecordBuffer = static_cast<uint8_t*>(records);
      void* flags = FDeleteFlagBuffer;
      MemoryManager().ReallocMem(flags, flagBytes);
      FDeleteFlagBuffer = static_cast<uint8_t*>(flags);
      // New slots hold no record. The last old byte may cover new slots too;
      // those bits are set already (every slot past the last one is).
      std::memset(FDeleteFlagBuffer + oldFlagBytes, 0xFF,
                  static_cast<size_t>(flagBytes - oldFlagBytes));
      // Growing from 10 to 20 slots, flag byte 1 already exists and covers slots 10 to 15, which
      // are flagged here; the memset above handles byte 2.
      if (FAllocatedRecordCount % 8 != 0) {
        const int64_t firstNew = FAllocatedRecordCount;
        for (int64_t s = firstNew; s < std::min<int64_t>(count, (oldFlagBytes)*8); ++s)
          SetDeleted(s, true);
      }
      // Raised only after both buffers have grown and the new flags are set, since the range
      // checks rely on this count.
      FAllocatedRecordCount = static_cast<int32_t>(count);
    }
  } catch (...) {
    // A failed allocation becomes a plain false, with RecordID and the record counters unchanged.
    return false;
  }
  std::memcpy(Slot(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  SetDeleted(slot, false);
  // References are counted from the stored copy, once the slot is live.
  if (!FBLOBFieldNos.empty()) AddBLOBRefs(Slot(slot));
  if (FRecordCount == 0 || slot < FFirstRecordID) FFirstRecordID = static_cast<int32_t>(slot);
  if (slot > FLastRecordID) FLastRecordID = static_cast<int32_t>(slot);
  ++FRecordCount;
  ++FTableState;
  RecordID = TQVTPageItemID(static_cast<int32_t>(slot), 0);
  return true;
}

void TQVTMemoryRecordManager::CancelAddRecord(TQVTPageItemID RecordID) {
  const int64_t slot = RecordID.PageNo;
  // Only the last record can be taken back; any other ID is ignored. IsDeleted comes first and
  // also covers IDs outside the array.
  if (IsDeleted(slot) || slot != FLastRecordID) return;
  if (!FBLOBFieldNos.empty()) ReleaseBLOBRefs(Slot(slot));
  SetDeleted(slot, true);
  --FRecordCount;
  ++FTableState;
  if (FRecordCount == 0) {
    FFirstRecordID = 0;
    FLastRecordID = 0;
    return;
  }
  // Steps back over deleted slots to the previous live one. If slot 5 is cancelled and 4 was
  // deleted earlier, the last record becomes 3.
  int64_t s = slot - 1;
  while (s >= FFirstRecordID && IsDeleted(s)) --s;
  FLastRecordID = static_cast<int32_t>(s);
}

bool TQVTMemoryRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                           TQVTPageItemID RecordID) {
  const int64_t slot = RecordID.PageNo;
  if (RecordBuffer == nullptr || FRecordCount == 0) return false;
  // False here means that the record has gone or never existed; nothing has been touched yet.
  if (slot < FFirstRecordID || slot > FLastRecordID || IsDeleted(slot)) return false;
  if (!FBLOBFieldNos.empty()) {
    if (!BLOBsPresent(RecordBuffer)) return false;
    // The new references first, so that a value kept by the update never
    // goes through zero references.
    AddBLOBRefs(RecordBuffer);
    ReleaseBLOBRefs(Slot(slot));
  }
  // memmove also allows a source buffer that overlaps the slot.
  std::memmove(Slot(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  ++FTableState;
  return true;
}

bool TQVTMemoryRecordManager::DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) {
  RecordID.PageItemNo = 0;
  const int64_t slot = RecordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID || IsDeleted(slot))
    return false;
  // Done before the flag is set, while the slot still counts as a live record with its handles.
  if (!FBLOBFieldNos.empty()) ReleaseBLOBRefs(Slot(slot));
  SetDeleted(slot, true);
  --FRecordCount;
  // If a border record goes, the border moves inward to the next live slot. With records left,
  // both scans find one.
  if (FRecordCount > 0) {
    if (slot == FFirstRecordID) {
      int64_t s = slot + 1;
      while (s <= FLastRecordID && IsDeleted(s)) ++s;
      FFirstRecordID = static_cast<int32_t>(s);
    }
    if (slot == FLastRecordID) {
      int64_t s = slot - 1;
      while (s >= FFirstRecordID && IsDeleted(s)) --s;
      FLastRecordID = static_cast<int32_t>(s);
      // Deleting the last record moves the caller's ID to the new last one. Otherwise the ID stays
      // on the deleted slot, from which next and prior can still search.
      RecordID.PageNo = FLastRecordID;
    }
  } else {
    FFirstRecordID = 0;
    FLastRecordID = 0;
  }
  // From here on record numbers no longer follow from the slot number and have to be counted from
  // the flags.
  FNoRecordsDeleted = false;
  ++FTableState;
  return true;
}

// --- reading ---------------------------------------------------------------------------------

void TQVTMemoryRecordManager::GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& Info) {
  // The position flags set here steer the following call: after an end of file, prior starts from
  // the last record, and after a beginning of file, next starts from the first.
  auto eof = [&] {
    Info.GetRecordResult = grrEOF;
    Info.LastPosition = true;
    Info.FirstPosition = false;
  };
  auto bof = [&] {
    Info.GetRecordResult = grrBOF;
    Info.FirstPosition = true;
    Info.LastPosition = false;
  };
  // In an empty table the current mode also reports end of file, but leaves both position flags
  // alone.
  if (FRecordCount == 0) {
    Info.GetRecordResult = grrEOF;
    if (Info.GetRecordMode == grmNext) eof();
    if (Info.GetRecordMode == grmPrior) bof();
    return;
  }
  int64_t found = -1;
  // Standing before the first record, next yields the first one, prior stays put, and the current
  // mode is an error because there is no record to reread. The last position below mirrors this.
  if (Info.FirstPosition) {
    if (Info.GetRecordMode == grmNext) {
      found = FFirstRecordID;
    } else if (Info.GetRecordMode == grmPrior) {
      return bof();
    } else {
      Info.GetRecordResult = grrError;
      return;
    }
  } else if (Info.LastPosition) {
    if (Info.GetRecordMode == grmPrior) {
      found = FLastRecordID;
    } else if (Info.GetRecordMode == grmNext) {
      return eof();
    } else {
      Info.GetRecordResult = grrError;
      return;
    }
  } else {
    const int64_t slot = Info.RecordID.PageNo;
    switch (Info.GetRecordMode) {
      case grmCurrent:
        // The current record may have been deleted since the ID was obtained; that is an error,
        // not a move to a neighbour.
        if (slot < FFirstRecordID || slot > FLastRecordID || IsDeleted(slot)) {
          Info.GetRecordResult = grrError;
          return;
        }
        found = slot;
        break;
      case grmNext: {
        if (slot >= int64_t{FAllocatedRecordCount} - 1) return eof();
        // Slots below the first one hold no record.
        int64_t s = std::max(slot + 1, int64_t{FFirstRecordID});
        while (s <= FLastRecordID && IsDeleted(s)) ++s;
        // The ID is left just past the last record. From slot 7, if that is the last, it becomes
        // 8.
        if (s > FLastRecordID) {
          Info.RecordID.PageNo = static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
          return eof();
        }
        found = s;
        break;
      }
      case grmPrior: {
        if (slot < 1) return bof();
        // Slots above the last record are empty, so an ID beyond it starts the search at the last
        // record.
        int64_t s = std::min(slot - 1, int64_t{FLastRecordID});
        while (s >= FFirstRecordID && IsDeleted(s)) --s;
        if (s < FFirstRecordID) {
          Info.RecordID.PageNo = static_cast<int32_t>(std::max<int64_t>(s, -1));
          return bof();
        }
        found = s;
        break;
      }
    }
  }
  // Tested only once a record is found, so hitting either end needs no buffer.
  if (Info.RecordBuffer == nullptr) QVTRaise(kErrMemRetrievingRecord, kMsgMemRetrievingRecord);
  std::memcpy(Info.RecordBuffer, Slot(found), static_cast<size_t>(FRecordBufferSize));
  Info.RecordID = TQVTPageItemID(static_cast<int32_t>(found), 0);
  Info.FirstPosition = false;
  Info.LastPosition = false;
  Info.GetRecordResult = grrOK;
}

int32_t TQVTMemoryRecordManager::CompareRecordID(TQVTPageItemID RecordID1,
                                                 TQVTPageItemID RecordID2) {
  // PageItemNo is 0 in the IDs made here, so the slot number alone gives the order.
  if (RecordID1.PageNo == RecordID2.PageNo) return 0;
  return RecordID1.PageNo > RecordID2.PageNo ? 1 : -1;
}

int64_t TQVTMemoryRecordManager::GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) {
  const int64_t slot = RecordID.PageNo;
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
  if (FRecordCount == 1) return 1;
  const double span = static_cast<double>(FLastRecordID - FFirstRecordID);
  return static_cast<int64_t>(
             std::llround(static_cast<double>(slot - FFirstRecordID) / FRecordCount * span)) +
         1;
}

// --- record numbers --------------------------------------------------------------------------

int64_t TQVTMemoryRecordManager::RecNoOfSlot(int64_t SlotNo) const {
  if (SlotNo < 0 || SlotNo >= FAllocatedRecordCount) return -1;
  if (FNoRecordsDeleted) return SlotNo + 1;
  // Slots past the last record are all flagged, so the count stays exact.
  int64_t count = 0;
  // Whole flag bytes are counted through the table and the rest slot by slot: for slot 10, byte 0
  // comes from the table and slots 8 to 10 are tested singly. A deleted slot gets the number of
  // the live record before it.
  const int64_t wholeBytes = (SlotNo + 1) / 8;
  for (int64_t b = 0; b < wholeBytes; ++b) count += FBitsTable[FDeleteFlagBuffer[b]];
  for (int64_t s = wholeBytes * 8; s <= SlotNo; ++s) count += IsDeleted(s) ? 0 : 1;
  return count;
}

int64_t TQVTMemoryRecordManager::SlotOfRecNo(int64_t RecNo) const {
  if (RecNo < 1 || RecNo > FRecordCount) return -1;
  if (FNoRecordsDeleted) return RecNo - 1;
  int64_t covered = 0;
  int64_t b = 0;
  const int64_t bytes = (int64_t{FAllocatedRecordCount} + 7) / 8;
  // Skips whole bytes while their live records do not reach RecNo. With 6 live records in byte 0,
  // record 7 skips that byte and is the first live slot from slot 8 on.
  while (b < bytes && covered + FBitsTable[FDeleteFlagBuffer[b]] < RecNo)
    covered += FBitsTable[FDeleteFlagBuffer[b++]];
  for (int64_t s = b * 8; s < FAllocatedRecordCount; ++s) {
    if (!IsDeleted(s) && ++covered == RecNo) return s;
  }
  // Reached only if the flags show fewer live slots than FRecordCount claims.
  return -1;
}

}  // namespace qvt
