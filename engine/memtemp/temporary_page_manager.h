// The page manager of a temporary table: index pages in memory while they
// fit, then in a spill file.
//
// Page numbers below FMaxMemoryPageCount (or every number when temporary
// files are disabled) are kept by an inner TQVTMemoryPageManager, which hands
// them out and reuses released ones; FAllocatedPageMap mirrors its map. Every
// page added once FAllocatedPageCount reaches FMaxMemoryPageCount takes the
// number FAllocatedPageCount and lives in the spill file at byte PageNo *
// 4096; the file is made 1.5 times as long as needed whenever it is too
// short, and spilled numbers are not reused. Pages are 4096 bytes without a
// page header.
//
// FMaxMemoryPageCount is a tenth of the free memory over 4096, computed once
// in 64 bits. The inner pages are also taken from the process-wide budget of
// temporary tables (temporary_spill_file.h): when it refuses, further pages
// spill, or, with DisableTempFiles, the add raises 10690.
//
// No lock of its own: callers hold the database object's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/memtemp/memory_page_manager.h"
#include "engine/memtemp/temporary_spill_file.h"
#include "engine/pages/page_manager.h"
#include "engine/types/bits_array.h"

namespace qvt {

class TQVTTemporaryPageManager : public TQVTPageManager {
 public:
  static constexpr uint16_t kTemporaryPageSize = 4096;

  explicit TQVTTemporaryPageManager(bool DisableTempFiles, bool EncryptSpillFile = false);
  ~TQVTTemporaryPageManager() override;

  void InternalAddPage(TQVTPage* aPage) override;
  // A number that is not in use raises 10396 "Page allocation not released".
  void InternalRemovePage(int32_t PageNo) override;
  // 10396 for a number not in use; 30482 "Invalid pointer" for a spilled
  // page without a spill file. False when the file gives too few bytes.
  bool InternalReadPage(TQVTPage* aPage) override;
  // 10397 for a number not in use; 10691 when the spill file refuses.
  void InternalWritePage(TQVTPage* aPage) override;

  // --- inspection ----------------------------------------------------------------------
  bool IsMemoryPage(int32_t PageNo) const {
    return FDisableTempFiles || PageNo < FMaxMemoryPageCount;
  }
  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  const TQVTBitsArray& AllocatedPageMap() const { return FAllocatedPageMap; }
  int32_t InnerPageCount() const {
    return FMemoryPageManager->AllocatedPageMap().NonZeroBitCount();
  }
  const TQVTSpillFile* SpillFile() const { return FTempPageFile.get(); }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  int64_t ReservedMemory() const { return FReservation.Bytes(); }

 private:
  bool IsAllocated(int32_t PageNo) const {
    return PageNo >= 0 && PageNo < FAllocatedPageMap.BitCount() && FAllocatedPageMap.GetBit(PageNo);
  }
  void MarkAllocated(int32_t PageNo);
  TQVTSpillFile& File();

  TQVTBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  std::unique_ptr<TQVTSpillFile> FTempPageFile;
  int32_t FMaxMemoryPageCount = 0;
  std::unique_ptr<TQVTMemoryPageManager> FMemoryPageManager;
  bool FDisableTempFiles;
  bool FEncryptSpillFile;
  TQVTTemporaryMemoryReservation FReservation;
};

}  // namespace qvt
