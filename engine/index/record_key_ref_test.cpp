// Tests of the record key layout: key bytes pinned by golden tables written
// from the key format, and key order with the record reads it costs.
#include "engine/index/record_key_ref.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/meta/index_def.h"
#include "platform/os/settings.h"
#include "platform/text/collation.h"
#include "platform/text/utf.h"
#include "testing/index_fakes.h"
#include "testing/raised.h"

namespace qvt {
namespace {

using testing::RaisedBy;
using testing::TQVTFakeCursor;
using testing::TQVTFakeField;
using testing::TQVTFakeTable;

// Little-endian bytes built item by item.
class TBytes {
 public:
  // Like the other appenders, it adds to the end of Data and returns the builder, so that a key
  // can be written as one chain in key order: flag byte, value bytes, zeros.
  TBytes& U8(uint8_t v) {
    Data.push_back(v);
    return *this;
  }
  // The value goes through the unsigned type of its own width before Int splits it, so a negative
  // number is emitted as its two's complement bytes: -1 becomes four bytes of FF.
  TBytes& I32(int32_t v) { return Int(static_cast<uint32_t>(v), 4); }
  TBytes& I64(int64_t v) { return Int(static_cast<uint64_t>(v), 8); }
  TBytes& Text(std::string_view s) {
    Data.insert(Data.end(), s.begin(), s.end());
    return *this;
  }
  // Each UTF-16 unit goes out low byte first and no terminator is added, so u"Hi" gives 48 00 69
  // 00. The terminator and the unused area have to be added with Zeros.
  TBytes& Wide(std::u16string_view s) {
    for (char16_t c : s) U8(static_cast<uint8_t>(c)).U8(static_cast<uint8_t>(c >> 8));
    return *this;
  }
  // Stands for whatever a key leaves at zero: terminators, the unused tail of a text area, the
  // spare bytes of a cut part and the value area of a null.
  TBytes& Zeros(int n) {
    Data.insert(Data.end(), static_cast<size_t>(n), 0);
    return *this;
  }
  // For cases where the bytes themselves are the point, such as the two's complement form of -2,
  // so that the expectation does not lean on Int.
  TBytes& Raw(std::initializer_list<uint8_t> b) {
    Data.insert(Data.end(), b);
    return *this;
  }
  // Public so that a chain can end in .Data. The chain yields a reference into a temporary, so the
  // vector has to be copied within the same expression, as the tables below do.
  std::vector<uint8_t> Data;

