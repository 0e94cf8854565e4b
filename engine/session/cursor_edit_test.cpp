// The cursor's edit cycle and field exchange over the memory, temporary and
// disk engines: outcome codes with the causes that give them, constraints,
// auto-increment values and defaults, batch updates and the platform buffer
// forms of field data.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk/disk_file_database.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/meta/record_layout.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "engine/session/session_errors.h"
#include "engine/types/extended.h"
#include "platform/os/settings.h"
#include "testing/child_process.h"
#include "testing/expect_raised.h"
#include "testing/raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaised;
using testing::ExpectRaisedMessage;

enum class Engine { Memory, Disk };

std::string EngineName(Engine E) { return E == Engine::Memory ? "Memory" : "Disk"; }

// Registers the real engines and shortens every lock wait of the edit cycle.
class EditFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = Settings();
    Settings().EditTableLock = {3, 5};
    Settings().EditRecordLock = {3, 5};
    Settings().PostTableLock = {3, 5};
    Settings().BLOBStreamTableLock = {3, 5};
    TQVTDatabaseDataRegistry& r = DatabaseDataRegistry();
    r.Clear();
    r.RegisterPermanentDatabase("MEMORY", [] { return CreateMemoryDatabaseData(); });
    r.RegisterPermanentDatabase("TEMP", [] { return CreateTemporaryDatabaseData(); });
    r.RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);
  }
  void TearDown() override {
    FCursors.clear();
    for (auto& s : FSessions) s->SetConnected(false);
    FSessions.clear();
    DatabaseDataRegistry().Clear();
    Settings() = FSaved;
  }

  // A connected session of Engine (the disk one on FPath, created first).
  TQVTLocalSession& NewSession(Engine E, bool MultiUser = false,
                               const std::string& SessionName = "Default") {
    auto s = std::make_unique<TQVTLocalSession>();
    if (E == Engine::Memory) {
      s->SetDatabaseName("MEMORY");
    } else {
      if (FPath.empty()) {
        FPath = FDir.File("edit.qvt");
        TQVTLocalSession maker;
        maker.SetDatabaseName("Disk");
        maker.SetDatabaseFileName(FPath);
        maker.CreateDatabase();
      }
      s->SetDatabaseName("Disk");
      s->SetDatabaseFileName(FPath);
      s->SetMultiUser(MultiUser);
      s->SetSessionName(SessionName);
    }
    s->SetConnected(true);
    FSessions.push_back(std::move(s));
    return *FSessions.back();
  }
  TQVTLocalSession& NewTempSession() {
    auto s = std::make_unique<TQVTLocalSession>();
    s->SetDatabaseName("TEMP");
    s->SetConnected(true);
    FSessions.push_back(std::move(s));
    return *FSessions.back();
  }

  // customer: ID autoinc, NAME string(20) NOT NULL, QTY integer (CHECK at
  // most 100, default 7); a unique index on NAME is added after creation.
  void DefineCustomer() {
    FFields.Clear();
    FConstraints.Clear();
    TQVTFieldDef* id = FFields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftAutoInc, 0);
    TQVTFieldDef* name = FFields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 20);
    TQVTFieldDef* qty = FFields.AddCreated();
    qty->SetName("QTY");
    qty->SetFieldDefDataType(aftInteger, 0);
    TQVTVariant seven;
    seven.SetAsInteger(7);
    qty->SetDefaultValue(seven);
    FFields.RecalcFieldOffsets();
    TQVTConstraintDefNotNull* notNull = FConstraints.AddNotNull();
    notNull->SetName("NameRequired");
    notNull->SetColumnName("NAME");
    TQVTConstraintDefCheck* check = FConstraints.AddCheck();
    check->SetName("QtyAtMost100");
    check->SetColumnName("QTY");
    check->MaxValue().SetAsInteger(100);
  }

  TQVTCursor& Open(TQVTBaseSession& Session, const std::string& Table = "customer") {
    auto c = std::make_unique<TQVTCursor>(&Session);
    c->SetTableName(Table);
    c->OpenTable();
    FCursors.push_back(std::move(c));
    return *FCursors.back();
  }
  TQVTCursor& CreateCustomer(TQVTBaseSession& Session) {
    DefineCustomer();
    {
      TQVTCursor maker(&Session);
      maker.SetTableName("customer");
      maker.CreateTable(FFields, TQVTIndexDefs(), FConstraints);
    }
    TQVTCursor& c = Open(Session);
    TQVTIndexDef unique;
    unique.SetName("ByName");
    unique.SetUnique(true);
    unique.SetColumnCount(1);
    unique.Column(0).SetFieldName("NAME");
    unique.Column(0).SetMaxIndexedSize(21);
    c.AddIndex(unique);
    return c;
  }

  static void SetName(TQVTCursor& c, const std::string& Name) {
    TQVTVariant v;
    v.SetAsAnsiString(Name);
    c.SetFieldValue("NAME", v);
  }
  static void SetQty(TQVTCursor& c, int32_t Qty) {
    TQVTVariant v;
    v.SetAsInteger(Qty);
    c.SetFieldValue("QTY", v);
  }
  static std::string Name(TQVTCursor& c) {
    TQVTVariant v;
    c.GetFieldValue("NAME", v);
    return v.IsNull() ? "<null>" : v.AsAnsiString();
  }
  static int32_t Int(TQVTCursor& c, const std::string& Field) {
    TQVTVariant v;
    c.GetFieldValue(Field, v);
    return v.IsNull() ? -999 : v.AsInteger();
  }
  // Inserts NAME = Name through the edit cycle; answers the outcome.
  static int32_t Insert(TQVTCursor& c, const std::string& Name, int32_t Qty = -1) {
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    c.InternalInsert();
    if (!Name.empty()) SetName(c, Name);
    if (Qty >= 0) SetQty(c, Qty);
    c.InternalPost(true);
    return c.ErrorCode();
  }
  // Positions c on the first record with NAME = Name and reads it.
  static bool Find(TQVTCursor& c, const std::string& Name) {
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK)
      if (EditFixture::Name(c) == Name) return true;
    return false;
  }
  // Edits the record c stands on: NAME := Name; answers the post's outcome
  // (or the edit's when it fails).
  static int32_t Update(TQVTCursor& c, const std::string& Name) {
    c.InternalEdit();
    if (c.ErrorCode() != 0) return c.ErrorCode();
    SetName(c, Name);
    c.InternalPost(false);
    return c.ErrorCode();
  }
  static std::vector<std::string> Names(TQVTCursor& c) {
    std::vector<std::string> names;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) names.push_back(Name(c));
    return names;
  }

  testing::TempDir FDir;
  std::string FPath;
  TQVTFieldDefs FFields;
  TQVTConstraintDefs FConstraints;
  std::vector<std::unique_ptr<TQVTLocalSession>> FSessions;
  std::vector<std::unique_ptr<TQVTCursor>> FCursors;
  TQVTSettings FSaved;
};

