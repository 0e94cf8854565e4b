#include "engine/index/record_key_ref.h"

#include <algorithm>
#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/page_item_id.h"
#include "engine/index/index_errors.h"
#include "engine/index/index_table.h"
#include "engine/index/record_manager.h"
#include "engine/meta/field_def.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/index_def.h"
#include "engine/meta/record_layout.h"
#include "engine/types/field_types.h"
#include "engine/types/text_value.h"
#include "engine/types/value_compare.h"
#include "engine/types/value_errors.h"
#include "platform/text/collation.h"
#include "platform/text/text_error.h"
#include "platform/text/utf.h"

namespace qvt {
namespace {

// Text and bytes values may be cut to MaxIndexedSize bytes in a short key.
bool IsCuttableType(TQVTBaseFieldType t) {
  return IsStringDataType(t) || t == bftBytes || t == bftVarBytes;
}

// Bytes of a value's characters before its terminator, within Size bytes:
// what a key copies of a text value (the rest of the part stays zero).
int32_t TextBytes(TQVTBaseFieldType t, const uint8_t* Value, int32_t Size) {
  if (IsWideStringDataType(t)) return 2 * WideTextLength(Value, Size);
  return AnsiTextLength(Value, Size);
}

// Writes the KeySize bytes of a short (Full: full) key of RecordBuffer to
// KeyBuffer: per part a null flag byte, then the bytes of the value the part
// keeps (text and bytes up to their terminator), zeros everywhere else.
void WriteKeyParts(const std::vector<TQVTKeyPart>& Parts, const uint8_t* RecordBuffer,
                   uint8_t* KeyBuffer, int32_t KeySize, bool Full) {
  if (KeySize > 0) std::memset(KeyBuffer, 0, static_cast<size_t>(KeySize));
  for (const TQVTKeyPart& part : Parts) {
    uint8_t* p = KeyBuffer + (Full ? part.OffsetInFullKeyBuffer : part.OffsetInShortKeyBuffer);
    if (IsFieldNull(RecordBuffer, part.FieldNo)) {
      p[0] = 1;
      continue;
    }
    const uint8_t* value = RecordBuffer + part.OffsetInRecordBuffer;
    int32_t n = Full ? part.FullSize - 1 : part.ShortSize - part.AddedSize - 1;
    if (IsStringDataType(part.DataType)) n = TextBytes(part.DataType, value, n);
    std::memcpy(p + 1, value, static_cast<size_t>(n));
  }
}

bool IsByteString(TQVTBaseFieldType t) { return t == bftBytes || t == bftVarBytes; }

// Whether Text ends with the first bytes of a multi-byte character whose
// lead byte declares more bytes than follow it.
bool EndsInsideCharacter(std::string_view Text) {
  size_t lead = Text.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    if ((static_cast<unsigned char>(Text[lead]) & 0xC0) != 0x80) break;
  }
  if (lead == Text.size()) return false;
  const auto c = static_cast<unsigned char>(Text[lead]);
  const size_t length = c >= 0xF0 && c <= 0xF4   ? 4
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xC2 && c <= 0xDF ? 2
                                                 : 1;
  return lead + length > Text.size();
}

// The text a cut part holds: up to its terminator within the Size stored
// bytes (Complete: the text is the whole value, because the terminator is
// there or because the field holds no longer text than is stored: the cut
// then dropped the terminator only). With a partial length Length (>= 0), a
// text that holds at least that many characters is complete at them.
// FieldSize is the field's in-memory size. False when the stored bytes
// cannot tell where those characters end: the text may go on and its last
// stored character is split by the cut (the bytes after it decide whether
// the character counts).
inline bool StoredAnsiText(const uint8_t* Value, int32_t Size, int32_t FieldSize, int32_t Length,
                           std::string_view& Text, bool& Complete) {
  const int32_t n = AnsiTextLength(Value, Size);
  Text = std::string_view(reinterpret_cast<const char*>(Value), static_cast<size_t>(n));
  Complete = n < Size || Size >= FieldSize - 1;
  if (Length >= 0 && n >= Length) {
    if (n == Length && !Complete && EndsInsideCharacter(Text)) return false;
    Text = Text.substr(0, Utf8PrefixLength(Text, static_cast<size_t>(Length)));
    Complete = true;
  }
  return true;
}

inline bool StoredWideText(const uint8_t* Value, int32_t Size, int32_t FieldSize, int32_t Length,
                           std::u16string& Buffer, std::u16string_view& Text, bool& Complete) {
  const int32_t units = Size / 2;
  const int32_t n = WideTextLength(Value, units * 2);
  Buffer.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) Buffer[i] = static_cast<char16_t>(DecodeFixed16(Value + 2 * i));
  Text = Buffer;
  Complete = n < units || units >= FieldSize / 2 - 1;
  if (Length >= 0 && n >= Length) {
    // A lead surrogate at the end of an unfinished text may have lost its
    // trail to the cut.
    if (n == Length && !Complete && n > 0 && Text[n - 1] >= 0xD800 && Text[n - 1] <= 0xDBFF)
      return false;
    Text = Text.substr(0, Utf16PrefixLength(Text, static_cast<size_t>(Length)));
    Complete = true;
  }
  return true;
}

