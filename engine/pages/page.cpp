/*
 * Keeps a page's buffer pointer and ownership flag in step, and refreshes the image when the
 * stored State differs from the cached one. Owned buffers are freed through the engine memory
 * manager, so they must come from it. Sizes are asked of the page manager each time, so enlarging
 * a buffer does not change PageSize.
 */
#include "engine/pages/page.h"

#include <cstring>
#include <memory>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/pages/page_manager.h"

namespace qvt {

namespace {

// Clears the caller's pointer before the free, so a free that throws cannot leave the page holding
// a pointer that its destructor would free again.
void FreeBuffer(uint8_t*& buffer) {
  void* p = buffer;
  buffer = nullptr;
  MemoryManager().FreeAndNillMem(p);
}

}  // namespace

void RaisePageBufferNil() { QVTRaise(kQVTErrPageBufferNil, kQVTMsgPageBufferNil); }

void RaiseInvalidSessionID() { QVTRaise(kQVTErrInvalidSessionID, kQVTMsgInvalidSessionID); }

void RaiseReadPageError(int32_t PageNo, uint16_t PageType) {
  QVTRaise(kQVTErrReadPage, kQVTMsgReadPage, PageNo, static_cast<int32_t>(PageType));
}

void RaisePageTypeError(uint16_t Expected, uint16_t Found) {
  QVTRaise(kQVTErrPageType, kQVTMsgPageType, static_cast<int32_t>(Expected),
           static_cast<int32_t>(Found));
}

TQVTPage::TQVTPage(TQVTPageManager* PageManager) : LPageManager(PageManager) {}

TQVTPage::~TQVTPage() {
  if (FOwnBuffer && FPageBuffer != nullptr) {
    try {
      FreeBuffer(FPageBuffer);
    } catch (...) {
      // A damaged guard word is reported by the memory manager's own checks;
      // a destructor cannot pass it on.
    }
  }
}

void TQVTPage::SetPageBuffer(uint8_t* Value) {
  if (FOwnBuffer && FPageBuffer != nullptr && FPageBuffer != Value) FreeBuffer(FPageBuffer);
  FPageBuffer = Value;
}

void TQVTPage::AssignPageBuffer(uint8_t* Value, bool OwnBuffer) {
  // The old flag must still be in place here, because it decides whether the previous buffer is
  // freed; setting the new one first could leak an owned buffer or free a borrowed one.
  SetPageBuffer(Value);
  FOwnBuffer = OwnBuffer;
}

int32_t TQVTPage::PageSize() const { return LPageManager->PageSize(); }

int32_t TQVTPage::PageHeaderSize() const { return LPageManager->PageHeaderSize(); }

int32_t TQVTPage::PageDataSize() const { return LPageManager->PageDataSize(); }

TQVTDiskPageHeader TQVTPage::PageHeader() const {
  return TQVTDiskPageHeader::DecodeFrom(FPageBuffer);
}

void TQVTPage::SetPageHeader(const TQVTDiskPageHeader& Header) { Header.EncodeTo(FPageBuffer); }

void TQVTPage::InitHeader() {
  if (FPageBuffer == nullptr || PageHeaderSize() < kPageHeaderSize) return;
  TQVTDiskPageHeader::NewPage().EncodeTo(FPageBuffer);
}

void TQVTPage::ClearPageBuffer() {
  if (FPageBuffer != nullptr) std::memset(FPageBuffer, 0, static_cast<size_t>(PageSize()));
}

void TQVTPage::AllocPageBuffer() {
  // Allocating before the old buffer is let go means an allocation that throws leaves the page's
  // image in place.
  uint8_t* buffer = static_cast<uint8_t*>(MemoryManager().AllocMem(PageSize()));
  AssignPageBuffer(buffer, true);
  InitHeader();
}

void TQVTPage::FreeAndNilPageBuffer() {
  // FOwnBuffer keeps its value, so it also governs the next buffer given through SetPageBuffer.
  if (FOwnBuffer && FPageBuffer != nullptr)
    FreeBuffer(FPageBuffer);
  else
    FPageBuffer = nullptr;
}

void TQVTPage::EnlargePageBuffer(int32_t NewSize) {
  if (FPageBuffer == nullptr) RaisePageBufferNil();
  if (NewSize < PageSize()) QVTRaise(kQVTErrPageModification, kQVTMsgPageModification);
  if (FOwnBuffer) {
    void* p = FPageBuffer;
    MemoryManager().ReallocMem(p, NewSize, /*ClearTail=*/true);
    FPageBuffer = static_cast<uint8_t*>(p);
    return;
  }
  uint8_t* buffer = static_cast<uint8_t*>(MemoryManager().AllocMem(NewSize));
  std::memcpy(buffer, FPageBuffer, static_cast<size_t>(PageSize()));
  FPageBuffer = buffer;
  FOwnBuffer = true;
}

bool TQVTPage::Synchronize(uint16_t PageType) {
  TQVTPageManager* manager = LPageManager;
  if (!manager->MultiUser() || manager->PageHeaderSize() < kPageHeaderSize ||
      FPageBuffer == nullptr)
    return false;
  const int32_t stored = manager->InternalReadPageState(FPageNo);
  if (stored == kReleasedPageState || stored == GetPageState(FPageBuffer)) {
    // After a released State the cached header holds 0x7FFFFFFF, so a later stored State of, say,
    // 8 differs and forces a read. When the two were equal, this rewrites the same value.
    SetPageState(FPageBuffer, stored);
    return false;
  }
  // Read the new image beside the cached one so that a failed read leaves
  // the pinned image untouched.
  TQVTPage scratch(manager);
  scratch.SetPageNo(FPageNo);
  scratch.SetSessionID(FSessionID);
  scratch.SetEncryptionEnabled(FEncryptionEnabled);
  if (!manager->InternalReadPage(&scratch) || scratch.PageBuffer() == nullptr)
    RaiseReadPageError(FPageNo, PageType);
  manager->CheckReadPageType(&scratch, PageType);
  // Copying into the existing buffer, not swapping pointers, keeps addresses valid that pin
  // holders already took.
  std::memcpy(FPageBuffer, scratch.PageBuffer(), static_cast<size_t>(manager->PageSize()));
  FReloaded = true;
  return true;
}

bool TQVTPage::GetTableState(int32_t SessionID, int32_t& TableState) const {
  // Session -2 maps to slot 0 and session 0 to slot 2; slot 1 stays unassigned because
  // SetTableState refuses -1. Widening first keeps the sum from overflowing near the int32 limit.
  const int64_t index = static_cast<int64_t>(SessionID) + 2;
  if (index < 0 || index >= static_cast<int64_t>(FTableStates.size())) return false;
  const TQVTPageTableStateInfo& info = FTableStates[static_cast<size_t>(index)];
  // A slot created only by growth yields 0 here and a false return; an index past the end leaves
  // the output untouched.
  TableState = info.TableState;
  return info.IsTableStateValueAssigned;
}

void TQVTPage::SetTableState(int32_t SessionID, int32_t TableState) {
  if (SessionID == -1 || SessionID < -2) RaiseInvalidSessionID();
  const size_t index = static_cast<size_t>(static_cast<int64_t>(SessionID) + 2);
  if (FTableStates.size() <= index) FTableStates.resize(index + 1);
  FTableStates[index] = TQVTPageTableStateInfo{TableState, true};
}

}  // namespace qvt