 private:
  // Emits the low n bytes of v by shifting, which gives the same order on every host: 0x01020304
  // with n 4 gives 04 03 02 01. n must not exceed 8, because a shift by 64 or more is undefined.
  TBytes& Int(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// An index definition over Fields (not stored anywhere).
TQVTIndexDef& MakeIndexDef(const std::vector<std::string>& Fields,
                           const std::vector<int32_t>& MaxIndexedSizes,
                           const std::vector<bool>& Descending = {},
                           const std::vector<bool>& CaseInsensitive = {}) {
  // Owns each definition until the program ends. Growing the vector moves the pointers and not the
  // definitions, so references returned earlier stay valid while later calls add more; tests keep
  // such references in case tables.
  static std::vector<std::unique_ptr<TQVTIndexDef>> made;
  made.push_back(std::make_unique<TQVTIndexDef>());
  TQVTIndexDef& def = *made.back();
  def.SetName("IDX");
  // The columns have to exist before Column(i) can set them up in the loop.
  def.SetColumnCount(static_cast<int32_t>(Fields.size()));
  for (size_t i = 0; i < Fields.size(); ++i) {
    def.Column(static_cast<int32_t>(i)).SetFieldName(Fields[i]);
    // Every field needs its own limit here, since the vector is read without a length check. The
    // two flag vectors may be shorter: a column beyond their end keeps the setting it was created
    // with.
    def.Column(static_cast<int32_t>(i)).SetMaxIndexedSize(MaxIndexedSizes[i]);
    if (i < Descending.size()) def.Column(static_cast<int32_t>(i)).SetDescending(Descending[i]);
    if (i < CaseInsensitive.size())
      def.Column(static_cast<int32_t>(i)).SetCaseInsensitive(CaseInsensitive[i]);
  }
  return def;
}

// --- key layout golden table ------------------------------------------------------------

// One column of one type: how a value (or null) becomes short and full key
// bytes.
struct TLayoutCase {
  const char* Name;
  TQVTAdvancedFieldType Type;
  // The declared size of the field: characters for text, 0 for numbers. The in-memory size that
  // decides about a cut is larger, for example 51 bytes for a string of 50 and 42 for wide text of
  // 20, because of the terminator.
  int32_t Size;
  // A limit in bytes, also for wide text. It matters for text and bytes only, and cuts only when
  // it is below the in-memory size of the field.
  int32_t MaxIndexedSize;
  // Writes the value into the record (nothing: null).
  std::function<void(TQVTFakeTable&, std::vector<uint8_t>&)> SetValue;
  // Flag byte included. A cut part takes 1 + MaxIndexedSize + 2 bytes, an uncut one is as long as
  // the full part.
  std::vector<uint8_t> Short;
  std::vector<uint8_t> Full;
  // 2 when the layout is cut, 0 when it is whole. It depends on the column and not on the value,
  // so "abc" in a string of 50 with limit 20 still has 2.
  int32_t AddedSize;
};

// The expected bytes are spelled out from the format and not taken from the code under test. For a
// string of 50 with limit 20, the short part is 1 + 20 + 2 = 23 bytes and the full part 1 + 51 =
// 52. For wide text of 20 with limit 10, they are 1 + 10 + 2 = 13 and 1 + 42 = 43. Each row of
// zeros has to bring its key up to these sizes.
std::vector<TLayoutCase> LayoutCases() {
  // With 26 letters the text passes the limit of 20 but fits the field of 50, so the short key
  // loses "uvwxyz" while the full key keeps it, followed by 51 - 26 = 25 zeros.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  return {
      {"int32", aftInteger, 0, 20, [](auto& t, auto& r) { t.SetInteger(r, 0, 0x01020304); },
       TBytes().U8(0).I32(0x01020304).Data, TBytes().U8(0).I32(0x01020304).Data, 0},
      {"int32 negative", aftInteger, 0, 20, [](auto& t, auto& r) { t.SetInteger(r, 0, -2); },
       TBytes().U8(0).Raw({0xFE, 0xFF, 0xFF, 0xFF}).Data,
       TBytes().U8(0).Raw({0xFE, 0xFF, 0xFF, 0xFF}).Data, 0},
      {"int32 null", aftInteger, 0, 20, nullptr, TBytes().U8(1).Zeros(4).Data,
       TBytes().U8(1).Zeros(4).Data, 0},
      // A size limit below a number's size keeps the number whole.
      {"int32 limit 2", aftInteger, 0, 2, [](auto& t, auto& r) { t.SetInteger(r, 0, 65536); },
       TBytes().U8(0).I32(65536).Data, TBytes().U8(0).I32(65536).Data, 0},
      {"int64", aftLargeint, 0, 20, [](auto& t, auto& r) { t.SetInteger(r, 0, -1); },
       TBytes().U8(0).I64(-1).Data, TBytes().U8(0).I64(-1).Data, 0},
      {"int16", aftSmallint, 0, 20, [](auto& t, auto& r) { t.SetInteger(r, 0, 0x1234); },
       TBytes().U8(0).Raw({0x34, 0x12}).Data, TBytes().U8(0).Raw({0x34, 0x12}).Data, 0},
      {"double 1.5", aftDouble, 0, 20,
       [](auto& t, auto& r) {
         // The value is written straight into the field area, so the null flag must be cleared by
         // hand; otherwise the key would be a flag of 1 and zeros. 1.5 is 3FF8000000000000 as an
         // IEEE double, hence F8 3F as the last two bytes.
         EncodeDouble(t.FieldData(r, 0), 1.5), SetFieldNull(r.data(), 0, false);
       },
       TBytes().U8(0).Raw({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}).Data,
       TBytes().U8(0).Raw({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}).Data, 0},
      // Text that fits its limit is kept whole: field size 10 takes 11 bytes.
      {"string 10 short value", aftString, 10, 20, [](auto& t, auto& r) { t.SetText(r, 0, "abc"); },
       TBytes().U8(0).Text("abc").Zeros(8).Data, TBytes().U8(0).Text("abc").Zeros(8).Data, 0},
      // Size 50 with limit 20: 23-byte short parts, 52-byte full parts.
      {"string 50 short value", aftString, 50, 20, [](auto& t, auto& r) { t.SetText(r, 0, "abc"); },
       TBytes().U8(0).Text("abc").Zeros(17).Zeros(2).Data,
       TBytes().U8(0).Text("abc").Zeros(48).Data, 2},
      {"string 50 cut value", aftString, 50, 20,
       [alphabet](auto& t, auto& r) { t.SetText(r, 0, alphabet); },
       TBytes().U8(0).Text(alphabet.substr(0, 20)).Zeros(2).Data,
       TBytes().U8(0).Text(alphabet).Zeros(25).Data, 2},
      {"string 50 exactly 20", aftString, 50, 20,
       [alphabet](auto& t, auto& r) { t.SetText(r, 0, alphabet.substr(0, 20)); },
       TBytes().U8(0).Text(alphabet.substr(0, 20)).Zeros(2).Data,
       TBytes().U8(0).Text(alphabet.substr(0, 20)).Zeros(31).Data, 2},
      {"string 50 null", aftString, 50, 20, nullptr, TBytes().U8(1).Zeros(22).Data,
       TBytes().U8(1).Zeros(51).Data, 2},
      {"char 5", aftChar, 5, 20, [](auto& t, auto& r) { t.SetText(r, 0, "xy"); },
       TBytes().U8(0).Text("xy").Zeros(4).Data, TBytes().U8(0).Text("xy").Zeros(4).Data, 0},
      // Wide text: a limit of 10 bytes keeps 5 UTF-16 units.
      {"wide 20 cut", aftWideString, 20, 10,
       [](auto& t, auto& r) { t.SetWideText(r, 0, u"Hello World"); },
       TBytes().U8(0).Wide(u"Hello").Zeros(2).Data,
       TBytes().U8(0).Wide(u"Hello World").Zeros(20).Data, 2},
      {"wide 20 short value", aftWideString, 20, 10,
       [](auto& t, auto& r) { t.SetWideText(r, 0, u"Hi"); },
       TBytes().U8(0).Wide(u"Hi").Zeros(6).Zeros(2).Data, TBytes().U8(0).Wide(u"Hi").Zeros(38).Data,
       2},
      {"bytes 8 cut 4", aftBytes, 8, 4,
       [](auto& t, auto& r) {
         // Seven bytes are set in a field whose in-memory area is nine bytes, so the full key ends
         // in two zeros. These belong to the value, unlike the two zeros of the short key, which
         // are the spare bytes after the cut at 4.
         uint8_t* p = t.FieldData(r, 0);
         for (int i = 0; i < 7; ++i) p[i] = static_cast<uint8_t>(i + 1);
         SetFieldNull(r.data(), 0, false);
       },
       TBytes().U8(0).Raw({1, 2, 3, 4}).Zeros(2).Data,
       TBytes().U8(0).Raw({1, 2, 3, 4, 5, 6, 7}).Zeros(2).Data, 2},
  };
}

// Runs each layout case on a table and a key ref of its own, so no layout or record buffer carries
// over from the case before.
TEST(RecordKeyRefLayoutTest, ShortAndFullKeysFollowTheKeyFormat) {
  for (const TLayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.Name);
    TQVTFakeTable table(nullptr, {{"F", c.Type, c.Size}});
    TQVTRecordKeyRef keyRef;
    keyRef.Assign(MakeIndexDef({"F"}, {c.MaxIndexedSize}), &table);
    // The sizes must be asserted before any key is made: the buffers below are sized from the
    // expected bytes, while the key ref writes ShortKeySize and FullKeySize bytes. A larger layout
    // would write past their ends.
    ASSERT_EQ(keyRef.ShortKeySize(), static_cast<int32_t>(c.Short.size()));
    ASSERT_EQ(keyRef.FullKeySize(), static_cast<int32_t>(c.Full.size()));
    EXPECT_EQ(keyRef.Parts[0].AddedSize, c.AddedSize);
    EXPECT_EQ(keyRef.PartCount(), 1);
    EXPECT_EQ(keyRef.CompareFieldCount(), 1);

    // A new record starts with its field null, which is what the cases without SetValue rely on to
    // get a flag byte of 1.
    std::vector<uint8_t> record = table.NewRecord();
    if (c.SetValue) c.SetValue(table, record);
    // Key buffers that held something else: making a key overwrites all.
    std::vector<uint8_t> shortKey(c.Short.size(), 0xEE), fullKey(c.Full.size(), 0xEE);
    // The 0xEE filling shows up in any byte that is neither zeroed nor copied, so the comparisons
    // below also cover the unused tail and the spare bytes.
    keyRef.MakeShortKeyFromRecordBuffer(record.data(), shortKey.data());
    keyRef.MakeFullKeyFromRecordBuffer(record.data(), fullKey.data());
    EXPECT_EQ(shortKey, c.Short);
    EXPECT_EQ(fullKey, c.Full);
    // Set by the short form alone; making the full key afterwards leaves it as it was.
    EXPECT_EQ(keyRef.LastRecordBuffer(), record.data());
  }
}

// Checks the running offsets of a key whose columns stand in another order than the fields of the
// table, so that mixing up column and field numbers would be noticed.
TEST(RecordKeyRefLayoutTest, PartsFollowEachOtherInColumnOrder) {
  TQVTFakeTable table(nullptr,
                      {{"Id", aftInteger, 0}, {"Name", aftString, 50}, {"Flag", aftSmallint, 0}});
  TQVTRecordKeyRef keyRef;
  // The column names differ in case from the field names, so the lookup has to ignore case. Each
  // flag is set on one column and clear on the other, which would reveal flags given to the wrong
  // part.
  keyRef.Assign(MakeIndexDef({"name", "ID"}, {20, 20}, {false, true}, {true, false}), &table);
  ASSERT_EQ(keyRef.PartCount(), 2);
  const TQVTKeyPart& name = keyRef.Parts[0];
  const TQVTKeyPart& id = keyRef.Parts[1];
  // FieldNo is the position in the table, used for the null flag and the record offset; the
  // position in the key is the index into Parts.
  EXPECT_EQ(name.FieldNo, 1);
  EXPECT_EQ(name.OffsetInShortKeyBuffer, 0);
  EXPECT_EQ(name.OffsetInFullKeyBuffer, 0);
  // A string of 50 takes 51 bytes in memory, above the limit of 20, so the part is cut: 1 + 20 + 2
  // = 23 bytes short and 1 + 51 = 52 full. These are also the offsets at which the Id part has to
  // start.
  EXPECT_EQ(name.ShortSize, 23);
  EXPECT_EQ(name.FullSize, 52);
  EXPECT_EQ(name.OffsetInRecordBuffer, table.Fields().Items(1)->MemoryOffset());
  // The part holds the base type to which the declared field type maps, and the comparison is
  // chosen by that base type.
  EXPECT_EQ(name.DataType, bftVarchar);
  EXPECT_TRUE(name.CaseInsensitive);
  EXPECT_FALSE(name.Descending);
  EXPECT_EQ(id.FieldNo, 0);
  EXPECT_EQ(id.OffsetInShortKeyBuffer, 23);
  EXPECT_EQ(id.OffsetInFullKeyBuffer, 52);
  EXPECT_TRUE(id.Descending);
  // The integer adds a flag byte and four value bytes to both forms: 23 + 5 = 28 and 52 + 5 = 57.
  EXPECT_EQ(keyRef.ShortKeySize(), 28);
  EXPECT_EQ(keyRef.FullKeySize(), 57);

  std::vector<uint8_t> record = table.NewRecord();
  table.SetText(record, 1, "Smith");
  table.SetInteger(record, 0, 7);
  std::vector<uint8_t> key(28, 0xEE);
  keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  // The second flag byte comes after 1 + 5 + 15 + 2 = 23 bytes, although the name is short: parts
  // have fixed widths, so a short value never moves the parts behind it.
  EXPECT_EQ(key, TBytes().U8(0).Text("Smith").Zeros(15).Zeros(2).U8(0).I32(7).Data);
}

// Two records with equal text may differ in the stale bytes behind it. If those bytes were copied,
// equal values would give unequal key bytes.
TEST(RecordKeyRefLayoutTest, BytesAfterATextTerminatorNeverReachAKey) {
  TQVTFakeTable table(nullptr, {{"Name", aftString, 10}});
  TQVTRecordKeyRef keyRef;
  keyRef.Assign(MakeIndexDef({"Name"}, {20}), &table);
  std::vector<uint8_t> record = table.NewRecord();
  table.SetText(record, 0, "ab");
  // "ab" and its terminator take offsets 0 to 2, and the eight bytes from offset 3 fill the
  // 11-byte area to its end. The key copies the two bytes that TextBytes counts and leaves the
  // other nine at zero.
  std::memset(table.FieldData(record, 0) + 3, 'Z', 8);  // leftovers behind the terminator
  std::vector<uint8_t> key(static_cast<size_t>(keyRef.ShortKeySize()));
  keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
  EXPECT_EQ(key, TBytes().U8(0).Text("ab").Zeros(9).Data);
}

// Byte strings are keys over their whole size: a zero byte is data, both in
// the key bytes and in their order, whole or cut; var-bytes index as well.
TEST(RecordKeyRefLayoutTest, ByteStringKeysKeepEveryByte) {
  TQVTFakeTable table(nullptr, {{"Raw", aftBytes, 4}, {"Var", aftVarBytes, 4}});
  for (int32_t field : {0, 1}) {
    // The in-memory area is five bytes, so a limit of 20 keeps the value whole and a limit of 2
    // cuts it. The same checks then pass through ComparePart in one case and through
    // CompareCutPart and the records in the other.
    for (int32_t limit : {20, 2}) {
      SCOPED_TRACE(::testing::Message() << (field ? "VARBYTES" : "BYTES") << " limit " << limit);
      TQVTRecordKeyRef keyRef;
      keyRef.Assign(MakeIndexDef({field ? "Var" : "Raw"}, {limit}), &table);
      // ReadFullKey refuses any reference size other than the encoded length of a record
      // identifier, so this must be set before a comparison that may read records.
      keyRef.SetReferenceSize(6);
      auto make = [&](std::initializer_list<uint8_t> b) {
        std::vector<uint8_t> r = table.NewRecord();
        std::memcpy(table.FieldData(r, field), std::data(b), b.size());
        SetFieldNull(r.data(), field, false);
        return r;
      };
      // a and b differ only behind a zero byte. Read as text, both would end after the first byte
      // and compare equal; c has the same bytes as a and covers real equality.
      const std::vector<uint8_t> a = make({1, 0, 2}), b = make({1, 0, 3}), c = make({1, 0, 2});
      uint8_t refs[3][6];
      const std::vector<uint8_t>* recs[3] = {&a, &b, &c};
      // The records are stored because the keys cut at 2 hold 1, 0 for all three values and have
      // to be told apart by reading them.
      for (int i = 0; i < 3; ++i) {
        TQVTPageItemID id;
        table.Records().AddRecord(0, recs[i]->data(), id);
        id.EncodeTo(refs[i]);
      }
      std::vector<uint8_t> full(static_cast<size_t>(keyRef.FullKeySize()));
      keyRef.MakeFullKeyFromRecordBuffer(a.data(), full.data());
      // One flag byte and the whole five-byte area: the 2 behind the zero byte is kept, and the
      // two bytes that were not set stay zero.
      EXPECT_EQ(full, (std::vector<uint8_t>{0, 1, 0, 2, 0, 0}));
      std::vector<uint8_t> ka(static_cast<size_t>(keyRef.ShortKeySize())), kb(ka.size()),
          kc(ka.size());
      keyRef.MakeShortKeyFromRecordBuffer(b.data(), kb.data());
      keyRef.MakeShortKeyFromRecordBuffer(c.data(), kc.data());
      keyRef.MakeShortKeyFromRecordBuffer(a.data(), ka.data());
      if (limit == 20) {
        EXPECT_EQ(ka, full);
      } else {
        EXPECT_EQ(ka, (std::vector<uint8_t>{0, 1, 0, 0, 0}));  // two bytes, two spare
      }
      // With limit 2 the stored bytes are equal, so both records are read and the third byte
      // decides, 2 against 3. With limit 20 the short keys hold that byte themselves.
      EXPECT_LT(keyRef.CompareShortKeys(ka.data(), kb.data(), true, 0, refs[0], refs[1]), 0);
      EXPECT_GT(keyRef.CompareShortKeys(kb.data(), ka.data(), true, 0, refs[1], refs[0]), 0);
      // Equal stored bytes of a cut byte string are never taken as equality, since no end marker
      // shows where the value stops; with limit 2 this 0 therefore comes from the full keys.
      EXPECT_EQ(keyRef.CompareShortKeys(ka.data(), kc.data(), true, 0, refs[0], refs[2]), 0);
    }
  }
}

// A limit that drops only the terminator keeps whole values: such keys
// compare exactly, without reading records.
TEST(RecordKeyRefLayoutTest, ACutOfTheTerminatorOnlyKeepsWholeValues) {
  TQVTFakeTable table(nullptr, {{"Name", aftString, 20}, {"Wide", aftWideString, 10}});
  for (int32_t field : {0, 1}) {
    SCOPED_TRACE(field);
    TQVTRecordKeyRef keyRef;
    const int32_t size = table.Fields().Items(field)->MemoryDataSize();
    // The limit is the in-memory size less one terminator: 21 - 1 = 20 bytes for the 8-bit field,
    // 22 - 2 = 20 bytes for the wide one.
    keyRef.Assign(MakeIndexDef({field ? "Wide" : "Name"}, {size - (field ? 2 : 1)}), &table);
    keyRef.SetReferenceSize(6);
    // The layout counts as cut, because 20 is below 21 or 22, so the comparisons below do go
    // through the cut-part code and not through ComparePart.
    ASSERT_TRUE(keyRef.KeysMayBeCut());
    auto make = [&](const std::string& t) {
      std::vector<uint8_t> r = table.NewRecord();
      if (field)
        table.SetWideText(r, 1, Utf8ToUtf16(t));
      else
        table.SetText(r, 0, t);
      return r;
    };
    // One more letter fills the field exactly: 19 + 1 = 20 characters, or 9 + 1 = 10. No
    // terminator then lies within the stored bytes, and the texts differ in the last stored
    // character, so completeness has to follow from the field size.
    const std::string full = field ? "abcdefghi" : "abcdefghijklmnopqrs";
    const std::vector<uint8_t> a = make(full + "x"), b = make(full + "y"), c = make(full + "x");
    std::vector<uint8_t> ka(static_cast<size_t>(keyRef.ShortKeySize())), kb(ka.size()),
        kc(ka.size());
    keyRef.MakeShortKeyFromRecordBuffer(b.data(), kb.data());
    keyRef.MakeShortKeyFromRecordBuffer(c.data(), kc.data());
    keyRef.MakeShortKeyFromRecordBuffer(a.data(), ka.data());
    const uint8_t ref[6] = {1, 0, 0, 0, 0, 0};  // never read
    EXPECT_LT(keyRef.CompareShortKeys(ka.data(), kb.data(), true, 0, ref, ref), 0);
    // An undecided part would make this call return 0 because full keys are not allowed. A result
    // below 0 therefore shows that the stored bytes settled the order.
    EXPECT_LT(keyRef.CompareShortKeys(ka.data(), kb.data(), false, 0, nullptr, nullptr), 0);
    EXPECT_EQ(keyRef.CompareShortKeys(ka.data(), kc.data(), true, 0, ref, ref), 0);
    EXPECT_EQ(keyRef.RecordReads(), 0);
  }
}

// Assign builds its parts in local variables and moves them into the key ref after the last check,
// so an error in any column leaves the earlier layout in use.
TEST(RecordKeyRefLayoutTest, BadDefinitionsAreRefusedAndLeaveTheLayoutAlone) {
  TQVTFakeTable table(nullptr, {{"Id", aftInteger, 0},
                                {"Memo", aftMemo, 0},
                                {"Name", aftString, 30},
                                {"Wide", aftWideString, 30}});
  struct TCase {
    const char* Name;
    // Points to a definition owned by MakeIndexDef, which outlives the case table.
    const TQVTIndexDef* Def;
    int32_t Code;
    // Left empty when only the error code is checked.
    std::string Text;
  };
  std::vector<TCase> cases;
  // The first column is valid and the second is not, so the error arises when one part has already
  // been worked out; a layout changed in place would show it.
  cases.push_back({"missing field", &MakeIndexDef({"Id", "Nope"}, {20, 20}), 20043,
                   "Cannot find index field 'Nope' - Native error: 20043"});
  cases.push_back(
      {"blob field", &MakeIndexDef({"Memo"}, {20}), 20295,
       "Cannot index BLOB field 'Memo'. Direct indexing of BLOB fields is not supported yet, "
       "please use CAST(blob_field, string) function to convert BLOB field to a string "
       "expression before indexing. - Native error: 20295"});
  // A limit of 9 bytes would end in the middle of a UTF-16 unit, since 9 is odd.
  cases.push_back({"wide limit odd", &MakeIndexDef({"Wide"}, {9}), 20163, ""});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQVTRecordKeyRef keyRef;
    // Gives the key ref a valid layout first, so that there is something the failed Assign could
    // damage: one part of 1 + 4 = 5 bytes, checked again after the error.
    keyRef.Assign(MakeIndexDef({"Id"}, {20}), &table);
    const testing::TQVTRaisedError e = RaisedBy([&] { keyRef.Assign(*c.Def, &table); });
    EXPECT_EQ(e.Code, c.Code);
    if (!c.Text.empty()) EXPECT_EQ(e.Text, c.Text);
    EXPECT_EQ(keyRef.PartCount(), 1);
    EXPECT_EQ(keyRef.ShortKeySize(), 5);
  }

