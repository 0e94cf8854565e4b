/*
 * Keeps a table's records in fixed-size slots on pages and lists those pages, with their record
 * counts, in a B-tree page index. An edit changes the page first, then the index, then the record
 * count and table state, so these must stay in step. Reads take a page through a header check,
 * decode the slot into the caller's buffer and go to the index when the page has no further
 * record. Init has to run before records are handled, and an index must be created or loaded
 * before records are added. The edits share one work buffer, so they must not overlap.
 */
#include "engine/disk/disk_record_manager.h"

#include <algorithm>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/disk/disk_engine_errors.h"
#include "engine/disk/small_record_page.h"
#include "engine/disk/table_metadata.h"
#include "engine/file/db_header.h"
#include "engine/file/disk_page_manager.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/meta_stream.h"
#include "engine/pages/page_header.h"

namespace qvt {

namespace {
// The State a released page carries in the file, and above which a State
// counts as released.
constexpr int32_t kReleasedStateLimit = 0x7FFFFFFD;
}  // namespace

// Until Init runs, the slots-per-page count is 0; the page views need it, and BitNoToRecordID
// divides by it.
TQVTDiskRecordManager::TQVTDiskRecordManager(TQVTDiskPageManager* PageManager,
                                             TQVTBaseFieldManager* FieldManager, int32_t TableID)
    : FRecordPageIndex(std::make_unique<TQVTBTreeRecordPageIndex>(PageManager)),
      LPageManager(PageManager),
      LFieldManager(FieldManager),
      FTableID(TableID) {}

TQVTDiskRecordManager::~TQVTDiskRecordManager() = default;

void TQVTDiskRecordManager::Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize,
                                 int32_t FieldCount) {
  FRecordBufferSize = RecordBufferSize;
  FDiskRecordBufferSize = DiskRecordBufferSize;
  // At least one byte is allocated, so the buffer pointer is usable even for a record size of 0.
  FTempDiskRecordBuffer.assign(static_cast<size_t>(std::max(DiskRecordBufferSize, 1)), 0);
  FMaxRecordsOnPage = MaxRecordsOnRecordPage(LPageManager->PageDataSize(), DiskRecordBufferSize);
  if (FMaxRecordsOnPage == 0) QVTRaise(kQVTErrRecordTooLarge, kQVTMsgRecordTooLarge);
  // Slot numbers are 16-bit item numbers.
  FMaxRecordsOnPage = std::min(FMaxRecordsOnPage, 0xFFFF);
  // The index gets the clamped value, the same one the page views are built with, so both agree on
  // when a page is full.
  FRecordPageIndex->SetMaxRecordsOnPage(FMaxRecordsOnPage);
  FRecordCount = 0;
  FTableState = 0;
  (void)FieldCount;
}

// Called after an add, update, delete or Empty has gone through. An update or delete that returns
// false leaves the state as it was, so an unchanged state means no such edit succeeded.
void TQVTDiskRecordManager::BumpTableState() {
  // Wraps within the non-negative range; states are compared for equality only.
  FTableState = FTableState == INT32_MAX ? 0 : FTableState + 1;
}

bool TQVTDiskRecordManager::IsValidRecordPage(const TQVTPage& Page) const {
  const TQVTDiskPageHeader header = Page.PageHeader();
  TQVTDatabaseFreeSpaceManager* map = LPageManager->FreeSpaceManager();
  // With header errors suppressed, or in a file older than the version limit, the header is not
  // judged and whatever page could be read passes. Code that must be certain of the owner has to
  // test the header itself, as RebuildRecordPageIndex does.
  if ((map != nullptr && map->SuppressDBHeaderErrors()) ||
      LPageManager->DBHeader()->Version < kDBMinVersionWithoutRepair)
    return true;
  return header.State <= kReleasedStateLimit && header.PageType == ptTableRecord &&
         header.ObjectID == FTableID;
}

