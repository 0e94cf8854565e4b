// Field accessors over both read paths (in place and through GetFieldData),
// and the date-time forms they rest on.
#include "platform/data/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/data/date_time.h"
#include "platform/data/variant_convert.h"
#include "testing/vector_dataset.h"

namespace qvt {
namespace {

using testing::TVectorDataSet;

// The same rows, but fields read through GetFieldData (no layout), the way a
// dataset whose buffers hold another form offers them.
class TCopyingDataSet : public TVectorDataSet {
 protected:
  // Records where the base class keeps the column, then reports that there is no layout, which
  // leaves GetFieldData as the way to read. FLayouts is filled nowhere else, so this must run for
  // a field before its data is read or written.
  bool GetFieldLayout(const TField& Field, TFieldLayout& Layout) override {
    TVectorDataSet::GetFieldLayout(Field, FLayouts[Field.FieldNo()]);
    return false;
  }
  bool GetFieldData(const TField& Field, void* Buffer) override {
    const TFieldLayout& l = FLayouts[Field.FieldNo()];
    const uint8_t* buf = StateBuffer();
    // A set bit under the mask means null. A missing record buffer gives the same false result, so
    // Buffer is left untouched in both cases.
    if (buf == nullptr || (buf[l.NullOffset] & l.NullMask) != 0) return false;
    std::memcpy(Buffer, buf + l.Offset, l.Size);
    return true;
  }
  void SetFieldData(TField& Field, const void* Buffer) override {
    uint8_t* buf = StateBuffer();
    const TFieldLayout& l = FLayouts[Field.FieldNo()];
    // A null Buffer stands for a null value: the flag is set and the old value bytes stay in the
    // row, so readers have to test the flag first.
    if (Buffer == nullptr) {
      buf[l.NullOffset] |= l.NullMask;
    } else {
      // The complement is computed as int, hence the cast back to one byte; the other columns'
      // bits in that byte are kept.
      buf[l.NullOffset] &= static_cast<uint8_t>(~l.NullMask);
      std::memcpy(buf + l.Offset, Buffer, l.Size);
    }
    // Change events are limited to the edit and insert states; a write in another state stores the
    // value without announcing it.
    if (State() == dsEdit || State() == dsInsert)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
  }