template <typename T>
int32_t Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The order of two values of the integer, date and time types straight from
// their bytes; false for the other types.
inline bool CompareFixed(TQVTBaseFieldType t, const uint8_t* a, const uint8_t* b, int32_t& Result) {
  switch (t) {
    case bftSignedInt8:
      Result = Sign(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
      return true;
    case bftSignedInt16:
      Result = Sign(DecodeInt16(a), DecodeInt16(b));
      return true;
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      Result = Sign(DecodeInt32(a), DecodeInt32(b));
      return true;
    case bftSignedInt64:
      Result = Sign(DecodeInt64(a), DecodeInt64(b));
      return true;
    case bftUnsignedInt8:
      Result = Sign(a[0], b[0]);
      return true;
    case bftUnsignedInt16:
      Result = Sign(DecodeFixed16(a), DecodeFixed16(b));
      return true;
    case bftUnsignedInt32:
      Result = Sign(DecodeFixed32(a), DecodeFixed32(b));
      return true;
    default:
      return false;
  }
}

// 8-bit text (not wide).
bool IsAnsiText(TQVTBaseFieldType t) { return IsStringDataType(t) && !IsWideStringDataType(t); }

// The bytes of a part's value that a short key holds: the stored bytes of
// a cut part, else the whole value.
inline int32_t ShortValueSize(const TQVTKeyPart& Part) {
  return Part.AddedSize != 0 ? Part.ShortSize - Part.AddedSize - 1 : Part.ShortSize - 1;
}

// The engine collator, a failure to open it raised as the comparison's.
const TQVTCollator& CollatorForAnsiText() {
  try {
    return EngineCollator();
  } catch (const ETextServiceError& e) {
    QVTRaise(kErrUnknownCompareResult, kMsgUnknownCompareResult, e.Code());
  }
}

// The kind CompareFixedKeys reads a part of type t as; false for the types it
// does not take (their order needs CompareValuesOrder).
bool FixedPartKind(TQVTBaseFieldType t, TQVTFixedPartKind& Kind) {
  switch (t) {
    case bftSignedInt8:
      Kind = fpkInt8;
      return true;
    case bftSignedInt16:
      Kind = fpkInt16;
      return true;
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      Kind = fpkInt32;
      return true;
    case bftSignedInt64:
      Kind = fpkInt64;
      return true;
    case bftUnsignedInt8:
      Kind = fpkUInt8;
      return true;
    case bftUnsignedInt16:
      Kind = fpkUInt16;
      return true;
    case bftUnsignedInt32:
      Kind = fpkUInt32;
      return true;
    default:
      return false;
  }
}

}  // namespace

void TQVTRecordKeyRef::SetPartCount(int32_t Value) {
  TQVTBTreeKeyRef::SetPartCount(Value);
  FCompareLengths.assign(static_cast<size_t>(Value), -1);
  FStudiedStamp = 0;
}

