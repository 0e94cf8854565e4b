/*
 * Drives the session and database components through a running component runtime, with database
 * files in a temporary directory of the test. The fixture starts the runtime, which brings the
 * default session; tests then reach sessions through the global session list and databases through
 * their session or through the owner form. Checks cover the resulting state as well as the exact
 * error code or message. Steps within a test build on each other: files, taken names, reference
 * counts and connections carry over from one step to the next, so reordering them changes what is
 * being tested.
 */
#include "components/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "components/components_errors.h"
#include "components/runtime.h"
#include "components/session.h"
#include "engine/core/exception.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/session/cursor.h"
#include "platform/data/data_error.h"
#include "testing/database_error_of.h"
#include "testing/expect_raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;

using testing::DatabaseErrorOf;

// Members are destroyed in reverse order of declaration: the form goes first, then the directory,
// and the runtime last. Components released with the form therefore still have their session and
// their files while they close.
class ComponentsTest : public ::testing::Test {
 protected:
  TQVTComponentsRuntime FRuntime;
  testing::TempDir FDir;
  // An owner standing for the application's window.
  TComponentPtr<TComponent> FForm = MakeComponent<TComponent>();

  // A database component of the form on a new file.
  TQVTDatabase& FileDatabase(const std::string& Name, const std::string& File,
                             const std::string& Password = "") {
    TQVTDatabase* db = FForm->Create<TQVTDatabase>();
    db->SetDatabaseName(Name);
    db->SetDatabaseFileName(FDir.File(File));
    db->SetPassword(Password);
    // The file is written only when it is missing. A second call with the same file but another
    // password leaves the stored password alone, which is how the password test gets a component
    // whose password does not match.
    if (!db->Exists()) db->CreateDatabase();
    return *db;
  }
};

TEST_F(ComponentsTest, RuntimeMakesTheDefaultSessionAndOnlyOneRuntimeRuns) {
  TQVTSessionList& list = Sessions();
  ASSERT_EQ(list.Count(), 1);
  TQVTSession* def = list.DefaultSession();
  EXPECT_EQ(def->SessionName(), "Default");
  EXPECT_TRUE(def->IsDefault());
  // An empty name stands for the default session, and names are matched without regard to letter
  // case. FindSession gives null for an unknown name, while GetSession raises.
  EXPECT_EQ(list.FindSession(""), def);
  EXPECT_EQ(list.FindSession("default"), def);
  EXPECT_EQ(list.FindSession("Other"), nullptr);
  ExpectRaisedMessage([&] { list.GetSession("Other"); }, kErrInvalidSessionName,
                      "Invalid session name 'Other'");
  // The fixture's runtime is still running, so the constructor of a second one must raise.
  ExpectRaisedMessage([] { TQVTComponentsRuntime second; }, kErrRuntimeAlreadyStarted,
                      kMsgRuntimeAlreadyStarted);
  // A new session activates the default one first and has a handle of its own.
  TQVTSession& s = list.OpenSession("Second");
  EXPECT_TRUE(s.Active());
  EXPECT_TRUE(def->Active());
  EXPECT_NE(s.Handle(), def->Handle());
  // Opening a session by name also makes it the current one.
  EXPECT_EQ(list.CurrentSession(), &s);
  std::vector<std::string> names;
  list.GetSessionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Second"}));
}

