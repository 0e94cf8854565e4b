// How a record becomes an index key, and how index keys are ordered.
//
// TQVTRecordKeyRef describes the keys of one record index: it is built from
// the index definition and the table's field definitions (Assign), makes keys
// from record buffers, and orders two keys for the B-tree.
//
// Key layout. A key is the concatenation of one part per index column, in
// column order. Each part is a null-flag byte (1 null, 0 a value) followed by
// the value bytes, which stay zero for a null value:
//   - full key part: 1 + the field's MemoryDataSize bytes, the whole
//     in-memory value;
//   - short key part (what B-tree pages store): the same, except for a text
//     or bytes column whose MaxIndexedSize is below the field's
//     MemoryDataSize: then 1 + MaxIndexedSize + 2 bytes, the first
//     MaxIndexedSize bytes of the value followed by two zero spare bytes
//     (AddedSize 2), which end a cut text value.
// Text values are copied up to their terminator and the rest of their area
// stays zero, so equal values always give equal key bytes. MaxIndexedSize
// does not apply to other types: numbers, dates and the like are always kept
// whole.
//
// Order. Parts are compared in order, each by CompareValuesOrder on its value
// bytes (nulls first, text by the engine collation, case-insensitively when
// the column says so, numbers and dates by value); a descending column
// negates its result; the first non-zero part decides. Only the first
// CompareFieldCount parts take part. Two short keys whose cut parts agree
// over the stored bytes are told apart, when the caller allows it, by full
// keys built from the records themselves: a cut part counts as exactly equal
// only when both values ended inside the stored bytes (a terminator lies
// there) or a partial comparison looks at no more characters than are
// stored; otherwise the records are read from the table's record manager.
//
// Scratch state. CompareFieldCount, the partial-compare lengths and
// LRecordBuffer (the record buffer the last short key was made from, used to
// rebuild that key's full form) belong to one operation of one index; the
// record index restores them when the operation ends (ResetCompareState).
//
// All of it runs under the lock of the database object that owns the table.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pages/btree_key_ref.h"

namespace qvt {

class TQVTCollator;
class TQVTIndexDef;
class TQVTIndexTable;

// Errors of misuse of the key layout (internal consistency).
// A full key was needed for a key that has neither a record nor a buffer.
inline constexpr int32_t kQVTErrKeyWithoutRecord = 10640;
// A record reference of a size that is not a record identifier.
inline constexpr int32_t kQVTErrKeyReferenceSize = 10641;
// The key sizes leave the 32-bit range.
inline constexpr int32_t kQVTErrKeyTooLong = 10642;

class TQVTRecordKeyRef : public TQVTBTreeKeyRef {
 public:
  // No parts, both sizes 0, no table.
  TQVTRecordKeyRef() = default;

  // Slot 0: resizes the parts and the compare lengths, every length -1.
  void SetPartCount(int32_t Value) override;

  // Builds the layout for IndexDef over aTableData's field definitions;
  // CompareFieldCount := the column count. Raises 20044 "Pointer is nil"
  // without a table or field manager, 20043 "Cannot find index field '%s'"
  // for a column whose field does not exist, 20295 for a BLOB field, 20163
  // for a MaxIndexedSize that cuts a text or bytes value other than by whole
  // characters. A failure leaves the key ref as it was.
  void Assign(const TQVTIndexDef& IndexDef, TQVTIndexTable* aTableData);

  // Makes the short (full) key of the in-memory record RecordBuffer in
  // KeyBuffer, which must hold ShortKeySize (FullKeySize) bytes; the buffer
  // is zero-filled first. The short form remembers RecordBuffer as
  // LRecordBuffer.
  void MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
  void MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;

  // Slot 1. Reference1 and Reference2 are 6-byte record identifiers (either
  // may be nil); side 1's full key comes from the record of Reference1, else
  // from LRecordBuffer. A record that cannot be read raises 20170 "Cannot
  // retrieve record for index". Never writes into either key buffer.
  int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                           bool MayUseFullKeys, int32_t SessionID, const uint8_t* Reference1,
                           const uint8_t* Reference2) override;
  // Slot 2: the first CompareFieldCount parts of two full keys.
  int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;

  // With PartialCompare, every text part whose value in RecordBuffer is not
  // null compares only as many characters as that value has (so keys that
  // begin with the value compare equal to it); every other part, and every
  // part without PartialCompare, compares whole values.
  void SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare);

  // Back to the state between operations: all parts compared, whole values,
  // no LRecordBuffer.
  void ResetCompareState();

  // The fewest bytes a record buffer must hold for keys to be made from it.
  int32_t RecordBytesNeeded() const;

  const uint8_t* LastRecordBuffer() const { return LRecordBuffer; }
  TQVTIndexTable* TableData() const { return LTableData; }
  const std::vector<int32_t>& CompareLengths() const { return FCompareLengths; }
  // Records read from the record manager for full keys since creation.
  int64_t RecordReads() const { return FRecordReads; }

 private:
  // Compares part Part of two keys whose part bytes start at A and B; Size is
  // the number of value bytes after the flag byte.
  int32_t ComparePart(int32_t Part, const uint8_t* A, const uint8_t* B, int32_t Size) const;
  // Orders the cut part Part of two short keys (part bytes at A and B) from
  // the stored bytes alone: true, with Result (-1, 0, 1, Descending
  // applied), when they settle the order of every pair of values that begin
  // with them; false when only the full values can.
  bool CompareCutPart(int32_t Part, const uint8_t* A, const uint8_t* B, int32_t& Result) const;
  // Reads the record named by Reference and makes its full key in Key.
  void ReadFullKey(int32_t SessionID, const uint8_t* Reference, std::vector<uint8_t>& Key);

  // The order of the 8-bit text part Part of two keys whose value bytes A
  // and B are printable ASCII for NA and NB bytes (up to their terminators),
  // by the printable fast path of Collator: compared as whole values of
  // their bytes (Whole), else as cut parts. -1, 0 or 1, Descending applied,
  // or 2 when only the full values can tell.
  int32_t PrintableTextOrder(const TQVTCollator& Collator, int32_t Part, const uint8_t* A,
                             int32_t NA, const uint8_t* B, int32_t NB, bool Whole) const;
  // Learns of the search key (SearchKey) what every comparison with it
  // would look up again: the collator and its printable 8-bit texts.
  void StudySearchKey();

  // The record buffer the last short key was made from; not owned.
  const uint8_t* LRecordBuffer = nullptr;
  // The table whose records and fields the keys describe; not owned.
  TQVTIndexTable* LTableData = nullptr;
  // -1, or the characters a partial comparison looks at, one per part.
  std::vector<int32_t> FCompareLengths;
  // In-memory record size of the table when the layout was built.
  int32_t FRecordBufferSize = 0;
  // Scratch space of full-key comparisons.
  std::vector<uint8_t> FFullKey1;
  std::vector<uint8_t> FFullKey2;
  std::vector<uint8_t> FRecordScratch;
  int64_t FRecordReads = 0;
  // What StudySearchKey learnt, valid while SearchKeyStamp is FStudiedStamp:
  // the collator when it has a printable fast path (else nil) and, per part,
  // the bytes of the search key's printable 8-bit text (-1: the part is
  // another type, null, or not printable ASCII).
  uint64_t FStudiedStamp = 0;
  const TQVTCollator* FStudiedCollator = nullptr;
  std::vector<int32_t> FStudiedLengths;
};

}  // namespace qvt
