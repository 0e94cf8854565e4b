// A page manager over page images kept in a std::map, for tests.
//
// TQVTMapPageManager implements the four storage primitives of
// TQVTPageManager in memory, logs every call, can make the Nth call of each
// primitive fail, and refuses storage misuse (a release of a number that is
// not allocated, a write of one that is not) by throwing std::logic_error, so
// that tests of the cache see double releases and stray writes at once.
//
// Page numbers are handed out lowest free number first.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_manager.h"

namespace qvt::testing {

// Fails the Nth call from now (0 = the next call), once.
class TQVTFailAt {
 public:
  void Arm(int n) { FCountdown = n; }
  void Disarm() { FCountdown = -1; }
  // Counts one call; true when this call must fail.
  bool Hit() {
    if (FCountdown < 0) return false;
    if (FCountdown == 0) {
      FCountdown = -1;
      return true;
    }
    --FCountdown;
    return false;
  }

 private:
  int FCountdown = -1;
};

class TQVTMapPageManager : public TQVTPageManager {
 public:
  explicit TQVTMapPageManager(uint16_t PageSize = 128, uint16_t PageHeaderSize = kPageHeaderSize) {
    SetPageGeometry(PageSize, PageHeaderSize);
  }
  ~TQVTMapPageManager() override = default;

  // --- storage set-up and inspection ----------------------------------------
  // Stores an image for PageNo (allocating the number): a new-page header of
  // `Type` when pages carry one, the data area filled with `Fill`.
  void SeedPage(int32_t PageNo, uint16_t Type, uint8_t Fill) {
    std::vector<uint8_t> image(PageSize(), 0);
    if (PageHeaderSize() > 0) {
      InitPageBuffer(image.data(), PageSize());
      SetPageType(image.data(), Type);
    }
    std::memset(image.data() + PageHeaderSize(), Fill, PageDataSize());
    Images[PageNo] = std::move(image);
    Allocated.insert(PageNo);
    FreeNumbers.erase(PageNo);
    if (PageNo >= NextNumber) {
      for (int32_t n = NextNumber; n < PageNo; ++n) FreeNumbers.insert(n);
      NextNumber = PageNo + 1;
    }
  }
  // First data byte of the stored image, or -1 when nothing is stored.
  int StoredFill(int32_t PageNo) const {
    auto it = Images.find(PageNo);
    return it == Images.end() ? -1 : it->second[PageHeaderSize()];
  }
  bool IsAllocated(int32_t PageNo) const { return Allocated.count(PageNo) != 0; }
  void ClearLog() {
    Reads.clear();
    Writes.clear();
    Removes.clear();
    Adds.clear();
  }

  // --- storage primitives -----------------------------------------------------
  void InternalAddPage(TQVTPage* aPage) override {
    if (FailAdd.Hit()) QVTRaise(39001, "test storage: allocation failed");
    if (GiveNoPageNumber) return;
    int32_t pageNo;
    if (!FreeNumbers.empty()) {
      pageNo = *FreeNumbers.begin();
      FreeNumbers.erase(FreeNumbers.begin());
    } else {
      pageNo = NextNumber++;
    }
    Allocated.insert(pageNo);
    Adds.push_back(pageNo);
    aPage->SetPageNo(pageNo);
    aPage->AllocPageBuffer();
  }

  void InternalRemovePage(int32_t PageNo) override {
    if (FailRemove.Hit()) QVTRaise(39002, "test storage: release failed");
    if (Allocated.erase(PageNo) == 0)
      throw std::logic_error("release of a page number that is not allocated: " +
                             std::to_string(PageNo));
    Images.erase(PageNo);
    FreeNumbers.insert(PageNo);
    Removes.push_back(PageNo);
  }

  bool InternalReadPage(TQVTPage* aPage) override {
    Reads.push_back(aPage->PageNo());
    if (FailRead.Hit()) {
      if (ReadFailureRaises) QVTRaise(39003, "test storage: read raised");
      return false;
    }
    auto it = Images.find(aPage->PageNo());
    if (it == Images.end()) return false;
    if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
    std::memcpy(aPage->PageBuffer(), it->second.data(), PageSize());
    return true;
  }

  void InternalWritePage(TQVTPage* aPage) override {
    if (FailWrite.Hit()) QVTRaise(39004, "test storage: write failed");
    if (Allocated.count(aPage->PageNo()) == 0)
      throw std::logic_error("write of a page number that is not allocated: " +
                             std::to_string(aPage->PageNo()));
    Images[aPage->PageNo()].assign(aPage->PageBuffer(), aPage->PageBuffer() + PageSize());
    Writes.push_back(aPage->PageNo());
  }

  // --- multi-user hooks ---------------------------------------------------------
  bool IsPageTableStateValid(int32_t SessionID, TQVTPage* aPage) override {
    return TableStateValid ? TableStateValid(SessionID, aPage) : false;
  }
  void SavePageTableState(int32_t SessionID, TQVTPage* aPage) override {
    ++SaveTableStateCalls;
    if (SavedTableState) aPage->SetTableState(SessionID, *SavedTableState);
  }
  int32_t InternalReadPageState(int32_t PageNo) override {
    auto it = Images.find(PageNo);
    return it == Images.end() ? kReleasedPageState : GetPageState(it->second.data());
  }

  using TQVTPageManager::SetPageCount;

  // Storage.
  std::map<int32_t, std::vector<uint8_t>> Images;
  std::set<int32_t> Allocated;
  std::set<int32_t> FreeNumbers;
  int32_t NextNumber = 0;

  // Call log, in call order.
  std::vector<int32_t> Reads, Writes, Removes, Adds;

  // Failure injection.
  TQVTFailAt FailRead, FailWrite, FailRemove, FailAdd;
  bool ReadFailureRaises = false;
  bool GiveNoPageNumber = false;

  // Multi-user behaviour: unset = the base answers.
  std::function<bool(int32_t, TQVTPage*)> TableStateValid;
  // When set, SavePageTableState records this table state on the page.
  std::optional<int32_t> SavedTableState;
  int SaveTableStateCalls = 0;
};

}  // namespace qvt::testing
