// The base of typed views over one page.
//
// A TQVTPageController reads and changes one pinned page through the page's
// own properties; B-tree pages and record pages derive from it and add their
// layout on top of PageData. The controller owns nothing: whoever pinned the
// page releases it, and the page must stay pinned while the view is used.
#pragma once

#include <cstdint>

#include "engine/pages/page.h"

namespace qvt {

class TQVTPageManager;

class TQVTPageController {
 public:
  // A view of aPage (nil allowed until SetPage).
  explicit TQVTPageController(TQVTPage* aPage = nullptr) : LPage(aPage) {}
  virtual ~TQVTPageController() = default;
  TQVTPageController(const TQVTPageController&) = delete;
  TQVTPageController& operator=(const TQVTPageController&) = delete;

  TQVTPage* Page() const { return LPage; }
  void SetPage(TQVTPage* aPage) { LPage = aPage; }

  // Forwarded to the page. REQUIRES: a page.
  int32_t PageNo() const { return LPage->PageNo(); }
  void SetPageNo(int32_t Value) { LPage->SetPageNo(Value); }
  int32_t PageSize() const { return LPage->PageSize(); }
  uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
  void SetPageBuffer(uint8_t* Value) { LPage->SetPageBuffer(Value); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  void SetOwnBuffer(bool Value) { LPage->SetOwnBuffer(Value); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetIsDirty(bool Value) { LPage->SetIsDirty(Value); }
  int32_t UseCount() const { return LPage->UseCount(); }
  void SetUseCount(int32_t Value) { LPage->SetUseCount(Value); }
  TQVTPageManager* PageManager() const { return LPage->PageManager(); }
  uint8_t* PageData() const { return LPage->PageData(); }
  int32_t PageDataSize() const { return LPage->PageDataSize(); }
  void EnlargePageBuffer(int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }

 private:
  TQVTPage* LPage;  // not owned
};

}  // namespace qvt
