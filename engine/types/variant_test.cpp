/*
 * Exercises a variant that holds one typed value, covering its typed accessors, conversions, null
 * handling, buffer ownership, copying out and exchange with platform variants. An untyped variant
 * takes the type of the first write, while a typed one converts later writes to its own type, and
 * many checks follow from that difference. Tests look at raw bytes as well as at values read back,
 * and after an expected error they often check that the old value survived. Only the memory test
 * changes state outside its own variables, and it restores the limit when it ends.
 */
#include "engine/types/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"

namespace qvt {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes as they are stored, including a text's terminator, so "42" comes out as three
// bytes.
Bytes Held(const TQVTVariant& v) { return Bytes(v.pData(), v.pData() + v.DataSize()); }

// Runs the callable and wants exactly this code and message. The failures it records do not end
// the test, so callers can go on to check what state the error left behind. An exception of
// another type is not caught here and fails the test by itself.
template <typename F>
void ExpectError(F&& f, int32_t code, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << code;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), code);
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(VariantTest, NewVariantIsNull) {
  TQVTVariant v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftUnknown);
  EXPECT_EQ(v.DataSize(), 0);
  EXPECT_EQ(v.pData(), nullptr);
  EXPECT_FALSE(v.IsDataLinked());
  // Giving a type at construction fixes the type only; the variant stays null until something is
  // written.
  TQVTVariant typed(bftDate);
  EXPECT_TRUE(typed.IsNull());
  EXPECT_EQ(typed.DataType(), bftDate);
}

