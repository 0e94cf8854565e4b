/*
 * Stores one file as a chain of pages: the start page's data area begins with a small file header
 * holding the stored size, decompressed size and compression algorithm, and the content follows
 * there and in the linked pages. CreateFile or OpenFile sets the start page number that the other
 * operations work from, with -1 meaning closed. Writing compresses first if asked and then has
 * RewriteChain reuse, add or release pages; reading checks the header, walks the links and
 * decompresses at the end. Page access goes through the page manager under a session ID, and a
 * chain guard checks each link that is followed.
 */
#include "engine/file/transacted_internal_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/exception.h"
#include "engine/file/disk_page_manager.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_manager.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

// Sets the page manager's IgnoreCRCErrors for the life of the guard.
class TIgnoreCRCErrorsGuard {
 public:
  // Saves the manager's present setting before switching it on, so that guards can nest and the
  // destructor restores what was there, also when an exception leaves the scope.
  explicit TIgnoreCRCErrorsGuard(TQVTPageManager* Manager)
      : FManager(Manager), FSaved(Manager->IgnoreCRCErrors()) {
    FManager->SetIgnoreCRCErrors(true);
  }
  ~TIgnoreCRCErrorsGuard() { FManager->SetIgnoreCRCErrors(FSaved); }
  TIgnoreCRCErrorsGuard(const TIgnoreCRCErrorsGuard&) = delete;
  TIgnoreCRCErrorsGuard& operator=(const TIgnoreCRCErrorsGuard&) = delete;

 private:
  TQVTPageManager* FManager;
  bool FSaved;
};

void WriteEmptyHeader(TQVTPage* Page) {
  TQVTInternalFileHeader header;
  header.EncodeTo(Page->PageData());
  Page->SetIsDirty(true);
}

// Adds a page of PageType to SessionID with a fresh page header (keeping the
// State the cache gave it), no successor and a zeroed data area.
TQVTPageRef AddChainPage(TQVTPageManager* Manager, int32_t SessionID, uint16_t PageType) {
  TQVTPageRef page = TQVTPageRef::Add(*Manager, SessionID, PageType);
  uint8_t* buffer = page->PageBuffer();
  TQVTDiskPageHeader header = TQVTDiskPageHeader::NewPage();
  // The state must be read before EncodeTo overwrites the page header that holds it.
  header.State = GetPageState(buffer);
  header.PageType = PageType;
  header.EncodeTo(buffer);
  std::memset(page->PageData(), 0, static_cast<size_t>(Manager->PageDataSize()));
  return page;
}

// Takes 64 bits so that a size can be compared with the configured limit without narrowing. Zero
// is allowed.
void CheckSizeArgument(int64_t Size) {
  if (Size < 0) RaiseInvalidFileRange(0, Size);
  const int64_t limit = Settings().MaxInternalFileSize;
  if (Size > limit) RaiseFileTooLarge(Size, limit);
}

[[noreturn]] void RaiseDecompression(const std::string& Reason) {
  QVTRaise(kQVTErrDecompression, kQVTMsgDecompression, Reason);
}

}  // namespace

TQVTInternalDBTransactedAccessFile::TQVTInternalDBTransactedAccessFile(TQVTPageManager* PageManager,
                                                                       uint16_t PageTypeID)
    : LPageManager(PageManager), LDiskPageManager(nullptr), FPageTypeID(PageTypeID) {}

// Only this constructor sets LDiskPageManager; with the other one LockFile and UnlockFile return
// false without locking anything.
TQVTInternalDBTransactedAccessFile::TQVTInternalDBTransactedAccessFile(
    TQVTDiskPageManager* PageManager, uint16_t PageTypeID)
    : LPageManager(PageManager), LDiskPageManager(PageManager), FPageTypeID(PageTypeID) {}

bool TQVTInternalDBTransactedAccessFile::LockFile() {
  CheckOpen("LockFile");
  // The lock is on byte 0 of the start page, so whoever locks the same file through its start page
  // meets at the same byte.
  return LDiskPageManager != nullptr && LDiskPageManager->LockPageByte(FStartPageNo, 0);
}

bool TQVTInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return LDiskPageManager != nullptr && LDiskPageManager->UnlockPageByte(FStartPageNo, 0);
}

void TQVTInternalDBTransactedAccessFile::CheckOpen(const char* Operation) const {
  if (FStartPageNo == -1) QVTRaise(kQVTErrTransactedFileClosed, kQVTMsgFileClosed, Operation);
}

