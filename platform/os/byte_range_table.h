// The byte ranges one file handle holds locked.
//
// The system's locks on open file descriptions let a handle lock a range it
// already holds (the ranges merge) and let it unlock any range, held or not.
// The engine needs stricter rules: a held range cannot be locked again, even
// through the same handle, and an unlock must name exactly a range that was
// locked. Each handle keeps this table of what it holds to enforce them.
//
// Ranges are half-open [Offset, Offset + Length) with Offset >= 0 and
// Length > 0; held ranges never overlap. The table has no lock of its own:
// its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace qvt {

struct TQVTByteRange {
  int64_t Offset = 0;
  int64_t Length = 0;

  bool operator==(const TQVTByteRange&) const = default;
};

class TQVTByteRangeTable {
 public:
  // True when Offset >= 0, Length > 0 and the end does not overflow.
  static bool IsValidRange(int64_t Offset, int64_t Length);

  // True when any held range shares a byte with [Offset, Offset + Length).
  // REQUIRES: IsValidRange(Offset, Length).
  bool Overlaps(int64_t Offset, int64_t Length) const;
  // True when exactly this range is held.
  bool Contains(int64_t Offset, int64_t Length) const;
  // Records the range; false (and nothing recorded) when it is not valid or
  // overlaps a held range.
  bool Add(int64_t Offset, int64_t Length);
  // Forgets exactly this range; false when it is not held as it stands.
  bool Remove(int64_t Offset, int64_t Length);

  // The held ranges in ascending order.
  std::vector<TQVTByteRange> Ranges() const;
  bool Empty() const { return FRanges.empty(); }
  size_t Count() const { return FRanges.size(); }
  void Clear() { FRanges.clear(); }

 private:
  // Offset -> Length of each held range.
  std::map<int64_t, int64_t> FRanges;
};

}  // namespace qvt