// Each accessor writes and reads its own storage type.
TEST(VariantTest, TypedAccessorsOnANewVariant) {
  struct Row {
    const char* Name;
    // Holds generic lambdas, whose parameter type is settled when they are converted to this
    // signature.
    std::function<void(TQVTVariant&)> Set;
    TQVTBaseFieldType Type;
    Bytes Stored;
    // The comparison sits inside the row because the accessors return different types. Comparing
    // floating-point values exactly works here since samples such as 0.5 and -2.5 have exact
    // binary forms.
    std::function<bool(const TQVTVariant&)> ReadsBack;
  };
  // The TDate rows show the day offset: 1.75 is stored as 0x000A955B, which is 693595 or 693594 +
  // 1, and its fraction is dropped. TDateTime keeps the fraction as milliseconds, so 0.5 becomes
  // 43200000, or 0x02932E00.
  const std::vector<Row> rows = {
      {"Shortint",
       [](auto& v) { v.SetAsShortint(-3); },
       bftSignedInt8,
       {0xFD},
       [](auto& v) { return v.AsShortint() == -3; }},
      {"Smallint",
       [](auto& v) { v.SetAsSmallint(-300); },
       bftSignedInt16,
       {0xD4, 0xFE},
       [](auto& v) { return v.AsSmallint() == -300; }},
      {"Integer",
       [](auto& v) { v.SetAsInteger(70000); },
       bftSignedInt32,
       {0x70, 0x11, 1, 0},
       [](auto& v) { return v.AsInteger() == 70000; }},
      {"Int64",
       [](auto& v) { v.SetAsInt64(-2); },
       bftSignedInt64,
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       [](auto& v) { return v.AsInt64() == -2; }},
      {"Byte",
       [](auto& v) { v.SetAsByte(250); },
       bftUnsignedInt8,
       {250},
       [](auto& v) { return v.AsByte() == 250; }},
      {"Word",
       [](auto& v) { v.SetAsWord(65000); },
       bftUnsignedInt16,
       {0xE8, 0xFD},
       [](auto& v) { return v.AsWord() == 65000; }},
      {"LongWord",
       [](auto& v) { v.SetAsLongWord(4000000000u); },
       bftUnsignedInt32,
       {0x00, 0x28, 0x6B, 0xEE},
       [](auto& v) { return v.AsCardinal() == 4000000000u; }},
      {"Single",
       [](auto& v) { v.SetAsSingle(-1.0f); },
       bftSingle,
       {0, 0, 0x80, 0xBF},
       [](auto& v) { return v.AsSingle() == -1.0f; }},
      {"Double",
       [](auto& v) { v.SetAsDouble(0.5); },
       bftDouble,
       {0, 0, 0, 0, 0, 0, 0xE0, 0x3F},
       [](auto& v) { return v.AsDouble() == 0.5; }},
      {"Extended",
       [](auto& v) { v.SetAsExtended(-2.5); },
       bftExtended,
       {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0},
       [](auto& v) { return v.AsExtended() == -2.5; }},
      {"AnsiString",
       [](auto& v) { v.SetAsAnsiString("h\xC3\xA9"); },
       bftVarchar,
       {'h', 0xC3, 0xA9, 0},
       [](auto& v) { return v.AsAnsiString() == "h\xC3\xA9"; }},
      {"WideString",
       [](auto& v) { v.SetAsWideString(u"h\u00E9"); },
       bftWideVarchar,
       {'h', 0, 0xE9, 0, 0, 0},
       [](auto& v) { return v.AsWideString() == u"h\u00E9"; }},
      {"QVTDate",
       [](auto& v) { v.SetAsQVTDate(1); },
       bftDate,
       {1, 0, 0, 0},
       [](auto& v) { return v.AsQVTDate() == 1; }},
      {"QVTTime",
       [](auto& v) { v.SetAsQVTTime(1000); },
       bftTime,
       {0xE8, 3, 0, 0},
       [](auto& v) { return v.AsQVTTime() == 1000; }},
      {"QVTDateTime",
       [](auto& v) {
         v.SetAsQVTDateTime({2, 3});
       },
       bftDateTime,
       {2, 0, 0, 0, 3, 0, 0, 0},
       [](auto& v) {
         // Reads both halves back together; with 2 and 3 as the parts, a swap of date and time
         // would show up.
         return v.AsQVTDateTime() == TQVTDateTime{2, 3};
       }},
      {"TDate",
       [](auto& v) { v.SetAsTDate(1.75); },
       bftDate,
       {0x5B, 0x95, 0x0A, 0},
       [](auto& v) { return v.AsTDate() == 1.0; }},
      {"TTime",
       [](auto& v) { v.SetAsTTime(0.5); },
       bftTime,
       {0x00, 0x2E, 0x93, 0x02},
       [](auto& v) { return v.AsTTime() == 0.5; }},
      {"TDateTime",
       [](auto& v) { v.SetAsTDateTime(1.5); },
       bftDateTime,
       {0x5B, 0x95, 0x0A, 0, 0x00, 0x2E, 0x93, 0x02},
       [](auto& v) { return v.AsTDateTime() == 1.5; }},
      {"Boolean",
       [](auto& v) { v.SetAsBoolean(true); },
       bftLogical,
       {0xFF, 0xFF},
       [](auto& v) { return v.AsBoolean() && v.AsLogical() == -1; }},
      {"Logical",
       [](auto& v) { v.SetAsLogical(0); },
       bftLogical,
       {0, 0},
       [](auto& v) { return !v.AsBoolean(); }},
      {"Currency",
       [](auto& v) { v.SetAsCurrency(2.0); },
       bftCurrency,
       {0, 0, 0, 0, 0, 0, 0, 0x40},
       [](auto& v) { return v.AsCurrency() == 2.0; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    // Must be a new, untyped variant: a declared type would make the setter convert instead of
    // choosing its own storage type.
    TQVTVariant v;
    r.Set(v);
    EXPECT_FALSE(v.IsNull());
    EXPECT_EQ(v.DataType(), r.Type);
    // Checks the stored bytes apart from the read below, because a setter and getter that share a
    // wrong layout would still agree with each other.
    EXPECT_EQ(Held(v), r.Stored);
    EXPECT_TRUE(r.ReadsBack(v));
  }
}

TEST(VariantTest, WritesKeepTheDeclaredType) {
  TQVTVariant text(bftVarchar);
  // The number is converted to the text "42" on the way in, and the reads below parse it again.
  text.SetAsInteger(42);
  EXPECT_EQ(text.DataType(), bftVarchar);
  EXPECT_EQ(text.AsAnsiString(), "42");
  EXPECT_EQ(text.AsInteger(), 42);  // read back through a conversion
  EXPECT_EQ(text.AsDouble(), 42.0);

  TQVTVariant number(bftSignedInt16);
  number.SetAsAnsiString("17");
  EXPECT_EQ(number.DataType(), bftSignedInt16);
  // The text was parsed into a 16-bit number, so two bytes are held and no characters.
  EXPECT_EQ(Held(number), (Bytes{17, 0}));
  EXPECT_EQ(number.AsAnsiString(), "17");

  // A failed write leaves the value as it was.
  ExpectError([&] { number.SetAsAnsiString("abc"); }, 30051,
              "Cannot cast from 'STRING' to 'SMALLINT'");
  // The conversion must succeed before the old value is replaced; writing into the buffer first
  // would lose the 17.
  EXPECT_EQ(number.AsSmallint(), 17);
  TQVTVariant date(bftDate);
  date.SetAsQVTDate(738945);
  // A different code from the one for "abc": there the pair of types converts, as "17" showed, and
  // only the value was unsuitable. Here 30052 is raised for currency and date in both directions.
  ExpectError([&] { date.SetAsCurrency(1.0); }, 30052, "Cannot cast from 'CURRENCY' to 'DATE'");
  EXPECT_EQ(date.AsQVTDate(), 738945);
  ExpectError([&] { (void)date.AsCurrency(); }, 30052, "Cannot cast from 'DATE' to 'CURRENCY'");
}

TEST(VariantTest, EmptyTextAndNullReads) {
  TQVTVariant v;
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);
  // Text reads turn null into an empty string, while reading the same null as a number raises
  // 30016. Code that must tell null from empty has to ask IsNull.
  EXPECT_EQ(v.AsAnsiString(), "");
  EXPECT_EQ(v.AsWideString(), u"");
  ExpectError([&] { (void)v.AsInteger(); }, 30016, "Value is Null");

  // Empty text on a value frees it.
  TQVTVariant w(bftWideVarchar);
  w.SetAsWideString(u"x");
  w.SetAsWideString(u"");
  EXPECT_TRUE(w.IsNull());
  // Null alone would not prove the release, since SetNull also gives null but keeps the buffer.
  EXPECT_EQ(w.pData(), nullptr);
  ExpectError([&] { (void)w.AsQVTDateTime(); }, 30016, "Value is Null");

  // SetNull keeps the data; Clear drops it.
  TQVTVariant n;
  n.SetAsInteger(5);
  n.SetNull();
  EXPECT_TRUE(n.IsNull());
  // A pointer and a size of 4 remain although the variant is null, so neither of them can stand in
  // for IsNull.
  EXPECT_NE(n.pData(), nullptr);
  EXPECT_EQ(n.DataSize(), 4);
  n.Clear(bftDouble);
  EXPECT_EQ(n.pData(), nullptr);
  EXPECT_EQ(n.DataType(), bftDouble);
}

TEST(VariantTest, OwnedLinkedAndCopiedData) {
  TQVTVariant v;
  v.SetAsInteger(1);
  // Remembers the buffer's address; the next two writes must leave it unchanged.
  uint8_t* own = v.pData();
  v.SetAsInteger(2);  // same type: overwritten in place
  EXPECT_EQ(v.pData(), own);
  // The size is passed explicitly because the bytes contain zeros and cannot be measured as a C
  // string. The last argument asks for a copy.
  v.SetData("\x07\0\0\0", 4, bftSignedInt32, true);  // same size: the own buffer is reused
  EXPECT_EQ(v.pData(), own);
  EXPECT_EQ(v.AsInteger(), 7);

  // Linked data is never written through.
  uint8_t record[4] = {9, 0, 0, 0};
  TQVTVariant linked;
  // With false as the last argument the variant only points at the record, so the record has to
  // live as long as the link does.
  linked.SetData(record, 4, bftSignedInt32, false);
  EXPECT_TRUE(linked.IsDataLinked());
  EXPECT_EQ(linked.pData(), record);
  EXPECT_EQ(linked.AsInteger(), 9);
  // Writing the same type in place, as was done with the owned buffer above, would change the
  // caller's record. The variant must move to its own storage first, which is why record[0] is
  // still 9.
  linked.SetAsInteger(10);
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(record[0], 9);
  EXPECT_EQ(linked.AsInteger(), 10);
  linked.SetData(record, 4, bftSignedInt32, false);
  // The size matches the linked area, but reuse is only for a buffer the variant owns; copying
  // into the linked one would overwrite the record.
  linked.SetData("\x0B\0\0\0", 4, bftSignedInt32, true);
  EXPECT_EQ(record[0], 9);
  EXPECT_EQ(linked.AsInteger(), 11);

  // Assign: a copy, or a link to the source's bytes.
  TQVTVariant source;
  source.SetAsAnsiString("a longer text than sixteen bytes");
  TQVTVariant copy, link;
  copy.Assign(source, true);
  // The link borrows the source's bytes, so the source must neither change its buffer nor go away
  // while the link is in use.
  link.Assign(source, false);
  EXPECT_NE(copy.pData(), source.pData());
  EXPECT_EQ(link.pData(), source.pData());
  EXPECT_TRUE(link.IsDataLinked());
  EXPECT_EQ(copy.AsAnsiString(), source.AsAnsiString());
  EXPECT_EQ(link.AsAnsiString(), source.AsAnsiString());

  // A moved variant keeps its value, wherever it was held.
  TQVTVariant small;
  small.SetAsInt64(5);
  // The int64 takes 8 bytes and the text moved below takes 33 with its terminator, so the two
  // moves cover a value under sixteen bytes and one above. The source is null afterwards.
  TQVTVariant moved = std::move(small);
  EXPECT_EQ(moved.AsInt64(), 5);
  EXPECT_TRUE(small.IsNull());
  TQVTVariant big = std::move(copy);
  EXPECT_EQ(big.AsAnsiString(), "a longer text than sixteen bytes");

  // Linking a variant to its own bytes keeps them.
  TQVTVariant self;
  self.SetAsAnsiString("a longer text than sixteen bytes");
  // Treated as an ordinary link, this would release the buffer and then point at it. The variant
  // has to notice that the address is its own and stay the owner.
  self.SetData(self.pData(), self.DataSize(), bftVarchar, false);
  EXPECT_FALSE(self.IsDataLinked());
  EXPECT_EQ(self.AsAnsiString(), "a longer text than sixteen bytes");

  // A fixed-size type accepts only its own size. The check comes before any change, so the 7
  // stored earlier is still there.
  ExpectError([&] { v.SetData("\1\2", 2, bftSignedInt32, true); }, 30135,
              "Invalid size 2 of a value of type 'INTEGER'");
  EXPECT_EQ(v.AsInteger(), 7);
}

// Values beyond the inline bytes come from the engine memory manager; when it
// has nothing left the write raises 30054 and the variant keeps its value.
TEST(VariantTest, NoMemoryForAValue) {
  // Restores the limit when the test ends, even if an exception leaves it early; the limit belongs
  // to the memory manager and would otherwise hold for later tests too.
  struct LimitGuard {
    int64_t Saved = MemoryManager().MaxMemorySize();
    ~LimitGuard() { MemoryManager().SetMaxMemorySize(Saved); }
  } guard;
  TQVTVariant v;
  v.SetAsAnsiString("kept");
  const std::string longText(64, 'x');
  const std::vector<uint8_t> blob(100, 7);
  // The limit is set relative to current use, so what is already allocated does not matter. Only 8
  // more bytes are allowed, too few for the text of 65 bytes with its terminator or the blob of
  // 100.
  MemoryManager().SetMaxMemorySize(MemoryManager().TotalMemAllocated() + 8);
  ExpectError([&] { v.SetAsAnsiString(longText); }, 30054, "Cannot copy data into new memory");
  ExpectError([&] { v.SetData(blob.data(), 100, bftBlob, true); }, 30054,
              "Cannot copy data into new memory");
  // The failed blob write must not have changed the type either, or "kept" would be read as a
  // blob.
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsAnsiString(), "kept");
  v.SetAsAnsiString("short fits");  // inline bytes need no memory
  EXPECT_EQ(v.AsAnsiString(), "short fits");
  // Lifts the limit so that the same long text can now succeed, which shows that the earlier
  // failures left the variant usable. The guard sets the same limit again at the end.
  MemoryManager().SetMaxMemorySize(guard.Saved);
  v.SetAsAnsiString(longText);
  EXPECT_EQ(v.AsAnsiString(), longText);
}

