/*
 * Keeps a subset of a table's records as bits and translates between record numbers, record IDs
 * and index positions. A bit number comes either from a record ID, through the table, or from an
 * index position, through the index's entries per page; the two numberings do not mix. Record
 * numbers count from 1 and positions in the bitmap from 0. Bits beyond the bitmap's size count as
 * hidden.
 */
#include "engine/table/record_bitmap.h"

#include <limits>
#include <string>

#include "engine/core/exception.h"
#include "engine/table/table_data.h"
#include "engine/table/table_errors.h"

namespace qvt {
namespace {

// The highest bit a bitmap can hold: its size (bit + 1) must stay a signed
// 32-bit value.
constexpr int64_t kMaxBitNo = std::numeric_limits<int32_t>::max() - 1;

// Checks before narrowing, so a 64-bit value cannot wrap into a valid bit. The highest one
// accepted is 2147483646; -1 raises.
int32_t CheckedBit(int64_t Bit) {
  if (Bit < 0 || Bit > kMaxBitNo)
    QVTRaise(kErrBitNoOutOfRange, kMsgBitNoOutOfRange, std::to_string(Bit));
  return static_cast<int32_t>(Bit);
}

}  // namespace

TQVTRecordBitmap::TQVTRecordBitmap(TQVTTableData* aTableData) : FTableData(aTableData) {
  if (aTableData == nullptr) QVTRaise(kErrBitmapWithoutTable, kMsgTableNilPointer);
}

TQVTRecordBitmap::~TQVTRecordBitmap() = default;

int32_t TQVTRecordBitmap::BitOfRecord(TQVTPageItemID RecordID) const {
  return CheckedBit(FTableData->RecordIDToBitNo(RecordID));
}

int32_t TQVTRecordBitmap::MaxEntriesPerPage(int32_t IndexID) const {
  return FTableData->IndexManager()->OpenIndex(IndexID)->GetMaxEntriesPerPage();
}

int32_t TQVTRecordBitmap::BitOfPosition(int32_t IndexID, const TQVTKeyPath& IndexPos) const {
  return CheckedBit(IndexPos.GetBitmapRecNoByIndexPosition(MaxEntriesPerPage(IndexID)));
}

void TQVTRecordBitmap::SetSize(int64_t Value) {
  // A size is one more than the highest bit, hence the limit of kMaxBitNo + 1.
  if (Value < 0 || Value > kMaxBitNo + 1)
    QVTRaise(kErrBitNoOutOfRange, kMsgBitNoOutOfRange, std::to_string(Value));
  FBitmap.SetSize(static_cast<int32_t>(Value));
}

// Any difference in table state counts, and so does a table without a record manager.
bool TQVTRecordBitmap::Outdated() const {
  TQVTBaseRecordManager* records = FTableData->RecordManager();
  return records == nullptr || records->TableState() != FTableState;
}

int64_t TQVTRecordBitmap::GetRecNoByRecordID(TQVTPageItemID RecordID) {
  const int32_t bit = BitOfRecord(RecordID);
  // A bit past the end has no position to ask for, so the answer is -1 instead of an error.
  if (bit >= FBitmap.BitCount()) return -1;
  return int64_t{FBitmap.GetBitPositionByBitNo(bit)} + 1;
}

int64_t TQVTRecordBitmap::GetRecNoByIndexPos(int32_t IndexID, const TQVTKeyPath& IndexPos) {
  const int32_t bit = BitOfPosition(IndexID, IndexPos);
  if (bit >= FBitmap.BitCount()) return -1;
  return int64_t{FBitmap.GetBitPositionByBitNo(bit)} + 1;
}

TQVTPageItemID TQVTRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) {
  // Record number 1 is position 0; a record number of 0 becomes -1 and raises.
  const int32_t bit = FBitmap.GetBitNoByBitPosition(CheckedBit(RecNo - 1));
  return FTableData->BitNoToRecordID(bit);
}

void TQVTRecordBitmap::GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TQVTKeyPath& IndexPos) {
  const int32_t bit = FBitmap.GetBitNoByBitPosition(CheckedBit(RecNo - 1));
  IndexPos.FillItemsByBitmapRecNo(bit, MaxEntriesPerPage(IndexID));
}