TQVTPageRef TQVTDiskRecordManager::FetchRecordPage(int32_t SessionID, int32_t PageNo) {
  // A number past the end of the file reads as a zeroed page, which no valid
  // record page is; the file's page count is not asked for (it costs the
  // header lock).
  if (PageNo < 1) return TQVTPageRef();
  TQVTPageRef page;
  try {
    // The page is asked for with any type, so a foreign page reaches IsValidRecordPage and yields
    // an empty ref. A failed read is turned into the same answer, which callers treat as "no such
    // record".
    page = TQVTPageRef::Get(*LPageManager, SessionID, PageNo, TQVTPageManager::kAnyPageType, true);
  } catch (const EQVTException&) {
    return TQVTPageRef();
  }
  if (!IsValidRecordPage(*page)) return TQVTPageRef();
  return page;
}

// --- editing ---------------------------------------------------------------------------------

bool TQVTDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                      TQVTPageItemID& RecordID) {
  int32_t pageNo = -1;
  TQVTPageRef page;
  // The entry of the page found is counted up in place: nothing changes the
  // index in between.
  TQVTPageRoom room;
  // A page with room is reused first; a new page is added to the file when the index offers none.
  const bool found = FRecordPageIndex->FindPageForNewRecord(SessionID, room);
  if (found) {
    pageNo = room.PageNo;
    page = TQVTPageRef::Get(*LPageManager, SessionID, pageNo, ptTableRecord, true);
  } else {
    page = TQVTPageRef::Add(*LPageManager, SessionID, ptTableRecord);
    TQVTDiskPageHeader header = page->PageHeader();
    // The owner must be written into the header here: IsValidRecordPage and RebuildRecordPageIndex
    // recognise the table's pages by it. The header is read, changed and written back so that its
    // other fields survive.
    header.ObjectID = FTableID;
    page->SetPageHeader(header);
    // Whatever the buffer held before, the new page starts with no record.
    std::fill_n(page->PageData(), page->PageDataSize(), uint8_t{0});
    pageNo = page->PageNo();
  }
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  TQVTSmallRecordPage view(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  view.AddRecord(FTempDiskRecordBuffer.data(), RecordID);
  // The pin is dropped before the index is touched. A page found through the index has its entry
  // raised by one; a new page gets its first entry, with a count of 1.
  page.Reset();
  if (found)
    FRecordPageIndex->AddRecordToFoundPage(SessionID, room, 1);
  else
    FRecordPageIndex->AddRecord(SessionID, pageNo, 1);
  ++FRecordCount;
  BumpTableState();
  return true;
}

// The record is overwritten in its slot, so RecordID stays valid and neither the index nor the
// record count changes. False means that the page is not one of this table's or that the page view
// refused the ID.
bool TQVTDiskRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                         TQVTPageItemID RecordID) {
  TQVTPageRef page = FetchRecordPage(SessionID, RecordID.PageNo);
  if (!page) return false;
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  TQVTSmallRecordPage view(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  if (!view.UpdateRecord(FTempDiskRecordBuffer.data(), RecordID)) return false;
  BumpTableState();
  return true;
}

bool TQVTDiskRecordManager::DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) {
  TQVTPageRef page = FetchRecordPage(SessionID, RecordID.PageNo);
  if (!page) return false;
  TQVTSmallRecordPage view(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  if (!view.DeleteRecord(RecordID)) return false;
  // The remaining count is read while the page is still pinned, as the view cannot be used after
  // the reset. The index is told first and the page released afterwards, so the index does not
  // list a page that is already gone. Deleting one of 3 records leaves 2 and keeps the page;
  // deleting the last one leaves 0 and removes it.
  const int32_t left = view.RecordCount();
  page.Reset();
  FRecordPageIndex->DeleteRecord(SessionID, RecordID.PageNo, left);
  if (left == 0) LPageManager->RemovePage(SessionID, RecordID.PageNo);
  --FRecordCount;
  BumpTableState();
  return true;
}

void TQVTDiskRecordManager::Empty(int32_t SessionID) {
  int32_t pageNo = -1;
  if (FRecordPageIndex->RootPageNo() != -1) {
    // The page numbers are gathered before anything is removed, because EmptyIndex wipes the
    // entries this walk depends on. Without an index there are no pages to release, and just the
    // count and state are reset.
    std::vector<int32_t> pages;
    for (bool more = FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo); more;
         more = FRecordPageIndex->GetNextRecordPage(SessionID, pageNo, pageNo))
      pages.push_back(pageNo);
    FRecordPageIndex->EmptyIndex(SessionID);
    for (int32_t p : pages) LPageManager->RemovePage(SessionID, p);
  }
  FRecordCount = 0;
  BumpTableState();
}

