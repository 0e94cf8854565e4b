// The session rules over the disk engine: sessions of one process sharing a
// database file, the registry's file identity, and read-only and exclusive
// opens within one process and across processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk/disk_engine_errors.h"
#include "engine/disk/disk_file_database.h"
#include "engine/disk/table_trees_check.h"
#include "engine/file/disk_page_manager.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "engine/session/session_errors.h"
#include "platform/os/settings.h"
#include "testing/child_process.h"
#include "testing/raised.h"
#include "testing/session_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

class DiskSessionTest : public testing::TQVTSessionEngineFixture {
 protected:
  TQVTFileDatabaseFactory FileFactory() override { return CreateDiskFileDatabaseData; }

  std::unique_ptr<TQVTLocalSession> Session(const std::string& Path) {
    auto s = std::make_unique<TQVTLocalSession>();
    s->SetDatabaseName("Disk");
    s->SetDatabaseFileName(Path);
    return s;
  }
  // A new database file with the table "customer" (ID integer, NAME
  // string(20), index ByName).
  std::string MakeDatabase(const std::string& Name, const std::string& Password = "") {
    const std::string path = FDir.File(Name);
    auto s = Session(path);
    s->Password().Password = Password;
    s->CreateDatabase();
    s->SetConnected(true);
    TQVTCursor c(s.get());
    c.SetTableName("customer");
    c.CreateTable(FFields, FIndexes, TQVTConstraintDefs());
    return path;
  }
  std::unique_ptr<TQVTCursor> Open(TQVTLocalSession& S) {
    auto c = std::make_unique<TQVTCursor>(&S);
    c->SetTableName("customer");
    c->OpenTable();
    return c;
  }
  static void Insert(TQVTCursor& c, int32_t ID) {
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    TQVTVariant id, name;
    id.SetAsInteger(ID);
    name.SetAsAnsiString("n" + std::to_string(ID));
    c.SetFieldValue(0, id);
    c.SetFieldValue(1, name);
    ASSERT_TRUE(c.TableData()->EditRecord(&c, TQVTEditKind::Insert));
  }
  static std::vector<int32_t> IDs(TQVTCursor& c) {
    std::vector<int32_t> ids;
    c.InternalFirst();
    TQVTVariant v;
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      c.GetFieldValue(0, v);
      ids.push_back(v.AsInteger());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static bool Pending(TQVTLocalSession& S) {
    return S.DatabaseData()->PageManager()->HasSessionChanges(S.ChangeListKey());
  }

  void SetUp() override {
    TQVTSessionEngineFixture::SetUp();
    TQVTFieldDef* id = FFields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* name = FFields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 20);
    FFields.RecalcFieldOffsets();
    TQVTIndexDef* byName = FIndexes.AddCreated();
    byName->SetName("ByName");
    byName->SetColumnCount(1);
    byName->Column(0).SetFieldName("NAME");
    byName->Column(0).SetMaxIndexedSize(21);
  }

  testing::TempDir FDir;
  TQVTFieldDefs FFields;
  TQVTIndexDefs FIndexes;
};

// No time to wait for a lock for one scope.
struct TNoLockWaits {
  int32_t Scale = Settings().SleepScalePercent;
  TNoLockWaits() { Settings().SleepScalePercent = 0; }
  ~TNoLockWaits() { Settings().SleepScalePercent = Scale; }
};

// Runs Work on a thread of its own; Join waits for it.
class TBackground {
 public:
  explicit TBackground(std::function<void()> Work)
      : FThread([this, Work = std::move(Work)] {
          try {
            Work();
          } catch (const std::exception& e) {
            FFailure = e.what();
          }
        }) {}
  ~TBackground() {
    if (FThread.joinable()) FThread.join();
  }
  // The failure the work raised, empty when it finished.
  std::string Join() {
    FThread.join();
    return FFailure;
  }

 private:
  std::string FFailure;
  std::thread FThread;
};

