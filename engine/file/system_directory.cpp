/*
 * Keeps the list of system files in memory and moves it to and from an internal file as a whole.
 * CreateDirectory or LoadDirectory opens the handle that SaveDirectory then writes through;
 * CreateFile touches only the list, so an added item is stored only by a later SaveDirectory.
 */
#include "engine/file/system_directory.h"

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/page_header.h"

namespace qvt {

void TQVTSystemDirectoryListItem::EncodeTo(uint8_t* dst) const {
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
  // LoadDirectory opens this fixed page number without searching, so a directory starting anywhere
  // else could not be found again.
  if (FHandle.StartPageNo() != kSystemDirectoryPageNo) {
    const int32_t obtained = FHandle.StartPageNo();
    FHandle.CloseFile();
    QVTRaise(kQVTErrCreateSystemDirectory, kQVTMsgCreateSystemDirectory, obtained,
             kSystemDirectoryPageNo);
  }
}

void TQVTSystemDirectory::LoadDirectory() {
  FHandle.OpenFile(kSystemDirectoryPageNo);
  FFileList = ReadFileItems<TQVTSystemDirectoryListItem>(FHandle, kSystemSessionID);
}

void TQVTSystemDirectory::SaveDirectory() { WriteFileItems(FHandle, kSystemSessionID, FFileList); }

// Duplicates are not checked: a second item of the same type is kept but hidden from
// GetFileFirstPageNo, which stops at the first.
void TQVTSystemDirectory::CreateFile(TQVTDBFileType FileType, int32_t FirstPageNo) {
  TQVTSystemDirectoryListItem item;
  item.FileID = FileType;
  item.FirstPageNo = FirstPageNo;
  FFileList.push_back(item);
}

int32_t TQVTSystemDirectory::GetFileFirstPageNo(TQVTDBFileType FileType) const {
  for (const TQVTSystemDirectoryListItem& item : FFileList)
    if (item.FileID == FileType) return item.FirstPageNo;
  return -1;
}

}  // namespace qvt
