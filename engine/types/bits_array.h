// A bit array that keeps the count of its set bits.
//
// Bit n is bit (n mod 8), counted from the least significant bit, of byte
// (n div 8). The bytes come from the engine memory manager. Every change
// keeps the count of set bits (NonZeroBitCount) up to date, so it is read in
// constant time, and the array translates between bit numbers and ranks
// among the set bits (rank: GetBitPositionByBitNo, select:
// GetBitNoByBitPosition) by counting the bits of whole 64-bit words at a
// time. Both are the identity while every bit is set.
//
// Invariant: the padding bits of the last byte, past BitCount, are clear.
//
// Stored form (little-endian): BitCount (signed 32-bit), NonZeroBitCount
// (signed 32-bit), then ceil(BitCount / 8) bytes when BitCount > 0.
#pragma once

#include <cstdint>

namespace qvt {

class TQVTStream;

class TQVTBitsArray {
 public:
  // Empty.
  TQVTBitsArray();
  ~TQVTBitsArray();
  TQVTBitsArray(const TQVTBitsArray&) = delete;
  TQVTBitsArray& operator=(const TQVTBitsArray&) = delete;

  int32_t BitCount() const { return FBitCount; }
  int32_t NonZeroBitCount() const { return FNonZeroBitCount; }
  // The bytes; nullptr while empty.
  const uint8_t* Bits() const { return FBits; }

  // Resizes to Value bits. 0 frees the bytes. Every bit added is clear, also
  // one that was set before an earlier shrink. A negative Value raises 10616
  // "Invalid size = %d".
  void SetSize(int32_t Value);
  // BitNo outside 0..BitCount-1 raises 10394 "Invalid bit no = %d, number of
  // bits = %d" (10395 for SetBit).
  bool GetBit(int32_t BitNo) const;
  void SetBit(int32_t BitNo, bool Value);
  // Sets every bit.
  void SetAllBits();
  // The lowest bit equal to Value, in BitNo; false when there is none.
  bool FindBit(bool Value, int32_t& BitNo) const;
  // The next set bit after CurBitNo (GoForward) or before it, or with
  // Restart the first one from bit 0 (forward) or from the last bit
  // (backward). False when the range ends without one.
  bool Find(bool Restart, bool GoForward, int32_t& FoundBitNo, int32_t CurBitNo) const;
  // The bit number of the set bit of 0-based rank BitPosition. BitPosition
  // outside 0..NonZeroBitCount-1 raises 10428 "Invalid bit no = %d, number
  // of bits = %d".
  int32_t GetBitNoByBitPosition(int32_t BitPosition) const;
  // The number of set bits at positions 0 to BitNo, minus 1: the rank of
  // BitNo when it is set, the rank of the nearest set bit below it when not,
  // -1 when there is none. BitNo outside 0..BitCount-1 raises 10429.
  int32_t GetBitPositionByBitNo(int32_t BitNo) const;

  // Writes the stored form: codes 10398, 10427 and 10400 for the three
  // items. A positive bit count without bytes raises 10399 "Nil pointer
  // occured" before anything is written.
  void SaveToStream(TQVTStream* Stream) const;
  // Reads the stored form: codes 10401, 10426 and 10402 for the three
  // items. The stored set-bit count must equal the set bits read, else 10426
  // "Invalid number of set bits = %d, counted = %d"; a negative bit count
  // raises 10401 "Invalid number of bits = %d"; bytes missing from the
  // stream raise 10402 before anything is allocated. Padding bits read as
  // set are cleared. On any failure the array keeps its contents.
  void LoadFromStream(TQVTStream* Stream);

 private:
  static int32_t ByteCount(int32_t bits) { return static_cast<int32_t>((int64_t{bits} + 7) / 8); }
  // Clears the bits past FBitCount in the last byte.
  void ClearPadding();
  // The set bits among the first `bits` bits.
  int32_t CountBits(int32_t bits) const;

  uint8_t* FBits = nullptr;
  int32_t FBitCount = 0;
  int32_t FNonZeroBitCount = 0;
};

}  // namespace qvt