TEST_F(DiskSessionTest, TwoSessionsOfOneSingleUserDatabaseKeepTheirChangesApart) {
  const std::string path = MakeDatabase("two.qvt");
  {
    // A second table, which A's transaction does not touch.
    auto s = Session(path);
    s->SetConnected(true);
    TQVTCursor c(s.get());
    c.SetTableName("other");
    c.CreateTable(FFields, FIndexes, TQVTConstraintDefs());
  }
  auto a = Session(path);
  auto b = Session(path);
  a->SetConnected(true);
  b->SetConnected(true);
  ASSERT_EQ(a->DatabaseData(), b->DatabaseData());
  EXPECT_EQ(a->SessionID(), 0);
  EXPECT_EQ(b->SessionID(), 0);
  ASSERT_NE(a->ChangeListKey(), b->ChangeListKey());
  auto ca = Open(*a);
  auto cb = Open(*b);
  auto other = std::make_unique<TQVTCursor>(b.get());
  other->SetTableName("other");
  other->OpenTable();
  Insert(*cb, 10);

  a->StartTransaction();
  Insert(*ca, 1);
  EXPECT_TRUE(Pending(*a));
  // B's automatic apply writes B's record only.
  Insert(*other, 20);
  EXPECT_FALSE(Pending(*b));
  EXPECT_TRUE(Pending(*a));
  EXPECT_EQ(IDs(*cb), (std::vector<int32_t>{10})) << "A's record is A's until it commits";
  EXPECT_EQ(cb->GetRecordCount(), 1);
  EXPECT_EQ(IDs(*ca), (std::vector<int32_t>{1, 10}));
  // B's insert into the table A's transaction changed waits for it, as it
  // would in another process; with no time to wait, it is refused and
  // leaves nothing.
  {
    const auto e = [&] {
      TNoLockWaits noWaits;
      return testing::Raised([&] { Insert(*cb, 2); });
    }();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->NativeError(), kQVTErrEditTableLocked);
  }
  EXPECT_FALSE(Pending(*b));
  TBackground waiting([&] { Insert(*cb, 2); });
  a->Rollback();  // keeps B's records; B's insert goes on
  EXPECT_EQ(waiting.Join(), "");
  EXPECT_FALSE(Pending(*a));
  EXPECT_EQ(IDs(*cb), (std::vector<int32_t>{2, 10}));
  EXPECT_EQ(IDs(*ca), (std::vector<int32_t>{2, 10}));

  a->StartTransaction();
  Insert(*ca, 3);
  TBackground afterCommit([&] { Insert(*cb, 4); });
  a->Commit(true);  // writes A's record; B's follows
  EXPECT_EQ(afterCommit.Join(), "");
  EXPECT_FALSE(Pending(*a));
  EXPECT_EQ(IDs(*cb), (std::vector<int32_t>{2, 3, 4, 10}));
  EXPECT_EQ(cb->GetRecordCount(), 4);

  // A session leaving inside a transaction is rolled back and lets its
  // locks go, though B stays.
  a->StartTransaction();
  Insert(*ca, 5);
  ca.reset();
  a->SetConnected(false);
  EXPECT_EQ(IDs(*cb), (std::vector<int32_t>{2, 3, 4, 10}));
  Insert(*cb, 6);
  cb.reset();
  other.reset();
  b->SetConnected(false);
  EXPECT_EQ(DatabaseDataRegistry().Count(), 2);

  // What reached the file.
  auto r = Session(path);
  r->SetConnected(true);
  auto cr = Open(*r);
  EXPECT_EQ(IDs(*cr), (std::vector<int32_t>{2, 3, 4, 6, 10}));
  EXPECT_EQ(cr->GetRecordCount(), 5);
  TQVTCursor co(r.get());
  co.SetTableName("other");
  co.OpenTable();
  EXPECT_EQ(IDs(co), (std::vector<int32_t>{20}));
}

// A record one session applies while another session's transaction holds
// its own changed copy of the same record page is never lost at that commit.
TEST_F(DiskSessionTest, ACommitKeepsWhatAnotherSessionAppliedMeanwhile) {
  const std::string path = MakeDatabase("lost.qvt");
  auto a = Session(path);
  auto b = Session(path);
  a->SetConnected(true);
  b->SetConnected(true);
  auto ca = Open(*a);
  auto cb = Open(*b);
  a->StartTransaction();
  Insert(*ca, 1);
  TBackground insert([&] { Insert(*cb, 2); });
  a->Commit(true);
  EXPECT_EQ(insert.Join(), "");
  EXPECT_EQ(IDs(*cb), (std::vector<int32_t>{1, 2}));
  cb.reset();
  ca.reset();
  a->SetConnected(false);
  b->SetConnected(false);
  auto r = Session(path);
  r->SetConnected(true);
  auto cr = Open(*r);
  EXPECT_EQ(IDs(*cr), (std::vector<int32_t>{1, 2}));
}

