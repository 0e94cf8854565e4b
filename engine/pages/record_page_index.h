// The record page index of a disk table.
//
// Lists every record page of the table in page-number order with the number
// of records on it. The record manager walks record pages in order through
// it, asks it for a page with a free slot, translates record numbers (0-based
// here) to pages and back, and checks its record count against it.
#pragma once

#include <cstdint>

#include "engine/pages/btree_page_index.h"

namespace qvt {

// A page that is not listed: GetNextRecordPage, GetPriorRecordPage and
// GetRecNoByRecord (kQVTMsgPageIndexInvalidPageNumber).
constexpr int32_t kQVTErrRecordPageIndexNextNotListed = 20104;
constexpr int32_t kQVTErrRecordPageIndexPriorNotListed = 20105;
constexpr int32_t kQVTErrRecordPageIndexRecNoNotListed = 20114;
// GetRecordByRecNo: a record number at or past the record count.
constexpr int32_t kQVTErrRecordPageIndexRecNo = 20113;
constexpr char kQVTMsgRecordPageIndexRecNo[] = "Cannot set RecNo greater than RecordCount";
// Validate: the listed records differ from the stored record count.
constexpr int32_t kQVTErrRecordPageIndexCount = 20292;
constexpr char kQVTMsgRecordPageIndexCount[] =
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
    "MostUpdated.RecordCount=%d";

class TQVTBTreeRecordPageIndex : public TQVTBTreePageIndex {
 public:
  using TQVTBTreePageIndex::TQVTBTreePageIndex;

  // A page with Used records can take Amount more: Used + Amount <=
  // MaxRecordsOnPage (for one record: Used < MaxRecordsOnPage).
  bool HasRoom(int32_t Used, int32_t Amount) const override;

  // A listed page with a free slot (see FindPageWithRoom); false when none
  // is offered and the caller allocates a new page.
  bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo);
  // The same, with what AddRecordToFoundPage needs to count the record in
  // without a second search.
  bool FindPageForNewRecord(int32_t SessionID, TQVTPageRoom& Room);
  // PageNo gained AddCount records (it is listed when it was not).
  void AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount);
  // AddRecord for the page Room names; the index must not have changed
  // since FindPageForNewRecord filled Room.
  void AddRecordToFoundPage(int32_t SessionID, const TQVTPageRoom& Room, int32_t AddCount);
  // PageNo now holds NewItemCount records (-1: one fewer); at 0 it leaves
  // the index.
  void DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount);

  // The first or last listed page; false when the index is empty.
  bool GetFirstRecordPage(int32_t SessionID, int32_t& PageNo);
  bool GetLastRecordPage(int32_t SessionID, int32_t& PageNo);
  // The listed page after (before) CurrentPageNo; false at the end. A page
  // that is not listed raises 20104 (20105) "Invalid page number".
  bool GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& NextPageNo);
  bool GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& PriorPageNo);

  // The page holding the 0-based record RecNo in page order and its number
  // on that page. RecNo outside 0..count-1 raises 20113 "Cannot set RecNo
  // greater than RecordCount".
  void GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo, int32_t& RecNoOnPage);
  // The 0-based record number of record RecNoOnPage of PageNo. A page that
  // is not listed raises 20114 "Invalid page number".
  void GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t RecNoOnPage, int64_t& RecNo);
  // The sum of all record counts; raises 20292 when it is not
  // StoredRecordCount.
  void Validate(int32_t SessionID, int64_t StoredRecordCount);
  // The sum of all record counts.
  int64_t RecordCount(int32_t SessionID);

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  void SetMaxRecordsOnPage(int32_t Value) { FMaxRecordsOnPage = Value; }

 private:
  // The most records a record page holds.
  int32_t FMaxRecordsOnPage = 0;
};

}  // namespace qvt
