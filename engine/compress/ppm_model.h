// The PPM context model (variant G) that drives the range coder.
//
// The model predicts each byte from the contexts of the preceding bytes, up
// to MaxOrder bytes long. Every context keeps the symbols seen after it with
// frequencies; a symbol not seen in the current context is coded as an
// escape to the next shorter context (its suffix), with the symbols already
// refused masked out, down to the order-0 root context, which knows all 256
// bytes. Escaping from the root is the end marker of the stream.
//
// Stored in the arena of a TQVTPPMSubAllocator, with 32-bit links:
//   state   (6 bytes): Symbol (1), Freq (1), Successor (4: a context, or an
//                      offset into the text area while the context is not
//                      built yet, or 0)
//   context (12 bytes): NumStats (2), SummFreq (2), Stats (4), Suffix (4);
//                      a context with one symbol keeps that state in place of
//                      SummFreq and Stats (bytes 2 to 7).
//
// Probabilities:
//   - a context with one symbol ("binary" context) codes hit or miss against
//     2^14 with an adaptive value from a 128 x 16 table, chosen by the
//     symbol's frequency and by whether the last symbol was a hit, the size of
//     the suffix context and the length of the current run of hits; entry m of
//     row l starts at 16384 - E[m] div (l + 2);
//   - a miss in a binary context sets the escape estimate used when that
//     context gets its second symbol, from the table 25, 14, 9, 7, 5, 5, 4, 4,
//     4, 3, 3, 3, 2, 2, 2, 2 indexed by the updated table value div 1024;
//   - after an escape, the escape frequency of the next context comes from
//     adaptive secondary-estimation cells (25 x 16), chosen by the number of
//     unmasked symbols and a few properties of the context.
// When the arena is exhausted the model starts again from its initial state;
// encoder and decoder do so at the same point of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/compress/ppm_range_coder.h"
#include "engine/compress/ppm_sub_allocator.h"

namespace qvt {

inline constexpr int kPPMMinOrder = 2;
inline constexpr int kPPMMaxOrder = 16;

class TQVTPPMModel {
 public:
  enum class TDecodeResult {
    drEnd,         // the end marker was decoded
    drOutputFull,  // the stream holds more than the output may take
    drDamaged,     // the input ran out or holds a state no encoder produces
  };

  TQVTPPMModel() = default;
  TQVTPPMModel(const TQVTPPMModel&) = delete;
  TQVTPPMModel& operator=(const TQVTPPMModel&) = delete;

  // Reserves MemorySize bytes for a model of MaxOrder (kPPMMinOrder to
  // kPPMMaxOrder) and sets it to its initial state. False when the memory
  // cannot be had. A model started again with the same MemorySize keeps its
  // arena and clears only what its last run wrote (ppm_sub_allocator.h).
  bool Start(int MaxOrder, uint32_t MemorySize);
  // Bytes of the arena the model wrote since it was last zero.
  uint64_t TouchedBytes() { return FAllocator.TouchedBytes(); }

  // Codes Size bytes and the end marker, then flushes the coder. False when a
  // symbol could not be coded (the output is then unusable).
  bool EncodeBuffer(const uint8_t* In, size_t Size, TQVTPPMRangeEncoder& Coder);

  // Decodes until the end marker, appending to Out, which never grows past
  // MaxOut bytes.
  TDecodeResult DecodeBuffer(TQVTPPMRangeDecoder& Coder, std::vector<uint8_t>& Out, size_t MaxOut);

  // Number of times the model ran out of memory and started again.
  int RestartCount() const { return FRestartCount; }

 private:
  struct TSEE {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
    uint32_t Mean() {
      const uint32_t r = Summ >> Shift;
      Summ = static_cast<uint16_t>(Summ - r);
      return r + (r == 0);
    }
    void Update();
  };

  // --- arena access -----------------------------------------------------
  QVT_PPM_INLINE uint8_t& Sym(uint32_t State) { return FBase[State]; }
  QVT_PPM_INLINE uint8_t& Freq(uint32_t State) { return FBase[State + 1]; }
  QVT_PPM_INLINE uint32_t Successor(uint32_t State) const { return Load32(State + 2); }
  QVT_PPM_INLINE void SetSuccessor(uint32_t State, uint32_t Value) { Store32(State + 2, Value); }
  QVT_PPM_INLINE uint32_t NumStats(uint32_t Ctx) const { return Load16(Ctx); }
  QVT_PPM_INLINE void SetNumStats(uint32_t Ctx, uint32_t Value) {
    Store16(Ctx, static_cast<uint16_t>(Value));
  }
  QVT_PPM_INLINE uint32_t SummFreq(uint32_t Ctx) const { return Load16(Ctx + 2); }
  QVT_PPM_INLINE void SetSummFreq(uint32_t Ctx, uint32_t Value) {
    Store16(Ctx + 2, static_cast<uint16_t>(Value));
  }
  QVT_PPM_INLINE uint32_t Stats(uint32_t Ctx) const { return Load32(Ctx + 4); }
  QVT_PPM_INLINE void SetStats(uint32_t Ctx, uint32_t Value) { Store32(Ctx + 4, Value); }
  QVT_PPM_INLINE uint32_t Suffix(uint32_t Ctx) const { return Load32(Ctx + 8); }
  QVT_PPM_INLINE void SetSuffix(uint32_t Ctx, uint32_t Value) { Store32(Ctx + 8, Value); }
  QVT_PPM_INLINE static uint32_t OneState(uint32_t Ctx) { return Ctx + 2; }