// --- the edit cycle over every engine -----------------------------------------------------------

class EditCycleTest : public EditFixture, public ::testing::WithParamInterface<Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, EditCycleTest, ::testing::Values(Engine::Memory, Engine::Disk),
                         [](const ::testing::TestParamInfo<Engine>& Info) {
                           return EngineName(Info.param);
                         });

TEST_P(EditCycleTest, InsertDrawsAutoIncrementAppliesDefaultsAndMarksTheBookmark) {
  TQVTCursor& c = CreateCustomer(NewSession(GetParam()));
  ASSERT_EQ(Insert(c, "Ann"), 0);
  EXPECT_EQ(Int(c, "ID"), 1);
  EXPECT_EQ(Int(c, "QTY"), 7);  // the default of an insert
  const uint8_t* buffer = c.CurrentRecordBuffer();
  EXPECT_EQ(buffer[c.BookmarkOffset() + 6], 3);
  const TQVTPageItemID id = c.Bookmark();
  ASSERT_EQ(Insert(c, "Bob", 5), 0);
  EXPECT_EQ(Int(c, "ID"), 2);
  EXPECT_EQ(c.LastAutoincValue(0), 2);
  ASSERT_TRUE(c.GotoBookmark(id));
  EXPECT_EQ(Name(c), "Ann");
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Ann", "Bob"}));
}

TEST_P(EditCycleTest, EditPostAndDeleteChangeTheStoredRecord) {
  TQVTCursor& c = CreateCustomer(NewSession(GetParam()));
  ASSERT_EQ(Insert(c, "Ann"), 0);
  ASSERT_EQ(Insert(c, "Bob"), 0);
  ASSERT_TRUE(Find(c, "Ann"));
  EXPECT_EQ(Update(c, "Anna"), 0);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Anna", "Bob"}));
  ASSERT_TRUE(Find(c, "Bob"));
  c.InternalDelete();
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Anna"}));
}

