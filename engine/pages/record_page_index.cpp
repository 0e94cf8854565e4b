/*
 * Keeps the record counts of a table's pages in a B-tree whose key is a page number and whose
 * two-byte reference is the number of records on that page. Adding, removing and searching for
 * room go to the base class, with HasRoom supplying the limit. Record numbers aren't stored:
 * translating one in either direction sums the counts leaf by leaf from the first, so the cost
 * grows with the number of pages passed.
 */
#include "engine/pages/record_page_index.h"

#include "engine/core/coding.h"
#include "engine/core/exception.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseRecNoNotListed() {
  QVTRaise(kQVTErrRecordPageIndexRecNoNotListed, kQVTMsgPageIndexInvalidPageNumber);
}

}  // namespace

// The sum is made in 64 bits so that a large Amount can't overflow. An Amount of 0 or less is
// treated as 1: with a limit of 5, Used 4 still has room and Used 5 has none.
bool TQVTBTreeRecordPageIndex::HasRoom(int32_t Used, int32_t Amount) const {
  return static_cast<int64_t>(Used) + (Amount > 0 ? Amount : 1) <= FMaxRecordsOnPage;
}

bool TQVTBTreeRecordPageIndex::FindPageForNewRecord(int32_t SessionID, int32_t& PageNo) {
  return FindPageWithRoom(SessionID, 1, PageNo);
}

bool TQVTBTreeRecordPageIndex::FindPageForNewRecord(int32_t SessionID, TQVTPageRoom& Room) {
  return FindPageWithRoom(SessionID, 1, Room);
}

void TQVTBTreeRecordPageIndex::AddRecordToFoundPage(int32_t SessionID, const TQVTPageRoom& Room,
                                                    int32_t AddCount) {
  AddToFoundPage(SessionID, AddCount, Room);
}

void TQVTBTreeRecordPageIndex::AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount) {
  AddToPage(SessionID, AddCount, PageNo);
}

void TQVTBTreeRecordPageIndex::DeleteRecord(int32_t SessionID, int32_t PageNo,
                                            int32_t NewItemCount) {
  RemoveFromPage(SessionID, 1, NewItemCount, PageNo);
}

bool TQVTBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID, int32_t& PageNo) {
  TQVTKeyPath position;
  if (!FirstPosition(SessionID, position)) return false;
  PageNo = ReadPageNo(SessionID, position);
  return true;
}

bool TQVTBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID, int32_t& PageNo) {
  TQVTKeyPath position;
  if (!LastPosition(SessionID, position)) return false;
  PageNo = ReadPageNo(SessionID, position);
  return true;
}

// CurrentPageNo is a copy, so a caller may pass the same variable for both page numbers while
// walking. NextPageNo is left unchanged when the result is false.
bool TQVTBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                 int32_t& NextPageNo) {
  TQVTKeyPath position;
  if (!FindPage(SessionID, CurrentPageNo, position))
    QVTRaise(kQVTErrRecordPageIndexNextNotListed, kQVTMsgPageIndexInvalidPageNumber);
  if (!NextPosition(SessionID, position)) return false;
  NextPageNo = ReadPageNo(SessionID, position);
  return true;
}

bool TQVTBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                  int32_t& PriorPageNo) {
  TQVTKeyPath position;
  if (!FindPage(SessionID, CurrentPageNo, position))
    QVTRaise(kQVTErrRecordPageIndexPriorNotListed, kQVTMsgPageIndexInvalidPageNumber);
  if (!PriorPosition(SessionID, position)) return false;
  PriorPageNo = ReadPageNo(SessionID, position);
  return true;
}

// Passes whole pages until the running sum would exceed RecNo. With pages 2, 4 and 8 holding 3, 3
// and 4 records, RecNo 6 passes two pages (sum 6), then 6 + 4 > 6 gives page 8, record 0. A
// negative RecNo skips the walk and raises the same error as one past the end.
void TQVTBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo,
                                                int32_t& RecNoOnPage) {
  RequireRoot(kQVTErrPageIndexFirstNoRoot);
  bool found = false;
  int64_t sum = 0;
  if (RecNo >= 0) {
    Tree().ForEachLeaf(SessionID, true, [&](TQVTBTreePage& leaf) {
      const int32_t count = leaf.EntryCount();
      for (int32_t i = 0; i < count; ++i) {
        const int32_t used = DecodeFixed16(leaf.GetPReference(i));
        if (sum + used > RecNo) {
          PageNo = TQVTPageKeyRef::DecodeKey(leaf.GetPKey(i));
          RecNoOnPage = static_cast<int32_t>(RecNo - sum);
          found = true;
          return false;
        }
        sum += used;
      }
      return true;
    });
  }
  if (!found) QVTRaise(kQVTErrRecordPageIndexRecNo, kQVTMsgRecordPageIndexRecNo);
}

void TQVTBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo,
                                                int32_t RecNoOnPage, int64_t& RecNo) {
  TQVTKeyPath position;
  if (!FindPage(SessionID, PageNo, position)) RaiseRecNoNotListed();
  // The last item of the path is the leaf entry itself.
  const TQVTKeyPathItem& item = position.Items[position.Count - 1];
  int64_t sum = 0;
  bool reached = false;
  Tree().ForEachLeaf(SessionID, true, [&](TQVTBTreePage& leaf) {
    // In the page's own leaf, counting stops before its entry, so the sum covers the records on
    // earlier pages.
    const int32_t count = leaf.PageNo() == item.PageNo ? item.EntryNo : leaf.EntryCount();
    for (int32_t i = 0; i < count; ++i) sum += DecodeFixed16(leaf.GetPReference(i));
    if (leaf.PageNo() == item.PageNo) {
      reached = true;
      return false;
    }
    return true;
  });
  // Without this check, a walk that never met the leaf would return a number based on the full
  // record count.
  if (!reached) RaiseRecNoNotListed();
  RecNo = sum + RecNoOnPage;
}

int64_t TQVTBTreeRecordPageIndex::RecordCount(int32_t SessionID) {
  RequireRoot(kQVTErrPageIndexFirstNoRoot);
  int64_t sum = 0;
  Tree().ForEachLeaf(SessionID, true, [&](TQVTBTreePage& leaf) {
    const int32_t count = leaf.EntryCount();
    for (int32_t i = 0; i < count; ++i) sum += DecodeFixed16(leaf.GetPReference(i));
    return true;
  });
  return sum;
}

void TQVTBTreeRecordPageIndex::Validate(int32_t SessionID, int64_t StoredRecordCount) {
  const int64_t sum = RecordCount(SessionID);
  if (sum != StoredRecordCount)
    QVTRaise(kQVTErrRecordPageIndexCount, kQVTMsgRecordPageIndexCount, sum, StoredRecordCount);
}

}  // namespace qvt
