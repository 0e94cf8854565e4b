// A direct-access internal file: a byte sequence in a chain of pages that is
// read and written straight in the database file, bypassing the page cache,
// encryption and transactions, and whose bytes serve as byte-range lock
// targets. It holds what several processes must see at once (the active
// sessions list, the locks file of each table). Layout: see internal_file.h;
// DecompressedSize and CompressionAlgorithm are 0.
//
// The file has a fixed size chosen when it is created. Its pages are added to
// the system session -2 and reach the file when that session's changes are
// applied; they are never encrypted. Opening walks the chain once, straight
// from the file, and records the page numbers; byte n of the file then lies
// in page FilePages[(n + 10) div D] at page offset 40 + (n + 10) mod D.
//
// Byte 0 of each page (the first byte of its page header) is a lock target:
// byte 0 of the start page is the file lock, which serialises changes of the
// file between processes. Opening therefore reads page headers from byte 1.
//
// Guarantees beyond the stored format: the stored Size is checked before use
// (not negative, within what the database and Settings().MaxInternalFileSize
// allow), every link is checked (inside the database, no page twice), a chain
// that ends before Size is covered shortens the file to what the chain holds,
// and every byte number and range is checked against the file size.
//
// REQUIRES: callers serialise on the lock of the database object.
#pragma once

#include <cstdint>

#include "engine/file/internal_file.h"
#include "engine/types/integer_array.h"

namespace qvt {

class TQVTDiskPageManager;

// A read that reaches beyond the end of a direct-access file.
constexpr int32_t kQVTErrDirectReadAfterEnd = 20326;
constexpr char kQVTMsgReadAfterEnd[] =
    "Cannot read after end of file. FileSize=%d. Position=%d, Count=%d";

class TQVTInternalDBDirectAccessFile {
 public:
  // Create: closed. The page manager must outlive the object.
  TQVTInternalDBDirectAccessFile(TQVTDiskPageManager* PageManager, uint16_t PageTypeID);
  TQVTInternalDBDirectAccessFile(const TQVTInternalDBDirectAccessFile&) = delete;
  TQVTInternalDBDirectAccessFile& operator=(const TQVTInternalDBDirectAccessFile&) = delete;

  // Adds ceil((Size + 10) / D) pages of the file's type to session -2, with
  // encryption off, links them in order and writes the file header (10,
  // Size, 0, 0). StartPageNo names the new file; it is used only after
  // session -2 was applied and the file opened with OpenFile. Raises 20157
  // when the object is open, 20323 / 20324 for a size out of range, 20322
  // when the page data area cannot hold the file header.
  void CreateFile(int32_t Size);
  // Sets the start page (unless -1), reads Size (GetSize) and walks the
  // chain straight from the file for the pages Size needs, checking each
  // page's type (20155) and link (20321), and records the page numbers. A
  // chain that ends early gives the file the size its pages hold.
  void OpenFile(int32_t StartPageNo);
  // Closes the object; the file stays as it is.
  void CloseFile();
  // Walks the whole chain from StartPageNo (the open file's start page when
  // -1) straight from the file, checking types and links, then releases every
  // page in session -2 and closes. Nothing is released when the walk fails.
  void DeleteFile(int32_t StartPageNo = -1);

  // Reads the 10-byte file header straight from the file and returns Size.
  // Raises 20156 ("GetSize") when closed, 20320 when the header is damaged.
  int32_t GetSize();
  // Count bytes at Position. Raises 20156 ("DirectReadBuffer") when closed,
  // 20323 for a negative Count or Position, 20159 when Position is beyond the
  // file size, 20326 when the range ends beyond it, 20155 for a page of
  // another type.
  void ReadBuffer(void* Buffer, int32_t Count, int32_t Position);
  // Count bytes at Position. Raises 20156 ("DirectWriteBuffer"), 20323, 20158
  // when the range ends beyond the Size stored in the file, 20159, 20155.
  void WriteBuffer(const void* Buffer, int32_t Count, int32_t Position);

  // One-byte lock at offset 0 of the start page. Raises 20156 when closed.
  bool LockFile();
  bool UnlockFile();
  // The page-byte lock of file byte ByteNo. Raise 20156 when closed and
  // 20323 when ByteNo is outside the file.
  bool LockByte(int32_t ByteNo);
  bool UnlockByte(int32_t ByteNo);
  bool IsByteLocked(int32_t ByteNo);
  // False when ByteCount <= 0; otherwise whether any byte of ByteNo to
  // ByteNo + ByteCount - 1 is locked, asked page by page. Raises 20156 when
  // closed and 20323 when the range leaves the file.
  bool IsRegionLocked(int32_t ByteNo, int32_t ByteCount);

  // --- properties -------------------------------------------------------------
  TQVTDiskPageManager* PageManager() const { return LPageManager; }
  int32_t StartPageNo() const { return FStartPageNo; }
  uint16_t PageTypeID() const { return FPageTypeID; }
  bool IsOpen() const { return FStartPageNo != -1; }
  // Size read at open.
  int32_t FileSize() const { return FFileSize; }
  // The chain's page numbers in order, filled at open.
  const TQVTIntegerArray& FilePages() const { return FFilePages; }

 private:
  // Where a byte of the file lies in the database file.
  struct TPageByte {
    int32_t PageNo;
    uint16_t Offset;  // from the start of the page
  };

  void CheckOpen(const char* Operation) const;
  // Raises 20323 unless [ByteNo, ByteNo + Count) lies inside the open file.
  void CheckByteRange(int32_t ByteNo, int32_t Count) const;
  // Page and page offset of file byte ByteNo. REQUIRES: a byte of the file.
  TPageByte Locate(int32_t ByteNo) const;
  // Locate for the one-byte lock operations: raises 20156 naming Operation
  // when closed and 20323 when ByteNo is not a byte of the file.
  TPageByte LocateLockByte(const char* Operation, int32_t ByteNo) const;
  // Reads bytes 1 to 39 of PageNo's header straight from the file and checks
  // its type (20155); returns NextPageNo.
  int32_t ReadPageLink(int32_t PageNo);
  // Shared loop of ReadBuffer and WriteBuffer.
  void Transfer(uint8_t* Read, const uint8_t* Write, int32_t Count, int32_t Position);

  TQVTDiskPageManager* LPageManager;  // not owned
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
  int32_t FFileSize = 0;
  TQVTIntegerArray FFilePages;
};

}  // namespace qvt