TEST_F(DiskSessionTest, EmptyingTakesTheTableFromEveryOtherSession) {
  const std::string path = MakeDatabase("empty.qvt");
  auto a = Session(path);
  auto b = Session(path);
  a->SetConnected(true);
  b->SetConnected(true);
  auto ca = Open(*a);
  Insert(*ca, 1);
  Insert(*ca, 2);
  auto cb = Open(*b);
  {
    TNoLockWaits noWaits;
    // Through the cursor (which opens the table exclusively for the call)
    // and on the table A has open (ltX beside its own ltIS): B has it open.
    TQVTCursor emptier(a.get());
    emptier.SetTableName("customer");
    for (auto empty : std::vector<std::function<void()>>{
             [&] { emptier.EmptyTable(); }, [&] { ca->TableData()->EmptyTable(ca.get()); }}) {
      const auto e = testing::Raised(empty);
      ASSERT_TRUE(e.has_value());
      EXPECT_TRUE(e->NativeError() == kQVTErrOpenExclusiveByCursors ||
                  e->NativeError() == kQVTErrOpenExclusiveByUser)
          << e->what();
    }
    EXPECT_EQ(IDs(*cb), (std::vector<int32_t>{1, 2}));
    Insert(*cb, 3);  // B's ltIS is all that was in the way: no lock was left behind
  }
  cb.reset();
  ca->TableData()->EmptyTable(ca.get());
  EXPECT_EQ(IDs(*ca), std::vector<int32_t>{});
  Insert(*ca, 4);  // the ltX of the call is gone
  EXPECT_EQ(IDs(*ca), std::vector<int32_t>{4});
}

TEST_F(DiskSessionTest, AnEditOfARecordAnotherSessionDeletedOrChangedIsRefused) {
  const std::string path = MakeDatabase("gone.qvt");
  auto a = Session(path);
  auto b = Session(path);
  a->SetConnected(true);
  b->SetConnected(true);
  auto ca = Open(*a);
  auto cb = Open(*b);
  Insert(*ca, 1);
  Insert(*ca, 2);
  // B stands on record 1, A deletes it in a transaction; B's update and
  // delete wait for A's commit and then find the record gone.
  cb->InternalFirst();
  ASSERT_EQ(cb->GetRecordBuffer(grmNext), grrOK);
  TQVTVariant id;
  cb->GetFieldValue(0, id);
  ca->InternalFirst();
  ASSERT_EQ(ca->GetRecordBuffer(grmNext), grrOK);
  a->StartTransaction();
  ASSERT_TRUE(ca->TableData()->EditRecord(ca.get(), TQVTEditKind::Delete));
  for (TQVTEditKind kind : {TQVTEditKind::Update, TQVTEditKind::Delete}) {
    std::memcpy(cb->CursorFields().EditRecordBuffer, cb->CurrentRecordBuffer(),
                static_cast<size_t>(cb->RecordBufferSize()));
    bool done = true;
    TBackground edit([&] { done = cb->TableData()->EditRecord(cb.get(), kind); });
    if (kind == TQVTEditKind::Update) a->Commit(true);
    EXPECT_EQ(edit.Join(), "");
    EXPECT_FALSE(done);
  }
  const std::vector<int32_t> left{id.AsInteger() == 1 ? 2 : 1};
  EXPECT_EQ(IDs(*cb), left);
  cb->SetIndexName("ByName");
  EXPECT_EQ(IDs(*cb), left) << "the index lists what the records are";

  // B stands on the record left, A renames it in a transaction; B's update
  // from the old values waits for A's commit and is then refused: it would
  // take the old name's key out of the index, which A replaced.
  cb->SetIndexName("");
  cb->InternalFirst();
  ASSERT_EQ(cb->GetRecordBuffer(grmNext), grrOK);
  ca->InternalFirst();
  ASSERT_EQ(ca->GetRecordBuffer(grmNext), grrOK);
  auto rename = [](TQVTCursor& c, const char* Name) {
    std::memcpy(c.CursorFields().EditRecordBuffer, c.CurrentRecordBuffer(),
                static_cast<size_t>(c.RecordBufferSize()));
    TQVTVariant name;
    name.SetAsAnsiString(Name);
    c.SetFieldValue(1, name);
    return c.TableData()->EditRecord(&c, TQVTEditKind::Update);
  };
  a->StartTransaction();
  ASSERT_TRUE(rename(*ca, "by A"));
  bool renamed = true;
  TBackground edit([&] { renamed = rename(*cb, "by B"); });
  a->Commit(true);
  EXPECT_EQ(edit.Join(), "");
  EXPECT_FALSE(renamed);
  ca.reset();
  cb.reset();
  a->SetConnected(false);
  b->SetConnected(false);
  // Every index key stands for a stored record.
  TQVTDiskPageManager pages;
  bool readOnly = true, repair = false, multiUser = false;
  pages.OpenDatabase(path, TQVTPassword(), readOnly, repair, false, multiUser);
  const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pages, repair);
  pages.CloseDatabase();
  EXPECT_EQ(report.Problems, std::vector<std::string>{});
}

