// What the two kinds of internal file share: the file header, the mapping of
// stored bytes onto a page chain, the error codes, and the guard that keeps a
// walk along a chain read from the file finite and inside the file.
//
// An internal file is a byte sequence kept in a chain of pages of the database
// file. Its first page holds a 10-byte file header at the start of its data
// area, followed by the file's first bytes; every further page continues at the
// start of its data area. Pages are linked through NextPageNo in the page
// header; -1 ends the chain. All pages of a file carry the file's page type.
//
// File header (first 10 bytes of the first page's data area), little-endian:
//
//   offset width field                 meaning
//        0     1 HeaderLength          always 10
//        1     4 Size                  signed; stored byte count (compressed size
//                                      when compressed)
//        5     4 DecompressedSize      signed; byte count after decompression
//                                      (transacted files; 0 in direct-access files)
//        9     1 CompressionAlgorithm  TQVTCompressionAlgorithm of the stored bytes
//                                      (transacted files; 0 = none)
//
// With D = page data size, stored byte i lies in page (i + 10) div D of the
// chain at data offset (i + 10) mod D, and Size stored bytes occupy
// ceil((Size + 10) / D) pages.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>

namespace qvt {

// --- error codes ------------------------------------------------------------

// Direct-access files.
constexpr int32_t kQVTErrDirectInvalidPageType = 20155;
constexpr char kQVTMsgInvalidPageType[] = "Invalid PageType found: %d but expecting: %d";
constexpr int32_t kQVTErrDirectFileClosed = 20156;
constexpr int32_t kQVTErrDirectFileExists = 20157;
constexpr int32_t kQVTErrDirectWriteAfterEnd = 20158;
constexpr char kQVTMsgWriteAfterEnd[] =
    "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d";
constexpr int32_t kQVTErrDirectSeekBeyondEnd = 20159;
constexpr char kQVTMsgSeekBeyondEnd[] =
    "Seek position bigger then file size. FileSize=%d. Position=%d";

// Transacted files.
constexpr int32_t kQVTErrTransactedFileClosed = 30389;
constexpr int32_t kQVTErrTransactedFileExists = 30383;
constexpr int32_t kQVTErrCompression = 20187;
constexpr char kQVTMsgCompression[] = "Table file compression error";
constexpr int32_t kQVTErrDecompression = 20189;
constexpr char kQVTMsgDecompression[] =
    "Table file decompression error. Possible table corruption (%s)";
constexpr int32_t kQVTErrMissingChainPage = 20300;
constexpr char kQVTMsgMissingChainPage[] =
    "Error getting %d-th table file page. Probably database is corrupted and needs repair.";
constexpr int32_t kQVTErrInvalidPageNumber = 20301;
constexpr char kQVTMsgInvalidPageNumber[] = "Invalid page number";
constexpr int32_t kQVTErrReadBeyondSize = 30387;
constexpr char kQVTMsgReadBeyondSize[] = "Cannot Read internal file. FileSize=%d. ReadSize=%d";
constexpr int32_t kQVTErrChainEnded = 30388;
constexpr char kQVTMsgChainEnded[] =
    "Cannot Read internal file. Unexpected end of page chain. FileSize=%d. ReadSize=%d";

// Both kinds.
constexpr char kQVTMsgFileClosed[] = "Cannot perform this operation (%s) on closed internal file";
constexpr char kQVTMsgFileExists[] =
    "Cannot create Internal file. File already exists. StartPageNo=%d";

// Damage found in what the file holds (checked before anything read is used).
// The file header is not one the engine writes, or claims more bytes than the
// database can hold.
constexpr int32_t kQVTErrInvalidFileHeader = 20320;
constexpr char kQVTMsgInvalidFileHeader[] =
    "Invalid internal file header. StartPageNo=%d. HeaderLength=%d, Size=%d, "
    "DecompressedSize=%d, CompressionAlgorithm=%d";
// A chain link names a page outside the database, or a page already in the chain.
constexpr int32_t kQVTErrInvalidChainLink = 20321;
constexpr char kQVTMsgInvalidChainLink[] =
    "Invalid internal file page chain. StartPageNo=%d. Page %d links to page %d, which is %s";
constexpr char kQVTMsgInvalidStartPage[] =
    "Invalid internal file start page %d. The database has %d pages";
// A page size whose data area cannot hold the file header.
constexpr int32_t kQVTErrPageTooSmall = 20322;
constexpr char kQVTMsgPageTooSmall[] =
    "Page size %d is too small for internal files. Page data size must be at least %d bytes";
// A negative byte count or position handed to an internal file operation.
constexpr int32_t kQVTErrInvalidFileRange = 20323;
constexpr char kQVTMsgInvalidFileRange[] = "Invalid internal file range. Position=%d, Count=%d";
// A size above Settings().MaxInternalFileSize handed to an internal file.
constexpr int32_t kQVTErrFileTooLarge = 20324;
constexpr char kQVTMsgFileTooLarge[] = "Internal file too large. Size=%d. Limit=%d";

// --- layout -----------------------------------------------------------------

constexpr int kInternalFileHeaderSize = 10;

struct TQVTInternalFileHeader {
  static constexpr int kEncodedLength = kInternalFileHeaderSize;

