// The page manager of a disk table's temporary indexes: pages kept in memory.
//
// Temporary indexes are built for one process's cursors and never reach the
// database file; they live in this manager, with the geometry of the
// database's pages. Page numbers are handed out lowest free number first;
// images are held in a map until their number is released.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/pages/page_manager.h"

namespace qvt {

class TQVTDiskTemporaryPageManager : public TQVTPageManager {
 public:
  TQVTDiskTemporaryPageManager(uint16_t PageSize, uint16_t PageHeaderSize);
  ~TQVTDiskTemporaryPageManager() override;

  int32_t GetPageCount() override { return FNextPageNo; }
  void InternalAddPage(TQVTPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TQVTPage* aPage) override;
  void InternalWritePage(TQVTPage* aPage) override;

 private:
  std::map<int32_t, std::vector<uint8_t>> FImages;
  std::set<int32_t> FFreeNumbers;
  int32_t FNextPageNo = 0;
};

}  // namespace qvt
