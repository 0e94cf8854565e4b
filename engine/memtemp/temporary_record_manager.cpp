/*
 * Stores fixed-size records in append order, first in memory blocks and then, through one page
 * buffer, in a spill file, and reads them back by number. An append goes to the cache while that
 * has room or can grow, otherwise to the page, which is written out when it is full or when a
 * spilled record is read. File offsets count from FMaxCachedRecordCount, so the cache must be full
 * before the first record spills and its maximum must not move afterwards. Navigation turns a
 * cursor position into a record number and leaves the fetching to ReadRecord.
 */
#include "engine/memtemp/temporary_record_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/memtemp/temporary_errors.h"
#include "platform/os/memory_status.h"

namespace qvt {

TQVTTemporaryRecordManager::TQVTTemporaryRecordManager(int32_t RecordBufferSize,
                                                       int32_t RecordsPerPage,
                                                       int32_t AllocRecordsBy,
                                                       bool DisableTempFiles, bool EncryptSpillFile)
    : FRecordsPerPage(std::max(RecordsPerPage, 1)),
      FAllocRecordsBy(std::max(AllocRecordsBy, 1)),
      FDisableTempFiles(DisableTempFiles),
      FEncryptSpillFile(EncryptSpillFile) {
  if (RecordBufferSize <= 0) QVTRaise(kErrTempInvalidRecordSize, kMsgTempInvalidRecordSize);
  FRecordBufferSize = RecordBufferSize;
  const int64_t pageSize = int64_t{FRecordsPerPage} * RecordBufferSize;
  // Keeps the page size within 32 bits: records of 2^30 bytes at 10 a page would need 10 * 2^30,
  // so the count drops to INT32_MAX / 2^30 = 1.
  if (pageSize > INT32_MAX) FRecordsPerPage = std::max<int32_t>(INT32_MAX / RecordBufferSize, 1);
  FPageSize = FRecordsPerPage * RecordBufferSize;
  const int64_t cacheBytes = std::min(GetFreeMemorySize() / 10, TemporaryTableMemoryLimit());
  // With 4000 bytes free, a higher limit and 16-byte records this is 400 / 16 = 25. A record
  // larger than cacheBytes gives 0, and with temporary files enabled every record then spills. The
  // cap at INT32_MAX matches the 32-bit cache counters.
  FMaxCachedRecordCount = std::min<int64_t>(cacheBytes / RecordBufferSize, INT32_MAX);
  FTempPage = static_cast<uint8_t*>(MemoryManager().AllocMem(FPageSize));
}

TQVTTemporaryRecordManager::~TQVTTemporaryRecordManager() {
  try {
    FreeCache();
    void* page = FTempPage;
    FTempPage = nullptr;
    MemoryManager().FreeAndNillMem(page);
  } catch (...) {
  }
}

void TQVTTemporaryRecordManager::FreeCache() {
  std::vector<uint8_t*> blocks;
  // The members are cleared before the first block is freed, so a throw from the memory manager
  // leaves no pointer to a freed block behind.
  blocks.swap(FCache);
  FAllocatedRecordCount = 0;
  FCachedRecordCount = 0;
  for (uint8_t* block : blocks) {
    void* p = block;
    MemoryManager().FreeAndNillMem(p);
  }
  FReservation.ReleaseAll();
}

// The spill page stays allocated for reuse, and FMaxCachedRecordCount keeps its value, including
// one lowered by a refused growth step.
void TQVTTemporaryRecordManager::Empty(int32_t SessionID) {
  FreeCache();
  FTempPageRecordCount = 0;
  FTempPageFile.reset();
  FReadCount = 0;
  FRecordCount = 0;
  ++FTableState;
}

bool TQVTTemporaryRecordManager::GrowCache() {
  // With steps of 10 and a maximum of 25 the capacity goes 10, 20, 25. Only the block that reaches
  // the cap can be shorter than a step, which is what lets CacheSlot find a record by plain
  // division.
  int64_t count = int64_t{FAllocatedRecordCount} + FAllocRecordsBy;
  if (!FDisableTempFiles) count = std::min(count, FMaxCachedRecordCount);
  count = std::min<int64_t>(count, INT32_MAX);
  if (count <= FAllocatedRecordCount) return false;
  const int64_t bytes = count * FRecordBufferSize;
  if (!FReservation.ResizeTo(bytes)) {
    if (FDisableTempFiles)
      QVTRaise(kErrTempMemoryLimit, kMsgTempMemoryLimit, TemporaryTableMemoryLimit());
    // The budget of all temporary tables is spent: this cache stays as it
    // is and the records after it spill. Nothing has spilled yet (the cache
    // only grows while it holds every record), so the offsets stay valid.
    FMaxCachedRecordCount = FAllocatedRecordCount;
    return false;
  }
  try {
    // The slot is added first: if the vector cannot grow, no block exists yet that could leak. If
    // GetMem throws, the empty slot is removed and the reservation goes back to the old size.
    FCache.push_back(nullptr);
    FCache.back() = static_cast<uint8_t*>(
        MemoryManager().GetMem((count - FAllocatedRecordCount) * FRecordBufferSize));
  } catch (...) {
    if (!FCache.empty() && FCache.back() == nullptr) FCache.pop_back();
    FReservation.ResizeTo(int64_t{FAllocatedRecordCount} * FRecordBufferSize);
    throw;
  }
  FAllocatedRecordCount = static_cast<int32_t>(count);
  return true;
}

void TQVTTemporaryRecordManager::FlushTempPage() {
  if (FTempPageRecordCount == 0) return;
  if (FTempPageRecordCount > FRecordsPerPage)
    QVTRaise(kErrTempInvalidRecordCount, kMsgTempInvalidRecordCount, FTempPageRecordCount,
             FRecordsPerPage);
  if (!FTempPageFile) FTempPageFile = std::make_unique<TQVTSpillFile>(FEncryptSpillFile);
  EncryptIfRequired(FTempPageFile);
  // FRecordCount includes the waiting records but not one that is just being appended. With a
  // maximum of 25, 45 records, 10 of them waiting, and 16-byte records, the page goes to (45 - 25
  // - 10) * 16 = byte 160.
  const int64_t offset =
      (FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount) * FRecordBufferSize;
  const int64_t size = FTempPageFile->Size();
  if (offset < 0 || size < 0) QVTRaise(kErrTempWriteSeek, kMsgTempSeek, offset, 0, size);
  const int64_t bytes = int64_t{FTempPageRecordCount} * FRecordBufferSize;
  if (FTempPageFile->WriteAt(offset, FTempPage, bytes) != bytes)
    QVTRaise(kErrTempWriteStream, kMsgTempWriteStream);
  // Reached only after a full write; when one fails the records stay in the page, and the next
  // attempt writes them at the same offset.
  FTempPageRecordCount = 0;
  FReadCount = 0;
}

bool TQVTTemporaryRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                           TQVTPageItemID& RecordID) {
  if (RecordBuffer == nullptr || FRecordCount > kMaxTemporaryRecordNumber) return false;
  bool inCache = FCachedRecordCount < FAllocatedRecordCount;
  if (!inCache && (FDisableTempFiles || FAllocatedRecordCount < FMaxCachedRecordCount)) {
    try {
      inCache = GrowCache();
    } catch (const EQVTException& e) {
      if (e.NativeError() == kErrTempMemoryLimit) throw;
      // A memory failure refuses the record rather than spilling it, because spilled offsets
      // assume a cache that holds FMaxCachedRecordCount records.
      return false;
    } catch (...) {
      return false;
    }
  }
  if (inCache) {
    std::memcpy(CacheSlot(FCachedRecordCount), RecordBuffer,
                static_cast<size_t>(FRecordBufferSize));
    ++FCachedRecordCount;
  } else {
    if (FDisableTempFiles) return false;
    try {
      if (FTempPageRecordCount >= FRecordsPerPage) FlushTempPage();
    } catch (...) {
      return false;
    }
    std::memcpy(FTempPage + int64_t{FTempPageRecordCount} * FRecordBufferSize, RecordBuffer,
                static_cast<size_t>(FRecordBufferSize));
    ++FTempPageRecordCount;
  }
  RecordID = TemporaryRecordID(FRecordCount);
  ++FRecordCount;
  ++FTableState;
  return true;
}

