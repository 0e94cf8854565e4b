/*
 * Checks engine sessions from connect to disconnect: which sessions share a database object, which
 * opens and creates are refused, and what transactions and pending changes of one session mean for
 * another. Most cases make a file with MakeFile, build unconnected sessions on it with
 * FileSession, set their options and only then connect. Results are read from raised error codes,
 * the object's session list and the count of the process-wide registry, which is 2 while no file
 * database is open. A session left connected would therefore upset later counts. The last fixtures
 * keep two sessions and a cursor for each on one table, so that one side's transaction can be
 * watched from the other.
 */
#include "engine/session/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session_errors.h"
#include "testing/child_process.h"
#include "testing/expect_raised.h"
#include "testing/session_test_engine.h"
#include "testing/table_contract_suite.h"
#include "testing/temp_dir.h"

namespace qvt::testing {
// The schema helpers of the contract suite are used here; its typed tests
// run with the engines.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TQVTTableContract);
}  // namespace qvt::testing

namespace qvt {
namespace {

using testing::ExpectRaised;
using testing::TQVTCustomerSchema;
using testing::TQVTTestFileDatabaseData;

// A file the test file database can open.
std::string MakeFile(const testing::TempDir& Dir, const std::string& Name) {
  const std::string path = Dir.File(Name);
  TQVTFile f;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(f.Create(path, TQVTFileShare::fsDenyNone, TQVTCreateMode::cmAlways), 0);
  return path;
}

// The session comes back unconnected so that the caller can still set password, page size,
// read-only or exclusive. A non-empty SessionName also switches to multi-user mode; with an empty
// one the session stays single-user.
std::unique_ptr<TQVTLocalSession> FileSession(const std::string& Path,
                                              const std::string& SessionName = "") {
  auto s = std::make_unique<TQVTLocalSession>();
  s->SetDatabaseName("MyDatabase");
  s->SetDatabaseFileName(Path);
  if (!SessionName.empty()) {
    s->SetMultiUser(true);
    s->SetSessionName(SessionName);
  }
  return s;
}

class SessionTest : public testing::TQVTSessionEngineFixture {
 protected:
  testing::TempDir FDir;
};

// Opens one file under several spellings and compares the object pointers: a symbolic link, a
// relative and an absolute path must lead to one object, while a name differing in letter case is
// another file.
TEST_F(SessionTest, RegistrySharesOneObjectPerFileAndNamesThePermanentOnesExactly) {
  const std::string x = MakeFile(FDir, "x.qvt");
  ASSERT_EQ(::symlink(x.c_str(), FDir.File("link.qvt").c_str()), 0);
  MakeFile(FDir, "X.qvt");  // another file, differing only in letter case
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The relative names of the cases resolve only from the test directory; the old working
  // directory is restored after the loop.
  ASSERT_EQ(::chdir(FDir.Path().c_str()), 0);

  struct Case {
    std::string Second;
    bool Shared;
  };
  for (const Case& c :
       std::vector<Case>{{"link.qvt", true}, {"./x.qvt", true}, {x, true}, {"X.qvt", false}}) {
    SCOPED_TRACE(c.Second);
    auto a = FileSession("x.qvt");
    auto b = FileSession(c.Second);
    a->SetConnected(true);
    b->SetConnected(true);
    // The pointers must be equal exactly when the case says so, which also fails if X.qvt were
    // folded into x.qvt.
    EXPECT_EQ(a->DatabaseData() == b->DatabaseData(), c.Shared);
    if (c.Shared) {
      // Two single-user sessions on one object both have ID 0, so the ID cannot tell them apart;
      // the change-list key has to.
      EXPECT_EQ(a->SessionID(), 0);
      EXPECT_EQ(b->SessionID(), 0);
      EXPECT_NE(a->ChangeListKey(), b->ChangeListKey());
    }
    // Two entries are there without a file database. A shared file adds one, giving 3; two
    // separate files give 4.
    EXPECT_EQ(DatabaseDataRegistry().Count(), c.Shared ? 3 : 4);
    a->SetConnected(false);
    // The shared object lives until its last session leaves.
    EXPECT_EQ(DatabaseDataRegistry().Count(), 3);
    b->SetConnected(false);
    EXPECT_EQ(DatabaseDataRegistry().Count(), 2);
  }
  ASSERT_EQ(::chdir(cwd), 0);

  // "MEMORY" and "TEMP" only as written; "memory" is a file name.
  TQVTLocalSession m, t, lower;
  m.SetDatabaseName("MEMORY");
  t.SetDatabaseName("TEMP");
  m.SetConnected(true);
  t.SetConnected(true);
  EXPECT_EQ(m.DatabaseData(), DatabaseDataRegistry().FindPermanent("MEMORY"));
  EXPECT_EQ(t.DatabaseData(), DatabaseDataRegistry().FindPermanent("TEMP"));
  m.SetConnected(false);
  t.SetConnected(false);
  EXPECT_NE(DatabaseDataRegistry().FindPermanent("MEMORY"), nullptr);  // never freed
  lower.SetDatabaseName("memory");
  lower.SetDatabaseFileName(MakeFile(FDir, "memory"));
  lower.SetConnected(true);
  // The cast succeeds only for a file database, so the lower-case name did not reach the permanent
  // object.
  EXPECT_NE(dynamic_cast<TQVTFileDatabase*>(lower.DatabaseData()), nullptr);
}

TEST_F(SessionTest, MultiUserSessionComponentsGetTheirOwnObjectsAndSlots) {
  const std::string x = MakeFile(FDir, "x.qvt");
  auto a1 = FileSession(x, "Alpha");
  auto a2 = FileSession(x, "ALPHA");
  auto b = FileSession(x, "Beta");
  a1->SetConnected(true);
  a2->SetConnected(true);
  b->SetConnected(true);
  // Session names match without regard to letter case, so Alpha and ALPHA share an object. Beta
  // gets its own, although the file is the same.
  EXPECT_EQ(a1->DatabaseData(), a2->DatabaseData());
  EXPECT_NE(a1->DatabaseData(), b->DatabaseData());
  EXPECT_NE(a1->SessionID(), a2->SessionID());
  // In multi-user mode the change-list key is the lock-protocol slot.
  EXPECT_EQ(a1->ChangeListKey(), a1->SessionID());
  EXPECT_EQ(a2->ChangeListKey(), a2->SessionID());
  // A single-user session cannot join a multi-user object.
  auto single = FileSession(x);
  // The name matches the multi-user object but multi-user mode stays off, so the mode is what the
  // open is refused for.
  single->SetSessionName("Alpha");
  ExpectRaised([&] { single->SetConnected(true); }, 20235,
               "Cannot open database in multi-user and signle-user mode at the same time - "
               "Native error: 20235");
  EXPECT_FALSE(single->Connected());
}

// The first session sets password, algorithm and page size; later ones are measured against them
// while it stays connected.
TEST_F(SessionTest, WrongPasswordLeavesTheSessionDisconnected) {
  const std::string x = MakeFile(FDir, "x.qvt");
  auto a = FileSession(x);
  a->Password().Password = "secret";
  a->Password().CryptoAlgorithm = craTwofish_256;
  a->SetPageSize(8192);
  a->SetConnected(true);

  auto b = FileSession(x);
  b->Password().Password = "guess";
  ExpectRaised([&] { b->SetConnected(true); }, kErrSessionInvalidPassword,
               "Database password is invalid. - Native error: 20298");
  EXPECT_FALSE(b->Connected());
  // -1 is the ID of a session that is not connected. The list below must still hold only the first
  // session, so the refused one was not left in it.
  EXPECT_EQ(b->SessionID(), -1);
  EXPECT_EQ(a->DatabaseData()->SessionList().size(), 1u);

  // The same password: the session learns the file's algorithm and geometry.
  auto c = FileSession(x);
  c->Password().Password = "secret";
  // Only the password was set here. The algorithm and the page size of 8192 checked next can come
  // only from the database that is already open.
  c->SetConnected(true);
  EXPECT_EQ(c->Password().CryptoAlgorithm, craTwofish_256);
  EXPECT_EQ(c->PageSize(), 8192);

  // A lookup on a disconnected session checks the password as a connect does.
  auto d = FileSession(x);
  d->Password().Password = "guess";
  std::vector<std::string> tables;
  ExpectRaised([&] { d->GetTablesList(tables); }, kErrSessionInvalidPassword,
               "Database password is invalid. - Native error: 20298");
  EXPECT_FALSE(d->Connected());
}

// A lookup connects the session itself and leaves it connected, with an ID and an entry in the
// session list as after SetConnected(true).
TEST_F(SessionTest, LookupsOnADisconnectedSessionConnectItProperly) {
  const std::string x = MakeFile(FDir, "x.qvt");
  auto s = FileSession(x);
  EXPECT_FALSE(s->TableExists("customer"));
  ASSERT_TRUE(s->Connected());
  EXPECT_EQ(s->SessionID(), 0);
  ASSERT_EQ(s->DatabaseData()->SessionList().size(), 1u);
  EXPECT_EQ(s->DatabaseData()->SessionList()[0], s.get());
  s->SetConnected(false);
  EXPECT_EQ(DatabaseDataRegistry().Count(), 2);

  // A file that cannot be opened: the lookup raises and leaves nothing.
  auto missing = FileSession(FDir.File("missing.qvt"));
  std::vector<std::string> tables;
  EXPECT_TRUE(testing::Raised([&] { missing->GetTablesList(tables); }).has_value());
  EXPECT_FALSE(missing->Connected());
  EXPECT_EQ(DatabaseDataRegistry().Count(), 2);
}

// In the second case the first session is read-only and the second asks for write access, yet ends
// up read-only. The reverse does not hold: a read-only second session leaves the first writable.
TEST_F(SessionTest, ReadOnlyRequestsStayReadOnly) {
  const std::string x = MakeFile(FDir, "x.qvt");
  struct Case {
    bool FirstReadOnly, SecondReadOnly, SecondIs;
  };
  for (const Case& c : std::vector<Case>{
           {false, true, true}, {true, false, true}, {false, false, false}, {true, true, true}}) {
    // Both sessions end with the pass and so release the file; otherwise the next pass would join
    // an object with the previous mode.
    auto a = FileSession(x);
    auto b = FileSession(x);
    a->SetReadOnly(c.FirstReadOnly);
    b->SetReadOnly(c.SecondReadOnly);
    a->SetConnected(true);
    b->SetConnected(true);
    EXPECT_EQ(b->ReadOnly(), c.SecondIs) << c.FirstReadOnly << c.SecondReadOnly;
    EXPECT_EQ(a->ReadOnly(), c.FirstReadOnly);
  }
}

TEST_F(SessionTest, ExclusiveOpensInOneProcessAndAcrossProcesses) {
  const std::string x = MakeFile(FDir, "x.qvt");
  struct Case {
    bool FirstExclusive, SecondExclusive;
    int32_t Code;  // 0: both connect
  };
  // An exclusive holder is reported first: with both flags set the code is 20501, not 20500. 20500
  // appears only when the first session is shared and the second wants the file alone.
  for (const Case& c : std::vector<Case>{{false, false, 0},
                                         {false, true, kErrSessionCannotOpenExclusive},
                                         {true, false, kErrSessionOpenExclusively},
                                         {true, true, kErrSessionOpenExclusively}}) {
    SCOPED_TRACE(::testing::Message() << c.FirstExclusive << c.SecondExclusive);
    auto a = FileSession(x);
    auto b = FileSession(x);
    a->SetExclusive(c.FirstExclusive);
    b->SetExclusive(c.SecondExclusive);
    a->SetConnected(true);
    const auto e = testing::Raised([&] { b->SetConnected(true); });
    // No exception counts as code 0, so successes and refusals go through one comparison.
    EXPECT_EQ(e ? e->NativeError() : 0, c.Code);
    EXPECT_EQ(b->Connected(), c.Code == 0);
    // A refused session must not stay in the list: 2 entries after a successful second connect, 1
    // after a refused one.
    EXPECT_EQ(a->DatabaseData()->SessionList().size(), c.Code == 0 ? 2u : 1u);
  }
  auto a = FileSession(x);
  a->SetExclusive(true);
  a->SetConnected(true);
  a->SetConnected(false);
  auto b = FileSession(x);
  b->SetExclusive(true);
  b->SetConnected(true);  // free again once the exclusive session left
  b->SetConnected(false);

  // Another process holds the file: an exclusive open fails, a shared one
  // joins; a process holding it exclusively refuses both. A refused open
  // leaves no database object behind.
  for (bool childExclusive : {false, true}) {
    testing::ChildProcess child([&] {
      // Static, so that the file stays open in the child after this function has returned; a local
      // would be closed before the parent tries its own open.
      static TQVTFile held;
      return held.Open(x, TQVTFileAccess::faReadWrite,
                       childExclusive ? TQVTFileShare::fsExclusive : TQVTFileShare::fsDenyNone);
    });
    ASSERT_EQ(child.Ready(), 0);
    for (bool exclusive : {false, true}) {
      auto s = FileSession(x);
      s->SetExclusive(exclusive);
      const bool refused = testing::Raised([&] { s->SetConnected(true); }).has_value();
      // Of the four combinations only a shared open beside a shared holder succeeds.
      EXPECT_EQ(refused, exclusive || childExclusive) << childExclusive << exclusive;
      // Also runs after a refused open, where it has nothing to disconnect. Either way the
      // registry must be back at 2.
      s->SetConnected(false);
      EXPECT_EQ(DatabaseDataRegistry().Count(), 2);
    }
    EXPECT_EQ(child.Finish(), 0);
  }
}

// Creating a database leaves the session unconnected and the registry as it was. After that the
// file is held open in different ways, and each time the create must fail without touching it.
TEST_F(SessionTest, CreateDatabaseRefusesOpenFilesAndLeavesNothingRegistered) {
  const std::string x = FDir.File("new.qvt");
  auto creator = FileSession(x);
  creator->CreateDatabase();
  EXPECT_FALSE(creator->Connected());
  EXPECT_EQ(DatabaseDataRegistry().Count(), 2);
  ASSERT_TRUE(FileExists(x));

  // A failed create also leaves no object.
  TQVTTestFileDatabaseData::FailCreate = true;
  EXPECT_TRUE(testing::Raised([&] { creator->CreateDatabase(); }).has_value());
  TQVTTestFileDatabaseData::FailCreate = false;
  EXPECT_EQ(DatabaseDataRegistry().Count(), 2);

  const std::string refused =
      "Cannot create database. Database is already open - Native error: 20092";
  // Open in this process, under this or another session name.
  for (const char* name : {"", "Other"}) {
    auto open = FileSession(x, name);
    open->SetConnected(true);
    ExpectRaised([&] { creator->CreateDatabase(); }, kErrSessionDatabaseAlreadyOpen, refused);
    open->SetConnected(false);
  }
  // Open by another handle of this process, or by another process.
  {
    TQVTFile other;
    // This handle bypasses sessions and the registry, and it only reads and denies nothing. The
    // create is refused all the same, so looking in the registry alone would not be enough.
    ASSERT_EQ(other.Open(x, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone), 0);
    ExpectRaised([&] { creator->CreateDatabase(); }, kErrSessionDatabaseAlreadyOpen, refused);
  }
  {
    testing::ChildProcess child([&] {
      static TQVTFile held;
      return held.Open(x, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone);
    });
    ASSERT_EQ(child.Ready(), 0);
    ExpectRaised([&] { creator->CreateDatabase(); }, kErrSessionDatabaseAlreadyOpen, refused);
    EXPECT_EQ(child.Finish(), 0);
  }
  // The file survived every refused create.
  TQVTFile check;
  ASSERT_EQ(check.Open(x, TQVTFileAccess::faRead, TQVTFileShare::fsDenyNone), 0);
  char bytes[7] = {};
  int64_t done = 0;
  ASSERT_EQ(check.ReadAt(bytes, 7, 0, &done), 0);
  // A create that truncated the file before noticing it was in use would have lost these seven
  // bytes. The array has no terminator, hence the explicit length.
  EXPECT_EQ(std::string(bytes, 7), "QVTTEST");

  TQVTLocalSession memory;
  memory.SetDatabaseName("MEMORY");
  // The permanent memory object exists all the time, so creating it counts as creating an open
  // database.
  ExpectRaised([&] { memory.CreateDatabase(); }, kErrSessionDatabaseAlreadyOpen, refused);
}

TEST_F(SessionTest, TransactionsNeedAStart) {
  TQVTLocalSession s;
  s.SetDatabaseName("MEMORY");
  s.SetConnected(true);
  const std::string text =
      "Database is not within a transaction. Cannot perform operation - Native error: 20229";
  // Both calls must raise and leave the session usable, since a transaction is started on it right
  // after.
  ExpectRaised([&] { s.Commit(true); }, kErrSessionNotInTransaction, text);
  ExpectRaised([&] { s.Rollback(); }, kErrSessionNotInTransaction, text);
  s.StartTransaction();
  EXPECT_TRUE(s.InTransaction());
  s.Commit(false);
  EXPECT_FALSE(s.InTransaction());
  s.StartTransaction();
  s.Rollback();
  EXPECT_FALSE(s.InTransaction());
}

TEST_F(SessionTest, DatabaseLevelOperationsReachOnlyFileDatabases) {
  const std::string x = MakeFile(FDir, "x.qvt");
  auto a = FileSession(x);
  auto b = FileSession(x);
  a->SetConnected(true);
  b->SetConnected(true);
  auto& file = *dynamic_cast<TQVTTestFileDatabaseData*>(a->DatabaseData());
  EXPECT_EQ(a->GetDBFileConnectionsCount(), 2);
  a->SetSuppressDBHeaderErrors(true);
  // Set through one session and read through the other: the flag belongs to the shared database
  // object, not to the session.
  EXPECT_TRUE(b->GetSuppressDBHeaderErrors());
  a->TruncateDatabase();
  EXPECT_EQ(file.Truncations, 1);
  TQVTLocalSession m;
  m.SetDatabaseName("MEMORY");
  m.SetConnected(true);
  // Without a file database the setting is dropped without an error, so it reads back as false.
  m.SetSuppressDBHeaderErrors(true);
  EXPECT_FALSE(m.GetSuppressDBHeaderErrors());
  EXPECT_EQ(m.GetDBFileConnectionsCount(), 0);
  m.TruncateDatabase();  // nothing to cut
  m.FlushBuffers();
}

// Works on a session that never connects, as named objects belong to the session. Names match
// without regard to letter case.
TEST_F(SessionTest, NamedObjectsKeepOnePerKey) {
  TQVTLocalSession s;
  s.SetObject(std::make_unique<TQVTSessionNamedObject>("Seq"));
  s.SetObject(std::make_unique<TQVTSessionNamedObject>("SEQ"));  // replaces by name
  s.SetSequenceValue(7, 10);
  s.SetSequenceValue(7, 11);  // replaces by ID
  s.SetObject(std::make_unique<TQVTSessionNamedObject>(std::string(300, 'n')));
  // Six calls' worth of names and IDs come down to three objects: SEQ took the place of Seq, the
  // value 11 took the place of 10 under ID 7, and the long name is the third.
  EXPECT_EQ(s.NamedObjectCount(), 3);
  EXPECT_EQ(s.GetObjectByName("seq")->Name(), "SEQ");
  EXPECT_EQ(s.GetSequenceValue(7), 11);
  // The name of 300 characters was cut to 255, so the lookup with 255 capitals finds it.
  EXPECT_EQ(s.GetObjectByName(std::string(255, 'N'))->Name().size(), 255u);
  s.DeleteObject(99);  // none: nothing happens
  s.DeleteObject(7);
  EXPECT_EQ(s.GetSequenceValue(7), std::nullopt);
  EXPECT_EQ(s.NamedObjectCount(), 2);
}

// --- two sessions on one single-user database ----------------------------------------------

// The test engine keeps each session's pending records apart by its change-
// list key; it takes no table locks, so its tables here have no index (two
// sessions changing one index page are refused, see the last test).
class TwoSessionsTest : public SessionTest {
 protected:
  // Read in SetUp, not in a constructor, where the override of a derived fixture would not be in
  // effect yet.
  virtual bool Indexed() const { return false; }
  void SetUp() override {
    SessionTest::SetUp();
    FPath = MakeFile(FDir, "two.qvt");
    FA = FileSession(FPath);
    FB = FileSession(FPath);
    FA->SetConnected(true);
    FB->SetConnected(true);
    // The table is created once, through the first session; the two cursors opened afterwards both
    // work on it.
    TQVTCursor creator(FA.get());
    creator.SetTableName("customer");
    const TQVTIndexDefs noIndexes;
    creator.CreateTable(FSchema.Fields, Indexed() ? FSchema.Indexes : noIndexes,
                        FSchema.Constraints);
    FCA = Open(*FA);
    FCB = Open(*FB);
  }
  void TearDown() override {
    // Cursors go first because they were built on a pointer to their session, and the sessions go
    // before the fixture's own cleanup.
    FCA.reset();
    FCB.reset();
    FA.reset();
    FB.reset();
    SessionTest::TearDown();
  }
  std::unique_ptr<TQVTCursor> Open(TQVTLocalSession& Session) {
    auto c = std::make_unique<TQVTCursor>(&Session);
    c->SetTableName("customer");
    c->OpenTable();
    return c;
  }
  // Places a ready-made record in the cursor's buffer and sends it through the edit cycle. Whether
  // it is applied at once or stays pending depends on the session being in a transaction. A
  // failing ASSERT leaves only this helper, not the test.
  void Insert(TQVTCursor& Cursor, int32_t ID) {
    const std::vector<uint8_t> r = testing::CustomerRecord(FSchema.Fields, ID, "n");
    std::memcpy(Cursor.CurrentRecordBuffer(), r.data(), r.size());
    ASSERT_TRUE(Cursor.TableData()->EditRecord(&Cursor, TQVTEditKind::Insert));
  }
  // Reads the table from the start as this cursor's session sees it and returns the IDs in scan
  // order, so the expected lists below depend on the order too.
  std::vector<int32_t> IDs(TQVTCursor& Cursor) {
    std::vector<int32_t> ids;
    Cursor.InternalFirst();
    TQVTVariant v;
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
      Cursor.GetFieldValue("ID", v);
      ids.push_back(v.AsInteger());
    }
    return ids;
  }
  // Reached through the first cursor but asked about both sessions' change-list keys. It must not
  // be called once FCA is reset.
  testing::TQVTVectorRecordManager& Records() {
    return static_cast<testing::TQVTTestTableData*>(FCA->TableData())->Records();
  }