// The outcomes a constraint gives: -8 with the constraint's message; the
// record is not stored and the cursor can go on.
TEST_P(EditCycleTest, ConstraintsRefuseWithMinusEightAndTheirMessage) {
  TQVTCursor& c = CreateCustomer(NewSession(GetParam()));
  ASSERT_EQ(Insert(c, "Ann"), 0);
  struct Case {
    std::string Name;
    int32_t Qty;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"", 1,
       "Constraint 'NameRequired' violated. Value in field 'NAME' cannot be null - Native error: "
       "30026"},
      {"Zed", 101,
       "Constraint 'QtyAtMost100' violated. Value in field 'QTY' cannot be greater than '100' - "
       "Native error: 30030"},
      {"Ann", 1,
       "Constraint unique 'C_Unique$NAME' violated. Duplicate found. - Native error: 30320"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Message);
    EXPECT_EQ(Insert(c, k.Name, k.Qty), -8);
    EXPECT_EQ(c.ErrorMessage(), k.Message);
  }
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Ann"}));
  ASSERT_EQ(Insert(c, "Bob", 100), 0);
  // An update to a taken key.
  ASSERT_TRUE(Find(c, "Bob"));
  EXPECT_EQ(Update(c, "Ann"), -8);
  EXPECT_EQ(c.ErrorMessage(), cases[2].Message);
  c.InternalCancel(false);
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Ann", "Bob"}));
  // CheckConstraints answers without raising.
  ASSERT_TRUE(Find(c, "Bob"));
  SetQty(c, 500);
  EXPECT_FALSE(c.CheckConstraints(false));
  SetQty(c, 50);
  EXPECT_TRUE(c.CheckConstraints(false));
}

// Delete compares the stored bytes of each field as an update does: the
// buffer of a record just inserted (bookmark flag 3) deletes it.
TEST_P(EditCycleTest, DeleteRightAfterInsertComparesTheStoredBytesOnly) {
  TQVTCursor& c = CreateCustomer(NewSession(GetParam()));
  ASSERT_EQ(Insert(c, "Ann"), 0);
  ASSERT_EQ(c.CurrentRecordBuffer()[c.BookmarkOffset() + 6], 3);
  c.InternalDelete();
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_TRUE(Names(c).empty());
}

// Two cursors on one table without record locks: the second change finds
// the first by re-reading.
TEST_P(EditCycleTest, ChangesByAnotherCursorGiveTheirOutcomes) {
  TQVTLocalSession& s1 = NewSession(GetParam());
  TQVTLocalSession& s2 = NewSession(GetParam());
  TQVTCursor& a = CreateCustomer(s1);
  TQVTCursor& b = Open(s2);
  for (const char* n : {"Ann", "Bob", "Cid", "Dan"}) ASSERT_EQ(Insert(a, n), 0);

  // -4: changed by another since the edit began.
  ASSERT_TRUE(Find(a, "Ann"));
  a.InternalEdit();
  ASSERT_EQ(a.ErrorCode(), 0);
  ASSERT_TRUE(Find(b, "Ann"));
  ASSERT_EQ(Update(b, "Ann2"), 0);
  SetName(a, "Ann1");
  a.InternalPost(false);
  EXPECT_EQ(a.ErrorCode(), -4);
  EXPECT_EQ(Name(a), "Ann1");  // the buffer stays as edited
  a.InternalCancel(false);

  // -6: deleted by another since the edit began.
  ASSERT_TRUE(Find(a, "Bob"));
  a.InternalEdit();
  ASSERT_TRUE(Find(b, "Bob"));
  b.InternalDelete();
  ASSERT_EQ(b.ErrorCode(), 0);
  SetName(a, "Bob1");
  a.InternalPost(false);
  EXPECT_EQ(a.ErrorCode(), -6);
  a.InternalCancel(false);

  // -5: changed by another since it was read.
  ASSERT_TRUE(Find(a, "Cid"));
  ASSERT_TRUE(Find(b, "Cid"));
  ASSERT_EQ(Update(b, "Cid2"), 0);
  a.InternalDelete();
  EXPECT_EQ(a.ErrorCode(), -5);

  // -7: deleted by another since it was read.
  ASSERT_TRUE(Find(a, "Dan"));
  ASSERT_TRUE(Find(b, "Dan"));
  b.InternalDelete();
  a.InternalDelete();
  EXPECT_EQ(a.ErrorCode(), -7);

  EXPECT_EQ(Names(a), (std::vector<std::string>{"Ann2", "Cid2"}));
}

