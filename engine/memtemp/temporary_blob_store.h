// The BLOB values of one temporary table.
//
// The store is a sequence of entries appended at its end and never changed,
// like the records of the table. An entry is a 20-byte
// TQVTPartialTemporaryBLOBDescriptor (engine/compress/blob_image_hand_over.h:
// int32 NumBlocks, int64 UncompressedSize, int64 CompressedSize) followed by
// CompressedSize bytes, the value's image exactly as the compressed BLOB
// stream wrote it under the field's block size and compression. A BLOB field
// of a temporary record holds the position of its entry (int64, in the first
// 8 bytes of the field's in-memory area); a null field holds nothing.
//
// Positions are the store's own: the store that replaces an emptied one
// starts where the old one ended (FirstPosition), so that a position copied
// into a record buffer before the table was emptied never reaches a value
// written after it: it raises the seek error instead.
//
// The bytes are kept in a TQVTSpillStream: in memory while they are few,
// then in a spill file (encrypted when the table's spill files are), or in
// memory only with DisableTempFiles.
//
// Everything read back is checked against the store: an entry must start at
// or after FirstPosition and its sizes must fit the bytes the store holds.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/compress/blob_image_hand_over.h"
#include "engine/memtemp/temporary_spill_stream.h"

namespace qvt {

class TQVTTemporaryBLOBStore {
 public:
  TQVTTemporaryBLOBStore(bool DisableTempFiles, bool Encrypted, int64_t FirstPosition = 0);
  TQVTTemporaryBLOBStore(const TQVTTemporaryBLOBStore&) = delete;
  TQVTTemporaryBLOBStore& operator=(const TQVTTemporaryBLOBStore&) = delete;

  int64_t FirstPosition() const { return FFirstPosition; }
  // The position the next entry takes.
  int64_t EndPosition() const { return FFirstPosition + FStream->GetSize(); }

  // Appends an entry: Descriptor, then Descriptor.CompressedSize bytes of
  // Source from its position 0. Answers the entry's position. A short write
  // raises DescriptorCode or DataCode (the write message) and leaves the
  // store as it was.
  int64_t Append(const TQVTPartialTemporaryBLOBDescriptor& Descriptor, TQVTStream& Source,
                 int32_t DescriptorCode, int32_t DataCode);
  // The same with the bytes in memory.
  int64_t Append(const TQVTPartialTemporaryBLOBDescriptor& Descriptor, const uint8_t* Data,
                 int32_t DescriptorCode, int32_t DataCode);

  // The descriptor of the entry at Position: SeekCode (the seek message)
  // when no entry can start there, ReadCode (the read message) when the
  // descriptor is cut short or its sizes do not fit the store.
  TQVTPartialTemporaryBLOBDescriptor ReadDescriptor(int64_t Position, int32_t SeekCode,
                                                    int32_t ReadCode);
  // The CompressedSize bytes of the entry at Position (whose descriptor
  // ReadDescriptor answered) written to Target at its position, or copied
  // to Buffer. A short read raises ReadCode.
  void ReadData(int64_t Position, const TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                TQVTStream& Target, int32_t ReadCode);
  void ReadData(int64_t Position, const TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                uint8_t* Buffer, int32_t ReadCode);

  const TQVTSpillStream& Stream() const { return *FStream; }

 private:
  // Writes Count bytes at the end; false when fewer went in.
  bool WriteAll(const uint8_t* Data, int64_t Count);
  [[noreturn]] void RaiseShortWrite(int64_t Start, int32_t Code, int64_t Count);

  std::unique_ptr<TQVTSpillStream> FStream;
  int64_t FFirstPosition;
};

}  // namespace qvt