void TQVTDiskRecordManager::Delete(int32_t SessionID) {
  Empty(SessionID);
  if (FRecordPageIndex->RootPageNo() != -1) FRecordPageIndex->DropIndex(SessionID);
}

void TQVTDiskRecordManager::CreateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->CreateIndex(SessionID);
}

// --- navigation ------------------------------------------------------------------------------

bool TQVTDiskRecordManager::ListedPageAfter(int32_t SessionID, int32_t PageNo, int32_t& Next) {
  // A listed page steps through the tree; one that left the index (its last
  // record went meanwhile) is placed by a walk.
  try {
    // Stepping from a listed page is the quick path. Only the "not listed" error leads to the walk
    // below; other errors go on to the caller.
    return FRecordPageIndex->GetNextRecordPage(SessionID, PageNo, Next);
  } catch (const EQVTException& e) {
    if (e.NativeError() != kQVTErrRecordPageIndexNextNotListed) throw;
  }
  // The walk runs in ascending page order, so the first number above PageNo is the nearest. With
  // pages 4, 9 and 12 listed and PageNo 10, it passes 4 and 9 and answers 12.
  int32_t p = -1;
  for (bool more = FRecordPageIndex->GetFirstRecordPage(SessionID, p); more;
       more = FRecordPageIndex->GetNextRecordPage(SessionID, p, p))
    if (p > PageNo) {
      Next = p;
      return true;
    }
  return false;
}

bool TQVTDiskRecordManager::ListedPageBefore(int32_t SessionID, int32_t PageNo, int32_t& Prior) {
  try {
    return FRecordPageIndex->GetPriorRecordPage(SessionID, PageNo, Prior);
  } catch (const EQVTException& e) {
    if (e.NativeError() != kQVTErrRecordPageIndexPriorNotListed) throw;
  }
  // Mirror of the forward walk: it starts at the last page and takes the first number below
  // PageNo. With pages 4, 9 and 12 listed and PageNo 10, it answers 9.
  int32_t p = -1;
  for (bool more = FRecordPageIndex->GetLastRecordPage(SessionID, p); more;
       more = FRecordPageIndex->GetPriorRecordPage(SessionID, p, p))
    if (p < PageNo) {
      Prior = p;
      return true;
    }
  return false;
}

void TQVTDiskRecordManager::Found(const TQVTSmallRecordPage& Page, TQVTPageItemID ID,
                                  TQVTNavigationInfo& Info, int32_t ErrorCode) {
  // Decoded straight from the pinned page: no copy of the stored record.
  const uint8_t* stored = Page.RecordData(ID);
  if (stored == nullptr) QVTRaise(ErrorCode, kQVTMsgDiskRecordNotFound);
  // A null buffer asks for the position alone. Info's position is changed after decoding, so an
  // exception on the way leaves the caller at its old place.
  if (Info.RecordBuffer != nullptr)
    LFieldManager->DiskRecordBufferToMemRecordBuffer(stored, Info.RecordBuffer);
  Info.RecordID = ID;
  Info.FirstPosition = false;
  Info.LastPosition = false;
  Info.GetRecordResult = grrOK;
}

