/*
 * Stores a fixed-size run of bytes in a linked chain of pages and moves data straight between
 * caller buffers and the database file. CreateFile builds the chain, and OpenFile turns it into an
 * array of page numbers, so later calls find a byte by division instead of following links.
 * FStartPageNo, FFileSize and FFilePages are the shared state: -1 in the first means closed, and
 * the other two bound each transfer and byte lock. After CreateFile the object knows its start
 * page but has size 0 until OpenFile fills in the rest. Lock calls use the same byte-to-page
 * mapping as reads and writes.
 */
#include "engine/file/direct_internal_file.h"

#include <algorithm>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_directory.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseSeekBeyondEnd(int32_t FileSize, int32_t Position) {
  QVTRaise(kQVTErrDirectSeekBeyondEnd, kQVTMsgSeekBeyondEnd, FileSize, Position);
}

// Raised from two checks in WriteBuffer, which pass different sizes: the one stored in the file
// and the one recorded at open.
[[noreturn]] void RaiseWriteAfterEnd(int32_t FileSize, int32_t Position, int32_t Count) {
  QVTRaise(kQVTErrDirectWriteAfterEnd, kQVTMsgWriteAfterEnd, FileSize, Position, Count);
}

}  // namespace

TQVTInternalDBDirectAccessFile::TQVTInternalDBDirectAccessFile(TQVTDiskPageManager* PageManager,
                                                               uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID), FFilePages(0, 10, 100) {}

void TQVTInternalDBDirectAccessFile::CheckOpen(const char* Operation) const {
  if (FStartPageNo == -1) QVTRaise(kQVTErrDirectFileClosed, kQVTMsgFileClosed, Operation);
}

// The sum is widened to 64 bits because ByteNo + Count can exceed the int32_t range and would then
// compare as a small or negative number.
void TQVTInternalDBDirectAccessFile::CheckByteRange(int32_t ByteNo, int32_t Count) const {
  if (ByteNo < 0 || Count < 0 || static_cast<int64_t>(ByteNo) + Count > FFileSize)
    RaiseInvalidFileRange(ByteNo, Count);
}

// The file header occupies the first bytes of the first data area, so it is added before dividing.
// With a 10-byte header, a 40-byte page header and a data area of 4056, byte 4045 gives 4055, the
// last byte of page index 0 at offset 4095; byte 4046 gives 4056, which is index 1 at offset 40.
TQVTInternalDBDirectAccessFile::TPageByte TQVTInternalDBDirectAccessFile::Locate(
    int32_t ByteNo) const {
  const int32_t dataSize = LPageManager->PageDataSize();
  const int64_t at = static_cast<int64_t>(ByteNo) + kInternalFileHeaderSize;
  return {FFilePages[static_cast<int32_t>(at / dataSize)],
          static_cast<uint16_t>(kPageHeaderSize + at % dataSize)};
}

// The open check comes first because a closed object has size 0, and the range check would
// otherwise report the wrong error.
TQVTInternalDBDirectAccessFile::TPageByte TQVTInternalDBDirectAccessFile::LocateLockByte(
    const char* Operation, int32_t ByteNo) const {
  CheckOpen(Operation);
  CheckByteRange(ByteNo, 1);
  return Locate(ByteNo);
}

int32_t TQVTInternalDBDirectAccessFile::ReadPageLink(int32_t PageNo) {
  // Bytes are read into their own offsets, so the header accessors work on the array as usual;
  // byte 0 is never read and stays zero.
  uint8_t header[kPageHeaderSize] = {};
  LPageManager->ReadPageRegion(header + 1, PageNo, 1, kPageHeaderSize - 1);
  const uint16_t type = GetPageType(header);
  if (type != FPageTypeID)
    QVTRaise(kQVTErrDirectInvalidPageType, kQVTMsgInvalidPageType, type, FPageTypeID);
  return GetNextPageNo(header);
}

