/*
 * Tests the cursor of the session layer: creating and opening tables, walking records, keys,
 * bookmarks, filters, projections, field conversion and table locks. The fixtures connect a
 * session, create a small customer table through FCursor and read records back through the
 * cursor's current record buffer. EngineCursorTest runs its cases on both the test engine and the
 * memory engine, while FileCursorTest adds a second session on a temporary file. A walk depends on
 * order: the cursor is first put before the first or after the last record, and a fetch then fills
 * the buffer that field access reads. Cursors are released before their sessions disconnect.
 */
#include "engine/session/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/memtemp/memory_database_data.h"
#include "engine/meta/record_layout.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "engine/session/session_errors.h"
#include "testing/expect_raised.h"
#include "testing/session_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaised;

// A filter or Locate expression given as a predicate over a record buffer.
class TQVTPredicateExpression : public TQVTSearchExpression {
 public:
  // The predicate is moved in and owned here, but whatever it captures by reference, usually the
  // cursor, has to outlive this expression.
  explicit TQVTPredicateExpression(std::function<bool(const uint8_t*)> Predicate)
      : FPredicate(std::move(Predicate)) {}
  // Keeps only the pointer, so the buffer has to stay valid until GetResult has run. Before the
  // first assignment the predicate would be handed null.
  void AssignCursorBuffer(const uint8_t* Buffer) override { FBuffer = Buffer; }
  bool GetResult() override { return FPredicate(FBuffer); }
  bool IsEmpty() const override { return false; }
  // Adds no scan conditions, and the next method declines to extend any, so an index gets nothing
  // from this expression and the outcome rests on the predicate run against record buffers.
  void CreateIndexScanConditions(TQVTScanSearchConditionArray&, const TQVTIndexDefs&,
                                 int32_t) override {}
  bool ExtendMultiFieldIndexCondition(TQVTTableScanCondition&, const TQVTIndexDef&) override {
    return false;
  }
  bool RemoveExtractedNode(TQVTExpressionNode*) override { return false; }
  void AddNode(TQVTExpressionNode*) override {}

 private:
  std::function<bool(const uint8_t*)> FPredicate;
  const uint8_t* FBuffer = nullptr;
};

// customer: ID integer, NAME string(20), index ByName on NAME.
struct Schema {
  TQVTFieldDefs Fields;
  TQVTIndexDefs Indexes;
  TQVTConstraintDefs Constraints;
  Schema() {
    TQVTFieldDef* id = Fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* name = Fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 20);
    // Offsets depend on the type and size of the fields, so they are computed once both
    // definitions are complete.
    Fields.RecalcFieldOffsets();
    TQVTIndexDef* byName = Indexes.AddCreated();
    byName->SetName("ByName");
    byName->SetColumnCount(1);
    byName->Column(0).SetFieldName("NAME");
    // The column is found by field name, so this has to match the NAME definition above; the tests
    // rely on this index to give an order that differs from insertion order.
    byName->Column(0).SetMaxIndexedSize(21);
  }
};

// Holds one session on the database named MEMORY and one cursor on it. FSession is declared before
// FCursor, so the cursor is also destroyed first if TearDown has not already released it.
class CursorTest : public testing::TQVTSessionEngineFixture {
 protected:
  void SetUp() override {
    TQVTSessionEngineFixture::SetUp();
    FSession.SetDatabaseName("MEMORY");
    FSession.SetConnected(true);
  }
  void TearDown() override {
    // The cursor refers to the session, so it goes before the session is disconnected.
    FCursor.reset();
    FSession.SetConnected(false);
    TQVTSessionEngineFixture::TearDown();
  }
  // Creates "customer" on Session and opens FCursor on it.
  TQVTCursor& Open(TQVTBaseSession& Session) {
    // Assigning drops any cursor held before, so a reference returned by an earlier Open dangles
    // after this line.
    FCursor = std::make_unique<TQVTCursor>(&Session);
    FCursor->SetTableName("customer");
    // Creating comes before opening, and it replaces a table of the same name, so a test starts
    // with no records even if an earlier pass made the table.
    FCursor->CreateTable(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);
    FCursor->OpenTable();
    return *FCursor;
  }
  TQVTCursor& Open() { return Open(FSession); }
  // Builds the record in the cursor's current buffer and then posts it. The function returns void
  // because ASSERT_TRUE needs that; a failed assertion leaves only this helper, and the calling
  // test goes on.
  static void Insert(TQVTCursor& c, int32_t ID, const std::string& Name) {
    // Clears what the previous record left in the buffer. Passing true selects insert mode, in
    // which default values are filled in.
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    TQVTVariant id, name;
    id.SetAsInteger(ID);
    name.SetAsAnsiString(Name);
    c.SetFieldValue("ID", id);
    // NAME is written by field number and ID by field name, so both overloads are used by every
    // test that inserts.
    c.SetFieldValue(1, name);
    ASSERT_TRUE(c.TableData()->EditRecord(&c, TQVTEditKind::Insert));
  }
  // With no buffer given, the value comes from the cursor's current record, so a fetch must have
  // succeeded first. Filter predicates pass the buffer they were handed instead. Being static, it
  // can also be called from classes local to a test.
  static int32_t ID(const TQVTCursor& c, const uint8_t* Buffer = nullptr) {
    TQVTVariant v;
    c.GetFieldValue(0, v, Buffer);
    return v.AsInteger();
  }
  static std::string Name(const TQVTCursor& c) {
    TQVTVariant v;
    c.GetFieldValue("NAME", v);
    return v.AsAnsiString();
  }
  // A key buffer with NAME = Value.
  std::vector<uint8_t> NameKey(TQVTCursor& c, const std::string& Value) {
    // A key buffer keeps fields at the same offsets as a record buffer, which is why SetFieldValue
    // can write into it once it has been initialised.
    std::vector<uint8_t> key(static_cast<size_t>(c.KeyBufferSize()));
    c.InternalInitKeyBuffer(key.data());
    TQVTVariant v;
    v.SetAsAnsiString(Value);
    c.SetFieldValue(1, v, key.data());
    return key;
  }
  std::vector<int32_t> Walk(TQVTCursor& c, bool Forward) {
    std::vector<int32_t> ids;
    // Both calls place the cursor outside the records, before the first or after the last, so the
    // first fetch in the loop returns an end record and not the second one. An empty view gives an
    // empty list.
    Forward ? c.InternalFirst() : c.InternalLast();
    while (c.GetRecordBuffer(Forward ? grmNext : grmPrior) == grrOK) ids.push_back(ID(c));
    return ids;
  }

