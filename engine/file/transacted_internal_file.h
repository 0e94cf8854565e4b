// A transacted internal file: a byte sequence in a chain of pages that is read
// and written through the page cache within a session.
//
// Its changes are pages of the session (in the page cache's dirty and
// removed lists), so other sessions see them only when the session's changes
// are applied, and a rollback forgets them. The stored bytes may be
// compressed (ZLIB, BZIP or PPM); the file header then records both the
// stored and the decompressed size. Layout: see internal_file.h.
//
// Guarantees beyond the stored format:
//   - everything read from the file is checked before use: the file header
//     (length 10, sizes not negative, within the chain the database can hold
//     and within Settings().MaxInternalFileSize, a known algorithm), every link
//     (inside the database, no page twice) and every page's type, so a damaged
//     file raises an error instead of looping, over-reading or over-allocating;
//   - rewriting a file smaller releases the pages it no longer needs in the
//     same session, so they return to free space when the session commits;
//   - a chain change is recorded only after every link it depends on was
//     checked: a failed DeleteFile records no release.
//
// REQUIRES: callers serialise on the lock of the database object that owns the
// page manager; no operation takes a lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/compress/compression.h"
#include "engine/file/internal_file.h"
#include "engine/pages/page_ref.h"

namespace qvt {

class TQVTDiskPageManager;
class TQVTPageManager;

class TQVTInternalDBTransactedAccessFile {
 public:
  // Create: closed (StartPageNo -1). The page manager must outlive the object;
  // its pages carry the 40-byte page header.
  TQVTInternalDBTransactedAccessFile(TQVTPageManager* PageManager, uint16_t PageTypeID);
  // The same over a disk page manager, which also serves LockFile / UnlockFile.
  TQVTInternalDBTransactedAccessFile(TQVTDiskPageManager* PageManager, uint16_t PageTypeID);
  TQVTInternalDBTransactedAccessFile(const TQVTInternalDBTransactedAccessFile&) = delete;
  TQVTInternalDBTransactedAccessFile& operator=(const TQVTInternalDBTransactedAccessFile&) = delete;

  // Adds one page of the file's type to SessionID, makes it the start page and
  // writes the empty file header (10, Size 0, DecompressedSize 0, algorithm 0).
  // Raises 30383 when the file is open, 20322 when the page data area cannot
  // hold the file header.
  void CreateFile(int32_t SessionID);
  // Takes StartPageNo as the file's start page; -1 leaves it unchanged.
  // Nothing is read until the first operation.
  void OpenFile(int32_t StartPageNo);
  // Closes the object; the file stays as it is.
  void CloseFile() { FStartPageNo = -1; }
  // Releases every page of the chain starting at StartPageNo (the open file's
  // start page when -1) in SessionID, then closes. The whole chain is walked
  // and checked first (20321, 20153); nothing is released when it is damaged.
  // Does nothing when there is no start page.
  void DeleteFile(int32_t SessionID, int32_t StartPageNo = -1);
  // Repair: re-initialises the start page's header with the file's page type
  // (keeping its State) and writes the empty file header, whatever the page
  // held; the rest of the old chain is no longer linked. The caller then
  // rewrites the file. Raises 20301 "Invalid page number" when closed.
  void InitFileHeader(int32_t SessionID);

