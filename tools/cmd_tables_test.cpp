// qvt tables over a file the disk engine wrote, and the cross-checks qvt
// check makes between a table's records and its most-updated file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/disk/disk_database_data.h"
#include "engine/file/transacted_internal_file.h"
#include "engine/meta/record_layout.h"
#include "testing/disk_test_engine.h"
#include "testing/table_test_engine.h"
#include "testing/temp_dir.h"
#include "tools/qvt_cli.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;
using qvt::testing::TQVTTestCursor;
using qvt::testing::TQVTTestDiskSession;

// What one run of the tool left behind: its exit code and the text of both streams.
struct Outcome {
  int code;
  std::string out, err;
};

// Goes through the tool's own entry point, so the first argument is the command name and one
// helper serves both "tables" and "check".
Outcome RunTool(const CommandArgs& Args) {
  std::ostringstream out, err;
  const int code = RunQvt(Args, out, err);
  return {code, out.str(), err.str()};
}

// Each test gets a new directory and a database written by the engine itself. path_ is initialised
// from dir_ and must stay declared after it.
class QvtTablesTest : public ::testing::Test {
 protected:
  // "orders" (ID auto-increment, ITEM string(8) NOT NULL, QTY smallint
  // default 1, index ByItem) with three records, and an empty "notes".
  void SetUp() override {
    TQVTDiskDatabaseData db(path_, "Default");
    db.CreateDatabase();
    TQVTTestDiskSession s;
    // s is declared after db and so is destroyed first; it has to be disconnected at the end of
    // SetUp, while both still exist.
    db.ConnectSession(&s);
    TQVTFieldDefs fields;
    TQVTFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftAutoIncInteger, 0);
    TQVTFieldDef* item = fields.AddCreated();
    item->SetName("ITEM");
    item->SetFieldDefDataType(aftString, 8);
    TQVTFieldDef* qty = fields.AddCreated();
    qty->SetName("QTY");
    qty->SetFieldDefDataType(aftSmallint, 0);
    TQVTVariant one;
    one.SetAsInteger(1);
    qty->SetDefaultValue(one);
    // Done once the last field is defined, because the buffer size and the memory offsets used for
    // the records below depend on it.
    fields.RecalcFieldOffsets();
    TQVTIndexDefs indexes;
    TQVTIndexDef* byItem = indexes.AddCreated();
    byItem->SetName("ByItem");
    byItem->SetColumnCount(1);
    byItem->Column(0).SetFieldName("ITEM");
    byItem->Column(0).SetMaxIndexedSize(9);
    byItem->Column(0).SetDescending(true);
    TQVTConstraintDefs constraints;
    constraints.AddNotNull()->SetColumnName("ITEM");
    {
      // The block ends the cursor's life before the next table is created and before the session
      // is disconnected.
      TQVTTestCursor c(db, "orders", s.SessionID());
      c.CreateAndOpen(fields, indexes, constraints);
      for (const char* name : {"pen", "ink", "pad"}) {
        std::vector<uint8_t> r(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
        // ID is left null so that the engine numbers the records itself; three inserts bring the
        // last value to 3, which a later test relies on.
        SetFieldNull(r.data(), 0, true);
        // Copies three letters without a terminator; the zero-filled buffer supplies the bytes
        // after them.
        std::memcpy(r.data() + fields.Items(1)->MemoryOffset(), name, 3);
        WriteRecordInteger(r.data() + fields.Items(2)->MemoryOffset(), 2, 4);
        ASSERT_TRUE(c.Insert(r));
      }
    }
    TQVTFieldDefs noteFields;
    TQVTFieldDef* text = noteFields.AddCreated();
    text->SetName("TEXT");
    text->SetFieldDefDataType(aftString, 40);
    noteFields.RecalcFieldOffsets();
    {
      TQVTTestCursor c(db, "notes", s.SessionID());
      c.CreateAndOpen(noteFields, TQVTIndexDefs(), TQVTConstraintDefs());
    }
    // Remembers where the most-updated file of "orders" starts, so that a test can open it
    // directly once db is gone.
    for (const TQVTTableListItem& i : db.TableListFile()->TableList())
      if (i.TableName == "orders") mostUpdated_ = i.MostUpdatedFilePageNo;
    db.DisconnectSession(&s);
  }

