/*
 * Runs the table component against real database files in a temporary directory, checking what it
 * shows, where it stands and which error it raises. Most tests start from a fixture of twelve
 * orders whose Name spells out their key, so reading one Name proves the position. Errors are
 * checked in two ways: engine errors by code, usually with the text, and framework database errors
 * by text alone. The lock tests add a second session or a second process on the same file, and
 * change shared settings that they put back at the end.
 */
#include "components/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/database.h"
#include "components/runtime.h"
#include "components/table_errors.h"
#include "engine/core/exception.h"
#include "platform/data/data_error.h"
#include "platform/data/data_source.h"
#include "platform/os/settings.h"
#include "testing/child_process.h"
#include "testing/database_error_of.h"
#include "testing/expect_raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;

TPlatformVariant I(int64_t v) { return TPlatformVariant::OfInteger(varInteger, v); }
TPlatformVariant S(const std::string& v) { return TPlatformVariant::OfString(v); }

using testing::DatabaseErrorOf;

// A database "Shop" on a new file with the table "orders" (Customer integer,
// Item integer, Name string(20)) indexed by (Customer, Item), filled with
// Customer 1..4 x Item 1..3.
class TableTest : public ::testing::Test {
 protected:
  // The order matters: the database needs its name and file before it is created, and the table
  // needs its field and index definitions before CreateTable. The table is left open with no index
  // chosen, so a test that needs an order sets one itself.
  void SetUp() override {
    db = FForm->Create<TQVTDatabase>();
    db->SetDatabaseName("Shop");
    db->SetDatabaseFileName(FDir.File("shop.qvt"));
    db->CreateDatabase();
    orders = NewTable("orders");
    orders->FieldDefs().Add("Customer", ftInteger, 0, true);
    orders->FieldDefs().Add("Item", ftInteger);
    orders->FieldDefs().Add("Name", ftString, 20);
    orders->IndexDefs().Add("ByCustomer", "Customer;Item", 0);
    orders->CreateTable();
    orders->Open();
    // Rows go in by ascending Customer, then Item, so the order of entry matches ByCustomer. The
    // first record is therefore c1i1 with or without the index, and c3i2 stands for Customer 3,
    // Item 2.
    for (int c = 1; c <= 4; ++c)
      for (int i = 1; i <= 3; ++i)
        orders->AppendRecord({I(c), I(i), S("c" + std::to_string(c) + "i" + std::to_string(i))});
  }
  // The component comes back closed, and the stored table need not exist yet. Tests use it both
  // for tables they are about to create and for a second component on "orders".
  TQVTTable* NewTable(const std::string& Name) {
    TQVTTable* t = FForm->Create<TQVTTable>();
    t->SetDatabaseName("Shop");
    t->SetTableName(Name);
    return t;
  }
  // The Name column of every record the table shows, in order.
  static std::vector<std::string> Names(TQVTTable& t) {
    // This moves the table: afterwards it stands at the end of what it shows, so a test that
    // depends on the position must set it again.
    std::vector<std::string> names;
    for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("Name").AsString());
    return names;
  }

  // Members are destroyed in reverse order: the form first, then the directory, and the runtime
  // last. Keep this order, so that the components are gone before their files and before the
  // runtime they work in. The two raw pointers are not deleted here, as the form created those
  // objects.
  TQVTComponentsRuntime FRuntime;
  testing::TempDir FDir;
  TComponentPtr<TComponent> FForm = MakeComponent<TComponent>();
  TQVTDatabase* db = nullptr;
  TQVTTable* orders = nullptr;
};

TEST_F(TableTest, IndexOrderByNameOrByFieldNames) {
  EXPECT_EQ(Names(*orders).front(), "c1i1");
  // The table is open here, so the field list must be matched to an existing index at once;
  // ByCustomer has exactly these two fields.
  orders->SetIndexFieldNames("Customer;Item");
  EXPECT_EQ(orders->IndexFieldNames(), "Customer;Item");
  EXPECT_EQ(orders->IndexFieldCount(), 2);
  // On a closed table the field list is only stored, so the missing index shows up at Open and not
  // at the assignment.
  orders->Close();
  orders->SetIndexFieldNames("Name");
  // DatabaseErrorOf gives an empty string when nothing was raised, so this accepts any database
  // error.
  EXPECT_NE(DatabaseErrorOf([&] { orders->Open(); }), "") << "no index covers Name";
  // Both properties share one stored string and a flag. Setting the name must also end the field
  // list mode, or this Open would look for an index on a field called ByCustomer.
  orders->SetIndexName("ByCustomer");
  orders->Open();
  EXPECT_EQ(Names(*orders).size(), 12u);
}