TEST(VariantTest, CopyOut) {
  uint8_t out[16];
  TQVTVariant null(bftSignedInt32);
  EXPECT_FALSE(null.CopyDataToAddress(out, 16));
  TQVTVariant empty;
  // One byte is stored, the terminator. SetAsAnsiString would have made the variant null instead,
  // so this is the way to reach the case of a text without characters.
  empty.SetData("", 1, bftVarchar, true);  // a stored empty text
  EXPECT_FALSE(empty.CopyDataToAddress(out, 16));
  TQVTVariant v;
  v.SetAsInteger(0x01020304);
  // The size argument is the room in the target; an integer needs 4 bytes and is refused, not cut,
  // when only 3 are offered.
  ExpectError([&] { v.CopyDataToAddress(out, 3); }, 20056, "Buffer size exceeded");
  EXPECT_TRUE(v.CopyDataToAddress(out, 4));
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{4, 3, 2, 1}));
  // A known pattern behind the value makes any write past its 4 bytes visible.
  std::memset(out, 0xAA, sizeof out);
  // A size of -1 is accepted where 3 raised an error, and the number of bytes copied comes from
  // the value alone.
  EXPECT_TRUE(v.CopyDataToAddress(out, -1));
  EXPECT_EQ(out[4], 0xAA);
}