// The re-read ignores the view: a record the filter hides is not "deleted".
TEST_P(EditCycleTest, PostOfARecordOutsideTheFilterStillUpdates) {
  TQVTCursor& c = CreateCustomer(NewSession(GetParam()));
  ASSERT_EQ(Insert(c, "Ann"), 0);
  const int32_t nameNo = c.FieldNoByName("NAME");
  ASSERT_TRUE(Find(c, "Ann"));
  c.SetFilterRecord(
      [&](const uint8_t* Buffer, void*) {
        TQVTVariant v;
        c.GetFieldValue(nameNo, v, Buffer);
        return !v.IsNull() && v.AsAnsiString().rfind("A", 0) == 0;
      },
      nullptr);
  EXPECT_EQ(Update(c, "Zoe"), 0);
  c.SetFilterRecord(nullptr, nullptr);
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Zoe"}));
}

TEST_P(EditCycleTest, BatchUpdateAppliesAtTheEndOrCancels) {
  TQVTLocalSession& s = NewSession(GetParam());
  TQVTCursor& c = CreateCustomer(s);
  c.BeginBatchUpdate();
  EXPECT_TRUE(c.InBatchUpdate());
  ASSERT_EQ(Insert(c, "Ann"), 0);
  ASSERT_EQ(Insert(c, "Bob"), 0);
  c.EndBatchUpdate();
  EXPECT_FALSE(c.InBatchUpdate());
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Ann", "Bob"}));
  if (GetParam() == Engine::Disk) {
    EXPECT_FALSE(s.DatabaseData()->PageManager()->HasSessionChanges(s.ChangeListKey()));
    c.BeginBatchUpdate();
    ASSERT_EQ(Insert(c, "Cid"), 0);
    EXPECT_TRUE(s.DatabaseData()->PageManager()->HasSessionChanges(s.ChangeListKey()));
    c.CancelBatchUpdate();
    EXPECT_FALSE(c.InBatchUpdate());
    EXPECT_EQ(Names(c), (std::vector<std::string>{"Ann", "Bob"}));
  }
  // Inside a transaction a batch does not begin.
  s.StartTransaction();
  c.BeginBatchUpdate();
  EXPECT_FALSE(c.InBatchUpdate());
  s.Rollback();
}

// A transaction begun inside a batch: the batch cannot be cancelled apart
// from it, and says so instead of reporting success.
TEST_P(EditCycleTest, CancelBatchUpdateInsideATransactionRaises) {
  TQVTLocalSession& s = NewSession(GetParam());
  TQVTCursor& c = CreateCustomer(s);
  c.BeginBatchUpdate();
  ASSERT_EQ(Insert(c, "Ann"), 0);
  s.StartTransaction();
  ExpectRaised([&] { c.CancelBatchUpdate(); }, 20508,
               "Cannot cancel a batch update inside a transaction. Roll the transaction back "
               "instead - Native error: 20508");
  EXPECT_TRUE(c.InBatchUpdate());
  s.Rollback();
  c.CancelBatchUpdate();
  EXPECT_FALSE(c.InBatchUpdate());
  if (GetParam() == Engine::Disk) EXPECT_TRUE(Names(c).empty());
}

TEST_P(EditCycleTest, UniqueKeysAreSkippedInABatchOnlyWhenTheSettingIsOff) {
  TQVTCursor& c = CreateCustomer(NewSession(GetParam()));
  ASSERT_EQ(Insert(c, "Ann"), 0);
  ASSERT_EQ(Insert(c, "Bob"), 0);
  c.BeginBatchUpdate();
  ASSERT_TRUE(Find(c, "Bob"));
  EXPECT_EQ(Update(c, "Ann"), -8);  // CheckUniqueIndexesInBatchUpdate is on
  c.InternalCancel(false);
  Settings().CheckUniqueIndexesInBatchUpdate = false;
  ASSERT_TRUE(Find(c, "Bob"));
  c.InternalEdit();
  SetName(c, "Ann");
  SetQty(c, 101);
  c.InternalPost(false);
  EXPECT_EQ(c.ErrorCode(), -8);  // NOT NULL and CHECK still hold
  EXPECT_NE(c.ErrorMessage().find("30030"), std::string::npos);
  c.InternalCancel(false);
  c.EndBatchUpdate();
}

// --- temporary tables ---------------------------------------------------------------------------

TEST_F(EditFixture, TemporaryTablesRefuseEditAndDelete) {
  TQVTLocalSession& s = NewTempSession();
  DefineCustomer();
  TQVTCursor maker(&s);
  maker.SetTableName("result");
  maker.SetTemporary(true);
  maker.CreateTable(FFields, TQVTIndexDefs(), TQVTConstraintDefs());
  TQVTCursor& c = Open(s, "result");
  c.SetTemporary(true);
  ASSERT_EQ(Insert(c, "Ann"), 0);  // posts of results insert
  ASSERT_TRUE(Find(c, "Ann"));
  c.InternalEdit();
  EXPECT_EQ(c.ErrorCode(), -9);
  c.InternalDelete();
  EXPECT_EQ(c.ErrorCode(), -10);
}

