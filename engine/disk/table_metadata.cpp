/*
 * Stores and loads a table's metadata as one stream, either on a plain stream or through the
 * table's transacted file. SaveToStream and LoadFromStream must keep the same section order,
 * because no tag or length written here tells the sections apart. ReadFile and WriteFile only move
 * the whole stream between the file and a memory buffer.
 */
#include "engine/disk/table_metadata.h"

#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/file/transacted_internal_file.h"
#include "engine/meta/meta_stream.h"

namespace qvt {
namespace {

// Accepts -1, the mark for no root page, and raises the section's own read code for lower values.
int32_t ReadRootPageNo(TQVTStream* Stream, int32_t Code, const char* What) {
  const int32_t value = ReadInt32(Stream, Code);
  if (value < -1) RaiseInvalidStreamValue(Code, What, value);
  return value;
}

}  // namespace

TQVTTableMetadata::TQVTTableMetadata()
    : FFieldManager(std::make_unique<TQVTBaseFieldManager>(nullptr)) {}

TQVTTableMetadata::~TQVTTableMetadata() = default;

void TQVTTableMetadata::SaveToStream(TQVTStream* Stream) const {
  FFieldManager->SaveMetadata(Stream);
  FIndexDefs.SaveToStream(Stream);
  FConstraintDefs.SaveToStream(Stream);
  WriteInt32(Stream, RecordPageIndexRootPageNo, kQVTErrWriteRecordManagerMetadata);
  WriteInt32(Stream, BlobPageIndexRootPageNo, kQVTErrWriteBlobManagerMetadata);
}

void TQVTTableMetadata::LoadFromStream(TQVTStream* Stream) {
  // Reset before the first read, so a load that raises midway does not leave the roots of an
  // earlier load behind.
  TrailingBytes = 0;
  RecordPageIndexRootPageNo = -1;
  BlobPageIndexRootPageNo = -1;
  FFieldManager->LoadMetadata(Stream);
  FIndexDefs.LoadFromStream(Stream);
  FConstraintDefs.LoadFromStream(Stream);
  RecordPageIndexRootPageNo =
      ReadRootPageNo(Stream, kQVTErrReadRecordManagerMetadata, "record page index root page");
  BlobPageIndexRootPageNo =
      ReadRootPageNo(Stream, kQVTErrReadBlobManagerMetadata, "BLOB page index root page");
  const int64_t left = Stream->GetSize() - Stream->GetPosition();
  TrailingBytes = left > 0 ? left : 0;
}

void TQVTTableMetadata::ReadFile(TQVTInternalDBTransactedAccessFile& File, int32_t SessionID) {
  const int32_t size = File.GetSize(SessionID, false);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) File.ReadFile(SessionID, bytes.data(), size, false);
  TQVTMemoryStream stream;
  if (size > 0) stream.Write(bytes.data(), size);
  // Writing left the position at the end; loading has to start at byte 0.
  stream.SetPosition(0);
  LoadFromStream(&stream);
}

void TQVTTableMetadata::WriteFile(TQVTInternalDBTransactedAccessFile& File,
                                  int32_t SessionID) const {
  TQVTMemoryStream stream;
  SaveToStream(&stream);
  File.WriteFile(SessionID, stream.Buffer(), static_cast<int32_t>(stream.GetSize()), acaZLIB,
                 kTableMetadataCompressionMode);
}

}  // namespace qvt
