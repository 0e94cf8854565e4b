// The stored metadata of one disk table: what its metadata file holds.
//
// A table's metadata file is a transacted internal file (page type 8), stored
// ZLIB-compressed at compression mode 1. Its contents are one stream of five
// sections, one after the other without padding:
//   1. the field manager's metadata: the field definitions (TQVTFieldDefs);
//   2. the index manager's metadata: the index definitions (TQVTIndexDefs),
//      each with the root page of its B-tree;
//   3. the constraint manager's metadata: the constraint definitions
//      (TQVTConstraintDefs);
//   4. the record manager's metadata: 4 bytes, signed, the root page of the
//      record page index;
//   5. the BLOB manager's metadata: 4 bytes, signed, the root page of the
//      BLOB page index (-1 when the table has none).
// Nothing follows the last section.
//
// Reading checks every item as the definition lists do (each item raises its
// own read code); a root page below -1 is refused with its section's read
// code. Bytes after the last section are not an error of the reader: they are
// counted in TrailingBytes, so that a check can report them.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/stream.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/index_def.h"

namespace qvt {

class TQVTInternalDBTransactedAccessFile;

// Write / read codes of the record manager's and the BLOB manager's sections.
constexpr int32_t kQVTErrWriteRecordManagerMetadata = 20380;
constexpr int32_t kQVTErrReadRecordManagerMetadata = 20381;
constexpr int32_t kQVTErrWriteBlobManagerMetadata = 20382;
constexpr int32_t kQVTErrReadBlobManagerMetadata = 20383;

// The compression of a metadata file.
constexpr int32_t kTableMetadataCompressionMode = 1;

class TQVTTableMetadata {
 public:
  // Empty lists, both roots -1.
  TQVTTableMetadata();
  ~TQVTTableMetadata();
  TQVTTableMetadata(const TQVTTableMetadata&) = delete;
  TQVTTableMetadata& operator=(const TQVTTableMetadata&) = delete;

  // Writes the five sections at the stream's position.
  void SaveToStream(TQVTStream* Stream) const;
  // Reads the five sections from the stream's position; the field offsets are
  // laid out (as the field manager does after loading). TrailingBytes := the
  // bytes left after the last section. A failure passes the item's error on;
  // the lists then hold what was read completely.
  void LoadFromStream(TQVTStream* Stream);

  // Reads the whole file (decompressed) in SessionID and loads it. The file's
  // errors and the items' read codes pass on.
  void ReadFile(TQVTInternalDBTransactedAccessFile& File, int32_t SessionID);
  // Replaces the file's contents in SessionID, ZLIB-compressed at mode 1.
  void WriteFile(TQVTInternalDBTransactedAccessFile& File, int32_t SessionID) const;

  // The field definitions live in a field manager of no table, which the
  // record key layouts read them from.
  TQVTBaseFieldManager& FieldManager() { return *FFieldManager; }
  TQVTFieldDefs& FieldDefs() { return FFieldManager->FieldDefs(); }
  const TQVTFieldDefs& FieldDefs() const { return FFieldManager->FieldDefs(); }
  TQVTIndexDefs& IndexDefs() { return FIndexDefs; }
  const TQVTIndexDefs& IndexDefs() const { return FIndexDefs; }
  TQVTConstraintDefs& ConstraintDefs() { return FConstraintDefs; }
  const TQVTConstraintDefs& ConstraintDefs() const { return FConstraintDefs; }

  int32_t RecordPageIndexRootPageNo = -1;
  int32_t BlobPageIndexRootPageNo = -1;
  // Bytes after the BLOB manager's section, as last loaded.
  int64_t TrailingBytes = 0;

 private:
  std::unique_ptr<TQVTBaseFieldManager> FFieldManager;
  TQVTIndexDefs FIndexDefs;
  TQVTConstraintDefs FConstraintDefs;
};

}  // namespace qvt