// Gets a page for the session and insists on this file's page type, raising a mismatch otherwise.
// The page stays pinned as long as the returned reference lives, so raw pointers into it must not
// outlive that reference.
TQVTPageRef TQVTInternalDBTransactedAccessFile::PinPage(int32_t SessionID, int32_t PageNo,
                                                        bool SynchronizeAllowed) {
  TQVTPageRef page =
      TQVTPageRef::Get(*LPageManager, SessionID, PageNo, FPageTypeID, SynchronizeAllowed);
  // The cache checks the type of images it reads; an image it already held
  // (another file's page the chain wandered into) is checked here.
  const uint16_t found = GetPageType(page->PageBuffer());
  if (found != FPageTypeID) RaisePageTypeMismatch(FPageTypeID, found);
  return page;
}

// Refuses a header whose sizes cannot be true before anyone allocates or walks by them. The stored
// size must fit both the configured limit and what the known pages could hold. Recounting the
// pages is left for the case that the first comparison fails, and the comparison is then repeated.
void TQVTInternalDBTransactedAccessFile::CheckHeader(const TQVTInternalFileHeader& Header,
                                                     TQVTChainGuard& Guard) const {
  const auto fits = [&] {
    return Header.Size <= std::min<int64_t>(Settings().MaxInternalFileSize,
                                            InternalFileCapacity(Guard.PageCount(),
                                                                 LPageManager->PageDataSize()));
  };
  // A count known lately may be too small for a file that grew since.
  bool valid = Header.HeaderLength == kInternalFileHeaderSize && Header.Size >= 0 &&
               (fits() || (Guard.Recount() && fits())) && Header.DecompressedSize >= 0 &&
               Header.DecompressedSize <= Settings().MaxInternalFileSize &&
               Header.CompressionAlgorithm <= acaPPM;
  if (valid) {
    // Uncompressed content has equal sizes, and compressed content has both above zero. WriteFile
    // keeps to this by storing empty content as uncompressed.
    if (Header.CompressionAlgorithm == acaNone)
      valid = Header.DecompressedSize == Header.Size;
    else
      valid = Header.Size > 0 && Header.DecompressedSize > 0;
  }
  if (!valid) RaiseInvalidFileHeader(FStartPageNo, Header);
}

void TQVTInternalDBTransactedAccessFile::CreateFile(int32_t SessionID) {
  if (FStartPageNo != -1) QVTRaise(kQVTErrTransactedFileExists, kQVTMsgFileExists, FStartPageNo);
  CheckInternalFilePageSize(LPageManager->PageSize(), LPageManager->PageDataSize());
  TQVTPageRef page = AddChainPage(LPageManager, SessionID, FPageTypeID);
  WriteEmptyHeader(page.get());
  // Set last, so a failure while adding the page leaves the object without a file.
  FStartPageNo = page->PageNo();
}

// Reads no page, so a wrong number shows up at the first access. Passing -1 keeps the start page
// already set.
void TQVTInternalDBTransactedAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
}

// Follows the links from the given start page, or from the open file's if -1 is passed, and does
// nothing if neither is set. The whole chain is collected and checked before the first page is
// removed, so a broken link raises while the pages are still in place.
void TQVTInternalDBTransactedAccessFile::DeleteFile(int32_t SessionID, int32_t StartPageNo) {
  const int32_t start = StartPageNo != -1 ? StartPageNo : FStartPageNo;
  if (start == -1) return;
  TQVTChainGuard guard(start, LPageManager->GetPageCount(), PageRecount(LPageManager));
  std::vector<int32_t> pages{start};
  int32_t next;
  {
    TQVTPageRef page = PinPage(SessionID, start, false);
    next = GetNextPageNo(page->PageBuffer());
  }
  while (next != -1) {
    guard.Step(pages.back(), next);
    pages.push_back(next);
    TQVTPageRef page = PinPage(SessionID, next, false);
    next = GetNextPageNo(page->PageBuffer());
  }
  for (int32_t pageNo : pages) LPageManager->RemovePage(SessionID, pageNo);
  FStartPageNo = -1;
}