  // Chooses the engine behind MEMORY. The flag is read when this is called, so it has to be set
  // before the database is created.
  TQVTPermanentDatabaseFactory MemoryFactory() override {
    if (FRealMemory) return [] { return CreateMemoryDatabaseData(); };
    return TQVTSessionEngineFixture::MemoryFactory();
  }

  Schema FSchema;
  TQVTLocalSession FSession;
  std::unique_ptr<TQVTCursor> FCursor;
  // "MEMORY" is the memory engine rather than the test engine.
  bool FRealMemory = false;
};

// The tests that hold for every engine run over the test engine and over the
// memory engine.
class EngineCursorTest : public CursorTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Set before the base SetUp, because that call connects the session and by then the database
    // behind MEMORY has been created. The assertion below confirms that the flag took effect.
    FRealMemory = GetParam();
    CursorTest::SetUp();
    ASSERT_EQ(dynamic_cast<TQVTMemoryDatabaseData*>(FSession.DatabaseData()) != nullptr,
              FRealMemory);
  }
};
// The name generator turns the bool into a readable suffix, so a failure shows which engine it
// came from. Test name suffixes may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, EngineCursorTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "MemoryEngine" : "TestEngine";
                         });

// Gives names that are scattered but repeatable: 1 gives n037, 2 gives n074, and 3 gives n010, as
// 111 % 101 is 10. Since 37 and 101 share no factor, 101 consecutive IDs get distinct names, and
// ID 102 repeats the name of ID 1. A thousand records therefore hold many duplicate keys. The text
// takes five bytes with its terminator, within the eight available.
std::string NameOf(int32_t ID) {
  char text[8];
  std::snprintf(text, sizeof text, "n%03d", (ID * 37) % 101);
  return text;
}

// Compares the cursor with a plain vector for each permitted combination of index, range and
// filter, on an empty table, a single record and a thousand records. The vector is built without
// the engine, so both sides would have to go wrong in the same way to hide an error.
TEST_P(EngineCursorTest, NavigationMatchesAModel) {
  for (int32_t count : {0, 1, 1000}) {
    // Releases the previous pass's cursor before Open creates the table again under the same name.
    FCursor.reset();
    TQVTCursor& c = Open();
    for (int32_t id = 1; id <= count; ++id) Insert(c, id, NameOf(id));
    const std::vector<uint8_t> low = NameKey(c, "n020");
    const std::vector<uint8_t> high = NameKey(c, "n060");
    for (bool index : {false, true}) {
      for (bool range : {false, true}) {
        if (range && !index) continue;  // a range bounds the current index
        for (bool filter : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "count " << count << " index " << index << " range "
                                            << range << " filter " << filter);
          // The cursor is reused for all combinations, so index, range and filter are each set or
          // cleared here; otherwise a setting from the previous combination would carry over.
          c.SetIndexName(index ? "ByName" : "");
          // The last two arguments keep the low key in the range and leave the high key out,
          // matching the model: n020 is kept and n060 is not.
          if (range)
            c.ApplyRange(low.data(), high.data(), 1, 1, false, true);
          else
            c.ResetRange();
          // An empty function removes the filter. The predicate reads ID from the buffer it
          // receives, because the record under test need not be the cursor's current one.
          c.SetFilterRecord(filter ? TQVTFilterRecordFunc(
                                         [&](const uint8_t* b, void*) { return ID(c, b) % 3 != 0; })
                                   : TQVTFilterRecordFunc(),
                            nullptr);
          // The model: the records the view keeps, in its order.
          std::vector<int32_t> model;
          // Walking IDs upwards gives the natural order, since records were inserted in that
          // sequence.
          for (int32_t id = 1; id <= count; ++id) {
            const std::string n = NameOf(id);
            // Comparing as text agrees with comparing as numbers because the names are padded to
            // three digits. ID 4 has n047 and stays, while ID 3 has n010 and is left out.
            if (range && (n < "n020" || n >= "n060")) continue;
            if (filter && id % 3 == 0) continue;
            model.push_back(id);
          }
          // A stable sort keeps equal names in ascending ID order, which is how the engine is
          // expected to break ties: by record ID. With an unstable sort the model could disagree
          // with a correct cursor.
          if (index)
            std::stable_sort(model.begin(), model.end(),
                             [](int32_t a, int32_t b) { return NameOf(a) < NameOf(b); });
          EXPECT_EQ(Walk(c, true), model);
          std::vector<int32_t> backwards(model.rbegin(), model.rend());
          EXPECT_EQ(Walk(c, false), backwards);
          EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(model.size()));
          // Record numbers of the view, both ways.
          for (size_t k : {size_t{0}, model.size() / 2, model.size() - 1}) {
            // For an empty model, size() - 1 wraps round to a huge number, so the loop has to stop
            // before an index is used.
            if (model.empty()) break;
            // Record numbers count from 1 within the current view, not the table, hence the shift
            // from the model's index. SetRecNo only positions; the fetch after it loads the record
            // that ID reads.
            c.SetRecNo(static_cast<int64_t>(k) + 1);
            ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
            EXPECT_EQ(ID(c), model[k]);
            EXPECT_EQ(c.GetRecNo(), static_cast<int64_t>(k) + 1);
          }
          c.InternalFirst();
          // Before the first record there is no current record, which is reported as -1.
          EXPECT_EQ(c.GetRecNo(), -1);
        }
      }
    }
  }
}

