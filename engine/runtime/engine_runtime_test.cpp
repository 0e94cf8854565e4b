// The engine a program sets up at its start: the real engines behind
// "MEMORY", "TEMP" and database files, and the expression parser of the
// cursors.
#include "engine/runtime/engine_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/disk_file_database.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "engine/session/session_errors.h"
#include "testing/raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

// The registry and the parsers belong to the process, not to a test, so the state is taken down
// before a test as well as after it.
class EngineRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { FinalizeEngine(); }
  void TearDown() override { FinalizeEngine(); }

  // The session comes back not connected; a test connects it, or creates the database first, as
  // the disk case does.
  static std::unique_ptr<TQVTLocalSession> Session(const std::string& Name,
                                                   const std::string& File = "") {
    auto s = std::make_unique<TQVTLocalSession>();
    s->SetDatabaseName(Name);
    s->SetDatabaseFileName(File);
    return s;
  }
  // Creates "customer" on Session's database, inserts IDs 1 to 5 and answers
  // the IDs the filter text lets through.
  std::vector<int32_t> FilteredIDs(TQVTLocalSession& Session) {
    // The cursor's destructor closes the table when the function returns, so the caller may
    // disconnect the session afterwards.
    TQVTCursor c(&Session);
    c.SetTableName("customer");
    TQVTFieldDefs fields;
    TQVTFieldDef* idField = fields.AddCreated();
    idField->SetName("ID");
    idField->SetFieldDefDataType(aftInteger, 0);
    fields.RecalcFieldOffsets();
    c.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
    // CreateTable leaves the cursor closed, so the table is opened separately.
    c.OpenTable();
    for (int32_t id = 1; id <= 5; ++id) {
      // Starts each record from nulls and default values, so nothing of the record inserted before
      // is left in the buffer.
      c.InternalInitRecord(c.CurrentRecordBuffer(), true);
      TQVTVariant value;
      value.SetAsInteger(id);
      c.SetFieldValue(0, value);
      EXPECT_TRUE(c.TableData()->EditRecord(&c, TQVTEditKind::Insert));
    }
    c.ActivateFilters("ID > 3", false, false);
    std::vector<int32_t> ids;
    TQVTVariant v;
    // Reads nothing: it moves the position to the start, so the first grmNext begins there and not
    // where the inserts left the cursor.
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      c.GetFieldValue("ID", v);
      ids.push_back(v.AsInteger());
    }
    // The test is about which records pass the filter, not the order in which an engine returns
    // them.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  testing::TempDir FDir;
};

TEST_F(EngineRuntimeTest, AProgramGetsTheRealEnginesAndTheParserUntilItEnds) {
  // Without the runtime nothing stands behind the names.
  for (const std::string name : {"MEMORY", "TEMP", "Disk"}) {
    auto s = Session(name, FDir.File("none.qvt"));
    const auto e = testing::Raised([&] { s->SetConnected(true); });
    ASSERT_TRUE(e.has_value()) << name;
    EXPECT_EQ(e->NativeError(), kErrSessionNoEngine) << name;
  }
  EXPECT_FALSE(EngineInitialized());

  {
    // Declared before the sessions and therefore destroyed after them, when the block ends; the
    // checks below the block see the state its destructor leaves.
    TQVTEngineRuntime runtime;
    EXPECT_TRUE(EngineInitialized());
    auto memory = Session("MEMORY");
    auto temp = Session("TEMP");
    memory->SetConnected(true);
    temp->SetConnected(true);
    EXPECT_NE(dynamic_cast<TQVTMemoryDatabaseData*>(memory->DatabaseData()), nullptr);
    EXPECT_NE(dynamic_cast<TQVTTemporaryDatabaseData*>(temp->DatabaseData()), nullptr);
    EXPECT_EQ(FilteredIDs(*memory), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(FilteredIDs(*temp), (std::vector<int32_t>{4, 5}));

    const std::string path = FDir.File("x.qvt");
    auto file = Session("Disk", path);
    file->CreateDatabase();
    file->SetConnected(true);
    EXPECT_NE(dynamic_cast<TQVTDiskFileDatabaseData*>(file->DatabaseData()), nullptr);
    EXPECT_EQ(FilteredIDs(*file), (std::vector<int32_t>{4, 5}));
    file->SetConnected(false);

    // Initialising again keeps the permanent objects and their tables.
    TQVTDatabaseData* const memoryData = memory->DatabaseData();
    // The memory session is still connected here, so replacing its database object would leave it
    // with a dead pointer.
    InitializeEngine();
    EXPECT_EQ(DatabaseDataRegistry().FindPermanent("MEMORY"), memoryData);
    EXPECT_TRUE(memoryData->TableExists("customer"));
    // Just "MEMORY" and "TEMP" are left: the file database went out of the registry when its
    // session disconnected.
    EXPECT_EQ(DatabaseDataRegistry().Count(), 2);
    // FinalizeEngine requires that no session is connected, and it runs when this block ends.
    memory->SetConnected(false);
    temp->SetConnected(false);
  }
  // The runtime's end freed every database object.
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(DatabaseDataRegistry().Count(), 0);
  EXPECT_EQ(CursorExpressionParser(), nullptr);
}

}  // namespace
}  // namespace qvt