  // Reads the file header from the start page. FileWasChanged tells that the
  // start page was read from storage during this pin (its Reloaded flag).
  // Raises 30389 ("GetSize") when closed, 20320 when the header is damaged.
  void GetFileSize(int32_t SessionID, int32_t& Size, int32_t& DecompressedSize,
                   TQVTCompressionAlgorithm& CompressionAlgorithm, bool& FileWasChanged,
                   bool SynchronizeAllowed);
  // The decompressed size (the byte count ReadFile can deliver).
  int32_t GetSize(int32_t SessionID, bool SynchronizeAllowed = true);
  // Makes the chain hold NewSize stored bytes and writes the file header with
  // NewSize, DecompressedSize and CompressionAlgorithm. Pages are appended
  // (linked after the last page the stored Size covers) or released (those
  // beyond the new end) as needed; the bytes kept keep their values. A stored
  // header that is damaged counts as covering only the start page. Raises
  // 30389 ("SetSize"), 20323 for negative sizes, 20324 above the size limit,
  // 20300 when a page the stored Size covers is missing, 20321 / 20153 for a
  // damaged chain.
  void SetFileSize(int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
                   TQVTCompressionAlgorithm CompressionAlgorithm);
  // Reads the first Count bytes of the file's (decompressed) contents.
  // Raises 30389 ("ReadFile"), 20323 for a negative Count, 30387 when the file
  // holds fewer than Count bytes, 30388 when the chain ends before the stored
  // bytes, 20321 / 20153 for a damaged chain, 20189 when decompression fails.
  void ReadFile(int32_t SessionID, void* Buffer, int32_t Count, bool SynchronizeAllowed);
  // Replaces the file's contents with Count bytes of Buffer, compressed with
  // Algorithm at CompressionMode unless Algorithm is acaNone. An empty buffer
  // is stored uncompressed. Raises 30389 ("WriteFile"), 20187 when compression
  // fails, and what SetFileSize raises.
  void WriteFile(int32_t SessionID, const void* Buffer, int32_t Count,
                 TQVTCompressionAlgorithm Algorithm, int32_t CompressionMode);

  // One-byte lock at offset 0 of the start page (the disk page manager's page
  // byte lock); false when another handle holds it, and always false over a
  // page manager that is not a disk page manager. Raise 30389 ("LockFile",
  // "UnlockFile") when closed.
  bool LockFile();
  bool UnlockFile();

  // --- properties -------------------------------------------------------------
  TQVTPageManager* PageManager() const { return LPageManager; }
  int32_t StartPageNo() const { return FStartPageNo; }
  uint16_t PageTypeID() const { return FPageTypeID; }
  bool IsOpen() const { return FStartPageNo != -1; }

 private:
  void CheckOpen(const char* Operation) const;
  // Pins PageNo and checks that it carries the file's page type (20153).
  TQVTPageRef PinPage(int32_t SessionID, int32_t PageNo, bool SynchronizeAllowed);
  // Raises 20320 unless Header is one the engine writes for a database of
  // PageCount pages.
  void CheckHeader(const TQVTInternalFileHeader& Header, TQVTChainGuard& Guard) const;
  // SetFileSize, copying Data (NewSize bytes, may be nil) into the chain on
  // the way.
  void RewriteChain(int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
                    TQVTCompressionAlgorithm CompressionAlgorithm, const uint8_t* Data);

  TQVTPageManager* LPageManager;          // not owned
  TQVTDiskPageManager* LDiskPageManager;  // not owned; the same object, or nil
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
};

// Files that hold a packed array of fixed-size items (the system directory,
// the table list). Item has kEncodedLength, EncodeTo and DecodeFrom.

// The items of File as read in SessionID: its size div the item size of
// them; bytes of a last, incomplete item are not read.
template <typename Item>
std::vector<Item> ReadFileItems(TQVTInternalDBTransactedAccessFile& File, int32_t SessionID) {
  const int32_t count = File.GetSize(SessionID) / Item::kEncodedLength;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * Item::kEncodedLength);
  File.ReadFile(SessionID, bytes.data(), static_cast<int32_t>(bytes.size()), true);
  std::vector<Item> items;
  items.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < static_cast<size_t>(count); ++i)
    items.push_back(Item::DecodeFrom(bytes.data() + i * Item::kEncodedLength));
  return items;
}

// Replaces the contents of File with Items, uncompressed, in SessionID.
template <typename Item>
void WriteFileItems(TQVTInternalDBTransactedAccessFile& File, int32_t SessionID,
                    const std::vector<Item>& Items) {
  std::vector<uint8_t> bytes(Items.size() * Item::kEncodedLength);
  for (size_t i = 0; i < Items.size(); ++i)
    Items[i].EncodeTo(bytes.data() + i * Item::kEncodedLength);
  File.WriteFile(SessionID, bytes.data(), static_cast<int32_t>(bytes.size()), acaNone, 0);
}

}  // namespace qvt