// Pins the layout of a record buffer: null bits, field values, bookmark, one further byte, then
// calculated fields. The expected offsets are derived from the last field, so they hold whatever
// sizes the field types have.
TEST_P(EngineCursorTest, RecordBufferGeometryFollowsTheFields) {
  struct Case {
    std::vector<std::pair<TQVTAdvancedFieldType, int32_t>> Fields;
  };
  // Nine fields are the smallest number that needs a second byte of null bits: (9 + 7) / 8 is 2,
  // against 1 for the one-field and three-field cases. The last case mixes a string and a blob
  // with a number.
  const std::vector<Case> cases = {
      {{{aftInteger, 0}}},
      {std::vector<std::pair<TQVTAdvancedFieldType, int32_t>>(9, {aftSmallint, 0})},
      {{{aftWideString, 10}, {aftBlob, 0}, {aftLargeint, 0}}},
  };
  for (const Case& k : cases) {
    TQVTFieldDefs fields;
    for (size_t i = 0; i < k.Fields.size(); ++i) {
      TQVTFieldDef* f = fields.AddCreated();
      f->SetName("F" + std::to_string(i));
      f->SetFieldDefDataType(k.Fields[i].first, k.Fields[i].second);
    }
    fields.RecalcFieldOffsets();
    TQVTCursor c(&FSession);
    // The field count makes the table names differ: geometry1, geometry9 and geometry3.
    c.SetTableName("geometry" + std::to_string(k.Fields.size()));
    c.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    // Given before the table is opened, so that the 12 bytes are part of the buffer size checked
    // below.
    c.SetCalculatedFieldsSize(12);
    c.OpenTable();
    const int32_t n = static_cast<int32_t>(k.Fields.size());
    const TQVTFieldDef& last = *c.FieldDefs().Items(n - 1);
    const int32_t bookmark = last.MemoryOffset() + last.MemoryDataSize();
    EXPECT_EQ(c.FieldValuesOffset(), (n + 7) / 8);
    EXPECT_EQ(c.BookmarkOffset(), bookmark);
    EXPECT_EQ(c.BookmarkOffset(), c.FieldDefs().GetMemoryRecordBufferSize());
    EXPECT_EQ(c.KeyOffset(), bookmark);
    EXPECT_EQ(c.KeyBufferSize(), bookmark + 6);
    EXPECT_EQ(c.RecordSize(), bookmark + 7);
    EXPECT_EQ(c.CalculatedFieldsOffset(), bookmark + 7);
    EXPECT_EQ(c.RecordBufferSize(), bookmark + 7 + 12);
    // A new record: every field null (the unused high bits too), the rest zero.
    std::vector<uint8_t> buffer(static_cast<size_t>(c.RecordBufferSize()), 0x55);
    // The buffer was filled with 0x55 so that a byte left unwritten shows up as neither 0xFF nor
    // zero.
    c.InternalInitRecord(buffer.data(), false);
    for (int32_t i = 0; i < c.FieldValuesOffset(); ++i) EXPECT_EQ(buffer[i], 0xFF);
    for (int32_t i = c.FieldValuesOffset(); i < bookmark; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[bookmark], 0x55);  // the bookmark is not the record's
  }
}

// A default value is expected only when a record is initialised for insert on a cursor that is not
// temporary. With either condition missing, the field stays null.
TEST_P(EngineCursorTest, DefaultsOnlyInInsertModeAndNeverOnTemporaryCursors) {
  FSchema.Fields.Items(0)->SetDefaultValue([] {
    TQVTVariant v;
    v.SetAsInteger(42);
    return v;
  }());
  TQVTCursor& c = Open();
  struct Case {
    bool Insert, Temporary;
    bool Null;
  };
  for (const Case& k :
       std::vector<Case>{{false, false, true}, {true, false, false}, {true, true, true}}) {
    c.SetTemporary(k.Temporary);
    // A zeroed buffer reads as not null, because a set bit marks null, so the cases that expect
    // null also prove that the bits were written.
    std::vector<uint8_t> b(static_cast<size_t>(c.RecordBufferSize()));
    c.InternalInitRecord(b.data(), k.Insert);
    EXPECT_EQ(IsFieldNull(b.data(), 0), k.Null);
    if (!k.Null) EXPECT_EQ(ID(c, b.data()), 42);
  }
}

