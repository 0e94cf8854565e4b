// The record manager of a temporary table: records appended and read back,
// never changed.
//
// Records 0 .. FCachedRecordCount - 1 live in memory (the cache), each
// RecordBufferSize bytes, in the order appended; the cache grows by one block
// of FAllocRecordsBy records at a time up to FMaxCachedRecordCount. Growing
// adds a block rather than moving the cache into a larger one, so that an
// append costs one copy however large the cache is and the memory in use
// never passes the cache's capacity. Every later record
// goes through the spill page (FRecordsPerPage records) into the spill file:
// record n >= FMaxCachedRecordCount is at byte (n - FMaxCachedRecordCount) *
// RecordBufferSize of the file. When the spill page is full its records are
// written and it starts empty again; a read of a spilled record writes the
// waiting records first. Spilled records are read back through a read-ahead
// block of up to kReadAheadBytes, dropped whenever the spill page is written.
//
// FMaxCachedRecordCount is computed once, in 64 bits: a tenth of the free
// memory, divided by the record size. The cache also takes every growth step
// from the process-wide budget of temporary tables (temporary_spill_file.h);
// when the budget refuses a step the cache stops where it is and further
// records spill. With DisableTempFiles nothing spills: the cache grows until
// the budget refuses, which raises 10690.
//
// Record identifiers: the 0-based record number as a 48-bit unsigned number
// (TemporaryRecordID below); the identifier that names no record stands
// before the first record.
//
// UpdateRecord and DeleteRecord change nothing and answer false. No lock of
// its own: callers hold the database object's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/record_manager.h"
#include "engine/memtemp/temporary_spill_file.h"

namespace qvt {

// Record identifiers. The identifier holds a 48-bit value, its low 32 bits
// in PageNo and the next 16 in PageItemNo. Record number n has the value n,
// except that the value 2^32 - 1 is never given to a record: as an
// identifier it is (-1, 0), the identifier that names no record (a cursor
// that stands nowhere, a fresh navigation request). Numbers from 2^32 - 1 on
// therefore take the value n + 1, and the largest number is 2^48 - 2.
// Either way the values grow with the numbers.
inline constexpr int64_t kNoTemporaryRecordValue = (int64_t{1} << 32) - 1;
inline constexpr int64_t kMaxTemporaryRecordNumber = (int64_t{1} << 48) - 2;

// The identifier of record number RecordNumber (0 .. kMaxTemporaryRecordNumber).
constexpr TQVTPageItemID TemporaryRecordID(int64_t RecordNumber) {
  const int64_t value = RecordNumber < kNoTemporaryRecordValue ? RecordNumber : RecordNumber + 1;
  return TQVTPageItemID(static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF)),
                        static_cast<uint16_t>((value >> 32) & 0xFFFF));
}
// The record number of an identifier; -1 for the identifier that names no
// record (which so comes before every record).
constexpr int64_t TemporaryRecordNumber(TQVTPageItemID RecordID) {
  const int64_t value = static_cast<int64_t>(static_cast<uint32_t>(RecordID.PageNo)) |
                        (static_cast<int64_t>(RecordID.PageItemNo) << 32);
  if (value == kNoTemporaryRecordValue) return -1;
  return value < kNoTemporaryRecordValue ? value : value - 1;
}

class TQVTTemporaryRecordManager : public TQVTBaseRecordManager {
 public:
  static constexpr int32_t kDefaultRecordsPerPage = 10;
  static constexpr int32_t kDefaultAllocRecordsBy = 1000;
  static constexpr int64_t kReadAheadBytes = 64 * 1024;

  // A RecordBufferSize of 0 (or below) raises 10124 "Invalid record size = 0".
  // RecordsPerPage and AllocRecordsBy below 1 count as 1. EncryptSpillFile:
  // the spill file is encrypted (the table belongs to an encrypted database).
  TQVTTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage,
                             int32_t AllocRecordsBy, bool DisableTempFiles,
                             bool EncryptSpillFile = false);
  ~TQVTTemporaryRecordManager() override;

  void Empty(int32_t SessionID) override;
  // False when the record could not be stored (nothing changes then).
  // Raises 10690 when temporary files are disabled and the budget is spent.
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVTPageItemID& RecordID) override;
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TQVTPageItemID RecordID) override {
    return false;
  }
  bool DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) override { return false; }
  // A failed read of a spilled record gives grrError.
  void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& NavigationInfo) override;
  int32_t CompareRecordID(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) override;
  // Number + 1, or -1 beyond the last record.
  int64_t GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) override;

  // Takes back the AddRecord that answered RecordID, which must be the last
  // one made (a later step of an insert failed). The table state still
  // advances. Anything else is ignored.
  void CancelAddRecord(TQVTPageItemID RecordID);

  // Reads record number n into Buffer; raises 10127 / 10129 / 10130 on a
  // failure (GetRecordBuffer turns those into grrError).
  void ReadRecord(int64_t RecordNumber, uint8_t* Buffer);

  // --- inspection ----------------------------------------------------------------------
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t PageSize() const { return FPageSize; }
  int32_t CachedRecordCount() const { return FCachedRecordCount; }
  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  int32_t TempPageRecordCount() const { return FTempPageRecordCount; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  const TQVTSpillFile* SpillFile() const { return FTempPageFile.get(); }
  int64_t ReservedMemory() const { return FReservation.Bytes(); }

 private:
  uint8_t* CacheSlot(int64_t Index) const {
    return FCache[static_cast<size_t>(Index / FAllocRecordsBy)] +
           (Index % FAllocRecordsBy) * static_cast<int64_t>(FRecordBufferSize);
  }
  // Grows the cache by one step; false when it may not grow.
  bool GrowCache();
  // Writes the waiting records of the spill page to the file (10126, 10128,
  // 10125); the page is empty afterwards.
  void FlushTempPage();
  void FreeCache();

  int32_t FRecordsPerPage;
  int32_t FPageSize = 0;
  int32_t FCachedRecordCount = 0;
  // The cache: one memory-manager block per FAllocRecordsBy records (the
  // last one may be shorter), so that growing it never copies a record and
  // never holds the old and the new cache at once.
  std::vector<uint8_t*> FCache;
  int32_t FAllocatedRecordCount = 0;
  uint8_t* FTempPage = nullptr;
  int32_t FTempPageRecordCount = 0;
  std::unique_ptr<TQVTSpillFile> FTempPageFile;
  // 64 bits: a tenth of the free memory over a small record passes 2^31.
  int64_t FMaxCachedRecordCount = 0;
  int32_t FAllocRecordsBy;
  bool FDisableTempFiles;
  bool FEncryptSpillFile;
  TQVTTemporaryMemoryReservation FReservation;
  // Spilled records FReadFirst .. FReadFirst + FReadCount - 1, as read.
  std::vector<uint8_t> FReadBuffer;
  int64_t FReadFirst = 0;
  int64_t FReadCount = 0;
};

}  // namespace qvt