  QVT_PPM_INLINE uint16_t Load16(uint32_t At) const {
    uint16_t v;
    __builtin_memcpy(&v, FBase + At, sizeof v);
    return v;
  }
  QVT_PPM_INLINE uint32_t Load32(uint32_t At) const {
    uint32_t v;
    __builtin_memcpy(&v, FBase + At, sizeof v);
    return v;
  }
  QVT_PPM_INLINE void Store16(uint32_t At, uint16_t Value) {
    __builtin_memcpy(FBase + At, &Value, sizeof Value);
  }
  QVT_PPM_INLINE void Store32(uint32_t At, uint32_t Value) {
    __builtin_memcpy(FBase + At, &Value, sizeof Value);
  }
  void SwapStates(uint32_t A, uint32_t B);
  // The state of Symbol in the list of Ctx (NumStats > 1), or 0 when the
  // model's invariants were broken.
  uint32_t FindState(uint32_t Ctx, uint8_t Symbol);

  // --- the root's summary -----------------------------------------------
  // The root knows all 256 symbols, and a small input spends most of its
  // time there: every symbol seen for the first time is coded in it, and
  // the contexts built after it are found through it. So that this costs no
  // walk over 256 states, the model keeps beside the arena where each symbol
  // stands in the root's list and the frequency sum of each run of
  // kRootRun states, in step with every change of the root's frequencies
  // and order. Codes and model stay exactly those of a walk over the list.
  static constexpr uint32_t kRootRun = 16;
  static constexpr uint32_t kRootRuns = 256 / kRootRun;
  // True when FMinContext is the root with all its symbols (the summary is
  // used then only).
  bool AtFullRoot() const { return FMinContext == FRoot && NumStats(FRoot) == 256; }
  // Notes that State of the root gained Delta.
  void RootFreqAdded(uint32_t State, uint32_t Delta);
  // Notes that State of the root and the one before it were swapped.
  void RootSwapped(uint32_t State);
  // Makes the summary again from the root's list.
  void SummariseRoot();
  // True when the summary matches the list (for assertions).
  bool RootSummaryHolds();
  // The frequency sum of the masked states of the full root; Masked[0][r] +
  // Masked[1][r] is that of run r (two halves, so that the masked states of
  // one run do not wait on each other).
  uint32_t MaskedRootFreqs(uint32_t Masked[2][kRootRuns]);
  // Masks Symbol (the caller knows it is unmasked).
  QVT_PPM_INLINE void Mask(uint8_t Symbol) {
    FCharMask[Symbol] = FEscCount;
    FMasked[FMaskedCount++ & 0xFF] = Symbol;
  }

  // --- model ------------------------------------------------------------
  void RestartModel();
  uint32_t CreateSuccessors(bool Skip, uint32_t SuffixState);
  // False when the model's invariants were broken (never with a sound model).
  bool UpdateModel();
  void Rescale();
  void ClearMask();
  TSEE* MakeEscFreq(uint32_t Diff, uint32_t& EscFreq);
  uint16_t& BinProbability(uint32_t State);
  void Update1(uint32_t State);
  void Update2(uint32_t State);
  // Moves to the next context after a symbol was found.
  bool NextContext();

  void EncodeBinSymbol(int Symbol, TQVTPPMRangeEncoder& Coder);
  void EncodeSymbol1(int Symbol, TQVTPPMRangeEncoder& Coder);
  void EncodeSymbol2(int Symbol, TQVTPPMRangeEncoder& Coder);
  void DecodeBinSymbol(TQVTPPMRangeDecoder& Coder);
  void DecodeSymbol1(TQVTPPMRangeDecoder& Coder);
  void DecodeSymbol2(TQVTPPMRangeDecoder& Coder);
  // The same in the full root, through its summary.
  void EncodeRootSymbol1(int Symbol, TQVTPPMRangeEncoder& Coder);
  void EncodeRootSymbol2(int Symbol, TQVTPPMRangeEncoder& Coder);
  void DecodeRootSymbol1(TQVTPPMRangeDecoder& Coder);
  void DecodeRootSymbol2(TQVTPPMRangeDecoder& Coder);

  TQVTPPMSubAllocator FAllocator;
  uint8_t* FBase = nullptr;
  int FMaxOrder = 0;
  uint32_t FMinContext = 0;
  uint32_t FMaxContext = 0;
  uint32_t FFoundState = 0;  // 0 after an escape
  uint32_t FNumMasked = 0;
  uint32_t FInitEsc = 0;
  int FOrderFall = 0;
  int32_t FRunLength = 0;
  int32_t FInitRL = 0;
  uint8_t FEscCount = 0;
  uint8_t FPrevSuccess = 0;
  uint8_t FHiBitsFlag = 0;
  bool FBroken = false;
  int FRestartCount = 0;
  bool FTablesMade = false;

  uint8_t FCharMask[256] = {};
  // The symbols masked while coding the current symbol, in masking order.
  uint8_t FMasked[256] = {};
  uint32_t FMaskedCount = 0;
  uint32_t FRoot = 0;
  uint8_t FRootPosition[256] = {};
  uint32_t FRootRunSum[kRootRuns] = {};
  uint32_t FRootTotal = 0;  // the sum of the runs
  uint8_t FNS2Indx[256] = {};
  uint8_t FNS2BSIndx[256] = {};
  uint8_t FHB2Flag[256] = {};
  uint16_t FBinSumm[128][16] = {};
  TSEE FSEE[25][16] = {};
  TSEE FDummySEE = {};
};

}  // namespace qvt