// --- field data and values
// ------------------------------------------------------------------------

class FieldDataTest : public EditFixture {
 protected:
  struct Column {
    const char* Name;
    TQVTAdvancedFieldType Type;
    int32_t Size;
  };
  TQVTCursor& CreateTable(const std::vector<Column>& Columns) {
    TQVTLocalSession& s = NewSession(Engine::Memory);
    TQVTFieldDefs fields;
    for (const Column& col : Columns) {
      TQVTFieldDef* f = fields.AddCreated();
      f->SetName(col.Name);
      f->SetFieldDefDataType(col.Type, col.Size);
    }
    fields.RecalcFieldOffsets();
    TQVTCursor maker(&s);
    maker.SetTableName("types");
    maker.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    TQVTCursor& c = Open(s, "types");
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    return c;
  }
};

// Each integer type is widened to its platform field's width (sign- or
// zero-extended) and written back as its low bytes; floats travel as doubles.
TEST_F(FieldDataTest, PlatformBufferFormsWidenAndNarrow) {
  struct Case {
    TQVTAdvancedFieldType Type;
    int32_t PlatformSize;
    int64_t Value;  // written as the platform's integer
  };
  const std::vector<Case> cases = {
      {aftShortint, 2, -5},
      {aftByte, 2, 200},
      {aftSmallint, 2, -300},
      {aftWord, 2, 65535},
      {aftInteger, 4, -70000},
      {aftCardinal, 8, 4294967295},
      {aftLargeint, 8, -(int64_t{1} << 40)},
      {aftAutoInc, 4, -2},
      {aftAutoIncShortint, 4, -3},
      {aftAutoIncSmallint, 4, -4},
      {aftAutoIncByte, 4, 250},
      {aftAutoIncWord, 4, 65000},
      {aftAutoIncLargeint, 8, int64_t{1} << 50},
  };
  std::vector<Column> columns;
  std::vector<std::string> names;
  for (size_t i = 0; i < cases.size(); ++i) names.push_back("F" + std::to_string(i));
  for (size_t i = 0; i < cases.size(); ++i) columns.push_back({names[i].c_str(), cases[i].Type, 0});
  TQVTCursor& c = CreateTable(columns);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    const auto no = static_cast<int32_t>(i);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(c.GetFieldDataSize(no), k.PlatformSize);
    uint8_t in[8];
    WriteRecordInteger(in, k.PlatformSize, k.Value);
    c.SetFieldData(no, in);
    uint8_t out[8];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_TRUE(c.GetFieldData(no, out));
    EXPECT_EQ(ReadRecordInteger(out, k.PlatformSize, k.Value < 0), k.Value);
    if (k.PlatformSize < 8) EXPECT_EQ(out[k.PlatformSize], 0xAA);  // nothing written beyond
    TQVTVariant v;
    c.GetFieldValue(v, no, true);
    EXPECT_EQ(v.AsInt64(), k.Value);
  }
  // A cardinal of 2^32 - 1 reads as a positive 64-bit value.
  uint8_t wide[8];
  ASSERT_TRUE(c.GetFieldData(5, wide));
  int64_t cardinal;
  std::memcpy(&cardinal, wide, 8);
  EXPECT_EQ(cardinal, 4294967295);
}

TEST_F(FieldDataTest, FloatsTravelAsDoubles) {
  TQVTCursor& c = CreateTable({{"S", aftSingle, 0}, {"E", aftExtended, 0}, {"D", aftDouble, 0}});
  for (int32_t no = 0; no < 3; ++no) {
    EXPECT_EQ(c.GetFieldDataSize(no), 8);
    const double in = 2.25 + no;
    c.SetFieldData(no, &in);
    double out = 0;
    ASSERT_TRUE(c.GetFieldData(no, &out));
    EXPECT_EQ(out, in);
  }
  const TQVTFieldDef& e = *c.FieldDefs().Items(1);
  EXPECT_EQ(DecodeExtended(c.CurrentRecordBuffer() + e.MemoryOffset()), 3.25);
}

