// Identifier of a record or another page item.
//
// A disk record is named by its record page and slot; the memory and
// temporary engines put the record number in PageNo and 0 in PageItemNo. It is
// also the dataset's bookmark. Stored as 6 bytes: PageNo (signed 32-bit) then
// PageItemNo (unsigned 16-bit), little-endian. Ordered by PageNo, then
// PageItemNo.
#pragma once

#include <compare>
#include <cstdint>

#include "engine/core/coding.h"

namespace qvt {

struct TQVTPageItemID {
  static constexpr int kEncodedLength = 6;

  int32_t PageNo = -1;
  uint16_t PageItemNo = 0;

  constexpr TQVTPageItemID() = default;
  constexpr TQVTPageItemID(int32_t pageNo, uint16_t itemNo) : PageNo(pageNo), PageItemNo(itemNo) {}

  void EncodeTo(uint8_t* dst) const {
    EncodeInt32(dst, PageNo);
    EncodeFixed16(dst + 4, PageItemNo);
  }
  static TQVTPageItemID DecodeFrom(const uint8_t* src) {
    return TQVTPageItemID(DecodeInt32(src), DecodeFixed16(src + 4));
  }

  friend constexpr bool operator==(const TQVTPageItemID&, const TQVTPageItemID&) = default;
  friend constexpr std::strong_ordering operator<=>(const TQVTPageItemID& a,
                                                    const TQVTPageItemID& b) {
    if (auto c = a.PageNo <=> b.PageNo; c != 0) return c;
    return a.PageItemNo <=> b.PageItemNo;
  }
};

}  // namespace qvt