void TQVTTemporaryRecordManager::CancelAddRecord(TQVTPageItemID RecordID) {
  const int64_t n = TemporaryRecordNumber(RecordID);
  if (FRecordCount == 0 || n != FRecordCount - 1) return;
  // The last record lies in the cache, in the page or in the file. In the file case lowering
  // FRecordCount is enough, since the next flush then computes the same offset again.
  if (n < FCachedRecordCount) {
    --FCachedRecordCount;
  } else if (FTempPageRecordCount > 0) {
    --FTempPageRecordCount;
  }
  // A record already written to the file is overwritten by the next append.
  FReadCount = 0;
  --FRecordCount;
  ++FTableState;
}

void TQVTTemporaryRecordManager::ReadRecord(int64_t RecordNumber, uint8_t* Buffer) {
  if (Buffer == nullptr || RecordNumber < 0 || RecordNumber >= FRecordCount)
    QVTRaise(kErrTempRetrievingRecord, kMsgTempRetrievingRecord);
  if (RecordNumber < FCachedRecordCount) {
    std::memcpy(Buffer, CacheSlot(RecordNumber), static_cast<size_t>(FRecordBufferSize));
    return;
  }
  FlushTempPage();
  if (RecordNumber >= FReadFirst && RecordNumber < FReadFirst + FReadCount) {
    std::memcpy(Buffer, FReadBuffer.data() + (RecordNumber - FReadFirst) * FRecordBufferSize,
                static_cast<size_t>(FRecordBufferSize));
    return;
  }
  // Cleared before the buffer is overwritten, so a failed read cannot leave the old range
  // describing new bytes.
  FReadCount = 0;
  const int64_t offset = (RecordNumber - FMaxCachedRecordCount) * FRecordBufferSize;
  const int64_t size = FTempPageFile ? FTempPageFile->Size() : -1;
  if (!FTempPageFile || offset < 0 || size < 0)
    QVTRaise(kErrTempReadSeek, kMsgTempSeek, offset, 0, size);
  // Every record from here to the last one is in the file now.
  const int64_t count =
      std::clamp<int64_t>(kReadAheadBytes / FRecordBufferSize, 1, FRecordCount - RecordNumber);
  // 16-byte records give 65536 / 16 = 4096 per block, fewer near the end of the table; a record
  // larger than the block size is read alone.
  FReadBuffer.resize(static_cast<size_t>(count * FRecordBufferSize));
  const int64_t read = FTempPageFile->ReadAt(offset, FReadBuffer.data(), count * FRecordBufferSize);
  if (read < 0) QVTRaise(kErrTempRetrievingRecord, kMsgTempRetrievingRecord);
  // A short read is accepted as long as it holds the wanted record; a partial record at its end is
  // not counted below.
  if (read < FRecordBufferSize)
    QVTRaise(kErrTempReadShort, kMsgTempReadShort, offset, size, FRecordBufferSize, read);
  FReadFirst = RecordNumber;
  FReadCount = read / FRecordBufferSize;
  std::memcpy(Buffer, FReadBuffer.data(), static_cast<size_t>(FRecordBufferSize));
}