 private:
  // Indexed by FieldNo, which TFieldDefs counts from 1, so the 20 columns of kCases use entries 1
  // to 20.
  TFieldLayout FLayouts[32];
};

TPlatformVariant S(const std::string& v) { return TPlatformVariant::OfString(v); }
TPlatformVariant F(double v) { return TPlatformVariant::OfFloat(varDouble, v); }
TPlatformVariant D(double v) { return TPlatformVariant::OfFloat(varDate, v); }
// Integers are handed in as int64 whatever the column type, so the narrower fields have to convert
// them.
TPlatformVariant N(int64_t v) { return TPlatformVariant::OfInteger(varInt64, v); }

// One column of the test table: the value put in, the text expected back and the number expected
// back. NAN as number means that no numeric reading is checked.
struct TypeCase {
  const char* name;
  TFieldType type;
  int size;
  TPlatformVariant in;
  const char* text;  // AsString of what was stored
  double number;     // AsFloat (dates: AsDateTime)
};

// Several rows sit on an edge. "third" shows four decimals as text while AsFloat still gives the
// full 1/3. "year1" is day 1 minus the day number of 1899-12-30, so -693593. "lastms" is 86399999
// of 86400000 milliseconds, and its text drops the fraction. "morning" is day -1 plus a quarter
// day, 06:00. "utf8cut" has 4 + 2 bytes for a size of 5, so the two-byte character goes as a
// whole. The split literal in "wide" keeps the "e" from being read as a hex digit.
const TypeCase kCases[] = {
    {"small", ftSmallint, 0, N(-5), "-5", -5},
    {"word", ftWord, 0, N(65535), "65535", 65535},
    {"int", ftInteger, 0, S(" 42 "), "42", 42},
    {"large", ftLargeint, 0, N(int64_t{1} << 40), "1099511627776", 1099511627776.0},
    {"float", ftFloat, 0, F(0.1), "0.1", 0.1},
    {"big", ftFloat, 0, F(1e20), "1E20", 1e20},
    {"money", ftCurrency, 0, S("12.3456"), "12.3456", 12.3456},
    {"third", ftCurrency, 0, F(1.0 / 3), "0.3333", 1.0 / 3},
    {"bool", ftBoolean, 0, S("true"), "True", 1},
    {"day0", ftDate, 0, S("1899-12-30"), "1899-12-30", 0},
    {"before", ftDate, 0, S("1899-12-29"), "1899-12-29", -1},
    {"year1", ftDate, 0, S("0001-01-01"), "0001-01-01", -693593},
    {"lastms", ftTime, 0, S("23:59:59.999"), "23:59:59", 86399999.0 / 86400000},
    {"morning", ftDateTime, 0, D(-1.25), "1899-12-29 06:00:00", -1.25},
    {"stamp", ftTimeStamp, 0, S("2024-02-29 13:14:15"), "2024-02-29 13:14:15",
     EncodeDateTime(2024, 2, 29, 13, 14, 15)},
    {"cut", ftString, 5, S("abcdefg"), "abcde", NAN},
    {"utf8cut", ftString, 5, S("aaaa\xC3\xA9"), "aaaa", NAN},
    {"wide", ftWideString, 10,
     S("Gr\xC3\xBC\xC3\x9F"
       "e"),
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     NAN},
    {"bytes", ftBytes, 3, TPlatformVariant::OfBytes("\x01\x02\x03"), "\x01\x02\x03", NAN},
    {"varbytes", ftVarBytes, 8, TPlatformVariant::OfBytes("ab"), "ab", NAN},
};

// Builds one column per case with a row of values and a row of nulls, then reads both through the
// dataset class given. Definitions and row values are appended in the same loop, so their
// positions agree.
template <class DS>
void CheckTypes() {
  TComponent owner;
  DS* ds = owner.Create<DS>();
  TKeyValues row, nulls;
  for (const TypeCase& c : kCases) {
    ds->FieldDefs().Add(c.name, c.type, c.size);
    row.push_back(c.in);
    nulls.push_back(TPlatformVariant::Null());
  }
  ds->AddRow(row);
  ds->AddRow(nulls);
  ds->Open();
  for (const TypeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TField& f = ds->FieldByName(c.name);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsString(), c.text);
    // NAN compares unequal even to itself, so the marker has to be tested with isnan.
    if (!std::isnan(c.number)) {
      const double got =
          (c.type == ftDate || c.type == ftTime || c.type == ftDateTime || c.type == ftTimeStamp)
              ? f.AsDateTime()
              : f.AsFloat();
      EXPECT_DOUBLE_EQ(got, c.number);
    }
    // The variant round trip keeps the value.
    ds->Edit();
    // The value is taken before Clear and put back after it, so the final text can come only from
    // SetAsVariant. Cancel then restores the record for the next case.
    const TPlatformVariant v = f.AsVariant();
    f.Clear();
    EXPECT_TRUE(f.IsNull());
    f.SetAsVariant(v);
    EXPECT_EQ(f.AsString(), c.text);
    if (c.type == ftString) {  // text set directly is cut the same way
      // The variant above was already cut when stored, so the full input is set again here:
      // "abcdefg" must once more become "abcde".
      f.SetAsString(VarToString(c.in));
      EXPECT_EQ(f.AsString(), c.text);
    }
    ds->Cancel();
  }
  // On the row of nulls each type reads as empty text, zero and a null variant. Text columns give
  // 0 here as well, although text that is no number raises when read as an integer.
  ds->Next();
  for (const TypeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TField& f = ds->FieldByName(c.name);
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsString(), "");
    EXPECT_EQ(f.AsLargeInt(), 0);
    EXPECT_TRUE(VarIsNull(f.AsVariant()));
  }
}