void TQVTRecordKeyRef::Assign(const TQVTIndexDef& IndexDef, TQVTIndexTable* aTableData) {
  if (aTableData == nullptr || aTableData->FieldManager() == nullptr)
    QVTRaise(kErrKeyWithoutFieldManager, kMsgPointerIsNil);
  const TQVTFieldDefs& fieldDefs = aTableData->FieldManager()->FieldDefs();

  const int32_t count = IndexDef.ColumnCount();
  std::vector<TQVTKeyPart> parts(static_cast<size_t>(count));
  int64_t shortSize = 0, fullSize = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TQVTIndexColumn& column = IndexDef.Column(i);
    TQVTKeyPart& part = parts[i];
    part.OffsetInShortKeyBuffer = static_cast<int32_t>(shortSize);
    part.OffsetInFullKeyBuffer = static_cast<int32_t>(fullSize);
    const int32_t fieldNo = fieldDefs.GetDefNumberByName(column.FieldName());
    if (fieldNo < 0) QVTRaise(kErrIndexFieldNotFound, kMsgIndexFieldNotFound, column.FieldName());
    const TQVTFieldDef& field = *fieldDefs.Items(fieldNo);
    if (field.IsBlob()) QVTRaise(kErrBlobIndexField, kMsgBlobIndexField, column.FieldName());
    part.OffsetInRecordBuffer = field.MemoryOffset();
    part.FieldNo = fieldNo;
    const int32_t valueSize = field.MemoryDataSize();
    part.FullSize = valueSize + 1;
    bool cut = false;
    if (IsCuttableType(field.BaseFieldType())) {
      CheckMaxIndexedSize(column, field);
      cut = column.MaxIndexedSize() < valueSize;
    }
    if (cut) {
      part.ShortSize = column.MaxIndexedSize() + 3;
      part.AddedSize = 2;
    } else {
      part.ShortSize = part.FullSize;
      part.AddedSize = 0;
    }
    part.DataType = field.BaseFieldType();
    part.Descending = column.Descending();
    part.CaseInsensitive = column.CaseInsensitive();
    shortSize += part.ShortSize;
    fullSize += part.FullSize;
    if (fullSize > INT32_MAX)
      QVTRaise(kQVTErrKeyTooLong, "Index key of %d columns is too long", count);
  }

  // The leading parts that compare straight from their bytes.
  std::vector<TQVTFixedKeyPart> fixed;
  for (const TQVTKeyPart& part : parts) {
    TQVTFixedPartKind kind;
    if (part.AddedSize != 0 || !FixedPartKind(part.DataType, kind)) break;
    fixed.push_back(TQVTFixedKeyPart{part.OffsetInShortKeyBuffer, kind, true, part.Descending});
  }

  LTableData = aTableData;
  SetPartCount(count);
  Parts = std::move(parts);
  FFixedPrefix = static_cast<int32_t>(fixed.size());
  FFixedParts = std::move(fixed);
  FHasFixedPlan = true;
  FHasCutParts = false;
  for (const TQVTKeyPart& part : Parts) FHasCutParts = FHasCutParts || part.AddedSize != 0;
  FShortKeySize = static_cast<int32_t>(shortSize);
  FFullKeySize = static_cast<int32_t>(fullSize);
  FCompareFieldCount = count;
  FRecordBufferSize = fieldDefs.GetMemoryRecordBufferSize();
  LRecordBuffer = nullptr;
  FStudiedStamp = 0;
}

void TQVTRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer,
                                                    uint8_t* KeyBuffer) {
  LRecordBuffer = RecordBuffer;
  WriteKeyParts(Parts, RecordBuffer, KeyBuffer, FShortKeySize, false);
}

void TQVTRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer,
                                                   uint8_t* KeyBuffer) const {
  WriteKeyParts(Parts, RecordBuffer, KeyBuffer, FFullKeySize, true);
}