void TQVTTemporaryRecordManager::GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& Info) {
  if (FRecordCount == 0) {
    // In an empty table grmCurrent also answers grrEOF, with the position flags unchanged.
    Info.GetRecordResult = grrEOF;
    if (Info.GetRecordMode == grmNext) {
      Info.LastPosition = true;
      Info.FirstPosition = false;
    } else if (Info.GetRecordMode == grmPrior) {
      Info.GetRecordResult = grrBOF;
      Info.FirstPosition = true;
      Info.LastPosition = false;
    }
    return;
  }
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
  int64_t n = -1;
  if (Info.FirstPosition) {
    if (Info.GetRecordMode == grmNext) {
      n = 0;
    } else if (Info.GetRecordMode == grmPrior) {
      return bof();
    } else {
      Info.GetRecordResult = grrError;
      return;
    }
  } else if (Info.LastPosition) {
    if (Info.GetRecordMode == grmPrior) {
      n = FRecordCount - 1;
    } else if (Info.GetRecordMode == grmNext) {
      return eof();
    } else {
      Info.GetRecordResult = grrError;
      return;
    }
  } else {
    const int64_t at = TemporaryRecordNumber(Info.RecordID);
    switch (Info.GetRecordMode) {
      case grmCurrent:
        if (at < 0 || at >= FRecordCount) {
          Info.GetRecordResult = grrError;
          return;
        }
        n = at;
        break;
      case grmNext:
        // The identifier of no record has number -1, so its next record is 0.
        if (at >= FRecordCount - 1) return eof();
        n = at + 1;
        break;
      case grmPrior:
        // Nothing comes before record 0 or the identifier of no record.
        if (at <= 0) return bof();
        // An identifier past the end, such as 7 with 5 records, leads back to the last one, 4.
        n = std::min(at, FRecordCount) - 1;
        break;
    }
  }
  try {
    ReadRecord(n, Info.RecordBuffer);
  } catch (const EQVTException&) {
    // RecordID and the position flags keep their values here, so the cursor stays where it was.
    Info.GetRecordResult = grrError;
    return;
  }
  Info.RecordID = TemporaryRecordID(n);
  Info.FirstPosition = false;
  Info.LastPosition = false;
  Info.GetRecordResult = grrOK;
}

int32_t TQVTTemporaryRecordManager::CompareRecordID(TQVTPageItemID RecordID1,
                                                    TQVTPageItemID RecordID2) {
  // Compared by number because PageNo is signed: record 2^31 has a negative PageNo yet follows
  // record 1.
  const int64_t a = TemporaryRecordNumber(RecordID1);
  const int64_t b = TemporaryRecordNumber(RecordID2);
  return a == b ? 0 : (a > b ? 1 : -1);
}

int64_t TQVTTemporaryRecordManager::GetApproximateRecNo(int32_t SessionID,
                                                        TQVTPageItemID RecordID) {
  const int64_t n = TemporaryRecordNumber(RecordID);
  return n < 0 || n >= FRecordCount ? -1 : n + 1;
}

}  // namespace qvt