TEST_F(ComponentsTest, SessionNamesAreCheckedAndDerivedAutomatically) {
  TQVTSession* a = FForm->Create<TQVTSession>();
  // A session without a name cannot open. The duplicate check that follows ignores letter case, so
  // "default" collides with "Default".
  EXPECT_EQ(DatabaseErrorOf([&] { a->Open(); }), kMsgSessionNameMissing);
  EXPECT_EQ(DatabaseErrorOf([&] { a->SetSessionName("default"); }),
            "Duplicate session name 'default'");
  a->SetSessionName("A");
  a->Open();
  // The name is fixed while the session is open, so the session is closed before it is freed and
  // the numbering part starts.
  EXPECT_EQ(DatabaseErrorOf([&] { a->SetSessionName("B"); }), kMsgSessionActive);
  a->Close();
  a->Free();

  // Numbers are taken lowest first and given back.
  TComponentPtr<TComponent> f1 = MakeComponent<TComponent>(), f2 = MakeComponent<TComponent>(),
                            f3 = MakeComponent<TComponent>();
  // Each automatically named session gets an owner of its own, because a form holding one takes no
  // further session, as the end of this test shows.
  TQVTSession* x = f1->Create<TQVTSession>();
  x->SetName("X");
  x->SetAutoSessionName(true);
  EXPECT_EQ(x->SessionName(), "X_1");
  TQVTSession* y = f2->Create<TQVTSession>();
  y->SetName("Y");
  y->SetAutoSessionName(true);
  EXPECT_EQ(y->SessionName(), "Y_2");
  // Setting a name by hand is refused while automatic naming is on; the message is prefixed with
  // the component's own name.
  EXPECT_EQ(DatabaseErrorOf([&] { y->SetSessionName("Z"); }),
            std::string("Y: ") + kMsgAutoSessionNameSet);
  // Renaming the component rebuilds the session name but keeps its number: Y_2 becomes Yy_2,
  // although Yy has no number 1.
  y->SetName("Yy");
  EXPECT_EQ(y->SessionName(), "Yy_2");
  // Switching automatic naming off gives number 1 back. Z then takes 1, the lowest free number,
  // not 3, while Yy still holds 2.
  x->SetAutoSessionName(false);
  TQVTSession* z = f3->Create<TQVTSession>();
  z->SetName("Z");
  z->SetAutoSessionName(true);
  EXPECT_EQ(z->SessionName(), "Z_1");
  // A second session on a form with an automatically named one.
  TQVTSession* w = f3->Create<TQVTSession>();
  EXPECT_EQ(DatabaseErrorOf([&] { w->SetAutoSessionName(true); }), kMsgAutoSessionNameMany);
  w->SetSessionName("W");
  // An ordinary name does not help here: the automatically named Z on the same form is enough to
  // stop w from opening.
  EXPECT_EQ(DatabaseErrorOf([&] { w->Open(); }),
            "Cannot add a session to the form or data-module while session 'Z' has "
            "AutoSessionName enabled");
}

TEST_F(ComponentsTest, OpenDatabaseMakesTemporaryComponentsThatGoWithTheirLastUser) {
  TQVTSession& def = DefaultSession();
  // Both settings run through the same steps; they differ only in what remains after the last
  // close.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    def.SetKeepConnections(keep);
    TQVTDatabase& db = def.OpenDatabase("MEMORY");
    EXPECT_TRUE(db.Temporary());
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.RefCount(), 1);
    ASSERT_NE(db.Handle(), nullptr);
    EXPECT_NE(dynamic_cast<TQVTMemoryDatabaseData*>(db.Handle()->DatabaseData()), nullptr);
    // The name in another letter case reaches the same database.
    EXPECT_EQ(&def.OpenDatabase("memory"), &db);
    // The lookup above was a second open, so the count is 2 and two closes are needed to bring it
    // to 0. With keep false the component is freed by the second one, so the code below looks it
    // up by name and no longer touches db.
    def.CloseDatabase(&db);
    def.CloseDatabase(&db);
    EXPECT_EQ(def.FindDatabase("MEMORY") != nullptr, keep);
    if (keep) {
      EXPECT_TRUE(def.FindDatabase("MEMORY")->Connected());
      // A kept component stays connected without users until DropConnections frees it.
      def.DropConnections();
      EXPECT_EQ(def.FindDatabase("MEMORY"), nullptr);
    }
  }
  // A failed open frees the component it made.
  EXPECT_THROW(def.OpenDatabase("NoSuchFile"), EQVTException);
  EXPECT_EQ(def.DatabaseCount(), 0);
}

