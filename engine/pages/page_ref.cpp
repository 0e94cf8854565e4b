/*
 * Gives a held page back to its manager on assignment, destruction or an explicit reset, with
 * Reset as the one place that calls PutPage.
 */
#include "engine/pages/page_ref.h"

#include <cstdio>
#include <exception>

namespace qvt {

TQVTPageRef& TQVTPageRef::operator=(TQVTPageRef&& Other) {
  if (this != &Other) {
    Reset();
    FPage = Other.FPage;
    Other.FPage = nullptr;
  }
  return *this;
}

TQVTPageRef::~TQVTPageRef() {
  if (FPage == nullptr) return;
  try {
    Reset();
  } catch (const std::exception& e) {
    ++PageCacheDiagnostics().FailedReleases;
    std::fprintf(stderr, "releasing a page pin failed: %s\n", e.what());
  } catch (...) {
    ++PageCacheDiagnostics().FailedReleases;
    std::fprintf(stderr, "releasing a page pin failed\n");
  }
}

void TQVTPageRef::Reset() {
  TQVTPage* page = FPage;
  // Cleared before PutPage, so a release that throws leaves the ref empty and isn't tried again.
  FPage = nullptr;
  if (page != nullptr) page->PageManager()->PutPage(page);
}

}  // namespace qvt