TEST(VariantTest, TextIntoAFieldAreaKeepsItsTerminator) {
  struct Row {
    std::function<void(TQVTVariant&)> Set;
    int32_t FieldSize;
    Bytes Area;
  };
  // Text is cut so that its zero fits: "abcdef" in 4 bytes gives "abc" and the terminator. In the
  // wide emoji row the full text needs 2 + 4 + 2 = 8 bytes but has 6, so the whole surrogate pair
  // goes and the rest is zeroed. The int64 row is cut to its low four bytes, unlike
  // CopyDataToAddress, which raises when the room is short.
  const std::vector<Row> rows = {
      {[](auto& v) { v.SetAsAnsiString("abcdef"); }, 4, {'a', 'b', 'c', 0}},
      {[](auto& v) { v.SetAsAnsiString("ab"); }, 4, {'a', 'b', 0, 0}},
      // A character is never split: "aé" does not fit in 3 bytes with the zero.
      {[](auto& v) { v.SetAsAnsiString("a\xC3\xA9"); }, 3, {'a', 0, 0}},
      {[](auto& v) { v.SetAsWideString(u"abc"); }, 6, {'a', 0, 'b', 0, 0, 0}},
      {[](auto& v) { v.SetAsWideString(u"a\U0001F600"); }, 6, {'a', 0, 0, 0, 0, 0}},
      {[](auto& v) { v.SetAsInteger(0x01020304); }, 4, {4, 3, 2, 1}},
      {[](auto& v) { v.SetAsInt64(0x0102030405060708); }, 4, {8, 7, 6, 5}},
  };
  for (const Row& r : rows) {
    TQVTVariant v;
    r.Set(v);
    // Filled with a non-zero byte so that the zeros expected after a short text must come from the
    // call itself.
    Bytes area(static_cast<size_t>(r.FieldSize), 0xEE);
    // True means that something was written, not that it fitted whole; the cut rows return true as
    // well.
    EXPECT_TRUE(v.CopyDataToFieldArea(area.data(), r.FieldSize));
    EXPECT_EQ(area, r.Area);
  }
  TQVTVariant null(bftVarchar);
  uint8_t area[2] = {7, 7};
  // A null leaves the area untouched, so the caller has to prepare the field's content for that
  // case.
  EXPECT_FALSE(null.CopyDataToFieldArea(area, 2));
  EXPECT_EQ(area[0], 7);
}

