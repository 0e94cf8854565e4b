/*
 * Predicts each byte from the bytes before it with an adaptive tree of contexts, and turns every
 * prediction into range coder intervals. A symbol is tried in the current context; on an escape
 * the loops in EncodeBuffer and DecodeBuffer follow suffix links to shorter contexts until it is
 * found, and NextContext then updates the tree and picks the next context. Encoder and decoder
 * must change frequencies, estimates and masks in exactly the same order, or their intervals drift
 * apart. Contexts and states are offsets from FBase, with 0 as null. Running out of memory
 * restarts the model on both sides, while a violated invariant sets FBroken and ends the run.
 */
#include "engine/compress/ppm_model.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qvt {
namespace {

// Bounds the pending array of CreateSuccessors; a longer suffix chain is treated as a broken
// model.
constexpr int kMaxContextDepth = 64;
constexpr int kIntervalBits = 7;
constexpr int kPeriodBits = 7;
constexpr int kTotalBits = kIntervalBits + kPeriodBits;
constexpr uint32_t kInterval = uint32_t{1} << kIntervalBits;
constexpr uint32_t kBinScale = uint32_t{1} << kTotalBits;
// Frequencies are bytes raised by 4 before they are compared with this limit, so a context with
// several symbols reaches at most 128 before Rescale halves it.
constexpr uint32_t kMaxFreq = 124;
// A state is packed: symbol at byte 0, frequency at byte 1, successor at bytes 2 to 5. Two states
// fill one 12-byte allocator unit.
constexpr uint32_t kStateSize = 6;

// Starting escape estimates of the binary-context table, by column.
constexpr uint16_t kInitBinEsc[16] = {15581, 7999,  22975, 18675, 24571, 21829, 25553, 23965,
                                      25761, 23228, 26162, 24657, 26870, 21659, 27594, 15024};
// Escape estimate of a binary context that gets its second symbol, by its
// table value div 1024.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Mean of an adaptive binary value, as subtracted at each update.
constexpr uint32_t BinMean(uint32_t Value) {
  // The rounding term of 32 keeps both binary intervals non-empty. Going down, a value of 95 has
  // mean (95 + 32) >> 7 = 0 and stays; going up, 16352 has mean 128, equal to kInterval, and stays
  // below kBinScale.
  return (Value + (uint32_t{1} << (kPeriodBits - 2))) >> kPeriodBits;
}

struct TStateValue {
  uint8_t Symbol;
  uint8_t Freq;
  uint32_t Successor;
};

}  // namespace

void TQVTPPMModel::TSEE::Update() {
  // Doubling Summ while Shift grows by one keeps Summ >> Shift the same but makes later changes
  // weigh half as much. It stops once Shift reaches kPeriodBits.
  if (Shift < kPeriodBits && --Count == 0) {
    Summ = static_cast<uint16_t>(Summ + Summ);
    // The old Shift sets the next wait: from the starting Shift of 3 the counts are 24, 48, 96 and
    // 192, which all fit a byte.
    Count = static_cast<uint8_t>(3 << Shift++);
  }
}

// The successors travel with their states. A caller holding the offset of a swapped state must
// step it itself, and for the root must also call RootSwapped.
void TQVTPPMModel::SwapStates(uint32_t A, uint32_t B) {
  uint8_t tmp[kStateSize];
  std::memcpy(tmp, FBase + A, kStateSize);
  std::memcpy(FBase + A, FBase + B, kStateSize);
  std::memcpy(FBase + B, tmp, kStateSize);
}

uint32_t TQVTPPMModel::FindState(uint32_t Ctx, uint8_t Symbol) {
  uint32_t p = Stats(Ctx);
  if (Ctx == FRoot && NumStats(Ctx) == 256) {
    // The position table gives the root's state without a scan. The symbol is still compared, and
    // a mismatch falls through to the linear search.
    const uint32_t q = p + FRootPosition[Symbol] * kStateSize;
    if (Sym(q) == Symbol) return q;
  }
  for (uint32_t n = NumStats(Ctx); n > 0; --n, p += kStateSize)
    if (Sym(p) == Symbol) return p;
  // Callers look up only symbols that the context must already hold, so a miss means the tree is
  // inconsistent. The 0 returned is no valid state.
  FBroken = true;
  return 0;
}

bool TQVTPPMModel::Start(int MaxOrder, uint32_t MemorySize) {
  assert(MaxOrder >= kPPMMinOrder && MaxOrder <= kPPMMaxOrder);
  FMaxOrder = MaxOrder;
  // A model object may be started again: nothing of its last run stays.
  FMinContext = FMaxContext = FFoundState = 0;
  FNumMasked = FInitEsc = 0;
  FOrderFall = 0;
  FRunLength = FInitRL = 0;
  FEscCount = FPrevSuccess = FHiBitsFlag = 0;
  FBroken = false;
  FRestartCount = 0;
  if (!FAllocator.Start(MemorySize)) return false;
  FBase = FAllocator.Base();

  if (!FTablesMade) {
    // Column of the binary table by the size of the suffix context.
    FNS2BSIndx[0] = 0;
    // These values use only bits 1 and 3 of the column. Bit 0 is left for FPrevSuccess and bit 2
    // for the sign of FRunLength, so BinProbability can add the three and stay within 0 to 15.
    FNS2BSIndx[1] = 2;
    std::fill(FNS2BSIndx + 2, FNS2BSIndx + 11, 8);
    std::fill(FNS2BSIndx + 11, FNS2BSIndx + 256, 10);
    // Row of the secondary estimation by the number of unmasked symbols - 1:
    // 0, 1, 2 each alone, then runs of 1, 2, 3, ... values per row (25 rows).
    for (int i = 0; i < 3; ++i) FNS2Indx[i] = static_cast<uint8_t>(i);
    // Rows 3 to 24 hold runs of 1 to 22 values, and 1 + 2 + ... + 22 = 253 covers exactly the
    // indices 3 to 255. For example 4 and 5 share row 4, and 6, 7 and 8 share row 5.
    for (int i = 3, row = 3, left = 1, step = 1; i < 256; ++i) {
      FNS2Indx[i] = static_cast<uint8_t>(row);
      if (--left == 0) {
        left = ++step;
        ++row;
      }
    }
    for (int i = 0; i < 256; ++i) FHB2Flag[i] = i >= 0x40 ? 1 : 0;
    FTablesMade = true;
  }
  // MakeEscFreq hands this entry out for contexts with all 256 symbols. With Shift already at
  // kPeriodBits, Update leaves it alone, and what an escape adds to Summ has no effect because the
  // escape frequency there is fixed at 1.
  FDummySEE.Shift = kPeriodBits;
  FDummySEE.Summ = 0;
  FDummySEE.Count = 64;

  // A symbol is masked when its FCharMask entry equals FEscCount. RestartModel zeroes the entries,
  // so the counter must not be 0 or every symbol would look masked.
  FEscCount = 1;
  FBroken = false;
  FRestartCount = 0;
  RestartModel();
  return true;
}