  uint8_t HeaderLength = kInternalFileHeaderSize;
  int32_t Size = 0;
  int32_t DecompressedSize = 0;
  uint8_t CompressionAlgorithm = 0;

  // REQUIRES: dst holds 10 bytes.
  void EncodeTo(uint8_t* dst) const;
  // Every bit pattern decodes. REQUIRES: src holds 10 bytes.
  static TQVTInternalFileHeader DecodeFrom(const uint8_t* src);
};

// Pages that Size stored bytes occupy with page data size DataSize:
// ceil((Size + 10) / DataSize). REQUIRES: Size >= 0, DataSize >= 10.
int64_t InternalFilePageCount(int64_t Size, int32_t DataSize);

// The most stored bytes a chain of PageCount pages holds: PageCount * D - 10
// (0 when negative).
int64_t InternalFileCapacity(int64_t PageCount, int32_t DataSize);

// Raises 20322 unless DataSize >= 10, so that the file header fits in the
// first page. PageSize is named in the message.
void CheckInternalFilePageSize(int32_t PageSize, int32_t DataSize);

// The errors both kinds of file raise: 20323 for a negative position or count,
// 20324 for a size above Limit, 20320 for the header of the file at StartPageNo.
[[noreturn]] void RaiseInvalidFileRange(int64_t Position, int64_t Count);
[[noreturn]] void RaiseFileTooLarge(int64_t Size, int64_t Limit);
[[noreturn]] void RaiseInvalidFileHeader(int32_t StartPageNo, const TQVTInternalFileHeader& Header);

// --- chain walks ------------------------------------------------------------

// Checks each link of one walk along a chain read from the file: every page
// number must lie inside the database (0 <= n < PageCount) and appear once.
// A walk that passes these checks visits at most PageCount pages, so it ends.
class TQVTPageManager;

// The recount of a chain guard over Manager's pages: its current page count.
std::function<int64_t()> PageRecount(TQVTPageManager* Manager);

class TQVTChainGuard {
 public:
  // Raises 20321 "Invalid internal file start page ..." when StartPageNo is
  // outside the database. Recount: asks for the current page count when a
  // page number lies beyond PageCount (a count known lately, which another
  // process may have outgrown), once per guard; none: PageCount is final.
  TQVTChainGuard(int32_t StartPageNo, int64_t PageCount,
                 std::function<int64_t()> Recount = nullptr);

  // Records the step FromPageNo -> NextPageNo (NextPageNo != -1). Raises 20321
  // when NextPageNo lies outside the database or was visited before.
  void Step(int32_t FromPageNo, int32_t NextPageNo);
  // The same test without raising: whether the step would be accepted (and
  // then records it).
  bool TryStep(int32_t NextPageNo);

  int32_t StartPageNo() const { return FStartPageNo; }
  int64_t PageCount() const { return FPageCount; }
  int64_t Visited() const { return 1 + static_cast<int64_t>(FVisited.size()); }
  // Asks for the current page count unless asked before; true when it grew.
  bool Recount();
  // Whether PageNo lies inside the database, after a recount if needed.
  bool Inside(int64_t PageNo);

 private:
  int32_t FStartPageNo;
  int64_t FPageCount;
  std::function<int64_t()> FRecount;
  // The pages after the start page: a walk of one page (most files) makes
  // the guard allocate nothing.
  std::unordered_set<int32_t> FVisited;
};

}  // namespace qvt