TEST_F(FieldDataTest, TextIsCutWithItsTerminatorAndEmptyTextIsNull) {
  TQVTCursor& c = CreateTable(
      {{"S", aftString, 5}, {"W", aftWideString, 3}, {"G", aftGuid, 0}, {"C", aftChar, 4}});
  // Six bytes, no terminator within the field: cut to 5 characters.
  c.SetFieldData(0, "abcdefgh");
  char out[6];
  ASSERT_TRUE(c.GetFieldData(0, out));
  EXPECT_STREQ(out, "abcde");
  // A multi-byte character is not split.
  c.SetFieldData(0, "abcd\xC3\xA9xyz");
  ASSERT_TRUE(c.GetFieldData(0, out));
  EXPECT_STREQ(out, "abcd");
  const char16_t wide[] = u"wxyz";
  c.SetFieldData(1, wide);
  char16_t wout[4];
  ASSERT_TRUE(c.GetFieldData(1, wout));
  EXPECT_EQ(std::u16string(wout), u"wxy");
  // Empty text, an empty GUID and an empty wide text are null.
  for (int32_t no : {0, 1, 2, 3}) {
    const char16_t empty[2] = {0, 0};
    c.SetFieldData(no, empty);
    EXPECT_FALSE(c.GetFieldData(no, nullptr)) << no;
  }
  // A missing buffer makes the field null too.
  c.SetFieldData(3, "ab");
  EXPECT_TRUE(c.GetFieldData(3, nullptr));
  c.SetFieldData(3, nullptr);
  EXPECT_FALSE(c.GetFieldData(3, nullptr));
}

TEST_F(FieldDataTest, NullTextReadsEmptyOnlyWithTheSetting) {
  TQVTCursor& c = CreateTable({{"S", aftString, 5}, {"I", aftInteger, 0}});
  char out[6] = "xxxxx";
  EXPECT_FALSE(c.GetFieldData(0, out));
  EXPECT_STREQ(out, "xxxxx");  // untouched
  Settings().ReadNullStringsAsEmpty = true;
  EXPECT_TRUE(c.GetFieldData(0, out));
  EXPECT_EQ(std::string(out, 6), std::string(6, '\0'));
  int32_t i = 5;
  EXPECT_FALSE(c.GetFieldData(1, &i));  // not text: still null
  EXPECT_EQ(i, 5);
}

TEST_F(FieldDataTest, FieldNumbersAreCheckedWithTheirCodes) {
  TQVTCursor& c = CreateTable({{"S", aftString, 5}, {"I", aftInteger, 0}});
  TQVTVariant v;
  v.SetAsInteger(1);
  const std::string msg = "Invalid field number - FieldNo = 2, FieldCount = 2";
  ExpectRaisedMessage([&] { c.GetFieldData(2, nullptr); }, 10005, msg);
  ExpectRaisedMessage([&] { c.SetFieldData(2, nullptr); }, 10006, msg);
  ExpectRaisedMessage([&] { c.GetFieldValue(v, 2, true); }, 20191, msg);
  ExpectRaisedMessage([&] { c.SetFieldValue(v, 2, true); }, 20192, msg);
  ExpectRaisedMessage([&] { c.GetFieldValue(v, -1, false); }, 10317,
                      "Invalid field number - FieldNo = -1, FieldCount = 2");
  ExpectRaisedMessage([&] { c.SetFieldValue(v, 2, false); }, 20193, msg);
  ExpectRaisedMessage([&] { c.CopyFieldValue(2, false, 0, c); }, 10501, msg);
  ExpectRaisedMessage([&] { c.CopyFieldValue(0, false, 2, c); }, 10502, msg);
}

// Through a projection the visible numbers reach the referenced fields.
TEST_F(FieldDataTest, VisibleNumbersFollowTheProjection) {
  TQVTCursor& c = CreateTable({{"A", aftInteger, 0}, {"B", aftInteger, 0}});
  c.ApplyProjection({"B"}, {"X"});
  const int32_t seven = 7;
  c.SetFieldData(0, &seven);
  TQVTVariant v;
  c.GetFieldValue(v, 1, true);
  EXPECT_EQ(v.AsInteger(), 7);
  c.GetFieldValue(v, 0, false);
  EXPECT_EQ(v.AsInteger(), 7);
  TQVTVariant eight;
  eight.SetAsInteger(8);
  c.SetFieldValue(eight, 0, false);
  int32_t out = 0;
  ASSERT_TRUE(c.GetFieldData(0, &out));
  EXPECT_EQ(out, 8);
  // Another record buffer, all fields null.
  std::vector<uint8_t> other(static_cast<size_t>(c.RecordBufferSize()), 0xFF);
  EXPECT_FALSE(c.GetFieldData(0, nullptr, other.data()));
}

TEST_F(FieldDataTest, SetFieldValueCutsTextWithItsTerminator) {
  TQVTCursor& c = CreateTable({{"S", aftString, 3}, {"T", aftString, 10}});
  TQVTVariant v;
  v.SetAsAnsiString("abcdef");
  c.SetFieldValue(v, 0, true);
  const TQVTFieldDef& s = *c.FieldDefs().Items(0);
  const uint8_t* area = c.CurrentRecordBuffer() + s.MemoryOffset();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area), 4), std::string("abc\0", 4));
  TQVTVariant back;
  c.GetFieldValue(back, 0, false);
  EXPECT_EQ(back.AsAnsiString(), "abc");
}