// Turns the start page into that of an empty file without relying on what it holds: checksum
// errors are ignored and any page type is accepted during the fetch. The fresh page header sets
// this file's type and has no successor, so the page no longer links to the rest of an old chain.
void TQVTInternalDBTransactedAccessFile::InitFileHeader(int32_t SessionID) {
  if (FStartPageNo == -1) QVTRaise(kQVTErrInvalidPageNumber, kQVTMsgInvalidPageNumber);
  CheckInternalFilePageSize(LPageManager->PageSize(), LPageManager->PageDataSize());
  TQVTPageRef page;
  {
    TIgnoreCRCErrorsGuard ignore(LPageManager);
    page = TQVTPageRef::Get(*LPageManager, SessionID, FStartPageNo, TQVTPageManager::kAnyPageType,
                            false);
  }
  uint8_t* buffer = page->PageBuffer();
  const int32_t state = GetPageState(buffer);
  TQVTDiskPageHeader header = TQVTDiskPageHeader::NewPage();
  header.State = state;
  header.PageType = FPageTypeID;
  header.EncodeTo(buffer);
  WriteEmptyHeader(page.get());
}

// Reports the header's sizes after checking them. FileWasChanged reflects a reload of the start
// page only; the pages behind it are not looked at.
void TQVTInternalDBTransactedAccessFile::GetFileSize(int32_t SessionID, int32_t& Size,
                                                     int32_t& DecompressedSize,
                                                     TQVTCompressionAlgorithm& CompressionAlgorithm,
                                                     bool& FileWasChanged,
                                                     bool SynchronizeAllowed) {
  CheckOpen("GetSize");
  const int64_t pageCount = LPageManager->GetPageCount();
  TQVTChainGuard guard(FStartPageNo, pageCount, PageRecount(LPageManager));
  TQVTPageRef page = PinPage(SessionID, FStartPageNo, SynchronizeAllowed);
  const TQVTInternalFileHeader header = TQVTInternalFileHeader::DecodeFrom(page->PageData());
  CheckHeader(header, guard);
  Size = header.Size;
  DecompressedSize = header.DecompressedSize;
  CompressionAlgorithm = static_cast<TQVTCompressionAlgorithm>(header.CompressionAlgorithm);
  FileWasChanged = page->Reloaded();
}

int32_t TQVTInternalDBTransactedAccessFile::GetSize(int32_t SessionID, bool SynchronizeAllowed) {
  int32_t size = 0, decompressedSize = 0;
  TQVTCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  GetFileSize(SessionID, size, decompressedSize, algorithm, changed, SynchronizeAllowed);
  // Callers get the length of the content as they would read it, which for a compressed file
  // differs from the stored size.
  return decompressedSize;
}

void TQVTInternalDBTransactedAccessFile::SetFileSize(
    int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
    TQVTCompressionAlgorithm CompressionAlgorithm) {
  CheckOpen("SetSize");
  // Passing no data changes the lengths and the number of pages but copies nothing; pages added
  // for the growth come zeroed.
  RewriteChain(SessionID, NewSize, DecompressedSize, CompressionAlgorithm, nullptr);
}