TEST(FieldTest, TypedAccessorsReadInPlace) { CheckTypes<TVectorDataSet>(); }
// Runs the same table through the copying dataset, so both read paths must give identical results.
TEST(FieldTest, TypedAccessorsReadThroughGetFieldData) { CheckTypes<TCopyingDataSet>(); }

TEST(FieldTest, ViewsConversionsAndRefusals) {
  TComponent owner;
  TVectorDataSet* ds = owner.Create<TVectorDataSet>();
  ds->FieldDefs().Add("Name", ftString, 10);
  ds->FieldDefs().Add("Wide", ftWideString, 10);
  ds->FieldDefs().Add("Small", ftSmallint);
  ds->FieldDefs().Add("Int", ftInteger);
  ds->AddRow({S("hello"), S("wide"), N(1), N(2)});
  ds->Open();
  EXPECT_EQ(ds->FieldByName("Name").AsStringView(), "hello");
  EXPECT_EQ(ds->FieldByName("Wide").AsWideStringView(), u"wide");
  EXPECT_EQ(ds->FieldByName("Int").AsStringView(), "");  // not text in place
  // Both sizes count one unit beyond the declared 10: 10 + 1 bytes for the narrow text, (10 + 1) *
  // 2 for the wide one.
  EXPECT_EQ(ds->FieldByName("Name").DataSize(), 11u);
  EXPECT_EQ(ds->FieldByName("Wide").DataSize(), 22u);
  EXPECT_THROW(ds->FieldByName("Int").SetAsInteger(3), EDatabaseError);  // not editing
  ds->Edit();
  // 40000 is above 32767, the largest 16-bit signed value, and must be refused rather than
  // wrapped.
  EXPECT_THROW(ds->FieldByName("Small").SetAsInteger(40000), EDatabaseError);
  EXPECT_THROW(ds->FieldByName("Int").SetAsString("12x"), EDatabaseError);
  EXPECT_EQ(ds->FieldByName("Int").AsInteger(), 2);  // a refused value changes nothing
  EXPECT_THROW(ds->FieldByName("Name").AsInteger(), EDatabaseError);
  int changes = 0, validations = 0;
  ds->FieldByName("Int").OnChange = [&](TField&) { ++changes; };
  // The handler accepts its first call and throws on the second, which makes the write of 5
  // succeed and the write of 6 fail.
  ds->FieldByName("Int").OnValidate = [&](TField& f) {
    ++validations;
    if (validations == 2) throw EDatabaseError("refused");
  };
  ds->FieldByName("Int").SetAsInteger(5);
  EXPECT_THROW(ds->FieldByName("Int").SetAsInteger(6), EDatabaseError);
  // The refused 6 leaves 5 in place and changes at 1, so validation has to run before the value is
  // stored and before OnChange fires.
  EXPECT_EQ(ds->FieldByName("Int").AsInteger(), 5);
  EXPECT_EQ(changes, 1);
  // Assign converts between the types: the 32-bit 5 is written to the 16-bit column.
  ds->FieldByName("Small").Assign(ds->FieldByName("Int"));
  EXPECT_EQ(ds->FieldByName("Small").AsInteger(), 5);
  // The dataset is still in edit state here, so the refusal comes from ReadOnly alone.
  ds->FieldByName("Int").ReadOnly = true;
  EXPECT_THROW(ds->FieldByName("Int").SetAsInteger(7), EDatabaseError);
  ds->Cancel();
  EXPECT_THROW(ds->FieldByName("Nope"), EDatabaseError);
  EXPECT_THROW(ds->AddField("X", ftInteger), EDatabaseError);  // open
}

