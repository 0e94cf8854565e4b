/*
 * Keeps fixed-size records in numbered slots of one page, behind a bitmap with one bit per slot. A
 * record's ID is the page number with its slot number, and a slot's bytes count as a record only
 * while its bit is set. Adding takes the lowest clear bit, deleting just clears one, and walking
 * follows slot order, not the order of insertion. Occupancy is read from the page's bitmap
 * whenever it is needed, so there is no second copy to keep in step.
 */
#include "engine/disk/small_record_page.h"

#include <bit>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/disk/disk_engine_errors.h"
#include "engine/pages/page.h"

namespace qvt {

int32_t MaxRecordsOnRecordPage(int32_t PageDataSize, int32_t RecordSize) {
  if (RecordSize <= 0 || PageDataSize <= 1) return 0;
  // The records need m * RecordSize bytes plus m / 8 rounded up for the bitmap; the one byte taken
  // off pays for the rounding. For 4096 and 100 this gives 32760 / 801 = 40, using 4000 + 5 bytes.
  const int64_t m = (int64_t{8} * (PageDataSize - 1)) / (int64_t{8} * RecordSize + 1);
  return static_cast<int32_t>(m);
}

TQVTSmallRecordPage::TQVTSmallRecordPage(TQVTPage* Page, int32_t RecordBufferSize,
                                         int32_t MaxRecordsOnPage)
    : LPage(Page),
      FRecordBufferSize(RecordBufferSize),
      FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset((MaxRecordsOnPage + 7) / 8) {
  // The product is taken in 64 bits so that it cannot wrap past the check. 41 records of 100 bytes
  // need 6 + 4100 bytes and are refused on 4096.
  const int64_t need = int64_t{FRecordDataOffset} + int64_t{MaxRecordsOnPage} * RecordBufferSize;
  if (MaxRecordsOnPage <= 0 || RecordBufferSize <= 0 || need > Page->PageDataSize())
    QVTRaise(kQVTErrRecordPageCapacity, kQVTMsgRecordPageCapacity);
}

uint8_t* TQVTSmallRecordPage::Data() const { return LPage->PageData(); }

uint8_t* TQVTSmallRecordPage::Slot(int32_t SlotNo) const {
  return Data() + FRecordDataOffset + static_cast<int64_t>(SlotNo) * FRecordBufferSize;
}

bool TQVTSmallRecordPage::IsOccupied(int32_t SlotNo) const {
  if (SlotNo < 0 || SlotNo >= FMaxRecordsOnPage) return false;
  // Lowest bit first: slot 10 is bit 2 of byte 1.
  return (Data()[SlotNo / 8] >> (SlotNo % 8)) & 1;
}

void TQVTSmallRecordPage::SetOccupied(int32_t SlotNo, bool Value) {
  const uint8_t bit = static_cast<uint8_t>(1u << (SlotNo % 8));
  if (Value)
    Data()[SlotNo / 8] |= bit;
  else
    Data()[SlotNo / 8] &= static_cast<uint8_t>(~bit);
}

bool TQVTSmallRecordPage::InRange(TQVTPageItemID RecordID) const {
  return RecordID.PageNo == LPage->PageNo() && RecordID.PageItemNo < FMaxRecordsOnPage;
}

void TQVTSmallRecordPage::Changed() { LPage->SetIsDirty(true); }

int32_t TQVTSmallRecordPage::RecordCount() const {
  const uint8_t* d = Data();
  int32_t count = 0;
  const int32_t full = FMaxRecordsOnPage / 8;
  for (int32_t i = 0; i < full; ++i) count += std::popcount(d[i]);
  const int32_t rest = FMaxRecordsOnPage % 8;
  // Bits past the last slot are masked out: with 41 slots only bit 0 of the sixth byte counts.
  if (rest != 0) count += std::popcount(static_cast<uint8_t>(d[full] & ((1u << rest) - 1)));
  return count;
}

void TQVTSmallRecordPage::AddRecord(const uint8_t* RecordBuffer, TQVTPageItemID& RecordID) {
  const uint8_t* d = Data();
  for (int32_t byte = 0; byte < FRecordDataOffset; ++byte) {
    if (d[byte] == 0xFF) continue;
    // The run of set low bits gives the first free slot: 0x07 in byte 1 means slot 11.
    const int32_t slot = byte * 8 + std::countr_one(d[byte]);
    // Only the spare bits of the last bitmap byte can yield a slot this high, so the page is full.
    if (slot >= FMaxRecordsOnPage) break;
    SetOccupied(slot, true);
    std::memcpy(Slot(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    Changed();
    RecordID = TQVTPageItemID(LPage->PageNo(), static_cast<uint16_t>(slot));
    return;
  }
  QVTRaise(kQVTErrRecordPageFull, kQVTMsgRecordPageFull);
}

bool TQVTSmallRecordPage::UpdateRecord(const uint8_t* RecordBuffer, TQVTPageItemID RecordID) {
  if (!InRange(RecordID) || !IsOccupied(RecordID.PageItemNo)) return false;
  std::memcpy(Slot(RecordID.PageItemNo), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  Changed();
  return true;
}

bool TQVTSmallRecordPage::DeleteRecord(TQVTPageItemID RecordID) {
  if (!InRange(RecordID) || !IsOccupied(RecordID.PageItemNo)) return false;
  // The record's bytes stay in place, and AddRecord may later give the same ID to another record.
  SetOccupied(RecordID.PageItemNo, false);
  Changed();
  return true;
}

bool TQVTSmallRecordPage::GetRecordBuffer(TQVTPageItemID RecordID, uint8_t* RecordBuffer) const {
  if (!InRange(RecordID) || !IsOccupied(RecordID.PageItemNo)) return false;
  std::memcpy(RecordBuffer, Slot(RecordID.PageItemNo), static_cast<size_t>(FRecordBufferSize));
  return true;
}

const uint8_t* TQVTSmallRecordPage::RecordData(TQVTPageItemID RecordID) const {
  if (!InRange(RecordID) || !IsOccupied(RecordID.PageItemNo)) return nullptr;
  // Points into the page itself, so later changes to the slot show through.
  return Slot(RecordID.PageItemNo);
}

void TQVTSmallRecordPage::GetFirstRecordID(TQVTPageItemID& RecordID) const {
  for (int32_t i = 0; i < FMaxRecordsOnPage; ++i)
    if (IsOccupied(i)) {
      RecordID = TQVTPageItemID(LPage->PageNo(), static_cast<uint16_t>(i));
      return;
    }
  QVTRaise(kQVTErrRecordPageNoFirst, kQVTMsgRecordPageNoFirst, LPage->PageNo(), RecordCount());
}

void TQVTSmallRecordPage::GetLastRecordID(TQVTPageItemID& RecordID) const {
  for (int32_t i = FMaxRecordsOnPage - 1; i >= 0; --i)
    if (IsOccupied(i)) {
      RecordID = TQVTPageItemID(LPage->PageNo(), static_cast<uint16_t>(i));
      return;
    }
  QVTRaise(kQVTErrRecordPageNoLast, kQVTMsgDiskRecordNotFound);
}

// The starting slot need not be occupied, so a walk can continue from a record just deleted.
// RecordID is left alone when nothing follows.
bool TQVTSmallRecordPage::GetNextRecordID(TQVTPageItemID& RecordID) const {
  for (int32_t i = RecordID.PageItemNo + 1; i < FMaxRecordsOnPage; ++i)
    if (IsOccupied(i)) {
      RecordID = TQVTPageItemID(LPage->PageNo(), static_cast<uint16_t>(i));
      return true;
    }
  return false;
}

bool TQVTSmallRecordPage::GetPriorRecordID(TQVTPageItemID& RecordID) const {
  // An item number beyond the last slot is clamped, so the search then starts at the last slot.
  for (int32_t i = std::min<int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage) - 1; i >= 0; --i)
    if (IsOccupied(i)) {
      RecordID = TQVTPageItemID(LPage->PageNo(), static_cast<uint16_t>(i));
      return true;
    }
  return false;
}

// RecNoOnPage counts occupied slots from 0: with slots 0, 2 and 5 in use, 1 gives slot 2.
void TQVTSmallRecordPage::GetRecordID(int32_t RecNoOnPage, TQVTPageItemID& RecordID) const {
  int32_t seen = 0;
  if (RecNoOnPage >= 0)
    for (int32_t i = 0; i < FMaxRecordsOnPage; ++i)
      if (IsOccupied(i) && seen++ == RecNoOnPage) {
        RecordID = TQVTPageItemID(LPage->PageNo(), static_cast<uint16_t>(i));
        return;
      }
  QVTRaise(kQVTErrRecordPageNoRecNo, kQVTMsgDiskRecordNotFound);
}

// The inverse of GetRecordID: with slots 0, 2 and 5 in use, slot 5 gives 2. An empty slot gives
// the number of records before it.
void TQVTSmallRecordPage::GetRecNoOnPage(TQVTPageItemID RecordID, int32_t& RecNoOnPage) const {
  int32_t count = 0;
  const int32_t end = std::min<int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage);
  for (int32_t i = 0; i < end; ++i) count += IsOccupied(i);
  RecNoOnPage = count;
}

}  // namespace qvt