void TQVTInternalDBDirectAccessFile::CreateFile(int32_t Size) {
  if (FStartPageNo != -1) QVTRaise(kQVTErrDirectFileExists, kQVTMsgFileExists, FStartPageNo);
  if (Size < 0) RaiseInvalidFileRange(0, Size);
  if (Size > Settings().MaxInternalFileSize)
    RaiseFileTooLarge(Size, Settings().MaxInternalFileSize);
  const int32_t dataSize = LPageManager->PageDataSize();
  CheckInternalFilePageSize(LPageManager->PageSize(), dataSize);
  // The file header counts too, so a Size of 0 still takes one page and start is always set by the
  // loop.
  const int64_t pages = InternalFilePageCount(Size, dataSize);

  int32_t start = -1;
  TQVTPageRef previous;
  for (int64_t k = 0; k < pages; ++k) {
    TQVTPageRef page = TQVTPageRef::Add(*LPageManager, kSystemSessionID, FPageTypeID);
    page->SetEncryptionEnabled(false);
    uint8_t* buffer = page->PageBuffer();
    TQVTDiskPageHeader header = TQVTDiskPageHeader::NewPage();
    // The page's existing state is carried into the fresh header, since EncodeTo would otherwise
    // overwrite it with the default.
    header.State = GetPageState(buffer);
    header.PageType = FPageTypeID;
    header.EncodeTo(buffer);
    // Zeroing must come before the file header is encoded, because that header lies in the same
    // data area of the first page.
    std::fill(page->PageData(), page->PageData() + dataSize, 0);
    if (k == 0) {
      start = page->PageNo();
      TQVTInternalFileHeader fileHeader;
      fileHeader.Size = Size;
      fileHeader.EncodeTo(page->PageData());
    } else {
      SetNextPageNo(previous->PageBuffer(), page->PageNo());
    }
    // The reference is kept for one more round, because a page's link can only be set once the
    // following page has its number.
    previous = std::move(page);
  }
  previous.Reset();
  FStartPageNo = start;
  FFileSize = 0;
  FFilePages.SetSize(0);
}

int32_t TQVTInternalDBDirectAccessFile::GetSize() {
  CheckOpen("GetSize");
  uint8_t bytes[kInternalFileHeaderSize];
  LPageManager->ReadPageRegion(bytes, FStartPageNo, kPageHeaderSize, kInternalFileHeaderSize);
  const TQVTInternalFileHeader header = TQVTInternalFileHeader::DecodeFrom(bytes);
  // A stored size is accepted only if a database of PageCount pages could hold it. The second
  // count is asked for only when the first one fails.
  const auto valid = [&](int64_t PageCount) {
    const int64_t limit =
        std::min<int64_t>(Settings().MaxInternalFileSize,
                          InternalFileCapacity(PageCount, LPageManager->PageDataSize()));
    return header.HeaderLength == kInternalFileHeaderSize && header.Size >= 0 &&
           header.Size <= limit;
  };
  // The count known lately first; the file's own when that is too small.
  if (!valid(LPageManager->GetPageCount()) && !valid(LPageManager->GetCurrentPageCount()))
    RaiseInvalidFileHeader(FStartPageNo, header);
  return header.Size;
}

void TQVTInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  CheckOpen("OpenFile");
  const int32_t dataSize = LPageManager->PageDataSize();
  CheckInternalFilePageSize(LPageManager->PageSize(), dataSize);
  FFilePages.SetSize(0);
  FFileSize = 0;
  TQVTChainGuard guard(FStartPageNo, LPageManager->GetPageCount(), PageRecount(LPageManager));
  const int32_t size = GetSize();
  const int64_t needed = InternalFilePageCount(size, dataSize);

  // The list is built locally and stored at the end, so a raise during the walk leaves the object
  // with size 0 and no pages.
  TQVTIntegerArray pages(0, 10, 100);
  int32_t pageNo = FStartPageNo;
  int32_t next = ReadPageLink(pageNo);
  pages.Append(pageNo);
  // The walk stops once Size is covered, so further pages in the chain are not visited here,
  // whereas DeleteFile follows links until -1.
  while (pages.ItemCount < needed && next != -1) {
    guard.Step(pageNo, next);
    pageNo = next;
    next = ReadPageLink(pageNo);
    pages.Append(pageNo);
  }
  // A chain shorter than Size needs holds only what its pages hold.
  const int64_t held = InternalFileCapacity(pages.ItemCount, dataSize);
  // For a Size of 5000 and a data area of 4056, two pages are needed; if the chain has only one,
  // the file size becomes 4046.
  FFileSize = static_cast<int32_t>(std::min<int64_t>(size, held));
  FFilePages.Assign(pages);
}

// No byte lock is released here, and the unlock methods raise once the object is closed, so unlock
// first.
void TQVTInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = -1;
  FFileSize = 0;
  FFilePages.SetSize(0);
}

void TQVTInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo) {
  const int32_t start = StartPageNo != -1 ? StartPageNo : FStartPageNo;
  if (start == -1) return;
  TQVTChainGuard guard(start, LPageManager->GetPageCount(), PageRecount(LPageManager));
  // Page numbers are gathered before the first removal, so a bad link or type raises while the
  // chain is still whole.
  std::vector<int32_t> pages{start};
  int32_t next = ReadPageLink(start);
  while (next != -1) {
    guard.Step(pages.back(), next);
    pages.push_back(next);
    next = ReadPageLink(next);
  }
  for (int32_t pageNo : pages) LPageManager->RemovePage(kSystemSessionID, pageNo);
  CloseFile();
}

