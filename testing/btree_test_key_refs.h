// Key descriptions for B-tree tests.
//
// TQVTTestBytesKeyRef: a fixed-size byte-string key compared as unsigned
// bytes, ascending or descending, never cut.
//
// TQVTTestCutKeyRef: keys whose stored (short) form is a prefix of the
// complete (full) one, as with text cut to an indexed size. Full keys live in
// Records by reference, the way records of a table do; CurrentFullKey stands
// for the record buffer a search key was made from. CompareShortKeys reads
// full keys only when it may and the second entry's reference is given, as
// the record key description does.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "engine/core/page_item_id.h"
#include "engine/pages/btree_key_ref.h"

namespace qvt::testing {

inline int32_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

class TQVTTestBytesKeyRef : public TQVTBTreeKeyRef {
 public:
  TQVTTestBytesKeyRef(int32_t KeySize, bool Descending, uint16_t ReferenceSize = 6) {
    SetPartCount(1);
    Parts[0].ShortSize = KeySize;
    Parts[0].FullSize = KeySize;
    Parts[0].DataType = bftBytes;
    Parts[0].Descending = Descending;
    FShortKeySize = KeySize;
    FFullKeySize = KeySize;
    FReferenceSize = ReferenceSize;
    FCompareFieldCount = 1;
  }

  int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool, int32_t,
                           const uint8_t*, const uint8_t*) override {
    return CompareFullKeys(KeyBuffer1, KeyBuffer2);
  }
  int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override {
    const int32_t c = Sign(std::memcmp(KeyBuffer1, KeyBuffer2, static_cast<size_t>(FShortKeySize)));
    return Parts[0].Descending ? -c : c;
  }
};

class TQVTTestCutKeyRef : public TQVTBTreeKeyRef {
 public:
  TQVTTestCutKeyRef(int32_t ShortSize, int32_t FullSize) {
    SetPartCount(1);
    Parts[0].ShortSize = ShortSize;
    Parts[0].FullSize = FullSize;
    Parts[0].AddedSize = 0;
    Parts[0].DataType = bftBytes;
    FShortKeySize = ShortSize;
    FFullKeySize = FullSize;
    FReferenceSize = TQVTPageItemID::kEncodedLength;
    FCompareFieldCount = 1;
  }

  int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                           bool MayUseFullKeys, int32_t, const uint8_t* Reference1,
                           const uint8_t* Reference2) override {
    const int32_t c = Sign(std::memcmp(KeyBuffer1, KeyBuffer2, static_cast<size_t>(FShortKeySize)));
    if (c != 0 || !MayUseFullKeys || Reference2 == nullptr) return c;
    ++FullKeyReads;
    const std::string& full1 = Reference1 != nullptr ? Record(Reference1) : CurrentFullKey;
    const std::string& full2 = Record(Reference2);
    return CompareFullKeys(reinterpret_cast<const uint8_t*>(full1.data()),
                           reinterpret_cast<const uint8_t*>(full2.data()));
  }
  int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override {
    return Sign(std::memcmp(KeyBuffer1, KeyBuffer2, static_cast<size_t>(FFullKeySize)));
  }

  const std::string& Record(const uint8_t* Reference) const {
    auto it = Records.find(TQVTPageItemID::DecodeFrom(Reference));
    if (it == Records.end()) throw std::logic_error("full key of an unknown record");
    return it->second;
  }

  // Full keys of the "records", by reference.
  std::map<TQVTPageItemID, std::string> Records;
  // The full form of the search key of the operation under way.
  std::string CurrentFullKey;
  int64_t FullKeyReads = 0;
};

}  // namespace qvt::testing