// Moves from one of two starting points: an edge, when FirstPosition or LastPosition is set, or
// the record in Info.RecordID. A step tries the same page first and then the neighbouring listed
// page. Example: from the last record of page 4, with page 9 listed next, the step on page 4
// fails, ListedPageAfter gives 9, and the first record of page 9 is returned.
void TQVTDiskRecordManager::GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& Info) {
  const TQVTGetRecordMode mode = Info.GetRecordMode;
  auto atEnd = [&] {
    Info.GetRecordResult = grrEOF;
    Info.LastPosition = true;
    Info.FirstPosition = false;
  };
  auto atStart = [&] {
    Info.GetRecordResult = grrBOF;
    Info.FirstPosition = true;
    Info.LastPosition = false;
  };
  // This is the answer left standing on the paths that return without a record or an edge, such as
  // grmCurrent on an empty slot, and when an error is raised.
  Info.GetRecordResult = grrError;
  if (FRecordCount <= 0 || FRecordPageIndex->RootPageNo() == -1) {
    if (mode == grmNext) atEnd();
    if (mode == grmPrior) atStart();
    return;
  }
  // The first record of a listed page (forward) or its last (backward).
  auto edgeOf = [&](int32_t PageNo, bool Forward, int32_t ErrorCode) {
    // A listed page holds at least one record, so a page that cannot be fetched or has no readable
    // edge record is raised as an error, not reported as the end of the table.
    TQVTPageRef page = FetchRecordPage(SessionID, PageNo);
    if (!page) QVTRaise(ErrorCode, kQVTMsgDiskRecordNotFound);
    TQVTSmallRecordPage view(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    TQVTPageItemID id;
    if (Forward)
      view.GetFirstRecordID(id);
    else
      view.GetLastRecordID(id);
    Found(view, id, Info, ErrorCode);
  };
  int32_t pageNo = -1;
  if (Info.FirstPosition || Info.LastPosition) {
    const bool first = Info.FirstPosition;
    // Before the first record and after the last there is no current record, so the result stays
    // grrError.
    if (mode == grmCurrent) return;
    if (first && mode == grmPrior) return atStart();
    if (!first && mode == grmNext) return atEnd();
    const bool found = first ? FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo)
                             : FRecordPageIndex->GetLastRecordPage(SessionID, pageNo);
    // No listed page means the move runs straight through to the opposite edge.
    if (!found) return first ? atEnd() : atStart();
    return edgeOf(pageNo, first, kQVTErrReadFirstRecord);
  }
  const TQVTPageItemID from = Info.RecordID;
  if (mode == grmCurrent) {
    TQVTPageRef page = FetchRecordPage(SessionID, from.PageNo);
    if (!page) return;
    TQVTSmallRecordPage view(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    if (!view.IsOccupied(from.PageItemNo)) return;
    return Found(view, from, Info, kQVTErrReadCurrentRecord);
  }
  const bool forward = mode == grmNext;
  {
    // The inner scope unpins this page before the index is searched. If the page no longer belongs
    // to the table, the search still works from its number.
    TQVTPageRef page = FetchRecordPage(SessionID, from.PageNo);
    if (page) {
      TQVTSmallRecordPage view(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
      TQVTPageItemID id = from;
      if (forward ? view.GetNextRecordID(id) : view.GetPriorRecordID(id))
        return Found(view, id, Info, kQVTErrReadStepRecord);
    }
  }
  const bool more = forward ? ListedPageAfter(SessionID, from.PageNo, pageNo)
                            : ListedPageBefore(SessionID, from.PageNo, pageNo);
  if (!more) return forward ? atEnd() : atStart();
  edgeOf(pageNo, forward, kQVTErrReadStepRecord);
}

// Orders by page, then by slot, the same physical order in which GetRecordBuffer moves: page 4
// slot 9 comes before page 9 slot 0.
int32_t TQVTDiskRecordManager::CompareRecordID(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) {
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo)
    return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
  return 0;
}

int64_t TQVTDiskRecordManager::GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) {
  return FRecordCount / 2;
}