// Checks that bytes behind a string's terminator are zeroed, so that equal strings have equal
// bytes. Narrow and wide types are covered, each with one null and one filled field.
TEST_P(EngineCursorTest, ClearStringFieldsGarbageMakesStringsByteComparable) {
  TQVTFieldDefs fields;
  for (auto [type, size] : std::vector<std::pair<TQVTAdvancedFieldType, int32_t>>{
           {aftChar, 6}, {aftString, 6}, {aftWideChar, 4}, {aftWideString, 4}}) {
    TQVTFieldDef* f = fields.AddCreated();
    f->SetName("F" + std::to_string(fields.Count()));
    f->SetFieldDefDataType(type, size);
  }
  fields.RecalcFieldOffsets();
  TQVTCursor c(&FSession);
  c.SetTableName("strings");
  c.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
  c.OpenTable();
  // Fills the buffer with a value that is neither a terminator nor a letter of the test strings,
  // standing in for leftovers of an earlier record.
  std::vector<uint8_t> b(static_cast<size_t>(c.RecordBufferSize()), 0xEE);
  SetFieldNull(b.data(), 0, true);  // null: whole area zeroed
  SetFieldNull(b.data(), 1, false);
  SetFieldNull(b.data(), 2, true);
  SetFieldNull(b.data(), 3, false);
  const TQVTFieldDefs& d = c.FieldDefs();
  // Three bytes take the terminator along; the 0xEE bytes after it are the ones that must be
  // cleared.
  std::memcpy(b.data() + d.Items(1)->MemoryOffset(), "ab", 3);
  std::memcpy(b.data() + d.Items(3)->MemoryOffset(), "x\0\0\0", 4);  // u"x" then the terminator
  c.ClearStringFieldsGarbage(b.data());
  auto area = [&](int32_t i) {
    const uint8_t* p = b.data() + d.Items(i)->MemoryOffset();
    return std::vector<uint8_t>(p, p + d.Items(i)->MemoryDataSize());
  };
  for (int32_t i : {0, 2})
    EXPECT_EQ(area(i), std::vector<uint8_t>(static_cast<size_t>(d.Items(i)->MemoryDataSize()), 0));
  std::vector<uint8_t> narrow(static_cast<size_t>(d.Items(1)->MemoryDataSize()), 0);
  narrow[0] = 'a';
  narrow[1] = 'b';
  EXPECT_EQ(area(1), narrow);
  std::vector<uint8_t> wide(static_cast<size_t>(d.Items(3)->MemoryDataSize()), 0);
  wide[0] = 'x';
  EXPECT_EQ(area(3), wide);
}

// Adds a session on a database file next to the one on MEMORY. The file is created before the
// session connects to it, and cmAlways lets creation succeed even if the path exists.
class FileCursorTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    FPath = FDir.File("cursor.qvt");
    TQVTFile f;
    ASSERT_EQ(f.Create(FPath, TQVTFileShare::fsDenyNone, TQVTCreateMode::cmAlways), 0);
    FFileSession.SetDatabaseName("File");
    FFileSession.SetDatabaseFileName(FPath);
    FFileSession.SetConnected(true);
  }
  void TearDown() override {
    // The cursor may belong to FFileSession, so it is released before that session disconnects.
    // The base TearDown then resets an already empty pointer.
    FCursor.reset();
    FFileSession.SetConnected(false);
    CursorTest::TearDown();
  }
  testing::TQVTTestFileDatabaseData& File() {
    // The cast is unchecked: it relies on the fixture's test engine supplying the file database,
    // and on the session being connected when this is called.
    return *static_cast<testing::TQVTTestFileDatabaseData*>(FFileSession.DatabaseData());
  }
  testing::TempDir FDir;
  std::string FPath;
  TQVTLocalSession FFileSession;
};

TEST_F(FileCursorTest, CreateTableReplacesTheTableOfThatName) {
  TQVTCursor& c = Open(FFileSession);
  Insert(c, 1, "a");
  Insert(c, 2, "b");
  // Stores a sequence value under the object ID of the old table's ID field, which gives the last
  // check something that must disappear with that table.
  FFileSession.SetSequenceValue(c.FieldDefs().Items(0)->ObjectID(), 9);
  // Closes the table before it is created again; otherwise the old cursor would still hold it
  // open.
  FCursor.reset();
  TQVTCursor& again = Open(FFileSession);  // CreateTable over the existing table
  EXPECT_EQ(again.GetRecordCount(), 0);
  EXPECT_EQ(Walk(again, true), std::vector<int32_t>{});
  EXPECT_EQ(File().Stored, std::vector<std::string>{"customer"});
  EXPECT_EQ(FFileSession.NamedObjectCount(), 0);  // the old table's sequence values went
}