void TQVTPPMModel::RestartModel() {
  std::memset(FCharMask, 0, sizeof FCharMask);
  FAllocator.Init();
  // A higher order starts with a more negative run length, down to -13 from order 12 on; order 6
  // gives -7. Update2 returns to this value after each escape.
  FInitRL = -std::min(FMaxOrder, 12) - 1;
  FRunLength = FInitRL;
  FPrevSuccess = 0;
  // Counts how many orders the current context lies below the maximum. The root is the full
  // distance away, and 0 means that contexts have reached their full length.
  FOrderFall = FMaxOrder;

  // The root: all 256 symbols with frequency 1.
  const uint32_t root = FAllocator.AllocContext();
  FMinContext = FMaxContext = root;
  SetSuffix(root, 0);
  SetNumStats(root, 256);
  // SummFreq is the whole coding scale: the symbol frequencies plus the share of the escape, here
  // 1. The coders give the escape whatever lies above the sum of the frequencies.
  SetSummFreq(root, 256 + 1);
  const uint32_t stats = FAllocator.AllocUnits(256 / 2);
  SetStats(root, stats);
  FFoundState = stats;

  // The initial tables and root are the same for every model: made once,
  // copied at each start (making them would cost more than a small value's
  // coding).
  struct TInitialTables {
    uint16_t BinSumm[128][16];
    TSEE SEE[25][16];
    uint8_t RootStates[256 * kStateSize] = {};
    uint8_t RootPosition[256];
    uint32_t RootRunSum[kRootRuns];
    TInitialTables() {
      for (uint32_t i = 0; i < 256; ++i) {
        RootStates[i * kStateSize] = static_cast<uint8_t>(i);
        RootStates[i * kStateSize + 1] = 1;
        RootPosition[i] = static_cast<uint8_t>(i);
      }
      for (uint32_t& sum : RootRunSum) sum = kRootRun;
      // The row is the state's frequency minus 1, so a symbol seen more often starts closer to
      // kBinScale. Row 0, column 0 starts at 16384 - 15581 / 2 = 8594, a little over half.
      for (int row = 0; row < 128; ++row)
        for (int col = 0; col < 16; ++col)
          BinSumm[row][col] = static_cast<uint16_t>(kBinScale - kInitBinEsc[col] / (row + 2));
      for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 16; ++col) {
          TSEE& see = SEE[row][col];
          see.Shift = kPeriodBits - 4;
          // Summ >> Shift starts at 5 * row + 10, from 10 in row 0 to 130 in row 24, so contexts
          // with more unmasked symbols start with a higher escape frequency.
          see.Summ = static_cast<uint16_t>((5 * row + 10) << see.Shift);
          see.Count = 4;
        }
    }
  };
  static const TInitialTables kInitial;
  // All 256 symbols with frequency 1 and no successor.
  std::memcpy(FBase + stats, kInitial.RootStates, sizeof kInitial.RootStates);
  FRoot = root;
  std::memcpy(FRootPosition, kInitial.RootPosition, sizeof FRootPosition);
  std::memcpy(FRootRunSum, kInitial.RootRunSum, sizeof FRootRunSum);
  // Unlike SummFreq, this total leaves out the escape, so the escape interval of the root starts
  // at it.
  FRootTotal = 256;
  assert(RootSummaryHolds());
  std::memcpy(FBinSumm, kInitial.BinSumm, sizeof FBinSumm);
  std::memcpy(FSEE, kInitial.SEE, sizeof FSEE);
}

// Raising FEscCount drops all marks at once, so the array needs clearing only when the counter has
// come back to 0, where old marks could match again.
void TQVTPPMModel::ClearMask() {
  FEscCount = 1;
  std::memset(FCharMask, 0, sizeof FCharMask);
}

