// A pin of one page, released on every path.
//
// TQVTPageRef holds one pin taken with GetPage or AddPage and calls PutPage
// when it goes out of scope, when it is reset, or when another pin is moved
// into it.
#pragma once

#include <cstdint>

#include "engine/pages/page.h"
#include "engine/pages/page_manager.h"

namespace qvt {

// Move-only.
//
//   TQVTPageRef page = TQVTPageRef::Get(manager, session, pageNo, ptTableRecord, true);
//   ... page->PageData() ...
//   page->SetIsDirty(true);
//   // PutPage runs when `page` goes out of scope
class TQVTPageRef {
 public:
  TQVTPageRef() = default;
  // Takes over one pin of aPage (nil allowed).
  explicit TQVTPageRef(TQVTPage* aPage) : FPage(aPage) {}
  TQVTPageRef(TQVTPageRef&& Other) noexcept : FPage(Other.FPage) { Other.FPage = nullptr; }
  TQVTPageRef& operator=(TQVTPageRef&& Other);
  TQVTPageRef(const TQVTPageRef&) = delete;
  TQVTPageRef& operator=(const TQVTPageRef&) = delete;
  // Releases the pin; a failure of PutPage here is counted in
  // PageCacheDiagnostics().FailedReleases and reported on stderr.
  ~TQVTPageRef();

  static TQVTPageRef Get(TQVTPageManager& Manager, int32_t SessionID, int32_t PageNo,
                         uint16_t PageType, bool SynchronizeAllowed) {
    return TQVTPageRef(Manager.GetPage(SessionID, PageNo, PageType, SynchronizeAllowed));
  }
  static TQVTPageRef Add(TQVTPageManager& Manager, int32_t SessionID, uint16_t PageType) {
    return TQVTPageRef(Manager.AddPage(SessionID, PageType));
  }

  TQVTPage* get() const { return FPage; }
  TQVTPage* operator->() const { return FPage; }
  TQVTPage& operator*() const { return *FPage; }
  explicit operator bool() const { return FPage != nullptr; }

  // Releases the pin now (PutPage errors propagate); the ref is empty after.
  void Reset();
  // Gives the pin to the caller, who must PutPage it; the ref is empty after.
  TQVTPage* Detach() {
    TQVTPage* page = FPage;
    FPage = nullptr;
    return page;
  }

 private:
  TQVTPage* FPage = nullptr;
};

}  // namespace qvt