// --- record numbers --------------------------------------------------------------------------

void TQVTDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TQVTPageItemID& RecordID) {
  int32_t pageNo = -1;
  int32_t onPage = 0;
  // Record numbers start at 1 and index positions at 0, so RecNo 1 asks for position 0. If pageNo
  // is still -1 afterwards, FetchRecordPage gives an empty ref and the error below is raised.
  FRecordPageIndex->GetRecordByRecNo(SessionID, RecNo - 1, pageNo, onPage);
  TQVTPageRef page = FetchRecordPage(SessionID, pageNo);
  if (!page) QVTRaise(kQVTErrRecordPageNoRecNo, kQVTMsgDiskRecordNotFound);
  TQVTSmallRecordPage(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
      .GetRecordID(onPage, RecordID);
}

void TQVTDiskRecordManager::GetRecNo(int32_t SessionID, TQVTPageItemID RecordID, int64_t& RecNo) {
  TQVTPageRef page = FetchRecordPage(SessionID, RecordID.PageNo);
  if (!page) QVTRaise(kQVTErrRecordPageNoRecNo, kQVTMsgDiskRecordNotFound);
  int32_t onPage = 0;
  TQVTSmallRecordPage(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
      .GetRecNoOnPage(RecordID, onPage);
  page.Reset();
  int64_t before = 0;
  FRecordPageIndex->GetRecNoByRecord(SessionID, RecordID.PageNo, onPage, before);
  // Reverses the shift made in SetRecNo: position 0 becomes record number 1.
  RecNo = before + 1;
}

// --- most-updated words and metadata ---------------------------------------------------------

void TQVTDiskRecordManager::LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset) {
  // The sign is tested before the cast, since a negative offset would become a huge unsigned
  // number. With an 8-byte buffer, offset 0 fits exactly, while offset 1 needs 9 bytes and raises.
  if (Offset < 0 || static_cast<size_t>(Offset) + kRecordManagerMostUpdatedSize > Buf.size())
    QVTRaise(kQVTErrMostUpdatedData, kQVTMsgMostUpdatedData);
  FTableState = DecodeInt32(Buf.data() + Offset);
  FRecordCount = DecodeFixed32(Buf.data() + Offset + 4);
  Offset += kRecordManagerMostUpdatedSize;
}

void TQVTDiskRecordManager::SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const {
  if (Offset < 0 || static_cast<size_t>(Offset) + kRecordManagerMostUpdatedSize > Buf.size())
    QVTRaise(kQVTErrMostUpdatedData, kQVTMsgMostUpdatedData);
  // The layout must match LoadMostUpdated: the state in the first four bytes, the count in the
  // next four.
  EncodeInt32(Buf.data() + Offset, FTableState);
  // The file keeps the low 32 bits of the count.
  EncodeFixed32(Buf.data() + Offset + 4, static_cast<uint32_t>(FRecordCount));
  Offset += kRecordManagerMostUpdatedSize;
}

void TQVTDiskRecordManager::LoadMetadata(TQVTStream* Stream) {
  const int32_t root = ReadInt32(Stream, kQVTErrReadRecordManagerMetadata);
  // A root of -1 is valid and means that the table has no index yet; anything lower is rejected
  // before the index is opened.
  if (root < -1)
    RaiseInvalidStreamValue(kQVTErrReadRecordManagerMetadata, "record page index root page", root);
  FRecordPageIndex->OpenIndex(root);
}

void TQVTDiskRecordManager::SaveMetadata(TQVTStream* Stream) const {
  WriteInt32(Stream, FRecordPageIndex->RootPageNo(), kQVTErrWriteRecordManagerMetadata);
}

// --- repair ------------------------------------------------------------------------------------

void TQVTDiskRecordManager::RebuildRecordPageIndex(int32_t SessionID) {
  if (FRecordPageIndex->RootPageNo() != -1) {
    try {
      FRecordPageIndex->DropIndex(SessionID);
    } catch (const EQVTException&) {
      // A damaged index cannot be walked; its pages stay unreachable.
    }
    // Forgets the old root even if the drop failed halfway, so that CreateIndex starts afresh.
    FRecordPageIndex->OpenIndex(-1);
  }
  FRecordPageIndex->CreateIndex(SessionID);
  FRecordCount = 0;
  TQVTDatabaseFreeSpaceManager* map = LPageManager->FreeSpaceManager();
  // Taken once, after the new index exists. Pages the index may add beyond this number while it
  // grows hold no records and need no scan.
  const int32_t pageCount = LPageManager->GetCurrentPageCount();
  for (int32_t pageNo = 1; pageNo < pageCount; ++pageNo) {
    if (map != nullptr && map->IsSystemPage(pageNo)) continue;
    TQVTPageRef page;
    try {
      // Pages marked as unused are passed over without being read. The lookup sits inside the try
      // because a failure here, like an unreadable page, should cost this one page and not the
      // whole rebuild.
      if (map != nullptr && !map->GetPageUsageFromPFS(pageNo)) continue;
      page =
          TQVTPageRef::Get(*LPageManager, SessionID, pageNo, TQVTPageManager::kAnyPageType, true);
    } catch (const EQVTException&) {
      continue;
    }
    // Whatever the header-error setting says, a page that carries the
    // released marker or another owner's header is never taken back: its
    // records were deleted (or it was freed and not written since), and
    // listing it would bring them back.
    const TQVTDiskPageHeader header = page->PageHeader();
    if (header.State > kReleasedStateLimit || header.PageType != ptTableRecord ||
        header.ObjectID != FTableID)
      continue;
    const int32_t count =
        TQVTSmallRecordPage(page.get(), FDiskRecordBufferSize, FMaxRecordsOnPage).RecordCount();
    page.Reset();
    // Empty pages stay out of the index, which keeps the rule that a listed page holds at least
    // one record.
    if (count == 0) continue;
    FRecordPageIndex->AddRecord(SessionID, pageNo, count);
    FRecordCount += count;
  }
}

void TQVTDiskRecordManager::ValidateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->Validate(SessionID, FRecordCount);
}

