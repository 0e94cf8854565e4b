/*
 * Backs the page manager interface with a map from page number to image bytes. Adding a page
 * stores a zeroed image at once, so a read succeeds even before the first write. Reads and writes
 * copy whole pages between that image and the page's own buffer.
 */
#include "engine/disk/disk_temporary_page_manager.h"

#include <cstring>

#include "engine/pages/page.h"

namespace qvt {

TQVTDiskTemporaryPageManager::TQVTDiskTemporaryPageManager(uint16_t PageSize,
                                                           uint16_t PageHeaderSize) {
  SetPageGeometry(PageSize, PageHeaderSize);
}

TQVTDiskTemporaryPageManager::~TQVTDiskTemporaryPageManager() = default;

void TQVTDiskTemporaryPageManager::InternalAddPage(TQVTPage* aPage) {
  int32_t pageNo;
  if (!FFreeNumbers.empty()) {
    pageNo = *FFreeNumbers.begin();
    FFreeNumbers.erase(FFreeNumbers.begin());
  } else {
    pageNo = FNextPageNo++;
  }
  FImages[pageNo].assign(PageSize(), 0);
  aPage->SetPageNo(pageNo);
  aPage->AllocPageBuffer();
}

void TQVTDiskTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
  // Only a number that had an image becomes free, so removing an unknown page cannot bring its
  // number into use.
  if (FImages.erase(PageNo) != 0) FFreeNumbers.insert(PageNo);
}

bool TQVTDiskTemporaryPageManager::InternalReadPage(TQVTPage* aPage) {
  auto it = FImages.find(aPage->PageNo());
  if (it == FImages.end()) return false;
  if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
  std::memcpy(aPage->PageBuffer(), it->second.data(), PageSize());
  return true;
}

void TQVTDiskTemporaryPageManager::InternalWritePage(TQVTPage* aPage) {
  FImages[aPage->PageNo()].assign(aPage->PageBuffer(), aPage->PageBuffer() + PageSize());
}

}  // namespace qvt
