// The BLOB page index of a disk table.
//
// Lists every shared BLOB page of the table with the number of bytes used on
// it, so that the BLOB manager can find a page with room for a small value.
#pragma once

#include <cstdint>

#include "engine/pages/btree_page_index.h"

namespace qvt {

class TQVTBTreeBlobPageIndex : public TQVTBTreePageIndex {
 public:
  using TQVTBTreePageIndex::TQVTBTreePageIndex;

  // Used + Amount < the page manager's page data size - 2.
  bool HasRoom(int32_t Used, int32_t Amount) const override;

  // A listed page with room for BlobSize bytes (see FindPageWithRoom).
  bool FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo);
  // PageNo uses BlobSize more bytes (it is listed when it was not).
  void AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  // PageNo uses BlobSize fewer bytes; at 0 it leaves the index.
  void DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  // The bytes listed for PageNo; -1 when it is not listed.
  int32_t GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo);
};

}  // namespace qvt
