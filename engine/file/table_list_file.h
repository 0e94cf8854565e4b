// The table list: the transacted internal file that names every table of a
// database and the first pages of its files.
//
// Contents: a packed array of 272-byte items, little-endian:
//
//   offset width field                  meaning
//        0   256 TableName              byte 0 = name length (0 to 255), then the
//                                       name's bytes (UTF-8); the rest of the
//                                       field is zero
//      256     4 TableID                signed; object identifier of the table
//      260     4 MetaDataFilePageNo     first page of the table's metadata file
//      264     4 MostUpdatedFilePageNo  first page of its most-updated file
//      268     4 LocksFilePageNo        first page of its locks file
//
// The list is stored uncompressed; its Size is the item count times 272. All
// reads and writes happen in the system session -2; callers save the list
// after every change and apply session -2.
//
// Names compare case-insensitively by the engine's name comparison
// (platform/text/name_compare.h), which for ASCII names is ASCII
// case-insensitivity. A name longer than 255 bytes is cut to 255 bytes at a
// character boundary, wherever a name is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file/transacted_internal_file.h"

namespace qvt {

class TQVTPageManager;

constexpr int32_t kQVTErrTableListOpened = 30393;
constexpr char kQVTMsgTableListOpened[] = "Table list file already opened.";
constexpr int32_t kQVTErrTableExists = 30395;
constexpr char kQVTMsgTableExists[] = "Cannot create table. Table '%s' already exists";
constexpr int32_t kQVTErrOpenTableNotExists = 30396;
constexpr int32_t kQVTErrRenameTableNotExists = 30397;
constexpr int32_t kQVTErrRemoveTableNotExists = 30405;
constexpr char kQVTMsgTableNotExists[] = "Table '%s' not exists.";
// RenameTable to the name of another table of the list.
constexpr int32_t kQVTErrRenameTableExists = 20325;
constexpr char kQVTMsgRenameTableExists[] = "Cannot rename table. Table '%s' already exists";

// The most bytes a stored table name has.
constexpr size_t kMaxTableNameLength = 255;

struct TQVTTableListItem {
  static constexpr int kEncodedLength = 272;
  static constexpr int kNameFieldLength = 256;

  std::string TableName;  // at most 255 bytes
  int32_t TableID = -1;
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;

  // Writes the 272 bytes, the name field zero-filled after the name.
  // REQUIRES: dst holds 272 bytes, TableName.size() <= 255.
  void EncodeTo(uint8_t* dst) const;
  // Every bit pattern decodes (the length byte never exceeds the field).
  // REQUIRES: src holds 272 bytes.
  static TQVTTableListItem DecodeFrom(const uint8_t* src);

  friend bool operator==(const TQVTTableListItem&, const TQVTTableListItem&) = default;
};

// Name cut to at most 255 bytes, at a character boundary.
std::string StoredTableName(std::string_view TableName);

class TQVTTableListFile {
 public:
  // Create: closed, empty. The page manager must outlive the object.
  explicit TQVTTableListFile(TQVTPageManager* PageManager);
  TQVTTableListFile(const TQVTTableListFile&) = delete;
  TQVTTableListFile& operator=(const TQVTTableListFile&) = delete;

  // Creates the list's file (empty) in session -2 and returns its start page;
  // the object stays closed.
  int32_t CreateFile();
  // Raises 30393 when already open.
  void OpenFile(int32_t aStartPageNo);
  // Closes and forgets the items.
  void CloseFile();
  // Reads GetSize div 272 items in session -2 (the file's errors pass on).
  void Load();
  // Writes every item, uncompressed, in session -2.
  void Save();

  // Appends an item. Raises 30395 when a table of that name exists.
  void AddTable(int32_t TableID, std::string_view TableName, int32_t MetadataFilePageNo,
                int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
  // Removes the table's item; the later items move down. 30405 when missing.
  void RemoveTable(std::string_view TableName);
  // The table's identifier and first pages. 30396 when missing.
  void OpenTable(std::string_view TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                 int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo) const;
  // Gives the table a new name. 30397 when missing, 20325 when NewTableName
  // names another table of the list.
  void RenameTable(std::string_view TableName, std::string_view NewTableName);
  bool TableExists(std::string_view TableName) const;
  // Loads the list, then replaces List with every name in stored order.
  void GetTablesList(std::vector<std::string>& List);

  bool IsOpen() const { return FHandle.IsOpen(); }
  int32_t StartPageNo() const { return FHandle.StartPageNo(); }
  const std::vector<TQVTTableListItem>& TableList() const { return FTableList; }
  TQVTInternalDBTransactedAccessFile& Handle() { return FHandle; }

 private:
  // Index of the item named TableName, or -1.
  int32_t Find(std::string_view TableName) const;

  TQVTPageManager* LPageManager;  // not owned
  TQVTInternalDBTransactedAccessFile FHandle;
  std::vector<TQVTTableListItem> FTableList;
};

}  // namespace qvt