TEST(VariantTest, CastAndSetDataType) {
  TQVTVariant v;
  v.SetAsAnsiString("42");
  v.Cast(bftSignedInt32);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 42);

  TQVTVariant clob;
  // The clob holds two bytes without a terminator. The cast to varchar has to add one, giving
  // three bytes.
  clob.SetData("ab", 2, bftClob, true);
  clob.Cast(bftVarchar);
  EXPECT_EQ(Held(clob), (Bytes{'a', 'b', 0}));

  TQVTVariant null(bftSignedInt32);
  // With no value to convert, only the type changes and no conversion error can arise.
  null.Cast(bftVarchar);
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.DataType(), bftVarchar);

  TQVTVariant text;
  text.SetAsAnsiString("abc");
  ExpectError([&] { text.Cast(bftSignedInt32); }, 30051, "Cannot cast from 'STRING' to 'INTEGER'");
  // Cast changes the type only after the conversion has worked, so both the old type and the old
  // text are still there.
  EXPECT_EQ(text.DataType(), bftVarchar);
  EXPECT_EQ(text.AsAnsiString(), "abc");
  // SetDataType swallows the failure and clears to the new type.
  text.SetDataType(bftSignedInt32);
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.DataType(), bftSignedInt32);
  EXPECT_EQ(text.pData(), nullptr);

  TQVTVariant number;
  number.SetAsInteger(7);
  // Where the value can be converted, SetDataType keeps it, just as Cast does; the two differ when
  // it cannot.
  number.SetDataType(bftDouble);
  EXPECT_EQ(number.AsDouble(), 7.0);
  // SetNull leaves the eight bytes of the double in place, so the next call meets a variant that
  // is null but still has data.
  number.SetNull();
  number.SetDataType(bftSignedInt8);  // null with data: cleared
  EXPECT_EQ(number.pData(), nullptr);
  EXPECT_EQ(number.DataType(), bftSignedInt8);
}