TEST(FieldTest, BlobFieldsGoThroughStreams) {
  TComponent owner;
  TVectorDataSet* ds = owner.Create<TVectorDataSet>();
  ds->FieldDefs().Add("ID", ftInteger);
  ds->FieldDefs().Add("Memo", ftMemo);
  ds->FieldDefs().Add("Wide", ftWideMemo);
  ds->FieldDefs().Add("Data", ftBlob);
  const std::string big(10000, 'x');
  ds->AddRow({N(1), S("first note"), S("wide \xC3\xBC"), TPlatformVariant::OfBytes(big)});
  // Gives a value for ID only; the columns left out must read as null, which is checked on Memo
  // after Next.
  ds->AddRow({N(2)});
  ds->Open();
  TField& memo = ds->FieldByName("Memo");
  EXPECT_EQ(memo.AsString(), "first note");
  EXPECT_EQ(ds->FieldByName("Wide").AsString(), "wide \xC3\xBC");
  EXPECT_EQ(ds->FieldByName("Data").AsBytes(), big);
  EXPECT_EQ(ds->FieldByName("Data").AsVariant().VarType, varBytes);
  ds->Edit();
  memo.SetAsString("changed");
  // The new text is visible before Post, and Cancel must bring the stored text back.
  EXPECT_EQ(memo.AsString(), "changed");
  ds->Cancel();
  EXPECT_EQ(memo.AsString(), "first note");
  ds->Edit();
  memo.SetAsString("kept");
  ds->Post();
  // The reference memo stays bound to its column and follows the current record, so it reads null
  // on row 2 and "kept" again after Prior.
  ds->Next();
  EXPECT_TRUE(memo.IsNull());
  EXPECT_EQ(memo.AsString(), "");
  ds->Prior();
  EXPECT_EQ(memo.AsString(), "kept");
  ds->Edit();
  memo.Clear();
  ds->Post();
  EXPECT_TRUE(memo.IsNull());
  EXPECT_THROW(memo.SetAsString("not editing"), EDatabaseError);
}

// A dataset whose column A announces the null flag it is given: over the
// null bits of the vector rows (bit 0 for A, bit 1 for B) or over the low
// byte of B's value.
class TNullFlagDataSet : public TVectorDataSet {
 public:
  // These three describe the flag announced for A. The defaults, bit 0 set, match the way the rows
  // are stored; the test changes them between Close and Open.
  TNullFlag Flag = TNullFlag::BitSet;
  uint8_t Mask = 1;
  bool OnValueOfB = false;

 protected:
  // Changes what is announced for A, not how rows are stored; B keeps the base layout.
  bool GetFieldLayout(const TField& Field, TFieldLayout& Layout) override {
    if (!TVectorDataSet::GetFieldLayout(Field, Layout)) return false;
    if (Field.FieldName() == "A") {
      Layout.Null = Flag;
      Layout.NullMask = Mask;
      // Points the flag at the first byte of B's value, so A's null state follows B's content: 8
      // is nonzero and a null B holds zero.
      if (OnValueOfB) Layout.NullOffset = ColumnOffset(1);
    }
    return true;
  }
};

