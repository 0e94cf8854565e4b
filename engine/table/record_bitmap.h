// The record bitmap of a cursor's restricted view.
//
// A cursor with a range, filter or distinct restriction owns one
// TQVTRecordBitmap: a set bit marks a visible record. Once built it answers
// the view's record count, record numbers and steps without reading records.
// Bits number records in one of two ways:
//   - physical: one bit per record, through the table's RecordIDToBitNo,
//     BitNoToRecordID and GetRecordBitmapSize;
//   - index based: one bit per position of the cursor's index (the key
//     path's bitmap number), so that set bits follow index order.
// Record numbers of the view are 1-based: number n is the n-th set bit.
//
// States (the table object and the planner move a bitmap between them):
//
//   inactive --complete build--> active, current --table change--> active, outdated
//      ^                               |                                 |
//      +------ Clear / restriction change / reset before the next use ---+
//
// Bit numbers are 31-bit: a record or position whose bit would pass 2^31 - 2
// raises 10660 instead of wrapping. An index-based bitmap cannot follow a
// single-record change (positions shift): a show or hide by record ID clears
// it, and the next use rebuilds it.
//
// Used under the database object's lock by the cursor that owns it.
#pragma once

#include <cstdint>

#include "engine/core/page_item_id.h"
#include "engine/index/index.h"
#include "engine/pages/key_path.h"
#include "engine/types/bits_array.h"

namespace qvt {

class TQVTTableData;

class TQVTRecordBitmap : public TQVTIndexPositionBitmap {
 public:
  // No table raises 10425. Empty, inactive, physical, TableState -1.
  explicit TQVTRecordBitmap(TQVTTableData* aTableData);
  ~TQVTRecordBitmap() override;

  // The number of set bits.
  int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }
  // The rank + 1 of RecordID's bit among the set bits (of the nearest set
  // bit below when it is clear: 0 when there is none); -1 beyond the size.
  int64_t GetRecNoByRecordID(TQVTPageItemID RecordID);
  int64_t GetRecNoByIndexPos(int32_t IndexID, const TQVTKeyPath& IndexPos);
  // The record / index position of the RecNo-th set bit.
  TQVTPageItemID GetRecordIDByRecNo(int64_t RecNo);
  void GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TQVTKeyPath& IndexPos);
  // The bit lies within the size and is set.
  bool IsRecordVisible(TQVTPageItemID RecordID);
  bool IsRecordVisible(int32_t IndexID, const TQVTKeyPath& IndexPos) override;
  // Index based: Clear. Otherwise grows to the bit when needed and sets or
  // clears it.
  void ShowRecord(TQVTPageItemID RecordID);
  void HideRecord(TQVTPageItemID RecordID);
  // Grows to the bit when needed and sets or clears it.
  void ShowRecord(int32_t IndexID, const TQVTKeyPath& IndexPos);
  void HideRecord(int32_t IndexID, const TQVTKeyPath& IndexPos) override;
  void SetAllBits() { FBitmap.SetAllBits(); }
  // Inactive and size 0.
  void Clear();
  // The next set bit after CurRecordID's (before it), or with Restart the
  // first (last); false when there is none.
  bool FindRecord(bool Restart, bool GoForward, TQVTPageItemID CurRecordID,
                  TQVTPageItemID& FoundRecordID);
  // The same over index positions; CurIndexPos is unused with Restart.
  bool FindRecord(bool Restart, bool GoForward, const TQVTKeyPath* CurIndexPos,
                  TQVTKeyPath& FoundRecordIndexPos, int32_t IndexID);

  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  bool IndexBased() const { return FIndexBased; }
  void SetIndexBased(bool Value) { FIndexBased = Value; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }
  int32_t Size() const { return FBitmap.BitCount(); }
  // A size beyond the bit range raises 10660.
  void SetSize(int64_t Value);
  // The table's record manager has another TableState (always, without one).
  bool Outdated() const;
  const TQVTBitsArray& Bits() const { return FBitmap; }

 private:
  int32_t BitOfRecord(TQVTPageItemID RecordID) const;
  int32_t BitOfPosition(int32_t IndexID, const TQVTKeyPath& IndexPos) const;
  int32_t MaxEntriesPerPage(int32_t IndexID) const;
  void SetBitGrowing(int32_t Bit, bool Value);

  TQVTBitsArray FBitmap;
  // Not owned.
  TQVTTableData* FTableData;
  bool FActive = false;
  bool FIndexBased = false;
  int32_t FTableState = -1;
};

}  // namespace qvt