  TQVTRecordKeyRef keyRef;
  EXPECT_EQ(RaisedBy([&] { keyRef.Assign(MakeIndexDef({"Id"}, {20}), nullptr); }).Text,
            "Pointer is nil - Native error: 20044");
  // A table that has no field manager is refused by the same check as a missing table, before any
  // column is looked at.
  table.WithoutFieldManager = true;
  EXPECT_EQ(RaisedBy([&] { keyRef.Assign(MakeIndexDef({"Id"}, {20}), &table); }).Code, 20044);
}

// --- comparison table with a counting record manager -------------------------------------

// A table with Name (50 characters, cut at 20), Code (an integer) and Wide
// (wide text of 20, cut at 10 bytes); both sides' records are stored so that
// full keys can be read.
class RecordKeyRefCompareTest : public ::testing::Test {
 protected:
  RecordKeyRefCompareTest()
      : FTable(nullptr,
               {{"Name", aftString, 50}, {"Code", aftInteger, 0}, {"Wide", aftWideString, 20}}) {}

  struct TSide {
    // Without a value the Name field stays null, which differs from an empty string: the key then
    // has a flag byte of 1.
    std::optional<std::string> Name;
    int32_t Code = 0;
  };

  // Name is set only when the side has one and Code in every case; Wide stays null. The numbers
  // are the field positions given in the constructor.
  std::vector<uint8_t> Record(const TSide& s) {
    std::vector<uint8_t> r = FTable.NewRecord();
    if (s.Name) FTable.SetText(r, 0, *s.Name);
    FTable.SetInteger(r, 1, s.Code);
    return r;
  }
  // Returns the identifier under which the record can be read back. Encoded into six bytes, it is
  // the reference that CompareShortKeys takes.
  TQVTPageItemID Store(const std::vector<uint8_t>& r) {
    TQVTPageItemID id;
    FTable.Records().AddRecord(0, r.data(), id);
    return id;
  }

