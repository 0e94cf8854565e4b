/*
 * Keeps a resizable array of bits in one block from the engine memory manager, with a running
 * count of the set bits. SetSize and LoadFromStream replace or resize the block, SetBit and
 * SetAllBits change bits in it, and the count is back in step when they return. The searches and
 * the rank and select translations take shortcuts from that count and rely on clear padding to
 * read whole bytes and words without masking the tail.
 */
#include "engine/types/bits_array.h"

#include <bit>
#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/core/stream.h"
#include "engine/core/stream_io.h"
#include "engine/types/value_errors.h"

namespace qvt {
namespace {

// Callers only count the bits or compare with zero, so the byte order of the machine does not
// matter.
uint64_t Word(const uint8_t* p) { return LoadUnaligned<uint64_t>(p); }

// The set bits of bytes [0, n).
int64_t CountBytes(const uint8_t* p, int64_t n) {
  int64_t count = 0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) count += std::popcount(Word(p + i));
  for (; i < n; ++i) count += std::popcount(static_cast<unsigned>(p[i]));
  return count;
}

// Bits 0 to bit (inclusive) of a byte.
unsigned LowBitsUpTo(int bit) { return (2u << bit) - 1u; }

[[noreturn]] void RaiseBitNo(int32_t code, int32_t bitNo, int32_t bits) {
  QVTRaise(code, kMsgInvalidBitNo, bitNo, bits);
}

}  // namespace

TQVTBitsArray::TQVTBitsArray() = default;

TQVTBitsArray::~TQVTBitsArray() {
  // An exception leaving a destructor would end the program, so a failure to free is swallowed.
  try {
    void* bits = FBits;
    MemoryManager().FreeAndNillMem(bits);
  } catch (...) {
  }
}

void TQVTBitsArray::ClearPadding() {
  const int used = FBitCount % 8;
  if (used != 0) FBits[FBitCount / 8] &= static_cast<uint8_t>((1u << used) - 1u);
}

int32_t TQVTBitsArray::CountBits(int32_t bits) const {
  // For 13 bits, byte 0 is counted whole and byte 1 through the mask 0x1F. The partial byte is
  // read only when there is one, so a multiple of 8 does not read past the block.
  int64_t count = CountBytes(FBits, bits / 8);
  if (bits % 8 != 0)
    count += std::popcount(static_cast<unsigned>(FBits[bits / 8]) & LowBitsUpTo(bits % 8 - 1));
  return static_cast<int32_t>(count);
}

void TQVTBitsArray::SetSize(int32_t Value) {
  if (Value < 0) RaiseInvalidArraySize(Value);
  void* bytes = FBits;
  if (Value == 0) {
    MemoryManager().FreeAndNillMem(bytes);
    FBits = nullptr;
    FBitCount = 0;
    FNonZeroBitCount = 0;
    return;
  }
  const int32_t newBytes = ByteCount(Value);
  if (bytes == nullptr) {
    bytes = MemoryManager().AllocMem(newBytes);
  } else if (newBytes != ByteCount(FBitCount)) {
    // Bytes added are zero; the bits added inside the old last byte are
    // clear already, as padding always is.
    MemoryManager().ReallocMemAndClearTail(bytes, newBytes);
  }
  FBits = static_cast<uint8_t*>(bytes);
  const bool shrink = Value < FBitCount;
  // Set before ClearPadding, which works from the new size. Shrinking from 16 to 10 bits keeps
  // both bytes, so only the mask removes the old bits 10 to 15.
  FBitCount = Value;
  if (shrink) {
    ClearPadding();
    FNonZeroBitCount = CountBits(FBitCount);
  }
}

bool TQVTBitsArray::GetBit(int32_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount) RaiseBitNo(kErrGetBitNo, BitNo, FBitCount);
  return (FBits[BitNo / 8] >> (BitNo % 8)) & 1u;
}