// Covers the name checks of delete, empty and rename. A missing table is reported with a different
// code for each operation, so the codes are checked along with the text.
TEST_F(FileCursorTest, TableOperationsCheckNames) {
  Open(FFileSession);
  // Closed so that renaming, emptying and deleting customer below work on a table that no cursor
  // has open.
  FCursor->CloseTable();
  TQVTCursor other(&FFileSession);
  other.SetTableName("orders");
  other.CreateTable(FSchema.Fields, FSchema.Indexes, FSchema.Constraints);

  TQVTCursor c(&FFileSession);
  c.SetTableName("missing");
  ExpectRaised([&] { c.DeleteTable(); }, 20132, "Table 'missing' not found - Native error: 20132");
  ExpectRaised([&] { c.EmptyTable(); }, 20133, "Table 'missing' not found - Native error: 20133");
  ExpectRaised([&] { c.RenameTable("x"); }, 20134,
               "Table 'missing' not found - Native error: 20134");
  c.SetTableName("customer");
  ExpectRaised([&] { c.RenameTable("customer"); }, 30452,
               "Cannot rename table 'customer' into itself - Native error: 30452");
  // The existing table is called orders, so the refusal shows that names are compared without
  // regard to letter case.
  ExpectRaised([&] { c.RenameTable("ORDERS"); }, 30451,
               "Table ORDERS already exists - Native error: 30451");
  c.RenameTable("Customer");  // only the letter case changes
  EXPECT_EQ(c.TableName(), "Customer");
  EXPECT_TRUE(FFileSession.TableExists("CUSTOMER"));
  c.EmptyTable();
  c.DeleteTable();
  EXPECT_FALSE(FFileSession.TableExists("customer"));
}

// A lock has to be requested under the ID of the session, while the cursor has an ID of its own.
// The test table records the last request, which makes the ID that was passed visible.
TEST_F(FileCursorTest, TableLocksNameTheLockProtocolSession) {
  Open(FFileSession);
  TQVTLocalSession second;
  second.SetDatabaseName("File");
  second.SetDatabaseFileName(FPath);
  TQVTCursor c(&second);
  c.SetTableName("customer");
  // Locking goes through the table object, which exists only after OpenTable, so both calls raise
  // before that.
  ExpectRaised([&] { c.LockTable(ltS, 1, 0, false); }, 20221,
               "Pointer is nil - Native error: 20221");
  ExpectRaised([&] { c.UnlockTable(ltS, false); }, 20222, "Pointer is nil - Native error: 20222");
  c.OpenTable();
  ASSERT_NE(c.SessionID(), second.SessionID());  // the change-list key is its own
  EXPECT_TRUE(c.LockTable(ltXIRW, 1, 0, true));
  auto& table = dynamic_cast<testing::TQVTTestFileTableData&>(*c.TableData());
  EXPECT_EQ(table.LastLockSessionID, second.SessionID());
  EXPECT_EQ(table.LastLockType, ltXIRW);
  EXPECT_TRUE(c.UnlockTable(ltXIRW, false));
  // Tables that do not lock between sessions grant every lock.
  TQVTCursor& m = Open();
  EXPECT_TRUE(m.LockTable(ltX, 1, 0, false));
  EXPECT_TRUE(m.UnlockTable(ltX, false));
}

TEST_F(FileCursorTest, AFailedOpenLeavesNoTableObjectBehind) {
  // Counted before the failed open, so that a table object created on the way and not removed
  // would change the number.
  const int32_t before = File().TableDataCount();
  TQVTCursor c(&FFileSession);
  c.SetTableName("nowhere");
  EXPECT_TRUE(testing::Raised([&] { c.OpenTable(); }).has_value());
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(File().TableDataCount(), before);

  // The memory database has no file to find a table in.
  TQVTCursor m(&FSession);
  m.SetTableName("nowhere");
  ExpectRaised([&] { m.OpenTable(); }, 10028,
               "Table not found, table name = nowhere - Native error: 10028");
}

TEST_P(EngineCursorTest, ATableObjectOpensDirectly) {
  TQVTCursor& c = Open();
  Insert(c, 7, "g");
  TQVTCursor direct(&FSession);
  // Opens on the table object itself, with no table name set. Both cursors then share one table
  // object, whose cursor list grows to two and shrinks to one on closing.
  direct.OpenTable(c.TableData());
  EXPECT_TRUE(direct.IsOpen());
  EXPECT_EQ(direct.RecordSize(), c.RecordSize());
  EXPECT_EQ(Walk(direct, true), std::vector<int32_t>{7});
  EXPECT_EQ(c.TableData()->CursorList().size(), 2u);
  direct.CloseTable();
  EXPECT_EQ(c.TableData()->CursorList().size(), 1u);
}

TEST_P(EngineCursorTest, ACursorOfAReadOnlySessionIsReadOnly) {
  TQVTLocalSession ro;
  ro.SetDatabaseName("MEMORY");
  ro.SetReadOnly(true);
  // Creates customer through FSession. The read-only session uses the same database name and so
  // sees the same table.
  Open();
  TQVTCursor c(&ro);  // the lookup connects the session
  c.SetTableName("customer");
  c.OpenTable();
  EXPECT_TRUE(ro.Connected());
  EXPECT_TRUE(c.ReadOnly());
  c.CloseTable();
  ro.SetConnected(false);
  TQVTCursor none;
  none.SetTableName("customer");
  ExpectRaised([&] { none.OpenTable(); }, kErrCursorWithoutSession,
               "Cursor has no session - Native error: 20503");
}