TEST_F(TableTest, KeySearchAndNearest) {
  orders->SetIndexName("ByCustomer");
  EXPECT_TRUE(orders->FindKey({I(3), I(2)}));
  EXPECT_EQ(orders->FieldByName("Name").AsString(), "c3i2");
  EXPECT_FALSE(orders->FindKey({I(9), I(9)}));
  EXPECT_EQ(orders->FieldByName("Name").AsString(), "c3i2") << "a miss keeps the position";
  // A partial key: the first record of customer 2.
  EXPECT_TRUE(orders->FindKey({I(2)}));
  EXPECT_EQ(orders->FieldByName("Name").AsString(), "c2i1");
  // Customer 2 has only items 1 to 3, so (2, 9) is absent and the next higher key, (3, 1), is
  // taken.
  orders->FindNearest({I(2), I(9)});
  EXPECT_EQ(orders->FieldByName("Name").AsString(), "c3i1");
  orders->FindNearest({I(99)});
  EXPECT_EQ(orders->FieldByName("Name").AsString(), "c4i3") << "above every key: the last";
  // Key entry by fields, with an exclusive key.
  orders->SetKey();
  orders->FieldByName("Customer").SetAsInteger(1);
  orders->FieldByName("Item").SetAsInteger(2);
  // An exclusive key steps past its equal: the record (1, 2) exists, yet the search lands on (1,
  // 3).
  orders->SetKeyExclusive(true);
  orders->GotoNearest();
  EXPECT_EQ(orders->FieldByName("Name").AsString(), "c1i3");
  // GotoNearest ends key entry by itself, without a Post, which is why reading KeyFieldCount now
  // raises an error.
  EXPECT_EQ(orders->State(), dsBrowse);
  EXPECT_EQ(DatabaseErrorOf([&] { orders->KeyFieldCount(); }), kMsgNotEditing);
}

TEST_F(TableTest, KeyEntryCancelRestoresTheKey) {
  orders->SetIndexName("ByCustomer");
  orders->SetKey();
  orders->FieldByName("Customer").SetAsInteger(4);
  // Only Customer was entered. A count of 1 limits the search to that field; the default 0 would
  // make the blank Item part of the key.
  orders->SetKeyFieldCount(1);
  orders->Post();
  // EditKey keeps the posted key, where SetKey would clear it. Cancel then has to bring back
  // Customer 4 together with its field count of 1, and GotoKey finds the first match, c4i1.
  orders->EditKey();
  orders->FieldByName("Customer").SetAsInteger(1);
  orders->Cancel();
  EXPECT_TRUE(orders->GotoKey());
  EXPECT_EQ(orders->FieldByName("Name").AsString(), "c4i1");
}

TEST_F(TableTest, RangesOverTheLeadingIndexField) {
  orders->SetIndexName("ByCustomer");
  orders->SetRange({I(2)}, {I(2)});
  EXPECT_EQ(Names(*orders), (std::vector<std::string>{"c2i1", "c2i2", "c2i3"}));
  // Names has already run to the end, so the table stays on the last record of the range, c2i3. If
  // setting the same range again moved to the start, the next check would see c2i1.
  orders->Next();
  const std::string here = orders->FieldByName("Name").AsString();
  orders->SetRange({I(2)}, {I(2)});  // the same range again does not move
  EXPECT_EQ(orders->FieldByName("Name").AsString(), here);
  orders->SetRangeStart();
  orders->FieldByName("Customer").SetAsInteger(3);
  // Starting the end key also finishes entry of the start key, with no Post in between. The bounds
  // become Customer 3 with any Item and exactly (4, 1), and both ends are included.
  orders->SetRangeEnd();
  orders->FieldByName("Customer").SetAsInteger(4);
  orders->FieldByName("Item").SetAsInteger(1);
  orders->ApplyRange();
  EXPECT_EQ(Names(*orders), (std::vector<std::string>{"c3i1", "c3i2", "c3i3", "c4i1"}));
  orders->CancelRange();
  EXPECT_EQ(Names(*orders).size(), 12u);
  // Ranges compare index fields, so without an active index SetRange is refused.
  orders->SetIndexName("");
  EXPECT_EQ(DatabaseErrorOf([&] { orders->SetRange({I(1)}, {I(1)}); }), kMsgNoIndexActive);
}