// Builds the missing contexts between the found context and the deepest one
// the new symbol leads to. Skip: the found context itself already has its
// successor. SuffixState: the found symbol's state in the suffix context, when
// known. Returns the new deepest context, or 0 when memory ran out (or, with
// FBroken set, when the model's invariants were broken).
uint32_t TQVTPPMModel::CreateSuccessors(bool Skip, uint32_t SuffixState) {
  uint32_t pc = FMinContext;
  // While a state has no context to lead to, its successor points into the text at the byte that
  // followed the symbol. States of the same symbol along the suffix chain share that offset until
  // a real context replaces it.
  const uint32_t upBranch = Successor(FFoundState);
  const uint8_t symbol = Sym(FFoundState);
  uint32_t pending[kMaxContextDepth];
  int n = 0;
  bool walk = true;
  if (!Skip) {
    pending[n++] = FFoundState;
    if (Suffix(pc) == 0) walk = false;
  }
  if (walk) {
    // SuffixState belongs to the first suffix visited, so it saves one lookup there and must not
    // be used for the shorter contexts after it.
    bool first = SuffixState != 0;
    do {
      pc = Suffix(pc);
      uint32_t p;
      if (first) {
        p = SuffixState;
        first = false;
      } else if (NumStats(pc) != 1) {
        p = FindState(pc, symbol);
        if (p == 0) return 0;
      } else {
        p = OneState(pc);
      }
      // A successor that differs from the shared text offset is an existing context. It becomes
      // the suffix of the first context built below, and the walk need go no further.
      if (Successor(p) != upBranch) {
        pc = Successor(p);
        break;
      }
      if (n == kMaxContextDepth) {
        FBroken = true;
        return 0;
      }
      pending[n++] = p;
    } while (Suffix(pc) != 0);
  }
  if (n == 0) return pc;

  // The new contexts start with the symbol that followed in the text.
  if (upBranch < FAllocator.TextStart() || upBranch >= FAllocator.UnitsStart()) {
    FBroken = true;
    return 0;
  }
  const uint8_t upSymbol = FBase[upBranch];
  // The new contexts' single state gets the following text byte as its own provisional successor,
  // so the next level can be built the same way later.
  const uint32_t upSuccessor = upBranch + 1;
  uint32_t upFreq;
  if (NumStats(pc) != 1) {
    const uint32_t p = FindState(pc, upSymbol);
    if (p == 0) return 0;
    // Scales the symbol's frequency in the shorter context to a starting value for the new ones.
    // With cf = 3 and s0 = 10, 6 <= 10 and 15 > 10 give 2; with cf = 10 and s0 = 8 the other
    // branch gives 1 + 43 / 16 = 3.
    const uint32_t cf = Freq(p) - 1u;
    const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
    if (2 * cf <= s0) {
      upFreq = 1 + (5 * cf > s0);
    } else {
      // Guards the division below: s0 is what the context has left for the other symbols and the
      // escape.
      if (s0 == 0) {
        FBroken = true;
        return 0;
      }
      upFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    upFreq = Freq(OneState(pc));
  }
  // Each new context, one symbol (NumStats 1, its state, the suffix),
  // written whole.
  uint8_t unit[kPPMUnitSize];
  const uint16_t one = 1;
  std::memcpy(unit, &one, sizeof one);
  unit[2] = upSymbol;
  unit[3] = static_cast<uint8_t>(upFreq);
  std::memcpy(unit + 4, &upSuccessor, sizeof upSuccessor);
  // Pending states are taken last first, from the shortest context to the longest, so each new
  // context can serve as suffix of the next. If memory runs out midway, the caller restarts the
  // model and the partial chain goes with it.
  do {
    const uint32_t child = FAllocator.AllocContext();
    if (child == 0) return 0;
    std::memcpy(unit + 8, &pc, sizeof pc);
    std::memcpy(FBase + child, unit, sizeof unit);
    SetSuccessor(pending[--n], child);
    pc = child;
  } while (n != 0);
  return pc;
}

// Returns false only for a broken model. Running out of memory is a normal event that ends in a
// restart and returns true.
bool TQVTPPMModel::UpdateModel() {
  const uint8_t fsSymbol = Sym(FFoundState);
  const uint32_t fsFreq = Freq(FFoundState);
  uint32_t fsSuccessor = Successor(FFoundState);

  // The symbol gains in the suffix context too.
  uint32_t p = 0;
  uint32_t pc = Suffix(FMinContext);
  if (fsFreq < kMaxFreq / 4 && pc != 0) {
    if (NumStats(pc) != 1) {
      p = FindState(pc, fsSymbol);
      if (p == 0) return false;
      // The swap comes before the gain, and also on equal frequencies, so that adding 2 does not
      // leave the state behind its neighbour. p must follow its state before RootFreqAdded, which
      // works out the run from the position.
      if (p != Stats(pc) && Freq(p) >= Freq(p - kStateSize)) {
        SwapStates(p, p - kStateSize);
        if (pc == FRoot) RootSwapped(p);
        p -= kStateSize;
      }
      if (Freq(p) < kMaxFreq - 9) {
        Freq(p) = static_cast<uint8_t>(Freq(p) + 2);
        SetSummFreq(pc, SummFreq(pc) + 2);
        if (pc == FRoot) RootFreqAdded(p, 2);
      }
    } else {
      p = OneState(pc);
      Freq(p) = static_cast<uint8_t>(Freq(p) + (Freq(p) < 32));
    }
  }

  // The decoder reaches the same shortage at the same symbol and restarts too, provided both use
  // the same order and memory size. Setting FEscCount to 0 makes NextContext call ClearMask, which
  // brings it back to 1.
  auto restart = [this] {
    RestartModel();
    FEscCount = 0;
    ++FRestartCount;
    return true;
  };

  // At full order no longer context escaped, so no symbol has to be added anywhere. Only the
  // successor is missing, because NextContext has already handled the case where it is a context.
  if (FOrderFall == 0) {
    const uint32_t deepest = CreateSuccessors(true, p);
    if (FBroken) return false;
    SetSuccessor(FFoundState, deepest);
    FMinContext = FMaxContext = deepest;
    if (deepest == 0) return restart();
    return true;
  }

  FAllocator.PutText(fsSymbol);
  // Points just past the symbol written, where the next symbol will be stored. States added below
  // use it as their provisional successor.
  uint32_t successor = FAllocator.Text();
  // The text grows upwards towards the units. Once they meet, no further byte can be stored.
  if (FAllocator.Text() >= FAllocator.UnitsStart()) return restart();

  if (fsSuccessor != 0) {
    // Offsets up to Text() are text positions and larger ones are contexts, so this successor
    // still has to be turned into a real context.
    if (fsSuccessor <= FAllocator.Text()) {
      fsSuccessor = CreateSuccessors(false, p);
      if (FBroken) return false;
      if (fsSuccessor == 0) return restart();
    }
    // The next context is now at full order, so the added states point to it directly. When states
    // are about to be added, the byte just stored is taken back, since none of them will refer to
    // it.
    if (--FOrderFall == 0) {
      successor = fsSuccessor;
      if (FMaxContext != FMinContext) FAllocator.UnputText(1);
    }
  } else {
    // A root state keeps a zero successor until its symbol is first coded. It gets a text position
    // now, and coding goes on from the found context.
    SetSuccessor(FFoundState, successor);
    fsSuccessor = FMinContext;
  }

  // Add the symbol to every context from the longest down to the found one.
  // (For a binary found context, SummFreq reads the bytes of its one state.)
  const uint32_t ns = NumStats(FMinContext);
  // Roughly the weight of everything except the found symbol. Together with summ it scales the
  // frequency that the symbol gets in the longer contexts.
  const uint32_t s0 = SummFreq(FMinContext) - ns - (fsFreq - 1);
  for (pc = FMaxContext; pc != FMinContext; pc = Suffix(pc)) {
    if (pc == 0) {
      FBroken = true;
      return false;
    }
    const uint32_t ns1 = NumStats(pc);
    // The context's SummFreq as stored (16 bits), written once at the end.
    uint32_t summ;
    uint32_t stats;
    if (ns1 != 1) {
      stats = Stats(pc);
      // An even number of states fills its units, so one more state needs another unit: 4 states
      // in 2 units grow to 3. An odd number leaves a free slot at the end.
      if ((ns1 & 1) == 0) {
        const uint32_t grown = FAllocator.ExpandUnits(stats, ns1 >> 1);
        if (grown == 0) return restart();
        stats = grown;
        SetStats(pc, stats);
      }
      const uint32_t old = SummFreq(pc);
      // The escape share grows when this context has far fewer symbols than the found one. With
      // ns1 = 4, ns = 20 and old = 30, 8 < 20 adds 1, and 16 <= 20 with 30 <= 32 adds 2, giving
      // 33.
      summ = static_cast<uint16_t>(old + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (old <= 8 * ns1)));
    } else {
      stats = FAllocator.AllocUnits(1);
      if (stats == 0) return restart();
      // A binary context keeps its only state inside itself, in the bytes that then hold SummFreq
      // and the list offset. The state must be copied out before SetStats overwrites it.
      std::memcpy(FBase + stats, FBase + OneState(pc), kStateSize);
      SetStats(pc, stats);
      // Frequencies below 30 are doubled and others become 120, so the result stays under
      // kMaxFreq. FInitEsc, set by the latest binary escape, gives the escape its first share.
      const uint32_t freq = Freq(stats) < kMaxFreq / 4 - 1 ? Freq(stats) * 2 : kMaxFreq - 4;
      Freq(stats) = static_cast<uint8_t>(freq);
      summ = static_cast<uint16_t>(freq + FInitEsc + (ns > 3));
    }
    // Picks a frequency from 1 to 7 by comparing scaled weights. With summ = 20 and s0 = 30, sf is
    // 50; fsFreq = 5 gives 260 < 300, hence 3 and summ 23, while fsFreq = 8 gives 416, hence 4 and
    // summ 24.
    uint32_t cf = 2 * fsFreq * (summ + 6);
    const uint32_t sf = s0 + summ;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      summ = static_cast<uint16_t>(summ + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      summ = static_cast<uint16_t>(summ + cf);
    }
    SetSummFreq(pc, summ);
    const uint32_t s = stats + ns1 * kStateSize;
    Sym(s) = fsSymbol;
    Freq(s) = static_cast<uint8_t>(cf);
    SetSuccessor(s, successor);
    SetNumStats(pc, ns1 + 1);
  }
  FMaxContext = FMinContext = fsSuccessor;
  return true;
}

