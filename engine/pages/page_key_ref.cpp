/*
 * Describes a page number to the B-tree code as a single ascending 32-bit key part, and supplies
 * its comparison and stored form.
 */
#include "engine/pages/page_key_ref.h"

#include "engine/core/coding.h"

namespace qvt {

TQVTPageKeyRef::TQVTPageKeyRef() {
  SetPartCount(1);
  TQVTKeyPart& part = Parts[0];
  part.OffsetInShortKeyBuffer = 0;
  part.OffsetInFullKeyBuffer = 0;
  part.ShortSize = kKeySize;
  part.FullSize = kKeySize;
  part.AddedSize = 0;
  part.DataType = bftSignedInt32;
  part.Descending = false;
  FShortKeySize = kKeySize;
  FFullKeySize = kKeySize;
  FReferenceSize = kReferenceSize;
  FKeyIsReference = false;
  FCompareFieldCount = 1;
  FFixedParts = {TQVTFixedKeyPart{0, fpkInt32, false, false}};
  FFixedPrefix = 1;
  FHasFixedPlan = true;
}

// Short and full keys are the same 4 bytes, so the session, the references and the full-key flag
// have no influence on the result.
int32_t TQVTPageKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                         bool MayUseFullKeys, int32_t SessionID,
                                         const uint8_t* Reference1, const uint8_t* Reference2) {
  return CompareFullKeys(KeyBuffer1, KeyBuffer2);
}

int32_t TQVTPageKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  // Keys are decoded first because little-endian bytes do not sort numerically: 256 is stored as
  // 00 01 00 00, bytewise before 1.
  const int32_t a = DecodeKey(KeyBuffer1);
  const int32_t b = DecodeKey(KeyBuffer2);
  // Comparing avoids the overflow that a subtraction could cause.
  if (a < b) return -1;
  return a == b ? 0 : 1;
}

void TQVTPageKeyRef::EncodeKey(uint8_t* Key, int32_t PageNo) { EncodeInt32(Key, PageNo); }

int32_t TQVTPageKeyRef::DecodeKey(const uint8_t* Key) { return DecodeInt32(Key); }

}  // namespace qvt
