/*
 * Converts records between the stored and in-memory layouts, compares in-memory records, and codes
 * small integers. Both copies and the comparison take every field's place and length from the
 * definitions, so the offsets must belong to the definitions that laid out the buffers.
 * DiskDataSize is the length both layouts share: what a field has beyond it is zeroed on load and
 * dropped on store.
 */
#include "engine/meta/record_layout.h"

#include <cstring>

#include "engine/meta/field_def.h"

namespace qvt {

void DiskRecordBufferToMemRecordBuffer(const TQVTFieldDefs& FieldDefs,
                                       const uint8_t* DiskRecordBuffer, uint8_t* MemRecordBuffer) {
  // The memory layout is the null flags and then each field's MemoryDataSize
  // bytes (RecalcFieldOffsets): zeroing what follows each field's stored bytes
  // clears the same bytes as zeroing the whole record first.
  std::memcpy(MemRecordBuffer, DiskRecordBuffer, NullFlagsSize(FieldDefs.Count()));
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TQVTFieldDef* def = FieldDefs.Items(i);
    uint8_t* dst = MemRecordBuffer + def->MemoryOffset();
    const int32_t stored = def->DiskDataSize();
    std::memcpy(dst, DiskRecordBuffer + def->DiskOffset(), stored);
    // A BLOB field has 10 bytes here and 6 stored, so its 4 cache bytes are cleared.
    if (def->MemoryDataSize() > stored)
      std::memset(dst + stored, 0, static_cast<size_t>(def->MemoryDataSize() - stored));
  }
}

void MemRecordBufferToDiskRecordBuffer(const TQVTFieldDefs& FieldDefs,
                                       const uint8_t* MemRecordBuffer, uint8_t* DiskRecordBuffer) {
  std::memset(DiskRecordBuffer, 0, FieldDefs.GetDiskRecordBufferSize());
  std::memcpy(DiskRecordBuffer, MemRecordBuffer, NullFlagsSize(FieldDefs.Count()));
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TQVTFieldDef* def = FieldDefs.Items(i);
    std::memcpy(DiskRecordBuffer + def->DiskOffset(), MemRecordBuffer + def->MemoryOffset(),
                def->DiskDataSize());
  }
}

bool CompareRecordBuffers(const TQVTFieldDefs& FieldDefs, const uint8_t* RecordBuffer1,
                          const uint8_t* RecordBuffer2) {
  // Whole flag bytes are compared: with 3 fields, bits 3 to 7 must match too.
  if (std::memcmp(RecordBuffer1, RecordBuffer2, NullFlagsSize(FieldDefs.Count())) != 0)
    return false;
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TQVTFieldDef* def = FieldDefs.Items(i);
    if (std::memcmp(RecordBuffer1 + def->MemoryOffset(), RecordBuffer2 + def->MemoryOffset(),
                    def->DiskDataSize()) != 0)
      return false;
  }
  return true;
}

int64_t ReadRecordInteger(const uint8_t* Data, int32_t Size, bool Signed) {
  uint64_t v = 0;
  // Starts at the highest byte: 34 12 gives 0x12, then 0x1234.
  for (int32_t i = Size - 1; i >= 0; --i) v = (v << 8) | Data[i];
  if (Signed && Size < 8) {
    // One byte 0xFE has sign bit 0x80 set; filling the bits above gives -2.
    uint64_t sign = uint64_t{1} << (8 * Size - 1);
    if (v & sign) v |= ~((sign << 1) - 1);
  }
  return static_cast<int64_t>(v);
}

void WriteRecordInteger(uint8_t* Data, int32_t Size, int64_t Value) {
  uint64_t v = static_cast<uint64_t>(Value);
  // Higher bytes are dropped unchecked: 300 in one byte leaves 44.
  for (int32_t i = 0; i < Size; ++i) Data[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace qvt
