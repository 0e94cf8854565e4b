/*
 * Keeps a handle's held ranges in a map sorted by start. Add admits a range only after Overlaps
 * has cleared it, and that disjointness is in turn what lets Overlaps look at a single neighbour.
 * Remove matches whole entries and does not split or merge them.
 */
#include "platform/os/byte_range_table.h"

#include <iterator>
#include <limits>

namespace qvt {

bool TQVTByteRangeTable::IsValidRange(int64_t Offset, int64_t Length) {
  // Subtracting from the maximum avoids computing Offset + Length, which could overflow; Length is
  // known to be positive by then.
  return Offset >= 0 && Length > 0 && Offset <= std::numeric_limits<int64_t>::max() - Length;
}

bool TQVTByteRangeTable::Overlaps(int64_t Offset, int64_t Length) const {
  const int64_t end = Offset + Length;
  // The first range starting at or after end cannot overlap, nor can any
  // after it; only the range just before that one can.
  auto next = FRanges.lower_bound(end);
  if (next == FRanges.begin()) return false;
  auto prev = std::prev(next);
  // With [10, 20) held, a query at 19 finds 20 > 19 and overlaps; one at 20 does not.
  return prev->first + prev->second > Offset;
}

bool TQVTByteRangeTable::Contains(int64_t Offset, int64_t Length) const {
  auto it = FRanges.find(Offset);
  return it != FRanges.end() && it->second == Length;
}

bool TQVTByteRangeTable::Add(int64_t Offset, int64_t Length) {
  if (!IsValidRange(Offset, Length) || Overlaps(Offset, Length)) return false;
  FRanges.emplace(Offset, Length);
  return true;
}

bool TQVTByteRangeTable::Remove(int64_t Offset, int64_t Length) {
  auto it = FRanges.find(Offset);
  if (it == FRanges.end() || it->second != Length) return false;
  FRanges.erase(it);
  return true;
}

std::vector<TQVTByteRange> TQVTByteRangeTable::Ranges() const {
  std::vector<TQVTByteRange> result;
  result.reserve(FRanges.size());
  for (const auto& [offset, length] : FRanges) result.push_back({offset, length});
  return result;
}

}  // namespace qvt
