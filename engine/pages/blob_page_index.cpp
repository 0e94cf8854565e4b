/*
 * Tracks the bytes used on each BLOB page by handing the work to the base page index and supplying
 * the room limit through HasRoom.
 */
#include "engine/pages/blob_page_index.h"

namespace qvt {

// The sum is 64-bit so it cannot wrap. The bound is strict: with 88 data bytes, 50 + 35 fits and
// 50 + 36 does not.
bool TQVTBTreeBlobPageIndex::HasRoom(int32_t Used, int32_t Amount) const {
  return static_cast<int64_t>(Used) + Amount <
         static_cast<int64_t>(LPageManager->PageDataSize()) - 2;
}

bool TQVTBTreeBlobPageIndex::FindPageForNewBlob(int32_t SessionID, int32_t BlobSize,
                                                int32_t& PageNo) {
  return FindPageWithRoom(SessionID, BlobSize, PageNo);
}

void TQVTBTreeBlobPageIndex::AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  AddToPage(SessionID, BlobSize, PageNo);
}

void TQVTBTreeBlobPageIndex::DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  RemoveFromPage(SessionID, BlobSize, -1, PageNo);
}

int32_t TQVTBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo) {
  TQVTKeyPath position;
  if (!FindPage(SessionID, PageNo, position)) return -1;
  return ReadUsed(SessionID, position);
}

}  // namespace qvt