// Makes the chain fit NewSize stored bytes and copies Data into it when given. Pages the file has
// are reused in order, missing ones are appended and surplus ones released. The start page stays
// pinned throughout because its header is written last: if a link or page raises on the way, the
// stored sizes are still the old ones.
void TQVTInternalDBTransactedAccessFile::RewriteChain(int32_t SessionID, int32_t NewSize,
                                                      int32_t DecompressedSize,
                                                      TQVTCompressionAlgorithm CompressionAlgorithm,
                                                      const uint8_t* Data) {
  CheckSizeArgument(NewSize);
  CheckSizeArgument(DecompressedSize);
  const int32_t dataSize = LPageManager->PageDataSize();
  CheckInternalFilePageSize(LPageManager->PageSize(), dataSize);
  const int64_t pageCount = LPageManager->GetPageCount();
  TQVTChainGuard guard(FStartPageNo, pageCount, PageRecount(LPageManager));

  TQVTPageRef first = PinPage(SessionID, FStartPageNo, false);
  // Pages the stored Size covers are the file's; a damaged header vouches for
  // the start page only.
  int64_t oldPages = 1;
  {
    const TQVTInternalFileHeader stored = TQVTInternalFileHeader::DecodeFrom(first->PageData());
    const auto fits = [&] {
      return stored.Size <= InternalFileCapacity(guard.PageCount(), dataSize);
    };
    // If the header does not hold up even after a recount, oldPages stays 1. The old links are
    // then not followed, and further pages are added anew behind the start page.
    if (stored.HeaderLength == kInternalFileHeaderSize && stored.Size >= 0 &&
        (fits() || (guard.Recount() && fits())))
      oldPages = InternalFilePageCount(stored.Size, dataSize);
  }
  const int64_t newPages = InternalFilePageCount(NewSize, dataSize);

  TQVTInternalFileHeader header;
  header.Size = NewSize;
  header.DecompressedSize = DecompressedSize;
  header.CompressionAlgorithm = CompressionAlgorithm;
  if (oldPages == 1 && newPages == 1) {
    // The file stays within its start page (the small files rewritten after
    // every edit): no link to follow or change.
    uint8_t* target = first->PageData();
    if (Data != nullptr && NewSize > 0)
      std::memcpy(target + kInternalFileHeaderSize, Data, static_cast<size_t>(NewSize));
    header.EncodeTo(target);
    first->SetIsDirty(true);
    return;
  }

  // `current` is a bare pointer, valid only while `first` or `currentRef` holds the page it points
  // to.
  TQVTPage* current = first.get();
  TQVTPageRef currentRef;  // the pin of `current` unless it is the start page
  for (int64_t k = 0; k < newPages; ++k) {
    if (k > 0) {
      TQVTPageRef next;
      if (k < oldPages) {
        const int32_t link = GetNextPageNo(current->PageBuffer());
        // The stored size promised a page here, so a chain that ends early is an error and is not
        // repaired by adding a page.
        if (link == -1)
          QVTRaise(kQVTErrMissingChainPage, kQVTMsgMissingChainPage, static_cast<int32_t>(k));
        guard.Step(current->PageNo(), link);
        next = PinPage(SessionID, link, false);
      } else {
        next = AddChainPage(LPageManager, SessionID, FPageTypeID);
        // The new page is linked from its predecessor, which must be marked dirty for the link to
        // be kept; this also replaces whatever link the last old page had.
        SetNextPageNo(current->PageBuffer(), next->PageNo());
        current->SetIsDirty(true);
      }
      // The previous page's pin is given up only now, after its link was read or set above.
      currentRef = std::move(next);
      current = currentRef.get();
    }
    if (Data != nullptr) {
      // Stored bytes [begin, end) of page k, at data offset `offset`.
      const int64_t begin = std::max<int64_t>(0, k * dataSize - kInternalFileHeaderSize);
      const int64_t end = std::min<int64_t>(NewSize, (k + 1) * dataSize - kInternalFileHeaderSize);
      const int64_t offset = k == 0 ? kInternalFileHeaderSize : 0;
      if (end > begin) {
        std::memcpy(current->PageData() + offset, Data + begin, static_cast<size_t>(end - begin));
        current->SetIsDirty(true);
      }
    }
  }

  if (newPages < oldPages) {
    // Release the pages beyond the new end; check the whole tail first so
    // that a damaged tail records nothing.
    std::vector<int32_t> surplus;
    int32_t link = GetNextPageNo(current->PageBuffer());
    int32_t from = current->PageNo();
    // Going from 5 pages to 2 collects up to three links, for k = 2, 3 and 4. A tail that ends
    // sooner is accepted here, since those pages were to go anyway.
    for (int64_t k = newPages; k < oldPages && link != -1; ++k) {
      guard.Step(from, link);
      surplus.push_back(link);
      TQVTPageRef page = PinPage(SessionID, link, false);
      from = link;
      link = GetNextPageNo(page->PageBuffer());
    }
    // The last page kept is cut off from the tail before the tail's pages are removed, so the
    // chain does not lead to a removed page.
    SetNextPageNo(current->PageBuffer(), -1);
    current->SetIsDirty(true);
    for (int32_t pageNo : surplus) LPageManager->RemovePage(SessionID, pageNo);
  }
  currentRef.Reset();

  header.EncodeTo(first->PageData());
  first->SetIsDirty(true);
}

