/*
 * Checks how a variant is written to a stream and read back, using byte sequences spelled out by
 * hand as the reference. Values go through SaveToStream and are compared with those bytes, and
 * LoadFromStream then reads the same bytes into a variant that already holds something else.
 * Further tables feed it cut-off or inconsistent input and limit the room for output, expecting an
 * error code that tells which item of the layout failed: type, null flag, size or data. The tests
 * share no state, and table rows work on fresh variants and streams.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/variant.h"
#include "testing/value_samples.h"
#include "testing/vector_stream.h"

namespace qvt {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::VectorStream;

// The stream form written from its description: type, null flag (0 = a
// value, 255 = null), then the 32-bit size and the storage form.
struct GoldenRow {
  const char* Name;
  // A plain function pointer, so a row's lambda must not capture anything; the values it stores
  // are written inside it.
  void (*Set)(TQVTVariant&);
  // Multi-byte numbers are little-endian: 3000000000 is 0xB2D05E00 and is listed as 00 5E D0 B2. A
  // null has only its type and flag, with no size after them.
  Bytes Golden;
};

TEST(VariantStreamTest, GoldenBytesPerType) {
  const std::vector<GoldenRow> rows = {
      {"shortint", [](TQVTVariant& v) { v.SetAsShortint(-2); }, {5, 0, 1, 0, 0, 0, 0xFE}},
      {"smallint", [](TQVTVariant& v) { v.SetAsSmallint(0x1234); }, {6, 0, 2, 0, 0, 0, 0x34, 0x12}},
      {"integer",
       [](TQVTVariant& v) { v.SetAsInteger(-1); },
       {7, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"int64",
       [](TQVTVariant& v) { v.SetAsInt64(0x0102030405060708); },
       {8, 0, 8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"byte", [](TQVTVariant& v) { v.SetAsByte(200); }, {9, 0, 1, 0, 0, 0, 200}},
      {"word", [](TQVTVariant& v) { v.SetAsWord(0xBEEF); }, {10, 0, 2, 0, 0, 0, 0xEF, 0xBE}},
      {"cardinal",
       [](TQVTVariant& v) { v.SetAsCardinal(3000000000u); },
       {11, 0, 4, 0, 0, 0, 0x00, 0x5E, 0xD0, 0xB2}},
      {"single",
       [](TQVTVariant& v) { v.SetAsSingle(1.5f); },
       {12, 0, 4, 0, 0, 0, 0x00, 0x00, 0xC0, 0x3F}},
      {"double",
       [](TQVTVariant& v) { v.SetAsDouble(-2.0); },
       {13, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {"extended",
       [](TQVTVariant& v) { v.SetAsExtended(1.0); },
       {14, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {"date",
       [](TQVTVariant& v) { v.SetAsQVTDate(738945); },
       {15, 0, 4, 0, 0, 0, 0x81, 0x46, 0x0B, 0x00}},
      {"time",
       [](TQVTVariant& v) { v.SetAsQVTTime(43200000); },
       {16, 0, 4, 0, 0, 0, 0x00, 0x2E, 0x93, 0x02}},
      {"datetime",
       [](TQVTVariant& v) {
         // The date goes first and the time second, four bytes each: 738945 is 0x000B4681, giving
         // 81 46 0B 00, and 1000 is 0x3E8, giving E8 03 00 00.
         v.SetAsQVTDateTime({738945, 1000});
       },
       {17, 0, 8, 0, 0, 0, 0x81, 0x46, 0x0B, 0x00, 0xE8, 0x03, 0x00, 0x00}},
      {"blob",
       [](TQVTVariant& v) { v.SetData("a\0b", 3, bftBlob, true); },
       {18, 0, 3, 0, 0, 0, 'a', 0, 'b'}},
      {"clob",
       [](TQVTVariant& v) { v.SetData("xy", 2, bftClob, true); },
       {19, 0, 2, 0, 0, 0, 'x', 'y'}},
      {"logical", [](TQVTVariant& v) { v.SetAsBoolean(true); }, {21, 0, 2, 0, 0, 0, 0xFF, 0xFF}},
      {"currency",
       [](TQVTVariant& v) { v.SetAsCurrency(0.5); },
       {22, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
      {"varchar", [](TQVTVariant& v) { v.SetAsAnsiString("ab"); }, {3, 0, 3, 0, 0, 0, 'a', 'b', 0}},
      {"widevarchar",
       [](TQVTVariant& v) { v.SetAsWideString(u"\u00E4"); },
       {4, 0, 4, 0, 0, 0, 0xE4, 0x00, 0x00, 0x00}},
      {"char",
       [](TQVTVariant& v) { v.SetData("ok", 3, bftChar, true); },
       {1, 0, 3, 0, 0, 0, 'o', 'k', 0}},
      {"widechar",
       [](TQVTVariant& v) { v.SetData("o\0k\0\0\0", 6, bftWideChar, true); },
       {2, 0, 6, 0, 0, 0, 'o', 0, 'k', 0, 0, 0}},
      {"wideclob",
       [](TQVTVariant& v) { v.SetData("x\0", 2, bftWideClob, true); },
       {20, 0, 2, 0, 0, 0, 'x', 0}},
      {"bytes",
       [](TQVTVariant& v) { v.SetData("\x01\0\xFF", 3, bftBytes, true); },
       {23, 0, 3, 0, 0, 0, 0x01, 0x00, 0xFF}},
      {"varbytes",
       [](TQVTVariant& v) { v.SetData("\x02\x7F", 2, bftVarBytes, true); },
       {24, 0, 2, 0, 0, 0, 0x02, 0x7F}},
      {"null date", [](TQVTVariant& v) { v.Clear(bftDate); }, {15, 255}},
      {"null integer", [](TQVTVariant& v) { v.Clear(bftSignedInt32); }, {7, 255}},
      // Empty text leaves a new variant null, typed as the text.
      {"null varchar", [](TQVTVariant& v) { v.SetAsAnsiString(""); }, {3, 255}},
      {"new variant", [](TQVTVariant&) {}, {0, 255}},
  };
  for (const GoldenRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TQVTVariant v;
    r.Set(v);
    VectorStream out;
    v.SaveToStream(&out);
    // Compares the entire output, so a stray byte after the value fails as well as a wrong one.
    EXPECT_EQ(out.Bytes(), r.Golden);

    // Loading starts from the hand-written bytes and not from what was just saved; a mistake made
    // the same way in both directions would otherwise cancel out.
    VectorStream in(r.Golden);
    // Starts as a non-null double so that the null rows show a leftover value or type if loading
    // fails to reset it.
    TQVTVariant back(bftDouble);
    back.SetAsDouble(99);  // loading replaces whatever was there
    back.LoadFromStream(&in);
    EXPECT_EQ(back.DataType(), v.DataType());
    EXPECT_EQ(back.IsNull(), v.IsNull());
    EXPECT_EQ(back.DataSize(), v.DataSize());
    if (!v.IsNull()) {
      EXPECT_EQ(Bytes(back.pData(), back.pData() + back.DataSize()),
                Bytes(v.pData(), v.pData() + v.DataSize()));
    }
    // Loading must stop right behind its own value, at 2 for a null and 14 for an int64, or a
    // value stored next would be read from the wrong place.
    EXPECT_EQ(in.GetPosition(), static_cast<int64_t>(r.Golden.size()));
  }
}

TEST(VariantStreamTest, SizeZeroValueStaysReadable) {
  // Type 18, flag 0 for a value, then size 0. The load accepts this without an error and keeps the
  // type, yet the variant counts as null despite its flag.
  VectorStream in(Bytes{18, 0, 0, 0, 0, 0});
  TQVTVariant v;
  v.LoadFromStream(&in);
  EXPECT_EQ(v.DataType(), bftBlob);
  EXPECT_TRUE(v.IsNull());  // no bytes: nothing to read
}

struct DamageRow {
  const char* Name;
  Bytes Stored;
  // Tells the failing item: 10183 for the type, 10184 for the flag, 10185 for the size and 10186
  // for the data. A size that was read in full but does not suit the type also gives 10185.
  int32_t Error;
  std::string Message;
};

// In the read messages, Position is where the failing item starts, not where the bytes ran out.
// For "short data" the type, flag and size take 1 + 1 + 4 = 6 bytes, so it reports position 6 with
// 2 of 4 bytes read.
TEST(VariantStreamTest, TruncatedOrDamagedStreams) {
  const std::vector<DamageRow> rows = {
      {"empty",
       {},
       10183,
       "Cannot read from stream. Position = 0, Stream size = 0, Block size = 1, Bytes Read = 0"},
      {"no flag",
       {7},
       10184,
       "Cannot read from stream. Position = 1, Stream size = 1, Block size = 1, Bytes Read = 0"},
      {"short size",
       {7, 0, 4, 0},
       10185,
       "Cannot read from stream. Position = 2, Stream size = 4, Block size = 4, Bytes Read = 2"},
      {"short data",
       {7, 0, 4, 0, 0, 0, 1, 2},
       10186,
       "Cannot read from stream. Position = 6, Stream size = 8, Block size = 4, Bytes Read = 2"},
      {"huge size",
       {18, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1},
       10186,
       "Cannot read from stream. Position = 6, Stream size = 7, Block size = 2147483647, Bytes "
       "Read = 1"},
      {"negative size",
       {18, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       10185,
       "Invalid size -1 of a value of type 'BLOB'"},
      {"wrong fixed size",
       {7, 0, 2, 0, 0, 0, 1, 2},
       10185,
       "Invalid size 2 of a value of type 'INTEGER'"},
      {"odd wide size",
       {4, 0, 3, 0, 0, 0, 1, 0, 0},
       10185,
       "Invalid size 3 of a value of type 'WIDESTRING'"},
      {"unknown type", {26, 255}, 10183, "Unknown DataType: '26'"},
      {"bad null flag", {7, 1}, 10184, "Invalid null flag 1 of a stored value"},
  };
  for (const DamageRow& r : rows) {
    SCOPED_TRACE(r.Name);
    VectorStream in(r.Stored);
    TQVTVariant v;
    // Gives the variant a value to lose, so the null check after the error proves that loading
    // dropped it.
    v.SetAsInteger(5);
    try {
      v.LoadFromStream(&in);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), r.Error);
      EXPECT_EQ(e.Message(), r.Message);
    }
    // A failed load leaves null, not the old 5; callers cannot count on the earlier value after an
    // error.
    EXPECT_TRUE(v.IsNull());
  }
}

TEST(VariantStreamTest, ShortWritesRaiseTheItemsCode) {
  // The stream holds 0, 1, 2 .. bytes: each item reports its own code.
  const std::vector<std::pair<int64_t, int32_t>> cases = {{0, 10179}, {1, 10180}, {2, 10181},
                                                          {5, 10181}, {6, 10182}, {9, 10182}};
  // An int64 puts its type at byte 0, its flag at 1, its size at 2 to 5 and its data at 6 to 13.
  // Room for 5 bytes therefore cuts the size short (10181), while room for 6 takes the whole size
  // and fails on the data (10182).
  for (auto [capacity, code] : cases) {
    SCOPED_TRACE(capacity);
    TQVTVariant v;
    v.SetAsInt64(1);
    VectorStream out;
    out.SetCapacity(capacity);
    try {
      v.SaveToStream(&out);
      ADD_FAILURE() << "no error";
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), code);
      // Searching backwards from index 0 can match only at the start, so this is a prefix test.
      // The numbers that follow vary with the capacity and are not compared.
      EXPECT_EQ(e.Message().rfind("Cannot write to stream. Position = ", 0), 0u) << e.Message();
    }
  }
  TQVTVariant v;
  v.SetAsInt64(1);
  VectorStream out;
  // 1 for the type, 1 for the flag, 4 for the size and 8 for the data; this guards against a limit
  // check that is off by one.
  out.SetCapacity(14);
  v.SaveToStream(&out);  // exactly enough room
  EXPECT_EQ(out.Bytes().size(), 14u);
}

}  // namespace
}  // namespace qvt