  TQVTCustomerSchema FSchema;
  std::string FPath;
  std::unique_ptr<TQVTLocalSession> FA, FB;
  std::unique_ptr<TQVTCursor> FCA, FCB;
};

// Interleaves a transaction of A with direct inserts of B. Record 1 disappears with the rollback
// while B's 2 stays; later 3 is committed beside B's 4.
TEST_F(TwoSessionsTest, OneSessionsApplyCommitAndRollbackTouchOnlyItsOwnChanges) {
  ASSERT_EQ(FA->DatabaseData(), FB->DatabaseData());
  FA->StartTransaction();
  Insert(*FCA, 1);
  Insert(*FCB, 2);  // applied at once, outside a transaction
  EXPECT_TRUE(Records().HasPending(FA->ChangeListKey()));
  EXPECT_FALSE(Records().HasPending(FB->ChangeListKey()));
  FA->Rollback();
  EXPECT_EQ(IDs(*FCB), (std::vector<int32_t>{2}));

  FA->StartTransaction();
  Insert(*FCA, 3);
  Insert(*FCB, 4);
  EXPECT_TRUE(Records().HasPending(FA->ChangeListKey()));
  FA->Commit(true);
  EXPECT_FALSE(Records().HasPending(FA->ChangeListKey()));
  // 3 comes before 4 although 4 was applied first: the scan follows the order of insertion, not of
  // commit.
  EXPECT_EQ(IDs(*FCB), (std::vector<int32_t>{2, 3, 4}));

  // A session leaving inside a transaction is rolled back, though another
  // session stays connected.
  FA->StartTransaction();
  Insert(*FCA, 5);
  // The cursor goes before its session disconnects, while record 5 is still pending.
  FCA.reset();
  FA->SetConnected(false);
  EXPECT_EQ(IDs(*FCB), (std::vector<int32_t>{2, 3, 4}));
}

class TwoSessionsIndexedTest : public TwoSessionsTest {
 protected:
  bool Indexed() const override { return true; }
};

TEST_F(TwoSessionsIndexedTest, AnIndexPageTheOtherSessionHoldsPendingIsNeverOverwritten) {
  FA->StartTransaction();
  Insert(*FCA, 1);
  // B's insert changes the index page A's transaction holds: its apply is
  // refused and it leaves nothing.
  const std::vector<uint8_t> r = testing::CustomerRecord(FSchema.Fields, 2, "n");
  std::memcpy(FCB->CurrentRecordBuffer(), r.data(), r.size());
  // Calls EditRecord directly instead of using Insert, because here the raised error is the
  // expected result.
  ExpectRaised([&] { FCB->TableData()->EditRecord(FCB.get(), TQVTEditKind::Insert); }, 20520,
               "Cannot apply changes: page 0 is also changed by another session that has not "
               "committed yet - Native error: 20520");
  // Neither the record nor a page change of the refused insert may stay pending, or a later apply
  // by B would bring it back.
  EXPECT_FALSE(Records().HasPending(FB->ChangeListKey()));
  EXPECT_FALSE(FA->DatabaseData()->PageManager()->HasSessionChanges(FB->ChangeListKey()));
  FA->Commit(true);
  Insert(*FCB, 2);
  // The same record goes in once A has committed. A single 2 in the list shows that the refused
  // attempt left no copy behind.
  EXPECT_EQ(IDs(*FCB), (std::vector<int32_t>{1, 2}));
}

}  // namespace
}  // namespace qvt