TEST(VariantTest, StrLenAndWideReduction) {
  TQVTVariant a, w, n(bftVarchar), i;
  a.SetAsAnsiString("abc");
  w.SetAsWideString(u"abcd");
  i.SetAsInteger(5);
  EXPECT_EQ(a.StrLen(), 3);
  // Counts UTF-16 units, not bytes: "abcd" is held in 10 bytes with its terminator and gives 4.
  EXPECT_EQ(w.StrLen(), 4);
  // The -1 covers both a null and a value that is not text, so it must not be used as a length
  // unchecked.
  EXPECT_EQ(n.StrLen(), -1);
  EXPECT_EQ(i.StrLen(), -1);
  uint8_t area[10] = {'a', 'b', 0};
  TQVTVariant linked;
  linked.SetData(area, 10, bftChar, false);
  // No search for the terminator takes place: 10 bytes less one for the zero gives 9, although the
  // text "ab" ends after two.
  EXPECT_EQ(linked.StrLen(), 9);  // the size of the area, not of the text

  TQVTVariant reducible;
  reducible.SetAsWideString(u"gr\u00FC\u00DF");
  // Succeeds for characters beyond ASCII too, because the 8-bit form is UTF-8: four wide units
  // become six bytes plus the terminator.
  reducible.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(reducible.DataType(), bftVarchar);
  EXPECT_EQ(reducible.AsAnsiString(), "gr\xC3\xBC\xC3\x9F");
  // A lone surrogate has no 8-bit form: the value stays wide.
  TQVTVariant lone;
  // Built from single units because a lone surrogate is not a valid character in a string literal.
  // The array has no terminator, hence the explicit length of 2.
  const char16_t units[] = {u'a', 0xD800};
  lone.SetAsWideString(std::u16string_view(units, 2));
  lone.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(lone.DataType(), bftWideVarchar);
}