TEST(FieldTest, EveryNullFlagFormReadsInPlace) {
  struct Case {
    const char* name;
    TNullFlag flag;
    uint8_t mask;
    bool onValueOfB;
    bool null[4];  // rows: both set, A null, B null, both null
  };
  // With mask 3 either bit makes A null, so rows 1 to 3 are null. "byte zero" looks at B alone, so
  // row 1 is not null although A was stored as null. "never" has no flag and reports no row as
  // null.
  const Case kFlags[] = {
      {"A's bit", TNullFlag::BitSet, 1, false, {false, true, false, true}},
      {"either bit", TNullFlag::BitSet, 3, false, {false, true, true, true}},
      {"byte zero", TNullFlag::ByteZero, 0, true, {false, false, true, true}},
      {"never", TNullFlag::None, 0, false, {false, false, false, false}},
  };
  for (const Case& c : kFlags) {
    SCOPED_TRACE(c.name);
    TComponent owner;
    auto* ds = owner.Create<TNullFlagDataSet>();
    ds->FieldDefs().Add("A", ftInteger);
    ds->FieldDefs().Add("B", ftInteger);
    const TPlatformVariant a = N(7), b = N(8), null = TPlatformVariant::Null();
    ds->AddRow({a, b});
    ds->AddRow({null, b});
    ds->AddRow({a, null});
    ds->AddRow({null, null});
    // This first Open must come before the flag settings, since the rows have to be written under
    // the default layout.
    ds->Open();  // stores the rows with the plain null bits
    ds->Close();
    ds->Flag = c.flag;
    ds->Mask = c.mask;
    ds->OnValueOfB = c.onValueOfB;
    ds->Open();
    TField& f = ds->FieldByName("A");
    for (int row = 0; row < 4; ++row, ds->Next()) {
      SCOPED_TRACE(row);
      EXPECT_EQ(f.IsNull(), c.null[row]);
      // The condition groups as (null or odd row) ? 0 : 7. Odd rows stored A as null and hold 0,
      // so they read 0 even where the flag says not null; row 2 of "byte zero" holds 7 but reads 0
      // because it counts as null.
      EXPECT_EQ(f.AsInteger(), c.null[row] || row % 2 == 1 ? 0 : 7);
      EXPECT_EQ(VarIsNull(f.AsVariant()), c.null[row]);
    }
  }
}

TEST(DateTimeTest, DayNumbersAndTimeStamps) {
  EXPECT_EQ(CivilToDays(1, 1, 1), 1);
  EXPECT_EQ(CivilToDays(1899, 12, 30), kDateDelta);
  // Walks from more than two thousand years before day 1 to beyond the year 10000 and converts
  // each sampled day there and back. ASSERT stops at the first bad day instead of reporting
  // thousands.
  for (int64_t day = -800000; day < 3700000; day += 997) {
    int64_t y;
    int m, d;
    DaysToCivil(day, y, m, d);
    ASSERT_TRUE(IsValidCivil(y, m, d)) << day;
    ASSERT_EQ(CivilToDays(y, m, d), day);
  }
  // Date is the day number and time the milliseconds since midnight: 1.5 gives day +1 and
  // 43200000. For -1.25 the quarter day is added to day -1, giving 21600000. 0.9999999999 of a day
  // is 86399999.99 ms, which rounds to a full day, so the date moves on and the time is 0.
  struct Case {
    double value;
    int32_t date, time;
  } cases[] = {
      {0, kDateDelta, 0},
      {1.5, kDateDelta + 1, 43200000},
      {-1.25, kDateDelta - 1, 21600000},  // before 1899: time counts forward
      {86399999.0 / 86400000, kDateDelta, 86399999},
      {0.9999999999, kDateDelta + 1, 0},  // rounds up into the next day
      {-0.9999999999, kDateDelta - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const TTimeStamp ts = DateTimeToTimeStamp(c.value);
    EXPECT_EQ(ts.Date, c.date);
    EXPECT_EQ(ts.Time, c.time);
    const TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(ts));
    EXPECT_EQ(back.Date, ts.Date);
    EXPECT_EQ(back.Time, ts.Time);
  }
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({kDateDelta - 1, 21600000}), -1.25);
  EXPECT_THROW(DateTimeToTimeStamp(NAN), EDatabaseError);
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EDatabaseError);
  EXPECT_THROW(MSecsToTimeStamp(0.5), EDatabaseError);
  // 2023 is no leap year, so February 29 is refused.
  EXPECT_THROW(EncodeDateTime(2023, 2, 29), EDatabaseError);
  TDateTime parsed;
  // The Try form reports month 13 and minute 61 by returning false, where the encoders above
  // raise.
  EXPECT_FALSE(TryTextToDateTime("2023-13-01", parsed));
  EXPECT_FALSE(TryTextToDateTime("12:61:00", parsed));
}

}  // namespace
}  // namespace qvt