// By name the records run 4 (a), 2 (b), 3 (c), 5 (c), 1 (d), and the expected IDs below follow
// from that order.
TEST_P(EngineCursorTest, BookmarksKeysAndLocate) {
  TQVTCursor& c = Open();
  for (auto [id, name] :
       std::vector<std::pair<int, std::string>>{{1, "d"}, {2, "b"}, {3, "c"}, {4, "a"}, {5, "c"}})
    Insert(c, id, name);
  c.SetIndexName("ByName");
  // Bookmarks: the buffer carries its record's, and it leads back there.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  const TQVTPageItemID mark = c.Bookmark();
  EXPECT_EQ(mark, c.CursorFields().CurrentRecordID);
  EXPECT_EQ(ID(c), 2);
  c.InternalLast();
  ASSERT_TRUE(c.GotoBookmark(mark));
  EXPECT_EQ(ID(c), 2);
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);  // the order goes on from there
  EXPECT_EQ(ID(c), 3);
  const TQVTCursorPosition at = c.SavePosition();
  // No record has this ID. The failed jump must leave the current record where it was, which the
  // saved position confirms.
  EXPECT_FALSE(c.GotoBookmark(TQVTPageItemID(77, 0)));
  EXPECT_EQ(c.CursorFields().CurrentRecordID, at.CurrentRecordID);

  // FindKey over the current index; FindNearest reads the first key at or
  // above the key.
  std::vector<uint8_t> key = NameKey(c, "c");
  std::memcpy(c.KeyBuffer(), key.data(), key.size());
  c.SetKeyFieldCount(1);
  ASSERT_TRUE(c.FindKey(scEqual));
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  // Records 3 and 5 both have the key c; the search stops at the first of them in index order.
  EXPECT_EQ(ID(c), 3);
  // The key bb lies between b and c, so an exact search fails while the nearest record at or above
  // it is 3.
  key = NameKey(c, "bb");
  std::memcpy(c.KeyBuffer(), key.data(), key.size());
  EXPECT_FALSE(c.FindKey(scEqual));
  ASSERT_TRUE(c.FindNearest());
  EXPECT_EQ(ID(c), 3);
  key = NameKey(c, "z");
  std::memcpy(c.KeyBuffer(), key.data(), key.size());
  EXPECT_FALSE(c.FindNearest());
  EXPECT_EQ(c.GetRecordBuffer(grmPrior), grrOK);  // after the last record
  EXPECT_EQ(ID(c), 1);
  // Without an active index there is no order to search a key in, so FindKey raises instead of
  // returning false.
  c.SetIndexName("");
  ExpectRaised([&] { c.FindKey(scEqual); }, 20258,
               "No active index is set for Key search. Set Table.IndexName to the index on search "
               "fields. - Native error: 20258");

  // Locate: the first match in the view's order; a miss keeps the position.
  c.SetIndexName("ByName");
  TQVTPredicateExpression isC([&](const uint8_t* b) {
    TQVTVariant v;
    c.GetFieldValue(1, v, b);
    return v.AsAnsiString() == "c";
  });
  // Goes back before the first record so that the match does not depend on where the key searches
  // ended.
  c.InternalFirst();
  ASSERT_TRUE(c.Locate(&isC));
  EXPECT_EQ(ID(c), 3);
  const TQVTPageItemID found = c.CursorFields().CurrentRecordID;
  TQVTPredicateExpression never([](const uint8_t*) { return false; });
  EXPECT_FALSE(c.Locate(&never));
  EXPECT_EQ(c.CursorFields().CurrentRecordID, found);
  // The record buffer is kept too, not just the position: ID still reads the record of the earlier
  // match.
  EXPECT_EQ(ID(c), 3);
}

TEST_P(EngineCursorTest, DistinctAndRecordOrder) {
  TQVTCursor& c = Open();
  for (auto [id, name] :
       std::vector<std::pair<int, std::string>>{{1, "b"}, {2, "a"}, {3, "b"}, {4, "a"}, {5, "c"}})
    Insert(c, id, name);
  // Five records carry three different names, so the view shrinks to three. The existing index on
  // NAME is picked for it and becomes the current index.
  c.ApplyDistinct({"NAME"}, {""}, {""});
  EXPECT_TRUE(c.IsDistinctApplied());
  EXPECT_EQ(c.IndexName(), "ByName");
  std::vector<std::string> names;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) names.push_back(Name(c));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c.GetRecordCount(), 3);

  // Index order first; equal keys by record ID.
  c.SetIndexName("ByName");
  // These IDs assume that the records are numbered 0, 1, 2 in the order of insertion, on both
  // engines.
  const TQVTPageItemID id1(0, 0), id2(1, 0), id3(2, 0);  // "b", "a", "b"
  EXPECT_EQ(c.CompareRecordsOrder(id1, id2), 1);
  EXPECT_EQ(c.CompareRecordsOrder(id2, id1), -1);
  EXPECT_EQ(c.CompareRecordsOrder(id1, id3), -1);
  EXPECT_EQ(c.CompareRecordsOrder(id3, id3), 0);
  c.SetIndexName("");
  // Without an index only the record ID decides, so the result for the same pair turns from 1 to
  // -1.
  EXPECT_EQ(c.CompareRecordsOrder(id1, id2), -1);
}

