/*
 * Checks null flags, the memory and disk record layouts, auto-increment sequences, the
 * most-updated area, a metadata round trip, default values and BLOB block sizes. The managers come
 * from MakeManager, apart from an empty one that loads saved metadata, and none of them has a
 * table object. Expected records and areas are spelled out byte by byte with TGolden instead of
 * being taken from the code under test, so a change of a stored layout shows up as a difference.
 * Calls that should fail run inside Raised, which hands back the error code and message, so the
 * test can go on and check what state the failure left behind.
 */
#include "engine/meta/field_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/meta/meta_test_support.h"
#include "engine/meta/record_layout.h"

namespace qvt {
namespace {

using meta_testing::Raised;
using meta_testing::StreamOf;
using meta_testing::TFakeDefaultParser;
using meta_testing::TFakeSequenceSession;
using meta_testing::TGolden;
using meta_testing::TParserGuard;

struct TColumn {
  const char* Name;
  TQVTAdvancedFieldType Type;
  // Counted in characters for text, without the terminator: aftString 5 takes 6 bytes and
  // aftWideString 2 takes 6. Types of fixed size pass 0.
  int32_t Size;
};

// Builds the fields in column order and gives field i the ObjectID 100 + i, which is why the tests
// look up session values under 101 for field 1. The offsets and last values are computed at the
// end because they depend on the complete list. A test that changes an initial value afterwards
// must call InitLastAutoIncValues again to see it in the last values.
std::unique_ptr<TQVTBaseFieldManager> MakeManager(const std::vector<TColumn>& columns) {
  auto manager = std::make_unique<TQVTBaseFieldManager>(nullptr);
  for (size_t i = 0; i < columns.size(); ++i) {
    TQVTFieldDef* def = manager->FieldDefs().AddCreated();
    def->SetName(columns[i].Name);
    def->SetObjectID(static_cast<int32_t>(100 + i));
    def->SetFieldDefDataType(columns[i].Type, columns[i].Size);
  }
  manager->RecalcFieldOffsets();
  manager->InitLastAutoIncValues();
  return manager;
}

// Field n lives in byte n / 8 under mask 1 << (n % 8): field 9 gives byte 1 and mask 0x02. The
// cases sit on both sides of each byte border, where a wrong shift or division would show.
TEST(RecordLayoutTest, NullFlagsAreBitsLeastSignificantFirst) {
  struct Case {
    int32_t field, byte;
    uint8_t mask;
  };
  const Case cases[] = {{0, 0, 0x01}, {7, 0, 0x80},  {8, 1, 0x01},
                        {9, 1, 0x02}, {15, 1, 0x80}, {16, 2, 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    uint8_t flags[3] = {0, 0, 0};
    SetFieldNull(flags, c.field, true);
    EXPECT_EQ(flags[c.byte], c.mask);
    EXPECT_TRUE(IsFieldNull(flags, c.field));
    // Starting from all ones shows that clearing a flag takes away just that bit; for field 9 byte
    // 1 becomes 0xFD.
    std::memset(flags, 0xFF, 3);
    SetFieldNull(flags, c.field, false);
    EXPECT_EQ(flags[c.byte], static_cast<uint8_t>(~c.mask));
    EXPECT_FALSE(IsFieldNull(flags, c.field));
  }
  // The size is rounded up to whole bytes: 8 fields fill one byte exactly and the ninth opens a
  // second.
  EXPECT_EQ(NullFlagsSize(0), 0);
  EXPECT_EQ(NullFlagsSize(8), 1);
  EXPECT_EQ(NullFlagsSize(9), 2);
}

// Ten fields: two flag bytes; fields 3 and 8 are null (bit 3 of byte 0, bit 0
// of byte 1); field 7 is a BLOB with reference 01..06 and cache bytes AA..DD.
const std::vector<TColumn> kTenFields = {{"I8", aftShortint, 0},     {"I16", aftSmallint, 0},
                                         {"I32", aftInteger, 0},     {"I64", aftLargeint, 0},
                                         {"Dbl", aftDouble, 0},      {"Txt", aftString, 5},
                                         {"Wide", aftWideString, 2}, {"Pic", aftBlob, 0},
                                         {"Day", aftDate, 0},        {"Flag", aftBoolean, 0}};

// Builds the same record in either layout. Only the memory form has the four cache bytes after the
// BLOB reference, so the fields behind Pic lie 4 bytes further on than on disk and the totals are
// 53 and 49. Where a remark gives two offsets, the first is for memory.
TGolden TenFieldRecord(bool memory) {
  TGolden g;
  g.U8(0x08).U8(0x01);
  g.U8(0xFE);                                               // I8 -2       at 2
  g.U8(0x34).U8(0x12);                                      // I16 0x1234  at 3
  // Little-endian 256 begins with a zero byte. The compare test relies on this: 256 and 512 differ
  // only in their second byte, so a comparison that stopped at a zero byte would call them equal.
  g.Mark("i32").U8(0x00).U8(0x01).U8(0x00).U8(0x00);        // I32 256     at 5
  g.I64(0);                                                 // I64 null    at 9
  g.U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0xF8).U8(0x3F);  // 1.5 at 17
  g.Chars(std::string("ab\0\0\0\0", 6));                    // Txt "ab"    at 25
  g.U8(0xE9).U8(0).U8(0).U8(0).U8(0).U8(0);                 // Wide "é"    at 31
  g.U8(1).U8(2).U8(3).U8(4).U8(5).U8(6);                    // Pic ref     at 37
  if (memory) g.Mark("cache").U8(0xAA).U8(0xBB).U8(0xCC).U8(0xDD);
  g.I32(0);                          // Day null    at 47 / 43
  g.Mark("flag").U8(0xFF).U8(0xFF);  // Flag true   at 51 / 47
  return g;
}

// The buffers are prefilled with 0x5A, so a byte that a translation forgets to write does not pass
// by chance as a zero.
TEST(RecordLayoutTest, RecordsTravelBetweenTheLayouts) {
  auto manager = MakeManager(kTenFields);
  const TQVTFieldDefs& defs = manager->FieldDefs();
  ASSERT_EQ(defs.GetMemoryRecordBufferSize(), 53);
  ASSERT_EQ(defs.GetDiskRecordBufferSize(), 49);
  EXPECT_EQ(defs[7]->MemoryOffset(), 37);
  EXPECT_EQ(defs[8]->MemoryOffset(), 47);
  EXPECT_EQ(defs[8]->DiskOffset(), 43);

  const std::vector<uint8_t> memory = TenFieldRecord(true).Bytes;
  const std::vector<uint8_t> disk = TenFieldRecord(false).Bytes;
  std::vector<uint8_t> stored(49, 0x5A);
  manager->MemRecordBufferToDiskRecordBuffer(memory.data(), stored.data());
  EXPECT_EQ(stored, disk);

  std::vector<uint8_t> back(53, 0x5A);
  manager->DiskRecordBufferToMemRecordBuffer(stored.data(), back.data());
  std::vector<uint8_t> expected = memory;
  // The disk form has no room for the cache bytes, so the way back cannot restore AA..DD and must
  // give zeros instead of leaving the 0x5A filler.
  std::memset(expected.data() + TenFieldRecord(true).At("cache"), 0, 4);
  EXPECT_EQ(back, expected);
  EXPECT_TRUE(IsFieldNull(back.data(), 8));
  EXPECT_FALSE(IsFieldNull(back.data(), 7));
}

// Each case changes one byte in a copy of the record. The cache bytes are the one place where a
// difference must not count, since they are never stored.
TEST(RecordLayoutTest, CompareRecordBuffersSeesEveryStoredByte) {
  auto manager = MakeManager(kTenFields);
  const TGolden layout = TenFieldRecord(true);
  struct Case {
    const char* what;
    int32_t offset;
    uint8_t value;
    bool equal;
  };
  const Case cases[] = {
      {"nothing changed", 0, 0x08, true},
      {"256 against 512: the first bytes are both zero", layout.At("i32") + 1, 0x02, false},
      {"a null flag", 1, 0x00, false},
      {"the last byte of the record", layout.At("flag") + 1, 0x00, false},
      {"only the BLOB cache bytes", layout.At("cache") + 2, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> a = layout.Bytes, b = layout.Bytes;
    // The first case writes 0x08 over the 0x08 already there, which keeps the two records
    // identical.
    b[c.offset] = c.value;
    EXPECT_EQ(manager->CompareRecordBuffers(a.data(), b.data()), c.equal);
  }
}

// Auto-increment sequences driven through ApplyAutoincsToRecordBuffer: a null
// field gets the next value, a value the record brings moves the sequence.
TEST(AutoincTest, SequencesFollowStepMinimumMaximumAndCycling) {
  // One step of a scenario. For a 'g' that should fail, value is a placeholder 0 that is not
  // compared, while last is checked after failing steps too.
  struct Op {
    char kind;      // 'g' generate, 'x' insert an explicit value
    int64_t value;  // generated value expected / explicit value given
    int32_t code;   // error expected from a 'g'
    int64_t last;   // last value after the step
  };
  struct Case {
    const char* what;
    TQVTAdvancedFieldType type;
    int64_t increment, initial, min, max;
    bool cycled;
    std::vector<Op> ops;
  };
  const int64_t kMax = INT64_MAX;
  // Each row gives the settings and then the steps. With the range 1 to 3 and cycling, the fourth
  // call gives 1 again. Without cycling it raises 20160, yet the last value has moved to 4, and
  // the next failing call moves it to 5. A value below what the type can hold raises 30417 and
  // leaves the last value alone: a shortint at -128 with step -1 stays there. At INT64_MAX the
  // last value stays too, because a further step has no 64-bit result.
  const Case cases[] = {
      {"start and step 1",
       aftAutoInc,
       1,
       0,
       0,
       kMax,
       false,
       {{'g', 1, 0, 1}, {'g', 2, 0, 2}, {'g', 3, 0, 3}}},
      {"step 0 counts as 1", aftAutoInc, 0, 5, 0, kMax, false, {{'g', 6, 0, 6}, {'g', 7, 0, 7}}},
      {"step 5 from 100",
       aftAutoIncLargeint,
       5,
       100,
       0,
       kMax,
       false,
       {{'g', 105, 0, 105}, {'g', 110, 0, 110}}},
      {"cycling from 3 back to 1",
       aftAutoInc,
       1,
       0,
       1,
       3,
       true,
       {{'g', 1, 0, 1}, {'g', 2, 0, 2}, {'g', 3, 0, 3}, {'g', 1, 0, 1}, {'g', 2, 0, 2}}},
      {"past the maximum without cycling",
       aftAutoInc,
       1,
       0,
       1,
       3,
       false,
       {{'g', 1, 0, 1}, {'g', 2, 0, 2}, {'g', 3, 0, 3}, {'g', 0, 20160, 4}, {'g', 0, 20160, 5}}},
      {"maximum 0 means none", aftAutoInc, 1, 7, 0, 0, false, {{'g', 8, 0, 8}}},
      {"explicit higher and lower values",
       aftAutoInc,
       1,
       5,
       0,
       kMax,
       false,
       {{'x', 100, 0, 100}, {'g', 101, 0, 101}, {'x', 3, 0, 101}, {'g', 102, 0, 102}}},
      {"an explicit negative value is sign-extended",
       aftAutoInc,
       1,
       0,
       0,
       kMax,
       false,
       {{'x', -1, 0, 0}, {'g', 1, 0, 1}}},
      {"an explicit negative smallint",
       aftAutoIncSmallint,
       1,
       -10,
       -100,
       kMax,
       false,
       {{'x', -3, 0, -3}, {'g', -2, 0, -2}}},
      {"an unsigned value above the signed range is zero-extended",
       aftAutoIncCardinal,
       1,
       0,
       0,
       kMax,
       false,
       {{'x', 0xFFFFFFFE, 0, 0xFFFFFFFE},
        {'g', 0xFFFFFFFF, 0, 0xFFFFFFFF},
        {'g', 0, 20160, 0x100000000}}},
      {"a byte never wraps to 0",
       aftAutoIncByte,
       1,
       254,
       0,
       kMax,
       false,
       {{'g', 255, 0, 255}, {'g', 0, 20160, 256}}},
      {"a byte cycles to its minimum",
       aftAutoIncByte,
       1,
       254,
       1,
       kMax,
       true,
       {{'g', 255, 0, 255}, {'g', 1, 0, 1}}},
      {"a user maximum above the type's is the type's",
       aftAutoIncShortint,
       100,
       0,
       0,
       1000,
       false,
       {{'g', 100, 0, 100}, {'g', 0, 20160, 200}}},
      {"the 64-bit range is never passed",
       aftAutoIncLargeint,
       1,
       kMax - 1,
       0,
       kMax,
       false,
       {{'g', kMax, 0, kMax}, {'g', 0, 20160, kMax}}},
      {"a minimum the type cannot hold",
       aftAutoIncWord,
       1,
       0,
       -1,
       2,
       true,
       {{'g', 1, 0, 1}, {'g', 2, 0, 2}, {'g', 0, 30417, 2}}},
      {"a negative step below the type's range",
       aftAutoIncShortint,
       -1,
       -127,
       0,
       kMax,
       false,
       {{'g', -128, 0, -128}, {'g', 0, 30417, -128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text field in front puts the sequence at field 1, so mixing up field numbers, or
    // touching a field that is not auto-increment, would be noticed.
    auto manager = MakeManager({{"Name", aftString, 4}, {"ID", c.type, 0}});
    TQVTFieldDef* id = manager->FieldDefs()[1];
    id->SetAutoincIncrement(c.increment);
    id->SetAutoincInitialValue(c.initial);
    id->SetAutoincMinValue(c.min);
    id->SetAutoincMaxValue(c.max);
    id->SetAutoincCycled(c.cycled);
    // MakeManager has already filled the last values from the definitions as they were then, so
    // they must be set again after the new initial value.
    manager->InitLastAutoIncValues();
    TFakeSequenceSession session;
    const int32_t size = id->MemoryDataSize();
    const bool is_signed = IsSignedIntegerDataType(id->BaseFieldType());
    std::vector<uint8_t> record(manager->FieldDefs().GetMemoryRecordBufferSize());
    for (size_t step = 0; step < c.ops.size(); ++step) {
      const Op& op = c.ops[step];
      SCOPED_TRACE("step " + std::to_string(step));
      std::fill(record.begin(), record.end(), 0);
      // Two fields need one flag byte, and 0xFF marks both null. A 'g' step leaves it so, which is
      // what makes the manager generate a value.
      record[0] = 0xFF;
      if (op.kind == 'x') {
        // Only the low size bytes are stored. For a 4-byte signed field -1 becomes FF FF FF FF;
        // read back without sign extension it would be 4294967295 and push the sequence far up
        // instead of leaving it at 0.
        WriteRecordInteger(record.data() + id->MemoryOffset(), size, op.value);
        SetFieldNull(record.data(), 1, false);
      }
      auto raised = Raised([&] { manager->ApplyAutoincsToRecordBuffer(&session, record.data()); });
      EXPECT_EQ(raised.Code, op.code) << raised.Message;
      EXPECT_EQ(manager->LastAutoIncValues()[1], op.last);
      EXPECT_TRUE(IsFieldNull(record.data(), 0));  // other fields are left alone
      if (op.kind == 'g' && op.code == 0) {
        EXPECT_FALSE(IsFieldNull(record.data(), 1));
        EXPECT_EQ(ReadRecordInteger(record.data() + id->MemoryOffset(), size, is_signed), op.value);
        // Session values are kept by ObjectID, here 100 + 1, not by field number.
        EXPECT_EQ(session.Values[100 + 1], op.value);
      }
      if (op.code == 20160) {
        EXPECT_EQ(raised.Message, "Autoinc max value exceeded for field 'ID'");
      }
    }
  }
}

// Follows one sequence, 40, 41, 42, then 50, through three sessions. The table's last value is
// common to them, while each session remembers only what it generated or inserted itself.
TEST(AutoincTest, LastValuesArePerSessionAndNeedOneInMultiUserMode) {
  auto manager = MakeManager({{"Name", aftString, 4}, {"ID", aftAutoInc, 0}});
  manager->FieldDefs()[1]->SetAutoincInitialValue(40);
  manager->InitLastAutoIncValues();
  TFakeSequenceSession single, multi(true), other(true);

  EXPECT_EQ(manager->GetLastAutoinc(&single, 1), 40);  // the table's last value
  EXPECT_EQ(manager->GetLastAutoinc(&single, 0), 0);   // not an auto-increment field
  auto raised = Raised([&] { manager->GetLastAutoinc(&multi, 1); });
  EXPECT_EQ(raised.Code, 30012);
  EXPECT_EQ(raised.Message,
            "No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first");

  // Both sessions draw from the same sequence, so they get 41 and 42, and the first must still
  // report 41 afterwards.
  EXPECT_EQ(manager->GetNextAutoinc(&multi, 1), 41);
  EXPECT_EQ(manager->GetNextAutoinc(&other, 1), 42);
  EXPECT_EQ(manager->GetLastAutoinc(&multi, 1), 41);
  EXPECT_EQ(manager->GetLastAutoinc(&other, 1), 42);
  // This session has no value of its own yet and is not multi-user, so it sees the table's value,
  // which the other sessions moved from 40 to 42.
  EXPECT_EQ(manager->GetLastAutoinc(&single, 1), 42);

  manager->UpdateLastAutoinc(&single, 1, 50);
  EXPECT_EQ(single.Values.at(101), 50);
  EXPECT_EQ(manager->GetLastAutoinc(&single, 1), 50);
  manager->UpdateLastAutoinc(&other, 1, 45);  // lower: nothing changes
  EXPECT_EQ(manager->LastAutoIncValues()[1], 50);
  EXPECT_EQ(other.Values.at(101), 42);
}

// Two different limits are tested: the number of fields and the number of last values. They can
// differ because loading an area takes over its count.
TEST(AutoincTest, FieldNumbersOutsideTheFieldsOrValuesAreRefused) {
  auto manager = MakeManager({{"A", aftAutoInc, 0}, {"B", aftAutoInc, 0}});
  auto raised = Raised([&] { manager->IncrementLastAutoinc(2); });
  EXPECT_EQ(raised.Code, 30402);
  EXPECT_EQ(raised.Message, "Field #2 not found");
  EXPECT_EQ(Raised([&] { manager->IncrementLastAutoinc(-1); }).Code, 30402);
  // A most-updated area with fewer values than fields.
  const std::vector<uint8_t> area = TGolden().I32(1).I64(9).Bytes;
  int32_t offset = 0;
  // The stored count of 1 shrinks the two last values to one. Field 0 goes on from 9 to 10, while
  // field 1 still exists as a field but has no value to advance.
  manager->LoadMostUpdated(area, offset);
  EXPECT_EQ(manager->IncrementLastAutoinc(0), 10);
  raised = Raised([&] { manager->IncrementLastAutoinc(1); });
  EXPECT_EQ(raised.Code, 30403);
  EXPECT_EQ(raised.Message, "Field #1 not found");
}

// Three fields give 4 + 3 x 8 = 28 bytes. Fields without auto-increment have a place as well,
// holding 0, so the position in the area equals the field number.
TEST(FieldManagerTest, MostUpdatedAreaIsCountThenValues) {
  auto manager =
      MakeManager({{"N", aftInteger, 0}, {"ID", aftAutoIncLargeint, 0}, {"W", aftWord, 0}});
  manager->FieldDefs()[1]->SetAutoincInitialValue(-2);
  manager->InitLastAutoIncValues();
  EXPECT_EQ(manager->LastAutoIncValues(), (std::vector<int64_t>{0, -2, 0}));
  EXPECT_EQ(manager->MostUpdatedSize(), 28);

  TGolden golden;
  // The 0xEE bytes before and after the 28 are guards: saving at offset 3 must end at 31 and leave
  // them as they were.
  golden.U8(0xEE).U8(0xEE).U8(0xEE).I32(3).I64(0).I64(-2).I64(0).U8(0xEE);
  std::vector<uint8_t> buffer(golden.Size(), 0xEE);
  int32_t offset = 3;
  manager->SaveMostUpdated(buffer, offset);
  EXPECT_EQ(offset, 31);
  EXPECT_EQ(buffer, golden.Bytes);

  // One leading byte, the count and two values end at 1 + 4 + 16 = 21. INT64_MIN checks that all
  // 64 bits and the sign survive.
  const std::vector<uint8_t> stored = TGolden().U8(0).I32(2).I64(7).I64(INT64_MIN).Bytes;
  offset = 1;
  manager->LoadMostUpdated(stored, offset);
  EXPECT_EQ(offset, 21);
  EXPECT_EQ(manager->LastAutoIncValues(), (std::vector<int64_t>{7, INT64_MIN}));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t offset;
  };
  const Case bad[] = {
      {"negative count", TGolden().I32(-1).Bytes, 0},
      {"values beyond the buffer", TGolden().I32(2).I64(1).Bytes, 0},
      {"count beyond the buffer", TGolden().U8(1).U8(0).Bytes, 0},
      {"offset beyond the buffer", TGolden().I32(0).Bytes, 5},
  };
  // After each refused area the offset and the two values loaded above must be as before, so a
  // caller never continues from half-read data.
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    int32_t at = c.offset;
    auto raised = Raised([&] { manager->LoadMostUpdated(c.bytes, at); });
    EXPECT_EQ(raised.Code, 10434);
    EXPECT_EQ(at, c.offset);
    EXPECT_EQ(manager->LastAutoIncValues(), (std::vector<int64_t>{7, INT64_MIN}));
  }
  // The manager now holds two values and needs 20 bytes, so 10 are too few and the offset must
  // stay at 0.
  std::vector<uint8_t> small(10);
  offset = 0;
  EXPECT_EQ(Raised([&] { manager->SaveMostUpdated(small, offset); }).Code, 10434);
  EXPECT_EQ(offset, 0);
}

// Only the definitions travel through the stream. The loaded manager starts at 500 because
// LoadMetadata derives the last values from the stored initial value; the source never refreshed
// its own.
TEST(FieldManagerTest, LoadMetadataLaysOutTheFieldsAndStartsTheSequences) {
  auto source = MakeManager({{"Name", aftString, 10}, {"ID", aftAutoIncWord, 0}});
  source->FieldDefs()[1]->SetAutoincInitialValue(500);
  TQVTMemoryStream out;
  source->SaveMetadata(&out);
  out.SetPosition(0);
  TQVTBaseFieldManager loaded(nullptr);
  loaded.LoadMetadata(&out);
  ASSERT_EQ(loaded.FieldDefs().Count(), 2);
  // One flag byte and the 11 bytes of a 10-character text come first, hence 12. There is no BLOB
  // in front, so both layouts agree.
  EXPECT_EQ(loaded.FieldDefs()[1]->MemoryOffset(), 12);
  EXPECT_EQ(loaded.FieldDefs()[1]->DiskOffset(), 12);
  EXPECT_EQ(loaded.LastAutoIncValues(), (std::vector<int64_t>{0, 500}));
  EXPECT_EQ(loaded.IncrementLastAutoinc(1), 501);
}

// Sets defaults of several kinds and applies them to a buffer full of 0xAB, so that written and
// untouched bytes can be told apart.
TEST(FieldManagerTest, DefaultsFillTheirFieldsWhateverTheBufferHeld) {
  TFakeDefaultParser parser;
  TParserGuard guard(&parser);
  auto manager = MakeManager({{"Short", aftString, 5},
                              {"Count", aftInteger, 0},
                              {"Pic", aftBlob, 0},
                              {"Plain", aftInteger, 0},
                              {"Wide", aftWideString, 3},
                              {"When", aftString, 8}});
  TQVTFieldDefs& defs = manager->FieldDefs();
  TQVTVariant v;
  v.SetAsAnsiString("abcdefgh");  // longer than the field: cut, terminator kept
  defs[0]->SetDefaultValue(v);
  v.Clear(bftUnknown);
  v.SetAsAnsiString("42");  // a text default of a number field is cast
  defs[1]->SetDefaultValue(v);
  v.Clear(bftUnknown);
  v.SetAsAnsiString("blob");  // BLOB fields take no default
  defs[2]->SetDefaultValue(v);
  v.Clear(bftUnknown);
  v.SetAsWideString(u"\u00e9t\u00e9s");
  defs[4]->SetDefaultValue(v);
  v.Clear(bftUnknown);
  // The fake parser treats this text as an expression and counts its evaluations, giving "day 1",
  // "day 2" and so on, which tells a fresh evaluation from a remembered result.
  v.SetAsAnsiString("NOW");
  defs[5]->SetDefaultValue(v);
  ASSERT_NE(defs[5]->DefaultValueExpr(), nullptr);

  TFakeSequenceSession session;
  std::vector<uint8_t> record(defs.GetMemoryRecordBufferSize(), 0xAB);
  record[0] = 0xFF;  // a new record: every field null
  manager->ApplyDefaultValuesToRecordBuffer(&session, record.data());
  auto field = [&](int32_t i) {
    return std::vector<uint8_t>(
        record.begin() + defs[i]->MemoryOffset(),
        record.begin() + defs[i]->MemoryOffset() + defs[i]->MemoryDataSize());
  };
  EXPECT_EQ(field(0), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 0}));
  EXPECT_EQ(field(1), (std::vector<uint8_t>{42, 0, 0, 0}));
  // A BLOB field takes 10 bytes in memory, 6 of reference and 4 of cache. Neither it nor the field
  // without a default may be touched.
  EXPECT_EQ(field(2), std::vector<uint8_t>(10, 0xAB));
  EXPECT_EQ(field(3), std::vector<uint8_t>(4, 0xAB));
  // Three wide characters and the terminator make 8 bytes, so the fourth character of the default
  // is dropped whole.
  EXPECT_EQ(field(4), (std::vector<uint8_t>{0xE9, 0, 't', 0, 0xE9, 0, 0, 0}));
  // "day 1" went to the test when the default was set.
  EXPECT_EQ(field(5), (std::vector<uint8_t>{'d', 'a', 'y', ' ', '2', 0, 0, 0, 0}));
  // From 0xFF the flags of fields 0, 1, 4 and 5 are cleared, which leaves bits 2 and 3 set.
  for (int32_t i : {0, 1, 4, 5}) EXPECT_FALSE(IsFieldNull(record.data(), i)) << i;
  for (int32_t i : {2, 3}) EXPECT_TRUE(IsFieldNull(record.data(), i)) << i;

  // An expression default is evaluated each time.
  manager->ApplyDefaultValuesToRecordBuffer(&session, record.data());
  EXPECT_EQ(field(5), (std::vector<uint8_t>{'d', 'a', 'y', ' ', '3', 0, 0, 0, 0}));
  EXPECT_EQ(parser.Evaluations, 3);  // once when the default was set, then once per record
}

// Memo keeps a valid block size while Pic, the later BLOB field, gets a bad one. The check must
// therefore go on after the first BLOB field it meets.
TEST(FieldManagerTest, BlobFieldsNeedABlockSize) {
  auto plain = MakeManager({{"A", aftInteger, 0}});
  EXPECT_FALSE(plain->BlobFieldsPresent());
  auto blobs = MakeManager({{"A", aftInteger, 0}, {"Memo", aftMemo, 0}, {"Pic", aftBlob, 0}});
  EXPECT_TRUE(blobs->BlobFieldsPresent());
  blobs->FieldDefs()[2]->SetBLOBBlockSize(0);
  auto raised = Raised([&] { blobs->BlobFieldsPresent(); });
  EXPECT_EQ(raised.Code, 10421);
  EXPECT_EQ(raised.Message, "BLOB block size should be > 0 for field Pic");
  blobs->FieldDefs()[2]->SetBLOBBlockSize(-5);
  EXPECT_EQ(Raised([&] { blobs->BlobFieldsPresent(); }).Code, 10421);
}

}  // namespace
}  // namespace qvt
