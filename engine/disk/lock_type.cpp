/*
 * Answers both lock questions from one constant matrix: compatibility is a single lookup, while
 * strength compares two of its rows, so changing an entry can change both answers.
 */
#include "engine/disk/lock_type.h"

namespace qvt {
namespace {

// Row: held; column: requested (ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX).
constexpr bool kCompatible[kLockTypeCount][kLockTypeCount] = {
    {true, true, true, true, true, true, false},        // ltIS
    {true, true, true, true, false, true, false},       // ltS
    {true, true, true, false, true, true, false},       // ltSIRW
    {true, true, false, false, false, true, false},     // ltXIRW
    {true, false, true, false, false, true, false},     // ltRW
    {true, true, true, true, true, true, false},        // ltU
    {false, false, false, false, false, false, false},  // ltX
};

// A uint8_t enum can carry a value past ltX, which would index beyond the tables.
constexpr bool Valid(TQVTLockType LockType) { return LockType < kLockTypeCount; }

}  // namespace

bool IsLockCompatible(TQVTLockType Held, TQVTLockType Requested) {
  return Valid(Held) && Valid(Requested) && kCompatible[Held][Requested];
}

bool IsLockAtLeastAsStrong(TQVTLockType A, TQVTLockType B) {
  if (!Valid(A) || !Valid(B)) return false;
  // Row A must lie within row B. ltRW covers ltS this way, but not the reverse: a requested ltS is
  // compatible with ltS and not with ltRW.
  for (int t = 0; t < kLockTypeCount; ++t)
    if (kCompatible[A][t] && !kCompatible[B][t]) return false;
  return true;
}

const char* LockTypeName(TQVTLockType LockType) {
  static constexpr const char* kNames[kLockTypeCount] = {"ltIS", "ltS", "ltSIRW", "ltXIRW",
                                                         "ltRW", "ltU", "ltX"};
  return Valid(LockType) ? kNames[LockType] : "lt?";
}

}  // namespace qvt
