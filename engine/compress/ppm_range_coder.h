// Carry-less range coder of the PPM codec.
//
// The coder keeps a 32-bit `low` and `range`. Coding a symbol narrows the
// interval to [LowCount, HighCount) of Total. Whenever the top byte of the
// interval is settled, or the range has fallen below kBottom (2^15), one byte
// of low leaves the coder, most significant first; in the second case the
// range is first cut to end at the next multiple of kBottom, so that no carry
// can ever reach a byte already written. The stream ends with the 4 bytes of
// low, most significant first.
//
// Start values: low = 0, range = 0xFFFFFFFF; the decoder reads 4 bytes into
// its code register before the first symbol. A symbol is coded either against
// a total (range /= total first) or against a power of two 2^shift
// (range >>= shift first), then low += range * LowCount and
// range *= HighCount - LowCount.
//
// Both sides keep the model's invariants honest: a total larger than the
// range, an empty interval, or (on the decoder) a read past the end of the
// input marks the coder failed instead of looping or reading out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The coder and the model's arena accessors are inlined even in unoptimised
// builds: they run a few times per coded bit.
#if defined(__GNUC__)
#define QVT_PPM_INLINE [[gnu::always_inline]] inline
#else
#define QVT_PPM_INLINE inline
#endif

namespace qvt {

inline constexpr uint32_t kPPMRangeTop = uint32_t{1} << 24;
inline constexpr uint32_t kPPMRangeBottom = uint32_t{1} << 15;

class TQVTPPMRangeEncoder {
 public:
  // Appends the coded bytes to Out (which may already hold a header).
  explicit TQVTPPMRangeEncoder(std::vector<uint8_t>& Out) : FOut(Out) {}
  TQVTPPMRangeEncoder(const TQVTPPMRangeEncoder&) = delete;
  TQVTPPMRangeEncoder& operator=(const TQVTPPMRangeEncoder&) = delete;

  // Codes [LowCount, HighCount) of Total. REQUIRES: LowCount < HighCount <= Total.
  QVT_PPM_INLINE void Encode(uint32_t LowCount, uint32_t HighCount, uint32_t Total) {
    FRange /= Total;
    Narrow(LowCount, HighCount);
  }
  // Codes [LowCount, HighCount) of 2^Shift.
  QVT_PPM_INLINE void EncodeShift(uint32_t LowCount, uint32_t HighCount, int Shift) {
    FRange >>= Shift;
    Narrow(LowCount, HighCount);
  }
  // Writes out every settled byte.
  QVT_PPM_INLINE void Normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= kPPMRangeTop) {
        if (FRange >= kPPMRangeBottom) break;
        FRange = (0u - FLow) & (kPPMRangeBottom - 1);
      }
      FOut.push_back(static_cast<uint8_t>(FLow >> 24));
      FRange <<= 8;
      FLow <<= 8;
    }
  }
  // Writes the final 4 bytes of low, most significant first.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      FOut.push_back(static_cast<uint8_t>(FLow >> 24));
      FLow <<= 8;
    }
  }
  // True when a symbol could not be coded (the stream is unusable).
  bool Failed() const { return FFailed; }

 private:
  QVT_PPM_INLINE void Narrow(uint32_t LowCount, uint32_t HighCount) {
    if (FRange == 0 || HighCount <= LowCount) {
      FFailed = true;
      FRange = 1;
      return;
    }
    FLow += FRange * LowCount;
    FRange *= HighCount - LowCount;
  }

  std::vector<uint8_t>& FOut;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
  bool FFailed = false;
};

class TQVTPPMRangeDecoder {
 public:
  // Reads the coded bytes [In, In + Size). Reads past the end give 0 bytes and
  // mark the decoder as overrun.
  TQVTPPMRangeDecoder(const uint8_t* In, size_t Size) : FIn(In), FSize(Size) {
    for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | NextByte();
  }
  TQVTPPMRangeDecoder(const TQVTPPMRangeDecoder&) = delete;
  TQVTPPMRangeDecoder& operator=(const TQVTPPMRangeDecoder&) = delete;

  // The count of the next symbol against Total; a value >= Total means the
  // input does not come from a coder in this state (treated as the last
  // interval by the model, never as an error here).
  QVT_PPM_INLINE uint32_t GetCount(uint32_t Total) {
    FRange /= Total;
    if (FRange == 0) {
      FFailed = true;
      FRange = 1;
    }
    return (FCode - FLow) / FRange;
  }
  // The count of the next symbol against 2^Shift.
  QVT_PPM_INLINE uint32_t GetCountShift(int Shift) {
    FRange >>= Shift;
    if (FRange == 0) {
      FFailed = true;
      FRange = 1;
    }
    return (FCode - FLow) / FRange;
  }
  // GetCountShift(Shift) < Bound, without the division.
  QVT_PPM_INLINE bool CountShiftBelow(uint32_t Bound, int Shift) {
    FRange >>= Shift;
    if (FRange == 0) {
      FFailed = true;
      FRange = 1;
    }
    return FCode - FLow < uint64_t{Bound} * FRange;
  }
  // Takes the symbol [LowCount, HighCount) found by the model out of the range.
  QVT_PPM_INLINE void Remove(uint32_t LowCount, uint32_t HighCount) {
    if (HighCount <= LowCount) {
      FFailed = true;
      return;
    }
    FLow += FRange * LowCount;
    FRange *= HighCount - LowCount;
  }
  QVT_PPM_INLINE void Normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= kPPMRangeTop) {
        if (FRange >= kPPMRangeBottom) break;
        FRange = (0u - FLow) & (kPPMRangeBottom - 1);
      }
      FCode = (FCode << 8) | NextByte();
      FRange <<= 8;
      FLow <<= 8;
    }
  }

  // Bytes taken from the input so far (reads past the end not counted).
  size_t Consumed() const { return FPos < FSize ? FPos : FSize; }
  // True when more bytes were needed than the input holds.
  bool Overrun() const { return FPos > FSize; }
  // True when the coder met a state no encoder can produce.
  bool Failed() const { return FFailed; }

 private:
  QVT_PPM_INLINE uint32_t NextByte() {
    if (FPos < FSize) return FIn[FPos++];
    if (FPos == FSize) ++FPos;  // remember the overrun, keep counting bounded
    return 0;
  }

  const uint8_t* FIn;
  size_t FSize;
  size_t FPos = 0;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
  uint32_t FCode = 0;
  bool FFailed = false;
};

}  // namespace qvt