TEST(VariantTest, DatesAcrossDayZero) {
  TQVTVariant v;
  // The whole part picks the day and the fraction counts forward from midnight whatever the sign.
  // So -1.25 is day 693594 - 1 = 693593 at 0.25 * 86400000 = 21600000 ms, which is 06:00 and not
  // 18:00.
  v.SetAsTDateTime(-1.25);  // 1899-12-29 06:00
  EXPECT_EQ(v.AsQVTDateTime(), (TQVTDateTime{693593, 21600000}));
  // Reading back has to apply the same sign rule; simply adding the time to the day would give
  // -0.75.
  EXPECT_EQ(v.AsTDateTime(), -1.25);
  EXPECT_EQ(v.AsAnsiString(), "1899-12-29 06:00:00");
  v.SetAsTDateTime(0.25);
  EXPECT_EQ(v.AsQVTDateTime(), (TQVTDateTime{693594, 21600000}));
  EXPECT_EQ(v.AsAnsiString(), "1899-12-30 06:00:00");
  TQVTVariant d;
  d.SetAsTDate(-1.25);
  EXPECT_EQ(d.AsQVTDate(), 693593);
  // The date keeps only the whole part, cut toward zero: rounding down would have given -2.
  EXPECT_EQ(d.AsTDate(), -1.0);
  TQVTVariant t;
  t.SetAsTTime(-1.25);
  // For a time the day is dropped and the sign of the fraction is ignored, so -1.25 gives the same
  // 06:00 as 0.25.
  EXPECT_EQ(t.AsQVTTime(), 21600000);
  TQVTVariant midnight;
  midnight.SetAsQVTTime(0);
  EXPECT_EQ(midnight.AsAnsiString(), "00:00:00");
  TQVTVariant text(bftVarchar);
  text.SetAsQVTTime(0);
  // Midnight is stored as zero but is a real value; a zero test used as a null test would lose it.
  EXPECT_FALSE(text.IsNull());
  EXPECT_EQ(text.AsAnsiString(), "00:00:00");
  // Far outside the days that can be stored, so the write raises an error instead of overflowing.
  // The message names FLOAT because the argument arrives as a floating-point number.
  ExpectError([&] { v.SetAsTDateTime(1e300); }, 30051, "Cannot cast from 'FLOAT' to 'DATETIME'");
}