TEST_P(EngineCursorTest, ProjectionAliasesAndMappedNames) {
  TQVTCursor& c = Open();
  // The length check comes before the check for an empty list: one field with no alias reports
  // differing lengths, while two empty lists pass that check and fail the next.
  ExpectRaised([&] { c.ApplyProjection({"ID"}, {}); }, 10321,
               "Error - different list lengths. L1 = 1, L2 = 0 - Native error: 10321");
  ExpectRaised([&] { c.ApplyProjection({}, {}); }, 10322,
               "No fields were specified while setting projection - Native error: 10322");
  ExpectRaised(
      [&] {
        c.ApplyProjection({"ID", "NOPE"}, {"", ""});
      },
      10323, "Cannot find field NOPE - Native error: 10323");
  // Three equal aliases are made unique by a suffix, in list order. The same table field may
  // appear twice.
  c.ApplyProjection({"NAME", "ID", "NAME"}, {"X", "X", "X"});
  const TQVTFieldDefs& v = c.VisibleFieldDefs();
  ASSERT_EQ(v.Count(), 3);
  EXPECT_EQ(v.Items(0)->Name(), "X");
  EXPECT_EQ(v.Items(1)->Name(), "X_1");
  EXPECT_EQ(v.Items(2)->Name(), "X_2");
  // The reference is the field's number in the table, not its place in the projection: X stands
  // for NAME, number 1, and X_1 for ID, number 0.
  EXPECT_EQ(v.Items(0)->FieldNoReference(), 1);
  EXPECT_EQ(v.Items(1)->FieldNoReference(), 0);
  c.InternalInitFieldDefs();  // the projection stays
  EXPECT_EQ(c.VisibleFieldDefs().Items(1)->Name(), "X_1");
  // Visible names reach the index operations as their fields' names.
  EXPECT_TRUE(c.IndexExists({"X"}, {""}, {""}));
  // X_1 is mapped back to ID, which has no index, whereas X is mapped to NAME, which ByName
  // covers.
  EXPECT_FALSE(c.IndexExists({"X_1"}, {""}, {""}));
}

TEST_P(EngineCursorTest, FieldAccessByNumberAndName) {
  TQVTCursor& c = Open();
  c.InternalInitRecord(c.CurrentRecordBuffer(), true);
  TQVTVariant v;
  c.GetFieldValue("NAME", v);
  EXPECT_TRUE(v.IsNull());
  v.SetAsAnsiString("a name longer than twenty bytes");
  c.SetFieldValue("NAME", v);
  EXPECT_EQ(Name(c), "a name longer than t");  // cut to the size, terminated
  TQVTVariant text;
  text.SetAsAnsiString("123");
  c.SetFieldValue(0, text);  // converted to the field's type
  EXPECT_EQ(ID(c), 123);
  // A variant that has a type but no value sets the field to null instead of to zero.
  c.SetFieldValue(0, TQVTVariant(bftSignedInt32));
  EXPECT_TRUE(IsFieldNull(c.CurrentRecordBuffer(), 0));
  // The table has fields 0 and 1, so 2 is the first number out of range.
  ExpectRaised([&] { c.GetFieldValue(2, v); }, 20506, "Field #2 not found - Native error: 20506");
  ExpectRaised([&] { c.GetFieldValue("NOPE", v); }, 20507,
               "Field 'NOPE' not found - Native error: 20507");
  EXPECT_EQ(c.FieldNoByName("name"), 1);
}

// SetFieldText writes what SetFieldValue of a text variant writes, and
// fails where it fails, leaving the buffer as it was.
TEST_F(CursorTest, FieldTextIsTheValueOfATextVariant) {
  struct Field {
    const char* Name;
    TQVTAdvancedFieldType Type;
    int32_t Size;
  };
  const std::vector<Field> fields = {
      {"I", aftInteger, 0},       {"S", aftSmallint, 0},  {"L", aftLargeint, 0},
      {"C", aftCardinal, 0},      {"D", aftDouble, 0},    {"M", aftCurrency, 0},
      {"DT", aftDate, 0},         {"TM", aftTime, 0},     {"TS", aftDateTime, 0},
      {"B", aftBoolean, 0},       {"V", aftString, 6},    {"F", aftChar, 6},
      {"W", aftWideString, 6}};
  TQVTFieldDefs defs;
  for (const Field& f : fields) {
    TQVTFieldDef* def = defs.AddCreated();
    def->SetName(f.Name);
    def->SetFieldDefDataType(f.Type, f.Size);
  }
  defs.RecalcFieldOffsets();
  FCursor = std::make_unique<TQVTCursor>(&FSession);
  FCursor->SetTableName("typed");
  FCursor->CreateTable(defs, TQVTIndexDefs(), TQVTConstraintDefs());
  FCursor->OpenTable();
  TQVTCursor& c = *FCursor;
  // The size ends where the bookmark begins. That is enough here, since initialising a record
  // leaves the bookmark alone.
  const size_t size = static_cast<size_t>(c.FieldDefs().GetMemoryRecordBufferSize());
  // Picks edge cases for several types: 4294967295 exceeds a signed 32-bit integer but fits an
  // unsigned one, 99999 exceeds 16 bits, and 2023-02-29 is not a real date. Strings with an
  // embedded zero are built with an explicit length, as a plain literal would end at the zero. The
  // last text is seven bytes of UTF-8, one more than the size of 6.
  const std::vector<std::string> texts = {
      "12",   "-7",         "4294967295", "99999", "1e3",        "2.5",          "12x", "",
      " 3",   "2024-02-29", "2023-02-29", "13:45", "2024-01-02 03:04:05",       "true",
      "abcdefgh", std::string("ab\0cd", 5), std::string("\0x", 2), "\xc3\xa9\xc3\xa9\xc3\xa9x"};
  for (size_t no = 0; no < fields.size(); ++no) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(fields[no].Name) + " <- '" + text + "'");
      std::vector<uint8_t> expected(size, 0xA5), got(size, 0xA5);
      c.InternalInitRecord(expected.data(), true);
      c.InternalInitRecord(got.data(), true);
      const std::vector<uint8_t> before = got;
      // Zero stands for success, so a difference shows either a call that failed alone or one that
      // failed with another code.
      int32_t expectedError = 0, gotError = 0;
      try {
        TQVTVariant value;
        value.SetAsAnsiString(text);
        c.SetFieldValue(static_cast<int32_t>(no), value, expected.data());
      } catch (const EQVTException& e) {
        expectedError = e.NativeError();
      }
      try {
        c.SetFieldText(static_cast<int32_t>(no), text, got.data());
      } catch (const EQVTException& e) {
        gotError = e.NativeError();
      }
      EXPECT_EQ(gotError, expectedError);
      // When the conversion fails, the result is compared with the copy taken before the call, so
      // a partly written field would be noticed.
      EXPECT_EQ(got, expectedError == 0 ? expected : before);
    }
  }
  // A value that converts changes the field; one that does not leaves it.
  uint8_t* b = c.CurrentRecordBuffer();
  c.InternalInitRecord(b, true);
  c.SetFieldText(0, "41", b);
  EXPECT_EQ(ID(c, b), 41);
  EXPECT_THROW(c.SetFieldText(0, "4x1", b), EQVTException);
  EXPECT_EQ(ID(c, b), 41);
  c.SetFieldText(0, "", b);
  EXPECT_TRUE(IsFieldNull(b, 0));
}