TEST_F(DiskSessionTest, AReadOnlyFallBackRefusesEveryChangeAndWritesNothing) {
  const std::string path = MakeDatabase("held.qvt");
  {
    auto s = Session(path);
    s->SetConnected(true);
    auto c = Open(*s);
    Insert(*c, 1);
  }
  // Another process holds the file single-user: this one may only read it.
  testing::ChildProcess child([&] {
    static TQVTLocalSession held;
    held.SetDatabaseName("Disk");
    held.SetDatabaseFileName(path);
    return testing::Raised([&] { held.SetConnected(true); }).has_value() ? 1 : 0;
  });
  ASSERT_EQ(child.Ready(), 0);
  {
    auto s = Session(path);
    s->SetConnected(true);
    ASSERT_TRUE(s->ReadOnly());
    TQVTDatabaseData* data = s->DatabaseData();
    // The table operations that make a table object refuse before they
    // change anything, and leave none behind.
    TQVTCursor other(s.get());
    other.SetTableName("other");
    TQVTCursor customer(s.get());
    customer.SetTableName("customer");
    for (auto change : std::vector<std::function<void()>>{
             [&] { other.CreateTable(FFields, FIndexes, TQVTConstraintDefs()); },
             [&] { customer.EmptyTable(); }, [&] { customer.DeleteTable(); }}) {
      const auto e = testing::Raised(change);
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->NativeError(), kQVTErrDatabaseReadOnly) << e->what();
      EXPECT_EQ(data->TableDataCount(), 0);
    }
    auto c = Open(*s);
    EXPECT_EQ(IDs(*c), std::vector<int32_t>{1});
    c->InternalFirst();
    ASSERT_EQ(c->GetRecordBuffer(grmNext), grrOK);
    for (bool transaction : {false, true}) {
      if (transaction) s->StartTransaction();
      for (TQVTEditKind kind : {TQVTEditKind::Insert, TQVTEditKind::Update, TQVTEditKind::Delete}) {
        const auto e = testing::Raised([&] { c->TableData()->EditRecord(c.get(), kind); });
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->NativeError(), kQVTErrDatabaseReadOnly);
      }
      EXPECT_FALSE(Pending(*s));
      if (transaction) s->Commit(true);
    }
    EXPECT_EQ(IDs(*c), std::vector<int32_t>{1});
  }
  EXPECT_EQ(child.Finish(), 0);
  auto r = Session(path);
  r->SetConnected(true);
  EXPECT_FALSE(r->ReadOnly());
  std::vector<std::string> tables;
  r->GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<std::string>{"customer"});
  auto cr = Open(*r);
  EXPECT_EQ(IDs(*cr), std::vector<int32_t>{1});
}