[[gnu::always_inline]] inline int32_t TQVTRecordKeyRef::PrintableTextOrder(
    const TQVTCollator& Collator, int32_t Part, const uint8_t* A, int32_t NA, const uint8_t* B,
    int32_t NB, bool Whole) const {
  const TQVTKeyPart& part = Parts[Part];
  const int32_t length = FCompareLengths[Part];
  auto view = [](const uint8_t* p, int32_t n) {
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  };
  int r;
  if (Whole) {
    if (length >= 0) NA = std::min(NA, length), NB = std::min(NB, length);
    r = Collator.ComparePrintable(view(A, NA), view(B, NB), part.CaseInsensitive);
  } else {
    // As StoredAnsiText reads a cut part; a printable text has no split
    // character.
    const int32_t stored = part.ShortSize - part.AddedSize - 1;
    const bool fieldFull = stored >= part.FullSize - 2;
    bool completeA = NA < stored || fieldFull, completeB = NB < stored || fieldFull;
    if (length >= 0 && NA >= length) NA = length, completeA = true;
    if (length >= 0 && NB >= length) NB = length, completeB = true;
    r = Collator.ComparePrintablePrefixes(view(A, NA), completeA, view(B, NB), completeB,
                                          part.CaseInsensitive);
    if (r == 2) return 2;
  }
  return part.Descending ? -r : r;
}

int32_t TQVTRecordKeyRef::ComparePart(int32_t Part, const uint8_t* A, const uint8_t* B,
                                      int32_t Size) const {
  const TQVTKeyPart& part = Parts[Part];
  const bool nullA = A[0] != 0, nullB = B[0] != 0;
  int32_t r;
  if (nullA || nullB) {
    r = nullA == nullB ? 0 : (nullA ? -1 : 1);
  } else if (!CompareFixed(part.DataType, A + 1, B + 1, r)) {
    if (IsAnsiText(part.DataType)) {
      const TQVTCollator& collator = CollatorForAnsiText();
      int32_t na, nb;
      if (collator.HasPrintableFastPath() && (na = PrintableAsciiTextLength(A + 1, Size)) >= 0 &&
          (nb = PrintableAsciiTextLength(B + 1, Size)) >= 0)
        return PrintableTextOrder(collator, Part, A + 1, na, B + 1, nb, true);
    }
    r = CompareValuesOrder(A + 1, B + 1, part.DataType, kQVTLocaleUserDefault, part.CaseInsensitive,
                           FCompareLengths[Part], false, false, part.DataType, Size, Size);
  }
  return part.Descending ? -r : r;
}

int32_t TQVTRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  const int32_t n = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < n; ++i) {
    const TQVTKeyPart& part = Parts[i];
    const int32_t r = ComparePart(i, KeyBuffer1 + part.OffsetInFullKeyBuffer,
                                  KeyBuffer2 + part.OffsetInFullKeyBuffer, part.FullSize - 1);
    if (r != 0) return r;
  }
  return 0;
}

