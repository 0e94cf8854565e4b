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

#include <cstdint>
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
  // Whether stored keys may be cut (FullKeySize differs from ShortKeySize).
  bool KeysMayBeCut() const { return FShortKeySize != FFullKeySize; }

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