TEST_F(FieldDataTest, CopyFieldValueCopiesBytesConvertsAndCopiesNulls) {
  TQVTCursor& c = CreateTable(
      {{"I", aftInteger, 0}, {"J", aftInteger, 0}, {"S", aftString, 10}, {"N", aftInteger, 0}});
  TQVTVariant v;
  v.SetAsInteger(42);
  c.SetFieldValue(v, 0, true);
  c.CopyFieldValue(0, true, 1, c);   // same type: bytes
  c.CopyFieldValue(0, false, 2, c);  // integer to text: through a variant
  TQVTVariant out;
  c.GetFieldValue(out, 1, true);
  EXPECT_EQ(out.AsInteger(), 42);
  c.GetFieldValue(out, 2, true);
  EXPECT_EQ(out.AsAnsiString(), "42");
  c.CopyFieldValue(3, true, 0, c);  // a null source
  EXPECT_FALSE(c.GetFieldData(0, nullptr));
}

// --- multi-user sessions on a shared disk table
// ----------------------------------------------------

class MultiUserEditTest : public EditFixture {
 protected:
  // Two multi-user sessions on one database file, the table with two
  // records (Ann, Bob); each session's cursor stands on Ann.
  void SetUpTwoSessions() {
    TQVTLocalSession& s1 = NewSession(Engine::Disk, true);
    TQVTLocalSession& s2 = NewSession(Engine::Disk, true);
    ASSERT_NE(s1.SessionID(), s2.SessionID());
    A = &CreateCustomer(s1);
    ASSERT_EQ(Insert(*A, "Ann"), 0);
    ASSERT_EQ(Insert(*A, "Bob"), 0);
    B = &Open(s2);
    ASSERT_TRUE(Find(*A, "Ann"));
    ASSERT_TRUE(Find(*B, "Ann"));
  }
  TQVTCursor* A = nullptr;
  TQVTCursor* B = nullptr;
};

TEST_F(MultiUserEditTest, ARecordLockedByAnotherSessionRefusesEditAndDelete) {
  SetUpTwoSessions();
  A->InternalEdit();
  ASSERT_EQ(A->ErrorCode(), 0);
  EXPECT_TRUE(B->IsRecordLocked());
  EXPECT_FALSE(A->IsRecordLocked());
  B->InternalEdit();
  EXPECT_EQ(B->ErrorCode(), -12);
  B->InternalDelete();
  EXPECT_EQ(B->ErrorCode(), -12);
  // Another record is free.
  ASSERT_TRUE(Find(*B, "Bob"));
  EXPECT_EQ(Update(*B, "Bob2"), 0);
  // A's post gives the locks back.
  SetName(*A, "Ann1");
  A->InternalPost(false);
  ASSERT_EQ(A->ErrorCode(), 0);
  ASSERT_TRUE(Find(*B, "Ann1"));
  EXPECT_FALSE(B->IsRecordLocked());
  B->InternalDelete();
  EXPECT_EQ(B->ErrorCode(), 0);
  EXPECT_EQ(Names(*A), (std::vector<std::string>{"Bob2"}));
}

TEST_F(MultiUserEditTest, CancelAndAFailedPostReleaseTheEditLocks) {
  SetUpTwoSessions();
  A->InternalEdit();
  ASSERT_EQ(A->ErrorCode(), 0);
  A->InternalCancel(false);
  EXPECT_FALSE(B->IsRecordLocked());
  // A constraint failure keeps the locks until the cancel.
  A->InternalEdit();
  SetQty(*A, 1000);
  A->InternalPost(false);
  EXPECT_EQ(A->ErrorCode(), -8);
  EXPECT_TRUE(B->IsRecordLocked());
  A->InternalCancel(false);
  EXPECT_FALSE(B->IsRecordLocked());
  EXPECT_EQ(Update(*B, "Ann2"), 0);
}

// Changed or deleted by another session after it was read: the edit's
// re-read under the record lock finds it.
TEST_F(MultiUserEditTest, EditFindsChangesOfAnotherSession) {
  SetUpTwoSessions();
  ASSERT_EQ(Update(*B, "Ann2"), 0);
  A->InternalEdit();
  EXPECT_EQ(A->ErrorCode(), -4);
  EXPECT_FALSE(B->IsRecordLocked());  // the refused edit keeps no lock
  ASSERT_TRUE(Find(*A, "Bob"));
  ASSERT_TRUE(Find(*B, "Bob"));
  B->InternalDelete();
  ASSERT_EQ(B->ErrorCode(), 0);
  A->InternalEdit();
  EXPECT_EQ(A->ErrorCode(), -6);
}