TEST_F(TableTest, MasterDetailFollowsTheMaster) {
  TQVTTable* customers = NewTable("customers");
  customers->FieldDefs().Add("ID", ftInteger, 0, true);
  customers->CreateTable();
  customers->Open();
  for (int c = 1; c <= 4; ++c) customers->AppendRecord({I(c)});
  TDataSource* source = FForm->Create<TDataSource>();
  source->SetDataSet(customers);
  // The link is set up while the table is closed, so the first master range has to be applied as
  // part of Open.
  orders->Close();
  orders->SetIndexName("ByCustomer");
  orders->SetMasterSource(source);
  orders->SetMasterFields("ID");
  orders->Open();
  customers->First();
  EXPECT_EQ(Names(*orders), (std::vector<std::string>{"c1i1", "c1i2", "c1i3"}));
  // The master goes from ID 1 to 2 to 3, and the detail is ranged again without any call on
  // orders.
  customers->Next();
  customers->Next();
  EXPECT_EQ(Names(*orders), (std::vector<std::string>{"c3i1", "c3i2", "c3i3"}));
  // A new detail record takes the master's value.
  orders->Append();
  EXPECT_EQ(orders->FieldByName("Customer").AsInteger(), 3);
  orders->FieldByName("Item").SetAsInteger(4);
  orders->FieldByName("Name").SetAsString("c3i4");
  orders->Post();
  // The new record got Customer 3 from the master, so it falls inside the current range: three
  // records plus one.
  EXPECT_EQ(Names(*orders).size(), 4u);
  // A source with no dataset attached closes no circle and is accepted. The source made next shows
  // orders itself, which would make the table its own master.
  EXPECT_EQ(DatabaseErrorOf([&] { customers->SetMasterSource(FForm->Create<TDataSource>()); }), "");
  TDataSource* ordersSource = FForm->Create<TDataSource>();
  ordersSource->SetDataSet(orders);
  EXPECT_EQ(DatabaseErrorOf([&] { orders->SetMasterSource(ordersSource); }), kMsgCircularDataLink);
}

TEST_F(TableTest, CreateTableValidatesAndRefusesInATransaction) {
  // Each case breaks one rule only: a string needs a size, while an integer may have size 0 but
  // still needs a name.
  struct TCase {
    TFieldType Type;
    int32_t Size;
    const char* Name;
    int32_t Code;
  } cases[] = {
      {ftString, 0, "Title", kErrBadFieldSize},
      {ftInteger, 0, "", kErrMissingFieldName},
  };
  for (const TCase& c : cases) {
    TQVTTable* t = NewTable("bad");
    t->FieldDefs().Add(c.Name, c.Type, c.Size);
    try {
      t->CreateTable();
      ADD_FAILURE() << "created a table with a bad field " << c.Name;
    } catch (const EQVTException& e) {
      EXPECT_EQ(e.NativeError(), c.Code) << c.Name;
    }
    // A refused definition must leave no table behind.
    EXPECT_FALSE(t->Exists());
  }
  TQVTTable* blob = NewTable("blobs");
  // The final 0 is the compression mode, just below the allowed range of 1 to 9.
  blob->AdvFieldDefs().Add("Body", aftBlob, 0, false, acaZLIB, 0);
  ExpectRaisedMessage([&] { blob->CreateTable(); }, kErrBadBlobCompressionMode,
                      "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'Body'. "
                      "Cannot create table 'blobs'");

  db->StartTransaction();
  TQVTTable* t = NewTable("later");
  // The definition is valid, so the open transaction is the only ground for refusal.
  t->FieldDefs().Add("X", ftInteger);
  ExpectRaisedMessage([&] { t->CreateTable(); }, kErrCreateTableInTransaction,
                      "Cannot perform 'CreateTable' operation on a database in transaction");
  db->Rollback();
  EXPECT_FALSE(t->Exists());
  // A name made only of spaces counts as missing.
  EXPECT_EQ(DatabaseErrorOf([&] { NewTable("  ")->CreateTable(); }), kMsgMissingTableName);
}

