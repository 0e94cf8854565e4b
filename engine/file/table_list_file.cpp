/*
 * Keeps the database's table list in memory and converts it to and from fixed 272-byte items in an
 * internal file. Open the file, then Load; lookups and changes after that work on the memory copy
 * alone, and changes reach the file's pages only through Save. Names are cut to their stored
 * length before they are compared, so a long name finds the item it was stored under.
 */
#include "engine/file/table_list_file.h"

#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/file/system_directory.h"
#include "engine/pages/page_header.h"
#include "platform/text/name_compare.h"
#include "platform/text/utf.h"

namespace qvt {

std::string StoredTableName(std::string_view TableName) {
  return std::string(TableName.substr(0, Utf8PrefixLength(TableName, kMaxTableNameLength)));
}

void TQVTTableListItem::EncodeTo(uint8_t* dst) const {
  // Clears what dst held before, so that no stray bytes follow a short name in its field.
  std::memset(dst, 0, kNameFieldLength);
  // The cap keeps the length within its one byte and the copy within the field: 1 + 255 bytes end
  // just before TableID at 256.
  const size_t length =
      TableName.size() < kMaxTableNameLength ? TableName.size() : kMaxTableNameLength;
  dst[0] = static_cast<uint8_t>(length);
  std::memcpy(dst + 1, TableName.data(), length);
  EncodeInt32(dst + 256, TableID);
  EncodeInt32(dst + 260, MetaDataFilePageNo);
  EncodeInt32(dst + 264, MostUpdatedFilePageNo);
  EncodeInt32(dst + 268, LocksFilePageNo);
}

TQVTTableListItem TQVTTableListItem::DecodeFrom(const uint8_t* src) {
  TQVTTableListItem item;
  item.TableName.assign(reinterpret_cast<const char*>(src + 1), src[0]);
  item.TableID = DecodeInt32(src + 256);
  item.MetaDataFilePageNo = DecodeInt32(src + 260);
  item.MostUpdatedFilePageNo = DecodeInt32(src + 264);
  item.LocksFilePageNo = DecodeInt32(src + 268);
  return item;
}

TQVTTableListFile::TQVTTableListFile(TQVTPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptTableList) {}

int32_t TQVTTableListFile::CreateFile() {
  // A local handle creates the file, so FHandle stays closed; the caller passes the returned page
  // to OpenFile.
  TQVTInternalDBTransactedAccessFile file(LPageManager, ptTableList);
  file.CreateFile(kSystemSessionID);
  return file.StartPageNo();
}

void TQVTTableListFile::OpenFile(int32_t aStartPageNo) {
  if (FHandle.IsOpen()) QVTRaise(kQVTErrTableListOpened, kQVTMsgTableListOpened);
  FHandle.OpenFile(aStartPageNo);
}

void TQVTTableListFile::CloseFile() {
  FHandle.CloseFile();
  FTableList.clear();
}

void TQVTTableListFile::Load() {
  // The old items are replaced only once the read has succeeded; if it raises, they stay.
  FTableList = ReadFileItems<TQVTTableListItem>(FHandle, kSystemSessionID);
}

void TQVTTableListFile::Save() { WriteFileItems(FHandle, kSystemSessionID, FTableList); }

int32_t TQVTTableListFile::Find(std::string_view TableName) const {
  // A 300-byte name is cut here just as AddTable cuts it, so both forms lead to the same item.
  const std::string name = StoredTableName(TableName);
  for (size_t i = 0; i < FTableList.size(); ++i)
    if (SameName(FTableList[i].TableName, name)) return static_cast<int32_t>(i);
  return -1;
}

void TQVTTableListFile::AddTable(int32_t TableID, std::string_view TableName,
                                 int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                 int32_t LocksFilePageNo) {
  const std::string name = StoredTableName(TableName);
  if (Find(name) >= 0) QVTRaise(kQVTErrTableExists, kQVTMsgTableExists, name);
  TQVTTableListItem item;
  item.TableName = name;
  item.TableID = TableID;
  item.MetaDataFilePageNo = MetadataFilePageNo;
  item.MostUpdatedFilePageNo = MostUpdatedFilePageNo;
  item.LocksFilePageNo = LocksFilePageNo;
  FTableList.push_back(std::move(item));
}

void TQVTTableListFile::RemoveTable(std::string_view TableName) {
  const int32_t i = Find(TableName);
  if (i < 0) QVTRaise(kQVTErrRemoveTableNotExists, kQVTMsgTableNotExists, TableName);
  // Later items shift down by one, so an index obtained from Find before this is no longer valid.
  FTableList.erase(FTableList.begin() + i);
}

void TQVTTableListFile::OpenTable(std::string_view TableName, int32_t& TableID,
                                  int32_t& MetadataFilePageNo, int32_t& MostUpdatedFilePageNo,
                                  int32_t& LocksFilePageNo) const {
  const int32_t i = Find(TableName);
  // Raised before any output is assigned, so the caller's variables keep their values when the
  // table is missing.
  if (i < 0) QVTRaise(kQVTErrOpenTableNotExists, kQVTMsgTableNotExists, TableName);
  const TQVTTableListItem& item = FTableList[i];
  TableID = item.TableID;
  MetadataFilePageNo = item.MetaDataFilePageNo;
  MostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  LocksFilePageNo = item.LocksFilePageNo;
}

void TQVTTableListFile::RenameTable(std::string_view TableName, std::string_view NewTableName) {
  const int32_t i = Find(TableName);
  if (i < 0) QVTRaise(kQVTErrRenameTableNotExists, kQVTMsgTableNotExists, TableName);
  const std::string newName = StoredTableName(NewTableName);
  const int32_t other = Find(newName);
  // Finding the table itself is allowed, so "customer" can become "CUSTOMER" although the two
  // names compare equal.
  if (other >= 0 && other != i)
    QVTRaise(kQVTErrRenameTableExists, kQVTMsgRenameTableExists, newName);
  FTableList[i].TableName = newName;
}

bool TQVTTableListFile::TableExists(std::string_view TableName) const {
  return Find(TableName) >= 0;
}

void TQVTTableListFile::GetTablesList(std::vector<std::string>& List) {
  // Rereads the file, so additions, removals and renames not yet saved are dropped from memory.
  Load();
  List.clear();
  for (const TQVTTableListItem& item : FTableList) List.push_back(item.TableName);
}

}  // namespace qvt