// Halves the frequencies of the current context (keeping them sorted, found
// state first) and drops the symbols whose frequency reaches 0.
void TQVTPPMModel::Rescale() {
  const uint32_t ctx = FMinContext;
  const uint32_t oldNumStats = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  for (uint32_t p = FFoundState; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
  Freq(stats) = static_cast<uint8_t>(Freq(stats) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  // Starts as the scale without the first state's frequency; the loop takes off the others before
  // halving them, which leaves the escape share.
  int escFreq = static_cast<int>(SummFreq(ctx)) - Freq(stats);
  // Below full order the halving rounds up, so a frequency of 1 stays 1 and no symbol is lost.
  // Only at full order can symbols drop to 0.
  const int adder = FOrderFall != 0 ? 1 : 0;
  Freq(stats) = static_cast<uint8_t>((Freq(stats) + adder) >> 1);
  uint32_t summ = Freq(stats);
  uint32_t p = stats;
  for (uint32_t i = oldNumStats - 1; i > 0; --i) {
    p += kStateSize;
    escFreq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    summ += Freq(p);
    if (Freq(p) > Freq(p - kStateSize)) {
      uint8_t moved[kStateSize];
      std::memcpy(moved, FBase + p, kStateSize);
      const uint8_t movedFreq = moved[1];
      uint32_t at = p;
      do {
        at -= kStateSize;
      } while (at != stats && movedFreq > Freq(at - kStateSize));
      std::memmove(FBase + at + kStateSize, FBase + at, p - at);
      std::memcpy(FBase + at, moved, kStateSize);
    }
  }
  uint32_t numStats = oldNumStats;
  // The list is sorted by now, so zeros sit at its end. The first state was just raised and cannot
  // be 0, which stops the backward walk.
  if (Freq(p) == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      p -= kStateSize;
    } while (Freq(p) == 0);
    escFreq += static_cast<int>(zeros);
    numStats -= zeros;
    SetNumStats(ctx, numStats);
    if (numStats == 1) {
      uint8_t first[kStateSize];
      // The context becomes binary again. The state is saved first because its units are freed and
      // the inline copy takes the place of the list offset. Its frequency is halved along with the
      // escape: 64 with an escape of 5 becomes 32 and 2, then 16 and 1.
      std::memcpy(first, FBase + stats, kStateSize);
      do {
        first[1] = static_cast<uint8_t>(first[1] - (first[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FAllocator.FreeUnits(stats, static_cast<int>((oldNumStats + 1) >> 1));
      FFoundState = OneState(ctx);
      std::memcpy(FBase + FFoundState, first, kStateSize);
      if (ctx == FRoot) SummariseRoot();
      return;
    }
  }
  escFreq -= escFreq >> 1;
  SetSummFreq(ctx, summ + static_cast<uint32_t>(escFreq));
  const int n0 = static_cast<int>((oldNumStats + 1) >> 1);
  const int n1 = static_cast<int>((numStats + 1) >> 1);
  if (n0 != n1) SetStats(ctx, FAllocator.ShrinkUnits(stats, n0, n1));
  // Shrinking may move the list, so the found state, which is first, is read again through the
  // context.
  FFoundState = Stats(ctx);
  if (ctx == FRoot) SummariseRoot();
}

TQVTPPMModel::TSEE* TQVTPPMModel::MakeEscFreq(uint32_t Diff, uint32_t& EscFreq) {
  const uint32_t numStats = NumStats(FMinContext);
  if (numStats == 256) {
    EscFreq = 1;
    return &FDummySEE;
  }
  const uint32_t suffixStats = NumStats(Suffix(FMinContext));
  // Builds a column from four yes-or-no answers. With 5 symbols, 2 masked, 12 in the suffix,
  // SummFreq 40 and no high-bits flag, Diff is 3: 3 < 7 gives 1, 40 < 55 gives 2, the rest 0, so
  // column 3 of row 2.
  const int col = (Diff < suffixStats - numStats) + 2 * (SummFreq(FMinContext) < 11 * numStats) +
                  4 * (FNumMasked > Diff) + 8 * FHiBitsFlag;
  // Diff must be at least 1. The callers ensure it by skipping contexts whose symbols are all
  // masked.
  TSEE* see = &FSEE[FNS2Indx[Diff - 1]][col];
  EscFreq = see->Mean();
  return see;
}

uint16_t& TQVTPPMModel::BinProbability(uint32_t State) {
  // Masks keep the indices in range even if the model were inconsistent.
  const uint32_t col = FPrevSuccess + FNS2BSIndx[(NumStats(Suffix(FMinContext)) - 1) & 0xFF] +
                       (FRunLength < 0 ? 4u : 0u);
  return FBinSumm[(Freq(State) - 1u) & 0x7F][col];
}

// A symbol found in the first pass over a context.
void TQVTPPMModel::Update1(uint32_t State) {
  // State must not be the first of its list, because the one before it is read; the callers handle
  // the first state themselves.
  FFoundState = State;
  Freq(State) = static_cast<uint8_t>(Freq(State) + 4);
  SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
  const bool root = FMinContext == FRoot;
  if (root) RootFreqAdded(State, 4);
  // Without a swap the frequency is no greater than its neighbour's, which is within kMaxFreq
  // already. So only a state that moved up needs the limit check.
  if (Freq(State) > Freq(State - kStateSize)) {
    SwapStates(State, State - kStateSize);
    if (root) RootSwapped(State);
    FFoundState = State - kStateSize;
    if (Freq(FFoundState) > kMaxFreq) Rescale();
  }
}

// A symbol found after an escape.
void TQVTPPMModel::Update2(uint32_t State) {
  FFoundState = State;
  Freq(State) = static_cast<uint8_t>(Freq(State) + 4);
  SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
  if (FMinContext == FRoot) RootFreqAdded(State, 4);
  if (Freq(State) > kMaxFreq) Rescale();
  // Invalidates every mark made while this symbol was being searched, without touching FCharMask.
  ++FEscCount;
  FRunLength = FInitRL;
}

// --- the root's summary ---------------------------------------------------

void TQVTPPMModel::SummariseRoot() {
  std::memset(FRootRunSum, 0, sizeof FRootRunSum);
  FRootTotal = 0;
  const uint32_t n = NumStats(FRoot);
  // With a single symbol there is no state list to read, so the summary stays zero.
  if (n == 1) return;
  const uint32_t stats = Stats(FRoot);
  for (uint32_t i = 0; i < n && i < 256; ++i) {
    const uint32_t s = stats + i * kStateSize;
    FRootPosition[Sym(s)] = static_cast<uint8_t>(i);
    FRootRunSum[i / kRootRun] += Freq(s);
    FRootTotal += Freq(s);
  }
}

// Recomputes the summary in full and compares it. It is called only from assertions, so it costs
// nothing in builds that disable them.
bool TQVTPPMModel::RootSummaryHolds() {
  if (NumStats(FRoot) != 256) return true;
  const uint32_t stats = Stats(FRoot);
  uint32_t sums[kRootRuns] = {};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t s = stats + i * kStateSize;
    if (FRootPosition[Sym(s)] != i) return false;
    sums[i / kRootRun] += Freq(s);
  }
  uint32_t total = 0;
  for (uint32_t sum : sums) total += sum;
  return std::memcmp(sums, FRootRunSum, sizeof sums) == 0 && total == FRootTotal;
}

void TQVTPPMModel::RootFreqAdded(uint32_t State, uint32_t Delta) {
  FRootRunSum[(State - Stats(FRoot)) / kStateSize / kRootRun] += Delta;
  FRootTotal += Delta;
}

void TQVTPPMModel::RootSwapped(uint32_t State) {
  // Called after the swap: State now holds the symbol that moved down and the slot below it the
  // one that moved up. Only a swap across a run boundary changes the sums; if 9 rises past 5, the
  // earlier run gains 4 and the later one loses 4.
  const uint32_t i = (State - Stats(FRoot)) / kStateSize;
  const uint32_t lower = State - kStateSize;
  FRootPosition[Sym(State)] = static_cast<uint8_t>(i);
  FRootPosition[Sym(lower)] = static_cast<uint8_t>(i - 1);
  if (i % kRootRun == 0) {
    // The state that moved down left its run for the one before.
    const uint32_t moved = Freq(lower) - Freq(State);
    FRootRunSum[i / kRootRun - 1] += moved;
    FRootRunSum[i / kRootRun] -= moved;
  }
}

uint32_t TQVTPPMModel::MaskedRootFreqs(uint32_t Masked[2][kRootRuns]) {
  // Masked is a pointer here, so the size has to come from one row. Even and odd entries of
  // FMasked are summed in separate rows, and callers must subtract both from a run.
  std::memset(Masked, 0, 2 * sizeof Masked[0]);
  const uint32_t stats = Stats(FRoot);
  uint32_t total = 0;
  for (uint32_t k = 0; k < FMaskedCount; ++k) {
    const uint32_t i = FRootPosition[FMasked[k]];
    const uint32_t freq = Freq(stats + i * kStateSize);
    Masked[k & 1][i / kRootRun] += freq;
    total += freq;
  }
  return total;
}

bool TQVTPPMModel::NextContext() {
  if (FBroken) return false;
  const uint32_t successor = Successor(FFoundState);
  // A successor outside the allocator's memory would be used as a context next, so it ends the run
  // instead.
  if (successor >= FAllocator.TextStart() + FAllocator.Size()) {
    FBroken = true;
    return false;
  }
  // At full order, a successor above the text is an existing context. Nothing has to be added, so
  // coding moves there without UpdateModel.
  if (FOrderFall == 0 && successor > FAllocator.Text()) {
    FMinContext = FMaxContext = successor;
    return true;
  }
  if (!UpdateModel()) {
    FBroken = true;
    return false;
  }
  if (FEscCount == 0) ClearMask();
  return true;
}

// --- encoding -------------------------------------------------------------

void TQVTPPMModel::EncodeBinSymbol(int Symbol, TQVTPPMRangeEncoder& Coder) {
  const uint32_t rs = OneState(FMinContext);
  // Uses the state of the previous symbol, so it must be read before FFoundState is overwritten or
  // set to 0.
  FHiBitsFlag = FHB2Flag[Sym(FFoundState)];
  uint16_t& bs = BinProbability(rs);
  if (Sym(rs) == Symbol) {
    // The symbol owns the range from 0 to bs and the escape the rest up to kBinScale. The value is
    // coded first and adapted afterwards, as the decoder knows the outcome only then.
    Coder.EncodeShift(0, bs, kTotalBits);
    bs = static_cast<uint16_t>(bs + kInterval - BinMean(bs));
    FFoundState = rs;
    Freq(rs) = static_cast<uint8_t>(Freq(rs) + (Freq(rs) < 128));
    FPrevSuccess = 1;
    ++FRunLength;
  } else {
    Coder.EncodeShift(bs, kBinScale, kTotalBits);
    bs = static_cast<uint16_t>(bs - BinMean(bs));
    // The value is below 16384, so the top 4 bits give an index from 0 to 15. For example 5000 >>
    // 10 = 4 gives a first escape frequency of 5.
    FInitEsc = kExpEscape[(bs >> 10) & 0xF];
    FNumMasked = 1;
    Mask(Sym(rs));
    FPrevSuccess = 0;
    FFoundState = 0;
  }
}

void TQVTPPMModel::EncodeSymbol1(int Symbol, TQVTPPMRangeEncoder& Coder) {
  const uint32_t scale = SummFreq(FMinContext);
  uint32_t p = Stats(FMinContext);
  if (Sym(p) == Symbol) {
    const uint32_t high = Freq(p);
    Coder.Encode(0, high, scale);
    // Counts as a success only when the first symbol held more than half of the scale, judged
    // before its frequency is raised.
    FPrevSuccess = 2 * high > scale;
    FRunLength += FPrevSuccess;
    FFoundState = p;
    Freq(p) = static_cast<uint8_t>(high + 4);
    SetSummFreq(FMinContext, scale + 4);
    if (FMinContext == FRoot) RootFreqAdded(p, 4);
    if (high + 4 > kMaxFreq) Rescale();
    return;
  }
  FPrevSuccess = 0;
  uint32_t low = Freq(p);
  for (uint32_t i = NumStats(FMinContext) - 1;; --i) {
    p += kStateSize;
    if (Sym(p) == Symbol) break;
    low += Freq(p);
    if (i == 1) {
      // Escape: every symbol of this context is masked from now on.
      FHiBitsFlag = FHB2Flag[Sym(FFoundState)];
      // The escape takes what lies between the sum of the frequencies and SummFreq. FFoundState
      // set to 0 below tells EncodeBuffer to try a shorter context.
      Coder.Encode(low, scale, scale);
      FNumMasked = NumStats(FMinContext);
      const uint32_t stats = Stats(FMinContext);
      for (uint32_t s = stats; s <= p; s += kStateSize) Mask(Sym(s));
      FFoundState = 0;
      return;
    }
  }
  Coder.Encode(low, low + Freq(p), scale);
  Update1(p);
}

void TQVTPPMModel::EncodeSymbol2(int Symbol, TQVTPPMRangeEncoder& Coder) {
  uint32_t i = NumStats(FMinContext) - FNumMasked;
  uint32_t escFreq;
  TSEE* see = MakeEscFreq(i, escFreq);
  // Starts one state before the list, since the inner loop steps before it looks.
  uint32_t p = Stats(FMinContext) - kStateSize;
  uint32_t high = 0;
  do {
    do {
      p += kStateSize;
    } while (FCharMask[Sym(p)] == FEscCount);
    high += Freq(p);
    if (Sym(p) == Symbol) {
      const uint32_t low = high - Freq(p);
      // The scale needs all unmasked frequencies, so the scan goes on past the found symbol
      // without masking the remaining ones.
      uint32_t total = high;
      for (uint32_t q = p; --i != 0;) {
        do {
          q += kStateSize;
        } while (FCharMask[Sym(q)] == FEscCount);
        total += Freq(q);
      }
      Coder.Encode(low, high, total + escFreq);
      see->Update();
      Update2(p);
      return;
    }
    // Symbols passed over are marked at once, so on an escape the whole context is masked already.
    // If the symbol is found later, Update2 cancels the marks.
    Mask(Sym(p));
  } while (--i != 0);
  const uint32_t total = high + escFreq;
  Coder.Encode(high, total, total);
  // An escape raises the estimate by the whole total, making escapes in similar contexts more
  // likely. A found symbol only calls Update.
  see->Summ = static_cast<uint16_t>(see->Summ + total);
  FNumMasked = NumStats(FMinContext);
}

// The root's first pass: the symbol's low count is the sum of the runs
// before its own plus the states before it in its run.
void TQVTPPMModel::EncodeRootSymbol1(int Symbol, TQVTPPMRangeEncoder& Coder) {
  assert(RootSummaryHolds());
  const uint32_t scale = SummFreq(FMinContext);
  const uint32_t stats = Stats(FMinContext);
  // The first state has its own success rule and run length handling, so it goes through the
  // ordinary path.
  if (Symbol >= 0 && FRootPosition[Symbol] == 0) {
    EncodeSymbol1(Symbol, Coder);
    return;
  }
  FPrevSuccess = 0;
  if (Symbol < 0) {
    // The end marker. Nothing is coded after it: the root's symbols are
    // not masked.
    FHiBitsFlag = FHB2Flag[Sym(FFoundState)];
    Coder.Encode(FRootTotal, scale, scale);
    FNumMasked = 256;
    FFoundState = 0;
    return;
  }
  const uint32_t i = FRootPosition[Symbol];
  uint32_t low = 0;
  // If kRootRun were 16, position 37 would add runs 0 and 1 and then the states 32 to 36.
  for (uint32_t r = 0; r < i / kRootRun; ++r) low += FRootRunSum[r];
  for (uint32_t s = stats + (i - i % kRootRun) * kStateSize; s < stats + i * kStateSize;
       s += kStateSize)
    low += Freq(s);
  const uint32_t p = stats + i * kStateSize;
  Coder.Encode(low, low + Freq(p), scale);
  Update1(p);
}

void TQVTPPMModel::EncodeRootSymbol2(int Symbol, TQVTPPMRangeEncoder& Coder) {
  assert(RootSummaryHolds());
  uint32_t escFreq;
  TSEE* see = MakeEscFreq(256 - FNumMasked, escFreq);
  uint32_t masked[2][kRootRuns];
  const uint32_t total = FRootTotal - MaskedRootFreqs(masked);
  if (Symbol < 0) {
    // The end marker. Nothing is coded after it: the root's symbols are
    // not masked.
    Coder.Encode(total, total + escFreq, total + escFreq);
    see->Summ = static_cast<uint16_t>(see->Summ + total + escFreq);
    FNumMasked = 256;
    return;
  }
  const uint32_t stats = Stats(FMinContext);
  const uint32_t i = FRootPosition[Symbol];
  uint32_t low = 0;
  // Masked frequencies are taken out of whole runs here, while the loop over the symbol's own run
  // tests each state.
  for (uint32_t r = 0; r < i / kRootRun; ++r) low += FRootRunSum[r] - masked[0][r] - masked[1][r];
  for (uint32_t s = stats + (i - i % kRootRun) * kStateSize; s < stats + i * kStateSize;
       s += kStateSize)
    if (FCharMask[Sym(s)] != FEscCount) low += Freq(s);
  const uint32_t p = stats + i * kStateSize;
  Coder.Encode(low, low + Freq(p), total + escFreq);
  see->Update();
  Update2(p);
}

bool TQVTPPMModel::EncodeBuffer(const uint8_t* In, size_t Size, TQVTPPMRangeEncoder& Coder) {
  for (size_t pos = 0;; ++pos) {
    // The end marker -1 equals no byte, so it escapes from every context down to the root.
    const int symbol = pos < Size ? In[pos] : -1;
    FMaskedCount = 0;
    if (NumStats(FMinContext) == 1)
      EncodeBinSymbol(symbol, Coder);
    else if (AtFullRoot())
      EncodeRootSymbol1(symbol, Coder);
    else
      EncodeSymbol1(symbol, Coder);
    while (FFoundState == 0) {
      Coder.Normalize();
      // Contexts with as many symbols as are masked offer nothing new and are passed over.
      // FOrderFall still counts each of them, so it keeps matching the depth.
      do {
        ++FOrderFall;
        FMinContext = Suffix(FMinContext);
        if (FMinContext == 0) {
          // Only the end marker escapes from the root.
          Coder.Flush();
          return symbol < 0 && !Coder.Failed() && !FBroken;
        }
      } while (NumStats(FMinContext) == FNumMasked);
      // The root's shortcut subtracts the symbols listed in FMasked, so it is valid only when that
      // list covers every masked symbol.
      if (AtFullRoot() && FMaskedCount == FNumMasked)
        EncodeRootSymbol2(symbol, Coder);
      else
        EncodeSymbol2(symbol, Coder);
    }
    if (symbol < 0 || !NextContext()) return false;
    Coder.Normalize();
    if (Coder.Failed()) return false;
  }
}

// --- decoding -------------------------------------------------------------

void TQVTPPMModel::DecodeBinSymbol(TQVTPPMRangeDecoder& Coder) {
  const uint32_t rs = OneState(FMinContext);
  FHiBitsFlag = FHB2Flag[Sym(FFoundState)];
  uint16_t& bs = BinProbability(rs);
  if (Coder.CountShiftBelow(bs, kTotalBits)) {
    // Must use the value that the encoder coded with, so the cell is adapted only afterwards.
    Coder.Remove(0, bs);
    bs = static_cast<uint16_t>(bs + kInterval - BinMean(bs));
    FFoundState = rs;
    Freq(rs) = static_cast<uint8_t>(Freq(rs) + (Freq(rs) < 128));
    FPrevSuccess = 1;
    ++FRunLength;
  } else {
    Coder.Remove(bs, kBinScale);
    bs = static_cast<uint16_t>(bs - BinMean(bs));
    FInitEsc = kExpEscape[(bs >> 10) & 0xF];
    FNumMasked = 1;
    Mask(Sym(rs));
    FPrevSuccess = 0;
    FFoundState = 0;
  }
}

void TQVTPPMModel::DecodeSymbol1(TQVTPPMRangeDecoder& Coder) {
  const uint32_t scale = SummFreq(FMinContext);
  uint32_t p = Stats(FMinContext);
  const uint32_t count = Coder.GetCount(scale);
  uint32_t high = Freq(p);
  if (count < high) {
    Coder.Remove(0, high);
    FPrevSuccess = 2 * high > scale;
    FRunLength += FPrevSuccess;
    FFoundState = p;
    Freq(p) = static_cast<uint8_t>(high + 4);
    SetSummFreq(FMinContext, scale + 4);
    if (FMinContext == FRoot) RootFreqAdded(p, 4);
    if (high + 4 > kMaxFreq) Rescale();
    return;
  }
  FPrevSuccess = 0;
  for (uint32_t i = NumStats(FMinContext) - 1;; --i) {
    p += kStateSize;
    high += Freq(p);
    // The symbol is the first whose cumulative frequency exceeds the count. If none does, the
    // count lies in the escape's share.
    if (high > count) break;
    if (i == 1) {
      FHiBitsFlag = FHB2Flag[Sym(FFoundState)];
      Coder.Remove(high, scale);
      FNumMasked = NumStats(FMinContext);
      const uint32_t stats = Stats(FMinContext);
      for (uint32_t s = stats; s <= p; s += kStateSize) Mask(Sym(s));
      FFoundState = 0;
      return;
    }
  }
  Coder.Remove(high - Freq(p), high);
  Update1(p);
}

void TQVTPPMModel::DecodeSymbol2(TQVTPPMRangeDecoder& Coder) {
  const uint32_t unmasked = NumStats(FMinContext) - FNumMasked;
  uint32_t escFreq;
  TSEE* see = MakeEscFreq(unmasked, escFreq);
  // The scale must be known before the count can be read, so the unmasked states are collected
  // first. They are marked only if the count turns out to be an escape.
  uint32_t candidates[256];
  uint32_t p = Stats(FMinContext) - kStateSize;
  uint32_t total = 0;
  for (uint32_t n = 0; n < unmasked; ++n) {
    do {
      p += kStateSize;
    } while (FCharMask[Sym(p)] == FEscCount);
    total += Freq(p);
    candidates[n] = p;
  }
  const uint32_t count = Coder.GetCount(total + escFreq);
  if (count < total) {
    uint32_t high = 0;
    uint32_t n = 0;
    for (;; ++n) {
      high += Freq(candidates[n]);
      if (high > count) break;
    }
    p = candidates[n];
    Coder.Remove(high - Freq(p), high);
    see->Update();
    Update2(p);
    return;
  }
  Coder.Remove(total, total + escFreq);
  for (uint32_t n = 0; n < unmasked; ++n) Mask(Sym(candidates[n]));
  see->Summ = static_cast<uint16_t>(see->Summ + total + escFreq);
  FNumMasked = NumStats(FMinContext);
}

// The root's first pass: the runs are summed until the one holding the
// count, then its states.
void TQVTPPMModel::DecodeRootSymbol1(TQVTPPMRangeDecoder& Coder) {
  assert(RootSummaryHolds());
  const uint32_t scale = SummFreq(FMinContext);
  const uint32_t stats = Stats(FMinContext);
  const uint32_t count = Coder.GetCount(scale);
  const uint32_t first = Freq(stats);
  if (count < first) {
    Coder.Remove(0, first);
    FPrevSuccess = 2 * first > scale;
    FRunLength += FPrevSuccess;
    FFoundState = stats;
    Freq(stats) = static_cast<uint8_t>(first + 4);
    SetSummFreq(FMinContext, scale + 4);
    RootFreqAdded(stats, 4);
    if (first + 4 > kMaxFreq) Rescale();
    return;
  }
  FPrevSuccess = 0;
  uint32_t high = 0;
  uint32_t r = 0;
  while (r < kRootRuns && high + FRootRunSum[r] <= count) high += FRootRunSum[r++];
  // No run holds the count, so high now equals FRootTotal, the lower end the encoder used for the
  // escape.
  if (r == kRootRuns) {
    // The end marker. Nothing is coded after it: the root's symbols are
    // not masked.
    FHiBitsFlag = FHB2Flag[Sym(FFoundState)];
    Coder.Remove(high, scale);
    FNumMasked = 256;
    FFoundState = 0;
    return;
  }
  uint32_t p = stats + r * kRootRun * kStateSize;
  for (;; p += kStateSize) {
    high += Freq(p);
    if (high > count) break;
  }
  Coder.Remove(high - Freq(p), high);
  Update1(p);
}

void TQVTPPMModel::DecodeRootSymbol2(TQVTPPMRangeDecoder& Coder) {
  assert(RootSummaryHolds());
  uint32_t escFreq;
  TSEE* see = MakeEscFreq(256 - FNumMasked, escFreq);
  uint32_t masked[2][kRootRuns];
  const uint32_t total = FRootTotal - MaskedRootFreqs(masked);
  const uint32_t count = Coder.GetCount(total + escFreq);
  if (count < total) {
    uint32_t high = 0;
    uint32_t r = 0;
    // Ends within the table because count is below total, which is the sum of all runs less their
    // masked frequencies.
    for (;; ++r) {
      const uint32_t run = FRootRunSum[r] - masked[0][r] - masked[1][r];
      if (high + run > count) break;
      high += run;
    }
    uint32_t p = Stats(FMinContext) + r * kRootRun * kStateSize;
    for (;; p += kStateSize) {
      if (FCharMask[Sym(p)] == FEscCount) continue;
      high += Freq(p);
      if (high > count) break;
    }
    Coder.Remove(high - Freq(p), high);
    see->Update();
    Update2(p);
    return;
  }
  // The end marker (see EncodeRootSymbol1).
  Coder.Remove(total, total + escFreq);
  see->Summ = static_cast<uint16_t>(see->Summ + total + escFreq);
  FNumMasked = 256;
}

TQVTPPMModel::TDecodeResult TQVTPPMModel::DecodeBuffer(TQVTPPMRangeDecoder& Coder,
                                                       std::vector<uint8_t>& Out, size_t MaxOut) {
  for (;;) {
    FMaskedCount = 0;
    if (NumStats(FMinContext) == 1)
      DecodeBinSymbol(Coder);
    else if (AtFullRoot())
      DecodeRootSymbol1(Coder);
    else
      DecodeSymbol1(Coder);
    while (FFoundState == 0) {
      Coder.Normalize();
      do {
        ++FOrderFall;
        FMinContext = Suffix(FMinContext);
        // Only the end marker escapes from the root, so this is the regular end of the data.
        if (FMinContext == 0) return TDecodeResult::drEnd;
      } while (NumStats(FMinContext) == FNumMasked);
      if (AtFullRoot() && FMaskedCount == FNumMasked)
        DecodeRootSymbol2(Coder);
      else
        DecodeSymbol2(Coder);
    }
    // Checked only once a further symbol is decoded, so data of exactly MaxOut bytes still reaches
    // its end marker.
    if (Out.size() >= MaxOut) return TDecodeResult::drOutputFull;
    // The byte must be read before NextContext, which may restart the model and point FFoundState
    // elsewhere.
    Out.push_back(Sym(FFoundState));
    if (!NextContext()) return TDecodeResult::drDamaged;
    Coder.Normalize();
    if (Coder.Failed() || Coder.Overrun()) return TDecodeResult::drDamaged;
  }
}

}  // namespace qvt