TEST_F(TableTest, DefinitionOperations) {
  orders->Close();
  ExpectRaisedMessage([&] { orders->AddIndex("", "Name", 0); }, kErrAddIndexNoName,
                      "Invalid index name ''");
  orders->AddIndex("ByName", "Name", 0);
  orders->Open();
  orders->SetIndexName("ByName");
  EXPECT_EQ(Names(*orders).front(), "c1i1");
  orders->Close();
  orders->RenameField("Name", "Title");
  // The order by ByName is dropped before that index is deleted, so the later Open does not ask
  // for an index that is gone.
  orders->SetIndexName("");
  orders->Open();
  EXPECT_NE(orders->FindField("Title"), nullptr);
  orders->Close();
  orders->DeleteIndex("ByName");
  orders->RenameTable("orders2");
  // RenameTable also updates the component's own TableName, so the calls that follow reach the
  // renamed table.
  EXPECT_EQ(orders->TableName(), "orders2");
  EXPECT_TRUE(orders->Exists());
  orders->EmptyTable();
  orders->Open();
  EXPECT_TRUE(orders->IsEmpty());
  // The table is still open here; DeleteTable has to close it before removing it.
  orders->DeleteTable();
  EXPECT_FALSE(orders->Active());
  EXPECT_FALSE(orders->Exists());
}

// Another session's transaction holds the table: the index cannot be added,
// and no lock stays behind.
TEST_F(TableTest, AddIndexNeedsTheTableToItself) {
  // Settings() returns a shared object, so a copy is kept and written back at the end; otherwise
  // the change would reach later tests.
  const TQVTSettings saved = Settings();
  Settings().SleepScalePercent = 1;
  TQVTDatabase* other = FForm->Create<TQVTDatabase>();
  other->SetDatabaseName("Other");
  // The same file under another database name gives a second session inside one process.
  other->SetDatabaseFileName(FDir.File("shop.qvt"));
  TQVTTable* theirs = FForm->Create<TQVTTable>();
  theirs->SetDatabaseName("Other");
  theirs->SetTableName("orders");
  theirs->Open();
  other->StartTransaction();
  theirs->AppendRecord({I(9), I(9), S("pending")});
  ExpectRaisedMessage([&] { orders->AddIndex("ByName", "Name", 0); }, kErrTableExclusive,
                      "Cannot access table 'orders' in exclusive mode. Table is open by another "
                      "user");
  other->Rollback();
  theirs->Close();
  orders->AddIndex("ByName", "Name", 0);
  EXPECT_TRUE(orders->IndexExists({"Name"}));
  Settings() = saved;
}