bool TQVTRecordBitmap::IsRecordVisible(TQVTPageItemID RecordID) {
  const int32_t bit = BitOfRecord(RecordID);
  // The size test comes first, so that GetBit is never asked for a bit past the end.
  return bit < FBitmap.BitCount() && FBitmap.GetBit(bit);
}

bool TQVTRecordBitmap::IsRecordVisible(int32_t IndexID, const TQVTKeyPath& IndexPos) {
  const int32_t bit = BitOfPosition(IndexID, IndexPos);
  return bit < FBitmap.BitCount() && FBitmap.GetBit(bit);
}

// With a size of 4, showing bit 9 grows the bitmap to 10, while hiding it changes nothing.
void TQVTRecordBitmap::SetBitGrowing(int32_t Bit, bool Value) {
  if (Bit >= FBitmap.BitCount()) {
    if (!Value) return;  // bits beyond the size are clear already
    FBitmap.SetSize(Bit + 1);
  }
  FBitmap.SetBit(Bit, Value);
}

void TQVTRecordBitmap::ShowRecord(TQVTPageItemID RecordID) {
  // A record ID gives no index position, so the matching bit cannot be found; the whole bitmap is
  // dropped instead of keeping a wrong one.
  if (FIndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(BitOfRecord(RecordID), true);
}

void TQVTRecordBitmap::HideRecord(TQVTPageItemID RecordID) {
  if (FIndexBased) {
    Clear();
    return;
  }
  SetBitGrowing(BitOfRecord(RecordID), false);
}

void TQVTRecordBitmap::ShowRecord(int32_t IndexID, const TQVTKeyPath& IndexPos) {
  SetBitGrowing(BitOfPosition(IndexID, IndexPos), true);
}

void TQVTRecordBitmap::HideRecord(int32_t IndexID, const TQVTKeyPath& IndexPos) {
  SetBitGrowing(BitOfPosition(IndexID, IndexPos), false);
}

// With size 0 no record is visible and FindRecord finds nothing until bits are set again.
void TQVTRecordBitmap::Clear() {
  FActive = false;
  FBitmap.SetSize(0);
}

bool TQVTRecordBitmap::FindRecord(bool Restart, bool GoForward, TQVTPageItemID CurRecordID,
                                  TQVTPageItemID& FoundRecordID) {
  if (FBitmap.BitCount() == 0) return false;
  int32_t current = 0;
  if (!Restart) {
    // Left unchecked until it is compared with the size, so a bit number too large for the bitmap
    // counts as beyond the end and does not raise.
    const int64_t bit = FTableData->RecordIDToBitNo(CurRecordID);
    if (bit >= FBitmap.BitCount()) {
      // Beyond the bitmap: nothing follows; going back starts at the last bit.
      if (GoForward) return false;
      // With a size of 8 and a current bit of 20, the search back starts at bit 7.
      return FindRecord(true, false, CurRecordID, FoundRecordID);
    }
    current = CheckedBit(bit);
  }
  int32_t found;
  if (!FBitmap.Find(Restart, GoForward, found, current)) return false;
  FoundRecordID = FTableData->BitNoToRecordID(found);
  return true;
}

// CurIndexPos is read only when Restart is false, so a restart may pass null. Unlike the record ID
// search, an index position whose bit number is out of range raises here.
bool TQVTRecordBitmap::FindRecord(bool Restart, bool GoForward, const TQVTKeyPath* CurIndexPos,
                                  TQVTKeyPath& FoundRecordIndexPos, int32_t IndexID) {
  if (FBitmap.BitCount() == 0) return false;
  int32_t current = 0;
  if (!Restart) {
    const int32_t bit = BitOfPosition(IndexID, *CurIndexPos);
    if (bit >= FBitmap.BitCount()) {
      if (GoForward) return false;
      return FindRecord(true, false, CurIndexPos, FoundRecordIndexPos, IndexID);
    }
    current = bit;
  }
  int32_t found;
  if (!FBitmap.Find(Restart, GoForward, found, current)) return false;
  // Uses the same entries per page that produced the bit numbers; another value would give a
  // different position.
  FoundRecordIndexPos.FillItemsByBitmapRecNo(found, MaxEntriesPerPage(IndexID));
  return true;
}

}  // namespace qvt
