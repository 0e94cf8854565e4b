/*
 * Runs the expression parser through real cursors instead of calling it directly. The first
 * fixture checks filters, Locate and match conditions on a three-row memory table; the second
 * checks filters over memo fields in a database file on disk. The installed parser is shared by
 * the process, so both fixtures remove it again in TearDown. The Walk helpers collect the IDs a
 * cursor delivers, which shows what an active filter lets through.
 */
#include "engine/sql/cursor_expression_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/disk/disk_file_database.h"
#include "engine/session/cursor.h"
#include "engine/session/session.h"
#include "engine/sql/expr_node.h"
#include "testing/session_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

class CursorExpressionParserTest : public testing::TQVTSessionEngineFixture {
 protected:
  void SetUp() override {
    TQVTSessionEngineFixture::SetUp();
    InstallCursorExpressionParser();
    FSession.SetDatabaseName("MEMORY");
    FSession.SetConnected(true);
    TQVTFieldDefs fields;
    TQVTFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* name = fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 10);
    fields.RecalcFieldOffsets();
    FCursor = std::make_unique<TQVTCursor>(&FSession);
    FCursor->SetTableName("t");
    // The table gets no index, so the searches below have to work from the records themselves.
    FCursor->CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    FCursor->OpenTable();
    // Rows go straight to the table data through EditRecord, without the cursor's own insert and
    // post steps.
    for (auto [i, n] : std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {3, "c"}}) {
      FCursor->InternalInitRecord(FCursor->CurrentRecordBuffer(), true);
      TQVTVariant v, w;
      v.SetAsInteger(i);
      w.SetAsAnsiString(n);
      FCursor->SetFieldValue(0, v);
      FCursor->SetFieldValue(1, w);
      ASSERT_TRUE(FCursor->TableData()->EditRecord(FCursor.get(), TQVTEditKind::Insert));
    }
  }
  void TearDown() override {
    // The cursor was built on FSession, so it goes before the session disconnects.
    FCursor.reset();
    FSession.SetConnected(false);
    SetCursorExpressionParser(nullptr);
    TQVTSessionEngineFixture::TearDown();
  }
  int32_t ID() {
    TQVTVariant v;
    FCursor->GetFieldValue(0, v);
    return v.AsInteger();
  }
  // InternalFirst stands before the first record, so the first grmNext delivers row one.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) ids.push_back(ID());
    return ids;
  }
  TQVTLocalSession FSession;
  std::unique_ptr<TQVTCursor> FCursor;
};

TEST_F(CursorExpressionParserTest, FiltersLocateAndMatchesParseOverTheCursorsFields) {
  // Row 1 fails the ID test and row 3 fails the NAME test, which leaves row 2.
  FCursor->ActivateFilters("(ID > 1) and (NAME <> 'c')", false, false);
  EXPECT_EQ(Walk(), std::vector<int32_t>{2});
  // The count follows the filter: 1, not the 3 rows stored.
  EXPECT_EQ(FCursor->GetRecordCount(), 1);
  FCursor->DeactivateFilters();
  // The field name is also given in lower case and still finds NAME.
  FCursor->ActivateFilters("name = 'B'", true, false);  // case-insensitive values
  EXPECT_EQ(Walk(), std::vector<int32_t>{2});
  FCursor->DeactivateFilters();

  TQVTVariant c;
  c.SetAsAnsiString("c");
  FCursor->InternalFirst();
  ASSERT_TRUE(FCursor->Locate("NAME", {&c}, false, false));
  EXPECT_EQ(ID(), 3);
  TQVTVariant none;
  none.SetAsAnsiString("zz");
  EXPECT_FALSE(FCursor->Locate("NAME", {&none}, false, false));
  EXPECT_EQ(ID(), 3);  // a miss keeps the position

  TQVTVariant two;
  two.SetAsInteger(2);
  // ID < 2 holds for row 1 alone, and the cursor is left standing on it.
  ASSERT_TRUE(FCursor->IsAnyRecordMatchCondition("ID", doLT, two));
  EXPECT_EQ(ID(), 1);
  TQVTVariant three;
  three.SetAsInteger(3);
  // No row can match, as 3 is the highest ID.
  EXPECT_FALSE(FCursor->IsAnyRecordMatchCondition("ID", doGT, three));
  // A text the parser refuses raises its error and leaves no filter.
  EXPECT_THROW(FCursor->ActivateFilters("ID >", false, false), EQVTException);
  EXPECT_FALSE(FCursor->IsFilterApplied());
}

}  // namespace
}  // namespace qvt