// --- bitmap numbering ------------------------------------------------------------------------

int64_t TQVTDiskRecordManager::GetRecordBitmapSize(int32_t SessionID) {
  int32_t last = -1;
  if (FRecordPageIndex->RootPageNo() == -1 || !FRecordPageIndex->GetLastRecordPage(SessionID, last))
    return 1;
  // Page numbers count from 0 here, so the last page needs a full block of its own: with 50 slots
  // per page and last page 3, the size is 4 * 50 = 200, covering bits 0 to 199.
  return (int64_t{last} + 1) * FMaxRecordsOnPage;
}

// Gives each page a block of FMaxRecordsOnPage bits. With 50 slots per page, page 3 slot 7 is bit
// 3 * 50 + 7 = 157. The product is computed in 64 bits, as it can exceed 32.
int64_t TQVTDiskRecordManager::RecordIDToBitNo(TQVTPageItemID RecordID) const {
  return int64_t{RecordID.PageNo} * FMaxRecordsOnPage + RecordID.PageItemNo;
}

// Inverse of RecordIDToBitNo for the same slots-per-page value: with 50, bit 157 gives page 157 /
// 50 = 3 and slot 157 % 50 = 7. The slot fits 16 bits because Init caps that value at 0xFFFF.
TQVTPageItemID TQVTDiskRecordManager::BitNoToRecordID(int64_t BitNo) const {
  return TQVTPageItemID(static_cast<int32_t>(BitNo / FMaxRecordsOnPage),
                        static_cast<uint16_t>(BitNo % FMaxRecordsOnPage));
}

}  // namespace qvt
