// The description of the keys of one B-tree.
//
// A B-tree stores fixed-size entries: a key of ShortKeySize bytes and a
// reference. The tree never looks inside a key; every ordering decision goes
// through the key ref of the tree: CompareShortKeys orders two stored keys,
// and CompareReferences orders the references of entries whose keys are
// equal, so that the tree is ordered by (key, reference).
//
// A key may be cut: the stored (short) key then holds only a prefix of the
// complete (full) key, FullKeySize > ShortKeySize, and only a comparison that
// may use full keys (MayUseFullKeys) can tell two such keys apart. Inner
// nodes never ask for full keys; leaves do.
//
// Leaf references are ReferenceSize bytes (6 for a TQVTPageItemID); inner
// node references are always 4-byte child page numbers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/types/field_types.h"

namespace qvt {

// One column of a key.
struct TQVTKeyPart {
  // Where the part starts in a short key.
  int32_t OffsetInShortKeyBuffer = 0;
  // Where it starts in a full key.
  int32_t OffsetInFullKeyBuffer = 0;
  // The field's memory offset in a record buffer.
  int32_t OffsetInRecordBuffer = 0;
  // The field's number, used to read its null flag.
  int32_t FieldNo = 0;
  // Bytes of the part in a short key.
  int32_t ShortSize = 0;
  // Bytes of the part in a full key.
  int32_t FullSize = 0;
  // 2 when the short key holds a cut value, else 0.
  int32_t AddedSize = 0;
  // Storage type of the field.
  TQVTBaseFieldType DataType = bftUnknown;
  // The column sorts descending.
  bool Descending = false;
  // Text compares ignoring case.
  bool CaseInsensitive = false;
};

// How a leading key part of a fixed-size type is read for the comparison
// that needs no virtual call (TQVTBTreeKeyRef::CompareFixedKeys).
enum TQVTFixedPartKind : uint8_t {
  fpkInt8,
  fpkInt16,
  fpkInt32,
  fpkInt64,
  fpkUInt8,
  fpkUInt16,
  fpkUInt32,
};

struct TQVTFixedKeyPart {
  // Where the part starts in a short key.
  int32_t Offset = 0;
  TQVTFixedPartKind Kind = fpkInt32;
  // The part begins with a null-flag byte (record keys); nulls first.
  bool HasNullFlag = false;
  bool Descending = false;
};

// A negative key part count.
inline constexpr int32_t kQVTErrKeyPartCount = 10620;

class TQVTBTreeKeyRef {
 public:
  TQVTBTreeKeyRef() = default;
  virtual ~TQVTBTreeKeyRef() = default;
  TQVTBTreeKeyRef(const TQVTBTreeKeyRef&) = delete;
  TQVTBTreeKeyRef& operator=(const TQVTBTreeKeyRef&) = delete;

