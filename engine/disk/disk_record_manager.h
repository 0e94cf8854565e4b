// The record manager of a disk table: records in fixed-size slots on record
// pages (small_record_page.h), found through the table's record page index
// (engine/pages/record_page_index.h).
//
// Every record page of the table is listed in the record page index with the
// number of records it holds; a page is listed exactly while it holds at
// least one record, and a page whose last record goes is released in the
// session. Records are stored in the stored record layout (record_layout.h)
// of R = the table's disk record size; M = MaxRecordsOnRecordPage(data size,
// R) slots fit one page. RecordCount and TableState travel in the table's
// most-updated file (LoadMostUpdated / SaveMostUpdated here write their two
// words); TableState only ever grows.
//
// Record numbers (SetRecNo / GetRecNo) are 1-based positions in physical
// order: page order of the index, then slot order on the page.
//
// The manager has no lock of its own: callers hold the database object's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/index/record_manager.h"
#include "engine/pages/page_ref.h"
#include "engine/pages/record_page_index.h"

namespace qvt {

class TQVTBaseFieldManager;
class TQVTSmallRecordPage;
class TQVTDiskPageManager;
class TQVTStream;

// The two words of the record manager in the most-updated file.
inline constexpr int32_t kRecordManagerMostUpdatedSize = 8;

class TQVTDiskRecordManager : public TQVTBaseRecordManager {
 public:
  // Creates the record page index object (not the index itself). None of the
  // arguments is owned; they outlive the manager.
  TQVTDiskRecordManager(TQVTDiskPageManager* PageManager, TQVTBaseFieldManager* FieldManager,
                        int32_t TableID);
  ~TQVTDiskRecordManager() override;

  // --- slots -------------------------------------------------------------------------
  // Releases every record page in the session and empties the index;
  // RecordCount := 0, TableState + 1.
  void Empty(int32_t SessionID) override;
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVTPageItemID& RecordID) override;
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TQVTPageItemID RecordID) override;
  bool DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo) override;
  int32_t CompareRecordID(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) override;
  // RecordCount div 2.
  int64_t GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) override;

  // --- set-up --------------------------------------------------------------------------
  // Sizes, the work buffer and M (20174 when M = 0); RecordCount and
  // TableState 0.
  void Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize, int32_t FieldCount);
  // The TableState and RecordCount words at Offset; Offset += 8. Too few
  // bytes raise 20164.
  void LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset);
  void SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const;
  // The root page of the record page index (4 bytes, signed).
  void LoadMetadata(TQVTStream* Stream);
  void SaveMetadata(TQVTStream* Stream) const;
  void CreateRecordPageIndex(int32_t SessionID);
  // Empty, then the index goes.
  void Delete(int32_t SessionID);

  // --- record numbers ------------------------------------------------------------------
  void SetRecNo(int32_t SessionID, int64_t RecNo, TQVTPageItemID& RecordID);
  void GetRecNo(int32_t SessionID, TQVTPageItemID RecordID, int64_t& RecNo);

  // --- repair --------------------------------------------------------------------------
  // A new index over every page of the file that is an allocated record page
  // of this table and not released; RecordCount := their records. The old
  // index's pages are released when it can still be walked.
  void RebuildRecordPageIndex(int32_t SessionID);
  // The index's records against RecordCount (20292).
  void ValidateRecordPageIndex(int32_t SessionID);

  // --- record bitmap numbering -----------------------------------------------------------
  int64_t GetRecordBitmapSize(int32_t SessionID);
  int64_t RecordIDToBitNo(TQVTPageItemID RecordID) const;
  TQVTPageItemID BitNoToRecordID(int64_t BitNo) const;

  // Whether Page counts as a record page of this table (see the table comment).
  bool IsValidRecordPage(const TQVTPage& Page) const;

  // --- properties ----------------------------------------------------------------------
  TQVTBTreeRecordPageIndex& RecordPageIndex() { return *FRecordPageIndex; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  int32_t TableID() const { return FTableID; }
  void SetRecordCount(int64_t Value) { FRecordCount = Value; }
  void SetTableState(int32_t Value) { FTableState = Value; }

 private:
  // The page PageNo pinned when it is a valid record page of the table; an
  // empty ref otherwise (also when it cannot be read).
  TQVTPageRef FetchRecordPage(int32_t SessionID, int32_t PageNo);
  // The first listed page after PageNo (PageNo need not be listed).
  bool ListedPageAfter(int32_t SessionID, int32_t PageNo, int32_t& Next);
  bool ListedPageBefore(int32_t SessionID, int32_t PageNo, int32_t& Prior);
  // Reads the record at ID into Info (the found answer); ErrorCode when the
  // occupied slot cannot be read.
  void Found(const TQVTSmallRecordPage& Page, TQVTPageItemID ID, TQVTNavigationInfo& Info,
             int32_t ErrorCode);
  void BumpTableState();

  std::unique_ptr<TQVTBTreeRecordPageIndex> FRecordPageIndex;
  TQVTDiskPageManager* LPageManager;
  TQVTBaseFieldManager* LFieldManager;
  int32_t FMaxRecordsOnPage = 0;
  int32_t FDiskRecordBufferSize = 0;
  std::vector<uint8_t> FTempDiskRecordBuffer;
  int32_t FTableID;
};

}  // namespace qvt