// Copies the first Count bytes of the content to Buffer. Uncompressed files are read only as far
// as Count needs; a compressed one is read whole into a work buffer and unpacked, even for a few
// bytes. Asking for more than the decompressed size raises before anything is copied.
void TQVTInternalDBTransactedAccessFile::ReadFile(int32_t SessionID, void* Buffer, int32_t Count,
                                                  bool SynchronizeAllowed) {
  CheckOpen("ReadFile");
  if (Count < 0) RaiseInvalidFileRange(0, Count);
  const int32_t dataSize = LPageManager->PageDataSize();
  CheckInternalFilePageSize(LPageManager->PageSize(), dataSize);
  const int64_t pageCount = LPageManager->GetPageCount();
  TQVTChainGuard guard(FStartPageNo, pageCount, PageRecount(LPageManager));

  TQVTPageRef first = PinPage(SessionID, FStartPageNo, SynchronizeAllowed);
  const TQVTInternalFileHeader header = TQVTInternalFileHeader::DecodeFrom(first->PageData());
  CheckHeader(header, guard);
  if (header.DecompressedSize < Count)
    QVTRaise(kQVTErrReadBeyondSize, kQVTMsgReadBeyondSize, header.DecompressedSize, Count);
  // A zero count still has the file opened and its header checked, but touches neither Buffer nor
  // the links.
  if (Count == 0) return;

  const bool compressed = header.CompressionAlgorithm != acaNone;
  std::vector<uint8_t> work;
  uint8_t* target = static_cast<uint8_t*>(Buffer);
  const int64_t wanted = compressed ? header.Size : Count;
  if (compressed) {
    work.resize(static_cast<size_t>(wanted));
    target = work.data();
  }

  int64_t done = 0;
  TQVTPage* current = first.get();
  TQVTPageRef currentRef;
  int64_t offset = kInternalFileHeaderSize;
  while (true) {
    // Takes the smaller of what is still wanted and what the page has left. With a 100-byte data
    // area, a 10-byte header and 120 bytes wanted, the chunks are 90 and 30.
    const int64_t chunk = std::min<int64_t>(wanted - done, dataSize - offset);
    std::memcpy(target + done, current->PageData() + offset, static_cast<size_t>(chunk));
    done += chunk;
    // Leaving before the link is read means that the last page needed may have any successor, or
    // none.
    if (done == wanted) break;
    const int32_t link = GetNextPageNo(current->PageBuffer());
    if (link == -1)
      QVTRaise(kQVTErrChainEnded, kQVTMsgChainEnded, header.Size, static_cast<int32_t>(wanted));
    guard.Step(current->PageNo(), link);
    currentRef = PinPage(SessionID, link, SynchronizeAllowed);
    current = currentRef.get();
    offset = 0;
  }
  // The stored bytes have been copied out by now, so the pages need not stay pinned during
  // decompression.
  currentRef.Reset();
  first.Reset();

  if (compressed) {
    int64_t outSize = header.DecompressedSize;
    std::vector<uint8_t> out;
    if (!DecompressBuffer(static_cast<TQVTCompressionAlgorithm>(header.CompressionAlgorithm),
                          work.data(), header.Size, outSize, out))
      RaiseDecompression(LastCompressionError());
    // The unpacked length must match the header exactly. As Count was checked against that same
    // length, the copy below stays within `out`.
    if (outSize != header.DecompressedSize)
      RaiseDecompression(
          FormatMessage("%d bytes decompressed, %d expected", {outSize, header.DecompressedSize})
              .value_or(""));
    std::memcpy(Buffer, out.data(), static_cast<size_t>(Count));
  }
}

// Replaces the content with Count bytes, so the file can grow or shrink. Compression comes before
// the chain is touched, so when it fails the old content remains.
void TQVTInternalDBTransactedAccessFile::WriteFile(int32_t SessionID, const void* Buffer,
                                                   int32_t Count,
                                                   TQVTCompressionAlgorithm Algorithm,
                                                   int32_t CompressionMode) {
  CheckOpen("WriteFile");
  if (Count < 0) RaiseInvalidFileRange(0, Count);
  CheckSizeArgument(Count);
  const uint8_t* data = static_cast<const uint8_t*>(Buffer);
  // Empty content is stored as uncompressed whatever was asked for, because CheckHeader refuses a
  // compressed file with a zero size.
  if (Algorithm == acaNone || Count == 0) {
    RewriteChain(SessionID, Count, Count, acaNone, data);
    return;
  }
  std::vector<uint8_t> packed;
  int64_t packedSize = 0;
  // The mode is checked before the cast to one byte; otherwise 256 would turn into 0 and be taken
  // as a valid mode.
  if (CompressionMode < 0 || CompressionMode > 255 ||
      !CompressBuffer(Algorithm, static_cast<uint8_t>(CompressionMode), Buffer, Count, packed,
                      packedSize))
    QVTRaise(kQVTErrCompression, kQVTMsgCompression);
  // Count was within the limit, but data that packs badly can come out larger than it went in, so
  // the packed size is checked too.
  if (packedSize > Settings().MaxInternalFileSize)
    RaiseFileTooLarge(packedSize, Settings().MaxInternalFileSize);
  RewriteChain(SessionID, static_cast<int32_t>(packedSize), Count, Algorithm, packed.data());
}

}  // namespace qvt