// The cursor has its own index definitions, so adding or deleting an index must show up there at
// once. The records are inserted with ID 2 first, which makes natural order differ from ID order.
TEST_P(EngineCursorTest, IndexChangesKeepTheCopiesCurrent) {
  TQVTCursor& c = Open();
  Insert(c, 2, "b");
  Insert(c, 1, "a");
  TQVTIndexDef byName;
  byName.SetName("byname");
  // The name differs from ByName only in letter case and is still refused.
  ExpectRaised([&] { c.AddIndex(byName); }, 20022,
               "Cannot create index 'byname'. Index already exists - Native error: 20022");
  ExpectRaised([&] { c.DeleteIndex("ByID"); }, 20021,
               "Cannot delete index 'ByID'. Index not found - Native error: 20021");
  TQVTIndexDef byID;
  byID.SetName("ByID");
  byID.SetColumnCount(1);
  byID.Column(0).SetFieldName("ID");
  byID.Column(0).SetMaxIndexedSize(4);
  c.AddIndex(byID);
  ASSERT_NE(c.IndexDefs().GetDefByName("ByID"), nullptr);
  c.SetIndexName("ByID");
  EXPECT_TRUE(c.IsIndexApplied());
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{1, 2}));
  // The index is deleted while it is the cursor's current order, so the cursor must give it up as
  // well.
  c.DeleteIndex("ByID");
  EXPECT_EQ(c.IndexDefs().GetDefByName("ByID"), nullptr);
  EXPECT_FALSE(c.IsIndexApplied());  // the order fell back to natural order
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{2, 1}));
}

TEST_P(EngineCursorTest, FilterTextsGoToTheInstalledParser) {
  TQVTCursor& c = Open();
  Insert(c, 1, "a");
  Insert(c, 2, "b");
  ExpectRaised([&] { c.ActivateFilters("ID > 1", false, false); }, 20505,
               "No expression parser is registered for filters and Locate - Native error: 20505");
  // A minimal parser that records the filter text and returns a fixed condition equal to the text
  // used here. Its expressions capture the cursor by reference and must not outlive it.
  struct Parser : TQVTCursorExpressionParser {
    std::string Text;
    std::unique_ptr<TQVTSearchExpression> ParseForFilter(TQVTCursor& Cursor,
                                                         std::string_view FilterText, bool,
                                                         bool) override {
      Text = FilterText;
      return std::make_unique<TQVTPredicateExpression>(
          [&Cursor](const uint8_t* b) { return ID(Cursor, b) > 1; });
    }
    std::unique_ptr<TQVTSearchExpression> ParseForLocate(TQVTCursor&, std::string_view,
                                                         const std::vector<const TQVTVariant*>&,
                                                         bool, bool) override {
      return std::make_unique<TQVTPredicateExpression>([](const uint8_t*) { return false; });
    }
    std::unique_ptr<TQVTSearchExpression> ParseForIsAnyRecordMatchCondition(
        TQVTCursor& Cursor, std::string_view FieldName, uint8_t Operator,
        const TQVTVariant& Value) override {
      // Copied out because Value is only a reference, and the expression may run after this call
      // has returned. Operator is ignored, so the condition tests for equality whatever is passed.
      const int32_t wanted = Value.AsInteger();
      return std::make_unique<TQVTPredicateExpression>(
          [&Cursor, wanted](const uint8_t* b) { return ID(Cursor, b) == wanted; });
    }
  } parser;
  // The parser is installed globally, not per cursor, and by address, so it has to be removed
  // before this local object goes out of scope. The checks in between are non-fatal, so a failed
  // one does not skip the removal.
  SetCursorExpressionParser(&parser);
  c.ActivateFilters("ID > 1", false, false);
  EXPECT_EQ(parser.Text, "ID > 1");
  EXPECT_TRUE(c.IsFilterApplied());
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{2}));
  c.DeactivateFilters();
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{1, 2}));
  TQVTVariant two, three;
  two.SetAsInteger(2);
  three.SetAsInteger(3);
  EXPECT_TRUE(c.IsAnyRecordMatchCondition("ID", 0, two));
  // A successful match leaves the matching record in the current buffer.
  EXPECT_EQ(ID(c), 2);
  EXPECT_FALSE(c.IsAnyRecordMatchCondition("ID", 0, three));
  SetCursorExpressionParser(nullptr);
}

}  // namespace
}  // namespace qvt