void TQVTBitsArray::SetBit(int32_t BitNo, bool Value) {
  if (BitNo < 0 || BitNo >= FBitCount) RaiseBitNo(kErrSetBitNo, BitNo, FBitCount);
  uint8_t& byte = FBits[BitNo / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (BitNo % 8));
  const bool was = (byte & mask) != 0;
  // The count may move only when the bit really flips.
  if (was == Value) return;
  if (Value) {
    byte |= mask;
    ++FNonZeroBitCount;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --FNonZeroBitCount;
  }
}

void TQVTBitsArray::SetAllBits() {
  if (FBitCount == 0) return;
  std::memset(FBits, 0xFF, static_cast<size_t>(ByteCount(FBitCount)));
  ClearPadding();
  FNonZeroBitCount = FBitCount;
}

bool TQVTBitsArray::FindBit(bool Value, int32_t& BitNo) const {
  if (Value) return Find(true, true, BitNo, 0);
  if (FNonZeroBitCount == FBitCount) return false;
  const int32_t bytes = ByteCount(FBitCount);
  for (int32_t i = 0; i < bytes; ++i) {
    if (FBits[i] == 0xFF) continue;
    const int32_t bit = i * 8 + std::countr_one(static_cast<unsigned>(FBits[i]));
    // Clear padding looks like a clear bit, so a hit past the last bit counts as none.
    if (bit >= FBitCount) return false;
    BitNo = bit;
    return true;
  }
  return false;
}

bool TQVTBitsArray::Find(bool Restart, bool GoForward, int32_t& FoundBitNo,
                         int32_t CurBitNo) const {
  int64_t start;
  if (Restart)
    start = GoForward ? 0 : static_cast<int64_t>(FBitCount) - 1;
  else
    start = static_cast<int64_t>(CurBitNo) + (GoForward ? 1 : -1);
  // A zero count covers the empty array too, so FBits is not read while null. FoundBitNo keeps its
  // value whenever the result is false.
  if (start < 0 || start >= FBitCount || FNonZeroBitCount == 0) return false;
  const int32_t s = static_cast<int32_t>(start);
  if (GoForward) {
    const int32_t bytes = ByteCount(FBitCount);
    int32_t i = s / 8;
    // Bits below the start are masked off: from bit 13, byte 1 loses its bits 0 to 4.
    unsigned byte = FBits[i] & ~((1u << (s % 8)) - 1u);
    while (byte == 0) {
      if (++i >= bytes) return false;
      // Whole zero words are passed over at once.
      while (i + 8 <= bytes && Word(FBits + i) == 0) i += 8;
      if (i >= bytes) return false;
      byte = FBits[i];
    }
    FoundBitNo = i * 8 + std::countr_zero(byte);  // padding is clear: within range
    return true;
  }
  int32_t i = s / 8;
  unsigned byte = FBits[i] & LowBitsUpTo(s % 8);
  while (byte == 0) {
    // The word tested next covers bytes i - 7 to i. From i = 7 a zero word takes i to -1, hence
    // the second check before a byte is read.
    if (--i < 0) return false;
    while (i >= 7 && Word(FBits + i - 7) == 0) i -= 8;
    if (i < 0) return false;
    byte = FBits[i];
  }
  // The highest set bit of the 32-bit value: 0x28 has 26 leading zeros, which gives bit 5.
  FoundBitNo = i * 8 + 31 - std::countl_zero(byte);
  return true;
}

int32_t TQVTBitsArray::GetBitNoByBitPosition(int32_t BitPosition) const {
  if (BitPosition < 0 || BitPosition >= FNonZeroBitCount)
    RaiseBitNo(kErrBitNoByBitPosition, BitPosition, FNonZeroBitCount);
  if (FNonZeroBitCount == FBitCount) return BitPosition;
  const int32_t bytes = ByteCount(FBitCount);
  int64_t before = 0;  // set bits in the bytes passed over
  int32_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    const int n = std::popcount(Word(FBits + i));
    // The word that holds the rank is not passed over; the byte loop searches it from its first
    // byte.
    if (before + n > BitPosition) break;
    before += n;
  }
  for (; i < bytes; ++i) {
    const int n = std::popcount(static_cast<unsigned>(FBits[i]));
    if (before + n > BitPosition) break;
    before += n;
  }
  if (i >= bytes)
    RaiseBitNo(kErrBitNoByBitPosition, BitPosition, FNonZeroBitCount);  // count out of step
  // The bit lies in byte i: the (BitPosition - before)-th set bit of it.
  unsigned byte = FBits[i];
  // Each step drops the lowest set bit: 0x09 becomes 0x08, so rank 1 in that byte is bit 3.
  for (int64_t k = BitPosition - before; k > 0; --k) byte &= byte - 1;
  return i * 8 + std::countr_zero(byte);
}

