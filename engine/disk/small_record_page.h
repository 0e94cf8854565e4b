// The view of one record page of a disk table.
//
// A record page (page type 10, its header's ObjectID the table's ID) holds up
// to M fixed-size slots of R bytes, R being the table's stored record size.
// Its data area is laid out as
//
//   offset       length        content
//   0            ceil(M / 8)   occupancy bitmap: bit i (bit i mod 8, least
//                              significant first, of byte i div 8) set =
//                              slot i holds a record
//   ceil(M / 8)  M x R         slots 0 to M - 1
//
// and the rest of the data area is unused. A record's identifier is (page
// number, slot number). A deleted record's slot keeps its bytes; only its bit
// is cleared.
//
// Invariants: ceil(M / 8) + M x R never exceeds the data area (checked at
// construction); bits at M and above are never set by this class and are
// ignored when read.
#pragma once

#include <cstdint>

#include "engine/core/page_item_id.h"

namespace qvt {

class TQVTPage;

// M = floor(8 (D - 1) / (8 R + 1)): the most slots of R bytes, with their
// bitmap, that a data area of D bytes holds. 0 when not even one fits (or R
// is not positive).
int32_t MaxRecordsOnRecordPage(int32_t PageDataSize, int32_t RecordSize);

class TQVTSmallRecordPage {
 public:
  // Over a pinned page (not owned) with R and M. Raises 20140 when the
  // bitmap and slots do not fit the page's data area or M is not positive.
  TQVTSmallRecordPage(TQVTPage* Page, int32_t RecordBufferSize, int32_t MaxRecordsOnPage);

  // The lowest free slot gets RecordBuffer's R bytes; RecordID := (page,
  // slot). A full page raises 20141. Marks the page changed.
  void AddRecord(const uint8_t* RecordBuffer, TQVTPageItemID& RecordID);
  // False for an empty slot (or one outside the page); otherwise overwrites it.
  bool UpdateRecord(const uint8_t* RecordBuffer, TQVTPageItemID RecordID);
  // False for an empty slot; otherwise clears its bit (the bytes stay).
  bool DeleteRecord(TQVTPageItemID RecordID);
  // Copies the slot into RecordBuffer; false when it is empty.
  bool GetRecordBuffer(TQVTPageItemID RecordID, uint8_t* RecordBuffer) const;
  // The slot's R bytes in the page, for a caller that only reads them while
  // the page stays pinned; nil when it is empty (or outside the page).
  const uint8_t* RecordData(TQVTPageItemID RecordID) const;
  // Lowest / highest occupied slot; none raises 20143 / 20144.
  void GetFirstRecordID(TQVTPageItemID& RecordID) const;
  void GetLastRecordID(TQVTPageItemID& RecordID) const;
  // The next higher / lower occupied slot after RecordID's; false when none.
  bool GetNextRecordID(TQVTPageItemID& RecordID) const;
  bool GetPriorRecordID(TQVTPageItemID& RecordID) const;
  // The slot of the RecNoOnPage-th (0-based) occupied slot; none raises 20146.
  void GetRecordID(int32_t RecNoOnPage, TQVTPageItemID& RecordID) const;
  // The number of occupied slots before RecordID's slot.
  void GetRecNoOnPage(TQVTPageItemID RecordID, int32_t& RecNoOnPage) const;

  bool IsOccupied(int32_t Slot) const;
  // Number of set bits among slots 0 to M - 1.
  int32_t RecordCount() const;
  int32_t RecordDataOffset() const { return FRecordDataOffset; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }

 private:
  uint8_t* Data() const;
  uint8_t* Slot(int32_t SlotNo) const;
  bool InRange(TQVTPageItemID RecordID) const;
  void SetOccupied(int32_t SlotNo, bool Value);
  void Changed();

  TQVTPage* LPage;
  int32_t FRecordBufferSize;
  int32_t FMaxRecordsOnPage;
  int32_t FRecordDataOffset;
};

}  // namespace qvt