bool TQVTRecordKeyRef::CompareCutPart(int32_t Part, const uint8_t* A, const uint8_t* B,
                                      int32_t& Result) const {
  const TQVTKeyPart& part = Parts[Part];
  const bool nullA = A[0] != 0, nullB = B[0] != 0;
  if (nullA || nullB) {
    Result = nullA == nullB ? 0 : (nullA ? -1 : 1);
  } else {
    const int32_t stored = part.ShortSize - part.AddedSize - 1;
    const uint8_t* a = A + 1;
    const uint8_t* b = B + 1;
    if (IsByteString(part.DataType)) {
      // Bytes have no end marker: equal stored bytes leave the rest open.
      const int c = std::memcmp(a, b, static_cast<size_t>(stored));
      if (c == 0) return false;
      Result = c < 0 ? -1 : 1;
    } else {
      const int32_t length = FCompareLengths[Part];
      bool completeA = false, completeB = false;
      int r = 0;
      if (!IsWideStringDataType(part.DataType)) {
        // Printable ASCII, the most frequent text, is ordered from the
        // collator's weights.
        const TQVTCollator& collator = CollatorForAnsiText();
        int32_t na, nb;
        if (collator.HasPrintableFastPath() && (na = PrintableAsciiTextLength(a, stored)) >= 0 &&
            (nb = PrintableAsciiTextLength(b, stored)) >= 0) {
          Result = PrintableTextOrder(collator, Part, a, na, b, nb, false);
          return Result != 2;
        }
      }
      try {
        if (IsWideStringDataType(part.DataType)) {
          thread_local std::u16string bufferA, bufferB;
          std::u16string_view ta, tb;
          if (!StoredWideText(a, stored, part.FullSize - 1, length, bufferA, ta, completeA) ||
              !StoredWideText(b, stored, part.FullSize - 1, length, bufferB, tb, completeB))
            return false;
          if (!EngineCollator().TryComparePrefixesUtf16(ta, completeA, tb, completeB,
                                                        part.CaseInsensitive, r))
            return false;
        } else {
          std::string_view ta, tb;
          if (!StoredAnsiText(a, stored, part.FullSize - 1, length, ta, completeA) ||
              !StoredAnsiText(b, stored, part.FullSize - 1, length, tb, completeB))
            return false;
          const TQVTCollator& collator = EngineCollator();
          if (completeA && completeB)
            r = collator.CompareUtf8(ta, tb, part.CaseInsensitive);
          else if (!collator.TryComparePrefixesUtf8(ta, completeA, tb, completeB,
                                                    part.CaseInsensitive, r))
            return false;
        }
      } catch (const ETextServiceError& e) {
        if (IsWideStringDataType(part.DataType))
          QVTRaise(kErrUnknownWideCompareResult, kMsgUnknownWideCompareResult);
        QVTRaise(kErrUnknownCompareResult, kMsgUnknownCompareResult, e.Code());
      }
      Result = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  }
  if (part.Descending) Result = -Result;
  return true;
}

void TQVTRecordKeyRef::StudySearchKey() {
  FStudiedStamp = FSearchKeyStamp;
  FStudiedLengths.assign(Parts.size(), -1);
  FStudiedCollator = nullptr;
  // Keys without 8-bit text never need the collator.
  if (std::none_of(Parts.begin(), Parts.end(),
                   [](const TQVTKeyPart& p) { return IsAnsiText(p.DataType); }))
    return;
  const TQVTCollator& collator = CollatorForAnsiText();
  FStudiedCollator = collator.HasPrintableFastPath() ? &collator : nullptr;
  if (FStudiedCollator == nullptr) return;
  for (size_t i = 0; i < Parts.size(); ++i) {
    const TQVTKeyPart& part = Parts[i];
    const uint8_t* p = FSearchKey + part.OffsetInShortKeyBuffer;
    if (IsAnsiText(part.DataType) && p[0] == 0)
      FStudiedLengths[i] = PrintableAsciiTextLength(p + 1, ShortValueSize(part));
  }
}

int32_t TQVTRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                           bool MayUseFullKeys, int32_t SessionID,
                                           const uint8_t* Reference1, const uint8_t* Reference2) {
  const int32_t n = std::min(FCompareFieldCount, PartCount());
  // The search key of a tree operation is studied once for all the keys it
  // meets.
  const bool studied = KeyBuffer1 != nullptr && KeyBuffer1 == FSearchKey;
  if (studied && FStudiedStamp != FSearchKeyStamp) StudySearchKey();
  for (int32_t i = 0; i < n; ++i) {
    const TQVTKeyPart& part = Parts[i];
    const uint8_t* a = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* b = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    if (studied && static_cast<size_t>(i) < FStudiedLengths.size() && FStudiedLengths[i] >= 0 &&
        b[0] == 0) {
      const int32_t nb = PrintableAsciiTextLength(b + 1, ShortValueSize(part));
      if (nb >= 0) {
        const int32_t r = PrintableTextOrder(*FStudiedCollator, i, a + 1, FStudiedLengths[i], b + 1,
                                             nb, part.AddedSize == 0);
        if (r != 2) {
          if (r != 0) return r;
          continue;
        }
      }
    }
    if (part.AddedSize == 0) {
      const int32_t r = ComparePart(i, a, b, part.ShortSize - 1);
      if (r != 0) return r;
      continue;
    }
    int32_t r;
    if (CompareCutPart(i, a, b, r)) {
      if (r != 0) return r;
      continue;
    }
    // The stored bytes cannot decide: without full keys the keys count as
    // equal (inner nodes then keep the children on both sides in play).
    if (!MayUseFullKeys) return 0;
    if (Reference2 == nullptr) {
      // No record to read for side 2: the stored bytes are all there is.
      r = ComparePart(i, a, b, part.ShortSize - 1);
      if (r != 0) return r;
      continue;
    }

    // The records decide.
    if (Reference1 != nullptr) {
      ReadFullKey(SessionID, Reference1, FFullKey1);
    } else if (LRecordBuffer != nullptr) {
      FFullKey1.resize(static_cast<size_t>(std::max(FFullKeySize, 1)));
      MakeFullKeyFromRecordBuffer(LRecordBuffer, FFullKey1.data());
    } else {
      QVTRaise(kQVTErrKeyWithoutRecord, "Index key without a record to compare it by");
    }
    ReadFullKey(SessionID, Reference2, FFullKey2);
    return CompareFullKeys(FFullKey1.data(), FFullKey2.data());
  }
  return 0;
}