TEST_F(ComponentsTest, DatabaseGuardsAndFileOperations) {
  TQVTDatabase* db = FForm->Create<TQVTDatabase>();
  EXPECT_EQ(db->Session(), &DefaultSession());
  EXPECT_EQ(db->SessionName(), "Default");
  EXPECT_EQ(db->CurrentVersion(), "7.61 ");
  // The missing name is reported before the missing file; the next open has a name and gets as far
  // as the file check.
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), kMsgDatabaseNameMissing);
  db->SetDatabaseName("Db");
  const std::string file = FDir.File("db.qvt");
  db->SetDatabaseFileName(file);
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), "Database file '" + file + "' does not exist");
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), kMsgDatabaseClosed);

  db->CreateDatabase();
  EXPECT_FALSE(db->Connected());
  EXPECT_TRUE(db->Exists());
  // The table list of a closed component leaves it closed.
  std::vector<std::string> tables{"stale"};
  tables.clear();
  db->GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  EXPECT_FALSE(db->Connected());
  // Unlike GetTablesList, TableExists leaves the component connected, and the steps below up to
  // Close depend on that.
  EXPECT_FALSE(db->TableExists("customer"));
  EXPECT_TRUE(db->Connected());
  db->Open();  // no effect while open
  EXPECT_EQ(DatabaseErrorOf([&] { db->SetDatabaseName("Other"); }), kMsgDatabaseOpen);
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateDatabase(); }), kMsgDatabaseOpen);

  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), kMsgAlreadyInTransaction);
  db->Commit();
  EXPECT_FALSE(db->InTransaction());
  ExpectRaisedMessage([&] { db->Rollback(); }, 20229,
                      "Database is not within a transaction. Cannot perform operation");
  db->Close();
  EXPECT_FALSE(db->Connected());

  // A rename never replaces a file; a failed one keeps the name.
  const std::string taken = FDir.File("taken.qvt");
  // The target exists with one byte of content, so the rename must refuse it. The next attempt
  // fails for another reason, a directory that does not exist.
  std::ofstream(taken) << "x";
  EXPECT_FALSE(db->RenameDatabase(taken));
  EXPECT_EQ(db->DatabaseFileName(), file);
  EXPECT_FALSE(db->RenameDatabase(FDir.File("no/such/dir.qvt")));
  EXPECT_EQ(db->DatabaseFileName(), file);
  const std::string moved = FDir.File("moved.qvt");
  EXPECT_TRUE(db->RenameDatabase(moved));
  EXPECT_EQ(db->DatabaseFileName(), moved);
  // Opening after the rename shows that the component really follows the moved file and not just
  // its stored name.
  db->Open();
  db->Close();
  EXPECT_TRUE(db->DeleteDatabase());
  EXPECT_FALSE(db->Exists());
  EXPECT_FALSE(db->DeleteDatabase());
}

TEST_F(ComponentsTest, WrongPasswordIsAskedForAgainOnlyWhileTheAnswerChangesIt) {
  {
    // The file is created once with the password "right" and its component is freed, so each case
    // below starts with a fresh component on an existing file.
    TQVTDatabase& maker = FileDatabase("Maker", "secret.qvt", "right");
    maker.Free();
  }
  struct Case {
    const char* Name;
    bool Continue;
    const char* Answer;  // the password the handler gives
    bool Opens;
  };
  // In "gives up" the handler supplies the right password but clears Continue, so the open still
  // fails. In "same wrong answer" Continue is set but the password stays "wrong", so no second
  // question follows. The handler runs exactly once in all three cases.
  for (const Case& c :
       {Case{"right answer", true, "right", true}, Case{"gives up", false, "right", false},
        Case{"same wrong answer", true, "wrong", false}}) {
    SCOPED_TRACE(c.Name);
    TQVTDatabase& db = FileDatabase("Secret", "secret.qvt", "wrong");
    int asked = 0;
    db.OnPassword = [&](TQVTDatabase& Sender, bool& Continue) {
      ++asked;
      Sender.SetPassword(c.Answer);
      Continue = c.Continue;
    };
    if (c.Opens) {
      db.Open();
      EXPECT_TRUE(db.Connected());
      EXPECT_EQ(asked, 1);
    } else {
      ExpectRaisedMessage([&] { db.Open(); }, kErrWrongPassword,
                          "Cannot open database - incorrect password");
      EXPECT_FALSE(db.Connected());
      EXPECT_EQ(asked, 1);
    }
    db.Free();
  }
}

TEST_F(ComponentsTest, SharedHandlesOutliveTheComponentThatOpenedThem) {
  TQVTDatabase& first = FileDatabase("Shared", "shared.qvt");
  first.SetHandleShared(true);
  TQVTDatabase* second = FForm->Create<TQVTDatabase>();
  // Without HandleShared on both, the name is taken.
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetDatabaseName("shared"); }),
            "Duplicate database name 'shared'");
  // HandleShared must be set before the name, because the name is checked at the moment it is
  // assigned.
  second->SetHandleShared(true);
  second->SetDatabaseName("Shared");
  second->SetDatabaseFileName(first.DatabaseFileName());
  first.Open();
  second->Open();
  EXPECT_EQ(second->Handle(), first.Handle());
  // Each connected component holds one reference, so two are counted; SharedHandle returns a
  // reference and adds none. Closing the second brings the count to 1.
  EXPECT_EQ(first.SharedHandle().use_count(), 2);
  second->Close();
  EXPECT_TRUE(first.Connected());
  EXPECT_EQ(first.SharedHandle().use_count(), 1);
  second->Open();
  // Closing the first leaves the engine session to the second.
  first.Close();
  // This check has to come before TableExists, which would connect a closed component by itself
  // and hide a lost engine session.
  EXPECT_TRUE(second->Connected());
  EXPECT_FALSE(second->TableExists("customer"));
  second->Close();
  EXPECT_FALSE(second->Connected());

  // SetHandle takes only an engine session of this component's session.
  first.Open();
  TQVTDatabase* third = FForm->Create<TQVTDatabase>();
  third->SetDatabaseName("Third");
  third->SetHandle(first.SharedHandle());
  EXPECT_EQ(third->Handle(), first.Handle());
  TQVTSession& other = Sessions().OpenSession("Other");
  third->Close();
  third->SetSessionName("Other");
  EXPECT_EQ(third->Session(), &other);
  // The engine session comes from the default session, while third now belongs to "Other", so it
  // is refused.
  EXPECT_EQ(DatabaseErrorOf([&] { third->SetHandle(first.SharedHandle()); }),
            kMsgHandleOtherSession);
}