// Exactly one of Read and Write is non-null and selects the direction. Callers have already
// checked the range against FFileSize, so index stays within FFilePages.
void TQVTInternalDBDirectAccessFile::Transfer(uint8_t* Read, const uint8_t* Write, int32_t Count,
                                              int32_t Position) {
  if (Count == 0) return;
  const int32_t pageSize = LPageManager->PageSize();
  const int32_t dataSize = LPageManager->PageDataSize();
  int32_t index =
      static_cast<int32_t>((static_cast<int64_t>(Position) + kInternalFileHeaderSize) / dataSize);
  int32_t offset = static_cast<int32_t>(
      kPageHeaderSize + (static_cast<int64_t>(Position) + kInternalFileHeaderSize) % dataSize);
  int32_t done = 0;
  while (done < Count) {
    const int32_t pageNo = FFilePages[index];
    // Called for its type check; the link is ignored. It runs page by page, so a mismatch on a
    // later page raises after earlier chunks were already transferred.
    ReadPageLink(pageNo);
    // With 4096-byte pages, 20 bytes at Position 4040 start at offset 4090: 6 bytes go to the
    // first page and 14 to the next, from offset 40.
    const int32_t chunk = std::min(Count - done, pageSize - offset);
    if (Read != nullptr)
      LPageManager->ReadPageRegion(Read + done, pageNo, static_cast<uint16_t>(offset),
                                   static_cast<uint16_t>(chunk));
    else
      LPageManager->WritePageRegion(Write + done, pageNo, static_cast<uint16_t>(offset),
                                    static_cast<uint16_t>(chunk));
    done += chunk;
    ++index;
    offset = kPageHeaderSize;
  }
}

void TQVTInternalDBDirectAccessFile::ReadBuffer(void* Buffer, int32_t Count, int32_t Position) {
  CheckOpen("DirectReadBuffer");
  if (Count < 0 || Position < 0) RaiseInvalidFileRange(Position, Count);
  // Position equal to the file size passes, so a zero-byte read at the end succeeds, while one
  // byte more is a read after the end.
  if (Position > FFileSize) RaiseSeekBeyondEnd(FFileSize, Position);
  if (static_cast<int64_t>(Position) + Count > FFileSize)
    QVTRaise(kQVTErrDirectReadAfterEnd, kQVTMsgReadAfterEnd, FFileSize, Position, Count);
  Transfer(static_cast<uint8_t*>(Buffer), nullptr, Count, Position);
}

void TQVTInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, int32_t Count,
                                                 int32_t Position) {
  CheckOpen("DirectWriteBuffer");
  if (Count < 0 || Position < 0) RaiseInvalidFileRange(Position, Count);
  // The stored size is read again for each write and can exceed FFileSize when the chain was short
  // at open, hence the further checks below.
  const int32_t size = GetSize();
  if (static_cast<int64_t>(Position) + Count > size) RaiseWriteAfterEnd(size, Position, Count);
  if (Position > FFileSize) RaiseSeekBeyondEnd(FFileSize, Position);
  // The pages recorded at open bound what can be written.
  if (static_cast<int64_t>(Position) + Count > FFileSize)
    RaiseWriteAfterEnd(FFileSize, Position, Count);
  Transfer(nullptr, static_cast<const uint8_t*>(Buffer), Count, Position);
}

bool TQVTInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  // Cannot collide with a LockByte lock, since Locate never returns an offset inside the page
  // header.
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TQVTInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

bool TQVTInternalDBDirectAccessFile::LockByte(int32_t ByteNo) {
  const TPageByte at = LocateLockByte("LockByte", ByteNo);
  return LPageManager->LockPageByte(at.PageNo, at.Offset);
}

bool TQVTInternalDBDirectAccessFile::UnlockByte(int32_t ByteNo) {
  const TPageByte at = LocateLockByte("UnlockByte", ByteNo);
  return LPageManager->UnlockPageByte(at.PageNo, at.Offset);
}

bool TQVTInternalDBDirectAccessFile::IsByteLocked(int32_t ByteNo) {
  const TPageByte at = LocateLockByte("IsByteLocked", ByteNo);
  return LPageManager->IsPageByteLocked(at.PageNo, at.Offset);
}

bool TQVTInternalDBDirectAccessFile::IsRegionLocked(int32_t ByteNo, int32_t ByteCount) {
  CheckOpen("IsRegionLocked");
  // Tested before the range, so an empty request returns false even when ByteNo lies outside the
  // file.
  if (ByteCount <= 0) return false;
  CheckByteRange(ByteNo, ByteCount);
  const int32_t pageSize = LPageManager->PageSize();
  int32_t done = 0;
  while (done < ByteCount) {
    const TPageByte at = Locate(ByteNo + done);
    // Each query is cut at the page end, because neighbouring file bytes may lie in pages far
    // apart; the next round locates the following page.
    const int32_t chunk = std::min(ByteCount - done, pageSize - at.Offset);
    if (LPageManager->IsPageRegionLocked(at.PageNo, at.Offset, static_cast<uint16_t>(chunk)))
      return true;
    done += chunk;
  }
  return false;
}

}  // namespace qvt
