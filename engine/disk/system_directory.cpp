/*
 * Keeps a list that gives the first page of a database file type, and stores it as a file of its
 * own whose start page must be kSystemDirectoryPageNo. CreateFile and GetFileFirstPageNo work on
 * the list in memory; LoadDirectory replaces it from disk, and an added entry reaches the disk
 * with the next SaveDirectory.
 */
#include "engine/disk/system_directory.h"

#include "engine/pages/page_header.h"
#include "engine/types/coding.h"
#include "engine/types/exception.h"

namespace qvt {

void TQVTSystemDirectoryListItem::EncodeTo(uint8_t* dst) const {
  // One byte of file ID, then the page number from byte 1; DecodeFrom must read the same offsets.
  EncodeFixed8(dst, FileID);
  EncodeInt32(dst + 1, FirstPageNo);
}

TQVTSystemDirectoryListItem TQVTSystemDirectoryListItem::DecodeFrom(const uint8_t* src) {
  TQVTSystemDirectoryListItem item;
  item.FileID = DecodeFixed8(src);
  item.FirstPageNo = DecodeInt32(src + 1);
  return item;
}

TQVTSystemDirectory::TQVTSystemDirectory(TQVTPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptFileSystemDirectory) {}

void TQVTSystemDirectory::CreateDirectory() {
  FHandle.CreateFile(kSystemSessionID);
  // LoadDirectory opens the directory at this fixed page, so one that starts elsewhere could not
  // be found again.
  if (FHandle.StartPageNo() != kSystemDirectoryPageNo) {
    const int32_t obtained = FHandle.StartPageNo();
    FHandle.CloseFile();
    QVTRaise(kQVTErrCreateSystemDirectory, kQVTMsgCreateSystemDirectory, obtained,
             kSystemDirectoryPageNo);
  }
}

void TQVTSystemDirectory::LoadDirectory() {
  FHandle.OpenFile(kSystemDirectoryPageNo);
  const int32_t size = FHandle.GetSize(kSystemSessionID);
  const int32_t count = size / TQVTSystemDirectoryListItem::kEncodedLength;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) *
                             TQVTSystemDirectoryListItem::kEncodedLength);
  FHandle.ReadFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()), true);
  // FFileList is replaced only at the end, so an error raised while reading leaves it as it was.
  std::vector<TQVTSystemDirectoryListItem> items;
  items.reserve(count);
  for (int32_t i = 0; i < count; ++i)
    items.push_back(TQVTSystemDirectoryListItem::DecodeFrom(
        bytes.data() + static_cast<size_t>(i) * TQVTSystemDirectoryListItem::kEncodedLength));
  FFileList = std::move(items);
}

void TQVTSystemDirectory::SaveDirectory() {
  std::vector<uint8_t> bytes(FFileList.size() * TQVTSystemDirectoryListItem::kEncodedLength);
  for (size_t i = 0; i < FFileList.size(); ++i)
    FFileList[i].EncodeTo(bytes.data() + i * TQVTSystemDirectoryListItem::kEncodedLength);
  FHandle.WriteFile(kSystemSessionID, bytes.data(), static_cast<int32_t>(bytes.size()), acaNone, 0);
}

void TQVTSystemDirectory::CreateFile(TQVTDBFileType FileType, int32_t FirstPageNo) {
  TQVTSystemDirectoryListItem item;
  item.FileID = FileType;
  item.FirstPageNo = FirstPageNo;
  FFileList.push_back(item);
}

// The first match wins if a type was added twice, as CreateFile does not check; -1 means the type
// is not listed.
int32_t TQVTSystemDirectory::GetFileFirstPageNo(TQVTDBFileType FileType) const {
  for (const TQVTSystemDirectoryListItem& item : FFileList)
    if (item.FileID == FileType) return item.FirstPageNo;
  return -1;
}

}  // namespace qvt