TEST_F(ComponentsTest, AnUnreferencedTemporaryComponentMakesWayForANamedOne) {
  TQVTSession& def = DefaultSession();
  TQVTDatabase& temp = def.OpenDatabase("MEMORY");
  def.CloseDatabase(&temp);  // KeepConnections: it stays, unreferenced
  ASSERT_NE(def.FindDatabase("MEMORY"), nullptr);
  TQVTDatabase* named = FForm->Create<TQVTDatabase>();
  // Taking the name frees the unreferenced temporary component, so temp must not be used after
  // this line. The count of 1 shows that it was replaced, not joined.
  named->SetDatabaseName("MEMORY");
  EXPECT_EQ(def.FindDatabase("MEMORY"), named);
  EXPECT_EQ(def.DatabaseCount(), 1);
}

TEST_F(ComponentsTest, StoppingASessionFreesTemporaryComponentsAndClosesTheOthers) {
  TQVTSession* s = FForm->Create<TQVTSession>();
  s->SetSessionName("S");
  TQVTDatabase& db = FileDatabase("Db", "s.qvt");
  db.SetSessionName("S");
  db.Open();
  EXPECT_EQ(db.Session(), s);
  s->OpenDatabase("MEMORY");
  // The two are db and the temporary MEMORY component. Closing the session frees the temporary one
  // although it was opened and not closed, and db stays in the list disconnected.
  EXPECT_EQ(s->DatabaseCount(), 2);
  s->Close();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(s->DatabaseCount(), 1);
  // A session that goes leaves its components to the default session.
  s->Free();
  EXPECT_EQ(db.Session(), &DefaultSession());
  EXPECT_EQ(db.SessionName(), "Default");
}

// Marks the file as left in the middle of a commit (WriteChangesState 1).
void SetWriteChangesState(const std::string& File, char Value) {
  // Opening for both reading and writing keeps the existing content, so exactly one byte at offset
  // 42 changes. Callers do this while the component is closed.
  std::fstream f(File, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(42);
  f.write(&Value, 1);
}

TEST_F(ComponentsTest, AFileThatNeedsRepairIsOfferedToTheRepairFunction) {
  TQVTDatabase& db = FileDatabase("Db", "repair.qvt");
  int asked = 0;
  bool answer = false;
  db.OnNeedRepair = [&](TQVTDatabase&, bool& DoRepair) {
    ++asked;
    DoRepair = answer;
  };
  // Declining leaves the mark in the file, so it is still there for the silent open and for the
  // accepted one further down.
  SetWriteChangesState(db.DatabaseFileName(), 1);
  // Declined: the file opens as it is.
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(asked, 1);
  db.Close();
  // Silent: nobody is asked.
  db.SetSilentMode(true);
  db.Open();
  EXPECT_EQ(asked, 1);
  db.Close();
  db.SetSilentMode(false);
  // Accepted without a repair function: 20238 and the component stays closed.
  answer = true;
  ExpectRaisedMessage([&] { db.Open(); }, kErrCannotConvertDatabase, kMsgCannotConvertDatabase);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(asked, 2);
  // With one: it runs on the closed file, then the file is opened again.
  int repairs = 0;
  // The function writes 2 over the 1, so the second open finds nothing to repair. It also checks
  // that further repair requests are switched off while it runs; the flag is back to false
  // afterwards.
  TQVTRepairFunction old = TQVTDatabase::SetRepairFunction([&](TQVTDatabase& Database) {
    ++repairs;
    EXPECT_FALSE(Database.Connected());
    EXPECT_TRUE(Database.NoRequestAutoRepair());
    SetWriteChangesState(Database.DatabaseFileName(), 2);
    return std::string();
  });
  db.Open();
  // The repair function belongs to the whole process and this lambda refers to a local variable,
  // so the previous one is put back before the test ends.
  TQVTDatabase::SetRepairFunction(std::move(old));
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(repairs, 1);
  EXPECT_FALSE(db.NoRequestAutoRepair());
  EXPECT_FALSE(db.Handle()->RepairNeeded());
}

}  // namespace
}  // namespace qvt
