// The system directory: the transacted internal file at page 2 of every
// database that names the first page of the other system files.
//
// Contents: a packed array of 5-byte items, little-endian:
//
//   offset width field        meaning
//        0     1 FileID       TQVTDBFileType of the file
//        1     4 FirstPageNo  signed; first page of that file
//
// A new database stores two items, in this order: the active sessions list,
// then the table list. The directory is stored uncompressed; its Size is the
// item count times 5. All work happens in the system session -2.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/file/transacted_internal_file.h"

namespace qvt {

class TQVTPageManager;

// What a system directory item names. Stored as one byte.
enum TQVTDBFileType : uint8_t {
  dbftUnknown = 0,
  dbftTablesList = 1,
  dbftActiveSessionsList = 2,
};

// The page of the system directory in every database.
constexpr int32_t kSystemDirectoryPageNo = 2;
// The session structural changes are made in.
constexpr int32_t kSystemSessionID = -2;

constexpr int32_t kQVTErrCreateSystemDirectory = 30392;
constexpr char kQVTMsgCreateSystemDirectory[] =
    "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.";

struct TQVTSystemDirectoryListItem {
  static constexpr int kEncodedLength = 5;

  uint8_t FileID = dbftUnknown;  // a TQVTDBFileType; other values are kept as read
  int32_t FirstPageNo = -1;

  // REQUIRES: dst holds 5 bytes.
  void EncodeTo(uint8_t* dst) const;
  // REQUIRES: src holds 5 bytes.
  static TQVTSystemDirectoryListItem DecodeFrom(const uint8_t* src);

  friend bool operator==(const TQVTSystemDirectoryListItem&,
                         const TQVTSystemDirectoryListItem&) = default;
};

class TQVTSystemDirectory {
 public:
  // Create: an empty list; the file is closed. The page manager must outlive
  // the object.
  explicit TQVTSystemDirectory(TQVTPageManager* PageManager);
  TQVTSystemDirectory(const TQVTSystemDirectory&) = delete;
  TQVTSystemDirectory& operator=(const TQVTSystemDirectory&) = delete;

  // Creates the directory's file in session -2. It must land on page 2:
  // otherwise raises 30392 with the page obtained and 2 (the page stays in
  // session -2, which the caller discards).
  void CreateDirectory();
  // Opens page 2 and reads its items in session -2 (the file's errors pass on).
  void LoadDirectory();
  // Writes every item, uncompressed, in session -2.
  void SaveDirectory();
  // Appends an item to the list in memory.
  void CreateFile(TQVTDBFileType FileType, int32_t FirstPageNo);
  // FirstPageNo of the first item of FileType; -1 when there is none.
  int32_t GetFileFirstPageNo(TQVTDBFileType FileType) const;

  TQVTPageManager* PageManager() const { return LPageManager; }
  const std::vector<TQVTSystemDirectoryListItem>& FileList() const { return FFileList; }
  TQVTInternalDBTransactedAccessFile& Handle() { return FHandle; }

 private:
  TQVTPageManager* LPageManager;  // not owned
  TQVTInternalDBTransactedAccessFile FHandle;
  std::vector<TQVTSystemDirectoryListItem> FFileList;
};

}  // namespace qvt