int32_t TQVTBitsArray::GetBitPositionByBitNo(int32_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount) RaiseBitNo(kErrBitPositionByBitNo, BitNo, FBitCount);
  if (FNonZeroBitCount == FBitCount) return BitNo;
  // BitNo is below FBitCount, so adding 1 cannot overflow. With bits 0 and 3 set, bit 4 gives 2 -
  // 1 = 1, the rank of bit 3.
  return CountBits(BitNo + 1) - 1;
}

void TQVTBitsArray::SaveToStream(TQVTStream* Stream) const {
  if (FBitCount > 0 && FBits == nullptr) QVTRaise(kErrBitsSaveWithoutBytes, kMsgBitsWithoutBytes);
  uint8_t field[4];
  EncodeInt32(field, FBitCount);
  SaveDataToStream(field, 4, Stream, kErrBitsSaveBitCount);
  EncodeInt32(field, FNonZeroBitCount);
  SaveDataToStream(field, 4, Stream, kErrBitsSaveSetBitCount);
  if (FBitCount > 0) SaveDataToStream(FBits, ByteCount(FBitCount), Stream, kErrBitsSaveBytes);
}

void TQVTBitsArray::LoadFromStream(TQVTStream* Stream) {
  uint8_t field[4];
  LoadDataFromStream(field, 4, Stream, kErrBitsLoadBitCount);
  const int32_t bitCount = DecodeInt32(field);
  LoadDataFromStream(field, 4, Stream, kErrBitsLoadSetBitCount);
  const int32_t storedCount = DecodeInt32(field);
  if (bitCount < 0) QVTRaise(kErrBitsLoadBitCount, kMsgInvalidBitCount, bitCount);
  // The new bytes stay in local blocks until the count is checked, so a raise leaves the members
  // untouched.
  TQVTMemoryBlock bytes;
  int32_t counted = 0;
  if (bitCount > 0) {
    const int32_t n = ByteCount(bitCount);
    const int64_t position = Stream->GetPosition();
    const int64_t size = Stream->GetSize();
    const int64_t available = size > position ? size - position : 0;
    if (available < n)
      QVTRaise(kErrBitsLoadBytes, kMsgCannotReadFromStream, position, size, n, available);
    TQVTMemoryBlock read(n);
    LoadDataFromStream(read.Get(), n, Stream, kErrBitsLoadBytes);
    const int used = bitCount % 8;
    // Masked before counting, so that set padding does not enter the comparison with the stored
    // count.
    if (used != 0) read.Bytes()[n - 1] &= static_cast<uint8_t>((1u << used) - 1u);
    counted = static_cast<int32_t>(CountBytes(read.Bytes(), n));
    bytes.Swap(read);
  }
  if (counted != storedCount)
    QVTRaise(kErrBitsLoadSetBitCount, kMsgInvalidSetBitCount, storedCount, counted);
  void* old = FBits;
  FBits = bytes.Bytes();
  // FBits owns the bytes from here on; the block must give them up, or its destructor would free
  // them.
  bytes.Release();
  FBitCount = bitCount;
  FNonZeroBitCount = counted;
  try {
    // The new contents are already in place, so a failure to free the old bytes is not reported as
    // a failed load.
    MemoryManager().FreeAndNillMem(old);
  } catch (...) {
  }
}

}  // namespace qvt