// The table held by another session's transaction (ltXIRW until it ends):
// edit, post and delete give -13 once their tries are spent, and nothing is
// written.
TEST_F(MultiUserEditTest, ATableHeldByAnotherTransactionRefusesWithMinusThirteen) {
  SetUpTwoSessions();
  TQVTBaseSession& other = *B->Session();
  other.StartTransaction();
  ASSERT_EQ(Insert(*B, "Cid"), 0);
  A->InternalEdit();
  EXPECT_EQ(A->ErrorCode(), -13);
  EXPECT_FALSE(B->IsRecordLocked());  // the refused edit keeps no lock
  A->InternalDelete();
  EXPECT_EQ(A->ErrorCode(), -13);
  A->InternalInitRecord(A->CurrentRecordBuffer(), true);
  SetName(*A, "Dan");
  A->InternalPost(true);
  EXPECT_EQ(A->ErrorCode(), -13);
  other.Commit(true);
  A->InternalPost(true);
  EXPECT_EQ(A->ErrorCode(), 0);
  EXPECT_EQ(Names(*B), (std::vector<std::string>{"Ann", "Bob", "Cid", "Dan"}));
}

// A retry waits without the database object's lock: the session holding the
// lock reaches its cancel or commit meanwhile, and the waiting edit or post
// then goes through.
TEST_F(MultiUserEditTest, RetriesNeverSleepHoldingTheDatabaseObjectsLock) {
  SetUpTwoSessions();
  Settings().EditRecordLock = {400, 5};
  Settings().PostTableLock = {400, 5};
  A->InternalEdit();
  ASSERT_EQ(A->ErrorCode(), 0);
  int32_t outcome = 1;
  std::thread editing([&] {
    B->InternalEdit();
    outcome = B->ErrorCode();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  A->InternalCancel(false);  // takes the database object's lock
  editing.join();
  EXPECT_EQ(outcome, 0);
  B->InternalCancel(false);

  TQVTBaseSession& holder = *A->Session();
  holder.StartTransaction();
  ASSERT_EQ(Insert(*A, "Cid"), 0);
  std::thread posting([&] {
    B->InternalInitRecord(B->CurrentRecordBuffer(), true);
    SetName(*B, "Dan");
    B->InternalPost(true);
    outcome = B->ErrorCode();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  holder.Commit(true);
  posting.join();
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(Names(*A), (std::vector<std::string>{"Ann", "Bob", "Cid", "Dan"}));
}

// Another process holds the record lock, then the table (in a transaction).
TEST_F(MultiUserEditTest, LocksHeldByAnotherProcessRefuseTheEdit) {
  {
    TQVTLocalSession& s = NewSession(Engine::Disk, true);
    TQVTCursor& c = CreateCustomer(s);
    ASSERT_EQ(Insert(c, "Ann"), 0);
  }
  FCursors.clear();
  for (auto& s : FSessions) s->SetConnected(false);
  FSessions.clear();
  for (bool tableLock : {false, true}) {
    SCOPED_TRACE(tableLock ? "table lock" : "record lock");
    const std::string path = FPath;
    testing::ChildProcess child([&] {
      static TQVTLocalSession held;
      held.SetDatabaseName("Disk");
      held.SetDatabaseFileName(path);
      held.SetMultiUser(true);
      held.SetConnected(true);
      static TQVTCursor c(&held);
      c.SetTableName("customer");
      c.OpenTable();
      if (tableLock) {
        held.StartTransaction();
        return Insert(c, "Bob") == 0 ? 0 : 1;
      }
      if (!Find(c, "Ann")) return 2;
      c.InternalEdit();
      return c.ErrorCode() == 0 ? 0 : 3;
    });
    ASSERT_EQ(child.Ready(), 0);
    TQVTLocalSession& s = NewSession(Engine::Disk, true);
    TQVTCursor& c = Open(s);
    if (!tableLock) {
      ASSERT_TRUE(Find(c, "Ann"));
      EXPECT_TRUE(c.IsRecordLocked());
    }
    c.InternalEdit();
    EXPECT_EQ(c.ErrorCode(), tableLock ? -13 : -12);
    EXPECT_EQ(child.Finish(), 0);
    FCursors.clear();
    s.SetConnected(false);
    FSessions.clear();
  }
}

}  // namespace
}  // namespace qvt