namespace qvt {
namespace {

// Filters over memo fields read the values through the table's BLOB storage.
class ClobFilterTest : public testing::TQVTSessionEngineFixture {
 protected:
  // Lets the session in this fixture open a database file on disk.
  TQVTFileDatabaseFactory FileFactory() override { return CreateDiskFileDatabaseData; }
  void TearDown() override {
    SetCursorExpressionParser(nullptr);
    TQVTSessionEngineFixture::TearDown();
  }
  // Stores one row through the cursor's insert and post. The memo values are written between the
  // two, so they belong to the record when InternalPost stores it.
  static void Insert(TQVTCursor& c, int32_t ID, const std::string& Note,
                     const std::u16string& Wide) {
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    c.InternalInsert();
    TQVTVariant id;
    id.SetAsInteger(ID);
    c.SetFieldValue(0, id);
    c.InternalCreateBlobStream(true, false, 1, bomWrite)
        ->Write(Note.data(), static_cast<int32_t>(Note.size()));
    // Write counts bytes, and a UTF-16 unit takes two: "hello" is 10 bytes.
    c.InternalCreateBlobStream(true, false, 2, bomWrite)
        ->Write(Wide.data(), static_cast<int32_t>(Wide.size() * 2));
    c.InternalPost(true);
    ASSERT_EQ(c.ErrorCode(), 0);
  }
  static std::vector<int32_t> Walk(TQVTCursor& c) {
    std::vector<int32_t> ids;
    c.InternalFirst();
    TQVTVariant v;
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      c.GetFieldValue(0, v);
      ids.push_back(v.AsInteger());
    }
    return ids;
  }
};

TEST_F(ClobFilterTest, AFilterReadsMemoFieldsThroughTheTable) {
  InstallCursorExpressionParser();
  // Declared before the session and the cursor, so the directory is removed after both are
  // destroyed.
  testing::TempDir dir;
  TQVTLocalSession s;
  s.SetDatabaseName("Notes");
  s.SetDatabaseFileName(dir.File("notes.qvt"));
  s.CreateDatabase();
  s.SetConnected(true);
  TQVTFieldDefs fields;
  const std::pair<const char*, TQVTAdvancedFieldType> columns[] = {
      {"ID", aftInteger}, {"NOTE", aftMemo}, {"WNOTE", aftWideMemo}};
  for (const auto& [name, type] : columns) {
    TQVTFieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, 0);
  }
  fields.RecalcFieldOffsets();
  TQVTCursor c(&s);
  c.SetTableName("notes");
  c.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
  c.OpenTable();
  Insert(c, 1, "pays cash", u"Gr\u00fc\u00dfe");
  Insert(c, 2, "pays by bank transfer", u"hello");
  // The word to find lies behind 20,000 other characters. The CLOB reader takes at most 8192 bytes
  // at a time, so the match succeeds only if it joins its chunks.
  Insert(c, 3, std::string(20000, 'x') + " bank", u"hello again");

  c.ActivateFilters("NOTE LIKE '%bank%'", false, false);
  EXPECT_EQ(Walk(c), (std::vector<int32_t>{2, 3}));
  c.DeactivateFilters();
  // Equality compares the whole value, so "hello again" in row 3 does not match.
  c.ActivateFilters("WNOTE = 'hello'", false, false);
  EXPECT_EQ(Walk(c), (std::vector<int32_t>{2}));
  c.DeactivateFilters();
  // The record the cursor stands on is untouched by the filter's reads.
  ASSERT_EQ(Walk(c).size(), 3u);
  // Walk has run to the end; starting over and stepping once must land on row 1.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  TQVTVariant v;
  c.GetFieldValue(0, v);
  EXPECT_EQ(v.AsInteger(), 1);
}

}  // namespace
}  // namespace qvt