  TQVTFakeTable FTable;
};

// Each case fixes both the order and the number of records read for it, because a comparison that
// reads records needlessly would still give the right order.
TEST_F(RecordKeyRefCompareTest, OrderAndRecordReadsFollowTheCutRules) {
  const std::string p20 = "abcdefghijklmnopqrst";  // exactly the stored 20 bytes
  // What a comparison is given and how its index is defined.
  enum : uint32_t {
    kFull = 1,       // MayUseFullKeys
    kRef1 = 2,       // side 1's record reference is passed
    kRef2 = 4,       // side 2's record reference is passed
    kDesc = 8,       // the Name part sorts descending
    kNoCase = 16,    // the Name part ignores case
    kTwoParts = 32,  // Code follows Name in the key
    kPartial = 64,   // side 1 is a partial (prefix) value
  };
  struct TCase {
    const char* Name;
    TSide A, B;
    uint32_t Flags;
    // The expected order reduced to -1, 0 or 1, with Descending already applied.
    int32_t Sign;
    // 0 when the stored bytes decide, or when full keys may not be used or have no record for side
    // 2. 1 when side 2 is read and side 1 is rebuilt from LRecordBuffer. 2 when side 1 also has a
    // reference.
    int64_t Reads;
    bool Has(uint32_t Flag) const { return (Flags & Flag) != 0; }
  };
  // Two values of exactly 20 characters still cost a read, since no terminator lies in the 20
  // stored bytes to show that they end there. "app" as a partial value compares 3 characters,
  // which both keys hold, so nothing is read; p20 + "x" asks for 21 characters, one more than is
  // stored, and needs the record. Without reference 2, the stored bytes are compared as if they
  // were whole, so values that differ behind the cut come out equal.
  const std::vector<TCase> cases = {
      {"different stored bytes", {"apple"}, {"banana"}, kFull | kRef2, -1, 0},
      {"shorter than the limit, equal", {"short"}, {"short"}, kFull | kRef1 | kRef2, 0, 0},
      {"shorter than the limit, prefix", {"short"}, {"shorter"}, kFull | kRef1 | kRef2, -1, 0},
      {"long values differ after the cut", {p20 + "x"}, {p20 + "y"}, kFull | kRef2, -1, 1},
      {"long values, side 1 from its record",
       {p20 + "y"},
       {p20 + "x"},
       kFull | kRef1 | kRef2,
       1,
       2},
      {"long values without full keys", {p20 + "x"}, {p20 + "y"}, kRef1 | kRef2, 0, 0},
      {"long values without reference 2", {p20 + "x"}, {p20 + "y"}, kFull | kRef1, 0, 0},
      {"exactly 20 against longer", {p20}, {p20 + "z"}, kFull | kRef2, -1, 1},
      {"exactly 20 against exactly 20", {p20}, {p20}, kFull | kRef2, 0, 1},
      {"long values equal", {p20 + "same"}, {p20 + "same"}, kFull | kRef2, 0, 1},
      // Characters the collation ignores make a longer stored prefix equal to
      // a short value; only the records tell them apart.
      {"ignorable characters up to the cut",
       {"abc"},
       {"abc" + std::string(20, '\x01') + "z"},
       kFull | kRef2,
       -1,
       1},
      {"null first ascending", {std::nullopt}, {"a"}, kFull | kRef2, -1, 0},
      {"null last descending", {std::nullopt}, {"a"}, kFull | kRef2 | kDesc, 1, 0},
      {"two nulls", {std::nullopt}, {std::nullopt}, kFull | kRef2, 0, 0},
      {"descending text", {"apple"}, {"banana"}, kFull | kRef2 | kDesc, 1, 0},
      {"case-insensitive", {"abc"}, {"ABC"}, kFull | kRef2 | kNoCase, 0, 0},
      {"case-sensitive", {"abc"}, {"ABC"}, kFull | kRef2, -1, 0},
      {"second part decides after full keys",
       {p20 + "x", 1},
       {p20 + "x", 2},
       kFull | kRef2 | kTwoParts,
       -1,
       1},
      {"second part, stored bytes exact", {"abc", 5}, {"abc", 3}, kFull | kRef2 | kTwoParts, 1, 0},
      {"partial prefix within the stored bytes",
       {"app"},
       {"apple"},
       kFull | kRef2 | kPartial,
       0,
       0},
      {"partial prefix beyond the stored bytes",
       {p20 + "x"},
       {p20 + "xyz"},
       kFull | kRef2 | kPartial,
       0,
       1},
      {"partial prefix beyond, different",
       {p20 + "x"},
       {p20 + "y"},
       kFull | kRef2 | kPartial,
       -1,
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQVTRecordKeyRef keyRef;
    std::vector<std::string> fields = {"Name"};
    std::vector<int32_t> sizes = {20};
    if (c.Has(kTwoParts)) fields.push_back("Code"), sizes.push_back(20);
    // The flags are given for Name alone, so Code keeps its default direction. Its limit of 20 has
    // no effect, as numbers are kept whole.
    keyRef.Assign(MakeIndexDef(fields, sizes, {c.Has(kDesc)}, {c.Has(kNoCase)}), &FTable);
    keyRef.SetReferenceSize(6);
    std::vector<uint8_t> a = Record(c.A), b = Record(c.B);
    const TQVTPageItemID idA = Store(a), idB = Store(b);
    uint8_t refA[6], refB[6];
    idA.EncodeTo(refA);
    idB.EncodeTo(refB);
    std::vector<uint8_t> keyB(static_cast<size_t>(keyRef.ShortKeySize()));
    // Side 2's key must be made before side 1's, because each short key replaces LRecordBuffer. In
    // the other order, a comparison without reference 1 would build side 1's full key from b, and
    // "x" against "y" behind the cut would come out equal.
    keyRef.MakeShortKeyFromRecordBuffer(b.data(), keyB.data());
    std::vector<uint8_t> keyA(static_cast<size_t>(keyRef.ShortKeySize()));
    keyRef.MakeShortKeyFromRecordBuffer(a.data(), keyA.data());  // LRecordBuffer := a
    // Comes after Assign, which resets the lengths to -1. The length is taken from side 1 but
    // limits both sides of the comparison.
    if (c.Has(kPartial)) keyRef.SetPartialCompare(a.data(), true);
    const std::vector<uint8_t> keyACopy = keyA, keyBCopy = keyB;

    // The table is shared by all cases, so its read counter is compared as a difference, while the
    // key ref is new in each case and counts from 0.
    const int64_t before = FTable.Records().CurrentReads;
    const int32_t r =
        keyRef.CompareShortKeys(keyA.data(), keyB.data(), c.Has(kFull), 0,
                                c.Has(kRef1) ? refA : nullptr, c.Has(kRef2) ? refB : nullptr);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign);
    EXPECT_EQ(FTable.Records().CurrentReads - before, c.Reads);
    EXPECT_EQ(keyRef.RecordReads(), c.Reads);
    // Neither key buffer is written, not even for a moment visible after.
    EXPECT_EQ(keyA, keyACopy);
    EXPECT_EQ(keyB, keyBCopy);
  }
}

// Follows one pair of full keys through the changes of comparison state, with the opposite order
// of Name and Code showing which part decided.
TEST_F(RecordKeyRefCompareTest, FullKeysAndFieldCountsAndPartialLengths) {
  TQVTRecordKeyRef keyRef;
  keyRef.Assign(MakeIndexDef({"Name", "Code"}, {20, 20}), &FTable);
  std::vector<uint8_t> a = Record({"Smithson", 1}), b = Record({"Smith", 2});
  std::vector<uint8_t> ka(static_cast<size_t>(keyRef.FullKeySize())), kb(ka.size());
  keyRef.MakeFullKeyFromRecordBuffer(a.data(), ka.data());
  keyRef.MakeFullKeyFromRecordBuffer(b.data(), kb.data());
  EXPECT_GT(keyRef.CompareFullKeys(ka.data(), kb.data()), 0);

  // "Smith" as a prefix: the first five characters agree, the code decides.
  keyRef.SetPartialCompare(b.data(), true);
  // "Smith" has five characters. Code is not text and keeps -1, so it is compared whole.
  EXPECT_EQ(keyRef.CompareLengths(), (std::vector<int32_t>{5, -1}));
  // Cut to five characters, "Smithson" ties with "Smith", and the order falls to Code, 1 against
  // 2. The sign is thus the reverse of the comparison above.
  EXPECT_LT(keyRef.CompareFullKeys(ka.data(), kb.data()), 0);
  // With the count at 1 the comparison stops after Name, so the tie stands and Code is not looked
  // at.
  keyRef.SetCompareFieldCount(1);
  EXPECT_EQ(keyRef.CompareFullKeys(ka.data(), kb.data()), 0);

  keyRef.ResetCompareState();
  EXPECT_EQ(keyRef.CompareLengths(), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(keyRef.CompareFieldCount(), 2);
  EXPECT_EQ(keyRef.LastRecordBuffer(), nullptr);
  // Back to whole values: "Smithson" sorts behind "Smith" again, as it did before the partial
  // lengths were set.
  EXPECT_GT(keyRef.CompareFullKeys(ka.data(), kb.data()), 0);

  // A null text part gets no partial length.
  std::vector<uint8_t> n = Record({std::nullopt, 1});
  // With a length of 0, no characters of a text would be compared and any two texts would tie. A
  // null therefore leaves the part at -1.
  keyRef.SetPartialCompare(n.data(), true);
  EXPECT_EQ(keyRef.CompareLengths(), (std::vector<int32_t>{-1, -1}));
}

// A partial length that ends where the cut splits a character of a value
// that goes on: only the record knows whether that character counts.
TEST_F(RecordKeyRefCompareTest, APartialLengthAtASplitCharacterReadsTheRecords) {
  struct TCase {
    const char* Field;
    int32_t Cut;
    std::string A, B;  // B gives the partial length
  };
  // In the first case one byte is stored, the lead byte C3, and "E" sets a length of 1. In the
  // second, five units are stored, "abcd" and a lead surrogate, and "abcdz" sets a length of 5.
  // Both times the stored length equals the partial length, the text is not complete and its last
  // character is unfinished, so StoredAnsiText and StoredWideText return false.
  const std::vector<TCase> cases = {
      // A with acute, split after its lead byte.
      {"Name", 1, std::string("\xC3\x81") + "bc", "E"},
      // An emoji, split between its halves.
      {"Wide", 10, std::string("abcd\xF0\x9F\x98\x80") + "x", "abcdz"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    TQVTRecordKeyRef keyRef;
    keyRef.Assign(MakeIndexDef({c.Field}, {c.Cut}), &FTable);
    keyRef.SetReferenceSize(6);
    const bool wide = std::string(c.Field) == "Wide";
    auto make = [&](const std::string& t) {
      std::vector<uint8_t> r = FTable.NewRecord();
      if (wide)
        FTable.SetWideText(r, 2, Utf8ToUtf16(t));
      else
        FTable.SetText(r, 0, t);
      return r;
    };
    const std::vector<uint8_t> a = make(c.A), b = make(c.B);
    uint8_t refA[6], refB[6];
    Store(a).EncodeTo(refA);
    Store(b).EncodeTo(refB);
    std::vector<uint8_t> ka(static_cast<size_t>(keyRef.ShortKeySize())), kb(ka.size());
    keyRef.MakeShortKeyFromRecordBuffer(b.data(), kb.data());
    keyRef.MakeShortKeyFromRecordBuffer(a.data(), ka.data());
    // The length comes from b, which is side 2 here, and applies to both keys.
    keyRef.SetPartialCompare(b.data(), true);
    // The first characters of A are those before the split one: A sorts first.
    const int64_t reads = keyRef.RecordReads();
    EXPECT_LT(keyRef.CompareShortKeys(ka.data(), kb.data(), true, 0, refA, refB), 0);
    // Both references are passed, so each side's full key is made from its record: two reads for
    // one comparison.
    EXPECT_EQ(keyRef.RecordReads(), reads + 2);
    // The same pair without full keys counts as equal, since the split character leaves the order
    // open.
    EXPECT_EQ(keyRef.CompareShortKeys(ka.data(), kb.data(), false, 0, refA, refB), 0);
  }
}

TEST_F(RecordKeyRefCompareTest, WideTextCutOnWholeUnits) {
  TQVTRecordKeyRef keyRef;
  keyRef.Assign(MakeIndexDef({"Wide"}, {10}), &FTable);
  keyRef.SetReferenceSize(6);
  auto make = [&](std::u16string_view s) {
    std::vector<uint8_t> r = FTable.NewRecord();
    FTable.SetWideText(r, 2, s);
    return r;
  };
  // "HelloA" and "HelloB" share the five units that fit in 10 bytes and need a record to be told
  // apart. "Help" is four units long, so its terminator is stored.
  std::vector<uint8_t> a = make(u"HelloA"), b = make(u"HelloB"), c = make(u"Help");
  const TQVTPageItemID idB = Store(b), idC = Store(c);
  uint8_t refB[6], refC[6];
  idB.EncodeTo(refB);
  idC.EncodeTo(refC);
  std::vector<uint8_t> ka(static_cast<size_t>(keyRef.ShortKeySize())), kb(ka.size()), kc(ka.size());
  keyRef.MakeShortKeyFromRecordBuffer(b.data(), kb.data());
  keyRef.MakeShortKeyFromRecordBuffer(c.data(), kc.data());
  // Made last so that LRecordBuffer points to a: both comparisons below pass no reference for side
  // 1.
  keyRef.MakeShortKeyFromRecordBuffer(a.data(), ka.data());
  EXPECT_LT(keyRef.CompareShortKeys(ka.data(), kb.data(), true, 0, nullptr, refB), 0);
  // Side 1 is rebuilt from the record buffer in memory, so only side 2 costs a read.
  EXPECT_EQ(keyRef.RecordReads(), 1);
  EXPECT_LT(keyRef.CompareShortKeys(ka.data(), kc.data(), true, 0, nullptr, refC), 0);
  EXPECT_EQ(keyRef.RecordReads(), 1);  // "Help" ended inside the stored units
}

// Cut text parts never order two records differently from their full
// values: random texts made of accents (precomposed and combining), case
// pairs, expansions and contractions, cut at every size, in locales with and
// without contractions. A comparison that may read records gives the full
// values' order; one that may not either gives it or calls the keys equal.
TEST_F(RecordKeyRefCompareTest, CutTextOrdersAsTheFullValues) {
  const std::vector<std::string> pieces = {
      "a",
      "A",
      "b",
      "B",
      "c",
      "C",
      "h",
      "H",
      "e",
      "o",
      "z",
      "Z",
      " ",
      "-",
      "\xC3\xA1",           // a with acute
      "\xC3\x81",           // A with acute
      "a\xCC\x81",          // a, combining acute
      "e\xCC\x81\xCC\xA3",  // e, combining acute, combining dot below
      "\xC3\xA6",           // ae ligature: an expansion
      "\xC3\x9F",           // sharp s: an expansion
      "ss",
      "ch",
      "CH",
      "aa",
      "\xC3\xA5",   // Czech and Danish contractions
      "a\xCC\x8A",  // a, combining ring above
      "\xC3\xB6",
      "oe",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",  // o umlaut, euro, an emoji
  };
  // A fixed seed makes each run produce the same texts, so a failing trial can be repeated.
  std::mt19937 rng(20261221);
  auto randomText = [&]() {
    std::string t;
    // 0 to 6 pieces, so empty texts occur as well.
    const int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
    return t.substr(0, 49);
  };
  const std::string savedLocale = Settings().CollationLocale;
  for (const char* locale : {"root", "da", "cs"}) {
    Settings().CollationLocale = locale;
    for (int trial = 0; trial < 1500; ++trial) {
      const bool wide = trial % 3 == 2;
      // Wide limits are 0, 2, 4, 6, 8 or 10 bytes, as an odd one would be refused; 8-bit limits
      // run from 0 to 9. A limit of 0 stores nothing of the value: the part is the flag and two
      // spare bytes.
      const int32_t cut =
          wide ? 2 * static_cast<int32_t>(rng() % 6) : static_cast<int32_t>(rng() % 10);
      const bool desc = rng() % 4 == 0, noCase = rng() % 3 == 0;
      std::string ta = randomText(), tb = rng() % 4 == 0 ? ta : randomText();
      // Two independent random texts tend to differ in the first characters. Giving b a beginning
      // of a makes many pairs agree up to the cut, where the stored bytes may not decide. The
      // beginning is taken by bytes, so it may also end inside a character.
      if (rng() % 3 == 0) tb = ta.substr(0, rng() % (ta.size() + 1)) + randomText();
      SCOPED_TRACE(::testing::Message()
                   << locale << " '" << ta << "' '" << tb << "' cut " << cut
                   << (wide ? " wide" : "") << (desc ? " desc" : "") << (noCase ? " nocase" : ""));
      TQVTRecordKeyRef keyRef;
      keyRef.Assign(MakeIndexDef({wide ? "Wide" : "Name"}, {cut}, {desc}, {noCase}), &FTable);
      keyRef.SetReferenceSize(6);
      auto make = [&](const std::string& t) {
        std::vector<uint8_t> r = FTable.NewRecord();
        if (wide)
          FTable.SetWideText(r, 2, Utf8ToUtf16(t).substr(0, 19));
        else
          FTable.SetText(r, 0, t);
        return r;
      };
      const std::vector<uint8_t> a = make(ta), b = make(tb);
      const TQVTPageItemID idA = Store(a), idB = Store(b);
      uint8_t refA[6], refB[6];
      idA.EncodeTo(refA);
      idB.EncodeTo(refB);
      std::vector<uint8_t> fa(static_cast<size_t>(keyRef.FullKeySize())), fb(fa.size());
      keyRef.MakeFullKeyFromRecordBuffer(a.data(), fa.data());
      keyRef.MakeFullKeyFromRecordBuffer(b.data(), fb.data());
      // The order of the full keys is the measure for the short ones. It involves no cut and no
      // record read.
      const int32_t full = keyRef.CompareFullKeys(fa.data(), fb.data());
      const int expected = (full > 0) - (full < 0);
      std::vector<uint8_t> sa(static_cast<size_t>(keyRef.ShortKeySize())), sb(sa.size());
      keyRef.MakeShortKeyFromRecordBuffer(b.data(), sb.data());
      // Made after b's key, because the next comparison leaves out reference 1 in about half of
      // the trials and then rebuilds side 1 from LRecordBuffer.
      keyRef.MakeShortKeyFromRecordBuffer(a.data(), sa.data());
      const int32_t withRecords =
          keyRef.CompareShortKeys(sa.data(), sb.data(), true, 0, rng() % 2 ? refA : nullptr, refB);
      ASSERT_EQ((withRecords > 0) - (withRecords < 0), expected);
      const int32_t stored = keyRef.CompareShortKeys(sa.data(), sb.data(), false, 0, refA, refB);
      // 0 has two meanings here, equal or undecided, so it is accepted for any pair. A sign other
      // than 0 is a decision and has to be right: a tree search that follows it would otherwise
      // take the wrong branch.
      if (stored != 0) ASSERT_EQ((stored > 0) - (stored < 0), expected);
      const int32_t reverse = keyRef.CompareShortKeys(sb.data(), sa.data(), false, 0, refB, refA);
      // Swapping the sides must neither change whether the stored bytes decide nor do more than
      // reverse the sign.
      ASSERT_EQ((reverse > 0) - (reverse < 0), stored == 0 ? 0 : -expected);
    }
  }
  Settings().CollationLocale = savedLocale;
}

// Keys of mixed-case letters, digits, punctuation and spaces, now and then
// with an accented letter, a combining mark, a middle dot or a tab among
// them, in a 20-character column cut at every size and kept whole, alone and
// followed by an integer column, ascending and descending, with and without
// case: every comparison gives the collator's order of the whole values
// (over the first characters with a partial length), also when one key is
// the search key of a tree operation; one from the stored bytes alone gives
// it or calls the keys equal.
TEST(RecordKeyRefTextOrderTest, KeysOrderAsTheCollatorOrdersTheValues) {
  TQVTFakeTable table(nullptr, {{"Name", aftString, 20}, {"Code", aftInteger, 0}});
  // 21 for a string of 20, terminator included; the longest text is thus 20 bytes, and the limits
  // below are chosen around this size.
  const int32_t fieldSize = table.Fields().Items(0)->MemoryDataSize();
  const size_t maxText = static_cast<size_t>(fieldSize - 1);
  const std::string ascii = "aAbBeEzZ019 -_.,'!~";
  // None of these is plain printable ASCII, so a key holding one leaves the printable fast path
  // and is compared by the general collation calls.
  const std::vector<std::string> others = {"\xC3\xA1", "\xC3\x81", "e\xCC\x81",
                                           "\xC2\xB7", "\t",       "\xC3\x9F"};
  std::mt19937 rng(1221);
  // Adds up to the given number of pieces, about eleven in twelve of them a single ASCII
  // character, so that purely printable and mixed texts both occur often. It stops before a piece
  // that would not fit, so no character is split at the end of the field.
  auto grow = [&](std::string t, size_t pieces) {
    for (; pieces > 0; --pieces) {
      const std::string piece =
          rng() % 12 ? std::string(1, ascii[rng() % ascii.size()]) : others[rng() % others.size()];
      if (t.size() + piece.size() > maxText) break;
      t += piece;
    }
    return t;
  };
  const TQVTCollator& collator = EngineCollator();
  for (int trial = 0; trial < 6000; ++trial) {
    const std::string ta = grow("", rng() % (maxText + 4));
    std::string tb;
    // Four relations between the texts: independent, equal, different in the case of one letter,
    // or sharing a beginning. The last three bring about ties and late differences, which
    // independent texts seldom give.
    switch (rng() % 4) {
      case 0:
        tb = grow("", rng() % (maxText + 4));
        break;
      case 1:
        tb = ta;
        break;
      case 2: {  // one byte's case flipped, when it is a letter
        tb = ta;
        const size_t at = tb.empty() ? 0 : rng() % tb.size();
        // Flipping bit 0x20 turns an ASCII letter into its other case, 'a' (61) into 'A' (41). The
        // cast is needed because isalpha is undefined for negative values, which the bytes of
        // multi-byte characters can be.
        if (!tb.empty() && std::isalpha(static_cast<unsigned char>(tb[at]))) tb[at] ^= 0x20;
        break;
      }
      default:
        // The shared beginning ends on a whole character, so b stays well-formed before grow adds
        // up to seven pieces.
        tb = grow(ta.substr(0, Utf8PrefixLength(ta, rng() % (ta.size() + 1))), rng() % 8);
    }
    // The last three limits are 19, 20 and 21 for the 21-byte field: 19 can lose a character, 20
    // loses the terminator alone and so keeps whole values, and 21 is no cut at all.
    const int32_t cuts[] = {0, 1, 5, 8, 9, 15, 16, fieldSize - 2, fieldSize - 1, fieldSize};
    const int32_t cut = cuts[rng() % std::size(cuts)];
    const bool twoColumns = rng() % 3 == 0, desc = rng() % 4 == 0, noCase = rng() % 3 == 0;
    // Three possible values make the codes tie in about a third of the trials, so equal names are
    // followed by both equal and different codes.
    const int32_t codeA = static_cast<int32_t>(rng() % 3), codeB = static_cast<int32_t>(rng() % 3);
    SCOPED_TRACE(::testing::Message()
                 << "'" << ta << "' '" << tb << "' cut " << cut << (twoColumns ? " +code" : "")
                 << (desc ? " desc" : "") << (noCase ? " nocase" : ""));
    TQVTRecordKeyRef keyRef;
    if (twoColumns)
      keyRef.Assign(MakeIndexDef({"Name", "Code"}, {cut, 0}, {desc}, {noCase}), &table);
    else
      keyRef.Assign(MakeIndexDef({"Name"}, {cut}, {desc}, {noCase}), &table);
    keyRef.SetReferenceSize(6);
    auto record = [&](const std::string& t, int32_t code) {
      std::vector<uint8_t> r = table.NewRecord();
      table.SetText(r, 0, t);
      table.SetInteger(r, 1, code);
      return r;
    };
    const std::vector<uint8_t> a = record(ta, codeA), b = record(tb, codeB);
    uint8_t refA[6], refB[6];
    TQVTPageItemID idA, idB;
    table.Records().AddRecord(0, a.data(), idA);
    table.Records().AddRecord(0, b.data(), idB);
    idA.EncodeTo(refA);
    idB.EncodeTo(refB);
    // What the collator says of the whole values (and of their beginnings).
    auto expect = [&](std::string_view x, std::string_view y) {
      // The expectation repeats the order of the parts without using any key: the collator's sign
      // for the names, reversed for a descending column, and the code only when the names tie.
      // Code sorts ascending, so its sign is not reversed.
      int r = collator.CompareUtf8WithCollator(x, y, noCase);
      r = (r > 0) - (r < 0);
      if (desc) r = -r;
      if (r == 0 && twoColumns) r = (codeA > codeB) - (codeA < codeB);
      return r;
    };
    std::vector<uint8_t> fa(static_cast<size_t>(keyRef.FullKeySize())), fb(fa.size());
    std::vector<uint8_t> sa(static_cast<size_t>(keyRef.ShortKeySize())), sb(sa.size());
    keyRef.MakeFullKeyFromRecordBuffer(a.data(), fa.data());
    keyRef.MakeFullKeyFromRecordBuffer(b.data(), fb.data());
    auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
    // The whole comparison runs before the partial one, and each pass makes the short keys anew,
    // because the reset at its end drops the remembered record buffer.
    for (bool partial : {false, true}) {
      SCOPED_TRACE(partial ? "partial" : "whole");
      keyRef.MakeShortKeyFromRecordBuffer(b.data(), sb.data());
      keyRef.MakeShortKeyFromRecordBuffer(a.data(), sa.data());
      int expected = expect(ta, tb);
      if (partial) {
        keyRef.SetPartialCompare(b.data(), true);
        // The partial length is counted in bytes: a is reduced to the whole characters that fit in
        // as many bytes as b has. With "abcd" and "ab" this leaves "ab" against "ab", a tie.
        const size_t n = tb.size();
        expected = expect(std::string_view(ta).substr(0, Utf8PrefixLength(ta, n)), tb);
      }
      ASSERT_EQ(sign(keyRef.CompareFullKeys(fa.data(), fb.data())), expected);
      ASSERT_EQ(sign(keyRef.CompareShortKeys(sa.data(), sb.data(), true, 0,
                                             rng() % 2 ? refA : nullptr, refB)),
                expected);
      // What the stored bytes give without the search key, kept so that the studied comparison
      // below can be held against it.
      const int32_t stored =
          sign(keyRef.CompareShortKeys(sa.data(), sb.data(), false, 0, refA, refB));
      if (stored != 0) {
        ASSERT_EQ(stored, expected);
      }
      // The reverse comparison must be the exact mirror: undecided both ways, or the opposite
      // sign.
      ASSERT_EQ(sign(keyRef.CompareShortKeys(sb.data(), sa.data(), false, 0, refB, refA)), -stored);
      {
        // A tree operation's search key, studied once for its comparisons.
        TQVTSearchKeyScope scope(keyRef, sa.data());
        // The first comparison in the scope has StudySearchKey measure the search key, and the
        // later ones reuse what it stored; both rounds must agree.
        for (int again = 0; again < 2; ++again) {
          ASSERT_EQ(sign(keyRef.CompareShortKeys(sa.data(), sb.data(), true, 0, refA, refB)),
                    expected);
          // Studying the search key is a shortcut and may not alter the outcome, not even by
          // deciding a pair that the plain comparison leaves open.
          ASSERT_EQ(sign(keyRef.CompareShortKeys(sa.data(), sb.data(), false, 0, refA, refB)),
                    stored);
        }
      }
      // Clears the partial lengths, which would otherwise carry over into the next pass.
      keyRef.ResetCompareState();
    }
  }
}

TEST_F(RecordKeyRefCompareTest, AFailedRecordReadIsReported) {
  TQVTRecordKeyRef keyRef;
  keyRef.Assign(MakeIndexDef({"Name"}, {20}), &FTable);
  keyRef.SetReferenceSize(6);
  const std::string p20 = "abcdefghijklmnopqrst";
  // The texts differ only behind the 20 stored bytes, so the comparison has to ask for full keys.
  // Only b is stored; side 1 is rebuilt from the buffer of a.
  std::vector<uint8_t> a = Record({p20 + "a"}), b = Record({p20 + "b"});
  uint8_t refB[6];
  Store(b).EncodeTo(refB);
  std::vector<uint8_t> ka(static_cast<size_t>(keyRef.ShortKeySize())), kb(ka.size());
  keyRef.MakeShortKeyFromRecordBuffer(b.data(), kb.data());
  keyRef.MakeShortKeyFromRecordBuffer(a.data(), ka.data());
  // Makes the read of side 2's record fail. Side 1 needs no read, so the error comes from
  // reference 2.
  FTable.Records().FailReads = true;
  EXPECT_EQ(
      RaisedBy([&] { keyRef.CompareShortKeys(ka.data(), kb.data(), true, 0, nullptr, refB); }).Text,
      "Cannot retrieve record for index - Native error: 20170");
  // Without a record or buffer for side 1 the comparison cannot be made.
  FTable.Records().FailReads = false;
  // Forgets the buffer of a while the key bytes in ka stay usable. With no reference for side 1
  // either, its full key has no source, and this is raised before the record of side 2 is read.
  keyRef.ResetCompareState();
  EXPECT_EQ(
      RaisedBy([&] { keyRef.CompareShortKeys(ka.data(), kb.data(), true, 0, nullptr, refB); }).Code,
      kQVTErrKeyWithoutRecord);
}

}  // namespace
}  // namespace qvt
