/*
 * Converts the 10-byte file header to and from bytes, does the arithmetic between byte counts and
 * pages, and checks walks along page chains. A TQVTChainGuard serves one walk and is given each
 * link before it is followed. Step raises on a bad link where TryStep returns false; both rely on
 * Inside, which may refresh the page count, and on the pages recorded so far.
 */
#include "engine/file/internal_file.h"

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/page_manager.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseInvalidChainLink(int32_t StartPageNo, int32_t FromPageNo, int32_t NextPageNo,
                                        const char* What) {
  QVTRaise(kQVTErrInvalidChainLink, kQVTMsgInvalidChainLink, StartPageNo, FromPageNo, NextPageNo,
           What);
}

}  // namespace

void TQVTInternalFileHeader::EncodeTo(uint8_t* dst) const {
  EncodeFixed8(dst + 0, HeaderLength);
  EncodeInt32(dst + 1, Size);
  EncodeInt32(dst + 5, DecompressedSize);
  EncodeFixed8(dst + 9, CompressionAlgorithm);
}

TQVTInternalFileHeader TQVTInternalFileHeader::DecodeFrom(const uint8_t* src) {
  TQVTInternalFileHeader h;
  h.HeaderLength = DecodeFixed8(src + 0);
  h.Size = DecodeInt32(src + 1);
  h.DecompressedSize = DecodeInt32(src + 5);
  h.CompressionAlgorithm = DecodeFixed8(src + 9);
  return h;
}

int64_t InternalFilePageCount(int64_t Size, int32_t DataSize) {
  // Adding DataSize - 1 rounds up: with DataSize 100, Size 90 gives 199 / 100 = 1 page and Size 91
  // gives 200 / 100 = 2.
  return (Size + kInternalFileHeaderSize + DataSize - 1) / DataSize;
}

int64_t InternalFileCapacity(int64_t PageCount, int32_t DataSize) {
  const int64_t bytes = PageCount * DataSize - kInternalFileHeaderSize;
  return bytes < 0 ? 0 : bytes;
}

void CheckInternalFilePageSize(int32_t PageSize, int32_t DataSize) {
  if (DataSize < kInternalFileHeaderSize)
    QVTRaise(kQVTErrPageTooSmall, kQVTMsgPageTooSmall, PageSize, kInternalFileHeaderSize);
}

void RaiseInvalidFileRange(int64_t Position, int64_t Count) {
  QVTRaise(kQVTErrInvalidFileRange, kQVTMsgInvalidFileRange, Position, Count);
}

void RaiseFileTooLarge(int64_t Size, int64_t Limit) {
  QVTRaise(kQVTErrFileTooLarge, kQVTMsgFileTooLarge, Size, Limit);
}

void RaiseInvalidFileHeader(int32_t StartPageNo, const TQVTInternalFileHeader& Header) {
  QVTRaise(kQVTErrInvalidFileHeader, kQVTMsgInvalidFileHeader, StartPageNo, Header.HeaderLength,
           Header.Size, Header.DecompressedSize, Header.CompressionAlgorithm);
}

std::function<int64_t()> PageRecount(TQVTPageManager* Manager) {
  // The lambda keeps the raw pointer, so Manager must outlive every call of it.
  return [Manager] { return static_cast<int64_t>(Manager->GetCurrentPageCount()); };
}

TQVTChainGuard::TQVTChainGuard(int32_t StartPageNo, int64_t PageCount,
                               std::function<int64_t()> Recount)
    : FStartPageNo(StartPageNo), FPageCount(PageCount), FRecount(std::move(Recount)) {
  if (!Inside(StartPageNo))
    QVTRaise(kQVTErrInvalidChainLink, kQVTMsgInvalidStartPage, StartPageNo, FPageCount);
}

bool TQVTChainGuard::Recount() {
  if (!FRecount) return false;
  // Moved out and cleared before the call, so the count is requested once even if the call throws.
  const std::function<int64_t()> recount = std::move(FRecount);
  FRecount = nullptr;
  const int64_t count = recount();
  if (count <= FPageCount) return false;
  FPageCount = count;
  return true;
}

bool TQVTChainGuard::Inside(int64_t PageNo) {
  if (PageNo < 0) return false;
  // With 50 known pages, page 49 passes at once; page 50 triggers the recount and needs a count of
  // at least 51.
  return PageNo < FPageCount || (Recount() && PageNo < FPageCount);
}

void TQVTChainGuard::Step(int32_t FromPageNo, int32_t NextPageNo) {
  if (!Inside(NextPageNo))
    RaiseInvalidChainLink(FStartPageNo, FromPageNo, NextPageNo, "outside the database");
  // The start page is never in FVisited, so it is compared separately; insert both tests and
  // records the others.
  if (NextPageNo == FStartPageNo || !FVisited.insert(NextPageNo).second)
    RaiseInvalidChainLink(FStartPageNo, FromPageNo, NextPageNo, "already in the chain");
}

bool TQVTChainGuard::TryStep(int32_t NextPageNo) {
  if (!Inside(NextPageNo)) return false;
  // A refused step leaves FVisited unchanged.
  return NextPageNo != FStartPageNo && FVisited.insert(NextPageNo).second;
}

}  // namespace qvt