  TempDir dir_;
  std::string path_ = dir_.File("shop.qvt");
  int32_t mostUpdated_ = -1;
};

// The whole output is compared, so it also fixes the table order and the constraint name, which
// the test never sets. ITEM shows NOT NULL on its field line and again as a constraint.
TEST_F(QvtTablesTest, ListsTablesWithCountsAndDefinitions) {
  Outcome plain = RunTool({"tables", path_});
  EXPECT_EQ(plain.code, kExitSuccess) << plain.err;
  EXPECT_EQ(plain.out, "orders: 3 records\nnotes: 0 records\n");
  EXPECT_EQ(plain.err, "");

  Outcome verbose = RunTool({"tables", path_, "--verbose"});
  EXPECT_EQ(verbose.code, kExitSuccess) << verbose.err;
  EXPECT_EQ(verbose.out,
            "orders: 3 records\n"
            "  field ID AUTOINCINTEGER\n"
            "  field ITEM STRING(8) NOT NULL\n"
            "  field QTY SMALLINT DEFAULT 1\n"
            "  index ByItem (ITEM DESC)\n"
            "  constraint $C_NotNull$orders$ITEM NOT NULL (ITEM)\n"
            "notes: 0 records\n"
            "  field TEXT STRING(40)\n");
  // Shows that the untouched database passes the check, so a failure after the stored value is
  // altered is due to that change.
  EXPECT_EQ(RunTool({"check", path_}).code, kExitSuccess);
}

// A missing file name, an unknown option and a second file are usage errors; a well-formed command
// on a file that does not exist is a failure and names the path.
TEST_F(QvtTablesTest, RefusesBadCommandLinesAndMissingFiles) {
  EXPECT_EQ(RunTool({"tables"}).code, kExitUsage);
  EXPECT_EQ(RunTool({"tables", path_, "--wide"}).code, kExitUsage);
  EXPECT_EQ(RunTool({"tables", path_, path_}).code, kExitUsage);
  Outcome missing = RunTool({"tables", dir_.File("none.qvt")});
  EXPECT_EQ(missing.code, kExitFailure);
  EXPECT_EQ(missing.err.rfind("qvt tables: " + dir_.File("none.qvt") + ": ", 0), 0u) << missing.err;
}

// The records hold 1, 2 and 3. With the last value set back to 1, two of them are too high: the
// check spells out the one with 2 and counts the one with 3 as "1 further".
TEST_F(QvtTablesTest, CheckFindsAnAutoIncrementValueAboveTheStoredLastOne) {
  // The last value of ID goes back to 1 while records hold 2 and 3.
  {
    TQVTDiskPageManager pm;
    // Opened for writing, unlike in the tables command, because the stored value is changed below.
    bool readOnly = false, repair = false, multi = false;
    pm.OpenDatabase(path_, TQVTPassword(), readOnly, repair, false, multi);
    TQVTInternalDBTransactedAccessFile mu(&pm, ptTableMostUpdated);
    mu.OpenFile(mostUpdated_);
    const int32_t size = mu.GetSize(-2);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    mu.ReadFile(-2, bytes.data(), size, true);
    // Confirms that the 8 bytes after the leading 4-byte number really are the last ID value. A
    // changed layout then stops the test here instead of overwriting something else.
    ASSERT_EQ(DecodeInt64(bytes.data() + 4), 3);
    EncodeInt64(bytes.data() + 4, 1);
    // Writes back the whole buffer with just those 8 bytes changed, so the record count stays
    // right. The read, the write and ApplyChanges use the same session number, -2.
    mu.WriteFile(-2, bytes.data(), size, acaNone, 0);
    pm.ApplyChanges(-2);
    // The change is applied and the file closed before the check opens it again through its own
    // page manager.
    pm.CloseDatabase();
  }
  Outcome check = RunTool({"check", path_});
  EXPECT_EQ(check.code, kExitFailure);
  EXPECT_NE(check.err.find("table 'orders': auto-increment values: record ("), std::string::npos)
      << check.err;
  EXPECT_NE(check.err.find("field 'ID' holds 2, above the last value 1 of the most-updated file"),
            std::string::npos)
      << check.err;
  EXPECT_NE(check.err.find("auto-increment values: 1 further inconsistencies"), std::string::npos)
      << check.err;
}

}  // namespace
}  // namespace qvt::tools