TEST(VariantTest, PlatformVariantExchange) {
  struct Row {
    TPlatformVariant In;
    TQVTBaseFieldType Stored;
    // Kept apart from the incoming type because the round trip is not always exact: single and
    // currency return as varDouble, and varUString returns as varOleStr.
    uint16_t OutType;
  };
  const std::vector<Row> rows = {
      {TPlatformVariant::OfInteger(varSmallint, -5), bftSignedInt16, varSmallint},
      {TPlatformVariant::OfInteger(varInteger, 70000), bftSignedInt32, varInteger},
      {TPlatformVariant::OfFloat(varSingle, 1.5), bftSingle, varDouble},
      {TPlatformVariant::OfFloat(varDouble, 2.5), bftDouble, varDouble},
      {TPlatformVariant::OfFloat(varCurrency, 3.5), bftCurrency, varDouble},
      {TPlatformVariant::OfFloat(varDate, 45351.5), bftDateTime, varDate},
      {TPlatformVariant::OfWideString(u"w"), bftWideVarchar, varOleStr},
      {TPlatformVariant::OfBoolean(true), bftLogical, varBoolean},
      {TPlatformVariant::OfInteger(varShortInt, -1), bftSignedInt8, varShortInt},
      {TPlatformVariant::OfInteger(varByte, 200), bftUnsignedInt8, varByte},
      {TPlatformVariant::OfInteger(varWord, 60000), bftUnsignedInt16, varWord},
      {TPlatformVariant::OfInteger(varLongWord, 4000000000), bftUnsignedInt32, varLongWord},
      {TPlatformVariant::OfInteger(varInt64, -9), bftSignedInt64, varInt64},
      {TPlatformVariant::OfWideString(u"u", varUString), bftWideVarchar, varOleStr},
      {TPlatformVariant::OfString("s"), bftVarchar, varString},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.In.VarType);
    TQVTVariant v;
    v.SetAsVariant(r.In);
    EXPECT_EQ(v.DataType(), r.Stored);
    TPlatformVariant out = v.AsVariant();
    EXPECT_EQ(out.VarType, r.OutType);
    // All the payload fields are compared, not just the one in use, so the unused ones must also
    // match those of the incoming variant.
    EXPECT_EQ(out.Integer, r.In.Integer);
    EXPECT_EQ(out.Float, r.In.Float);
    EXPECT_EQ(out.Boolean, r.In.Boolean);
    EXPECT_EQ(out.Text, r.In.Text);
    EXPECT_EQ(out.WideText, r.In.WideText);
  }
  // Other string codes are 8-bit strings.
  TQVTVariant s;
  TPlatformVariant other = TPlatformVariant::OfString("x");
  // Replaces the code set by OfString while keeping its text, to present a string code that the
  // table does not have. Not every high code is accepted: 0x0120 raises an error below.
  other.VarType = 0x0110;
  s.SetAsVariant(other);
  EXPECT_EQ(s.AsAnsiString(), "x");
  // Empty and null make the variant null; null reads as null.
  s.SetAsVariant(TPlatformVariant::Null());
  EXPECT_TRUE(s.IsNull());
  EXPECT_EQ(s.AsVariant().VarType, varNull);
  // Dates, times and BLOBs read as date values and strings.
  TQVTVariant day, blob;
  day.SetAsQVTDate(693595);
  EXPECT_EQ(day.AsVariant().VarType, varDate);
  // Day 693595 less the offset of 693594 gives 1.0, the same offset that the TDate accessors use.
  EXPECT_EQ(day.AsVariant().Float, 1.0);
  blob.SetData("a\0b", 3, bftBlob, true);
  // The length is given on both sides because the zero in the middle is data; a C string would end
  // after "a".
  EXPECT_EQ(blob.AsVariant().Text, std::string("a\0b", 3));

  ExpectError([&] { s.SetAsVariant(TPlatformVariant::Of(varDispatch)); }, 30113,
              "Unsupported Variant Type 9");
  // The message prints the code in decimal, so 0x0120 appears as 288.
  ExpectError([&] { s.SetAsVariant(TPlatformVariant::Of(0x0120)); }, 30113,
              "Unsupported Variant Type 288");
  TQVTVariant bytes;
  bytes.SetData("ab", 3, bftBytes, true);
  // In this direction the message has the name of the storage type, not a number. A blob is
  // readable as a platform variant but a bytes value is not, although both hold raw data.
  ExpectError([&] { (void)bytes.AsVariant(); }, 30114, "Unsupported Variant Type BYTES");
}

}  // namespace
}  // namespace qvt