  // --- virtual operations, in slot order ----------------------------------
  // Slot 0: the writer of PartCount; resizes Parts (new parts are zeroed).
  // A negative Value raises 10620 "Invalid key part count = %d".
  virtual void SetPartCount(int32_t Value);
  // Slot 1: negative, 0 or positive as KeyBuffer1 sorts before, with or after
  // KeyBuffer2. Reference1 and Reference2 (either may be nil) identify the
  // entries the keys belong to, for a comparison that must read full keys.
  virtual int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                   bool MayUseFullKeys, int32_t SessionID,
                                   const uint8_t* Reference1, const uint8_t* Reference2) = 0;
  // Slot 2: the same over two full keys.
  virtual int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) = 0;

  // --- non-virtual operations ------------------------------------------------
  // Key buffers of ShortKeySize or FullKeySize bytes (zeroed) from the engine
  // memory manager; FreeAndNilKeyBuffer returns one and clears the pointer.
  uint8_t* AllocShortKeyBuffer() const;
  uint8_t* AllocFullKeyBuffer() const;
  static void FreeAndNilKeyBuffer(uint8_t*& Buffer);

  // Orders two references of Size bytes. Size 6: TQVTPageItemID values, by
  // PageNo (signed) and then PageItemNo (unsigned). Any other size: byte by
  // byte as unsigned bytes. Answers -1, 0 or 1.
  static int32_t CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2,
                                   int32_t Size);

  // --- properties -----------------------------------------------------------
  int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }
  int32_t ShortKeySize() const { return FShortKeySize; }
  int32_t FullKeySize() const { return FFullKeySize; }
  uint16_t ReferenceSize() const { return FReferenceSize; }
  void SetReferenceSize(uint16_t Value) { FReferenceSize = Value; }
  bool KeyIsReference() const { return FKeyIsReference; }
  void SetKeyIsReference(bool Value) { FKeyIsReference = Value; }
  int32_t CompareFieldCount() const { return FCompareFieldCount; }
  void SetCompareFieldCount(int32_t Value) { FCompareFieldCount = Value; }
  // Whether stored keys may be cut: FullKeySize differs from ShortKeySize, or
  // a part is cut although the spare bytes of its short form make both sizes
  // equal (a cut of one character and the terminator).
  bool KeysMayBeCut() const { return FHasCutParts || FShortKeySize != FFullKeySize; }

  // Whether the parts now compared (CompareFieldCount) are all of fixed-size
  // types kept whole, so that CompareFixedKeys gives CompareShortKeys' answer.
  bool HasFixedCompare() const { return FHasFixedPlan && FCompareFieldCount <= FFixedPrefix; }
  // The order of two short keys by their fixed-size parts, with no virtual
  // call. REQUIRES: HasFixedCompare().
  int32_t CompareFixedKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) const {
    for (int32_t i = 0; i < FCompareFieldCount; ++i) {
      const TQVTFixedKeyPart& part = FFixedParts[static_cast<size_t>(i)];
      const uint8_t* a = KeyBuffer1 + part.Offset;
      const uint8_t* b = KeyBuffer2 + part.Offset;
      int32_t r;
      if (part.HasNullFlag && (a[0] != 0 || b[0] != 0)) {
        r = a[0] != 0 && b[0] != 0 ? 0 : (a[0] != 0 ? -1 : 1);
      } else {
        if (part.HasNullFlag) ++a, ++b;
        r = CompareFixedValues(part.Kind, a, b);
      }
      if (r != 0) return part.Descending ? -r : r;
    }
    return 0;
  }

  // The one part CompareFixedKeys reads when it reads exactly one (an index
  // on one integer column), so that a page search can decode the search key
  // once; nil otherwise.
  const TQVTFixedKeyPart* SingleFixedPart() const {
    return HasFixedCompare() && FCompareFieldCount == 1 ? &FFixedParts[0] : nullptr;
  }
  // A little-endian value of type T at p, as CompareFixedKeys reads it.
  template <typename T>
  static T LoadFixed(const uint8_t* p) {
    return Load<T>(p);
  }

  // The key a tree operation compares with the stored keys it passes
  // (nil between operations; see TQVTSearchKeyScope). Its bytes stay as they
  // are while it is set, so a key ref may study it once per operation:
  // SearchKeyStamp changes whenever the search key is set.
  const uint8_t* SearchKey() const { return FSearchKey; }
  uint64_t SearchKeyStamp() const { return FSearchKeyStamp; }
  void SetSearchKey(const uint8_t* Key) {
    FSearchKey = Key;
    ++FSearchKeyStamp;
  }

  // One per key column.
  std::vector<TQVTKeyPart> Parts;

 protected:
  // Bytes of the key as stored in pages.
  int32_t FShortKeySize = 0;
  // Bytes of the complete key.
  int32_t FFullKeySize = 0;
  // Bytes of a leaf reference.
  uint16_t FReferenceSize = 0;
  // Set false; not consulted.
  bool FKeyIsReference = false;
  // Leading key parts that take part in comparisons.
  int32_t FCompareFieldCount = 0;
  // The leading parts of fixed-size types kept whole, as CompareFixedKeys
  // reads them; set by the derived key refs when they build their layout.
  std::vector<TQVTFixedKeyPart> FFixedParts;
  int32_t FFixedPrefix = 0;
  // The derived key ref's CompareShortKeys agrees with CompareFixedKeys over
  // the first FFixedPrefix parts.
  bool FHasFixedPlan = false;
  // Some part keeps a cut value (AddedSize 2).
  bool FHasCutParts = false;
  const uint8_t* FSearchKey = nullptr;
  uint64_t FSearchKeyStamp = 0;

 private:
  template <typename T>
  static int32_t Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  static int32_t CompareFixedValues(TQVTFixedPartKind Kind, const uint8_t* a, const uint8_t* b) {
    switch (Kind) {
      case fpkInt8:
        return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
      case fpkInt16:
        return Order(Load<int16_t>(a), Load<int16_t>(b));
      case fpkInt32:
        return Order(Load<int32_t>(a), Load<int32_t>(b));
      case fpkInt64:
        return Order(Load<int64_t>(a), Load<int64_t>(b));
      case fpkUInt8:
        return Order(a[0], b[0]);
      case fpkUInt16:
        return Order(Load<uint16_t>(a), Load<uint16_t>(b));
      default:
        return Order(Load<uint32_t>(a), Load<uint32_t>(b));
    }
  }
  // A little-endian value of type T at p.
  template <typename T>
  static T Load(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
      T v;
      std::memcpy(&v, p, sizeof(T));  // one load instead of a byte loop
      return v;
    }
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return static_cast<T>(v);
  }
};

// Makes Key the search key of KeyRef for the scope's lifetime, then puts
// back the one set before.
class TQVTSearchKeyScope {
 public:
  TQVTSearchKeyScope(TQVTBTreeKeyRef& KeyRef, const uint8_t* Key)
      : FKeyRef(KeyRef), FSaved(KeyRef.SearchKey()) {
    KeyRef.SetSearchKey(Key);
  }
  ~TQVTSearchKeyScope() { FKeyRef.SetSearchKey(FSaved); }
  TQVTSearchKeyScope(const TQVTSearchKeyScope&) = delete;
  TQVTSearchKeyScope& operator=(const TQVTSearchKeyScope&) = delete;

 private:
  TQVTBTreeKeyRef& FKeyRef;
  const uint8_t* FSaved;
};

// A key buffer from the engine memory manager, freed when it goes out of
// scope. Always at least one byte, zeroed.
class TQVTKeyBuffer {
 public:
  explicit TQVTKeyBuffer(int32_t Size);
  ~TQVTKeyBuffer();
  TQVTKeyBuffer(const TQVTKeyBuffer&) = delete;
  TQVTKeyBuffer& operator=(const TQVTKeyBuffer&) = delete;

  uint8_t* Data() const { return FBuffer; }
  int32_t Size() const { return FSize; }

 private:
  uint8_t* FBuffer;
  int32_t FSize;
};

}  // namespace qvt