// Another process has the table open in multi-user mode: AddIndex gives
// 20228 and leaves no lock behind, so it succeeds once that process is gone.
TEST(TableAcrossProcessesTest, AddIndexAgainstAnotherProcessGives20228) {
  testing::TempDir dir;
  const std::string path = dir.File("shared.qvt");
  // Despite its name, this only prepares the components: the caller still opens or creates the
  // table. It returns the database because the first user has to create the file.
  const auto open = [&](TComponent& Owner, TQVTTable*& Table) {
    TQVTDatabase* db = Owner.Create<TQVTDatabase>();
    db->SetDatabaseName("Shared");
    db->SetDatabaseFileName(path);
    db->SetMultiUser(true);
    Table = Owner.Create<TQVTTable>();
    Table->SetDatabaseName("Shared");
    Table->SetTableName("items");
    return db;
  };
  {
    TQVTComponentsRuntime runtime;
    TComponentPtr<TComponent> owner = MakeComponent<TComponent>();
    TQVTTable* t = nullptr;
    open(*owner, t)->CreateDatabase();
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Name", ftString, 20);
    t->CreateTable();
  }
  // The other process: the table open until it is let go. Its objects
  // stay alive on purpose: the child leaves with _exit once let go.
  testing::ChildProcess other([&] {
    // The result tells the parent how the child fared: 0 for an open table, 1 for an inactive one,
    // 2 for an exception.
    try {
      new TQVTComponentsRuntime();
      TComponent* owner = new TComponent();
      TQVTTable* t = nullptr;
      open(*owner, t);
      t->Open();
      return t->Active() ? 0 : 1;
    } catch (...) {
      return 2;
    }
  });
  const TQVTSettings saved = Settings();
  Settings().SleepScalePercent = 1;
  {
    // This process has no runtime at the moment the child starts: the first one ended with its
    // block, and this one is made afterwards.
    TQVTComponentsRuntime runtime;
    TComponentPtr<TComponent> owner = MakeComponent<TComponent>();
    TQVTTable* t = nullptr;
    open(*owner, t);
    // The parent must wait until the child holds the table, or AddIndex could succeed and the test
    // would prove nothing.
    ASSERT_EQ(other.Ready(), 0);
    t->Open();
    // Through the open cursor the exclusive table lock is refused; a closed
    // table's own exclusive open would be refused the same way (20208).
    ExpectRaisedMessage([&] { t->AddIndex("ByName", "Name", 0); }, kErrTableExclusive,
                        "Cannot access table 'items' in exclusive mode. Table is open by another "
                        "user");
    EXPECT_FALSE(t->IndexExists({"Name"}));
    // Finish lets the child go and waits for its exit code, so it must come before the second
    // AddIndex.
    EXPECT_EQ(other.Finish(), 0);
    t->AddIndex("ByName", "Name", 0);
    EXPECT_TRUE(t->IndexExists({"Name"}));
  }
  Settings() = saved;
}

TEST_F(TableTest, DistinctViewsAndDefinitionsOfAClosedTable) {
  orders->ApplyDistinct({"Customer"});
  EXPECT_TRUE(orders->IsDistinctApplied());
  // Twelve records hold four different customers, so the view shows four.
  EXPECT_EQ(orders->RecordCount(), 4);
  // A second table takes the first one's distinct view.
  TQVTTable* copy = NewTable("orders");
  copy->Open();
  copy->ApplyDistinct(*orders);
  EXPECT_EQ(copy->IndexName(), orders->IndexName());
  EXPECT_EQ(copy->RecordCount(), 4);
  // Definitions of a closed table are read through a cursor of their own.
  TQVTTable* closed = NewTable("orders");
  // Marks the index definitions as out of date, so that UpdateIndexDefs reads them from the table
  // again.
  closed->IndexDefs().Updated = false;
  closed->UpdateIndexDefs();
  EXPECT_NE(closed->IndexDefs().Find("ByCustomer"), nullptr);
  closed->InitFieldDefs();
  EXPECT_EQ(closed->FieldDefs().Count(), 3);
  // Reading the definitions must leave the component itself closed.
  EXPECT_FALSE(closed->Active());
}

TEST_F(TableTest, ANewRecordGetsTheDefaultOfAMemo) {
  TQVTTable* notes = NewTable("notes");
  notes->AdvFieldDefs().Add("ID", aftInteger);
  notes->AdvFieldDefs().Add("Note", aftMemo);
  // Definitions count from 0, so this is Note.
  notes->AdvFieldDefs()[1].DefaultValue().SetAsAnsiString("to be written");
  notes->CreateTable();
  notes->Open();
  notes->Append();
  // Only ID is given a value; the memo text can come only from the default.
  notes->FieldByName("ID").SetAsInteger(1);
  notes->Post();
  notes->First();
  EXPECT_EQ(notes->FieldByName("Note").AsString(), "to be written");
}

TEST_F(TableTest, LastAutoincValueAndMemoryTables) {
  TQVTTable* mem = FForm->Create<TQVTTable>();
  mem->SetDatabaseName("MEMORY");
  mem->SetTableName("scratch");
  mem->FieldDefs().Add("ID", ftAutoInc);
  mem->FieldDefs().Add("V", ftInteger);
  mem->Open();  // made from the definitions
  // The empty first value leaves ID to the counter, which gives 1 and then 2.
  mem->AppendRecord({TPlatformVariant(), I(5)});
  mem->AppendRecord({TPlatformVariant(), I(6)});
  EXPECT_EQ(mem->LastAutoincValue("ID"), 2);
  EXPECT_EQ(mem->RecordCount(), 2);
}

}  // namespace
}  // namespace qvt
