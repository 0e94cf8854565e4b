// The two byte layouts of a record.
//
// A record of N fields, in definition order, is a null-flag area of
// ceil(N / 8) bytes followed by the fields without padding, each at its offset
// with its data size (field_def.h). Field i's null flag is bit (i mod 8) of
// byte (i div 8), least significant bit first; a set bit means null. Values
// are stored as the value sizes of their storage types, little-endian; text
// and bytes fields take FieldSize + 1 units, zero-terminated.
//
// The in-memory record (cursors, keys, constraints, expressions) and the
// stored record (record pages) differ only in BLOB fields: in memory such a
// field takes 10 bytes, the 6-byte stored BLOB reference followed by 4 bytes
// the engine's BLOB manager uses for its cached copy of the value; stored, only
// the 6-byte reference.
//
// REQUIRES for every function taking record buffers: each buffer holds the
// whole record of its layout (GetMemoryRecordBufferSize or
// GetDiskRecordBufferSize of the same definitions, after RecalcFieldOffsets).
#pragma once

#include <cstdint>

namespace qvt {

class TQVTFieldDefs;

// ceil(FieldCount / 8).
constexpr int32_t NullFlagsSize(int32_t FieldCount) {
  return static_cast<int32_t>((int64_t{FieldCount} + 7) / 8);
}

// REQUIRES: FieldNo >= 0 and inside the record's null-flag area.
inline bool IsFieldNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
  return (RecordBuffer[FieldNo / 8] >> (FieldNo % 8)) & 1;
}
inline void SetFieldNull(uint8_t* RecordBuffer, int32_t FieldNo, bool IsNull) {
  uint8_t bit = static_cast<uint8_t>(1u << (FieldNo % 8));
  if (IsNull)
    RecordBuffer[FieldNo / 8] |= bit;
  else
    RecordBuffer[FieldNo / 8] &= static_cast<uint8_t>(~bit);
}

// Zeroes the in-memory record, copies the null-flag area and each field's
// stored bytes (DiskDataSize of them) to its memory offset.
void DiskRecordBufferToMemRecordBuffer(const TQVTFieldDefs& FieldDefs,
                                       const uint8_t* DiskRecordBuffer, uint8_t* MemRecordBuffer);
// Zeroes the stored record, copies the null-flag area and the first
// DiskDataSize bytes of each field to its disk offset.
void MemRecordBufferToDiskRecordBuffer(const TQVTFieldDefs& FieldDefs,
                                       const uint8_t* MemRecordBuffer, uint8_t* DiskRecordBuffer);
// True when two in-memory records are equal byte for byte in the null-flag
// area and in the first DiskDataSize bytes of every field (the BLOB cache
// bytes are not compared).
bool CompareRecordBuffers(const TQVTFieldDefs& FieldDefs, const uint8_t* RecordBuffer1,
                          const uint8_t* RecordBuffer2);

// A little-endian integer of Size bytes (1 to 8), sign-extended when Signed,
// else zero-extended.
int64_t ReadRecordInteger(const uint8_t* Data, int32_t Size, bool Signed);
// The low Size bytes (1 to 8) of Value, little-endian.
void WriteRecordInteger(uint8_t* Data, int32_t Size, int64_t Value);

}  // namespace qvt
