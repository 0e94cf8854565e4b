// The keys of the page indexes: one signed 32-bit page number.
//
// A page index lists pages of a table by page number (ascending) with a
// 16-bit amount as the leaf reference. The key is the page number stored
// little-endian in 4 bytes; both comparisons look at those 4 bytes only.
#pragma once

#include <cstdint>

#include "engine/pages/btree_key_ref.h"

namespace qvt {

class TQVTPageKeyRef : public TQVTBTreeKeyRef {
 public:
  static constexpr int32_t kKeySize = 4;
  static constexpr uint16_t kReferenceSize = 2;

  // One ascending bftSignedInt32 part at offset 0 of 4 bytes; key sizes 4,
  // ReferenceSize 2, KeyIsReference false.
  TQVTPageKeyRef();

  int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                           bool MayUseFullKeys, int32_t SessionID, const uint8_t* Reference1,
                           const uint8_t* Reference2) override;
  int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;

  // The stored form of a page number key.
  static void EncodeKey(uint8_t* Key, int32_t PageNo);
  static int32_t DecodeKey(const uint8_t* Key);
};

}  // namespace qvt