void TQVTRecordKeyRef::ReadFullKey(int32_t SessionID, const uint8_t* Reference,
                                   std::vector<uint8_t>& Key) {
  if (FReferenceSize != TQVTPageItemID::kEncodedLength)
    QVTRaise(kQVTErrKeyReferenceSize, "Invalid record reference size %d", FReferenceSize);
  TQVTBaseRecordManager* records = LTableData ? LTableData->RecordManager() : nullptr;
  if (records == nullptr) QVTRaise(kErrCannotReadRecordForKey, kMsgCannotReadRecordForKey);
  const size_t size =
      static_cast<size_t>(std::max({FRecordBufferSize, records->RecordBufferSize(), 1}));
  if (FRecordScratch.size() < size) FRecordScratch.resize(size);
  std::memset(FRecordScratch.data(), 0, FRecordScratch.size());
  TQVTNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.IndexID = -1;
  info.RecordID = TQVTPageItemID::DecodeFrom(Reference);
  info.RecordBuffer = FRecordScratch.data();
  ++FRecordReads;
  records->GetRecordBuffer(SessionID, info);
  if (info.GetRecordResult != grrOK)
    QVTRaise(kErrCannotReadRecordForKey, kMsgCannotReadRecordForKey);
  Key.resize(static_cast<size_t>(std::max(FFullKeySize, 1)));
  MakeFullKeyFromRecordBuffer(FRecordScratch.data(), Key.data());
}

void TQVTRecordKeyRef::SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
  for (int32_t i = 0; i < PartCount(); ++i) {
    const TQVTKeyPart& part = Parts[i];
    int32_t length = -1;
    if (PartialCompare && RecordBuffer != nullptr && IsStringDataType(part.DataType) &&
        !IsFieldNull(RecordBuffer, part.FieldNo)) {
      const uint8_t* value = RecordBuffer + part.OffsetInRecordBuffer;
      length = IsWideStringDataType(part.DataType) ? WideTextLength(value, part.FullSize - 1)
                                                   : AnsiTextLength(value, part.FullSize - 1);
    }
    FCompareLengths[i] = length;
  }
}

int32_t TQVTRecordKeyRef::RecordBytesNeeded() const {
  int32_t needed = 0;
  for (const TQVTKeyPart& part : Parts)
    needed =
        std::max({needed, part.FieldNo / 8 + 1, part.OffsetInRecordBuffer + part.FullSize - 1});
  return needed;
}

void TQVTRecordKeyRef::ResetCompareState() {
  FCompareFieldCount = PartCount();
  std::fill(FCompareLengths.begin(), FCompareLengths.end(), -1);
  LRecordBuffer = nullptr;
}

}  // namespace qvt