TEST_F(DiskSessionTest, TheRegistryFindsAFileByItsIdentity) {
  MakeDatabase("x.qvt");
  MakeDatabase("X.qvt");
  ASSERT_EQ(::symlink(FDir.File("x.qvt").c_str(), FDir.File("link.qvt").c_str()), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(FDir.Path().c_str()), 0);
  for (auto [second, shared] : std::vector<std::pair<std::string, bool>>{
           {"link.qvt", true}, {"./x.qvt", true}, {"x.qvt", true}, {"X.qvt", false}}) {
    SCOPED_TRACE(second);
    auto a = Session("x.qvt");
    auto b = Session(second);
    a->SetConnected(true);
    b->SetConnected(true);
    EXPECT_EQ(a->DatabaseData() == b->DatabaseData(), shared);
    EXPECT_EQ(DatabaseDataRegistry().Count(), shared ? 3 : 4);
  }
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(DatabaseDataRegistry().Count(), 2);
}

TEST_F(DiskSessionTest, WrongPasswordOfASecondSession) {
  const std::string path = MakeDatabase("secret.qvt", "secret");
  auto a = Session(path);
  a->Password().Password = "secret";
  a->SetConnected(true);
  auto b = Session(path);
  b->Password().Password = "guess";
  const auto e = testing::Raised([&] { b->SetConnected(true); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->NativeError(), kErrSessionInvalidPassword);
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(a->DatabaseData()->SessionList().size(), 1u);
}

TEST_F(DiskSessionTest, ReadOnlyAndExclusiveInOneProcessAndAcrossProcesses) {
  const std::string path = MakeDatabase("x.qvt");
  // One process.
  struct Case {
    bool FirstExclusive, SecondExclusive, SecondReadOnly;
    int32_t Code;
    bool SecondIsReadOnly;
  };
  for (const Case& c :
       std::vector<Case>{{false, false, true, 0, true},
                         {false, false, false, 0, false},
                         {false, true, false, kErrSessionCannotOpenExclusive, false},
                         {true, false, false, kErrSessionOpenExclusively, false},
                         {true, true, false, kErrSessionOpenExclusively, false}}) {
    SCOPED_TRACE(::testing::Message() << c.FirstExclusive << c.SecondExclusive << c.SecondReadOnly);
    auto a = Session(path);
    auto b = Session(path);
    a->SetExclusive(c.FirstExclusive);
    b->SetExclusive(c.SecondExclusive);
    b->SetReadOnly(c.SecondReadOnly);
    a->SetConnected(true);
    const auto e = testing::Raised([&] { b->SetConnected(true); });
    EXPECT_EQ(e ? e->NativeError() : 0, c.Code);
    EXPECT_EQ(b->Connected(), c.Code == 0);
    if (c.Code == 0) EXPECT_EQ(b->ReadOnly(), c.SecondIsReadOnly);
  }
  // Two processes: another process holds the database, shared or exclusive.
  for (bool childExclusive : {false, true}) {
    testing::ChildProcess child([&] {
      static TQVTLocalSession held;
      held.SetDatabaseName("Disk");
      held.SetDatabaseFileName(path);
      held.SetExclusive(childExclusive);
      return testing::Raised([&] { held.SetConnected(true); }).has_value() ? 1 : 0;
    });
    ASSERT_EQ(child.Ready(), 0);
    for (bool exclusive : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "child " << childExclusive << " here " << exclusive);
      auto s = Session(path);
      s->SetExclusive(exclusive);
      const bool refused = testing::Raised([&] { s->SetConnected(true); }).has_value();
      EXPECT_EQ(refused, exclusive || childExclusive);
      // A second single-user process gets a read-only connection.
      if (!refused) EXPECT_TRUE(s->ReadOnly());
      s->SetConnected(false);
      EXPECT_EQ(DatabaseDataRegistry().Count(), 2);  // a refused open leaves nothing
    }
    EXPECT_EQ(child.Finish(), 0);
  }
  // And a create over the file the other process holds is refused.
  testing::ChildProcess child([&] {
    static TQVTLocalSession held;
    held.SetDatabaseName("Disk");
    held.SetDatabaseFileName(path);
    return testing::Raised([&] { held.SetConnected(true); }).has_value() ? 1 : 0;
  });
  ASSERT_EQ(child.Ready(), 0);
  auto creator = Session(path);
  const auto e = testing::Raised([&] { creator->CreateDatabase(); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->NativeError(), kErrSessionDatabaseAlreadyOpen);
  EXPECT_EQ(child.Finish(), 0);
}

}  // namespace
}  // namespace qvt
